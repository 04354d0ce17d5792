// Simulated AMD processor nodes for the family tests: the functions of one
// node at 00:18.x + node given by their ids, with dwords of their own (those
// above 0xFF go to machine.json's "registers", which widens the space to
// 4096 bytes), an optional host bridge at 00:00.0 with an index/data file at
// 0xB8/0xBC, further devices (a graphics function), and the driver started
// with the bus scanned.
#pragma once

#include <cstdint>
#include <cstdio>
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
    bool gate = false;  // registers above 0xFF answer the ports only while F3x8C bit 14 is set
};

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
        if (!l.hostIndexed.empty())
            pci += ", \"index_data\": [{\"function\": \"00:00.0\", \"index\": \"0xB8\", \"data\": \"0xBC\", \"values\": " +
                   Values(l.hostIndexed) + "}]";
        if (l.gate) pci += ", \"extended_gate\": [\"00:18\"]";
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
