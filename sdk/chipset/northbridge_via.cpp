// VIA host bridges (PCI vendor 0x1106). The Apollo, Pro266, KT133-KT600 and
// PT800 generations keep their DRAM settings in the host bridge's own
// registers; the VT82C505 of VT82C486 boards answers only through the index
// and data ports 0xA8/0xA9; from the PT880 on, function 3 of device 0:0
// holds the DRAM controller and function 2 the host-bus clock selection.
#include <cstdint>
#include <cstdio>

#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/bridge_fields.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/northbridge.h"
#include "sdk/chipset/northbridge_via.h"
#include "sdk/core/codes.h"
#include "sdk/core/iospace.h"
#include "sdk/core/regspace.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_class.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/processor.h"

namespace {

using bridgefields::Bits;
using bridgefields::Bit;
using bridgefields::Byte;
using bridgefields::Pick;
using bridgefields::SetModel;

void SetText(char* field, size_t size, const char* text) { FormatString(field, size, "%s", text); }
// The DRAM clock is described either as a multiple of the host clock, here in dramBusRatio, or as
// a distance from it in MHz, in dramBusOffset. Both setters share ratioText, and each leaves the
// other's number as it was.
void SetRatio(CMemoryInfo* r, const char* text, float ratio) {
    SetText(r->ratioText, sizeof r->ratioText, text);
    r->dramBusRatio = ratio;
}
void SetOffset(CMemoryInfo* r, const char* text, float offset) {
    SetText(r->ratioText, sizeof r->ratioText, text);
    r->dramBusOffset = offset;
}

// ---------------------------------------------------------------- bridge-register readers

constexpr int kFPM = 4, kEDO = 3, kSDRAM = 5, kDDR = 6, kDDR2 = 7, kDDR3 = 9;

// Bank types of register 0x60, two bits per bank from bank 0 up.
template <int N>
void BankTypes(CNorthBridge* bridge, const int (&codes)[N], int banks, int* types) {
    // Bank b sits in bits 2b+1:2b. With 0x0C in the register, bank 0 reads code 0 and bank 1 reads
    // code 3, which kApolloBanks turns into fast page mode and SDRAM.
    const uint32_t v = Byte(bridge, 0x60);
    for (int b = 0; b < banks; ++b) {
        // The -1 goes in first, so a bank never keeps an uninitialised value; FirstNonFPMBank
        // tests for it as the unknown type.
        types[b] = -1;
        Pick(codes, Bits(v, 2 * b + 1, 2 * b), &types[b]);
    }
}

// The first bank that is not fast page mode decides the type (all fast
// page: fast page); its timing byte follows 0x64 by its bank number.
int FirstNonFPMBank(CMemoryInfo* r, const int* types, int banks) {
    for (int b = 0; b < banks; ++b)
        if (types[b] != kFPM) {
            // A bank of unknown type still ends the scan and gives its number, but the record
            // keeps the memory type it had.
            if (types[b] != -1) r->memoryType = types[b];
            return b;
        }
    // Reached only when the scanned banks are all fast page mode; bank 0 then stands for the
    // timing byte.
    r->memoryType = kFPM;
    return 0;
}

// One DDR bank is enough to call the memory DDR. Everything else, unknown banks included, counts
// as SDRAM, so this always gives a definite type, unlike FirstNonFPMBank.
int DDRIfAnyBank(const int* types, int banks) {
    for (int b = 0; b < banks; ++b)
        if (types[b] == kDDR) return kDDR;
    return kSDRAM;
}

// These tables are indexed by the raw register field, and -1 marks a code without a meaning. The
// same CAS code differs by table: code 2 is 3.0 for SDRAM but 2.5 in both DDR tables.
constexpr int kInterleave[] = {0, 2, 4, -1};
constexpr float kSDRAMCas[] = {1.0f, 2.0f, 3.0f, -1.0f};
constexpr float kDDRCas[] = {-1.0f, 2.0f, 2.5f, 3.0f};
constexpr float kDDRCasFrom15[] = {1.5f, 2.0f, 2.5f, 3.0f};

// The SDRAM timing byte of the Apollo generation.
void SDRAMTimings(CMemoryInfo* r, uint32_t f, bool interleave) {
    // The VP3 reader passes false here, so bits 1:0 are not taken as an interleave setting on that
    // chip.
    if (interleave) Pick(kInterleave, Bits(f, 1, 0), &r->bankInterleave);
    r->ras = Bit(f, 6) ? 6 : 5;
    r->rcd = Bit(f, 2) ? 3 : 2;
    r->rp = Bit(f, 7) ? 3 : 2;
    // The record's memoryType selects the CAS table, so it must be set before this call. For 0xA4
    // the byte gives RAS 5, RCD 3, RP 3 and CAS code 2: 3.0 as SDRAM, 2.5 as DDR.
    Pick(r->memoryType == kDDR ? kDDRCas : kSDRAMCas, Bits(f, 5, 4), &r->casLatency);
}

// Register 0x69 bits 7:6 of the VP3 successors.
void ClockRatio69(CNorthBridge* bridge, CMemoryInfo* r) {
    // Code 3 has no entry and leaves the ratio fields untouched.
    switch (Bits(Byte(bridge, 0x69), 7, 6)) {
    case 0: SetRatio(r, "1:1", 1.0f); break;
    case 1: SetOffset(r, "FSB + 33 MHz", 33.34f); break;
    case 2: SetOffset(r, "FSB - 33 MHz", -33.34f); break;
    default: break;
    }
}

// The KT266 and CLE266 encode the same choice one bit each.
void ClockRatioBits69(CNorthBridge* bridge, CMemoryInfo* r) {
    const uint32_t v = Byte(bridge, 0x69);
    // Bit 7 is tested first and wins when both bits are set, whereas ClockRatio69 writes nothing
    // for that combination.
    if (Bit(v, 7))
        SetOffset(r, "FSB - 33 MHz", -33.34f);
    else if (Bit(v, 6))
        SetOffset(r, "FSB + 33 MHz", 33.34f);
    else
        SetRatio(r, "1:1", 1.0f);
}

// Register 0x6E: bit 7 selects correction over mere checking; `lowBits`:
// any of bits 2:0 enables it, else bit 0 alone.
void ECCMode(CNorthBridge* bridge, CMemoryInfo* r, bool lowBits) {
    bridge->eccReported = 1;
    const uint32_t e = Byte(bridge, 0x6E);
    // For 0x84 the two modes disagree: bit 2 counts when lowBits is true, so checking is on, but
    // with bit 0 alone it is off. The text is "ECC" either way, since it follows bit 7 and is
    // written even when checking is disabled.
    r->eccEnabled = lowBits ? (e & 7) != 0 : Bit(e, 0);
    SetText(r->eccText, sizeof r->eccText, Bit(e, 7) ? "ECC" : "EC");
}

// Indexed by the two-bit bank code of register 0x60. The generations give the codes different
// meanings, so each reader must pass the table of its own chip: code 0 is fast page mode on the
// Apollo and KT133 chips but SDRAM on the Pro266 and KT266.
constexpr int kApolloBanks[] = {kFPM, kEDO, kDDR, kSDRAM};
constexpr int kKT133Banks[] = {kFPM, kEDO, -1, kSDRAM};
constexpr int kPro266Banks[] = {kSDRAM, kSDRAM, kDDR, -1};
constexpr int kKT266Banks[] = {kSDRAM, -1, kDDR, -1};

// The Apollo-generation frame: bank scan, SDRAM timings, ratio, ECC.
void ApolloFrame(CNorthBridge* bridge, CMemoryInfo* r, const int (&codes)[4], int banks, float maxClock,
                 bool interleave) {
    // Room for four banks, so `banks` must not exceed 4. Only the first `banks` entries are
    // filled, and the scan gets the same count.
    int types[4];
    BankTypes(bridge, codes, banks, types);
    const int bank = FirstNonFPMBank(r, types, banks);
    // FirstNonFPMBank has just set the type. The timing byte and the clock limit are used for
    // SDRAM only; fast page and EDO memory gets just its type and the error-checking mode. If bank
    // 1 is the first SDRAM bank, its byte is 0x65.
    if (r->memoryType == kSDRAM) {
        SDRAMTimings(r, Byte(bridge, 0x64 + bank), interleave);
        r->maxDRAMClock = maxClock;
    }
    ECCMode(bridge, r, true);
}

// The DDR generation before the KT400: type by any DDR bank, timing byte 0x64.
void DDRFrame(CNorthBridge* bridge, CMemoryInfo* r, const int (&codes)[4], int banks) {
    int types[4];
    BankTypes(bridge, codes, banks, types);
    // The type has to be stored before SDRAMTimings runs, because that function chooses its CAS
    // table by it.
    r->memoryType = DDRIfAnyBank(types, banks);
    SDRAMTimings(r, Byte(bridge, 0x64), true);
    r->maxDRAMClock = 133.34f;
}

// The DDR timing byte 0x64 of the KT400, KT600 and PT800 (interleave,
// RAS-to-CAS and CAS latency; the rest differs per chip).
void DDRTimingByte(CMemoryInfo* r, uint32_t f, bool wideRcd) {
    r->memoryType = kDDR;
    Pick(kInterleave, Bits(f, 1, 0), &r->bankInterleave);
    // The wide form takes two bits and gives 2 to 5 clocks, the narrow one takes bit 2 alone and
    // gives 2 or 3. For 0x08 the wide form reads 4 and the narrow one 2.
    r->rcd = wideRcd ? Bits(f, 3, 2) + 2 : (Bit(f, 2) ? 3 : 2);
    Pick(kDDRCasFrom15, Bits(f, 5, 4), &r->casLatency);
}

}  // namespace

void VIA_VP3_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor* cache) {
    // No register is read for the ratio: this reader reports the DRAM clock as equal to the host
    // clock.
    SetRatio(r, "1:1", 1.0f);
    ApolloFrame(bridge, r, kApolloBanks, 3, 66.67f, false);
    constexpr int kSizes[] = {256, 512, 1024, 2048};
    // The cache size is read only when the caller passed a descriptor and the mode field in
    // register 0x50 is not zero; otherwise cache->size stays as it was.
    if (cache && Bits(Byte(bridge, 0x50), 7, 6) != 0) Pick(kSizes, Bits(Byte(bridge, 0x51), 1, 0), &cache->size);
}

void VIA_ApolloPro_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    ApolloFrame(bridge, r, kApolloBanks, 4, 100.0f, true);
    ClockRatio69(bridge, r);
}

// The integrated-graphics KM133 and KN133 share the KT133A's device id;
// their S3 display function tells them apart.
void VIA_KT133_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    // The display search runs for device id 0x0305 only; the other ids that share this reader keep
    // the name from the table.
    if (bridge->GetDeviceID() == 0x0305 && pci) {
        CTList<CDevice> displays;
        pci->FindDevicesByClass(0x03, 0x00, &displays);
        CTListIterator<CDevice> it(&displays);
        for (CDevice* d = it.First(); d; d = it.Next()) {
            // The list holds plain CDevice pointers and static_cast checks nothing, so the type
            // test must come before the cast to CPCIDevice.
            if (!d->HasType(DEVICE_PCI)) continue;
            auto* p = static_cast<CPCIDevice*>(d);
            if (p->GetVendorID() != 0x5333) continue;
            // Identification has already named the bridge by its revision when this reader runs,
            // so the more exact name given here comes last.
            if (p->GetDeviceID() == 0x8A25) SetModel(bridge, "KM133");
            if (p->GetDeviceID() == 0x8D02) SetModel(bridge, "KN133");
        }
    }
    ApolloFrame(bridge, r, kKT133Banks, 4, 133.34f, true);
    ClockRatio69(bridge, r);
}

void VIA_Pro266_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    // DDRFrame leaves out the clock ratio and the error-checking mode, because the chips that
    // share it encode the ratio differently and the CLE266 reader reports no checking.
    DDRFrame(bridge, r, kPro266Banks, 4);
    ClockRatio69(bridge, r);
    ECCMode(bridge, r, true);
}

void VIA_KT266_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    // The KT266 table has SDRAM at code 0 only, while the Pro266 table also has it at code 1.
    DDRFrame(bridge, r, kKT266Banks, 4);
    ClockRatioBits69(bridge, r);
    ECCMode(bridge, r, false);
}

// Two banks only, and no error checking.
void VIA_CLE266_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    DDRFrame(bridge, r, kKT266Banks, 2);
    ClockRatioBits69(bridge, r);
}

void VIA_KT400_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    const uint32_t f = Byte(bridge, 0x64);
    // This sets the type and the fields the three chips have in common. RAS and RP are decoded by
    // each reader, since their width and base differ.
    DDRTimingByte(r, f, true);
    r->ras = Bit(f, 6) ? 7 : 6;
    r->rp = Bit(f, 7) ? 3 : 2;
    // Host clock (MHz) by register 0x54 bits 7:6; the DRAM clock is chosen
    // relative to it, and the steps that would pass 200 MHz fold back.
    constexpr int kHost[] = {100, 133, 166, 166};
    // Codes 2 and 3 both mean 166 MHz. Only this yes or no matters below, as 100 and 133 MHz hosts
    // share the same steps.
    const bool host166 = kHost[Bits(Byte(bridge, 0x54), 7, 6)] == 166;
    switch (Bits(Byte(bridge, 0x69), 7, 6)) {
    case 0: SetRatio(r, "1:1", 1.0f); break;
    case 1: SetOffset(r, "FSB + 33 MHz", 33.34f); break;
    // With a 133 MHz host this code adds 66 MHz and reaches 200; with a 166 MHz host it adds 33
    // and reaches the same 200.
    case 2:
        if (host166)
            SetOffset(r, "FSB + 33 MHz", 33.34f);
        else
            SetOffset(r, "FSB + 66 MHz", 66.67f);
        break;
    // With a 166 MHz host code 3 goes down to 133 MHz; with a slower host it means the same as
    // code 2.
    default:
        if (host166)
            SetOffset(r, "FSB - 33 MHz", -33.34f);
        else
            SetOffset(r, "FSB + 66 MHz", 66.67f);
        break;
    }
    r->maxDRAMClock = 166.67f;
    ECCMode(bridge, r, false);
}

void VIA_KT600_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    r->maxDRAMClock = 200.0f;
    // Unlike the KT400, this chip has its RP field in register 0x60, with two bits for 2 to 5
    // clocks. Bits 7:6 of 0x64 hold RAS instead, for 6 to 9 clocks.
    r->rp = Bits(Byte(bridge, 0x60), 7, 6) + 2;
    const uint32_t f = Byte(bridge, 0x64);
    DDRTimingByte(r, f, true);
    r->ras = Bits(f, 7, 6) + 6;
    // Register 0x67 bit 7 turns the steps of 0x69 bits 7:6 downwards.
    const int c = Bits(Byte(bridge, 0x69), 7, 6);
    // The pairs of direction and code that are not listed, such as code 2 upwards, write no ratio
    // at all.
    if (!Bit(Byte(bridge, 0x67), 7)) {
        if (c == 0) SetRatio(r, "1:1", 1.0f);
        if (c == 1) SetOffset(r, "FSB + 33 MHz", 33.34f);
        if (c == 3) SetOffset(r, "FSB + 66 MHz", 66.67f);
    } else {
        if (c == 0) SetOffset(r, "FSB - 33 MHz", -33.34f);
        if (c == 2) SetOffset(r, "FSB - 66 MHz", -66.67f);
    }
    ECCMode(bridge, r, false);
}

void VIA_PT800_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    r->maxDRAMClock = 200.0f;
    const uint32_t f = Byte(bridge, 0x64);
    DDRTimingByte(r, f, false);
    r->ras = Bit(f, 6) ? 6 : 5;
    r->rp = Bit(f, 7) ? 3 : 2;
    const uint32_t c = Byte(bridge, 0x69);
    // Bit 6 says whether the DRAM runs faster than the host bus at all, and bit 7 then chooses the
    // size of the step. With bit 6 clear, bit 7 is ignored.
    if (!Bit(c, 6))
        SetRatio(r, "1:1", 1.0f);
    else if (Bit(c, 7))
        SetOffset(r, "FSB + 66 MHz", 66.67f);
    else
        SetOffset(r, "FSB + 33 MHz", 33.34f);
    ECCMode(bridge, r, false);
}

namespace {

// The VT82C505's index/data pair at 0xA8/0xA9, shared with every later
// identification; its requests take the ISA-bus mutex.
CRegisterSpace* VT82C505Ports() {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    // A space registered by an earlier call is used again, so repeated identification does not add
    // a second one for the same ports.
    if (CRegisterSpace* space = root->FindRegisterSpace(0, 0xA8, REGSPACE_LPC)) return space;
    // The port window is looked up separately from the register space, because it may already be
    // registered without one. A new window covers two ports from 0xA8, the index port and the data
    // port.
    CIOSpace* window = root->FindIOSpace(0, 0xA8, IOSPACE_PORT);
    if (!window) {
        window = new CPortIOSpace(0xA8, 2);
        root->GetIOSpaces()->Add(window);
    }
    auto* space = new CLPCRegisterSpace(window, 0, 1);
    root->GetRegisterSpaces()->Add(space);
    return space;
}

bool PortRead(CRegisterSpace* space, int index, uint32_t* out) {
    CLPCRequest request;
    request.code = REQUEST_READ_BYTE;
    request.index = index;
    // On failure *out keeps its old value. The caller reuses one variable for several registers,
    // so it must test the result before it uses the value.
    if (!space->Execute(&request)) return false;
    *out = request.value & 0xFF;
    return true;
}

// The chip identifies itself by a character code: a byte of 0x51 is 'Q' and names the VT82C486D,
// 0x61 is 'a' and names the VT82C486A-D. Case matters.
struct SteppingRow {
    char letter;
    const char* model;
};
constexpr SteppingRow kVT82C486Steppings[] = {
    // letter  model
    {'Q', "VT82C486D"},
    {'R', "VT82C486-E"},
    {'a', "VT82C486A-D"},
    {'b', "VT82C486A-E"},
    {'c', "VT82C486A-F"},
    {'d', "VT82C486A-G"},
};

}  // namespace

// Fast page memory on a 486 board; each indexed read that fails leaves its
// fields as they are.
void VIA_VT82C505_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor* cache) {
    r->memoryType = kFPM;
    SetRatio(r, "1:1", 1.0f);
    CRegisterSpace* ports = VT82C505Ports();
    uint32_t v = 0;
    if (PortRead(ports, 0x00, &v)) {
        // The general name stands when the byte matches no row of the table.
        const char* model = "VT82C486";
        // The cast through unsigned char keeps a letter from being sign-extended on platforms
        // where char is signed, so it compares correctly with the unsigned byte.
        for (const SteppingRow& row : kVT82C486Steppings)
            if (static_cast<uint32_t>(static_cast<unsigned char>(row.letter)) == v) model = row.model;
        SetModel(bridge, model);
    }
    if (PortRead(ports, 0x22, &v)) {
        // For 0x81 the RP field is 2, which gives 3 clocks, and bit 0 gives an RCD of 2.
        r->rp = Bits(v, 7, 6) + 1;
        r->rcd = Bit(v, 0) ? 2 : 1;
    }
    // The sizes do not rise with the code throughout: code 7 is the smallest, 16, and code 0 has
    // no size.
    constexpr int kSizes[] = {-1, 32, 64, 128, 256, 512, 1024, 16};
    if (cache && PortRead(ports, 0x51, &v)) Pick(kSizes, Bits(v, 2, 0), &cache->size);
}

// ---------------------------------------------------------------- function 2 and 3 readers

namespace {

// The byte at `reg` of 0:0.`function`; 0xFF when the read fails.
uint32_t FunctionByte(int function, int reg) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    uint32_t v = 0xFFFFFFFFu;
    // The value is set to all ones again after a failure, so nothing the failed call may have left
    // in v is used.
    if (!pci || !pci->ReadConfigDword(0, 0, function, reg & ~3, &v)) v = 0xFFFFFFFFu;
    // Configuration space is read in aligned dwords and the wanted byte is shifted down. Register
    // 0x69 is read as the dword at 0x68 and shifted right by 8 bits.
    return (v >> (8 * (reg & 3))) & 0xFF;
}
uint32_t F2(int reg) { return FunctionByte(2, reg); }
uint32_t F3(int reg) { return FunctionByte(3, reg); }
uint32_t F3Dword(int reg) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    uint32_t v = 0xFFFFFFFFu;
    // The register is passed on without masking, so `reg` must be a multiple of 4.
    if (!pci || !pci->ReadConfigDword(0, 0, 3, reg, &v)) v = 0xFFFFFFFFu;
    return v;
}

// Euclid's algorithm; it ends when the remainder is 0. For 8 and 6 it goes through (6, 2) and (2,
// 0) and gives 2.
int Gcd(int a, int b) { return b ? Gcd(b, a % b) : a; }

// Clocks in steps of 100/3 MHz. Host code h runs the bus at kHostSteps[h].
constexpr int kHostSteps[] = {3, 4, 6, 5, 8, 10};

// The DRAM clock of D steps against host code h: H:D in lowest terms, H
// first, and the multiplier D/H.
void StepRatio(CMemoryInfo* r, int d, int h) {
    // A host code outside the table or a DRAM clock that is not positive leaves both ratio fields
    // alone. This also keeps the table index and the division valid.
    if (h < 0 || h >= static_cast<int>(sizeof kHostSteps / sizeof kHostSteps[0]) || d <= 0) return;
    const int hs = kHostSteps[h];
    const int g = Gcd(hs, d);
    // With host code 1 (4 steps) and a DRAM clock of 5 steps the text is "4:5" and the multiplier
    // 1.25.
    FormatString(r->ratioText, sizeof r->ratioText, "%d:%d", hs / g, d / g);
    r->dramBusRatio = static_cast<float>(d) / static_cast<float>(hs);
}

// A ratio cell: DRAM code, its clock in steps, the host codes it lists.
struct RatioCell {
    int code, steps;
    uint8_t hosts;  // bit h: host code h
};
// Bit masks of host codes: 0x1F holds codes 0 to 4, 0x1E codes 1 to 4 and 0x3E codes 1 to 5.
// HostClock stores nothing above 4; code 5 comes from the VX11 reader's own table.
constexpr uint8_t kH0to4 = 0x1F, kH1to4 = 0x1E, kH1to5 = 0x3E;

void CellRatio(CMemoryInfo* r, const RatioCell* cells, int n, int code, int h) {
    // A cell counts only if it has the DRAM code and also lists the host code; without one, no
    // ratio is written. The range test on h comes before the shift. VX900 code 5 at host code 1 is
    // 10 steps against 4, so "2:5" and 2.5.
    for (int i = 0; i < n; ++i)
        if (cells[i].code == code && h >= 0 && h < 8 && ((cells[i].hosts >> h) & 1)) {
            StepRatio(r, cells[i].steps, h);
            return;
        }
}

// F2 register 0x54 bits 7:5, as the chip reads it (identity) or with the
// 200 and 166 MHz codes swapped; 5-7 leave the code.
void HostClock(CNorthBridge* bridge, bool swapped) {
    const int code = Bits(F2(0x54), 7, 5);
    constexpr int kSwapped[] = {0, 1, 3, 2, 4};
    // A failed read arrives as 0xFF and so as code 7, which leaves hostClockCode unchanged. On a
    // swapped chip, raw code 2 is stored as 3 (166 MHz) and raw code 3 as 2 (200 MHz).
    if (code <= 4) bridge->hostClockCode = swapped ? kSwapped[code] : code;
}

constexpr int kInterleave4[] = {0, 2, 4, 8};

// The DDR/DDR2 controllers after the PT880.
struct GroupRow {
    // Passed to HostClock; true for chips that number 166 MHz before 200 MHz.
    bool swapped;
    float ddr2Max;
    int channels;  // 0 not written, 1 one, 2 by F3 0x6C bit 5
    // On DDR2, bit 2 of F3 0x62 then means CAS latency 6, whatever the two bits below it hold.
    bool cl6;
    bool threeBit;  // F3 0x64 with 3-bit fields
    // The bits of F3 0x50 (low byte) and 0x51 (high byte) that CommandRate looks at. With 0x11,
    // register 0x51 has no influence.
    uint16_t commandMask;
    bool rfc;
    uint8_t c5Hosts, c6Hosts;  // the host codes of ratio codes 5 and 6 (0-4 take h 0-4)
};

// The last two columns are host-code masks for ratio codes 5 and 6, 10 and 12 steps. 0x1C allows
// host codes 2 to 4, 0x0B allows 0, 1 and 3, and 0 allows none, so that ratio code writes nothing.
constexpr GroupRow kPT880Pro = {false, 266.67f, 2, false, false, 0x1111, false, 0x1C, 0};
constexpr GroupRow kP4M800Pro = {true, 266.67f, 1, false, false, 0x1111, false, 0x0B, 0};
constexpr GroupRow kP4M890 = {true, 266.67f, 1, false, false, 0x1111, false, 0, 0};
constexpr GroupRow kP4M900 = {true, 333.34f, 1, true, true, 0x11, false, kH1to4, 0};
constexpr GroupRow kCX700 = {true, 333.34f, 0, true, false, 0x11, false, kH1to4, 0};
constexpr GroupRow kVX800 = {true, 266.67f, 0, true, true, 0x11, true, kH1to4, kH1to4};

// The rate is 2 when all masked bits are clear and 1 when all are set. A mixture matches neither
// test and leaves commandRate as it was.
void CommandRate(CMemoryInfo* r, uint16_t mask) {
    const uint32_t word = (F3(0x50) | (F3(0x51) << 8)) & mask;
    if (word == 0) r->commandRate = 2;
    if (word == mask) r->commandRate = 1;
}

// One routine serves six chips, and their differences are in the row. It reads type and channels,
// then the timings, and the clock ratio last, because that part may return early.
void GroupReader(CNorthBridge* bridge, CMemoryInfo* r, const GroupRow& row) {
    const uint32_t type = F3(0x6C);
    const bool ddr2 = Bit(type, 6);
    r->memoryType = ddr2 ? kDDR2 : kDDR;
    r->maxDRAMClock = ddr2 ? row.ddr2Max : 200.0f;
    if (row.channels == 1) r->channels = 1;
    if (row.channels == 2) r->channels = Bit(type, 5) ? 2 : 1;
    Pick(kInterleave4, Bits(F3(0x69), 7, 6), &r->bankInterleave);

    const uint32_t t = F3(0x62);
    constexpr float kDDR2Cas[] = {2.0f, 3.0f, 4.0f, 5.0f};
    // This case has to come before the table, which ends at latency 5.0.
    if (ddr2 && row.cl6 && Bit(t, 2))
        r->casLatency = 6.0f;
    else
        Pick(ddr2 ? kDDR2Cas : kDDRCasFrom15, Bits(t, 2, 0), &r->casLatency);
    // For 0xA3 in F3 0x62 the RAS time is 10 + 5 = 15 clocks, and CAS code 3 is 5.0 for DDR2 or
    // 3.0 for DDR.
    r->ras = Bits(t, 7, 4) + 5;

    const uint32_t p = F3(0x64);
    // The same byte reads differently in the two layouts, so the row must fit the chip. 0x48 gives
    // RCD 4 and RP 6 with three-bit fields, but RCD 3 and RP 4 with two-bit fields.
    if (row.threeBit) {
        constexpr int k3Bit[] = {2, 3, 4, 5, 6, -1, -1, -1};
        Pick(k3Bit, Bits(p, 7, 5), &r->rcd);
        Pick(k3Bit, Bits(p, 3, 1), &r->rp);
    } else {
        r->rcd = Bits(p, 7, 6) + 2;
        r->rp = Bits(p, 3, 2) + 2;
    }
    CommandRate(r, row.commandMask);
    if (row.rfc) r->rfc = Bits(F3(0x61), 5, 0) + 8;

    // This must run before hostClockCode is read below, since the ratio depends on the host code
    // it stores.
    HostClock(bridge, row.swapped);
    constexpr int kSteps[] = {3, 4, 5, 6, 8, 10, 12};
    const int c = Bits(F3(0x90), 2, 0);
    const int h = bridge->hostClockCode;
    // Ratio code 7 has no entry in kSteps, and the host code must be 0 to 7 before it can shift
    // the eight-bit mask.
    if (c >= 7 || h < 0 || h > 7) return;
    const uint8_t hosts = c <= 4 ? kH0to4 : c == 5 ? row.c5Hosts : row.c6Hosts;
    // Ratio code 3 is 6 steps; against host code 4, which is 8 steps, this writes "4:3" and 0.75.
    if ((hosts >> h) & 1) StepRatio(r, kSteps[c], h);
}

// The PT880's DRAM clock codes name their cells outright.
struct PT880Cell {
    int code, host;  // host -1: every host code not listed before it
    const char* text;
    float ratio;
};
constexpr PT880Cell kPT880Cells[] = {
    // code host  text   multiplier
    {0, 4, "2:1", 0.5f},
    {0, -1, "1:1", 1.0f},
    {1, 0, "3:4", 4.0f / 3.0f},
    {1, 1, "4:5", 1.25f},
    {1, 3, "5:6", 1.2f},
    {2, 2, "6:5", 5.0f / 6.0f},
    {2, 3, "5:4", 0.8f},
    {2, 4, "4:3", 0.75f},
    {5, 0, "3:5", 5.0f / 3.0f},
    {5, 1, "2:3", 1.5f},
    {6, 2, "3:2", 2.0f / 3.0f},
    {6, 4, "8:5", 0.625f},
    {9, 0, "1:2", 2.0f},
    {10, 4, "2:1", 0.5f},
    {14, 4, "8:3", 0.375f},
};
// maxDRAMClock by DRAM code; -1 unlisted.
constexpr float kPT880Max[] = {200.0f, 200.0f, 200.0f, -1, -1, 200.0f, 166.67f, -1,
                               -1,     200.0f, 133.34f, -1, -1, -1,     100.0f,  -1};

}  // namespace

void VIA_PT880_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    r->memoryType = kDDR;
    Pick(kInterleave4, Bits(F3(0x69), 7, 6), &r->bankInterleave);
    // The host code has to be in place before the cells are searched, because each listed pair
    // depends on it.
    HostClock(bridge, false);
    const int c = Bits(F3(0x68), 3, 0);
    const int h = bridge->hostClockCode;
    Pick(kPT880Max, c, &r->maxDRAMClock);
    // The first match ends the search, so the cell {0, 4} must stay ahead of {0, -1}: code 0 gives
    // "2:1" at host code 4 and "1:1" at the others. A pair that is not listed writes no ratio.
    for (const PT880Cell& cell : kPT880Cells)
        if (cell.code == c && (cell.host == h || cell.host == -1)) {
            SetRatio(r, cell.text, cell.ratio);
            break;
        }
    const uint32_t t = F3(0x56);
    r->rcd = Bits(t, 3, 2) + 2;
    r->rp = Bits(t, 1, 0) + 2;
    Pick(kDDRCasFrom15, Bits(t, 5, 4), &r->casLatency);
    r->ras = Bits(t, 7, 6) + 6;
    CommandRate(r, 0x1111);
    // The dual-channel flag is bit 3 here, while GroupReader takes it from bit 5 of the same
    // register.
    r->channels = Bit(F3(0x6C), 3) ? 2 : 1;
}

void VIA_PT880Pro_MemoryReader(CNorthBridge* b, CMemoryInfo* r, CCacheDescriptor*) { GroupReader(b, r, kPT880Pro); }
void VIA_P4M800Pro_MemoryReader(CNorthBridge* b, CMemoryInfo* r, CCacheDescriptor*) { GroupReader(b, r, kP4M800Pro); }
void VIA_P4M890_MemoryReader(CNorthBridge* b, CMemoryInfo* r, CCacheDescriptor*) { GroupReader(b, r, kP4M890); }
void VIA_P4M900_MemoryReader(CNorthBridge* b, CMemoryInfo* r, CCacheDescriptor*) { GroupReader(b, r, kP4M900); }
void VIA_CX700_MemoryReader(CNorthBridge* b, CMemoryInfo* r, CCacheDescriptor*) { GroupReader(b, r, kCX700); }
void VIA_VX800_MemoryReader(CNorthBridge* b, CMemoryInfo* r, CCacheDescriptor*) { GroupReader(b, r, kVX800); }

// These are fixed values for the chip; no register is read, so timings and ratio stay as they
// were.
void VIA_P4M800_MemoryReader(CNorthBridge*, CMemoryInfo* r, CCacheDescriptor*) {
    r->memoryType = kDDR;
    r->maxDRAMClock = 200.0f;
    r->channels = 1;
}

namespace {

// Must run before DDR3Block, which chooses the bases of its timing fields by the memoryType set
// here.
void SetDDR2OrDDR3(CMemoryInfo* r, bool ddr3) {
    r->memoryType = ddr3 ? kDDR3 : kDDR2;
    r->maxDRAMClock = ddr3 ? 400.0f : 266.67f;
}

// The DDR2/DDR3 timing block at F3 0xC0-0xC5 of the VX900 and VN1000.
void DDR3Block(CMemoryInfo* r, bool writeRas) {
    Pick(kInterleave4, Bits(F3(0x69), 7, 6), &r->bankInterleave);
    // The flag in F3 0xC4 raises the base by 20 clocks: a field of 20 gives 30 without it and 50
    // with it.
    r->rfc = Bits(F3(0xC5), 5, 0) + (Bit(F3(0xC4), 7) ? 30 : 10);
    const bool ddr2 = r->memoryType == kDDR2;
    // The fields count up from a base that depends on the type. A CAS field of 5 means 7 for DDR2
    // and 9 for DDR3; RP and RCD use the same base, RAS has its own.
    const int base = ddr2 ? 2 : 4;
    r->casLatency = static_cast<float>(Bits(F3(0xC0), 2, 0) + base);
    if (writeRas) r->ras = Bits(F3(0xC2), 7, 4) + (ddr2 ? 5 : 15);
    const uint32_t t = F3(0xC1);
    r->rp = Bits(t, 2, 0) + base;
    r->rcd = Bits(t, 6, 4) + base;
}

// DRAM codes are numbered differently per chip, so these tables cannot be exchanged: code 5 is 10
// steps (333 MHz) here and on the VN1000, but 16 steps (533 MHz) on the VX11.
constexpr RatioCell kVX900Cells[] = {
    // code steps hosts
    {4, 8, kH1to4},
    {5, 10, kH1to4},
    {6, 12, kH0to4},
    {7, 16, kH0to4},
};
constexpr RatioCell kVN1000Cells[] = {
    {5, 10, kH1to4}, {6, 12, kH1to4}, {7, 16, kH1to4}, {8, 20, kH1to4}, {9, 24, kH1to4},
};
constexpr RatioCell kVX11Cells[] = {
    {4, 12, kH1to5}, {5, 16, kH1to5}, {9, 20, kH1to5}, {13, 24, kH1to5},
};

}  // namespace

void VIA_VX900_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    const int kind = Bits(F3(0x6C), 7, 6);
    // Only 1 (DDR2) and 2 (DDR3) set the type. A failed read gives 3 and leaves type and clock
    // limit as they were.
    if (kind == 1 || kind == 2) SetDDR2OrDDR3(r, kind == 2);
    DDR3Block(r, true);
    HostClock(bridge, true);
    int c = Bits(F3(0x90), 3, 0);
    const int h = bridge->hostClockCode;
    // Code 0 follows the strap in F3 0x6C bit 5: the code 4 clock, or the
    // code 6 clock at host codes 1-4 only.
    if (c == 0) {
        if (!Bit(F3(0x6C), 5)) {
            c = 4;
        } else {
            // The code 6 cell in the table also lists host code 0, so setting c to 6 would write a
            // ratio there too. At host code 1 the 12 steps give "1:3" and 3.0.
            if (h >= 1 && h <= 4) StepRatio(r, 12, h);
            return;
        }
    }
    CellRatio(r, kVX900Cells, 4, c, h);
}

void VIA_VN1000_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    SetDDR2OrDDR3(r, Bit(F3(0x6C), 5));
    DDR3Block(r, true);
    HostClock(bridge, true);
    int c = Bits(F3(0x90), 3, 0);
    // DRAM code 0 means the default for the memory type, which the same bit 5 selects: code 6 (400
    // MHz) for DDR3 and code 5 (333 MHz) for DDR2.
    if (c == 0) c = Bit(F3(0x6C), 5) ? 6 : 5;
    CellRatio(r, kVN1000Cells, 5, c, bridge->hostClockCode);
}

void VIA_VX11_MemoryReader(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    const int kind = Bits(F3(0xE1), 7, 6);
    if (kind == 1 || kind == 2) SetDDR2OrDDR3(r, kind == 2);
    // The timings are decoded for DDR3 only; with DDR2 those fields are left alone. A dword of
    // 0x00905505 gives CAS 9, RP 9, RCD 9 and RAS 24.
    if (r->memoryType == kDDR3) {
        const uint32_t t = F3Dword(0x90);
        r->casLatency = static_cast<float>(Bits(t, 2, 0) + 4);
        r->rp = Bits(t, 10, 8) + 4;
        r->rcd = Bits(t, 14, 12) + 4;
        r->ras = Bits(t, 23, 20) + 15;
    }
    // F2 0x40 bits 6:4 name the host clock one code up, 166 before 200 MHz.
    constexpr int kHost[] = {-1, 0, 1, 3, 2, 4, 5, -1};
    Pick(kHost, Bits(F2(0x40), 6, 4), &bridge->hostClockCode);
    // The host code stored just above is used at once. DRAM code 4 (12 steps) at host code 5 (10
    // steps) gives "5:6" and 1.2.
    CellRatio(r, kVX11Cells, 4, Bits(F3(0xE2), 3, 0), bridge->hostClockCode);
}

// ---------------------------------------------------------------- identification

namespace {

enum class ViaRule {
    none,
    c3c7,     // the model `alt` when processor 0 is a C3 or C7
    kt133,    // named by the revision id
};

struct ViaHostRow {
    uint16_t device;
    const char* model;
    NorthBridgeReader reader;  // null: named only
    bool withCache;            // the reader sizes a board cache
    ViaRule rule;
    const char* alt;
};

// The search stops at the first row with the device id, so an id must appear only once. A row with
// the c3c7 rule needs a name in `alt`, because that pointer replaces the model when the rule
// applies.
constexpr ViaHostRow kVIAHostBridges[] = {
    // device  model                                      reader                      cache  rule            alt
    {0x0204, "K8M800 (VT8380)",                           nullptr,                    false, ViaRule::none,  nullptr},
    {0x3204, "K8M800 (VT8380)",                           nullptr,                    false, ViaRule::none,  nullptr},
    {0x0238, "K8T890",                                    nullptr,                    false, ViaRule::none,  nullptr},
    {0x0282, "K8T800 Pro",                                nullptr,                    false, ViaRule::none,  nullptr},
    {0x0336, "K8M890CE",                                  nullptr,                    false, ViaRule::none,  nullptr},
    {0x0351, "K8T900",                                    nullptr,                    false, ViaRule::none,  nullptr},
    {0x0501, "Apollo MVP4 (VT8501)",                      nullptr,                    false, ViaRule::none,  nullptr},
    {0x0585, "VPX",                                       nullptr,                    false, ViaRule::none,  nullptr},
    {0x0601, "Apollo PLE133 (VT8601)",                    nullptr,                    false, ViaRule::none,  nullptr},
    {0x0605, "Apollo Pro133Z/PM133",                      nullptr,                    false, ViaRule::none,  nullptr},
    {0x3188, "K8T800 (VT8383)",                           nullptr,                    false, ViaRule::none,  nullptr},
    {0x3202, "K8N400",                                    nullptr,                    false, ViaRule::none,  nullptr},
    {0x0597, "Apollo VP3",                                VIA_VP3_MemoryReader,       true,  ViaRule::none,  nullptr},
    {0x0598, "Apollo MVP3",                               VIA_VP3_MemoryReader,       true,  ViaRule::none,  nullptr},
    {0x0505, "VT82C505",                                  VIA_VT82C505_MemoryReader,  true,  ViaRule::none,  nullptr},
    {0x0691, "Apollo Pro",                                VIA_ApolloPro_MemoryReader, false, ViaRule::none,  nullptr},
    {0x0693, "Apollo Pro +",                              VIA_ApolloPro_MemoryReader, false, ViaRule::none,  nullptr},
    {0x3091, "Apollo Pro 266 (VT8633)",                   VIA_Pro266_MemoryReader,    false, ViaRule::none,  nullptr},
    {0x3101, "Apollo Pro 266T (VT8653)",                  VIA_Pro266_MemoryReader,    false, ViaRule::none,  nullptr},
    {0x3099, "KT266/333",                                 VIA_KT266_MemoryReader,     false, ViaRule::none,  nullptr},
    {0x3116, "P4M266/KM266 (VT8375)",                     VIA_KT266_MemoryReader,     false, ViaRule::none,  nullptr},
    {0x3128, "P4X266 (VT8753)",                           VIA_KT266_MemoryReader,     false, ViaRule::none,  nullptr},
    {0x3148, "P4M266 (VT8751)",                           VIA_KT266_MemoryReader,     false, ViaRule::none,  nullptr},
    {0x3156, "P4N266/KN266 (VT8372)",                     VIA_KT266_MemoryReader,     false, ViaRule::none,  nullptr},
    {0x3158, "P4N266",                                    VIA_KT266_MemoryReader,     false, ViaRule::none,  nullptr},
    {0x3123, "CLE266 (VT8623)",                           VIA_CLE266_MemoryReader,    false, ViaRule::none,  nullptr},
    {0x3205, "KM400",                                     VIA_KT400_MemoryReader,     false, ViaRule::none,  nullptr},
    {0x3168, "PT800 (VT8754)",                            VIA_PT800_MemoryReader,     false, ViaRule::none,  nullptr},
    {0x0305, "KT133",                                     VIA_KT133_MemoryReader,     false, ViaRule::kt133, nullptr},
    {0x0391, "KX133",                                     VIA_KT133_MemoryReader,     false, ViaRule::none,  nullptr},
    {0x3102, "Apollo KLE133 (VT8361)",                    VIA_KT133_MemoryReader,     false, ViaRule::none,  nullptr},
    {0x3112, "Apollo KLE133 (VT8361)",                    VIA_KT133_MemoryReader,     false, ViaRule::none,  nullptr},
    {0x3122, "KN133 (VT8362)",                            VIA_KT133_MemoryReader,     false, ViaRule::none,  nullptr},
    {0x0258, "PT880",                                     VIA_PT880_MemoryReader,     false, ViaRule::none,  nullptr},
    {0x0259, "PM880",                                     VIA_PT880_MemoryReader,     false, ViaRule::c3c7,  "CN400"},
    {0x0269, "KT880",                                     VIA_PT880_MemoryReader,     false, ViaRule::none,  nullptr},
    {0xA208, "PT890",                                     VIA_PT880_MemoryReader,     false, ViaRule::none,  nullptr},
    {0x0308, "PT880 Pro",                                 VIA_PT880Pro_MemoryReader,  false, ViaRule::none,  nullptr},
    {0x0296, "P4M800",                                    VIA_P4M800_MemoryReader,    false, ViaRule::none,  nullptr},
    {0x0314, "P4M800 Pro/P4M800 CE/VN800/CN700",          VIA_P4M800Pro_MemoryReader, false, ViaRule::c3c7,  "CN700"},
    {0x0327, "P4M890",                                    VIA_P4M890_MemoryReader,    false, ViaRule::none,  nullptr},
    {0x0364, "P4M900/CN896/VN896/PT890",                  VIA_P4M900_MemoryReader,    false, ViaRule::none,  nullptr},
    {0x0324, "CX700/VX700 Series SP",                     VIA_CX700_MemoryReader,     false, ViaRule::none,  nullptr},
    {0x3456, "VX11",                                      VIA_VX11_MemoryReader,      false, ViaRule::none,  nullptr},
    {0x0353, "MSP VX800/VX820",                           VIA_VX800_MemoryReader,     false, ViaRule::none,  nullptr},
    {0x0409, "MSP VX855/VX875",                           VIA_VX800_MemoryReader,     false, ViaRule::none,  nullptr},
    {0x0410, "MSP VX900/VX900M",                          VIA_VX900_MemoryReader,     false, ViaRule::none,  nullptr},
    {0x0419, "MSP VN1000/VN1000M",                        VIA_VN1000_MemoryReader,    false, ViaRule::none,  nullptr},
};

// The KT400 and its successors KT400A and KT600 share one device id; the
// revision id parts them, and the KT600's newer south bridge parts those two.
constexpr uint16_t kKT400Family = 0x3189;

bool ProcessorIsC3OrC7() {
    CCPUInterface* cpu = ZARVOSDK::GetInstance()->GetCPUInterface();
    CProcessor* p = cpu ? cpu->GetProcessor(0) : nullptr;
    // Without a CPU interface, a processor 0 or a known class the answer is false, and the general
    // model name from the table stands.
    if (!p) return false;
    const int code = p->GetClassCode();
    if (code == -1) return false;
    const auto c = static_cast<CPU_CLASS>(code);
    return CPUClassMatches(c, CPU_CLASS_C3) || CPUClassMatches(c, CPU_CLASS_C7);
}

const char* KT133Model(int revision) {
    // The low half of the revision is tested first, so 0x82 is still a KT133. From 3 up the high
    // half decides: 0x83 is one of the integrated chips and 0x03 a KT133A.
    if ((revision & 0x0F) < 3) return "KT133";
    if (((revision >> 4) & 0x0F) == 8) return "KL133/KM133/KN133";
    return "KT133A";
}

}  // namespace

int VIAHostBridgeIds(int* out, int capacity) {
    int n = 0;
    for (const ViaHostRow& row : kVIAHostBridges) {
        if (out && n < capacity) out[n] = row.device;
        // The count goes on after `out` is full or when it is null, so a caller can ask for the
        // number first and then supply an array of that size.
        ++n;
    }
    // The KT400 family is handled outside the table, so its id is added here as the last one and
    // counted in the result.
    if (out && n < capacity) out[n] = kKT400Family;
    return n + 1;
}

int IdentifyVIANorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge) {
    // The vendor is set before the device id is looked up, so a bridge that ends with the result 0
    // still carries it.
    SetBridgeVendor(bridge, "VIA");
    const int device = bridge->GetDeviceID();
    const int revision = bridge->GetRevisionID();
    if (device == kKT400Family) {
        if (revision < 0x80) {
            SetModel(bridge, "KT400 (VT8377)");
            RunNorthBridgeReader(chipset, bridge, VIA_KT400_MemoryReader, false);
        } else {
            CSouthBridge* south = chipset ? chipset->GetSouthBridge() : nullptr;
            // Without a south bridge the name falls back to KT400A, so the south bridge must be
            // known before this runs for a KT600 to be told apart. The choice affects only the
            // name; both chips use the same reader.
            const bool kt600 = south && south->device && south->device->GetDeviceID() >= 0x3227;
            SetModel(bridge, kt600 ? "KT600" : "KT400A");
            RunNorthBridgeReader(chipset, bridge, VIA_KT600_MemoryReader, false);
        }
        return 1;
    }
    for (const ViaHostRow& row : kVIAHostBridges) {
        if (row.device != device) continue;
        const char* model = row.model;
        if (row.rule == ViaRule::kt133) model = KT133Model(revision);
        if (row.rule == ViaRule::c3c7 && ProcessorIsC3OrC7()) model = row.alt;
        // The name must be set before the reader runs, because the KT133 and VT82C505 readers may
        // put a more exact one in its place.
        SetModel(bridge, model);
        RunNorthBridgeReader(chipset, bridge, row.reader, row.withCache);
        return 1;
    }
    return 0;
}
