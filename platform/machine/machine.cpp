#include "platform/machine/machine.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/machine/host/host.h"

namespace machine {
namespace {

int64_t RealNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::mutex g_currentLock;
std::unique_ptr<Machine> g_current;

class HostMachine : public Machine {
public:
    bool IsSimulated() const override { return false; }
};

}  // namespace

Clock::Clock(double scale) : scale_(scale > 0 ? scale : 1.0), startRealNs_(RealNowNs()) {}

uint64_t Clock::NowNs() const {
    int64_t real = RealNowNs() - startRealNs_;
    if (real < 0) real = 0;
    return static_cast<uint64_t>(static_cast<double>(real) * scale_);
}

uint64_t Clock::ToRealNs(uint64_t ns) const { return static_cast<uint64_t>(static_cast<double>(ns) / scale_); }

void Clock::SleepNs(uint64_t ns) const {
    uint64_t target = NowNs() + ns;
    // Sleep in real time, then make sure this clock has really moved on by
    // `ns`: a reader after the sleep never sees less time than was asked for.
    std::this_thread::sleep_for(std::chrono::nanoseconds(ToRealNs(ns)));
    while (NowNs() < target) std::this_thread::yield();
}

std::unique_ptr<Machine> MakeHost() {
    auto m = std::make_unique<HostMachine>();
    const char* raw = std::getenv("KELO_RAW_HARDWARE");
    m->rawWritesAllowed = raw && std::string(raw) == "1";
    m->env = host::ReadEnvironment();
    m->cpu = host::MakeCpu(m->rawWritesAllowed);
    m->pci = host::MakePci(m->rawWritesAllowed);
    m->memory = host::MakeMemory(m->rawWritesAllowed);
    m->firmware = host::MakeFirmware();
    m->smbus = host::MakeSmbus(m->rawWritesAllowed);
    m->drives = host::MakeDrives();
    m->ports = host::MakePorts(m->rawWritesAllowed, m->pci.get());
    return m;
}

Machine& Current() {
    std::lock_guard<std::mutex> guard(g_currentLock);
    if (!g_current) {
        const char* dir = std::getenv("KELO_MACHINE");
        if (dir && *dir) {
            std::string error;
            g_current = LoadProfile(dir, &error);
            if (!g_current) throw std::runtime_error("KELO_MACHINE=" + std::string(dir) + ": " + error);
        } else {
            g_current = MakeHost();
        }
    }
    return *g_current;
}

void SetCurrent(std::unique_ptr<Machine> m) {
    std::lock_guard<std::mutex> guard(g_currentLock);
    g_current = std::move(m);
}

}  // namespace machine
