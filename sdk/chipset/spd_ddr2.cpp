// DDR2 (byte 2 = 8) and the fully buffered DDR2 modules (byte 2 = 9, 10),
// whose SPD layout is its own.
#include <cmath>
#include <cstring>

#include "sdk/chipset/spd_decode.h"
#include "sdk/core/codes.h"
#include "sdk/core/utils.h"

using namespace spd;

namespace {

struct Ddr2FormRow {
    const char* text;  // byte 20 bit n, a later bit overriding an earlier one
    float widthMM;
    int formCode;
};

constexpr Ddr2FormRow kDdr2Forms[] = {
    // text            width   code
    {"Regular RDIMM", 133.35f, 0x20001},
    {"Regular UDIMM", 133.35f, 0x20002},
    {"SO-DIMM", 67.6f, 0x20003},
    {"Micro-DIMM", 45.5f, 0x20004},
    {"Mini-RDIMM", 82.0f, 0x20005},
    {"Mini-UDIMM", 82.0f, 0x20006},
};

// Fractions of a nanosecond that byte 40 bits 6-4 add to tRC (byte 41).
constexpr float kTrcFractions[8] = {0.0f, 0.25f, 0.33f, 0.5f, 0.66f, 0.75f, 0.0f, 0.0f};

// Byte 5 bits 2-0 give ranks minus one; 5 and 6 are reserved.
constexpr int kDdr2Ranks[8] = {1, 2, 3, 4, -1, -1, -1, 8};

}  // namespace

void CSPDInterface::DecodeDDR2(CModuleInfo* m) {
    FormatString(m->typeText, sizeof m->typeText, "DDR2");
    m->memoryType = MEMORY_DDR2;
    DecodeVoltageByte(m);
    DecodeRefreshByte(m);
    double f = -1.0;
    uint8_t b9 = Byte(m, 9);
    if (b9 != 0 && b9 != 0xFF) {
        double tCK = ExtendedTenthsForm(b9);
        f = Divide(1000.0, tCK);
        if (f > 0.0) {
            m->maxFrequency = TruncToU32(f);
            m->pcRating = PCRating(f);
            m->dataRate = DataRate(tCK);
            FormatString(m->specText, sizeof m->specText, "PC2-%u", m->pcRating);
        }
    }
    m->configType = Byte(m, 11);
    m->dataWidth = Byte(m, 6);
    AddCASRows(m, Byte(m, 18) >> 2, 6, 2.0f, 1.0f);
    const int quarters[3] = {27, 28, 29};
    float* fields[3] = {&m->tRP, &m->tRRD, &m->tRCD};
    for (int i = 0; i < 3; ++i)
        if (Byte(m, quarters[i]) > 3) *fields[i] = QuarterForm(Byte(m, quarters[i]));
    if (Byte(m, 30)) m->tRAS = Byte(m, 30);
    m->tRC = static_cast<float>(Byte(m, 41)) + kTrcFractions[Byte(m, 40) >> 4 & 7];
    LastCASLatency(m);
    ShortMaker(m, 64);
    PartNumber(m, 73, 90);
    if (strstr(m->partNumber, "Kllisre")) FormatString(m->moduleMaker, sizeof m->moduleMaker, "Kllisre");
    m->ranks = kDdr2Ranks[Byte(m, 5) & 7];
    if (m->ranks > 0) {
        // Byte 31 maps the rank density with 128 MB in bit 7 and 16 GB in
        // bit 6: rotated left by three it counts 128 MB units.
        uint8_t b = Byte(m, 31);
        uint32_t r = static_cast<uint8_t>(b << 3 | b >> 5);
        m->sizeMB = ClampMB(static_cast<uint64_t>(r) * static_cast<uint64_t>(m->ranks) * 128);
    }
    m->banks = Byte(m, 17);
    m->heightCode = Byte(m, 5) >> 5;
    uint8_t forms = Byte(m, 20);
    for (int bit = 0; bit < 6; ++bit)
        if (forms >> bit & 1) {
            FormatString(m->formText, sizeof m->formText, "%s", kDdr2Forms[bit].text);
            m->widthMM = kDdr2Forms[bit].widthMM;
            m->formCode = kDdr2Forms[bit].formCode;
        }
    Date(m, 93, 94, true);
    SerialNumber(m, 95);

    // Row clocks: the highest latency runs at f, the two below it at the
    // cycle times of bytes 23 and 25; a missing cycle time repeats the last.
    int n = m->casTable->GetCount();
    if (f > 0.0 && n > 0) {
        double clock = f;
        Row(m, n - 1)->frequency = static_cast<float>(clock);
        const int bytes[2] = {23, 25};
        for (int k = 0; k < 2; ++k) {
            CAS_Table* row = Row(m, n - 2 - k);
            if (!row) break;
            uint8_t b = Byte(m, bytes[k]);
            if (b != 0 && b != 0xFF) {
                double g = Divide(1000.0, ExtendedTenthsForm(b));
                if (g > 0.0) clock = g;
            }
            row->frequency = static_cast<float>(clock);
        }
    }
}

void CSPDInterface::DecodeFBDIMM(CModuleInfo* m) {
    FormatString(m->typeText, sizeof m->typeText, "FB-DDR2");
    m->memoryType = MEMORY_FB_DDR2;
    double mtb = Divide(Byte(m, 9), Byte(m, 10));
    double tCK = mtb * Byte(m, 11);
    double f = mtb > 0.0 ? Divide(1000.0, tCK) : -1.0;
    if (f > 0.0) {
        m->maxFrequency = TruncToU32(f);
        m->pcRating = PCRating(f);
        m->dataRate = DataRate(tCK);
        FormatString(m->specText, sizeof m->specText, "PC2-%u", m->pcRating);
        auto* row = new CAS_Table();
        row->casLatency = static_cast<float>(TruncToU32(f * (mtb * Byte(m, 14)) / 1000 + 0.9));
        row->frequency = static_cast<float>(f);
        m->casTable->Add(row);
        m->casLatency = row->casLatency;
    }
    if (mtb > 0.0) {
        m->tRCD = static_cast<float>(mtb * Byte(m, 19));
        m->tRP = static_cast<float>(mtb * Byte(m, 21));
        m->tRAS = static_cast<float>(mtb * Byte(m, 23));
        m->tRC = static_cast<float>(mtb * Byte(m, 24));
    }
    CountedMaker(m, 117, 118, 7, false);
    m->banks = 4u << (Byte(m, 4) & 3);
    // Rows (bits 7-5, 12 to 19) by columns (bits 4-2, 9 to 16) by banks by
    // the ranks of byte 7: cells of 8 bits, in MB.
    uint8_t b4 = Byte(m, 4);
    uint64_t cells = (1ull << ((b4 >> 5) + 12)) * 8 * (1ull << (((b4 >> 2) & 7) + 9)) * m->banks;
    m->sizeMB = ClampMB(cells * ((Byte(m, 7) >> 3) & 7) >> 20);
    Date(m, 120, 121, true);
    SerialNumber(m, 122);
}
