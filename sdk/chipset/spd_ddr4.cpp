// DDR4 modules (byte 2 = 12), and LPDDR4 (16), which shares the clock bytes
// and the manufacturer block but not the rest.
#include "sdk/chipset/spd_decode.h"
#include "sdk/core/codes.h"
#include "sdk/core/utils.h"

using namespace spd;

namespace {

struct Ddr4FormRow {
    uint8_t code;  // byte 3 bits 3-0
    const char* text;
    int formCode;   // -1: keep the record's value
    float widthMM;  // below 0: keep the record's value
};

constexpr Ddr4FormRow kDdr4Forms[] = {
    // code  text            form code  width
    {1, "RDIMM", 0x20001, 133.35f},
    {2, "UDIMM", 0x20002, 133.35f},
    {3, "SO-DIMM", 0x20003, 69.6f},
    {4, "LRDIMM", 0x20004, 133.35f},
    {5, "Mini-RDIMM", 0x20001, -1.0f},
    {6, "Mini-UDIMM", 0x20002, 80.0f},
    {8, "72b-SO-RDIMM", -1, -1.0f},
    {9, "72b-SO-DIMM", 0x20003, 69.6f},
    {12, "16b-SO-DIMM", 0x20003, 69.6f},
    {13, "32b-SO-DIMM", 0x20003, 69.6f},
};

// Byte 4 bits 3-0: SDRAM density in Mbit.
constexpr uint32_t kDdr4Density[10] = {256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 12288, 24576};

// Medium (0.125 ns) and fine (1 ps, signed) time bases.
double Time(const CModuleInfo* m, int mediumByte, int fineByte) {
    return Byte(m, mediumByte) * 0.125 + Signed(m, fineByte) * 0.001;
}

// The manufacturer block lives in the second 256-byte page.
void DecodeDDR4Maker(CModuleInfo* m) {
    if (m->spdLength < 512) return;
    CountedMaker(m, 320, 321, 15, false);
    Date(m, 323, 324, true);
    SerialNumber(m, 325);
    PartNumber(m, 329, 348);
    CountedMaker(m, 350, 351, 15, true);
}

// LPDDR4 keeps tCK where DDR4 does (byte 18 in 0.125 ns, fine byte 125), two
// transfers a clock. Its organisation, latency and timing bytes mean other
// things than DDR4's; read through DDR4's layout they give a tRCD of 0 and
// no CAS latency, so size, ranks, latencies and timings stay unknown. LPDDR4 has no code of
// its own among the memory types.
void DecodeLPDDR4(CModuleInfo* m) {
    FormatString(m->typeText, sizeof m->typeText, "LPDDR4");
    const double f = Divide(1000.0, Time(m, 18, 125));
    if (f > 0.0) {
        m->maxFrequency = TruncToU32(f + 0.5);
        FormatString(m->specText, sizeof m->specText, "LPDDR4-%u", TruncToU32(f * 2));
    }
    DecodeDDR4Maker(m);
}

}  // namespace

void CSPDInterface::DecodeDDR4(CModuleInfo* m) {
    if (Byte(m, 2) == 16) {
        DecodeLPDDR4(m);
        return;
    }
    FormatString(m->typeText, sizeof m->typeText, "DDR4");
    m->voltage = 1.2f;
    m->memoryType = MEMORY_DDR4;
    for (const auto& row : kDdr4Forms)
        if (row.code == (Byte(m, 3) & 0x0F)) {
            FormatString(m->formText, sizeof m->formText, "%s", row.text);
            if (row.formCode != -1) m->formCode = row.formCode;
            if (row.widthMM >= 0.0f) m->widthMM = row.widthMM;
        }
    int densityCode = Byte(m, 4) & 0x0F;
    uint64_t densityMbit = densityCode <= 9 ? kDdr4Density[densityCode] : 0;
    int deviceWidth = (Byte(m, 12) & 7) <= 3 ? 4 << (Byte(m, 12) & 7) : 0;
    m->ranks = (Byte(m, 12) >> 3 & 7) + 1;
    // Stacked (3DS) packages multiply the package ranks by the dies.
    if ((Byte(m, 6) & 3) == 2) m->ranks *= (Byte(m, 6) >> 4 & 7) + 1;
    int busWidth = (Byte(m, 13) & 7) <= 3 ? 8 << (Byte(m, 13) & 7) : 0;
    if (densityMbit && deviceWidth && busWidth)
        m->sizeMB = ClampMB(static_cast<uint64_t>(busWidth / deviceWidth) * (densityMbit / 8) *
                            static_cast<uint64_t>(m->ranks));
    m->thermalSensorBit = Byte(m, 14) >> 7;

    double tCK = Time(m, 18, 125);
    double f = Divide(1000.0, tCK);
    if (f > 0.0) {
        m->maxFrequency = TruncToU32(f + 0.5);
        m->pcRating = PCRating(f);
        // Truncated, not rounded: tCK 0.938 ns reads "DDR4-2132".
        FormatString(m->specText, sizeof m->specText, "DDR4-%u", TruncToU32(f * 2));
    }
    AddCASRows(m, Byte(m, 20) | Byte(m, 21) << 8 | (Byte(m, 22) & 3) << 16, 18, 7.0f, 1.0f);
    CASFrequenciesFromTAA(m, Time(m, 24, 123), f);
    LastCASLatency(m);
    m->tRCD = static_cast<float>(Time(m, 25, 122));
    m->tRP = static_cast<float>(Time(m, 26, 121));
    m->tRAS = static_cast<float>(((Byte(m, 27) & 0x0F) << 8 | Byte(m, 28)) * 0.125);
    m->tRC = static_cast<float>(((Byte(m, 27) >> 4) << 8 | Byte(m, 29)) * 0.125);

    DecodeDDR4Maker(m);
}
