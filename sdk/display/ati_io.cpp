/*
 * Recognises ATI and AMD display adapters by PCI id and reads clocks, temperature, memory size and
 * bus width from the registers of some older families. Init takes the adapters at PCI function 0;
 * constant tables give family, name and model, and the video BIOS supplies reference clocks for
 * some families. What Init leaves in the adapter, above all kind, the reference clocks and
 * temperatureSelector, steers the later Get calls, so it has to run first. A getter returns 0 for
 * an adapter it does not cover.
 */
#include "sdk/display/ati_io.h"

#include <initializer_list>
#include <memory>

#include "sdk/bus/pci_device.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/display/bar_window.h"
#include "sdk/display/display_adapter.h"
#include "sdk/display/display_interface.h"
#include "sdk/driver/kmdriver.h"

namespace {

constexpr int kAtiVendor = 0x1002;
// The register BAR of the chips these registers belong to is BAR2 (BAR0/1
// is the 64-bit frame buffer). Vega 10 and Vega 20 keep theirs at BAR5.
constexpr int kRegisterBar = 0x18;
// Both values are offsets in PCI configuration space, where BAR n sits at 0x10 + 4 * n: BAR2 at
// 0x18 and BAR5 at 0x24.
constexpr int kVegaRegisterBar = 0x24;
// In kHz, so 27 MHz. Init gives it to both reference clocks first, and it stays wherever the BIOS
// yields nothing.
constexpr int kDefaultReferenceKHz = 27000;  // the crystal of nearly every board

// ------------------------------------------------------------ the tables

struct IdRange {
    int first;
    int last = 0;  // 0: the one id `first`
    // Both ends are inclusive: {0x4150, 0x4152} holds 0x4150, 0x4151 and 0x4152, while {0x4155}
    // holds that one id.
    constexpr bool Has(int id) const { return last ? id >= first && id <= last : id == first; }
};
// A set of device ids as ranges.
template <int N>
struct IdSet {
    IdRange ranges[N] = {};
    int count = 0;
    // The tables are constexpr, so a list of more than N ranges would write past the array during
    // constant evaluation and stop the build. Raise N in the row type when a longer list is
    // needed.
    constexpr IdSet(std::initializer_list<IdRange> list) {
        for (const IdRange& r : list) ranges[count++] = r;
    }
    // The loop ends at count because the unused entries are zeroed, and a zeroed range would match
    // id 0.
    constexpr bool Has(int id) const {
        for (int i = 0; i < count; ++i)
            if (ranges[i].Has(id)) return true;
        return false;
    }
};

// Where a family's reference clocks come from.
enum class Clocks {
    None,           // no BIOS read
    // With this source the memory reference remains at the default that Init stored.
    LegacyCore,     // the core reference from the legacy tables; the memory reference stays
    LegacyBoth,     // both from the legacy tables
    Atom,           // both from the ATOM firmware information
    AtomEvergreen,  // as Atom, then the memory reference from the word after
};
struct AtiFamilyRow {
    int family;  // the kind code with its low 16 bits clear
    Clocks clocks;
    IdSet<32> devices;
};
// FindFamily returns the first row that holds an id, so an id should stand in one row. An id
// without a row, such as 0x73BF, gets no BIOS read and keeps the default clocks, though the name
// and model tables may still know it.
constexpr AtiFamilyRow kAtiFamilies[] = {
    // family   clocks              devices
    {0x2020000, Clocks::LegacyCore, {{0x5960}}},
    {0x2030000, Clocks::LegacyBoth, {{0x3150}, {0x3152}, {0x3154}, {0x4146}, {0x4148}, {0x4150, 0x4152}, {0x4155},
        {0x4A4E}, {0x4E44}, {0x4E46}, {0x4E48, 0x4E4A}, {0x4E50, 0x4E52}, {0x4E54}, {0x4E56}, {0x5460, 0x5462},
        {0x5464}}},
    {0x2040000, Clocks::None, {{0x4A49, 0x4A4A}, {0x4A4D}, {0x4B49, 0x4B4C}, {0x5549}, {0x554B}, {0x554D, 0x554E},
        {0x5550, 0x5551}, {0x564A, 0x564B}, {0x564F}, {0x5652, 0x5653}, {0x5D48, 0x5D4A}, {0x5D4D, 0x5D4E}, {0x5D50},
        {0x5D52}, {0x5E48}}},
    {0x2050000, Clocks::None, {{0x7100, 0x7103}, {0x7105, 0x7106}, {0x7108, 0x710C}, {0x7140}, {0x7142, 0x7143},
        {0x7145, 0x7147}, {0x7149, 0x714E}, {0x715E, 0x715F}, {0x7174}, {0x7180, 0x7181}, {0x7183}, {0x7186, 0x7188},
        {0x718A, 0x718D}, {0x718F}, {0x7193}, {0x7196}, {0x719F}, {0x71C0, 0x71C7}, {0x71CD, 0x71CE},
        {0x71D4, 0x71D6}, {0x71DE}, {0x7210, 0x7211}, {0x7240}, {0x7243, 0x724D}, {0x724F}, {0x7280}, {0x7284},
        {0x7291}, {0x7293}}},
    {0x2060000, Clocks::Atom, {{0x9400, 0x9403}, {0x9405}, {0x94C1}, {0x94C3, 0x94C5}, {0x94C7, 0x94C9}, {0x94CC},
        {0x9501}, {0x9504, 0x9509}, {0x950F}, {0x9513}, {0x9515}, {0x9519}, {0x9581}, {0x9583}, {0x9586, 0x9589},
        {0x958B}, {0x958D, 0x9591}, {0x9593}, {0x9595, 0x9599}, {0x959B}, {0x95C0}, {0x95C2}, {0x95C4, 0x95C5},
        {0x95C7}, {0x95CC, 0x95CF}, {0x9610}, {0x9612}, {0x9614}, {0x9710}}},
    {0x2070000, Clocks::Atom, {{0x9440, 0x9443}, {0x944C}, {0x9460}, {0x9480}, {0x9488}, {0x9490}, {0x9498},
        {0x949E}, {0x954F}}},
    {0x20C0000, Clocks::AtomEvergreen, {{0x6738, 0x6739}, {0x6898, 0x6899}, {0x689C}, {0x689E}, {0x68B8}, {0x68BE},
        {0x68C1}, {0x68D8}}},
    {0x20D0000, Clocks::AtomEvergreen, {{0x6718}}},
};

// Up to two revisions, as separate values and not as the ends of a range: {0xD3, 0xDF} accepts
// 0xD3 and 0xDF but not 0xD5.
struct Revisions {
    int values[2] = {-1, -1};  // -1: unused; none listed: any revision
    constexpr Revisions() = default;
    constexpr Revisions(int a, int b = -1) : values{a, b} {}
    // The first slot alone decides, so a single revision has to go into values[0]. Revisions(0x00)
    // is therefore a real match on revision 0 and not a wildcard.
    constexpr bool Any() const { return values[0] == -1; }
    constexpr bool Has(int revision) const { return Any() || values[0] == revision || values[1] == revision; }
};

// Names by device id; the first row that matches wins, so the rows of one
// id for given revisions go before its row for the others.
struct AtiNameRow {
    IdRange devices;
    const char* name;
    Revisions revisions = {};
};
// Device 0x6646 shows why order matters: revision 0x80 stops at the M385 row and other revisions
// go on to the M280X row. With the two swapped, the M385 name could not be reached.
constexpr AtiNameRow kAtiNames[] = {
    // devices         name                          revisions
    {{0x130F}, "AMD Radeon R7"},
    {{0x1313}, "AMD Radeon R7"},
    {{0x1316}, "AMD Radeon R5"},
    {{0x4744}, "ATI Mach64 GD (Rage Pro)"},
    {{0x4749}, "ATI Mach64 GI (Rage Pro)"},
    {{0x4750}, "ATI Mach64 GP (Rage Pro)"},
    {{0x4751}, "ATI Mach64 GQ (Rage Pro)"},
    {{0x4752}, "ATI Mach64 GR (Rage XL/XC)"},
    {{0x4755}, "ATI Mach64 GT (Rage II)"},
    {{0x6640}, "AMD Radeon HD 8950"},
    {{0x6646}, "AMD Radeon R9 M385", Revisions(0x80)},
    {{0x6646}, "AMD Radeon R9 M280X"},
    {{0x6647}, "AMD Radeon R9 M380", Revisions(0x80)},
    {{0x6647}, "AMD Radeon R9 M270X"},
    {{0x6649}, "AMD FirePro W5100"},
    {{0x6658}, "AMD Radeon R7 200"},
    {{0x665C}, "AMD Radeon HD 7700"},
    {{0x665D}, "AMD Radeon R7 200"},
    {{0x665F}, "AMD Radeon R7 300"},
    {{0x6660}, "AMD Radeon R5 M335", Revisions(0x81)},
    {{0x6660}, "AMD Radeon R5 M330", Revisions(0x83)},
    {{0x6660}, "AMD Radeon HD 8600M"},
    {{0x66AF}, "AMD Radeon VII"},
    {{0x6718}, "AMD Radeon HD 6970"},
    {{0x6738}, "AMD Radeon HD 6870"},
    {{0x6739}, "AMD Radeon HD 6850"},
    {{0x6798}, "AMD Radeon HD 7970"},
    {{0x6810}, "AMD Radeon HD 8800", Revisions(0x00)},
    {{0x6810}, "AMD Radeon R9 270"},
    {{0x6811}, "AMD Radeon HD 8800", Revisions(0x00)},
    {{0x6811}, "AMD Radeon R7 300"},
    {{0x6818, 0x6819}, "AMD Radeon HD 7800"},
    {{0x682D}, "AMD Radeon HD 7700M"},
    {{0x682F}, "AMD Radeon HD 7730M"},
    {{0x6837}, "AMD Radeon HD 7700"},
    {{0x683D}, "AMD Radeon HD 7700"},
    {{0x683F}, "AMD Radeon HD 7700"},
    {{0x6840}, "AMD Radeon HD 7600M"},
    {{0x687F}, "AMD Radeon RX Vega 64", Revisions(0xC0, 0xC1)},
    {{0x687F}, "AMD Radeon RX Vega 56", Revisions(0xC3)},
    {{0x687F}, "AMD Radeon RX Vega"},
    {{0x6898}, "ATI Radeon HD 5870"},
    {{0x6899}, "ATI Radeon HD 5850"},
    {{0x689C}, "ATI Radeon HD 5900"},
    {{0x689E}, "ATI Radeon HD 5830"},
    {{0x68B8}, "ATI Radeon HD 5770"},
    {{0x68BE}, "ATI Radeon HD 5750"},
    {{0x68C1}, "ATI Mobility Radeon HD 5650"},
    {{0x68D8}, "ATI Radeon HD 5670"},
    {{0x6938}, "ATI Radeon R9 380X"},
    {{0x6939}, "ATI Radeon R9 380"},
    {{0x6FDF}, "AMD Radeon RX 580 2048SP"},
    {{0x7188}, "ATI Mobility Radeon X2300"},
    {{0x71C0}, "ATI Radeon X1600"},
    {{0x731F}, "AMD Radeon RX 5700 XT", Revisions(0xC0, 0xC1)},
    {{0x731F}, "AMD Radeon RX 5700", Revisions(0xC4)},
    {{0x731F}, "AMD Radeon RX 5600 XT", Revisions(0xCA)},
    {{0x731F}, "AMD Radeon RX"},
    {{0x7340}, "AMD Radeon RX 5500M", Revisions(0xC1)},
    {{0x7340}, "AMD Radeon RX 5500 XT", Revisions(0xC5)},
    {{0x7340}, "AMD Radeon RX 5300", Revisions(0xCF)},
    {{0x7340}, "AMD Radeon RX 5500"},
    {{0x73BF}, "AMD Radeon RX 6800 XT", Revisions(0xC1)},
    {{0x73BF}, "AMD Radeon RX 6800", Revisions(0xC3)},
    {{0x73BF}, "AMD Radeon RX"},
    {{0x9440}, "ATI Radeon HD 4870"},
    {{0x9441}, "ATI Radeon HD 4870 X2"},
    {{0x9442}, "ATI Radeon HD 4850"},
    {{0x9443}, "ATI Radeon HD 4850 X2"},
    {{0x944C}, "ATI Radeon HD 4830"},
    {{0x9460}, "ATI Radeon HD 4890"},
    {{0x9490}, "ATI Radeon HD 4670"},
    {{0x9498}, "ATI Radeon HD 4650"},
    {{0x954F}, "ATI Radeon HD 4350"},
    {{0x9610}, "AMD Radeon HD 3200"},
    {{0x9644}, "AMD Radeon HD 6410D"},
    {{0x9802, 0x9803}, "AMD Radeon HD 6310"},
    {{0x9804, 0x9805}, "AMD Radeon HD 6250"},
    {{0x9900}, "AMD Radeon HD 7660G"},
    {{0x9901}, "AMD Radeon HD 7660D"},
    {{0x990B}, "AMD Radeon HD 8650G"},
    {{0x990C}, "AMD Radeon HD 8670D"},
    {{0x990D}, "AMD Radeon HD 8550G"},
    {{0x990E}, "AMD Radeon HD 8570D"},
    {{0x990F}, "AMD Radeon HD 8610G"},
    {{0x999A}, "AMD Radeon HD 8410G"},
    {{0x999B}, "AMD Radeon HD 8310G"},
    {{0x999C}, "AMD Radeon HD 8650D"},
    {{0x999D}, "AMD Radeon HD 8550D"},
};

constexpr float kKeep = -1.0f;
// IdentifyModel tests both markers for exact equality, which holds for the float because -1 is
// represented exactly.
constexpr int kKeepType = -1;

// "-" in a column leaves the adapter's field as it is.
struct AtiModelRow {
    IdSet<14> devices;
    // The family in the high 16 bits and the model in the low 16. It replaces the bare family code
    // that Init stored.
    int kind;
    const char* codeName;          // null: leave
    float process = kKeep;         // micrometres
    int memoryType = kKeepType;    // the memory-type code of the vendor library
    float power = kKeep;           // watts
    float temperatureOffset = kKeep;  // degrees C the sensor reads low
};
// The first matching row wins. Columns left off the end take the keep markers, so the row for
// 0x6740 sets kind, code name and process and touches nothing else.
constexpr AtiModelRow kAtiModels[] = {
    // devices                                  kind       code name   process  memory  power  offset
    {{{0x130F}, {0x1313}, {0x1316}}, 0x2120000, "Kaveri", kKeep, kKeepType, kKeep, 42},
    {{{0x15DD}, {0x15FF}}, 0x2150100, "Vega", 0.014f},
    {{{0x3150}, {0x3152}, {0x3154}, {0x5462}}, 0x2030180, "RV380", 0.13f},
    {{{0x4146}, {0x4E44}, {0x4E46}}, 0x2030000, "R300", 0.15f},
    {{{0x4148}, {0x4E48, 0x4E49}}, 0x2030050, "R350", 0.15f},
    {{{0x4150, 0x4152}, {0x4E51}}, 0x2030160, "RV360", 0.13f},
    {{{0x4155}}, 0x2030151, "RV351", 0.11f},
    {{{0x4744}, {0x4749}, {0x4750, 0x4752}, {0x4755}}, 0x2010000, nullptr, 0.5f},
    {{{0x4A49, 0x4A4A}, {0x4A4D}}, 0x2040020, "R420", 0.13f},
    {{{0x4B49, 0x4B4C}, {0x5D4D}}, 0x2040081, "R481", 0.13f},
    {{{0x4E4A}, {0x4E56}}, 0x2030060, "R360", 0.15f},
    {{{0x4E50}, {0x4E52}, {0x4E54}}, 0x2030150, "RV350", 0.11f},
    {{{0x5460, 0x5461}, {0x5464}}, 0x2030170, "RV370", 0.13f},
    {{{0x5549}, {0x554B}, {0x5550}, {0x5D48, 0x5D4A}}, 0x2040023, "R423", 0.13f},
    {{{0x554D, 0x554E}}, 0x2040030, "R430", 0.11f},
    {{{0x5551}, {0x564A, 0x564B}, {0x564F}, {0x5652, 0x5653}, {0x5E48}}, 0x2040110, "RV410", 0.11f},
    {{{0x5960}}, 0x2020180, "RV280", 0.15f},
    {{{0x5D4E}, {0x5D50}, {0x5D52}}, 0x2040080, "R480", 0.13f},
    {{{0x6658}}, 0x2120001, "Bonaire XTX", 0.028f, 8},
    {{{0x66AF}}, 0x2150100, "Vega 20", 0.007f, 12, 295},
    {{{0x6718}}, 0x20D0001, "Cayman", 0.04f, 8},
    {{{0x6738, 0x6739}}, 0x20C0007, "Barts", 0.04f, 8},
    {{{0x6740}}, 0x20C0008, "Whistler XT", 0.04f},
    {{{0x6798}}, 0x2110004, "Tahiti", 0.028f, 8},
    {{{0x67B0, 0x67B1}}, 0x2120002, "Hawaii", 0.028f, 8},
    {{{0x67B9}}, 0x2120002, "Hawaii XT", 0.028f, 8},
    {{{0x67EF}}, 0x2140003, "Baffin", 0.014f, 8, 75},
    {{{0x67FF}}, 0x2140001, "Polaris 21 XT", 0.014f, 8, 75},
    {{{0x6810}}, 0x2110006, "Pitcairn", 0.028f, 8, 180},
    {{{0x6860, 0x6863}, {0x6867}, {0x686C}}, 0x2150100, "Vega", 0.014f, 12},
    {{{0x6898, 0x6899}, {0x689C}, {0x689E}}, 0x20C0004, "Cypress", 0.04f, 8},
    {{{0x68B8}, {0x68BE}}, 0x20C0003, "Juniper", 0.04f},
    {{{0x68D8}}, 0x20C0002, "Redwood", 0.04f, 8},
    {{{0x6938}}, 0x2130002, "Antigua XT", 0.028f, 8},
    {{{0x6939}}, 0x2130001, "Tonga", 0.028f, 8},
    {{{0x694C}}, 0x2140001, "Polaris", 0.014f, 8},
    {{{0x699F}}, 0x2140002, "Lexa", 0.014f, 8, 50},
    {{{0x6FDF}}, 0x2140001, "Polaris", 0.014f, 8, 150},
    {{{0x7100, 0x7103}, {0x7105, 0x7106}, {0x7108, 0x710C}}, 0x2050020, "R520", 0.09f},
    {{{0x7140}, {0x7142, 0x7143}, {0x7145, 0x7147}, {0x7149, 0x714E}, {0x715E, 0x715F}, {0x7174}, {0x7180, 0x7181},
        {0x7183}, {0x7186, 0x7188}, {0x718A, 0x718D}, {0x7193}, {0x7196}, {0x719F}}, 0x2050115, "RV515", 0.09f},
    {{{0x718F}}, 0x2050116, "RV516", 0.08f},
    {{{0x71C0}, {0x71C2}, {0x71C4, 0x71C6}, {0x71CD, 0x71CE}, {0x71D4, 0x71D6}, {0x71DE}}, 0x2050130, "RV530", 0.09f},
    {{{0x71C1}, {0x71C3}, {0x71C7}}, 0x2050135, "RV535", 0.08f},
    {{{0x7210, 0x7211}}, 0x2050150, "RV550", 0.08f},
    {{{0x7240}, {0x7243, 0x724D}, {0x724F}, {0x7280}, {0x7291}, {0x7293}}, 0x2050080, "R580", 0.09f},
    {{{0x7300}}, 0x2130003, "Fiji", 0.028f, 12},
    {{{0x791E}}, 0x2040020, "RS690", 0.08f},
    {{{0x9400, 0x9403}, {0x9405}}, 0x2060000, "R600", 0.08f},
    {{{0x9440, 0x9443}, {0x944C}}, 0x2070170, "RV770", 0.055f},
    {{{0x9460}}, 0x2070190, "RV790", 0.055f},
    {{{0x9480}, {0x9488}, {0x9490}, {0x9498}, {0x949E}}, 0x2070130, "RV730", 0.055f},
    {{{0x94C1}, {0x94C3, 0x94C5}, {0x94C7, 0x94C9}, {0x94CC}}, 0x2060110, "RV610", 0.065f},
    {{{0x9501}, {0x9504, 0x9509}, {0x950F}, {0x9513}, {0x9515}, {0x9519}}, 0x2060170, "RV670", 0.055f},
    {{{0x9540}, {0x954F}}, 0x2070110, "RV710", 0.055f},
    {{{0x9581}, {0x9583}, {0x9586, 0x9589}, {0x958B}, {0x958D, 0x958F}}, 0x2060130, "RV630", 0.065f},
    {{{0x9590, 0x9591}, {0x9593}, {0x9595, 0x9599}, {0x959B}}, 0x2060135, "RV635", 0.055f},
    {{{0x95C0}, {0x95C5}, {0x95C7}, {0x95CC, 0x95CF}}, 0x2060120, "RV620", 0.055f},
    {{{0x95C2}, {0x95C4}}, 0x2060120, "RV620LE", 0.055f},
    {{{0x9610}, {0x9614}}, 0x2060110, "RS780", 0.055f},
    {{{0x9612}}, 0x2060110, "RS780M", 0.055f},
    {{{0x9640, 0x9645}, {0x9647, 0x9648}, {0x964A}}, 0x20C0000, "BeaverCreek", 0.032f},
    {{{0x9710}}, 0x2060080, "RS880", 0.055f},
    {{{0x9874}}, 0x2130000, "Carrizo", 0.028f},
    {{{0x9900}}, 0x20D0004, "Devastator"},
    {{{0x9901}}, 0x20D0004, "Devastator", kKeep, kKeepType, kKeep, 42},
    {{{0x67DF}}, 0x2140001, "Polaris", 0.014f, 8},
    {{{0x687F}}, 0x2150100, "Vega", 0.014f, 12},
    {{{0x731F}}, 0x2160003, "Navi", 0.007f, 14},
    {{{0x7340}}, 0x2160003, "Navi 14", 0.007f, 14},
    {{{0x73BF}}, 0x2170003, "Navi 21", 0.007f, 14},
};

// The chips sold under one device id, told apart by revision: the revision
// replaces the model row's code name and power.
struct AtiModelRevisionRow {
    int device;
    Revisions revisions;
    const char* codeName;
    // When left out, the keep marker still replaces the model row's power, so the adapter's
    // thermalDesignPower is not written at all.
    float power = kKeep;
};
// Device 0x7340 at revision 0xC5 becomes "Navi 14 XTX" with 130 W. At a revision with no row here
// it keeps "Navi 14" from kAtiModels, and the power is left alone.
constexpr AtiModelRevisionRow kAtiModelRevisions[] = {
    // device  revisions     code name        power
    {0x67DF, {0xC7},        "Polaris 10 XT", 150},
    {0x67DF, {0xE1},        "Polaris 30 XT", 225},
    {0x67DF, {0xE7},        "Polaris 20 XT", 185},
    {0x67DF, {0xEF},        "Polaris 20 XL", 150},
    {0x687F, {0xC0},        "Vega 10 XTX",   345},
    {0x687F, {0xC1},        "Vega 10 XT",    295},
    {0x687F, {0xC3},        "Vega 10 XL",    210},
    {0x731F, {0xC0},        "Navi 10 XTX",   225},
    {0x731F, {0xC1},        "Navi 10 XT",    225},
    {0x731F, {0xC4},        "Navi 10 XL",    180},
    {0x731F, {0xCA},        "Navi 10 XLE",   150},
    {0x731F, {0xD0, 0xD1},  "Navi 21"},
    {0x731F, {0xD3, 0xDF},  "Navi 21"},
    {0x7340, {0xC1},        "Navi 14 XTM",   85},
    {0x7340, {0xC3},        "Navi 14 XLM"},
    {0x7340, {0xC5},        "Navi 14 XTX",   130},
    {0x7340, {0xC7},        "Navi 14 XT",    110},
    {0x7340, {0xCF},        "Navi 14 XL",    100},
    {0x73BF, {0xC1},        "Navi 21 XT",    300},
    {0x73BF, {0xC3},        "Navi 21 XL",    250},
};

// ------------------------------------------------------------ kinds and registers

constexpr int kFamilyMask = static_cast<int>(0xFFFF0000u);
constexpr int kR600Family = 0x2060000;
constexpr int kR700Family = 0x2070000;
constexpr int kEvergreenFamily = 0x20C0000;
// This and the four kinds below are exact codes that kAtiModels assigns, and the clock readers
// compare against them. Changing one there without changing it here turns those readings off.
constexpr int kRS880 = 0x2060080;
constexpr int kRV630 = 0x2060130;
constexpr int kRV710 = 0x2070110;
constexpr int kRedwood = 0x20C0002;
constexpr int kCypress = 0x20C0004;

// Kind 0x2060130 gives 0x2060000, which equals kR600Family.
int Family(const CDisplayAdapter* adapter) { return adapter->kind & kFamilyMask; }
// The range takes in 0x20C0002, 0x20C0003 and 0x20C0004. The bare family code 0x20C0000 and Barts
// at 0x20C0007 lie outside, so their clocks are not read.
bool IsEvergreenPll(int kind) { return kind >= kRedwood && kind <= kCypress; }

// The temperature register selectors and the registers they name.
constexpr int kR600Selector = 0x4600;
// The selectors are codes kept in temperatureSelector, not register offsets; GetTemperature maps
// them to the status registers below.
constexpr int kR700Selector = 0x4700;
constexpr uint32_t kR600ThermalStatus = 0x7F4;
constexpr uint32_t kR700ThermalStatus = 0x730;
constexpr uint32_t kTemperatureMask = 0x1FF;  // 9-bit two's complement, degrees C

// R600 engine and memory PLLs: the dividers' low bits in the control
// register, their high bits in a second register.
constexpr uint32_t kR600EnginePll = 0x600, kR600EnginePllHigh = 0x7D4;
constexpr uint32_t kR600MemoryPll = 0x610, kR600MemoryPllHigh = 0x7D8;
// R700/Evergreen engine PLL: control, spread spectrum, feedback fraction.
constexpr uint32_t kSpllControl = 0x600, kSpllSpread = 0x604, kSpllFeedback = 0x608;
constexpr uint32_t kEvergreenMpll = 0x624;
constexpr uint32_t kConfigMemorySize = 0x5428;
constexpr uint32_t kMemoryControl = 0x2004;
constexpr uint32_t kR600MemoryChannels = 0x2408;
constexpr uint32_t kR700MemoryChannels = 0x2760;

// Computes reference * n / (m * p), with the kHz reference turned into MHz. Example for the R600
// family: a = 0x504, b = 0 and 27000 kHz give a raw n of 40, adjusted to 42, m = 2 and p = 1,
// hence 27 * 42 / 2 = 567 MHz.
double R600PllMHz(uint32_t a, uint32_t b, int referenceKHz, bool r600Family) {
    // Twelve bits in all: the low four bits of b on top of bits 5 to 12 of a.
    uint32_t n = ((b & 0xF) << 8) + ((a >> 5) & 0xFF);
    // The multiplier is made even in both cases, but in different directions. For the R600 family
    // 40 and 41 both become 42; otherwise 41 drops to 40 and 40 stays.
    n = r600Family ? (n | 1) + 1 : n & ~1u;
    // The stored reference divider is one less than the real one, so m is at least 1 and the
    // division below cannot hit zero.
    const uint32_t m = ((b & 0x70) << 4) + ((a >> 2) & 7) + 1;
    // Bit 24 switches the post divider on. Its two four-bit fields are each stored less one, hence
    // the 2 added to their sum; with the bit clear the output is undivided.
    const uint32_t p = (a & 0x1000000) ? ((a >> 20) & 0xF) + ((a >> 16) & 0xF) + 2 : 1;
    return double(referenceKHz) * n / 1000.0 / m / p;
}

int ReadR600Pll(CDisplayAdapter* adapter, uint32_t low, uint32_t high, int referenceKHz, float* mhz) {
    uint32_t a = 0, b = 0;
    // Both halves are needed for the dividers. If either read fails, mhz is left as it was and the
    // caller gets 0.
    if (!adapter->ReadMMIO32(low, &a) || !adapter->ReadMMIO32(high, &b)) return 0;
    *mhz = static_cast<float>(R600PllMHz(a, b, referenceKHz, Family(adapter) == kR600Family));
    return 1;
}

// The fractional feedback divider counts in 1/16384.
int ReadSpll(CDisplayAdapter* adapter, float* mhz) {
    // Example: control 0x200000 and feedback 0xC8000 (819200) with a 27000 kHz reference give m =
    // 1, n = 819200 and p = 2, hence 27 * 819200 / 2 / 16384 = 675 MHz.
    uint32_t r0 = 0, r1 = 0, r2 = 0;
    if (!adapter->ReadMMIO32(kSpllControl, &r0) || !adapter->ReadMMIO32(kSpllSpread, &r1) ||
        !adapter->ReadMMIO32(kSpllFeedback, &r2))
        return 0;
    // Bits 4 to 9 hold the reference divider less one, so m runs from 1 to 64.
    const uint32_t m = ((r0 >> 4) & 0x3F) + 1;
    // A 26-bit fixed-point number whose low 14 bits are the fraction, which is why the result is
    // divided by 16384 at the end.
    const uint32_t n = r2 & 0x3FFFFFF;
    uint32_t p = 1;
    // RV710 keeps p at 1. For the other kinds a nonzero field in bits 20 to 26 is the divider
    // itself; failing that, bit 2 selects the sum of two fields that are each stored less one.
    // With neither, p also stays 1, so it is never zero.
    if (adapter->kind != kRV710) {
        if (r0 & 0x7F00000)
            p = (r0 >> 20) & 0x7F;
        else if (r0 & 4)
            p = ((r0 >> 16) & 0xF) + ((r0 >> 12) & 0xF) + 2;
    }
    *mhz = static_cast<float>(adapter->coreReferenceClock / 1000.0 / m * n / p / 16384.0);
    return 1;
}

// Codes 1 to 4 stand for two to that power; 0 and the codes above 4 mean no division.
int EvergreenPostDivider(uint32_t code) {
    switch (code) {
        case 1: return 2;
        case 2: return 4;
        case 3: return 8;
        case 4: return 16;
        default: return 1;
    }
}
// Unlisted codes, 0 among them, divide by 1. The result is never 0, which the integer division in
// ReadEvergreenMpll depends on.
int EvergreenReferenceDivider(uint32_t code) {
    switch (code) {
        case 16: case 18: return 2;
        case 17: case 19: return 3;
        case 20: return 4;
        case 21: return 5;
        default: return 1;
    }
}
// Codes from 3 up stand for themselves. Below that, 1 becomes 3, and 0 and 2 become 2, so the
// value is at least 2.
uint32_t EvergreenFeedbackHigh(uint32_t code) {
    if (code == 1) return 3;
    return code >= 3 ? code : 2;
}

// Example: v = 0x14 with a memory reference of 25000 kHz gives both dividers 1 and feedback 20 <<
// 3 = 160, hence 2 * 160 * 25 * 0.0625 = 500 MHz.
int ReadEvergreenMpll(CDisplayAdapter* adapter, float* mhz) {
    uint32_t v = 0;
    if (!adapter->ReadMMIO32(kEvergreenMpll, &v)) return 0;
    // The reference in whole MHz, divided as the integer it is.
    const uint32_t ref = static_cast<uint32_t>(adapter->memoryReferenceClock) / 1000;
    // Whole-number division also applies to ref / c below: a 27 MHz reference with divider 2
    // counts as 13, not 13.5. Moving that step to floating point would change the reported clock.
    const int b = EvergreenPostDivider((v >> 17) & 7);
    const uint32_t c = static_cast<uint32_t>(EvergreenReferenceDivider((v >> 7) & 0x1F));
    // The shift is done before the or, so only the high part from bits 0 to 6 is moved up by
    // three.
    const uint32_t feedback = ((v >> 12) & 0x1F) | EvergreenFeedbackHigh(v & 0x7F) << 3;
    *mhz = static_cast<float>(2.0 * feedback * (ref / c) / b * 0.0625);
    return 1;
}

// ------------------------------------------------------------ the video BIOS

constexpr uint32_t kBiosSignature = 0xAA55;   // bytes 55 AA
constexpr uint32_t kAtomSignature = 0x4D4F5441;  // "ATOM"
constexpr uint32_t kBiosRomHeader = 0x48;     // pointer to the ROM header (legacy: the table list)
// The first offset counts from the table list that the word at kBiosRomHeader points to, the
// second from the PLL block found through it.
constexpr uint32_t kLegacyPllPointer = 48, kLegacyReferenceClock = 38;
constexpr uint32_t kLegacyMaxPointer = 0x6FFF;
// The accepted span is thus 110 kHz to 99990 kHz.
constexpr int kLegacyMinClock = 11, kLegacyMaxClock = 9999;  // 10 kHz units
// The signature and the master data pointer are counted from the ROM header, the firmware
// information pointer from the master data table, and the two clock words below from the firmware
// information itself.
constexpr uint32_t kAtomSignatureAt = 4, kAtomMasterData = 32, kAtomFirmwareInfo = 12;
constexpr uint32_t kAtomReferenceClock = 82, kAtomEvergreenMemoryReference = 84;  // 10 kHz units

// The primary adapter's image in the legacy option-ROM area.
class PhysicalVideoBios : public CVideoBios {
public:
    explicit PhysicalVideoBios(uint32_t base) : base_(base) {}
    // Offsets are relative to the image base, so the BIOS parsers work the same at either address.
    // Without a driver, or when the read fails, it returns 0 and leaves value unchanged.
    int ReadDword(uint32_t offset, uint32_t* value) override {
        CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
        DWORD v = 0;
        if (!driver || !driver->ReadPhysicalDword(0, base_ + offset, 0, &v)) return 0;
        *value = v;
        return 1;
    }

private:
    uint32_t base_;
};

bool HasSignature(PhysicalVideoBios* bios) {
    uint32_t w = 0;
    return bios->ReadWord(0, &w) && w == kBiosSignature;
}

// At 0xC0000, else at 0xE0000 (boards that shadow it there); null for none.
std::unique_ptr<PhysicalVideoBios> LocateVideoBios() {
    // The order is the preference: 0xE0000 is tried only when 0xC0000 cannot be read or lacks the
    // signature.
    for (uint32_t base : {0xC0000u, 0xE0000u}) {
        auto bios = std::make_unique<PhysicalVideoBios>(base);
        if (HasSignature(bios.get())) return bios;
    }
    return nullptr;
}

// Writes the adapter's clocks only after a successful lookup, so the defaults from Init survive a
// missing image or an unusable table.
void ReadReferenceClocks(CDisplayAdapter* adapter, Clocks clocks, CVideoBios* bios) {
    if (!bios) return;
    switch (clocks) {
        case Clocks::None: return;
        case Clocks::LegacyCore:
        case Clocks::LegacyBoth: {
            const int ref = LegacyReferenceClock(bios);
            if (ref < 0) return;
            adapter->coreReferenceClock = ref;
            // LegacyCore stops short of this and leaves the memory reference at its default.
            if (clocks == Clocks::LegacyBoth) adapter->memoryReferenceClock = ref;
            return;
        }
        case Clocks::Atom:
        case Clocks::AtomEvergreen: {
            const AtomReferenceClocks atom = ReadAtomReferenceClocks(bios);
            if (atom.reference < 0) return;
            adapter->coreReferenceClock = adapter->memoryReferenceClock = atom.reference;
            // Has to follow the joint assignment above, which would otherwise overwrite the
            // separate memory value.
            if (clocks == Clocks::AtomEvergreen) adapter->memoryReferenceClock = atom.evergreenMemoryReference;
            return;
        }
    }
}

const AtiFamilyRow* FindFamily(int device) {
    for (const AtiFamilyRow& row : kAtiFamilies)
        if (row.devices.Has(device)) return &row;
    return nullptr;
}

// The register file answers the thermal status only where the sensor is
// wired; a reading of 0 in the low nine bits means no sensor.
void ProbeTemperatureSelector(CDisplayAdapter* adapter) {
    // -1 means that no sensor has been chosen yet; a selector already set is kept.
    if (adapter->temperatureSelector != -1) return;
    uint32_t v = 0;
    // Needs the final kind, since the family picks the register to try. Adapters of other families
    // keep -1, and GetTemperature then returns 0 for them.
    if (Family(adapter) == kR600Family) {
        if (adapter->ReadMMIO32(kR600ThermalStatus, &v) && (v & kTemperatureMask))
            adapter->temperatureSelector = kR600Selector;
    } else if (Family(adapter) == kR700Family) {
        if (adapter->ReadMMIO32(kR700ThermalStatus, &v) && (v & kTemperatureMask))
            adapter->temperatureSelector = kR700Selector;
    }
}

}  // namespace

// ------------------------------------------------------------ table lookups

int AtiFamilyOf(int device) {
    const AtiFamilyRow* row = FindFamily(device);
    // 0 is not a family code in the table, so it marks an id that has no row.
    return row ? row->family : 0;
}

// Both the id and the revision must match. Null tells Init to leave the adapter's present name
// alone.
const char* AtiMarketingName(int device, int revision) {
    for (const AtiNameRow& row : kAtiNames)
        if (row.devices.Has(device) && row.revisions.Has(revision)) return row.name;
    return nullptr;
}

// ------------------------------------------------------------ BIOS tables

int CVideoBios::ReadWord(uint32_t offset, uint32_t* value) {
    // Reads four bytes and keeps the low two, which on little-endian data are the word at the
    // offset itself. An implementation therefore has to supply ReadDword alone.
    uint32_t v = 0;
    if (!ReadDword(offset, &v)) return 0;
    *value = v & 0xFFFF;
    return 1;
}

// Follows two pointers, from the header word to the table list and from there to the PLL block,
// and returns the reference in kHz, or -1 as soon as one step fails.
int LegacyReferenceClock(CVideoBios* bios) {
    uint32_t tables = 0, pll = 0, clock = 0;
    // The range test drops a null pointer as well as the 0xFFFF that blank memory gives, before
    // either is used as an offset.
    if (!bios->ReadWord(kBiosRomHeader, &tables) || tables < 1 || tables > kLegacyMaxPointer) return -1;
    if (!bios->ReadWord(tables + kLegacyPllPointer, &pll) || pll < 1 || pll > kLegacyMaxPointer) return -1;
    if (!bios->ReadWord(pll + kLegacyReferenceClock, &clock)) return -1;
    // Guards against a word that is no clock at all, such as 0 or 0xFFFF.
    if (static_cast<int>(clock) < kLegacyMinClock || static_cast<int>(clock) > kLegacyMaxClock) return -1;
    // From 10 kHz units to kHz: a stored 2700 becomes 27000.
    return static_cast<int>(clock) * 10;
}

// Goes from the ROM header to the master data table, then to the firmware information, and reads
// the clocks there. If a step fails before the core reference is read, the result keeps its
// initial values.
AtomReferenceClocks ReadAtomReferenceClocks(CVideoBios* bios) {
    AtomReferenceClocks out;
    uint32_t header = 0, signature = 0, master = 0, info = 0, ref = 0, memory = 0;
    // The signature is checked before other header fields are followed, because in a legacy image
    // the same word points to a different table.
    if (!bios->ReadWord(kBiosRomHeader, &header) || !bios->ReadDword(header + kAtomSignatureAt, &signature) ||
        signature != kAtomSignature)
        return out;
    if (!bios->ReadWord(header + kAtomMasterData, &master) || !bios->ReadWord(master + kAtomFirmwareInfo, &info) ||
        !bios->ReadWord(info + kAtomReferenceClock, &ref))
        return out;
    // A core word of 2700 becomes 27000 kHz. The memory word is also scaled by 10 and then
    // quartered, so 10000 becomes 100000 and ends as 25000 kHz.
    out.reference = static_cast<int>(ref) * 10;
    // Without the next word the Evergreen memory reference stays the core's.
    out.evergreenMemoryReference = bios->ReadWord(info + kAtomEvergreenMemoryReference, &memory)
                                       ? static_cast<int>(memory * 10) >> 2
                                       : out.reference;
    return out;
}

// ------------------------------------------------------------ the API

ATI_DirectIO_DisplayAPI::ATI_DirectIO_DisplayAPI() : CDisplayAPI(DISPLAYAPI_ATI_IO) {
    FormatString(name, sizeof name, "%s", "ATI I/O");
}

// Works in two passes: the first takes and identifies the adapters, the second looks for
// temperature sensors. Returns 1 when at least one adapter was taken, otherwise 0.
int ATI_DirectIO_DisplayAPI::Init() {
    CDisplayInterface* display = ZARVOSDK::GetInstance()->GetDisplayInterface();
    if (!display) return 0;
    int found = 0;
    // Kept apart from the pointer because a null bios can also mean that the search ran and found
    // nothing; without the flag each further adapter would repeat it.
    bool located = false;
    std::unique_ptr<PhysicalVideoBios> bios;
    CTListIterator<CDevice> it(display->adapters);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* adapter = static_cast<CDisplayAdapter*>(d);
        CPCIDevice* pci = adapter->GetPCIDevice();
        // The null test on pci comes before GetFunction, so an adapter without a PCI device is
        // skipped and not dereferenced. Functions other than 0 are passed over.
        if (adapter->GetVendorID() != kAtiVendor || !pci || pci->GetFunction() != 0) continue;
        // If the window cannot be opened, the old value stays and the adapter is still taken,
        // since the id tables need no registers.
        if (CMemoryIOSpace* window = OpenBarWindow(pci, kRegisterBar)) adapter->registerWindow = window;
        // Must come before ReadReferenceClocks, which overwrites these values only when it
        // succeeds.
        adapter->coreReferenceClock = adapter->memoryReferenceClock = kDefaultReferenceKHz;
        adapter->AddAPI(this, -1);
        // A fallback for ids that no table knows. The family and model rows below replace kind
        // whatever it held before.
        if (adapter->kind == -1) adapter->kind = static_cast<int>(ADAPTER_AMD);
        found = 1;
        if (!located) {
            // Searched for when the first matching adapter turns up, then shared by the others in
            // this pass.
            bios = LocateVideoBios();
            located = true;
        }
        const int device = adapter->GetDeviceID();
        if (const AtiFamilyRow* family = FindFamily(device)) {
            adapter->kind = family->family;
            ReadReferenceClocks(adapter, family->clocks, bios.get());
        }
        if (const char* marketing = AtiMarketingName(device, adapter->GetRevisionID())) adapter->SetName(marketing);
        // These are the Vega 20 and Vega 10 ids. Their BAR5 window goes into a field of its own
        // and does not replace the BAR2 window.
        if (device == 0x66AF || device == 0x687F)
            if (CMemoryIOSpace* window = OpenBarWindow(pci, kVegaRegisterBar)) adapter->secondWindow = window;
        // Comes after the family step, which would otherwise reset kind to the bare family code
        // and hide the model from the clock readers.
        IdentifyModel(adapter);
    }
    // The thermal registers are probed only once every adapter has its kind.
    CTListIterator<CDevice> taken(display->adapters);
    for (CDevice* d = taken.First(); d; d = taken.Next()) {
        auto* adapter = static_cast<CDisplayAdapter*>(d);
        // The entry added in the first pass marks the adapters taken here, so the vendor and
        // function tests need not be repeated.
        if (adapter->FindAPIEntry(this)) ProbeTemperatureSelector(adapter);
    }
    return found;
}

// Looks up the model row by id, lets a revision row replace code name and power, and then writes
// to the adapter. An id without a model row changes nothing: 0x7284 keeps the family kind
// 0x2050000.
void ATI_DirectIO_DisplayAPI::IdentifyModel(CDisplayAdapter* adapter) {
    const int device = adapter->GetDeviceID();
    const AtiModelRow* row = nullptr;
    for (const AtiModelRow& r : kAtiModels)
        if (r.devices.Has(device)) {
            row = &r;
            break;
        }
    // Leaving here also skips the revision table, so a revision row has no effect unless its
    // device has a model row too.
    if (!row) return;
    const char* codeName = row->codeName;
    float power = row->power;
    const int revision = adapter->GetRevisionID();
    // Device 0x687F at revision 0xC3 starts as "Vega" without a power figure and leaves this loop
    // as "Vega 10 XL" with 210 W.
    for (const AtiModelRevisionRow& r : kAtiModelRevisions)
        if (r.device == device && r.revisions.Has(revision)) {
            codeName = r.codeName;
            power = r.power;
            break;
        }
    adapter->kind = row->kind;
    if (codeName) adapter->SetCodeName(codeName);
    if (row->process != kKeep) adapter->process = row->process;
    if (row->memoryType != kKeepType) adapter->memoryType = row->memoryType;
    // Tests the local copy and not row->power, because a revision row may have replaced it.
    if (power != kKeep) adapter->thermalDesignPower = power;
    if (row->temperatureOffset != kKeep) adapter->temperatureOffset = row->temperatureOffset;
}

// Only channel 0 exists. The register follows from the selector that ProbeTemperatureSelector
// stored, and the raw reading is returned without adding temperatureOffset.
int ATI_DirectIO_DisplayAPI::GetTemperature(CDisplayAdapter* adapter, int channel, float* celsius) {
    if (channel != 0) return 0;
    uint32_t reg;
    if (adapter->temperatureSelector == kR600Selector)
        reg = kR600ThermalStatus;
    else if (adapter->temperatureSelector == kR700Selector)
        reg = kR700ThermalStatus;
    else
        return 0;
    uint32_t v = 0;
    if (!adapter->ReadMMIO32(reg, &v)) return 0;
    // Bit 8 is the sign, worth -256: a field of 0x1F6 gives 246 - 256 = -10, while 0x032 gives 50.
    int t = static_cast<int>(v & 0xFF);
    if (v & 0x100) t -= 256;
    *celsius = static_cast<float>(t);
    return 1;
}

// Chooses the PLL layout by exact kind, not by family, so an R600 such as RV670 returns 0. The
// unnamed parameters are ignored and their targets are not written.
int ATI_DirectIO_DisplayAPI::GetGraphicsClock(CDisplayAdapter* adapter, int, float* mhz, float*, float*) {
    const int kind = adapter->kind;
    if (kind == kRS880 || kind == kRV630)
        return ReadR600Pll(adapter, kR600EnginePll, kR600EnginePllHigh, adapter->coreReferenceClock, mhz);
    if (kind == kRV710 || IsEvergreenPll(kind)) return ReadSpll(adapter, mhz);
    return 0;
}

// Covers fewer kinds than GetGraphicsClock: RS880 and RV710 have an engine clock reading but
// return 0 here.
int ATI_DirectIO_DisplayAPI::GetMemoryClock(CDisplayAdapter* adapter, int, float* mhz, float*, float*) {
    const int kind = adapter->kind;
    if (kind == kRV630)
        return ReadR600Pll(adapter, kR600MemoryPll, kR600MemoryPllHigh, adapter->memoryReferenceClock, mhz);
    if (IsEvergreenPll(kind)) return ReadEvergreenMpll(adapter, mhz);
    return 0;
}

int ATI_DirectIO_DisplayAPI::GetMemorySize(CDisplayAdapter* adapter, int* megabytes) {
    const int family = Family(adapter);
    // A register value of 0x20000000 on R600 or R700 is shifted right by 20 to give 512 MB; the
    // Evergreen value is passed on as it stands.
    const bool bytes = family == kR600Family || family == kR700Family;  // R600/R700 count bytes, Evergreen MB
    // The Evergreen kinds in kAtiModels, such as 0x20C0007, reduce to the family code under this
    // mask. Cayman at 0x20D0001 does not, and so gets 0.
    if (!bytes && (adapter->kind & static_cast<int>(0xFFFFF000u)) != kEvergreenFamily) return 0;
    uint32_t v = 0;
    // All ones: the register file does not answer (the chip is off the bus).
    if (!adapter->ReadMMIO32(kConfigMemorySize, &v) || v == 0xFFFFFFFFu) return 0;
    *megabytes = static_cast<int>(bytes ? v >> 20 : v);
    return 1;
}

int ATI_DirectIO_DisplayAPI::GetMemoryBusWidth(CDisplayAdapter* adapter, int* bits) {
    const int family = Family(adapter);
    if (family != kR600Family && family != kR700Family) return 0;
    uint32_t control = 0;
    if (!adapter->ReadMMIO32(kMemoryControl, &control)) return 0;
    // The two-bit code gives 32, 64, 128 or 256 bits. A code of 2 is 128, or 256 once the
    // dual-channel bit doubles it.
    int width = 32 << ((control >> 12) & 3);
    // The dual-channel bit: R600 keeps it in bit 7, R700 in bit 8 of its register.
    uint32_t channels = 0;
    // A failed read of the channel register counts as a clear bit: the undoubled width is still
    // reported as a success.
    if (family == kR600Family ? adapter->ReadMMIO32(kR600MemoryChannels, &channels) && (channels & 0x80)
                              : adapter->ReadMMIO32(kR700MemoryChannels, &channels) && (channels & 0x100))
        width *= 2;
    *bits = width;
    return 1;
}

// Each call makes a new heap object, and the caller takes charge of it. Init registers that very
// pointer with the adapters, so it must stay alive while they use it.
CDisplayAPI* NewATIDirectIODisplayAPI() { return new ATI_DirectIO_DisplayAPI; }
