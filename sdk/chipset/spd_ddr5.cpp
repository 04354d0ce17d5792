// DDR5 modules (byte 2 = 18, and 20 for the NVDIMM-P form of the same
// layout), and LPDDR5 (19), which shares only the manufacturer block.
#include "sdk/chipset/spd_decode.h"
#include "sdk/core/codes.h"
#include "sdk/core/utils.h"

using namespace spd;

namespace {

struct Ddr5FormRow {
    uint8_t code;  // byte 3 bits 3-0
    const char* text;
};

constexpr Ddr5FormRow kDdr5Forms[] = {
    // code  text
    {1, "RDIMM"}, {2, "UDIMM"}, {3, "SO-DIMM"}, {4, "LRDIMM"}, {8, "SO-RDIMM"}, {10, "DDIMM"},
};

// Byte 4 bits 4-0: density per die in Gbit (0 unknown); bits 7-5: dies.
constexpr uint32_t kDdr5Density[9] = {0, 4, 8, 12, 16, 24, 32, 48, 64};
constexpr uint32_t kDdr5Dies[8] = {1, 2, 2, 4, 8, 16, 0, 0};

void DecodeDDR5Maker(CModuleInfo* m) {
    CountedMaker(m, 512, 513, 15, false);
    Date(m, 515, 516, true);
    SerialNumber(m, 517);
    PartNumber(m, 521, 550);  // 30 characters
    CountedMaker(m, 552, 553, 15, true);
}

// LPDDR5 keeps its clock as LPDDR4 does, not in DDR5's picoseconds: tCK in
// byte 18 (0.125 ns) corrected by the signed picoseconds of byte 125. That
// is the command clock; at the four-to-one write-clock ratio of the LPDDR5
// speeds it carries eight transfers (0.938 ns: LPDDR5-8533). Organisation,
// latencies and timings are laid out apart from DDR5's and stay unknown.
void DecodeLPDDR5(CModuleInfo* m) {
    FormatString(m->typeText, sizeof m->typeText, "LPDDR5");
    const double f = Divide(1000.0, Byte(m, 18) * 0.125 + Signed(m, 125) * 0.001);
    if (f > 0.0) {
        m->maxFrequency = TruncToU32(f + 0.5);
        FormatString(m->specText, sizeof m->specText, "LPDDR5-%u", TruncToU32(f * 8));
    }
    DecodeDDR5Maker(m);
}

}  // namespace

void CSPDInterface::DecodeDDR5(CModuleInfo* m) {
    if (Byte(m, 2) == 19) {
        DecodeLPDDR5(m);
        return;
    }
    FormatString(m->typeText, sizeof m->typeText, "DDR5");
    m->voltage = 1.1f;
    m->memoryType = MEMORY_DDR5;
    for (const auto& row : kDdr5Forms)
        if (row.code == (Byte(m, 3) & 0x0F)) FormatString(m->formText, sizeof m->formText, "%s", row.text);
    int densityCode = Byte(m, 4) & 0x1F;
    uint64_t densityGbit = densityCode <= 8 ? kDdr5Density[densityCode] : 0;
    uint64_t dies = kDdr5Dies[Byte(m, 4) >> 5];
    uint64_t deviceWidth = (Byte(m, 6) >> 5) <= 3 ? 4u << (Byte(m, 6) >> 5) : 0;
    uint64_t packageRanks = (Byte(m, 234) >> 3 & 7) + 1;
    int subCode = Byte(m, 235) >> 5 & 3;
    uint64_t subChannels = subCode <= 1 ? subCode + 1 : 0;
    uint64_t busWidth = (Byte(m, 235) & 7) <= 3 ? 8u << (Byte(m, 235) & 7) : 0;
    if (densityGbit && dies && deviceWidth && subChannels && busWidth)
        m->sizeMB = ClampMB(densityGbit * 128 * (busWidth / deviceWidth) * packageRanks * subChannels * dies);

    // Times are in picoseconds.
    double F = Divide(1000000.0, Word(m, 20));
    if (F > 0.0) {
        uint32_t n = TruncToU32(F / 100);
        m->maxFrequency = n * 100;
        m->pcRating = n * 200;
        FormatString(m->specText, sizeof m->specText, "DDR5-%u", n * 200);
    }
    AddCASRows(m, Word(m, 24), 16, 20.0f, 2.0f);
    CASFrequenciesFromTAA(m, Word(m, 30) / 1000.0, F);
    LastCASLatency(m);
    m->tRCD = Word(m, 32) / 1000.0f;
    m->tRP = Word(m, 34) / 1000.0f;
    m->tRAS = Word(m, 36) / 1000.0f;
    m->tRC = Word(m, 38) / 1000.0f;
    DecodeDDR5Maker(m);
}
