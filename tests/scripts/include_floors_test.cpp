// scripts/include-floors.sh on a small tree of its own: every include that
// runs back up is named with its file and line, and nothing else is, neither
// an include on the same floor or below it nor one of the shared headers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "tests/support/shell_command.h"

namespace {

namespace fs = std::filesystem;

// Every test works on a temporary tree of its own that starts with nothing but a copy of the
// script. Tests add source files with Write and then call Run. Run passes no folder and changes to
// none, so the copied script has only its own path to tell it which tree to check.
class IncludeFloors : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelo-include-floors-XXXXXX";
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
        // pointer to a literal.
        m_tree = mkdtemp(pattern);
        fs::create_directories(m_tree / "scripts");
        fs::copy_file(fs::path(KELO_SOURCE_DIR) / "scripts" / "include-floors.sh",
                      m_tree / "scripts" / "include-floors.sh");
    }
    void TearDown() override { fs::remove_all(m_tree); }

    void Write(const std::string& path, const std::string& text) const {
        // An ofstream creates no folders, so the parents come first. Writing a path a second time
        // replaces its text, which the failing test uses on sdk/interfaces.cpp.
        fs::create_directories((m_tree / path).parent_path());
        std::ofstream(m_tree / path) << text;
    }

    CommandRun Run() const {
        // Standard error is joined to the output, so the comparisons of the text also catch a
        // message from bash or a tool the script runs.
        return RunCommand("bash '" + (m_tree / "scripts" / "include-floors.sh").string() + "' 2>&1");
    }

    fs::path m_tree;
};

// Includes that point down, stay on their floor or name a shared header.
const std::map<std::string, std::string> kSound = {
    {"sdk/core/root.cpp",
     "#include \"sdk/core/root.h\"\n#include \"sdk/driver/kmdriver.h\"\n#include \"platform/win32/windows.h\"\n"
     "#include <vector>\n// #include \"sdk/hwmon/hwmon_interface.h\"\n"},
    {"sdk/bus/smbus.cpp", "#include \"sdk/software/software_interface.h\"\n#include \"sdk/core/regspace.h\"\n"},
    {"sdk/hwmon/chip.cpp", "#include \"sdk/chipset/spd_interface.h\"\n#include \"sdk/display/edid.h\"\n"},
    {"sdk/interfaces.cpp", "#include \"sdk/hwmon/hwmon_interface.h\"\n#include \"sdk/core/root.h\"\n"},
    {"app/report.cpp", "#include \"sdk/core/root.h\"\n#include \"sdk/interfaces.h\"\n#include \"platform/mfc/framework.h\"\n"},
    {"platform/upload/main.cpp", "#include \"app/settings.h\"\n#include \"platform/win32/windows.h\"\n"},
    {"platform/win32/services.cpp",
     "#include \"sdk/driver/ioctl.h\"\n#include \"platform/qerd/qerd.h\"\n#include \"platform/machine/machine.h\"\n"},
    {"platform/qerd/cpu.cpp", "#include \"platform/win32/threads.h\"\n"},
    {"res/driver_images.cpp", "#include \"platform/qerd/image.h\"\n"},
};

TEST_F(IncludeFloors, IncludesThatPointDownPass) {
    for (const auto& [path, text] : kSound) Write(path, text);
    const CommandRun run = Run();
    EXPECT_EQ(run.status, 0) << run.out;
    // Status 0 is not enough: a sound tree must also produce no text.
    EXPECT_EQ(run.out, "");
}

TEST_F(IncludeFloors, EachIncludeThatRunsBackUpIsNamed) {
    // The sound files stay in the tree, so the exact comparison below also shows that they are not
    // reported beside the bad ones.
    for (const auto& [path, text] : kSound) Write(path, text);
    Write("sdk/core/device.cpp", "#include \"sdk/core/device.h\"\n\n#include \"sdk/chipset/spd_interface.h\"\n");
    Write("sdk/bus/smbus_mux.cpp", "#include \"sdk/cpu/cpu_interface.h\"\n");
    // Blanks before and after the # must not hide an include, and headers are checked as well as
    // .cpp files.
    Write("sdk/storage/drive.h", "#pragma once\n  #  include \"sdk/display/display_interface.h\"\n");
    Write("sdk/chipset/dispatch.cpp", "#include \"sdk/hwmon/superio.h\"\n");
    // This replaces the sound file. Only the second include is expected in the output;
    // app/settings.h is accepted even from sdk.
    Write("sdk/interfaces.cpp", "#include \"app/settings.h\"\n#include \"app/report.h\"\n");
    // The sound tree has platform/win32 including sdk/driver/ioctl.h, so the floor depends on the
    // folder below sdk, not on sdk as a whole.
    Write("platform/win32/devices.cpp", "#include \"sdk/core/root.h\"\n");
    Write("platform/machine/sim/cpu.cpp", "#include \"platform/qerd/qerd.h\"\n");
    const CommandRun run = Run();
    EXPECT_EQ(run.status, 1);
    // The whole output is compared, so the order matters too: lines come sorted by path, not in
    // the order the files were written.
    EXPECT_EQ(run.out,
              "include-floors: platform/machine/sim/cpu.cpp:1 includes platform/qerd/qerd.h, above platform/machine\n"
              "include-floors: platform/win32/devices.cpp:1 includes sdk/core/root.h, above platform/win32\n"
              "include-floors: sdk/bus/smbus_mux.cpp:1 includes sdk/cpu/cpu_interface.h, above sdk/bus\n"
              "include-floors: sdk/chipset/dispatch.cpp:1 includes sdk/hwmon/superio.h, above sdk/chipset\n"
              "include-floors: sdk/core/device.cpp:3 includes sdk/chipset/spd_interface.h, above sdk/core\n"
              "include-floors: sdk/interfaces.cpp:2 includes app/report.h, above sdk\n"
              "include-floors: sdk/storage/drive.h:2 includes sdk/display/display_interface.h, above sdk/storage\n");
}

}  // namespace
