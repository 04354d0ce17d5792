// A Machine made of small fake facilities for the driver tests: values the
// test sets, every write logged, counters that run with the machine's
// virtual clock.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/machine/host/smbus.h"
#include "platform/machine/machine.h"

namespace drivertest {

// Simulates a machine's CPU, PCI, port, memory and SMBus access in ordinary containers that a test
// fills before the code under test runs. The time stamp counter and the PM timer are computed from
// one shared clock, so they advance together. Port reads at 0xCF8 and 0xCFC lead into the same
// fake PCI functions that direct config access uses. MakeFakeMachine wires the parts together and
// leaves the test raw pointers to them, while the machine keeps ownership.
constexpr uint16_t kPmTimerPort = 0x808;
constexpr uint64_t kPmTimerHz = 3579545;

struct FakeCpu : machine::CpuFacility {
    explicit FakeCpu(machine::Clock* c) : clock(c) {}
    machine::Clock* clock;
    uint64_t tscHz = 3'600'000'000;
    std::map<uint32_t, uint64_t> msrs;
    std::vector<std::pair<uint32_t, uint64_t>> writes;

    int LogicalCount() const override { return 1; }
    bool Cpuid(int, uint32_t, uint32_t, machine::CpuidRegs*) override { return false; }
    // The product needs 128 bits: at 3.6 GHz, nanoseconds times hertz would pass 64 bits after
    // about 5 seconds. One millisecond on the clock gives 3,600,000 ticks.
    bool ReadTsc(int, uint64_t* out) override {
        *out = uint64_t(static_cast<unsigned __int128>(clock->NowNs()) * tscHz / 1'000'000'000u);
        return true;
    }
    bool Xgetbv(int, uint32_t, uint64_t*) override { return false; }
    bool ReadMsr(int cpu, uint32_t index, uint64_t* out) override {
        // Index 0x10 is the time stamp counter's MSR, so it follows the clock and agrees with
        // ReadTsc whatever the map holds.
        if (index == 0x10) return ReadTsc(cpu, out);
        auto it = msrs.find(index);
        // An MSR that was neither seeded nor written fails to read, which lets a test model a
        // register the CPU lacks.
        if (it == msrs.end()) return false;
        *out = it->second;
        return true;
    }
    bool WriteMsr(int, uint32_t index, uint64_t value) override {
        // Logged before the mailbox changes the value, so writes shows what the caller sent while
        // msrs holds the reply. A write of 0x8000001100000005 to 0x150 reads back as 6.
        writes.push_back({index, value});
        // The overclocking mailbox answers at once: run bit cleared, the
        // reply command 0 (success) and the data incremented.
        if (index == 0x150) value = uint64_t(uint32_t(value) + 1);
        msrs[index] = value;
        return true;
    }
};

struct FakePci : machine::PciFacility {
    std::map<uint32_t, std::vector<uint8_t>> spaces;  // bus << 8 | dev << 3 | fn
    std::vector<std::tuple<uint32_t, uint32_t, std::vector<uint8_t>>> writes;

    // Device 0x1F function 3 on bus 0 becomes 0xFB, and bus 1 starts at 0x100. Functions undoes
    // the same packing, so the two must change together.
    static uint32_t Key(uint8_t bus, uint8_t dev, uint8_t fn) { return uint32_t(bus) << 8 | dev << 3 | fn; }
    // Adding a function again wipes its space. The size must be at least 4 for the id, and the
    // returned reference stays valid as long as the map entry does.
    std::vector<uint8_t>& Add(uint8_t bus, uint8_t dev, uint8_t fn, uint32_t id, size_t size = 256) {
        auto& s = spaces[Key(bus, dev, fn)];
        s.assign(size, 0);
        // Stored low byte first, as config space is: id 0x12345678 becomes 78 56 34 12.
        for (int i = 0; i < 4; ++i) s[i] = uint8_t(id >> (8 * i));
        return s;
    }
    std::vector<machine::PciAddress> Functions() override {
        std::vector<machine::PciAddress> out;
        for (auto& [k, s] : spaces) {
            machine::PciAddress a;
            a.bus = uint8_t(k >> 8);
            a.device = uint8_t((k >> 3) & 0x1F);
            a.function = uint8_t(k & 7);
            out.push_back(a);
        }
        return out;
    }
    bool ReadConfig(const machine::PciAddress& at, uint32_t offset, void* buffer, size_t length) override {
        auto it = spaces.find(Key(at.bus, at.device, at.function));
        // An absent function or a range past the end fails whole, with nothing copied. In a
        // 256-byte space, 4 bytes at 0xFC pass and 4 bytes at 0x100 do not.
        if (it == spaces.end() || offset + length > it->second.size()) return false;
        memcpy(buffer, it->second.data() + offset, length);
        return true;
    }
    bool WriteConfig(const machine::PciAddress& at, uint32_t offset, const void* buffer, size_t length) override {
        auto it = spaces.find(Key(at.bus, at.device, at.function));
        if (it == spaces.end() || offset + length > it->second.size()) return false;
        const uint8_t* b = static_cast<const uint8_t*>(buffer);
        writes.push_back({Key(at.bus, at.device, at.function), offset, std::vector<uint8_t>(b, b + length)});
        memcpy(it->second.data() + offset, buffer, length);
        return true;
    }
};

// Ports: plain values, the PM timer from the clock, and the configuration
// mechanism over the fake PCI functions.
struct FakePorts : machine::PortFacility {
    FakePorts(machine::Clock* c, FakePci* p) : clock(c), pci(p) {}
    machine::Clock* clock;
    FakePci* pci;
    std::map<uint16_t, uint32_t> values;
    std::set<uint16_t> failing;
    std::vector<std::tuple<uint16_t, int, uint32_t>> writes;
    uint32_t latch = 0;

    bool Read(uint16_t port, int size, uint32_t* value) override {
        // Checked first, so a port in failing also overrides the timer and the PCI mechanism.
        if (failing.count(port)) return false;
        // The counter is cut to 24 bits and wraps about every 4.7 seconds: at 5 seconds 17,897,725
        // ticks read as 1,120,509.
        if (port == kPmTimerPort) {
            *value = uint32_t(static_cast<unsigned __int128>(clock->NowNs()) * kPmTimerHz / 1'000'000'000u) & 0xFFFFFF;
            return true;
        }
        if (port == 0xCF8 && size == 4) {
            *value = latch;
            return true;
        }
        if (port == 0xCFC && size == 4 && pci) {
            machine::PciAddress a;
            a.bus = uint8_t(latch >> 16);
            a.device = uint8_t((latch >> 11) & 0x1F);
            a.function = uint8_t((latch >> 8) & 7);
            uint8_t b[4];
            // Latch 0x8000FB40 selects bus 0, device 0x1F, function 3, offset 0x40. With the
            // enable bit clear or no such function the answer is all ones, as on a real bus;
            // ReadConfig leaves b untouched when it fails, so it is filled here.
            if (!(latch & 0x80000000u) || !pci->ReadConfig(a, latch & 0xFC, b, 4)) memset(b, 0xFF, 4);
            *value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
            return true;
        }
        auto it = values.find(port);
        // A port nobody set reads as all ones of the requested width, like an undriven bus. A
        // stored 0x1234 read as one byte gives 0x34.
        uint32_t mask = size == 1 ? 0xFF : size == 2 ? 0xFFFF : 0xFFFFFFFF;
        *value = it == values.end() ? mask : it->second & mask;
        return true;
    }
    bool Write(uint16_t port, int size, uint32_t value) override {
        if (failing.count(port)) return false;
        writes.push_back({port, size, value});
        // Only a 4-byte write moves the config address; a narrower one at 0xCF8 is kept as a plain
        // port value.
        if (port == 0xCF8 && size == 4)
            latch = value;
        else
            values[port] = value;
        return true;
    }
};

struct FakeMemory : machine::MemoryFacility {
    std::map<uint64_t, std::vector<uint8_t>> regions;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> writes;

    // The whole range must lie inside one region; a range that runs from one region into the next
    // is not found. start is set only on success, so callers must test the result before using it.
    std::vector<uint8_t>* Find(uint64_t address, size_t length, uint64_t* start) {
        for (auto& [base, bytes] : regions) {
            if (address >= base && address + length <= base + bytes.size()) {
                *start = base;
                return &bytes;
            }
        }
        return nullptr;
    }
    bool Read(uint64_t address, void* buffer, size_t length) override {
        uint64_t base;
        auto* r = Find(address, length, &base);
        if (!r) return false;
        memcpy(buffer, r->data() + (address - base), length);
        return true;
    }
    bool Write(uint64_t address, const void* buffer, size_t length) override {
        uint64_t base;
        auto* r = Find(address, length, &base);
        if (!r) return false;
        const uint8_t* b = static_cast<const uint8_t*>(buffer);
        writes.push_back({address, std::vector<uint8_t>(b, b + length)});
        memcpy(r->data() + (address - base), buffer, length);
        return true;
    }
};

// One object implements both interfaces, so code holding the SmbusFacility can reach the
// controller map with a dynamic_cast.
struct FakeSmbus : machine::SmbusFacility, machine::SmbusControllerMap {
    std::map<uint8_t, std::vector<uint8_t>> slaves;  // 7-bit address -> 256 registers, on bus 0
    int buses = 1;
    int controllerBase = -1;  // the I/O base of bus 0's controller, when known
    int BusCount() const override { return buses; }
    int BusForController(uint32_t ioBase) const override {
        // The sign test comes first because -1 cast to unsigned would otherwise match an ioBase of
        // 0xFFFFFFFF.
        return controllerBase >= 0 && ioBase == uint32_t(controllerBase) ? 0 : -1;
    }
    bool Transfer(int bus, uint8_t address, bool read, uint8_t command, int size, uint32_t* data) override {
        auto it = slaves.find(address);
        if (bus != 0 || it == slaves.end()) return false;
        // Moves one register: a read widens the byte into data, a write keeps its low byte. The
        // slave's vector must hold all 256 registers, as command is used as the index unchecked.
        if (read) *data = it->second[command];
        else it->second[command] = uint8_t(*data);
        return true;
    }
};

class FakeMachine : public machine::Machine {
public:
    bool IsSimulated() const override { return true; }
    // These pointers do not own anything; they alias the facilities held by the base class and
    // dangle once a facility is replaced.
    FakeCpu* fakeCpu = nullptr;
    FakePorts* fakePorts = nullptr;
    FakeMemory* fakeMemory = nullptr;
    FakePci* fakePci = nullptr;
    FakeSmbus* fakeSmbus = nullptr;
};

// A fresh private directory for one test.
inline std::string MakeTempDir() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // string literal. The caller gets an empty string on failure and has to remove the directory
    // itself.
    char pattern[] = "/tmp/kelo-drivertest-XXXXXX";
    const char* dir = mkdtemp(pattern);
    return dir ? dir : "";
}

// Windows 10 x64 with this program under WOW64, as root, with every fake
// facility; the caller adjusts the environment before installing it.
inline std::unique_ptr<FakeMachine> MakeFakeMachine(const std::string& tempDir) {
    auto m = std::make_unique<FakeMachine>();
    // The clock is made first because the CPU and the ports keep raw pointers to it.
    m->clock = std::make_unique<machine::Clock>(1000.0);
    m->env.isRoot = true;
    m->env.tempDir = tempDir;
    m->rawWritesAllowed = true;
    // The process id keeps the object names of test processes running at the same time apart.
    m->objectNamespace = "drivertest-" + std::to_string(getpid()) + "-";
    auto pci = std::make_unique<FakePci>();
    auto cpu = std::make_unique<FakeCpu>(m->clock.get());
    auto ports = std::make_unique<FakePorts>(m->clock.get(), pci.get());
    auto memory = std::make_unique<FakeMemory>();
    auto smbus = std::make_unique<FakeSmbus>();
    // Taken before the moves below empty the local pointers. Moving a unique_ptr leaves the object
    // where it is, so these and the pointer held by FakePorts stay valid.
    m->fakePci = pci.get();
    m->fakeCpu = cpu.get();
    m->fakePorts = ports.get();
    m->fakeMemory = memory.get();
    m->fakeSmbus = smbus.get();
    m->pci = std::move(pci);
    m->cpu = std::move(cpu);
    m->ports = std::move(ports);
    m->memory = std::move(memory);
    m->smbus = std::move(smbus);
    return m;
}

}  // namespace drivertest
