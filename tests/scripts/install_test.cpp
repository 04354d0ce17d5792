// `cmake --install` of this build tree into a fresh prefix: the reporter, the
// stand-in upload service and the service's bench land in PREFIX/bin as
// programs, and the installed reporter runs from there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "tests/support/shell_command.h"

namespace {

namespace fs = std::filesystem;

TEST(Install, PutsTheProgramsIntoTheBinFolderOfThePrefix) {
    char pattern[] = "/tmp/kelo-install-XXXXXX";
    const fs::path prefix = mkdtemp(pattern);
    std::string command = "cmake --install '" KELO_BINARY_DIR "' --prefix '";
    command += prefix.string();
    command += "' 2>&1";
    const CommandRun install = RunCommand(command);
    EXPECT_EQ(install.status, 0) << install.out;
    for (const char* program : {"kelo-reporter", "kelo-upload-service", "kelo-upload-bench"}) {
        const fs::path path = prefix / "bin" / program;
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        EXPECT_EQ(access(path.c_str(), X_OK), 0) << path;
    }
    std::string reporter = "'";
    reporter += (prefix / "bin" / "kelo-reporter").string();
    reporter += "' --help";
    const CommandRun help = RunCommand(reporter);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("kelo-reporter"), std::string::npos) << help.out;
    fs::remove_all(prefix);
}

}  // namespace
