// Another process holding a named mutex of the machine, as another hardware
// tool does: the child takes it, and lets go when the holder is destroyed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include "platform/win32/windows.h"

namespace testsupport {

// The named access mutex is held for the life of the object.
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
            ReleaseMutex(mutex);
            _exit(0);
        }
        char c = 0;
        (void)!read(ready_[0], &c, 1);
        holding = c == 'y';
    }
    ~ForeignHolder() {
        if (pid_ > 0) {
            (void)!write(release_[1], "x", 1);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        for (int fd : {ready_[0], ready_[1], release_[0], release_[1]})
            if (fd >= 0) close(fd);
    }
    bool holding = false;

private:
    int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
    pid_t pid_ = -1;
};

}  // namespace testsupport
