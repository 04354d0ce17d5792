// Memory-controller readers of Intel server processors and Atom
// systems-on-chip. The server processors' controllers are PCI functions of
// the uncore on a bus of their own (their timing registers lie above 0xFF,
// in the enhanced configuration window); the Atoms' answer over the message
// bus, a command dword written to 0:0.0 register 0xD0 and the answer read
// from 0xD4, or in a small MCHBAR.
#include <iterator>

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/pci_regspace.h"
#include "sdk/bus/special_regspaces.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/intel_mc_access.h"
#include "sdk/chipset/intel_mc_readers.h"
#include "sdk/core/codes.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/driver/kmdriver.h"

using namespace intel_mc;

namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFFu;
constexpr int kIntel = 0x8086;

// A register "is present" when it reads and holds neither 0 nor all ones
// (what an absent function or an empty slot answers).
bool Present(uint32_t value) { return value != 0 && value != kAllOnes; }
bool ReadPresent(int bus, int device, int function, int reg, uint32_t* value) {
    *value = kAllOnes;
    return ReadPciConfig(bus, device, function, reg, value) && Present(*value);
}

// A register of an uncore function. An absent function answers all ones
// on the bus, and that is no register value.
bool ReadUncore(int bus, int device, int function, int reg, uint32_t* value) {
    return ReadPciConfig(bus, device, function, reg, value) && *value != kAllOnes;
}

// ---------------------------------------------------------------- enhanced window

uint32_t EcamOffset(int bus, int device, int function, int reg) {
    return static_cast<uint32_t>((bus & 0xFF) << 20 | (device & 0x1F) << 15 | (function & 7) << 12 | (reg & 0xFFF));
}

// Tells the driver which part of the enhanced configuration window is about
// to be read; only with a driver and a window.
void AnnounceEcamOffset(uint32_t offset, uint32_t length) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CKMDriver* driver = root->GetDriver();
    CPCIInterface* pci = root->GetPCIInterface();
    CPCIExpressRegisterSpace* ecam = pci ? pci->GetExpressConfigSpace() : nullptr;
    if (!driver || !ecam) return;
    driver->QueryPhysicalRange(static_cast<uint32_t>(ecam->GetBase()) + offset, 0, length, nullptr);
}
void AnnounceEcam(int bus, int device, int function, int reg, uint32_t length) {
    AnnounceEcamOffset(EcamOffset(bus, device, function, reg), length);
}

// ---------------------------------------------------------------- server timings

enum class Timing { Cas, Rcd, Rp, Ras, CommandRate, Rfc, Aux1, Aux2, Aux3, Aux4, End };

struct TimingField {
    uint32_t reg;
    Timing field;
    int high, low, add;
};

// The timing registers of the chosen channel device, from 0x200 on.
constexpr TimingField kSandyBridgeETimings[] = {
    // register  field                 bits    added
    {0x200, Timing::Cas, 13, 9, 0},
    {0x200, Timing::Rcd, 4, 0, 0},
    {0x200, Timing::Rp, 8, 5, 0},
    {0x200, Timing::Ras, 24, 19, 0},
    {0x204, Timing::CommandRate, 31, 30, 0},
    {0x214, Timing::Rfc, 24, 15, 0},
    {0, Timing::End, 0, 0, 0},
};
constexpr TimingField kHaswellETimings[] = {
    // register  field                 bits    added
    {0x200, Timing::Cas, 13, 9, 0},
    {0x200, Timing::Rcd, 4, 0, 0},
    {0x200, Timing::Rp, 31, 27, 0},
    {0x200, Timing::Ras, 24, 19, 0},
    {0x204, Timing::CommandRate, 31, 30, 0},
    {0x208, Timing::Aux1, 29, 27, 4},
    {0x214, Timing::Rfc, 24, 15, 0},
    {0x290, Timing::Aux3, 29, 27, 4},
    {0x2A0, Timing::Aux2, 18, 16, 4},
    {0x2A0, Timing::Aux4, 26, 24, 4},
    {0, Timing::End, 0, 0, 0},
};

void SetTiming(CMemoryInfo* record, Timing field, int value) {
    switch (field) {
    case Timing::Cas: record->casLatency = static_cast<float>(value); break;
    case Timing::Rcd: record->rcd = value; break;
    case Timing::Rp: record->rp = value; break;
    case Timing::Ras: record->ras = value; break;
    case Timing::CommandRate: record->commandRate = value ? value : 1; break;
    case Timing::Rfc: record->rfc = value; break;
    case Timing::Aux1: record->auxTiming1 = value; break;
    case Timing::Aux2: record->auxTiming2 = value; break;
    case Timing::Aux3: record->auxTiming3 = value; break;
    case Timing::Aux4: record->auxTiming4 = value; break;
    case Timing::End: break;
    }
}

// Each field comes from its own register read; nothing is read when 0x200
// fails. Sandy Bridge-E and Ivy Bridge-E mark an untrained channel with CAS
// code 0x1F, whose registers hold nothing.
void ReadServerTimings(const TimingField* layout, int bus, int device, int function, bool casMarksUntrained,
                       CMemoryInfo* record) {
    uint32_t first;
    if (!ReadUncore(bus, device, function, 0x200, &first)) return;
    if (casMarksUntrained && Field(first, 13, 9) == 0x1F) return;
    for (const TimingField* t = layout; t->field != Timing::End; ++t) {
        uint32_t v = first;
        if (t->reg != 0x200 && !ReadUncore(bus, device, function, static_cast<int>(t->reg), &v)) continue;
        SetTiming(record, t->field, static_cast<int>(Field(v, t->high, t->low)) + t->add);
    }
}

// The DRAM ratio of Sandy Bridge-E and Ivy Bridge-E: a multiplier of the
// 133-MHz reference.
void ReadSandyBridgeERatio(int bus, CMemoryInfo* record) {
    uint32_t v;
    if (!ReadUncore(bus, 10, 1, 0x98, &v)) return;
    const uint32_t m = Field(v, 5, 0);
    SetMultiplierRatio(record, static_cast<float>(m) * 0.6667f, "1:%d", m);
}

// Haswell-E to Skylake-X: bits 11-8 choose the reference (0: 133 MHz, 1:
// 100 MHz counted in halves); with another code only the text is known.
void ApplyHaswellERatio(uint32_t v, CMemoryInfo* record) {
    const uint32_t m = Field(v, 5, 0), reference = Field(v, 11, 8);
    FormatString(record->ratioText, sizeof record->ratioText, "1:%d", static_cast<int>(m));
    if (reference <= 1) record->dramBusRatio = static_cast<float>(m) * (reference == 1 ? 0.5f : 0.6667f);
}

// The uncore bus of Sandy Bridge-E and Ivy Bridge-E: bits 15-8 of 0:5.0
// register 0x108 (all ones when it does not read: bus 255).
int UncoreBusOfDevice5() {
    uint32_t v = kAllOnes;
    ReadPciConfig(0, 5, 0, 0x108, &v);
    return static_cast<int>(Field(v, 15, 8));
}

struct ChannelFunction {
    int device, function;
};

// Register 0x400 of each channel function in probe order; every present one
// counts and the last present one is the channel whose timings are read.
int ProbeChannels(int bus, const ChannelFunction* probes, size_t count, ChannelFunction* chosen) {
    int found = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t v;
        if (!ReadPresent(bus, probes[i].device, probes[i].function, 0x400, &v)) continue;
        ++found;
        *chosen = probes[i];
    }
    return found;
}

constexpr ChannelFunction kSandyBridgeEChannels[] = {{16, 1}, {16, 0}, {16, 5}, {16, 4}};
constexpr ChannelFunction kIvyBridgeEChannels[] = {{16, 1}, {16, 0}, {16, 5}, {16, 4},
                                                   {30, 1}, {30, 0}, {30, 5}, {30, 4}};

// The uncore devices whose own bus carries the memory controller: the first
// whose count is above 0 gives the bus; each count tried becomes `channels`.
template <typename Count>
int FindUncoreBus(int marker, int fallbackBus, Count count, CMemoryInfo* record) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!pci) return fallbackBus;
    CTList<CDevice> devices;
    pci->FindDevicesByID(kIntel, marker, &devices);
    CTListIterator<CDevice> it(&devices);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        CPCIDevice* p = dynamic_cast<CPCIDevice*>(d);
        if (!p) continue;
        const int n = count(p->GetBus());
        record->channels = n;
        if (n > 0) return p->GetBus();
    }
    return fallbackBus;
}

// A slot counts when one of its DIMMMTR registers (0x80, 0x84, 0x88) is
// present with its DIMM-populated bit set.
bool DimmPopulated(int bus, int device, int function, int reg, int populatedBit) {
    uint32_t v;
    return ReadPresent(bus, device, function, reg, &v) && Bit(v, populatedBit);
}

constexpr int kDimmmtrRegs[] = {0x80, 0x84, 0x88};

}  // namespace

// Populated DIMMs of a Haswell-E/Broadwell-E uncore bus: every DIMMMTR of
// the channel functions 2-5 of devices 19 and 22 with DIMM_POP (bit 14).
int CountHaswellEDIMMs(int bus) {
    int n = 0;
    for (int device : {19, 22})
        for (int function = 2; function <= 5; ++function)
            for (int reg : kDimmmtrRegs) n += DimmPopulated(bus, device, function, reg, 14) ? 1 : 0;
    return n;
}

// Channels of a Skylake-X uncore bus with at least one DIMM (DIMM_POP in
// bit 15 of DIMMMTR).
int CountSkylakeXChannels(int bus) {
    static constexpr ChannelFunction kChannels[] = {{10, 0}, {10, 4}, {11, 0}, {12, 0}, {12, 4}, {13, 0}};
    int n = 0;
    for (const ChannelFunction& c : kChannels) {
        bool populated = false;
        for (int reg : kDimmmtrRegs) populated = populated || DimmPopulated(bus, c.device, c.function, reg, 15);
        n += populated ? 1 : 0;
    }
    return n;
}

void ReadSandyBridgeEMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR3;
    bridge->eccCapable = 1;
    record->channels = 0;
    const int bus = UncoreBusOfDevice5();
    ChannelFunction chosen{};
    record->channels = ProbeChannels(bus, kSandyBridgeEChannels, std::size(kSandyBridgeEChannels), &chosen);
    if (record->channels == 0) return;
    ReadServerTimings(kSandyBridgeETimings, bus, chosen.device, chosen.function, true, record);
    ReadSandyBridgeERatio(bus, record);
}

void ReadIvyBridgeEMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    bridge->eccCapable = 1;
    record->memoryType = MEMORY_DDR3;
    record->channels = 0;
    AnnounceEcam(0, 5, 0, 0x108, 8);
    const int bus = UncoreBusOfDevice5();
    for (int device : {16, 30})
        for (int function : {0, 1, 4, 5}) AnnounceEcam(bus, device, function, 0x400, 8);
    ChannelFunction chosen{};
    const int found = ProbeChannels(bus, kIvyBridgeEChannels, std::size(kIvyBridgeEChannels), &chosen);
    record->channels = found > 4 ? 4 : found;
    if (found > 0) {
        AnnounceEcam(bus, chosen.device, chosen.function, 0x200, 32);
        ReadServerTimings(kSandyBridgeETimings, bus, chosen.device, chosen.function, true, record);
    }
    AnnounceEcam(bus, 10, 1, 0x98, 8);
    ReadSandyBridgeERatio(bus, record);
    ReadUncoreMultiplier(record);
}

void ReadHaswellEMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    bridge->eccCapable = 1;
    record->memoryType = MEMORY_DDR4;
    record->channels = 0;
    const int marker = bridge->GetDeviceID() == 0x2F00 ? 0x2FA8 : 0x6FA8;
    const int bus = FindUncoreBus(marker, 255, CountHaswellEDIMMs, record);
    if (record->channels > 4) record->channels = 4;

    // The channel functions 2 and 3 of the two controllers (devices 20 and
    // 21) answer only where the channel exists; the last one found wins.
    static constexpr struct {
        ChannelFunction probe, channel;
    } kChannelDevices[] = {
        {{20, 2}, {20, 0}}, {{20, 3}, {20, 1}}, {{21, 2}, {21, 0}}, {{21, 3}, {21, 1}}};
    ChannelFunction chosen{20, 0};
    for (const auto& c : kChannelDevices) {
        uint32_t v;
        if (ReadPresent(bus, c.probe.device, c.probe.function, 0x8C, &v)) chosen = c.channel;
    }
    AnnounceEcam(bus, chosen.device, chosen.function, 0x200, 256);
    ReadServerTimings(kHaswellETimings, bus, chosen.device, chosen.function, false, record);
    AnnounceEcam(bus, 30, 1, 0x98, 8);
    uint32_t v;
    if (ReadUncore(bus, 30, 1, 0x98, &v)) ApplyHaswellERatio(v, record);
    ReadUncoreMultiplier(record);
}

void ReadSkylakeXMemoryController(CNorthBridge*, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR4;
    record->channels = 0;
    // Without the uncore marker devices the controller is looked for on the
    // bus that firmware usually gives it.
    const int bus = FindUncoreBus(0x2040, 100, CountSkylakeXChannels, record);

    bool selected = false;
    ChannelFunction chosen{};
    for (int device = 10; device <= 13; ++device) {
        uint32_t v;
        for (const ChannelFunction probe : {ChannelFunction{device, 3}, ChannelFunction{device, 7}}) {
            if (!ReadPresent(bus, probe.device, probe.function, 0x8C, &v)) continue;
            chosen = {device, probe.function - 1};
            selected = true;
        }
    }
    if (selected) {
        AnnounceEcam(bus, chosen.device, chosen.function, 0x200, 256);
        ReadServerTimings(kHaswellETimings, bus, chosen.device, chosen.function, false, record);
    }

    // The clock register of 22:30.1, found by its id wherever it is.
    AnnounceEcamOffset(0x16F1098, 8);
    if (CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface()) {
        CTList<CDevice> devices;
        pci->FindDevicesByID(kIntel, 0x2081, &devices);
        CTListIterator<CDevice> it(&devices);
        CPCIDevice* clock = dynamic_cast<CPCIDevice*>(it.First());
        uint32_t v;
        if (clock && clock->ReadConfigDword(0x98, &v) && v != kAllOnes) ApplyHaswellERatio(v, record);
    }
    ReadUncoreMultiplier(record);
}

// ---------------------------------------------------------------- Atom

namespace {

// A message of the bus: the command to 0:0.0 register 0xD0, the answer from
// 0xD4. The answer is read only when the command was taken: otherwise 0xD4
// holds what the last message left there.
bool SendMessage(uint32_t command, uint32_t* answer) {
    return WritePciConfig(0, 0, 0, 0xD0, command) && ReadPciConfig(0, 0, 0, 0xD4, answer);
}

// The message-bus pair as a register space of the root's: the first one
// over 0xD0/0xD4, else a new one on the bridge's function that the root keeps
// for later identifications. Null without a PCI configuration space.
CSidebandRegisterSpace* MessageBusSpace(CNorthBridge* bridge) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CTList<CRegisterSpace> spaces;
    root->CollectRegisterSpaces(REGSPACE_SIDEBAND, &spaces);
    CTListIterator<CRegisterSpace> it(&spaces);
    for (CRegisterSpace* s = it.First(); s; s = it.Next()) {
        auto* sideband = static_cast<CSidebandRegisterSpace*>(s);
        if (sideband->indexRegister == 0xD0 && sideband->dataRegister == 0xD4) return sideband;
    }
    CPCIInterface* pci = root->GetPCIInterface();
    CPCIRegisterSpace* config = pci ? pci->GetConfigSpace() : nullptr;
    const CPCIDevice* d = bridge->device;
    if (!config || !d) return nullptr;
    auto* space = new CSidebandRegisterSpace(config, new CPCIRequest(d->GetBus(), d->GetDevice(), d->GetFunction()),
                                             0xD0, 0xD4);
    root->GetRegisterSpaces()->Add(space);
    return space;
}

bool ReadMessage(CSidebandRegisterSpace* space, uint32_t command, uint32_t* answer) {
    return space && space->ReadRegister(command, answer) != 0;
}

// The bus-clock code of the Atom's MSR 0xCD (bits 2-0); false without the
// driver or when the MSR does not read.
bool AtomBusClockCode(uint32_t* code) {
    uint32_t high, low;
    if (!ReadIntelMsr(0xCD, &high, &low)) return false;
    *code = Field(low, 2, 0);
    return true;
}

// Bay Trail: bus code of MSR 0xCD (83.3, 100, 133.3, 116.7, 80 MHz) by the
// DRAM code of DTR0 (DDR3-800, 1066, 1333, 1600).
constexpr ClockRatioRow kBayTrailRatios[] = {
    // bus  DRAM  ratio       text
    {0, 0, 4.8f, "10:48"},      {0, 1, 6.4f, "10:64"},      {0, 2, 8.0f, "1:8"},        {0, 3, 9.6f, "10:96"},
    {1, 0, 4.0f, "1:4"},        {1, 1, 5.3333335f, "6:32"}, {1, 2, 6.6666665f, "6:40"}, {1, 3, 8.0f, "1:8"},
    {2, 0, 3.0f, "1:3"},        {2, 1, 4.0f, "1:4"},        {2, 2, 5.0f, "1:5"},        {2, 3, 6.0f, "1:6"},
    {3, 0, 3.4285715f, "7:24"}, {3, 1, 4.571429f, "7:32"},  {3, 2, 5.714286f, "7:40"},  {3, 3, 6.857143f, "7:48"},
    {4, 0, 5.0f, "1:5"},        {4, 1, 6.6666665f, "3:20"}, {4, 2, 8.333333f, "3:25"},  {4, 3, 10.0f, "1:10"},
    {-1, 0, 0, nullptr},
};
// Braswell: the same bus codes by the DRAM code in bits 22-20 of message
// 0x10010300 (the controller counts the DRAM clock at twice Bay Trail's).
constexpr ClockRatioRow kBraswellRatios[] = {
    // bus  DRAM  ratio       text
    {0, 0, 9.6f, "5:48"},       {0, 1, 12.8f, "5:64"},      {0, 2, 16.0f, "1:16"},      {0, 3, 19.2f, "5:96"},
    {1, 0, 8.0f, "1:8"},        {1, 1, 10.666667f, "3:32"}, {1, 2, 13.333333f, "3:40"}, {1, 3, 16.0f, "1:16"},
    {2, 0, 6.0f, "1:6"},        {2, 1, 8.0f, "1:8"},        {2, 2, 10.0f, "1:10"},      {2, 3, 12.0f, "1:12"},
    {3, 0, 6.857143f, "7:48"},  {3, 1, 9.142858f, "7:64"},  {3, 2, 11.428572f, "7:80"}, {3, 3, 13.714286f, "7:96"},
    {4, 0, 10.0f, "1:10"},      {4, 1, 13.333333f, "3:40"}, {4, 2, 16.666666f, "3:50"}, {4, 3, 20.0f, "1:20"},
    {-1, 0, 0, nullptr},
};

// The ratio of the Atom 0BF2/0BF5 by bits 1-0 of DTR0.
constexpr ClockRatioRow kAtom0BF2Ratios[] = {
    // bus  DRAM  ratio  text
    {0, 0, 3.0f, "1:3"}, {0, 1, 4.0f, "1:4"}, {0, 2, 5.0f, "1:5"}, {0, 3, 6.0f, "1:6"}, {-1, 0, 0, nullptr},
};

// Apollo and Gemini Lake: the DRAM multiplier in MCHBAR 0x7114 counts in
// thirds of the 133-MHz reference over the 100-MHz bus.
void ReadGoldmontRatio(const IntelMchbar& mchbar, CMemoryInfo* record) {
    uint32_t v;
    if (!mchbar.ReadDword(0x7114, &v)) return;
    const uint32_t m = Field(v, 5, 0);
    SetMultiplierRatio(record, static_cast<float>(m) * 2.0f / 3.0f, "1:%d", m * 2 / 3);
}

}  // namespace

void ReadAtom08C0MemoryController(CNorthBridge*, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR3;
    uint32_t t;
    if (!SendMessage(0x10010100, &t)) return;
    record->casLatency = static_cast<float>(Field(t, 13, 13) + 5);
    record->rcd = static_cast<int>(Field(t, 10, 8)) + 3;
    record->rp = static_cast<int>(Field(t, 6, 4)) + 3;
    if (Bit(t, 1))
        SetRatio(record, 4.0f, "1:4");
    else
        SetRatio(record, 3.3333333f, "3:10");
}

void ReadAtom0BF2MemoryController(CNorthBridge*, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR3;
    uint32_t saved;
    const bool haveSaved = ReadPciConfig(0, 0, 0, 0xD0, &saved);
    uint32_t t, u;
    if (SendMessage(0x10010100, &t)) {
        record->casLatency = static_cast<float>(Field(t, 14, 12) + 5);
        record->rcd = static_cast<int>(Field(t, 10, 8)) + 5;
        record->rp = static_cast<int>(Field(t, 6, 4)) + 5;
        ApplyClockRatio(kAtom0BF2Ratios, 0, Field(t, 1, 0), record);
    }
    if (SendMessage(0x10010200, &u)) record->ras = static_cast<int>(Field(u, 23, 20)) + 14;
    if (haveSaved) WritePciConfig(0, 0, 0, 0xD0, saved);
}

void ReadBayTrailMemoryController(CNorthBridge*, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR3;
    uint32_t v;
    record->channels = SendMessage(0x10040600, &v) && Bit(v, 28) ? 2 : 1;
    uint32_t t, c;
    if (SendMessage(0x10010100, &t)) {
        record->casLatency = static_cast<float>(Field(t, 15, 12) + 5);
        record->rcd = static_cast<int>(Field(t, 11, 8)) + 5;
        record->rp = static_cast<int>(Field(t, 7, 4)) + 5;
        if (AtomBusClockCode(&c)) ApplyClockRatio(kBayTrailRatios, c, Field(t, 2, 0), record);
    }
    uint32_t u;
    if (SendMessage(0x10010200, &u)) {
        record->ras = static_cast<int>(Field(u, 23, 20)) + 14;
        record->commandRate = static_cast<int>(Field(u, 5, 4)) + 1;
    }
}

void ReadBraswellMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR3;
    CSidebandRegisterSpace* bus = MessageBusSpace(bridge);
    uint32_t t, d, u, c;
    if (ReadMessage(bus, 0x10010100, &t)) {
        record->casLatency = static_cast<float>(Field(t, 16, 13) + 5);
        record->rcd = static_cast<int>(Field(t, 12, 8)) + 5;
        record->rp = static_cast<int>(Field(t, 7, 3)) + 5;
    }
    if (ReadMessage(bus, 0x10010300, &d) && AtomBusClockCode(&c))
        ApplyClockRatio(kBraswellRatios, c, Field(d, 22, 20), record);
    if (ReadMessage(bus, 0x10010200, &u)) {
        record->ras = static_cast<int>(Field(u, 25, 21)) + 14;
        record->commandRate = static_cast<int>(Field(u, 5, 4)) + 1;
    }
}

void ReadUS15WMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    uint32_t t;
    if (!ReadMessage(MessageBusSpace(bridge), 0xD0010100, &t)) return;
    record->casLatency = static_cast<float>(Field(t, 5, 4) + 3);
    record->rcd = static_cast<int>(Field(t, 3, 2)) + 3;
    record->rp = static_cast<int>(Field(t, 1, 0)) + 3;
}

void ReadApolloLakeMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    const IntelMchbar mchbar(bridge, 0x48);
    // The first channel whose register block answers.
    for (uint32_t h : {0x1000u, 0x1200u, 0x1400u, 0x1600u}) {
        uint32_t v;
        if (!mchbar.ReadDword(h, &v) || !Present(v)) continue;
        if (mchbar.ReadDword(h + 8, &v)) {
            record->rp = static_cast<int>(Field(v, 5, 0));
            record->rcd = static_cast<int>(Field(v, 11, 6));
        }
        if (mchbar.ReadDword(h + 36, &v)) record->ras = static_cast<int>(Field(v, 6, 0));
        if (mchbar.ReadDword(h + 20, &v)) record->commandRate = static_cast<int>(Field(v, 12, 11));
        break;
    }
    ReadGoldmontRatio(mchbar, record);
}

void ReadGeminiLakeMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR4;
    ReadGoldmontRatio(IntelMchbar(bridge, 0x48), record);
}
