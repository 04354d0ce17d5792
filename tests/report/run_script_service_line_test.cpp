// scripts/run.sh with an upload service that does not start: what the
// service said before its last line is shown as it said it, and its last
// line, which says why, is shown once, inside the script's own line.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace fs = std::filesystem;

namespace {

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(RunScriptService, ThatDidNotStartIsSaidOnce) {
    char pattern[] = "/tmp/kelo-runsh-service-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    fs::create_directories(root / "bin");
    fs::create_directories(root / "tmp");
    // The service says a line, then why it stops, and ends; the reporter is
    // never run.
    std::ofstream(root / "bin" / "kelo-upload-service")
        << "#!/bin/sh\n"
           "echo 'kelo-upload-service: the store is kept in a folder of its own' >&2\n"
           "echo 'kelo-upload-service: cannot listen on 127.0.0.1:0: no local port is free: Address already in use' "
           ">&2\n"
           "exit 1\n";
    std::ofstream(root / "bin" / "kelo-reporter") << "#!/bin/sh\necho 'the reporter ran'\nexit 0\n";
    for (const char* program : {"kelo-upload-service", "kelo-reporter"})
        fs::permissions(root / "bin" / program, fs::perms::owner_all);

    const std::vector<std::string> env = testsupport::ChildEnvironment(
        {"DISPLAY=", "WAYLAND_DISPLAY=", "KELO_UPLOAD_HOST=", "KELO_UPLOAD_PORT=", "KELO_REPORT_KEY="},
        {"KELO_RUN_PROGRAMS=" + (root / "bin").string(), "TMPDIR=" + (root / "tmp").string(),
         "PATH=/usr/sbin:/usr/bin:/sbin:/bin"});
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    testsupport::Child script = testsupport::Child::ForkExec(
        {std::string(KELO_SOURCE_DIR) + "/scripts/run.sh"}, &env, [&] {
            const int nothing = open("/dev/null", O_RDONLY);
            if (nothing >= 0) dup2(nothing, 0);
            dup2(fds[1], 1);
            dup2(fds[1], 2);
        });
    close(fds[1]);
    std::string out;
    EXPECT_TRUE(testsupport::ReadToEnd(fds[0], testsupport::kChildBound, &out)) << out;
    close(fds[0]);
    int code = -1;
    EXPECT_TRUE(script.Wait(testsupport::kChildBound, &code)) << script.Error();
    fs::remove_all(root);

    EXPECT_EQ(code, 1) << out;
    EXPECT_EQ(out,
              "kelo-upload-service: the store is kept in a folder of its own\n"
              "run.sh: the upload service did not start (cannot listen on 127.0.0.1:0: no local port is free: "
              "Address already in use); nothing was uploaded\n");
    EXPECT_EQ(Count(out, "cannot listen"), 1u) << out;
}

}  // namespace
