// NVIDIA and Transmeta host bridges. An NVIDIA host bridge is often shared
// by several chipsets of a generation: the name follows from which
// companion devices (south bridge, graphics core, memory controller
// functions) exist and, on a few boards, from the SMBIOS board names. The
// memory controllers sit in functions of devices 0, 1 and 3 on bus 0; the
// MCP79 puts them where only the enhanced configuration space reaches.
#include <cstdint>

#include "sdk/bus/pci_interface.h"
#include "sdk/bus/pci_regspace.h"
#include "sdk/chipset/bridge_fields.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/northbridge.h"
#include "sdk/chipset/northbridge_nvidia_transmeta.h"
#include "sdk/chipset/southbridge.h"
#include "sdk/core/codes.h"
#include "sdk/core/iospace.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/driver/kmdriver.h"

namespace {

using bridgefields::Bits;
using bridgefields::Bit;
using bridgefields::SetModel;

constexpr int kNVIDIA = 0x10DE;

// ---------------------------------------------------------------- registers

// Configuration dwords of bus 0, through the PCI interface or, for the
// MCP79, through the enhanced space. A failed read is all ones and is
// decoded like a value, except where a rule asks whether the read works.
class BusZero {
public:
    explicit BusZero(CPCIExpressRegisterSpace* express = nullptr) : express_(express) {}
    bool Read(int device, int function, int reg, uint32_t* value) const {
        *value = 0xFFFFFFFF;
        if (express_) return express_->ReadConfigDword(0, device, function, reg, value) != 0;
        CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
        return pci && pci->ReadConfigDword(0, device, function, reg, value);
    }
    uint32_t operator()(int device, int function, int reg) const {
        uint32_t v;
        Read(device, function, reg, &v);
        return v;
    }

private:
    CPCIExpressRegisterSpace* express_;
};

// The ratio text and multiplier of DRAM clock against the bus clock.
void SetRatio(CMemoryInfo* r, int lo, int hi) {
    if (lo <= 0) return;  // no ratio from a zero divisor
    if (lo == hi)
        FormatString(r->ratioText, sizeof r->ratioText, "1:1");
    else
        FormatString(r->ratioText, sizeof r->ratioText, "%d:%d", lo, hi);
    r->dramBusRatio = static_cast<float>(hi) / static_cast<float>(lo);
}

// Registers 0x74, 0x60 and 0x4C of one function: the two clock dividers,
// a forced 1:1 and a multiplier of the memory side.
void ReadRatioRule(const BusZero& bus, int device, int function, CMemoryInfo* r) {
    const uint32_t dividers = bus(device, function, 0x74);
    int lo = Bits(dividers, 3, 0), hi = Bits(dividers, 7, 4);
    if (lo == 0) lo = 16;
    if (hi == 0) hi = 16;
    if (Bit(bus(device, function, 0x60), 22)) lo = hi = 1;
    const int scale = Bits(bus(device, function, 0x4C), 31, 30);
    if (scale == 1) hi *= 2;
    if (scale == 2) hi *= 4;
    SetRatio(r, lo, hi);
}

// The timings of the memory controller function: RAS-to-CAS, active time,
// precharge, command rate and row cycle.
void ReadTimingBlock(const BusZero& bus, int device, int function, CMemoryInfo* r, bool withRowCycle) {
    const uint32_t t = bus(device, function, 0x8C);
    r->rcd = Bits(t, 27, 24);
    r->ras = Bits(t, 21, 16);
    r->rp = Bits(bus(device, function, 0x9C), 11, 8);
    r->commandRate = Bit(bus(device, function, 0x80), 8) ? 2 : 1;
    if (withRowCycle) r->rc = Bits(bus(device, function, 0xA0), 21, 16);
}

// Two channels when both low bits of 1:1 register 0x90 are set.
void ReadChannelsBothBits(const BusZero& bus, CMemoryInfo* r) {
    r->channels = Bits(bus(1, 1, 0x90), 1, 0) == 3 ? 2 : 1;
}

// The nForce and nForce2 timings of 0:1, CAS latency and channels of 0:2.
void ReadNForceTimings(const BusZero& bus, CMemoryInfo* r) {
    const uint32_t t = bus(0, 1, 0x90);
    r->rp = Bits(t, 31, 28);
    r->rcd = Bits(t, 23, 20);
    r->ras = Bits(t, 18, 15);
    switch (Bits(bus(0, 1, 0xB0), 6, 4)) {
        case 2: r->casLatency = 2.0f; break;
        case 3: r->casLatency = 3.0f; break;
        case 6: r->casLatency = 2.5f; break;
        default: break;
    }
    const bool dual = Bit(bus(0, 2, 0x48), 0) && (Bit(bus(0, 2, 0x40), 0) || Bit(bus(0, 2, 0x44), 0));
    r->channels = dual ? 2 : 1;
}

// ---------------------------------------------------------------- naming

// A naming case: the first case of a row whose three conditions hold names
// the model. A case without a model ends the search and leaves the text as
// it is; a case without conditions or model ends the list.
struct NvCase {
    SbCondition when, also, too;
    const char* model;
};
constexpr SbCondition Nv(int first, int last = -1) { return Present(kNVIDIA, first, last); }
constexpr NvCase NvEnd() { return {Always(), Always(), Always(), nullptr}; }

using NvRule = void (*)(CNorthBridge* bridge, SouthBridgeFacts* facts);

struct NvHostRow {
    uint16_t device;
    const char* model;       // null: the "ID%04X" text stays unless a case names it
    const NvCase* cases;     // null: none
    bool revisionText;       // the revision id as "%X"
    NvRule rule;             // a rule of its own, after the cases; null: none
    NorthBridgeReader reader;
};

// 0x005E
constexpr NvCase kNForce4Cases[] = {
    {Nv(0x00D3), Always(), Always(), "nForce Pro 2050"},
    {Nv(0x0051), Always(), Always(), "nForce Pro 2200"},
    NvEnd(),
};
constexpr NvCase kNForce4IntelCases[] = {
    {BoardContains("P5N32-SLI PREMIUM"), Always(), Always(), "nForce 590 SLI"},
    NvEnd(),
};
constexpr NvCase kC51Cases[] = {
    {Nv(0x0369), Always(), Always(), "SPP190 (C51XE)"},
    NvEnd(),
};
constexpr NvCase kMCP55Cases[] = {
    {Nv(0x0360), Nv(0x02F4), Always(), "nForce 590 SLI"},
    {Nv(0x0360), Always(), Always(), "nForce 570 SLI"},
    {Nv(0x0362), Always(), Always(), "nForce 570 Ultra"},
    {Nv(0x0363), Always(), Always(), "nForce 550"},
    {Nv(0x0364), Always(), Always(), "nForce Pro 3600"},
    NvEnd(),
};
// The MCP72 south bridges (0x05B0-0x05BF) go with the 780i and 750i SPPs.
constexpr NvCase k680iCases[] = {
    {Nv(0x05B0, 0x05BF), Always(), Always(), "nForce 780i SLI SPP"},
    NvEnd(),
};
constexpr NvCase k650iCases[] = {
    {Nv(0x05B0, 0x05BF), Always(), Always(), "nForce 750i SLI SPP"},
    NvEnd(),
};
constexpr NvCase kMCP61Cases[] = {
    {Nv(0x03D6), Always(), Always(), "GeForce 7025"},
    {Nv(0x03E2), Always(), Always(), "GeForce 7025"},
    NvEnd(),
};
constexpr NvCase k570LTCases[] = {
    {Nv(0x0440), Always(), Always(), "nForce 570 LT SLI SPP"},
    {Config(10, 0, 0x78, 1, 0), Always(), Always(), "nForce 560"},
    NvEnd(),
};
// The MCP55 south bridge (0x0360) goes with the 790i SPPs.
constexpr NvCase k790iUltraCases[] = {
    {Nv(0x0360), Always(), Always(), "nForce 790i Ultra SLI SPP"},
    NvEnd(),
};
constexpr NvCase k790iCases[] = {
    {Nv(0x0360), Always(), Always(), "nForce 790i SLI SPP"},
    NvEnd(),
};
// MCP78: 0x075D with the 0x05B1 companion is the 780a family, 0x075D alone
// the 740a/750a, 0x075E the mobile parts and 0x075C the single-chip IGPs.
// A 0x075E part with neither graphics core keeps its raw name.
constexpr NvCase kMCP78Cases[] = {
    {Nv(0x075D), Nv(0x05B1), SystemContains("MCP82XE"), "nForce 980a SLI SPP"},
    {Nv(0x075D), Nv(0x05B1), SystemContains("MS-7612"), "nForce 980a SLI SPP"},
    {Nv(0x075D), Nv(0x05B1), BoardContains("M4N82 DELUXE"), "nForce 980a SLI SPP"},
    {Nv(0x075D), Nv(0x05B1), BoardContains("M4N98TD EVO"), "nForce 980a SLI SPP"},
    {Nv(0x075D), Nv(0x05B1), Always(), "nForce 780a SLI SPP"},
    {Nv(0x075D), Nv(0x084D), Always(), "nForce 750a SLI SPP"},
    {Nv(0x075D), BoardContains("K10N750SLI-110dB"), Always(), "nForce 750a SLI SPP"},
    {Nv(0x075D), BoardContains("MS-7374"), Always(), "nForce 750a SLI SPP"},
    {Nv(0x075D), BoardContains("M3N-HD/HDMI"), Always(), "nForce 750a SLI SPP"},
    {Nv(0x075D), Always(), Always(), "nForce 740a SLI"},
    {Nv(0x075E), Nv(0x0845), Always(), "GeForce 8200M"},
    {Nv(0x075E), Nv(0x0844), Always(), "GeForce 9100M-G"},
    {Nv(0x075E), Always(), Always(), nullptr},
    {Nv(0x075C), Nv(0x084F), Always(), "GeForce 8100"},
    {Nv(0x075C), Nv(0x0849), Always(), "GeForce 8200"},
    {Nv(0x075C), Nv(0x0848), Always(), "GeForce 8300"},
    {Nv(0x075C), Nv(0x084A), Always(), "nForce 730a"},
    {Nv(0x075C), Always(), Always(), "nForce 720a"},
    NvEnd(),
};
// MCP79: the graphics core names the part when the 0x0AAC bridge exists;
// with 0x0AAD instead it is an ION or the 740i.
constexpr NvCase kMCP79Cases[] = {
    {Nv(0x0AAC), Nv(0x086A), Always(), "GeForce 9400"},
    {Nv(0x0AAC), Nv(0x086C), Always(), "GeForce 9300"},
    {Nv(0x0AAC), Nv(0x087A), Always(), "Quadro FX 470"},
    {Nv(0x0AAC), Nv(0x0868), Always(), "nForce 760i SLI"},
    {Nv(0x0AAC), Nv(0x0864, 0x0865), Always(), "GeForce 9300"},
    {Nv(0x0AAC), Nv(0x086D), Always(), "GeForce 9200"},
    {Nv(0x0AAC), Nv(0x0860), Always(), "GeForce 9300"},
    {Nv(0x0AAC), Nv(0x0871), Always(), "GeForce 9200"},
    {Nv(0x0AAC), Always(), Always(), nullptr},
    {Nv(0x0AAD), Nv(0x087D), Always(), "ION"},
    {Nv(0x0AAD), Always(), Always(), "nForce 740i SLI"},
    NvEnd(),
};
constexpr NvCase kMCP89Cases[] = {
    {Nv(0x08A0), Always(), Always(), "GeForce 320M"},
    {Nv(0x08A1), Always(), Always(), "GeForce 320M"},
    {Nv(0x08A3), Always(), Always(), "GeForce 320M"},
    {Nv(0x08A4), Always(), Always(), "GeForce 320M"},
    NvEnd(),
};

// MCP61: the revision of its 2:0 function stands for the chipset's. A
// missing function reads all ones (the driver's read still succeeds) and
// names no revision.
void MCP61Revision(CNorthBridge* bridge, SouthBridgeFacts* facts) {
    uint32_t id, v;
    if (!facts->ReadConfig(2, 0, 0x00, &id) || id == 0xFFFFFFFF) return;
    if (facts->ReadConfig(2, 0, 0x08, &v)) FormatString(bridge->revision, sizeof bridge->revision, "%X", v & 0xFF);
}

// MCP68 (0x0547): bit 27 of 9:0 register 0x78 marks the single-chip
// GeForce parts, told apart by a strap word of the block that the firmware
// maps at port 0x1800; bit 30 the 520.
void MCP68Rule(CNorthBridge* bridge, SouthBridgeFacts* facts) {
    uint32_t v;
    if (!facts->ReadConfig(9, 0, 0x78, &v)) return;
    if (!Bit(v, 27)) {
        SetModel(bridge, Bit(v, 30) ? "nForce 520" : "nForce 560");
        return;
    }
    // A window of its own for this one look, not shared through the root.
    CPortIOSpace block(0x1800, 0x100);
    uint32_t strap = 0;
    if (block.Write32(0, 0) && block.Read32(0x5C, &strap)) {
        if (strap == 0x2AA) SetModel(bridge, "GeForce 7025");
        if (strap == 0xAAA) SetModel(bridge, "GeForce 7050 PV");
    }
}

constexpr NvHostRow kNVIDIAHostBridges[] = {
    // device  model                         cases              rev "%X"  rule          reader
    {0x005E, "nForce4",                     kNForce4Cases,      true,  nullptr,       nullptr},
    {0x0070, "nForce4 SLI Intel Edition",   kNForce4IntelCases, false, nullptr,       ReadNForce4IntelMemoryController},
    {0x0071, "nForce4 SLI Intel Edition",   kNForce4IntelCases, false, nullptr,       ReadNForce4IntelMemoryController},
    {0x00D1, "nForce3 150",                 nullptr,            true,  nullptr,       nullptr},
    {0x00E1, "nForce3 250",                 nullptr,            true,  nullptr,       nullptr},
    {0x01A4, "nForce",                      nullptr,            true,  nullptr,       ReadNForceMemoryController},
    {0x01E0, "nForce2",                     nullptr,            true,  nullptr,       ReadNForce2MemoryController},
    {0x02F0, "GeForce 6150",                nullptr,            false, nullptr,       nullptr},
    {0x02F1, "GeForce 6100",                nullptr,            false, nullptr,       nullptr},
    {0x02F5, "GeForce 6100",                nullptr,            false, nullptr,       nullptr},
    {0x02F3, "GeForce Go 6100",             nullptr,            false, nullptr,       nullptr},
    {0x02F7, "GeForce Go 6100",             nullptr,            false, nullptr,       nullptr},
    {0x02F4, "SPP100 (C51D)",               kC51Cases,          false, nullptr,       nullptr},
    {0x0369, "MCP55",                       kMCP55Cases,        false, nullptr,       nullptr},
    {0x03A1, "nForce 680i SLI SPP",         k680iCases,         false, nullptr,       ReadNForce600MemoryController},
    {0x03A2, "nForce 650i Ultra SPP",       nullptr,            false, nullptr,       ReadNForce600MemoryController},
    {0x03A3, "nForce 650i SLI SPP",         k650iCases,         false, nullptr,       ReadNForce600MemoryController},
    {0x03E2, "MCP61",                       kMCP61Cases,        false, MCP61Revision, nullptr},
    {0x03EA, "MCP61",                       kMCP61Cases,        false, MCP61Revision, nullptr},
    {0x0444, "nForce 520",                  k570LTCases,        false, nullptr,       nullptr},
    {0x053A, "Geforce 7050",                nullptr,            false, nullptr,       nullptr},
    {0x0547, "nForce 560",                  nullptr,            false, MCP68Rule,     nullptr},
    {0x0754, nullptr,                       kMCP78Cases,        false, nullptr,       nullptr},
    {0x07C0, "GeForce 7150",                nullptr,            false, nullptr,       ReadMCP73MemoryController},
    {0x07C7, "GeForce 7150",                nullptr,            false, nullptr,       ReadMCP73MemoryController},
    {0x07C1, "GeForce 7100",                nullptr,            false, nullptr,       ReadMCP73MemoryController},
    {0x07C2, "GeForce 7050",                nullptr,            false, nullptr,       ReadMCP73MemoryController},
    {0x07C3, "GeForce 7050",                nullptr,            false, nullptr,       ReadMCP73MemoryController},
    {0x07C5, "GeForce 7050",                nullptr,            false, nullptr,       ReadMCP73MemoryController},
    {0x0800, nullptr,                       k790iUltraCases,    false, nullptr,       ReadNForce700MemoryController},
    {0x0802, nullptr,                       k790iCases,         false, nullptr,       ReadNForce700MemoryController},
    {0x0803, "nForce 770i SLI SPP",         nullptr,            false, nullptr,       ReadNForce700MemoryController},
    {0x0861, "GeForce 9400",                nullptr,            false, nullptr,       ReadMCP79MemoryController},
    {0x0867, "GeForce 9400",                nullptr,            false, nullptr,       ReadMCP79MemoryController},
    {0x0862, "GeForce 9400M G",             nullptr,            false, nullptr,       ReadMCP79MemoryController},
    {0x0866, "GeForce 9400M G",             nullptr,            false, nullptr,       ReadMCP79MemoryController},
    {0x0863, "GeForce 9400M",               nullptr,            false, nullptr,       ReadMCP79MemoryController},
    {0x0870, "GeForce 9400M",               nullptr,            false, nullptr,       ReadMCP79MemoryController},
    {0x086E, "GeForce 9100M G",             nullptr,            false, nullptr,       ReadMCP79MemoryController},
    {0x086F, "GeForce 8200M G",             nullptr,            false, nullptr,       ReadMCP79MemoryController},
    {0x087F, "Quadro FX 470M",              nullptr,            false, nullptr,       ReadMCP79MemoryController},
    {0x0A80, "nForce 730i",                 kMCP79Cases,        false, nullptr,       ReadMCP79MemoryController},
    {0x0A82, "nForce 730i",                 kMCP79Cases,        false, nullptr,       ReadMCP79MemoryController},
    {0x0A86, "MCP79",                       nullptr,            false, nullptr,       ReadMCP79MemoryController},
    {0x0D60, "MCP89",                       kMCP89Cases,        false, nullptr,       ReadMCP89MemoryController},
};

}  // namespace

// ---------------------------------------------------------------- readers

void ReadNForceMemoryController(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    const BusZero bus;
    if (Bit(bridge->ReadConfig(0xD0), 0)) {
        r->memoryType = MEMORY_SDRAM;
    } else {
        r->memoryType = MEMORY_DDR;
        r->maxDRAMClock = 133.34f;
    }
    ReadNForceTimings(bus, r);
}

// The nForce2 400 parts (revision 0xC0 on) name themselves by the device id
// of their 0:1 function; the earlier ones by the graphics enable of it.
void ReadNForce2MemoryController(CNorthBridge* bridge, CMemoryInfo* r, CCacheDescriptor*) {
    const BusZero bus;
    int ratioRegister;
    if (bridge->GetRevisionID() >= 0xC0) {
        const int id = Bits(bus(0, 1, 0x00), 31, 16);
        if (id == 0x01EA) SetModel(bridge, "nForce2 400");
        if (id == 0x01EB) SetModel(bridge, "nForce2 Ultra 400");
        ratioRegister = 0x7C;
    } else {
        SetModel(bridge, Bit(bus(0, 1, 0x40), 0) ? "nForce2 IGP" : "nForce2 SPP");
        ratioRegister = 0x70;
    }
    r->maxDRAMClock = 200.0f;
    r->memoryType = MEMORY_DDR;
    ReadNForceTimings(bus, r);
    const uint32_t g = bus(0, 3, ratioRegister) & 0xFF;
    SetRatio(r, static_cast<int>(g & 0xF), static_cast<int>(g >> 4));
}

void ReadNForce4IntelMemoryController(CNorthBridge*, CMemoryInfo* r, CCacheDescriptor*) {
    const BusZero bus;
    r->maxDRAMClock = 333.34f;
    r->memoryType = MEMORY_DDR2;
    ReadRatioRule(bus, 0, 2, r);
    r->channels = Bits(bus(1, 1, 0x80), 1, 0) != 0 ? 2 : 1;
    r->casLatency = static_cast<float>(Bits(bus(1, 1, 0xD0), 6, 4));
    const uint32_t t = bus(1, 0, 0x8C);
    r->rcd = Bits(t, 27, 24);
    r->ras = Bits(t, 21, 16);
    r->rc = Bits(t, 5, 0);
    r->rp = Bits(bus(1, 0, 0x9C), 11, 8);
}

namespace {
// The 600 series and the MCP73 differ only in where the clock dividers are.
void ReadDDR2SPP(int ratioDevice, int ratioFunction, CMemoryInfo* r) {
    const BusZero bus;
    r->maxDRAMClock = 400.0f;
    r->memoryType = MEMORY_DDR2;
    ReadRatioRule(bus, ratioDevice, ratioFunction, r);
    ReadChannelsBothBits(bus, r);
    r->casLatency = static_cast<float>(Bits(bus(1, 1, 0xD0), 6, 4));
    ReadTimingBlock(bus, 1, 0, r, true);
}

// The 700 series and the MCP79: bit 26 of register 0x74 fixes 1:2,
// otherwise the memory divider counts double.
void ReadDoubledRatio(uint32_t fixed, uint32_t dividers, CMemoryInfo* r) {
    if (Bit(fixed, 26)) {
        SetRatio(r, 1, 2);
        return;
    }
    int lo = Bits(dividers, 3, 0), hi = Bits(dividers, 7, 4);
    if (lo == 0) lo = 16;
    if (hi == 0) hi = 16;
    SetRatio(r, lo, hi * 2);
}
}  // namespace

void ReadNForce600MemoryController(CNorthBridge*, CMemoryInfo* r, CCacheDescriptor*) { ReadDDR2SPP(0, 2, r); }

void ReadMCP73MemoryController(CNorthBridge*, CMemoryInfo* r, CCacheDescriptor*) { ReadDDR2SPP(3, 4, r); }

void ReadNForce700MemoryController(CNorthBridge*, CMemoryInfo* r, CCacheDescriptor*) {
    const BusZero bus;
    r->memoryType = MEMORY_DDR3;
    ReadDoubledRatio(bus(0, 2, 0x74), bus(0, 2, 0x70), r);
    ReadChannelsBothBits(bus, r);
    r->casLatency = static_cast<float>(Bits(bus(1, 1, 0xA8), 6, 4) + 4);
    ReadTimingBlock(bus, 1, 0, r, true);
}

// Each function counts only when its identity reads.
void ReadMCP79MemoryController(CNorthBridge*, CMemoryInfo* r, CCacheDescriptor*) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    CPCIExpressRegisterSpace* express = pci ? pci->GetExpressConfigSpace() : nullptr;
    if (!express) return;
    const BusZero bus(express);
    uint32_t id;
    if (bus.Read(3, 3, 0x00, &id)) {
        r->memoryType = Bit(bus(3, 3, 0x48), 5) ? MEMORY_DDR3 : MEMORY_DDR2;
        ReadDoubledRatio(bus(3, 3, 0x74), bus(3, 3, 0xC8), r);
    }
    if (bus.Read(1, 4, 0x00, &id)) {
        r->channels = Bits(bus(1, 4, 0x90), 1, 0) == 3 ? 2 : 1;
        if (r->memoryType == MEMORY_DDR2) r->casLatency = static_cast<float>(Bits(bus(1, 4, 0xD0), 6, 4));
        if (r->memoryType == MEMORY_DDR3) r->casLatency = static_cast<float>(Bits(bus(1, 4, 0xA8), 6, 4) + 4);
    }
    if (bus.Read(1, 3, 0x00, &id)) ReadTimingBlock(bus, 1, 3, r, true);
}

void ReadMCP89MemoryController(CNorthBridge*, CMemoryInfo* r, CCacheDescriptor*) {
    const BusZero bus;
    r->memoryType = MEMORY_DDR3;
    r->casLatency = static_cast<float>(Bits(bus(1, 0, 0x70), 4, 0) - 2);
    ReadTimingBlock(bus, 1, 0, r, false);
    r->rfc = Bits(bus(1, 0, 0x8C), 9, 0);
}

void ReadTM5x00MemoryController(CNorthBridge*, CMemoryInfo* r, CCacheDescriptor*) { r->memoryType = MEMORY_DDR; }

// The TM8000 keeps its DRAM clock code (in units of 16.6667 MHz) in
// register 0x4E of one of the functions 1 to 4 of device 0, reached only
// through the configuration ports. A function that is not there reads all
// ones and holds no code.
void ReadTM8000MemoryController(CNorthBridge*, CMemoryInfo* r, CCacheDescriptor*) {
    r->memoryType = MEMORY_DDR;
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    if (!driver) return;
    int code = 0;
    for (int function = 1; function <= 4 && code == 0; ++function) {
        DWORD v = 0;
        // The dword at 0x4C holds register 0x4E in bits 23:16 (the same
        // cycle on the bus) and is all ones when the function is missing.
        if (driver->ReadPCIConfigByPorts(0, 0, function, 0x4C, &v) && v != 0xFFFFFFFF)
            code = static_cast<int>((v >> 16) & 0xFF);
    }
    if (code == 0) return;
    r->dramClock = static_cast<float>(code) * 16.6667f;
    r->dramClockDirect = 1;
}

// ---------------------------------------------------------------- identification

namespace {
void ApplyNVIDIAHostBridgeRow(CChipsetInterface* chipset, CNorthBridge* bridge, const NvHostRow& row,
                              SouthBridgeFacts* facts) {
    const int revision = bridge->GetRevisionID();
    if (row.model) SetModel(bridge, row.model);
    for (const NvCase* c = row.cases; c && (c->model || c->when.test != SbTest::None); ++c) {
        if (!SbConditionHolds(c->when, revision, facts) || !SbConditionHolds(c->also, revision, facts) ||
            !SbConditionHolds(c->too, revision, facts))
            continue;
        if (c->model) SetModel(bridge, c->model);
        break;
    }
    if (row.revisionText) FormatString(bridge->revision, sizeof bridge->revision, "%X", revision);
    if (row.rule) row.rule(bridge, facts);
    RunNorthBridgeReader(chipset, bridge, row.reader, false);
}
}  // namespace

int NVIDIAHostBridgeIds(int* out, int capacity) {
    int n = 0;
    for (const NvHostRow& row : kNVIDIAHostBridges) {
        if (out && n < capacity) out[n] = row.device;
        ++n;
    }
    return n;
}

int IdentifyNVIDIANorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "NVIDIA");
    const int deviceId = bridge->GetDeviceID();
    SystemSouthBridgeFacts facts;
    for (const NvHostRow& row : kNVIDIAHostBridges)
        if (row.device == deviceId) {
            ApplyNVIDIAHostBridgeRow(chipset, bridge, row, &facts);
            break;
        }
    return 1;
}

int IdentifyTransmetaNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "Transmeta");
    switch (bridge->GetDeviceID()) {
        case 0x0395:
            SetModel(bridge, "TM5x00");
            RunNorthBridgeReader(chipset, bridge, ReadTM5x00MemoryController, false);
            break;
        case 0x0060:
            SetModel(bridge, "TM8000");
            RunNorthBridgeReader(chipset, bridge, ReadTM8000MemoryController, false);
            break;
        default:
            break;
    }
    return 1;
}
