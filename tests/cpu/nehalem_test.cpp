// The Nehalem and Westmere family object through the processor's own
// identification: the public dumps (with their registers, or with the
// platform id and the few registers a test adds to dumps that have none),
// made-up processors for the naming rows one fact decides, simulated PCI
// machines for the uncore functions, the QPI ratio and the configuration
// window, and the registers' edge cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/sim/cpu.h"
#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/intel_nehalem.h"
#include "sdk/cpu/intel_power.h"
#include "tests/chipset/bridge_machine.h"
#include "tests/cpu/bound.h"
#include "tests/support/processor_dumps.h"
#include "tests/cpu/made_dump.h"
#include "tests/support/pci_machine.h"
#include "tests/support/sim_machine.h"

namespace {

std::string Instlat(const char* name) {
    return simtest::TestData(std::string("cpuid/instlatx64/GenuineIntel/GenuineIntel") + name + "_CPUID.txt");
}
std::string Libcpuid(const char* file) {
    return simtest::TestData(std::string("cpuid/libcpuid/intel/x86-64/nehalem/") + file);
}

// MSR 0x17 with platform id n in bits 52:50.
std::string PlatformId(int n) {
    return "\"0x17\": \"" + std::to_string(static_cast<uint64_t>(n) << 50) + "\"";
}
// IA32_MISC_ENABLE as firmware leaves it with turbo enabled (bit 38 clear),
// and with turbo switched off, which hides the leaf-6 bit too.
constexpr const char* kTurboOn = R"("0x1A0": "0x850089")";
constexpr const char* kTurboOff = R"("0x1A0": "0x4000850089")";
// MSR 0xCE with the maximum non-turbo ratio in bits 15:8.
std::string Ratio(int ratio, uint32_t more = 0) {
    return "\"0xCE\": \"" + std::to_string(static_cast<uint32_t>(ratio) << 8 | more) + "\"";
}
std::string Join(std::initializer_list<std::string> entries) {
    std::string out;
    for (const std::string& e : entries) out += (out.empty() ? "" : ", ") + e;
    return out;
}
// One register of the profile's "msr" object.
std::string Entry(const char* reg, const std::string& value) { return std::string("\"") + reg + "\": \"" + value + "\""; }
std::string MsrJson(const std::string& entries) { return R"({"cpu": {"msr": {)" + entries + "}}}"; }

// Runs `work` with processor 0's record and its Nehalem object on the
// current machine; `trace` names the case on the bound thread, where the
// caller's trace does not reach.
template <class Work>
void OnNehalem(Work work, const std::string& trace = "") {
    ASSERT_TRUE(cputest::OnIdentified(0, [&](CCPUThread& record) {
        SCOPED_TRACE(trace);
        auto* family = dynamic_cast<Intel_Nehalem_Infos*>(record.GetFamilyInfos());
        ASSERT_NE(family, nullptr) << record.name;
        work(record, *family);
    }));
}

template <class Work>
void OnDump(const std::string& machineJson, const std::string& cpuid, Work work, const std::string& trace = "") {
    cputest::OnCpuid<Intel_Nehalem_Infos>(cpuid, machineJson, work, trace);
}

// A PCI machine of the given functions (or dump file) whose bus is scanned
// before the processor is identified.
template <class Work>
void OnPciMachine(std::unique_ptr<pcitest::PciMachine> machine, Work work, const std::string& trace = "") {
    ASSERT_TRUE(machine->Ready()) << machine->Error();
    machine->Interface()->ScanBus();
    OnNehalem(work, trace);
}
std::unique_ptr<pcitest::PciMachine> PciFunctions(const std::vector<bridgetest::Fn>& functions,
                                                  const std::string& cpuidPath, const std::string& msr) {
    return pcitest::PciMachine::FromText(bridgetest::Dump(functions), "", cpuidPath,
                                         msr.empty() ? "" : R"("cpu": {"msr": {)" + msr + "}}");
}
// The X58 I/O hub alone: a PCI interface without the uncore.
const std::vector<bridgetest::Fn> kHubOnly = {{"00:00.0", 0x8086, 0x3405, 0x12, {}}};

// The code name and process technology libcpuid gives a dump: "Core i7
// (Bloomfield)" and "45 nm".
struct LibcpuidNames {
    std::string codeName;
    float technology = -1;
};
LibcpuidNames ExpectedNames(const std::string& path) {
    const std::vector<std::string> lines = cputest::ExpectedBlock(path);
    LibcpuidNames n;
    if (lines.size() < 33) return n;
    const std::string& text = lines[31];
    size_t open = text.find('('), close = text.find(')');
    if (open != std::string::npos && close > open) n.codeName = text.substr(open + 1, close - open - 1);
    n.technology = static_cast<float>(std::stoi(lines[32])) / 1000.0f;
    return n;
}

struct DumpCase {
    std::string cpuid;  // "@path"
    std::string msr;    // registers added to the dump's
    const char* name;
    CPU_CLASS classCode;
    const char* codeName;
    const char* revision;
    int packageCode;
    int stockClock;
};

TEST(IntelNehalem, NamesTheDumps) {
    const std::string p0 = PlatformId(0), p1 = PlatformId(1), p2 = PlatformId(2), p4 = PlatformId(4);
    const DumpCase cases[] = {
        // dump                                              registers                                        name                          class      code name      revision package  stock
        // The dumps that carry their registers. Both engineering samples by
        // MSR 0xCE bit 27; the E5502's brand names no clock.
        {"@" + Instlat("00106A2_Nehalem-DP"),                "",                                              "Intel Xeon E5502",           0x1020003, "Gainestown",  "B0",    0x10028, 1866},
        {"@" + Instlat("0020652_Clarkdale"),                 "",                                              "Intel Core i5 650",          0x1020005, "Clarkdale",   "C2",    0x10027, 3200},
        {"@" + Instlat("00206C2_Gulftown_01"),               "",                                              "Intel Xeon W3670",           0x1020003, "Westmere-WS", "B1",    0x10028, 3200},
        // Without registers there is no platform id: the model's name alone,
        // the brand's series and number where it names them.
        {"@" + Instlat("00206F2_Eagleton"),                  "",                                              "Intel Xeon E7-4870",         0x1020000, "Eagleton",    "A2",    -1,      2400},
        {"@" + Instlat("00206F2_Eagleton"),                  p2,                                              "Intel Xeon E7 4870",         0x1020003, "Westmere-EX", "A2",    0x1002C, 2400},
        {"@" + Instlat("00106F1_Auburndale"),                "",                                              "Intel Core i7",              0x1020000, "Havendale",   "B0",    0x10027, 2400},
        {"@" + Instlat("00106E0_Lynnfield"),                 "",                                              "Intel Core i7",              0x1020000, "",            "A0",    -1,      -1},
        // libcpuid's dumps with a platform id and the registers their rows need.
        {"@" + Libcpuid("intel-core-i7-cpu-920.test"),       p1,                                              "Intel Core i7 920",          0x1020001, "Bloomfield",  "C0/C1", 0x10028, 2666},
        {"@" + Libcpuid("intel-core-i5-cpu-750.test"),       Join({p1, kTurboOff, R"("0x1AC": "0x2F8")"}),     "Intel Core i5 750",          0x1020005, "Lynnfield",   "B1",    0x10027, 2666},
        {"@" + Libcpuid("intel-core-i7-cpu-860.test"),       Join({p1, kTurboOn, R"("0x1AC": "0x2F8")"}),     "Intel Core i7 860",          0x1020001, "Lynnfield",   "B1",    0x10027, 2800},
        {"@" + Libcpuid("intel-core-i5-cpu-650.test"),       Join({p1, kTurboOn}),                            "Intel Core i5 650",          0x1020005, "Clarkdale",   "C2",    0x10027, 3200},
        // Locked, the table names a 990 without its letter; the brand's X stands.
        {"@" + Libcpuid("intel-core-i7-cpu-x-990.test"),     p1,                                              "Intel Core i7 990X",         0x1020001, "Gulftown",    "B1",    0x10028, 3466},
        {"@" + Libcpuid("intel-core-i7-cpu-x-990.test"),     Join({p1, Ratio(26, 1u << 28)}),                 "Intel Core i7 Extreme 990X", 0x1020002, "Gulftown",    "B1",    0x10028, 3466},
        {"@" + Libcpuid("intel-core-i7-cpu-x-980.test"),     Join({p1, Ratio(25, 1u << 29)}),                 "Intel Core i7 Extreme 980X", 0x1020002, "Gulftown",    "B1",    0x10028, 3333},
        {"@" + Libcpuid("intel-xeon-cpu-x5667.test"),        p0,                                              "Intel Xeon X5667",           0x1020003, "Westmere-EP", "B0",    0x10028, 3066},
        // The mobile parts' brands name clocks the list lacks: from the ratio.
        {"@" + Libcpuid("intel-core-i7-cpu-q-720.test"),     Join({p4, kTurboOn, Ratio(12)}),                 "Intel Core i7 720QM",        0x1020001, "Clarksfield", "B1",    0x10029, 1600},
        {"@" + Libcpuid("intel-core-cpu-q-820.test"),        Join({p4, kTurboOn, Ratio(13)}),                 "Intel Core i7 820QM",        0x1020001, "Clarksfield", "B1",    0x10029, 1733},
        {"@" + Libcpuid("intel-core-i5-cpu-m-520.test"),     Join({p4, kTurboOn, Ratio(18), R"("0x1AD": 22)"}), "Intel Core i5 520M",       0x1020005, "Arrandale",   "K0",    0x10029, 2400},
        // Other turbo clocks: the table names the 450M or no number; the
        // brand's 520M stands.
        {"@" + Libcpuid("intel-core-i5-cpu-m-520.test"),     Join({p4, kTurboOn, Ratio(18), R"("0x1AD": 20)"}), "Intel Core i5 520M",       0x1020005, "Arrandale",   "K0",    0x10029, 2400},
        {"@" + Libcpuid("intel-core-i5-cpu-m-520.test"),     Join({p4, kTurboOn, Ratio(18), R"("0x1AD": 21)"}), "Intel Core i5 520M",       0x1020005, "Arrandale",   "K0",    0x10029, 2400},
        {"@" + Libcpuid("intel-core-i7-cpu-m-640.test"),     Join({p4, kTurboOn}),                            "Intel Core i7 640M",         0x1020001, "Arrandale",   "K0",    0x10029, 2800},
        {"@" + Libcpuid("intel-pentium-cpu-p6100.test"),     Join({p4, Ratio(15)}),                           "Intel Pentium P6100",        0x1020007, "Arrandale",   "K0",    0x10029, 2000},
    };
    for (const DumpCase& c : cases) {
        SCOPED_TRACE(c.cpuid + " " + c.msr);
        OnDump(c.msr.empty() ? "{}" : MsrJson(c.msr), c.cpuid, [&](CCPUThread& r, Intel_Nehalem_Infos&) {
            EXPECT_EQ(std::string(r.name), c.name);
            EXPECT_EQ(r.classCode, c.classCode);
            EXPECT_EQ(std::string(r.codeName), c.codeName);
            EXPECT_EQ(std::string(r.revision), c.revision);
            EXPECT_EQ(r.packageCode, c.packageCode);
            EXPECT_EQ(r.mobile, c.packageCode == 0x10029 ? 1 : 0);
            EXPECT_EQ(r.stockClock, c.stockClock);
            EXPECT_EQ(r.ratedBusClock, 133);
        }, c.cpuid + " " + c.msr);
    }
}

// libcpuid's own code name and technology for every dump of its Nehalem
// folder, with the platform id the part's socket has.
TEST(IntelNehalem, CodeNamesAndTechnologyAgreeWithLibcpuid) {
    struct Case {
        const char* file;
        int platformId;
    };
    const Case cases[] = {
        {"intel-core-cpu-q-820.test", 4},      {"intel-core-i5-cpu-650.test", 1},   {"intel-core-i5-cpu-750.test", 1},
        {"intel-core-i5-cpu-m-520.test", 4},   {"intel-core-i7-cpu-860.test", 1},   {"intel-core-i7-cpu-920.test", 1},
        {"intel-core-i7-cpu-m-640.test", 4},   {"intel-core-i7-cpu-q-720.test", 4}, {"intel-core-i7-cpu-x-980.test", 1},
        {"intel-core-i7-cpu-x-990.test", 1},   {"intel-pentium-cpu-p6100.test", 4}, {"intel-xeon-cpu-x5667.test", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const LibcpuidNames expected = ExpectedNames(Libcpuid(c.file));
        ASSERT_FALSE(expected.codeName.empty());
        OnDump(MsrJson(PlatformId(c.platformId)), simtest::FromFile(Libcpuid(c.file)), [&](CCPUThread& r, Intel_Nehalem_Infos&) {
            EXPECT_EQ(std::string(r.codeName), expected.codeName);
            EXPECT_FLOAT_EQ(r.technology, expected.technology);
        }, c.file);
    }
}

// A processor with `threads` logical processors per package (leaf 1),
// `cores` cores, a 16-way level-3 cache of `l3` KB (leaf 4), leaf 6 EAX and
// a brand string; enhanced SpeedStep (leaf 1 ECX bit 7) and the digital
// thermal sensor are there.
std::string Dump(uint32_t signature, int threads, int cores, int l3, const std::string& brand,
                 uint32_t leaf6Eax = 0x3) {
    using cputest::CpuidLine;
    std::string out = CpuidLine(0, 6, 0x756E6547, 0x6C65746E, 0x49656E69);
    out += CpuidLine(1, signature, static_cast<uint32_t>(threads) << 16, 1u << 7, 1u << 28 | 1u << 5);
    const uint32_t level3 = static_cast<uint32_t>(cores - 1) << 26 | 3u << 5 | 3u;
    out += CpuidLine(4, level3, 15u << 22 | 63u, static_cast<uint32_t>(l3 - 1), 0);
    out += CpuidLine(4, 0, 0, 0, 0);
    out += CpuidLine(6, leaf6Eax, 2, 1, 0);
    return out + cputest::BrandLines(brand);
}

struct NamingCase {
    const char* what;
    uint32_t signature;
    int threads, cores, l3;
    const char* brand;
    std::string msr;
    const char* name;
    CPU_CLASS classCode;
    const char* revision;
};

TEST(IntelNehalem, OneFactDecidesTheName) {
    const std::string p1 = PlatformId(1), p2 = PlatformId(2);
    const NamingCase cases[] = {
        // what                                       signature threads cores l3   brand                                       registers                                 name                          class      revision
        {"Bloomfield 3200 unlocked: 965",               0x106A5, 8, 4, 8192,  "Intel(R) Core(TM) i7 CPU 965 @ 3.20GHz",         Join({p1, Ratio(24, 1u << 28)}),          "Intel Core i7 Extreme 965",  0x1020002, "D0"},
        {"Bloomfield 3200 locked: 960",                 0x106A5, 8, 4, 8192,  "Intel(R) Core(TM) i7 CPU 960 @ 3.20GHz",         Join({p1, Ratio(24)}),                    "Intel Core i7 960",          0x1020001, "D0"},
        {"model 26 stepping 3: no revision",            0x106A3, 8, 4, 8192,  "Intel(R) Core(TM) i7 CPU 920 @ 2.67GHz",         p1,                                       "Intel Core i7 920",          0x1020001, ""},
        // Leaf 0 limited to 3 hides leaf 4, so the vendor object has no count.
        // The table's class is Core i7; the brand's series and number stand.
        {"Lynnfield, thread count unknown: Core i7",    0x106E5, 4, 4, 8192,  "Intel(R) Core(TM) i5 CPU 750 @ 2.67GHz",         Join({p1, Entry("0x1A0", "0x400000")}),   "Intel Core i5 750",          0x1020001, "B1"},
        {"Lynnfield, four threads, turbo, 95 W: 750",   0x106E5, 4, 4, 8192,  "Intel(R) Core(TM) i5 CPU 750 @ 2.67GHz",         Join({p1, kTurboOn, R"("0x1AC": "0x2F8")"}), "Intel Core i5 750",       0x1020005, "B1"},
        {"Clarkdale 3333 at 87 W: 661",                 0x20652, 4, 2, 4096,  "Intel(R) Core(TM) i5 CPU 661 @ 3.33GHz",         Join({p1, kTurboOn, R"("0x1AC": "0x2B8")"}), "Intel Core i5 661",       0x1020005, "C2"},
        {"Clarkdale 3333 at 73 W: 660",                 0x20652, 4, 2, 4096,  "Intel(R) Core(TM) i5 CPU 660 @ 3.33GHz",         Join({p1, kTurboOn, R"("0x1AC": "0x248")"}), "Intel Core i5 660",       0x1020005, "C2"},
        {"Clarkdale four threads without turbo: i3",    0x20652, 4, 2, 4096,  "Intel(R) Core(TM) i3 CPU 540 @ 3.07GHz",         p1,                                       "Intel Core i3 540",          0x1020004, "C2"},
        {"model 44 with platform id 2: Intel Core",     0x206C2, 12, 6, 12288, "Intel(R) Xeon(R) CPU X5670 @ 2.93GHz",          p2,                                       "Intel Xeon X5670",           0x1020000, "B1"},
        {"Westmere-EX 2000 MHz with 18 MB: 2820",       0x206F2, 16, 8, 18432, "Intel(R) Xeon(R) CPU E7- 2820 @ 2.00GHz",       Join({p2, Ratio(15)}),                    "Intel Xeon E7 2820",         0x1020003, "A2"},
        {"Westmere-EX 2000 MHz with 24 MB: 2850",       0x206F2, 20, 10, 24576, "Intel(R) Xeon(R) CPU E7- 2850 @ 2.00GHz",      Join({p2, Ratio(15)}),                    "Intel Xeon E7 2850",         0x1020003, "A2"},
        {"Westmere-EX 2000 MHz, other sizes: none",     0x206F2, 16, 8, 12288, "Intel(R) Xeon(R) CPU E7- 2820 @ 2.00GHz",       Join({p2, Ratio(15)}),                    "Intel Xeon E7-2820",         0x1020003, "A2"},
        {"Westmere-EX brand number first",              0x206F2, 16, 8, 18432, "Intel(R) Xeon(R) CPU E7- 4850 @ 2.00GHz",       Join({p2, Ratio(15)}),                    "Intel Xeon E7 4850",         0x1020003, "A2"},
        // The table knows the 8867 only as the L part; a brand that writes
        // no L names another number, and it stands.
        {"Westmere-EX 8867 is the L part",              0x206F2, 20, 10, 30720, "Intel(R) Xeon(R) CPU E7- 8867 @ 2.13GHz",      Join({p2, Ratio(16)}),                    "Intel Xeon E7-8867",         0x1020003, "A2"},
        // The two Gainestowns of 2000 MHz and 4 MB differ in cores alone: the
        // E5503 has two, the E5504 four, neither runs two threads per core.
        {"Gainestown 2000 MHz, two cores: E5503",       0x106A5, 2, 2, 4096,  "Intel(R) Xeon(R) CPU E5503 @ 2.00GHz",           Join({PlatformId(0), Ratio(15)}),         "Intel Xeon E5503",           0x1020003, "D0"},
        {"Gainestown 2000 MHz, four cores: E5504",      0x106A5, 4, 4, 4096,  "Intel(R) Xeon(R) CPU E5504 @ 2.00GHz",           Join({PlatformId(0), Ratio(15)}),         "Intel Xeon E5504",           0x1020003, "D0"},
        // Two Arrandale i5 of 2533 MHz, told apart by the single-core turbo
        // clock Intel gives them: 2800 MHz the 460M, 3066 MHz the 540M.
        {"Arrandale 2533, turbo 21 x 133: 460M",        0x20655, 4, 2, 3072,  "Intel(R) Core(TM) i5 CPU       M 460  @ 2.53GHz", Join({PlatformId(4), kTurboOn, Ratio(19), R"("0x1AD": 21)"}), "Intel Core i5 460M", 0x1020005, "K0"},
        {"Arrandale 2533, turbo 23 x 133: 540M",        0x20655, 4, 2, 3072,  "Intel(R) Core(TM) i5 CPU       M 540  @ 2.53GHz", Join({PlatformId(4), kTurboOn, Ratio(19), R"("0x1AD": 23)"}), "Intel Core i5 540M", 0x1020005, "K0"},
        {"Beckton 1866 MHz: E7520",                     0x206E6, 8, 4, 18432, "Intel(R) Xeon(R) CPU E7520 @ 1.87GHz",           Join({p2, Ratio(14)}),                    "Intel Xeon E7520",           0x1020003, ""},
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.what);
        OnDump(MsrJson(c.msr), Dump(c.signature, c.threads, c.cores, c.l3, c.brand), [&](CCPUThread& r, Intel_Nehalem_Infos&) {
            EXPECT_EQ(std::string(r.name), c.name);
            EXPECT_EQ(r.classCode, c.classCode);
            EXPECT_EQ(std::string(r.revision), c.revision);
        }, c.what);
    }
    // Model 44 keeps its package and technology on any platform id.
    OnDump(MsrJson(p2), Dump(0x206C2, 12, 6, 12288, "Intel(R) Xeon(R) CPU X5670 @ 2.93GHz"),
           [&](CCPUThread& r, Intel_Nehalem_Infos&) {
               EXPECT_EQ(r.packageCode, 0x10028);
               EXPECT_FLOAT_EQ(r.technology, 0.032f);
               EXPECT_STREQ(r.codeName, "");
           });
}

// Every row of the first-match table can be reached: no earlier row
// matches all that a later one does.
bool Covers(const IntelNamingRow& a, const IntelNamingRow& b) {
    auto same = [](int x, int y) { return x == kNamingAny || x == y; };
    auto text = [](const char* x, const char* y) { return !x || (y && std::strcmp(x, y) == 0); };
    auto set = [](uint32_t x, uint32_t y) { return x == 0 || (y != 0 && (y & ~x) == 0); };
    auto atLeast = [](int min, int exact, int bound) {
        return min == kNamingAny || (exact != kNamingAny && exact >= min) || (bound != kNamingAny && bound >= min);
    };
    return same(a.model, b.model) && set(a.platforms, b.platforms) && same(a.logical, b.logical) &&
           same(a.cores, b.cores) && same(a.l3, b.l3) && same(a.turbo, b.turbo) && text(a.holds, b.holds) &&
           same(a.clock, b.clock) && set(a.steppings, b.steppings) && (a.smt == kSmtAny || a.smt == b.smt) && text(a.also, b.also) &&
           same(a.tdp, b.tdp) && same(a.maxTurbo, b.maxTurbo) && same(a.unlocked, b.unlocked) &&
           same(a.maxTurboClock, b.maxTurboClock) && same(a.busMultiplier, b.busMultiplier) &&
           same(a.uncore, b.uncore) && atLeast(a.minLogical, b.logical, b.minLogical) &&
           atLeast(a.minL3, b.l3, b.minL3);
}

TEST(IntelNehalem, EveryNamingRowCanApply) {
    for (int j = 0; j < kNehalemNameCount; ++j)
        for (int i = 0; i < j; ++i)
            EXPECT_FALSE(Covers(kNehalemNames[i], kNehalemNames[j]))
                << "row " << j << " (" << kNehalemNames[j].name << " " << (kNehalemNames[j].otherwise ? kNehalemNames[j].otherwise : "")
                << ") is hidden by row " << i;
}

// The QPI ratio and the uncore's QPI links name the parts that differ in
// nothing else; the uncore of package p is found on bus last - p.
TEST(IntelNehalem, UncoreFunctionsQpiRatioAndVariant) {
    using bridgetest::Fn;
    struct Case {
        const char* what;
        std::vector<Fn> functions;
        uint32_t signature;
        int threads, cores, l3;
        const char* brand;
        std::string msr;
        int apicId;
        std::vector<std::string> uncore;  // "bb:dd.f" of the list
        int busMultiplier, variant;
        const char* name;
    };
    // Function 0 of each uncore device says it has more functions (header
    // type bit 7), or the scan does not look for them. The QPI physical
    // layers have the ratio in register 0x50 bits 6:0.
    const std::map<int, uint32_t> multi = {{0x0C, 0x00800000}};
    const Fn link0{"ff:02.0", 0x8086, 0x2C10, 4, multi};
    const Fn qpi18{"ff:02.1", 0x8086, 0x2C11, 4, {{0x50, 0x120C0112}}};
    const Fn qpi24{"ff:02.1", 0x8086, 0x2C11, 4, {{0x50, 0x120C0118}}};
    const Fn westmereLink0{"ff:02.0", 0x8086, 0x2D90, 2, multi};
    const Fn westmereQpi{"ff:02.1", 0x8086, 0x2D91, 2, {{0x50, 0x00000014}}};
    const Fn westmereLink1{"ff:02.4", 0x8086, 0x2D94, 2, {}};
    const std::string bloomfield = Join({PlatformId(1), R"("0x300": "0xE0000001")"});
    const std::string westmereEP = Join({PlatformId(0), R"("0x300": "0xE0000001")"});
    const char* kW3565 = "Intel(R) Xeon(R) CPU W3565 @ 3.20GHz";
    // A brand that names no number leaves the QPI ratio to decide; one that
    // names the W3565 keeps its number whatever the ratio.
    const char* kXeon3200 = "Intel(R) Xeon(R) CPU @ 3.20GHz";
    const char* k920 = "Intel(R) Core(TM) i7 CPU 920 @ 2.67GHz";
    const Case cases[] = {
        {"W3565: Bloomfield Xeon at 3200 with QPI 18", {link0, qpi18}, 0x106A5, 8, 4, 8192, kW3565, bloomfield, 0,
         {"ff:02.0"}, 18, -1, "Intel Xeon W3565"},
        {"W3570: with QPI 24", {link0, qpi24}, 0x106A5, 8, 4, 8192, kXeon3200, bloomfield, 0,
         {"ff:02.0"}, 24, -1, "Intel Xeon W3570"},
        {"QPI 24 under a W3565 brand: the brand's number", {link0, qpi24}, 0x106A5, 8, 4, 8192, kW3565, bloomfield, 0,
         {"ff:02.0"}, 24, -1, "Intel Xeon W3565"},
        {"the first generation's QPI layer is read, not Westmere's",
         {link0, qpi18, {"fe:02.0", 0x8086, 0x2D90, 2, multi}, {"fe:02.1", 0x8086, 0x2D91, 2, {{0x50, 0x14}}}},
         0x106A5, 8, 4, 8192, kW3565, bloomfield, 0, {"ff:02.0"}, 18, 1, "Intel Xeon W3565"},
        {"one QPI link: W3680, Westmere-WS", {westmereLink0, westmereQpi}, 0x206C2, 12, 6, 12288,
         "Intel(R) Xeon(R) CPU W3680 @ 3.33GHz", westmereEP, 0, {"ff:02.0"}, 20, 1, "Intel Xeon W3680"},
        {"two QPI links: X5680, the later row wins", {westmereLink0, westmereQpi, westmereLink1}, 0x206C2, 12, 6,
         12288, "Intel(R) Xeon(R) CPU X5680 @ 3.33GHz", westmereEP, 0, {"ff:02.0", "ff:02.4"}, 20, 2,
         "Intel Xeon X5680"},
        {"APIC id 3 of two threads: package 1 on bus 254",
         {link0, {"fe:02.0", 0x8086, 0x2C10, 4, {}}, {"fe:03.0", 0x8086, 0x2C1C, 4, {}}}, 0x106A5, 2, 1, 8192, k920,
         bloomfield, 3, {"fe:02.0", "fe:03.0"}, -1, -1, "Intel Core i7 920"},
        {"without MSR 0x300 no bus is the package's", {link0, qpi18}, 0x106A5, 8, 4, 8192, k920, PlatformId(1), 0,
         {}, 18, -1, "Intel Core i7 920"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = ::testing::TempDir() + "/nehalem-uncore.txt";
        {
            std::ofstream out(dir, std::ios::binary);
            out << Dump(c.signature, c.threads, c.cores, c.l3, c.brand);
        }
        const std::string cpu = R"("cpu": {"apic_ids": [)" + std::to_string(c.apicId) + R"(], "msr": {)" + c.msr + "}}";
        OnPciMachine(pcitest::PciMachine::FromText(bridgetest::Dump(c.functions), "", dir, cpu),
                     [&](CCPUThread& r, Intel_Nehalem_Infos& f) {
                         std::vector<std::string> found;
                         CTListIterator<CDevice> it(f.GetUncoreDevices(&r));
                         for (CDevice* d = it.First(); d; d = it.Next()) {
                             auto* p = dynamic_cast<CPCIDevice*>(d);
                             char at[16];
                             std::snprintf(at, sizeof at, "%02x:%02x.%x", p->GetBus(), p->GetDevice(), p->GetFunction());
                             found.push_back(at);
                         }
                         EXPECT_EQ(found, c.uncore);
                         EXPECT_EQ(r.busMultiplier, c.busMultiplier);
                         EXPECT_EQ(f.uncoreVariant, c.variant);
                         EXPECT_EQ(std::string(r.name), c.name);
                     }, c.what);
        std::remove(dir.c_str());
    }
}

// A Core i7 920 on the board whose dump has its uncore: the QPI link 0 and
// the memory controller's test registers on the last bus, QPI ratio 18.
TEST(IntelNehalem, UncoreOfTheP6T6) {
    OnPciMachine(std::make_unique<pcitest::PciMachine>(pcitest::DumpPath("tree-asus-p6t6"), "",
                                                       Libcpuid("intel-core-i7-cpu-920.test"),
                                                       R"("cpu": {"msr": {)" +
                                                           Join({PlatformId(1), R"("0x300": "0xE0000001")"}) + "}}"),
                 [&](CCPUThread& r, Intel_Nehalem_Infos& f) {
                     std::vector<int> ids;
                     CTListIterator<CDevice> it(f.GetUncoreDevices(&r));
                     for (CDevice* d = it.First(); d; d = it.Next()) {
                         auto* p = dynamic_cast<CPCIDevice*>(d);
                         EXPECT_EQ(p->GetBus(), 0xFF);
                         ids.push_back(p->GetDeviceID());
                     }
                     EXPECT_EQ(ids, (std::vector<int>{0x2C10, 0x2C1C}));
                     EXPECT_EQ(r.busMultiplier, 18);
                     EXPECT_EQ(f.lastBusNumber, 255);
                     EXPECT_STREQ(r.name, "Intel Core i7 920");
                     EXPECT_STREQ(r.codeName, "Bloomfield");
                 });
}

// The registers of the dumps that carry them, read as the dumps' own
// reports (TjMax, TDP and TDC in the instlatx64 files' summaries).
TEST(IntelNehalem, RegistersOfTheDumps) {
    // E5502: an engineering sample; TDP 80 W, TDC 70 A; TjMax 97, 58 below
    // it; the window at 0xE0000000 over 256 buses; no turbo in leaf 6 with
    // turbo enabled, so none.
    OnPciMachine(PciFunctions(kHubOnly, Instlat("00106A2_Nehalem-DP"), ""), [&](CCPUThread& r, Intel_Nehalem_Infos& f) {
        EXPECT_EQ(r.engineeringSample, 1);
        EXPECT_EQ(r.platformId, 0);
        EXPECT_FLOAT_EQ(r.tdp, 80.0f);
        EXPECT_EQ(f.tdcLimit, 70);
        EXPECT_EQ(f.maxNonTurboRatio, 14);
        EXPECT_EQ(f.minimumRatio, 12);
        EXPECT_EQ(f.turboCapable, 0);
        EXPECT_EQ(f.turboEnabled, 1);
        EXPECT_EQ(f.singleCoreTurboRatio, -1) << "the dump has no MSR 0x1AD";
        ASSERT_NE(r.coreTemperatureSensor, nullptr);
        EXPECT_FLOAT_EQ(static_cast<CTemperatureSensor*>(r.coreTemperatureSensor)->offset, 97.0f);
        EXPECT_FLOAT_EQ(r.UpdateTemperatures(), 39.0f);
        CSensor* package = r.PackageSensor(kSlotPackagePower);
        ASSERT_NE(package, nullptr);
        EXPECT_STREQ(package->GetName(), "Package");
        EXPECT_EQ(package->GetCode(), SENSOR_POWER | 1u << SENSOR_ROLE_SHIFT);
        EXPECT_EQ(f.lastBusNumber, 255);
        CPCIExpressRegisterSpace* window = ZARVOSDK::GetInstance()->GetPCIInterface()->GetExpressConfigSpace();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(static_cast<uint32_t>(window->GetBase()), 0xE0000000u);
        EXPECT_NE(ZARVOSDK::GetInstance()->FindIOSpace(0, static_cast<int>(0xE0000000u), IOSPACE_MEMORY), nullptr);
    });
    // i5 650: ratio 24, single-core turbo 26 (3466 MHz); 73 W; the status
    // register's ratio 25 is a turbo bin, so the clock is measured instead.
    OnPciMachine(PciFunctions(kHubOnly, Instlat("0020652_Clarkdale"), ""), [&](CCPUThread& r, Intel_Nehalem_Infos& f) {
        EXPECT_EQ(r.engineeringSample, 1) << "bit 27 of MSR 0xCE, even on this retail part";
        EXPECT_EQ(f.maxNonTurboRatio, 24);
        EXPECT_EQ(f.singleCoreTurboRatio, 26);
        EXPECT_FLOAT_EQ(r.maxTurboRatio, 26.0f);
        EXPECT_EQ(f.maxTurboClock, 3466);
        EXPECT_FLOAT_EQ(r.tdp, 73.0f);
        EXPECT_EQ(f.unlocked, 0);
        EXPECT_EQ(f.turboCapable, 1);
        EXPECT_EQ(f.GetMultiplier(&r), 0.0f);
        EXPECT_FLOAT_EQ(r.currentMultiplier, 25.0f);
    });
    // W3670: the window spans 64 buses; ratio 12 of 24, 130 W and 110 A
    // without a core-voltage sensor: 0.125 x 110 + 20 W.
    OnPciMachine(PciFunctions(kHubOnly, Instlat("00206C2_Gulftown_01"), ""), [&](CCPUThread& r, Intel_Nehalem_Infos& f) {
        EXPECT_EQ(f.lastBusNumber, 63);
        CPCIExpressRegisterSpace* window = ZARVOSDK::GetInstance()->GetPCIInterface()->GetExpressConfigSpace();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(static_cast<uint32_t>(window->GetBase()), 0xF8000000u);
        EXPECT_EQ(f.GetMultiplier(&r), 12.0f);
        EXPECT_FLOAT_EQ(f.UpdatePower(&r), 33.75f);
        ASSERT_NE(r.PackageSensor(kSlotPackagePower), nullptr);
        EXPECT_FLOAT_EQ(r.PackageSensor(kSlotPackagePower)->GetValue(), 33.75f);
    });
}

// MSR 0x300: bit 0 enables the window, bits 3:1 give its bus count, bits
// 31:20 its base. A base above 4 GiB or at 0 is no window.
TEST(IntelNehalem, ConfigurationWindowFromMsr300) {
    struct Case {
        const char* what;
        const char* value;
        int lastBus;
        uint32_t window;  // 0: none
    };
    const Case cases[] = {
        // what                                value                   last bus  window
        {"256 buses",                          "0xE0000001",           255,      0xE0000000u},
        {"64 buses",                           "0xF800000D",           63,       0xF8000000u},
        {"128 buses",                          "0xF000000F",           127,      0xF0000000u},
        {"a bus count without a row",          "0xE0000007",           -1,       0xE0000000u},
        {"disabled",                           "0xE0000000",           -1,       0},
        {"base above 4 GiB: no window",        "0x1E0000001",          255,      0},
        {"base 0: no window",                  "0x00000001",           255,      0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string msr = Join({PlatformId(1), Entry("0x300", c.value)});
        OnPciMachine(PciFunctions(kHubOnly, Libcpuid("intel-core-i7-cpu-920.test"), msr),
                     [&](CCPUThread&, Intel_Nehalem_Infos& f) {
                         EXPECT_EQ(f.lastBusNumber, c.lastBus);
                         CPCIExpressRegisterSpace* w = ZARVOSDK::GetInstance()->GetPCIInterface()->GetExpressConfigSpace();
                         EXPECT_EQ(w ? static_cast<uint32_t>(w->GetBase()) : 0u, c.window);
                     }, c.what);
    }
}

const std::string kPlain = Dump(0x106A5, 8, 4, 8192, "Intel(R) Core(TM) i7 CPU 920 @ 2.67GHz");

TEST(IntelNehalem, StockClockFromTheBrandOrTheRatio) {
    struct Case {
        const char* brand;
        std::string msr;
        int stockClock;
    };
    const Case cases[] = {
        // Every text is tested and the last one found wins.
        {"Intel(R) Core(TM) i7 CPU @ 2.93GHz 2.27GHz",  "",          2266},
        {"Intel(R) Core(TM) i7 CPU 975 @ 3333MHz",      "",          3333},
        {"Intel(R) Xeon(R) CPU X5690 @ 3.47GHz",        "",          3466},
        // No text: 20 x 133.34 MHz, truncated; a ratio of 0 is no clock.
        {"Intel(R) Core(TM) i7 CPU",                    Ratio(20),   2666},
        {"Intel(R) Core(TM) i7 CPU",                    Ratio(0),    -1},
        {"Intel(R) Core(TM) i7 CPU",                    "",          -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brand + (" " + c.msr));
        OnDump(c.msr.empty() ? "{}" : MsrJson(c.msr), Dump(0x106A5, 8, 4, 8192, c.brand),
               [&](CCPUThread& r, Intel_Nehalem_Infos&) { EXPECT_EQ(r.stockClock, c.stockClock); }, c.brand);
    }
}

// Leaf 6 reports turbo only while it is enabled: the part has it when the
// leaf bit and the enable agree.
TEST(IntelNehalem, TurboFromLeafSixAndTheEnableBit) {
    struct Case {
        uint32_t leaf6Eax;
        const char* miscEnable;
        int enabled, capable;
    };
    const Case cases[] = {
        // leaf 6   0x1A0 (bit 38 disables)   enabled capable
        {0x3,       "0x850089",               1,      1},
        {0x3,       "0x4000850089",           0,      0},
        {0x1,       "0x4000850089",           0,      1},
        {0x1,       "0x850089",               1,      0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.leaf6Eax) + " " + c.miscEnable);
        OnDump(MsrJson(Entry("0x1A0", c.miscEnable)),
               Dump(0x106A5, 8, 4, 8192, "Intel(R) Core(TM) i7 CPU 920 @ 2.67GHz", c.leaf6Eax),
               [&](CCPUThread&, Intel_Nehalem_Infos& f) {
                   EXPECT_EQ(f.turboEnabled, c.enabled);
                   EXPECT_EQ(f.turboCapable, c.capable);
               }, c.miscEnable);
    }
}

// Firmware that limits leaf 0 hides leaf 6: bit 22 is cleared for the
// reading and always set back.
TEST(IntelNehalem, LeafLimitIsLiftedForTheTurboBitAndPutBack) {
    struct Case {
        const char* what;
        const char* miscEnable;
        int capable;
    };
    const Case cases[] = {
        {"the limit can be lifted",          R"("0x400000")",                                1},
        {"the register refuses the write",   R"({"value": "0x400000", "write": "fails"})",   0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simtest::SimMachine sim(MsrJson(std::string(R"("0x1A0": )") + c.miscEnable), {{"cpuid.txt", kPlain}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        ASSERT_TRUE(sim.StartDriver()) << sim.Error();
        auto& cpu = *dynamic_cast<machine::sim::SimCpuFacility*>(sim.Machine().cpu.get());
        cpu.SetLogging(true);
        OnNehalem([&](CCPUThread& r, Intel_Nehalem_Infos& f) {
            EXPECT_EQ(r.maxStandardLeaf, 3u) << "the record keeps the limit";
            EXPECT_EQ(f.turboCapable, c.capable);
        }, c.what);
        std::vector<uint64_t> writes;
        for (const machine::sim::MsrWrite& w : cpu.TakeLog())
            if (w.index == 0x1A0) writes.push_back(w.value);
        if (c.capable) {
            ASSERT_GE(writes.size(), 2u);
            EXPECT_EQ(writes.back(), 0x400000u);
            uint64_t now = 0;
            ASSERT_TRUE(sim.Machine().cpu->ReadMsr(0, 0x1A0, &now));
            EXPECT_EQ(now, 0x400000u);
        }
    }
}

TEST(IntelNehalem, PowerLimits) {
    struct Case {
        const char* value;
        float tdp;
        int tdc;
        bool sensor;
    };
    const Case cases[] = {
        // 0x1AC       TDP      TDC   sensor
        {"0x03700410", 130.0f,  110,  true},
        {"0xFEFEFEFE", -1.0f,   -1,   false},  // not programmed
        {"0xFFFFFFFF", -1.0f,   -1,   false},
        {"0x03708410", -1.0f,   110,  false},  // bit 15: no TDP
        {"0x83700410", 130.0f,  -1,   false},  // bit 31: no TDC
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        OnDump(MsrJson(Entry("0x1AC", c.value)), kPlain, [&](CCPUThread& r, Intel_Nehalem_Infos& f) {
            EXPECT_FLOAT_EQ(r.tdp, c.tdp);
            EXPECT_EQ(f.tdcLimit, c.tdc);
            EXPECT_EQ(r.PackageSensor(kSlotPackagePower) != nullptr, c.sensor);
        }, c.value);
    }
}

TEST(IntelNehalem, MultiplierAboveTheNonTurboRatioIsMeasured) {
    struct Case {
        const char* what;
        std::string msr;
        float multiplier;
    };
    const Case cases[] = {
        {"turbo bin 24 over ratio 20",       Join({Ratio(20), R"("0x198": 24)"}),  0.0f},
        {"ratio 20 at 20",                   Join({Ratio(20), R"("0x198": 20)"}),  20.0f},
        {"no MSR 0xCE",                      R"("0x198": 12)",                     0.0f},
        {"no status register",               Ratio(20),                            -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OnDump(MsrJson(c.msr), kPlain, [&](CCPUThread& r, Intel_Nehalem_Infos& f) { EXPECT_EQ(f.GetMultiplier(&r), c.multiplier); }, c.what);
    }
}

// The estimate of package power from TDP, TDC, the core voltage and the
// ratio against the maximum non-turbo ratio.
TEST(IntelNehalem, PowerEstimate) {
    struct Case {
        const char* what;
        const char* limits;  // 0x1AC: TDP bits 14:0 in 1/8 W, TDC bits 30:19
        int ratio, current;
        float volts;  // a processor-core voltage sensor; 0 none
        float power;
    };
    const Case cases[] = {
        // what                                         0x1AC         ratio cur  volts  power
        {"TDC x V above the TDP: the current's number",  "0x04880410", 20,   10,  1.2f,  3.125f},   // 130 W, 145 A: 0.125 x 145 - 15
        {"below the TDP: TDC x V",                       "0x03200410", 20,   10,  1.2f,  25.0f},    // 100 A x 1.2 V
        {"a voltage beyond 1.3 V counts as 1 V",         "0x03200410", 20,   10,  1.5f,  42.5f},
        {"without a voltage sensor: 1 V",                "0x03200410", 20,   10,  0.0f,  42.5f},
        {"an estimate below 0 is none",                  "0x04880410", 20,   8,   1.2f,  -1.0f},    // 0.064 x 145 - 15
        {"ratio 0: no division",                         "0x03200410", 0,    10,  1.2f,  -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string msr = Join({Ratio(c.ratio), Entry("0x1AC", c.limits),
                                      R"("0x198": )" + std::to_string(c.current)});
        OnDump(MsrJson(msr), kPlain, [&](CCPUThread& r, Intel_Nehalem_Infos& f) {
            if (c.volts > 0) {
                auto* core = new CVoltageSensor(0);
                core->code |= 1u << SENSOR_ROLE_SHIFT;
                core->SetValue(c.volts, 1);
                ZARVOSDK::GetInstance()->AddSensor(core);
            }
            f.GetMultiplier(&r);
            CSensor* package = r.PackageSensor(kSlotPackagePower);
            ASSERT_NE(package, nullptr);
            const float before = package->GetValue();
            EXPECT_FLOAT_EQ(f.UpdatePower(&r), c.power);
            EXPECT_FLOAT_EQ(package->GetValue(), c.power > 0 ? c.power : before);
        }, c.what);
    }
}

// Bus and core clocks on counters that run with the simulated clock: the
// time-stamp counter at 2666 MHz, the core at 3200 MHz.
TEST(IntelNehalem, ClocksAgainstTheAcpiTimer) {
    struct Case {
        const char* what;
        bool acpiTimer;
        int ratio;
        float bus, core;
    };
    const Case cases[] = {
        // what                 ACPI timer  ratio  bus      core
        {"ratio 20",            true,       20,    133.3f,  3200.0f},
        {"no ACPI timer",       false,      20,    -1.0f,   -1.0f},
        {"ratio 0",             true,       0,     -1.0f,   3200.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string json = std::string("{") + (c.acpiTimer ? R"("ports": {"acpi_pm_timer": "0x808"}, )" : "") +
                           R"("cpu": {"tsc_mhz": 2666, "core_mhz": 3200, "msr": {)" + Ratio(c.ratio) +
                           R"(, "0x38D": 0, "0x38F": 0}}})";
        simtest::SimMachine sim(json, {{"cpuid.txt", kPlain}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        ASSERT_TRUE(sim.StartDriver()) << sim.Error();
        if (c.acpiTimer) ZARVOSDK::GetInstance()->GetTimers()->Add(new CACPITimer(0x808));
        OnNehalem([&](CCPUThread& r, Intel_Nehalem_Infos& f) {
            const float bus = f.MeasureBusClock(&r), core = f.MeasureCoreClock(&r);
            if (c.bus < 0) EXPECT_EQ(bus, -1.0f);
            else EXPECT_NEAR(bus, c.bus, 0.5f);
            if (c.core < 0) EXPECT_EQ(core, -1.0f);
            else EXPECT_NEAR(core, c.core, 5.0f);
        }, c.what);
    }
}

// A reading that is not valid yet makes no sensor; the first valid one in
// a monitoring pass does, below TjMax of MSR 0x1A2 or, without it, 100.
TEST(IntelNehalem, CoreTemperatureOnceTheReadingIsValid) {
    struct Case {
        std::string msr;
        float temperature;
    };
    const Case cases[] = {
        {Entry("0x1A2", "0x00611C00"), 57.0f},  // TjMax 97
        {"",                           60.0f},
    };
    for (const Case& c : cases) {
        simtest::SimMachine sim(MsrJson(Entry("0x19C", "0x00280000") + (c.msr.empty() ? "" : ", " + c.msr)),
                                {{"cpuid.txt", kPlain}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        ASSERT_TRUE(sim.StartDriver()) << sim.Error();
        auto& cpu = *dynamic_cast<machine::sim::SimCpuFacility*>(sim.Machine().cpu.get());
        OnNehalem([&](CCPUThread& r, Intel_Nehalem_Infos& f) {
            EXPECT_EQ(r.coreTemperatureSensor, nullptr);
            EXPECT_EQ(f.UpdateTemperatures(&r), -1.0f);
            cpu.SetMsr(-1, 0x19C, 0x88280000);  // valid: 40 below TjMax
            EXPECT_FLOAT_EQ(f.UpdateTemperatures(&r), c.temperature);
            ASSERT_NE(r.coreTemperatureSensor, nullptr);
            EXPECT_EQ(r.coreTemperatureSensor->GetCode(), SENSOR_TEMPERATURE | 7u << SENSOR_ROLE_SHIFT);
        }, c.msr);
    }
}

// Without registers, or with registers whose reads fault, every fact stays
// unknown and no sensor or window appears.
TEST(IntelNehalem, UnreadableRegistersGiveTheUnknownValues) {
    std::string failing = kPlain + "\n------[ MSR Registers ]------\n";
    for (const char* msr : {"00000017", "000000CE", "00000198", "0000019C", "000001A0", "000001A2", "000001AC",
                            "000001AD", "00000300"})
        failing += std::string("MSR ") + msr + ": < FAILED >\n";
    for (const std::string& cpuid : {"@" + Instlat("00106E0_Lynnfield"), failing}) {
        SCOPED_TRACE(cpuid.substr(0, 60));
        std::string path = cpuid.substr(1);
        if (cpuid[0] != '@') {
            path = ::testing::TempDir() + "/nehalem-unreadable.txt";
            std::ofstream(path, std::ios::binary) << cpuid;
        }
        OnPciMachine(PciFunctions(kHubOnly, path, ""), [&](CCPUThread& r, Intel_Nehalem_Infos& f) {
            EXPECT_EQ(r.platformId, -1);
            EXPECT_EQ(r.engineeringSample, 0);
            EXPECT_FLOAT_EQ(r.tdp, -1.0f);
            EXPECT_EQ(f.tdcLimit, -1);
            EXPECT_EQ(f.maxNonTurboRatio, -1);
            EXPECT_EQ(f.singleCoreTurboRatio, -1);
            EXPECT_EQ(f.minimumRatio, -1);
            EXPECT_EQ(f.maxTurboClock, -1);
            EXPECT_EQ(f.lastBusNumber, -1);
            EXPECT_EQ(f.turboEnabled, 0);
            EXPECT_EQ(r.coreTemperatureSensor, nullptr);
            EXPECT_EQ(r.PackageSensor(kSlotPackagePower), nullptr);
            EXPECT_EQ(ZARVOSDK::GetInstance()->GetPCIInterface()->GetExpressConfigSpace(), nullptr);
            EXPECT_EQ(f.GetUncoreDevices(&r)->GetCount(), 0);
            EXPECT_EQ(f.GetMultiplier(&r), 0.0f);
            EXPECT_EQ(f.UpdateTemperatures(&r), -1.0f);
            EXPECT_EQ(f.UpdatePower(&r), -1.0f);
            EXPECT_EQ(f.MeasureBusClock(&r), -1.0f);
        }, cpuid.substr(0, 60));
    }
}

// This PC (an AMD virtual machine here): no Nehalem object is made for it,
// and one driven on its registers anyway, which cannot be read without the
// MSR device, finds nothing and ends cleanly.
TEST(IntelNehalemHost, UnreadableRegistersOfThisPc) {
    pcitest::HostPciScan host;
    if (!host.Ready()) GTEST_SKIP() << host.Error();
    bool readable = false;
    ASSERT_TRUE(cputest::OnIdentified(0, [&](CCPUThread& record) {
        if (std::strcmp(record.vendorString, "GenuineIntel") != 0) {
            EXPECT_EQ(dynamic_cast<Intel_Nehalem_Infos*>(record.GetFamilyInfos()), nullptr);
        }
        readable = record.GetMSR(0x1A0) != nullptr;
        if (readable) return;
        Intel_Nehalem_Infos family;
        family.Initialize(&record);
        EXPECT_EQ(family.maxNonTurboRatio, -1);
        EXPECT_EQ(family.tdcLimit, -1);
        EXPECT_EQ(family.lastBusNumber, -1);
        EXPECT_EQ(family.UpdateTemperatures(&record), -1.0f);
        EXPECT_EQ(family.UpdatePower(&record), -1.0f);
    }));
    if (readable) GTEST_SKIP() << "this PC's registers can be read";
}

}  // namespace
