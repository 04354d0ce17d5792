// The software facts besides the operating system's name: the
// virtual-machine type, the browser, the firewall and administrator state,
// the DirectX version.
#include <gtest/gtest.h>

#include <string>

#include "platform/machine/machine.h"
#include "platform/win32/windows.h"
#include "sdk/core/root.h"
#include "sdk/software/software_interface.h"
#include "tests/support/sim_machine.h"

namespace {

// Checks the facts a scan stores in the public fields of CSoftwareInterface. Each scanning test
// first prepares what the scan will read, such as a machine description, a private desktop
// directory or a set of system files, then scans with a fresh object and compares fields. Facts
// that cannot be found are expected as an empty text or -1, not as a failed scan. One test calls
// the virtual-machine probes directly on the real host, which it makes current and resets
// afterwards.
TEST(SoftwareFacts, VirtualMachineType) {
    struct Case {
        const char* machine;
        int vmType;
    } cases[] = {
        {R"({})", VM_NONE},
        {R"({"virtual_machine": "vmware"})", VM_VMWARE},
        {R"({"virtual_machine": "virtual_pc"})", VM_VIRTUALPC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        simtest::SimMachine sim(c.machine);
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        CSoftwareInterface software;
        software.Scan();
        EXPECT_EQ(software.vmType, c.vmType);
    }
}

// On the host the probes run where their fault cannot end the program: the
// test process survives them. No Virtual PC runs a modern Linux; whether
// this machine is another monitor's guest is the machine's business.
TEST(SoftwareFacts, HostProbesDoNotFaultTheProcess) {
    machine::SetCurrent(machine::MakeHost());
    ZARVOSDK::DeleteInstance();
    EXPECT_FALSE(CSoftwareInterface::IsVirtualPC());
    bool vmware = CSoftwareInterface::IsVMware();
    EXPECT_EQ(CSoftwareInterface::IsVMware(), vmware) << "the answer is stable";
    machine::SetCurrent(nullptr);
}

}  // namespace

#include <filesystem>
#include <fstream>
#include <list>

#include "tests/support/scoped_env.h"

namespace {

// A private desktop whose http handler runs the given command.
class BrowserDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kelo-browser-XXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::create_directories(root + "/config");
        std::filesystem::create_directories(root + "/data/applications");
        env.emplace_back("XDG_CONFIG_HOME", (root + "/config").c_str());
        env.emplace_back("XDG_DATA_HOME", (root + "/data").c_str());
        // The "none" directory is never created, so the system-wide desktop settings of the real
        // machine cannot supply a handler.
        env.emplace_back("XDG_CONFIG_DIRS", (root + "/none").c_str());
        env.emplace_back("XDG_DATA_DIRS", (root + "/none").c_str());
        env.emplace_back("SUDO_UID", nullptr);
        env.emplace_back("SUDO_USER", nullptr);
    }
    // The environment objects are destroyed first, while the directory their variables point to
    // still exists.
    void TearDown() override {
        env.clear();
        std::filesystem::remove_all(root);
    }
    // Writes the two files a lookup goes through: the list that maps the type to web.desktop, and
    // web.desktop with the command. Both are truncated on opening, so a call replaces the handler
    // of the previous one, and both streams close at the end of their statement, before a scan can
    // read them.
    void Handler(const std::string& type, const std::string& exec) {
        std::ofstream(root + "/config/mimeapps.list") << "[Default Applications]\n" << type << "=web.desktop;\n";
        std::ofstream(root + "/data/applications/web.desktop")
            << "[Desktop Entry]\nType=Application\nName=Web\nExec=" << exec << "\n";
    }
    std::string root;
    // A list builds each element in place and never moves it, as a growing vector would.
    std::list<testsupport::ScopedEnv> env;
};

// A known browser is named by a word in its command, so firefox-esr gives "Firefox" and a path
// through mozilla gives "Mozilla". Otherwise the .exe file name is used: the extension matches in
// either case and the name keeps its own, as "BROWSER" shows. The text/html row has no http entry
// beside it, so that type is enough by itself.
TEST_F(BrowserDesktop, NameFromTheWebProtocolsCommand) {
    struct Case {
        const char* type;
        const char* exec;
        const char* name;
    } cases[] = {
        {"x-scheme-handler/http", "/usr/bin/firefox-esr %u", "Firefox"},
        {"text/html", "/usr/lib/mozilla/seamonkey %u", "Mozilla"},
        // A Windows-style command: the file name between the last backslash
        // and the extension.
        {"x-scheme-handler/http", R"("C:\Program Files\Web\browser.exe" -url %u)", "browser"},
        {"x-scheme-handler/http", R"(run C:\Web\BROWSER.EXE %u)", "BROWSER"},
        // Without an extension the name stays unknown.
        {"x-scheme-handler/http", "/usr/bin/chromium %u", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exec);
        Handler(c.type, c.exec);
        simtest::SimMachine sim("{}");
        ASSERT_TRUE(sim.Loaded());
        CSoftwareInterface software;
        software.Scan();
        EXPECT_STREQ(software.browserName, c.name);
        EXPECT_EQ(software.browserVersion->major, -1) << "no version resource on this system";
    }
}

TEST_F(BrowserDesktop, WithoutAHandlerNothingIsKnown) {
    simtest::SimMachine sim("{}");
    ASSERT_TRUE(sim.Loaded());
    CSoftwareInterface software;
    // Handler was not called, so both private directories hold no entries; the scan still answers
    // 1.
    EXPECT_EQ(software.Scan(), 1);
    EXPECT_STREQ(software.browserName, "");
    EXPECT_STREQ(software.userAgent, "");
    EXPECT_EQ(software.firewall, -1) << "no firewall setting in this system's registry";
    EXPECT_EQ(software.directXVersion, -1);
}

}  // namespace

namespace {

TEST(SoftwareFacts, AdministratorFromTheAccessCheck) {
    for (bool root : {true, false}) {
        SCOPED_TRACE(root ? "administrator" : "user");
        simtest::SimMachine sim(std::string(R"({"environment": {"root": )") + (root ? "true" : "false") + "}}");
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        CSoftwareInterface software;
        software.Scan();
        EXPECT_EQ(software.administrator, root ? 1 : 0);
        // The thread impersonates nobody afterwards.
        HANDLE token = nullptr;
        // A thread that impersonates nobody has no token of its own, so opening it fails. The
        // error code has to be read before another call can change it.
        EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_TOKEN));
    }
}

}  // namespace

#include "tests/support/version_image.h"

namespace {

// One file to place in the system directory. The four numbers go to VersionBlock in this order, so
// 4, 7, 0, 700 is version 4.7.0.700.
struct DirectXFile {
    const char* name;
    uint16_t a, b, c, d;
};

TEST(SoftwareFacts, DirectXVersionFromTheSystemFiles) {
    struct Case {
        std::vector<DirectXFile> files;
        const char* text;  // "" when unknown
        int number;
    } cases[] = {
        {{{"ddraw.dll", 4, 7, 0, 700}}, "7.0", 7 * 65536},
        {{{"ddraw.dll", 4, 7, 0, 700}, {"dinput.dll", 4, 7, 0, 716}}, "7.0a", 7 * 65536 + 1},
        {{{"ddraw.dll", 4, 7, 0, 700}, {"dinput.dll", 4, 7, 0, 715}}, "7.0", 7 * 65536},
        {{{"d3d8.dll", 4, 8, 1, 901}}, "8.1a", (8 * 256 + 1) * 256 + 1},
        {{{"ddraw.dll", 5, 1, 2258, 400}}, "8.0", 8 * 65536},
        // The second version is what a file of the Windows XP line must reach.
        {{{"ddraw.dll", 5, 1, 2258, 399}}, "7.0", 7 * 65536},
        {{{"ddraw.dll", 5, 1, 2600, 0}, {"mpg2splt.ax", 6, 3, 1, 885}}, "8.1b", (8 * 256 + 1) * 256 + 2},
        {{{"ddraw.dll", 4, 2, 0, 95}, {"d3d9.dll", 0, 0, 0, 0}}, "9.0", 9 * 65536},
        {{{"d3d11.dll", 6, 1, 7600, 16385}}, "11.0", 11 * 65536},
        {{{"ddraw.dll", 4, 2, 0, 94}}, "", -1},
        {{}, "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::map<std::string, std::string> files;
        for (const auto& f : c.files) {
            testsupport::Bytes image =
                testsupport::VersionImage(testsupport::VersionBlock("Maker", f.a, f.b, f.c, f.d, "x"));
            // The prefix must match the system_dir of the description below. Building the string
            // from iterators keeps the zero bytes of the image.
            files[std::string("system32/") + f.name] = std::string(image.begin(), image.end());
        }
        // A file without a version resource must not disturb the result. In the row without
        // DirectX files it is the only file in the directory.
        files["system32/readme.txt"] = "not an image";
        simtest::SimMachine sim(R"({"environment": {"major": 5, "minor": 1, "arch": "x86", "system_dir": "system32"}})",
                                files);
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        CSoftwareInterface software;
        software.Scan();
        EXPECT_STREQ(software.directXText, c.text);
        EXPECT_EQ(software.directXVersion, c.number);
    }
}

}  // namespace
