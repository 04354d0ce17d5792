// DDR3 modules (byte 2 = 11).
#include "sdk/chipset/spd_decode.h"
#include "sdk/core/codes.h"
#include "sdk/core/utils.h"

using namespace spd;

namespace {

struct DimmFormRow {
    uint8_t code;  // byte 3 bits 3-0
    const char* text;
    int formCode;
    float widthMM;
};

constexpr DimmFormRow kDdr3Forms[] = {
    // code  text          form code  width
    {1, "RDIMM", 0x20001, 133.35f},
    {2, "UDIMM", 0x20002, 133.35f},
    {3, "SO-DIMM", 0x20003, 67.6f},
    {4, "Micro-DIMM", 0x20004, 45.5f},
    {5, "Mini-RDIMM", 0x20005, 82.0f},
    {6, "Mini-UDIMM", 0x20006, 82.0f},
};

// Byte 7 bits 5-3: ranks; 5 to 7 are reserved.
constexpr int kDdr3Ranks[8] = {1, 2, 3, 4, 8, -1, -1, -1};

}  // namespace

namespace spd {

// Both keys must match a row exactly. The clock is the rounded maxFrequency and tAA is the raw
// byte 16, without its fine correction. A tCK of 1.5 ns gives 667, so a tAA byte of 108 (13.5 ns)
// finds "H" and the text becomes "PC3-10700H". Any other pair returns null and the text gets no
// letter.
const char* Ddr3SpeedBinLetter(uint32_t clock, uint8_t tAA) {
    struct BinRow {
        uint32_t clock;  // MHz
        uint8_t tAA;     // minimum CAS latency time in 1/8 ns
        const char* letter;
    };
    static constexpr BinRow kBins[] = {
        // clock  tAA  bin
        {400, 100, "D"}, {400, 120, "E"},                                    // DDR3-800
        {533, 90, "E"},  {533, 105, "F"}, {533, 120, "G"},                   // DDR3-1066
        {667, 84, "F"},  {667, 96, "G"},  {667, 108, "H"}, {667, 120, "J"},  // DDR3-1333
        {800, 80, "G"},  {800, 90, "H"},  {800, 100, "J"}, {800, 110, "K"},  // DDR3-1600
    };
    for (const auto& row : kBins)
        if (row.clock == clock && row.tAA == tAA) return row.letter;
    return nullptr;
}

}  // namespace spd

// Fills the record from fixed offsets. Fields that depend on the medium time base are written only
// when that base is positive; otherwise they keep the values they had.
void CSPDInterface::DecodeDDR3(CModuleInfo* m) {
    FormatString(m->typeText, sizeof m->typeText, "DDR3");
    m->voltage = 1.5f;
    m->memoryType = MEMORY_DDR3;
    // Byte 6: bit 1 operable at 1.35 V, bit 2 at 1.25 V; the record keeps
    // the lowest level.
    if (Byte(m, 6) & 2) {
        FormatString(m->typeText, sizeof m->typeText, "DDR3L");
        m->voltage = 1.35f;
    }
    if (Byte(m, 6) & 4) {
        FormatString(m->typeText, sizeof m->typeText, "DDR3U");
        m->voltage = 1.25f;
    }
    // A code without a row leaves text, form code and width as they were.
    for (const auto& row : kDdr3Forms)
        if (row.code == (Byte(m, 3) & 0x0F)) {
            FormatString(m->formText, sizeof m->formText, "%s", row.text);
            m->formCode = row.formCode;
            m->widthMM = row.widthMM;
        }
    m->banks = 8u << (Byte(m, 4) >> 4 & 7);
    // Codes above 3 are replaced by 0, the record's value for an unknown count.
    if ((Byte(m, 4) >> 4 & 7) > 3) m->banks = 0;
    int densityCode = Byte(m, 4) & 0x0F;
    uint64_t densityMbit = densityCode <= 9 ? 256ull << densityCode : 0;
    int deviceWidth = (Byte(m, 7) & 7) <= 3 ? 4 << (Byte(m, 7) & 7) : 0;
    m->ranks = kDdr3Ranks[Byte(m, 7) >> 3 & 7];
    int busWidth = (Byte(m, 8) & 7) <= 3 ? 8 << (Byte(m, 8) & 7) : 0;
    // Chips per rank times megabytes per chip times ranks: a 64-bit bus of 8-bit, 2048 Mbit chips
    // in two ranks gives 8 x 256 x 2 = 4096 MB. Reserved codes became 0 or -1 above, so this test
    // also keeps the division from a zero width.
    if (densityMbit && deviceWidth && busWidth && m->ranks > 0)
        m->sizeMB = ClampMB(static_cast<uint64_t>(busWidth / deviceWidth) * (densityMbit / 8) *
                            static_cast<uint64_t>(m->ranks));

    // A zero divisor gives -1 and a zero dividend gives 0; the tests for a positive mtb below
    // reject both.
    double mtb = Divide(Byte(m, 10), Byte(m, 11));
    // The fine time base of byte 9 (picoseconds, dividend over divisor)
    // corrects tCK, tAA, tRCD, tRP and tRC by the signed bytes 34 to 38: a
    // DDR3-1866 module's tCK is 9 x 0.125 ns less 54 ps.
    const double ftb = (Byte(m, 9) & 0x0F) ? (Byte(m, 9) >> 4) * 0.001 / (Byte(m, 9) & 0x0F) : 0.0;
    auto time = [&](uint32_t medium, int fineByte) { return mtb * medium + ftb * Signed(m, fineByte); };
    double f = -1.0;
    if (mtb > 0.0) {
        double tCK = time(Byte(m, 12), 34);
        f = Divide(1000.0, tCK);
        if (f > 0.0) {
            // Adding 0.5 rounds to the nearest MHz: 666.67 must become 667 to match the speed-bin
            // table.
            m->maxFrequency = TruncToU32(f + 0.5);
            m->pcRating = PCRating(f);
            m->dataRate = DataRate(tCK);
            FormatString(m->specText, sizeof m->specText, "PC3-%u", m->pcRating);
            if (const char* bin = Ddr3SpeedBinLetter(m->maxFrequency, Byte(m, 16)))
                AppendFormatString(m->specText, sizeof m->specText, "%s", bin);
        }
        m->tRCD = static_cast<float>(time(Byte(m, 18), 36));
        m->tRRD = static_cast<float>(mtb * Byte(m, 19));
        m->tRP = static_cast<float>(time(Byte(m, 20), 37));
        // Byte 21 holds the top four bits of two 12-bit values, tRAS in the low nibble and tRC in
        // the high one. With 0x11 there and 0x20 in byte 22, tRAS is 0x120 = 288 units, or 36 ns
        // at 0.125 ns.
        m->tRAS = static_cast<float>(mtb * ((Byte(m, 21) & 0x0F) << 8 | Byte(m, 22)));
        m->tRC = static_cast<float>(time((Byte(m, 21) >> 4) << 8 | Byte(m, 23), 38));
    }
    // The rows must exist before the next two steps, which fill in their clocks and read the last
    // one. Bit 0 stands for latency 4 and bit 14 for 18.
    AddCASRows(m, Word(m, 14) & 0x7FFF, 15, 4.0f, 1.0f);
    // When tCK was unusable f is not positive, and the clocks are left uncapped.
    if (mtb > 0.0) CASFrequenciesFromTAA(m, time(Byte(m, 16), 35), f);
    LastCASLatency(m);
    m->heightCode = Byte(m, 60) & 0x1F;
    CountedMaker(m, 117, 118, 15, false);
    Date(m, 120, 121, true);
    SerialNumber(m, 122);
    PartNumber(m, 128, 145);
}
