// The ATI direct-I/O API on simulated boards: a public dump, the video BIOS
// reference clocks from images laid out as the firmware lays them, the
// clock-generator, temperature, size and width registers at their extremes,
// the revision rows, and the tables against the public PCI id list.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "sdk/core/iospace.h"
#include "sdk/display/ati_io.h"
#include "tests/chipset/pci_ids.h"
#include "tests/display/display_machine.h"
#include "tests/pci/fixture.h"

namespace {

using displaytest::Board;

// Walks the interface's API list and matches on GetID before the static_cast. That comparison is
// what makes the cast valid, as static_cast checks nothing at run time. The result is null when no
// API with that id is listed, so callers assert on it before use.
ATI_DirectIO_DisplayAPI* FindATI(CDisplayInterface* display) {
    CTListIterator<CDisplayAPI> it(display->GetDisplayAPIs());
    for (CDisplayAPI* api = it.First(); api; api = it.Next())
        if (api->GetID() == DISPLAYAPI_ATI_IO) return static_cast<ATI_DirectIO_DisplayAPI*>(api);
    return nullptr;
}

// Reads the location as hexadecimal, the notation of lspci, so "0a:00.0" is bus 10. Text that does
// not yield all three fields gives null, the same value the tests treat as an adapter that was not
// found.
CDisplayAdapter* At(CDisplayInterface* display, const char* at) {
    unsigned bus, dev, fn;
    if (std::sscanf(at, "%x:%x.%x", &bus, &dev, &fn) != 3) return nullptr;
    return display->FindAdapterByLocation(static_cast<int>(bus), static_cast<int>(dev), static_cast<int>(fn));
}

// A register file behind BAR2 (configuration offset 0x18) of `at`.
std::string RegisterFile(const std::string& at, const std::map<uint32_t, uint32_t>& dwords) {
    // The window is 0x10000 bytes, which covers the highest register these tests use, 0x5428. The
    // entries come out in ascending offset order because the map is sorted.
    std::string out = R"({"function": ")" + at + R"(", "bar": 2, "size": "0x10000", "dwords": [)";
    bool first = true;
    for (const auto& [offset, value] : dwords) {
        // Even with three eight-digit values and the leading comma, a row is about 70 characters,
        // so the buffer holds it whole. A longer format string needs this size checked again,
        // because snprintf would cut the row and leave broken JSON.
        char text[120];
        std::snprintf(text, sizeof text, R"(%s{"offset": "0x%X", "name": "R%X", "value": "0x%X"})", first ? "" : ", ",
                      offset, offset, value);
        out += text;
        // The separator depends on this flag: the first row goes without a comma and each later
        // one brings its own in front, so an empty map still gives a valid empty list.
        first = false;
    }
    return out + "]}";
}

// Joins the objects made by RegisterFile into the "mchbar" list that Board::FromText takes as its
// second argument. The register files of several cards share this one list and are told apart by
// the "function" member of each.
std::string Windows(const std::vector<std::string>& files) {
    std::string out = R"({"mchbar": [)";
    for (size_t i = 0; i < files.size(); ++i) out += (i ? ", " : "") + files[i];
    return out + "]}";
}

// An AMD display function with its register BAR2 at `bar2`.
pcitest::FunctionSpace Radeon(const char* at, int device, int revision, uint32_t bar2, uint32_t classCode = 0x030000) {
    // The first configuration dword has the device id in its upper half and the vendor id 0x1002
    // in the lower, so 0x9589 gives 0x95891002. The dword at 8 is the class code shifted over the
    // revision byte. In the dword at 4, the command bits 0 to 2 switch on I/O decoding, memory
    // decoding and bus mastering; without memory decoding a BAR claims no addresses.
    return pcitest::FunctionSpace(at, static_cast<uint32_t>(device) << 16 | 0x1002, classCode << 8 | revision)
        .Set(0x04, 0x00100007)
        .Set(0x18, bar2);
}

// A register of the adapter's window, as the chip would change it.
void SetRegister(CDisplayAdapter* a, uint32_t offset, uint32_t value) {
    // The address is put together from the window's own high and low parts, so a test writes to
    // the place the adapter reads from. The adapter must have a register window, as the pointer is
    // not checked here. A failed ASSERT leaves only this helper; the calling test records the
    // failure and goes on.
    const uint64_t address = uint64_t(a->registerWindow->GetAddressHigh()) << 32 | (a->registerWindow->GetBase() + offset);
    ASSERT_TRUE(machine::Current().memory->Write(address, &value, 4));
}

// ------------------------------------------------------------ video BIOS images

// An option-ROM image as the firmware leaves it in the legacy area: 55 AA,
// the pointer at 0x48 and the tables it leads to.
struct BiosImage {
    // The 0x400 zero bytes mean that a field no builder sets reads as 0. All offsets used by the
    // builders below must lie inside this size, since Word indexes the vector without a bounds
    // check.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x400, 0);
    // Stores the low 16 bits of the value, low byte first, so 0xAA55 at offset 0 becomes the bytes
    // 55 AA. It returns the image itself so that writes can be chained, and a later write to the
    // same offset replaces the earlier one, which one test case uses to erase the 55 AA.
    BiosImage& Word(uint32_t at, uint32_t v) {
        bytes[at] = static_cast<uint8_t>(v);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
        return *this;
    }
    // Low word first keeps the whole dword little-endian: 0x4D4F5441 becomes 41 54 4F 4D, the
    // letters "ATOM" in reading order.
    BiosImage& Dword(uint32_t at, uint32_t v) { return Word(at, v & 0xFFFF).Word(at + 2, v >> 16); }
    // Two digits per byte without separators, so the 0x400 bytes become 2048 characters for the
    // "hex" member of a memory region.
    std::string Hex() const {
        std::string out;
        char b[4];
        for (uint8_t v : bytes) {
            std::snprintf(b, sizeof b, "%02X", v);
            out += b;
        }
        return out;
    }
};
// Table list at 0x100, its PLL block pointer at +48 to 0x180, the
// reference clock (10 kHz units) at 0x180 + 38.
BiosImage LegacyBios(uint32_t clock, uint32_t tables = 0x100) {
    BiosImage b;
    b.Word(0, 0xAA55).Word(0x48, tables);
    // The guard keeps the write inside the image for the table pointer 0x7000, which lies beyond
    // it. For the pointer 0 the write does happen, at 0x30, and leads on to a good clock. The case
    // that expects 27000 there therefore shows that the zero pointer itself is turned down, not
    // that the chain behind it is broken.
    if (tables + 48 < 0x3FE) b.Word(tables + 48, 0x180);
    return b.Word(0x180 + 38, clock);
}
// ROM header at 0x100 with "ATOM" at +4, master data table at 0x140, the
// firmware information at 0x200: the reference at +82, the next word at +84.
BiosImage AtomBios(uint32_t reference, uint32_t next = 0, bool signature = true) {
    BiosImage b;
    // The chain runs 0x48 to the header at 0x100, 0x120 to the master table at 0x140, and 0x14C to
    // the firmware information at 0x200. The reference then lies at 0x252 and the next word at
    // 0x254.
    b.Word(0, 0xAA55).Word(0x48, 0x100).Word(0x100 + 32, 0x140).Word(0x140 + 12, 0x200);
    // Left out, the chain of pointers stays complete and only the letters are missing, so a case
    // without them tests the signature check alone.
    if (signature) b.Dword(0x104, 0x4D4F5441);
    return b.Word(0x200 + 82, reference).Word(0x200 + 84, next);
}
// Returns a bare member without the outer braces, because Board::FromText takes it as extra text
// for the machine description. The default base 0xC0000 is where the legacy area holds the video
// BIOS; one case moves the image to 0xE0000 instead.
std::string Memory(const BiosImage& image, uint32_t base = 0xC0000) {
    char text[40];
    std::snprintf(text, sizeof text, "0x%X", base);
    return std::string(R"("memory": {"regions": [{"base": ")") + text + R"(", "hex": ")" + image.Hex() + R"("}]})";
}

// ------------------------------------------------------------ public dump

TEST(AtiDirectIO, FijiOfTheDumpIsIdentifiedWithDefaultClocks) {
    const std::string path = pcitest::DumpPath("cap-rebar");
    Board board(path);
    ASSERT_TRUE(board.Ready()) << board.Error();
    CDisplayInterface* display = board.Create(0);
    ASSERT_NE(display, nullptr);
    ATI_DirectIO_DisplayAPI* api = FindATI(display);
    ASSERT_NE(api, nullptr);
    EXPECT_STREQ(api->GetName(), "ATI I/O");
    CDisplayAdapter* a = At(display, "09:00.0");
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a->FindAPIEntry(api), nullptr);
    EXPECT_EQ(a->kind, 0x2130003);
    EXPECT_STREQ(a->codeName, "Fiji");
    EXPECT_FLOAT_EQ(a->process, 0.028f);
    EXPECT_EQ(a->memoryType, 12);
    EXPECT_STREQ(a->GetName(), "");
    // BAR2 is the second 64-bit BAR of the dump (lspci's third region).
    std::vector<pcitest::LspciFunction> listed = pcitest::RunLspci(path);
    ASSERT_NE(a->registerWindow, nullptr);
    EXPECT_EQ(a->registerWindow->GetBase(), 0xF0000000u);
    EXPECT_EQ(a->registerWindow->GetAddressHigh(), 0u);
    // The comparison with lspci is made only when its listing has a function with a second region.
    // The fixed base above is checked in either case, so the test keeps its meaning where lspci
    // gives nothing.
    if (!listed.empty() && listed[0].regions.size() > 1) {
        EXPECT_EQ(listed[0].regions[1].base, 0xF0000000u);
    }
    EXPECT_EQ(a->secondWindow, nullptr);
    // No BIOS on the simulated machine: the crystal's 27 MHz stays.
    EXPECT_EQ(a->coreReferenceClock, 27000);
    EXPECT_EQ(a->memoryReferenceClock, 27000);
    // A selector of -1 stands for a chip with no sensor this API can read, and the temperature
    // call below answers 0 accordingly.
    EXPECT_EQ(a->temperatureSelector, -1);
    float t = 0;
    EXPECT_EQ(api->GetTemperature(a, 0, &t), 0);
}

// ------------------------------------------------------------ reference clocks

struct BiosCase {
    const char* what;
    int device;
    std::string memory;  // "memory" member of machine.json, or empty
    // Both are in kHz, while the image counts in 10 kHz steps, so a stored 1432 is expected as
    // 14320. A row that expects 27000 cannot by itself tell a stored 2700 from the default, which
    // is why the rows with other clocks matter.
    int core, memoryReference;
};

TEST(AtiDirectIO, ReferenceClocksComeFromTheVideoBios) {
    // The legacy limits are pinned from both sides: 11 is taken, 10 and 10000 are not. On the
    // Evergreen rows the next word becomes the memory reference at 2.5 kHz per step: 40000 gives
    // 100000, and 0xFFFF gives 163837.5, expected with the fraction dropped. The RV770 row stores
    // the same 40000 and still expects 25000 for both clocks, so the family decides whether that
    // word is used.
    const BiosCase cases[] = {
        // what                                   device  image                          core    memory
        {"no BIOS",                               0x9589, "",                            27000,  27000},
        {"legacy clock 2700",                     0x4150, Memory(LegacyBios(2700)),      27000,  27000},
        {"legacy clock 1432",                     0x4150, Memory(LegacyBios(1432)),      14320,  14320},
        {"legacy clock 11, the lowest taken",     0x4150, Memory(LegacyBios(11)),        110,    110},
        {"legacy clock 10 is refused",            0x4150, Memory(LegacyBios(10)),        27000,  27000},
        {"legacy clock 10000 is refused",         0x4150, Memory(LegacyBios(10000)),     27000,  27000},
        {"legacy table pointer 0",                0x4150, Memory(LegacyBios(1432, 0)),   27000,  27000},
        {"legacy table pointer past 0x6FFF",      0x4150, Memory(LegacyBios(1432, 0x7000)), 27000, 27000},
        {"RV280: the core reference only",        0x5960, Memory(LegacyBios(1432)),      14320,  27000},
        {"R420: no BIOS read",                    0x4A49, Memory(LegacyBios(1432)),      27000,  27000},
        {"ATOM",                                  0x9589, Memory(AtomBios(2500)),        25000,  25000},
        {"ATOM shadowed at 0xE0000",              0x9589, Memory(AtomBios(2500), 0xE0000), 25000, 25000},
        {"ATOM signature missing",                0x9589, Memory(AtomBios(2500, 0, false)), 27000, 27000},
        {"no 55 AA at either base",               0x9589, Memory(AtomBios(2500).Word(0, 0)), 27000, 27000},
        {"ATOM on a legacy-table chip",           0x4150, Memory(AtomBios(2500)),        27000,  27000},
        // The R700 parts (RV770, RV730, RV710) read the ATOM firmware
        // information as the R600 parts do; the next word is no memory
        // reference on them.
        {"RV770 ATOM",                            0x9440, Memory(AtomBios(2500, 40000)), 25000,  25000},
        {"RV730 ATOM",                            0x9490, Memory(AtomBios(1000)),        10000,  10000},
        {"RV710 ATOM",                            0x9540, Memory(AtomBios(2700, 40000)), 27000,  27000},
        {"Evergreen memory reference",            0x68D8, Memory(AtomBios(2700, 40000)), 27000,  100000},
        {"Evergreen memory reference at its top", 0x6718, Memory(AtomBios(2700, 0xFFFF)), 27000, 163837},
    };
    for (const BiosCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dump = pcitest::DumpText({Radeon("01:00.0", c.device, 0, 0xF1000000)});
        // The BIOS bytes are part of the description the machine is built from, so each row needs
        // a board of its own. The references are read by Create, before the first check.
        auto board = Board::FromText(dump, "", c.memory);
        ASSERT_TRUE(board->Ready()) << board->Error();
        CDisplayInterface* display = board->Create(0);
        ASSERT_NE(display, nullptr);
        CDisplayAdapter* a = At(display, "01:00.0");
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->coreReferenceClock, c.core);
        EXPECT_EQ(a->memoryReferenceClock, c.memoryReference);
    }
}

// What cannot be a register window gives none, and then every register
// operation answers nothing.
TEST(AtiDirectIO, BarsThatAreNoRegisterWindowGiveNone) {
    // Three kinds of BAR2 value: 0x0000DC01 has bit 0 set, which marks an I/O BAR and not a memory
    // one; 0 is an address that was not assigned; all ones is what a read without an answering
    // device returns.
    const std::string dump = pcitest::DumpText({Radeon("01:00.0", 0x9589, 0, 0x0000DC01),
                                                Radeon("02:00.0", 0x9589, 0, 0x00000000),
                                                Radeon("03:00.0", 0x9589, 0, 0xFFFFFFFF)});
    auto board = Board::FromText(dump);
    ASSERT_TRUE(board->Ready()) << board->Error();
    CDisplayInterface* display = board->Create(0);
    ASSERT_NE(display, nullptr);
    ATI_DirectIO_DisplayAPI* api = FindATI(display);
    ASSERT_NE(api, nullptr);
    for (const char* at : {"01:00.0", "02:00.0", "03:00.0"}) {
        SCOPED_TRACE(at);
        CDisplayAdapter* a = At(display, at);
        ASSERT_NE(a, nullptr);
        // The API still takes the card and identifies its model, since that needs the ids alone.
        // Only what goes through the register window is lost.
        EXPECT_NE(a->FindAPIEntry(api), nullptr);
        EXPECT_EQ(a->registerWindow, nullptr);
        EXPECT_EQ(a->kind, 0x2060130);
        EXPECT_EQ(a->temperatureSelector, -1);
        // The -1 start values are markers. They are compared again after the four calls, so a call
        // that answers 0 but has written to its output is caught too.
        float mhz = -1;
        int value = -1;
        EXPECT_EQ(api->GetGraphicsClock(a, 0, &mhz, nullptr, nullptr), 0);
        EXPECT_EQ(api->GetMemoryClock(a, 0, &mhz, nullptr, nullptr), 0);
        EXPECT_EQ(api->GetMemorySize(a, &value), 0);
        EXPECT_EQ(api->GetMemoryBusWidth(a, &value), 0);
        EXPECT_FLOAT_EQ(mhz, -1);
        EXPECT_EQ(value, -1);
    }
}

// Changes the BIOS between two Init calls and looks at what survives. The adapter object and its
// reference clock must be new, while the register window must be the same object as before.
TEST(AtiDirectIO, ASecondInitReusesTheWindowsAndReadsTheBiosAgain) {
    const std::string dump = pcitest::DumpText({Radeon("01:00.0", 0x9589, 0, 0xF1000000)});
    auto board = Board::FromText(dump, "", Memory(AtomBios(2500)));
    ASSERT_TRUE(board->Ready()) << board->Error();
    CDisplayInterface* display = board->Create(0);
    ASSERT_NE(display, nullptr);
    CDisplayAdapter* first = At(display, "01:00.0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->coreReferenceClock, 25000);
    CMemoryIOSpace* window = first->registerWindow;
    ASSERT_NE(window, nullptr);
    // Counted after the first Init, so an equal count at the end shows that the second one added
    // no I/O space. The pointer comparison alone would miss a window that was created and then
    // left unused.
    const int spaces = ZARVOSDK::GetInstance()->GetIOSpaces()->GetCount();

    const uint32_t reference = 1000;  // the firmware information now says 10 MHz
    // Two bytes replace exactly the reference word of the firmware information; a write of four
    // would also clear the next word at +84. The low half of the variable comes first on a
    // little-endian host, so the stored word is 1000, expected as 10000 kHz.
    ASSERT_TRUE(machine::Current().memory->Write(0xC0000 + 0x200 + 82, &reference, 2));
    ASSERT_EQ(display->Init(), 1);
    CDisplayAdapter* second = At(display, "01:00.0");
    ASSERT_NE(second, nullptr);
    // From the second Init on, the first adapter is used only as a pointer value to compare with;
    // its members must not be read again.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->registerWindow, window);
    EXPECT_EQ(second->coreReferenceClock, 10000);
    EXPECT_EQ(ZARVOSDK::GetInstance()->GetIOSpaces()->GetCount(), spaces);
}

// ------------------------------------------------------------ the registers

// Function 0 of each card; RV630 also has its second display function.
const char* kRV630 = "01:00.0";
const char* kRV630Secondary = "01:00.1";
const char* kRV610 = "02:00.0";
const char* kRV710 = "03:00.0";
const char* kRedwood = "04:00.0";
const char* kFiji = "05:00.0";

// Registers as a board leaves them before each case writes its own.
std::unique_ptr<Board> RegisterBoard() {
    // The card at 01:00 has two functions, so its function 0 sets bit 7 of the header type
    // (0x00800000 in the dword at 0x0C). Without that bit a PCI scan may stop at function 0 and
    // the secondary would not be found. The secondary has class 0x038000, a display controller
    // that is not VGA.
    std::vector<pcitest::FunctionSpace> functions = {
        Radeon(kRV630, 0x9589, 0, 0xF1000000).Set(0x0C, 0x00800000),
        Radeon(kRV630Secondary, 0x95A9, 0, 0xF2000000, 0x038000),
        Radeon(kRV610, 0x94C1, 0, 0xF3000000),
        Radeon(kRV710, 0x954F, 0, 0xF4000000),
        Radeon(kRedwood, 0x68D8, 0, 0xF5000000),
        Radeon(kFiji, 0x7300, 0xCA, 0xF6000000),
    };
    // Holds each offset that the register, clock and memory cases below write. A new case that
    // uses another offset should add it here, so that the register starts from a known 0 on all
    // the cards.
    const std::map<uint32_t, uint32_t> registers = {
        {0x600, 0}, {0x604, 0}, {0x608, 0}, {0x610, 0}, {0x624, 0}, {0x7D4, 0}, {0x7D8, 0},
        {0x2004, 0}, {0x2408, 0}, {0x2760, 0}, {0x5428, 0}, {0x730, 0}, {0x7F4, 0}};
    std::map<uint32_t, uint32_t> rv630 = registers, rv710 = registers;
    // Both sensor values are part of the script and so are in place before the rig calls Create,
    // which sets the sensor selectors. The 0x032 of the RV710 is 50 and is later expected as 50
    // degrees without further scaling.
    rv630[0x7F4] = 0x1F0;  // a thermal sensor that reads
    rv710[0x730] = 0x032;
    // The second function of the RV630 gets no register file, and the test below expects no
    // register window on it either.
    return Board::FromText(pcitest::DumpText(functions),
                           Windows({RegisterFile(kRV630, rv630), RegisterFile(kRV610, registers),
                                    RegisterFile(kRV710, rv710), RegisterFile(kRedwood, registers),
                                    RegisterFile(kFiji, registers)}));
}

// The register board with its display interface created and the API found.
struct RegisterRig {
    // The three members are initialised in the order of their declaration, and each uses the one
    // before it, so they must not be reordered. A board that fails to build leaves the other two
    // null.
    std::unique_ptr<Board> board = RegisterBoard();
    CDisplayInterface* display = board->Ready() ? board->Create(0) : nullptr;
    ATI_DirectIO_DisplayAPI* api = display ? FindATI(display) : nullptr;
    // A non-null API implies that the board was ready and the display was created, so this one
    // check covers all three members.
    bool Ready() const { return api != nullptr; }
};

TEST(AtiDirectIO, OnlyFunctionZeroIsTakenAndTheSensorSelectorFollowsTheFamily) {
    RegisterRig rig;
    ASSERT_TRUE(rig.Ready()) << rig.board->Error();
    CDisplayInterface* display = rig.display;
    ATI_DirectIO_DisplayAPI* api = rig.api;

    CDisplayAdapter* secondary = At(display, kRV630Secondary);
    ASSERT_NE(secondary, nullptr);
    EXPECT_EQ(secondary->FindAPIEntry(api), nullptr);
    // The secondary function is still listed, with only the general vendor kind. The -1 reference
    // clock and the null window show that the API wrote nothing to it.
    EXPECT_EQ(secondary->kind, static_cast<int>(ADAPTER_AMD));
    EXPECT_EQ(secondary->coreReferenceClock, -1);
    EXPECT_EQ(secondary->registerWindow, nullptr);

    struct Selector {
        const char* at;
        int selector;
    } selectors[] = {{kRV630, 0x4600}, {kRV610, -1}, {kRV710, 0x4700}, {kRedwood, -1}, {kFiji, -1}};
    for (const Selector& s : selectors) {
        SCOPED_TRACE(s.at);
        CDisplayAdapter* a = At(display, s.at);
        ASSERT_NE(a, nullptr);
        EXPECT_NE(a->FindAPIEntry(api), nullptr);
        EXPECT_EQ(a->temperatureSelector, s.selector);
    }

    // Nine bits of two's complement.
    CDisplayAdapter* rv630 = At(display, kRV630);
    // The low nine bits count and bit 8 is the sign: 0x1F0 is 496, less 512 gives -16, and 0x100
    // gives the lowest value, -256. In 0xE01 the bits above the field are set as well; masked with
    // 0x1FF it is 1, so they must be dropped before the sign is extended.
    struct Reading {
        uint32_t value;
        float celsius;
    } readings[] = {{0x1F0, -16}, {0x050, 80}, {0x100, -256}, {0x0FF, 255}, {0xE01, 1}};
    for (const Reading& r : readings) {
        SetRegister(rv630, 0x7F4, r.value);
        float t = 0;
        EXPECT_EQ(api->GetTemperature(rv630, 0, &t), 1);
        EXPECT_FLOAT_EQ(t, r.celsius) << std::hex << r.value;
    }
    // 12345 is a reading the nine-bit field cannot produce, so finding it unchanged proves that
    // the refused channel 1 left the output alone.
    float t = 12345;
    EXPECT_EQ(api->GetTemperature(rv630, 1, &t), 0);
    EXPECT_FLOAT_EQ(t, 12345);
    EXPECT_EQ(api->GetTemperature(At(display, kRV710), 0, &t), 1);
    EXPECT_FLOAT_EQ(t, 50);
    EXPECT_EQ(api->GetTemperature(At(display, kRV610), 0, &t), 0);
}

struct ClockCase {
    const char* what;
    const char* at;
    bool memory;  // the memory clock, else the graphics clock
    // Written in ascending offset order just before the clock is read. An empty map leaves the
    // registers as the earlier rows left them.
    std::map<uint32_t, uint32_t> registers;
    int answer;
    float mhz;
};

// All rows run on one board, and what a row writes stays for the next, so a row must set each
// register its result depends on. For the first RV630 row, 0x600 = 0x804 holds N = 64 and M = 2; N
// becomes 65, then 66, and 27 * 66 / 2 is 891 MHz. The post dividers 1 + 1 + 2 divide this by 4,
// giving 222.75. In the memory row the 1 in 0x7D8 adds 256 to N, so 320 becomes 322.
TEST(AtiDirectIO, ClockGeneratorFormulasAtTheirExtremes) {
    RegisterRig rig;
    ASSERT_TRUE(rig.Ready()) << rig.board->Error();
    CDisplayInterface* display = rig.display;
    ATI_DirectIO_DisplayAPI* api = rig.api;
    // With this feedback and a 27 MHz reference the undivided clock is 2700 MHz, so the other SPLL
    // rows show their divider directly: 0x400000 has 4 in bits 20-26 and gives 675, and 0x3F0 has
    // 63 in bits 4-9, which counts as M = 64. The row with N full expects only the low 26 bits of
    // the register to be used.
    const uint32_t n100 = 100 * 16384;  // a feedback of 100 in the SPLL's 1/16384 steps
    // For the MPLL rows the feedback is D * 8 plus the low bits from bit 12 up. D = 100 gives 800,
    // and 2 * 800 * 27 / 16 is 2700 MHz; with the low bits 31 it is 831, hence 2804.625. With C =
    // 2 the reference becomes 13, not 13.5, and the result is 1300 instead of 1350. Computing that
    // step in floating point would break the rows for C = 2, 4 and 5.
    const ClockCase cases[] = {
        // The R600 PLL, 27 MHz reference; the R600 family makes N odd and adds one.
        {"RV630 engine, N 64 -> 66, M 2",        kRV630, false, {{0x600, 0x804}, {0x7D4, 0}},            1, 891.0f},
        {"RV630 engine, post dividers 1 + 1 + 2", kRV630, false, {{0x600, 0x1110804}, {0x7D4, 0}},       1, 222.75f},
        {"RV630 engine, every field full",       kRV630, false, {{0x600, 0x1FF1FFC}, {0x7D4, 0x7F}},     1, 1.92f},
        {"RV630 engine, N 0 -> 2",               kRV630, false, {{0x600, 0}, {0x7D4, 0}},                1, 54.0f},
        {"RV630 memory, N 320 -> 322",           kRV630, true,  {{0x610, 0x804}, {0x7D8, 1}},            1, 4347.0f},
        {"RV610 has no engine clock",            kRV610, false, {},                                      0, 0},
        {"RV610 has no memory clock",            kRV610, true,  {},                                      0, 0},
        {"Fiji has no clock here",               kFiji,  false, {},                                      0, 0},
        // The SPLL: reference / M * N / P in 1/16384.
        {"Redwood engine, P 1",                  kRedwood, false, {{0x600, 0}, {0x608, n100}},           1, 2700.0f},
        {"Redwood engine, P from bits 20-26",    kRedwood, false, {{0x600, 0x400000}, {0x608, n100}},    1, 675.0f},
        {"Redwood engine, P 127",                kRedwood, false, {{0x600, 0x7F00000}, {0x608, n100}},   1, 2700.0f / 127},
        {"Redwood engine, P from the two nibbles", kRedwood, false, {{0x600, 0x11004}, {0x608, n100}},   1, 675.0f},
        {"Redwood engine, M 64",                 kRedwood, false, {{0x600, 0x3F0}, {0x608, n100}},       1, 2700.0f / 64},
        {"Redwood engine, N full",               kRedwood, false, {{0x600, 0}, {0x608, 0xFFFFFFFF}},     1, 27.0f * 0x3FFFFFF / 16384},
        {"RV710 engine ignores the post divider", kRV710, false, {{0x600, 0x400000}, {0x608, n100}},     1, 2700.0f},
        // The Evergreen MPLL: 2 x feedback x (reference / C) / B / 16.
        {"MPLL D 100",                           kRedwood, true, {{0x624, 100}},                         1, 2700.0f},
        {"MPLL D 0 counts 2",                    kRedwood, true, {{0x624, 0}},                           1, 54.0f},
        {"MPLL D 1 counts 3",                    kRedwood, true, {{0x624, 1}},                           1, 81.0f},
        {"MPLL D 2 counts 2",                    kRedwood, true, {{0x624, 2}},                           1, 54.0f},
        {"MPLL D 3",                             kRedwood, true, {{0x624, 3}},                           1, 81.0f},
        {"MPLL D 127",                           kRedwood, true, {{0x624, 0x7F}},                        1, 3429.0f},
        {"MPLL low feedback bits",               kRedwood, true, {{0x624, 0x1F000 | 100}},               1, 2804.625f},
        {"MPLL B 2",                             kRedwood, true, {{0x624, 1 << 17 | 100}},               1, 1350.0f},
        {"MPLL B 4",                             kRedwood, true, {{0x624, 2 << 17 | 100}},               1, 675.0f},
        {"MPLL B 8",                             kRedwood, true, {{0x624, 3 << 17 | 100}},               1, 337.5f},
        {"MPLL B 16",                            kRedwood, true, {{0x624, 4 << 17 | 100}},               1, 168.75f},
        {"MPLL B code 5 counts 1",               kRedwood, true, {{0x624, 5 << 17 | 100}},               1, 2700.0f},
        // The reference in whole MHz is divided as an integer: 27 / 2 = 13.
        {"MPLL C 2",                             kRedwood, true, {{0x624, 16 << 7 | 100}},               1, 1300.0f},
        {"MPLL C 3",                             kRedwood, true, {{0x624, 17 << 7 | 100}},               1, 900.0f},
        {"MPLL C 2 (code 18)",                   kRedwood, true, {{0x624, 18 << 7 | 100}},               1, 1300.0f},
        {"MPLL C 3 (code 19)",                   kRedwood, true, {{0x624, 19 << 7 | 100}},               1, 900.0f},
        {"MPLL C 4",                             kRedwood, true, {{0x624, 20 << 7 | 100}},               1, 600.0f},
        {"MPLL C 5",                             kRedwood, true, {{0x624, 21 << 7 | 100}},               1, 500.0f},
        {"MPLL C code 22 counts 1",              kRedwood, true, {{0x624, 22 << 7 | 100}},               1, 2700.0f},
        {"RV710 has no memory clock",            kRV710, true, {},                                       0, 0},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.what);
        CDisplayAdapter* a = At(display, c.at);
        ASSERT_NE(a, nullptr);
        for (const auto& [offset, value] : c.registers) SetRegister(a, offset, value);
        float mhz = 0;
        const int answer = c.memory ? api->GetMemoryClock(a, 0, &mhz, nullptr, nullptr)
                                    : api->GetGraphicsClock(a, 0, &mhz, nullptr, nullptr);
        EXPECT_EQ(answer, c.answer);
        // A refused clock has no value to compare. The tolerance is relative, one part in 100000,
        // because the expected clocks run from 1.92 MHz to tens of thousands, where a fixed margin
        // would be too loose at one end or too tight at the other.
        if (answer) {
            EXPECT_NEAR(mhz, c.mhz, c.mhz * 1e-5);
        }
    }
}

struct MemoryCase {
    const char* what;
    const char* at;
    bool width;  // the bus width, else the size
    std::map<uint32_t, uint32_t> registers;
    int answer;
    // Megabytes for a size and bits for a width. Rows with answer 0 have -1 here, the start value
    // of the output, so they also check that a refused call writes nothing.
    int value;
};

TEST(AtiDirectIO, MemorySizeAndBusWidthAtTheirExtremes) {
    RegisterRig rig;
    ASSERT_TRUE(rig.Ready()) << rig.board->Error();
    CDisplayInterface* display = rig.display;
    ATI_DirectIO_DisplayAPI* api = rig.api;
    // A size register of all ones is refused, although shifted down to megabytes it would give
    // 4095, the same as the valid 0xFFF00000; the raw value has to be tested before the shift. For
    // the width, bits 12-13 of 0x2004 are a power of two over 32: 0x3000 holds 3 and gives 256.
    // The doubling bit differs by family, bit 7 of 0x2408 on the RV630 and bit 8 of 0x2760 on the
    // RV710, and each family has a row where the wrong bit is set and must change nothing.
    const MemoryCase cases[] = {
        // R600 and R700 count bytes, Evergreen megabytes.
        {"RV630 512 MB",                   kRV630,   false, {{0x5428, 0x20000000}}, 1, 512},
        {"RV630 largest",                  kRV630,   false, {{0x5428, 0xFFF00000}}, 1, 4095},
        {"RV630 register all ones",        kRV630,   false, {{0x5428, 0xFFFFFFFF}}, 0, -1},
        {"RV710 256 MB",                   kRV710,   false, {{0x5428, 0x10000000}}, 1, 256},
        {"Redwood 1024 MB",                kRedwood, false, {{0x5428, 0x400}},      1, 1024},
        {"Redwood register all ones",      kRedwood, false, {{0x5428, 0xFFFFFFFF}}, 0, -1},
        {"Fiji: not read here",            kFiji,    false, {{0x5428, 0x400}},      0, -1},
        {"RV630 32 bits",                  kRV630,   true,  {{0x2004, 0}, {0x2408, 0}},           1, 32},
        {"RV630 256 bits",                 kRV630,   true,  {{0x2004, 0x3000}, {0x2408, 0}},      1, 256},
        {"RV630 doubled by bit 7",         kRV630,   true,  {{0x2004, 0x3000}, {0x2408, 0x80}},   1, 512},
        {"RV630 ignores the R700 bit",     kRV630,   true,  {{0x2004, 0x1000}, {0x2408, 0x100}},  1, 64},
        {"RV710 64 bits",                  kRV710,   true,  {{0x2004, 0x1000}, {0x2760, 0x80}},   1, 64},
        {"RV710 doubled by bit 8",         kRV710,   true,  {{0x2004, 0x1000}, {0x2760, 0x100}},  1, 128},
        {"Redwood: not read here",         kRedwood, true,  {},                                   0, -1},
    };
    for (const MemoryCase& c : cases) {
        SCOPED_TRACE(c.what);
        CDisplayAdapter* a = At(display, c.at);
        ASSERT_NE(a, nullptr);
        // The registers keep their values from row to row, so a width row writes both registers it
        // depends on, even where one of them is 0.
        for (const auto& [offset, value] : c.registers) SetRegister(a, offset, value);
        int value = -1;
        const int answer = c.width ? api->GetMemoryBusWidth(a, &value) : api->GetMemorySize(a, &value);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(value, c.value);
    }
}

// ------------------------------------------------------------ names and models

struct ModelCase {
    int device;
    int revision;
    const char* name;      // "": none
    int kind;
    const char* codeName;
    // Here and in the offset, -1 means that the model has no such value, not a reading of minus
    // one.
    float power;
    float temperatureOffset;
};
// Several rows share a device id and differ only in the revision. For 0x687F the revisions C0, C1
// and C3 have code names and power limits of their own, while C2 falls back to the plain "Vega"
// with no power. The ids 0x9900 and 0x9901 share kind and code name, but only the second has the
// offset of 42 degrees.
constexpr ModelCase kModels[] = {
    // device rev   name                          kind       code name         power  offset
    {0x6810, 0x00, "AMD Radeon HD 8800",          0x2110006, "Pitcairn",       180,   -1},
    {0x6810, 0x81, "AMD Radeon R9 270",           0x2110006, "Pitcairn",       180,   -1},
    {0x9900, 0x00, "AMD Radeon HD 7660G",         0x20D0004, "Devastator",     -1,    -1},
    {0x9901, 0x00, "AMD Radeon HD 7660D",         0x20D0004, "Devastator",     -1,    42},
    {0x67DF, 0xC7, "",                            0x2140001, "Polaris 10 XT",  150,   -1},
    {0x67DF, 0xE1, "",                            0x2140001, "Polaris 30 XT",  225,   -1},
    {0x67DF, 0xE7, "",                            0x2140001, "Polaris 20 XT",  185,   -1},
    {0x67DF, 0xEF, "",                            0x2140001, "Polaris 20 XL",  150,   -1},
    {0x67DF, 0xC0, "",                            0x2140001, "Polaris",        -1,    -1},
    {0x687F, 0xC0, "AMD Radeon RX Vega 64",       0x2150100, "Vega 10 XTX",    345,   -1},
    {0x687F, 0xC1, "AMD Radeon RX Vega 64",       0x2150100, "Vega 10 XT",     295,   -1},
    {0x687F, 0xC3, "AMD Radeon RX Vega 56",       0x2150100, "Vega 10 XL",     210,   -1},
    {0x687F, 0xC2, "AMD Radeon RX Vega",          0x2150100, "Vega",           -1,    -1},
    {0x731F, 0xC0, "AMD Radeon RX 5700 XT",       0x2160003, "Navi 10 XTX",    225,   -1},
    {0x731F, 0xC1, "AMD Radeon RX 5700 XT",       0x2160003, "Navi 10 XT",     225,   -1},
    {0x731F, 0xC4, "AMD Radeon RX 5700",          0x2160003, "Navi 10 XL",     180,   -1},
    {0x731F, 0xCA, "AMD Radeon RX 5600 XT",       0x2160003, "Navi 10 XLE",    150,   -1},
    {0x731F, 0xD0, "AMD Radeon RX",               0x2160003, "Navi 21",        -1,    -1},
    {0x731F, 0xD1, "AMD Radeon RX",               0x2160003, "Navi 21",        -1,    -1},
    {0x731F, 0xD3, "AMD Radeon RX",               0x2160003, "Navi 21",        -1,    -1},
    {0x731F, 0xDF, "AMD Radeon RX",               0x2160003, "Navi 21",        -1,    -1},
    {0x731F, 0xC2, "AMD Radeon RX",               0x2160003, "Navi",           -1,    -1},
    {0x7340, 0xC1, "AMD Radeon RX 5500M",         0x2160003, "Navi 14 XTM",    85,    -1},
    {0x7340, 0xC3, "AMD Radeon RX 5500",          0x2160003, "Navi 14 XLM",    -1,    -1},
    {0x7340, 0xC5, "AMD Radeon RX 5500 XT",       0x2160003, "Navi 14 XTX",    130,   -1},
    {0x7340, 0xC7, "AMD Radeon RX 5500",          0x2160003, "Navi 14 XT",     110,   -1},
    {0x7340, 0xCF, "AMD Radeon RX 5300",          0x2160003, "Navi 14 XL",     100,   -1},
    {0x7340, 0xC0, "AMD Radeon RX 5500",          0x2160003, "Navi 14",        -1,    -1},
    {0x73BF, 0xC1, "AMD Radeon RX 6800 XT",       0x2170003, "Navi 21 XT",     300,   -1},
    {0x73BF, 0xC3, "AMD Radeon RX 6800",          0x2170003, "Navi 21 XL",     250,   -1},
    {0x73BF, 0xC0, "AMD Radeon RX",               0x2170003, "Navi 21",        -1,    -1},
};

TEST(AtiDirectIO, NamesAndModelsByIdAndRevision) {
    // Row i sits on bus i + 1 and a PCI bus number has eight bits, so 255 rows is the most that
    // fits, the last one on bus 0xFF.
    static_assert(std::size(kModels) < 256, "each model on a bus of its own");
    std::vector<pcitest::FunctionSpace> functions;
    char at[16];
    for (size_t i = 0; i < std::size(kModels); ++i) {
        std::snprintf(at, sizeof at, "%02x:00.0", unsigned(i + 1));
        // Each card gets a 1 MB step of its own for BAR2. Even with 255 rows the last base is
        // 0xEFE00000, so the sum stays within 32 bits.
        functions.push_back(Radeon(at, kModels[i].device, kModels[i].revision, 0xE0000000 + uint32_t(i) * 0x100000));
    }
    auto board = Board::FromText(pcitest::DumpText(functions));
    ASSERT_TRUE(board->Ready()) << board->Error();
    CDisplayInterface* display = board->Create(0);
    ASSERT_NE(display, nullptr);
    for (size_t i = 0; i < std::size(kModels); ++i) {
        const ModelCase& c = kModels[i];
        SCOPED_TRACE(testing::Message() << std::hex << c.device << " rev " << c.revision);
        // Must build the same location as the loop that made the functions; a different mapping
        // would compare a row with another row's card.
        std::snprintf(at, sizeof at, "%02x:00.0", unsigned(i + 1));
        CDisplayAdapter* a = At(display, at);
        ASSERT_NE(a, nullptr);
        EXPECT_STREQ(a->GetName(), c.name);
        EXPECT_EQ(a->kind, c.kind);
        EXPECT_STREQ(a->codeName, c.codeName);
        EXPECT_FLOAT_EQ(a->thermalDesignPower, c.power);
        EXPECT_FLOAT_EQ(a->temperatureOffset, c.temperatureOffset);
        EXPECT_EQ(a->secondWindow, nullptr);  // BAR5 is 0 in this fixture
    }
}

// Both cards have an address in BAR5 (offset 0x24), so the missing second window on the Navi comes
// from its model and not from an empty BAR. The low digit C in the BAR2 values marks a 64-bit
// prefetchable memory BAR and is not part of the address.
TEST(AtiDirectIO, VegaTakesItsSecondWindowFromBar5) {
    const std::string dump =
        pcitest::DumpText({Radeon("01:00.0", 0x687F, 0xC1, 0xE000000C).Set(0x24, 0xFCE00000),
                           Radeon("02:00.0", 0x731F, 0xC1, 0xD000000C).Set(0x24, 0xFCD00000)});
    auto board = Board::FromText(dump);
    ASSERT_TRUE(board->Ready()) << board->Error();
    CDisplayInterface* display = board->Create(0);
    ASSERT_NE(display, nullptr);
    CDisplayAdapter* vega = At(display, "01:00.0");
    ASSERT_NE(vega, nullptr);
    ASSERT_NE(vega->secondWindow, nullptr);
    EXPECT_EQ(vega->secondWindow->GetBase(), 0xFCE00000u);
    EXPECT_EQ(vega->memoryType, 12);
    CDisplayAdapter* navi = At(display, "02:00.0");
    ASSERT_NE(navi, nullptr);
    EXPECT_EQ(navi->secondWindow, nullptr);
    EXPECT_EQ(navi->memoryType, 14);
}

// ------------------------------------------------------------ the tables against pci.ids

// Ids of the tables that the list does not carry under 1002: R520/R580
// and R600-era variants (mostly mobile and workstation parts) and one
// Mach64 that the list never had.
const std::set<int> kAtiAbsent = {
    0x4751, 0x4B4A, 0x564A, 0x7103, 0x7105, 0x7106, 0x7108, 0x710C, 0x714B, 0x714C, 0x714D, 0x714E, 0x715E,
    0x7174, 0x7180, 0x718F, 0x71CD, 0x7243, 0x7245, 0x7246, 0x7247, 0x724A, 0x724C, 0x724D, 0x724F, 0x7284,
    0x9402, 0x958E, 0x958F, 0x9590, 0x959B, 0x95C7, 0x95CE,
};

// Every id that one of the tables knows.
std::set<int> AtiTableIds() {
    std::set<int> out;
    // The tables are reached only through their lookup functions, so all 65536 possible ids are
    // tried. An id counts as known as soon as one of the three lookups answers.
    for (int device = 0; device <= 0xFFFF; ++device) {
        // A fresh adapter for each id keeps the kind of an earlier match from carrying over. A
        // kind still at -1 after IdentifyModel means that no model row matched.
        CDisplayAdapter a;
        a.deviceID = device;
        ATI_DirectIO_DisplayAPI().IdentifyModel(&a);
        if (AtiFamilyOf(device) || AtiMarketingName(device, -1) || a.kind != -1) out.insert(device);
    }
    return out;
}

TEST(AtiDirectIO, TableIdsAreInThePciIdListAndFamiliesAgreeWithModels) {
    const auto ids = chipsettest::ReadPciIds();
    // Without the public list there is nothing to compare with, so the test is skipped instead of
    // failing. This must come before ids.at, which throws for a missing vendor.
    if (!ids.count(0x1002)) GTEST_SKIP() << "no pci.ids";
    const std::set<int>& amd = ids.at(0x1002);
    std::set<int> absent;
    for (int device : AtiTableIds())
        if (!amd.count(device)) absent.insert(device);
    // Compared for equality and not as a subset, so the test fails both when a table gains an id
    // the list does not know and when the list gains one of the exceptions, which then has to be
    // taken out of the set.
    EXPECT_EQ(absent, kAtiAbsent);

    // A model row's kind lies in the family its id is listed under.
    std::set<int> disagree;
    for (int device = 0; device <= 0xFFFF; ++device) {
        const int family = AtiFamilyOf(device);
        // Ids outside the family table have nothing to agree with and are passed over, as are ids
        // with a family but no model row, whose kind stays -1.
        if (!family) continue;
        CDisplayAdapter a;
        a.deviceID = device;
        ATI_DirectIO_DisplayAPI().IdentifyModel(&a);
        // The upper 16 bits of a kind are its family and the lower ones the model within it:
        // 0x2150100 masks to 0x2150000, which must equal what AtiFamilyOf returns for the same id.
        if (a.kind != -1 && (a.kind & static_cast<int>(0xFFFF0000u)) != family) disagree.insert(device);
    }
    EXPECT_TRUE(disagree.empty()) << disagree.size();
}

}  // namespace
