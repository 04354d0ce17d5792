// What another local account can put under the name of one of root's
// named objects on the host, ahead of root's job: a named pipe, a symbolic
// link, a page of its own, a directory. None of it is used; root's job
// makes its own object under the name and goes on, and its page is root's
// alone. An account that cannot take such an entry away is told which file
// it is and whose.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/windows.h"
#include "tests/foundation/machine_scope.h"

namespace {

namespace fs = std::filesystem;
using foundation::UniqueName;

constexpr uid_t kPlanter = 54321;  // an account of no one's, neither root nor the user

// Runs `body` as `uid` in a child process and answers its exit status.
int AsAccount(uid_t uid, const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(100);
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string PageOf(const std::string& name) { return "/dev/shm/kelo.g." + name; }

class PlantedNames : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, whose job the names are, and a second account";
        char pattern[] = "/tmp/kelo-planted-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work_ = pattern;
        chmod(work_.c_str(), 0755);
    }
    void TearDown() override {
        for (const auto& n : names_) {
            std::error_code ec;
            fs::remove_all(PageOf(n), ec);
            for (const auto& e : fs::directory_iterator("/dev/shm", ec))
                if (e.path().filename().string().rfind("kelo.g." + n + ".planted-", 0) == 0) fs::remove_all(e.path(), ec);
        }
        if (!work_.empty()) fs::remove_all(work_);
    }
    std::string Name(const char* stem) {
        names_.push_back(UniqueName(stem));
        return names_.back();
    }

    std::string work_;
    std::vector<std::string> names_;
};

// Each kind of entry, planted by the other account before root's job opens
// the name: the job gets a mutex of its own that works, under the name, a
// page of root's with no access for others; the planted thing is not used,
// and the name is free again once the job closes it.
TEST_F(PlantedNames, RootsJobMakesItsOwnObjectWhateverStandsUnderTheName) {
    const std::string secret = work_ + "/target";
    std::ofstream(secret) << "untouched";
    chmod(secret.c_str(), 0666);
    struct Case {
        const char* what;
        std::function<int(const std::string& file)> plant;
    };
    const Case cases[] = {
        {"a named pipe open to all", [](const std::string& f) { return mkfifo(f.c_str(), 0666) == 0 ? 0 : 1; }},
        {"a symbolic link to a file of root's",
         [&](const std::string& f) { return symlink(secret.c_str(), f.c_str()) == 0 ? 0 : 1; }},
        {"a page of its own, whole and open to all",
         [](const std::string& f) {
             const int fd = open(f.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
             if (fd < 0) return 1;
             fchmod(fd, 0666);
             const bool sized = ftruncate(fd, 4096) == 0;
             close(fd);
             return sized ? 0 : 1;
         }},
        {"a directory with a file in it",
         [](const std::string& f) {
             if (mkdir(f.c_str(), 0777) != 0) return 1;
             std::ofstream(f + "/inside") << "x";
             return 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = Name("planted");
        const std::string file = PageOf(name);
        ASSERT_EQ(AsAccount(kPlanter, [&] { return c.plant(file); }), 0);

        HANDLE h = CreateMutexA(nullptr, FALSE, ("Global\\" + name).c_str());
        ASSERT_NE(h, nullptr) << win32::LastNamedObjectProblem();
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(ReleaseMutex(h));
        struct stat st {};
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << st.st_mode;
        // The other account cannot open root's page at all.
        EXPECT_EQ(AsAccount(kPlanter, [&] { return open(file.c_str(), O_RDWR) < 0 ? 0 : 1; }), 0);
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << "the page outlived its last handle";
    }
    std::ifstream in(secret);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, "untouched");
}

// Even a descriptor that grants everyone everything gives root's names no
// page that another account may write.
TEST_F(PlantedNames, RootsPagesAreRootsAloneWhatTheDescriptorSays) {
    const std::string name = Name("everyone");
    SECURITY_DESCRIPTOR sd{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&sd, TRUE, nullptr, FALSE));
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    HANDLE h = CreateMutexA(&sa, FALSE, ("Global\\" + name).c_str());
    ASSERT_NE(h, nullptr);
    struct stat st {};
    ASSERT_EQ(stat(PageOf(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(CloseHandle(h));
}

// An account that is not root cannot take away what another account put
// under a name of its session: the open fails, and says which file stands
// there and whose it is.
TEST_F(PlantedNames, AnAccountThatCannotTakeItAwayIsToldWhoseItIs) {
    const uid_t user = kPlanter + 1;
    const std::string name = UniqueName("session");
    const std::string file = "/dev/shm/kelo.u" + std::to_string(user) + "." + name;
    ASSERT_EQ(AsAccount(kPlanter, [&] { return mkfifo(file.c_str(), 0666) == 0 ? 0 : 1; }), 0);
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    const int r = AsAccount(user, [&] {
        close(said[0]);
        HANDLE h = CreateMutexA(nullptr, FALSE, ("Local\\" + name).c_str());
        const std::string problem = win32::LastNamedObjectProblem();
        const bool told = write(said[1], problem.data(), problem.size()) == static_cast<ssize_t>(problem.size());
        return h == nullptr && told ? 0 : 1;
    });
    close(said[1]);
    std::string line;
    char buf[512];
    for (ssize_t n; (n = read(said[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<size_t>(n));
    close(said[0]);
    EXPECT_EQ(r, 0);
    EXPECT_NE(line.find(file + " is a named pipe of uid " + std::to_string(kPlanter)), std::string::npos) << line;
    unlink(file.c_str());
}

}  // namespace
