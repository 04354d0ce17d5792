// Simulated AMD processor nodes for the family tests: the functions of one
// node at 00:18.x + node given by their ids, with dwords of their own (those
// above 0xFF go to machine.json's "registers", which widens the space to
// 4096 bytes), an optional host bridge at 00:00.0 with an index/data file at
// 0xB8/0xBC, further devices (a graphics function), and the driver started
// with the bus scanned.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"
#include "tests/chipset/bridge_machine.h"
#include "tests/support/pci_machine.h"

namespace amdnodetest {

using Dwords = std::map<uint32_t, uint32_t>;

inline std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "\"0x%X\"", v);
    return b;
}

inline std::string Values(const Dwords& d) {
    std::string out = "{";
    for (const auto& [k, v] : d) out += (out.size() > 1 ? ", " : "") + Hex(k) + ": " + Hex(v);
    return out + "}";
}

// One node: device 0x18 + node, function f has device id firstId + f for
// f in 0..functions-1, and the dwords listed per function.
struct Node {
    int node = 0;
    int firstId = 0x1200;
    int functions = 5;
    std::map<int, Dwords> regs = {};  // by function
};

struct Extra {
    std::string at;
    int vendor, device;
    Dwords regs = {};
    int baseClass = 6, subClass = 0;
};

struct Layout {
    std::vector<Node> nodes;
    int hostVendor = -1;  // -1: no host bridge at 00:00.0
    int hostDevice = 0;
    Dwords hostIndexed = {};  // the file behind 0xB8/0xBC (empty: no pair)
    std::vector<Extra> extras = {};
    std::string cpuid = {};  // a processor dump path, or empty
    std::string cpuJson = {};  // members of machine.json's "cpu" object
    std::string pciJson = {};  // further members of machine.json's "pci" object ("banked": [...])
    bool gate = false;  // registers above 0xFF answer the ports only while F3x8C bit 14 is set
};

// The window base of the first "MSR C0010058" line of a dump when its
// enable bit is set; 0 otherwise.
inline uint32_t EcamBaseOf(const std::string& dump) {
    std::ifstream in(dump);
    std::string line;
    while (std::getline(in, line)) {
        unsigned high1, high0, low1, low0;
        if (std::sscanf(line.c_str(), "MSR C0010058: %4x-%4x-%4x-%4x", &high1, &high0, &low1, &low0) != 4) continue;
        const uint32_t low = low1 << 16 | low0;
        return (low & 1) && !high1 && !high0 ? low & 0xFFF00000u : 0;
    }
    return 0;
}

class NodeMachine {
public:
    explicit NodeMachine(const Layout& l) {
        std::vector<bridgetest::Fn> fns;
        std::string registers;
        if (l.hostVendor >= 0) fns.push_back({"00:00.0", l.hostVendor, l.hostDevice});
        for (const Node& n : l.nodes) {
            for (int f = 0; f < n.functions; ++f) {
                char at[32];
                std::snprintf(at, sizeof at, "00:%02x.%d", (0x18 + n.node) & 0x1F, f & 7);
                std::map<int, uint32_t> low;
                Dwords high;
                auto it = n.regs.find(f);
                if (it != n.regs.end())
                    for (const auto& [reg, v] : it->second) {
                        if (reg < 0x100) low[static_cast<int>(reg)] = v;
                        else high[reg] = v;
                    }
                low[0x0C] |= 0x00800000;  // multi-function header: the scan sees every function
                fns.push_back({at, 0x1022, n.firstId + f, 0, low});
                if (!high.empty()) registers += std::string(registers.empty() ? "" : ", ") + "\"" + at + "\": " + Values(high);
            }
        }
        for (const Extra& e : l.extras) fns.push_back({e.at, e.vendor, e.device, 0, {e.regs.begin(), e.regs.end()}, e.baseClass, e.subClass});
        std::string pci = "{\"registers\": {" + registers + "}";
        // The enhanced configuration window where the dump's MSR 0xC0010058 puts it.
        if (const uint32_t ecam = EcamBaseOf(l.cpuid)) pci += ", \"ecam_base\": " + Hex(ecam);
        if (!l.hostIndexed.empty())
            pci += ", \"index_data\": [{\"function\": \"00:00.0\", \"index\": \"0xB8\", \"data\": \"0xBC\", \"values\": " +
                   Values(l.hostIndexed) + "}]";
        if (l.gate) pci += ", \"extended_gate\": [\"00:18\"]";
        if (!l.pciJson.empty()) pci += ", " + l.pciJson;
        pci += "}";
        const std::string more = l.cpuJson.empty() ? "" : "\"cpu\": {" + l.cpuJson + "}";
        machine = pcitest::PciMachine::FromText(bridgetest::Dump(fns), pci, l.cpuid, more);
        ready = machine && machine->Ready();
        if (ready) ZARVOSDK::GetInstance()->GetPCIInterface()->ScanBus();
    }
    machine::sim::SimPci* Pci() const { return machine->Pci(); }

    std::unique_ptr<pcitest::PciMachine> machine;
    bool ready = false;
};

}  // namespace amdnodetest
