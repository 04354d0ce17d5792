// The monitor factory: the dispatch table from (vendor code, chip code) to
// a chip class, the per-board label tables and the board assignments that
// hand them to the classes.
#include "sdk/hwmon/monitor_factory.h"

#include <cstdio>
#include <cstring>

#include "sdk/core/codes.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/cpu/cpu_class.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/processor.h"
#include "sdk/hwmon/adi_maxim.h"
#include "sdk/hwmon/asus_rog_labels.h"
#include "sdk/hwmon/fintek.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/ite_it87.h"
#include "sdk/hwmon/ns_via.h"
#include "sdk/hwmon/nuvoton.h"
#include "sdk/hwmon/nuvoton_nct668x.h"
#include "sdk/hwmon/platform_monitors.h"
#include "sdk/hwmon/smbus_regulators.h"
#include "sdk/hwmon/smsc.h"
#include "sdk/hwmon/winbond.h"

namespace {

using MC = MonitorClass;

// How a dispatch row tests the chip code: the whole code, its bits 4-7,
// the sub-id (bits 16-23), or the sub-id together with the chip id (bits
// 0-15) in the list; SubIdChipFrom takes the sub-id with a chip id from the
// list's one value on; SubIdAnyChip is the sub-id row that takes every chip
// id the rows before it left.
enum class Match : uint8_t { Code, CodeNibble, SubId, SubIdChip, SubIdChipFrom, SubIdAnyChip };

// What a class's constructor receives besides the defaults.
enum Arg : uint8_t {
    ARG_NONE = 0,
    ARG_CONFIG_MODE = 1,
    ARG_CHIP_ID = 2,
    ARG_CHIP_CODE = 4,
    ARG_SPACE_REQUEST = 8,
    ARG_CODE_1C8 = 16,
    ARG_ZERO = 32,
};

// Nine values and the closing -1 fill the array exactly, as in the longest rows below. A row with
// a tenth value needs a larger number here or it will not compile.
constexpr int kMaxValues = 10;
// One line of the dispatch table: the vendor must equal one of the two codes, then match decides
// which part of the chip code is compared with the values.
struct DispatchRow {
    int32_t vendor;
    int32_t vendor2;  // a second vendor code of the row, -1 none
    Match match;
    // SubIdChipFrom rows use it too. Code, CodeNibble and SubId rows leave it at -1 and do not
    // look at it.
    int32_t subId;                // SubIdChip / SubIdAnyChip
    // Elements after the -1 are filled with zeros by the language. The -1 has to come first, or a
    // short row would also accept code or sub-id 0, which is a real value in the ITE row.
    int32_t values[kMaxValues];   // the codes or sub-ids tested; -1 ends the list
    MonitorClass cls;
    uint8_t args;                 // Arg bits
};

// Closes each list with its -1 so that no row can forget it. V(-1) is an empty list, for the one
// kind of match that does not consult the values.
#define V(...) {__VA_ARGS__, -1}
// The first matching row wins, so the order carries meaning. Chip code 0x5027 of vendor 0x55 has
// 0x20 in bits 4-7 and would be taken as an LPC47M192 if its own row did not come first. For
// vendor 0x5CA3 with sub-id 0xC1, the two chip lists must precede the SubIdChipFrom row, and that
// one must precede SubIdAnyChip: chip id 0xC3 gives the NCT6776 class, 0xB5 gives None, and 0xA0
// falls through to the W83627DHG.
constexpr DispatchRow kDispatch[] = {
    // vendor  vendor2 match              sub-id values                                                   class                                  constructor receives
    {0x41, -1, Match::Code, -1, V(0x04, 0x05, 0x42), MC::AnalogDevice_ADM1021_HardwareMonitor, ARG_NONE},
    {0x41, -1, Match::Code, -1, V(0x27), MC::AnalogDevice_ADM1027_HardwareMonitor, ARG_NONE},
    {0x41, -1, Match::Code, -1, V(0x28), MC::AnalogDevice_ADP3228_HardwareMonitor, ARG_NONE},
    {0x41, -1, Match::Code, -1, V(0x31), MC::AnalogDevice_ADM1031_HardwareMonitor, ARG_NONE},
    {0x41, -1, Match::Code, -1, V(0x33), MC::AnalogDevice_ADM1033_HardwareMonitor, ARG_NONE},
    {0x41, -1, Match::Code, -1, V(0x45), MC::AnalogDevice_ADM1026_HardwareMonitor, ARG_NONE},
    {0x41, -1, Match::Code, -1, V(0x51), MC::AnalogDevice_ADT7461_HardwareMonitor, ARG_NONE},
    {0x41, -1, Match::Code, -1, V(0x68), MC::AnalogDevice_ADT7467_HardwareMonitor, ARG_NONE},
    {0x41, -1, Match::Code, -1, V(0x6C, 0x6D, 0x6E, 0x6F), MC::AnalogDevice_ADT7490_HardwareMonitor, ARG_NONE},
    {0x41, -1, Match::Code, -1, V(0x73, 0x75, 0x76), MC::AnalogDevice_ADT7475_HardwareMonitor, ARG_NONE},
    {0x41, -1, Match::Code, -1, V(0x3298), MC::AnalogDevice_ASP0800_HardwareMonitor, ARG_NONE},
    {0x4D, -1, Match::Code, -1, V(0x16), MC::Maxim_MAX1617_HardwareMonitor, ARG_NONE},
    {0x4D, -1, Match::Code, -1, V(0x59), MC::Maxim_MAX6648_HardwareMonitor, ARG_NONE},
    {0x50, -1, Match::Code, -1, V(0x50), MC::Nuvoton_NCT7718_HardwareMonitor, ARG_NONE},
    {0x50, -1, Match::Code, -1, V(0xC3), MC::Nuvoton_NCT7802_HardwareMonitor, ARG_NONE},
    {0x50, -1, Match::Code, -1, V(0xC5), MC::Nuvoton_NCT7904_HardwareMonitor, ARG_NONE},
    {0x50, -1, Match::Code, -1, V(0xC7), MC::Nuvoton_NCT6683_HardwareMonitor, ARG_CONFIG_MODE},
    {0x50, -1, Match::Code, -1, V(0xD5), MC::Nuvoton_NCT6687_HardwareMonitor, ARG_CONFIG_MODE},
    {0x50, -1, Match::Code, -1, V(0x1C3), MC::MSI_Nuvoton_NCT7802_HardwareMonitor, ARG_NONE},
    {0x50, -1, Match::Code, -1, V(0x1C8), MC::Nuvoton_NCT6791_HardwareMonitor, ARG_CODE_1C8},
    {0x50, -1, Match::Code, -1, V(0x2C8), MC::Nuvoton_NCT6797_HardwareMonitor, ARG_NONE},
    {0x55, -1, Match::Code, -1, V(0x5027), MC::SMSC_SCH5027_HardwareMonitor, ARG_NONE},
    {0x55, -1, Match::CodeNibble, -1, V(0x20), MC::SMSC_LPC47M192_HardwareMonitor, ARG_ZERO},
    {0x55, -1, Match::CodeNibble, -1, V(0x60), MC::SMSC_EMC6D10X_HardwareMonitor, ARG_NONE},
    {0x55, -1, Match::CodeNibble, -1, V(0xB0), MC::SMSC_EMC6W201_HardwareMonitor, ARG_NONE},
    {0x55, -1, Match::Code, -1, V(1), MC::SMSC_EMCT03_HardwareMonitor, ARG_NONE},
    {0x55, -1, Match::Code, -1, V(2), MC::SMSC_LPC47B397_HardwareMonitor, ARG_NONE},
    {0x55, -1, Match::Code, -1, V(3), MC::SMSC_LPC47M10x_HardwareMonitor, ARG_NONE},
    {0x55, -1, Match::Code, -1, V(0x89, 0x8A, 0x8C), MC::SMSC_DME1737_HardwareMonitor, ARG_NONE},
    {0x61, -1, Match::Code, -1, V(0x6C, 0x6D), MC::Andigilog_ASC7621_HardwareMonitor, ARG_NONE},
    {0x90, -1, Match::SubId, -1, V(0x00, 0x12, 0xFF), MC::ITE_IT87_HardwareMonitor, ARG_CONFIG_MODE | ARG_CHIP_ID},
    {0x694, 0x12C3, Match::SubId, -1, V(0x31), MC::Asus_AS99127F_HardwareMonitor, ARG_NONE},
    {0x694, 0x12C3, Match::SubId, -1, V(0x38), MC::Asus_ROG_38_HardwareMonitor, ARG_NONE},
    {0x694, 0x12C3, Match::SubId, -1, V(0x40), MC::Asus_ROG_40_HardwareMonitor, ARG_NONE},
    {0x1106, -1, Match::Code, -1, V(0x1211), MC::VIA_VT1211_HardwareMonitor, ARG_NONE},
    {0x1934, -1, Match::Code, -1, V(0x0341), MC::Fintek_F71872F_HardwareMonitor, ARG_NONE},
    {0x1934, -1, Match::Code, -1, V(0x0406), MC::Fintek_F71805F_HardwareMonitor, ARG_NONE},
    {0x1934, -1, Match::Code, -1, V(0x0507, 0x0581, 0x0903), MC::Fintek_F8000_HardwareMonitor, ARG_CHIP_CODE},
    {0x1934, -1, Match::Code, -1, V(0x0501, 0x0541, 0x0601, 0x0723, 0x0814, 0x0909, 0x1005, 0x1007, 0x1106),
     MC::Fintek_F71882F_HardwareMonitor, ARG_CHIP_CODE},
    {0x1934, -1, Match::Code, -1, V(0x0704, 0x1010), MC::Fintek_F81865F_HardwareMonitor, ARG_CHIP_CODE},
    {0x1934, -1, Match::Code, -1, V(0x0901, 0x1001), MC::Fintek_F71808E_HardwareMonitor, ARG_CHIP_CODE},
    {0x1934, -1, Match::Code, -1, V(0x1117, 0x1118), MC::Fintek_F71811_HardwareMonitor, ARG_NONE},
    {0x5CA3, -1, Match::SubId, -1, V(0x10, 0x11, 0x30), MC::Winbond_W83781D_HardwareMonitor, ARG_NONE},
    {0x5CA3, -1, Match::SubId, -1, V(0x21), MC::Winbond_W83627HF_HardwareMonitor, ARG_NONE},
    {0x5CA3, -1, Match::SubId, -1, V(0x31), MC::Asus_AS99127F_HardwareMonitor, ARG_NONE},
    {0x5CA3, -1, Match::SubId, -1, V(0x40), MC::Winbond_W83783S_HardwareMonitor, ARG_NONE},
    {0x5CA3, -1, Match::SubId, -1, V(0x60), MC::Winbond_W83697HF_HardwareMonitor, ARG_NONE},
    {0x5CA3, -1, Match::SubId, -1, V(0x71, 0x72), MC::Winbond_W83791D_HardwareMonitor, ARG_NONE},
    {0x5CA3, -1, Match::SubId, -1, V(0x79), MC::Nuvoton_W83795G_HardwareMonitor, ARG_NONE},
    {0x5CA3, -1, Match::SubId, -1, V(0x7A), MC::Winbond_W83792D_HardwareMonitor, ARG_NONE},
    {0x5CA3, -1, Match::SubId, -1, V(0x7B), MC::Winbond_W83793_HardwareMonitor, ARG_NONE},
    {0x5CA3, -1, Match::SubId, -1, V(0x80), MC::Winbond_W83637HF_HardwareMonitor, ARG_NONE},
    {0x5CA3, -1, Match::SubId, -1, V(0x88, 0xA1), MC::Winbond_W83627EHF_HardwareMonitor, ARG_NONE},
    {0x5CA3, -1, Match::SubId, -1, V(0x90), MC::Winbond_W83627THF_HardwareMonitor, ARG_NONE},
    {0x5CA3, -1, Match::SubIdChip, 0xC1, V(0xB4, 0xC3, 0xC5, 0xC8, 0xC9, 0xD1, 0xD3, 0xD4, 0xD8),
     MC::Nuvoton_NCT6776_HardwareMonitor, ARG_SPACE_REQUEST | ARG_CHIP_ID},
    {0x5CA3, -1, Match::SubIdChip, 0xC1, V(0xC4, 0xD2), MC::Nuvoton_NCT6106_HardwareMonitor, ARG_NONE},
    // From the NCT6771's id on the chips are Nuvoton's: one that no row above
    // names is a chip of unknown layout, never read as a W83627DHG.
    {0x5CA3, -1, Match::SubIdChipFrom, 0xC1, V(0xB4), MC::None, ARG_NONE},
    {0x5CA3, -1, Match::SubIdAnyChip, 0xC1, V(-1), MC::Winbond_W83627DHG_HardwareMonitor, ARG_CHIP_ID},
    {0xC001, -1, Match::Code, -1, V(0x0201), MC::CHIL_CHL8266_HardwareMonitor, ARG_NONE},
    {0xC001, -1, Match::Code, -1, V(0x0701, 0x0D01), MC::CHIL_CHL8326_HardwareMonitor, ARG_NONE},
    {0xC002, -1, Match::Code, -1, V(0x0A, 0x0C), MC::Volterra_VT1165_HardwareMonitor, ARG_NONE},
    {0xFF02, -1, Match::Code, -1, V(0x41), MC::NS_LM63_HardwareMonitor, ARG_NONE},
    {0xFF02, -1, Match::Code, -1, V(0x87), MC::NS_LM87_HardwareMonitor, ARG_NONE},
};
#undef V

// Stops at the -1 or at the end of the array, whichever comes first, so a value of -1 is never
// found.
bool InList(const int32_t* values, int32_t v) {
    for (int i = 0; i < kMaxValues && values[i] != -1; ++i)
        if (values[i] == v) return true;
    return false;
}

// Tests one row by itself. It knows nothing of earlier rows, so the broad kinds of match are right
// only in the table's order.
bool Matches(const DispatchRow& row, int vendor, int chipCode) {
    if (vendor != row.vendor && vendor != row.vendor2) return false;
    // Chip code 0xC100C3 splits into sub-id 0xC1 and chip id 0xC3. A plain code such as 0x8688 has
    // sub-id 0, which is how it reaches the ITE row. Bits 24 and up are dropped from both parts.
    const int subId = (chipCode >> 16) & 0xFF;
    const int chipId = chipCode & 0xFFFF;
    switch (row.match) {
        // The whole code is compared, so 0xC8, 0x1C8 and 0x2C8 are three different chips here.
        case Match::Code: return InList(row.values, chipCode);
        // The mask drops the low four bits and everything above bit 7: 0x69 becomes 0x60 and finds
        // the EMC6D10X row.
        case Match::CodeNibble: return InList(row.values, chipCode & 0xF0);
        case Match::SubId: return InList(row.values, subId);
        case Match::SubIdChip: return subId == row.subId && InList(row.values, chipId);
        // The first value is a lower limit and not a list member, and the limit itself is
        // included: 0xB4 passes and 0xB3 does not.
        case Match::SubIdChipFrom: return subId == row.subId && chipId >= row.values[0];
        // Accepts chip ids that other rows claim as well, so a row of this kind has to stand after
        // them.
        case Match::SubIdAnyChip: return subId == row.subId;
    }
    return false;
}

// Built from the class list macro, each entry being the class's name as text. MonitorClassName
// indexes it with the enum value, so the list's order and the enum's order have to agree.
const char* const kClassNames[] = {
#define KELO_MONITOR_NAME(name) #name,
    KELO_MONITOR_CLASSES(KELO_MONITOR_NAME)
#undef KELO_MONITOR_NAME
};

// The creator of each chip class, by class.
using Creator = CHardwareMonitor* (*)(const MonitorArgs&);
// Adapts the ITE function to the common creator signature: it takes the config mode and the bare
// 16-bit chip id, so the sub-id is masked off here.
CHardwareMonitor* CreateITE_IT87(const MonitorArgs& a) { return NewITE_IT87(a.configMode, a.chipCode & 0xFFFF); }

// Pairs a class with the function that builds it. The table is searched by class, so its rows may
// stand in any order.
struct CreatorRow {
    MonitorClass cls;
    Creator create;
};
// A class that gains a dispatch row needs a row here too, otherwise it gets the generic monitor
// under the class's name. The reverse is allowed: the SCH5627, SCH5636 and PC87366 classes have a
// creator but no dispatch row, so FindMonitorClass does not return them and a caller has to name
// them to NewMonitorOfClass.
constexpr CreatorRow kCreators[] = {
    // class                       creator
    {MC::ITE_IT87_HardwareMonitor, CreateITE_IT87},
    {MC::Winbond_W83627HF_HardwareMonitor, NewWinbondW83627HF},
    {MC::Winbond_W83637HF_HardwareMonitor, NewWinbondW83637HF},
    {MC::Winbond_W83697HF_HardwareMonitor, NewWinbondW83697HF},
    {MC::Winbond_W83627THF_HardwareMonitor, NewWinbondW83627THF},
    {MC::Winbond_W83627EHF_HardwareMonitor, NewWinbondW83627EHF},
    {MC::Winbond_W83627DHG_HardwareMonitor, NewWinbondW83627DHG},
    {MC::Winbond_W83781D_HardwareMonitor, NewWinbondW83781D},
    {MC::Asus_AS99127F_HardwareMonitor, NewAsusAS99127F},
    {MC::Asus_ROG_38_HardwareMonitor, NewAsusROG38},
    {MC::Asus_ROG_40_HardwareMonitor, NewAsusROG40},
    {MC::Winbond_W83783S_HardwareMonitor, NewWinbondW83783S},
    {MC::Winbond_W83791D_HardwareMonitor, NewWinbondW83791D},
    {MC::Winbond_W83792D_HardwareMonitor, NewWinbondW83792D},
    {MC::Winbond_W83793_HardwareMonitor, NewWinbondW83793},
    {MC::Nuvoton_NCT6776_HardwareMonitor, NewNuvotonNCT6776},
    {MC::Nuvoton_NCT6106_HardwareMonitor, NewNuvotonNCT6106},
    {MC::Nuvoton_NCT6791_HardwareMonitor, NewNuvotonNCT6791},
    {MC::Nuvoton_NCT6683_HardwareMonitor, NewNuvotonNCT6683},
    {MC::Nuvoton_NCT6687_HardwareMonitor, NewNuvotonNCT6687},
    {MC::Fintek_F71805F_HardwareMonitor, NewFintekF71805F},
    {MC::Fintek_F71872F_HardwareMonitor, NewFintekF71872F},
    {MC::Fintek_F71882F_HardwareMonitor, NewFintekF71882F},
    {MC::Fintek_F71808E_HardwareMonitor, NewFintekF71808E},
    {MC::Fintek_F8000_HardwareMonitor, NewFintekF8000},
    {MC::Fintek_F81865F_HardwareMonitor, NewFintekF81865F},
    {MC::Fintek_F71811_HardwareMonitor, NewFintekF71811},
    {MC::SMSC_EMC6D10X_HardwareMonitor, NewSMSCEMC6D10X},
    {MC::SMSC_SCH5027_HardwareMonitor, NewSMSCSCH5027},
    {MC::SMSC_DME1737_HardwareMonitor, NewSMSCDME1737},
    {MC::SMSC_EMC6W201_HardwareMonitor, NewSMSCEMC6W201},
    {MC::SMSC_EMCT03_HardwareMonitor, NewSMSCEMCT03},
    {MC::SMSC_LPC47B397_HardwareMonitor, NewSMSCLPC47B397},
    {MC::SMSC_LPC47M10x_HardwareMonitor, NewSMSCLPC47M10x},
    {MC::SMSC_LPC47M192_HardwareMonitor, NewSMSCLPC47M192},
    {MC::SMSC_SCH5627_HardwareMonitor, NewSMSCSCH5627},
    {MC::SMSC_SCH5636_HardwareMonitor, NewSMSCSCH5636},
    {MC::AnalogDevice_ADM1021_HardwareMonitor, NewAnalogDeviceADM1021},
    {MC::AnalogDevice_ADM1026_HardwareMonitor, NewAnalogDeviceADM1026},
    {MC::AnalogDevice_ADM1027_HardwareMonitor, NewAnalogDeviceADM1027},
    {MC::AnalogDevice_ADM1031_HardwareMonitor, NewAnalogDeviceADM1031},
    {MC::AnalogDevice_ADM1033_HardwareMonitor, NewAnalogDeviceADM1033},
    {MC::AnalogDevice_ADT7461_HardwareMonitor, NewAnalogDeviceADT7461},
    {MC::AnalogDevice_ADT7467_HardwareMonitor, NewAnalogDeviceADT7467},
    {MC::AnalogDevice_ADT7475_HardwareMonitor, NewAnalogDeviceADT7475},
    {MC::AnalogDevice_ADT7490_HardwareMonitor, NewAnalogDeviceADT7490},
    {MC::Maxim_MAX1617_HardwareMonitor, NewMaximMAX1617},
    {MC::Maxim_MAX6648_HardwareMonitor, NewMaximMAX6648},
    {MC::Andigilog_ASC7621_HardwareMonitor, NewAndigilogASC7621},
    {MC::NS_LM63_HardwareMonitor, NewNSLM63},
    {MC::NS_LM87_HardwareMonitor, NewNSLM87},
    {MC::VIA_VT1211_HardwareMonitor, NewVIAVT1211},
    {MC::NS_PC87366_HardwareMonitor, NewNSPC87366},
    {MC::Nuvoton_W83795G_HardwareMonitor, NewNuvotonW83795G},
    {MC::Nuvoton_NCT7718_HardwareMonitor, NewNuvotonNCT7718},
    {MC::Nuvoton_NCT7802_HardwareMonitor, NewNuvotonNCT7802},
    {MC::MSI_Nuvoton_NCT7802_HardwareMonitor, NewMSINuvotonNCT7802},
    {MC::Nuvoton_NCT7904_HardwareMonitor, NewNuvotonNCT7904},
    {MC::Nuvoton_NCT6797_HardwareMonitor, NewNuvotonNCT6797},
    {MC::AnalogDevice_ADP3228_HardwareMonitor, NewAnalogDeviceADP3228},
    {MC::AnalogDevice_ASP0800_HardwareMonitor, NewAnalogDeviceASP0800},
    {MC::CHIL_CHL8266_HardwareMonitor, NewCHILCHL8266},
    {MC::CHIL_CHL8326_HardwareMonitor, NewCHILCHL8326},
    {MC::Volterra_VT1165_HardwareMonitor, NewVolterraVT1165},
};

// Null for a class with no row, which NewMonitorOfClass turns into the generic monitor.
Creator CreatorOf(MonitorClass cls) {
    for (const CreatorRow& row : kCreators)
        if (row.cls == cls) return row.create;
    return nullptr;
}

// ------------------------------------------------------------------ label tables
using namespace label;

// Volterra VT1165 regulator feeding a graphics core.
constexpr VoltageLabelEntry kVT1165_10026899_V[] = {
    // label  code     mode p1  p2
    {"GPU", Volt(0), 1, 1, 1},
    kVoltageEnd,
};
// Belongs with the voltage table above; the board's assignment hands over both together. Like
// every label table here it is closed by its end entry, which has to stay last.
constexpr SensorLabelEntry kVT1165_10026899_T[] = {
    {"GPU", Temp(0), 4},
    kSensorEnd,
};

// NCT6776-class chip on board 0x5C6E2890: the first input is the core rail
// only with the model-0x9E processors; with the others it carries the
// processor's input rail.
#define NCT6776_5C6E2890_REST                                                               \
    {"+5V", Volt(1, 3), 1, 3, 1}, {"AVCC", Volt(2), 1, 2, 1}, {"3VCC", Volt(3), 1, 2, 1},  \
        {"+12V", Volt(4, 4), 1, 12, 1}, {"PCH +1.0V", Volt(6), 1, 1, 1}, {"Mesh", Volt(8), 1, 1, 1}, \
        {"DRAM CD", Volt(9), 1, 1, 1}, {"DRAM AB", Volt(13), 1, 1, 1}, {"VCCIO", Volt(14), 1, 1, 1}, kVoltageEnd
// Differs from the table after it in the first entry only. The other rails come from the shared
// macro, so a change there reaches both tables.
constexpr VoltageLabelEntry kNCT6776_5C6E2890_V_9E[] = {
    // label        code         mode p1  p2
    {"CPU VCORE", Volt(0, 1), 1, 1, 1},
    NCT6776_5C6E2890_REST,
};
// For the same board when the processor variant is not model 0x9E, including when the variant is
// unknown.
constexpr VoltageLabelEntry kNCT6776_5C6E2890_V[] = {
    {"CPU Input", Volt(0), 1, 1, 1},
    NCT6776_5C6E2890_REST,
};
#undef NCT6776_5C6E2890_REST

// The first of the two ITE chips of board 0x3D6F72A0 (chip id 0x8688).
constexpr VoltageLabelEntry kIT87_3D6F72A0_8688_V[] = {
    // label        code         mode p1   p2
    {"CPU VCORE", Volt(0, 1), 1, 1, 1},
    {"+12V", Volt(2, 4), 2, 75, 15},
    {"+5V", Volt(3, 3), 1, 5, 2},
    {"DRAM A/B", Volt(4), 1, 1, 1},
    {"VCORE SOC", Volt(5, 9), 1, 1, 1},
    {"DRAM C/D", Volt(6, 8), 1, 1, 1},
    {"+3.3V", Volt(7, 2), 1, 2, 1},
    {"VBAT", Volt(8), 1, 2, 1},
    kVoltageEnd,
};
// Used only for chip id 0x8688. Another ITE chip on the same board matches no assignment and keeps
// the labels its constructor gave it.
constexpr SensorLabelEntry kIT87_3D6F72A0_8688_T[] = {
    // label       code        mode
    {"System 1", Temp(0), 1},
    {"PCH", Temp(1), 1},
    {"CPU", Temp(2, 1), 1},
    {"PCIEX16_1", Temp(3), 1},
    {"VRM", Temp(4), 1},
    kSensorEnd,
};
// The second ITE chip of board 0xECE99FA0 shows no voltage.
constexpr VoltageLabelEntry kIT87_ECE99FA0_8733_V[] = {kVoltageEnd};

// ------------------------------------------------------------------ board assignments
enum class Cond : uint8_t { Always, ProcessorVariant, BoardSum, ChipId, ConfigPort };
// Unchanged keeps what the class's constructor set, None clears the label pointer, and Table
// replaces it. None is not the same as a table holding only the end entry: the first stores null,
// the second a valid pointer to an empty list.
enum class Pick : uint8_t { Unchanged, None, Table };

// What an assignment does to one label field. As a template it keeps voltage and sensor tables
// apart, so putting one in the other's column does not compile. The table pointer is looked at
// only when pick is Table.
template <class Entry>
struct Choice {
    Pick pick;
    const Entry* table;
};
using VoltageChoice = Choice<VoltageLabelEntry>;
using SensorChoice = Choice<SensorLabelEntry>;
// With the three helpers after it this keeps pick and pointer consistent: a null pointer goes with
// None or Unchanged, and a real table with Table.
constexpr VoltageChoice kVNone = {Pick::None, nullptr};
constexpr SensorChoice kSUnchanged = {Pick::Unchanged, nullptr};
constexpr VoltageChoice VT(const VoltageLabelEntry* t) { return {Pick::Table, t}; }
constexpr SensorChoice ST(const SensorLabelEntry* t) { return {Pick::Table, t}; }

// One board's labels for one chip class. Class, board key and condition must all hold, and then
// all three choices are applied together.
struct Assignment {
    MonitorClass cls;
    // Unsigned, because keys such as 0xF69FBC69 do not fit a signed 32-bit integer and would be
    // rejected as narrowing in the table.
    uint32_t boardKey;
    Cond cond;
    // Compared for equality with the fact that cond names; rows with Cond::Always carry 0 and
    // ignore it.
    int32_t condValue;
    VoltageChoice voltage;
    SensorChoice temperature;
    SensorChoice fan;
};

// First match per (class, board key): a conditional row comes before the
// board's unconditional one.
constexpr Assignment kAssignments[] = {
    // class                                 board key    condition              value       voltage                        temperature                  fan
    {MC::Volterra_VT1165_HardwareMonitor, 0x10026899u, Cond::Always, 0, VT(kVT1165_10026899_V), ST(kVT1165_10026899_T),
     kSUnchanged},
    {MC::Nuvoton_NCT6776_HardwareMonitor, 0x5C6E2890u, Cond::ProcessorVariant, PROCESSOR_VARIANT_MODEL_9E,
     VT(kNCT6776_5C6E2890_V_9E), kSUnchanged, kSUnchanged},
    {MC::Nuvoton_NCT6776_HardwareMonitor, 0x5C6E2890u, Cond::Always, 0, VT(kNCT6776_5C6E2890_V), kSUnchanged,
     kSUnchanged},
    {MC::ITE_IT87_HardwareMonitor, 0x3D6F72A0u, Cond::ChipId, 0x8688, VT(kIT87_3D6F72A0_8688_V),
     ST(kIT87_3D6F72A0_8688_T), kSUnchanged},
    {MC::ITE_IT87_HardwareMonitor, 0xECE99FA0u, Cond::ChipId, 0x8733, VT(kIT87_ECE99FA0_8733_V), kSUnchanged,
     kSUnchanged},
    {MC::Winbond_W83627DHG_HardwareMonitor, 0xF69FBC69u, Cond::BoardSum, 1189, kVNone, kSUnchanged, kSUnchanged},
    {MC::Asus_ROG_38_HardwareMonitor, 0xF3837805u, Cond::Always, 0, VT(asus_rog::kVoltagesIchPcie),
     kSUnchanged, ST(asus_rog::kFansCpuOpt)},
    {MC::Asus_ROG_38_HardwareMonitor, 0x055C9C2Eu, Cond::Always, 0, VT(asus_rog::kVoltagesIchPcie),
     kSUnchanged, ST(asus_rog::kFansCpuOpt)},
    {MC::Asus_ROG_38_HardwareMonitor, 0x187EC7E1u, Cond::Always, 0, VT(asus_rog::kVoltagesAmd), kSUnchanged,
     kSUnchanged},
    {MC::Asus_ROG_38_HardwareMonitor, 0x1D6D92DAu, Cond::Always, 0, VT(asus_rog::kVoltagesAmd), kSUnchanged,
     kSUnchanged},
    {MC::Asus_ROG_38_HardwareMonitor, 0xB4E9B6A0u, Cond::Always, 0, VT(asus_rog::kVoltagesPch), kSUnchanged,
     kSUnchanged},
    {MC::Asus_ROG_38_HardwareMonitor, 0xF279AEE8u, Cond::Always, 0, VT(asus_rog::kVoltagesIohPcie), kSUnchanged,
     kSUnchanged},
};

// Checks only the row's condition. The caller has already matched class and board key.
bool Holds(const Assignment& a, const BoardFacts& f) {
    switch (a.cond) {
        case Cond::Always: return true;
        // The variant is -1 for processors that ProcessorVariant does not single out. On board
        // 0x5C6E2890 they fail the conditional row and land on the unconditional one after it.
        case Cond::ProcessorVariant: return f.processorVariant == a.condValue;
        // Board 0xF69FBC69 must also have a sum of 1189 for its W83627DHG row to hold. With any
        // other sum that chip finds no row and its labels stay as they were.
        case Cond::BoardSum: return f.boardSum == a.condValue;
        // Tells apart several chips of one class on the same board: facts carry the low 16 bits of
        // the chip code, so 0x8688 gets its table and 0x8733 does not.
        case Cond::ChipId: return f.chipId == a.condValue;
        case Cond::ConfigPort: return f.configPort == a.condValue;
    }
    return false;
}

// The field is a reference to the monitor's own pointer, so assigning to it changes the monitor.
// Only the pointer is stored: the table is static, is shared by every monitor that uses it and
// must not be freed.
template <class Entry>
void Apply(const Choice<Entry>& c, const Entry*& field) {
    // Pick::Unchanged passes both tests and leaves the field alone.
    if (c.pick == Pick::None) field = nullptr;
    if (c.pick == Pick::Table) field = c.table;
}

}  // namespace

// MonitorClass::None bounds the valid indexes, so None itself and any value outside the range give
// an empty string and never null.
const char* MonitorClassName(MonitorClass cls) {
    const int i = static_cast<int>(cls);
    return i >= 0 && i < static_cast<int>(MonitorClass::None) ? kClassNames[i] : "";
}

// Always gives back a monitor: the class's own if a creator delivers one, otherwise a plain
// CHardwareMonitor. The plain one's id mixes vendor and chip code, so vendor 0x5CA3 with chip code
// 0xC100B5 gives 0x5CE300B5, where the sub-id has altered the vendor half. The shift is done
// unsigned because a vendor such as 0xFF02 would not fit a signed integer after it.
CHardwareMonitor* NewMonitorOfClass(MonitorClass cls, const MonitorArgs& args) {
    Creator create = cls == MonitorClass::None ? nullptr : CreatorOf(cls);
    // A creator that returns null ends in the same fallback as a class without a creator.
    if (CHardwareMonitor* monitor = create ? create(args) : nullptr) return monitor;
    // The monitor id ORs the whole chip code in, sub-id included.
    auto* monitor = new CHardwareMonitor(
        MONITOR_MAINBOARD,
        static_cast<int>(static_cast<uint32_t>(args.vendorCode) << 16 | static_cast<uint32_t>(args.chipCode)));
    // Names the plain monitor after the class that was asked for; for None the name is empty. An
    // overlong name is cut to the buffer and still terminated.
    std::snprintf(monitor->name, sizeof monitor->name, "%s", MonitorClassName(cls));
    return monitor;
}

// Takes the first matching row in table order. None has two sources, the row that rejects unknown
// Nuvoton ids and the end of the table, and callers cannot tell them apart.
MonitorClass FindMonitorClass(int vendorCode, int chipCode) {
    for (const DispatchRow& row : kDispatch)
        if (Matches(row, vendorCode, chipCode)) return row.cls;
    return MonitorClass::None;
}

// Reduces processor 0 to the one fact the board assignments ask about. No CPU interface, no
// processor, another family or another model all give -1.
int ProcessorVariant() {
    CCPUInterface* cpu = ZARVOSDK::GetInstance()->GetCPUInterface();
    CProcessor* processor = cpu ? cpu->GetProcessor(0) : nullptr;
    if (!processor) return -1;
    // The low byte of the class code is cleared, so codes that differ only there count as the same
    // family.
    const uint32_t family = static_cast<uint32_t>(processor->GetClassCode()) & ~0xFFu;
    // The family is settled before the model, since the model numbers below are meaningful only
    // within it.
    if (family != static_cast<uint32_t>(CPU_CLASS_SKYLAKE)) return -1;
    switch (processor->GetModel()) {
        case 0x55: return PROCESSOR_VARIANT_MODEL_55;
        case 0x9E: return PROCESSOR_VARIANT_MODEL_9E;
        default: return -1;
    }
}

// Applies at most one row, the first that fits, and returns 1. A return of 0 means the monitor was
// not touched. Because the search stops there, a conditional row placed after its board's
// unconditional one would never be reached.
int ApplyBoardAssignment(CHardwareMonitor* monitor, MonitorClass cls, const BoardFacts& facts) {
    for (const Assignment& a : kAssignments) {
        // The key in the facts is signed, so it is cast to compare bit for bit with the table's
        // unsigned keys.
        if (a.cls != cls || a.boardKey != static_cast<uint32_t>(facts.boardKey) || !Holds(a, facts)) continue;
        Apply(a.voltage, monitor->voltageLabels);
        Apply(a.temperature, monitor->temperatureLabels);
        Apply(a.fan, monitor->fanLabels);
        return 1;
    }
    return 0;
}

// Gathers the board's facts, picks the class, builds the monitor, lets the board's assignment
// adjust its labels and then lists it with the interface. An unknown chip still yields a plain
// monitor.
CHardwareMonitor* CHardwareMonitorInterface::CreateMonitor(CDevice* owner, int vendorCode, int chipCode,
                                                           CRegisterSpace* space, CIORequest* request,
                                                           CConfigMode* configMode) {
    // Without a mainboard as owner the board key stays -1, which compares as 0xFFFFFFFF and equals
    // no key in the table, so no board's labels are applied. The missing sum and config port are
    // -1 as well.
    BoardFacts facts{-1, -1, ProcessorVariant(), chipCode & 0xFFFF, configMode ? configMode->GetPort() : -1};
    // The composite flag is removed before the comparison, so a mainboard is recognized with or
    // without it. The test must come first, because the cast below is valid only for a real
    // mainboard object.
    if (owner && (owner->GetType() & ~DEVICE_COMPOSITE) == DEVICE_MAINBOARD) {
        auto* board = static_cast<CMainboard*>(owner);
        facts.boardKey = board->boardHash;
        facts.boardSum = board->boardSum;
    }

    const MonitorClass cls = FindMonitorClass(vendorCode, chipCode);
    const MonitorArgs args{vendorCode, chipCode, space, request, configMode};
    CHardwareMonitor* monitor = NewMonitorOfClass(cls, args);
    // Has to follow construction: the board's tables replace whatever the constructor put in the
    // label fields, and an earlier call would have nothing to change.
    if (cls != MonitorClass::None) ApplyBoardAssignment(monitor, cls, facts);

    // Set for every monitor here, since the plain fallback is not given the space or request when
    // it is constructed.
    monitor->space = space;
    monitor->request = request;
    monitor->boardKey = facts.boardKey;
    monitors->Add(monitor);
    // Only a composite owner is recorded. A mainboard without that flag still supplies the key and
    // sum for the labels but is not set as the monitor's owner.
    if (owner && (owner->GetType() & DEVICE_COMPOSITE)) monitor->SetOwner(owner);
    return monitor;
}
