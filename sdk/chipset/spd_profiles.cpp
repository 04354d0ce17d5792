// Overclocking profiles in the SPD manufacturer areas: EPP (DDR2, bytes
// 99-127), XMP (DDR3 bytes 176-254, DDR4 bytes 384-487) and AMP (DDR3,
// bytes 80-100). Each decoder looks for its signature on every record,
// whatever the memory type, since a vendor block is recognised by its bytes
// alone.
//
// The blocks come from module vendors and are often half written, so the
// time bases can be zero and the clock periods zero or negative: a clock
// period that is not positive and finite is left unknown and gives no
// frequency, rating or text.
#include "sdk/chipset/spd_profiles.h"

#include <cmath>

#include "sdk/chipset/spd_decode.h"
#include "sdk/core/utils.h"

using namespace spd;

namespace {

// A fresh list in place of the record's earlier one, which is deleted with
// its profiles (a record decoded a second time, or EPP's second form).
template <class T>
CTList<T>* ReplaceList(CTList<T>*& list) {
    if (list) {
        list->DeleteAll();
        delete list;
    }
    list = new CTList<T>();
    return list;
}

bool UsablePeriod(double tCK) { return tCK > 0.0 && std::isfinite(tCK); }

// The PC3 rating of a clock period: the unrounded clock x 16 / 100, rounded
// (halves upward), x 100.
int PC3Rating(double tCK) { return TruncToInt(static_cast<double>(PCRating(1000.0 / tCK))); }

// ------------------------------------------------------------------ EPP

// The one-hot CAS latency byte of the EPP blocks: 0x04 is CL2 ... 0x40 CL6.
float OneHotLatency(uint8_t b) {
    struct LatencyRow {
        uint8_t code;
        float latency;
    };
    static constexpr LatencyRow kLatencies[] = {
        // code  clocks
        {0x04, 2.0f}, {0x08, 3.0f}, {0x10, 4.0f}, {0x20, 5.0f}, {0x40, 6.0f},
    };
    for (const auto& row : kLatencies)
        if (row.code == b) return row.latency;
    return 0.0f;
}

// Drive strengths by a 2-bit field: the address and chip-select drivers
// start at the nominal drive, the clock, data and strobe drivers below it.
constexpr float kStrongDrive[4] = {1.0f, 1.25f, 1.5f, 2.0f};
constexpr float kWeakDrive[4] = {0.75f, 1.0f, 1.25f, 1.5f};

float EppVoltage(uint8_t q0) { return 1.8f + static_cast<float>(q0 & 0x7F) * 0.025f; }
int EppCommandRate(uint8_t q0) { return (q0 >> 7) + 1; }
// Quarter-ns timings below 1 ns are no timing: the field stays 0.
void QuarterIfSet(uint8_t b, float* out) {
    if (b > 3) *out = QuarterForm(b);
}

CEPP_Profile* AbbreviatedEpp(const CModuleInfo* m, int at) {
    auto* p = new CEPP_AbbreviatedProfile();
    uint8_t q0 = Byte(m, at);
    p->voltage = EppVoltage(q0);
    p->commandRate = EppCommandRate(q0);
    p->tCK = ExtendedTenthsForm(Byte(m, at + 1));
    p->casLatency = OneHotLatency(Byte(m, at + 2));
    QuarterIfSet(Byte(m, at + 3), &p->tRCD);
    QuarterIfSet(Byte(m, at + 4), &p->tRP);
    if (Byte(m, at + 5)) p->tRAS = Byte(m, at + 5);
    return p;
}

CEPP_Profile* FullEpp(const CModuleInfo* m, int at) {
    auto* p = new CEPP_FullProfile();
    uint8_t q0 = Byte(m, at), q1 = Byte(m, at + 1), q3 = Byte(m, at + 3), q4 = Byte(m, at + 4);
    p->voltage = EppVoltage(q0);
    p->commandRate = EppCommandRate(q0);
    p->addressDriveStrength = kStrongDrive[q1 & 3];
    p->chipSelectDriveStrength = kStrongDrive[q1 >> 2 & 3];
    p->clockDriveStrength = kWeakDrive[q1 >> 4 & 3];
    p->dataDriveStrength = kWeakDrive[q1 >> 6 & 3];
    p->dqsDriveStrength = kWeakDrive[Byte(m, at + 2) & 3];
    p->commandFineDelay = static_cast<float>(q3 & 0x1F);
    p->commandFineDelayStep = q3 & 0x20 ? 1.0f : 0.5f;
    p->commandSetup = static_cast<float>(q4 & 0x1F);
    p->commandSetupStep = q4 & 0x20 ? 1.0f : 0.5f;
    p->tCK = ExtendedTenthsForm(Byte(m, at + 5));
    p->casLatency = OneHotLatency(Byte(m, at + 6));
    QuarterIfSet(Byte(m, at + 7), &p->tRCD);
    QuarterIfSet(Byte(m, at + 8), &p->tRP);
    if (Byte(m, at + 9)) p->tRAS = Byte(m, at + 9);
    QuarterIfSet(Byte(m, at + 10), &p->tWR);
    p->tRC = Byte(m, at + 11);
    return p;
}

// ------------------------------------------------------------------ XMP

// Fills a profile's CAS rows (latency `first` for bit 0) and their clocks
// from its tAA, capped at its own clock.
void ProfileCASRows(CXMP_Profile* p, uint32_t bits, int count, float first) {
    AddCASRows(p->casTable, bits, count, first, 1.0f);
    CASFrequenciesFromTAA(p->casTable, p->tAA, p->frequency > 0 ? p->frequency : 0.0);
}

// One DDR3 XMP profile; `d` is 35 x its number, `mtb` its medium time base
// in ns (positive) and `ftb` the fine time base in ns, 0 without one.
CXMP_Profile* Ddr3Xmp(const CModuleInfo* m, int d, double mtb, double ftb) {
    auto b = [m, d](int n) { return Byte(m, n + d); };
    auto fine = [m, d, ftb](int n) { return ftb * Signed(m, n + d); };
    auto* p = new CXMP_Profile();
    p->voltage = static_cast<float>(b(185) >> 5 & 3) + static_cast<float>(b(185) & 0x1F) * 0.05f;
    if (b(186)) {
        double tCK = mtb * b(186) + fine(211);
        if (UsablePeriod(tCK)) {
            p->tCK = static_cast<float>(tCK);
            p->frequency = TruncToInt(1000.0 / tCK);
            p->pcRating = PC3Rating(tCK);
            FormatString(p->specText, sizeof p->specText, "PC3-%d", p->pcRating);
        }
    }
    p->tAA = static_cast<float>(mtb * b(187) + fine(212));
    // The letter belongs to the module's own JEDEC clock, not the profile's.
    if (p->specText[0])
        if (const char* bin = Ddr3SpeedBinLetter(m->maxFrequency, b(187)))
            AppendFormatString(p->specText, sizeof p->specText, "%s", bin);
    ProfileCASRows(p, b(188) | (b(189) & 0x7F) << 8, 15, 4.0f);
    p->tRP = static_cast<float>(mtb * b(191) + fine(213));
    p->tRCD = static_cast<float>(mtb * b(192) + fine(214));
    p->tWR = static_cast<float>(mtb * b(193));
    p->tRAS = static_cast<float>(mtb * ((b(194) & 0x0F) << 8 | b(195)));
    p->tRC = static_cast<float>(mtb * ((b(194) >> 4) << 8 | b(196)) + fine(215));
    p->tRFC = static_cast<float>(mtb * (b(199) + 256 * b(200)));
    p->tRTP = static_cast<float>(mtb * b(201));
    p->tRRD = static_cast<float>(mtb * b(202));
    p->commandRate = TruncToInt(mtb * b(208));
    return p;
}

// One DDR4 XMP profile (`d` = 47 x its number) with the clock period t;
// MTB 0.125 ns and FTB 0.001 ns, the fine byte signed.
CXMP_Profile* Ddr4Xmp(const CModuleInfo* m, int d, double t) {
    auto b = [m, d](int n) { return Byte(m, n + d); };
    auto time = [m, d](int mtbUnits, int fineByte) { return Signed(m, fineByte + d) * 0.001 + mtbUnits * 0.125; };
    auto* p = new CXMP_Profile();
    p->voltage = static_cast<float>(b(393) >> 7) + static_cast<float>(b(393) & 0x7F) * 0.01f;
    p->tCK = static_cast<float>(t);
    p->frequency = TruncToInt(1000.0 / t);
    FormatString(p->specText, sizeof p->specText, "DDR4-%d", TruncToInt(2.0 * p->frequency));
    p->tAA = static_cast<float>(time(b(401), 430));
    ProfileCASRows(p, b(397) | b(398) << 8 | (b(399) & 3) << 16, 18, 7.0f);
    p->tRCD = static_cast<float>(time(b(402), 429));
    p->tRP = static_cast<float>(time(b(403), 428));
    // tRAS and tRC both take the fine correction of byte 427.
    p->tRAS = static_cast<float>(time((b(404) & 0x0F) << 8 | b(405), 427));
    p->tRC = static_cast<float>(time((b(404) >> 4) << 8 | b(406), 427));
    p->tRRD = static_cast<float>(time(b(415), 426));
    return p;
}

}  // namespace

void CSPDInterface::DecodeEPP(CModuleInfo* m) {
    if (Byte(m, 99) != 0x6D || Byte(m, 100) != 0x56 || Byte(m, 101) != 0x4E) return;
    m->eppPresent = 1;
    m->eppCount = 0;
    CTList<CEPP_Profile>* list = ReplaceList(m->eppProfiles);
    uint8_t form = Byte(m, 102), enabled = Byte(m, 103);
    // Abbreviated: four 6-byte profiles from byte 104; full: two of 12.
    int count = form == CEPP_AbbreviatedProfile::kKind ? 4 : form == CEPP_FullProfile::kKind ? 2 : 0;
    int size = form == CEPP_AbbreviatedProfile::kKind ? 6 : 12;
    for (int n = 0; n < count; ++n) {
        if (!(enabled >> (4 + n) & 1)) continue;
        int at = 104 + size * n;
        list->Add(count == 4 ? AbbreviatedEpp(m, at) : FullEpp(m, at));
        ++m->eppCount;
    }
}

void CSPDInterface::DecodeEPP2(CModuleInfo* m) {
    // The second EPP form is recognised but carries no decodable profile; the
    // first form's count stays as it was.
    if ((Byte(m, 150) & 0xFC) != 0x9C) return;
    m->epp2Present = 1;
    ReplaceList(m->eppProfiles);
}

void CSPDInterface::DecodeXMPDDR3(CModuleInfo* m) {
    if (Byte(m, 176) != 0x0C || Byte(m, 177) != 0x4A) return;
    m->xmpPresent = 1;
    m->xmpCount = 0;
    CTList<CXMP_Profile>* list = ReplaceList(m->xmpProfiles);
    m->xmpRevision = Byte(m, 179);
    // Fine corrections exist from revision 1.3 on.
    double ftb = 0.0;
    if (m->xmpRevision >= 0x13 && (Byte(m, 184) & 0x0F))
        ftb = (Byte(m, 184) >> 4) * 0.001 / (Byte(m, 184) & 0x0F);
    double mtb1 = Divide(Byte(m, 180), Byte(m, 181));
    double mtb2 = Divide(Byte(m, 182), Byte(m, 183));
    for (int i = 0; i < 2; ++i) {
        double mtb = i == 1 && m->xmpRevision >= 0x11 && mtb2 > 0.0 ? mtb2 : mtb1;
        // Without a time base nothing of the profile has a value.
        if (!(mtb > 0.0)) continue;
        CXMP_Profile* p = Ddr3Xmp(m, 35 * i, mtb, ftb);
        if (p->frequency < 1) {
            delete p;
            continue;
        }
        list->Add(p);
        ++m->xmpCount;
    }
}

void CSPDInterface::DecodeXMPDDR4(CModuleInfo* m) {
    if (m->spdLength < 490 || Byte(m, 384) != 0x0C || Byte(m, 385) != 0x4A) return;
    m->xmpPresent = 1;
    m->xmpCount = 0;
    CTList<CXMP_Profile>* list = ReplaceList(m->xmpProfiles);
    m->xmpRevision = Byte(m, 387);
    for (int i = 0; i < 2; ++i) {
        int d = 47 * i;
        double t = Signed(m, 431 + d) * 0.001 + Byte(m, 396 + d) * 0.125;
        if (!(t > 0.0)) continue;
        list->Add(Ddr4Xmp(m, d, t));
        ++m->xmpCount;
    }
}

void CSPDInterface::DecodeAMP(CModuleInfo* m) {
    if (Byte(m, 80) != 0xC8) return;
    m->ampPresent = 1;
    m->ampMarker = Byte(m, 80);
    m->ampCount = 1;
    auto* p = new CAMP_Profile();
    ReplaceList(m->ampProfiles)->Add(p);
    // The module's own JEDEC time bases (bytes 9 to 11).
    double mtb = Divide(Byte(m, 10), Byte(m, 11));
    if (!(mtb > 0.0)) return;
    double ftb = Byte(m, 9) & 0x0F ? (Byte(m, 9) >> 4) * 0.001 / (Byte(m, 9) & 0x0F) : 0.0;
    auto fine = [m, ftb](int n) { return ftb * Signed(m, n); };
    if (Byte(m, 82)) {
        double tCK = mtb * Byte(m, 82) + fine(83);
        if (UsablePeriod(tCK)) {
            p->tCK = static_cast<float>(tCK);
            p->frequency = TruncToInt(1000.0 / tCK);
            p->pcRating = PC3Rating(tCK);
            FormatString(p->specText, sizeof p->specText, "PC3-%d", p->pcRating);
        }
    }
    p->tAA = static_cast<float>(mtb * Byte(m, 86) + fine(87));
    p->tRCD = static_cast<float>(mtb * Byte(m, 88) + fine(89));
    p->tRP = static_cast<float>(mtb * Byte(m, 90) + fine(91));
    p->tRAS = static_cast<float>(mtb * ((Byte(m, 92) & 0x0F) << 8 | Byte(m, 93)));
    p->tRC = static_cast<float>(mtb * ((Byte(m, 92) >> 4) << 8 | Byte(m, 94)) + fine(95));
    p->tRFC = static_cast<float>(mtb * (Byte(m, 99) + 256 * Byte(m, 100)));
}
