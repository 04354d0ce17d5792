// The display interface on simulated boards: adapters from public PCI dumps
// compared with lspci, the vendor rule and card makers against the public
// PCI id list, the vendor APIs Init creates, a second Init, and the lookups.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

#include "sdk/core/sensor.h"
#include "tests/chipset/pci_ids.h"
#include "tests/display/display_machine.h"
#include "tests/pci/fixture.h"

namespace {

using displaytest::Board;

// The block of one function in a dump, retitled to another location (a
// function of another PCI segment moved to segment 0).
std::string FunctionBlock(const std::string& dumpPath, const std::string& title, const std::string& newTitle) {
    // A dump that cannot be opened, or one without the title, gives a text of a single newline
    // rather than an error, so a wrong path shows up later as a board without the expected
    // adapter.
    std::ifstream in(dumpPath);
    std::string line, out;
    bool inside = false;
    while (std::getline(in, line)) {
        // Comparing at position 0 accepts the title only as the start of a line. What follows the
        // title on that line is kept, so the device description survives the move to the new
        // location.
        if (!inside && line.rfind(title, 0) == 0) {
            inside = true;
            out += newTitle + line.substr(title.size()) + "\n";
            continue;
        }
        // Dumps separate functions by a blank line, so the first one after the title ends the
        // block and the functions behind it stay out.
        if (inside && line.empty()) break;
        if (inside) out += line + "\n";
    }
    // The added newline restores the blank line on which the loop stopped, so the block ends as it
    // does in a whole dump.
    return out + "\n";
}

// Returns the path of a new file under /tmp, or an empty string when none can be created. The
// caller removes the file.
std::string WriteTemp(const std::string& text) {
    char path[] = "/tmp/kelo-display-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    // mkstemp replaces the X's in the array and creates the file. The descriptor is not needed
    // after that, because the stream below opens the file again by its path.
    close(fd);
    std::ofstream(path) << text;
    return path;
}

// One expected display function. Two rows may name the same dump, as the P8010 rows do for
// functions 0 and 1 of one device. The name "matrox" is no dump file but the block the test cuts
// out itself.
struct DumpCase {
    const char* dump;
    const char* location;    // the display function, bb:dd.f
    const char* cardVendor;  // the library's text for its subsystem ids
    const char* name;        // the vendor rule's name ("": left to the APIs)
};
constexpr DumpCase kDumps[] = {
    // dump                  location   card vendor                          name
    {"tree-asus-p6t6",      "06:00.0", "EVGA Corp.",                        ""},
    {"tree-fujitsu-p8010",  "00:02.0", "0x10CF (0x13FE)",                   ""},
    {"tree-fujitsu-p8010",  "00:02.1", "0x10CF (0x13FE)",                   ""},
    {"cap-rebar",           "09:00.0", "Advanced Micro Devices Inc. (AMD)", ""},
    {"cap-exp-lnkcap2",     "02:00.0", "Lenovo",                            ""},
    {"cap-pasid-pri",       "00:02.0", "Intel Corporation",                 ""},
    // Revision 0x85: the G450 shrink of the 0x525 die.
    {"matrox",              "62:00.0", "0x1014 (0x0233)",                   "Matrox G450 AGP"},
};

// Pairs of PCI vendor id and the top byte of the adapter's kind, in place. A vendor that is not
// listed here has no check of its kind in the dump test.
constexpr int kKindByVendor[][2] = {{0x10DE, 0x1000000}, {0x8086, 0x4000000}, {0x1002, 0x2000000},
                                    {0x102B, 0x8000000}};

TEST(DisplayInterface, DumpsGiveOneAdapterPerDisplayFunctionOfLspci) {
    // The Matrox card sits in segment 1 of its dump. Its block alone is rewritten as 62:00.0,
    // which makes a one-function board that lspci and the simulated machine can both read.
    const std::string matrox = WriteTemp(FunctionBlock(pcitest::DumpPath("PCI-X-bridges-and-domains"),
                                                       "0001:62:00.0", "62:00.0"));
    ASSERT_FALSE(matrox.empty());
    // The set folds rows that share a dump, so each board is built once and all its rows are
    // checked in that single pass.
    std::set<std::string> dumps;
    for (const DumpCase& c : kDumps) dumps.insert(c.dump);
    for (const std::string& dump : dumps) {
        SCOPED_TRACE(dump);
        const std::string path = dump == "matrox" ? matrox : pcitest::DumpPath(dump);
        std::vector<pcitest::LspciFunction> listed = pcitest::RunLspci(path);
        if (listed.empty()) GTEST_SKIP() << "lspci is missing";
        Board board(path);
        ASSERT_TRUE(board.Ready()) << board.Error();
        CDisplayInterface* display = board.Create(1);
        ASSERT_NE(display, nullptr);

        int expected = 0;
        for (const auto& f : listed) {
            // lspci's class here is base class and subclass in 16 bits, so 0x0300 and 0x0380 both
            // shift down to 3, the display base class. The low byte is compared with the header's
            // subclass further down.
            if ((f.classCode >> 8) != 3) continue;
            ++expected;
            SCOPED_TRACE(f.Location());
            CDisplayAdapter* a = display->FindAdapterByLocation(f.bus, f.device, f.function);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->GetVendorID(), f.vendor);
            EXPECT_EQ(a->GetDeviceID(), f.deviceId);
            EXPECT_EQ(a->GetRevisionID(), f.revision);
            EXPECT_EQ(a->subsystemVendorID, f.subsystemVendor);
            EXPECT_EQ(a->subsystemID, f.subsystemId);
            EXPECT_EQ(a->GetPCIDevice()->GetCommonHeader()->subClass, f.classCode & 0xFF);
            // The vendor byte; the direct-I/O APIs add the generation below it.
            for (const auto& kv : kKindByVendor)
                if (kv[0] == f.vendor) {
                    // The mask keeps bits 24 to 31: a kind such as 0x10A0102 becomes 0x1000000,
                    // the NVIDIA entry. The cast makes both operands int, so the comparison stays
                    // signed like the kind itself.
                    EXPECT_EQ(a->kind & static_cast<int>(0xFF000000u), kv[1]);
                }
            for (const DumpCase& c : kDumps) {
                // The location is searched as a substring, so a row still matches if the text from
                // Location() carries more than bb:dd.f.
                if (dump != c.dump || f.Location().find(c.location) == std::string::npos) continue;
                EXPECT_STREQ(a->GetCardVendor(), c.cardVendor);
                EXPECT_STREQ(a->GetName(), c.name);
            }
            // No API answers yet: one level, the current-clocks entry unset.
            EXPECT_EQ(a->GetLevelCount(), 1);
            EXPECT_EQ(a->GetCurrentClocksLevel()->clocks.memory, -1.0f);
        }
        // The loop shows that lspci's display functions have adapters. The equal count shows the
        // reverse, that no adapter exists which lspci does not list.
        EXPECT_EQ(display->GetAdapterCount(), expected);
        // Without this a dump that lists no display function would pass with nothing compared.
        EXPECT_GT(expected, 0);
    }
    unlink(matrox.c_str());
}

// ------------------------------------------------------------ the tables against pci.ids

struct ModelVendor {
    // A vendor whose models the rule names, with the fallback text that tells a listed device from
    // an unlisted one.
    int vendor;
    const char* adapterName;  // what an unlisted device of the vendor is called
};
constexpr ModelVendor kModelVendors[] = {
    {0x1013, "Cirrus Logic Adapter"}, {0x102B, "Matrox Adapter"},      {0x10EA, "Intergraphics Adapter"},
    {0x121A, "3Dfx Graphics Adapter"}, {0x18CA, "XGI Adapter"},        {0x1D17, "Zhaoxin Adapter"},
    {0x5333, "S3 Graphics Adapter"},
};

// Runs the rule over all devices the public list has for these vendors and counts the names that
// differ from the fallback. A rule entry with an id unknown to the list is never reached, so the
// count falls short of 45.
TEST(DisplayInterface, EveryModelIdOfTheVendorRuleIsInThePciIdList) {
    const auto ids = chipsettest::ReadPciIds();
    if (ids.empty()) GTEST_SKIP() << "no pci.ids";
    int named = 0;
    for (const ModelVendor& v : kModelVendors) {
        // The assertion stops the test before at(), which throws for a vendor that is missing from
        // the list.
        ASSERT_TRUE(ids.count(v.vendor)) << std::hex << v.vendor;
        for (int device : ids.at(v.vendor)) {
            // A new adapter for each device keeps the name of the previous one from being counted
            // again. Its revision stays unknown, which is enough here: the two names that depend
            // on a revision have their own edge cases.
            CDisplayAdapter a;
            a.vendorID = v.vendor;
            a.deviceID = device;
            EXPECT_EQ(ApplyDisplayVendorRule(&a), 0u);
            if (std::string(a.GetName()) != v.adapterName) ++named;
        }
    }
    // The rule names 45 device ids; each of them is a device the list knows.
    EXPECT_EQ(named, 45);
}

// The vendor names of the list: id -> name.
std::map<int, std::string> PciVendorNames() {
    // An unreadable list gives an empty map, which the caller takes as the reason to skip.
    std::map<int, std::string> out;
    std::ifstream in(chipsettest::kPciIds);
    std::string line;
    while (std::getline(in, line)) {
        // The device classes follow the vendors and must not be read: "C 03  Display controller"
        // also starts with a hex digit and has two spaces at position 4, so it would be stored as
        // vendor 0xC.
        if (line.rfind("C ", 0) == 0) break;
        // A vendor line is four hex digits, two spaces and the name: "10de  NVIDIA Corporation"
        // gives 0x10DE. Device lines start with a tab and comments with a hash sign, so the digit
        // test drops both. More than six characters means that the name is not empty.
        if (line.size() > 6 && std::isxdigit(static_cast<unsigned char>(line[0])) && line.compare(4, 2, "  ") == 0)
            out[std::stoi(line.substr(0, 4), nullptr, 16)] = line.substr(6);
    }
    return out;
}

// Reduces a name to lower-case letters and digits, so that case, spaces and punctuation do not
// matter in the comparison. The casts are needed because the character functions are undefined for
// negative char values.
std::string Letters(const std::string& s) {
    std::string out;
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Walks the public list rather than the maker table, so a maker whose id the list lacks is not
// counted and the total of known makers comes out too low.
TEST(DisplayInterface, CardMakersAreTheMakersThePciIdListNames) {
    const auto names = PciVendorNames();
    if (names.empty()) GTEST_SKIP() << "no pci.ids";
    int known = 0;
    std::set<int> differ;
    for (const auto& [id, listed] : names) {
        // A null pointer is the answer for an id without a maker text, which is the case for most
        // of the list.
        const char* maker = CardVendorName(id);
        if (!maker) continue;
        ++known;
        // The maker's first word appears in the list's name.
        std::string first = maker;
        // "EVGA Corp." is cut to "EVGA". A name of one word has no separator, and substr with npos
        // then keeps it whole.
        first = first.substr(0, first.find_first_of(" ,"));
        if (Letters(listed).find(Letters(first)) == std::string::npos) differ.insert(id);
    }
    EXPECT_EQ(known, 43);
    // The cards' own brands, where the list names the company behind them.
    EXPECT_EQ(differ, (std::set<int>{0x10B0, 0x1B4C}));
}

// ------------------------------------------------------------ edge cases of Init

struct Fn {
    // One simulated PCI function. The ids are packed as in configuration space: 0x0A6510DE is
    // device 0x0A65 of vendor 0x10DE, and 0x030000A2 is class 0x030000 with revision 0xA2.
    const char* at;
    uint32_t id;        // device << 16 | vendor
    uint32_t classRev;  // class << 8 | revision
    uint32_t subsystem = 0;
    uint8_t headerType = 0;  // 0x80: a multi-function device
};

// One board and what Init must make of it. The row's flags go to Create: with 1 the vendor
// libraries are asked as well, with 0 they are left out, as the NVIDIA and AMD pairs of rows show.
struct EdgeCase {
    const char* what;
    std::vector<Fn> functions;
    int flags;
    std::vector<int> asked;  // the API ids Init asks, in order
    // Here 0 means that no adapter is expected at all, while -1 belongs to an adapter whose vendor
    // has no kind.
    int kind;                // of the first adapter
    const char* name;
    const char* cardVendor;
};

// The rows pin limits from both sides where there are any: revisions 0x7F and 0x80 part the G400
// from the G450, and subsystem vendors 0 and 0xFFFF both count as absent.
const EdgeCase kEdgeCases[] = {
    {"ASPEED gets its kind and its API", {{"05:00.0", 0x20001A03, 0x03000041}}, 1,
     {DISPLAYAPI_D3D, DISPLAYAPI_ASPEED_IO}, 0x10000000, "", ""},
    {"two NVIDIA adapters: each API once", {{"01:00.0", 0x0A6510DE, 0x030000A2}, {"02:00.0", 0x0A6510DE, 0x030000A2}}, 1,
     {DISPLAYAPI_D3D, DISPLAYAPI_NVIDIA_IO, DISPLAYAPI_NVAPI}, 0x1000000, "", ""},
    {"NVIDIA without the vendor libraries", {{"01:00.0", 0x0A6510DE, 0x030000A2}}, 0,
     {DISPLAYAPI_D3D, DISPLAYAPI_NVIDIA_IO}, 0x1000000, "", ""},
    {"AMD with the vendor libraries", {{"01:00.0", 0x73001002, 0x030000CA}}, 1,
     {DISPLAYAPI_D3D, DISPLAYAPI_ATI_IO, DISPLAYAPI_ADL}, 0x2000000, "", ""},
    {"AMD without the vendor libraries", {{"01:00.0", 0x73001002, 0x030000CA}}, 0,
     {DISPLAYAPI_D3D, DISPLAYAPI_ATI_IO}, 0x2000000, "", ""},
    {"Intel and NVIDIA: the table's order", {{"00:02.0", 0x191E8086, 0x03000007}, {"01:00.0", 0x1D1010DE, 0x030200A1}}, 1,
     {DISPLAYAPI_D3D, DISPLAYAPI_NVIDIA_IO, DISPLAYAPI_NVAPI, DISPLAYAPI_INTEL_IO}, 0x4000000, "", ""},
    {"Matrox 0x525 below revision 0x80 is a G400", {{"01:00.0", 0x0525102B, 0x0300007F}}, 1, {DISPLAYAPI_D3D},
     0x8000000, "Matrox G400 AGP", ""},
    {"Matrox 0x525 from revision 0x80 is a G450", {{"01:00.0", 0x0525102B, 0x03000080}}, 1, {DISPLAYAPI_D3D},
     0x8000000, "Matrox G450 AGP", ""},
    {"Cirrus Logic: a shared model name", {{"00:12.0", 0x00D21013, 0x03000000}}, 1, {DISPLAYAPI_D3D}, int(0x82000000),
     "CL-GD5462", ""},
    {"Cirrus Logic: an unlisted device keeps the vendor name", {{"00:12.0", 0x12341013, 0x03000000}}, 1,
     {DISPLAYAPI_D3D}, int(0x82000000), "Cirrus Logic Adapter", ""},
    {"an unknown vendor: no kind, no API", {{"00:12.0", 0x12341234, 0x03000000}}, 1, {DISPLAYAPI_D3D}, -1, "", ""},
    {"subsystem vendor 0: no card vendor", {{"01:00.0", 0x0A6510DE, 0x030000A2, 0x12340000}}, 0,
     {DISPLAYAPI_D3D, DISPLAYAPI_NVIDIA_IO}, 0x1000000, "", ""},
    {"subsystem vendor 0xFFFF: no card vendor", {{"01:00.0", 0x0A6510DE, 0x030000A2, 0x1234FFFF}}, 0,
     {DISPLAYAPI_D3D, DISPLAYAPI_NVIDIA_IO}, 0x1000000, "", ""},
    {"subsystem vendor 0x1558 is Clevo", {{"01:00.0", 0x0A6510DE, 0x030000A2, 0x65A01558}}, 0,
     {DISPLAYAPI_D3D, DISPLAYAPI_NVIDIA_IO}, 0x1000000, "", "Clevo"},
    {"an unknown subsystem vendor keeps the ids", {{"01:00.0", 0x0A6510DE, 0x030000A2, 0x56781234}}, 0,
     {DISPLAYAPI_D3D, DISPLAYAPI_NVIDIA_IO}, 0x1000000, "", "0x1234 (0x5678)"},
    {"no display function: nothing to serve", {{"00:1f.0", 0x29188086, 0x06010002}}, 1, {DISPLAYAPI_D3D}, 0, "", ""},
};

std::string Dump(const std::vector<Fn>& functions) {
    std::vector<pcitest::FunctionSpace> spaces;
    // Register 0x2C holds the subsystem vendor in its low half and the subsystem id in its high
    // half: 0x65A01558 is vendor 0x1558 with id 0x65A0.
    for (const Fn& f : functions) spaces.push_back(pcitest::FunctionSpace(f.at, f.id, f.classRev, f.headerType).Set(0x2C, f.subsystem));
    return pcitest::DumpText(spaces);
}

TEST(DisplayInterface, EdgeCasesOfTheVendorRuleAndTheVendorAPIs) {
    for (const EdgeCase& c : kEdgeCases) {
        SCOPED_TRACE(c.what);
        // Both passes expect the same list of asked APIs: whether one API answers must not change
        // which others Init tries.
        for (int answer : {0, 1}) {
            // A new board for each pass starts with an empty list of asked APIs, so the comparison
            // below sees one Init.
            auto board = Board::FromText(Dump(c.functions));
            ASSERT_TRUE(board->Ready()) << board->Error();
            CDisplayInterface* display = board->Create(c.flags, answer);
            ASSERT_NE(display, nullptr);
            EXPECT_EQ(board->asked, c.asked);
            // The APIs that answered are kept in creation order; the others
            // (and the adapter-thunk API, which found nothing) are gone.
            std::vector<int> kept;
            CTListIterator<CDisplayAPI> it(display->GetDisplayAPIs());
            for (CDisplayAPI* api = it.First(); api; api = it.Next()) kept.push_back(api->GetID());
            std::vector<int> expectedKept;
            // Every row begins with DISPLAYAPI_D3D, which is asked but not kept on these boards.
            // Skipping one element is therefore right, and valid, since no row's list is empty.
            if (answer) expectedKept.assign(c.asked.begin() + 1, c.asked.end());
            EXPECT_EQ(kept, expectedKept);

            CDisplayAdapter* a = display->GetAdapter(0);
            // Leaves this pass only; the board without a display function is still tried with the
            // other answer.
            if (c.kind == 0) {
                EXPECT_EQ(a, nullptr);
                continue;
            }
            ASSERT_NE(a, nullptr);
            // Apart from the row that expects no adapter, the rows hold display functions alone,
            // so the two counts must agree.
            EXPECT_EQ(display->GetAdapterCount(), static_cast<int>(c.functions.size()));
            // Adapters follow the PCI location, not the order of the APIs. In the row with Intel
            // and NVIDIA the first adapter is the Intel one at 00:02.0, although the NVIDIA APIs
            // are asked before.
            EXPECT_EQ(a->kind, c.kind);
            EXPECT_STREQ(a->GetName(), c.name);
            EXPECT_STREQ(a->GetCardVendor(), c.cardVendor);
        }
    }
}

// A second Init starts afresh; what the first made stays valid (monitors of
// that run may point at it) and is freed once with the interface.
TEST(DisplayInterface, SecondInitKeepsTheFirstRunsObjectsUntilTheInterfaceGoes) {
    auto board = Board::FromText(Dump({{"01:00.0", 0x0A6510DE, 0x030000A2, 0x13123842}}));
    ASSERT_TRUE(board->Ready()) << board->Error();
    // The APIs must answer here. With 0 none would be kept, and there would be no API object of
    // the first run to look at.
    CDisplayInterface* display = board->Create(1, 1);
    ASSERT_NE(display, nullptr);
    CDisplayAdapter* first = display->GetAdapter(0);
    ASSERT_NE(first, nullptr);
    CDisplayAPI* firstApi = display->GetDisplayAPIs()->GetHead()->GetElement();

    ASSERT_EQ(display->Init(), 1);
    CDisplayAdapter* second = display->GetAdapter(0);
    ASSERT_NE(second, nullptr);
    // The first adapter still exists, so the allocator cannot hand out its address again and a
    // different pointer proves a new object.
    EXPECT_NE(second, first);
    EXPECT_EQ(display->GetAdapterCount(), 1);
    EXPECT_EQ(second->index, 0);
    EXPECT_STREQ(first->GetCardVendor(), "EVGA Corp.");  // still alive
    EXPECT_EQ(firstApi->GetID(), DISPLAYAPI_NVIDIA_IO);
    // The root's device list must hold the second run's adapter alone: the first stays allocated
    // but is no longer listed.
    int inRoot = 0;
    CTListIterator<CDevice> it(ZARVOSDK::GetInstance()->GetDevices());
    for (CDevice* d = it.First(); d; d = it.Next()) inRoot += d->HasType(DEVICE_DISPLAY_ADAPTER);
    EXPECT_EQ(inRoot, 1);
    // The sanitizer tree sees each object freed exactly once when the root goes.
    ZARVOSDK::DeleteInstance();
}

// ------------------------------------------------------------ lookups

TEST(DisplayInterface, LookupsByIdLocationAndPciDevice) {
    // Function 0 carries the multi-function bit 0x80, which announces 00:02.1. The first and third
    // functions share the device id 0x2A02, so a search by id can find two.
    auto board = Board::FromText(Dump({{"00:02.0", 0x2A028086, 0x03000003, 0, 0x80}, {"00:02.1", 0x2A038086, 0x03800003},
                                       {"01:00.0", 0x2A028086, 0x03000003}}));
    ASSERT_TRUE(board->Ready()) << board->Error();
    CDisplayInterface* display = board->Create(0);
    ASSERT_NE(display, nullptr);
    ASSERT_EQ(display->GetAdapterCount(), 3);

    CTList<CDisplayAdapter> found;
    // 0xFFFF8086 is reduced to 0x8086 and 0x12A02 to 0x2A02, which match the adapters at 00:02.0
    // and 01:00.0.
    EXPECT_EQ(display->FindAdapters(0xFFFF8086, 0x12A02, &found), 2);  // low 16 bits only
    EXPECT_EQ(found.GetCount(), 2);
    EXPECT_EQ(display->FindAdapters(0x8086, 0x2A03, &found), 1);
    EXPECT_EQ(found.GetCount(), 1);  // emptied first
    // Without a list the matches are still counted.
    EXPECT_EQ(display->FindAdapters(0x8086, 0x2A03, nullptr), 1);
    // A search without a match empties the list too, so no result of an earlier call is left in
    // it.
    EXPECT_EQ(display->FindAdapters(0x10DE, 0x2A03, &found), 0);
    EXPECT_EQ(found.GetCount(), 0);

    CDisplayAdapter* third = display->GetAdapter(2);
    EXPECT_EQ(display->FindAdapterByLocation(1, 0, 0), third);
    EXPECT_EQ(display->FindAdapterByPCIDevice(third->GetPCIDevice()), third);
    EXPECT_EQ(display->FindAdapterByLocation(3, 0, 0), nullptr);
    // An adapter that knows no location of its own is found by its PCI device's.
    third->bus = third->device = third->function = -1;
    EXPECT_EQ(display->FindAdapterByLocation(1, 0, 0), third);
    // The number comes from the PCI device, since the adapter's own bus field is still -1.
    EXPECT_EQ(third->GetBusNumber(), 1);

    EXPECT_EQ(display->GetHighestD3DIndex(), 0);
    // The highest index is worked out from the adapters at the time of the call, so a changed
    // field shows at once.
    third->d3dIndex = 4;
    EXPECT_EQ(display->GetHighestD3DIndex(), 4);
}

TEST(DisplayAdapter, BareAdapterAnswersUnknownValues) {
    CDisplayAdapter a;
    EXPECT_EQ(a.GetType(), DEVICE_DISPLAY_ADAPTER | DEVICE_COMPOSITE);
    EXPECT_EQ(a.GetVendorID(), -1);
    EXPECT_EQ(a.GetDeviceID(), -1);
    EXPECT_EQ(a.GetRevisionID(), -1);
    EXPECT_EQ(a.GetBusNumber(), -1);
    EXPECT_EQ(a.GetPCIDevice(), nullptr);
    // The pattern shows that a failed read leaves the caller's variable as it was.
    uint32_t v = 0x12345678;
    EXPECT_EQ(a.ReadMMIO32(0, &v), 0);  // no register window
    EXPECT_EQ(v, 0x12345678u);
    EXPECT_EQ(a.GetLevelCount(), 1);
    EXPECT_EQ(a.currentLevel, -1);
    EXPECT_EQ(a.memorySize, -1);
    EXPECT_STREQ(a.GetCardVendor(), "");
    // This interface has had no Init and holds no adapter, for which the highest index is -1.
    CDisplayInterface display(1);
    EXPECT_EQ(display.GetHighestD3DIndex(), -1);
}

TEST(DisplayAdapter, ApisAndSensorsAreListedOnce) {
    CDisplayAdapter a;
    // Both objects have the same API id, so the two entries below show that an API is recognised
    // by its pointer and not by its id.
    CDisplayAPI one(DISPLAYAPI_WIN32), two(DISPLAYAPI_WIN32);
    a.AddAPI(&one, 3);
    a.AddAPI(&one, 7);  // the first index stays
    a.AddAPI(&two, -1);
    EXPECT_EQ(a.apiEntries->GetCount(), 2);
    EXPECT_EQ(a.GetAPIIndex(&one), 3);
    // An index of -1 does not mean that the API is absent: this one was added with -1, and a null
    // API gives the same answer. FindAPIEntry tells the cases apart.
    EXPECT_EQ(a.GetAPIIndex(&two), -1);
    EXPECT_EQ(a.GetAPIIndex(nullptr), -1);
    EXPECT_EQ(a.FindAPIEntry(&two)->api, &two);

    CTemperatureSensor t1(0), t2(0), t3(1);
    EXPECT_EQ(a.AddSensorOnce(&t1), &t1);
    // The second sensor is not added, so the caller must go on with the returned pointer instead
    // of its own object.
    EXPECT_EQ(a.AddSensorOnce(&t2), &t1);  // the same code: the listed one
    a.AddSensor(&t3);
    EXPECT_EQ(a.GetSensors()->GetCount(), 2);
}

TEST(DisplayAdapter, TextsAreCutToTheirFields) {
    CDisplayAdapter a;
    // 600 characters are meant to exceed both fields; the lengths below leave one byte for the
    // terminating zero.
    const std::string longText(600, 'x');
    a.SetName(longText.c_str());
    a.SetDisplayDeviceName(longText.c_str());
    // A null text is accepted and stored as an empty one.
    a.SetCardVendor(nullptr);
    EXPECT_EQ(std::string(a.name).size(), sizeof a.name - 1);
    EXPECT_EQ(std::string(a.displayDeviceName).size(), sizeof a.displayDeviceName - 1);
    EXPECT_STREQ(a.cardVendor, "");
}

}  // namespace
