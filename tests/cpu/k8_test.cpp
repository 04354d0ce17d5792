// The K8 family object on the public dumps (the instlatx64 dumps carry the
// FIDVID status 0xC0010042 and the hardware configuration 0xC0010015), on
// simulated nodes whose functions 1022:1100 and 1022:1103 carry the
// meanings of AMD's public family 0Fh BIOS and kernel developer's guide
// (F0x60 node id, F0x88 link frequency, F3xE4 thermal trip status with the
// core and sensor selects in bits 2 and 6), and on made dumps for the brand
// ids no dump reaches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/cpu.h"
#include "platform/machine/sim/pci.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/amd_k8.h"
#include "sdk/cpu/amd_legacy.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid_amd.h"
#include "sdk/cpu/msr.h"
#include "tests/cpu/amd_node_machine.h"
#include "tests/cpu/bound.h"
#include "tests/support/processor_dumps.h"
#include "tests/cpu/libcpuid_expected.h"
#include "tests/cpu/one_package.h"
#include "tests/cpu/made_dump.h"
#include "tests/support/pci_machine.h"
#include "tests/support/sim_machine.h"

namespace {

using amdnodetest::Layout;
using amdnodetest::Node;
using amdnodetest::NodeMachine;

constexpr int kAny = -2;  // not checked

enum class Control { None, K8, AM2 };

struct DumpRow {
    const char* file;  // under cpuid/; a bare name is in instlatx64/AuthenticAMD
    const char* name;
    CPU_CLASS classCode;
    const char* codeName;
    const char* revision;
    int packageCode;  // kAny: not checked
    float technology;
    int stock;        // kAny: not checked
    Control control;
    int blackEdition;
    float multiplier;  // kAny: not checked
};

const DumpRow kDumps[] = {
    // file                                             name                         class      code name     revision  package  tech    stock control       BE    multiplier
    {"AuthenticAMD0000F4A_K8_Clawhammer_CPUID.txt",     "AMD Athlon 64 2800+",       0x2002001, "ClawHammer", "SH7-CG", 0x10007, 0.13f,  1800, Control::K8,  0,    9.0f},
    {"AuthenticAMD0020FB1_K8_Manchester_CPUID.txt",     "AMD Athlon 64 X2 3800+",    0x2002008, "Manchester", "BH-E4",  0x10008, 0.09f,  2000, Control::K8,  0,    10.0f},
    {"AuthenticAMD0040F33_K8_Windsor_CPUID.txt",        "AMD Athlon 64 X2 6400+",    0x2002008, "Windsor",    "JH-F3",  0x1000A, 0.09f,  3200, Control::AM2, 0,    kAny},
    {"AuthenticAMD0060FB1_K8_Brisbane_CPUID.txt",       "AMD Athlon 64 X2 4000+",    0x2002008, "Brisbane",   "BH-G1",  0x1000A, 0.065f, 2100, Control::AM2, 0,    kAny},
    {"AuthenticAMD0070FF1_K8_Lima_CPUID.txt",           "AMD Athlon 64 3800+",       0x2002001, "Lima",       "",       0x1000A, 0.065f, kAny, Control::AM2, kAny, kAny},
    {"libcpuid/amd/k8/amd-opteron-processor-248.test",  "AMD Opteron 248",           0x2002004, "SledgeHammer", "SH7-CG", 0x10009, 0.13f, kAny, Control::K8, kAny, kAny},
    // The table names the 240 and its socket count; the brand's 240 HE, a
    // model of its own, stands.
    {"libcpuid/amd/k8/amd-opteron-processor-240-he-dual.test", "AMD Opteron 240 HE", 0x2002004, "SledgeHammer", "SH7-B3", 0x10009, 0.13f, kAny, Control::None, kAny, kAny},
    {"libcpuid/amd/k8/dual-core-amd-opteron-processor-8220-se-octo.test", "AMD Opteron 8220 SE", 0x2002004, "Santa Rosa", "JH-F2", 0x1000C, 0.09f, kAny, Control::AM2, kAny, kAny},
    {"libcpuid/amd/k8/dual-core-amd-opteron-processor-2210-he-quad.test", "AMD Opteron 2210 HE", 0x2002004, "Santa Rosa", "JH-F2", 0x1000C, 0.09f, kAny, Control::AM2, kAny, kAny},
    {"libcpuid/amd/k8/amd-turion-64-mobile-technology-ml-34.test", "AMD Turion 64 ML-34", 0x2002005, "Lancaster", "SH8-E5", 0x10007, 0.09f, kAny, Control::K8, kAny, kAny},
    {"libcpuid/amd/k8/mobile-amd-sempron-processor-3500+.test", "Mobile AMD Sempron 3500+", 0x2002007, "Keene", "DH-F2", 0x1000B, 0.09f, kAny, Control::AM2, kAny, kAny},
    {"libcpuid/amd/k8/amd-sempron-processor-le-1100.test", "AMD Sempron LE-1100",    0x2002006, "Sparta",     "DH-G1",  0x1000A, 0.065f, kAny, Control::AM2, kAny, kAny},
    {"libcpuid/amd/k8/amd-athlon-64-processor-3000+.test", "AMD Athlon 64 3000+",    0x2002001, "Venice",     "DH-E6",  0x10007, 0.09f,  kAny, Control::K8, kAny, kAny},
};

struct Found {
    std::string name, codeName, revision;
    CPU_CLASS classCode = 0;
    int packageCode = -1, stock = -1, blackEdition = -1, rating = -1;
    float technology = -1, multiplier = -1;
    Control control = Control::None;
};

Found Read(CCPUThread& r, AMD_K8_Infos& k) {
    Found f;
    f.name = r.name;
    f.codeName = r.codeName;
    f.revision = r.revision;
    f.classCode = r.classCode;
    f.packageCode = r.packageCode;
    f.stock = r.stockClock;
    f.technology = r.technology;
    f.blackEdition = k.blackEdition;
    f.rating = r.performanceRating;
    f.multiplier = k.GetMultiplier(&r);
    if (dynamic_cast<K8_AM2_FIDVID_Control*>(k.fidvidControl)) f.control = Control::AM2;
    else if (dynamic_cast<K8_FIDVID_Control*>(k.fidvidControl)) f.control = Control::K8;
    return f;
}

TEST(K8Dumps, NameCodeNameRevisionPackageControlAndStockClock) {
    for (const DumpRow& row : kDumps) {
        SCOPED_TRACE(row.file);
        simtest::SimMachine sim("{}", {{"cpuid.txt", simtest::FromFile(cputest::AmdDumpPath(row.file))}});
        cputest::OnFamily<AMD_K8_Infos>(sim, [&](CCPUThread& r, AMD_K8_Infos& k) {
            const Found f = Read(r, k);
            EXPECT_EQ(f.name, row.name);
            EXPECT_EQ(f.classCode, row.classCode) << std::hex << f.classCode;
            EXPECT_EQ(f.codeName, row.codeName);
            EXPECT_EQ(f.revision, row.revision);
            if (row.packageCode != kAny) {
                EXPECT_EQ(f.packageCode, row.packageCode) << std::hex << f.packageCode;
            }
            EXPECT_FLOAT_EQ(f.technology, row.technology);
            if (row.stock != kAny) {
                EXPECT_EQ(f.stock, row.stock);
            }
            EXPECT_EQ(f.control, row.control);
            if (row.blackEdition != kAny) {
                EXPECT_EQ(f.blackEdition, row.blackEdition);
            }
            if (row.multiplier != kAny) {
                EXPECT_FLOAT_EQ(f.multiplier, row.multiplier);
            }
            EXPECT_EQ(r.ratedBusClock, 200);
        });
    }
}

// A one-socket dump is one package with its cores: the dual-core K8 parts
// report two cores in one package, not two packages; the older families
// one core each.
TEST(K8Dumps, OneSocketIsOnePackage) {
    std::vector<std::string> files;
    for (const char* d : {"k5", "k6", "k7", "k8"})
        cputest::ListFiles(simtest::TestData(std::string("cpuid/libcpuid/amd/") + d), ".test", &files);
    ASSERT_GT(files.size(), 35u);
    int checked = 0;
    for (const std::string& path : files) {
        const std::string name = path.substr(path.rfind('/') + 1);
        // Named for two, four or eight sockets.
        if (name.find("-dual") != std::string::npos || name.find("-quad") != std::string::npos ||
            name.find("-octo") != std::string::npos)
            continue;
        SCOPED_TRACE(name);
        cputest::ExpectOnePackage(path);
        ++checked;
    }
    EXPECT_GT(checked, 30);
}

// Code names the dump collection gives otherwise, with the reason.
struct CodeNameException {
    const char* file;
    const char* ours;
    const char* why;
};
const CodeNameException kCodeNameExceptions[] = {
    {"amd-athlon-processor.test", "Pluto", "the collection lists Pluto and Orion together"},
    {"amd-k6-2-chomper-extended.test", "Chomper", "the CXT core is the revision text; the code name stays"},
    {"dual-core-amd-opteron-processor-165.test", "Denmark", "the collection names no core, only \"Dual Core\""},
};

// The collection's code name without a cache size after it ("Venice/512K").
std::string WithoutCacheSize(const std::string& name) {
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos || name.back() != 'K' || name.find_first_not_of("0123456789", slash + 1) != name.size() - 1)
        return name;
    return name.substr(0, slash);
}

// Every K5 to K8 dump of the collection: the code name it gives (the text
// in parentheses of its code-name line, without the cache size) is ours,
// where both name one.
TEST(K8Dumps, CodeNamesAgreeWithTheCollection) {
    std::vector<std::string> files;
    for (const char* d : {"k5", "k6", "k7", "k8"})
        cputest::ListFiles(simtest::TestData(std::string("cpuid/libcpuid/amd/") + d), ".test", &files);
    int compared = 0;
    for (const std::string& path : files) {
        const std::string file = path.substr(path.rfind('/') + 1);
        SCOPED_TRACE(file);
        const std::string theirs = WithoutCacheSize(cputest::ReadLibcpuidName(path).codeName);
        simtest::SimMachine sim("{}", {{"cpuid.txt", "@" + path}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        ASSERT_TRUE(sim.StartDriver()) << sim.Error();
        std::string ours;
        ASSERT_TRUE(cputest::OnIdentified(0, [&](CCPUThread& r) { ours = r.codeName; }));
        if (ours.empty() || theirs.empty()) continue;
        const CodeNameException* known = nullptr;
        for (const CodeNameException& e : kCodeNameExceptions)
            if (file == e.file) known = &e;
        if (known) {
            EXPECT_EQ(ours, known->ours) << known->why;
            continue;
        }
        EXPECT_EQ(ours, theirs);
        ++compared;
    }
    EXPECT_GT(compared, 20);
}

// ---------------------------------------------------------------- nodes

const char* const kBrisbane = "AuthenticAMD0060FB1_K8_Brisbane_CPUID.txt";      // revision G, Socket AM2
const char* const kManchester = "AuthenticAMD0020FB1_K8_Manchester_CPUID.txt";  // revision E
const char* const kClawhammer = "AuthenticAMD0000F4A_K8_Clawhammer_CPUID.txt";  // revision CG

// A K8 node at 00:18.0 + n: functions 1022:1100 to 1022:1103, F0x60 the node
// id, F0x88 the link frequency code in bits 11:8, F3xE4 as found.
Node K8Node(int n, int linkCode, uint32_t e4 = 0) {
    return Node{n, 0x1100, 4, {{0, {{0x60, static_cast<uint32_t>(n)}, {0x88, static_cast<uint32_t>(linkCode) << 8}}},
                               {3, {{0xE4, e4}}}}};
}

// The thermal model of one node's F3xE4: the 10-bit field (bits 23:14) by
// the selects in bits 2 (core) and 6 (sensor).
std::string ThermalSelect(int node, const std::string& readings, bool unreadable = false) {
    char at[16];
    std::snprintf(at, sizeof at, "00:%02x.3", 0x18 + node);
    return std::string("\"thermal_select\": [{\"function\": \"") + at + "\", \"register\": \"0xE4\", \"readings\": {" +
           readings + "}" + (unreadable ? ", \"unreadable\": true" : "") + "}]";
}

// A dual-core thread with APIC id 2 is on the node whose id times the cores
// per package is 2: node 1. Its functions are 00:19's, and its link
// frequency code 6 gives the bus multiplier 5 (1000 MHz).
TEST(K8Nodes, TheSecondNodeIsMatchedWithItsFunctionsAndLinkClock) {
    Layout l;
    l.cpuid = cputest::AmdDumpPath(kBrisbane);
    l.cpuJson = "\"apic_ids\": [2, 3]";
    l.nodes = {K8Node(0, 2), K8Node(1, 6)};
    NodeMachine m(l);
    ASSERT_TRUE(m.ready);
    cputest::OnFirstFamily<AMD_K8_Infos>([&](CCPUThread& r, AMD_K8_Infos& k) {
        CTList<CDevice>* nodes = k.GetNodeDevices(&r);
        ASSERT_NE(nodes, nullptr);
        ASSERT_EQ(nodes->GetCount(), 4);
        std::vector<int> ids;
        CTListIterator<CDevice> it(nodes);
        for (CDevice* d = it.First(); d; d = it.Next()) {
            auto* p = static_cast<CPCIDevice*>(d);
            EXPECT_EQ(p->GetDevice(), 0x19);
            ids.push_back(p->GetDeviceID());
        }
        EXPECT_EQ(ids, (std::vector<int>{0x1100, 0x1101, 0x1102, 0x1103}));
        EXPECT_EQ(r.busMultiplier, 5);
    });
}

// The core temperature of F3xE4: revision G reads bits 23:14 in quarter
// degrees (0x1E5 is 121.25), earlier revisions bits 23:16 in degrees; both
// 49 below, and a revision G on Socket AM2 21 degrees more. The second core
// selects itself with bit 2.
TEST(K8Nodes, TemperatureByRevisionPackageAndCore) {
    struct Case {
        const char* what;
        const char* dump;
        int packageCode;  // 0: as identified
        int coreId;
        float value;
        int raw;
    };
    const Case cases[] = {
        // what                                 dump         package  core value   raw
        {"revision G on Socket AM2",            kBrisbane,   0,       0,   93.25f, 0x1E5},
        {"revision G on Socket 939",            kBrisbane,   0x10008, 0,   72.25f, 0x1E5},
        {"revision G, second core",             kBrisbane,   0x10008, 1,   66.0f,  0x1CC},
        {"revision E: whole degrees",           kManchester, 0,       0,   47.0f,  0x60},
        {"revision E, second core",             kManchester, 0,       1,   52.0f,  0x65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layout l;
        l.cpuid = cputest::AmdDumpPath(c.dump);
        // As found: the sensor select and bit 31 set, which the read must clear.
        l.nodes = {K8Node(0, 0, 0x80000040u)};
        const bool g = c.dump == kBrisbane;
        l.pciJson = ThermalSelect(0, g ? "\"0x0\": \"0x1E5\", \"0x4\": \"0x1CC\"" : "\"0x0\": \"0x180\", \"0x4\": \"0x194\"");
        NodeMachine m(l);
        ASSERT_TRUE(m.ready);
        cputest::OnFirstFamily<AMD_K8_Infos>([&](CCPUThread& r, AMD_K8_Infos& k) {
            ASSERT_NE(r.coreTemperatureSensor, nullptr);
            if (c.packageCode) r.packageCode = c.packageCode;
            r.coreId = c.coreId;
            m.Pci()->SetLogging(true);
            EXPECT_FLOAT_EQ(k.UpdateTemperatures(&r), c.value);
            EXPECT_EQ(r.coreTemperatureSensor->raw, c.raw);
            // Read as found, the selects written, read again.
            std::vector<machine::sim::PciAccess> e4;
            for (const auto& a : m.Pci()->TakeLog())
                if (a.offset == 0xE4) e4.push_back(a);
            ASSERT_EQ(e4.size(), 3u);
            EXPECT_FALSE(e4[0].write);
            EXPECT_TRUE(e4[1].write);
            EXPECT_EQ(e4[1].value & 0x80000044u, c.coreId ? 0x4u : 0u);
            EXPECT_FALSE(e4[2].write);
        });
    }
}

// A node whose F3xE4 does not read gets nothing written: no sensor at
// start, and a sensor that exists keeps its value while the pass answers
// the unknown value. Without node functions there is no sensor and no
// HyperTransport multiplier.
TEST(K8Nodes, AnUnreadableThermalRegisterIsNotWritten) {
    Layout l;
    l.cpuid = cputest::AmdDumpPath(kBrisbane);
    l.nodes = {K8Node(0, 0)};
    l.pciJson = ThermalSelect(0, "\"0x0\": \"0x1E5\"", true);
    NodeMachine m(l);
    ASSERT_TRUE(m.ready);
    m.Pci()->SetLogging(true);
    cputest::OnFirstFamily<AMD_K8_Infos>([&](CCPUThread& r, AMD_K8_Infos& k) {
        EXPECT_EQ(r.coreTemperatureSensor, nullptr);
        auto* sensor = new CTemperatureSensor(0);
        ZARVOSDK::GetInstance()->AddSensor(sensor);
        sensor->SetValue(40.0f, 1);
        r.coreTemperatureSensor = sensor;
        EXPECT_EQ(k.UpdateTemperatures(&r), -1.0f);
        EXPECT_EQ(sensor->GetValue(), 40.0f);
        for (const auto& a : m.Pci()->TakeLog()) EXPECT_FALSE(a.write && a.offset == 0xE4);
    });

    Layout bare;
    bare.cpuid = cputest::AmdDumpPath(kBrisbane);
    NodeMachine none(bare);
    ASSERT_TRUE(none.ready);
    cputest::OnFirstFamily<AMD_K8_Infos>([&](CCPUThread& r, AMD_K8_Infos& k) {
        EXPECT_EQ(r.coreTemperatureSensor, nullptr);
        EXPECT_EQ(r.busMultiplier, -1);
        EXPECT_EQ(k.UpdateTemperatures(&r), -1.0f);
        EXPECT_EQ(r.stockClock, 2100) << "the control still gives the stock clock";
    });
}

// ---------------------------------------------------------------- multiplier and clock

// Without a control the multiplier is the start FID of MSR 0xC0010015
// bits 29:24 (code 14 is 11x); an unreadable register gives none.
TEST(K8Clock, MultiplierWithoutAControl) {
    struct Case {
        const char* msr;
        float multiplier;
    };
    const Case cases[] = {
        {R"("0xC0010015": "0x0E000000")", 11.0f},
        {R"("0xC0010015": "0x00000000")", 4.0f},
        {R"("0xC0010015": "fails")", -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msr);
        simtest::SimMachine sim(std::string(R"({"cpu": {"msr": {)") + c.msr + "}}}",
                                {{"cpuid.txt", "@" + cputest::AmdDumpPath(kClawhammer)}});
        cputest::OnFamily<AMD_K8_Infos>(sim, [&](CCPUThread& r, AMD_K8_Infos& k) {
            delete k.fidvidControl;
            k.fidvidControl = nullptr;
            EXPECT_FLOAT_EQ(k.GetMultiplier(&r), c.multiplier);
        });
    }
}

// Performance counter 0 counting core clocks against the ACPI timer; the
// event select goes back as found, and without the timer nothing is
// written.
TEST(K8Clock, EventClockPutsTheEventSelectBack) {
    simtest::SimMachine sim(R"({"ports": {"acpi_pm_timer": "0x808"},
        "cpu": {"core_mhz": 1800, "counters": {"0xC0010004": "core"}, "msr": {"0xC0010000": "0x12345"}}})",
                            {{"cpuid.txt", "@" + cputest::AmdDumpPath(kClawhammer)}});
    auto* cpu = dynamic_cast<machine::sim::SimCpuFacility*>(sim.Machine().cpu.get());
    ASSERT_NE(cpu, nullptr);
    cputest::OnFamily<AMD_K8_Infos>(sim, [&](CCPUThread& r, AMD_K8_Infos& k) {
        cpu->SetLogging(true);
        EXPECT_EQ(k.MeasureCoreClock(&r), -1.0f) << "no ACPI timer";
        for (const auto& w : cpu->TakeLog()) EXPECT_NE(w.index, 0xC0010000u);

        ZARVOSDK::GetInstance()->GetTimers()->Add(new CACPITimer(0x808));
        EXPECT_NEAR(k.MeasureCoreClock(&r), 1800.0f, 18.0f);
        std::vector<uint64_t> selects;
        for (const auto& w : cpu->TakeLog())
            if (w.index == 0xC0010000u) selects.push_back(w.value);
        EXPECT_EQ(selects, (std::vector<uint64_t>{0x420076, 0x12345}));
    });
}

// ---------------------------------------------------------------- this PC

// This PC: a processor of another generation gets none of these family
// objects, and nothing of the K8's node search or thermal write runs.
TEST(K8Host, ThisMachine) {
    pcitest::HostPciScan host;
    if (!host.Ready()) GTEST_SKIP() << host.Error();
    ASSERT_TRUE(cputest::OnIdentified(0, [&](CCPUThread& r) {
        const bool amd = std::string(r.vendorString) == "AuthenticAMD";
        const bool k8 = dynamic_cast<AMD_K8_Infos*>(r.GetFamilyInfos()) != nullptr;
        EXPECT_EQ(k8, amd && r.family == 15) << "family " << r.family;
        CCPUInfos* f = r.GetFamilyInfos();
        const bool older = dynamic_cast<AMD_K7_Infos*>(f) || dynamic_cast<AMD_K6_Infos*>(f) ||
                           dynamic_cast<AMD_K5_Infos*>(f) || dynamic_cast<AMD_AM486_Infos*>(f);
        EXPECT_EQ(older, amd && r.family >= 4 && r.family <= 7);
        if (!(amd && r.family == 15)) {
            AMD_K8_Infos k;
            EXPECT_EQ(k.UpdateTemperatures(&r), -1.0f) << "no node functions were looked for";
        }
    }));
}

}  // namespace
