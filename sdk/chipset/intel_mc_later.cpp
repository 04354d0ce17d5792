// Memory-controller readers of the Intel chipsets from the i915 on, before the
// controller moved into the processor. Their timing and clock registers lie
// in the memory window MCHBAR, which the reader switches on for the read
// when the firmware left it off.
#include <cstring>

#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/bridge_fields.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/intel_mc_access.h"
#include "sdk/chipset/intel_mc_readers.h"
#include "sdk/core/codes.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/processor.h"

using namespace intel_mc;

namespace {

using bridgefields::SetModel;

// PCI vendor ID for the device search that tells the mobile i915 variants apart.
constexpr int kIntel = 0x8086;
// The chipset needs this long after MCHBAR decoding was switched on
// through register 0x48 before the bit reads back.
constexpr unsigned kEnableSettleMs = 50;

// The stepping is an argument to a fixed "%s" format, so a percent sign in it would not be read as
// a conversion.
void SetStepping(CNorthBridge* bridge, const char* stepping) {
    FormatString(bridge->revision, sizeof bridge->revision, "%s", stepping);
}

// A channel of the i915, i945 and i975X is populated when either of its two
// rank-boundary bytes has bits 2-0 or 6-4 set.
bool ChannelPopulated(const IntelMchbar& mchbar, uint32_t first) {
    // Each pass reads a whole dword, but the mask keeps only its lowest byte, so the read at first
    // + 1 tests the second boundary byte. A byte of 0x08 counts as empty because bits 3 and 7 are
    // masked out; 0x10 counts as populated.
    for (uint32_t offset = first; offset <= first + 1; ++offset) {
        uint32_t v;
        if (mchbar.ReadDword(offset, &v) && (v & 0x77) != 0) return true;
    }
    return false;
}

// The channel count and the offset of the populated channel's registers
// above channel 0's (0 or 0x80).
uint32_t CountI9xxChannels(const IntelMchbar& mchbar, CMemoryInfo* record) {
    // The probed value itself is not used. The read only separates a dead window from an empty
    // channel 0, for ChannelPopulated answers false to both.
    uint32_t probe;
    if (!mchbar.ReadDword(0x108, &probe)) return 0;  // no window: the channels stay unknown
    if (ChannelPopulated(mchbar, 0x108)) {
        record->channels = ChannelPopulated(mchbar, 0x188) ? 2 : 1;
        return 0;
    }
    // Channel 0 is empty, so the memory is taken to sit in channel 1 without testing 0x188. The
    // offset 0x80 turns 0x114 into 0x194 in the timing reads.
    record->channels = 1;
    return 0x80;
}

// The clock configuration at MCHBAR 0xC00: bus code bits 2-0, DRAM code
// bits 6-4 (bits 5-4 on the i915). False when it does not read.
bool ReadClockConfig(const IntelMchbar& mchbar, uint32_t* value) { return mchbar.ReadDword(0xC00, value); }

// ---------------------------------------------------------------- i915

// Clock codes of the i915 family: the bus group (0: bit 0 set, 1: bit 2
// set, 2: neither) times two, plus 1 on the mobile i915 (0x2590).
// group x 2 + mobile, DRAM code, ratio, text
constexpr ClockRatioRow kI915Ratios[] = {
    {0, 0, 1.0f, "1:1"}, {0, 1, 0.8f, "5:4"},  {0, 2, 1.0f, "1:1"},  {0, 3, 2.0f, "1:2"},
    {1, 0, 1.0f, "1:1"}, {1, 1, 1.25f, "4:5"}, {1, 2, 1.5f, "2:3"},  {1, 3, 2.0f, "1:2"},
    {2, 0, 1.0f, "1:1"}, {2, 1, 1.0f, "1:1"},  {2, 2, 0.75f, "4:3"}, {2, 3, 1.0f, "1:1"},
    {3, 0, 1.0f, "1:1"}, {3, 1, 1.0f, "1:1"},  {3, 2, 0.75f, "4:3"}, {3, 3, 1.0f, "1:1"},
    {4, 0, 1.0f, "1:1"}, {4, 1, 0.8f, "5:4"},  {4, 2, 1.0f, "1:1"},  {4, 3, 1.3333334f, "3:4"},
    {5, 0, 1.0f, "1:1"}, {5, 1, 1.6666666f, "3:5"}, {5, 2, 1.0f, "1:1"}, {5, 3, 1.3333334f, "3:4"},
    {-1, 0, 0, nullptr},
};
// code, clocks
constexpr FieldCode kI915ClDdr2[] = {{0, 5}, {1, 4}, {2, 3}, {-1, 0}};
// DDR allows half clocks, which is why the CAS latency is kept as a float. The type must be known
// before a table is picked: code 0 is 3 clocks here but 5 in the DDR2 table. Code 3 has no row in
// either.
constexpr FieldCode kI915ClDdr[] = {{0, 3}, {1, 2.5f}, {2, 2}, {-1, 0}};
// Serves both tRCD and tRP. Their fields are three bits wide, so codes 4 to 7 can be read but have
// no row.
constexpr FieldCode kI915RcdRp[] = {{0, 2}, {1, 3}, {2, 4}, {3, 5}, {-1, 0}};

// ---------------------------------------------------------------- i945 and i975X

// bus code, DRAM code, ratio, text
constexpr ClockRatioRow kI945Ratios[] = {
    {1, 2, 1.5f, "2:3"}, {1, 3, 2.0f, "1:2"}, {1, 4, 2.5f, "2:5"},
    {2, 1, 1.0f, "1:1"}, {2, 2, 1.3333334f, "3:4"}, {2, 3, 1.6666666f, "3:5"}, {2, 4, 2.0f, "1:2"},
    {3, 2, 1.2f, "5:6"}, {3, 3, 1.6f, "5:8"}, {3, 4, 2.0f, "1:2"},
    {0, 1, 0.75f, "4:3"}, {0, 2, 1.0f, "1:1"}, {0, 3, 1.25f, "4:5"}, {0, 4, 1.5f, "2:3"},
    {4, 1, 0.75f, "4:3"}, {4, 2, 1.0f, "1:1"}, {4, 3, 1.25f, "4:5"}, {4, 4, 1.5f, "2:3"},
    {5, 1, 0.75f, "4:3"}, {5, 2, 1.0f, "1:1"}, {5, 3, 1.25f, "4:5"}, {5, 4, 1.5f, "2:3"},
    {6, 1, 0.75f, "4:3"}, {6, 2, 1.0f, "1:1"}, {6, 3, 1.25f, "4:5"}, {6, 4, 1.5f, "2:3"},
    {7, 1, 0.75f, "4:3"}, {7, 2, 1.0f, "1:1"}, {7, 3, 1.25f, "4:5"}, {7, 4, 1.5f, "2:3"},
    {-1, 0, 0, nullptr},
};
// Not interchangeable with the i945 table: bus code 1 with DRAM code 2 is 2.0 here and 1.5 there,
// and bus code 4 has ratios of its own. Bus code 3 has no row here or in the limit table.
constexpr ClockRatioRow kI975XRatios[] = {
    {1, 0, 1.25f, "4:5"}, {1, 1, 1.5f, "2:3"}, {1, 2, 2.0f, "1:2"},
    {2, 1, 1.0f, "1:1"}, {2, 2, 1.3333334f, "3:4"}, {2, 3, 1.6666666f, "3:5"}, {2, 4, 2.0f, "1:2"},
    {4, 1, 0.6f, "5:3"}, {4, 2, 0.8f, "5:4"}, {4, 3, 1.0f, "1:1"}, {4, 4, 1.2f, "5:6"},
    {0, 1, 0.75f, "4:3"}, {0, 2, 1.0f, "1:1"}, {0, 3, 1.25f, "4:5"}, {0, 4, 1.5f, "2:3"},
    {5, 1, 0.75f, "4:3"}, {5, 2, 1.0f, "1:1"}, {5, 3, 1.25f, "4:5"}, {5, 4, 1.5f, "2:3"},
    {6, 1, 0.75f, "4:3"}, {6, 2, 1.0f, "1:1"}, {6, 3, 1.25f, "4:5"}, {6, 4, 1.5f, "2:3"},
    {7, 1, 0.75f, "4:3"}, {7, 2, 1.0f, "1:1"}, {7, 3, 1.25f, "4:5"}, {7, 4, 1.5f, "2:3"},
    {-1, 0, 0, nullptr},
};
// bus code, highest DRAM clock
constexpr ClockLimitRow kI975XLimits[] = {{0, 333.34f}, {1, 266.67f}, {2, 333.34f}, {4, 333.34f},
                                          {5, 333.34f}, {6, 333.34f}, {7, 333.34f}, {-1, 0}};

// The DDR2 timings of the i945 and i975X from the populated channel.
void ReadI945Timings(const IntelMchbar& mchbar, CMemoryInfo* record) {
    // Runs before the timing read because it yields the register offset. It also stores the
    // channel count, which therefore stands even when the timings do not read.
    const uint32_t channel = CountI9xxChannels(mchbar, record);
    uint32_t t;
    if (!mchbar.ReadDword(0x114 + channel, &t)) return;
    // code, clocks
    static constexpr FieldCode kCl[] = {{0, 5}, {1, 4}, {2, 3}, {3, 6}, {-1, 0}};
    // One code more than the i915 table: 4 means 6 clocks.
    static constexpr FieldCode kRcdRp[] = {{0, 2}, {1, 3}, {2, 4}, {3, 5}, {4, 6}, {-1, 0}};
    record->ras = static_cast<int>(Field(t, 23, 19));
    SetFromCode(kCl, Field(t, 9, 8), &record->casLatency);
    SetFromCode(kRcdRp, Field(t, 6, 4), &record->rcd);
    // Decoded into a local that starts at -1, so that a code without a row can be told from a real
    // value. Both the store into the record and the tRC fallback depend on that test.
    int rp = -1;
    SetFromCode(kRcdRp, Field(t, 2, 0), &rp);
    if (rp != -1) record->rp = rp;
    // A zero tRC field gives no value, so tRC is then derived as tRAS + tRP: tRAS 15 with tRP code
    // 2 (4 clocks) gives 19. Without a decoded tRP either, tRC is left as it was.
    if (Field(t, 30, 26) != 0)
        record->rc = static_cast<int>(Field(t, 30, 26));
    else if (rp != -1)
        record->rc = record->ras + rp;
}

// ---------------------------------------------------------------- 965 and 3/4 series

// bus code, DRAM code, ratio, text
constexpr ClockRatioRow kP965Ratios[] = {
    {0, 1, 1.0f, "1:1"}, {0, 2, 1.25f, "4:5"}, {0, 3, 1.5f, "2:3"}, {0, 4, 2.0f, "1:2"},
    {1, 1, 2.0f, "1:2"}, {1, 2, 2.5f, "2:5"}, {1, 3, 3.0f, "1:3"},
    {2, 0, 1.0f, "1:1"}, {2, 1, 1.3333334f, "3:4"}, {2, 2, 1.6666666f, "3:5"}, {2, 3, 2.0f, "1:2"},
    {4, 2, 1.0f, "1:1"}, {4, 3, 1.2f, "5:6"},
    {-1, 0, 0, nullptr},
};
// Bus codes 1 and 4 have ratios above but no limit here.
constexpr ClockLimitRow kP965Limits[] = {{0, 533.34f}, {2, 400.0f}, {-1, 0}};

// Serves both the mobile 965 and the 0x2A40 series. The ratio is DRAM clock over bus clock while
// the text reads bus:DRAM, so "6:5" goes with 0.8333333.
constexpr ClockRatioRow kGM965Ratios[] = {
    {1, 1, 1.25f, "4:5"}, {1, 2, 1.5f, "2:3"}, {1, 3, 2.0f, "1:2"},
    {2, 1, 0.8333333f, "6:5"}, {2, 2, 1.0f, "1:1"}, {2, 3, 1.3333334f, "3:4"}, {2, 4, 1.6666666f, "3:5"}, {2, 5, 2.0f, "1:2"},
    {3, 1, 1.0f, "1:1"}, {3, 2, 1.2f, "5:6"}, {3, 3, 1.6f, "5:8"}, {3, 4, 2.0f, "1:2"},
    {6, 4, 1.25f, "4:5"}, {6, 5, 1.5f, "2:3"}, {6, 6, 2.0f, "1:2"},
    {-1, 0, 0, nullptr},
};
// Bus code 1 has ratios but no limit row.
constexpr ClockLimitRow kGM965Limits[] = {{2, 333.34f}, {3, 333.34f}, {6, 533.34f}, {-1, 0}};

constexpr ClockRatioRow kP35Ratios[] = {
    {0, 1, 1.0f, "1:1"}, {0, 2, 1.25f, "4:5"}, {0, 3, 1.5f, "2:3"}, {0, 4, 2.0f, "1:2"}, {0, 5, 2.5f, "2:5"},
    {2, 1, 1.3333334f, "3:4"}, {2, 2, 1.6666666f, "3:5"}, {2, 3, 2.0f, "1:2"}, {2, 4, 2.6666667f, "3:8"},
    {2, 5, 3.3333333f, "3:10"},
    {3, 1, 1.6f, "5:8"}, {3, 2, 2.0f, "1:2"}, {3, 3, 2.4f, "5:12"}, {3, 4, 3.2f, "5:16"}, {3, 5, 4.0f, "1:4"},
    {4, 2, 1.0f, "1:1"}, {4, 3, 1.2f, "5:6"}, {4, 4, 1.6f, "5:8"}, {4, 5, 2.0f, "1:2"},
    {6, 3, 1.0f, "1:1"}, {6, 4, 1.3333334f, "3:4"}, {6, 5, 1.6666666f, "3:5"}, {6, 6, 2.0f, "1:2"},
    {-1, 0, 0, nullptr},
};
// Bus code 3 has ratios but no limit row.
constexpr ClockLimitRow kP35Limits[] = {{0, 666.67f}, {2, 666.67f}, {4, 666.67f}, {6, 800.0f}, {-1, 0}};

// Atom processors of the 0xA000 host bridge whose controller runs DDR3.
constexpr const char* kDdr3Atoms[] = {"D525", "N455", "N475", "N550", "N570"};

// Looks for one of the model numbers anywhere in the specification text of processor 0; the match
// is case-sensitive. When the interface, the processor or the text is missing the answer is false,
// and the caller then reports DDR2.
bool ProcessorIsDdr3Atom() {
    CCPUInterface* cpu = ZARVOSDK::GetInstance()->GetCPUInterface();
    CProcessor* processor = cpu ? cpu->GetProcessor(0) : nullptr;
    const char* name = processor ? processor->GetSpecification() : nullptr;
    if (!name) return false;
    for (const char* model : kDdr3Atoms)
        if (strstr(name, model)) return true;
    return false;
}

}  // namespace

// The steps depend on each other: the channel offset locates the mode and timing registers, the
// memory type selects the CAS table, and the mobile limits at the end replace the one set from the
// clock group.
void ReadI915MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    const int device = bridge->GetDeviceID();
    const bool mobile = device == 0x2590;
    bool gms = false;
    if (mobile) {
        // The GMS and GML parts have no function 1 (0x2591).
        CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
        // Without a PCI interface, function 1 counts as absent. Besides the name, the flag lowers
        // the DDR2 clock limit further down to 200 MHz.
        gms = !pci || pci->FindDevicesByID(kIntel, 0x2591, nullptr) == 0;
        SetModel(bridge, gms ? "i915GMS/i910GML" : "i915PM/GM");
    }
    const IntelMchbar mchbar(bridge, 0x44);
    // The i915 has its enable bit in a register apart from the base, bit 28 of 0x54. The object
    // must stay in scope until the last window read, because decoding that was off before is
    // switched off again afterwards.
    const IntelMchbarEnable enable(bridge, mchbar, 0x54, 28, 0);
    if (!enable.Enabled()) return;

    const uint32_t channel = CountI9xxChannels(mchbar, record);
    uint32_t mode;
    // This device is taken as DDR2 without reading the mode register. For the others, mode codes 0
    // and 3 leave the type that the record already held.
    if (device == 0x2584) {
        record->memoryType = MEMORY_DDR2;
    } else if (mchbar.ReadDword(0x120 + channel, &mode)) {
        if (Field(mode, 1, 0) == 1) record->memoryType = MEMORY_DDR;
        if (Field(mode, 1, 0) == 2) record->memoryType = MEMORY_DDR2;
    }
    // Tests the record and not the register, so a type set before this call also counts. With any
    // other type the timings are skipped, since the CAS codes could not be decoded.
    const int type = record->memoryType;
    const bool known = type == MEMORY_DDR || type == MEMORY_DDR2;

    uint32_t t;
    if (known && mchbar.ReadDword(0x114 + channel, &t)) {
        record->ras = static_cast<int>(Field(t, 23, 20));
        SetFromCode(type == MEMORY_DDR2 ? kI915ClDdr2 : kI915ClDdr, Field(t, 9, 8), &record->casLatency);
        SetFromCode(kI915RcdRp, Field(t, 6, 4), &record->rcd);
        SetFromCode(kI915RcdRp, Field(t, 2, 0), &record->rp);
    }
    uint32_t clock;
    if (ReadClockConfig(mchbar, &clock)) {
        // Bit 0 wins when bits 0 and 2 are both set. A clock value of 0x21 is group 0 with DRAM
        // code 2: the mobile part looks up row {1, 2} for 1.5, the others row {0, 2} for 1.0.
        const uint32_t group = Bit(clock, 0) ? 0 : Bit(clock, 2) ? 1 : 2;
        ApplyClockRatio(kI915Ratios, group * 2 + (mobile ? 1 : 0), Field(clock, 5, 4), record);
        record->maxDRAMClock = group == 0 ? 200.0f : 266.67f;
    }
    // Must follow the clock block, whose limit it replaces. It also applies when the clock
    // register did not read.
    if (mobile && known) {
        if (type == MEMORY_DDR2)
            record->maxDRAMClock = gms ? 200.0f : 267.334f;
        else
            record->maxDRAMClock = 166.67f;
    }
}

// Model and stepping come from PCI configuration space and are set before the window is opened, so
// they and the DDR2 type remain even if MCHBAR cannot be enabled.
void ReadI945MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    const int device = bridge->GetDeviceID(), revision = bridge->GetRevisionID();
    // Used at both ends of the function: for the model name here, and bits 2-0 for the clock limit
    // of the 0x27A0 at the end.
    const uint32_t e4 = bridge->ReadConfig(0xE4);
    if (device == 0x2770) {
        // With this bit and bit 6 of 0xE4 both clear, no model is set.
        const bool e8 = Bit(bridge->ReadConfig(0xE8), 0);
        if (Bit(e4, 6))
            SetModel(bridge, e8 ? "i945PL" : "i945P");
        else if (e8)
            SetModel(bridge, Bit(e4, 5) ? "i945GZ" : "i945G");
        // Both revisions are stepping A2, but only 0x82 gets the lower clock limit below.
        if (revision == 0x02 || revision == 0x82) SetStepping(bridge, "A2");
        if (revision == 0x81) SetStepping(bridge, "A1");
    } else if (device == 0x27A0) {
        // capability code, model
        static constexpr const char* kModels[8] = {nullptr, "i945GM", "i945GMS/GU", "i945PM",
                                                   nullptr, "i945GT", "i943/940GML", nullptr};
        // The three-bit field cannot index past the eight entries. Codes 0, 4 and 7 are null and
        // leave the model alone.
        if (const char* model = kModels[Field(e4, 30, 28)]) SetModel(bridge, model);
    } else if (device == 0x27AC && Field(e4, 30, 28) == 2) {
        SetModel(bridge, "i945GSE");
    }
    record->memoryType = MEMORY_DDR2;
    const IntelMchbar mchbar(bridge, 0x44);
    // Here the enable bit is bit 0 of the base register itself, and no settling time is needed.
    const IntelMchbarEnable enable(bridge, mchbar, 0x44, 0, 0);
    if (!enable.Enabled()) return;

    ReadI945Timings(mchbar, record);
    uint32_t clock;
    if (ReadClockConfig(mchbar, &clock)) ApplyClockRatio(kI945Ratios, Field(clock, 2, 0), Field(clock, 6, 4), record);
    // A default that the two tests below narrow, so it has to come first. It does not depend on
    // the clock register having been read.
    record->maxDRAMClock = 333.34f;
    if (device == 0x2770 && revision == 0x82) record->maxDRAMClock = 266.67f;
    if (device == 0x27A0) {
        // capability code, highest DRAM clock
        static constexpr ClockLimitRow kLimits[] = {{2, 333.34f}, {3, 266.67f}, {4, 200.0f}, {-1, 0}};
        // This field is separate from the capability code in bits 30-28 that chose the model.
        ApplyClockLimit(kLimits, Field(e4, 2, 0), record);
    }
}

// Shares the timing layout of the i945 but has its own ratio and limit tables.
void ReadI975XMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR2;
    const IntelMchbar mchbar(bridge, 0x44);
    const IntelMchbarEnable enable(bridge, mchbar, 0x44, 0, 0);
    if (!enable.Enabled()) return;
    ReadI945Timings(mchbar, record);
    uint32_t clock;
    // Unlike on the i945, the limit depends on the bus code, so without this register neither
    // ratio nor limit is set. A value of 0x32 is bus code 2 with DRAM code 3: ratio 1.6666666,
    // limit 333.34 MHz.
    if (!ReadClockConfig(mchbar, &clock)) return;
    const uint32_t f = Field(clock, 2, 0);
    ApplyClockRatio(kI975XRatios, f, Field(clock, 6, 4), record);
    ApplyClockLimit(kI975XLimits, f, record);
}

// The clock register is read first although it is decoded last, because it also shows whether the
// window answers at all.
void ReadP965MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    const int device = bridge->GetDeviceID(), revision = bridge->GetRevisionID();
    if (device == 0x2970) {
        SetModel(bridge, "946PL/GZ");
        if (revision == 0x02) SetStepping(bridge, "C1");
    } else if (device == 0x2980) {
        // The id is the G35's at every revision; it shares the 965's reader.
        SetModel(bridge, "G35");
        if (revision == 0x00) SetStepping(bridge, "A0");
    } else if (device == 0x2990) {
        SetModel(bridge, "Q965");
        if (revision == 0x02) SetStepping(bridge, "C1");
    } else if (device == 0x29A0) {
        SetModel(bridge, "P965/G965");
        // For this device the stepping comes from a capability bit and not from the revision ID.
        SetStepping(bridge, Bit(bridge->ReadConfig(0xE4), 3) ? "C2" : "C1");
    }
    record->memoryType = MEMORY_DDR2;
    const IntelMchbar mchbar(bridge, 0x48);
    const IntelMchbarEnable enable(bridge, mchbar, 0x48, 0, kEnableSettleMs);
    uint32_t clock;
    // All ones means that nothing answers behind the window. Going on would store false timings:
    // the CAS field would read 7 and give 10 clocks.
    if (!enable.Enabled() || !ReadClockConfig(mchbar, &clock) || clock == 0xFFFFFFFFu) return;

    // Sets the channel count and yields the offset that each timing read below adds, so it must
    // come before them.
    const uint32_t ch = CountRankedChannels(mchbar, 0x260, 0x660, record);
    ReadChannelMode111(mchbar, record);
    uint32_t v;
    // The field counts from 3 clocks: code 2 is CL 5.
    if (mchbar.ReadDword(0x29C + ch, &v)) record->casLatency = static_cast<float>(Field(v, 19, 17) + 3);
    if (mchbar.ReadDword(0x250 + ch, &v)) record->ras = static_cast<int>(Field(v, 15, 11));
    // The offset 0x252 is deliberate. The four-bit tRP field straddles a dword boundary, with
    // three bits at the top of dword 0x250 and one at the bottom of 0x254; a read two bytes
    // further on gets it in one piece.
    if (mchbar.ReadDword(0x252 + ch, &v)) record->rp = static_cast<int>(Field(v, 16, 13));
    if (mchbar.ReadDword(0x258 + ch, &v)) record->rcd = static_cast<int>(Field(v, 19, 16));
    // A set bit means 1T, the reverse of what one might expect.
    if (mchbar.ReadDword(0x244 + ch, &v)) record->commandRate = Bit(v, 17) ? 1 : 2;

    const uint32_t f = Field(clock, 2, 0);
    // The limit is looked up only when the pair of codes had a ratio row.
    if (ApplyClockRatio(kP965Ratios, f, Field(clock, 6, 4), record)) ApplyClockLimit(kP965Limits, f, record);
}

void ReadGM965MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    const int device = bridge->GetDeviceID(), revision = bridge->GetRevisionID();
    // The same three-bit code names different parts in the two series: 3 is GL960 in one and GL40
    // in the other. Null entries leave the model unchanged.
    const uint32_t part = Field(bridge->ReadConfig(0xE4), 12, 10);
    // capability code, model
    static constexpr const char* k965[8] = {nullptr, "GM965", nullptr, "GL960", nullptr, nullptr, nullptr, "PM965"};
    static constexpr const char* k45[8] = {nullptr, "GM45/GM47", nullptr, "GL40", "GS45", nullptr, nullptr, "PM45"};
    const bool series4 = device == 0x2A40;
    if (const char* model = (series4 ? k45 : k965)[part]) SetModel(bridge, model);
    // These revision IDs are given a stepping only for the 965, not for the 0x2A40 series.
    if (!series4 && (revision == 0x03 || revision == 0x0C)) SetStepping(bridge, "C0");

    record->memoryType = MEMORY_DDR2;
    const IntelMchbar mchbar(bridge, 0x48);
    const IntelMchbarEnable enable(bridge, mchbar, 0x48, 0, kEnableSettleMs);
    if (!enable.Enabled()) return;
    uint32_t v;
    // DDR2 is the default, and only the 0x2A40 series can replace it. This precedes the clock
    // check, so the type is kept even when that check ends the function.
    if (series4 && mchbar.ReadDword(0x1434, &v) && Field(v, 1, 0) == 3) record->memoryType = MEMORY_DDR3;
    uint32_t clock;
    if (!ReadClockConfig(mchbar, &clock) || clock == 0xFFFFFFFFu) return;

    // On these mobile parts the channels lie 0x100 apart, not 0x400 as on the desktop chipsets, so
    // the offset suits only the registers at 0x12xx.
    const uint32_t ch = CountRankedChannels(mchbar, 0x1200, 0x1300, record);
    // The channel mode belongs to the controller as a whole, so no channel offset is added.
    if (mchbar.ReadDword(0x200, &v)) record->channelMode = Bit(v, 1) ? 1 : 0;
    if (mchbar.ReadDword(0x121C + ch, &v)) record->casLatency = static_cast<float>(Field(v, 25, 23) + 3);
    if (mchbar.ReadDword(0x1214 + ch, &v)) {
        // tRAS is stored in clocks as read, while tRP and tRCD count from 2: a field of 3 means 5
        // clocks.
        record->ras = static_cast<int>(Field(v, 25, 21));
        record->rp = static_cast<int>(Field(v, 2, 0) + 2);
        record->rcd = static_cast<int>(Field(v, 7, 5) + 2);
    }
    const uint32_t f = Field(clock, 2, 0);
    ApplyClockRatio(kGM965Ratios, f, Field(clock, 6, 4), record);
    ApplyClockLimit(kGM965Limits, f, record);
}

// Serves several generations that share the clock, rank and timing registers but differ in how
// they report the memory type and in the CAS bias. Devices of the 0x2E10 range and the Atom
// bridges get no model name here.
void ReadP35MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    const int device = bridge->GetDeviceID();
    // device id, model
    static constexpr struct {
        int device;
        const char* model;
    } kModels[] = {{0x29B0, "Q35"}, {0x29C0, "P35/G33/G31"}, {0x29D0, "Q33"}};
    for (const auto& m : kModels)
        if (m.device == device) SetModel(bridge, m.model);
    // Both chipsets have this device ID; only the capability bit tells them apart.
    if (device == 0x29E0) SetModel(bridge, Bit(bridge->ReadConfig(0xE8), 25) ? "X48" : "X38");

    const IntelMchbar mchbar(bridge, 0x48);
    const IntelMchbarEnable enable(bridge, mchbar, 0x48, 0, kEnableSettleMs);
    uint32_t clock;
    // A zero value is rejected here as well as all ones. The memory type is set only after this
    // check, so a window that does not answer leaves it as it was.
    if (!enable.Enabled() || !ReadClockConfig(mchbar, &clock) || clock == 0xFFFFFFFFu || clock == 0) return;

    // Besides the type register, this flag selects the CAS bias: a raw field of 15 is CL 9 on
    // these chipsets and CL 6 on the others.
    const bool series4 = device >= 0x2E10 && device <= 0x2E40;
    const bool atom = device == 0xA000 || device == 0xA010;
    uint32_t v;
    if (series4) {
        if (mchbar.ReadDword(0x1A8, &v)) record->memoryType = Bit(v, 2) ? MEMORY_DDR3 : MEMORY_DDR2;
    } else if (atom) {
        // The controller of these Atom parts runs DDR3 only with the
        // processors that support it; the register alone does not say.
        if (mchbar.ReadDword(0x224, &v))
            record->memoryType = Field(v, 4, 0) == 1 && ProcessorIsDdr3Atom() ? MEMORY_DDR3 : MEMORY_DDR2;
    } else if (mchbar.ReadDword(0x1E8, &v)) {
        // The sense is opposite to that of 0x1A8: here a set bit means DDR2.
        record->memoryType = Bit(v, 0) ? MEMORY_DDR2 : MEMORY_DDR3;
    }

    const uint32_t ch = CountRankedChannels(mchbar, 0x260, 0x660, record);
    ReadChannelMode111(mchbar, record);
    if (mchbar.ReadDword(0x265 + ch, &v))
        record->casLatency = static_cast<float>(static_cast<int>(Field(v, 13, 8)) - (series4 ? 6 : 9));
    ReadChannelTimings(mchbar, ch, record);

    const uint32_t f = Field(clock, 2, 0);
    // Ratio and limit are looked up separately by the same bus code, so a limit is applied even if
    // the DRAM code has no ratio row.
    ApplyClockRatio(kP35Ratios, f, Field(clock, 6, 4), record);
    ApplyClockLimit(kP35Limits, f, record);
}

// Needs no MCHBAR window: all the fields are read from the bridge's PCI configuration space.
void ReadE7520MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    const uint32_t r7c = bridge->ReadConfig(0x7C);
    const uint32_t dram = Field(r7c, 1, 0), bus = Field(r7c, 3, 2);
    const uint32_t d = Field(bridge->ReadConfig(0x9A), 3, 0);
    // Values 10 and 12 to 15 give two channels, the other nonzero ones, 11 included, give one.
    // Zero leaves the count unset.
    if (d != 0) record->channels = d == 10 || d > 11 ? 2 : 1;
    // Must stay ahead of the lookups below: kTimings has entries for codes 0 to 2 only, and code 3
    // would index past its end.
    if (dram == 3) return;
    record->memoryType = dram == 2 ? MEMORY_DDR2 : MEMORY_DDR;
    record->maxDRAMClock = dram == 2 ? 200.0f : 166.67f;

    // DRAM clock code (133, 166, 200 MHz) x 4 + bus code (1: 133, 2: 166, 3: 200), ratio, text
    static constexpr ClockRatioRow kRatios[] = {
        {0, 1, 1.0f, "1:1"},   {0, 2, 0.8f, "5:4"}, {0, 3, 0.6666667f, "3:2"},
        {1, 1, 1.25f, "4:5"},  {1, 2, 1.0f, "1:1"}, {1, 3, 0.8333333f, "6:5"},
        {2, 1, 1.5f, "2:3"},   {2, 2, 1.2f, "5:6"}, {2, 3, 1.0f, "1:1"},
        {-1, 0, 0, nullptr},
    };
    // The DRAM code is the first key here and the bus code the second, the reverse of the tables
    // above. DRAM code 2 (200 MHz) with bus code 1 (133 MHz) finds 1.5. Bus code 0 has no row.
    ApplyClockRatio(kRatios, dram, bus, record);

    // Timing codes of register 0x78 by DRAM clock.
    struct Timings {
        // Each size includes the row that ends the list, so a longer list needs a larger array.
        // Shorter lists are zero-filled behind their end row.
        FieldCode cl[3], rcd[3], rp[3], rc[4];
    };
    static constexpr Timings kTimings[] = {
        // CL by bits 3-2, tRCD by bits 11-10, tRP by bits 9-8, tRC by bits 15-14
        {{{0, 2.5f}, {2, 3}, {-1, 0}}, {{0, 2}, {1, 3}, {-1, 0}}, {{1, 2}, {2, 3}, {-1, 0}}, {{2, 9}, {-1, 0}}},
        {{{0, 2.5f}, {2, 3}, {-1, 0}}, {{0, 2}, {1, 3}, {-1, 0}}, {{1, 2}, {2, 3}, {-1, 0}}, {{2, 10}, {-1, 0}}},
        {{{1, 3}, {2, 4}, {-1, 0}}, {{0, 3}, {1, 4}, {-1, 0}}, {{1, 3}, {2, 4}, {-1, 0}}, {{0, 11}, {1, 12}, {2, 13}, {-1, 0}}},
    };
    // The meaning of a code depends on the DRAM clock: tRCD code 0 is 2 clocks for DRAM codes 0
    // and 1, but 3 clocks for the DDR2 entry.
    const Timings& t = kTimings[dram];
    const uint32_t r78 = bridge->ReadConfig(0x78);
    SetFromCode(t.cl, Field(r78, 3, 2), &record->casLatency);
    SetFromCode(t.rcd, Field(r78, 11, 10), &record->rcd);
    SetFromCode(t.rp, Field(r78, 9, 8), &record->rp);
    SetFromCode(t.rc, Field(r78, 15, 14), &record->rc);
}

// Reports only the memory type; timings, clocks and channel count are left untouched.
void ReadE8500MemoryController(CNorthBridge*, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR2;
}

// Reports only the memory type and does not read the modules' AMB registers, as the FB-DIMM
// readers of the other chipsets do.
void Read5100MemoryController(CNorthBridge*, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_FB_DDR2;
}
