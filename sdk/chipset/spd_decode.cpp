// The decoding frame: the dispatch on the memory-type byte, the encodings the
// memory types share, and the naming of the module devices.
#include "sdk/chipset/spd_decode.h"

#include <cmath>
#include <cstring>

#include "sdk/core/codes.h"
#include "sdk/core/device.h"
#include "sdk/core/utils.h"

namespace spd {

// The decoders read fixed offsets without checking the length themselves, so this bound is what
// keeps a short record from being overrun. A stored 0 and an absent byte look the same to the
// caller.
uint8_t Byte(const CModuleInfo* m, int n) {
    if (!m->spdData || n < 0 || n >= m->spdLength) return 0;
    return m->spdData[n];
}

// Reinterprets the byte as two's complement: 0xCA reads as -54.
int8_t Signed(const CModuleInfo* m, int n) { return static_cast<int8_t>(Byte(m, n)); }

uint16_t Word(const CModuleInfo* m, int n) { return static_cast<uint16_t>(Byte(m, n) | Byte(m, n + 1) << 8); }

float TenthsForm(uint8_t b) { return static_cast<float>(b >> 4) + static_cast<float>(b & 0x0F) * 0.1f; }

// 0x3D gives 3 + 0.75 = 3.75 ns, where TenthsForm would give 4.3.
float ExtendedTenthsForm(uint8_t b) {
    // Low nibbles 10 to 15 are the fractions that tenths cannot write.
    static constexpr float kFractions[6] = {0.25f, 0.33f, 0.66f, 0.75f, 0.875f, 0.0f};
    int low = b & 0x0F;
    float f = low < 10 ? static_cast<float>(low) * 0.1f : kFractions[low - 10];
    return static_cast<float>(b >> 4) + f;
}

float QuarterForm(uint8_t b) { return static_cast<float>(b >> 2) + static_cast<float>(b & 3) * 0.25f; }

// Does not check its nibbles: 0xFF would give 165, which is why Date tests them first.
uint8_t FromBCD(uint8_t b) { return static_cast<uint8_t>((b >> 4) * 10 + (b & 0x0F)); }

uint32_t TruncToU32(double x) {
    // Written as a negated comparison because every comparison with NaN is false; the range must
    // be settled before the cast, which is undefined for values that do not fit.
    if (!(x >= 0.0)) return 0;  // also NaN
    if (x >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(x);
}

int TruncToInt(double x) {
    uint32_t v = TruncToU32(x);
    return v > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(v);
}

// Callers test the result for being positive, so the -1 marks failure without a separate flag.
double Divide(double num, double den) {
    if (den == 0.0) return -1.0;
    double q = num / den;
    return std::isfinite(q) ? q : -1.0;
}

void DecodeVoltageByte(CModuleInfo* m) {
    // Byte 8, the interface level: 5 V TTL, LVTTL, HSTL, SSTL 3.3/2.5/1.8 V.
    static constexpr float kVolts[7] = {5.0f, 3.3f, 1.5f, 3.3f, 2.5f, 1.8f, 1.5f};
    uint8_t b = Byte(m, 8);
    // Codes from 7 up leave the voltage as it was.
    if (b < 7) m->voltage = kVolts[b];
}

void DecodeRefreshByte(CModuleInfo* m) {
    static constexpr float kPeriods[6] = {15.625f, 3.9f, 7.8f, 31.3f, 62.5f, 125.0f};
    uint8_t b = Byte(m, 12);
    // Bit 7 is the self-refresh flag and must be masked off before the lookup: 0x82 gives 7.8
    // microseconds with the flag set.
    if ((b & 0x7F) < 6) m->refreshPeriod = kPeriods[b & 0x7F];
    m->selfRefresh = static_cast<uint8_t>(b >> 7);
}

// Two transfers a clock of eight bytes each, rounded to the nearest hundred: 666.67 MHz gives
// 106.67, then 107, then 10700.
uint32_t PCRating(double f) { return TruncToU32(f * 2 * 8 / 100 + 0.5) * 100u; }

int DataRate(double tCK) {
    if (!(tCK > 0.0)) return -1;
    uint32_t r = TruncToU32(2000.0 / tCK + 0.5);
    return r > 0x7FFFFFFF ? -1 : static_cast<int>(r);
}

uint32_t ClampMB(uint64_t mb) { return mb > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(mb); }

void ShortMaker(CModuleInfo* m, int first) {
    for (int i = 0; i < 8; ++i) m->moduleMakerId[i] = Byte(m, first + i);
    DecodeJEDECManufacturer(m->moduleMakerId, m->moduleMaker);
}

// Rebuilds the id string from its compact form, so that both layouts share one name lookup: a
// count byte of 0x83 gives three 0x7F bytes and then the id byte.
void CountedMaker(CModuleInfo* m, int countByte, int idByte, int cap, bool dram) {
    uint8_t* id = dram ? m->dramMakerId : m->moduleMakerId;
    int n = Byte(m, countByte) & 0x7F;
    if (n > cap) n = cap;
    // The size of moduleMakerId serves for dramMakerId too, so the two arrays must stay equally
    // long. The cap must stay below that length, because id[n] is written after the continuation
    // bytes.
    memset(id, 0, sizeof m->moduleMakerId);
    memset(id, 0x7F, static_cast<size_t>(n));
    id[n] = Byte(m, idByte);
    DecodeJEDECManufacturer(id, dram ? m->dramMaker : m->moduleMaker);
}

void PartNumber(CModuleInfo* m, int first, int last) {
    int n = 0;
    // Stops one short of the array to leave room for the terminator, so at most 31 characters are
    // kept.
    for (int i = first; i <= last && n < static_cast<int>(sizeof m->partNumber) - 1; ++i, ++n) {
        uint8_t b = Byte(m, i);
        m->partNumber[n] = static_cast<char>(b == 0xFF ? 0 : b);
    }
    m->partNumber[n] = 0;
}

void SerialNumber(CModuleInfo* m, int first) {
    // The bytes are widened to unsigned before shifting, since a top byte of 0x80 or more would
    // not fit a signed int.
    m->serialNumber = static_cast<uint32_t>(Byte(m, first)) << 24 | static_cast<uint32_t>(Byte(m, first + 1)) << 16 |
                      static_cast<uint32_t>(Byte(m, first + 2)) << 8 | Byte(m, first + 3);
    FormatString(m->serialText, sizeof m->serialText, "%08X", m->serialNumber);
}

void Date(CModuleInfo* m, int yearByte, int weekByte, bool bcd) {
    uint8_t y = Byte(m, yearByte), w = Byte(m, weekByte);
    // A byte that is no BCD number (a nibble above 9) is no date: the field
    // stays unknown rather than reading as year 115.
    auto valid = [bcd](uint8_t b) { return !bcd || ((b >> 4) <= 9 && (b & 0x0F) <= 9); };
    // Year and week are tested separately, so one bad byte does not discard the other. The year is
    // stored without a century.
    if (valid(y)) m->manufactureYear = bcd ? FromBCD(y) : y;
    if (valid(w)) m->manufactureWeek = bcd ? FromBCD(w) : w;
}

// Bits 5 and 6 with first 4 and step 1 append latencies 9 and 10. The table owns the new rows,
// which the record's destructor deletes. The count must not exceed the 32 bits of the mask.
void AddCASRows(CTList<CAS_Table>* table, uint32_t bits, int count, float first, float step) {
    for (int i = 0; i < count; ++i) {
        if (!(bits >> i & 1)) continue;
        auto* row = new CAS_Table();
        row->casLatency = first + step * static_cast<float>(i);
        table->Add(row);
    }
}

// With a tAA of 13.125 ns, latency 7 gets 533.3 MHz; latency 9 would get 685.7 and is held at a
// cap of 666.67.
void CASFrequenciesFromTAA(CTList<CAS_Table>* table, double tAA, double cap) {
    if (!(tAA > 0.0)) return;
    CTListIterator<CAS_Table> it(table);
    for (CAS_Table* row = it.First(); row; row = it.Next()) {
        if (!(row->casLatency > 0.0f)) continue;
        double f = Divide(1000.0, tAA / row->casLatency);
        if (f < 0.0) continue;
        if (cap > 0.0 && f > cap) f = cap;
        row->frequency = static_cast<float>(f);
    }
}

// The last row has the highest latency because AddCASRows appends in ascending order. An empty
// table leaves the field alone.
void LastCASLatency(CModuleInfo* m) {
    int n = m->casTable->GetCount();
    if (n > 0) m->casLatency = Row(m, n - 1)->casLatency;
}

CAS_Table* Row(CModuleInfo* m, int n) { return m->GetCASEntry(n); }

}  // namespace spd

// The table is allocated up front, so the decoders can add rows without a null check; the profile
// lists start out null.
CModuleInfo::CModuleInfo() : casTable(new CTList<CAS_Table>()) {}

// Walks the list from its head on each call. Null for an index out of range, negative ones
// included, is what ends the row loop of DecodeDDR2 when the table is short.
CAS_Table* CModuleInfo::GetCASEntry(int n) {
    if (n < 0 || n >= casTable->GetCount()) return nullptr;
    CTListIterator<CAS_Table> it(casTable);
    CAS_Table* row = it.First();
    for (int i = 0; i < n && row; ++i) row = it.Next();
    return row;
}

float ModuleThermalCelsius(uint16_t raw) {
    // Bit 12 is the sign of the 12-bit reading; bits 15-13 carry the alarm
    // flags and are no part of the temperature.
    int v = raw & 0x0FFF;
    // Subtracting 4096 extends the sign: 0x1FF0 becomes 4080 - 4096 = -16, or -1.0 degree.
    if (raw & 0x1000) v -= 0x1000;
    return static_cast<float>(v) * 0.0625f;
}

// Dispatches each record on its memory-type byte; an unlisted type keeps its default texts but
// still goes through the profile decoders.
void CSPDInterface::DecodeAll(ProgressCallback progress) {
    int count = moduleCount < kMaxModules ? moduleCount : kMaxModules;
    for (int i = 0; i < count; ++i) {
        if (progress) progress(-1);
        CModuleInfo* m = &modules[i];
        switch (spd::Byte(m, 2)) {
            case 1: DecodeRDRAM(m); break;
            case 2:
                FormatString(m->typeText, sizeof m->typeText, "EDO");
                m->memoryType = MEMORY_EDO;
                break;
            case 4: DecodeSDRAM(m); break;
            case 5: FormatString(m->typeText, sizeof m->typeText, "ROM"); break;
            case 6: FormatString(m->typeText, sizeof m->typeText, "DDR-SGRAM"); break;
            case 7: DecodeDDR(m); break;
            case 8: DecodeDDR2(m); break;
            case 9:
            case 10: DecodeFBDIMM(m); break;
            case 11: DecodeDDR3(m); break;
            case 12:
            case 16: DecodeDDR4(m); break;
            case 18:
            case 19:
            case 20: DecodeDDR5(m); break;
            default: break;
        }
        DecodeEPP(m);
        DecodeEPP2(m);
        DecodeXMPDDR3(m);
        DecodeXMPDDR4(m);
        DecodeAMP(m);
    }
    // Must follow the loop, since the names are built from the maker, part number and spec text
    // decoded there.
    NameModuleDevices();
}

void CSPDInterface::NameModuleDevices() {
    CTListIterator<CMemoryModule> it(moduleDevices);
    for (CMemoryModule* d = it.First(); d; d = it.Next()) {
        CModuleInfo* m = d->spdRecord;
        if (!m) continue;
        // The spec text stands in when the part number is empty.
        FormatString(d->name, sizeof d->name, "%s %s", m->moduleMaker, m->partNumber[0] ? m->partNumber : m->specText);
        // The lighting kind depends on the decoded maker name matching exactly; a part number with
        // neither pattern leaves it unchanged.
        if (d->lightingDevice && strcmp(m->moduleMaker, "Corsair") == 0) {
            if (strstr(m->partNumber, "CMR"))
                d->lightingKind = 1;
            else if (strstr(m->partNumber, "CMW"))
                d->lightingKind = 2;
        }
    }
}
