// Another process, or another thread of this machine, that holds a named
// mutex: what a second hardware tool (or a monitoring thread) does while it
// talks to a chip.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/windows.h"
#include "tests/support/child_process.h"

namespace testsupport {

// The child takes the mutex in the constructor and keeps it until the
// destructor (or Abandon, which makes it exit still holding it, so the next
// waiter sees an abandoned mutex).
class ForeignHolder {
public:
    explicit ForeignHolder(const char* globalName) {
        if (pipe2(ready_, O_CLOEXEC) != 0 || pipe2(release_, O_CLOEXEC) != 0) return;
        child_ = Child::ForkBody([&] {
            HANDLE mutex = CreateMutexA(nullptr, FALSE, globalName);
            char c = mutex && WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0 ? 'y' : 'n';
            (void)!write(ready_[1], &c, 1);
            // The test's end (or its death) closes the pipe: the child ends too.
            if (read(release_[0], &c, 1) != 1) c = 'x';
            if (c != 'a') ReleaseMutex(mutex);
            return 0;
        });
        close(ready_[1]);
        close(release_[0]);
        ready_[1] = release_[0] = -1;
        if (!child_.Started()) {
            error = child_.Error();
            return;
        }
        std::string said;
        ReadToEnd(ready_[0], kChildBound, &said, 1);
        holding = said == "y";
        if (said.empty()) error = "the holder did not answer: " + DescribeProcess(child_.Pid());
    }
    ~ForeignHolder() {
        End('x');
        for (int fd : {ready_[0], ready_[1], release_[0], release_[1]})
            if (fd >= 0) close(fd);
    }
    ForeignHolder(const ForeignHolder&) = delete;
    ForeignHolder& operator=(const ForeignHolder&) = delete;

    // The child ends without giving the mutex back.
    void Abandon() { End('a'); }

    bool holding = false;
    std::string error;  // why it holds nothing

private:
    void End(char how) {
        if (!child_.Started()) return;
        (void)!write(release_[1], &how, 1);
        int code = -1;
        if (!child_.Wait(kChildBound, &code)) {
            error = child_.Error();
            ADD_FAILURE() << "the mutex holder did not end: " << error;
        }
    }
    int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
    Child child_;
};

// A thread of this machine that takes the mutex in the constructor (which
// returns once it holds it) and keeps it until Release or the destructor.
// Nothing waits on time: the thread holds the mutex from one event to the
// next.
class ThreadHolder {
public:
    explicit ThreadHolder(const char* name) : name_(name) {
        thread_ = CreateThread(nullptr, 0, Hold, this, 0, nullptr);
        holding = thread_ && WaitForSingleObject(held_, INFINITE) == WAIT_OBJECT_0 && took_;
    }
    ~ThreadHolder() {
        Release();
        CloseHandle(held_);
        CloseHandle(release_);
    }
    ThreadHolder(const ThreadHolder&) = delete;
    ThreadHolder& operator=(const ThreadHolder&) = delete;

    // Gives the mutex back; true once the thread has ended.
    bool Release() {
        if (!thread_) return false;
        SetEvent(release_);
        const bool ended = WaitForSingleObject(thread_, INFINITE) == WAIT_OBJECT_0;
        CloseHandle(thread_);
        thread_ = nullptr;
        return ended;
    }

    bool holding = false;

private:
    static DWORD WINAPI Hold(LPVOID parameter) {
        auto* h = static_cast<ThreadHolder*>(parameter);
        HANDLE mutex = CreateMutexA(nullptr, FALSE, h->name_);
        h->took_ = mutex && WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0;
        SetEvent(h->held_);
        WaitForSingleObject(h->release_, INFINITE);
        if (h->took_) ReleaseMutex(mutex);
        if (mutex) CloseHandle(mutex);
        return 0;
    }
    const char* name_;
    HANDLE held_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread_ = nullptr;
    bool took_ = false;
};

}  // namespace testsupport
