// The oldest SPD layouts: Rambus RIMMs and the SDRAM/DDR layout they share
// (byte 2 = 1, 4 and 7).
#include <cmath>

#include "sdk/chipset/spd_decode.h"
#include "sdk/core/codes.h"
#include "sdk/core/utils.h"

using namespace spd;

namespace {

struct RimmFormRow {
    uint8_t code;  // byte 3
    const char* text;
    int formCode;
};

constexpr RimmFormRow kRimmForms[] = {
    // byte 3  text            form code
    {1, "RIMM", 0x10001},
    {2, "SO-RIMM", 0x10002},
    {3, "Embedded", 0x10003},
    {4, "32-bits RIMM", 0x10004},
};

// Access-time grade (tRAC in ns) of an RDRAM by its clock and the row
// access byte that the grade sets.
struct RdramGradeRow {
    uint32_t clock;  // MHz
    uint8_t byte;    // SPD byte that holds tRAC in clocks
    uint8_t value;
    int grade;  // ns
};

constexpr RdramGradeRow kRdramGrades[] = {
    // clock  byte  value  grade
    {300, 10, 6, 45},
    {300, 10, 8, 53},
    {400, 12, 8, 40},
    {400, 12, 10, 45},
    {400, 12, 12, 50},
    {533, 10, 8, 32},
    {533, 10, 10, 35},
};

// Frequencies of the two rows below the highest latency from the cycle-time
// bytes 23 and 25 (their clocks at CAS-1 and CAS-2).
void SlowerRowFrequencies(CModuleInfo* m) {
    int n = m->casTable->GetCount();
    const int bytes[2] = {23, 25};
    for (int k = 0; k < 2; ++k) {
        CAS_Table* row = Row(m, n - 2 - k);
        uint8_t b = Byte(m, bytes[k]);
        if (!row || !b) continue;
        double f = Divide(1000.0, TenthsForm(b));
        if (f > 0.0) row->frequency = static_cast<float>(f);
    }
}

// The fields SDRAM and DDR decode alike; tCK is the tenths form of byte 9,
// not positive when there is no clock.
void DecodeSharedLayout(CModuleInfo* m) {
    DecodeVoltageByte(m);
    DecodeRefreshByte(m);
    m->configType = Byte(m, 11);
    m->buffered = Byte(m, 21) & 1;
    m->registered = Byte(m, 21) >> 1 & 1;
    m->dataWidth = Word(m, 6);
    m->banks = Byte(m, 5);
    ShortMaker(m, 64);
    PartNumber(m, 73, 90);
    Date(m, 93, 94, false);
    SerialNumber(m, 95);
}

}  // namespace

void CSPDInterface::DecodeRDRAM(CModuleInfo* m) {
    FormatString(m->typeText, sizeof m->typeText, "RDRAM");
    m->memoryType = MEMORY_RDRAM;
    for (const auto& row : kRimmForms)
        if (row.code == Byte(m, 3)) {
            FormatString(m->formText, sizeof m->formText, "%s", row.text);
            m->formCode = row.formCode;
        }
    uint32_t clock = static_cast<uint32_t>(Byte(m, 35) & 0x0F) << 8 | Byte(m, 37);
    m->maxFrequency = clock;
    m->pcRating = 2 * clock;
    m->dataRate = static_cast<int>(2 * clock);
    ShortMaker(m, 64);
    PartNumber(m, 73, 90);
    Date(m, 93, 94, false);
    SerialNumber(m, 95);
    if (Byte(m, 99) != 0xFF) {
        // Row and column address bits (bytes 4 and 5, at most 15 and 7)
        // times the device count: a product that fits 64 bits.
        uint64_t bits = (1ull << (Byte(m, 4) & 0x0F)) * (1ull << (Byte(m, 5) & 7)) * Byte(m, 99) * 8;
        m->sizeMB = ClampMB(bits / 1024);
    }
    m->dataWidth = Byte(m, 100);
    for (const auto& row : kRdramGrades)
        if (row.clock == clock && Byte(m, row.byte) == row.value) m->rdramAccessTime = row.grade;
    if (m->rdramAccessTime != -1)
        FormatString(m->specText, sizeof m->specText, "PC%u-%d", m->pcRating, m->rdramAccessTime);
    else
        FormatString(m->specText, sizeof m->specText, "PC%u", m->pcRating);
}

void CSPDInterface::DecodeSDRAM(CModuleInfo* m) {
    FormatString(m->typeText, sizeof m->typeText, "SDRAM");
    m->memoryType = MEMORY_SDRAM;
    DecodeSharedLayout(m);
    double f = Divide(1000.0, TenthsForm(Byte(m, 9)));
    if (f > 0.0) {
        uint32_t clock = TruncToU32(f);
        m->maxFrequency = clock;
        m->pcRating = clock;
        m->dataRate = clock > 0x7FFFFFFF ? -1 : static_cast<int>(clock);
        FormatString(m->specText, sizeof m->specText, "PC%u", clock);
    }
    AddCASRows(m, Byte(m, 18), 5, 1.0f, 1.0f);
    m->tRP = Byte(m, 27);
    m->tRCD = Byte(m, 29);
    m->tRAS = Byte(m, 30);
    LastCASLatency(m);
    // Byte 31 is the density of one bank in units of 4 MB.
    m->sizeMB = ClampMB(static_cast<uint64_t>(Byte(m, 31)) * 4 * Byte(m, 5));
    if (int n = m->casTable->GetCount()) {
        if (f > 0.0) Row(m, n - 1)->frequency = static_cast<float>(f);
        SlowerRowFrequencies(m);
    }
}

void CSPDInterface::DecodeDDR(CModuleInfo* m) {
    FormatString(m->typeText, sizeof m->typeText, "DDR");
    m->memoryType = MEMORY_DDR;
    DecodeSharedLayout(m);
    double f = -1.0, tCK = -1.0;
    if (Byte(m, 9) >= 16) {
        tCK = TenthsForm(Byte(m, 9));
        f = Divide(1000.0, tCK);
    }
    if (f > 0.0) {
        m->maxFrequency = TruncToU32(f);
        m->pcRating = PCRating(f);
        m->dataRate = DataRate(tCK);
        FormatString(m->specText, sizeof m->specText, "PC%u", m->pcRating);
    }
    AddCASRows(m, Byte(m, 18), 5, 1.0f, 0.5f);
    // tRP and tRCD are in quarter nanoseconds; only whole ones are kept.
    m->tRP = Byte(m, 27) >> 2;
    m->tRCD = Byte(m, 29) >> 2;
    m->tRAS = Byte(m, 30);
    LastCASLatency(m);
    // Byte 31 maps the density of one bank: bit 0 is 1 GB, bits 2 to 7 are
    // 16 to 512 MB.
    uint64_t bank = static_cast<uint64_t>(Byte(m, 31) / 2) * 8 | static_cast<uint64_t>(Byte(m, 31) % 2) * 1024;
    m->sizeMB = ClampMB(bank * Byte(m, 5));
    if (int n = m->casTable->GetCount()) {
        if (f > 0.0) Row(m, n - 1)->frequency = static_cast<float>(f);
        SlowerRowFrequencies(m);
    }
}
