// The Zen family objects on the system management network: the host
// bridge's index/data pair, the SMU mailboxes, the enhanced configuration
// space and data fabric found by Initialize, and the temperature pass over
// the root complexes. The machines are simulated Threadrippers (two dies) and
// a Dhyana built from lspci fixtures; register meanings follow AMD's public
// programming references (Tctl at 0x59800 in 1/8 degree from bit 21, bit 19
// the 49-degree range; SVI2 telemetry at 0x5A00C/0x5A010, voltage code in
// bits 24:16, current in bits 7:0).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/pci.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/special_regspaces.h"
#include "sdk/core/codes.h"
#include "sdk/core/iospace.h"
#include "sdk/core/regspace.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/cpu/amd_zen.h"
#include "sdk/cpu/cpu_thread.h"
#include "tests/chipset/bridge_machine.h"
#include "tests/cpu/bound.h"
#include "tests/support/pci_machine.h"
#include "tests/support/profile_dir.h"
#include "tests/support/sim_machine.h"

namespace {

const char* const kThreadripper = "cpuid/instlatx64/AuthenticAMD/AuthenticAMD0800F11_K17_Zen_CPUID15_TR.txt";
const char* const kDhyana = "cpuid/libcpuid/hygon/dhyana/hygon-c86-7185-32-core-processor.test";

using Dwords = std::map<uint32_t, uint32_t>;

// One function of 256 bytes: ids, a multi-function header (so that the
// scan looks at every function of the device), and the dwords given.
std::string Function(const char* location, int vendor, int device, const Dwords& regs = {}) {
    std::map<int, uint32_t> all(regs.begin(), regs.end());
    all[0x0C] |= 0x00800000;  // header type byte 0x0E, bit 7
    return bridgetest::Dump({{location, vendor, device, 0, all}});
}

// The eight data-fabric functions of one node (device 0x18 + node).
std::string DataFabric(int vendor, int node) {
    std::string out;
    char at[16];
    for (int f = 0; f < 8; ++f) {
        std::snprintf(at, sizeof at, "00:%02x.%d", 0x18 + node, f);
        out += Function(at, vendor, 0x1460 + f, f == 0 ? Dwords{{0x60, static_cast<uint32_t>(node)}} : Dwords{});
    }
    return out;
}

std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "\"0x%X\"", v);
    return b;
}

std::string Values(const Dwords& d) {
    std::string out = "{";
    for (const auto& [k, v] : d) out += (out.size() > 1 ? ", " : "") + Hex(k) + ": " + Hex(v);
    return out + "}";
}

// The SMN file behind one host bridge, with the SMU mailbox 1 answers.
std::string Pair(const char* at, const Dwords& values, const std::string& smuAnswers = "") {
    std::string out = std::string("{\"function\": \"") + at + "\", \"index\": \"0x60\", \"data\": \"0x64\", \"values\": " +
                      Values(values);
    if (!smuAnswers.empty())
        out += ", \"smu\": [{\"message\": \"0x3B10528\", \"response\": \"0x3B10564\", \"arguments\": \"0x3B10598\", "
               "\"answers\": {" + smuAnswers + "}}]";
    return out + "}";
}

constexpr uint32_t kTctl = 0x59800, kSviControl = 0x5A008, kSviPlane0 = 0x5A00C, kSviPlane1 = 0x5A010;
constexpr uint32_t kRangeSelect = 1u << 19;
uint32_t Tctl(float degrees, uint32_t extra = 0) { return static_cast<uint32_t>(degrees * 8) << 21 | extra; }

// The SMU of the fixture: version after two busy reads, limits 150 W /
// 95 degrees, the offset request refused, message 0x47 never answered.
const char* const kSmuAnswers =
    "\"0x2\": {\"busy\": 2, \"words\": [\"0x2E3400\"]}, \"0x36\": {\"words\": [\"0x0096005F\"]}, "
    "\"0x3A\": {\"response\": \"0xFE\"}, \"0x47\": {\"never\": true}";

struct ZenMachine {
    // dies: the SMN files of the root complexes at 00:00.0 and 40:00.0, and
    // of further ones at 80:00.0 and c0:00.0.
    ZenMachine(const std::string& cpuid, int vendor, const Dwords& die0, const Dwords& die1,
               const std::string& smu = kSmuAnswers, const std::string& msr = "", int hostVendor = -1,
               int hostDevice = 0x1450, const std::vector<Dwords>& moreDies = {}) {
        if (hostVendor < 0) hostVendor = vendor;
        std::string dump = Function("00:00.0", hostVendor, hostDevice) + DataFabric(vendor, 0) +
                           DataFabric(vendor, 1) + Function("40:00.0", vendor, 0x1450);
        std::string pairs = Pair("00:00.0", die0, smu) + ", " + Pair("40:00.0", die1);
        const char* const further[] = {"80:00.0", "c0:00.0"};
        for (size_t i = 0; i < moreDies.size() && i < 2; ++i) {
            dump += Function(further[i], vendor, 0x1450);
            pairs += ", " + Pair(further[i], moreDies[i]);
        }
        const std::string pci = "{\"ecam_base\": \"0xF0000000\", \"index_data\": [" + pairs + "]}";
        const std::string more = msr.empty() ? "" : "\"cpu\": {\"msr\": {" + msr + "}}";
        machine = pcitest::PciMachine::FromText(dump, pci, simtest::TestData(cpuid), more);
        ready = machine && machine->Ready();
        if (ready) ZARVOSDK::GetInstance()->GetPCIInterface()->ScanBus();
    }
    machine::sim::SimPci* Pci() const { return machine->Pci(); }

    std::unique_ptr<pcitest::PciMachine> machine;
    bool ready = false;
};

struct Record {
    CCPUThread thread;
    CZenInfos* zen = nullptr;
};

// Identifies processor `cpu` (the vendor and family objects' Initialize and
// Identify run there) and then runs `then` on the same processor.
bool OnRecord(int cpu, Record* r, const std::function<void()>& then = [] {}) {
    return cputest::OnProcessor(cpu, [&] {
        cputest::Identify(cpu, &r->thread);
        r->zen = dynamic_cast<CZenInfos*>(r->thread.GetFamilyInfos());
        if (r->zen) then();
    });
}

// The values written to the host bridge's index register (0:0.0 0x60) and
// the data register, in order.
struct Write {
    uint32_t offset, value;
};
std::vector<Write> BridgeWrites(const std::vector<machine::sim::PciAccess>& log) {
    std::vector<Write> out;
    for (const auto& a : log)
        if (a.write && a.at.bus == 0 && a.at.device == 0 && a.at.function == 0) out.push_back({a.offset, a.value});
    return out;
}

// How often `message` was written to the mailbox's message register.
int MessagesSent(const std::vector<Write>& writes, uint32_t message) {
    int n = 0;
    for (size_t i = 0; i + 1 < writes.size(); ++i)
        if (writes[i].offset == 0x60 && writes[i].value == SMU_MAILBOX_1.message && writes[i + 1].offset == 0x64 &&
            writes[i + 1].value == message)
            ++n;
    return n;
}

// ---------------------------------------------------------------- SMN

// Every SMN access leaves the index as it was, also when the data access
// fails; a host bridge that is no Zen root complex is not touched at all.
TEST(ZenSmn, TheIndexIsGivenBackAndOnlyARootComplexIsUsed) {
    struct Case {
        const char* what;
        int hostVendor, hostDevice;
        bool used;
    };
    const Case cases[] = {
        {"AMD root complex", 0x1022, 0x1450, true},
        {"Intel host bridge: 0x60 is its own register", 0x8086, 0x0D57, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZenMachine m(kThreadripper, 0x1022, {{kTctl, Tctl(40)}}, {}, kSmuAnswers, "", c.hostVendor, c.hostDevice);
        ASSERT_TRUE(m.ready);
        Record r;
        ASSERT_TRUE(OnRecord(0, &r));
        ASSERT_NE(r.zen, nullptr);
        const machine::PciAddress host{0, 0, 0, 0};
        const uint32_t before = 0x0005A00C;
        ASSERT_TRUE(m.Pci()->WriteConfig(host, 0x60, &before, 4));
        m.Pci()->SetLogging(true);

        uint32_t v = 0;
        EXPECT_EQ(r.zen->ReadSMNRegister(kTctl, &v) != 0, c.used);
        if (c.used) {
            EXPECT_EQ(v, Tctl(40));
        }
        EXPECT_EQ(r.zen->ReadSMNRegister(0x12340, &v), 0) << "an address the file does not answer";
        EXPECT_EQ(r.zen->WriteSMNRegister(0x3B10564, 7) != 0, c.used);

        std::vector<Write> writes = BridgeWrites(m.Pci()->TakeLog());
        if (!c.used) {
            EXPECT_TRUE(writes.empty());
            continue;
        }
        // Without raw writes (a host without KELO_RAW_HARDWARE=1) the index
        // cannot move and nothing is read.
        machine::Current().rawWritesAllowed = false;
        m.Pci()->SetLogging(true);
        EXPECT_EQ(r.zen->ReadSMNRegister(kTctl, &v), 0);
        EXPECT_TRUE(BridgeWrites(m.Pci()->TakeLog()).empty());
        machine::Current().rawWritesAllowed = true;
        // Index, (data,) index back: three accesses, each ending on the old index.
        ASSERT_EQ(writes.size(), 7u);
        const Write expected[] = {{0x60, kTctl},      {0x60, before},    {0x60, 0x12340}, {0x60, before},
                                  {0x60, 0x3B10564}, {0x64, 7},         {0x60, before}};
        for (size_t i = 0; i < writes.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(writes[i].offset, expected[i].offset);
            EXPECT_EQ(writes[i].value, expected[i].value);
        }
    }
}

// ---------------------------------------------------------------- SMU

// Initialize's requests on a Zeppelin: an answer after busy polls, a
// refusal, a mailbox that never answers (100 polls, then not asked again
// by the package's next record), and an SMU TDP that Identify's table
// does not override.
TEST(ZenSmu, AnswersRefusalsAndASilentMailbox) {
    ZenMachine m(kThreadripper, 0x1022, {}, {});
    ASSERT_TRUE(m.ready);
    m.Pci()->SetLogging(true);
    Record first;
    ASSERT_TRUE(OnRecord(0, &first));
    ASSERT_NE(first.zen, nullptr);
    const std::vector<Write> writes = BridgeWrites(m.Pci()->TakeLog());

    EXPECT_EQ(first.zen->smuVersion, 0x2E3400u) << "answered after two busy polls";
    EXPECT_EQ(first.zen->smuLimits, 0x0096005Fu);
    EXPECT_EQ(first.thread.tdp, 150.0f) << "the SMU's TDP stands against the table's 180";
    EXPECT_EQ(first.thread.tjMax, 95.0f);
    EXPECT_EQ(first.zen->smuOffsetAnswer, 0) << "0xFE: refused";
    EXPECT_EQ(first.zen->tctlOffset, 27.0f) << "the table's offset, as the SMU gave none";
    EXPECT_EQ(first.zen->smuAnswer47[0], 0u);

    // Message 0x47: one request, then exactly 100 polls of the response register.
    ASSERT_EQ(MessagesSent(writes, 0x47), 1);
    size_t sent = 0;
    for (size_t i = 0; i + 1 < writes.size(); ++i)
        if (writes[i].value == SMU_MAILBOX_1.message && writes[i + 1].value == 0x47) sent = i;
    int polls = 0;
    for (size_t i = sent; i < writes.size(); ++i)
        if (writes[i].offset == 0x60 && writes[i].value == SMU_MAILBOX_1.response) ++polls;
    EXPECT_EQ(polls, 100);

    // The next record of the package asks the answering messages again,
    // the silent mailbox no more.
    m.Pci()->SetLogging(true);
    Record second;
    ASSERT_TRUE(OnRecord(1, &second));
    const std::vector<Write> again = BridgeWrites(m.Pci()->TakeLog());
    EXPECT_EQ(MessagesSent(again, 0x2), 0) << "the mailbox as a whole is silent for this package";
    EXPECT_EQ(MessagesSent(again, 0x47), 0);
    EXPECT_EQ(second.zen->smuVersion, 0u);
    EXPECT_EQ(second.thread.tdp, 180.0f) << "without an SMU answer the table's TDP";
}

// An answer whose argument register cannot be read back is no answer: the
// request fails and nothing of the all-ones word a failed read gives is
// stored (it would read as a TDP of 65535 W). A failed SMN read leaves the
// caller's value as it was.
TEST(ZenSmu, AnAnswerWordThatCannotBeReadIsNoAnswer) {
    const std::string dump = Function("00:00.0", 0x1022, 0x1450) + DataFabric(0x1022, 0) + DataFabric(0x1022, 1);
    std::string pair = Pair("00:00.0", {{kTctl, Tctl(40)}}, "\"0x36\": {\"words\": [\"0x0096005F\"]}");
    pair.insert(pair.size() - 1, ", \"unreadable\": [\"0x3B10598\", \"0x59800\"]");
    auto machine = pcitest::PciMachine::FromText(dump, "{\"index_data\": [" + pair + "]}", simtest::TestData(kThreadripper));
    ASSERT_TRUE(machine && machine->Ready());
    ZARVOSDK::GetInstance()->GetPCIInterface()->ScanBus();
    Record r;
    ASSERT_TRUE(OnRecord(0, &r));
    ASSERT_NE(r.zen, nullptr);
    EXPECT_EQ(r.zen->smuLimits, 0u);
    EXPECT_EQ(r.thread.tdp, 180.0f) << "the table's TDP";
    EXPECT_LT(r.thread.tjMax, 200.0f);
    uint32_t v = 0x1234;
    EXPECT_EQ(r.zen->ReadSMNRegister(kTctl, &v), 0);
    EXPECT_EQ(v, 0x1234u);
}

// ---------------------------------------------------------------- spaces

TEST(ZenSpaces, EnhancedConfigurationPortCD0AndDataFabric) {
    struct Case {
        const char* what;
        const char* msr;  // 0xC0010058; empty: the dump's 0xF000001D
        uint32_t ecamBase;  // 0: none
    };
    const Case cases[] = {
        {"the dump's register", "", 0xF0000000},
        {"a window above 4 GB is not cut to its low dword", "\"0xC0010058\": \"0x00000001F000001D\"", 0},
        {"disabled", "\"0xC0010058\": \"0xF000001C\"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZenMachine m(kThreadripper, 0x1022, {}, {}, kSmuAnswers, c.msr);
        ASSERT_TRUE(m.ready);
        Record r;
        ASSERT_TRUE(OnRecord(0, &r));
        ASSERT_NE(r.zen, nullptr);
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        CPCIExpressRegisterSpace* ecam = root->GetPCIInterface()->GetExpressConfigSpace();
        if (c.ecamBase) {
            ASSERT_NE(ecam, nullptr);
            EXPECT_EQ(static_cast<uint32_t>(ecam->GetBase()), c.ecamBase);
            EXPECT_NE(root->FindIOSpace(0, static_cast<int>(c.ecamBase), IOSPACE_MEMORY), nullptr);
        } else {
            EXPECT_EQ(ecam, nullptr);
        }

        ASSERT_NE(r.zen->portCD0Space, nullptr);
        EXPECT_EQ(r.zen->portCD0Space, root->FindRegisterSpace(0, 0xCD0, REGSPACE_LPC));

        // Node 0's functions 0 to 7; function 3 carries the node's space.
        CTList<CDevice>* nodes = r.zen->GetNodeDevices(&r.thread);
        ASSERT_NE(nodes, nullptr);
        EXPECT_EQ(nodes->GetCount(), 8);
        auto* fabric = dynamic_cast<AMD_K10_ECS_RegisterSpace*>(r.zen->dataFabricSpace);
        ASSERT_NE(fabric, nullptr);
        EXPECT_EQ(fabric->bus, 0);
        EXPECT_EQ(fabric->device, 0x18);

        // The next record shares what the first made.
        Record next;
        ASSERT_TRUE(OnRecord(1, &next));
        EXPECT_EQ(next.zen->portCD0Space, r.zen->portCD0Space);
        EXPECT_EQ(next.zen->dataFabricSpace, r.zen->dataFabricSpace);
        EXPECT_EQ(root->CollectRegisterSpaces(REGSPACE_PCIE, nullptr), c.ecamBase ? 1 : 0);
    }
}

// ---------------------------------------------------------------- temperatures

// Two nodes: the first reading of node 0 has the range bit, so its sensor
// reads 49 degrees lower for life; node 1's has not. Offset 27 (the
// 1950X's) comes off both.
TEST(ZenTemperatures, NodeSensorsKeepTheirFirstOffset) {
    ZenMachine m(kThreadripper, 0x1022, {{kTctl, Tctl(110, kRangeSelect)}}, {{kTctl, Tctl(60)}});
    ASSERT_TRUE(m.ready);
    Record r;
    ASSERT_TRUE(OnRecord(0, &r, [&] {
        EXPECT_EQ(r.thread.nodesPerProcessor, 2);
        EXPECT_FLOAT_EQ(r.zen->UpdateTemperatures(&r.thread), 33.0f) << "the last node's value";
        CSensor* node0 = r.thread.PackageSensor(1);
        CSensor* node1 = r.thread.PackageSensor(2);
        ASSERT_NE(node0, nullptr);
        ASSERT_NE(node1, nullptr);
        EXPECT_STREQ(node0->GetName(), "Package (Node 0)");
        EXPECT_STREQ(node1->GetName(), "Package (Node 1)");
        EXPECT_EQ(node1->GetCode(), SENSOR_TEMPERATURE + 2 + (6u << SENSOR_ROLE_SHIFT));
        EXPECT_FLOAT_EQ(node0->GetValue(), 110.0f - 27 - 49);
        EXPECT_EQ(node0->raw, 880);
        EXPECT_FLOAT_EQ(node1->GetValue(), 60.0f - 27);
        EXPECT_EQ(r.thread.packageThermalStatus, 0) << "below TjMax 95";

        // The range bit goes away: the sensor keeps its offset.
        const uint32_t index = kTctl, value = Tctl(110);
        const machine::PciAddress host{0, 0, 0, 0};
        m.Pci()->WriteConfig(host, 0x60, &index, 4);
        m.Pci()->WriteConfig(host, 0x64, &value, 4);
        r.zen->UpdateTemperatures(&r.thread);
        EXPECT_FLOAT_EQ(node0->GetValue(), 110.0f - 27 - 49);

        // Node 1 past TjMax raises the package's flag and the alarm bits.
        const machine::PciAddress die1{0, 0x40, 0, 0};
        const uint32_t hot = Tctl(125);
        m.Pci()->WriteConfig(die1, 0x60, &index, 4);
        m.Pci()->WriteConfig(die1, 0x64, &hot, 4);
        r.zen->UpdateTemperatures(&r.thread);
        EXPECT_EQ(r.thread.packageThermalStatus, 1);
        EXPECT_EQ(node1->flags & SENSOR_FLAG_ALARM, SENSOR_FLAG_ALARM);

        // Only the system's first logical processor reads.
        r.thread.smtId = 1;
        EXPECT_EQ(r.zen->UpdateTemperatures(&r.thread), -1.0f);
    }));
}

// Four dies (a 32-core Threadripper): node n reads into package sensor
// slot n + 1, so the fourth node's sensor lies in slot 4, below the
// package power sensor of slot 5, which it must neither take nor be
// hidden by.
TEST(ZenTemperatures, FourNodesFillSlotsOneToFour) {
    ZenMachine m(kThreadripper, 0x1022, {{kTctl, Tctl(40)}}, {{kTctl, Tctl(41)}}, kSmuAnswers, "", -1, 0x1450,
                 {{{kTctl, Tctl(42)}}, {{kTctl, Tctl(43)}}});
    ASSERT_TRUE(m.ready);
    Record r;
    ASSERT_TRUE(OnRecord(0, &r, [&] {
        CSensor* packagePower = r.thread.PackageSensor(5);
        ASSERT_NE(packagePower, nullptr) << "the dump's RAPL counter reads";
        r.thread.nodesPerProcessor = 4;
        EXPECT_FLOAT_EQ(r.zen->UpdateTemperatures(&r.thread), 43.0f - 27) << "the last node's value";
        for (int node = 0; node < 4; ++node) {
            SCOPED_TRACE(node);
            CSensor* s = r.thread.PackageSensor(node + 1);
            ASSERT_NE(s, nullptr);
            char name[32];
            std::snprintf(name, sizeof name, "Package (Node %d)", node);
            EXPECT_STREQ(s->GetName(), name);
            EXPECT_FLOAT_EQ(s->GetValue(), 40.0f + node - 27);
        }
        EXPECT_EQ(r.thread.PackageSensor(5), packagePower);
    }));
}

// The SVI2 core rail of the first root complex: the plane the control word
// names; values not above 0 are no reading.
TEST(ZenTemperatures, CoreRailTelemetry) {
    struct Case {
        const char* what;
        uint32_t control, plane0, plane1;
        float volts, amperes;  // -1: no sensor
    };
    const Case cases[] = {
        {"plane 0: 0x138 gives 1.20 V", 1, 0x01380040, 0, 1.20f, 64 * 265.0f / 255},
        {"plane 1", 2, 0x01000000, 0x01380010, 1.20f, 16 * 265.0f / 255},
        {"neither bit: nothing read", 0, 0x01380040, 0x01380040, -1, -1},
        {"a zero current is not stored", 1, 0x01380000, 0, 1.20f, -1},
        {"a code above 504 is no voltage", 1, 0x01FF0020, 0, -1, 32 * 265.0f / 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZenMachine m(kThreadripper, 0x1022, {{kSviControl, c.control}, {kSviPlane0, c.plane0}, {kSviPlane1, c.plane1}},
                     {});
        ASSERT_TRUE(m.ready);
        Record r;
        ASSERT_TRUE(OnRecord(0, &r, [&] {
            EXPECT_EQ(r.zen->UpdateTemperatures(&r.thread), -1.0f) << "no Tctl in the file";
            CSensor* vdd = r.thread.PackageSensor(11);
            CSensor* current = r.thread.PackageSensor(15);
            if (c.volts < 0) {
                EXPECT_EQ(vdd, nullptr);
            } else {
                ASSERT_NE(vdd, nullptr);
                EXPECT_STREQ(vdd->GetName(), "CPU VDD");
                EXPECT_EQ(vdd->GetCode(), SENSOR_VOLTAGE + 1u);
                EXPECT_NEAR(vdd->GetValue(), c.volts, 1e-5);
            }
            if (c.amperes < 0) {
                EXPECT_EQ(current, nullptr);
            } else {
                ASSERT_NE(current, nullptr);
                EXPECT_STREQ(current->GetName(), "CPU");
                EXPECT_NEAR(current->GetValue(), c.amperes, 1e-4);
            }
        }));
    }
}

// The Dhyana: its own root complexes and fabric ids, the first plane read
// whatever the control word says but only with a current byte, and no
// thermal flag.
TEST(ZenTemperatures, DhyanaDifferences) {
    ZenMachine m(kDhyana, 0x1D94, {{kTctl, Tctl(70)}, {kSviControl, 0}, {kSviPlane0, 0x01380000}}, {}, "");
    ASSERT_TRUE(m.ready);
    Record r;
    ASSERT_TRUE(OnRecord(0, &r, [&] {
        ASSERT_EQ(r.thread.classCode, CPU_CLASS_HYGON_C86);
        EXPECT_EQ(r.zen->GetNodeDevices(&r.thread)->GetCount(), 8);
        EXPECT_EQ(r.zen->portCD0Space, nullptr);
        r.thread.tjMax = 50;
        EXPECT_FLOAT_EQ(r.zen->UpdateTemperatures(&r.thread), 70.0f);
        EXPECT_EQ(r.thread.packageThermalStatus, -1) << "the Dhyana raises no flag";
        EXPECT_EQ(r.thread.PackageSensor(1)->flags, 0u);
        EXPECT_EQ(r.thread.PackageSensor(11), nullptr) << "a zero current byte is no reading";

        const uint32_t index = kSviPlane0, value = 0x01380040;
        const machine::PciAddress host{0, 0, 0, 0};
        m.Pci()->WriteConfig(host, 0x60, &index, 4);
        m.Pci()->WriteConfig(host, 0x64, &value, 4);
        r.zen->UpdateTemperatures(&r.thread);
        ASSERT_NE(r.thread.PackageSensor(11), nullptr);
        EXPECT_NEAR(r.thread.PackageSensor(11)->GetValue(), 1.20f, 1e-5);
    }));
}

// ---------------------------------------------------------------- this machine

// This VM has no MSR device and an Intel host bridge at 0:0.0: no sensor,
// no SMN access, no temperature.
TEST(ZenHost, NoMsrDeviceAndNoRootComplexGiveNothing) {
    auto host = machine::MakeHost();
    host->env.isRoot = true;  // the emulated service manager's rights
    host->objectNamespace = "zenhosttest-" + std::to_string(getpid()) + "-";
    const std::string temp = testsupport::MakeProfileDir("kelo-zenhost");
    ASSERT_FALSE(temp.empty());
    host->env.tempDir = temp;
    machine::SetCurrent(std::move(host));
    ZARVOSDK::DeleteInstance();
    std::string error;
    CKMDriver* driver = pcitest::StartDriver(&error);
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    root->SetDriver(driver);
    root->CreatePCIInterface();
    uint32_t id = 0xFFFFFFFF;
    const bool zenBridge = root->GetPCIInterface() && root->GetPCIInterface()->ReadConfigDword(0, 0, 0, 0, &id) &&
                           ((id & 0xFFFF) == 0x1022 || (id & 0xFFFF) == 0x1D94);
    Record r;
    bool checked = false;
    const bool bound = driver && OnRecord(0, &r, [&] {
        if (zenBridge || r.thread.GetMSR(static_cast<int>(0xC0010063u))) return;  // another host
        checked = true;
        uint32_t v = 0;
        EXPECT_EQ(r.zen->ReadSMNRegister(0x59800, &v), 0);
        EXPECT_EQ(r.zen->UpdateTemperatures(&r.thread), -1.0f);
        for (CSensor* s : r.thread.packageSensors) EXPECT_EQ(s, nullptr);
        EXPECT_EQ(r.zen->smuVersion, 0u);
    });
    ZARVOSDK::DeleteInstance();
    if (driver) pcitest::StopDriver(driver);
    machine::SetCurrent(nullptr);
    testsupport::RemoveTree(temp);
    ASSERT_NE(driver, nullptr) << error;
    ASSERT_TRUE(bound);
    if (!checked) GTEST_SKIP() << "not a Zen host without an MSR device and with a foreign host bridge";
}

}  // namespace
