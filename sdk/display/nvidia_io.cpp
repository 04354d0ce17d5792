/*
 * Recognises NVIDIA display adapters and fills in their description from constant tables and one
 * hardware register. Init walks the display interface's adapter list and passes each entry to
 * Identify, which rejects other vendors and otherwise attaches this API, opens the register window
 * and looks up a name. The boot register is read next, and the model table is applied last because
 * some of its rows choose the process by the stepping just read. Results go straight into the
 * adapter; a lookup that finds nothing leaves the field concerned as it was.
 */
#include "sdk/display/nvidia_io.h"

#include <initializer_list>

#include "sdk/bus/pci_device.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/display/bar_window.h"
#include "sdk/display/display_adapter.h"
#include "sdk/display/display_interface.h"

namespace {

// The PCI vendor id assigned to NVIDIA; Identify leaves an adapter untouched unless its function
// reports this value.
constexpr int kNvidiaVendor = 0x10DE;
// BAR0 of every NVIDIA graphics function is its register file; the boot
// register (chip id and stepping) is the file's first dword.
constexpr int kRegisterBar = 0x10;
// Byte offset inside the BAR0 window, as handed to ReadMMIO32.
constexpr uint32_t kBootRegister = 0x0;

// Chip id (boot register bits 20 and up) -> chip text.
struct NvidiaChipRow {
    // Compared with all 12 bits that remain after the shift in ReadBootRegister, so an id such as
    // 0xB72 needs its leading digit.
    int chipId;
    const char* text;
};
// Searched from the top by SetChipText. A chip without a row is still reported, as its id in
// hexadecimal, so the table only has to hold ids whose text is known.
constexpr NvidiaChipRow kNvidiaChips[] = {
    // chip   text
    {0xC4,  "GF104"}, {0xCF,  "GF116"}, {0xD7,  "GF119"}, {0xE4,  "GK104"}, {0xE6,  "GK106"},
    {0x117, "GM107"}, {0x118, "GM108"}, {0x120, "GM200"}, {0x124, "GM204"}, {0x126, "GM206"},
    {0x132, "GP102"}, {0x134, "GP104"}, {0x136, "GP106"}, {0x137, "GP107"}, {0x138, "GP108"},
    {0x13B, "GP10B"}, {0x140, "GV100"}, {0x162, "TU102"}, {0x164, "TU104"}, {0x166, "TU106"},
    {0x168, "TU116"}, {0xB06, "GK208"}, {0xB72, "GA102"}, {0xB74, "GA104"},
};

// Marketing names by PCI device id; the first row that matches wins, so a
// row keyed by the subsystem id goes before the plain row of its device.
struct NvidiaNameRow {
    // Up to three ids share one name; slots left out of the initializer become 0, which the lookup
    // skips. A name with more ids, or with a subsystem condition on one of them, takes several
    // rows, as the GTX 760 and GTX 660 do.
    int devices[3];       // 0: unused
    const char* name;
    int subsystem = -1;   // the PCI function's subsystem id, -1: any
};
// Device 0x1185 shows why order matters: with subsystem 0x106F its first row gives "NVIDIA GeForce
// GTX 760", and with any other subsystem that row is skipped and the next one gives "NVIDIA
// GeForce GTX 660". Swapped, the plain row would match both cases and the keyed row would never be
// reached.
constexpr NvidiaNameRow kNvidiaNames[] = {
    // devices             name                                 subsystem
    {{0x0045}, "NVIDIA GeForce 6800 GT"},
    {{0x0191}, "NVIDIA GeForce 8800 GTX"},
    {{0x0193}, "NVIDIA GeForce 8800 GTS"},
    {{0x0194}, "NVIDIA GeForce 8800 Ultra"},
    {{0x0197}, "NVIDIA Tesla C870"},
    {{0x0200}, "NVIDIA GeForce 3"},
    {{0x0201}, "NVIDIA GeForce 3 Ti 200"},
    {{0x0202}, "NVIDIA GeForce 3 Ti 500"},
    {{0x0203}, "NVIDIA Quadro DCC"},
    {{0x0291}, "NVIDIA GeForce 7900 GT/GTO"},
    {{0x0322}, "NVIDIA GeForce FX 5200"},
    {{0x0400}, "NVIDIA GeForce 8600 GTS"},
    {{0x0402}, "NVIDIA GeForce 8600 GT"},
    {{0x0404}, "NVIDIA GeForce 8400 GS"},
    {{0x0407}, "NVIDIA GeForce 8600M GT"},
    {{0x0409}, "NVIDIA GeForce 8700M GT"},
    {{0x05E0}, "NVIDIA GeForce GTX 295"},
    {{0x05E1}, "NVIDIA GeForce GTX 280"},
    {{0x05E2}, "NVIDIA GeForce GTX 260"},
    {{0x05E3}, "NVIDIA GeForce GTX 285"},
    {{0x05E6}, "NVIDIA GeForce GTX 275"},
    {{0x0615}, "NVIDIA GeForce GTS 250"},
    {{0x06C0}, "NVIDIA GeForce GTX 480"},
    {{0x06C4}, "NVIDIA GeForce GTX 465"},
    {{0x06CD}, "NVIDIA GeForce GTX 470"},
    {{0x0A38}, "NVIDIA Quadro 400"},
    {{0x0CA3}, "NVIDIA GeForce GT 240"},
    {{0x0CAF}, "NVIDIA GeForce GT 335M"},
    {{0x0DC4, 0x1245, 0x1249}, "NVIDIA GeForce GTS 450"},
    {{0x0E22, 0x0E24, 0x1205}, "NVIDIA GeForce GTX 460"},
    {{0x0FC0}, "NVIDIA GeForce GT 640 OEM"},
    {{0x0FC1, 0x124B, 0x1282}, "NVIDIA GeForce GT 640"},
    {{0x0FC2}, "NVIDIA GeForce GT 630 OEM"},
    {{0x0FC6, 0x11C8}, "NVIDIA GeForce GTX 650"},
    {{0x0FC8}, "NVIDIA GeForce GT 740"},
    {{0x0FCD}, "NVIDIA GeForce GT 755M"},
    {{0x0FCE, 0x0FD3}, "NVIDIA GeForce GT 640M LE"},
    {{0x0FD1}, "NVIDIA GeForce GT 650M"},
    {{0x0FD2}, "NVIDIA GeForce GT 640M"},
    {{0x0FD4}, "NVIDIA GeForce GTX 660M"},
    {{0x0FD5}, "NVIDIA GeForce GT 650M Mac Edition"},
    {{0x0FD8}, "NVIDIA GeForce GT 640M Mac Edition"},
    {{0x0FD9}, "NVIDIA GeForce GT 645M"},
    {{0x0FDF, 0x1292, 0x1294}, "NVIDIA GeForce GT 740M"},
    {{0x0FE0}, "NVIDIA GeForce GTX 660M Mac Edition"},
    {{0x0FE1, 0x1290, 0x1293}, "NVIDIA GeForce GT 730M"},
    {{0x0FE2, 0x0FE3}, "NVIDIA GeForce GT 745M"},
    {{0x0FE4}, "NVIDIA GeForce GT 750M"},
    {{0x0FE5}, "NVIDIA GeForce K340 USM"},
    {{0x0FE9}, "NVIDIA GeForce GT 750M Mac Edition"},
    {{0x0FEA}, "NVIDIA GeForce GT 755M Mac Edition"},
    {{0x0FFF}, "NVIDIA Quadro 410"},
    {{0x1001}, "NVIDIA GeForce GTX Titan Z"},
    {{0x1003}, "NVIDIA GeForce GTX Titan LE"},
    {{0x1004, 0x1007}, "NVIDIA GeForce GTX 780"},
    {{0x1005}, "NVIDIA GeForce GTX Titan"},
    {{0x1008, 0x100A}, "NVIDIA GeForce GTX 780 Ti"},
    {{0x100C}, "NVIDIA GeForce GTX 780 Titan Black"},
    {{0x1021}, "NVIDIA K20Xm"},
    {{0x1022}, "NVIDIA K20C"},
    {{0x104A}, "NVIDIA GeForce GT 610"},
    {{0x1080, 0x1089, 0x108B}, "NVIDIA GeForce GTX 580"},
    {{0x1081}, "NVIDIA GeForce GTX 570"},
    {{0x1082}, "NVIDIA GeForce GTX 560 Ti OEM"},
    {{0x1084}, "NVIDIA GeForce GTX 560 OEM"},
    {{0x1086}, "NVIDIA GeForce GTX 570 Rev. 2"},
    {{0x1087}, "NVIDIA GeForce GTX 560 Ti 448 Cores"},
    {{0x1088}, "NVIDIA GeForce GTX 590"},
    {{0x1180}, "NVIDIA GeForce GTX 680"},
    {{0x1182, 0x1193}, "NVIDIA GeForce GTX 760 Ti"},
    {{0x1183}, "NVIDIA GeForce GTX 660 Ti"},
    {{0x1184}, "NVIDIA GeForce GTX 770"},
    {{0x1185}, "NVIDIA GeForce GTX 760", 0x106F},
    {{0x1185}, "NVIDIA GeForce GTX 660"},
    {{0x1187, 0x118E, 0x1191}, "NVIDIA GeForce GTX 760"},
    {{0x1188}, "NVIDIA GeForce GTX 690"},
    {{0x1189}, "NVIDIA GeForce GTX 670"},
    {{0x1195, 0x11C0}, "NVIDIA GeForce GTX 660"},
    {{0x1198}, "NVIDIA GeForce GTX 880M"},
    {{0x1199}, "NVIDIA GeForce GTX 870M"},
    {{0x119A, 0x1392}, "NVIDIA GeForce GTX 860M"},
    {{0x119D}, "NVIDIA GeForce GTX 775M Mac Edition"},
    {{0x119E}, "NVIDIA GeForce GTX 780M Mac Edition"},
    {{0x119F}, "NVIDIA GeForce GTX 780M"},
    {{0x11A0}, "NVIDIA GeForce GTX 680M"},
    {{0x11A1}, "NVIDIA GeForce GTX 670MX"},
    {{0x11A2}, "NVIDIA GeForce GTX 675MX Mac Edition"},
    {{0x11A3}, "NVIDIA GeForce GTX 680MX"},
    {{0x11A7}, "NVIDIA GeForce GTX 675MX"},
    {{0x11C2}, "NVIDIA GeForce GTX 650 Ti Boost"},
    {{0x11C3, 0x11C6}, "NVIDIA GeForce GTX 650 Ti"},
    {{0x11C4}, "NVIDIA GeForce GTX 645"},
    {{0x11C7, 0x1380}, "NVIDIA GeForce GTX 750 Ti"},
    {{0x11E0}, "NVIDIA GeForce GTX 770M"},
    {{0x11E1, 0x11E2}, "NVIDIA GeForce GTX 765M"},
    {{0x11E3}, "NVIDIA GeForce GTX 760M"},
    {{0x1200, 0x1202}, "NVIDIA GeForce GTX 560 Ti"},
    {{0x1201}, "NVIDIA GeForce GTX 560"},
    {{0x1203}, "NVIDIA GeForce GTX 460 SE"},
    {{0x1206}, "NVIDIA GeForce GTX 555"},
    {{0x1207}, "NVIDIA GeForce GT 645"},
    {{0x1208}, "NVIDIA GeForce GTX 560 SE"},
    {{0x1210}, "NVIDIA GeForce GTX 570M"},
    {{0x1211}, "NVIDIA GeForce GTX 580M"},
    {{0x1212}, "NVIDIA GeForce GTX 675M"},
    {{0x1213}, "NVIDIA GeForce GTX 670M"},
    {{0x1241, 0x1243}, "NVIDIA GeForce GT 545"},
    {{0x1244}, "NVIDIA GeForce GTX 550 Ti"},
    {{0x1246}, "NVIDIA GeForce GT 550M"},
    {{0x1247, 0x1248, 0x124D}, "NVIDIA GeForce GT 555M/635M"},
    {{0x1251}, "NVIDIA GeForce GT 560M"},
    {{0x1280}, "NVIDIA GeForce GT 635"},
    {{0x1281}, "NVIDIA GeForce GT 710"},
    {{0x1284}, "NVIDIA GeForce GT 630"},
    {{0x1286, 0x1288}, "NVIDIA GeForce GT 720"},
    {{0x1287}, "NVIDIA GeForce GT 730"},
    {{0x1291}, "NVIDIA GeForce GT 735M"},
    {{0x1295}, "NVIDIA GeForce 710M"},
    {{0x1296}, "NVIDIA GeForce 825M"},
    {{0x1298}, "NVIDIA GeForce GT 720M"},
    {{0x1299}, "NVIDIA GeForce 920M"},
    {{0x1340}, "NVIDIA GeForce 830M"},
    {{0x1341, 0x1393}, "NVIDIA GeForce 840M"},
    {{0x1346}, "NVIDIA GeForce 930M"},
    {{0x1347, 0x139C}, "NVIDIA GeForce 940M"},
    {{0x1381}, "NVIDIA GeForce GTX 750"},
    {{0x1382}, "NVIDIA GeForce GTX 745"},
    {{0x1390, 0x1398}, "NVIDIA GeForce 845M"},
    {{0x1391}, "NVIDIA GeForce GTX 850M"},
    {{0x139A}, "NVIDIA GeForce GTX 950M"},
    {{0x139B}, "NVIDIA GeForce GTX 960M"},
    {{0x13C0}, "NVIDIA GeForce GTX 980"},
    {{0x13C2}, "NVIDIA GeForce GTX 970"},
    {{0x13D7}, "NVIDIA GeForce GTX 980M"},
    {{0x13D8}, "NVIDIA GeForce GTX 970M"},
    {{0x13D9}, "NVIDIA GeForce GTX 965M"},
    {{0x1401}, "NVIDIA GeForce GTX 960"},
    {{0x1402}, "NVIDIA GeForce GTX 950"},
    {{0x17C2}, "NVIDIA GeForce GTX Titan X"},
    {{0x17C8}, "NVIDIA GeForce GTX 980 Ti"},
    {{0x1B00}, "NVIDIA GeForce GTX Titan XP"},
    {{0x1B06}, "NVIDIA GeForce GTX 1080 Ti"},
    {{0x1B80}, "NVIDIA GeForce GTX 1080"},
    {{0x1B81}, "NVIDIA GeForce GTX 1070"},
    {{0x1B82}, "NVIDIA GeForce GTX 1070 Ti"},
    {{0x1C02, 0x1C03}, "NVIDIA GeForce GTX 1060"},
    {{0x1C8C}, "NVIDIA GeForce GTX 1050 Ti"},
    {{0x1E07}, "NVIDIA GeForce RTX 2080 Ti"},
    {{0x1E81}, "NVIDIA GeForce RTX 2080 Super"},
    {{0x1E82, 0x1E87}, "NVIDIA GeForce RTX 2080"},
    {{0x1E84, 0x1EC2, 0x1EC7}, "NVIDIA GeForce RTX 2070 Super"},
    {{0x1F02, 0x1F07}, "NVIDIA GeForce RTX 2070"},
    {{0x1F06, 0x1F42, 0x1F47}, "NVIDIA GeForce RTX 2060 Super"},
    {{0x1F08}, "NVIDIA GeForce RTX 2060"},
    {{0x2182}, "NVIDIA GeForce GTX 1660 Ti"},
    {{0x2184}, "NVIDIA GeForce GTX 1660"},
    {{0x21C4}, "NVIDIA GeForce GTX 1660 Super"},
    {{0x2204}, "NVIDIA GeForce RTX 3090"},
    {{0x2206}, "NVIDIA GeForce RTX 3080"},
    {{0x2484}, "NVIDIA GeForce RTX 3070"},
    {{0x2486}, "NVIDIA GeForce RTX 3060 Ti"},
};

// The model table by device-id group (the id with its low nibble cleared).
constexpr int kKeepKind = -1;             // the vendor kind stays
// Sentinel stored in the process column. It is negative so that it cannot collide with a real
// size, and both sentinels are whole numbers that a float holds exactly, so comparing them with ==
// is reliable.
constexpr float kByChipRevision = -2.0f;  // the process follows the chip's stepping
// Marks a power that is not given. In an exception it falls back to the group's figure; if the
// group has none either, the adapter's thermal design power is not written.
constexpr float kKeep = -1.0f;

// Up to three device-id groups that share one model row. Each id must have its low nibble clear,
// since it is compared with a device id masked the same way.
struct Groups {
    int ids[3] = {};
    // Unused slots hold -1, which can never match: a masked id always ends in a zero nibble, and
    // -1 does not. The constructor is constexpr so that the model table can be a compile-time
    // constant.
    constexpr Groups(int a, int b = -1, int c = -1) : ids{a, b, c} {}
    constexpr bool Has(int group) const { return ids[0] == group || ids[1] == group || ids[2] == group; }
};
// What the devices of a group have in common. ApplyNvidiaModel starts from these values and lets a
// matching exception replace the code name and the power, but not the kind or the process.
struct NvidiaModelRow {
    Groups groups;
    int kind;               // kKeepKind: the vendor kind stays
    // Must not be null here, unlike in an exception, because it is the fallback handed to
    // SetCodeName.
    const char* codeName;
    float process;          // micrometres, or kByChipRevision
    float power = kKeep;    // watts
};
// The first row that has the group wins, so a group should appear in one row only. Groups that
// share a code name still get rows of their own where the power differs: 0x1D00 and 0x1D10 are
// both GP108, at 30 and 25 watts.
constexpr NvidiaModelRow kNvidiaModels[] = {
    // groups                          kind       code name    process  power
    {Groups(0x0040), 0x1040000, "NV40", 0.13f},
    {Groups(0x0090, 0x00F0), 0x1040070, "G70", 0.11f},
    {Groups(0x00C0), 0x1040001, "NV41", 0.13f},
    {Groups(0x0140), 0x1040003, "NV43", 0.11f},
    {Groups(0x0170, 0x0180, 0x01F0), 0x1010007, "NV17", 0.15f},
    {Groups(0x0190), 0x1050080, "G80", 0.09f},
    {Groups(0x01D0), 0x1040072, "G72", 0.09f},
    {Groups(0x0200), 0x1020000, "NV20", 0.15f},
    {Groups(0x0220), 0x1040004, "NV44", 0.11f},
    {Groups(0x0240), 0x104000C, "C51", 0.09f},
    {Groups(0x0250, 0x0280), 0x1020005, "NV25", 0.15f},
    {Groups(0x0290), 0x1040071, "G71", 0.09f},
    {Groups(0x0320), 0x1030004, "NV34", 0.15f},
    {Groups(0x0390), 0x1040073, "G73", 0.09f},
    {Groups(0x0400), 0x1050084, "G84", 0.08f},
    {Groups(0x0420), 0x1050086, "G86", 0.08f},
    {Groups(0x0860), 0x1050086, "G86", 0.08f},
    {Groups(0x05E0, 0x05F0), 0x1050200, "GT200", kByChipRevision},
    {Groups(0x0600, 0x0610), 0x1050092, "G92", kByChipRevision},
    {Groups(0x0620), 0x1050094, "G94", 0.065f},
    {Groups(0x0640), 0x1050096, "G96", 0.065f},
    {Groups(0x06C0), 0x1060400, "GF100", 0.04f},
    {Groups(0x06E0, 0x06F0), 0x1050098, "G98", 0.065f},
    {Groups(0x0A20), 0x1050216, "GT216", 0.04f},
    {Groups(0x0A60), 0x1050218, "GT218", 0.04f},
    {Groups(0x0CA0), 0x1050215, "GT215", 0.04f},
    {Groups(0x0DC0), 0x1060406, "GF106", 0.04f},
    {Groups(0x0E20), 0x1060404, "GF104", 0.04f},
    {Groups(0x0FF0), 0x1070107, "GK107", 0.028f},
    {Groups(0x1000), 0x1070110, "GK110", 0.028f},
    {Groups(0x1040), 0x1060419, "GF119", 0.04f},
    {Groups(0x1080), 0x1060410, "GF110", 0.04f},
    {Groups(0x1180), 0x1070104, "GK104", 0.028f, 195},
    {Groups(0x1200), 0x1060414, "GF114", 0.04f},
    {Groups(0x1210), 0x1060410, "GF114", 0.04f},
    {Groups(0x1240), 0x1060410, "GF116", 0.04f, 116},
    {Groups(0x1280), 0x1070208, "GK208", 0.028f},
    {Groups(0x1380), 0x1070107, "GM107", 0.028f},
    {Groups(0x1390), 0x1070107, "GM107", 0.028f},
    {Groups(0x13C0), 0x1080204, "GM204", 0.028f},
    {Groups(0x1400), 0x1080206, "GM206", 0.028f},
    {Groups(0x1740), 0x1080108, "GM108", 0.028f, 30},
    {Groups(0x17C0), 0x1080200, "GM200", 0.028f, 250},
    {Groups(0x1B00), 0x1090302, "GP102", 0.016f, 250},
    {Groups(0x1B80), 0x1090304, "GP104", 0.016f},
    {Groups(0x1BA0), 0x1090304, "GP104", 0.016f},
    {Groups(0x1BE0), 0x1090304, "GP104", 0.016f},
    {Groups(0x1C00), 0x1090306, "GP106", 0.016f, 120},
    {Groups(0x1C20, 0x1C60), 0x1090306, "GP106", 0.016f, 80},
    {Groups(0x1C80), 0x1090307, "GP107", 0.014f, 75},
    {Groups(0x1C90), 0x1090307, "GP107", 0.014f, 75},
    {Groups(0x1D00), 0x1090308, "GP108", 0.014f, 30},
    {Groups(0x1D10), 0x1090308, "GP108", 0.014f, 25},
    {Groups(0x1D80, 0x1DB0), kKeepKind, "GV100", 0.012f},
    {Groups(0x1E00), 0x10A0102, "TU102-300", 0.012f, 250},
    {Groups(0x1E30), 0x10A0102, "TU102", 0.012f},
    {Groups(0x1E80), 0x10A0104, "TU104", 0.012f, 215},
    {Groups(0x1EA0), 0x10A0104, "TU104M", 0.012f, 150},
    {Groups(0x1EC0), 0x10A0104, "TU104-400", 0.012f, 215},
    {Groups(0x1F00), 0x10A0106, "TU106", 0.012f, 175},
    {Groups(0x1F40), 0x10A0106, "TU106", 0.012f, 175},
    {Groups(0x1F80), 0x10A0117, "TU117", 0.012f, 75},
    {Groups(0x2180), 0x10A0116, "TU116", 0.012f},
    {Groups(0x21C0), 0x10A0116, "TU116", 0.012f, 125},
    {Groups(0x2200), 0x10B0102, "GA102", 0.008f},
    {Groups(0x2480, 0x2490), 0x10B0104, "GA104", 0.008f},
};

// Devices of a group that differ from its row: one exact id or a set of
// low nibbles. A null code name or kKeep power takes the group's.
struct NibbleSet {
    int group;
    // Bit n stands for the device whose id ends in nibble n, so 16 bits cover the whole group.
    uint16_t nibbles;
};
// Splits a full device id into its group and a single bit: Id(0x1B81) gives group 0x1B80 and mask
// 0x0002.
constexpr NibbleSet Id(int device) { return {device & ~0xF, static_cast<uint16_t>(1u << (device & 0xF))}; }
// Builds the mask for several devices of one group: {0x5, 0x6} gives 0x0060. The group is stored
// as passed, so its low nibble must already be clear, and each entry must lie in 0 to 15, as a
// higher bit would be lost in the 16-bit mask.
constexpr NibbleSet Nibbles(int group, std::initializer_list<int> nibbles) {
    uint16_t mask = 0;
    for (int n : nibbles) mask = static_cast<uint16_t>(mask | 1u << n);
    return {group, mask};
}
// Overrides for part of a group. The two values are independent: a row may change the code name,
// the power or both.
struct NvidiaModelException {
    NibbleSet devices;
    const char* codeName;
    float power = kKeep;
};
// Consulted only after the device's group was found in kNvidiaModels, so an exception for a group
// without a row there has no effect. One exception at most is applied to a device; two rows
// covering the same device are not merged.
constexpr NvidiaModelException kNvidiaModelExceptions[] = {
    // devices                    code name      power
    {Nibbles(0x0400, {0x7}), "G84M"},
    {Nibbles(0x0420, {0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xB, 0xD, 0xE}), "G86M"},
    {Nibbles(0x0620, {0xC}), "G94M"},
    {Id(0x1080), "GF110-375", 244},
    {Id(0x1081), "GF110-275", 219},
    {Id(0x1200), "GF114-400", 170},
    {Id(0x1201), "GF114-325", 150},
    {Id(0x1380), "GM107-400", 60},
    {Id(0x1381), "GM107-300", 55},
    {Id(0x13C0), "GM204-400", 165},
    {Id(0x13C2), "GM204-200", 148},
    {Id(0x1401), "GM206-300", 120},
    {Id(0x1402), "GM206-250", 90},
    {Id(0x17C2), "GM200-400"},
    {Id(0x17C8), "GM200-310"},
    {Id(0x1B00), "GP102-400"},
    {Id(0x1B06), "GP102-350"},
    {Id(0x1B80), "GP104-400", 180},
    {Id(0x1B81), "GP104-200", 150},
    {Id(0x1B82), "GP104-300", 180},
    {Id(0x1BE0), nullptr, 150},
    {Id(0x1BE1), nullptr, 120},
    {Id(0x1C02), "GP106-300"},
    {Id(0x1C03), "GP106-400"},
    {Id(0x1C82), "GP107-400"},
    {Id(0x1C8D), "GP107-300"},
    {Id(0x1C91), "GP107-301"},
    {Id(0x1D01), "GP108-300"},
    {Id(0x1D12), "GP108-650"},
    {Nibbles(0x1E00, {0x7}), "TU102-300A"},
    {Id(0x1E02), nullptr, 280},
    {Id(0x1E81), "TU104-450", 250},
    {Id(0x1E82), "TU104-400"},
    {Id(0x1E84), "TU104-410"},
    {Id(0x1E87), "TU104-400A"},
    {Nibbles(0x1EC0, {0x7}), "TU104-400A"},
    {Id(0x1F02), "TU106-400"},
    {Id(0x1F06), "TU106-410"},
    {Id(0x1F07), "TU106-400A"},
    {Id(0x1F08), "TU106-200A"},
    {Id(0x1F42), "TU106-400"},
    {Id(0x1F47), "TU106-400A"},
    {Id(0x2182), "TU116-400", 120},
    {Id(0x2184), "TU116-300", 120},
    {Id(0x2187), "TU116-250", 100},
    {Id(0x2204), "GA102-300", 350},
    {Id(0x2206), "GA102-200", 320},
    {Id(0x2484), "GA104-300", 220},
    {Id(0x2486), "GA104-200", 200},
};

// GT200 and G92 were shrunk without a new device id; the stepping tells the
// process apart.
struct ProcessByRevisionRow {
    // The low byte of the boot register, matched exactly; steppings in between are not rounded to
    // a neighbour.
    int chipRevision;
    float process;
};
constexpr ProcessByRevisionRow kProcessByRevision[] = {
    // revision  process
    {0xA2,       0.065f},
    {0xB1,       0.055f},
};

// Turns the adapter's chipId into display text, so chipId has to be set before the call.
void SetChipText(CDisplayAdapter* adapter) {
    for (const NvidiaChipRow& row : kNvidiaChips)
        if (row.chipId == adapter->chipId) {
            FormatString(adapter->chipIdText, sizeof adapter->chipIdText, "%s", row.text);
            return;
        }
    // No row matched: the raw id is printed, so an unlisted 0x172 reads "0x172".
    FormatString(adapter->chipIdText, sizeof adapter->chipIdText, "0x%X", adapter->chipId);
}

// Fills the chip id, stepping and chip text together, or none of them when the read fails. In that
// case the adapter keeps its earlier values, and ApplyNvidiaModel works with whatever stepping is
// already there.
void ReadBootRegister(CDisplayAdapter* adapter) {
    uint32_t boot = 0xFFFFFFFFu;
    // All ones: the chip does not decode (powered down or behind a bridge
    // that lost it); no field may be taken from it.
    if (!adapter->ReadMMIO32(kBootRegister, &boot) || boot == 0xFFFFFFFFu) return;
    // A boot value of 0x134000A1, for example, gives chip id 0x134, which is listed as GP104, and
    // stepping 0xA1 from the low byte. Bits 8 to 19 are not used. The shift is done on the
    // unsigned value, so a set top bit does not smear into the id.
    adapter->chipId = static_cast<int>(boot >> 20);
    adapter->chipRevision = static_cast<int>(boot & 0xFF);
    SetChipText(adapter);
}

}  // namespace

// Linear search of the name table by exact device id. The result is a string literal that lives as
// long as the program and must not be freed; null means that no row matched.
const char* NvidiaMarketingName(int device, int subsystem) {
    for (const NvidiaNameRow& row : kNvidiaNames) {
        // The subsystem test comes before the ids, so a keyed row is passed over as a whole on a
        // different board and the search goes on to the plain row.
        if (row.subsystem != -1 && row.subsystem != subsystem) continue;
        // The zero check keeps an empty slot from matching a device id of 0.
        for (int d : row.devices)
            if (d && d == device) return row.name;
    }
    return nullptr;
}

// Combines the group's row with at most one exception and writes the result to the adapter. Device
// 0x1B81 falls in group 0x1B80, whose row gives GP104, 0.016 micrometres and no power; the
// exception for nibble 1 then supplies "GP104-200" and 150 watts. The adapter's chipRevision must
// be current before the call, as some rows depend on it.
void ApplyNvidiaModel(CDisplayAdapter* adapter, int device) {
    const int group = device & ~0xF;
    const NvidiaModelRow* row = nullptr;
    for (const NvidiaModelRow& r : kNvidiaModels)
        if (r.groups.Has(group)) {
            row = &r;
            break;
        }
    // An unlisted group changes nothing. A device can still have a marketing name in that case:
    // 0x0A38 is in the name table, but its group 0x0A30 has no model row.
    if (!row) return;
    // GV100 is the row that keeps the kind, so such an adapter stays with the one it had on entry,
    // normally the general vendor kind from Identify.
    if (row->kind != kKeepKind) adapter->kind = row->kind;
    // The group's values are copied to locals first, so that the adapter is written once with the
    // final choice.
    const char* codeName = row->codeName;
    float power = row->power;
    for (const NvidiaModelException& e : kNvidiaModelExceptions)
        if (e.devices.group == group && (e.devices.nibbles >> (device & 0xF) & 1)) {
            // Each value is replaced only if the exception has one. Device 0x1BE1 has a null code
            // name and 120 watts, so it stays "GP104" and gains the power; 0x1C02 becomes
            // "GP106-300" and keeps its group's 120 watts.
            if (e.codeName) codeName = e.codeName;
            if (e.power != kKeep) power = e.power;
            break;
        }
    adapter->SetCodeName(codeName);
    // The sentinel must be caught here; written through as a process it would show up as -2
    // micrometres.
    if (row->process == kByChipRevision) {
        for (const ProcessByRevisionRow& r : kProcessByRevision)
            if (r.chipRevision == adapter->chipRevision) adapter->process = r.process;
    } else {
        adapter->process = row->process;
    }
    // Without a figure from either table, a power that the adapter already has survives.
    if (power != kKeep) adapter->thermalDesignPower = power;
}

NVIDIA_DirectIO_DisplayAPI::NVIDIA_DirectIO_DisplayAPI() : CDisplayAPI(DISPLAYAPI_NVIDIA_IO) {
    FormatString(name, sizeof name, "%s", "NVIDIA I/O");
}

// Visits the whole list even after a match, because each NVIDIA adapter has to be identified in
// its own right. Returns 0 when there is no display interface, when the list is empty or when no
// adapter matched.
int NVIDIA_DirectIO_DisplayAPI::Init() {
    CDisplayInterface* display = ZARVOSDK::GetInstance()->GetDisplayInterface();
    if (!display) return 0;
    int found = 0;
    CTListIterator<CDevice> it(display->adapters);
    // The list hands out CDevice pointers and the downcast below is unchecked, so the list must
    // hold nothing but display adapters.
    for (CDevice* d = it.First(); d; d = it.Next())
        if (Identify(static_cast<CDisplayAdapter*>(d))) found = 1;
    return found;
}

// The order of the steps matters: the vendor check precedes any change to the adapter, and the
// boot register is read before the model table that needs its stepping. A missing window, name or
// model row does not make it fail; once the vendor matches, the answer is 1.
int NVIDIA_DirectIO_DisplayAPI::Identify(CDisplayAdapter* adapter) {
    CPCIDevice* pci = adapter->GetPCIDevice();
    if (!pci || pci->GetVendorID() != kNvidiaVendor) return 0;
    adapter->AddAPI(this, -1);
    // Only an adapter with no kind yet gets the general vendor kind, so a more exact kind set
    // earlier is not downgraded. ApplyNvidiaModel may replace it with the generation's kind.
    if (adapter->kind == -1) adapter->kind = static_cast<int>(ADAPTER_NVIDIA);
    // When the window cannot be opened, a register window already on the adapter is left in place
    // instead of being overwritten with null.
    if (CMemoryIOSpace* window = OpenBarWindow(pci, kRegisterBar)) adapter->registerWindow = window;
    const int device = pci->GetDeviceID();
    // The mask leaves the low 16 bits of the subsystem value, the width in which the keyed rows of
    // the name table are written. With no name found, the adapter's present name stays.
    if (const char* marketing = NvidiaMarketingName(device, pci->GetSubsystemID() & 0xFFFF)) adapter->SetName(marketing);
    ReadBootRegister(adapter);
    ApplyNvidiaModel(adapter, device);
    return 1;
}

// Creates the object with plain new and keeps no pointer to it, so its lifetime is in the hands of
// whoever receives it. Nothing is identified until Init or Identify is called.
CDisplayAPI* NewNVIDIADirectIODisplayAPI() { return new NVIDIA_DirectIO_DisplayAPI; }
