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
        char pattern[] = "/tmp/kelo-browser-XXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::create_directories(root + "/config");
        std::filesystem::create_directories(root + "/data/applications");
        env.emplace_back("XDG_CONFIG_HOME", (root + "/config").c_str());
        env.emplace_back("XDG_DATA_HOME", (root + "/data").c_str());
        env.emplace_back("XDG_CONFIG_DIRS", (root + "/none").c_str());
        env.emplace_back("XDG_DATA_DIRS", (root + "/none").c_str());
        env.emplace_back("SUDO_UID", nullptr);
        env.emplace_back("SUDO_USER", nullptr);
    }
    void TearDown() override {
        env.clear();
        std::filesystem::remove_all(root);
    }
    void Handler(const std::string& type, const std::string& exec) {
        std::ofstream(root + "/config/mimeapps.list") << "[Default Applications]\n" << type << "=web.desktop;\n";
        std::ofstream(root + "/data/applications/web.desktop")
            << "[Desktop Entry]\nType=Application\nName=Web\nExec=" << exec << "\n";
    }
    std::string root;
    std::list<testsupport::ScopedEnv> env;
};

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
        EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_TOKEN));
    }
}

}  // namespace
