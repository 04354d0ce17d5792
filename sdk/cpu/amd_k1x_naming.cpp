// Naming of AMD families 10h to 16h. Families 10h to 14h are named from the
// brand fields of leaf 0x80000001 (NN, the partial model number; brand
// strings 1 and 2; the brand page) through the tables below; families 15h
// and 16h from the brand string, whose model number is looked up in lists
// (the first listed number that occurs in the brand wins, so longer numbers
// are listed before their prefixes). The variant is the low byte of the
// class code.
#include <cstdio>
#include <cstring>

#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/amd_k10.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/msr.h"

namespace {

// ------------------------------------------------------------- helpers

bool Has(const CCPUThread* t, const char* text) { return std::strstr(t->brandString, text) != nullptr; }
// The text goes through "%s" and is never used as a format itself, so a percent sign in it would
// be copied as it stands. The size passed is that of the name array, which bounds the result.
void Append(CCPUThread* t, const char* text) { AppendFormatString(t->name, sizeof t->name, "%s", text); }
// Replaces the variant and keeps the class group. The group therefore has to be in place first:
// assigning a bare class constant to classCode afterwards would drop the variant again. When
// several calls follow each other, the last one wins.
void SetVariant(CCPUThread* t, int variant) { t->classCode = CPUClassGroup(t->classCode) | static_cast<CPU_CLASS>(variant); }

// Which value a number format takes.
enum class Nn { Plain, Less1, Tens };

// With NN 47, Plain gives 47, Less1 gives 46 and Tens gives 40, because the integer division drops
// the last digit before the multiplication.
int NnValue(int nn, Nn how) { return how == Nn::Less1 ? nn - 1 : how == Nn::Tens ? nn / 10 * 10 : nn; }

// Writes `format` with the brand number into the name (or appends it). A
// format with a number is left out while NN is 0: an engineering sample
// carries no model number.
void Numbered(CCPUThread* t, const char* format, int nn, Nn how, bool append = false) {
    // A null format leaves the name as it was.
    if (!format) return;
    // A format without a percent sign is plain text and is written even when NN is 0, so rows such
    // as "AMD Athlon II X2" still name a part that has no number.
    const bool number = std::strchr(format, '%') != nullptr;
    if (number && nn == 0) return;
    char text[128];
    // Exactly one int is passed, so a format may hold one integer conversion and no more.
    if (number) FormatString(text, sizeof text, format, NnValue(nn, how));
    else FormatString(text, sizeof text, "%s", format);
    // Appending needs a base name set beforehand; the other path discards whatever name was there,
    // including suffixes already added.
    if (append) Append(t, text);
    else t->SetName(text);
}

// The first text of `list` the brand string holds, appended after `glue`.
template <int N>
bool AppendFirst(CCPUThread* t, const char* (&list)[N], const char* glue) {
    // The search is a case-sensitive substring test on the whole brand string, not on the name
    // built so far. The order of the list decides when one entry is contained in another.
    for (const char* number : list)
        if (Has(t, number)) {
            // The glue is added only once a number has been found, so a miss leaves no dangling
            // hyphen or space behind the name.
            Append(t, glue);
            Append(t, number);
            return true;
        }
    // On a miss the name is unchanged, and the base name set by the caller stands.
    return false;
}

// A list of full names: the first whose model number (the text after its
// last hyphen) occurs in the brand string replaces the name.
struct FullName {
    // Both the text to be shown and, through its last hyphen, the source of the search key.
    const char* name;
    int variant;  // -1: kept
};
// Unlike AppendFirst this replaces the whole name, so callers set a general name such as "AMD FX"
// first and let a match overwrite it. Without a match, that general name and the variant set with
// it remain.
template <int N>
bool FirstFullName(CCPUThread* t, const FullName (&list)[N]) {
    for (const FullName& f : list) {
        // "AMD FX-8370E" is searched as "8370E" and "AMD A10-5800K" as "5800K". The part before
        // the hyphen is not compared, so an entry can match whatever series word the brand string
        // carries. A name without a hyphen is searched whole.
        const char* hyphen = std::strrchr(f.name, '-');
        if (!Has(t, hyphen ? hyphen + 1 : f.name)) continue;
        t->SetName(f.name);
        // Entries with -1 rely on the variant the caller set before the call; the others correct
        // it for a lower or higher series.
        if (f.variant >= 0) SetVariant(t, f.variant);
        return true;
    }
    return false;
}

// A revision text by model and stepping; -1 matches every stepping.
struct RevisionRow {
    int model;
    int stepping;
    const char* text;
};
// The first matching row ends the search, so a row with stepping -1 has to stand after any exact
// rows for the same model. When no row matches, the revision is left untouched.
template <int N>
void SetRevision(CCPUThread* t, const RevisionRow (&rows)[N]) {
    for (const RevisionRow& r : rows)
        if (r.model == t->model && (r.stepping == -1 || r.stepping == t->stepping)) {
            t->SetRevision(r.text);
            return;
        }
}

// One row of a brand-string-1 table: the name (a format taking NN), and
// what the row sets besides. Code name null and variant -1 keep what is set.
struct BrandRow {
    // Values may repeat within a table if the rows differ in the page they need, as value 2 does
    // in the two-core table for package type 1.
    int value;          // brand string 1
    // Must not be null: ApplyBrandRow searches it for a percent sign before anything else is done
    // with it.
    const char* format;
    const char* codeName = nullptr;
    int variant = -1;
    // A rule other than Plain overrides the one the caller passes. Plain means that the caller's
    // rule applies, so a row cannot ask for the plain number when the caller passes Less1.
    Nn how = Nn::Plain;
    int packageCode = 0;    // set when nonzero (and NN is one of `packageNn`)
    // A first entry of -1 accepts any NN. With {15, -1} only NN 15 sets the package code, and with
    // {20, 40} either of the two does.
    int packageNn[2] = {-1, -1};
    int page = -1;          // the brand page the row needs; -1 any
};

// Returns a pointer into the table itself, so the table must outlive its use; those here are
// namespace constants or function statics. Null means that no row fits, which ApplyBrandRow
// accepts.
template <int N>
const BrandRow* FindBrandRow(const BrandRow (&rows)[N], int value, int page) {
    // A caller that passes page -1 finds only rows that accept any page. A table with page-bound
    // rows therefore has to be searched with the real brand page.
    for (const BrandRow& r : rows)
        if (r.value == value && (r.page == -1 || r.page == page)) return &r;
    return nullptr;
}

// A numbered row says nothing of a sample without its number (NN 0).
void ApplyBrandRow(CCPUThread* t, const BrandRow* r, int nn, Nn how = Nn::Plain) {
    // The null test lets callers hand over a failed lookup directly. Returning here also skips the
    // code name, variant and package code, so whatever the caller set before stays in force.
    if (!r || (nn == 0 && std::strchr(r->format, '%'))) return;
    // The name is replaced, not extended, so suffixes have to be appended after this call.
    Numbered(t, r->format, nn, r->how != Nn::Plain ? r->how : how);
    if (r->codeName) t->SetCodeName(r->codeName);
    if (r->variant >= 0) SetVariant(t, r->variant);
    // For three cores and brand string 1 of 8, NN 15 gives "AMD Phenom II X3 715" and sets the
    // package code, while NN 20 gives "AMD Phenom II X3 720" and leaves the package code alone.
    if (r->packageCode && (r->packageNn[0] == -1 || r->packageNn[0] == nn || r->packageNn[1] == nn))
        t->packageCode = r->packageCode;
}

// Brand-string-2 suffixes.
struct SuffixRow {
    int value;
    const char* text;
};
// The loop does not stop at a match, so a value listed twice would append twice; the tables keep
// their values unique. The texts are appended as they stand, with no glue and no number filled in,
// and an unlisted value adds nothing.
template <int N>
void AppendSuffix(CCPUThread* t, const SuffixRow (&rows)[N], int value) {
    for (const SuffixRow& r : rows)
        if (r.value == value) Append(t, r.text);
}

// ------------------------------------------------------------- family 10h and 11h

constexpr int kAM2p = 0x10022, kAM3 = 0x10024, kFr6 = 0x1002B;

// The leading space is part of each text because AppendSuffix adds none. These follow a full model
// number, so callers leave them out when NN is 0.
constexpr SuffixRow kOpteronPower[] = {
    // brand string 2  suffix
    {  10,             " SE" },
    {  11,             " HE" },
    {  12,             " EE" },
};

// Shared by the Barcelona and Shanghai parts of package type 0. The two-digit field pads with a
// zero: brand string 1 of 2 gives "AMD Opteron 8356" for NN 56 and "AMD Opteron 8306" for NN 6.
constexpr BrandRow kBarcelonaNumbers[] = {
    // brand string 1  format
    {  0,              "AMD Opteron 83%02d" },
    {  2,              "AMD Opteron 83%02d" },
    {  1,              "AMD Opteron 23%02d" },
    {  3,              "AMD Opteron 23%02d" },
    {  4,              "AMD Opteron 13%02d" },
};

// These texts are formats, so they must go through Numbered; AppendSuffix would copy the "%02d"
// literally. With NN 96, value 0 gives " 9600", value 1 gives " 9600e" and value 3 gives " 9650".
constexpr SuffixRow kPhenomNumbers[] = {
    // brand string 2  format (NN)
    {  0,              " %02d00" },
    {  1,              " %02d00e" },
    {  2,              " %02d00B" },
    {  3,              " %02d50" },
    {  4,              " %02d50e" },
    {  5,              " %02d50B" },
};

// Brand string 1 of 1 with NN 35 gives "AMD Opteron 2435". Other values find no row and keep the
// plain "AMD Opteron".
constexpr BrandRow kIstanbulNumbers[] = {
    // brand string 1  format
    {  0,              "AMD Opteron 84%02d" },
    {  1,              "AMD Opteron 24%02d" },
};

// Package type 1 with two cores.
const BrandRow kTableA[] = {
    // value format                       code name   variant
    {  0,    "AMD Opteron 13%02d",        "Shanghai", 0x04 },
    {  1,    "AMD Athlon X2 %02d00+",     "Regor",    0x0B },
    {  2,    "AMD Athlon II X2 4%02d",    "Regor",    0x0B, Nn::Plain, 0, {-1, -1}, 0 },
    {  2,    "AMD Athlon II XL V%02d",    "Regor",    0x0B, Nn::Plain, 0, {-1, -1}, 1 },
    {  3,    "AMD Athlon II X2 2%02d",    "Regor",    0x0B },
    {  4,    "AMD Athlon II X2 B%02d",    "Regor",    0x0B },
    {  5,    "AMD Athlon II X2",          "Regor",    0x0B },
    {  6,    "AMD Athlon II Neo X2",      "Regor",    0x0B },
    {  8,    "AMD Athlon II X2 5%02d",    "Regor",    0x0B },
    {  9,    "AMD Athlon II X2 3%02d",    "Regor",    0x0B },
    {  7,    "AMD Phenom II X2 5%02d",    "Callisto", 0x0A },
    {  10,   "AMD Phenom II X2",          "Callisto", 0x0A },
    {  11,   "AMD Phenom II X2 B%02d",    "Callisto", 0x0A },
    {  12,   "AMD Sempron X2 1%02d",      "Regor",    0x08 },
};

// Package type 1 with three cores.
const BrandRow kTableB[] = {
    // value format                       code name variant how        package  for NN
    {  1,    "AMD Phenom II X3 5%02d",    "Heka",   0x09 },
    {  2,    "AMD Phenom II X3 4%02d",    "Heka",   0x09 },
    {  3,    "AMD Phenom II X3 B%02d",    "Heka",   0x09 },
    {  4,    "AMD Phenom II X3 B%02d",    "Heka",   0x09 },
    {  8,    "AMD Phenom II X3 7%02d",    "Heka",   0x09, Nn::Plain, kAM2p,  {15, -1} },
    {  5,    "AMD Athlon II X3 3%02d",    "Rana",   0x0D },
    {  6,    "AMD Athlon II Neo X3",      "Rana",   0x0D },
    {  7,    "AMD Athlon II X3 4%02d",    "Rana",   0x0D },
    {  9,    "AMD Athlon II X3",          "Rana",   0x0D },
    {  10,   "AMD Athlon II X3",          "Rana",   0x0D },
};

// Package type 1 with four cores; the code name (Deneb with a level-3
// cache, else Propus) is set before the table.
const BrandRow kTableC[] = {
    // value format                       code name variant how        package  for NN
    {  0,    "AMD Opteron 13%02d",        "Deneb",  0x04 },
    {  1,    "AMD Phenom FX-%02d00",      "Deneb",  0x03, Nn::Plain, kAM2p },
    {  3,    "AMD Phenom II X4 9%02d",    "Deneb",  0x09, Nn::Plain, kAM2p,  {20, 40} },
    {  4,    "AMD Phenom II X4 8%02d",    nullptr,  0x09 },
    {  5,    "AMD Phenom II X4 7%02d",    nullptr,  0x09 },
    {  6,    "AMD Phenom II X4 6%02d",    nullptr,  0x09 },
    {  7,    "AMD Phenom II X4 B%02d",    nullptr,  0x09 },
    {  8,    "AMD Phenom II X4",          nullptr,  0x09 },
    {  9,    "AMD Phenom II Neo X4",      nullptr,  0x09 },
    {  14,   "AMD Phenom II FX",          "Deneb",  0x09 },
    {  10,   "AMD Athlon II X4 6%02d",    "Propus", 0x0C },
    {  11,   "AMD Athlon II X4 5%02d",    "Propus", 0x0C },
    {  12,   "AMD Athlon II Neo X4",      "Propus", 0x0C },
    {  13,   "AMD Athlon II X4 %02d0e",   "Propus", 0x0C },
    {  15,   "AMD Athlon II X4 %02d0e",   "Propus", 0x0C },
};

// Package type 2 (mobile), by cores and brand string 1.
const BrandRow kCaspianSingle[] = {
    // value format                       code name    variant how
    {  0,    "AMD Sempron II M1%02d",     "Caspian",   0x08, Nn::Tens },
    {  1,    "AMD V%02d0",                "Champlain", 0x00, Nn::Less1 },
};
// The first three rows round NN down to tens: value 0 with NN 24 gives "AMD Turion II Ultra M620".
// The last row subtracts one and supplies the final zero itself: NN 53 becomes 52 and gives "AMD
// Turion II P520".
const BrandRow kCaspianDual[] = {
    // value format                       code name  variant how
    {  0,    "AMD Turion II Ultra M6%02d", "Caspian", 0x06, Nn::Tens },
    {  1,    "AMD Turion II M5%02d",      "Caspian", 0x05, Nn::Tens },
    {  2,    "AMD Athlon II M3%02d",      "Caspian", 0x0B, Nn::Tens },
    {  3,    "AMD Turion II P%02d0",      "Caspian", 0x05, Nn::Less1 },
};
// The caller sets code name and variant for three cores before the lookup, so values missing here
// still get both and lack only the model name.
const BrandRow kCaspianTriple[] = {
    // value format                       code name  variant how
    {  2,    "AMD Phenom II P%02d0",      "Caspian", 0x0E, Nn::Less1 },
    {  3,    "AMD Phenom II N%02d0",      "Caspian", 0x0E, Nn::Less1 },
};
// As with three cores, the caller has already set code name and variant. The final zero belongs to
// the format: value 3 with NN 94 gives "AMD Phenom II N930".
const BrandRow kCaspianQuad[] = {
    // value format                       code name  variant how
    {  1,    "AMD Phenom II P%02d0",      "Caspian", 0x0F, Nn::Less1 },
    {  2,    "AMD Phenom II X%02d0",      "Caspian", 0x0F, Nn::Less1 },
    {  3,    "AMD Phenom II N%02d0",      "Caspian", 0x0F, Nn::Less1 },
};

// Applied to family 10h only; family 11h sets its revision in NameGriffin. A stepping without a
// row, such as model 4 stepping 1, gets no revision text.
constexpr RevisionRow kK10Revisions[] = {
    // model stepping text
    {  0,    0,       "DR-A0" }, {0, 1, "DR-A1"}, {0, 2, "DR-A2"},
    {  2,    0,       "DR-B0" }, {2, 1, "DR-B1"}, {2, 2, "DR-B2"}, {2, 3, "DR-B3"}, {2, 10, "DR-BA"},
    {  4,    0,       "RB-C0" }, {4, 2, "RB-C2"}, {4, 3, "RB-C3"},
    {  5,    2,       "BL-C2" }, {5, 3, "BL-C3"},
    {  6,    2,       "DA-C2" }, {6, 3, "DA-C3"},
    {  8,    0,       "HY-D0" }, {8, 1, "HY-D1"},
    {  9,    0,       "HY-D0" }, {9, 1, "HY-D1"},
    {  10,   0,       "PH-E0" },
};

// No leading space, because these complete the number: a single-core part with brand string 1 of
// 1, NN 13 counted less one and brand string 2 of 1 becomes "AMD Athlon II Neo K12" and then
// "K125".
constexpr SuffixRow kNeoSuffixes[] = {
    // brand string 2  suffix
    {  1,              "5" },
    {  2,              "L" },
};

// The Athlon II Neo and Turion II Neo names (package type 4). Models 4 to 6
// count the single core's K and R numbers from NN - 1, model 10 from NN.
void NeoSuffix(CCPUThread* t, const CK10Infos* k, int cores, Nn singleCore) {
    // The caller must have set the base name "AMD Athlon II Neo" already, since the K, N and R
    // numbers below are mostly appended to it.
    const int nn = k->brandNumber, bs1 = k->brandString1;
    if (cores == 1) {
        if (bs1 == 1) Numbered(t, " K%d", nn, singleCore, true);
        if (bs1 == 3) Numbered(t, " R%d", nn, singleCore, true);
    } else if (cores == 2) {
        // These two values are Turion parts, so the full name replaces the Athlon base instead of
        // extending it, and the variant changes with it. NN 66 gives "AMD Turion II Neo K65", to
        // which the suffix "5" is then added.
        if (bs1 == 1 || bs1 == 4) {
            Numbered(t, bs1 == 1 ? "AMD Turion II Neo K%d" : "AMD Turion II Neo N%d", nn, Nn::Less1);
            SetVariant(t, 0x05);
        }
        // The two-core numbers always count from NN - 1; the singleCore argument has no effect on
        // this branch.
        if (bs1 == 2) Numbered(t, " K%d", nn, Nn::Less1, true);
        if (bs1 == 5) Numbered(t, " N%d", nn, Nn::Less1, true);
    } else {
        // Other core counts leave before the suffix, which would otherwise be attached to a base
        // name that has no number.
        return;
    }
    AppendSuffix(t, kNeoSuffixes, k->brandString2);
}

// Null texts and a negative variant keep what is already set. This lets a caller put down a
// general identity first and then override only the parts a narrower case changes.
void SetNamed(CCPUThread* t, const char* name, const char* codeName, int variant) {
    if (name) t->SetName(name);
    if (codeName) t->SetCodeName(codeName);
    if (variant >= 0) SetVariant(t, variant);
}

// Works downward from a general name: "AMD Turion" is set for package type 2 and survives when NN
// is 0, the brand page is not 0 or no row fits.
void NameGriffin(CCPUThread* t, const CK10Infos* k, int cores) {
    if (t->model != 3) return;
    if (k->packageType == 2) {
        SetNamed(t, "AMD Turion", "Griffin", 0x05);
        t->technology = 0.065f;
        // The numbers below are read from page 0 only; with NN 0 there is nothing to print.
        if (k->brandNumber != 0 && k->brandPage == 0) {
            static const BrandRow kDual[] = {
                // value format                        variant
                {  0,    "AMD Turion X2 Ultra ZM-%d",  nullptr, 0x06 },
                {  1,    "AMD Turion X2 RM-%d",        nullptr, 0x05 },
                {  2,    "AMD Athlon X2 QL-%d",        nullptr, 0x07 },
            };
            // One core needs no lookup, as brand string 1 is not consulted: NN 42 gives "AMD
            // Sempron SI-42". The variant then replaces the Turion one set above.
            if (cores == 1) {
                Numbered(t, "AMD Sempron SI-%d", k->brandNumber, Nn::Plain);
                SetVariant(t, 0x08);
            } else if (cores == 2) {
                ApplyBrandRow(t, FindBrandRow(kDual, k->brandString1, -1), k->brandNumber);
            }
        }
    }
    // Set here because the family 11h path returns from Identify before the revision table is
    // applied.
    if (t->stepping == 1) t->SetRevision("LG-B1");
}

// k and infos are the same object, passed once through its base for the brand fields and once in
// full for the unlocked flag.
void NameBarcelona(CCPUThread* t, const CK10Infos* k, int cores, const AMD_K10_Infos* infos) {
    const int nn = k->brandNumber;
    t->technology = 0.065f;
    if (k->packageType == 0) {
        SetNamed(t, "AMD Opteron", "Barcelona", 0x04);
        // Leaves the plain "AMD Opteron" for a part without a number and keeps the power suffixes
        // from being added to it.
        if (nn == 0) return;
        if (k->brandPage == 0) {
            ApplyBrandRow(t, FindBrandRow(kBarcelonaNumbers, k->brandString1, -1), nn);
            // Has to follow the row, which rewrites the name. Brand string 1 of 2, NN 56 and brand
            // string 2 of 11 give "AMD Opteron 8356 HE".
            AppendSuffix(t, kOpteronPower, k->brandString2);
        } else if (k->brandString2 == 15) {
            Append(t, " GF HE");
        }
    } else if (k->packageType == 1) {
        // Package type 1 also holds an Opteron, recognised by brand string 1 of 0 with four cores.
        // It is dealt with first and returns, so the Phenom rules below never see it.
        if (k->brandString1 == 0 && cores == 4) {
            SetNamed(t, "AMD Opteron", "Barcelona", 0x04);
            Numbered(t, "AMD Opteron 13%02d", nn, Nn::Plain);
            return;
        }
        // No code name yet: it depends on the tens digit of NN and stays unset when NN is 0.
        SetNamed(t, "AMD Phenom", nullptr, 0x01);
        if (nn == 0) return;
        // The tens digit selects the series. NN 96 gives 9 and so "AMD Phenom X4" with code name
        // Agena; NN 84 gives 8 and so "AMD Phenom X3" with Toliman.
        const int tens = nn / 10;
        if (k->brandPage == 0) {
            if (tens == 6 || tens == 7) SetNamed(t, "AMD Athlon", nullptr, 0x07);
            if (tens == 8) SetNamed(t, "AMD Phenom X3", nullptr, 0x02);
            // The variant -1 keeps the 0x01 set with the plain "AMD Phenom" above.
            if (tens == 9) SetNamed(t, "AMD Phenom X4", nullptr, -1);
            // Runs after the series name is chosen because it appends: NN 96 with brand string 2
            // of 3 turns "AMD Phenom X4" into "AMD Phenom X4 9650".
            for (const SuffixRow& r : kPhenomNumbers)
                if (r.value == k->brandString2) Numbered(t, r.text, nn, Nn::Plain, true);
            // Comes last so that the words stand behind the model number.
            if (infos->unlocked) Append(t, " Black Edition");
        }
        // Outside the page test, so the code name follows from the tens digit on any brand page,
        // even where no model number is printed.
        if (tens == 6 || tens == 7) t->SetCodeName("Kuma");
        if (tens == 8) t->SetCodeName("Toliman");
        if (tens == 9) t->SetCodeName("Agena");
    }
}

// The package type picks the group of tables and the core count picks the table within it. A
// combination without a table keeps the name "AMD K10" that Identify set.
void NameShanghaiToPropus(CCPUThread* t, const CK10Infos* k, int cores) {
    const int nn = k->brandNumber, bs1 = k->brandString1;
    t->technology = 0.045f;
    switch (k->packageType) {
        case 0:
            SetNamed(t, "AMD Opteron", "Shanghai", 0x04);
            ApplyBrandRow(t, FindBrandRow(kBarcelonaNumbers, bs1, -1), nn);
            break;
        case 1:
            if (cores == 1) {
                static const BrandRow kSingle[] = {
                    // value format                  code name variant
                    {  2,    "AMD Sempron 1%02d",    "Sargas", 0x08 },
                    {  3,    "AMD Athlon II 1%02d",  "Sargas", 0x11 },
                };
                ApplyBrandRow(t, FindBrandRow(kSingle, bs1, -1), nn);
            } else if (cores == 2) {
                // The one lookup here that passes the real page: brand string 1 of 2 is an "Athlon
                // II X2 4xx" on page 0 and an "Athlon II XL V" on page 1, and on other pages it
                // finds no row.
                ApplyBrandRow(t, FindBrandRow(kTableA, bs1, k->brandPage), nn);
            } else if (cores == 3) {
                ApplyBrandRow(t, FindBrandRow(kTableB, bs1, -1), nn);
            } else if (cores == 4) {
                // Decided by the cache before the lookup, because many rows of the table have no
                // code name and keep this one. Rows that do name one override it: brand string 1
                // of 10 is Propus whatever the cache says.
                t->SetCodeName(t->GetL3CacheSize() > 0 ? "Deneb" : "Propus");
                ApplyBrandRow(t, FindBrandRow(kTableC, bs1, -1), nn);
            }
            break;
        case 2: {
            // Stays null for any other core count, and ApplyBrandRow then does nothing.
            const BrandRow* row = nullptr;
            if (cores == 1) row = FindBrandRow(kCaspianSingle, bs1, -1);
            if (cores == 2) row = FindBrandRow(kCaspianDual, bs1, -1);
            // The comma joins both calls under the one condition. Code name and variant are set
            // ahead of the lookup, so a part whose brand value has no row, or whose NN is 0, still
            // gets them.
            if (cores == 3) SetNamed(t, nullptr, "Caspian", 0x0E), row = FindBrandRow(kCaspianTriple, bs1, -1);
            if (cores == 4) SetNamed(t, nullptr, "Caspian", 0x0F), row = FindBrandRow(kCaspianQuad, bs1, -1);
            ApplyBrandRow(t, row, nn);
            break;
        }
        case 4:
            // Must come before NeoSuffix, which appends to this name and may replace the variant.
            SetNamed(t, "AMD Athlon II Neo", "Champlain", 0x11);
            NeoSuffix(t, k, cores, Nn::Less1);
            break;
        default:
            break;
    }
}

// Model 8, model 9 and model 10 are handled one after the other. The first two return at the end
// of their blocks, so everything below them belongs to model 10.
void NameIstanbulToThuban(CCPUThread* t, const CK10Infos* k, int cores) {
    const int nn = k->brandNumber, bs1 = k->brandString1;
    t->technology = 0.045f;
    if (t->model == 8) {
        if (k->packageType == 0) {
            SetNamed(t, "AMD Opteron", "Istanbul", 0x04);
            t->packageCode = kFr6;
            ApplyBrandRow(t, FindBrandRow(kIstanbulNumbers, bs1, -1), nn);
            // ApplyBrandRow checks NN for itself but AppendSuffix does not, hence the test here.
            // Brand string 1 of 1, NN 35 and brand string 2 of 10 give "AMD Opteron 2435 SE".
            if (nn != 0) AppendSuffix(t, kOpteronPower, k->brandString2);
        } else if (k->packageType == 1) {
            SetNamed(t, "AMD Phenom II X6", "Thuban", 0x10);
            t->packageCode = kAM3;
        }
        return;
    }
    if (t->model == 9) {
        if (k->packageType != 3) return;
        SetNamed(t, "AMD Opteron", "Magny-Cours", 0x04);
        // The number counts less one: NN 73 gives "AMD Opteron 6172". With NN 0 the plain "AMD
        // Opteron" from the line above remains.
        if (bs1 == 0) Numbered(t, "AMD Opteron 61%02d", nn, Nn::Less1);
        return;
    }
    // Model 10.
    if (k->packageType == 1) {
        // Holds for each core count of this package type; the branches below pass a null code name
        // or none, so they do not disturb it.
        t->SetCodeName("Thuban");
        t->packageCode = kAM3;
        // The plain series name is set before the numbered one, so that a part with NN 0 still
        // shows its series.
        if (cores == 2) {
            SetNamed(t, "AMD Phenom II X2", nullptr, 0x0A);
            Numbered(t, "AMD Phenom II X2 B%02d", nn, Nn::Plain);
        } else if (cores == 4 && bs1 == 10) {
            Numbered(t, "AMD Athlon II X4 6%02dT", nn, Nn::Plain);
            // This case is separated from the other four-core parts by brand string 1 of 10 and
            // must be tested before them, since the next branch accepts any brand value.
            SetVariant(t, 0x0C);
        } else if (cores == 4) {
            SetNamed(t, "AMD Phenom II X4", nullptr, 0x0F);
            Numbered(t, "AMD Phenom II X4 9%02dT", nn, Nn::Plain);
        } else if (cores == 6) {
            SetNamed(t, "AMD Phenom II X6", nullptr, 0x10);
            // The clock chooses the last digit, because NN supplies only the two middle ones. NN 5
            // at a stock clock of 2800 gives "1055T"; NN 9 at 3210 gives "1090T".
            Numbered(t, t->stockClock < 3201 ? "AMD Phenom II X6 1%02d5T" : "AMD Phenom II X6 1%02d0T", nn, Nn::Plain);
            // The brand string has the last word: if it spells out one of these two numbers, that
            // replaces the ending derived from the clock.
            if (Has(t, "1090T")) t->SetName("AMD Phenom II X6 1090T");
            else if (Has(t, "1095T")) t->SetName("AMD Phenom II X6 1095T");
        }
    } else if (k->packageType == 2) {
        SetNamed(t, "AMD Phenom II", "Champlain", 0x09);
        // The format adds the final zero: NN 63 counted less one gives "AMD Phenom II N620". Other
        // parts of this package type keep the plain name.
        if (cores == 2 && bs1 == 6) Numbered(t, " N%d0", nn, Nn::Less1, true);
    } else if (k->packageType == 4) {
        SetNamed(t, "AMD Athlon II Neo", "Sargas", 0x11);
        // Plain affects the single-core numbers only; NeoSuffix subtracts one for two cores in any
        // case.
        NeoSuffix(t, k, cores, Nn::Plain);
    }
}

}  // namespace

// Sets a general name and class, lets one function per group of models refine them, then looks up
// the revision. The brand fields of this object must have been filled before the call, as they are
// only read here.
void AMD_K10_Infos::Identify(CCPUThread* t) {
    // F3xE8 when it read; NC + 1 otherwise.
    const int n = cores > 0 ? cores : t->coresPerPackage;
    if (t->family == 0x11) {
        NameGriffin(t, this, n);
        return;
    }
    if (t->family != 0x10) return;
    // Name and class go first because the functions below replace the variant inside this class
    // group and may leave the name alone. Assigning them later would undo that work.
    t->SetName("AMD K10");
    t->classCode = CPU_CLASS_K10;
    switch (t->model) {
        case 0:
        case 2: NameBarcelona(t, this, n, this); break;
        case 4:
        case 5:
        case 6: NameShanghaiToPropus(t, this, n); break;
        case 8:
        case 9:
        case 10: NameIstanbulToThuban(t, this, n); break;
        default: break;
    }
    // Also reached by models the switch does not know; they have no row in the table and so get no
    // revision.
    SetRevision(t, kK10Revisions);
}

// ------------------------------------------------------------- family 12h

namespace {

constexpr int kFS1 = 0x10039, kFM1 = 0x10038;

// For one and two cores. The rows leave code name, variant and package code at their defaults
// because AppendModel reads nothing but the format. The last row has no hyphen of its own: value 7
// with NN 1 gives "E21000".
const BrandRow kLlanoMobileDual[] = {
    // value format
    {  1,    "A4-35%02d" },
    {  2,    "A4-34%02d" },
    {  3,    "A4-33%02d" },
    {  4,    "A4-32%02d" },
    {  5,    "E2-30%02d" },
    {  6,    "E2-20%02d" },
    {  7,    "E210%02d" },
};
// For three and four cores together. Value 1 with NN 31 gives "A8-3530", as the number counts less
// one.
const BrandRow kLlanoMobileQuad[] = {
    // value format
    {  1,    "A8-35%02d" },
    {  2,    "A8-34%02d" },
    {  3,    "A6-34%02d" },
    {  4,    "A6-33%02d" },
};
// Written straight behind the digits, hence without a space.
constexpr SuffixRow kLlanoMobileSuffixes[] = {
    // brand string 2  suffix
    {  1, "M" }, {2, "MX"}, {3, "ML"}, {4, "MZ"}, {5, "MC"}, {6, "MF"}, {7, "MG"},
};
// The two-digit field is padded, so value 5 with NN 1 prints "A4-3400" and not "A4-340".
const BrandRow kLlanoDual[] = {
    // value format
    {  1,    "A4-33%02d" },
    {  2,    "E2-32%02d" },
    {  3,    "Sempron II X2 2%02d" },
    {  4,    "Athlon II X2 2%02d" },
    {  5,    "A4-34%02d" },
    {  6,    "A4-3%02d" },
    {  7,    "E2-3%02d" },
    {  12,   "Sempron X2 1%02d" },
    {  13,   "Sempron X2 2%02d" },
};
// The rows without a number still name a part whose NN is 0; the numbered ones add nothing in that
// case. Value 5 with NN 1 gives "A6-3500".
const BrandRow kLlanoTriple[] = {
    // value format
    {  1,    "A6-34%02d" },
    {  2,    "Sempron II X3 3%02d" },
    {  3,    "Athlon II X3 3%02d" },
    {  4,    "A6-36%02d" },
    {  5,    "A6-35%02d" },
    {  6,    "A6-3%02d" },
    {  7,    "Sempron II X3" },
    {  8,    "Athlon II X3" },
    {  9,    "Sempron X3" },
    {  10,   "Athlon X3" },
    {  11,   "Athlon II X3 4%02d" },
};
// Value 5 with NN 51 gives "A8-3850". Values 9 to 12 have no row.
const BrandRow kLlanoQuad[] = {
    // value format
    {  1,    "A8-35%02d" },
    {  2,    "A6-34%02d" },
    {  3,    "Sempron II X4 4%02d" },
    {  4,    "Athlon II X4 4%02d" },
    {  5,    "A8-38%02d" },
    {  6,    "A6-36%02d" },
    {  7,    "A8-3%02d" },
    {  8,    "A6-3%02d" },
    {  13,   "Athlon II X4 6%02d" },
};

// Model 2 starts a different prefix from models 0 and 1. Models above 2 never get here, because
// Identify returns before the lookup.
constexpr RevisionRow kK12Revisions[] = {
    // model stepping text
    {  0,    0,       "LN1-A0" }, {0, 1, "LN1-A1"}, {0, 2, "LN1-A2"},
    {  1,    0,       "LN1-B0" },
    {  2,    0,       "LN2-B0" },
};

// "AMD " and the model of a Llano brand row, whose model numbers are the
// brand number less one.
void AppendModel(CCPUThread* t, const BrandRow* row, int nn) {
    t->SetName("AMD ");
    // Calls Numbered directly, as ApplyBrandRow would replace the "AMD " prefix instead of
    // extending it. As a result a variant, code name or number rule added to a Llano row would
    // have no effect.
    if (row) Numbered(t, row->format, nn, Nn::Less1, true);
}

}  // namespace

// Uses the package type to tell mobile from desktop tables and the core count to choose among
// them. The class is set once and no variant is added.
void AMD_K12_Infos::Identify(CCPUThread* t) {
    if (t->family != 0x12) return;
    t->SetName("AMD K12");
    t->SetCodeName("Llano");
    t->classCode = CPU_CLASS_K12;
    // Later models keep the general name, code name and class set above, but get no process size,
    // package code or revision.
    if (t->model > 2) return;
    t->technology = 0.032f;
    const int n = t->coresPerPackage, nn = brandNumber, bs1 = brandString1;
    if (packageType == 1) {
        t->packageCode = kFS1;
        if (n == 1 || n == 2 || n == 3 || n == 4) {
            // One core shares the two-core table and three cores share the four-core one.
            AppendModel(t, n <= 2 ? FindBrandRow(kLlanoMobileDual, bs1, -1) : FindBrandRow(kLlanoMobileQuad, bs1, -1), nn);
            // Follows the model number: four cores with brand string 1 of 1, NN 31 and brand
            // string 2 of 2 give "AMD A8-3530MX".
            AppendSuffix(t, kLlanoMobileSuffixes, brandString2);
        }
    } else if (packageType == 2) {
        t->packageCode = kFM1;
        // The three tests exclude one another. A single-core part of this package type matches
        // none and keeps the name "AMD K12".
        if (n == 2) AppendModel(t, FindBrandRow(kLlanoDual, bs1, -1), nn);
        if (n == 3) AppendModel(t, FindBrandRow(kLlanoTriple, bs1, -1), nn);
        if (n == 4) AppendModel(t, FindBrandRow(kLlanoQuad, bs1, -1), nn);
    }
    SetRevision(t, kK12Revisions);
}

// ------------------------------------------------------------- family 14h

namespace {

// Bobcat model numbers are the brand number less one.
const BrandRow kBobcatNames[] = {
    // value format
    {  1,    "AMD C-%02d" },
    {  2,    "AMD E-%02d" },
    {  4,    "AMD G-T%02d" },
    {  5,    "AMD E1-1%02d" },
    {  6,    "AMD E2-1%02d" },
};
// Consulted for two cores only, and only after the common table has no row. Value 7 on a
// single-core part therefore stays without a model name.
const BrandRow kBobcatDualExtra[] = {
    // value format
    {  7,    "AMD E2-2%02d" },
};
// The empty text of value 1 adds nothing, just as an unlisted value would. Value 9 is "R" here but
// "0" in the two-core table, which is why the two are separate.
constexpr SuffixRow kBobcatSingleSuffixes[] = {
    // brand string 2  suffix
    {  1, "" }, {2, "0"}, {3, "5"}, {7, "L"}, {8, "N"}, {9, "R"},
};
// With brand string 1 of 2, NN 36 gives "AMD E-35", and brand string 2 of 2 completes it to "AMD
// E-350".
constexpr SuffixRow kBobcatDualSuffixes[] = {
    // brand string 2  suffix
    {  1, "" }, {2, "0"}, {9, "0"}, {3, "5"}, {7, "L"}, {8, "N"},
};

struct GraphicsRow {
    int device;
    const char* codeName;
};
// Searched from the top, and the first device found decides, so the Zacate rows take precedence
// over the Ontario ones.
constexpr GraphicsRow kBobcatGraphics[] = {
    // device  code name
    {  0x9802, "Zacate" },
    {  0x9803, "Zacate" },
    {  0x9804, "Ontario" },
    {  0x9805, "Ontario" },
};

constexpr RevisionRow kK14Revisions[] = {
    // model stepping text
    {  0,    0,       "ON-A0" }, {0, 1, "ON-A1"}, {0, 2, "ON-A1"},
    {  1,    0,       "ON-B0" },
    {  2,    0,       "ON-C0" },
};

}  // namespace

// Code name and model name come from different sources: the graphics device found on the PCI bus
// gives the first, the brand fields give the second. Either may fail without affecting the other.
void AMD_K14_Infos::Identify(CCPUThread* t) {
    if (t->family != 0x14) return;
    t->SetName("AMD K14");
    t->classCode = CPU_CLASS_K14;
    if (t->model > 2) return;
    t->technology = 0.040f;
    // The default when there is no PCI interface or none of the listed devices is found.
    t->SetCodeName("Zacate");
    // The integrated graphics tell the desktop and netbook dies apart.
    if (CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface())
        for (const GraphicsRow& g : kBobcatGraphics)
            if (pci->FindDevicesByID(0x1002, g.device, nullptr)) {
                t->SetCodeName(g.codeName);
                break;
            }
    if (packageType == 0) {
        const int n = t->coresPerPackage, nn = brandNumber, bs1 = brandString1;
        // Replaces "AMD K14" for parts without a model number. The row test below also requires a
        // nonzero NN, so this name then stays.
        if ((n == 1 || n == 2) && nn == 0) t->SetName("AMD Processor");
        const BrandRow* row = FindBrandRow(kBobcatNames, bs1, -1);
        // The extra table is a fallback, so a value present in the common table would never be
        // looked up here.
        if (!row && n == 2) row = FindBrandRow(kBobcatDualExtra, bs1, -1);
        if (row && nn != 0 && (n == 1 || n == 2)) {
            // The rows carry the Plain rule, so the Less1 passed here takes effect. The suffix is
            // appended afterwards because this call rewrites the name.
            ApplyBrandRow(t, row, nn, Nn::Less1);
            if (n == 1) AppendSuffix(t, kBobcatSingleSuffixes, brandString2);
            else AppendSuffix(t, kBobcatDualSuffixes, brandString2);
        }
    }
    SetRevision(t, kK14Revisions);
}

// ------------------------------------------------------------- family 15h

namespace {

void Variant(CCPUThread* t, int v) { SetVariant(t, v); }

// A brand word and what it names.
struct BrandWord {
    // Searched anywhere in the brand string and also used by NameKaveri to tell which row was
    // found.
    const char* word;
    const char* name;
    int variant;
};
// Returns the row so that the caller can go on to the model number, or null so that it can choose
// a variant of its own. The variant is passed on unchecked: unlike in FullName, -1 does not mean
// "keep" here and must not be used.
template <int N>
const BrandWord* FirstWord(CCPUThread* t, const BrandWord (&words)[N]) {
    for (const BrandWord& w : words)
        if (Has(t, w.word)) {
            if (w.name) t->SetName(w.name);
            Variant(t, w.variant);
            return &w;
        }
    return nullptr;
}

// Some models that Identify handles, such as 0x32, 0x40 to 0x42, 0x61 and 0x62, have no row and so
// get no revision text.
constexpr RevisionRow kK15Revisions[] = {
    // model stepping text
    {  0x00, 0,       "OR-A0" }, {0x00, 1, "OR-A1"},
    {  0x01, 0,       "OR-B0" }, {0x01, 1, "OR-B1"}, {0x01, 2, "OR-B2"}, {0x01, 3, "OR-B3"},
    {  0x02, 0,       "OR-C0" },
    {  0x10, 0,       "TN-A0" }, {0x10, 1, "TN-A1"}, {0x10, 2, "TN-A2"},
    {  0x11, 0,       "TN-B0" }, {0x11, 1, "TN-B1"},
    {  0x13, 1,       "RL-A1" },
    {  0x30, 0,       "KV-A0" }, {0x30, 1, "KV-A1"},
    {  0x31, 0,       "KV-B0" }, {0x31, 1, "KV-B1"}, {0x31, 2, "KV-B2"},
    {  0x38, 1,       "GV-A1" },
    {  0x60, 0,       "CZ-A0" }, {0x60, 1, "CZ-A1"},
    {  0x65, 0,       "BR-A0" }, {0x65, 1, "BR-A1"},
    {  0x70, 0,       "ST-A0" },
};

void NameBulldozer(CCPUThread* t, const CK10Infos* k, int cores) {
    t->technology = 0.032f;
    // Package type 1 serves both Opteron and FX parts, so the brand word has to be tested before
    // the general FX branch.
    if (k->packageType == 1 && Has(t, "Opteron")) {
        SetNamed(t, "AMD Opteron", "Zurich", 0x02);
        // The text appended may be longer than the one searched for: finding "3260" writes "
        // 3260HE", whether or not the brand string contains the letters.
        if (Has(t, "3280")) Append(t, " 3280");
        else if (Has(t, "3260")) Append(t, " 3260HE");
        else if (Has(t, "3250")) Append(t, " 3250HE");
    } else if (k->packageType == 1) {
        SetNamed(t, "AMD FX", "Zambezi", 0x01);
        static const FullName kQuad[] = {{"AMD FX-4320", -1}, {"AMD FX-4170", -1}, {"AMD FX-4150", -1},
                                         {"AMD FX-4130", -1}, {"AMD FX-4120", -1}, {"AMD FX-4100", -1}};
        static const FullName kHexa[] = {{"AMD FX-6300", -1}, {"AMD FX-6200", -1}, {"AMD FX-6120", -1},
                                         {"AMD FX-6100", -1}};
        static const FullName kOcta[] = {{"AMD FX-8170", -1}, {"AMD FX-8150", -1}, {"AMD FX-8140", -1},
                                         {"AMD FX-8120", -1}, {"AMD FX-8100", -1}};
        // The core count limits which numbers are considered. Other counts, and numbers not
        // listed, keep "AMD FX".
        if (cores == 4) FirstFullName(t, kQuad);
        if (cores == 6) FirstFullName(t, kHexa);
        if (cores == 8) FirstFullName(t, kOcta);
    } else if (k->packageType == 3) {
        SetNamed(t, "AMD Opteron", "Interlagos", 0x02);
        static const char* kNumbers[] = {"6276", "6274", "6272", "6238", "6234", "6220", "6212"};
        // Handled apart from the list because AppendFirst would append the bare "6282" without its
        // SE.
        if (Has(t, "6282")) Append(t, " 6282SE");
        else AppendFirst(t, kNumbers, " ");
    } else if (k->packageType == 5) {
        SetNamed(t, "AMD Opteron", "Valencia", 0x02);
    }
}

void NameVishera(CCPUThread* t, const CK10Infos* k, int cores) {
    t->technology = 0.032f;
    if (k->packageType == 1 && Has(t, "Opteron")) {
        SetNamed(t, "AMD Opteron", "Delhi", 0x02);
        if (Has(t, "3380")) Append(t, " 3380");
        else if (Has(t, "3365")) Append(t, " 3365");
        else if (Has(t, "3350")) Append(t, " 3350HE");
        else if (Has(t, "3320")) Append(t, " 3320EE");
    } else if (k->packageType == 1) {
        SetNamed(t, "AMD FX", "Vishera", 0x08);
        static const FullName kQuad[] = {{"AMD FX-4350", -1}, {"AMD FX-4330", -1}, {"AMD FX-4320", -1},
                                         {"AMD FX-4300", -1}};
        static const FullName kHexa[] = {{"AMD FX-6350", -1}, {"AMD FX-6330", -1}, {"AMD FX-6300", -1}};
        // "8370E" and "8320E" stand before "8370" and "8320". In the other order a brand string
        // with "FX-8370E" would already match "8370" and lose its last letter.
        static const FullName kOcta[] = {{"AMD FX-9590", -1},  {"AMD FX-9370", -1}, {"AMD FX-8370E", -1},
                                         {"AMD FX-8370", -1},  {"AMD FX-8350", -1}, {"AMD FX-8320E", -1},
                                         {"AMD FX-8320", -1},  {"AMD FX-8310", -1}, {"AMD FX-8300", -1}};
        if (cores == 4) FirstFullName(t, kQuad);
        if (cores == 6) FirstFullName(t, kHexa);
        if (cores == 8) FirstFullName(t, kOcta);
    } else if (k->packageType == 3 || k->packageType == 5) {
        // No code name is given for these package types, so the null keeps whatever the thread
        // already has.
        SetNamed(t, "AMD Opteron", nullptr, 0x02);
    }
}

void NameTrinity(CCPUThread* t, const CK10Infos* k, int cores) {
    t->technology = 0.032f;
    // The general name and variant 0x03 are the fallback for the whole function. List entries with
    // -1 depend on this variant, or on one set in a branch further down.
    SetNamed(t, "AMD A4/A6/A8/A10", "Trinity", 0x03);
    if (k->packageType == 0 || k->packageType == 1) {
        // Each entry sets its own variant because the general 0x03 fits none of the two-core
        // parts.
        static const FullName kDual[] = {{"AMD A6-4400M", 0x05}, {"AMD A6-4455M", 0x05}, {"AMD A4-4300M", 0x06}};
        static const FullName kQuad[] = {{"AMD A10-4600M", -1}, {"AMD A10-4657M", -1}, {"AMD A10-4655M", -1},
                                         {"AMD A8-4557M", 0x04}, {"AMD A8-4500M", 0x04}};
        if (cores == 2) FirstFullName(t, kDual);
        if (cores == 4) FirstFullName(t, kQuad);
    } else if (k->packageType == 2) {
        if (cores == 2) {
            SetNamed(t, "AMD A4/A6", nullptr, 0x05);
            // "5300B" must precede "5300", which it contains. The first entry keeps variant 0x05
            // from the line above, while the A4 entries change it to 0x06.
            static const FullName kDual[] = {{"AMD A6-5400K", -1}, {"AMD A4-5300B", 0x06}, {"AMD A4-5300", 0x06}};
            if (Has(t, "Athlon")) {
                SetNamed(t, "AMD Athlon X2", nullptr, 0x0E);
                if (Has(t, "340")) Append(t, " 340");
            } else {
                FirstFullName(t, kDual);
            }
        } else if (cores == 4) {
            t->SetName("AMD A8/A10");
            static const char* kAthlon[] = {"750K", "740", "730"};
            static const FullName kQuad[] = {{"AMD A10-5800K", -1}, {"AMD A10-5700", -1}, {"AMD A8-5600K", 0x04},
                                             {"AMD A8-5500", 0x04}};
            // Athlon parts share package and core count with the A series, so the word is tested
            // first and the A-series numbers are not searched for them.
            if (Has(t, "Athlon")) {
                SetNamed(t, "AMD Athlon X4", nullptr, 0x07);
                AppendFirst(t, kAthlon, " ");
            } else {
                FirstFullName(t, kQuad);
            }
        }
    }
}

void NameRichland(CCPUThread* t, const CK10Infos* k, int cores) {
    t->technology = 0.032f;
    SetNamed(t, "AMD A4/A6/A8/A10", "Richland", 0x09);
    if (k->packageType == 0 || k->packageType == 1) {
        if (cores == 2) {
            t->SetName("AMD A4/A6");
            // The name is narrowed in steps: both series, then the one whose word the brand string
            // holds, then a full model name if the list below has it.
            if (Has(t, "A6")) t->SetName("AMD A6");
            else if (Has(t, "A4")) t->SetName("AMD A4");
        } else if (cores == 4) {
            t->SetName("AMD A8/A10");
            if (Has(t, "A10")) t->SetName("AMD A10");
            else if (Has(t, "A8")) t->SetName("AMD A8");
        }
        static const FullName kMobile[] = {{"AMD A8-5557M", 0x0A}, {"AMD A8-5550M", 0x0A}, {"AMD A8-5545M", 0x0A}};
        // Not tied to a core count. A match replaces the series name and changes variant 0x09 to
        // 0x0A; otherwise both stay.
        FirstFullName(t, kMobile);
    } else if (k->packageType == 2) {
        if (cores == 2) {
            if (Has(t, "Sempron")) {
                SetNamed(t, "AMD Sempron X2", nullptr, 0x0D);
                // The model number is inferred from the stock clock here, not from the brand
                // string. At any other clock the name stays "AMD Sempron X2".
                if (t->stockClock == 3200) Append(t, " 250");
            } else {
                SetNamed(t, "AMD A4/A6", nullptr, 0x0B);
                // The A6 entries keep variant 0x0B set just above; the A4 entries lower the part
                // to 0x0C.
                static const FullName kDual[] = {{"AMD A6-6420K", -1}, {"AMD A6-6400K", -1}, {"AMD A6-6400B", -1},
                                                 {"AMD A4-7300", 0x0C}, {"AMD A4-6320", 0x0C}, {"AMD A4-6300", 0x0C},
                                                 {"AMD A4-4020", 0x0C}, {"AMD A4-4000", 0x0C}};
                FirstFullName(t, kDual);
            }
        } else if (cores == 4) {
            t->SetName("AMD A8/A10");
            if (Has(t, "Athlon")) {
                SetNamed(t, "AMD Athlon X4", nullptr, 0x07);
                if (Has(t, "760K")) Append(t, " 760K");
            } else {
                // "6700T" stands before "6700", which it contains. The A10 entries keep variant
                // 0x09 from the start of the function.
                static const FullName kQuad[] = {{"AMD A10-6800K", -1}, {"AMD A10-6800B", -1}, {"AMD A10-6790K", -1},
                                                 {"AMD A10-6700T", -1}, {"AMD A10-6700", -1},  {"AMD A8-6600K", 0x0A},
                                                 {"AMD A8-6500", 0x0A}};
                FirstFullName(t, kQuad);
            }
        }
    }
}

void NameKaveri(CCPUThread* t, const CK10Infos* k, int cores) {
    t->technology = 0.028f;
    // Starts from variant 0, so that a part whose series is not recognised below does not keep an
    // earlier one.
    Variant(t, 0x00);
    if (k->packageType == 0) {
        t->SetCodeName("Bald Eagle");
        if (Has(t, "Embedded") || Has(t, "RX")) {
            SetNamed(t, "AMD RX", nullptr, 0x15);
            static const char* kNumbers[] = {"427BB", "425BB", "225FB", "427NB", "219NB"};
            // The hyphen is the glue: "AMD RX" and "427BB" give "AMD RX-427BB". Without a listed
            // number the name stays "AMD RX".
            AppendFirst(t, kNumbers, "-");
        } else {
            static const BrandWord kWords[] = {
                // word   name       variant
                {  "FX",  "AMD FX",  0x08 },
                {  "A10", "AMD A10", 0x09 },
                {  "A8",  "AMD A8",  0x0A },
                {  "A6",  "AMD A6",  0x0B },
                {  "A4",  "AMD A4",  0x0C },
            };
            // The row is kept because two of the series have a model number of their own to add,
            // and the word tells which one to look for.
            const BrandWord* w = FirstWord(t, kWords);
            if (!w) Variant(t, 0x00);
            else if (!std::strcmp(w->word, "A10") && Has(t, "7300")) Append(t, "-7300");
            else if (!std::strcmp(w->word, "A8") && Has(t, "7200P")) Append(t, "-7200P");
        }
        // Runs after the word list on purpose: the list gives any FX brand variant 0x08, and this
        // narrower match changes it to 0x0F.
        if (cores == 4 && Has(t, "FX-7500")) SetNamed(t, "AMD FX-7500", nullptr, 0x0F);
    } else if (k->packageType == 1) {
        t->SetCodeName("Kaveri");
        if (cores == 2) {
            if (Has(t, "Athlon")) {
                SetNamed(t, "AMD Athlon X2", nullptr, 0x0E);
                if (Has(t, "450")) Append(t, " 450");
            } else {
                t->SetName("AMD A4/A6");
                // The 7400K is ruled out first. After that either "7300" in the brand string or a
                // stock clock of 3400 is enough for "AMD A4-7300".
                if (Has(t, "7400K")) SetNamed(t, "AMD A6-7400K", nullptr, 0x0B);
                else if (Has(t, "7300") || t->stockClock == 3400) SetNamed(t, "AMD A4-7300", nullptr, 0x0C);
            }
        } else if (cores == 4) {
            if (Has(t, "Athlon")) {
                SetNamed(t, "AMD Athlon X4", nullptr, 0x07);
                static const char* kAthlon[] = {"860K", "840", "830"};
                AppendFirst(t, kAthlon, " ");
            } else {
                t->SetName("AMD A8/A10");
                if (Has(t, "A10")) t->SetName("AMD A10");
                else if (Has(t, "A8")) t->SetName("AMD A8");
                // Each entry carries its variant, since only variant 0 has been set so far; a part
                // named by series alone keeps that 0.
                static const FullName kQuad[] = {{"AMD A10-7890K", 0x09}, {"AMD A10-7870K", 0x09},
                                                 {"AMD A10-7850K", 0x09}, {"AMD A10-7800", 0x09},
                                                 {"AMD A10-7700K", 0x09}, {"AMD A8-7670K", 0x0A},
                                                 {"AMD A8-7650K", 0x0A},  {"AMD A8-7600", 0x0A},
                                                 {"AMD A8-7500", 0x0A}};
                FirstFullName(t, kQuad);
            }
        }
    }
}

void NameGodavari(CCPUThread* t, int cores) {
    t->technology = 0.028f;
    // The null name keeps "AMD K15", which is what parts with other than four cores end up with.
    // Variant 0x09 serves the A10 entries below, which carry -1.
    SetNamed(t, nullptr, "Godavari", 0x09);
    if (cores != 4) return;
    if (Has(t, "Athlon")) {
        SetNamed(t, "AMD Athlon X4", nullptr, 0x07);
        static const char* kAthlon[] = {"880K", "870K"};
        AppendFirst(t, kAthlon, " ");
        return;
    }
    t->SetName("AMD A8/A10");
    // "8650B" and "8650K" stand before "8650", so that the letter is not lost.
    static const FullName kQuad[] = {{"AMD A8-8650B", 0x0A}, {"AMD A8-8650K", 0x0A}, {"AMD A8-8650", 0x0A},
                                     {"AMD A10-7890K", -1},  {"AMD A10-7870K", -1},  {"AMD A10-7860K", -1},
                                     {"AMD A8-7670K", 0x0A}};
    FirstFullName(t, kQuad);
}

void NameCarrizo(CCPUThread* t, int cores) {
    t->technology = 0.028f;
    t->SetCodeName("Carrizo");
    if (Has(t, "RX")) {
        SetNamed(t, "AMD RX", "Merlin Falcon", 0x15);
        static const char* kNumbers[] = {"421BD", "418GD", "216GD", "421ND", "216TD", "416GD"};
        AppendFirst(t, kNumbers, "-");
    }
    if (Has(t, "GX")) {
        SetNamed(t, "AMD GX", "Brown Falcon", 0x16);
        if (Has(t, "217GI")) Append(t, "-217GI");
    } else {
        // Sets series name and variant for any core count; the model numbers are added further
        // down for four cores only.
        static const BrandWord kWords[] = {
            // word      name             variant
            {  "FX",     "AMD FX",        0x0F },
            {  "A10",    "AMD A10",       0x10 },
            {  "A8",     "AMD A8",        0x11 },
            {  "A6",     "AMD A6",        0x12 },
            {  "A4",     "AMD A4",        0x13 },
            {  "Athlon", "AMD Athlon X4", 0x07 },
        };
        if (!FirstWord(t, kWords)) Variant(t, 0x00);
    }
    if (cores != 4) return;
    // The A-series and FX parts get a complete name, while the Athlon numbers are appended and so
    // depend on "AMD Athlon X4" from the word list. Searching "X4 845" instead of "845" ties the
    // digits to that series.
    if (Has(t, "FX-8800P")) SetNamed(t, "AMD FX-8800P", nullptr, 0x0F);
    else if (Has(t, "A10-8700P")) SetNamed(t, "AMD A10-8700P", nullptr, 0x10);
    else if (Has(t, "A8-8600P")) SetNamed(t, "AMD A8-8600P", nullptr, 0x11);
    else if (Has(t, "X4 845")) Append(t, " 845");
    else if (Has(t, "X4 835")) Append(t, " 835");
}

void NameBristolRidge(CCPUThread* t, int cores) {
    t->technology = 0.028f;
    // The register number does not fit a positive int, hence the unsigned literal and the cast.
    MSR_Register* r = t->GetMSR(static_cast<int>(0xC0010141u));
    // Bit 5 of the low half decides between the two code names. If the register is not available,
    // the null pointer counts as the bit being clear and gives Bristol Ridge.
    t->SetCodeName(r && (r->low & 0x20) ? "Carrizo" : "Bristol Ridge");
    static const BrandWord kWords[] = {
        // word      name             variant
        {  "FX",     "AMD FX",        0x0F },
        {  "A12",    "AMD A12",       0x14 },
        {  "A10",    "AMD A10",       0x10 },
        {  "A8",     "AMD A8",        0x11 },
        {  "A6",     "AMD A6",        0x12 },
        {  "A4",     "AMD A4",        0x13 },
        {  "Athlon", "AMD Athlon X4", 0x07 },
    };
    if (!FirstWord(t, kWords)) Variant(t, 0x00);
    // Numbers with a letter stand before the bare ones: "9500E" and "9500B" before "9500", "8570E"
    // before "8570".
    static const char* kDual[] = {"9500E", "9500B", "9500", "9220C", "9120C", "8570E", "8570", "8530B"};
    static const char* kQuad[] = {"9800E", "9800B", "9800", "8570E", "8570", "8830B", "9700E", "9700B",
                                  "9700",  "8770E", "8870", "8770", "8730B", "9600B", "9600P", "9600"};
    // Appends to the series name chosen by FirstWord above, for instance "AMD A12" and "9800E" to
    // "AMD A12-9800E", so it must run after it.
    if (cores == 2) AppendFirst(t, kDual, "-");
    if (cores == 4) AppendFirst(t, kQuad, "-");
}

void NameStoneyRidge(CCPUThread* t, int cores) {
    t->SetCodeName("Stoney Ridge");
    // The GX parts are settled first and for any core count; the return keeps them out of the
    // two-core rules below.
    if (Has(t, "GX")) {
        SetNamed(t, "AMD GX", "Prairie Falcon", 0x16);
        static const char* kNumbers[] = {"224IJ", "215JJ"};
        AppendFirst(t, kNumbers, "-");
        return;
    }
    if (cores != 2) return;
    if (Has(t, "A9")) {
        SetNamed(t, "AMD A9", nullptr, 0x17);
        static const char* kNumbers[] = {"9410", "9420"};
        AppendFirst(t, kNumbers, "-");
    }
    if (Has(t, "A6")) {
        SetNamed(t, "AMD A6", nullptr, 0x12);
        static const char* kNumbers[] = {"7350B", "9225"};
        AppendFirst(t, kNumbers, "-");
    } else if (Has(t, "E2")) {
        SetNamed(t, "AMD E2", nullptr, 0x18);
        // The search is case-sensitive, so the small "e" in the brand string is required.
        if (Has(t, "9000e")) Append(t, "-9000e");
    }
}

}  // namespace

// Name and class are written before the family test, so a thread of another family also leaves
// with them. Within the family they are the base on which the functions below set variant and
// model name.
void AMD_K15_Infos::Identify(CCPUThread* t) {
    t->SetName("AMD K15");
    t->classCode = CPU_CLASS_K15;
    if (t->family != 0x15) return;
    const int cores = t->coresPerPackage, m = t->model;
    if (m == 0x00 || m == 0x01) NameBulldozer(t, this, cores);
    else if (m == 0x02) NameVishera(t, this, cores);
    else if (m == 0x10 || m == 0x11) NameTrinity(t, this, cores);
    else if (m == 0x13) NameRichland(t, this, cores);
    else if (m >= 0x30 && m <= 0x32) NameKaveri(t, this, cores);
    else if (m == 0x38) NameGodavari(t, cores);
    else if (m >= 0x40 && m <= 0x42) t->SetCodeName("Excavator");
    else if (m >= 0x60 && m <= 0x62) NameCarrizo(t, cores);
    else if (m == 0x65) NameBristolRidge(t, cores);
    else if (m == 0x70) NameStoneyRidge(t, cores);
    // Reached for every model of the family, including those no branch above handles.
    SetRevision(t, kK15Revisions);
}

// ------------------------------------------------------------- family 16h

namespace {

// Model 0x04 has one row for all its steppings, while model 0x60 is listed for stepping 1 only.
constexpr RevisionRow kK16Revisions[] = {
    // model stepping text
    {  0x00, 0,       "KB-A0" }, {0x00, 1, "KB-A1"},
    {  0x02, 0,       "TE-A0" }, {0x02, 1, "TE-A1"},
    {  0x04, -1,      "BV-Ax" },
    {  0x30, 0,       "ML-A0" }, {0x30, 1, "ML-A1"},
    {  0x60, 1,       "NL-A1" },
};

// The two- and four-core rules of Mullins and Carrizo-L; `a6` adds the A6
// step of package type 0.
void NameMullinsCores(CCPUThread* t, int cores, bool a6) {
    // With two cores only E1 is recognised; other brands keep the name and variant they came with.
    // The code name is the caller's business and is not touched here.
    if (cores == 2 && Has(t, "E1")) {
        SetNamed(t, "AMD E1", nullptr, 0x08);
        static const char* kNumbers[] = {"7010", "6015", "6010"};
        AppendFirst(t, kNumbers, "-");
    } else if (cores == 4) {
        // The words are tried in this order and the first one found settles the series, so a brand
        // string is given one name even if it holds two of them.
        if (Has(t, "E2")) {
            SetNamed(t, "AMD E2", nullptr, 0x09);
            static const char* kNumbers[] = {"7110", "6110"};
            AppendFirst(t, kNumbers, "-");
        } else if (Has(t, "A4")) {
            SetNamed(t, "AMD A4", nullptr, 0x02);
        } else if (a6 && Has(t, "A6")) {
            // When a6 is false an A6 brand passes on to the A8 test and, not matching there
            // either, keeps the general name.
            SetNamed(t, "AMD A6", nullptr, 0x01);
            if (Has(t, "6310")) Append(t, "-6310");
        } else if (Has(t, "A8")) {
            SetNamed(t, "AMD A8", nullptr, 0x0A);
            static const char* kNumbers[] = {"7410", "6410"};
            AppendFirst(t, kNumbers, "-");
        }
    }
}

void NameKabini(CCPUThread* t, const CK10Infos* k, int cores) {
    t->technology = 0.028f;
    if (k->packageType == 0) {
        if (Has(t, "GX")) {
            SetNamed(t, "AMD GX", "eKabini", 0x0C);
            static const char* kNumbers[] = {"420CA", "415GA", "416RA", "210HA", "217GA"};
            AppendFirst(t, kNumbers, "-");
        } else if (Has(t, "Opteron")) {
            SetNamed(t, "AMD Opteron X", "Kyoto", 0x05);
            static const char* kNumbers[] = {"1150", "2150"};
            // The glue is empty because the base name already ends in the letter: "AMD Opteron X"
            // and "2150" give "AMD Opteron X2150".
            AppendFirst(t, kNumbers, "");
        } else {
            // Fallback for brands without one of the words below; the -1 leaves the class without
            // a change of variant.
            SetNamed(t, "AMD K16", "Kabini", -1);
            if (cores == 2) {
                if (Has(t, "E1")) {
                    SetNamed(t, "AMD E1", nullptr, 0x08);
                    static const char* kFirst[] = {"2500", "2200", "2150", "2100"};
                    static const char* kSecond[] = {"7010", "6015", "6010"};
                    AppendFirst(t, kFirst, "-");
                    AppendFirst(t, kSecond, "-");
                } else if (Has(t, "E2")) {
                    SetNamed(t, "AMD E2", nullptr, 0x09);
                    static const char* kNumbers[] = {"3800", "3000"};
                    AppendFirst(t, kNumbers, "-");
                } else if (Has(t, "A4")) {
                    SetNamed(t, "AMD A4", nullptr, 0x02);
                    if (Has(t, "1250")) Append(t, "-1250");
                }
            } else if (cores == 4) {
                t->SetName("AMD A4/A6");
                // The brand number alone chooses the series here; the words A4 and A6 are not
                // looked for. Without either number the name covers both.
                if (Has(t, "5200")) SetNamed(t, "AMD A6-5200", nullptr, 0x01);
                else if (Has(t, "5000")) SetNamed(t, "AMD A4-5000", nullptr, 0x02);
            }
        }
    } else if (k->packageType == 1) {
        t->SetCodeName("Kabini");
        if (cores == 2) {
            // The stock clock stands in for the model number: 1450 means the 2650, and any other
            // clock leaves the plain "AMD Sempron".
            SetNamed(t, t->stockClock == 1450 ? "AMD Sempron 2650" : "AMD Sempron", nullptr, 0x07);
        } else if (cores == 4) {
            struct ClockName {
                int mhz;
                const char* name;
                int variant;
            };
            // The clock must match exactly. A four-core part at a clock not listed here keeps "AMD
            // K16" and gets only the code name.
            static const ClockName kByClock[] = {
                // MHz  name                variant
                {  1300, "AMD Sempron 3850", 0x07 },
                {  1600, "AMD Athlon 5150",  0x06 },
                {  2050, "AMD Athlon 5350",  0x06 },
            };
            // The loop needs no early exit, since the clocks differ and at most one row can match.
            for (const ClockName& c : kByClock)
                if (t->stockClock == c.mhz) SetNamed(t, c.name, nullptr, c.variant);
        }
    }
}

void NameMullins(CCPUThread* t, const CK10Infos* k, int cores) {
    t->technology = 0.028f;
    t->SetCodeName("Mullins");
    if (k->packageType == 0) {
        if (Has(t, "Embedded") || Has(t, "GX")) {
            // The two-core GX-2 parts are Steppe Eagle like the four-core ones.
            SetNamed(t, "AMD GX", "Steppe Eagle", 0x0C);
            static const char* kNumbers[] = {"424CC", "212JC", "412HC", "210JC", "420MC", "412TC",
                                             "222GC", "224PC", "216HC", "410VC", "412GC", "210ZC",
                                             "212ZC", "218GL", "215GL", "210KL", "210HL"};
            // The number completes the base name, as in "AMD GX-424CC". None of the entries
            // contains another, so their order has no effect.
            AppendFirst(t, kNumbers, "-");
        } else {
            NameMullinsCores(t, cores, true);
        }
    } else if (k->packageType == 3) {
        // Replaces the Mullins code name set at the top, which remains in place for package type 0
        // without a GX brand and for other package types.
        t->SetCodeName("Carrizo-L");
        NameMullinsCores(t, cores, false);
    }
}

}  // namespace

// As for family 15h, name and class are set before the family test, and the functions called below
// rely on both being there.
void AMD_K16_Infos::Identify(CCPUThread* t) {
    t->SetName("AMD K16");
    t->classCode = CPU_CLASS_K16;
    if (t->family != 0x16) return;
    const int cores = t->coresPerPackage;
    switch (t->model) {
        case 0x00: NameKabini(t, this, cores); break;
        // Only the code name is known for this model and the next; the name stays "AMD K16", and
        // the revision is still looked up after the switch.
        case 0x02: t->SetCodeName("Temash"); break;
        case 0x04: t->SetCodeName("Bhavani"); break;
        case 0x30: NameMullins(t, this, cores); break;
        case 0x60:
            t->SetCodeName("Carrizo-L");
            t->technology = 0.028f;
            break;
        // Returns at once, so a model not listed here skips the revision table as well and keeps
        // just the general name and class.
        default: return;
    }
    SetRevision(t, kK16Revisions);
}
