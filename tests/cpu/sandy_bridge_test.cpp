// The Sandy Bridge and Ivy Bridge family object through the processor's own
// identification: on the public dumps (with and without their registers),
// on made-up processors for the naming rows that one fact decides, and on
// simulated PCI machines for the host bridge's package bit, the QPI agents'
// bus multiplier and the uncore's die stepping.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/machine/sim/cpu.h"
#include "platform/machine/sim/pci.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/intel_sandy_bridge.h"
#include "tests/chipset/bridge_machine.h"
#include "tests/cpu/bound.h"
#include "tests/cpu/made_dump.h"
#include "tests/support/pci_machine.h"
#include "tests/support/sim_machine.h"

namespace {

// Gives a bare path. Callers that pass it as the text of cpuid.txt put "@" in front, while
// IdentifyOnPci takes it as it is.
std::string Instlat(const char* file) { return simtest::TestData(std::string("cpuid/instlatx64/GenuineIntel/") + file); }
std::string Libcpuid(const char* file) {
    return simtest::TestData(std::string("cpuid/libcpuid/intel/x86-64/sandy-bridge/") + file);
}

// Returns the file's bytes unchanged. A file that cannot be opened gives an empty string and no
// error, so a wrong path shows up only in what the caller does with the text.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A copy of the record's fields that outlives both the record and the simulated machine. The
// defaults are what a caller sees when the machine did not come up. As -1 is also a proper answer
// for several fields (a part without a package row has packageCode -1), a failed start is told by
// the expectations on the machine and by sandyBridge staying false, not by these numbers.
struct Identified {
    bool sandyBridge = false;  // the family object was installed
    std::string name, codeName, revision;
    CPU_CLASS classCode = 0;
    int packageCode = -1, mobile = 0, stockClock = -1, busMultiplier = -1;
    float tdp = -1, technology = -1;
};

// Identifies processor 0 of the current machine as the scan does.
Identified IdentifyHere() {
    Identified n;
    // The record lives only inside the callback, so everything the tests compare is copied out
    // here, the texts into strings of their own.
    cputest::OnProcessor(0, [&] {
        CCPUThread record;
        record.Identify();
        // The cast gives null both for no family object and for one of another family, so the flag
        // is true only when this family's object was chosen.
        n.sandyBridge = dynamic_cast<Intel_Sandy_Bridge_Infos*>(record.GetFamilyInfos()) != nullptr;
        n.name = record.name;
        n.codeName = record.codeName;
        n.revision = record.revision;
        n.classCode = record.classCode;
        n.packageCode = record.packageCode;
        n.mobile = record.mobile;
        n.stockClock = record.stockClock;
        n.busMultiplier = record.busMultiplier;
        n.tdp = record.tdp;
        n.technology = record.technology;
    });
    return n;
}

// Builds a machine from the text of machine.json and a processor dump, identifies its first
// processor and takes the machine down again on return. `cpuid` is either "@" and a path, as in
// NamesTheDumps, or the dump's text itself, as Dump() makes it.
Identified IdentifyDump(const std::string& machineJson, const std::string& cpuid) {
    simtest::SimMachine sim(machineJson, {{"cpuid.txt", cpuid}});
    EXPECT_TRUE(sim.Loaded()) << sim.Error();
    EXPECT_TRUE(sim.StartDriver()) << sim.Error();
    // ASSERT_TRUE cannot be used in a function that returns a value, and EXPECT_TRUE carries on
    // after a failure. This check keeps the identification from running on a machine that did not
    // load or has no driver.
    if (!sim.Loaded() || !sim.Driver()) return {};
    return IdentifyHere();
}

// MSR 0x17 with platform id 1 (bits 52:50): a desktop socket part.
constexpr const char* kDesktop = R"({"cpu": {"msr": {"0x17": "0x0004000000000000"}}})";
// The same with turbo enabled in MSR 0x1A0 (bit 38 clear): a part whose leaf
// 6 reports turbo has it only then.
constexpr const char* kDesktopTurbo = R"({"cpu": {"msr": {"0x17": "0x0004000000000000", "0x1A0": "0x850089"}}})";
// Platform id 4: a mobile part, socket or soldered.
constexpr const char* kMobileMsr = R"("0x17": "0x0010000000000000")";

// One dump on one machine with the answers expected of it. The same dump may appear twice with
// different registers: the i5-2400 has package -1 with "{}" and 0x1002D with kDesktop, which shows
// what the platform id adds.
struct DumpCase {
    std::string cpuid;  // "@path"
    const char* machineJson;
    const char* name;
    CPU_CLASS classCode;
    const char* codeName;
    const char* revision;
    int packageCode;
    int stockClock;
    float tdp;  // -1: not compared
};

TEST(IntelSandyBridge, NamesTheDumps) {
    const DumpCase cases[] = {
        // dump                                                                    machine   name                   class      code name             revision  package  stock  TDP
        {"@" + Instlat("GenuineIntel00206A7_SandyBridge2_CPUID.txt"),              "{}",     "Intel Core i7 2600",  0x1020101, "Sandy Bridge",       "D2",     0x1002D, 3400,  -1},
        {"@" + Instlat("GenuineIntel00306A9_IvyBridge_CPUID.txt"),                 "{}",     "Intel Core i7 3770K", 0x1020101, "Ivy Bridge",         "E1/L1",  0x1002D, 3500,  77},
        // An engineering sample's brand names no part: the counts and the clock do.
        {"@" + Instlat("GenuineIntel00206D5_SandyBridgeEP_CPUID.txt"),             "{}",     "Intel Xeon E5 2670",  0x1020103, "Sandy Bridge-EP/EX", "C0",     0x1002E, 2600,  -1},
        // Without registers there is no platform id, so no branch names the
        // part: the brand's series and number do.
        {"@" + Libcpuid("intel-core-i5-2400-cpu.test"),                            "{}",     "Intel Core i5 2400",  0x1020100, "Sandy Bridge",       "D2",     -1,      3100,  -1},
        {"@" + Libcpuid("intel-core-i5-2400-cpu.test"),                            kDesktop, "Intel Core i5 2400",  0x1020105, "Sandy Bridge",       "D2",     0x1002D, 3100,  -1},
        {"@" + Libcpuid("intel-core-i7-4930k-cpu.test"),                           "{}",     "Intel Core i7 4930K", 0x1020100, "Ivy Bridge-E/EP",    "S0/S1",  -1,      3400,  -1},
        {"@" + Libcpuid("intel-core-i7-4930k-cpu.test"),                           kDesktop, "Intel Core i7 4930K", 0x1020101, "Ivy Bridge-E",       "S0/S1",  0x1002E, 3400,  -1},
        // The other dumps of the collection, named as their brand strings say.
        {"@" + Libcpuid("intel-core-i7-2600-cpu.test"),                            kDesktop, "Intel Core i7 2600",  0x1020101, "Sandy Bridge",       "D2",     0x1002D, 3400,  -1},
        {"@" + Libcpuid("intel-core-i7-2600k-cpu.test"),                           kDesktopTurbo, "Intel Core i7 2600K", 0x1020101, "Sandy Bridge",       "D2",     0x1002D, 3400,  -1},
        {"@" + Libcpuid("intel-celeron-cpu-g540.test"),                            kDesktop, "Intel Celeron G540",  0x1020108, "Sandy Bridge",       "G1/Q0",     0x1002D, 2500,  -1},
        {"@" + Libcpuid("intel-core-i7-3930k-cpu.test"),                           kDesktop, "Intel Core i7 3930K", 0x1020101, "Sandy Bridge-E",     "C2",     0x1002E, 3200,  -1},
        {"@" + Libcpuid("intel-core-i7-3960x-cpu.test"),                           kDesktop, "Intel Core i7 3960X", 0x1020102, "Sandy Bridge-E",     "C1",     0x1002E, 3300,  -1},
        {"@" + Libcpuid("intel-core-i7-3770k-cpu.test"),                           kDesktop, "Intel Core i7 3770K", 0x1020101, "Ivy Bridge",         "E1/L1",  0x1002D, 3500,  -1},
        {"@" + Libcpuid("intel-core-i5-3570k-cpu.test"),                           kDesktop, "Intel Core i5 3570K", 0x1020105, "Ivy Bridge",         "E1/L1",  0x1002D, 3400,  -1},
        {"@" + Libcpuid("intel-core-i3-3220t-cpu.test"),                           kDesktop, "Intel Core i3 3220T", 0x1020104, "Ivy Bridge",         "L1",     0x1002D, 2800,  -1},
        {"@" + Libcpuid("intel-celeron-cpu-g1610.test"),                           kDesktop, "Intel Celeron G1610", 0x1020108, "Ivy Bridge",         "P0",     0x1002D, 2600,  -1},
    };
    for (const DumpCase& c : cases) {
        // The trace holds the machine as well as the dump, because the dump alone does not tell
        // two rows of the same processor apart.
        SCOPED_TRACE(c.cpuid + " " + c.machineJson);
        Identified n = IdentifyDump(c.machineJson, c.cpuid);
        // Without this family's object the other fields say nothing about it, so the test stops
        // here. ASSERT_TRUE leaves the whole test body, so the rows after a failing one are not
        // run.
        ASSERT_TRUE(n.sandyBridge) << n.name;
        EXPECT_EQ(n.name, c.name);
        EXPECT_EQ(n.classCode, c.classCode);
        EXPECT_EQ(n.codeName, c.codeName);
        EXPECT_EQ(n.revision, c.revision);
        EXPECT_EQ(n.packageCode, c.packageCode);
        EXPECT_EQ(n.stockClock, c.stockClock);
        // The process size is in micrometres and follows from the code name: each name that begins
        // with "Ivy" is a 22 nm part, the others are 32 nm.
        EXPECT_FLOAT_EQ(n.technology, n.codeName.starts_with("Ivy") ? 0.022f : 0.032f);
        if (c.tdp != -1) {
            EXPECT_EQ(n.tdp, c.tdp);
        }
    }
}

using cputest::CpuidLine;

// A processor with `threads` logical processors and `cores` cores per
// package, a 16-way level-3 cache of `l3` KB (leaf 4) and a brand string.
std::string Dump(uint32_t signature, int threads, int cores, int l3, const std::string& brand) {
    // Leaf 0 gives 4 as the highest basic leaf, so that leaf 4 below counts as present, and spells
    // "GenuineIntel" in EBX, EDX, ECX order; the arguments are in EAX, EBX, ECX, EDX order.
    std::string out = CpuidLine(0, 4, 0x756E6547, 0x6C65746E, 0x49656E69);
    // EBX bits 23:16 hold the logical processor count, which is valid only with EDX bit 28 set;
    // EDX bit 5 announces the model-specific registers. Four threads make EBX 0x00040000.
    out += CpuidLine(1, signature, static_cast<uint32_t>(threads) << 16, 0, 1u << 28 | 1u << 5);
    // EAX of leaf 4 holds the cores per package less one from bit 26 up, the cache level in bits
    // 7:5 and the type in bits 4:0, where 3 is unified. Four cores give 0x0C000063.
    const uint32_t level3 = static_cast<uint32_t>(cores - 1) << 26 | 3u << 5 | 3u;
    // 16 ways of 64-byte lines, each stored less one, make 1024 bytes per set, so the number of
    // sets equals the size in KB. For 6144 KB there are 6144 sets and ECX is 0x17FF. Changing the
    // ways or the line size would break this shortcut.
    out += CpuidLine(4, level3, 15u << 22 | 63u, static_cast<uint32_t>(l3 - 1), 0);
    // Cache type 0 ends the list of leaf 4, so the level-3 cache is the only one the made-up
    // processor describes.
    out += CpuidLine(4, 0, 0, 0, 0);
    return out + cputest::BrandLines(brand);
}

// The inputs of a made-up processor, then the answers expected. `threads` and `cores` are per
// package and `l3` is in KB, as Dump() takes them. `msr` is only the inside of the "msr" object,
// without braces; the test adds those.
struct NamingCase {
    const char* what;
    uint32_t signature;
    int threads, cores, l3;
    const char* brand;
    const char* msr;  // further registers of machine.json
    const char* name;
    CPU_CLASS classCode;
    const char* revision;
};

// Neighbouring rows often differ in a single input, so a wrong answer points at the rule that
// reads it. In 0x614, 0x168 is 360 eighths or 45 W, 0x208 is 65 W, 0x118 is 35 W and 0x228 is 69
// W. In 0xCE, bits 15:8 hold the ratio: 0xF00 is 15, for 1500 MHz, and 0x1D00 is 29. In 0x1AD,
// 0x1A is a turbo ratio of 26 and 0x18 one of 24.
TEST(IntelSandyBridge, OneFactDecidesTheName) {
    // 0x614 bits 14:0 are the TDP in 1/8 W. 0x1A0 with bit 38 clear: turbo is
    // enabled, which without the leaf-6 bit means the part has none.
    const NamingCase cases[] = {
        // what                                  signature threads cores l3    brand                                           registers                                          name                    class      revision
        {"desktop i5 at 2300 MHz, 45 W",          0x206A7, 4, 4, 6144, "Intel(R) Core(TM) i5-2500T CPU @ 2.30GHz",       R"("0x17": "0x0004000000000000", "0x614": "0x168")", "Intel Core i5 2500T",  0x1020105, "D2"},
        {"desktop i5 at 2300 MHz, not 45 W",      0x206A7, 4, 4, 6144, "Intel(R) Core(TM) i5-2500T CPU @ 2.30GHz",       R"("0x17": "0x0004000000000000", "0x614": "0x208")", "Intel Core i5 2500T",  0x1020105, "D2"},  // the brand's number; no row's
        {"desktop part without turbo: Core i3",   0x206A7, 4, 2, 3072, "Intel(R) Core(TM) i3-2105 CPU @ 3.10GHz",        R"("0x17": "0x0004000000000000", "0x1A0": "0x850089")", "Intel Core i3 2105", 0x1020104, "G1/Q0"},
        {"mobile i7, maximum turbo ratio 26",     0x206A7, 4, 2, 4096, "Intel(R) Core(TM) i7-2617M CPU @ 1.50GHz",       R"("0x17": "0x0010000000000000", "0xCE": "0xF00", "0x1AD": "0x1A")", "Intel Core i7 2617M", 0x1020101, "G1/Q0"},
        {"mobile i7, maximum turbo ratio 24",     0x206A7, 4, 2, 4096, "Intel(R) Core(TM) i7-2610UE CPU @ 1.50GHz",      R"("0x17": "0x0010000000000000", "0xCE": "0xF00", "0x1AD": "0x18")", "Intel Core i7 2610UE", 0x1020101, "G1/Q0"},
        {"mobile i7 Extreme replaces the name",   0x206A7, 8, 4, 8192, "Intel(R) Core(TM) i7-2920XM CPU @ 2.50GHz",      R"("0x17": "0x0010000000000000")",                   "Intel Core i7 Extreme 2920XM", 0x1020102, "D2"},
        // Ivy Bridge desktop, stepping 9: the part number names the die.
        {"3570K keeps the combined revision",     0x306A9, 4, 4, 6144, "Intel(R) Core(TM) i5-3570K CPU @ 3.40GHz",       R"("0x17": "0x0004000000000000")",                   "Intel Core i5 3570K",  0x1020105, "E1/L1"},
        {"3570 is the N0 die",                    0x306A9, 4, 4, 6144, "Intel(R) Core(TM) i5-3570 CPU @ 3.40GHz",        R"("0x17": "0x0004000000000000")",                   "Intel Core i5 3570",   0x1020105, "N0"},
        {"the die mark needs stepping 9",         0x306A8, 4, 4, 6144, "Intel(R) Core(TM) i5-3570 CPU @ 3.40GHz",        R"("0x17": "0x0004000000000000")",                   "Intel Core i5 3570",   0x1020105, "E0/L0"},
        {"3470T at 35 W is the L1 die",           0x306A9, 4, 4, 6144, "Intel(R) Core(TM) i5-3470T CPU @ 2.90GHz",       R"("0x17": "0x0004000000000000", "0x614": "0x118", "0xCE": "0x1D00")", "Intel Core i5 3470T",  0x1020105, "L1"},
        {"3 MB part holding 3470T: i5, no number", 0x306A9, 4, 2, 3072, "Intel(R) Core(TM) i5-3470T CPU @ 2.90GHz",      R"("0x17": "0x0004000000000000", "0xCE": "0x1D00")",                   "Intel Core i5 3470T",  0x1020105, "L1"},
        {"Pentium G2010 is the L1 die",           0x306A9, 2, 2, 3072, "Intel(R) Pentium(R) CPU G2010 @ 2.80GHz",        R"("0x17": "0x0004000000000000")",                   "Intel Pentium G2010",  0x1020107, "L1"},
        {"other Pentiums are the P0 die",         0x306A9, 2, 2, 3072, "Intel(R) Pentium(R) CPU G2020 @ 2.90GHz",        R"("0x17": "0x0004000000000000", "0xCE": "0x1D00")",                   "Intel Pentium G2020",  0x1020107, "P0"},
        {"a two-core Celeron is the P0 die",      0x306A9, 2, 2, 2048, "Intel(R) Celeron(R) CPU G1620 @ 2.70GHz",        R"("0x17": "0x0004000000000000")",                   "Intel Celeron G1620",  0x1020108, "P0"},
        {"Xeon E3 v2 by TDP",                     0x306A9, 8, 4, 8192, "Intel(R) Xeon(R) CPU E3-1240 V2 @ 3.40GHz",      R"("0x17": "0x0004000000000000", "0x614": "0x228")", "Intel Xeon E3 1240 v2", 0x1020103, "E1/L1"},
    };
    for (const NamingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The three closing braces end "msr", "cpu" and the whole object. The processor goes in as
        // dump text, so it has no "@" in front.
        Identified n = IdentifyDump(std::string(R"({"cpu": {"msr": {)") + c.msr + "}}}",
                                    Dump(c.signature, c.threads, c.cores, c.l3, c.brand));
        EXPECT_EQ(n.name, c.name);
        EXPECT_EQ(n.classCode, c.classCode);
        EXPECT_EQ(n.revision, c.revision);
    }
}

// A brand string without one of the listed clocks (2.90 GHz is not among
// them) takes the clock from MSR 0xCE's ratio; a ratio of 0 is no clock.
TEST(IntelSandyBridge, StockClockFromTheRatio) {
    // Only the value of 0xCE changes between the rows; the brand string and the platform id stay
    // the same, so a different clock can come only from the ratio.
    struct Case {
        const char* ratioRegister;
        int stockClock;
    };
    // 0x1D00 has 0x1D, or 29, in bits 15:8, and 29 times 100 MHz is 2900. A zero ratio must give
    // the unknown value -1 and not a clock of 0 MHz.
    const Case cases[] = {
        {"0x1D00", 2900},
        {"0x0", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratioRegister);
        Identified n = IdentifyDump(std::string(R"({"cpu": {"msr": {"0x17": "0x0004000000000000", "0xCE": ")") +
                                        c.ratioRegister + "\"}}}",
                                    Dump(0x306A9, 2, 2, 3072, "Intel(R) Pentium(R) CPU G2020 @ 2.90GHz"));
        EXPECT_EQ(n.stockClock, c.stockClock);
    }
}

// The registers of a simulated PCI machine that the identification reads.
using bridgetest::Fn;

// A configuration read of one register that fails, as a function behind a
// bridge that stops answering would.
class FailingRegister : public machine::sim::ConfigModel {
public:
    // The casts narrow plain numbers to the byte fields of the address; the callers pass small
    // constants that fit.
    FailingRegister(int bus, int device, int function, uint32_t reg) : reg_(reg) {
        at_.bus = static_cast<uint8_t>(bus);
        at_.device = static_cast<uint8_t>(device);
        at_.function = static_cast<uint8_t>(function);
    }
    // Decides by address and range alone: an access to the chosen function that covers the
    // register fails, and every other one is passed on.
    Result Access(machine::sim::SimPci&, const machine::PciAddress& at, uint32_t offset, uint8_t*, size_t length, bool,
                  machine::sim::PciRoute) override {
        bool same = at.bus == at_.bus && at.device == at_.device && at.function == at_.function;
        // The register is hit when it lies in the half-open range from offset to offset + length.
        // With 0xE8 chosen, four bytes at 0xE8 fail, while four bytes at 0xE0 or 0xE4 pass, since
        // the latter end just before it. So the capability at 0xE0 stays readable when the fuses
        // are not.
        return same && offset <= reg_ && reg_ < offset + length ? Result::Fail : Result::Pass;
    }

private:
    machine::PciAddress at_;
    uint32_t reg_;
};

// Keeps the machine together with what was identified on it; the machine lives until the caller
// drops the result. When it was not ready, `identified` still has its defaults.
struct PciRun {
    std::unique_ptr<pcitest::PciMachine> machine;
    Identified identified;
};

// Puts a processor dump on a machine with the given PCI functions, scans the bus and identifies
// the first processor. `msrJson` is the inside of the "msr" object, as in NamingCase, and an empty
// one adds no registers. `failHostFuses` makes register 0xE8 of 00:00.0 unreadable.
PciRun IdentifyOnPci(const std::vector<Fn>& functions, const std::string& cpuidPath, const std::string& msrJson,
                     bool failHostFuses = false) {
    PciRun run;
    // Unlike IdentifyDump, this passes only the "cpu" member, without the braces of the whole
    // object around it.
    run.machine = pcitest::PciMachine::FromText(bridgetest::Dump(functions), "", cpuidPath,
                                                msrJson.empty() ? "" : R"("cpu": {"msr": {)" + msrJson + "}}");
    EXPECT_TRUE(run.machine->Ready()) << run.machine->Error();
    if (!run.machine->Ready()) return run;
    // The failing register is put in place before the scan and the identification, so that neither
    // can read the fuses first.
    if (failHostFuses) run.machine->Pci()->AddModel(std::make_unique<FailingRegister>(0, 0, 0, 0xE8));
    run.machine->Interface()->ScanBus();
    run.identified = IdentifyHere();
    return run;
}

// The processor and its mobile platform id are the same in each row; only the host bridge differs.
// Package 0x1004E needs three things at once: the low byte of 0xE0 is 9, 0xE8 can be read, and its
// bit 19 is set. If one of them is missing, the answer falls back to 0x10035.
TEST(IntelSandyBridge, HostBridgeTellsTheMobilePackages) {
    struct Case {
        const char* what;
        std::vector<Fn> functions;
        bool failFuses;
        int packageCode;
    };
    // A display function (base class 3) and nothing at 00:00.0: the bus is not empty, but it has
    // no host bridge to ask.
    const Fn other{"00:02.0", 0x8086, 0x0116, 9, {}, 3, 0};
    const Case cases[] = {
        // what                                       functions                                                                fail 0xE8  package
        {"capability 9, ball-grid bit set",           {{"00:00.0", 0x8086, 0x0104, 9, {{0xE0, 0x010C0009}, {0xE8, 1u << 19}}}}, false, 0x1004E},
        {"capability 9, ball-grid bit clear",         {{"00:00.0", 0x8086, 0x0104, 9, {{0xE0, 0x010C0009}, {0xE8, 0}}}},        false, 0x10035},
        {"another capability: the fuses do not count", {{"00:00.0", 0x8086, 0x0104, 9, {{0xE0, 0x010C0005}, {0xE8, 1u << 19}}}}, false, 0x10035},
        {"no host bridge: 0xE0 cannot be read",       {other},                                                                   false, 0x10035},
        {"0xE8 cannot be read",                       {{"00:00.0", 0x8086, 0x0104, 9, {{0xE0, 0x010C0009}, {0xE8, 1u << 19}}}}, true,  0x10035},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PciRun run = IdentifyOnPci(c.functions, Instlat("GenuineIntel00206A7_SandyBridge2_CPUID.txt"), kMobileMsr,
                                   c.failFuses);
        EXPECT_EQ(run.identified.packageCode, c.packageCode);
        // A missing or unreadable host bridge may change the package but not the mobile flag,
        // which stays 1 in each row.
        EXPECT_EQ(run.identified.mobile, 1);
    }
}

// Worked through, 0xD4 = 0xFFFFFFF3 keeps 3 and gives 20 + 3 x 4 = 32, 6 gives 44 and 1 gives 24.
// For 0x80, 0xFFFFFFC8 keeps 0x48, which is 72. The set upper bits make a missing mask show. In
// the last but one row both kinds of agent are present, and the one read later replaces the 32.
TEST(IntelSandyBridge, ServerPartsReadTheQpiAgentsBusMultiplier) {
    struct Case {
        const char* what;
        std::vector<Fn> functions;
        int busMultiplier;
    };
    // 0xD4 bits 2:0 count steps of 4 from 20; 0x80 bits 6:0 are the multiplier.
    const Case cases[] = {
        // what                                   functions                                                                                   multiplier
        {"Sandy Bridge-EP link 0",                {{"7f:08.0", 0x8086, 0x3C80, 7, {{0xD4, 0xFFFFFFF3}}, 8, 0x80}},                              32},
        {"all three code bits",                   {{"7f:08.0", 0x8086, 0x3C80, 7, {{0xD4, 0x6}}, 8, 0x80}},                                     44},
        {"link 1 only when there is no link 0",   {{"7f:09.0", 0x8086, 0x3C90, 7, {{0xD4, 1}}, 8, 0x80}},                                        24},
        {"link 0 wins over link 1",               {{"7f:08.0", 0x8086, 0x3C80, 7, {{0xD4, 3}}, 8, 0x80}, {"7f:09.0", 0x8086, 0x3C90, 7, {{0xD4, 1}}, 8, 0x80}}, 32},
        {"Ivy Bridge-EP's agent is read last",    {{"7f:08.0", 0x8086, 0x3C80, 7, {{0xD4, 3}}, 8, 0x80}, {"ff:08.0", 0x8086, 0x0E80, 4, {{0x80, 0xFFFFFFC8}}, 8, 0x80}}, 72},
        {"no agent",                              {{"00:00.0", 0x8086, 0x3C00, 7, {}}},                                                       -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PciRun run = IdentifyOnPci(c.functions, Instlat("GenuineIntel00206D5_SandyBridgeEP_CPUID.txt"), "");
        EXPECT_EQ(run.identified.busMultiplier, c.busMultiplier);
        // The name must not depend on the agents: it is the same with link 0, with link 1 and with
        // none.
        EXPECT_EQ(run.identified.name, "Intel Xeon E5 2670");
    }
}

// The 4930K dump with its topology leaf claiming `cores` cores of two threads.
std::string WithCores(const std::string& path, int cores) {
    // EBX of the topology leaf counts logical processors, hence two per core, in eight hex digits
    // as the dump writes them: ten cores give "00000014", fifteen "0000001e".
    char ebx[16];
    std::snprintf(ebx, sizeof ebx, "%08x", cores * 2);
    // Matches subleaf 1 of leaf 11 (0xB) and captures its EAX, which is kept; only the EBX after
    // it is replaced. The pattern is built once, as it is the same for each call.
    static const std::regex kPackageLevel(R"(intel_fn11\[1\]=([0-9a-f]{8}) [0-9a-f]{8})");
    // The blank after $1 separates the two registers and also ends the group number; with the
    // digits directly behind it, "$10" would be read as another group. If the line is not found,
    // the text comes back unchanged and the core count stays that of the dump.
    return std::regex_replace(ReadFile(path), kPackageLevel, std::string("intel_fn11[1]=$1 ") + ebx);
}

// The core count selects the die and the field in the uncore then selects its stepping. With six
// cores, 34 is S0 and 50 is S1, and a value that is not listed, or no PCU function, leaves the
// combined "S0/S1". With fifteen cores even a field of 34 gives an empty revision.
TEST(IntelSandyBridge, IvyBridgeEPRevisionFromTheUncore) {
    struct Case {
        const char* what;
        int cores;
        bool pcu;             // the PCU function 3 is there
        uint32_t dieStepping; // bits 24:19 of its register 0x94
        const char* revision;
    };
    const Case cases[] = {
        // what                          cores PCU    field  revision
        {"six cores, field 34",          6,    true,  34,    "S0"},
        {"six cores, field 50",          6,    true,  50,    "S1"},
        {"six cores, another field",     6,    true,  7,     "S0/S1"},
        {"no PCU function",              6,    false, 0,     "S0/S1"},
        {"ten cores, field 48",          10,   true,  48,    "M1"},
        {"fifteen cores: no die listed", 15,   true,  34,    ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The process id keeps test runs at the same time apart. Rows with the same core count
        // share a name, which works because each row removes its file before the next one writes
        // it.
        std::string dir = ::testing::TempDir() + "/sandy-bridge-ep-" + std::to_string(getpid()) + "-" +
                          std::to_string(c.cores) + ".test";
        {
            // The stream is closed at the end of this block, so the whole text is on disk before
            // IdentifyOnPci opens the file.
            std::ofstream out(dir, std::ios::binary);
            out << WithCores(Libcpuid("intel-core-i7-4930k-cpu.test"), c.cores);
        }
        std::vector<Fn> functions = {{"00:00.0", 0x8086, 0x0E00, 4, {}}};
        // The field is shifted to bit 19 and the three lowest bits are set as well, so reading the
        // register without shift and mask gives a wrong number. A field of 34 makes 0x01100007.
        if (c.pcu) functions.push_back({"ff:0a.3", 0x8086, 0x0EC3, 4, {{0x94, c.dieStepping << 19 | 0x7}}, 8, 0x80});
        PciRun run = IdentifyOnPci(functions, dir, "");
        EXPECT_EQ(run.identified.revision, c.revision);
        // No registers are given, so there is no platform id and the code name stays the combined
        // one, as for the same dump on "{}" in NamesTheDumps.
        EXPECT_EQ(run.identified.codeName, "Ivy Bridge-E/EP");
        // The checks above are EXPECT and not ASSERT, so a mismatch still reaches this line and
        // the file does not stay behind.
        std::remove(dir.c_str());
    }
}

// Sandy Bridge has no slot that clears the thermal log: the base answer, and
// a logged thermal event stays logged.
TEST(IntelSandyBridge, LeavesTheThermalLogAlone) {
    simtest::SimMachine sim(kDesktop, {{"cpuid.txt", "@" + Instlat("GenuineIntel00206A7_SandyBridge2_CPUID.txt")}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    auto& cpu = *dynamic_cast<machine::sim::SimCpuFacility*>(sim.Machine().cpu.get());
    // Bit 31 marks the reading as valid, bits 22:16 hold 0x28, or 40 degrees below the limit, bit
    // 0 is the present throttling and bit 1 the log of it. Bit 1 is the one that a clearing call
    // would have to write.
    cpu.SetMsr(-1, 0x19C, 0x88280003);  // valid reading, throttling, logged
    cputest::OnFamily<Intel_Sandy_Bridge_Infos>(sim, [&](CCPUThread&, Intel_Sandy_Bridge_Infos& family) {
        // Logging starts only here, after the family object has been set up, so the log can hold
        // nothing but what ClearThermalLog itself does.
        cpu.SetLogging(true);
        EXPECT_EQ(family.ClearThermalLog(), 0);
        // The return value of 0 alone would not show that the register was left alone; the empty
        // log does.
        EXPECT_TRUE(cpu.TakeLog().empty());
    });
}

}  // namespace
