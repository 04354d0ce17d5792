// What the fuzz targets share: a reader that takes values off the front of
// an input, a scratch directory of the process, and a simulated machine with
// a started driver whose facilities a target swaps per input.
//
// A target defines LLVMFuzzerTestOneInput. Built with KELO_FUZZ it links the
// fuzzer; in the ordinary trees the same entry point replays the kept inputs
// (replay_main.cpp). A target signals a wrong answer (not only a fault) by
// calling FuzzFail, which aborts so the fuzzer keeps the input.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/windows.h"
#include "sdk/core/device.h"
#include "sdk/core/iospace.h"
#include "sdk/core/mutex.h"
#include "sdk/core/regspace.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "tests/support/profile_dir.h"

// Marks a function of a target that only stands in for a device (a port
// or bus model that passes the input's bytes on): it gets no coverage, as
// the layer's own plumbing gets none, so that the fuzzer is steered by the
// library's edges and the input's time goes to them.
#if defined(__clang__)
#define FUZZ_PLUMBING __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_PLUMBING
#endif

namespace fuzz {

[[noreturn]] inline void FuzzFail(const char* what) {
    std::fprintf(stderr, "fuzz target: %s\n", what);
    std::abort();
}

// A fixed text field must keep its terminating NUL whatever the input.
template <size_t N>
void CheckTerminated(const char (&text)[N], const char* what) {
    if (strnlen(text, N) == N) FuzzFail(what);
}

// A decoded number must stay a number.
inline void CheckFinite(double v, const char* what) {
    if (!std::isfinite(v)) FuzzFail(what);
}

// Physical memory of a fake: copies what of `bytes`, lying at `base`, meets
// the read of `length` bytes at `address` into `out`.
inline void PlaceBytes(uint64_t address, uint8_t* out, size_t length, uint64_t base, const std::vector<uint8_t>& bytes) {
    const uint64_t from = std::max(address, base);
    const uint64_t to = std::min(address + length, base + bytes.size());
    if (from < to) std::memcpy(out + (from - address), bytes.data() + (from - base), to - from);
}

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : p_(data), left_(size) {}
    uint8_t Byte() {
        if (left_ == 0) return 0;
        --left_;
        return *p_++;
    }
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
        return v;
    }
    std::vector<uint8_t> Take(size_t n) {
        n = std::min(n, left_);
        std::vector<uint8_t> out(p_, p_ + n);
        p_ += n;
        left_ -= n;
        return out;
    }
    std::vector<uint8_t> Rest() { return Take(left_); }
    std::string RestText() {
        std::vector<uint8_t> r = Rest();
        return std::string(r.begin(), r.end());
    }
    size_t Left() const { return left_; }

private:
    const uint8_t* p_;
    size_t left_;
};

// Runs `teardown` when the calling thread's thread-local objects are
// destroyed, before every one made earlier. The fuzzer ends with exit(),
// which destroys the main thread's thread-local objects (the clock's
// registry of waiters among them) before any static one; a machine or
// driver kept in a static must go first, while they still stand.
struct ThreadTeardown {
    std::function<void()> teardown;
    ~ThreadTeardown() {
        if (teardown) teardown();
    }
};
inline void TearDownBeforeThreadLocals(std::function<void()> teardown) {
    static thread_local ThreadTeardown last;
    last.teardown = std::move(teardown);
}

// A directory of this process, removed when it ends: in memory (/dev/shm)
// where there is such a file system, since some targets write a profile per
// input, else under /tmp. A process that libFuzzer ends on a time-out or a
// crash runs no exit handler, so the directory carries the process id and
// the next process removes those whose process is gone.
inline void RemoveScratchOfDeadProcesses() {
    DIR* dir = opendir("/dev/shm");
    if (!dir) return;
    std::vector<std::string> dead;
    while (const dirent* e = readdir(dir)) {
        int pid = 0;
        if (std::sscanf(e->d_name, "kelo-fuzz-%d-", &pid) == 1 && pid > 0 && kill(pid, 0) != 0 && errno == ESRCH)
            dead.push_back(std::string("/dev/shm/") + e->d_name);
    }
    closedir(dir);
    for (const auto& d : dead) testsupport::RemoveTree(d);
}

inline const std::string& ScratchDir() {
    static const std::string dir = [] {
        std::string d;
        struct stat st {};
        if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0) {
            RemoveScratchOfDeadProcesses();
            std::string pattern = "/dev/shm/kelo-fuzz-" + std::to_string(getpid()) + "-XXXXXX";
            if (mkdtemp(pattern.data())) d = pattern;
        }
        if (d.empty()) d = testsupport::MakeProfileDir("kelo-fuzz");
        if (d.empty()) FuzzFail("no scratch directory");
        static std::string removeAtExit;
        removeAtExit = d;
        std::atexit([] { testsupport::RemoveTree(removeAtExit); });
        return d;
    }();
    return dir;
}

// Removes from `list` and deletes the items past its first `count` that
// `drop` picks (every one without it).
template <class T, class Pick>
void DropAddedSince(CTList<T>* list, int count, Pick drop) {
    std::vector<T*> added;
    CTListIterator<T> it(list);
    int i = 0;
    for (T* item = it.First(); item; item = it.Next())
        if (i++ >= count && drop(item)) added.push_back(item);
    for (T* item : added) {
        list->Remove(item);
        delete item;
    }
}
template <class T>
void DropAddedSince(CTList<T>* list, int count) {
    DropAddedSince(list, count, [](T*) { return true; });
}

// What an input's calls add to a root kept for the next input (the devices,
// sensors, timers, spaces and access mutexes a decoder registers belong to the
// root) goes when the scope ends: each input then starts on the same root,
// and nothing piles up from one input to the next. The records that used
// them must be gone by then.
class RootScope {
public:
    RootScope()
        : root_(ZARVOSDK::GetInstance()),
          devices_(root_->devices->GetCount()),
          sensors_(root_->sensors->GetCount()),
          timers_(root_->timers->GetCount()),
          registerSpaces_(root_->registerSpaces->GetCount()),
          ioSpaces_(root_->ioSpaces->GetCount()),
          mutexes_(root_->accessMutexes->GetCount()) {}
    ~RootScope() {
        DropAddedSince(root_->accessMutexes, mutexes_, [](CMutex2* m) {
            ReleaseMutex(m->handle);
            CloseHandle(m->handle);
            return true;
        });
        DropAddedSince(root_->devices, devices_);
        DropAddedSince(root_->sensors, sensors_);
        DropAddedSince(root_->timers, timers_);
        DropAddedSince(root_->registerSpaces, registerSpaces_);
        DropAddedSince(root_->ioSpaces, ioSpaces_);
    }
    RootScope(const RootScope&) = delete;
    RootScope& operator=(const RootScope&) = delete;

private:
    ZARVOSDK* root_;
    int devices_, sensors_, timers_, registerSpaces_, ioSpaces_, mutexes_;
};

// Makes a simulated machine of an empty profile current, with the driver
// started through the normal client path and lent to the root, once per
// process. The target then sets the facilities it feeds. `fill`, when
// given, writes the profile's files first (the first call's is the one).
inline machine::Machine& DriverMachine(void (*fill)(const std::string& profile) = nullptr) {
    static bool ready = false;
    if (!ready) {
        const std::string profile = ScratchDir() + "/machine";
        const std::string driverFiles = ScratchDir() + "/driver";
        if (mkdir(profile.c_str(), 0700) != 0 || mkdir(driverFiles.c_str(), 0700) != 0) FuzzFail("mkdir");
        if (fill) fill(profile);
        std::string error;
        auto m = machine::LoadProfile(profile, &error);
        if (!m) FuzzFail(error.c_str());
        machine::SetCurrent(std::move(m));
        ZARVOSDK::DeleteInstance();
        CKMDriver* driver = testsupport::StartDriver(driverFiles, &error);
        if (!driver) FuzzFail(error.c_str());
        ZARVOSDK::GetInstance()->SetDriver(driver);
        ready = true;
        TearDownBeforeThreadLocals([driver] {
            ZARVOSDK::GetInstance()->SetDriver(nullptr);
            testsupport::StopDriver(driver);
            ZARVOSDK::DeleteInstance();
            machine::SetCurrent(nullptr);
        });
    }
    return machine::Current();
}

// A root of one input's own, with DriverMachine's driver lent to it while it
// lives; the root after it gets the driver back. It must end before the
// facilities of the machine it read are replaced.
class InputRoot {
public:
    InputRoot() : driver_(ZARVOSDK::GetInstance()->GetDriver()) {
        ZARVOSDK::GetInstance()->SetDriver(nullptr);
        ZARVOSDK::DeleteInstance();
        root_ = ZARVOSDK::GetInstance();
        root_->SetDriver(driver_);
    }
    ~InputRoot() {
        root_->SetDriver(nullptr);
        ZARVOSDK::DeleteInstance();
        ZARVOSDK::GetInstance()->SetDriver(driver_);
    }
    InputRoot(const InputRoot&) = delete;
    InputRoot& operator=(const InputRoot&) = delete;
    ZARVOSDK* operator->() const { return root_; }

private:
    CKMDriver* driver_;
    ZARVOSDK* root_ = nullptr;
};

}  // namespace fuzz
