#include "platform/machine/machine.h"

#include <malloc.h>
#include <sched.h>

#include <atomic>

#include <cstdlib>
#include <stdexcept>

#include "platform/machine/host/host.h"
#include "platform/machine/host/kernel_modules.h"

namespace machine {
namespace {

std::mutex g_currentLock;
std::unique_ptr<Machine> g_current;
// g_current once it is there: every call of the layer asks for the machine,
// and after the first they need no lock.
std::atomic<Machine*> g_currentMachine{nullptr};

class HostMachine : public Machine {
public:
    bool IsSimulated() const override { return false; }

    // The facilities that read through a module's device look again once
    // the modules are in; before they go, the devices that hold them are
    // closed. Both happen while the driver is otherwise idle (before the
    // scan, after the library has let go of it).
    void DriverStarted() override {
        if (modules_.Load().empty()) return;
        if (cpu) cpu->CloseDevices();
        smbus = host::MakeSmbus(rawWritesAllowed);
        ports = host::MakePorts(rawWritesAllowed, pci.get());
    }
    void DriverStopped() override {
        if (modules_.Loaded().empty()) return;
        ports.reset();
        smbus.reset();
        if (cpu) cpu->CloseDevices();
        modules_.Unload();
        smbus = host::MakeSmbus(rawWritesAllowed);
        ports = host::MakePorts(rawWritesAllowed, pci.get());
    }

private:
    host::DriverModules modules_;
};

// The C library's allocator bounds its arenas by the online processors,
// which it reads from /sys/devices/system/cpu/online with a blocking open
// when a thread first allocates: whatever is there (a pipe would hold every
// new thread for ever) is not looked at once the bound is set. It is set to
// the library's own default, eight arenas a processor, from the processors
// this process may run on.
void BoundAllocatorArenas() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) mallopt(M_ARENA_MAX, 8 * CPU_COUNT(&set));
}

}  // namespace

std::unique_ptr<Machine> MakeHost() {
    BoundAllocatorArenas();
    auto m = std::make_unique<HostMachine>();
    const char* raw = std::getenv("KELO_RAW_HARDWARE");
    m->rawWritesAllowed = raw && std::string(raw) == "1";
    m->env = host::ReadEnvironment();
    m->cpu = host::MakeCpu(m->rawWritesAllowed);
    m->pci = host::MakePci(m->rawWritesAllowed);
    m->memory = host::WithPciBarFiles(host::MakeMemory(m->rawWritesAllowed), "/sys/bus/pci/devices");
    m->firmware = host::MakeFirmware();
    m->smbus = host::MakeSmbus(m->rawWritesAllowed);
    m->vmProbes = host::MakeVmProbes();
    m->drives = host::MakeDrives();
    m->acpiNamespace = host::MakeAcpiThermalZones("/sys/class/thermal", "/sys/bus/acpi/devices");
    m->powerSupplies = MakePowerSupplies("/sys/class/power_supply");
    m->monitors = MakeDrmMonitors("/sys/class/drm");
    m->hid = MakeHidraw("/sys/class/hidraw", "/dev");
    m->ports = host::MakePorts(m->rawWritesAllowed, m->pci.get());
    return m;
}

namespace {
std::atomic<uint64_t> g_affinityGeneration{0};
}

void NoteAffinityChanged() { g_affinityGeneration.fetch_add(1, std::memory_order_release); }
uint64_t AffinityGeneration() { return g_affinityGeneration.load(std::memory_order_acquire); }

Machine& Current() {
    if (Machine* m = g_currentMachine.load(std::memory_order_acquire)) return *m;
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
        g_currentMachine.store(g_current.get(), std::memory_order_release);
    }
    return *g_current;
}

void SetCurrent(std::unique_ptr<Machine> m) {
    std::lock_guard<std::mutex> guard(g_currentLock);
    g_currentMachine.store(nullptr, std::memory_order_release);
    g_current = std::move(m);
    g_currentMachine.store(g_current.get(), std::memory_order_release);
}

}  // namespace machine
