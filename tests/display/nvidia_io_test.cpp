// The NVIDIA direct-I/O API on simulated boards: public dumps with a boot
// register behind BAR0, the edge cases of the tables and of the BAR window,
// and the name and model tables against the public PCI id list.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <set>
#include <string>

#include "sdk/core/iospace.h"
#include "sdk/display/nvidia_io.h"
#include "tests/chipset/pci_ids.h"
#include "tests/display/display_machine.h"
#include "tests/pci/fixture.h"

namespace {

using displaytest::Board;
using displaytest::FindAPI;

// A register file with only the boot register, behind BAR0 of `at`.
std::string BootRegisterFile(const std::string& at, uint32_t boot) {
    char text[200];
    std::snprintf(text, sizeof text,
                  R"({"function": "%s", "bar": 0, "size": "0x1000", "default": "0xFFFFFFFF", "dwords": [)"
                  R"({"offset": "0x0", "name": "BOOT0", "value": "0x%08X", "read_only": true}]})",
                  at.c_str(), boot);
    return text;
}

std::string Windows(const std::vector<std::string>& files) {
    std::string out = R"({"mchbar": [)";
    for (size_t i = 0; i < files.size(); ++i) out += (i ? ", " : "") + files[i];
    return out + "]}";
}

// ------------------------------------------------------------ public dumps

struct DumpCase {
    const char* dump;
    const char* location;
    uint32_t boot;       // the boot register of that chip
    int kind;
    const char* codeName;
    float process;
    float power;
    const char* chipText;
};
constexpr DumpCase kDumps[] = {
    // dump               location   boot register  kind       code name  process  power  chip text
    {"tree-asus-p6t6",  "06:00.0", 0x0A8000A2,    0x1050218, "GT218",   0.04f,   -1.0f, "0xA8"},
    {"cap-exp-lnkcap2", "02:00.0", 0x138000A1,    0x1090308, "GP108",   0.014f,  25.0f, "GP108"},
};

TEST(NvidiaDirectIO, DumpsAreIdentifiedFromTheirIdsAndBootRegister) {
    for (const DumpCase& c : kDumps) {
        SCOPED_TRACE(c.dump);
        const std::string path = pcitest::DumpPath(c.dump);
        std::vector<pcitest::LspciFunction> listed = pcitest::RunLspci(path);
        if (listed.empty()) GTEST_SKIP() << "lspci is missing";
        Board board(path, Windows({BootRegisterFile(c.location, c.boot)}));
        ASSERT_TRUE(board.Ready()) << board.Error();
        CDisplayInterface* display = board.Create(0);
        ASSERT_NE(display, nullptr);
        CDisplayAPI* api = FindAPI(display, DISPLAYAPI_NVIDIA_IO);
        ASSERT_NE(api, nullptr);
        EXPECT_STREQ(api->GetName(), "NVIDIA I/O");
        for (const auto& f : listed) {
            if (f.Location().find(c.location) == std::string::npos) continue;
            CDisplayAdapter* a = display->FindAdapterByLocation(f.bus, f.device, f.function);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->GetAPIIndex(api), -1);
            EXPECT_NE(a->FindAPIEntry(api), nullptr);
            EXPECT_EQ(a->kind, c.kind);
            EXPECT_STREQ(a->codeName, c.codeName);
            EXPECT_FLOAT_EQ(a->process, c.process);
            EXPECT_FLOAT_EQ(a->thermalDesignPower, c.power);
            EXPECT_EQ(a->chipId, static_cast<int>(c.boot >> 20));
            EXPECT_EQ(a->chipRevision, static_cast<int>(c.boot & 0xFF));
            EXPECT_STREQ(a->chipIdText, c.chipText);
            EXPECT_STREQ(a->GetName(), "");  // neither id has a marketing name: the discovery's stays
            // The window sits on the first region lspci shows.
            ASSERT_NE(a->registerWindow, nullptr);
            ASSERT_FALSE(f.regions.empty());
            EXPECT_EQ(a->registerWindow->GetBase(), static_cast<uint32_t>(f.regions[0].base));
            EXPECT_EQ(a->registerWindow->GetAddressHigh(), static_cast<uint32_t>(f.regions[0].base >> 32));
        }
    }
}

// ------------------------------------------------------------ edge cases

struct EdgeCase {
    const char* what;
    const char* at;
    uint32_t id;  // device << 16 | vendor
    uint32_t revision;
    uint32_t subsystem;  // register 0x2C
    uint32_t bar0, bar1;
    uint32_t boot;       // 0: no register file
    const char* name;
    int kind;
    const char* codeName;
    float process;
    int chipId;
    const char* chipText;
    bool window;
    uint32_t windowHigh;
};
constexpr EdgeCase kEdges[] = {
    // what                              at         id           rev   subsystem    BAR0        BAR1        boot
    //   name                          kind       code name  process  chip id  chip text  window  high
    {"GTX 660 board",                  "00:01.0", 0x118510DE, 0xA1, 0x10001462, 0xF6000000, 0,          0x0E6000A1,
     "NVIDIA GeForce GTX 660",         0x1070104, "GK104",  0.028f,  0xE6,    "GK106",   true,   0},
    {"GTX 760 sold under the 660 id",  "00:02.0", 0x118510DE, 0xA1, 0x106F1462, 0xF5000000, 0,          0x0E6000A1,
     "NVIDIA GeForce GTX 760",         0x1070104, "GK104",  0.028f,  0xE6,    "GK106",   true,   0},
    {"GT200 at 65 nm",                 "00:03.0", 0x05E110DE, 0xA2, 0,          0xF4000000, 0,          0x0A0000A2,
     "NVIDIA GeForce GTX 280",         0x1050200, "GT200",  0.065f,  0xA0,    "0xA0",    true,   0},
    {"GT200 at 55 nm",                 "00:04.0", 0x05E110DE, 0xB1, 0,          0xF3000000, 0,          0x0A0000B1,
     "NVIDIA GeForce GTX 280",         0x1050200, "GT200",  0.055f,  0xA0,    "0xA0",    true,   0},
    {"GT200 of another stepping",      "00:05.0", 0x05E110DE, 0xA1, 0,          0xF2000000, 0,          0x0A0000A1,
     "NVIDIA GeForce GTX 280",         0x1050200, "GT200",  -1.0f,   0xA0,    "0xA0",    true,   0},
    {"GV100 keeps the vendor kind",    "00:06.0", 0x1DB410DE, 0xA1, 0,          0xF1000000, 0,          0x140000A1,
     "",                               0x1000000, "GV100",  0.012f,  0x140,   "GV100",   true,   0},
    {"boot register all ones",         "00:07.0", 0x1B8010DE, 0xA1, 0,          0xF0000000, 0,          0xFFFFFFFF,
     "NVIDIA GeForce GTX 1080",        0x1090304, "GP104-400", 0.016f, -1,    "",        true,   0},
    {"id outside every table",         "00:08.0", 0x000110DE, 0xA1, 0,          0xEF000000, 0,          0x0A0000A1,
     "",                               0x1000000, "",       -1.0f,   0xA0,    "0xA0",    true,   0},
    // The BAR to window: what cannot be a register window gives none.
    {"I/O BAR gives no window",        "00:09.0", 0x0A6510DE, 0xA2, 0,          0x0000DC01, 0,          0,
     "",                               0x1050218, "GT218",  0.04f,   -1,      "",        false,  0},
    {"base 0 gives no window",         "00:0a.0", 0x0A6510DE, 0xA2, 0,          0x00000000, 0,          0,
     "",                               0x1050218, "GT218",  0.04f,   -1,      "",        false,  0},
    {"all-ones BAR gives no window",   "00:0b.0", 0x0A6510DE, 0xA2, 0,          0xFFFFFFFF, 0,          0,
     "",                               0x1050218, "GT218",  0.04f,   -1,      "",        false,  0},
    {"64-bit BAR keeps its high dword", "00:0c.0", 0x0A6510DE, 0xA2, 0,         0xE0000004, 0x00000002, 0x0A8000A2,
     "",                               0x1050218, "GT218",  0.04f,   0xA8,    "0xA8",    true,   2},
};

TEST(NvidiaDirectIO, EdgeCasesOfTheTablesAndTheWindow) {
    std::vector<pcitest::FunctionSpace> functions;
    std::vector<std::string> files;
    for (const EdgeCase& c : kEdges) {
        functions.push_back(pcitest::FunctionSpace(c.at, c.id, 0x03000000 | c.revision)
                                .Set(0x04, 0x00100007)
                                .Set(0x10, c.bar0)
                                .Set(0x14, c.bar1)
                                .Set(0x2C, c.subsystem));
        if (c.boot) files.push_back(BootRegisterFile(c.at, c.boot));
    }
    // A function of another vendor is not taken.
    functions.push_back(pcitest::FunctionSpace("00:1f.0", 0x73001002, 0x030000CA).Set(0x04, 0x7).Set(0x18, 0xE000000C));
    auto board = Board::FromText(pcitest::DumpText(functions), Windows(files));
    ASSERT_TRUE(board->Ready()) << board->Error();
    CDisplayInterface* display = board->Create(0);
    ASSERT_NE(display, nullptr);
    CDisplayAPI* api = FindAPI(display, DISPLAYAPI_NVIDIA_IO);
    ASSERT_NE(api, nullptr);
    for (const EdgeCase& c : kEdges) {
        SCOPED_TRACE(c.what);
        unsigned bus, dev, fn;
        ASSERT_EQ(std::sscanf(c.at, "%x:%x.%x", &bus, &dev, &fn), 3);
        CDisplayAdapter* a = display->FindAdapterByLocation(bus, dev, fn);
        ASSERT_NE(a, nullptr);
        EXPECT_NE(a->FindAPIEntry(api), nullptr);
        EXPECT_STREQ(a->GetName(), c.name);
        EXPECT_EQ(a->kind, c.kind);
        EXPECT_STREQ(a->codeName, c.codeName);
        EXPECT_FLOAT_EQ(a->process, c.process);
        EXPECT_EQ(a->chipId, c.chipId);
        EXPECT_EQ(a->chipRevision, c.chipId == -1 ? -1 : static_cast<int>(c.boot & 0xFF));
        EXPECT_STREQ(a->chipIdText, c.chipText);
        EXPECT_EQ(a->registerWindow != nullptr, c.window);
        if (a->registerWindow) {
            EXPECT_EQ(a->registerWindow->GetBase(), c.bar0 & ~0xFu);
            EXPECT_EQ(a->registerWindow->GetAddressHigh(), c.windowHigh);
        }
    }
    CDisplayAdapter* amd = display->FindAdapterByLocation(0, 0x1F, 0);
    ASSERT_NE(amd, nullptr);
    EXPECT_EQ(amd->FindAPIEntry(api), nullptr);
}

TEST(NvidiaDirectIO, WindowsAreSharedThroughTheRootAndAMissingDeviceIsNotTaken) {
    const std::string dump = pcitest::DumpText(
        {pcitest::FunctionSpace("00:01.0", 0x0A6510DE, 0x030000A2).Set(0x04, 0x7).Set(0x10, 0xF6000000)});
    auto board = Board::FromText(dump, Windows({BootRegisterFile("00:01.0", 0x0A8000A2)}));
    ASSERT_TRUE(board->Ready()) << board->Error();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    // The bus scan opened a window on every BAR; the adapter takes that one.
    CIOSpace* earlier = root->FindIOSpace(0, static_cast<int>(0xF6000000u), IOSPACE_MEMORY);
    ASSERT_NE(earlier, nullptr);
    const int spaces = root->GetIOSpaces()->GetCount();
    CDisplayInterface* display = board->Create(0);
    ASSERT_NE(display, nullptr);
    CDisplayAdapter* a = display->GetAdapter(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->registerWindow, earlier);
    EXPECT_EQ(a->chipId, 0xA8);
    EXPECT_EQ(root->GetIOSpaces()->GetCount(), spaces);
    // A second run finds the same window again.
    ASSERT_EQ(display->Init(), 1);
    ASSERT_NE(display->GetAdapter(0), nullptr);
    EXPECT_EQ(display->GetAdapter(0)->registerWindow, earlier);
    EXPECT_EQ(root->GetIOSpaces()->GetCount(), spaces);

    // An NVIDIA adapter without its PCI function: not identified, not attached.
    NVIDIA_DirectIO_DisplayAPI nvidia;
    CDisplayAdapter bare;
    bare.vendorID = 0x10DE;
    bare.deviceID = 0x0A65;
    EXPECT_EQ(nvidia.Identify(&bare), 0);
    EXPECT_EQ(bare.FindAPIEntry(&nvidia), nullptr);
    EXPECT_EQ(bare.kind, -1);
    EXPECT_STREQ(bare.codeName, "");
}

// ------------------------------------------------------------ the tables against pci.ids

// Marketing names the list does not carry under that id or with that name.
const std::set<int> kNamesNotInTheList = {0x100C, 0x13D8, 0x1B00};

// Letters and digits only, in lower case: the list writes "GeForce3" and
// "TITAN" where the table writes "GeForce 3" and "Titan".
std::string Letters(const std::string& s) {
    std::string out;
    for (char c : s)
        if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string WithoutVendor(const char* name) {
    const std::string s = name;
    return s.rfind("NVIDIA ", 0) == 0 ? s.substr(7) : s;
}

TEST(NvidiaDirectIO, MarketingNamesAreThoseOfThePciIdList) {
    const auto names = chipsettest::ReadPciIdNames();
    if (!names.count(0x10DE)) GTEST_SKIP() << "no pci.ids";
    const auto& nvidia = names.at(0x10DE);
    int named = 0;
    std::set<int> differ;
    for (int device = 0; device <= 0xFFFF; ++device) {
        const char* name = NvidiaMarketingName(device, 0);
        if (!name) continue;
        ++named;
        EXPECT_EQ(std::string(name).rfind("NVIDIA ", 0), 0u) << name;
        auto it = nvidia.find(device);
        if (it == nvidia.end() || Letters(it->second).find(Letters(WithoutVendor(name))) == std::string::npos)
            differ.insert(device);
    }
    EXPECT_EQ(named, 200);
    EXPECT_EQ(differ, kNamesNotInTheList);
    // The subsystem row names one board apart and no other.
    EXPECT_STREQ(NvidiaMarketingName(0x1185, 0x106F), "NVIDIA GeForce GTX 760");
    EXPECT_STREQ(NvidiaMarketingName(0x1185, 0x1070), "NVIDIA GeForce GTX 660");
}

// The list's chip name is the first word of its device name ("GT218
// [GeForce 210]"); the model table's is the code name up to its variant
// ("GF110-375").
std::string ListedChip(const std::string& listed) { return listed.substr(0, listed.find_first_of(" [")); }
std::string ChipOf(const char* codeName) {
    std::string s = codeName;
    s = s.substr(0, s.find('-'));
    if (s.size() > 1 && s.back() == 'M') s.pop_back();  // the mobile part of the same chip
    return s;
}

TEST(NvidiaDirectIO, ModelCodeNamesAreThoseOfThePciIdList) {
    const auto names = chipsettest::ReadPciIdNames();
    if (!names.count(0x10DE)) GTEST_SKIP() << "no pci.ids";
    int inGroups = 0, matching = 0;
    std::set<int> differingGroups;
    for (const auto& [device, listed] : names.at(0x10DE)) {
        CDisplayAdapter a;
        ApplyNvidiaModel(&a, device);
        if (a.codeName[0] == 0) continue;
        ++inGroups;
        // The list names the mobile parts with an M and later shrinks with
        // a B or an A; the chip is the same.
        const std::string chip = ChipOf(a.codeName), named = ListedChip(listed);
        if (named.rfind(chip, 0) == 0 || chip.rfind(named, 0) == 0)
            ++matching;
        else
            differingGroups.insert(device & ~0xF);
    }
    EXPECT_EQ(inGroups, 636);
    EXPECT_EQ(matching, 585);
    // Groups where the list names the chips differently (NV45 and G70
    // bridged parts, NV18 and NV28 under the NV17 and NV25 rows, the G86
    // shrink).
    EXPECT_EQ(differingGroups, (std::set<int>{0x0090, 0x00C0, 0x00F0, 0x0180, 0x01F0, 0x0280, 0x0860}));
}

}  // namespace
