// Memory-controller readers of the Intel chipsets from the i430 generation to
// the i875. The controllers of these chipsets sit in the host bridge's
// configuration space (the i852/i855 and i865/i875 also in hidden functions
// and a memory window); every decoding is a table of field codes.
#include "platform/win32/windows.h"
#include "sdk/chipset/bridge_fields.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/intel_mc_access.h"
#include "sdk/chipset/intel_mc_readers.h"
#include "sdk/core/codes.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/driver/kmdriver.h"
#include "sdk/firmware/dmi_interface.h"

using namespace intel_mc;

namespace {

using bridgefields::SetModel;

// CAS latencies can be half clocks, which is why they and the code tables are kept as floats.
constexpr float kCL2 = 2.0f, kCL25 = 2.5f, kCL3 = 3.0f;

// A single-bit timing: the value while the bit is set, and while it is clear.
void SetByBit(uint32_t value, int bit, int whenSet, int whenClear, int* field) {
    *field = Bit(value, bit) ? whenSet : whenClear;
}
// The type of the field picks the overload: whole clocks go to the int form, CAS latency to this
// one.
void SetByBit(uint32_t value, int bit, float whenSet, float whenClear, float* field) {
    *field = Bit(value, bit) ? whenSet : whenClear;
}

// Sets the text only. Callers set eccEnabled themselves, often from a different bit.
void SetEccText(CMemoryInfo* record, const char* text) {
    FormatString(record->eccText, sizeof record->eccText, "%s", text);
}

// ---------------------------------------------------------------- i430

// Board cache size in KB by register 0x52 bits 7:6.
// code, KB
constexpr FieldCode kI430FXCache[] = {{1, 256}, {2, 512}, {-1, 0}};
// The same two bits as in the FX table, but the codes are one higher for the same size: code 2 is
// 256 KB here and 512 KB there.
constexpr FieldCode kI430LXCache[] = {{2, 256}, {3, 512}, {-1, 0}};

void SetI430Basics(CMemoryInfo* record) {
    SetRatio(record, 1.0f, "1:1");
    record->maxDRAMClock = 66.67f;
}

// A caller without a cache descriptor passes null and the size is then skipped. Codes 0 and any
// other without a row keep the size already there.
void SetCacheSize(const FieldCode* sizes, uint32_t code, CCacheDescriptor* cache) {
    if (cache) SetFromCode(sizes, code, &cache->size);
}

// DRAM row types of the i430FX/HX/VX/TX: row i's type is bit 4+i (high)
// and bit i (low) of its register; 0 fast page, 1 EDO, 2 SDRAM, 3 empty.
// The highest type among the populated rows decides.
int HighestRowType(uint32_t rows, int count, int highest) {
    // Type 3 never counts, so the result stays between `highest` and 2. With four rows and the
    // value 0xCE, row 0 is type 0, row 1 is type 1 and rows 2 and 3 are empty, which gives 1. If
    // all rows are empty, the starting value comes back unchanged.
    for (int i = 0; i < count; ++i) {
        const int type = (Bit(rows, 4 + i) ? 2 : 0) + (Bit(rows, i) ? 1 : 0);
        if (type < 3 && type > highest) highest = type;
    }
    return highest;
}

// Burst timings as decimal digits (444 is x-4-4-4).
// code, burst
constexpr FieldCode kFastPageReadFX[] = {{0, 444}, {1, 444}, {2, 333}, {-1, 0}};
// Differs from the FX table by listing code 3, which the FX reader leaves undecoded.
constexpr FieldCode kFastPageReadVX[] = {{0, 444}, {1, 444}, {2, 333}, {3, 333}, {-1, 0}};
constexpr FieldCode kEdoReadFX[] = {{0, 444}, {1, 333}, {2, 222}, {-1, 0}};
// Code 3 is a burst whose first follow-up transfer takes one clock more than the rest, 3-2-2.
constexpr FieldCode kEdoReadVX[] = {{0, 444}, {1, 333}, {2, 222}, {3, 322}, {-1, 0}};
// Shared by the FX and VX readers; code 3 has no row and keeps the recorded burst.
constexpr FieldCode kWriteBurstI430[] = {{0, 444}, {1, 333}, {2, 222}, {-1, 0}};
// code, tRP
constexpr FieldCode kRpI430[] = {{0, 3}, {1, 3}, {2, 4}, {3, 4}, {-1, 0}};

}  // namespace

void ReadI430LXMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache) {
    SetI430Basics(record);
    const uint32_t r52 = bridge->ReadConfig(0x52);
    // Bit 0 gates the size: while it is clear the size bits are not looked at and the descriptor
    // stays as it was.
    if (Bit(r52, 0)) SetCacheSize(kI430LXCache, Field(r52, 7, 6), externalCache);
    record->memoryType = MEMORY_FPM;
    // Only revisions from 0x10 up have the burst field decoded; earlier ones end with the memory
    // type and cache size.
    if (bridge->GetRevisionID() < 0x10) return;
    // The i430NX's burst rates: code, read burst, write burst.
    struct Bursts {
        uint32_t code;
        int read, write;
    };
    static constexpr Bursts kBursts[] = {{0, 444, 444}, {1, 444, 333}, {3, 333, 333}};
    // 0x40 in register 0x57 is code 1, so reads are 444 and writes 333. Code 2 is not in the table
    // and leaves both bursts alone.
    const uint32_t code = Field(bridge->ReadConfig(0x57), 7, 6);
    for (const Bursts& b : kBursts)
        if (b.code == code) record->readBurst = b.read, record->writeBurst = b.write;
}

void ReadI430FXMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache) {
    SetI430Basics(record);
    SetCacheSize(kI430FXCache, Field(bridge->ReadConfig(0x52), 7, 6), externalCache);
    // Starting from 0 means that a register with four empty rows is reported as fast page.
    const int rows = HighestRowType(bridge->ReadConfig(0x68), 4, 0);
    if (rows == 0) record->memoryType = MEMORY_FPM;
    if (rows == 1) record->memoryType = MEMORY_EDO;
    // Type 2 has no decoding here, so neither a memory type nor timings are recorded for it.
    if (rows > 1) return;
    const uint32_t r58 = bridge->ReadConfig(0x58);
    // The read burst depends on the memory type, the other timings do not. With EDO and 0x2C in
    // register 0x58, the read and write codes are both 1 (333), bit 2 gives tRCD 2 and code 0
    // gives tRP 3.
    SetFromCode(rows == 0 ? kFastPageReadFX : kEdoReadFX, Field(r58, 6, 5), &record->readBurst);
    SetFromCode(kWriteBurstI430, Field(r58, 4, 3), &record->writeBurst);
    SetByBit(r58, 2, 2, 3, &record->rcd);
    SetFromCode(kRpI430, Field(r58, 1, 0), &record->rp);
}

void ReadI430VXMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache) {
    SetI430Basics(record);
    SetCacheSize(kI430FXCache, Field(bridge->ReadConfig(0x52), 7, 6), externalCache);
    const bool tx = bridge->GetDeviceID() == 0x7100;
    // The result of this call is the starting value of the second one, so the extra rows can raise
    // the type but never lower it.
    int rows = HighestRowType(bridge->ReadConfig(0x68), 4, 0);
    // The i430TX has two more rows in register 0x67.
    if (tx) rows = HighestRowType(bridge->ReadConfig(0x67), 2, rows);
    // HighestRowType started at 0 answers 0, 1 or 2, which keeps the index inside this array.
    static constexpr int kTypes[] = {MEMORY_FPM, MEMORY_EDO, MEMORY_SDRAM};
    record->memoryType = kTypes[rows];

    // Fast page and EDO take their timings from register 0x58 and leave here; SDRAM uses register
    // 0x54 below.
    if (rows < 2) {
        const uint32_t r58 = bridge->ReadConfig(0x58);
        SetFromCode(rows == 0 ? kFastPageReadVX : kEdoReadVX, Field(r58, 6, 5), &record->readBurst);
        SetFromCode(kWriteBurstI430, Field(r58, 4, 3), &record->writeBurst);
        // Device 0x7100 codes tRP and tRCD together in bits 1:0, while 0x7030 has tRCD in bit 2 on
        // its own. Other devices keep both fields as they were.
        if (tx) {
            // code: tRP, tRCD
            static constexpr int kTxRpRcd[4][2] = {{3, 4}, {3, 3}, {4, 4}, {4, 3}};
            // Two bits give 0 to 3, matching the four rows. Code 1 is tRP 3 and tRCD 3, code 2 is
            // 4 and 4.
            const uint32_t code = Field(r58, 1, 0);
            record->rp = kTxRpRcd[code][0];
            record->rcd = kTxRpRcd[code][1];
        } else if (bridge->GetDeviceID() == 0x7030) {
            SetFromCode(kRpI430, Field(r58, 1, 0), &record->rp);
            SetByBit(r58, 2, 2, 3, &record->rcd);
        }
        return;
    }
    const uint32_t r54 = bridge->ReadConfig(0x54);
    const bool cl2 = Bit(r54, 4);
    record->casLatency = cl2 ? kCL2 : kCL3;
    // tRCD follows the CAS latency unless bit 5 says otherwise.
    const int cl = cl2 ? 2 : 3;
    // 5 - cl swaps 2 and 3. At CL 2 a set bit 5 gives 2 and a clear one 3; at CL 3 a clear bit
    // gives 3 and a set one 5 - 3 = 2. The result is therefore 2 with bit 5 set and 3 with it
    // clear, whatever the CAS latency.
    record->rcd = Bit(r54, 5) == cl2 ? cl : 5 - cl;
    record->rp = 3;
    // Bit 3 moves tRAS and tRC together: tRC is tRAS plus the fixed tRP of 3, so 4 goes with 7 and
    // 5 with 8.
    record->ras = Bit(r54, 3) ? 4 : 5;
    record->rc = Bit(r54, 3) ? 7 : 8;
}

// ---------------------------------------------------------------- i440

namespace {

// Error-checking texts by mode code.
// code, text
struct EccModeText {
    int code;
    const char* text;
};
// The end row's null text is never used because its negative code stops the walk first. A code
// without a row keeps the earlier text.
void SetEccTextByCode(const EccModeText* texts, uint32_t code, CMemoryInfo* record) {
    for (const EccModeText* t = texts; t->code >= 0; ++t)
        if (static_cast<uint32_t>(t->code) == code) SetEccText(record, t->text);
}
constexpr EccModeText kEccI440FX[] = {{0, "No-ECC"}, {1, "EC"}, {2, "ECC"}, {3, "ECC"}, {-1, nullptr}};
// Unlike the FX and BX tables this one has no code 2, so that code leaves the text unset by this
// reader.
constexpr EccModeText kEccI440LX[] = {{0, "No-ECC"}, {1, "EC"}, {3, "ECC"}, {-1, nullptr}};
constexpr EccModeText kEccI440BX[] = {{0, "No-ECC"}, {1, "EC"}, {2, "ECC"}, {3, "ECC"}, {-1, nullptr}};

// code, burst
constexpr FieldCode kBurstEdoRead440FX[] = {{0, 333}, {1, 222}, {2, 222}, {-1, 0}};
constexpr FieldCode kEdoRead440FX[] = {{0, 444}, {1, 333}, {2, 222}, {-1, 0}};
// Code 2 writes at 333 although the read table gives it 222, so the two EDO tables cannot be
// merged.
constexpr FieldCode kEdoWrite440FX[] = {{0, 444}, {1, 333}, {2, 333}, {3, 222}, {-1, 0}};
constexpr FieldCode kFastPageRead440FX[] = {{0, 444}, {1, 444}, {2, 333}, {-1, 0}};
constexpr FieldCode kFastPageWrite440FX[] = {{0, 444}, {1, 444}, {2, 333}, {3, 333}, {-1, 0}};

// code, idle clocks
constexpr FieldCode kIdleI440BX[] = {{0, 0}, {1, 2}, {2, 4}, {3, 8}, {4, 10}, {5, 12}, {6, 16}, {7, 32}, {-1, 0}};

}  // namespace

void ReadI440FXMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    SetRatio(record, 1.0f, "1:1");
    record->maxDRAMClock = 66.67f;
    const uint32_t r50 = bridge->ReadConfig(0x50);
    SetEccTextByCode(kEccI440FX, Field(r50, 5, 4), record);
    bridge->eccReported = 1;
    // The flag comes from bit 6 and the text from bits 5:4, so the two are independent and may
    // differ.
    record->eccEnabled = Bit(r50, 6) ? 1 : 0;

    // Eight two-bit row types: 0 fast page, 1 EDO, 2 burst EDO, 3 empty;
    // the first populated row decides.
    const uint32_t r55 = bridge->ReadConfig(0x55);
    // Starts as the empty code so that the loop is entered, and stays 3 when none of the eight
    // rows is populated.
    uint32_t row = 3;
    // Row i sits in bits 2i+1:2i, and the loop stops at the first code other than 3. With 0x1F,
    // rows 0 and 1 are empty and row 2 is 1, so EDO is chosen without looking at rows 3 to 7.
    for (int i = 0; i < 8 && row == 3; ++i) row = Field(r55, 2 * i + 1, 2 * i);
    if (row == 0) record->memoryType = MEMORY_FPM;
    if (row == 1 || row == 2) record->memoryType = MEMORY_EDO;
    // Read before the test for empty rows, so tRP is recorded even when no row is populated.
    SetByBit(bridge->ReadConfig(0x54), 7, 4, 3, &record->rp);
    if (row == 3) return;

    const uint32_t r58 = bridge->ReadConfig(0x58);
    // Register 0x58 has the same bit positions for both memory kinds, but the codes mean different
    // bursts, so the row type must be known first.
    if (row == 0) {
        SetFromCode(kFastPageRead440FX, Field(r58, 5, 4), &record->readBurst);
        SetFromCode(kFastPageWrite440FX, Field(r58, 3, 2), &record->writeBurst);
    } else {
        // Burst EDO has its own read table and shares the write table with plain EDO.
        SetFromCode(row == 2 ? kBurstEdoRead440FX : kEdoRead440FX, Field(r58, 5, 4), &record->readBurst);
        SetFromCode(kEdoWrite440FX, Field(r58, 3, 2), &record->writeBurst);
    }
    record->rcd = Bit(r58, 1) ? 1 : 0;
}

void ReadI440LXMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    SetRatio(record, 1.0f, "1:1");
    record->maxDRAMClock = 66.67f;
    const uint32_t r50 = bridge->ReadConfig(0x50);
    // The mode code lies in bits 8:7 here, not in 5:4 as in the FX reader, while the enable flag
    // is bit 6 in both.
    SetEccTextByCode(kEccI440LX, Field(r50, 8, 7), record);
    bridge->eccReported = 1;
    record->eccEnabled = Bit(r50, 6) ? 1 : 0;
    const uint32_t code = Field(bridge->ReadConfig(0x55), 1, 0);
    if (code == 0) record->memoryType = MEMORY_EDO;
    // Code 0 keeps the EDO type just set and code 1 sets none. Both leave before register 0x58,
    // whose bits are decoded for SDRAM only.
    if (code < 2) return;
    record->memoryType = MEMORY_SDRAM;
    const uint32_t r58 = bridge->ReadConfig(0x58);
    SetByBit(r58, 7, 2, 3, &record->rcd);
    SetByBit(r58, 6, kCL2, kCL3, &record->casLatency);
    SetByBit(r58, 5, 2, 3, &record->rp);
}

void ReadI440BXMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    SetRatio(record, 1.0f, "1:1");
    record->maxDRAMClock = 100.0f;
    const uint32_t r50 = bridge->ReadConfig(0x50);
    SetEccTextByCode(kEccI440BX, Field(r50, 8, 7), record);
    bridge->eccReported = 1;
    record->eccEnabled = Bit(r50, 6) ? 1 : 0;
    // Codes 1 and 2 both mean SDRAM; code 3 leaves the memory type alone.
    const uint32_t code = Field(bridge->ReadConfig(0x57), 4, 3);
    if (code == 0) record->memoryType = MEMORY_EDO;
    if (code == 1 || code == 2) record->memoryType = MEMORY_SDRAM;
    // These timings are decoded whatever the memory type came out as, unlike in the LX reader.
    const uint32_t r76 = bridge->ReadConfig(0x76);
    SetByBit(r76, 2, kCL2, kCL3, &record->casLatency);
    SetByBit(r76, 1, 2, 3, &record->rcd);
    SetByBit(r76, 0, 2, 3, &record->rp);
    const uint32_t r78 = bridge->ReadConfig(0x78);
    // With bit 3 set the code below it is not used and the idle timer keeps its value. A low
    // nibble of 5 has bit 3 clear and gives code 5, 12 clocks.
    if (!Bit(r78, 3)) SetFromCode(kIdleI440BX, Field(r78, 2, 0), &record->idleTimer);
}

// ---------------------------------------------------------------- i81x

namespace {

// Register 0x53 of the i810 and i815: tRAS/tRC by bit 4, then CL, tRCD and
// tRP by bits 2, 1 and 0.
void ReadI81xTimings(uint32_t r53, int rasSet, int rcSet, CMemoryInfo* record) {
    // The callers supply the pair for a set bit, 6 and 8 for the i810 or 7 and 9 for the i815. The
    // pair for a clear bit, 5 and 7, is common to both.
    record->ras = Bit(r53, 4) ? rasSet : 5;
    record->rc = Bit(r53, 4) ? rcSet : 7;
    SetByBit(r53, 2, kCL2, kCL3, &record->casLatency);
    SetByBit(r53, 1, 2, 3, &record->rcd);
    SetByBit(r53, 0, 2, 3, &record->rp);
}

// The processor bus clock of the first SMBIOS processor record, -1.0
// without one.
float FirmwareExternalClock() {
    CDMIInterface* dmi = ZARVOSDK::GetInstance()->GetDMIInterface();
    // Type 4 is the SMBIOS processor structure, and asking for that type is what justifies the
    // downcast.
    auto* processor = dmi ? static_cast<CDMI_Processor*>(dmi->FindStructure(4)) : nullptr;
    return processor ? processor->externalClock : -1.0f;
}

}  // namespace

void ReadI810MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    // This reader sets no ratio, so dramBusRatio and its text stay as the caller left them.
    record->maxDRAMClock = 100.0f;
    record->memoryType = MEMORY_SDRAM;
    ReadI81xTimings(bridge->ReadConfig(0x53), 6, 8, record);
}

void ReadI815MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_SDRAM;
    record->eccEnabled = 0;
    record->maxDRAMClock = 133.34f;
    // A set bit 2 settles the ratio from the chipset alone; the firmware is asked only when it is
    // clear.
    if (Bit(bridge->ReadConfig(0x50), 2)) {
        SetRatio(record, 1.0f, "1:1");
    } else {
        // The memory runs at 100 or 133 MHz whatever the bus: the ratio
        // follows from the processor's bus clock.
        const float bus = FirmwareExternalClock();
        // The bounds sit a little below the nominal clocks so that a slightly low reading still
        // matches: 66 MHz gives 1.5, 100 gives 1.0 and 133 gives 0.75, each about 100 MHz of
        // memory clock. An unknown bus of 0 or -1 passes none of the tests and leaves the ratio
        // alone. The text is bus:DRAM, the number its inverse, so "2:3" goes with 1.5.
        if (bus > 0.0f && bus <= 98.0f)
            SetRatio(record, 1.5f, "2:3");
        else if (bus > 98.0f && bus <= 130.0f)
            SetRatio(record, 1.0f, "1:1");
        else if (bus > 130.0f)
            SetRatio(record, 0.75f, "4:3");
    }
    ReadI81xTimings(bridge->ReadConfig(0x53), 7, 9, record);
}

// ---------------------------------------------------------------- RDRAM

namespace {

void ReadRdramTiming(CNorthBridge* bridge, CMemoryInfo* record) {
    record->memoryType = MEMORY_RDRAM;
    // Two channels are recorded as a fixed property of both RDRAM readers, not read from a
    // register.
    record->channels = 2;
    const uint32_t rbe = bridge->ReadConfig(0xBE);
    // code, clocks
    static constexpr FieldCode kTiming[] = {{1, 7}, {2, 9}, {-1, 0}};
    // Codes 0 and 3 keep the earlier timing. A low byte of 0x8B is code 2, so 9 clocks, and a
    // delay of 11 from bits 4:0.
    SetFromCode(kTiming, Field(rbe, 7, 6), &record->rdramTiming);
    record->rdramDelay = static_cast<int>(Field(rbe, 4, 0));
}

}  // namespace

void ReadI840MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    ReadRdramTiming(bridge, record);
    record->maxDRAMClock = 400.0f;
    const uint32_t r50 = bridge->ReadConfig(0x50);
    // The two bits are independent, giving 16:12, 12:9, 12:12 or 16:9, printed without reducing
    // them.
    const int a = Bit(r50, 13) ? 16 : 12, b = Bit(r50, 11) ? 12 : 9;
    FormatString(record->ratioText, sizeof record->ratioText, "%d:%d", a, b);
    // The factor 4 makes equal terms mean four times the bus clock, as in the i850 reader. 16:12
    // gives 48 / 16 = 3 and 12:12 gives 48 / 12 = 4.
    record->dramBusRatio = static_cast<float>(b * 4) / static_cast<float>(a);
}

void ReadI850MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    ReadRdramTiming(bridge, record);
    if (bridge->GetDeviceID() == 0x2530) {
        // Register 0xFE is the last word of the configuration space: a
        // dword read from 0xFE would run past its end, so it is read as
        // the high half of the dword at 0xFC.
        const bool e = Bit(bridge->ReadConfig(0xFC), 16 + 9);
        SetModel(bridge, e ? "i850E" : "i850");
        // Only device 0x2530 gets a model and a highest clock here; others keep what they had.
        record->maxDRAMClock = e ? 533.34f : 400.0f;
    }
    const uint32_t r50 = bridge->ReadConfig(0x50);
    // The number counts memory transfers against the bus clock, so "1:1" stands beside 4.0 and
    // "4:3" beside 3.0.
    if (Bit(r50, 11))
        SetRatio(record, 4.0f, "1:1");
    else
        SetRatio(record, 3.0f, "4:3");
    ApplyEccModeCode(bridge, record, Field(r50, 8, 7));
}

// ---------------------------------------------------------------- i845 and server DDR

namespace {

// code, clocks
constexpr FieldCode kIdleI845[] = {{1, 0}, {2, 8}, {3, 16}, {4, 64}, {-1, 0}};
// The digits in the name are the clocks in code order. Code 3 is missing and leaves tRAS alone,
// while the four-entry table below covers every two-bit code.
constexpr FieldCode kRas765[] = {{0, 7}, {1, 6}, {2, 5}, {-1, 0}};
constexpr FieldCode kRas8765[] = {{0, 8}, {1, 7}, {2, 6}, {3, 5}, {-1, 0}};
// Code 1 is CL 3 for SDRAM but CL 2 in the DDR tables, so the memory type has to be decoded before
// a table is picked.
constexpr FieldCode kClSdrI845[] = {{1, kCL3}, {2, kCL2}, {-1, 0}};
constexpr FieldCode kClDdr25_2[] = {{0, kCL25}, {1, kCL2}, {-1, 0}};
constexpr FieldCode kClDdr25_2_15[] = {{0, kCL25}, {1, kCL2}, {2, 1.5f}, {-1, 0}};
constexpr FieldCode kRcdRp32[] = {{1, 3}, {2, 2}, {-1, 0}};

// Register 0x7C bits 1:0: 0 SDRAM, 1 DDR, anything else unknown.
int I845MemoryType(uint32_t r7c) {
    // The -1 is stored as the memory type, and the readers use it to skip what depends on the
    // type.
    const uint32_t code = Field(r7c, 1, 0);
    return code == 0 ? MEMORY_SDRAM : code == 1 ? MEMORY_DDR : -1;
}

// The i845 and i845E share register 0x78 but for the CAS latency codes.
void ReadI845Timings(uint32_t r78, const FieldCode* cl, CMemoryInfo* record) {
    // 0x20215 gives an idle timer of 8, tRAS 6, tRCD 2 and tRP 2. Its CAS code 1 means CL 3 with
    // the SDRAM table and CL 2 with the DDR one.
    SetFromCode(kIdleI845, Field(r78, 18, 16), &record->idleTimer);
    SetFromCode(kRas765, Field(r78, 10, 9), &record->ras);
    SetFromCode(cl, Field(r78, 5, 4), &record->casLatency);
    SetByBit(r78, 2, 2, 3, &record->rcd);
    SetByBit(r78, 0, 2, 3, &record->rp);
}

}  // namespace

void ReadI845MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    const uint32_t r7c = bridge->ReadConfig(0x7C);
    record->memoryType = I845MemoryType(r7c);
    ApplyEccModeCode(bridge, record, Field(r7c, 21, 20));
    // Without a known type there is no CAS table to choose, so only the type and the ECC state are
    // recorded.
    if (record->memoryType == -1) return;
    if (Bit(bridge->ReadConfig(0xC6), 11))
        SetRatio(record, 1.3333334f, "3:4");
    else
        SetRatio(record, 1.0f, "1:1");
    record->maxDRAMClock = 133.34f;
    ReadI845Timings(bridge->ReadConfig(0x78), record->memoryType == MEMORY_SDRAM ? kClSdrI845 : kClDdr25_2, record);
}

void ReadI845EMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR;
    ApplyEccModeCode(bridge, record, Field(bridge->ReadConfig(0x7C), 21, 20));
    const uint32_t rc6 = bridge->ReadConfig(0xC6);
    // Only one of the two bits set changes the ratio: bit 11 alone means faster memory, bit 12
    // alone slower. Both set or both clear is 1:1.
    if (Bit(rc6, 11) && !Bit(rc6, 12))
        SetRatio(record, 1.3333334f, "3:4");
    else if (!Bit(rc6, 11) && Bit(rc6, 12))
        SetRatio(record, 0.75f, "4:3");
    else
        SetRatio(record, 1.0f, "1:1");
    record->maxDRAMClock = 133.34f;
    ReadI845Timings(bridge->ReadConfig(0x78), kClDdr25_2, record);
}

void ReadI845GMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = I845MemoryType(bridge->ReadConfig(0x7C));
    // The part by its capability registers: key, model, highest DRAM clock.
    struct Part {
        uint32_t key;
        const char* model;
        float max;
    };
    static constexpr Part kParts[] = {
        {0x000, "i845G", 133.34f}, {0x030, "i845G", 133.34f},  {0x0B1, "i845GV", 166.67f},
        {0x0E1, "i845GL", 133.34f}, {0x214, "i845GE", 166.67f}, {0x216, "i845PE", 166.67f},
    };
    // The shift leaves the low four bits free for the top nibble of register 0xE4. A low byte of
    // 0x21 in 0xE8 gives 0x210, and a top nibble of 4 makes it 0x214, the i845GE.
    const uint32_t key = ((bridge->ReadConfig(0xE8) << 4) & 0xFFF) | (bridge->ReadConfig(0xE4) >> 28);
    // Stands for keys that match no part; the model is then left unchanged as well.
    record->maxDRAMClock = 166.67f;
    for (const Part& p : kParts)
        if (p.key == key) SetModel(bridge, p.model), record->maxDRAMClock = p.max;

    // Register 0xC6 bits 11:10 by bus: code, 100-MHz ratio and text, 133-MHz ratio and text.
    struct Ratio {
        float r100;
        const char* t100;
        float r133;
        const char* t133;
    };
    static constexpr Ratio kRatios[] = {
        {2.0f, "1:2", 1.5f, "2:3"},
        {1.6666666f, "3:5", 1.25f, "4:5"},
        {1.3333334f, "3:4", 1.0f, "1:1"},
        {1.0f, "1:1", 0.75f, "4:3"},
    };
    const uint32_t rc6 = bridge->ReadConfig(0xC6);
    // Two bits always fall within the four rows. Each row is one memory clock reached from either
    // bus: row 1 is 100 x 1.667 or 133 x 1.25, both about 167 MHz.
    const Ratio& ratio = kRatios[Field(rc6, 11, 10)];
    if (Bit(rc6, 12))
        SetRatio(record, ratio.r133, ratio.t133);
    else
        SetRatio(record, ratio.r100, ratio.t100);

    const uint32_t r78 = bridge->ReadConfig(0x78);
    // The idle field lies one bit lower than on the i845 (18:16), and so the shared
    // ReadI845Timings cannot be used here.
    SetFromCode(kIdleI845, Field(r78, 17, 15), &record->idleTimer);
    SetFromCode(kRas8765, Field(r78, 10, 9), &record->ras);
    // An unknown memory type matches neither test and leaves the CAS latency alone, but the
    // remaining timings are still decoded.
    if (record->memoryType == MEMORY_SDRAM) SetFromCode(kClSdrI845, Field(r78, 6, 5), &record->casLatency);
    if (record->memoryType == MEMORY_DDR) SetFromCode(kClDdr25_2_15, Field(r78, 6, 5), &record->casLatency);
    SetFromCode(kRcdRp32, Field(r78, 3, 2), &record->rcd);
    SetFromCode(kRcdRp32, Field(r78, 1, 0), &record->rp);
}

namespace {

// The E7500 family: DDR at the bus clock, ECC and channels from 0x7C,
// tRAS, tRCD and tRP from 0x78. Answers register 0x78.
uint32_t ReadServerDdr(CNorthBridge* bridge, CMemoryInfo* record) {
    record->memoryType = MEMORY_DDR;
    SetRatio(record, 1.0f, "1:1");
    const uint32_t r7c = bridge->ReadConfig(0x7C);
    ApplyEccModeCode(bridge, record, Field(r7c, 21, 20));
    record->channels = Bit(r7c, 22) ? 2 : 1;
    const uint32_t r78 = bridge->ReadConfig(0x78);
    SetFromCode(kRas765, Field(r78, 10, 9), &record->ras);
    // code, tRCD
    static constexpr FieldCode kRcd[] = {{0, 5}, {1, 4}, {2, 3}, {3, 2}, {-1, 0}};
    SetFromCode(kRcd, Field(r78, 2, 1), &record->rcd);
    SetByBit(r78, 0, 2, 3, &record->rp);
    // Callers pick the CAS latency, and the idle timer where there is one, out of this value
    // without reading the register again.
    return r78;
}

}  // namespace

void ReadE7500MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    const uint32_t r78 = ReadServerDdr(bridge, record);
    record->maxDRAMClock = bridge->GetDeviceID() == 0x254C ? 133.34f : 100.0f;
    // This table includes code 2 for CL 1.5, which the E7205 reader does not accept.
    SetFromCode(kClDdr25_2_15, Field(r78, 5, 4), &record->casLatency);
}

void ReadE7205MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    const uint32_t r78 = ReadServerDdr(bridge, record);
    record->maxDRAMClock = 133.34f;
    SetFromCode(kIdleI845, Field(r78, 18, 16), &record->idleTimer);
    SetFromCode(kClDdr25_2, Field(r78, 5, 4), &record->casLatency);
}

// ---------------------------------------------------------------- mobile DDR

void ReadI852GMMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR;
    uint32_t v;
    // Both conditions gate the model: the bridge's own revision must be 1, and the low byte of
    // dword 0x08 in function 3, its revision ID, then tells the two parts apart. Any other value
    // leaves model and clock alone.
    if (bridge->GetRevisionID() == 1 && ReadPciConfig(0, 0, 3, 0x08, &v)) {
        if ((v & 0xFF) == 1) SetModel(bridge, "i852GM"), record->maxDRAMClock = 133.34f;
        if ((v & 0xFF) == 2) SetModel(bridge, "i852GME/PM"), record->maxDRAMClock = 166.67f;
    }
    const uint32_t r54 = bridge->ReadConfig(0x54);
    // Bit 0 clear is required before the timing registers of function 1 are read; while it is set,
    // all four timings keep their values.
    if (!Bit(r54, 0) && ReadPciConfig(0, 0, 1, 0x60, &v)) {
        SetFromCode(kRas8765, Field(v, 10, 9), &record->ras);
        SetFromCode(kClDdr25_2, Field(v, 6, 5), &record->casLatency);
        SetFromCode(kRcdRp32, Field(v, 3, 2), &record->rcd);
        SetFromCode(kRcdRp32, Field(v, 1, 0), &record->rp);
    }
    // Bit 2 keeps the clock registers of function 3 from answering; it is
    // cleared only for the read and put back afterwards.
    bool changed = false;
    // Holds the register as it stands when the clock registers are read, while r54 keeps the
    // original for the restore.
    uint32_t now = r54;
    // The write is tried only with bit 6 set. With bit 6 clear, bit 2 is taken as found and the
    // ratio is skipped if it is set.
    if (Bit(r54, 6)) {
        bridge->WriteConfig(0x54, r54 & ~(1u << 2));
        changed = true;
        // Reading back shows whether the clearing took effect, and both the clock read and the
        // restore depend on that.
        now = bridge->ReadConfig(0x54);
    }
    if (!Bit(now, 2) && ReadPciConfig(0, 0, 3, 0xC0, &v)) {
        // code: ratio
        static constexpr ClockRatioRow kRatios[] = {
            {0, 0, 1.3333334f, "3:4"}, {0, 3, 1.3333334f, "3:4"}, {0, 6, 1.25f, "4:5"}, {0, 7, 1.6666666f, "3:5"},
            {0, 1, 1.0f, "1:1"},       {0, 2, 1.0f, "1:1"},       {0, 4, 1.0f, "1:1"},  {0, 5, 1.0f, "1:1"},
            {-1, 0, 0, nullptr},
        };
        // There is no bus code, so each row uses 0 for it. All eight values of the three-bit field
        // are listed, which means a ratio is always found once the read succeeds.
        ApplyClockRatio(kRatios, 0, Field(v, 2, 0), record);
    }
    // Put back only if bit 2 was set at first and really went clear. The register is read again so
    // that its other bits keep their present state. This must stay after the clock read above.
    if (changed && Bit(r54, 2) && !Bit(now, 2)) bridge->WriteConfig(0x54, bridge->ReadConfig(0x54) | (1u << 2));
}

void ReadI855PMMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR;
    bridge->eccReported = 1;
    const bool ecc = Bit(bridge->ReadConfig(0x7C), 21);
    // Here text and flag come from the same bit, so they always agree.
    SetEccText(record, ecc ? "ECC" : "No-ECC");
    record->eccEnabled = ecc ? 1 : 0;
    const uint32_t rc6 = bridge->ReadConfig(0xC6);
    // Bit 31 separates the two parts, and register 0xC6 is decoded differently for each: one ratio
    // bit for the i855GM, two for the i855PM.
    if (Bit(bridge->ReadConfig(0xE4), 31)) {
        SetModel(bridge, "i855GM");
        record->maxDRAMClock = 133.34f;
        if (Bit(rc6, 11))
            SetRatio(record, 1.3333334f, "3:4");
        else
            SetRatio(record, 1.0f, "1:1");
    } else {
        SetModel(bridge, "i855PM");
        record->maxDRAMClock = 166.67f;
        // code: ratio
        static constexpr ClockRatioRow kRatios[] = {
            {0, 0, 1.0f, "1:1"}, {0, 1, 1.6666666f, "3:5"}, {0, 2, 1.3333334f, "3:4"}, {-1, 0, 0, nullptr}};
        // Code 3 has no row and leaves the ratio alone. The bus code is a constant 0 because the
        // table needs only the memory code.
        ApplyClockRatio(kRatios, 0, Field(rc6, 11, 10), record);
    }
    const uint32_t r78 = bridge->ReadConfig(0x78);
    SetFromCode(kRas765, Field(r78, 10, 9), &record->ras);
    SetFromCode(kClDdr25_2_15, Field(r78, 5, 4), &record->casLatency);
    SetByBit(r78, 2, 2, 3, &record->rcd);
    SetByBit(r78, 0, 2, 3, &record->rp);
}

// ---------------------------------------------------------------- i865/i875

void ReadI865MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR;
    const uint32_t rc6 = bridge->ReadConfig(0xC6);
    // 0x0402 is host code 2 with memory code 1: the ratio is 0.8 ("5:4") and the limit 200 MHz.
    const uint32_t host = Field(rc6, 1, 0), memory = Field(rc6, 11, 10);
    bridge->hostClockCode = static_cast<int>(host);
    // host clock code, memory clock code, ratio, text
    static constexpr ClockRatioRow kRatios[] = {
        {0, 0, 1.0f, "1:1"},       {0, 1, 1.3333334f, "3:4"}, {0, 2, 1.0f, "1:1"}, {0, 3, 1.0f, "1:1"},
        {1, 0, 1.0f, "1:1"},       {1, 1, 1.25f, "4:5"},      {1, 2, 1.5f, "2:3"},
        {2, 0, 0.6666667f, "3:2"}, {2, 1, 0.8f, "5:4"},       {2, 2, 1.0f, "1:1"},
        {3, 0, 0.8f, "5:4"},       {3, 1, 1.0f, "1:1"},       {3, 2, 1.0f, "1:1"},
        {-1, 0, 0, nullptr},
    };
    // host clock code, highest DRAM clock
    static constexpr ClockLimitRow kLimits[] = {{0, 133.34f}, {1, 200.0f}, {2, 200.0f}, {3, 166.67f}, {-1, 0}};
    // Memory code 3 is listed only for host code 0; with other hosts it leaves the ratio alone,
    // while the limit below depends on the host code only.
    ApplyClockRatio(kRatios, host, memory, record);
    ApplyClockLimit(kLimits, host, record);

    // The timings lie in the memory window of the overflow device 0:6.0,
    // which decodes it only while its memory-space enable is set.
    uint32_t id = 0xFFFFFFFFu, command = 0xFFFFFFFFu;
    ReadPciConfig(0, 6, 0, 0x00, &id);
    const bool hadCommand = ReadPciConfig(0, 6, 0, 0x04, &command);
    // The first configuration dword holds the vendor ID in its low half and the device ID in its
    // high half.
    const uint32_t deviceId = id >> 16;
    // Only the command word is written: the status word beside it clears
    // its error bits where ones are written.
    const bool enabled = hadCommand && !Bit(command, 1) && WritePciConfig(0, 6, 0, 0x04, (command & 0xFFFF) | 2u);

    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    constexpr DWORD kDevice6 = 0x80000000u | 6u << 11;
    // All ones are chosen so that a missing driver changes nothing: every field cut from them is 7
    // or 3, and none of the tables below has a row for that. The ECC test also ignores 3.
    DWORD timing = 0xFFFFFFFFu, control = 0xFFFFFFFFu;
    if (driver) {
        // Both reads have to fall between setting the memory-space enable and clearing it at the
        // end. The mask gives a 4 KB aligned base from the BAR at 0x10.
        driver->ReadBarMemoryDword(kDevice6, 0x10, 0xFFFFF000u, 0x60, &timing);
        driver->ReadBarMemoryDword(kDevice6, 0x10, 0xFFFFF000u, 0x68, &control);
    }
    // code, clocks
    static constexpr FieldCode kRas[] = {{0, 10}, {1, 9}, {2, 8}, {3, 7}, {4, 6}, {5, 5}, {-1, 0}};
    static constexpr FieldCode kCl[] = {{0, kCL25}, {1, kCL2}, {2, kCL3}, {-1, 0}};
    static constexpr FieldCode kRcdRp[] = {{0, 4}, {1, 3}, {2, 2}, {-1, 0}};
    // A timing value of 0x105 gives code 2 for tRAS (8), code 0 for CL 2.5, and code 1 for both
    // tRCD and tRP (3 each).
    SetFromCode(kRas, Field(timing, 9, 7), &record->ras);
    SetFromCode(kCl, Field(timing, 6, 5), &record->casLatency);
    SetFromCode(kRcdRp, Field(timing, 3, 2), &record->rcd);
    SetFromCode(kRcdRp, Field(timing, 1, 0), &record->rp);

    if (deviceId == 0x257E) {  // the i875's device: ECC
        bridge->eccReported = 1;
        // Codes 2 and 3 leave the ECC state alone, although the bridge is already marked as
        // reported.
        const uint32_t ecc = Field(control, 19, 18);
        if (ecc == 0) record->eccEnabled = 0;
        if (ecc == 1) record->eccEnabled = 1, SetEccText(record, "ECC");
    }
    // code, channels
    static constexpr FieldCode kChannels[] = {{0, 1}, {1, 2}, {2, 2}, {-1, 0}};
    // Codes 1 and 2 both mean two channels.
    SetFromCode(kChannels, Field(control, 22, 21), &record->channels);

    // Done only when this function set the enable, so a window that was already open stays open.
    // The value is the original command word with bit 1 clear, and zeros in the status half leave
    // its error bits untouched.
    if (enabled) WritePciConfig(0, 6, 0, 0x04, command & 0xFFFD & 0xFFFF);
}
