// Model-specific registers, firmware procedures and counters on simulated
// processors, through the real driver path.
#include <gtest/gtest.h>

#include "platform/machine/sim/cpu.h"
#include "sdk/core/root.h"
#include "sdk/cpu/cpu_infos.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/msr.h"
#include "tests/cpu/bound.h"
#include "tests/support/sim_machine.h"

namespace {

using cputest::OnProcessor;

// Checks register access, the caches of registers and firmware calls, the microcode revision and
// the counters against simulated processors built from a JSON profile and a short dump. Tests that
// go through the driver load the machine, start the driver, and then work on a thread bound by
// OnProcessor, because a register belongs to the processor the thread runs on. SimCpu bypasses the
// driver to change a register or collect the writes that reached it. The expected values also fix
// how failure looks: 0 or null as the answer, and all ones in a register object.
constexpr const char* kIntel =
    "CPUID 00000000: 0000000D-756E6547-6C65746E-49656E69\n"
    "CPUID 00000001: 000306C3-00100800-7FFAFBFF-BFEBFBFF\n";

machine::sim::SimCpuFacility& SimCpu(simtest::SimMachine& sim) {
    // Valid only for a machine whose cpu facility is the simulated one, since the cast is
    // dereferenced unchecked. The machine keeps ownership, so the reference must not outlive sim.
    return *dynamic_cast<machine::sim::SimCpuFacility*>(sim.Machine().cpu.get());
}

TEST(MSRRegister, BitsAndFailures) {
    // Processor 0 has an empty entry in "msr_per_cpu" and so keeps the common 0xF in 0x1A0;
    // processor 1 replaces it with 0xAB.
    simtest::SimMachine sim(R"({"cpu": {"logical_processors": 2,
        "msr": {"0x10A": 0, "0x1A0": "0xF", "0x19C": "0x8000000000000000", "0x1B": "0xFFFFFFFFFFFFFFFF"},
        "msr_per_cpu": [{}, {"0x1A0": "0xAB"}]}})",
                            {{"cpuid.txt", kIntel}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    SimCpu(sim).SetLogging(true);
    ASSERT_TRUE(OnProcessor(0, [] {
        MSR_Register zero(0x10A);
        EXPECT_EQ(zero.SetBit(35, 1), 1);
        EXPECT_EQ(zero.high, 0u) << "the object keeps the value read before the change";
        EXPECT_EQ(zero.low, 0u);

        MSR_Register low(0x1A0);
        // Clearing bit 3 of 0xF has to write 0x7, with the other bits carried over from the read.
        EXPECT_EQ(low.SetBit(3, 0), 1);

        MSR_Register top(0x19C);
        int bit = -1;
        // Bit 63 is bit 31 of the high dword. Bit 31, tested next, is the top bit of the low dword
        // and clear, so a mix-up of the halves would show.
        EXPECT_EQ(top.TestBit(63, &bit), 1);
        EXPECT_EQ(bit, 1);
        EXPECT_EQ(top.TestBit(31, &bit), 1);
        EXPECT_EQ(bit, 0);

        // A register whose value really is all ones cannot be told from a
        // failed read.
        MSR_Register ones(0x1B);
        EXPECT_EQ(ones.Read(), 0);
        MSR_Register missing(0x1234);
        EXPECT_EQ(missing.Read(), 0);
        EXPECT_EQ(missing.high, 0xFFFFFFFFu);
        EXPECT_EQ(missing.low, 0xFFFFFFFFu);
        // The read before the change fails, so nothing may be written.
        EXPECT_EQ(missing.SetBit(1, 1), 0);
        EXPECT_EQ(missing.TestBit(1, &bit), 0);
        MSR_Register none(-1);
        EXPECT_EQ(none.Read(), 0);
        EXPECT_EQ(none.Write(0, 0), 0);
    }));
    auto log = SimCpu(sim).TakeLog();
    // Only the two successful SetBit calls appear; the failed SetBit and the refused Write left no
    // entry.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].index, 0x10Au);
    EXPECT_EQ(log[0].value, 0x800000000ull) << "bit 35 is bit 3 of the high dword";
    EXPECT_EQ(log[1].index, 0x1A0u);
    EXPECT_EQ(log[1].value, 0x7u);

    // The register of the processor the thread is bound to.
    ASSERT_TRUE(OnProcessor(1, [] {
        MSR_Register r(0x1A0);
        // Inside the lambda a failed ASSERT leaves only the lambda, not the test.
        ASSERT_EQ(r.Read(), 1);
        EXPECT_EQ(r.low, 0xABu);
    }));
}

TEST(MSRRegister, WithoutTheDriverEverythingFails) {
    // The profile does hold 0x1A0, so the failures below come from the driver not being started
    // and not from an absent register.
    simtest::SimMachine sim(R"({"cpu": {"msr": {"0x1A0": 5}}})", {{"cpuid.txt", kIntel}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    MSR_Register r(0x1A0);
    EXPECT_EQ(r.Read(), 0);
    EXPECT_EQ(r.high, 0xFFFFFFFFu);
    EXPECT_EQ(r.low, 0xFFFFFFFFu);
    EXPECT_EQ(r.Write(0, 1), 0);
    int bit;
    EXPECT_EQ(r.TestBit(0, &bit), 0);
    PAL_Procedure p(6, 0, 0, 0);
    EXPECT_EQ(p.Call(), 0);
    CCPUThread record;
    EXPECT_EQ(record.GetMSR(0x1A0), nullptr);
}

TEST(MSRCache, FreshReadsAndNoCachingOfFailures) {
    simtest::SimMachine sim(R"({"cpu": {"msr": {"0x198": "0x1F00"}}})", {{"cpuid.txt", kIntel}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    // Declared outside the lambdas, so the cache lives on across the separate bound threads.
    CCPUThread record;
    ASSERT_TRUE(OnProcessor(0, [&] {
        EXPECT_EQ(record.GetMSR(0x1234), nullptr);
        EXPECT_EQ(record.GetMSR(0x1234), nullptr);
        // Neither failed call left an entry, so a register that becomes readable later is not
        // hidden by an old failure.
        EXPECT_EQ(record.msrCache->GetCount(), 0);
        MSR_Register* r = record.GetMSR(0x198);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->low, 0x1F00u);
    }));
    SimCpu(sim).SetMsr(0, 0x198, 0x2400);
    ASSERT_TRUE(OnProcessor(0, [&] {
        MSR_Register* again = record.GetMSR(0x198);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->low, 0x2400u) << "every call reads the register again";
        // The second read refreshed the existing entry and did not add another.
        EXPECT_EQ(record.msrCache->GetCount(), 1);
    }));
    // A cached register whose read now fails answers null and stays cached.
    SimCpu(sim).SetMsr(0, 0x198, ~0ull);
    // The register now holds all ones, which counts as a failed read, so the pointer is null
    // although the entry remains.
    ASSERT_TRUE(OnProcessor(0, [&] { EXPECT_EQ(record.GetMSR(0x198), nullptr); }));
    EXPECT_EQ(record.msrCache->GetCount(), 1);
}

struct BehaviourCase {
    const char* name;
    const char* entry;  // the "msr" value of register 0x1A4
    bool readable;
    uint64_t value;
    bool writable;
    // Not compared for a register that cannot be read, and neither is value.
    uint64_t afterWrite;  // what reads back after writing 0x99
};

// "fails" and "ignored" differ in what the writer learns: a refused write returns false, a dropped
// one returns true, and both leave 7 in the register.
const BehaviourCase kBehaviours[] = {
    // case                 entry                                   read   value   write  after
    {"plain value",         R"("0x42")",                            true,  0x42,   true,  0x99},
    {"read fails",          R"("fails")",                           false, 0,      false, 0},
    {"locked register",     R"({"value": 7, "write": "fails"})",    true,  7,      false, 7},
    {"write dropped",       R"({"value": 7, "write": "ignored"})",  true,  7,      true,  7},
};

TEST(SimulatedRegisters, BehavioursAProfileGives) {
    for (const auto& c : kBehaviours) {
        SCOPED_TRACE(c.name);
        simtest::SimMachine sim(std::string(R"({"cpu": {"msr": {"0x1A4": )") + c.entry + "}}}", {{"cpuid.txt", kIntel}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        // Calls the facility directly, so no driver is started here.
        machine::CpuFacility& cpu = *sim.Machine().cpu;
        uint64_t v = 0;
        EXPECT_EQ(cpu.ReadMsr(0, 0x1A4, &v), c.readable);
        if (c.readable) {
            EXPECT_EQ(v, c.value);
        }
        EXPECT_EQ(cpu.WriteMsr(0, 0x1A4, 0x99), c.writable);
        if (c.readable) {
            EXPECT_TRUE(cpu.ReadMsr(0, 0x1A4, &v));
            EXPECT_EQ(v, c.afterWrite);
        }
    }
}

struct MicrocodeCase {
    const char* name;
    const char* cpuid;
    const char* entry;
    bool driver;
    int expected;
};

// Signature 0x543 has 5 in its family field, bits 8 to 11.
constexpr const char* kFamily5 =
    "CPUID 00000000: 00000001-756E6547-6C65746E-49656E69\n"
    "CPUID 00000001: 00000543-00000000-00000000-008001BF\n";

// The revision is the high dword: 0x2800000000 holds 0x28. The "locked register" row already has
// that value and still expects -1, because a revision counts only after the register was written.
// In the stale row 0x11 must give way to 0x28.
const MicrocodeCase kMicrocode[] = {
    // case                              dump      register 0x8B                                      driver  revision
    {"revision after write and leaf 1",  kIntel,   R"({"microcode": "0x28"})",                        true,   0x28},
    {"stale value before the protocol",  kIntel,   R"({"microcode": "0x28", "value": "0x1100000000"})", true, 0x28},
    {"the write is refused",             kIntel,   R"({"microcode": "0x28", "write": "fails"})",      true,   -1},
    {"locked register",                  kIntel,   R"({"value": "0x2800000000", "write": "fails"})",  true,   -1},
    {"no register",                      kIntel,   R"("fails")",                                      true,   -1},
    {"family below 6",                   kFamily5, R"({"microcode": "0x28"})",                        true,   -1},
    {"no driver",                        kIntel,   R"({"microcode": "0x28"})",                        false,  -1},
};

TEST(MicrocodeRevision, UpdateSignatureProtocol) {
    for (const auto& c : kMicrocode) {
        SCOPED_TRACE(c.name);
        simtest::SimMachine sim(std::string(R"({"cpu": {"msr": {"0x8B": )") + c.entry + "}}}", {{"cpuid.txt", c.cpuid}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        if (c.driver) {
            ASSERT_TRUE(sim.StartDriver()) << sim.Error();
        }
        CCPUThread record;
        // The record is not filled from the dump, so the family is set by hand. Comparing pointers
        // is enough because the table stores these very constants.
        record.family = c.cpuid == kIntel ? 6 : 5;
        ASSERT_TRUE(OnProcessor(0, [&] { CCPUInfos::ReadMicrocodeRevision(&record); }));
        EXPECT_EQ(record.microcodeRevision, c.expected);
    }
}

struct CounterCase {
    const char* name;
    std::vector<double> values;
    // One entry for each of values, since the test reads both with the same index.
    std::vector<float> deltas;
};

// A delta needs a previous value above 0. With 0, 40, 45 the second update still gives -1, and the
// third gives 45 - 40 = 5. A falling counter is not clamped: 150 - 200 = -50.
const CounterCase kCounters[] = {
    // case                         updates            delta after each
    {"no delta before a previous",  {100, 150, 170},   {-1.0f, 50.0f, 20.0f}},
    {"a first value of 0 counts as none", {0, 40, 45}, {-1.0f, -1.0f, 5.0f}},
    {"a counter that went back",    {200, 150},        {-1.0f, -50.0f}},
};

TEST(Counter, DeltaPerUpdate) {
    for (const auto& c : kCounters) {
        SCOPED_TRACE(c.name);
        CCounter counter;
        EXPECT_EQ(counter.current, -1.0);
        EXPECT_EQ(counter.delta, -1.0f);
        for (size_t i = 0; i < c.values.size(); ++i) {
            counter.Update(c.values[i]);
            EXPECT_EQ(counter.current, c.values[i]);
            EXPECT_EQ(counter.delta, c.deltas[i]) << "update " << i;
        }
    }
}

TEST(PALProcedure, ArgumentsAndCallsThatFail) {
    // The eight numbers form four 64-bit arguments, low half first: 0x22 and 0x1 make 0x100000022.
    PAL_Procedure split(0x1C, 0, 0x22, 0x1, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(split.GetArgument(0), 0x1Cu);
    EXPECT_EQ(split.GetArgument(1), 0x100000022ull);
    EXPECT_EQ(split.GetArgument(3), ~0ull);
    // Indexes outside 0 to 3 answer all ones, the same as the real argument 3 above, so the value
    // alone does not show a bad index.
    EXPECT_EQ(split.GetArgument(4), ~0ull);
    EXPECT_EQ(split.GetArgument(-1), ~0ull);

    // No machine of this layer models an Itanium's firmware: the call fails
    // and nothing is cached.
    simtest::SimMachine sim("{}", {{"cpuid.txt", kIntel}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    CCPUThread_IA64 record;
    EXPECT_EQ(record.CallPAL(6, 0, 0, 0), nullptr);
    EXPECT_EQ(record.CallPAL(6, 0, 0, 0), nullptr);
    EXPECT_EQ(record.palCache->GetCount(), 0);
    EXPECT_EQ(record.FindPAL(6, 0, 0, 0), nullptr);
}

TEST(PALProcedure, CallsOfASimulatedItaniumAreCached) {
    // Each procedure lists four results with the status first: 0 for procedure 6, -2 for procedure
    // 9. Procedure 7 is left out on purpose for the check below.
    simtest::SimMachine sim(R"({"cpu": {"pal": {"0x6": [0, "0x1111", "0x2222", "0x123456789"],
                                                "0x9": [-2, 0, 0, 0]}}})",
                            {{"cpuid.txt", kIntel}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    CCPUThread_IA64 record;
    ASSERT_TRUE(OnProcessor(0, [&] {
        PAL_Procedure* p = record.CallPAL(6, 0, 0, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetResult(0), 0u);
        EXPECT_EQ(p->GetResult(3), 0x123456789ull);
        EXPECT_EQ(record.CallPAL(6, 0, 0, 0), p) << "called again through the cache";
        EXPECT_EQ(record.FindPAL(6, 0, 0, 1), nullptr) << "all four arguments key the cache";
        EXPECT_EQ(record.CallPAL(9, 0, 0, 0), nullptr) << "a nonzero status is a failure";
        EXPECT_EQ(record.CallPAL(7, 0, 0, 0), nullptr) << "an unimplemented procedure";
        // Built without the record, so the call bypasses the cache and its results can be looked
        // at after a failure, which CallPAL's null does not allow.
        PAL_Procedure direct(9, 0, 0, 0);
        EXPECT_EQ(direct.Call(), 0);
        EXPECT_EQ(direct.GetResult(0), static_cast<uint64_t>(-2)) << "the results still come back";
    }));
    // Of procedures 6, 9 and 7 only the successful one is kept, and calling it twice made a single
    // entry.
    EXPECT_EQ(record.palCache->GetCount(), 1);
}

}  // namespace
