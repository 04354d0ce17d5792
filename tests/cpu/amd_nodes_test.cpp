// The node matcher the AMD family objects share: which node's functions a
// logical processor gets, by the APIC id, the node ids in F0x60 and each
// family's stride, on two-node machines built from lspci-style fixtures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/bus/pci_device.h"
#include "sdk/cpu/amd_nodes.h"
#include "sdk/cpu/cpu_thread.h"
#include "tests/cpu/amd_node_machine.h"

namespace {

using amdnodetest::Layout;
using amdnodetest::Node;
using amdnodetest::NodeMachine;

constexpr AmdNodeSearch kK10Nodes[] = {
    // vendor function 0  stride                        functions 1 to 4
    {  0x1022, 0x1200,    NodeStride::CoreIdSpan,      {0x1201, 0x1202, 0x1203, 0x1204}},
    {  0x1022, 0x1300,    NodeStride::CoresPerPackage, {0x1301, 0x1302, 0x1303, 0x1304}},
};
constexpr AmdNodeSearch kSingleNode[] = {
    // vendor function 0  stride                      siblings
    {  0x1022, 0x1700,    NodeStride::FirstNodeOnly, {0x1701, 0x1703, 0x1716}},
};

// "bb:dd.f" of every device in the list, in order.
std::vector<std::string> Locations(CTList<CDevice>* list) {
    std::vector<std::string> out;
    if (!list) return out;
    CTListIterator<CDevice> it(list);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* p = static_cast<CPCIDevice*>(d);
        char at[32];
        std::snprintf(at, sizeof at, "%02x:%02x.%x", p->GetBus(), p->GetDevice(), p->GetFunction());
        out.push_back(at);
    }
    return out;
}

TEST(AmdNodes, TheThreadsNodeByAPICIdAndStride) {
    const std::vector<std::string> node0 = {"00:18.0", "00:18.1", "00:18.2", "00:18.3", "00:18.4"};
    const std::vector<std::string> node1 = {"00:19.0", "00:19.1", "00:19.2", "00:19.3", "00:19.4"};
    struct Case {
        const char* what;
        int firstId;
        bool single;  // the single-node search
        int apicId, logical, cores, span;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"span 4: APIC id 5 is on node 1", 0x1200, false, 5, 4, 4, 4, node1},
        {"span 4: APIC id 3 is on node 0", 0x1200, false, 3, 4, 4, 4, node0},
        {"no span known: only node 0 matches", 0x1200, false, 5, 4, 4, -1, {}},
        {"no span known, APIC id 0", 0x1200, false, 0, 4, 4, -1, node0},
        {"no 1200: 1300 with the cores per package", 0x1300, false, 5, 4, 4, -1, node1},
        {"single node, APIC id 1 of 2", 0x1700, true, 1, 2, 2, -1, {"00:18.0", "00:18.1", "00:18.3"}},
        {"single node, APIC id above the package's bits", 0x1700, true, 2, 2, 2, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layout l;
        l.nodes = {Node{0, c.firstId, 5, {{0, {{0x60, 0}}}}}, Node{1, c.firstId, 5, {{0, {{0x60, 1}}}}}};
        if (c.single) l.nodes = {Node{0, 0x1700, 8}, Node{1, 0x1710, 8}};  // 1710-1717 at 00:19: 1716 is not on 00:18
        NodeMachine m(l);
        ASSERT_TRUE(m.ready);
        CCPUThread t;
        t.apicId = c.apicId;
        t.logicalPerPackage = c.logical;
        t.coresPerPackage = c.cores;
        CTList<CDevice>* list = nullptr;
        CTList<CDevice>* got = c.single ? FindAmdNodeDevices(&list, &t, kSingleNode) : FindAmdNodeDevices(&list, &t, kK10Nodes, c.span);
        EXPECT_EQ(got, list);
        EXPECT_EQ(Locations(got), c.expected);

        // Filled once: another thread asking the same list gets it unchanged.
        if (!c.expected.empty()) {
            CCPUThread other;
            other.apicId = 0x40;
            EXPECT_EQ(Locations(FindAmdNodeDevices(&list, &other, kK10Nodes, c.span)), c.expected);
        }
        delete list;
    }
}

// Without a PCI interface nothing is created; the list stays null.
TEST(AmdNodes, NoPCIInterfaceNoList) {
    CCPUThread t;
    CTList<CDevice>* list = nullptr;
    EXPECT_EQ(FindAmdNodeDevices(&list, &t, kK10Nodes), nullptr);
}

}  // namespace
