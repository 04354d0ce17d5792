// The names of super-I/O chips by vendor code, chip identification and
// revision.
#include "sdk/core/utils.h"
#include "sdk/hwmon/superio.h"

namespace {

// Ties a vendor code to its display text. The text points at a string literal, so nothing here is
// owned or freed; UpdateNames formats it into the record's own buffer.
struct VendorName {
    int32_t vendor;
    const char* text;
};

// This table decides whether a chip gets named at all: UpdateNames gives up on a vendor code
// without a row here before it looks at kModels. Models of a new vendor therefore need a row in
// this table as well.
constexpr VendorName kVendors[] = {
    // vendor              text
    {CHIP_VENDOR_SMSC, "SMSC"},
    {CHIP_VENDOR_ITE, "ITE"},
    {CHIP_VENDOR_VIA, "VIA"},
    {CHIP_VENDOR_FINTEK, "Fintek"},
    {CHIP_VENDOR_WINBOND, "Winbond"},
    {CHIP_VENDOR_NS, "NS"},
};

// First match wins: the rows that refine a model by its revision come before
// the row for any revision (-1). A vendor text replaces the vendor's own.
struct ModelName {
    // Part of the key because chip identifications repeat between vendors: 0x60 is the LPC47M192
    // under SMSC and the W83697HF under Winbond.
    int32_t vendor;
    // Compared whole and for equality, so a row needs the identification in the form the record
    // holds it: four hex digits for the ITE and Fintek rows, two for the others.
    int32_t chipId;
    // Either -1 for any revision or one exact value; there are no ranges, so each revision with a
    // name of its own needs its own row.
    int32_t revision;
    const char* model;
    const char* vendorText;  // null: the vendor's own
};

// Order matters where a vendor and chip pair has several rows, as Winbond 0xD4 does. Revision 0x51
// passes the rows for 0x23, 0x2A and 0x2B and stops at "NCT6797"; a revision without a row, say
// 0x30, falls through to the -1 row and becomes "NCT6796". With the -1 row placed first, the four
// refined rows would never be reached.
constexpr ModelName kModels[] = {
    // vendor               chip    rev    model                vendor text
    {CHIP_VENDOR_SMSC, 0x51, -1, "LPC47B27x", nullptr},
    {CHIP_VENDOR_SMSC, 0x59, -1, "LPC47M10x", nullptr},
    {CHIP_VENDOR_SMSC, 0x5A, -1, "LPC47N227", nullptr},
    {CHIP_VENDOR_SMSC, 0x5D, -1, "LPC47B357", nullptr},
    {CHIP_VENDOR_SMSC, 0x5F, -1, "LPC47M14x", nullptr},
    {CHIP_VENDOR_SMSC, 0x60, -1, "LPC47M192", nullptr},
    {CHIP_VENDOR_SMSC, 0x62, -1, "LPC47S45x", nullptr},
    {CHIP_VENDOR_SMSC, 0x67, -1, "EMC2700P", nullptr},
    {CHIP_VENDOR_SMSC, 0x6B, -1, "LPC47M292", nullptr},
    {CHIP_VENDOR_SMSC, 0x74, -1, "LPC47M182", nullptr},
    {CHIP_VENDOR_SMSC, 0x76, -1, "LPC47M584", nullptr},
    {CHIP_VENDOR_SMSC, 0x78, -1, "DME1737", nullptr},
    {CHIP_VENDOR_SMSC, 0x7C, -1, "SCH3112", nullptr},
    {CHIP_VENDOR_SMSC, 0x7D, -1, "SCH3114", nullptr},
    {CHIP_VENDOR_SMSC, 0x7F, -1, "SCH3116", nullptr},
    {CHIP_VENDOR_SMSC, 0x81, -1, "SCH5307-NS", nullptr},
    {CHIP_VENDOR_SMSC, 0x85, -1, "SCH5317", nullptr},
    {CHIP_VENDOR_SMSC, 0x89, -1, "SCH5027", nullptr},
    {CHIP_VENDOR_SMSC, 0x8C, -1, "SCH5327", nullptr},
    {CHIP_VENDOR_SMSC, 0x90, -1, "SCH5017", nullptr},
    {CHIP_VENDOR_SMSC, 0xC6, -1, "SCH5627", nullptr},
    {CHIP_VENDOR_SMSC, 0xC7, -1, "SCH5636", nullptr},

    {CHIP_VENDOR_ITE, 0x8603, -1, "IT8603", nullptr},
    {CHIP_VENDOR_ITE, 0x8606, -1, "IT8606", nullptr},
    {CHIP_VENDOR_ITE, 0x8607, -1, "IT8607", nullptr},
    {CHIP_VENDOR_ITE, 0x8613, -1, "IT8613", nullptr},
    {CHIP_VENDOR_ITE, 0x8620, -1, "IT8620", nullptr},
    {CHIP_VENDOR_ITE, 0x8623, -1, "IT8623", nullptr},
    {CHIP_VENDOR_ITE, 0x8625, -1, "IT8625", nullptr},
    {CHIP_VENDOR_ITE, 0x8628, -1, "IT8628", nullptr},
    {CHIP_VENDOR_ITE, 0x8637, -1, "IT8637", nullptr},
    {CHIP_VENDOR_ITE, 0x8638, -1, "IT8638", nullptr},
    {CHIP_VENDOR_ITE, 0x8655, -1, "IT8655", nullptr},
    {CHIP_VENDOR_ITE, 0x8665, -1, "IT8665", nullptr},
    {CHIP_VENDOR_ITE, 0x8686, -1, "IT8686", nullptr},
    {CHIP_VENDOR_ITE, 0x8688, -1, "IT8688", nullptr},
    {CHIP_VENDOR_ITE, 0x8689, -1, "IT8689", nullptr},
    {CHIP_VENDOR_ITE, 0x8695, -1, "IT8695", nullptr},
    {CHIP_VENDOR_ITE, 0x8705, -1, "IT8705", nullptr},
    {CHIP_VENDOR_ITE, 0x8712, -1, "IT8712", nullptr},
    {CHIP_VENDOR_ITE, 0x8716, -1, "IT8716", nullptr},
    {CHIP_VENDOR_ITE, 0x8718, -1, "IT8718", nullptr},
    {CHIP_VENDOR_ITE, 0x8720, -1, "IT8720", nullptr},
    {CHIP_VENDOR_ITE, 0x8721, -1, "IT8721", nullptr},
    {CHIP_VENDOR_ITE, 0x8728, -1, "IT8728", nullptr},
    {CHIP_VENDOR_ITE, 0x8732, -1, "IT8732", nullptr},
    {CHIP_VENDOR_ITE, 0x8733, -1, "IT8733", nullptr},
    {CHIP_VENDOR_ITE, 0x8738, -1, "IT8738", nullptr},
    {CHIP_VENDOR_ITE, 0x8739, -1, "IT8739", nullptr},
    {CHIP_VENDOR_ITE, 0x8771, -1, "IT8771", nullptr},
    {CHIP_VENDOR_ITE, 0x8772, -1, "IT8772", nullptr},
    {CHIP_VENDOR_ITE, 0x8783, -1, "IT8783", nullptr},

    {CHIP_VENDOR_VIA, 0x3C, -1, "VT1211", nullptr},

    {CHIP_VENDOR_FINTEK, 0x0341, -1, "F71872F", nullptr},
    {CHIP_VENDOR_FINTEK, 0x0406, -1, "F71805F", nullptr},
    {CHIP_VENDOR_FINTEK, 0x0501, -1, "F71862F", nullptr},
    {CHIP_VENDOR_FINTEK, 0x0507, -1, "F71858DG", nullptr},
    {CHIP_VENDOR_FINTEK, 0x0541, -1, "F71882F", nullptr},
    {CHIP_VENDOR_FINTEK, 0x0581, -1, "F8000", nullptr},
    {CHIP_VENDOR_FINTEK, 0x0601, -1, "F71862FG", nullptr},
    {CHIP_VENDOR_FINTEK, 0x0704, -1, "F81865F", nullptr},
    {CHIP_VENDOR_FINTEK, 0x0723, -1, "F71889F", nullptr},
    {CHIP_VENDOR_FINTEK, 0x0814, -1, "F71869", nullptr},
    {CHIP_VENDOR_FINTEK, 0x0901, -1, "F71808E", nullptr},
    {CHIP_VENDOR_FINTEK, 0x0903, -1, "F71858AD", nullptr},
    {CHIP_VENDOR_FINTEK, 0x0909, -1, "F71889ED", nullptr},
    {CHIP_VENDOR_FINTEK, 0x1001, -1, "F71808A", nullptr},
    {CHIP_VENDOR_FINTEK, 0x1005, -1, "F71889A", nullptr},
    {CHIP_VENDOR_FINTEK, 0x1007, -1, "F71869A", nullptr},
    {CHIP_VENDOR_FINTEK, 0x1010, -1, "F81866A", nullptr},
    {CHIP_VENDOR_FINTEK, 0x1106, -1, "F71868AD", nullptr},
    {CHIP_VENDOR_FINTEK, 0x1117, -1, "F71877", nullptr},
    {CHIP_VENDOR_FINTEK, 0x1118, -1, "F71811", nullptr},
    {CHIP_VENDOR_FINTEK, 0x1210, -1, "F81803", nullptr},

    // From 0xB2 on (but for 0xB3) the chips carry the successor's name.
    {CHIP_VENDOR_WINBOND, 0x52, -1, "W83627HF", nullptr},
    {CHIP_VENDOR_WINBOND, 0x59, -1, "AS99127F", "AsusTek"},
    {CHIP_VENDOR_WINBOND, 0x60, -1, "W83697HF", nullptr},
    {CHIP_VENDOR_WINBOND, 0x70, -1, "W83637HF", nullptr},
    {CHIP_VENDOR_WINBOND, 0x82, -1, "W83627THF", nullptr},
    {CHIP_VENDOR_WINBOND, 0x85, -1, "W83687THF", nullptr},
    {CHIP_VENDOR_WINBOND, 0x87, -1, "ASB100", "AsusTek"},
    {CHIP_VENDOR_WINBOND, 0x88, -1, "W83627EHF", nullptr},
    {CHIP_VENDOR_WINBOND, 0xA0, -1, "W83627DHG", nullptr},
    {CHIP_VENDOR_WINBOND, 0xA2, -1, "W83627UHG", nullptr},
    {CHIP_VENDOR_WINBOND, 0xA5, -1, "W83667HG", nullptr},
    {CHIP_VENDOR_WINBOND, 0xB0, -1, "W83627DHG-P", nullptr},
    {CHIP_VENDOR_WINBOND, 0xB2, -1, "NCT6681", "Nuvoton"},
    {CHIP_VENDOR_WINBOND, 0xB3, -1, "W83667HG-A", nullptr},
    {CHIP_VENDOR_WINBOND, 0xB4, -1, "NCT6771", "Nuvoton"},
    {CHIP_VENDOR_WINBOND, 0xC3, -1, "NCT6776", "Nuvoton"},
    {CHIP_VENDOR_WINBOND, 0xC4, -1, "NCT6106", "Nuvoton"},
    {CHIP_VENDOR_WINBOND, 0xC5, -1, "NCT6779", "Nuvoton"},
    {CHIP_VENDOR_WINBOND, 0xC7, -1, "NCT6683", "Nuvoton"},
    {CHIP_VENDOR_WINBOND, 0xC8, -1, "NCT6791", "Nuvoton"},
    {CHIP_VENDOR_WINBOND, 0xC9, -1, "NCT6792", "Nuvoton"},
    {CHIP_VENDOR_WINBOND, 0xD1, -1, "NCT6793/NCT5563", "Nuvoton"},
    {CHIP_VENDOR_WINBOND, 0xD2, -1, "NCT6116", "Nuvoton"},
    {CHIP_VENDOR_WINBOND, 0xD3, -1, "NCT6795", "Nuvoton"},
    {CHIP_VENDOR_WINBOND, 0xD4, 0x23, "NCT6796D", "Nuvoton"},
    {CHIP_VENDOR_WINBOND, 0xD4, 0x2A, "NCT6796D-E", "Nuvoton"},
    {CHIP_VENDOR_WINBOND, 0xD4, 0x2B, "NCT6798D-R", "Nuvoton"},
    {CHIP_VENDOR_WINBOND, 0xD4, 0x51, "NCT6797", "Nuvoton"},
    {CHIP_VENDOR_WINBOND, 0xD4, -1, "NCT6796", "Nuvoton"},
    {CHIP_VENDOR_WINBOND, 0xD8, -1, "NCT6799D", "Nuvoton"},

    {CHIP_VENDOR_NS, 0xE0, -1, "PC87309", nullptr},
    {CHIP_VENDOR_NS, 0xE1, -1, "PC87360", nullptr},
    {CHIP_VENDOR_NS, 0xE4, -1, "PC87364", nullptr},
    {CHIP_VENDOR_NS, 0xE5, -1, "PC87365", nullptr},
    {CHIP_VENDOR_NS, 0xE8, -1, "PC87363", nullptr},
    {CHIP_VENDOR_NS, 0xE9, -1, "PC87366", nullptr},
    {CHIP_VENDOR_NS, 0xEC, -1, "PC87591", nullptr},
    {CHIP_VENDOR_NS, 0xEE, -1, "PC87417", nullptr},
    {CHIP_VENDOR_NS, 0xF0, -1, "PC87372", nullptr},
    {CHIP_VENDOR_NS, 0xF1, -1, "PC8374L", nullptr},
    {CHIP_VENDOR_NS, 0xF2, -1, "PC87427", nullptr},
};

}  // namespace

// Works from the record's vendorCode, chipId and revision, so these must be set before the call,
// and the call repeated if they change. There are three outcomes: an unlisted vendor leaves both
// names as they were, a listed vendor with an unlisted chip sets vendorName alone and leaves
// modelName as it was, and a full match sets both.
void CLPCIO::UpdateNames() {
    const char* vendor = nullptr;
    // The loop has no early exit, so if a vendor code were listed twice the later row would win,
    // the reverse of the first-match rule of the model table.
    for (const auto& row : kVendors)
        if (row.vendor == vendorCode) vendor = row.text;
    if (!vendor) return;
    // Written before the model search so that a chip missing from kModels still shows its vendor.
    FormatString(vendorName, sizeof vendorName, "%s", vendor);
    for (const auto& row : kModels) {
        // A row is skipped on a different vendor, a different chip, or a specific revision other
        // than the record's; a row revision of -1 switches the last test off.
        if (row.vendor != vendorCode || row.chipId != chipId || (row.revision != -1 && row.revision != revision)) continue;
        // Replaces the text written above, for display only: Winbond chip 0xC3 ends up as
        // "Nuvoton" and "NCT6776", while vendorCode keeps the Winbond value, so comparisons by
        // code are unaffected.
        if (row.vendorText) FormatString(vendorName, sizeof vendorName, "%s", row.vendorText);
        FormatString(modelName, sizeof modelName, "%s", row.model);
        // Stopping here is what makes the first match win. Without it, Winbond 0xD4 revision 0x23
        // would be named "NCT6796D" and then overwritten with "NCT6796" by the any-revision row
        // further down.
        return;
    }
}
