// Helpers shared by the SPD decoders of the memory types. Every read is
// bounded by the record's buffer, every division tests its divisor and every
// float-to-integer conversion its range, so corrupt SPD contents give
// unknown values and never undefined behaviour.
#pragma once

#include <cstdint>

#include "sdk/chipset/spd_interface.h"

namespace spd {

// Byte n of the SPD data, 0 beyond what the record holds (the scan zero-fills
// what it could not read, so the same answer).
uint8_t Byte(const CModuleInfo* m, int n);
int8_t Signed(const CModuleInfo* m, int n);
// Bytes n (low) and n + 1 (high).
uint16_t Word(const CModuleInfo* m, int n);
// (byte >> 4) + BCD-free decimal of the low nibble: 0x25 -> 2.5 ns.
float TenthsForm(uint8_t b);
// As TenthsForm, with the low nibbles 10 to 15 meaning .25, .33, .66, .75,
// .875 and 0.
float ExtendedTenthsForm(uint8_t b);
// (byte >> 2) + (byte & 3) x 0.25.
float QuarterForm(uint8_t b);
uint8_t FromBCD(uint8_t b);

// `x` cut towards zero into [0, UINT32_MAX]; 0 for NaN or a negative value.
uint32_t TruncToU32(double x);
// The same into [0, INT_MAX], for the records' int fields.
int TruncToInt(double x);
// num / den, or -1.0 (unknown) when den is zero or the result not finite.
double Divide(double num, double den);

// Voltage, refresh period and self-refresh bit of the SDRAM, DDR and DDR2
// layouts (bytes 8 and 12).
void DecodeVoltageByte(CModuleInfo* m);
void DecodeRefreshByte(CModuleInfo* m);
// trunc(f x 16 / 100 + 0.5) x 100 for a clock f in MHz.
uint32_t PCRating(double f);
// trunc(2000 / tCK + 0.5), -1 when tCK is not positive.
int DataRate(double tCK);
// Megabytes as a 64-bit product clamped into the record's 32-bit field.
uint32_t ClampMB(uint64_t mb);

// The eight bytes at `first` as a JEP106 string into moduleMakerId and the name.
void ShortMaker(CModuleInfo* m, int first);
// n = count & 0x7F capped at `cap` continuation codes, then the id byte.
void CountedMaker(CModuleInfo* m, int countByte, int idByte, int cap, bool dram);
// Bytes first..last into partNumber (0xFF become 0), always terminated.
void PartNumber(CModuleInfo* m, int first, int last);
// Four bytes at `first`, most significant first, and its "%08X" text.
void SerialNumber(CModuleInfo* m, int first);
// As stored, or BCD; a byte that is not BCD leaves its field unknown.
void Date(CModuleInfo* m, int yearByte, int weekByte, bool bcd);
// One row per set bit of `bits`, latency first + step x bit, ascending.
void AddCASRows(CTList<CAS_Table>* table, uint32_t bits, int count, float first, float step);
inline void AddCASRows(CModuleInfo* m, uint32_t bits, int count, float first, float step) {
    AddCASRows(m->casTable, bits, count, first, step);
}
// Gives every row with a positive latency L the clock L / tAA (tAA in ns),
// capped at `cap` MHz when `cap` is positive; nothing when tAA is not
// positive.
void CASFrequenciesFromTAA(CTList<CAS_Table>* table, double tAA, double cap);
inline void CASFrequenciesFromTAA(CModuleInfo* m, double tAA, double cap) {
    CASFrequenciesFromTAA(m->casTable, tAA, cap);
}
// casLatency = latency of the last row.
void LastCASLatency(CModuleInfo* m);
CAS_Table* Row(CModuleInfo* m, int n);
// The DDR3 speed-bin letter of a JEDEC clock (MHz) and its tAA byte, or null.
const char* Ddr3SpeedBinLetter(uint32_t clock, uint8_t tAA);

}  // namespace spd
