/*
 * Forks children, waits for them against deadlines, and reads /proc to tell what threads and
 * processes are doing. Both kinds of child share one fork step; the kind that runs code first
 * needs this process down to one thread, while the kind that execs has its arguments and
 * environment built before the fork. A child object owns its pid until a wait or a kill has dealt
 * with it, and -1 then marks it as having none. The waits poll against a steady clock, and the
 * description of a hung child is taken before it is killed.
 */
#include "tests/support/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/case_rerun.h"

extern char** environ;

#ifdef KELO_COVERAGE
extern "C" void __gcov_dump();
#endif

namespace testsupport {
namespace {

// A file that cannot be opened gives an empty text, so a thread that vanishes meanwhile leaves
// blanks in a description instead of an error. NULs inside the text stay; only those at its end
// are cut.
std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

std::vector<std::string> Tasks(pid_t pid) {
    std::vector<std::string> tasks;
    // A pid of 0 stands for this process.
    const std::string dir = pid > 0 ? "/proc/" + std::to_string(pid) + "/task" : "/proc/self/task";
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') tasks.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return tasks;
}

// The state letter of a /proc/.../stat line: after the name in parentheses.
std::string StateOf(const std::string& stat) {
    // The name may hold parentheses itself, so the last one counts: "12 (a) b) S 1" gives "S".
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat.substr(close + 2, 1) : "?";
}

}  // namespace

int ThreadCount() { return int(Tasks(0).size()); }

namespace {

// A thread of this process other than the caller, from its stat line.
struct OtherThread {
    std::string id;  // "TID START": the start time tells a reused id apart
    bool exiting;    // the kernel runs its exit: it is about to be gone
};

std::vector<OtherThread> OtherThreads() {
    constexpr unsigned kExiting = 0x4;  // the kernel's "task is exiting" flag
    std::string self(1, '/');  // piece by piece: g++ 12 takes "/" + a string for an overlapping copy
    // The slash in front keeps thread 23 from matching the path of thread 123.
    self += std::to_string(syscall(SYS_gettid));
    std::vector<OtherThread> out;
    for (const std::string& task : Tasks(0)) {
        if (task.size() >= self.size() && task.compare(task.size() - self.size(), self.size(), self) == 0) continue;
        // After the name in parentheses: the state, then (the 7th field on)
        // the flags, and (the 20th) the start time.
        const std::string stat = FileText(task + "/stat");
        const size_t close = stat.rfind(')');
        std::istringstream fields(close == std::string::npos ? "" : stat.substr(close + 1));
        std::vector<std::string> f;
        for (std::string field; fields >> field && f.size() < 20;) f.push_back(field);
        if (f.size() < 20) continue;  // gone between the listing and the read
        // The list starts at the line's third field, the state, so f[6] is the ninth field (flags)
        // and f[19] the 22nd (start time).
        out.push_back({task.substr(task.rfind('/') + 1) + " " + f[19], (std::stoul(f[6]) & kExiting) != 0});
    }
    return out;
}

}  // namespace

bool AwaitOneThread(std::chrono::milliseconds bound, std::string* what) {
    // The threads that outlived a whole bound live on (a helper thread of
    // the library that an earlier test of this process started): later
    // calls do not wait for them again, unless the kernel has begun their
    // exit. A thread that a join has seen end is always in its exit.
    static std::mutex lock;
    static std::set<std::string> livesOn;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const std::vector<OtherThread> others = OtherThreads();
        if (others.empty()) return true;
        bool awaited = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Waiting goes on while at least one thread is exiting or not yet known to live on. A
            // helper seen for the first time under a 5 s bound is thus polled for 5 s and then
            // recorded; the next call that finds only that helper answers false at once.
            for (const OtherThread& t : others) awaited = awaited || t.exiting || !livesOn.count(t.id);
            if (!awaited || std::chrono::steady_clock::now() >= deadline) {
                // An exiting thread is not recorded, so a later call still waits for it.
                for (const OtherThread& t : others)
                    if (!t.exiting) livesOn.insert(t.id);
                break;
            }
        }
        // The lock is released by now, so other callers are not held up during the sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (what) *what = std::to_string(ThreadCount()) + " threads (" + ThreadNames() + ")";
    return false;
}

std::string ThreadNames() {
    std::string names;
    for (const std::string& task : Tasks(0)) names += (names.empty() ? "" : ", ") + FileText(task + "/comm");
    return names;
}

std::string DescribeProcess(pid_t pid) {
    std::string command = FileText("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : command)
        if (c == '\0') c = ' ';
    std::string out = "process " + std::to_string(pid) + " (" + command + "):";
    for (const std::string& task : Tasks(pid)) {
        out += "\n  thread " + task.substr(task.rfind('/') + 1) + " " + FileText(task + "/comm") + ": state " +
               StateOf(FileText(task + "/stat")) + ", waits in " + FileText(task + "/wchan") + ", system call " +
               FileText(task + "/syscall");
        const std::string stack = FileText(task + "/stack");
        if (!stack.empty()) {
            std::istringstream lines(stack);
            for (std::string line; std::getline(lines, line);) out += "\n    " + line;
        }
    }
    // Its children too: a hung child is often waiting on one of its own.
    const std::string children = FileText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::istringstream ids(children);
    // Goes down the whole tree of children; an empty list ends the loop at once.
    for (pid_t child; ids >> child;) out += "\n" + DescribeProcess(child);
    return out;
}

int ExitCode(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    // A child ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

bool WaitChild(pid_t pid, std::chrono::milliseconds bound, int* status, std::string* what) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        // Asked before the deadline is checked, so even a bound of 0 finds a child that has
        // already ended.
        const pid_t got = waitpid(pid, status, WNOHANG);
        if (got == pid) return true;
        if (got < 0 && errno != EINTR) {
            if (what) *what = "waitpid " + std::to_string(pid) + ": " + strerror(errno);
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(pause);
        // The pause grows 1, 2, 4 and so on up to 64 ms: a quick child is noticed soon, and a slow
        // one costs few wakeups.
        if (pause < std::chrono::milliseconds(50)) pause *= 2;
    }
    // Must come before the kill, since afterwards there is no hang left to describe.
    const std::string state = DescribeProcess(pid);
    if (what)
        *what = "the child did not end within " + std::to_string(bound.count()) + " ms and was killed; " + state;
    kill(pid, SIGKILL);
    // Reaps the killed child, so that no zombie stays; a signal that interrupts the wait only
    // restarts it.
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
    return false;
}

bool ReadToEnd(int fd, std::chrono::milliseconds bound, std::string* out, size_t enough) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    char buffer[65536];
    // What *out held before the call counts towards `enough`.
    while (out->size() < enough) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // Whole milliseconds are counted, so a remainder under 1 ms is already past the bound.
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(left));
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        // The size is capped so that *out stops at exactly `enough` bytes and the rest stays in
        // the pipe.
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, enough - out->size()));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero bytes mean that every writer has closed its end, which is the good end.
        if (n <= 0) return n == 0;
        out->append(buffer, size_t(n));
    }
    return true;
}

Child::~Child() { Kill(); }

// The source gives up its pid; otherwise its destructor would kill the child that has just moved.
Child::Child(Child&& other) noexcept : pid_(other.pid_), error_(std::move(other.error_)) { other.pid_ = -1; }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The child held so far is killed and reaped before its pid is overwritten.
        Kill();
        pid_ = other.pid_;
        error_ = std::move(other.error_);
        other.pid_ = -1;
    }
    return *this;
}

bool Child::Fork() {
    // What this process has buffered is written once, not by both.
    std::fflush(nullptr);
    // Both processes return from here: the child with pid_ 0, on which the callers branch, and the
    // parent with the child's pid.
    pid_ = fork();
    if (pid_ < 0) error_ = std::string("fork: ") + strerror(errno);
    return pid_ >= 0;
}

Child Child::ForkBody(const std::function<int()>& body) {
    Child c;
    // Threads that live on make the case run anew; only where it cannot be
    // (its re-run) is the fork refused.
    std::string threads;
    // This call may also leave by an exception, which unwinds the case before anything is forked.
    if (!OneThreadForTheCase(&threads)) {
        c.error_ = "a child that runs code is forked only from a process of one thread; this one has " + threads;
        return c;
    }
    if (!c.Fork()) return c;
    if (c.pid_ == 0) {
        int status = 1;
        try {
            // A throw skips the assignment, so the status stays 1.
            status = body();
        } catch (...) {
        }
        // _exit runs no exit handlers and flushes no stdio buffers, so what the body printed is
        // written here.
        std::fflush(nullptr);
#ifdef KELO_COVERAGE
        __gcov_dump();
#endif
        _exit(status);
    }
    return c;
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& drop, const std::vector<std::string>& set) {
    std::vector<std::string> out;
    auto named = [](const std::string& entry, const std::string& prefix) { return entry.rfind(prefix, 0) == 0; };
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool dropped = false;
        for (const std::string& prefix : drop) dropped = dropped || named(entry, prefix);
        // Names are compared up to and including the "=", so setting "A=1" drops "A=0" but keeps
        // "AB=2".
        for (const std::string& mine : set) dropped = dropped || named(entry, mine.substr(0, mine.find('=') + 1));
        if (!dropped) out.push_back(entry);
    }
    for (const std::string& mine : set) {
        const std::string name = mine.substr(0, mine.find('=') + 1);
        // Also removes an earlier entry of `set` itself: of "A=1" and "A=2" only the last remains.
        for (auto it = out.begin(); it != out.end();) it = named(*it, name) ? out.erase(it) : it + 1;
        out.push_back(mine);
    }
    return out;
}

ExecVector::ExecVector(const std::vector<std::string>& texts) : texts_(texts) {
    // Points into the member's own strings, not the caller's; the null after them ends the list as
    // execve requires.
    for (std::string& t : texts_) pointers_.push_back(t.data());
    pointers_.push_back(nullptr);
}

Child Child::ForkExec(const std::vector<std::string>& argv, const std::vector<std::string>* envp,
                      const std::function<void()>& beforeExec) {
    Child c;
    if (argv.empty()) {
        c.error_ = "no program";
        return c;
    }
    // Built before the fork, because the child of a process with threads must not allocate.
    ExecVector args(argv);
    std::unique_ptr<ExecVector> env = envp ? std::make_unique<ExecVector>(*envp) : nullptr;
    char* const* environment = env ? env->Get() : environ;
    if (!c.Fork()) return c;
    if (c.pid_ == 0) {
        if (beforeExec) beforeExec();
        // Returns only on failure. The first argument is taken as a path, with no search through
        // PATH.
        execve(args.Get()[0], args.Get(), environment);
        _exit(127);
    }
    return c;
}

bool Child::Wait(std::chrono::milliseconds bound, int* code, int* waitStatus) {
    // An error already set, such as a failed fork, is kept as the reason.
    if (pid_ <= 0) {
        if (error_.empty()) error_ = "no child";
        return false;
    }
    int status = 0;
    const bool ended = WaitChild(pid_, bound, &status, &error_);
    // A reaped pid may be given to another process, so it is forgotten here and a later Kill does
    // nothing.
    pid_ = -1;
    if (code) *code = ended ? ExitCode(status) : -1;
    if (waitStatus) *waitStatus = status;
    return ended;
}

void Child::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace testsupport
