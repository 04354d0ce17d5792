// The naming of AMD families 17h, 19h and 1Ah: the brand family from the
// brand string, the branch of the model group, the die of the model where
// no branch names it, then the model number as a whole word of the brand,
// first match ("5800X" is not the "5800X3D"). The order of the brand
// families matters: "Ryzen 7 PRO" stands before "Ryzen 7".
#include <cctype>
#include <cstring>

#include "sdk/core/utils.h"
#include "sdk/cpu/amd_zen.h"
#include "sdk/cpu/cpu_thread.h"

namespace {

bool Has(const CCPUThread* t, const char* text) { return std::strstr(t->brandString, text) != nullptr; }

bool Alphanumeric(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Whether the brand holds `number` with neither a letter nor a digit on
// either side.
bool HasWholeNumber(const CCPUThread* t, const char* number) {
    const size_t length = std::strlen(number);
    if (!length) return false;
    for (const char* at = std::strstr(t->brandString, number); at; at = std::strstr(at + 1, number)) {
        const bool startsWord = at == t->brandString || !Alphanumeric(at[-1]);
        if (startsWord && !Alphanumeric(at[length])) return true;
    }
    return false;
}

template <int N>
bool HasAny(const CCPUThread* t, const char* const (&texts)[N]) {
    for (const char* text : texts)
        if (Has(t, text)) return true;
    return false;
}

// Brand variants in the low byte of the class code.
enum Variant : int {
    kRyzen = 0x01, kRyzen7 = 0x02, kRyzen5 = 0x03, kRyzen3 = 0x04, kThreadripper = 0x05, kEPYC = 0x06,
    kMobile = 0x07, kRyzen7Mobile = 0x08, kRyzen5Mobile = 0x09, kRyzen3Mobile = 0x0A, kAthlon = 0x0B,
    kRyzen9 = 0x0C, kRyzen9Mobile = 0x0D,
};

void SetVariant(CCPUThread* t, int variant) { t->classCode = CPU_CLASS_ZEN | static_cast<CPU_CLASS>(variant); }

struct BrandFamilyRow {
    const char* substring;
    const char* name;
    int variant;
};

const BrandFamilyRow kBrandFamilies[] = {
    // brand contains   name                      variant
    {"Ryzen 9",         "AMD Ryzen 9",            kRyzen9},
    {"Ryzen 7 PRO",     "AMD Ryzen 7 PRO",        kRyzen7},
    {"Ryzen 7",         "AMD Ryzen 7",            kRyzen7},
    {"Ryzen 5 PRO",     "AMD Ryzen 5 PRO",        kRyzen5},
    {"Ryzen 5",         "AMD Ryzen 5",            kRyzen5},
    {"Ryzen 3 PRO",     "AMD Ryzen 3 PRO",        kRyzen3},
    {"Ryzen 3",         "AMD Ryzen 3",            kRyzen3},
    {"Threadripper",    "AMD Ryzen Threadripper", kThreadripper},
    {"EPYC",            "AMD EPYC",               kEPYC},
    {"Athlon PRO",      "AMD Athlon PRO",         kAthlon},
    {"Athlon",          "AMD Athlon",             kAthlon},
};

// The mobile variant of a mobile brand family; 0 for none.
struct MobileRow {
    const char* substring;
    int variant;
};
const MobileRow kMobileVariants[] = {
    // brand contains  variant
    {"Ryzen 7",        kRyzen7Mobile},
    {"Ryzen 5",        kRyzen5Mobile},
    {"Ryzen 3",        kRyzen3Mobile},
};
bool SetMobileVariant(CCPUThread* t) {
    for (const MobileRow& row : kMobileVariants)
        if (Has(t, row.substring)) {
            SetVariant(t, row.variant);
            return true;
        }
    return false;
}

const char* const kDesktopBrands[] = {"Ryzen 7", "Ryzen 5", "Ryzen 3"};
const char* const kMatisseBrands[] = {"Ryzen 9", "Ryzen 7", "Ryzen 5", "Ryzen 3"};

// ---------------------------------------------------- model numbers
// substring  suffix (null: " " + substring)  TDP  offset  limit
const ZenNumberRow kNaples[] = {
    {"7601",  nullptr, 180, 0, 0},
    {"7551P", nullptr, 180, 0, 0},
    {"7551",  nullptr, 180, 0, 0},
    {"7351",  nullptr, 0,   0, 0},
    {"7281",  nullptr, 0,   0, 0},
};
const ZenNumberRow kWhitehaven[] = {
    {"1950X", nullptr, 180, 27, 0},
    {"1950",  nullptr, 180, 10, 0},
    {"1920X", nullptr, 180, 27, 0},
    {"1920",  nullptr, 180, 10, 0},
    {"1900X", nullptr, 0,   27, 0},
    {"1900",  nullptr, 0,   10, 0},
};
const ZenNumberRow kSummitRidge[] = {
    {"1800X", nullptr, 95, 20, 0},
    {"1700X", nullptr, 95, 20, 0},
    {"1700",  nullptr, 65, 0,  0},
    {"1600X", nullptr, 95, 20, 0},
    {"1600",  nullptr, 65, 0,  0},
    {"1500X", nullptr, 65, 0,  0},
    {"1500",  nullptr, 0,  0,  0},
    {"1400X", nullptr, 0,  0,  0},
    {"1400",  nullptr, 65, 0,  0},
    {"1300X", nullptr, 65, 0,  0},
    {"1200",  nullptr, 65, 0,  0},
};
const ZenNumberRow kPinnacleRidge[] = {
    {"2700X", nullptr, 105, 0, 0},
    {"2700",  nullptr, 0,   0, 0},
    {"2600X", nullptr, 0,   0, 0},
    {"2600",  nullptr, 65,  0, 0},
    {"2500X", nullptr, 0,   0, 0},
    {"2300X", nullptr, 0,   0, 0},
};
// Every second-generation Threadripper reads its Tctl 27 degrees above the
// die, as the first generation's X parts do.
const ZenNumberRow kColfax[] = {
    {"2990WX", nullptr, 250, 27, 0},
    {"2990X",  nullptr, 250, 27, 0},
    {"2970WX", nullptr, 250, 27, 0},
    {"2970X",  nullptr, 250, 27, 0},
    {"2960X",  nullptr, 0,   27, 0},
    {"2950X",  nullptr, 180, 27, 0},
    {"2940X",  nullptr, 0,   27, 0},
    {"2920X",  nullptr, 180, 27, 0},
    {"2900X",  nullptr, 0,   27, 0},
};
const ZenNumberRow kRavenRidgeDual[] = {
    {"200GE", nullptr, 0,  0, 0},
    {"200G",  nullptr, 0,  0, 0},
    {"300U",  nullptr, 0,  0, 0},
    {"3200U", nullptr, 0,  0, 0},
    {"2200U", nullptr, 15, 0, 0},
};
const ZenNumberRow kGreatHornedOwl[] = {
    {"V1807B", nullptr, 0, 0, 0},
    {"V1756B", nullptr, 0, 0, 0},
    {"V1605B", nullptr, 0, 0, 0},
    {"V1202B", nullptr, 0, 0, 0},
};
const ZenNumberRow kRavenRidgeMobile[] = {
    {"2700U", nullptr, 15, 0, 0},
    {"2600U", nullptr, 15, 0, 0},
    {"2500U", nullptr, 15, 0, 0},
    {"2300U", nullptr, 15, 0, 0},
    {"2200U", nullptr, 15, 0, 0},
};
const ZenNumberRow kRavenRidgeDesktop[] = {
    {"2400GE", nullptr, 35, 0, 0},
    {"2400G",  nullptr, 65, 0, 0},
    {"2200GE", nullptr, 35, 0, 0},
    {"2200G",  nullptr, 65, 0, 0},
};
const ZenNumberRow kDali[] = {
    {"3000G", nullptr, 0, 0, 0},
    {"3200U", nullptr, 0, 0, 0},
};
const ZenNumberRow kBandedKestrel[] = {
    {"R1606G", nullptr, 0, 0, 0},
    {"R1505G", nullptr, 0, 0, 0},
};
const ZenNumberRow kPicasso[] = {
    {"3750H",  nullptr, 35, 0, 0},
    {"3700U",  nullptr, 15, 0, 0},
    {"3550H",  nullptr, 35, 0, 0},
    {"3500U",  nullptr, 15, 0, 0},
    {"3400G",  nullptr, 65, 0, 95},
    {"3300U",  nullptr, 15, 0, 0},
    {"3200G",  nullptr, 65, 0, 95},
    {"V1807B", nullptr, 0,  0, 0},
};
const ZenNumberRow kRome[] = {
    {"7402", nullptr, 180, 0, 0},
};
const ZenNumberRow kRenoir9[] = {
    {"4900HS", nullptr, 0, 0, 0},
    {"4900H",  nullptr, 0, 0, 0},
};
const ZenNumberRow kRenoir7[] = {
    {"4800H", nullptr, 0, 0, 0},
};
const ZenNumberRow kRenoir5[] = {
    {"4500U", nullptr, 0, 0, 0},
};
// The 4750G is tried on its own, and the list below still after it.
const ZenNumberRow kRenoir4750G[] = {
    {"4750G", nullptr, 65, 0, 95},
};
const ZenNumberRow kRenoirDesktop[] = {
    {"4700GE", nullptr, 35, 0, 95},
    {"4700G",  nullptr, 65, 0, 95},
    {"4650G",  nullptr, 65, 0, 95},
    {"4400GE", nullptr, 35, 0, 95},
    {"4400G",  nullptr, 65, 0, 95},
    {"4350G",  nullptr, 65, 0, 95},
    {"4200GE", nullptr, 35, 0, 95},
    {"4200G",  nullptr, 65, 0, 95},
};
const ZenNumberRow kMatisseWorkstation[] = {
    {"3955WX", " PRO 3955WX", 280, 0, 0},
    {"3945WX", " PRO 3945WX", 280, 0, 0},
};
const ZenNumberRow kMatisse[] = {
    {"3950X",    nullptr, 105, 0, 0},
    {"3900XT",   nullptr, 105, 0, 0},
    {"3900X",    nullptr, 105, 0, 0},
    {"PRO 3900", nullptr, 65,  0, 0},
    {"3900",     nullptr, 65,  0, 0},
    {"3800XT",   nullptr, 105, 0, 0},
    {"3800X",    nullptr, 105, 0, 0},
    {"3800",     nullptr, 0,   0, 0},
    {"3700X",    nullptr, 0,   0, 0},
    {"3700",     nullptr, 0,   0, 0},
    {"3600XT",   nullptr, 95,  0, 0},
    {"3600X",    nullptr, 95,  0, 0},
    {"3600",     nullptr, 65,  0, 0},
    {"3500X",    nullptr, 0,   0, 0},
    {"3500",     nullptr, 0,   0, 0},
    {"3300X",    nullptr, 0,   0, 0},
    {"3100",     nullptr, 0,   0, 0},
};
const ZenNumberRow kVermeer[] = {
    {"5950X",   nullptr, 0, 0, 0},
    {"5900X",   nullptr, 0, 0, 0},
    {"5800X3D", nullptr, 0, 0, 0},
    {"5800X",   nullptr, 0, 0, 0},
    {"5700X3D", nullptr, 0, 0, 0},
    {"5600X3D", nullptr, 0, 0, 0},
    {"5600X",   nullptr, 0, 0, 0},
};

// Castle Peak numbers by core count; the PRO part where the brand names it.
struct CastlePeakRow {
    int cores;
    const char* proBrand;  // null: no PRO part with this count
    const char* proSuffix;
    const char* suffix;
};
const CastlePeakRow kCastlePeak[] = {
    // cores  PRO brand      PRO suffix      suffix
    {  24,    nullptr,       nullptr,        " 3960X"},
    {  32,    "PRO 3975WX",  " PRO 3975WX",  " 3970X"},
    {  48,    nullptr,       nullptr,        " 3980X"},
    {  64,    "PRO 3995WX",  " PRO 3995WX",  " 3990X"},
};

// ---------------------------------------------------- revisions
// The stepping the maker names for a signature, as its revision guides and
// the firmware of its dies name them (the die's prefix where the guides of
// the first Zen generations write one).
struct RevisionRow {
    int family, model, stepping;
    const char* revision;
};
const RevisionRow kRevisions[] = {
    // family model stepping revision
    {  0x17,  0x00, 0,       "ZP-A0"},
    {  0x17,  0x01, 1,       "ZP-B1"},
    {  0x17,  0x01, 2,       "ZP-B2"},
    {  0x17,  0x08, 2,       "PiR-B2"},
    {  0x17,  0x10, 0,       "RV-B0"},
    {  0x17,  0x11, 0,       "RV-B0"},
    {  0x17,  0x18, 1,       "B1"},      // Picasso
    {  0x17,  0x20, 1,       "A1"},      // Dali
    {  0x17,  0x31, 0,       "SSP-B0"},
    {  0x17,  0x60, 1,       "A1"},      // Renoir
    {  0x17,  0x68, 1,       "A1"},      // Lucienne
    {  0x17,  0x70, 0,       "MTS-A0"},
    {  0x17,  0x71, 0,       "MTS-B0"},
    {  0x17,  0x90, 2,       "A2"},      // Van Gogh
    {  0x17,  0xA0, 0,       "A0"},      // Mendocino
    {  0x19,  0x01, 1,       "B1"},      // Milan
    {  0x19,  0x11, 1,       "B1"},      // Genoa
    {  0x19,  0x20, 0,       "A0"},
    {  0x19,  0x21, 0,       "B0"},
    {  0x19,  0x21, 2,       "B2"},      // Vermeer
    {  0x19,  0x44, 1,       "E1"},      // Rembrandt
    {  0x19,  0x50, 0,       "A0"},      // Cezanne
    {  0x19,  0x61, 2,       "B2"},      // Raphael
    {  0x1A,  0x02, 1,       "C1"},      // Turin
    {  0x1A,  0x70, 0,       "A0"},      // Strix Halo
};

void SetRevision(CCPUThread* t) {
    for (const RevisionRow& row : kRevisions)
        if (row.family == t->family && row.model == t->model && row.stepping == t->stepping) {
            t->SetRevision(row.revision);
            return;
        }
}

// ---------------------------------------------------- dies
// The die of a model where no branch below names it, or names it otherwise
// than the brand does: the first row whose family, model and brand match
// gives the code name and process. Where one model serves two dies (a
// mobile or workstation part of a desktop or server die, a refresh sold
// under new numbers), the brand decides: the row with brand texts stands
// before the model's row without.
struct DieRow {
    int family;
    int models[4];            // -1 pads
    const char* brands[6];    // any of these in the brand string; none: any brand
    const char* codeName;
    float technology;         // micrometres
};
const DieRow kDies[] = {
    // family models                    brand contains any of                                   code name         process
    {  0x17,  {0x40, 0x47, -1, -1},   {},                                                       "Oberon",         0.007f},
    {  0x17,  {0x50, -1, -1, -1},     {},                                                       "Fenghuang",      0.014f},
    {  0x17,  {0x68, -1, -1, -1},     {},                                                       "Lucienne",       0.007f},
    {  0x17,  {0x84, -1, -1, -1},     {},                                                       "Arden",          0.007f},
    {  0x17,  {0x90, -1, -1, -1},     {},                                                       "Van Gogh",       0.007f},
    {  0x17,  {0x91, -1, -1, -1},     {},                                                       "Sephiroth",      0.006f},
    {  0x17,  {0xA0, -1, -1, -1},     {},                                                       "Mendocino",      0.006f},
    {  0x19,  {0x00, 0x01, 0x08, -1}, {"Threadripper"},                                         "Chagall",        0.007f},
    {  0x19,  {0x00, 0x01, -1, -1},   {},                                                       "Milan",          0.007f},
    {  0x19,  {0x10, 0x11, 0x18, -1}, {"Threadripper"},                                         "Storm Peak",     0.005f},
    {  0x19,  {0x10, 0x11, -1, -1},   {},                                                       "Genoa",          0.005f},
    {  0x19,  {0x40, 0x44, -1, -1},   {"7735", "7535", "7435", "7335"},                         "Rembrandt-R",    0.006f},
    {  0x19,  {0x40, 0x44, -1, -1},   {},                                                       "Rembrandt",      0.006f},
    {  0x19,  {0x50, -1, -1, -1},     {"7730U", "7530U", "7330U"},                              "Barcelo-R",      0.007f},
    {  0x19,  {0x50, -1, -1, -1},     {"5825U", "5625U", "5425U", "5125C"},                     "Barcelo",        0.007f},
    {  0x19,  {0x60, 0x61, -1, -1},   {"HX"},                                                   "Dragon Range",   0.005f},
    {  0x19,  {0x60, 0x61, -1, -1},   {},                                                       "Raphael",        0.005f},
    {  0x19,  {0x74, -1, -1, -1},     {},                                                       "Phoenix",        0.004f},
    {  0x19,  {0x75, -1, -1, -1},     {"8700G", "8600G", "8700F"},                              "Phoenix",        0.004f},
    {  0x19,  {0x75, -1, -1, -1},     {},                                                       "Hawk Point",     0.004f},
    {  0x19,  {0x78, -1, -1, -1},     {},                                                       "Phoenix 2",      0.004f},
    {  0x19,  {0xA0, -1, -1, -1},     {"EPYC 8"},                                               "Siena",          0.005f},
    {  0x19,  {0xA0, -1, -1, -1},     {},                                                       "Bergamo",        0.005f},
    {  0x1A,  {0x00, 0x02, 0x08, -1}, {"Threadripper"},                                         "Shimada Peak",   0.004f},
    {  0x1A,  {0x00, 0x02, -1, -1},   {},                                                       "Turin",          0.004f},
    {  0x1A,  {0x10, 0x11, -1, -1},   {},                                                       "Turin Dense",    0.003f},
    // The Ryzen AI 400 series (" 470", " 465", " 450" ...) is the refresh
    // of both mobile dies.
    {  0x1A,  {0x20, 0x24, 0x60, -1}, {" 47", " 46", " 45", " 44", " 43"},                      "Gorgon Point",   0.004f},
    {  0x1A,  {0x20, 0x24, -1, -1},   {},                                                       "Strix Point",    0.004f},
    {  0x1A,  {0x44, -1, -1, -1},     {"HX"},                                                   "Fire Range",     0.004f},
    {  0x1A,  {0x44, -1, -1, -1},     {},                                                       "Granite Ridge",  0.004f},
    {  0x1A,  {0x60, -1, -1, -1},     {},                                                       "Krackan Point",  0.004f},
    {  0x1A,  {0x70, -1, -1, -1},     {},                                                       "Strix Halo",     0.004f},
};

bool DieMatches(const DieRow& row, const CCPUThread* t) {
    if (row.family != t->family) return false;
    bool model = false;
    for (int m : row.models) model |= m == t->model;
    if (!model) return false;
    if (!row.brands[0]) return true;
    for (const char* brand : row.brands)
        if (brand && Has(t, brand)) return true;
    return false;
}

void SetDie(CCPUThread* t) {
    for (const DieRow& row : kDies)
        if (DieMatches(row, t)) {
            t->SetCodeName(row.codeName);
            t->technology = row.technology;
            return;
        }
}

// ---------------------------------------------------- branches
// Where neither the core count nor the brand names a part of the first Zen
// die (an engineering sample), its package type does.
struct ZeppelinPackageRow {
    int packageType;
    const char* codeName;
};
const ZeppelinPackageRow kZeppelinPackages[] = {
    // type  code name
    {  1,    "Snowy Owl"},     // SP4
    {  2,    "Summit Ridge"},  // AM4
    {  4,    "Naples"},        // SP3
    {  7,    "Whitehaven"},    // SP3r2
};

void SummitRidge(CCPUThread* t, CZenInfos* z, int cores) {
    t->technology = 0.014f;
    if (cores == 4 || cores == 6) t->SetCodeName("Summit Ridge");
    if (cores == 10 || cores == 12 || cores == 14) {
        t->SetName("AMD Ryzen Threadripper");
        t->SetCodeName("Whitehaven");
        SetVariant(t, kThreadripper);
    }
    if (cores == 32) {
        t->SetName("AMD EPYC");
        t->SetCodeName("Naples");
        SetVariant(t, kEPYC);
    }
    if (HasAny(t, kDesktopBrands))
        t->SetCodeName("Summit Ridge");
    else if (Has(t, "Threadripper"))
        t->SetCodeName("Whitehaven");
    else if (Has(t, "EPYC"))
        t->SetCodeName("Naples");
    for (const ZeppelinPackageRow& row : kZeppelinPackages)
        if (!t->codeName[0] && row.packageType == z->packageType) t->SetCodeName(row.codeName);

    if (Has(t, "EPYC"))
        ApplyZenNumber(t, z, kNaples);
    else if (Has(t, "Threadripper"))
        ApplyZenNumber(t, z, kWhitehaven);
    else
        ApplyZenNumber(t, z, kSummitRidge);
}

void PinnacleRidge(CCPUThread* t, CZenInfos* z, int) {
    t->technology = 0.012f;
    if (HasAny(t, kDesktopBrands))
        t->SetCodeName("Pinnacle Ridge");
    else if (Has(t, "Threadripper"))
        t->SetCodeName("Colfax");
    if (Has(t, "Threadripper"))
        ApplyZenNumber(t, z, kColfax);
    else
        ApplyZenNumber(t, z, kPinnacleRidge);
}

// The mobile variant of the APUs, whose names are the brand family's as the
// maker writes them ("AMD Ryzen 5 2500U"); embedded parts (no mobile brand
// family) are named " Embedded", as the maker names them, with their code
// name and number.
void MobileName(CCPUThread* t, CZenInfos* z, const char* embeddedCodeName, const ZenNumberRow* embedded,
                int embeddedCount) {
    const bool embeddedPart = Has(t, "Ryzen Embedded");
    if (embeddedPart) AppendZenName(t, " Embedded");
    SetVariant(t, kMobile);
    if (SetMobileVariant(t)) return;
    if (!embeddedPart) return;
    t->SetCodeName(embeddedCodeName);
    ApplyZenNumber(t, z, embedded, embeddedCount);
}

void RavenRidge(CCPUThread* t, CZenInfos* z, int cores) {
    t->technology = 0.014f;
    t->SetCodeName("Raven Ridge");
    if (cores == 2) {
        ApplyZenNumber(t, z, kRavenRidgeDual);
    } else if (z->packageType == 0) {
        MobileName(t, z, "Great Horned Owl", kGreatHornedOwl, 4);
        ApplyZenNumber(t, z, kRavenRidgeMobile);
    } else {
        ApplyZenNumber(t, z, kRavenRidgeDesktop);
    }
}

void Picasso(CCPUThread* t, CZenInfos* z, int cores) {
    t->technology = 0.012f;
    t->SetCodeName("Picasso");
    if (cores == 2) {
        if (ApplyZenNumber(t, z, kDali)) {
            t->technology = 0.014f;
            t->SetCodeName("Dali");
        }
        return;
    }
    // The desktop Picasso parts (package type 2, the 3400G and its kin) are
    // the mobile die in a desktop package: numbered from the same list, but
    // not named mobile.
    if (z->packageType == 2) {
        ApplyZenNumber(t, z, kPicasso);
        return;
    }
    if (z->packageType != 0) return;
    MobileName(t, z, "Banded Kestrel", kBandedKestrel, 2);
    ApplyZenNumber(t, z, kPicasso);
}

// The Raven 2 die, on the 14-nm process of the first Zen dies as the
// dual-core Picasso parts named Dali are.
void Dali(CCPUThread* t, CZenInfos*, int) {
    t->SetCodeName("Dali");
    t->technology = 0.014f;
}

void CastlePeakAndRome(CCPUThread* t, CZenInfos* z, int cores) {
    if (Has(t, "EPYC")) {
        t->SetName("AMD EPYC");
        SetVariant(t, kEPYC);
        t->SetCodeName("Rome");
        ApplyZenNumber(t, z, kRome);
    } else if (Has(t, "Threadripper") || cores > 23) {
        t->SetName("AMD Ryzen Threadripper");
        SetVariant(t, kThreadripper);
        t->SetCodeName("Castle Peak");
        for (const CastlePeakRow& row : kCastlePeak) {
            if (row.cores != cores) continue;
            AppendZenName(t, row.proBrand && Has(t, row.proBrand) ? row.proSuffix : row.suffix);
            break;
        }
    }
    t->technology = 0.007f;
}

void Renoir(CCPUThread* t, CZenInfos* z, int) {
    t->technology = 0.007f;
    t->SetCodeName("Renoir");
    if (z->packageType == 0) {
        SetVariant(t, kMobile);
        if (Has(t, "Ryzen 9")) {
            SetVariant(t, kRyzen9Mobile);
            if (t->tdp <= 0) t->tdp = 35;
            ApplyZenNumber(t, z, kRenoir9);
        } else if (Has(t, "Ryzen 7")) {
            SetVariant(t, kRyzen7Mobile);
            ApplyZenNumber(t, z, kRenoir7);
        } else if (Has(t, "Ryzen 5")) {
            SetVariant(t, kRyzen5Mobile);
            ApplyZenNumber(t, z, kRenoir5);
        } else if (Has(t, "Ryzen 3")) {
            SetVariant(t, kRyzen3Mobile);
        }
    } else if (z->packageType == 2) {
        ApplyZenNumber(t, z, kRenoir4750G);
        ApplyZenNumber(t, z, kRenoirDesktop);
    }
}

void Matisse(CCPUThread* t, CZenInfos* z, int) {
    t->technology = 0.007f;
    if (HasAny(t, kMatisseBrands)) t->SetCodeName("Matisse");
    if (Has(t, "Threadripper"))
        ApplyZenNumber(t, z, kMatisseWorkstation);
    else
        ApplyZenNumber(t, z, kMatisse);
}

void Vermeer(CCPUThread* t, CZenInfos* z, int) {
    t->SetCodeName("Vermeer");
    t->technology = 0.007f;
    ApplyZenNumber(t, z, kVermeer);
}

void Cezanne(CCPUThread* t, CZenInfos*, int) {
    t->SetCodeName("Cezanne");
    t->technology = 0.007f;
}

void NothingMore(CCPUThread*, CZenInfos*, int) {}

// The branch of a model group. A row with models lists the models it takes
// (-1 pads); the group's row without models takes the rest. A group with
// no row is a model this library does not know.
using Branch = void (*)(CCPUThread*, CZenInfos*, int cores);
struct ModelGroupRow {
    int family;
    int group;  // model & 0xF0
    int models[2];
    Branch branch;
};
const ModelGroupRow kModelGroups[] = {
    // family group models       branch
    {  0x17,  0x00, {0x00, 0x01}, SummitRidge},
    {  0x17,  0x00, {0x08, -1},   PinnacleRidge},
    {  0x17,  0x00, {-1, -1},     NothingMore},
    {  0x17,  0x10, {0x10, 0x11}, RavenRidge},
    {  0x17,  0x10, {0x18, -1},   Picasso},
    {  0x17,  0x10, {-1, -1},     NothingMore},
    {  0x17,  0x20, {-1, -1},     Dali},
    {  0x17,  0x30, {-1, -1},     CastlePeakAndRome},
    {  0x17,  0x60, {-1, -1},     Renoir},
    {  0x17,  0x70, {-1, -1},     Matisse},
    {  0x19,  0x20, {-1, -1},     Vermeer},
    {  0x19,  0x50, {-1, -1},     Cezanne},
};

const ModelGroupRow* FindModelGroup(int family, int model) {
    const ModelGroupRow* rest = nullptr;
    for (const ModelGroupRow& row : kModelGroups) {
        if (row.family != family || row.group != (model & 0xF0)) continue;
        if (row.models[0] == -1) {
            if (!rest) rest = &row;
            continue;
        }
        for (int m : row.models)
            if (m == model) return &row;
    }
    return rest;
}

}  // namespace

void AppendZenName(CCPUThread* thread, const char* text) {
    AppendFormatString(thread->name, sizeof thread->name, "%s", text);
}

bool ApplyZenNumber(CCPUThread* thread, CZenInfos* infos, const ZenNumberRow* rows, int count) {
    for (int i = 0; i < count; ++i) {
        const ZenNumberRow& row = rows[i];
        if (!HasWholeNumber(thread, row.substring)) continue;
        if (row.suffix)
            AppendZenName(thread, row.suffix);
        else
            AppendFormatString(thread->name, sizeof thread->name, " %s", row.substring);
        if (row.tdp > 0 && thread->tdp <= 0) thread->tdp = row.tdp;
        if (row.offset > 0 && infos->tctlOffset <= 0) infos->tctlOffset = row.offset;
        if (row.limit > 0 && thread->tjMax <= 0) thread->tjMax = row.limit;
        return true;
    }
    return false;
}

void AMD_K17_Infos::Identify(CCPUThread* t) {
    t->SetName("AMD Ryzen");
    SetVariant(t, kRyzen);
    for (const BrandFamilyRow& row : kBrandFamilies)
        if (Has(t, row.substring)) {
            t->SetName(row.name);
            SetVariant(t, row.variant);
            break;
        }

    const ModelGroupRow* row = FindModelGroup(t->family, t->model);
    if (row) row->branch(t, this, t->GetCoreCount());
    SetDie(t);
    if (t->family == 0x17 && !row && !t->codeName[0]) t->unknownModel = 1;
    // A stepping names one die's revision whatever the brand says, so the
    // revision goes by family, model and stepping alone.
    SetRevision(t);
}
