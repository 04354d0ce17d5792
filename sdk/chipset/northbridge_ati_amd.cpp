// ATI and AMD host bridges: their names by PCI device id and the readers of
// the chipsets that keep the memory controller in the bridge (ATI
// integrated-graphics bridges, AMD-751/761/762). The processor-integrated
// controllers are read in amd_mc_integrated.cpp.
#include <cstring>

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/special_regspaces.h"
#include "sdk/chipset/amd_mc_readers.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/northbridge.h"
#include "sdk/chipset/southbridge.h"
#include "sdk/core/codes.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/processor.h"
#include "sdk/driver/kmdriver.h"

namespace {

// Also the vendor id for the graphics and south-bridge functions searched for when naming
// AMD-branded chipsets below, not only for ATI-branded ones.
constexpr int kATI = 0x1002;

// The text goes in as an argument of "%s", so a percent sign in it could not act as a format, and
// sizeof limits the write. This relies on model being an array in CNorthBridge; with a pointer,
// sizeof would give the wrong limit.
void WriteModel(CNorthBridge* bridge, const char* model) {
    FormatString(bridge->model, sizeof bridge->model, "%s", model);
}

// ---------------------------------------------------------------- ATI names

enum class AtiRule {
    // The row's own model text is used unchanged.
    Plain,
    RS690,    // the graphics function tells the Radeon X1250 and 2100 parts apart
    Chip770,  // the south bridge's stepping and a few boards name the 870
};

// One row covers a range of device ids with both ends included. The ranges in the table do not
// overlap, so the order of rows has no effect on the result.
struct AtiBridgeRow {
    int first, last;
    const char* vendor;  // null: "ATI"
    const char* model;
    // Null for a bridge that is only named; the memory record is then left alone.
    NorthBridgeReader reader;
    AtiRule rule;
};

constexpr AtiBridgeRow kAtiBridges[] = {
    // first   last    vendor  model                   reader                  rule
    {0x5830, 0x5832, nullptr, "RS300/RS300M",        nullptr,                AtiRule::Plain},
    {0x5950, 0x5950, nullptr, "Xpress 200 (RS480)",  nullptr,                AtiRule::Plain},
    {0x5951, 0x5951, nullptr, "Xpress 200P (RX480)", nullptr,                AtiRule::Plain},
    {0x5952, 0x5952, nullptr, "Xpress 3200 (RD580)", nullptr,                AtiRule::Plain},
    {0x5953, 0x5953, nullptr, "Xpress 3200P (RX580)", nullptr,               AtiRule::Plain},
    {0x5954, 0x5954, nullptr, "RS482",               nullptr,                AtiRule::Plain},
    {0x5955, 0x5955, nullptr, "RS480",               nullptr,                AtiRule::Plain},
    {0x5956, 0x5956, "AMD",   "790FX",               nullptr,                AtiRule::Plain},
    {0x5957, 0x5957, "AMD",   "770",                 nullptr,                AtiRule::Chip770},
    {0x5958, 0x5958, "AMD",   "790X",                nullptr,                AtiRule::Plain},
    {0x5A10, 0x5A10, "AMD",   "SR5690",              nullptr,                AtiRule::Plain},
    {0x5A11, 0x5A11, "AMD",   "890FX",               nullptr,                AtiRule::Plain},
    {0x5A12, 0x5A12, "AMD",   "SR5670",              nullptr,                AtiRule::Plain},
    {0x5A13, 0x5A13, "AMD",   "SR5650",              nullptr,                AtiRule::Plain},
    {0x5A14, 0x5A14, "AMD",   "RD9x0",               nullptr,                AtiRule::Plain},
    {0x5A30, 0x5A33, nullptr, "RS400/RC400/RC410",   ATI_RS400_MemoryReader, AtiRule::Plain},
    {0x7830, 0x7833, nullptr, "RS350",               nullptr,                AtiRule::Plain},
    {0x7900, 0x7901, nullptr, "RC610/RC610M",        nullptr,                AtiRule::Plain},
    {0x7910, 0x7911, nullptr, "RS690/RS690M",        nullptr,                AtiRule::RS690},
    {0x7920, 0x7921, nullptr, "RS700/RS700M",        nullptr,                AtiRule::Plain},
    {0x7930, 0x7931, nullptr, "Xpress 1250 (RS600)", ATI_RS600_MemoryReader, AtiRule::Plain},
    {0x7950, 0x7950, nullptr, "SC710",               nullptr,                AtiRule::Plain},
    {0xCAB0, 0xCAB0, nullptr, "RS100/RS100M",        ATI_RS200_MemoryReader, AtiRule::Plain},
    {0xCAB2, 0xCAB2, nullptr, "RS200/RS200M",        ATI_RS200_MemoryReader, AtiRule::Plain},
    {0xCBB2, 0xCBB2, nullptr, "RS200/RS200M",        ATI_RS200_MemoryReader, AtiRule::Plain},
    {0xCAB3, 0xCAB3, nullptr, "RS250/RS250M",        ATI_RS200_MemoryReader, AtiRule::Plain},
};

// Boards whose 870 chipset reports itself as a 770.
constexpr const char* k770870Boards[] = {"870-C45 (MS-7599)", "870A Fuzion (MS-7660)", "870-G45 (MS-7599)"};

// The revision id of the first PCI device with these ids, -1 without one.
int FirstRevision(int vendor, int device) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!pci) return -1;
    // The search fills a list of base-class devices, and only its first entry is looked at.
    CTList<CDevice> found;
    pci->FindDevicesByID(vendor, device, &found);
    CTListIterator<CDevice> it(&found);
    CDevice* d = it.First();
    // -1 stays when nothing was found or the first entry is not a PCI device. It cannot equal a
    // real revision byte, so callers can compare the result directly.
    int revision = -1;
    // The type test has to come before the cast, because the list holds CDevice pointers and the
    // common header belongs to the PCI class.
    if (d && d->HasType(DEVICE_PCI)) revision = static_cast<CPCIDevice*>(d)->GetCommonHeader()->revision;
    found.RemoveAll();
    return revision;
}

// Chooses the text for a row that has already matched. Each result is a string literal or the
// row's own text, so the caller neither frees nor copies it. A rule that finds no better name
// leaves the switch and falls back to the row's model.
const char* AtiModel(const AtiBridgeRow& row) {
    switch (row.rule) {
        case AtiRule::Plain:
            break;
        case AtiRule::RS690:
            // The order matters if several of these functions are present: 0x791E is tested first
            // and wins over the two 2100 ids.
            if (IsPCIDevicePresent(kATI, 0x791E)) return "Radeon X1250";
            if (IsPCIDevicePresent(kATI, 0x796E) || IsPCIDevicePresent(kATI, 0x796F)) return "Radeon 2100";
            break;
        case AtiRule::Chip770: {
            // Two tests build on each other here. The south-bridge revision may turn "770" into
            // "870", and a listed board then overrides either with "770/870". A board outside the
            // list with revision 0x40 therefore ends as "870".
            const char* model = row.model;
            // The LPC function of the SB850 south bridge (revision 0x40).
            if (FirstRevision(kATI, 0x439D) == 0x40) model = "870";
            const char* board = GetBaseboardProductName();
            // A null name must not reach strstr, and an empty one can match nothing. The search is
            // for a substring, so a product name with extra text around a listed board still
            // matches.
            if (board && *board)
                for (const char* b : k770870Boards)
                    if (std::strstr(board, b)) return "770/870";
            return model;
        }
    }
    return row.model;
}

// ---------------------------------------------------------------- AMD names

enum class AmdRule {
    // The row's model and reader are both used as they stand.
    Plain,
    K8,        // DDR or DDR2 controller by processor 0's model
    Chip76x,   // the stepping text first
    Chip9600,  // 780G or 790GX
    Chip9601,  // the 785G family
};

// Unlike the ATI rows, each row stands for a single device id. The reader column is not final for
// the K8 rule, and the model column is not what gets written for the Chip9600 and Chip9601 rules;
// both are worked out when the row matches.
struct AmdBridgeRow {
    int device;
    const char* model;
    NorthBridgeReader reader;
    AmdRule rule;
};

constexpr AmdBridgeRow kAmdBridges[] = {
    // device  model              reader                  rule
    {0x1100, "K8 Bridge",       nullptr,                AmdRule::Plain},
    {0x1101, "K8 Bridge",       nullptr,                AmdRule::Plain},
    {0x1102, "K8 Bridge",       nullptr,                AmdRule::K8},
    {0x1103, "K8 Bridge",       nullptr,                AmdRule::Plain},
    {0x1200, "K10 Bridge",      nullptr,                AmdRule::Plain},
    {0x1201, "K10 Bridge",      nullptr,                AmdRule::Plain},
    {0x1202, "K10 Bridge",      AMD_K10_MemoryReader,   AmdRule::Plain},
    {0x1203, "K10 Bridge",      nullptr,                AmdRule::Plain},
    {0x1204, "K10 Bridge",      nullptr,                AmdRule::Plain},
    {0x1302, "K11 Bridge",      AMD_K11_MemoryReader,   AmdRule::Plain},
    {0x1402, "K15 Bridge",      AMD_K15_MemoryReader,   AmdRule::Plain},
    {0x1410, "K15 IMC",         nullptr,                AmdRule::Plain},
    {0x141C, "K15 Bridge",      AMD_K15_MemoryReader,   AmdRule::Plain},
    {0x1422, "K15 IMC",         nullptr,                AmdRule::Plain},
    {0x1450, "Ryzen SOC",       AMD_K17_MemoryReader,   AmdRule::Plain},
    {0x1480, "Ryzen SOC",       AMD_K17_MemoryReader,   AmdRule::Plain},
    {0x1510, "K12 IMC",         nullptr,                AmdRule::Plain},
    {0x1532, "K16 Bridge",      AMD_K16_MemoryReader,   AmdRule::Plain},
    {0x1536, "K16 IMC",         nullptr,                AmdRule::Plain},
    {0x1566, "K16 IMC",         nullptr,                AmdRule::Plain},
    {0x1572, "K15 Bridge",      AMD_K15_MemoryReader,   AmdRule::Plain},
    {0x1576, "K15 IMC",         nullptr,                AmdRule::Plain},
    {0x1582, "K16 Bridge",      AMD_K16_MemoryReader,   AmdRule::Plain},
    {0x15B2, "K15 Bridge",      AMD_K15_MemoryReader,   AmdRule::Plain},
    {0x15D0, "Ryzen SOC",       AMD_K17_MemoryReader,   AmdRule::Plain},
    {0x1602, "K15 Bridge",      AMD_K15_MemoryReader,   AmdRule::Plain},
    {0x1630, "Ryzen SOC",       AMD_K17_MemoryReader,   AmdRule::Plain},
    {0x1702, "K12/K14 Bridge",  AMD_K14_MemoryReader,   AmdRule::Plain},
    {0x1705, "K12 Bridge",      nullptr,                AmdRule::Plain},
    {0x7006, "AMD-751",         AMD_751_MemoryReader,   AmdRule::Chip76x},
    {0x700C, "AMD-762",         AMD_76x_MemoryReader,   AmdRule::Chip76x},
    {0x700E, "AMD-761",         AMD_76x_MemoryReader,   AmdRule::Chip76x},
    {0x7454, "AMD-8151",        nullptr,                AmdRule::Plain},
    {0x9600, "780G",            nullptr,                AmdRule::Chip9600},
    {0x9601, "785GX",           nullptr,                AmdRule::Chip9601},
};

// Bits 12:10 of bridge register 0x88 carry the part's strapping.
int StrapCode(CNorthBridge* bridge) { return static_cast<int>(Bits(bridge->ReadConfig(0x88), 12, 10)); }

// Either sign is enough for "790GX": strap code 4, or the graphics function 0x9614. A strap code
// of 0 with 0x9614 present still gives "790GX"; "780G" needs both signs to be absent.
const char* Model9600(CNorthBridge* bridge) {
    const char* model = StrapCode(bridge) == 4 ? "790GX" : "780G";
    if (IsPCIDevicePresent(kATI, 0x9614)) model = "790GX";
    return model;
}

// The graphics function decides first, in the order listed, and the strapping is read only when
// none of the three is present.
const char* Model9601(CNorthBridge* bridge) {
    if (IsPCIDevicePresent(kATI, 0x9710)) return "785G";
    if (IsPCIDevicePresent(kATI, 0x9714)) return "890GX";
    if (IsPCIDevicePresent(kATI, 0x9715)) return "880G";
    // For example, a register value of 0x1400 has 5 in bits 12:10 and gives "880G". Codes without
    // a case keep the general name "785GX".
    switch (StrapCode(bridge)) {
        case 0: return "785G";
        case 4: return "890GX";
        case 5: return "880G";
        default: return "785GX";
    }
}

// Device 0x1102 serves both K8 controllers; processor 0's model tells the
// DDR parts (below 0x40) from the DDR2 parts.
NorthBridgeReader K8Reader() {
    CCPUInterface* cpu = ZARVOSDK::GetInstance()->GetCPUInterface();
    // Without a CPU interface or a processor 0 the result is null, so the bridge keeps its name
    // but no controller is decoded.
    CProcessor* p = cpu ? cpu->GetProcessor(0) : nullptr;
    if (!p) return nullptr;
    // The limit itself belongs to DDR2: model 0x3F takes the DDR reader, model 0x40 the DDR2
    // reader.
    return p->GetModel() < 0x40 ? AMD_K8_MemoryReader : AMD_K8_DDR2_MemoryReader;
}

// Does nothing when the chipset, its memory record or the reader is null, so the identification
// routines can call it for each matched row without checking. The null third argument tells the
// reader that there is no board-level cache to size.
void RunReader(CChipsetInterface* chipset, CNorthBridge* bridge, NorthBridgeReader reader) {
    CMemoryInfo* record = chipset ? chipset->GetMemoryInfo() : nullptr;
    if (reader && record) reader(bridge, record, nullptr);
}

// ---------------------------------------------------------------- ATI readers

// The memory-controller registers behind the index at bridge register 0xE8.
uint32_t ReadRS400Register(CNorthBridge* bridge, uint32_t index) {
    // This write selects the register that the following read of 0xEC returns. The two form a
    // pair: another write to 0xE8 in between would make the read return a different register.
    bridge->WriteConfig(0xE8, index);
    return bridge->ReadConfig(0xEC);
}

// Bit 0 of bridge register 0x4C makes the clock function 0:0.1 answer.
// Set while the reader needs it; the value found is put back.
class ClockFunctionAccess {
public:
    // The whole register is saved before anything is written, so the destructor can restore every
    // bit of it.
    explicit ClockFunctionAccess(CNorthBridge* bridge) : bridge_(bridge), saved_(bridge->ReadConfig(0x4C)) {
        // If the bit was already set, nothing is written here or in the destructor, and the
        // function stays enabled as it was found.
        changed_ = !(saved_ & 1u);
        if (changed_) bridge_->WriteConfig(0x4C, saved_ | 1u);
    }
    // Runs on each way out of a reader, including the early returns after a failed clock read. It
    // writes back the full saved value, so a change made to 0x4C during the object's lifetime
    // would be lost. The bridge must outlive the object.
    ~ClockFunctionAccess() {
        if (changed_) bridge_->WriteConfig(0x4C, saved_);
    }
    // A copy would write the saved value back a second time, possibly while the original still
    // needs the function enabled.
    ClockFunctionAccess(const ClockFunctionAccess&) = delete;
    ClockFunctionAccess& operator=(const ClockFunctionAccess&) = delete;

private:
    CNorthBridge* bridge_;
    uint32_t saved_;
    bool changed_;
};

// A register of the clock function 0:0.1, which the PCI scan does not list,
// through the configuration ports. False without the driver, on failure and
// for all ones, which is what the bus answers while the function is off.
bool ReadClockFunction(int reg, uint32_t* value) {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    DWORD v = 0xFFFFFFFFu;
    // The output is assigned only on success. Callers pass uninitialised variables, so they must
    // test the result before using the value.
    if (!driver || !driver->ReadPCIConfigByPorts(0, 0, 1, reg, &v) || v == 0xFFFFFFFFu) return false;
    *value = v;
    return true;
}

// Records that memory runs at the bus clock. The ratio, its text and the flag are set together so
// that they agree.
void SetOneToOne(CMemoryInfo* record) {
    FormatString(record->ratioText, sizeof record->ratioText, "%s", "1:1");
    record->dramBusRatio = 1.0f;
    // Cleared explicitly because a record can carry values from an earlier run; the RS400 and
    // RS600 readers set this flag when they compute a clock from the PLL.
    record->dramClockDirect = 0;
}

// The post-divider of the memory PLL by its code.
constexpr int kRS400PostDivider[8] = {1, 2, 4, 8, 3, 1, 6, 1};

}  // namespace

// Writes the default vendor, then looks for the first range holding the device id. A match may
// replace the vendor, writes the model and runs the reader, and returns 1. An unknown id returns 0
// with "ATI" as vendor and the model untouched.
int IdentifyATINorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "ATI");
    const int id = bridge->GetDeviceID();
    for (const AtiBridgeRow& row : kAtiBridges) {
        if (id < row.first || id > row.last) continue;
        if (row.vendor) SetBridgeVendor(bridge, row.vendor);
        // The name is written before the reader runs, because a reader may name the bridge more
        // exactly and that name has to stay.
        WriteModel(bridge, AtiModel(row));
        RunReader(chipset, bridge, row.reader);
        return 1;
    }
    return 0;
}

// Works like the ATI routine, but with single ids and a rule that can change the model or the
// reader. It returns 1 even when no row matches; the bridge then has only its vendor text.
int IdentifyAMDNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge) {
    SetBridgeVendor(bridge, "AMD");
    const int id = bridge->GetDeviceID();
    for (const AmdBridgeRow& row : kAmdBridges) {
        if (row.device != id) continue;
        // A local copy, because the table is constant and the K8 rule replaces the reader at run
        // time.
        NorthBridgeReader reader = row.reader;
        switch (row.rule) {
            case AmdRule::Plain:
                WriteModel(bridge, row.model);
                break;
            case AmdRule::K8:
                WriteModel(bridge, row.model);
                reader = K8Reader();
                break;
            case AmdRule::Chip76x:
                // The model and the stepping text are both in place before the reader runs below
                // the switch.
                WriteModel(bridge, row.model);
                AMD_76x_RevisionText(bridge);
                break;
            case AmdRule::Chip9600:
                WriteModel(bridge, Model9600(bridge));
                break;
            case AmdRule::Chip9601:
                WriteModel(bridge, Model9601(bridge));
                break;
        }
        RunReader(chipset, bridge, reader);
        break;
    }
    return 1;
}

// Translates a register code into a ratio and its text. The first row with the code wins, and both
// fields are written together. When no row matches, or count is zero, the record is unchanged and
// the result is false.
bool ApplyRatio(const RatioRow* rows, int count, int code, CMemoryInfo* record) {
    for (int i = 0; i < count; ++i) {
        if (rows[i].code != code) continue;
        record->dramBusRatio = rows[i].ratio;
        FormatString(record->ratioText, sizeof record->ratioText, "%s", rows[i].text);
        return true;
    }
    return false;
}

void ATI_RS200_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR;
    SetOneToOne(record);
    const uint32_t cas = bridge->ReadConfig(0xD8);
    // Bits 21:20 hold the whole clocks and bit 22 adds a half: a field of 2 with bit 22 set gives
    // CAS 2.5.
    record->casLatency = static_cast<float>(Bits(cas, 21, 20)) + (Bits(cas, 22, 22) ? 0.5f : 0.0f);
    const uint32_t t = bridge->ReadConfig(0xC4);
    // The three timing fields count from zero, so one is added: code 5 in bits 6:4 means 6 clocks.
    record->ras = static_cast<int>(Bits(t, 6, 4)) + 1;
    record->rp = static_cast<int>(Bits(t, 1, 0)) + 1;
    record->rcd = static_cast<int>(Bits(t, 3, 2)) + 1;
    // Not read from a register but summed, so it must follow the two fields it uses: ras 6 and rp
    // 3 give 9.
    record->rc = record->ras + record->rp;
}

void ATI_RS400_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    // Read once and used twice: bit 10 gives the memory type here, and the low byte supplies the
    // upper parts of the DDR2 timings further down.
    const uint32_t a = ReadRS400Register(bridge, 0x47);
    const bool ddr2 = Bits(a, 10, 10) != 0;
    record->memoryType = ddr2 ? MEMORY_DDR2 : MEMORY_DDR;
    record->channels = Bits(ReadRS400Register(bridge, 0x1C), 3, 3) ? 2 : 1;

    // CAS latency codes 0 and 4 are not used.
    static constexpr float kCas[8] = {-1.0f, 1.0f, 2.0f, 3.0f, -1.0f, 1.5f, 2.5f, 3.5f};
    // The extra clocks count on this run's latency only, so a refresh does
    // not add them to a latency kept from the previous run.
    const uint32_t c = bridge->ReadConfig(0xD8);
    // For example, code 6 with 1 in bits 25:23 gives 2.5 + 1 = 3.5. An unused code has a negative
    // entry, fails the test and leaves the latency alone.
    if (kCas[Bits(c, 22, 20)] > 0) record->casLatency = kCas[Bits(c, 22, 20)] + static_cast<float>(Bits(c, 25, 23));

    const uint32_t d = ReadRS400Register(bridge, 0x1D);
    record->rp = static_cast<int>(Bits(d, 1, 0));
    record->rcd = static_cast<int>(Bits(d, 3, 2)) + 1;
    record->ras = static_cast<int>(Bits(d, 6, 4)) + 1;
    // For example, an rcd code of 0 gives 1 above, and an upper part of 1 makes it 5. A ras code
    // of 3 gives 4, and an upper part of 1 makes it 12.
    if (ddr2) {
        // DDR2 timings reach past the DDR fields by steps of four and eight.
        record->rp += 4 * static_cast<int>(Bits(a, 1, 0));
        record->rcd += 4 * static_cast<int>(Bits(a, 3, 2));
        record->ras += 8 * static_cast<int>(Bits(a, 7, 4));
    }

    // The timings are complete at this point; what follows only concerns the clock. The object
    // lives to the end of the function, so the clock function stays readable for all three reads
    // and is restored on each return.
    ClockFunctionAccess clockFunction(bridge);
    uint32_t strap;
    // On failure the clock and ratio fields keep what they held, while the timings written above
    // stand.
    if (!ReadClockFunction(0x58, &strap)) return;
    // A clear bit 2 means memory follows the bus clock, so the PLL need not be read.
    if (!Bits(strap, 2, 2)) {
        SetOneToOne(record);
        return;
    }
    uint32_t ref, pll;
    if (!ReadClockFunction(0x7C, &ref) || !ReadClockFunction(0x78, &pll)) return;
    // The reference clock in MHz, chosen by bit 26.
    const double reference = Bits(ref, 26, 26) ? 100.0 : 14.31818;
    const uint32_t m = Bits(pll, 9, 0), n = Bits(pll, 26, 16);
    // This keeps the division below from having a zero divisor; the post-divider table has no zero
    // entry, so m is the only factor that could cause one.
    if (m == 0) return;  // an unprogrammed PLL gives no clock
    // With a reference of 100, n = 8, m = 1 and post-divider code 2 (divide by 4), the result is 8
    // * 100 / 4 = 200 MHz.
    record->dramClock = static_cast<float>(n * reference / (m * kRS400PostDivider[Bits(pll, 30, 28)]));
    // Set only after a clock has been computed, so that the flag and dramClock belong together.
    record->dramClockDirect = 1;
}

void ATI_RS600_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    // An existing register space is reused; a new one is made only when the search finds none.
    auto* mc = static_cast<ATI_RS600_MC_RegisterSpace*>(root->FindRegisterSpace(-1, -1, REGSPACE_ATI_RS600_MC));
    CPCIInterface* pci = root->GetPCIInterface();
    if (!mc && pci && pci->GetConfigSpace() && bridge->device) {
        CPCIDevice* d = bridge->device;
        mc = new ATI_RS600_MC_RegisterSpace(pci->GetConfigSpace(), new CPCIRequest(d->GetBus(), d->GetDevice(), d->GetFunction()));
        // The new space is handed to the root's list and not deleted here, so it outlasts this
        // call.
        root->GetRegisterSpaces()->Add(mc);
    }
    record->memoryType = MEMORY_DDR2;
    // Without a register space only the memory type is known, and the rest of the record is left
    // as it was.
    if (!mc) return;
    auto read = [mc](uint32_t index) {
        uint32_t v = 0xFFFFFFFFu;
        // Set again because the failed call may have changed v; a failed read thus has one fixed
        // result.
        if (!mc->ReadRegister(index, &v)) v = 0xFFFFFFFFu;
        return v;
    };

    // This bit selects between two register sets, both for the timings and, at the end of the
    // reader, for the clock register (0x12 or 0x0E).
    const bool b = Bits(read(0x00), 3, 3) != 0;
    const uint32_t config = read(0x09);
    record->channels = static_cast<int>(Bits(config, 3, 3)) + 1;
    const bool s = Bits(config, 2, 2) != 0;
    // The two bits pick one of four base indexes, and the second timing word follows at base + 1.
    // With s set and b clear, the words are at 0xA8 and 0xA9.
    const uint32_t timing = s ? (b ? 0xCC : 0xA8) : (b ? 0x6C : 0x48);
    const uint32_t t = read(timing);
    // The timing fields here hold the clocks themselves, so nothing is added to them, unlike in
    // the RS200 reader.
    record->casLatency = static_cast<float>(Bits(t, 3, 0));
    record->rp = static_cast<int>(Bits(t, 19, 16));
    record->rcd = static_cast<int>(Bits(t, 11, 8));
    const uint32_t t1 = read(timing + 1);
    record->ras = static_cast<int>(Bits(t1, 7, 0));
    record->rc = static_cast<int>(Bits(t1, 15, 8));
    // Bit 9 clear means a command rate of 1, set means 2. The register depends on s alone.
    record->commandRate = static_cast<int>(Bits(read(s ? 0xB0 : 0x50), 9, 9)) + 1;

    // Needed only for the strap read below; the clock register is read through mc.
    ClockFunctionAccess clockFunction(bridge);
    uint32_t strap;
    if (!ReadClockFunction(0x58, &strap)) return;
    if (!Bits(strap, 2, 2)) {
        SetOneToOne(record);
        return;
    }
    const uint32_t l = read(b ? 0x12 : 0x0E);
    // Each field in a divisor has one added, so none can be zero. For example, 0x4038 has 7 in
    // bits 8:3, 0 in bits 2:0 and 13:9, and 1 in bits 15:14: 8 * 1 * 2 * 100 / 4 = 400 MHz.
    record->dramClock = static_cast<float>((Bits(l, 8, 3) + 1) * (Bits(l, 2, 0) + 1) * 2.0 *
                                           (100.0 / (Bits(l, 13, 9) + 1)) / ((Bits(l, 15, 14) + 1) * 2.0));
    record->dramClockDirect = 1;
}

// ---------------------------------------------------------------- AMD-75x/76x

void AMD_76x_RevisionText(CNorthBridge* bridge) {
    const int revision = bridge->device ? bridge->GetRevisionID() : 0xFF;
    // Only the low four bits count: revision 0x14 gives "A4", while 0x18 gives "A" without a
    // number.
    if ((revision & 0x0F) <= 7)
        FormatString(bridge->revision, sizeof bridge->revision, "A%d", revision & 0x0F);
    else
        FormatString(bridge->revision, sizeof bridge->revision, "%s", "A");
}

namespace {

// A code's value in a table of small numbers; -1 marks a code that leaves
// the field unchanged.
void SetFromTable(int* field, const int* table, uint32_t code) {
    // The code is used as an index without a check, so the table must have an entry for every
    // value its bit field can take: eight for three bits, four for two.
    if (table[code] != -1) *field = table[code];
}

// Idle cycles before an open page is closed.
constexpr int kIdleTimer[8] = {0, 8, 12, 16, 24, 32, 48, -1};

}  // namespace

void AMD_751_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    SetOneToOne(record);
    record->maxDRAMClock = 100.0f;
    const uint32_t a = bridge->ReadConfig(0x54);
    static constexpr int kRc[8] = {3, 4, 5, 6, 7, 8, -1, -1};
    static constexpr int kRp[4] = {3, 2, 1, 1};
    static constexpr int kRas[8] = {2, 3, 4, 5, 6, 7, -1, -1};
    static constexpr float kCas[4] = {3.0f, 2.0f, -1.0f, 4.0f};
    // For example, code 3 in bits 11:9 gives 6 clocks, while codes 6 and 7 leave rc as it was.
    SetFromTable(&record->rc, kRc, Bits(a, 11, 9));
    SetFromTable(&record->rp, kRp, Bits(a, 8, 7));
    SetFromTable(&record->ras, kRas, Bits(a, 6, 4));
    // Tested by hand because SetFromTable handles integers only. Code 2 has no latency and keeps
    // the earlier value.
    if (kCas[Bits(a, 3, 2)] > 0) record->casLatency = kCas[Bits(a, 3, 2)];
    record->rcd = static_cast<int>(Bits(a, 1, 0)) + 1;
    // The code is split in the register: bit 24 is its top bit, bits 13:12 the lower two. Bit 24
    // set with 01 below gives code 5, which is 32 cycles.
    SetFromTable(&record->idleTimer, kIdleTimer, Bits(a, 24, 24) << 2 | Bits(a, 13, 12));

    const uint32_t w = bridge->ReadConfig(0x5A) & 0xFFFF;
    // With bit 8 set the type is written as -1, so a type from an earlier run does not remain.
    record->memoryType = Bits(w, 8, 8) ? -1 : MEMORY_SDRAM;
    record->eccEnabled = static_cast<int>(Bits(w, 2, 2));
    bridge->eccReported = 1;
    // Empties the text so that none from an earlier run stays beside the new ECC state.
    record->eccText[0] = '\0';
}

void AMD_76x_MemoryReader(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor*) {
    record->memoryType = MEMORY_DDR;
    SetOneToOne(record);
    record->maxDRAMClock = 133.34f;
    bridge->eccReported = 1;
    record->eccEnabled = static_cast<int>(Bits(bridge->ReadConfig(0x48), 12, 12));
    const uint32_t a = bridge->ReadConfig(0x54);
    static constexpr int kRp[4] = {3, 2, 1, 4};
    static constexpr float kCas[4] = {3.0f, 2.0f, 2.5f, -1.0f};
    // The same idle-timer table as for the AMD-751, but here the three code bits lie together:
    // code 4 gives 24 cycles.
    SetFromTable(&record->idleTimer, kIdleTimer, Bits(a, 18, 16));
    // A plain offset replaces the AMD-751's table, so all eight codes are valid: code 4 gives 7
    // clocks.
    record->rc = static_cast<int>(Bits(a, 11, 9)) + 3;
    // All four codes have a value, so the table is indexed directly without the -1 test.
    record->rp = kRp[Bits(a, 8, 7)];
    record->ras = static_cast<int>(Bits(a, 6, 4)) + 2;
    // Code 2 gives CAS 2.5; code 3 has no latency and leaves the field unchanged.
    if (kCas[Bits(a, 3, 2)] > 0) record->casLatency = kCas[Bits(a, 3, 2)];
    record->rcd = static_cast<int>(Bits(a, 1, 0)) + 1;
}
