// The firmware's table of processor states for K7 and K8 parts, found by
// its signature in the BIOS area and copied into every record's FID/VID
// control when the interface initialises. The table is built here byte by
// byte from its published layout: a 16-byte header (the signature
// "AMDK7PNOW!", table version, flags, settling time as a 16-bit word, a
// reserved byte, the number of state tables), then the first state table's
// 8-byte head (processor signature as a 32-bit word, bus speed, maximum FID,
// start VID, number of states) and its FID/VID byte pairs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sdk/core/root.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid.h"
#include "sdk/cpu/processor.h"
#include "tests/support/processor_dumps.h"
#include "tests/support/sim_machine.h"

namespace {

struct Pair {
    int fid, vid;
};

std::vector<uint8_t> Table(uint8_t states, const std::vector<Pair>& pairs) {
    std::vector<uint8_t> t = {
        'A',  'M',  'D',  'K',  '7',  'P',  'N', 'O', 'W', '!',  // signature
        0x12, 0x00, 0x64, 0x00, 0x00, 0x01,                      // version, flags, 100 us, reserved, one table
        0x4A, 0x0F, 0x00, 0x00, 0xC8, 0x0E, 0x02, states,
    };
    for (const Pair& p : pairs) {
        t.push_back(static_cast<uint8_t>(p.fid));
        t.push_back(static_cast<uint8_t>(p.vid));
    }
    return t;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X", v);
        out += b;
    }
    return out;
}

// A K8 machine with the BIOS area 0xE0000-0xEFFFF in memory and `table` at
// `at` (none when empty); the states every record's control holds after
// the interface's initialisation, one list per record.
std::vector<std::vector<Pair>> StatesAfterInit(const std::vector<uint8_t>& table, uint32_t at, int* records) {
    std::string regions = R"([{"base": "0xE0000", "size": 65536})";
    if (!table.empty()) {
        char base[16];
        std::snprintf(base, sizeof base, "0x%X", at);
        regions += std::string(R"(, {"base": ")") + base + R"(", "hex": ")" + Hex(table) + "\"}";
    }
    regions += "]";
    const std::string json = R"({"cpu": {"msr": {"0xC0010042": "0x1E000812000E0A0C"}}, "memory": {"regions": )" +
                             regions + "}}";
    simtest::SimMachine sim(json, {{"cpuid.txt", simtest::FromFile(cputest::AmdDumpPath("AuthenticAMD0000F4A_K8_Clawhammer_CPUID.txt"))}});
    std::vector<std::vector<Pair>> out;
    EXPECT_TRUE(sim.Loaded()) << sim.Error();
    if (!sim.Loaded()) return out;
    EXPECT_TRUE(sim.StartDriver()) << sim.Error();
    {
        CCPUInterface cpu(0);
        EXPECT_EQ(cpu.Init(), 1);
        EXPECT_EQ(static_cast<uint32_t>(cpu.GetProcessor(0)->GetClassCode()) & 0xFFFFFF00u, CPU_CLASS_K8);
        *records = 0;
        CTListIterator<CCPUThread> it(cpu.threadList);
        for (CCPUThread* r = it.First(); r; r = it.Next()) {
            FIDVID_Control* control = r->GetFIDVIDControl();
            if (!control) continue;
            ++*records;
            std::vector<Pair> states;
            for (int i = 0; i < control->pstateCount; ++i) {
                states.push_back({control->pstates[i].ratioCode, control->pstates[i].vidCode});
                EXPECT_EQ(control->pstates[i].extra, -1);
            }
            out.push_back(states);
        }
    }
    ZARVOSDK::DeleteInstance();
    return out;
}

bool Same(const std::vector<Pair>& a, const std::vector<Pair>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].fid != b[i].fid || a[i].vid != b[i].vid) return false;
    return true;
}

TEST(BiosPStateTable, EveryRecordGetsTheTablesStates) {
    const std::vector<Pair> pairs = {{0x0E, 0x02}, {0x0A, 0x06}, {0x02, 0x12}};
    int records = 0;
    auto states = StatesAfterInit(Table(3, pairs), 0xE1230, &records);
    ASSERT_GE(records, 1);
    for (const auto& s : states) EXPECT_TRUE(Same(s, pairs)) << s.size() << " states";
}

TEST(BiosPStateTable, NoTableLeavesTheControlsAlone) {
    int records = 0;
    auto states = StatesAfterInit({}, 0, &records);
    ASSERT_GE(records, 1);
    for (const auto& s : states) EXPECT_TRUE(s.empty()) << s.size() << " states";
}

// A count that runs past the end of the BIOS block is cut to the pairs the
// block holds: the table at 0xEFFE0 leaves room for four pairs.
TEST(BiosPStateTable, CountPastTheBlockIsCut) {
    const std::vector<Pair> pairs = {{0x0E, 0x02}, {0x0C, 0x04}, {0x0A, 0x06}, {0x08, 0x08}};
    int records = 0;
    auto states = StatesAfterInit(Table(0xFF, pairs), 0xEFFE0, &records);
    ASSERT_GE(records, 1);
    for (const auto& s : states) EXPECT_TRUE(Same(s, pairs)) << s.size() << " states";
}

}  // namespace
