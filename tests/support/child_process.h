// A test's children, made and waited for safely.
//
// After fork() in a process with threads the child holds a copy of every
// lock as it stood at that instant, held or not (the allocator's, the
// library's, a service's), and nothing gives them back: only
// async-signal-safe calls may run until exec. So a child forked to run C++
// (`ForkBody`) is forked only from a process of one thread: a case whose
// process keeps more (the helper threads of earlier cases of a whole run) is
// run anew in a process of its own (case_rerun.h), and one that keeps more in
// its re-run too is failed with the threads' names; a child that only execs
// (`ForkExec`) may come from any process, its steps before exec being system
// calls alone.
//
// No wait of a test on a child or a pipe is without a bound: past it the
// child's state is read (each thread's kernel state, wait channel, system
// call and kernel stack), the child is killed, and the wait answers that
// description, so a hang fails the test within seconds, saying where it hung.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// The bound of a wait that only a hung child reaches.
constexpr std::chrono::seconds kChildBound{60};

// The number of threads of this process, and their names.
int ThreadCount();
std::string ThreadNames();

// Waits at most `bound` for this process to be down to one thread: a
// thread that a join (or its signalled handle) has just seen end may run on
// a moment longer, until the kernel has removed it. False past the bound,
// the threads named in *what; a thread that outlived a bound is not waited
// for again (it lives on), unless the kernel has begun its exit.
bool AwaitOneThread(std::chrono::milliseconds bound = std::chrono::seconds(10), std::string* what = nullptr);

// What a process is doing, for a failure's message: for each thread its
// state, wait channel, system call and kernel stack (the stack where the
// kernel shows it, which needs root).
std::string DescribeProcess(pid_t pid);

// How a child ended, as a shell tells it: the exit status, 128 + a signal.
int ExitCode(int waitStatus);

// Waits for `pid` at most `bound`. True with its wait status once it ended;
// past the bound false, `*what` saying what it was doing, and the child
// killed and reaped.
bool WaitChild(pid_t pid, std::chrono::milliseconds bound, int* status, std::string* what);

// Reads `fd` until end of file, `enough` bytes in *out, or `bound`: false
// only past the bound (what came is in *out either way).
bool ReadToEnd(int fd, std::chrono::milliseconds bound, std::string* out, size_t enough = size_t(-1));

// A child of the test. Forgotten children are killed and reaped.
class Child {
public:
    Child() = default;
    ~Child();
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Forks a child that runs `body` and exits with what it answers (1 when
    // it throws; coverage counters are written first), from a process of one
    // thread (one that is ending is waited for, up to 5 s). When other
    // threads live on, the running case is left here and run anew in a
    // process of its own (OneThreadForTheCase); where it cannot be, refused
    // with the reason in Error().
    static Child ForkBody(const std::function<int()>& body);
    // Forks a child that runs `beforeExec` (system calls only: dup2, open,
    // mount, chdir ... never an allocation or a lock) and then execve's
    // `argv` with `envp` (this process's environment when null); 127 when
    // the program cannot run.
    static Child ForkExec(const std::vector<std::string>& argv, const std::vector<std::string>* envp = nullptr,
                          const std::function<void()>& beforeExec = nullptr);

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    const std::string& Error() const { return error_; }

    // Waits for the end within `bound`: true with the exit code (128 + a
    // signal) in *code and the wait status in *status; false once killed at
    // the bound, Error() saying what the child was doing.
    bool Wait(std::chrono::milliseconds bound, int* code, int* status = nullptr);
    // Ends it now (SIGKILL) and reaps it.
    void Kill();

private:
    // The fork both kinds share: false, with the reason, when it failed.
    bool Fork();

    pid_t pid_ = -1;
    std::string error_;
};

// This process's environment for a child, made before the fork: without
// the entries that begin with one of `drop` ("DISPLAY=" one variable,
// "KELO_" a family of them), then `set` (NAME=value each) in place of what
// it had under those names, as putenv would.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& drop,
                                          const std::vector<std::string>& set = {});

// Arguments and environment made before a fork, so that a child that only
// execs touches no allocator: pointers into strings that outlive the child's
// exec.
class ExecVector {
public:
    explicit ExecVector(const std::vector<std::string>& texts);
    char* const* Get() { return pointers_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

}  // namespace testsupport
