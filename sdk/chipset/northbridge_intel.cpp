// Intel host bridges: chipsets from the i430 generation on and the host
// bridges of processors with an integrated memory controller. One row per PCI
// device id, walked by one interpreter: the model text (or a second one under
// the row's rule), the stepping by revision id, a memory type some chipsets
// without a reader fix, and the memory-controller reader of the generation.
#include "sdk/chipset/northbridge_intel.h"

#include "platform/win32/windows.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/intel_mc_readers.h"
#include "sdk/core/codes.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"

namespace {

// Used only as the vendor half of the companion-device search in kModelWithDevice. The bridge's
// own vendor id is not checked in these routines, because the dispatch table calls them for vendor
// 0x8086 alone.
constexpr int kIntelVendorId = 0x8086;

// Stepping lists; a list ends with revision -1. Several chipsets share one.
constexpr IntelStepping kA0At00[] = {{0x00, "A0"}, {-1}};
// Shared by the i865, i875P and P35/G33 rows. Changing a shared list changes the text of each row
// that points at it, so a chipset that needs one more revision should get a list of its own.
constexpr IntelStepping kA2At02[] = {{0x02, "A2"}, {-1}};
constexpr IntelStepping kA3At03[] = {{0x03, "A3"}, {-1}};
// Revision 0x03 is B0 for the E7505 and E7205 but A3 in the list above. The number has no fixed
// relation to the stepping text, so the text has to come from a list chosen per chipset.
constexpr IntelStepping kB0At03[] = {{0x03, "B0"}, {-1}};
// Covers both chipsets of device 0x04A3. Revisions 0x10 and 0x11 start again at A0 and A1 because
// they belong to the i430NX; that name comes from the row's revision rule, not from a model in
// this list.
constexpr IntelStepping kI430LX[] = {{0x01, "A0"}, {0x03, "A3"}, {0x10, "A0"}, {0x11, "A1"}, {-1}};
// The two i815EM entries replace the row's "i815/E/EP" text but leave their reader null, so
// ReadI815MemoryController still runs. Revision 0x11 therefore gives stepping A1, model i815EM and
// the row's reader.
constexpr IntelStepping kI815[] = {
    // revision  stepping  model     reader
    {0x00, "A0"},
    {0x01, "A1"},
    {0x02, "A2"},
    {0x04, "B"},
    {0x10, "A0", "i815EM"},
    {0x11, "A1", "i815EM"},
    {-1},
};
// The i845E is a part of its own with its own reader.
constexpr IntelStepping kI845[] = {{0x03, "A3"}, {0x11, "E0", "i845E", ReadI845EMemoryController}, {-1}};
constexpr IntelStepping kI820[] = {{0x03, "B1"}, {0x04, "B2"}, {-1}};
constexpr IntelStepping kI850[] = {{0x02, "A2"}, {0x04, "A3"}, {-1}};
// Shorter than the i850 list although both rows use the same reader. An i860 with revision 0x02
// matches nothing here and keeps its hexadecimal revision text, where an i850 would show A2.
constexpr IntelStepping kI860[] = {{0x04, "A3"}, {-1}};
constexpr IntelStepping kE7500[] = {{0x02, "A2"}, {0x03, "A3"}, {-1}};
constexpr IntelStepping kE7501[] = {{0x01, "A1"}, {-1}};
constexpr IntelStepping kI845G[] = {{0x01, "A1"}, {0x02, "B0"}, {0x03, "B1"}, {-1}};
constexpr IntelStepping kI915[] = {{0x04, "B1"}, {0x05, "B2"}, {-1}};
// Revision 0x0E also renames the chipset to i925XE. Its row has a fixed model rule, so nothing
// overwrites that name later.
constexpr IntelStepping kI925X[] = {{0x04, "B1"}, {0x05, "B2"}, {0x0E, "C2", "i925XE"}, {-1}};
constexpr IntelStepping kP45[] = {{0x02, "A2"}, {0x03, "A3"}, {-1}};
constexpr IntelStepping kI855PM[] = {{0x03, "A3"}, {0x21, "B1"}, {-1}};
// Revision 0x00 is a real entry here, so a list can only be ended by a negative revision. A
// zero-filled last entry would be taken for one more stepping, and the walk would run past the
// array.
constexpr IntelStepping kI830MP[] = {{0x00, "A0"}, {0x02, "A4"}, {0x03, "A5"}, {0x04, "A6"}, {-1}};
// Both entries bring a model, so the row's combined "i852GM/i855GM" text remains only for a
// revision that is not listed.
constexpr IntelStepping kI852GM[] = {{0x01, "A1", "i852GM"}, {0x02, "A2", "i855GM/GME"}, {-1}};
constexpr IntelStepping kE7520[] = {{0x09, "C1"}, {0x0A, "C2"}, {0x0C, "C4"}, {-1}};
constexpr IntelStepping k5400[] = {{0x20, "C0"}, {-1}};
constexpr IntelStepping kI810[] = {{0x02, "A2"}, {0x03, "A3"}, {-1}};
constexpr IntelStepping kI440BX[] = {{0x02, "B1"}, {0x03, "C1"}, {-1}};

// Sorted by device id. Columns after the reader are left out where they
// hold their defaults (a plain reader, no memory type, a fixed model).
constexpr IntelHostBridgeRow kHostBridges[] = {
    // device, model, steppings, reader, reader setup, memory type, model rule, rule value, second model, rule mask
    {0x0040, "Havendale/Clarkdale Host Bridge", nullptr, ReadClarkdaleMemoryController},
    {0x0044, "Havendale/Clarkdale Host Bridge", nullptr, ReadClarkdaleMemoryController},
    {0x0045, "Havendale/Clarkdale Host Bridge", nullptr, ReadClarkdaleMemoryController},
    {0x0100, "Sandy Bridge", nullptr, ReadSandyBridgeMemoryController},
    {0x0104, "Sandy Bridge", nullptr, ReadSandyBridgeMemoryController},
    {0x0108, "Sandy Bridge-WS", nullptr, ReadSandyBridgeMemoryController},
    {0x0150, "Ivy Bridge", nullptr, ReadIvyBridgeMemoryController},
    {0x0154, "Ivy Bridge", nullptr, ReadIvyBridgeMemoryController},
    {0x0158, "Ivy Bridge", nullptr, ReadIvyBridgeMemoryController},
    {0x04A3, "i430LX", kI430LX, ReadI430LXMemoryController, kReaderWithCache, -1, kModelFromRevision, 0x10, "i430NX"},
    {0x08C0, "Atom Host Bridge", nullptr, ReadAtom08C0MemoryController},
    {0x0A04, "Haswell-ULT", nullptr, ReadHaswellMemoryController},
    {0x0AF0, "Broxton Host Bridge", nullptr, nullptr},
    {0x0BF2, "Atom Host Bridge", nullptr, ReadAtom0BF2MemoryController},
    {0x0BF5, "Atom Host Bridge", nullptr, ReadAtom0BF2MemoryController},
    {0x0C00, "Haswell", nullptr, ReadHaswellMemoryController},
    {0x0C04, "Haswell", nullptr, ReadHaswellMemoryController},
    {0x0C08, "Haswell-WS", nullptr, ReadHaswellMemoryController},
    {0x0D00, "Crystal Well", nullptr, ReadHaswellMemoryController},
    {0x0D04, "Crystal Well", nullptr, ReadHaswellMemoryController},
    {0x0E00, "Ivy Bridge-E", nullptr, ReadIvyBridgeEMemoryController},
    {0x0F00, "Bay Trail Host Bridge", nullptr, ReadBayTrailMemoryController},
    {0x0F01, "Bay Trail Host Bridge", nullptr, ReadBayTrailMemoryController},
    {0x0F02, "Bay Trail Host Bridge", nullptr, ReadBayTrailMemoryController},
    {0x0F03, "Bay Trail Host Bridge", nullptr, ReadBayTrailMemoryController},
    {0x1130, "i815/E/EP", kI815, ReadI815MemoryController},
    {0x122D, "i430FX", nullptr, ReadI430FXMemoryController, kReaderWithCache},
    {0x1237, "i440FX", nullptr, ReadI440FXMemoryController},
    {0x1250, "i430HX", nullptr, ReadI430FXMemoryController, kReaderWithCache},
    {0x1604, "Broadwell-U", nullptr, ReadHaswellMemoryController},
    {0x1610, "Broadwell", nullptr, ReadHaswellMemoryController},
    {0x1618, "Broadwell", nullptr, ReadHaswellMemoryController},
    {0x1900, "Skylake-H", nullptr, ReadSkylakeMemoryController},
    {0x1910, "Skylake-H", nullptr, ReadSkylakeMemoryController},
    {0x1904, "Skylake-U", nullptr, ReadSkylakeMemoryController},
    {0x190C, "Skylake-U", nullptr, ReadSkylakeMemoryController},
    {0x190F, "Skylake", nullptr, ReadSkylakeMemoryController},
    {0x1918, "Skylake", nullptr, ReadSkylakeMemoryController},
    {0x191F, "Skylake", nullptr, ReadSkylakeMemoryController},
    {0x1A21, "i840", kA0At00, ReadI840MemoryController},
    {0x1A30, "i845", kI845, ReadI845MemoryController, kReaderPlain, -1, kModelWhenDDR, 0, "i845D"},
    {0x2020, "Skylake-X", nullptr, ReadSkylakeXMemoryController},
    {0x2280, "Braswell Host Bridge", nullptr, ReadBraswellMemoryController},
    {0x2500, "i820", kI820, nullptr},
    {0x2501, "i820", kI820, nullptr},
    {0x2530, "i850/i850E", kI850, ReadI850MemoryController},
    {0x2531, "i860", kI860, ReadI850MemoryController},
    {0x2540, "E7500", kE7500, ReadE7500MemoryController},
    {0x254C, "E7501", kE7501, ReadE7500MemoryController},
    {0x2550, "E7505", kB0At03, nullptr, kReaderPlain, MEMORY_DDR},
    {0x255D, "E7205", kB0At03, ReadE7205MemoryController},
    {0x2560, "i845G", kI845G, ReadI845GMemoryController},
    {0x2570, "i865P/PE/G/i848P", kA2At02, ReadI865MemoryController, kReaderDevice6},
    {0x2578, "i875P", kA2At02, ReadI865MemoryController, kReaderDevice6},
    {0x2580, "i915P/i915G", kI915, ReadI915MemoryController},
    {0x2584, "i925X", kI925X, ReadI915MemoryController},
    {0x2588, "E7221", nullptr, nullptr},
    {0x2590, "i915PM/GM/GMS", kI915, ReadI915MemoryController},
    {0x25C0, "5000X", nullptr, ReadFBDIMMMemoryController},
    {0x25D0, "5000Z", nullptr, ReadFBDIMMMemoryController},
    {0x25D4, "5000V", nullptr, ReadFBDIMMMemoryController},
    {0x25D8, "5000P", nullptr, ReadFBDIMMMemoryController},
    {0x2600, "E8500", nullptr, ReadE8500MemoryController, kReaderPlain, -1, kModelFromRevision, 0x0A, "E8501"},
    {0x2770, "i945P/PL/G/GZ", nullptr, ReadI945MemoryController},
    {0x2774, "i955X", nullptr, ReadI945MemoryController},
    {0x2778, "E7230", nullptr, ReadI945MemoryController},
    {0x277C, "i975X", kA0At00, ReadI975XMemoryController},
    {0x27A0, "i945PM/GM/GT/i940GML", nullptr, ReadI945MemoryController},
    {0x27AC, "i945GME", nullptr, ReadI945MemoryController},
    {0x2970, "P965/Q965/G965", nullptr, ReadP965MemoryController},
    {0x2980, "G35", nullptr, ReadP965MemoryController},
    {0x2990, "P965/Q965/G965", nullptr, ReadP965MemoryController},
    {0x29A0, "P965/Q965/G965", nullptr, ReadP965MemoryController},
    {0x29B0, "P35/G33", kA2At02, ReadP35MemoryController},
    {0x29C0, "P35/G33", kA2At02, ReadP35MemoryController},
    {0x29D0, "P35/G33", kA2At02, ReadP35MemoryController},
    {0x29E0, "P35/G33", kA2At02, ReadP35MemoryController},
    {0x29F0, "S3200", nullptr, ReadP35MemoryController, kReaderPlain, -1, kModelWithRegisterBits, 0xE4, "S3210", 0x800},
    {0x2A00, "GL960/GM965/PM965", nullptr, ReadGM965MemoryController},
    {0x2A10, "GL960/GM965/PM965", nullptr, ReadGM965MemoryController},
    {0x2A40, "GL40/GM45/GS45/PM45", nullptr, ReadGM965MemoryController},
    {0x2C1C, nullptr, nullptr, Read2C1CMemoryController},
    {0x2C9C, nullptr, nullptr, Read2C1CMemoryController},
    {0x2D9C, nullptr, nullptr, Read2C1CMemoryController},
    {0x2C61, nullptr, nullptr, Read2C61UncoreMultiplier},
    {0x2E10, "Q45/Q43", nullptr, ReadP35MemoryController},
    {0x2E20, "P45/P43/G45/G43", kP45, ReadP35MemoryController, kReaderPlain, -1, kModelWithDevice, 0x2E22, "G45/G43"},
    {0x2E30, "G41", kA3At03, ReadP35MemoryController},
    {0x2E40, "B43", nullptr, ReadP35MemoryController},
    {0x2F00, "Haswell-E", nullptr, ReadHaswellEMemoryController},
    {0x31F0, "Gemini Lake Host Bridge", nullptr, ReadGeminiLakeMemoryController},
    {0x3340, "i855PM", kI855PM, ReadI855PMMemoryController},
    {0x3400, "X58", nullptr, nullptr},
    {0x3405, "X58", nullptr, nullptr},
    {0x3403, "5500", nullptr, nullptr},
    {0x3406, "5520", nullptr, nullptr},
    {0x3407, "7500", nullptr, nullptr},
    {0x3575, "i830MP", kI830MP, nullptr, kReaderPlain, MEMORY_SDRAM},
    {0x3580, "i852GM/i855GM", kI852GM, ReadI852GMMemoryController},
    {0x358C, "i854", nullptr, ReadI852GMMemoryController},
    {0x3590, "E7520", kE7520, ReadE7520MemoryController},
    {0x3592, "E7320", nullptr, ReadE7520MemoryController},
    {0x359E, "E7525", nullptr, ReadE7520MemoryController},
    {0x35B0, "3100", nullptr, ReadE7520MemoryController},
    {0x3600, "7300", nullptr, ReadFBDIMM7300MemoryController},
    {0x3C00, "Sandy Bridge-E", nullptr, ReadSandyBridgeEMemoryController},
    {0x3E0F, "Coffee Lake", nullptr, ReadSkylakeMemoryController},
    {0x3E10, "Coffee Lake", nullptr, ReadSkylakeMemoryController},
    {0x3E18, "Coffee Lake", nullptr, ReadSkylakeMemoryController},
    {0x3E1F, "Coffee Lake", nullptr, ReadSkylakeMemoryController},
    {0x3E30, "Coffee Lake", nullptr, ReadSkylakeMemoryController},
    {0x3E31, "Coffee Lake", nullptr, ReadSkylakeMemoryController},
    {0x3E34, "Coffee Lake", nullptr, ReadSkylakeMemoryController},
    {0x3EC2, "Coffee Lake", nullptr, ReadSkylakeMemoryController},
    {0x3EC4, "Coffee Lake", nullptr, ReadSkylakeMemoryController},
    {0x3EC6, "Coffee Lake", nullptr, ReadSkylakeMemoryController},
    {0x3ECC, "Coffee Lake", nullptr, ReadSkylakeMemoryController},
    {0x3ED0, "Coffee Lake-U/Y", nullptr, ReadSkylakeMemoryController},
    {0x4001, "5400", k5400, ReadFBDIMM7300MemoryController},
    {0x4003, "5400", k5400, ReadFBDIMM7300MemoryController},
    {0x4601, "Alder Lake", nullptr, ReadAlderLakeMemoryController},
    {0x4641, "Alder Lake", nullptr, ReadAlderLakeMemoryController},
    {0x4650, "Alder Lake", nullptr, ReadAlderLakeMemoryController},
    {0x4660, "Alder Lake", nullptr, ReadAlderLakeMemoryController},
    {0x4C43, "Rocket Lake", nullptr, ReadRocketLakeMemoryController},
    {0x4C51, "Rocket Lake", nullptr, ReadRocketLakeMemoryController},
    {0x4C53, "Rocket Lake", nullptr, ReadRocketLakeMemoryController},
    {0x5900, "Kaby Lake", nullptr, ReadSkylakeMemoryController},
    {0x5904, "Kaby Lake", nullptr, ReadSkylakeMemoryController},
    {0x590C, "Kaby Lake", nullptr, ReadSkylakeMemoryController},
    {0x590F, "Kaby Lake", nullptr, ReadSkylakeMemoryController},
    {0x5910, "Kaby Lake", nullptr, ReadSkylakeMemoryController},
    {0x5914, "Kaby Lake", nullptr, ReadSkylakeMemoryController},
    {0x5918, "Kaby Lake", nullptr, ReadSkylakeMemoryController},
    {0x591F, "Kaby Lake", nullptr, ReadSkylakeMemoryController},
    {0x5AF0, "Apollo Lake Host Bridge", nullptr, ReadApolloLakeMemoryController},
    {0x65C0, "5100", nullptr, Read5100MemoryController},
    {0x6F00, "Broadwell-E", nullptr, ReadHaswellEMemoryController},
    {0x7030, "i430VX", nullptr, ReadI430VXMemoryController, kReaderWithCache},
    {0x7100, "i430TX", nullptr, ReadI430VXMemoryController, kReaderWithCache},
    {0x7120, "i810", kI810, ReadI810MemoryController},
    {0x7122, "i810", kI810, ReadI810MemoryController},
    {0x7124, "i810E", kA3At03, ReadI810MemoryController},
    {0x7125, "i810E", kA3At03, ReadI810MemoryController},
    {0x7180, "i440LX", nullptr, ReadI440LXMemoryController},
    {0x7190, "i440BX/ZX", kI440BX, ReadI440BXMemoryController},
    {0x7192, "i440BX/ZX", kI440BX, ReadI440BXMemoryController},
    {0x7194, "i440MX", nullptr, ReadI440BXMemoryController},
    {0x71A0, "i440GX", nullptr, ReadI440BXMemoryController},
    {0x71A2, "i440GX", nullptr, ReadI440BXMemoryController},
    {0x780E, "Knights Landing Host Bridge", nullptr, nullptr},
    {0x783C, "Knight landing", nullptr, nullptr},
    {0x8100, "US15W", nullptr, ReadUS15WMemoryController},
    {0x8101, "UL11L/US15L", nullptr, ReadUS15WMemoryController},
    {0x8102, "US15W", nullptr, ReadUS15WMemoryController},
    {0x8103, "US15W", nullptr, ReadUS15WMemoryController},
    {0x8104, "US15W", nullptr, ReadUS15WMemoryController},
    {0x8105, "US15W", nullptr, ReadUS15WMemoryController},
    {0x8106, "US15W", nullptr, ReadUS15WMemoryController},
    {0x8107, "US15W", nullptr, ReadUS15WMemoryController},
    {0x84C4, "i450GX", nullptr, nullptr},
    {0x84CA, "i450NX", nullptr, nullptr, kReaderPlain, MEMORY_EDO},
    {0x8A02, "Ice Lake", nullptr, ReadIceLakeMemoryController},
    {0x8A12, "Ice Lake", nullptr, ReadIceLakeMemoryController},
    {0x9A04, "Tiger Lake", nullptr, ReadTigerLakeMemoryController},
    {0x9A14, "Tiger Lake", nullptr, ReadTigerLakeMemoryController},
    {0x9A36, "Tiger Lake", nullptr, ReadTigerLakeHMemoryController},
    {0x9B33, "Comet Lake", nullptr, ReadSkylakeMemoryController},
    {0x9B43, "Comet Lake", nullptr, ReadSkylakeMemoryController},
    {0x9B44, "Comet Lake", nullptr, ReadSkylakeMemoryController},
    {0x9B51, "Comet Lake", nullptr, ReadSkylakeMemoryController},
    {0x9B53, "Comet Lake", nullptr, ReadSkylakeMemoryController},
    {0x9B54, "Comet Lake", nullptr, ReadSkylakeMemoryController},
    {0x9B56, "Comet Lake", nullptr, ReadSkylakeMemoryController},
    {0x9B61, "Comet Lake", nullptr, ReadSkylakeMemoryController},
    {0x9B63, "Comet Lake", nullptr, ReadSkylakeMemoryController},
    {0x9B64, "Comet Lake", nullptr, ReadSkylakeMemoryController},
    {0x9B71, "Comet Lake", nullptr, ReadSkylakeMemoryController},
    {0x9B73, "Comet Lake", nullptr, ReadSkylakeMemoryController},
    {0xA000, "Atom Host Bridge", nullptr, ReadP35MemoryController},
    {0xA010, "Atom Host Bridge", nullptr, ReadP35MemoryController},
    {0xD130, "DMI Host Bridge", nullptr, nullptr},
    {0xD131, "DMI Host Bridge", nullptr, nullptr},
    {0xD132, "DMI Host Bridge", nullptr, nullptr},
    {0xD134, "DMI Host Bridge", nullptr, nullptr},
};

// Each call replaces the earlier text, so the last writer wins; ApplyIntelHostBridgeRow relies on
// this to let a stepping's name override the row's. The name goes through "%s" so that a percent
// sign in it would not be read as a format.
void WriteModel(CNorthBridge* bridge, const char* model) {
    FormatString(bridge->model, sizeof bridge->model, "%s", model);
}

// Whether the row's second model applies before the reader runs.
bool SecondModelBeforeReader(const IntelHostBridgeRow& row, CNorthBridge* bridge) {
    // Answers only the rules that can be decided from the bridge and the bus. False means that the
    // row's first text is written.
    switch (row.rule) {
        case kModelFromRevision:
            // The bound itself counts as the second model. With the i430LX row's 0x10, revision
            // 0x03 stays i430LX, while 0x10 and 0x11 become i430NX.
            return bridge->GetRevisionID() >= static_cast<int>(row.ruleValue);
        // One set bit of the mask is enough. For the S3200 row, register 0xE4 is tested with
        // 0x800, so a value of 0x0800 gives S3210 and 0x0400 leaves S3200. A row that uses this
        // rule must set ruleMask, since the default 0 can never select the second text.
        case kModelWithRegisterBits:
            // A failed read gives all ones, as on the bus.
            return (bridge->ReadConfig(static_cast<int>(row.ruleValue)) & row.ruleMask) != 0;
        case kModelWithDevice: {
            // The rule asks about another device than the host bridge: the P45 row becomes
            // "G45/G43" when an Intel device 0x2E22 is found. Without a PCI interface the question
            // can't be answered and the first text stays.
            CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
            return pci && pci->FindDevicesByID(kIntelVendorId, static_cast<int>(row.ruleValue), nullptr) > 0;
        }
        case kModelFixed:
        // The memory type is not known until the reader has filled the record, so this rule is
        // settled at the end of ApplyIntelHostBridgeRow. Until then, and for good if no reader
        // runs, the first text stands.
        case kModelWhenDDR:
            break;
    }
    return false;
}

// The i865/i875 DRAM timings live in the memory window of device 0:6.0,
// which firmware often leaves switched off. The state found first is kept
// so that Close can switch the device off again; the bus is rescanned so
// that the device is listed once it answers.
void EnableI865Device6(CChipsetInterface* chipset, CNorthBridge* bridge) {
    // Sampled before anything is written, because after the switch the original state could no
    // longer be read from the register.
    const int enabled = IsI865Device6Enabled(bridge);
    // -1 means that nothing has been recorded yet. Only the first identification records: a second
    // one would find the device already switched on by the first, store 1, and make the close
    // leave it on.
    if (chipset->i865Device6State == -1) chipset->i865Device6State = enabled;
    // A device that already answers needs no register write, no settling time and no new bus scan.
    if (enabled) return;
    // If the bit does not read back as set, the device has not appeared and a rescan would find
    // nothing new. The recorded state is kept even then.
    if (!SetI865Device6Enabled(bridge, 1)) return;
    if (CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface()) pci->ScanBus();
}

constexpr uint32_t kDevice6Register = 0xF4;
// Bit 1 has the value 0x2. The other bits of the register are carried over unchanged when this one
// is switched.
constexpr uint32_t kDevice6Bit = 1u << 1;
// Spent on each switch, in either direction, so identifying and later closing an i865 whose device
// was off costs about 200 ms in which the calling thread sleeps.
constexpr DWORD kDevice6SettleMs = 100;

}  // namespace

// The table has no end marker, unlike the stepping lists, so a caller that walks it needs the
// count. A null count is accepted when only the pointer is wanted. The rows are static and must
// not be freed.
const IntelHostBridgeRow* IntelHostBridges(int* count) {
    if (count) *count = static_cast<int>(sizeof kHostBridges / sizeof kHostBridges[0]);
    return kHostBridges;
}

// A linear search that takes the first match and does not depend on the row order. A binary search
// would need the table reordered first: 0x1910 stands before 0x1904, and 0x3405 before 0x3403. An
// id that is negative or above 0xFFFF matches no row.
const IntelHostBridgeRow* FindIntelHostBridge(int deviceId) {
    // The loop variable has to be a reference. The address returned is that of the table row
    // itself; with a copy it would dangle as soon as the function returned.
    for (const IntelHostBridgeRow& row : kHostBridges)
        if (row.device == deviceId) return &row;
    return nullptr;
}

int IdentifyIntelNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge) {
    // Written before the lookup, so that a device without a row still shows Intel as its vendor,
    // next to the model text the bridge was made with.
    SetBridgeVendor(bridge, "Intel");
    if (const IntelHostBridgeRow* row = FindIntelHostBridge(bridge->GetDeviceID()))
        ApplyIntelHostBridgeRow(chipset, bridge, *row);
    // The result is 1 whether or not a row was found, so it does not tell a caller that the device
    // is known.
    return 1;
}

// A row's setup that changed the bridge for the run is undone here.
void CloseIntelNorthBridge(CChipsetInterface* chipset, CNorthBridge* bridge) {
    // No row is remembered from the identification; it is found again by device id. Only the i865
    // and i875P rows have the device 6 setup, so other bridges are left untouched.
    const IntelHostBridgeRow* row = FindIntelHostBridge(bridge->GetDeviceID());
    if (row && row->setup == kReaderDevice6) RestoreI865Device6(chipset, bridge);
}

// An unlisted revision keeps the "%02X" text the bridge was made with.
void ApplyIntelHostBridgeRow(CChipsetInterface* chipset, CNorthBridge* bridge, const IntelHostBridgeRow& row) {
    // A row without a model, such as 0x2C1C, skips its rule too and keeps the existing text. A row
    // with a rule other than kModelFixed must supply altModel, because it is written without a
    // null check. This runs before the stepping walk so that a stepping's own name can replace it.
    if (row.model) WriteModel(bridge, SecondModelBeforeReader(row, bridge) ? row.altModel : row.model);

    NorthBridgeReader reader = row.reader;
    // Remembers whether the row's own reader is still the one to run. The DDR rule at the end
    // applies only to that reader's findings.
    bool rowReader = true;
    const int revision = bridge->GetRevisionID();
    // A null list skips the loop, and the -1 entry ends it. Revision 0 is a valid entry, hence the
    // comparison with zero and not a test for non-zero.
    for (const IntelStepping* s = row.steppings; s && s->revision >= 0; ++s) {
        if (s->revision != revision) continue;
        FormatString(bridge->revision, sizeof bridge->revision, "%s", s->stepping);
        if (s->model) WriteModel(bridge, s->model);
        // Both variables must change together. An i845 with revision 0x11 gets stepping E0, model
        // i845E and ReadI845EMemoryController; clearing rowReader keeps the DDR rule from renaming
        // it i845D or i845 afterwards.
        if (s->reader) reader = s->reader, rowReader = false;
        break;
    }

    // Without a chipset interface there is no record. Model and stepping are already written by
    // then, so the bridge is still named, but no memory data is gathered.
    CMemoryInfo* record = chipset ? chipset->GetMemoryInfo() : nullptr;
    // Has to come before the early return below, since the table rows that fix a type have no
    // reader: the E7505 gets MEMORY_DDR here and then leaves. If a row had both, the reader would
    // run later and could overwrite the type.
    if (row.memoryType != -1 && record) record->memoryType = row.memoryType;
    // Must precede the reader, which needs device 6 to answer. A row with this setup is also the
    // one CloseIntelNorthBridge looks for, so switching on and restoring stay paired.
    if (row.setup == kReaderDevice6 && chipset) EnableI865Device6(chipset, bridge);
    if (!reader || !record) return;

    // Only kReaderWithCache asks for a cache descriptor; the reader gets a null one for the other
    // setups. RunNorthBridgeReader hands the descriptor to the chipset if its size was set and
    // deletes it if the size is still -1.
    RunNorthBridgeReader(chipset, bridge, reader, row.setup == kReaderWithCache);
    // Writes one of the row's two texts in either case: i845D when the reader found DDR, otherwise
    // i845 again. A stepping that brought a model but no reader of its own would therefore lose
    // its name under this rule.
    if (rowReader && row.rule == kModelWhenDDR) WriteModel(bridge, record->memoryType == MEMORY_DDR ? row.altModel : row.model);
}

// Reduced to exactly 0 or 1, because the result is stored in i865Device6State, where -1 means
// unrecorded, and is compared with a normalized value in SetI865Device6Enabled.
int IsI865Device6Enabled(CNorthBridge* bridge) { return (bridge->ReadConfig(kDevice6Register) & kDevice6Bit) ? 1 : 0; }

int SetI865Device6Enabled(CNorthBridge* bridge, int enable) {
    // Read first so that only bit 1 changes. A value of 0x05 becomes 0x07 when enabling, and 0x07
    // goes back to 0x05 when disabling.
    const uint32_t value = bridge->ReadConfig(kDevice6Register);
    bridge->WriteConfig(kDevice6Register, enable ? value | kDevice6Bit : value & ~kDevice6Bit);
    // The wait stands between the write and the check, so the answer reflects the settled state
    // and a caller may rescan the bus right after it.
    Sleep(kDevice6SettleMs);
    // Any non-zero enable counts as 1, so the comparison holds for arguments other than 1 as well.
    return IsI865Device6Enabled(bridge) == (enable ? 1 : 0);
}

void RestoreI865Device6(CChipsetInterface* chipset, CNorthBridge* bridge) {
    // With -1 no identification has touched the device, and writing -1 would count as enabling it.
    // A recorded 1 writes the bit as it was and still waits. The recorded state is not cleared, so
    // a repeated close writes the same value again.
    if (chipset->i865Device6State != -1) SetI865Device6Enabled(bridge, chipset->i865Device6State);
}
