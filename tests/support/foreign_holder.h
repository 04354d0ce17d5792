// Another process that holds a named mutex: what a second hardware tool on
// the same machine does while it talks to a chip.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include "platform/win32/windows.h"

namespace testsupport {

// The child takes the mutex in the constructor and keeps it until the
// destructor (or Abandon, which makes it exit still holding it, so the next
// waiter sees an abandoned mutex).
class ForeignHolder {
public:
    explicit ForeignHolder(const char* globalName) {
        if (pipe(ready_) != 0 || pipe(release_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            HANDLE mutex = CreateMutexA(nullptr, FALSE, globalName);
            char c = mutex && WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0 ? 'y' : 'n';
            (void)!write(ready_[1], &c, 1);
            (void)!read(release_[0], &c, 1);
            if (c != 'a') ReleaseMutex(mutex);
            _exit(0);
        }
        char c = 0;
        (void)!read(ready_[0], &c, 1);
        holding = c == 'y';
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

private:
    void End(char how) {
        if (pid_ <= 0) return;
        (void)!write(release_[1], &how, 1);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
    pid_t pid_ = -1;
};

}  // namespace testsupport
