// Who the results page is opened as, and with what environment: a stand-in
// xdg-open first on PATH writes down its uid, its address and its whole
// environment. Run as root, the opener must be the invoking user (sudo or
// pkexec), never root, and must not see the program's KELO_ settings (the
// report key among them).
#include <grp.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <thread>

#include "platform/win32/windows.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"

namespace {

using testsupport::ScopedEnv;

const char* const kPage = "http://127.0.0.1:8080/results?scanid=ab12";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class StandInOpener : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelo-opener-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // The opener may run as another account: it must reach its program
        // and be able to write its record.
        chmod(root.c_str(), 0755);
        std::filesystem::create_directories(root + "/bin");
        std::filesystem::create_directories(root + "/out");
        chmod((root + "/out").c_str(), 01777);
        const std::string out = root + "/out";
        std::ofstream(root + "/bin/xdg-open") << "#!/bin/sh\n"
                                              << "id -u > " << out << "/uid.tmp\n"
                                              << "printf '%s' \"$1\" > " << out << "/arg.tmp\n"
                                              << "env > " << out << "/env.tmp\n"
                                              << "mv " << out << "/uid.tmp " << out << "/uid\n"
                                              << "mv " << out << "/arg.tmp " << out << "/arg\n"
                                              << "mv " << out << "/env.tmp " << out << "/env\n";
        chmod((root + "/bin/xdg-open").c_str(), 0755);

        const char* path = std::getenv("PATH");
        env.emplace_back("PATH", root + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin"));
        env.emplace_back("DISPLAY", ":kelo-test");
        env.emplace_back("KELO_REPORT_KEY", "8605124791236074");
        env.emplace_back("KELO_UPLOAD_HOST", "127.0.0.1");
        for (const char* name : {"SUDO_UID", "SUDO_GID", "SUDO_USER", "SUDO_COMMAND", "PKEXEC_UID"}) {
            env.emplace_back(name, nullptr);
        }
        const struct passwd* pw = getpwnam("nobody");
        if (pw != nullptr) {
            other = pw->pw_uid;
            otherGroup = pw->pw_gid;
            otherName = pw->pw_name;
        }
    }
    void TearDown() override {
        Clear();
        env.clear();
        std::filesystem::remove_all(root);
    }

    bool Ran() const { return std::filesystem::exists(root + "/out/env"); }
    // Removes what the last opener was given: its record and its page.
    void Clear() const {
        const std::string page = PagePath();
        if (!page.empty()) std::filesystem::remove_all(std::filesystem::path(page).parent_path());
        for (const auto& e : std::filesystem::directory_iterator(root + "/out")) std::filesystem::remove(e.path());
    }
    // The page file the opener was given, or "" when it was given no page.
    std::string PagePath() const {
        const std::string arg = ReadFile(root + "/out/arg");
        return arg.rfind("file:///", 0) == 0 ? arg.substr(7) : "";
    }
    // The started opener's record, checked for what it must never be.
    void ExpectRanAs(unsigned uid, const std::string& name) const {
        ASSERT_TRUE(Ran());
        EXPECT_EQ(ReadFile(root + "/out/uid"), std::to_string(uid) + "\n");
        // The address (and its scan id) is on no command line: the opener
        // gets a page of the account's own that forwards to it.
        const std::string arg = ReadFile(root + "/out/arg");
        EXPECT_EQ(arg.find("scanid"), std::string::npos) << arg;
        const std::string page = PagePath();
        ASSERT_FALSE(page.empty()) << arg;
        struct stat st {};
        ASSERT_EQ(lstat(page.c_str(), &st), 0) << page;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, uid);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_EQ(lstat(std::filesystem::path(page).parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, uid);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_NE(ReadFile(page).find(std::string("content=\"0;url=") + kPage + "\""), std::string::npos) << ReadFile(page);
        const std::string environment = ReadFile(root + "/out/env");
        EXPECT_EQ(environment.find("KELO_"), std::string::npos) << environment;
        if (!name.empty()) {
            EXPECT_NE(environment.find("\nUSER=" + name + "\n"), std::string::npos) << environment;
        }
        EXPECT_NE(environment.find("DISPLAY=:kelo-test"), std::string::npos);
    }

    std::string root;
    std::list<ScopedEnv> env;
    unsigned other = 0;
    gid_t otherGroup = 0;
    std::string otherName;
};

TEST_F(StandInOpener, RootOpensAsTheInvokingUserOrNotAtAll) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (other == 0) GTEST_SKIP() << "no unprivileged account";
    const std::string id = std::to_string(other);
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::string>> vars;
        bool runs;  // as the account "nobody"
    };
    const Case cases[] = {
        {"pkexec", {{"PKEXEC_UID", id}}, true},
        {"sudo", {{"SUDO_UID", id}, {"SUDO_GID", id}, {"SUDO_USER", otherName}, {"SUDO_COMMAND", "/usr/bin/kelo-reporter"}}, true},
        {"root with neither", {}, false},
        {"sudo naming another account", {{"SUDO_UID", id}, {"SUDO_USER", "root"}}, false},
        {"sudo from root", {{"SUDO_UID", "0"}, {"SUDO_USER", "root"}}, false},
        {"pkexec from root", {{"PKEXEC_UID", "0"}}, false},
        {"malformed pkexec uid", {{"PKEXEC_UID", id + "x"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        std::list<ScopedEnv> vars;
        for (const auto& [name, value] : c.vars) vars.emplace_back(name, value);
        testing::internal::CaptureStdout();
        const auto result = reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", kPage, nullptr, nullptr, SW_SHOW));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_GT(result, 32);
        if (c.runs) {
            ExpectRanAs(other, otherName);
            EXPECT_EQ(printed.find(kPage), std::string::npos);
        } else {
            // Nothing is started as root; the user gets the address.
            EXPECT_FALSE(Ran());
            EXPECT_NE(printed.find(kPage), std::string::npos);
        }
    }
}

// WinExec, the path to a registered browser command, follows the same rule.
TEST_F(StandInOpener, RegisteredCommandNeverRunsAsRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    if (other == 0) GTEST_SKIP() << "no unprivileged account";
    const std::string line = std::string("xdg-open ") + kPage;
    EXPECT_EQ(WinExec(line.c_str(), SW_SHOW), static_cast<UINT>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(Ran());

    ScopedEnv pkexec("PKEXEC_UID", std::to_string(other));
    EXPECT_GT(WinExec(line.c_str(), SW_SHOW), 31u);
    // WinExec does not wait for its program: wait for the record itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!Ran() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ExpectRanAs(other, otherName);
}

// Started by an ordinary account, the opener is that account, and still
// without the settings. Under root the account is an unprivileged child.
TEST_F(StandInOpener, OrdinaryUserKeepsTheSettingsToItself) {
    const auto open = [] {
        return reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", kPage, nullptr, nullptr, SW_SHOW)) > 32;
    };
    uid_t user = getuid();
    if (geteuid() != 0) {
        EXPECT_TRUE(open());
    } else {
        if (other == 0) GTEST_SKIP() << "no unprivileged account";
        user = other;
        testsupport::Child child = testsupport::Child::ForkBody([&] {
            if (setgroups(0, nullptr) != 0 || setgid(otherGroup) != 0 || setuid(other) != 0) return 2;
            return open() ? 0 : 1;
        });
        int code = -1;
        ASSERT_TRUE(child.Wait(testsupport::kChildBound, &code)) << child.Error();
        EXPECT_EQ(code, 0);
    }
    // The opener may outlive the call's wait for its verdict: wait for the
    // record itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!Ran() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ExpectRanAs(user, "");
}

// Another local account sees neither the address nor the page: the
// opener's command line holds only the page's file name, and the page and
// its folder are the invoking user's alone.
TEST_F(StandInOpener, AnotherAccountCannotReadTheResultsAddress) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to be the invoking user and a third account";
    if (other == 0) GTEST_SKIP() << "no unprivileged account";
    ScopedEnv sudoUid("SUDO_UID", std::to_string(other));
    ScopedEnv sudoUser("SUDO_USER", otherName);
    ASSERT_GT(reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", kPage, nullptr, nullptr, SW_SHOW)), 32);
    ExpectRanAs(other, otherName);
    const std::string page = PagePath();
    ASSERT_FALSE(page.empty());
    // A third account, neither root nor the user, tries to read the page.
    const uid_t third = other == 54321 ? 54322 : 54321;
    testsupport::Child child = testsupport::Child::ForkBody([&] {
        if (setgroups(0, nullptr) != 0 || setgid(third) != 0 || setuid(third) != 0) return 3;
        const int fd = open(page.c_str(), O_RDONLY);
        return fd >= 0 ? 1 : errno == EACCES ? 0 : 2;
    });
    int code = -1;
    ASSERT_TRUE(child.Wait(testsupport::kChildBound, &code)) << child.Error();
    EXPECT_EQ(code, 0) << "1: read it, 2: another error, 3: could not become the third account";
}

}  // namespace
