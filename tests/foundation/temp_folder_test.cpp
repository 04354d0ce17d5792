// The job's own folder under the temporary folder (GetTempPathA), for root
// and for an ordinary account alike: made fresh and private for each
// process, so no other account can take its name first; gone with the job,
// or with the next job when the first was killed; refused in a temporary
// folder that another account could rearrange.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/windows.h"
#include "tests/foundation/machine_scope.h"
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kAccount = 54322;  // an ordinary account of no one's
constexpr uid_t kLower = kAccount - 1, kHigher = kAccount + 1;

// The accounts whose jobs are checked: root, and an ordinary one.
const uid_t kAccounts[] = {0, kAccount};

struct Outcome {
    int status = -1;
    std::string said;
};

// Runs `body` as `uid` in a child process: its answer (0 for what the test
// wants) and what it said.
// Once a child of this test hung, no further one is started: each would
// wait out a bound of its own, and together they could pass the test's
// limit.
bool g_childHung = false;

// A child that hangs is killed at its bound: status -1, `said` ending with
// what it was doing.
Outcome AsAccount(uid_t uid, const std::function<int(std::string& said)>& body) {
    if (g_childHung) return {-1, "not started: an earlier child of this test hung"};
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    testsupport::Child child = testsupport::Child::ForkBody([&] {
        close(pipeFds[0]);
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) return 100;
        std::string said;
        const int status = body(said);
        (void)!write(pipeFds[1], said.data(), said.size());
        return status;
    });
    close(pipeFds[1]);
    Outcome out;
    if (!child.Started()) {
        close(pipeFds[0]);
        out.said = child.Error();
        return out;
    }
    const bool read = testsupport::ReadToEnd(pipeFds[0], testsupport::kChildBound, &out.said);
    close(pipeFds[0]);
    int code = -1;
    if (!child.Wait(read ? testsupport::kChildBound : std::chrono::milliseconds(0), &code)) {
        g_childHung = true;
        // Past the bound already when its answer did not end.
        out.said += std::string("\n") + (read ? "" : "its answer did not end within its bound; ") + child.Error();
        return out;
    }
    if (code < 128) out.status = code;
    return out;
}

// The folder GetTempPathA answers, without its separator; empty for none.
std::string TempFolder() {
    char buffer[MAX_PATH] = {};
    const DWORD n = GetTempPathA(sizeof buffer, buffer);
    if (n == 0 || n >= sizeof buffer) return "";
    return std::string(buffer, n - 1);
}

std::string Prefix(uid_t uid) { return "kelo-" + std::to_string(uid) + "-"; }

// A work folder under /tmp that every account may pass through, with the
// temporary folders of the cases inside.
class TempFolders : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the cases are folders of several accounts";
        char pattern[] = "/tmp/kelo-tempfolder-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        work_ = pattern;
        chmod(work_.c_str(), 0755);
    }
    void TearDown() override {
        std::error_code ec;
        if (!work_.empty()) fs::remove_all(work_, ec);
    }
    // A folder of `owner` with `mode`, in the work folder.
    std::string Folder(const std::string& name, uid_t owner, mode_t mode) {
        const std::string dir = work_ + "/" + name;
        EXPECT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
        EXPECT_EQ(chown(dir.c_str(), owner, owner), 0);
        EXPECT_EQ(chmod(dir.c_str(), mode), 0);
        return dir;
    }
    // What is in `dir`, by name.
    static std::vector<std::string> Names(const std::string& dir) {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    foundation::MachineScope machine_;  // names no temporary folder
    std::string work_;
};

// Each process gets a folder of its own (kelo-UID-XXXXXX, 0700, the
// account's) in the temporary folder, the same one on every call. The job's
// end removes it with what is in it.
TEST_F(TempFolders, EachJobGetsAFreshPrivateFolderThatGoesWithIt) {
    const std::string shared = Folder("tmp", 0, 01777);
    for (uid_t uid : kAccounts) {
        SCOPED_TRACE("uid " + std::to_string(uid));
        const Outcome o = AsAccount(uid, [&](std::string& said) {
            setenv("TMPDIR", shared.c_str(), 1);
            unsetenv("XDG_RUNTIME_DIR");
            const std::string first = TempFolder();
            said = first;
            struct stat st {};
            if (first.empty() || lstat(first.c_str(), &st) != 0) return 1;
            if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0777) != 0700) return 2;
            if (fs::path(first).parent_path() != shared || fs::path(first).filename().string().rfind(Prefix(uid), 0) != 0)
                return 3;
            if (TempFolder() != first) return 4;
            fs::create_directories(first + "/qerd150");
            std::ofstream(first + "/qerd150/driver.sys") << "x";
            win32::RemoveOwnTempDirectory();
            return lstat(first.c_str(), &st) == 0 ? 6 : 0;
        });
        EXPECT_EQ(o.status, 0) << o.said;
    }
}

// The folder of a job that was killed is removed by the next job of the
// account. What is not a dead job's folder of the account stays: a live
// job's, another account's entry under such a name, a symbolic link under
// one (and what it points to), and what the dead job's links point to.
TEST_F(TempFolders, TheNextJobRemovesDeadJobsFoldersAndNothingElse) {
    const std::string shared = Folder("tmp", 0, 01777);
    const std::string keep = Folder("keep", kAccount, 0755);
    std::ofstream(keep + "/precious") << "kept";
    chmod((keep + "/precious").c_str(), 0666);
    for (uid_t uid : kAccounts) {
        SCOPED_TRACE("uid " + std::to_string(uid));
        auto job = [&](std::string& said) {
            setenv("TMPDIR", shared.c_str(), 1);
            unsetenv("XDG_RUNTIME_DIR");
            said = TempFolder();
            return said.empty() ? 1 : 0;
        };
        // A job that dies without removing its folder, which holds files,
        // a folder and a link to a file elsewhere.
        const Outcome dead = AsAccount(uid, [&](std::string& said) {
            if (job(said) != 0) return 1;
            fs::create_directories(said + "/qerd150/inner");
            std::ofstream(said + "/qerd150/driver.sys") << "x";
            fs::create_symlink(keep + "/precious", said + "/qerd150/link");
            return 0;
        });
        ASSERT_EQ(dead.status, 0) << dead.said;
        // A job that is alive while the next one starts.
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        const pid_t parent = getpid();
        struct Reap {
            testsupport::Child child;
            ~Reap() {
                if (!child.Started()) return;
                kill(child.Pid(), SIGKILL);
                int code = -1;
                EXPECT_TRUE(child.Wait(testsupport::kChildBound, &code)) << child.Error();
            }
        } live;
        live.child = testsupport::Child::ForkBody([&] {
            close(ready[0]);
            if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) return 100;
            // Gone with the test, however the test ends.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) return 100;
            std::string folder;
            job(folder);
            (void)!write(ready[1], folder.data(), folder.size());
            close(ready[1]);
            for (;;) pause();
            return 0;
        });
        close(ready[1]);
        ASSERT_TRUE(live.child.Started()) << live.child.Error();
        // It closes the pipe once it has written its folder.
        std::string liveFolder;
        const bool answered = testsupport::ReadToEnd(ready[0], testsupport::kChildBound, &liveFolder);
        close(ready[0]);
        ASSERT_TRUE(answered) << "the live job did not answer: " << testsupport::DescribeProcess(live.child.Pid());
        ASSERT_FALSE(liveFolder.empty());
        // Another account's folder and a link, under names a job of `uid`
        // would give its folder.
        const std::string foreign = shared + "/" + Prefix(uid) + "aBcDeF";
        const std::string link = shared + "/" + Prefix(uid) + "LiNkEd";
        ASSERT_EQ(AsAccount(uid == 0 ? kAccount : kLower, [&](std::string&) {
                      if (mkdir(foreign.c_str(), 0700) != 0) return 1;
                      std::ofstream(foreign + "/theirs") << "x";
                      return 0;
                  }).status,
                  0);
        ASSERT_EQ(AsAccount(uid, [&](std::string&) { return symlink(keep.c_str(), link.c_str()); }).status, 0);

        const Outcome next = AsAccount(uid, job);
        ASSERT_EQ(next.status, 0) << next.said;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dead.said))) << dead.said;
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(liveFolder))) << liveFolder;
        EXPECT_NE(next.said, liveFolder);
        EXPECT_TRUE(fs::exists(foreign + "/theirs"));
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(Names(keep), std::vector<std::string>{"precious"});
        std::ifstream in(keep + "/precious");
        std::string content;
        std::getline(in, content);
        EXPECT_EQ(content, "kept");
        std::error_code ec;
        for (const std::string& left : {foreign, link, liveFolder, next.said}) fs::remove_all(left, ec);
    }
}

// A temporary folder that another account owns, or that others may write
// without the sticky bit, lets them rename what is in it: no folder is made
// there, and the problem names the folder. Root's sticky /tmp and the
// account's own folder serve. Judged the same for root and for an ordinary
// account (owners on either side of the account's id, write rights of the
// group alone and of others alone).
TEST_F(TempFolders, TemporaryFolderThatOthersCouldRearrangeIsRefused) {
    struct Case {
        const char* what;
        uid_t owner;  // kAccount: the job's own account
        mode_t mode;
        const char* says;  // nullptr: the folder serves
    };
    const Case cases[] = {
        //  what                                      owner     mode    says
        {"root's, sticky and open to all",            0,        01777,  nullptr},
        {"the account's own, private",                kAccount, 0700,   nullptr},
        {"the account's own, sticky and open to all", kAccount, 01777,  nullptr},
        {"another account's, with a lower id",        kLower,   01777,  "is owned by uid 54321"},
        {"another account's, with a higher id",       kHigher,  01777,  "is owned by uid 54323"},
        {"root's, others may write, not sticky",      0,        0757,   "has mode 0757"},
        {"root's, the group may write, not sticky",   0,        0775,   "has mode 0775"},
    };
    int n = 0;
    for (uid_t uid : kAccounts) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", uid " + std::to_string(uid));
            const uid_t owner = c.owner == kAccount ? uid : c.owner;
            const std::string root = Folder("tmp" + std::to_string(n++), owner, c.mode);
            const Outcome o = AsAccount(uid, [&](std::string& said) {
                setenv("TMPDIR", root.c_str(), 1);
                unsetenv("XDG_RUNTIME_DIR");
                said = TempFolder();
                if (said.empty()) said = win32::TempDirectoryProblem();
                return 0;
            });
            ASSERT_EQ(o.status, 0);
            if (c.says) {
                EXPECT_NE(o.said.find(root + " " + c.says), std::string::npos) << o.said;
                EXPECT_TRUE(Names(root).empty());
            } else {
                EXPECT_EQ(fs::path(o.said).parent_path(), root) << o.said;
            }
        }
    }
}

// $XDG_RUNTIME_DIR holds the job's folder only when it is the account's own
// and private; else the folder goes to $TMPDIR. A simulated machine's
// temporary folder must be the account's own and private too, or nothing is
// answered.
TEST_F(TempFolders, RuntimeAndMachineFoldersMustBeTheAccountsOwnAndPrivate) {
    const std::string shared = Folder("tmp", 0, 01777);
    struct Case {
        const char* what;
        uid_t owner;  // kAccount: the job's own account
        mode_t mode;
        bool link;  // the setting names a link to the folder
        const char* says;  // nullptr: the folder serves
    };
    const Case cases[] = {
        //  what                                  owner     mode   link   says
        {"the account's own, private",            kAccount, 0700,  false, nullptr},
        {"the account's own, others may enter",   kAccount, 0701,  false, "has mode 0701"},
        {"the account's own, others may write",   kAccount, 0703,  false, "has mode 0703"},
        {"the account's own, the group may read", kAccount, 0740,  false, "has mode 0740"},
        {"another account's, with a lower id",    kLower,   0700,  false, "is owned by uid 54321"},
        {"another account's, with a higher id",   kHigher,  0700,  false, "is owned by uid 54323"},
        {"a link to the account's own",           kAccount, 0700,  true,  "is a symbolic link"},
    };
    int n = 0;
    for (uid_t uid : kAccounts) {
        for (const auto& c : cases) {
            const uid_t owner = c.owner == kAccount ? uid : c.owner;
            SCOPED_TRACE(std::string(c.what) + ", uid " + std::to_string(uid));
            const std::string dir = Folder("own" + std::to_string(n++), owner, c.mode);
            std::string named = dir;
            if (c.link) {
                named = dir + ".link";
                ASSERT_EQ(symlink(dir.c_str(), named.c_str()), 0);
            }
            // The runtime folder: used, or passed over for $TMPDIR.
            const Outcome runtime = AsAccount(uid, [&](std::string& said) {
                setenv("TMPDIR", shared.c_str(), 1);
                setenv("XDG_RUNTIME_DIR", named.c_str(), 1);
                said = TempFolder();
                return 0;
            });
            EXPECT_EQ(fs::path(runtime.said).parent_path(), c.says ? shared : named) << runtime.said;
            // The simulated machine's temporary folder: used as it is, or
            // refused with the reason.
            const Outcome machine = AsAccount(uid, [&](std::string& said) {
                foundation::MachineScope scope("{\"temp_dir\": \"" + named + "\"}");
                if (!scope.Get()) return said = scope.Error(), 1;
                said = TempFolder();
                if (said.empty()) said = win32::TempDirectoryProblem();
                return 0;
            });
            ASSERT_EQ(machine.status, 0) << machine.said;
            if (c.says)
                EXPECT_NE(machine.said.find(named + " " + c.says), std::string::npos) << machine.said;
            else
                EXPECT_EQ(machine.said, named);
        }
    }
}

}  // namespace
