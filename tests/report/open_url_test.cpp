// Opening the results page: the shell first, then the command registered for
// ".htm" files (here: the desktop's text/html handler), always as an
// argument vector.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <list>
#include <fstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/win32/windows.h"
#include "tests/support/scoped_env.h"

namespace {

using testsupport::ScopedEnv;

// A private desktop: its own config and data folders with one text/html
// handler whose Exec line the test gives.
class Desktop : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelo-desktop-XXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::create_directories(root + "/config");
        std::filesystem::create_directories(root + "/data/applications");
        env.emplace_back("XDG_CONFIG_HOME", (root + "/config").c_str());
        env.emplace_back("XDG_DATA_HOME", (root + "/data").c_str());
        env.emplace_back("XDG_CONFIG_DIRS", (root + "/none").c_str());
        env.emplace_back("XDG_DATA_DIRS", (root + "/none").c_str());
        // Run as root through sudo, the view would read the invoking user's
        // folders instead of these.
        env.emplace_back("SUDO_UID", nullptr);
        env.emplace_back("SUDO_USER", nullptr);
        env.emplace_back("PKEXEC_UID", nullptr);
        win32::SetShellLaunchHook([this](const win32::ShellLaunch& l) {
            launches.push_back(l);
            return l.kind == "ShellExecute" ? shellResult : 33;
        });
    }
    void TearDown() override {
        win32::SetShellLaunchHook(nullptr);
        env.clear();
        std::filesystem::remove_all(root);
    }
    void Handler(const std::string& id, const std::string& exec) {
        std::ofstream(root + "/config/mimeapps.list")
            << "[Added Associations]\ntext/html=other.desktop;\n\n[Default Applications]\n"
            << "text/html=missing.desktop;" << id << ";\n";
        std::ofstream(root + "/data/applications/" + id)
            << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" << exec << "\n\n[Desktop Action new]\nExec=wrong\n";
    }

    std::string root;
    std::list<ScopedEnv> env;
    std::vector<win32::ShellLaunch> launches;
    int shellResult = 42;
};

const char* const kPage = "http://127.0.0.1:8080/results?scanid=ab12";

TEST_F(Desktop, ShellOpensThePage) {
    EXPECT_EQ(CKeloReporterApp::OpenURL(kPage, SW_SHOW), 42);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].kind, "ShellExecute");
    EXPECT_EQ(launches[0].argv, (std::vector<std::string>{"open", kPage}));
}

TEST_F(Desktop, FallsBackToTheRegisteredCommand) {
    struct Case {
        const char* exec;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {"/usr/bin/web-browser %u", {"/usr/bin/web-browser", kPage}},
        {"web-browser --new-window %U --class=x", {"web-browser", "--new-window", kPage}},
        {"\"/opt/My Browser/run\" \"%u\"", {"/opt/My Browser/run", kPage}},
        {"web-browser", {"web-browser", kPage}},
        {"web-browser %i %% %f", {"web-browser", "%", kPage}},
    };
    shellResult = SE_ERR_NOASSOC;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exec);
        launches.clear();
        Handler("web-browser.desktop", c.exec);
        EXPECT_EQ(CKeloReporterApp::OpenURL(kPage, SW_SHOW), 33);
        ASSERT_EQ(launches.size(), 2u);
        EXPECT_EQ(launches[1].kind, "WinExec");
        EXPECT_EQ(launches[1].argv, c.argv);
    }
}

// A registered command may run its address through a shell ("sh -c"): an
// address with bytes a shell acts on is then not put into it at all.
TEST_F(Desktop, ShellActiveAddressIsNotPutIntoTheRegisteredCommand) {
    shellResult = SE_ERR_NOASSOC;
    Handler("web-browser.desktop", "sh -c \"exec web-browser %u\"");
    for (const char* page : {"http://a.example/$(touch${IFS}/tmp/kelo-pwn)?scanid=1",
                             "http://a.example/`id`?scanid=1", "http://a.example/;id?scanid=1",
                             "http://a.example/&id?scanid=1", "http://a.example/|id?scanid=1",
                             "http://a.example/'x'?scanid=1", "http://a.example/\\x?scanid=1"}) {
        SCOPED_TRACE(page);
        launches.clear();
        testing::internal::CaptureStdout();
        EXPECT_LE(CKeloReporterApp::OpenURL(page, SW_SHOW), 32);
        EXPECT_NE(testing::internal::GetCapturedStdout().find(page), std::string::npos);
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0].kind, "ShellExecute");
    }
    // A plain page still goes to the command.
    launches.clear();
    EXPECT_EQ(CKeloReporterApp::OpenURL(kPage, SW_SHOW), 33);
    ASSERT_EQ(launches.size(), 2u);
    ASSERT_EQ(launches[1].argv.size(), 3u);
    EXPECT_EQ(launches[1].argv[0], "sh");
    EXPECT_NE(launches[1].argv[2].find(kPage), std::string::npos);
}

TEST_F(Desktop, NoHandlerOpensNothingAndPrintsTheAddress) {
    shellResult = SE_ERR_NOASSOC;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CKeloReporterApp::OpenURL(kPage, SW_SHOW), SE_ERR_NOASSOC);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(kPage), std::string::npos);
    EXPECT_EQ(launches.size(), 1u);
    // A listed handler whose desktop file names a path outside the folder
    // is not followed.
    std::ofstream(root + "/config/mimeapps.list") << "[Default Applications]\ntext/html=../../evil.desktop\n";
    EXPECT_EQ(CKeloReporterApp::OpenURL(kPage, SW_SHOW), SE_ERR_NOASSOC);
}

TEST_F(Desktop, RegistryView) {
    Handler("web-browser.desktop", "web-browser %u");
    char value[MAX_PATH] = {};
    EXPECT_EQ(CKeloReporterApp::ReadRegistryDefault(HKEY_CLASSES_ROOT, ".htm", value), 0);
    EXPECT_STREQ(value, "web-browser.desktop");
    EXPECT_EQ(CKeloReporterApp::ReadRegistryDefault(HKEY_CLASSES_ROOT, "web-browser.desktop\\shell\\open\\command", value), 0);
    EXPECT_STREQ(value, "web-browser \"%1\"");
    EXPECT_NE(CKeloReporterApp::ReadRegistryDefault(HKEY_LOCAL_MACHINE, ".htm", value), 0);
    EXPECT_NE(CKeloReporterApp::ReadRegistryDefault(HKEY_CLASSES_ROOT, ".txt", value), 0);
    // A value that does not fit 260 bytes is a failure, not a cut command.
    Handler("web-browser.desktop", "web-browser " + std::string(300, 'x') + " %u");
    EXPECT_NE(CKeloReporterApp::ReadRegistryDefault(HKEY_CLASSES_ROOT, "web-browser.desktop\\shell\\open\\command", value), 0);
    // The size query and a short buffer answer as the registry does.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, ".htm", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    LONG size = 0;
    EXPECT_EQ(RegQueryValueA(key, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, static_cast<LONG>(sizeof("web-browser.desktop")));
    char shortBuffer[4];
    size = sizeof(shortBuffer);
    EXPECT_EQ(RegQueryValueA(key, nullptr, shortBuffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST(Shell, SplitCommandLine) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"", {}},
        {"  a  b ", {"a", "b"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\"b c\"d", {"ab cd"}},
        {"a\\\"b", {"a\"b"}},
        {"a\\\\\"b c\"", {"a\\b c"}},
        {"a\\b", {"a\\b"}},
        {"x;rm -rf $HOME|y", {"x;rm", "-rf", "$HOME|y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(win32::SplitCommandLine(c.line), c.words) << c.line;
}

// Without a hook the calls really start programs: only harmless ones here.
// As root they start as an unprivileged invoking user (else not at all).
TEST(Shell, RealStarts) {
    ScopedEnv sudoUid("SUDO_UID", nullptr);
    const struct passwd* nobody = getpwnam("nobody");
    if (geteuid() == 0 && nobody == nullptr) GTEST_SKIP() << "no unprivileged account to start programs as";
    ScopedEnv pkexecUid("PKEXEC_UID", geteuid() == 0 ? std::to_string(nobody->pw_uid) : std::string());
    EXPECT_EQ(WinExec("/nonexistent/program --flag", SW_SHOW), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(WinExec("no-such-program-kelo-test", SW_SHOW), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
    EXPECT_GT(WinExec("/bin/true ignored;words", SW_SHOW), 31u);
    // No graphical session: the address is printed for the user.
    ScopedEnv display("DISPLAY", nullptr);
    ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    testing::internal::CaptureStdout();
    const auto result = reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", "http://example.test/r", nullptr, nullptr, SW_SHOW));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_GT(result, 32);
    EXPECT_NE(out.find("http://example.test/r"), std::string::npos);
}

}  // namespace
