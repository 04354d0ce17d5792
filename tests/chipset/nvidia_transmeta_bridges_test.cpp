// NVIDIA and Transmeta host bridges on simulated machines: the naming rules
// with their companion devices and board names, the memory-controller
// readers at the codes that matter, the MCP68 strap look at port 0x1800,
// the MCP79 through the enhanced configuration space, the TM8000 clock
// through the configuration ports, and the table's ids against pci.ids.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/northbridge.h"
#include "sdk/chipset/northbridge_nvidia_transmeta.h"
#include "tests/chipset/bridge_machine.h"
#include "tests/chipset/pci_ids.h"

namespace {

using bridgetest::BridgeMachine;
using bridgetest::Companions;
using bridgetest::Fn;

constexpr int kNV = 0x10DE;

// Holds copies of the texts, because the bridge they come from is destroyed when NameNVIDIA
// returns.
struct Named {
    std::string vendor, model, revision;
};

// Identifies the NVIDIA bridge at 0:0.0 of a machine made of it, the extra
// functions and the companions, with those board names.
Named NameNVIDIA(int device, int revision, const std::vector<int>& present, const std::string& system = "",
                 const std::string& board = "", std::vector<Fn> extra = {}, CMemoryInfo* record = nullptr) {
    // The bridge gets no register values here. A test that needs some in 0:0.0 itself has to build
    // its own BridgeMachine, as the nForce type test does.
    std::vector<Fn> fns = {{"00:00.0", kNV, device, revision}};
    fns.insert(fns.end(), extra.begin(), extra.end());
    for (const Fn& f : Companions(present)) fns.push_back(f);
    // SMBIOS data is passed as soon as one of the two names is set; the other is then handed over
    // empty.
    const std::string smbios = system.empty() && board.empty() ? "" : bridgetest::Smbios(system, board);
    BridgeMachine m(fns, "", smbios);
    EXPECT_TRUE(m.Ready()) << m.Error();
    // EXPECT with a return stands in for ASSERT, which Google Test allows only in functions
    // returning void. The caller gets empty names, so its own comparison fails as well.
    if (!m.Ready()) return {};
    // Declared after the machine, so the interface and the bridge are destroyed before the machine
    // they were made on.
    CChipsetInterface chipset(0);
    auto bridge = m.Bridge();
    EXPECT_EQ(IdentifyNVIDIANorthBridge(&chipset, bridge.get()), 1);
    // The record is copied out, since the chipset interface holding the original is gone after the
    // return.
    if (record) *record = *chipset.GetMemoryInfo();
    return {bridge->vendor, bridge->model, bridge->revision};
}

// The bridge's device id, the ids of the companion functions to add, the SMBIOS system and board
// names (both empty: no SMBIOS data), and the model text expected from them.
struct NameCase {
    int device;
    std::vector<int> present;
    const char* system;
    const char* board;
    const char* model;
};

TEST(NVIDIAHostBridges, NamesByCompanionsAndBoardNames) {
    // Neighbouring rows often differ in one input, which shows what that input decides. Device
    // 0x0754 with 0x075C is an nForce 720a, and adding 0x0849 makes it a GeForce 8200. With 0x075D
    // the board name "M3N-HD/HDMI" has the same effect as companion 0x084D. Where no rule fits,
    // the model is "ID" and four hex digits, as for 0x0754 alone or with both 0x075E and 0x075C.
    const NameCase cases[] = {
        // device  present                       system      board                 model
        {0x005E, {},                             "", "",                         "nForce4"},
        {0x005E, {0x0051},                       "", "",                         "nForce Pro 2200"},
        {0x005E, {0x0051, 0x00D3},               "", "",                         "nForce Pro 2050"},
        {0x0070, {},                             "", "P5N32-SLI",                "nForce4 SLI Intel Edition"},
        {0x0071, {},                             "", "P5N32-SLI PREMIUM",        "nForce 590 SLI"},
        {0x0070, {},                             "P5N32-SLI PREMIUM", "",        "nForce4 SLI Intel Edition"},
        {0x02F4, {},                             "", "",                         "SPP100 (C51D)"},
        {0x02F4, {0x0369},                       "", "",                         "SPP190 (C51XE)"},
        {0x0369, {},                             "", "",                         "MCP55"},
        {0x0369, {0x0360},                       "", "",                         "nForce 570 SLI"},
        {0x0369, {0x0360, 0x02F4},               "", "",                         "nForce 590 SLI"},
        {0x0369, {0x0363, 0x0362},               "", "",                         "nForce 570 Ultra"},
        {0x0369, {0x0364, 0x0363},               "", "",                         "nForce 550"},
        {0x0369, {0x0364},                       "", "",                         "nForce Pro 3600"},
        {0x03A1, {},                             "", "",                         "nForce 680i SLI SPP"},
        {0x03A1, {0x05BF},                       "", "",                         "nForce 780i SLI SPP"},
        {0x03A3, {0x05B0},                       "", "",                         "nForce 750i SLI SPP"},
        {0x03A3, {0x05C0},                       "", "",                         "nForce 650i SLI SPP"},
        {0x03EA, {},                             "", "",                         "MCP61"},
        {0x03EA, {0x03D6},                       "", "",                         "GeForce 7025"},
        {0x03E2, {},                             "", "",                         "GeForce 7025"},  // 0x03E2 is itself
        {0x0444, {},                             "", "",                         "nForce 520"},
        {0x0444, {0x0440},                       "", "",                         "nForce 570 LT SLI SPP"},
        // MCP78
        {0x0754, {},                             "", "",                         "ID0754"},
        {0x0754, {0x075C, 0x0849},               "", "",                         "GeForce 8200"},
        {0x0754, {0x075C, 0x084A, 0x084F},       "", "",                         "GeForce 8100"},
        {0x0754, {0x075C},                       "", "",                         "nForce 720a"},
        {0x0754, {0x075E, 0x0844},               "", "",                         "GeForce 9100M-G"},
        {0x0754, {0x075E, 0x0844, 0x0845},       "", "",                         "GeForce 8200M"},
        {0x0754, {0x075E, 0x075C, 0x0849},       "", "",                         "ID0754"},
        {0x0754, {0x075D},                       "", "",                         "nForce 740a SLI"},
        {0x0754, {0x075D, 0x084D},               "", "",                         "nForce 750a SLI SPP"},
        {0x0754, {0x075D},                       "", "M3N-HD/HDMI",              "nForce 750a SLI SPP"},
        {0x0754, {0x075D, 0x05B1},               "", "",                         "nForce 780a SLI SPP"},
        {0x0754, {0x075D, 0x05B1},               "MS-7612", "",                  "nForce 980a SLI SPP"},
        {0x0754, {0x075D, 0x05B1},               "", "M4N98TD EVO",              "nForce 980a SLI SPP"},
        {0x0754, {0x075D, 0x05B1, 0x084D},       "", "MS-7374",                  "nForce 780a SLI SPP"},
        {0x0754, {0x05B1},                       "MCP82XE", "",                  "ID0754"},
        // 790i and 770i
        {0x0800, {},                             "", "",                         "ID0800"},
        {0x0800, {0x0360},                       "", "",                         "nForce 790i Ultra SLI SPP"},
        {0x0802, {0x0360},                       "", "",                         "nForce 790i SLI SPP"},
        {0x0803, {},                             "", "",                         "nForce 770i SLI SPP"},
        // MCP79
        {0x0A80, {},                             "", "",                         "nForce 730i"},
        {0x0A82, {0x0AAC, 0x086C, 0x086A},       "", "",                         "GeForce 9400"},
        {0x0A80, {0x0AAC, 0x0865},               "", "",                         "GeForce 9300"},
        {0x0A80, {0x0AAC, 0x0871},               "", "",                         "GeForce 9200"},
        {0x0A80, {0x0AAC, 0x0AAD, 0x087D},       "", "",                         "nForce 730i"},
        {0x0A80, {0x0AAD},                       "", "",                         "nForce 740i SLI"},
        {0x0A80, {0x0AAD, 0x087D},               "", "",                         "ION"},
        {0x0D60, {},                             "", "",                         "MCP89"},
        {0x0D60, {0x08A4},                       "", "",                         "GeForce 320M"},
        {0x07C7, {},                             "", "",                         "GeForce 7150"},
        {0x0999, {0x0360},                       "", "",                         "ID0999"},
    };
    for (const NameCase& c : cases) {
        // The device id appears in decimal in a failure message: 0x0754 shows as 1876.
        SCOPED_TRACE(std::to_string(c.device) + " " + c.model + " " + c.system + c.board);
        // The revision is the same for every row, and its text is not compared here; RevisionTexts
        // covers it.
        const Named n = NameNVIDIA(c.device, 0xA2, c.present, c.system, c.board);
        EXPECT_EQ(n.vendor, "NVIDIA");
        EXPECT_EQ(n.model, c.model);
    }
}

TEST(NVIDIAHostBridges, RevisionTexts) {
    // The older parts show their revision id as "%X"; the MCP61 that of its
    // 2:0 function when that reads; the others keep the "%02X" text.
    EXPECT_EQ(NameNVIDIA(0x00E1, 0x0A, {}).revision, "A");
    EXPECT_EQ(NameNVIDIA(0x005E, 0xA3, {}).revision, "A3");
    // The bridge itself has revision 0x05, so "B1" can only come from the function at 0:2.0. The
    // next line drops that function and gets the bridge's own "05".
    EXPECT_EQ(NameNVIDIA(0x03E2, 0x05, {}, "", "", {{"00:02.0", kNV, 0x03EB, 0xB1}}).revision, "B1");
    EXPECT_EQ(NameNVIDIA(0x03E2, 0x05, {}).revision, "05");
    // The same revision 0x0A as for 0x00E1 above, but here the leading zero stays.
    EXPECT_EQ(NameNVIDIA(0x02F0, 0x0A, {}).revision, "0A");
}

TEST(NVIDIAHostBridges, StrapRegistersOfDevices9And10) {
    // Makes one function at 0:9.0 or 0:10.0 with the given value in register 0x78. Device numbers
    // in a location are hexadecimal, hence "0a" for 10; every argument other than 9 ends up there.
    auto with = [](int device, uint32_t value) { return std::vector<Fn>{{"00:" + std::string(device == 9 ? "09" : "0a") + ".0", kNV, 0x0549, 0, {{0x78, value}}}}; };
    // For 0x0444 bit 0 of the register decides: clear is the nForce 560, set the nForce 520. The
    // names test gets nForce 520 for the same bridge without the function at 0:10.0.
    EXPECT_EQ(NameNVIDIA(0x0444, 0, {}, "", "", with(10, 0x00000000)).model, "nForce 560");
    EXPECT_EQ(NameNVIDIA(0x0444, 0, {}, "", "", with(10, 0x00000001)).model, "nForce 520");
    // For 0x0547 bit 30 of the register at 0:9.0 decides, and here set means nForce 520. With no
    // function at 0:9.0 the model is the same nForce 560 as for a clear bit.
    EXPECT_EQ(NameNVIDIA(0x0547, 0, {}).model, "nForce 560");
    EXPECT_EQ(NameNVIDIA(0x0547, 0, {}, "", "", with(9, 1u << 30)).model, "nForce 520");
    EXPECT_EQ(NameNVIDIA(0x0547, 0, {}, "", "", with(9, 0)).model, "nForce 560");
}

// The single-chip MCP68 parts: a strap word of the block at 0x1800.
TEST(NVIDIAHostBridges, MCP68StrapWordAtPort1800) {
    struct Case {
        const char* strap;  // bytes 0x5C-0x5F of the block
        const char* model;
    };
    // Taken as a little-endian dword at 0x5C, the rows are 0x2AA, 0xAAA and 0xEAA. They differ in
    // bits 10 and 11 alone, so those two bits tell the three models apart.
    const Case cases[] = {
        {"\"0x5C\": \"0xAA\", \"0x5D\": \"0x02\"", "GeForce 7025"},
        {"\"0x5C\": \"0xAA\", \"0x5D\": \"0x0A\"", "GeForce 7050 PV"},
        {"\"0x5C\": \"0xAA\", \"0x5D\": \"0x0E\"", "nForce 560"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // Simulates 256 ports from 0x1800 on. Registers that the row does not list take the
        // default of 0.
        const std::string chips = std::string(R"("chips": [{"kind": "block", "base": "0x1800", "size": 256, "default": "0x00", "registers": {)") +
                                  c.strap + "}}]";
        // Register 0x78 has bit 27 set besides bit 30, whereas the strap test above sets bit 30
        // alone and gets its model without a port block.
        BridgeMachine m({{"00:00.0", kNV, 0x0547, 0xA2}, {"00:09.0", kNV, 0x0548, 0, {{0x78, 1u << 27 | 1u << 30}}, 6, 1}},
                        chips);
        ASSERT_TRUE(m.Ready()) << m.Error();
        CChipsetInterface chipset(0);
        auto bridge = m.Bridge();
        // Switched on only now, so that accesses made while the machine and the bridge were built
        // stay out of the log.
        m.Ports()->SetLogging(true);
        IdentifyNVIDIANorthBridge(&chipset, bridge.get());
        EXPECT_EQ(std::string(bridge->model), c.model);
        // Exactly: the dword 0 to offset 0, the dword at offset 0x5C; the
        // window is not kept.
        std::vector<machine::sim::PortAccess> io;
        // Keeps only ports 0x1800 to 0x18FF. Other port traffic of the identification, such as
        // configuration cycles, must not count towards the two accesses expected.
        for (const auto& a : m.Ports()->TakeLog())
            if (a.port >= 0x1800 && a.port < 0x1900) io.push_back(a);
        // Has to be an ASSERT, because the lines below index both entries.
        ASSERT_EQ(io.size(), 2u);
        EXPECT_TRUE(io[0].write);
        EXPECT_EQ(io[0].port, 0x1800);
        EXPECT_EQ(io[0].size, 4);
        EXPECT_EQ(io[0].value, 0u);
        EXPECT_FALSE(io[1].write);
        EXPECT_EQ(io[1].port, 0x185C);
        EXPECT_EQ(io[1].size, 4);
        EXPECT_EQ(m.Root()->FindIOSpace(0, 0x1800, -1), nullptr);
    }
}

// One set of companions names the SPP and the MCP of a board alike.
TEST(NVIDIAHostBridges, CompanionSetNamesBothBridges) {
    // The host bridge goes to 0:0.0 and the second bridge, isa, to 0:1.0; present lists further
    // companions. The last two texts are the models expected for the pair.
    struct Case {
        int host, isa;
        std::vector<int> present;
        const char* system;
        const char* north;
        const char* south;
    };
    // The isa device counts as a companion too. 0x0800 has no extra ids here, yet gets its full
    // name because 0x0360 sits at 0:1.0; in the names test 0x0800 alone is just "ID0800".
    const Case cases[] = {
        {0x03A1, 0x0360, {0x05B4}, "", "nForce 780i SLI SPP", "nForce 780i SLI MCP"},
        {0x0800, 0x0360, {}, "", "nForce 790i Ultra SLI SPP", "nForce 790i Ultra SLI MCP"},
        {0x0754, 0x075D, {0x05B1}, "MS-7612", "nForce 980a SLI SPP", "nForce 980a SLI MCP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.north);
        std::vector<Fn> fns = {{"00:00.0", kNV, c.host, 0xA1}, {"00:01.0", kNV, c.isa, 0xA2, {}, 6, 1}};
        for (const Fn& f : Companions(c.present)) fns.push_back(f);
        // Unlike in NameNVIDIA, SMBIOS data is passed for every row, with the board name "Board"
        // even where the system name is empty.
        BridgeMachine m(fns, "", bridgetest::Smbios(c.system, "Board"));
        ASSERT_TRUE(m.Ready()) << m.Error();
        // Goes through the root instead of calling the identify function, since the scan has to
        // find and name both bridges. The root keeps the interface, so the test must not delete
        // it.
        ASSERT_EQ(m.Root()->CreateChipsetInterface(0), 1);
        CChipsetInterface* chipset = m.Root()->GetChipsetInterface();
        ASSERT_NE(chipset->GetMainNorthBridge(), nullptr);
        ASSERT_NE(chipset->GetSouthBridge(), nullptr);
        EXPECT_STREQ(chipset->GetMainNorthBridge()->model, c.north);
        EXPECT_STREQ(chipset->GetSouthBridge()->model, c.south);
    }
}

// ---------------------------------------------------------------- readers

TEST(NVIDIAReaders, RatioRuleAtItsExtremes) {
    struct Case {
        uint32_t r74, r60, r4c;
        const char* text;
        float ratio;
    };
    // The low digit of 0x74 is the bus divider and the high digit the memory divider, with 0
    // standing for 16. 0x53 gives 3 and 5, so "3:5" and a ratio of 5/3, memory over bus. Bits 30
    // and 31 of 0x4C then multiply the memory side by 1, 2 or 4. Equal sides show as "1:1", but
    // other pairs are not reduced: 16 and 16 doubled is "16:32", not "1:2".
    const Case cases[] = {
        {0x00, 0, 0, "1:1", 1.0f},                    // both dividers 0: 16 and 16
        {0x00, 0, 1u << 30, "16:32", 2.0f},           // memory side doubled
        {0x00, 0, 2u << 30, "16:64", 4.0f},
        {0x00, 0, 3u << 30, "1:1", 1.0f},             // unlisted multiplier code
        {0x53, 0, 0, "3:5", 5.0f / 3.0f},
        {0x53, 1u << 22, 1u << 30, "1:2", 2.0f},      // forced 1:1, then doubled
        {0xFF, 0, 0, "1:1", 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CMemoryInfo r;
        NameNVIDIA(0x03A2, 0, {}, "", "", {{"00:00.2", kNV, 0x03AC, 0, {{0x74, c.r74}, {0x60, c.r60}, {0x4C, c.r4c}}}}, &r);
        EXPECT_STREQ(r.ratioText, c.text);
        EXPECT_FLOAT_EQ(r.dramBusRatio, c.ratio);
        // Type and highest clock do not depend on the registers varied here, so one value holds
        // for every row.
        EXPECT_EQ(r.memoryType, 7);
        EXPECT_FLOAT_EQ(r.maxDRAMClock, 400.0f);
    }
}

TEST(NVIDIAReaders, NForce600TimingsAndChannels) {
    CMemoryInfo r;
    NameNVIDIA(0x03A1, 0, {}, "", "",
               {{"00:01.0", kNV, 0x03AC, 0, {{0x8C, 0x050F0000}, {0x9C, 0x00000400}, {0x80, 0x100}, {0xA0, 0x00160000}}},
                {"00:01.1", kNV, 0x03AD, 0, {{0x90, 0x3}, {0xD0, 0x50}}}},
               &r);
    // Register 0x8C is 0x050F0000: the top byte 05 is rcd, and the next byte 0x0F is ras, 15. The
    // 4 at bit 8 of 0x9C is rp, and the 0x16 at bit 16 of 0xA0 is rc, 22.
    EXPECT_EQ(r.rcd, 5);
    EXPECT_EQ(r.ras, 15);
    EXPECT_EQ(r.rp, 4);
    // Bit 8 of 0x80 is set here and gives 2. The MCP79 test leaves the register at 0 and expects
    // 1.
    EXPECT_EQ(r.commandRate, 2);
    EXPECT_EQ(r.rc, 22);
    // Register 0x90 of 0:1.1 is 3, two bits set for two channels; the second record below has 1
    // and a single channel. The CAS latency is the high digit of 0xD0, 0x50 for 5.
    EXPECT_EQ(r.channels, 2);
    EXPECT_FLOAT_EQ(r.casLatency, 5.0f);
    // Without the 0:2 function its registers read all ones: bit 22 forces 1:1.
    EXPECT_STREQ(r.ratioText, "1:1");

    CMemoryInfo single;
    NameNVIDIA(0x03A1, 0, {}, "", "", {{"00:01.1", kNV, 0x03AD, 0, {{0x90, 0x1}}}}, &single);
    EXPECT_EQ(single.channels, 1);
}

TEST(NVIDIAReaders, NForce2ModelsAndRatio) {
    struct Case {
        int revision;
        uint32_t idOf01, r40Of01;
        int ratioRegister;
        uint8_t ratioByte;
        const char* model;
        const char* text;
        float ratio;
    };
    // The id of function 0:0.1 separates the three revision 0xC1 models. For revision 0xA2 that id
    // stays the same, and register 0x40 of the function separates IGP from SPP. The ratio byte
    // moves from 0x7C to 0x70 between the revisions but reads alike: 0x43 is "3:4" and 4/3, 0x34
    // is "4:3" and 0.75.
    const Case cases[] = {
        {0xC1, 0x01EB10DE, 0, 0x7C, 0x43, "nForce2 Ultra 400", "3:4", 4.0f / 3.0f},
        {0xC1, 0x01EA10DE, 0, 0x7C, 0x33, "nForce2 400", "1:1", 1.0f},
        {0xC1, 0x01E910DE, 0, 0x7C, 0x33, "nForce2", "1:1", 1.0f},
        {0xA2, 0x01E910DE, 1, 0x70, 0x34, "nForce2 IGP", "4:3", 0.75f},
        {0xA2, 0x01E910DE, 0, 0x70, 0x34, "nForce2 SPP", "4:3", 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        CMemoryInfo r;
        // idOf01 is the whole id dword with the vendor in its low half, so the shift leaves the
        // device id: 0x01EB10DE becomes 0x01EB.
        const Named n = NameNVIDIA(0x01E0, c.revision, {}, "", "",
                                   {{"00:00.1", kNV, static_cast<int>(c.idOf01 >> 16), 0, {{0x40, c.r40Of01}}},
                                    {"00:00.3", kNV, 0x01ED, 0, {{c.ratioRegister, c.ratioByte}}}},
                                   &r);
        EXPECT_EQ(n.model, c.model);
        EXPECT_STREQ(r.ratioText, c.text);
        EXPECT_FLOAT_EQ(r.dramBusRatio, c.ratio);
        EXPECT_FLOAT_EQ(r.maxDRAMClock, 200.0f);
        EXPECT_EQ(r.memoryType, 6);
    }
    // A zero divider sets no ratio.
    CMemoryInfo r;
    // The byte 0x30 has a bus divider of 0. Here that does not stand for 16 as in the nForce 600
    // rule; the record keeps its empty text and -1.
    NameNVIDIA(0x01E0, 0xC1, {}, "", "", {{"00:00.3", kNV, 0x01ED, 0, {{0x7C, 0x30}}}}, &r);
    EXPECT_STREQ(r.ratioText, "");
    EXPECT_FLOAT_EQ(r.dramBusRatio, -1.0f);
}

TEST(NVIDIAReaders, NForceTypeTimingsAndCasCodes) {
    struct Case {
        uint32_t b0;
        float cas;
    };
    // The CAS code is the high digit of the low byte of 0xB0 and is not the latency itself, since
    // 6 means 2.5. A code without a meaning leaves the field at -1.
    const Case cases[] = {{0x20, 2.0f}, {0x30, 3.0f}, {0x60, 2.5f}, {0x70, -1.0f} /* unlisted code */};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.b0);
        CMemoryInfo r;
        NameNVIDIA(0x01A4, 0xB2, {}, "", "",
                   {{"00:00.1", kNV, 0x01AC, 0, {{0x90, 0x30A38000}, {0xB0, c.b0}}},
                    {"00:00.2", kNV, 0x01AD, 0, {{0x48, 1}, {0x44, 1}}}},
                   &r);
        EXPECT_EQ(r.memoryType, 6);  // bit 0 of the bridge's 0xD0 clear
        EXPECT_FLOAT_EQ(r.maxDRAMClock, 133.34f);
        // All three timings come from 0x90, which is 0x30A38000. The digit A at bits 20 to 23 is
        // rcd. The value of ras does not start on a digit: the 0x38000 part shifted right by 15
        // gives 7.
        EXPECT_EQ(r.rp, 3);
        EXPECT_EQ(r.rcd, 0xA);
        EXPECT_EQ(r.ras, 7);
        EXPECT_EQ(r.channels, 2);
        EXPECT_FLOAT_EQ(r.casLatency, c.cas);
    }
    // Built without NameNVIDIA, because bit 0 of register 0xD0 has to be set in the bridge at
    // 0:0.0 itself. The type then changes from 6 to 5, and the highest clock stays unset.
    std::vector<Fn> fns = {{"00:00.0", kNV, 0x01A4, 0xB2, {{0xD0, 1}}}};
    BridgeMachine m(fns);
    ASSERT_TRUE(m.Ready());
    CChipsetInterface chipset(0);
    auto bridge = m.Bridge();
    IdentifyNVIDIANorthBridge(&chipset, bridge.get());
    EXPECT_EQ(chipset.GetMemoryInfo()->memoryType, 5);
    EXPECT_FLOAT_EQ(chipset.GetMemoryInfo()->maxDRAMClock, -1.0f);
    // Without a 0:2 function its registers read all ones, which decode as two channels.
    EXPECT_EQ(chipset.GetMemoryInfo()->channels, 2);
}

TEST(NVIDIAReaders, NForce700AndMCP89) {
    CMemoryInfo r;
    NameNVIDIA(0x0803, 0, {}, "", "",
               {{"00:00.2", kNV, 0x0754, 0, {{0x70, 0x05}, {0x74, 0}}},
                {"00:01.1", kNV, 0x03AD, 0, {{0x90, 0x2}, {0xA8, 0x30}}}},
               &r);
    EXPECT_EQ(r.memoryType, 9);
    EXPECT_STREQ(r.ratioText, "5:32");  // memory divider 0: 16, doubled
    EXPECT_FLOAT_EQ(r.dramBusRatio, 32.0f / 5.0f);
    // Register 0x90 is 2 here, and still one channel: the number of set bits counts, not the
    // value.
    EXPECT_EQ(r.channels, 1);
    // On this part the latency comes from 0xA8, where the high digit 3 stands for 7.
    EXPECT_FLOAT_EQ(r.casLatency, 7.0f);

    CMemoryInfo fixed;
    NameNVIDIA(0x0803, 0, {}, "", "", {{"00:00.2", kNV, 0x0754, 0, {{0x70, 0x11}, {0x74, 1u << 26}}}}, &fixed);
    EXPECT_STREQ(fixed.ratioText, "1:2");
    EXPECT_FLOAT_EQ(fixed.dramBusRatio, 2.0f);

    CMemoryInfo m89;
    NameNVIDIA(0x0D60, 0, {}, "", "",
               {{"00:01.0", kNV, 0x0D68, 0, {{0x70, 0x09}, {0x8C, 0x070A0123}, {0x9C, 0x600}, {0xA0, 0x00220000}}}},
               &m89);
    EXPECT_EQ(m89.memoryType, 9);
    EXPECT_FLOAT_EQ(m89.casLatency, 7.0f);
    // Register 0x8C is 0x070A0123 and serves three fields: 07 is rcd, 0x0A is ras, 10, and the low
    // part 0x123 is rfc.
    EXPECT_EQ(m89.rcd, 7);
    EXPECT_EQ(m89.ras, 10);
    EXPECT_EQ(m89.rp, 6);
    // Register 0xA0 does hold 0x22 at bit 16, which the nForce 600 layout would show as 34, so a
    // reader shared between the two would be noticed here.
    EXPECT_EQ(m89.rc, -1);  // no row cycle on the MCP89
    EXPECT_EQ(m89.rfc, 0x123);
}

TEST(NVIDIAReaders, NForce4IntelEdition) {
    CMemoryInfo r;
    NameNVIDIA(0x0071, 0, {}, "", "",
               {{"00:00.2", kNV, 0x02FE, 0, {{0x74, 0x11}}},
                {"00:01.0", kNV, 0x02F8, 0, {{0x8C, 0x040C0011}, {0x9C, 0x300}}},
                {"00:01.1", kNV, 0x02F9, 0, {{0x80, 0x1}, {0xD0, 0x40}}}},
               &r);
    EXPECT_EQ(r.memoryType, 7);
    EXPECT_FLOAT_EQ(r.maxDRAMClock, 333.34f);
    EXPECT_STREQ(r.ratioText, "1:1");
    // The channel count comes from 0x80 of 0:1.1 on this part, where the nForce 600 uses 0x90.
    EXPECT_EQ(r.channels, 2);
    EXPECT_FLOAT_EQ(r.casLatency, 4.0f);
    EXPECT_EQ(r.rcd, 4);
    EXPECT_EQ(r.ras, 12);
    // The row cycle is the low part of 0x8C, 0x11 for 17. The nForce 600 keeps it in 0xA0 instead,
    // so the two layouts must not be merged.
    EXPECT_EQ(r.rc, 17);
    EXPECT_EQ(r.rp, 3);
}

// The MCP73 keeps its dividers in 3:4.
TEST(NVIDIAReaders, MCP73RatioFunction) {
    CMemoryInfo r;
    NameNVIDIA(0x07C1, 0, {}, "", "", {{"00:03.4", kNV, 0x07D8, 0, {{0x74, 0x32}}}}, &r);
    // Same digit order as in the ratio rule above: 0x32 is bus 2 and memory 3, so 3/2 is 1.5.
    EXPECT_STREQ(r.ratioText, "2:3");
    EXPECT_FLOAT_EQ(r.dramBusRatio, 1.5f);
}

// The MCP79's controller functions answer only in the enhanced space; each
// block counts only when its function is there.
TEST(NVIDIAReaders, MCP79ThroughTheEnhancedSpaceOnly) {
    // Used for both machines below, so that the enhanced space is the only difference between
    // them.
    const std::vector<Fn> fns = {
        {"00:00.0", kNV, 0x0A82, 0xB1},
        {"00:03.3", kNV, 0x0AA3, 0, {{0x48, 0x20}, {0xC8, 0x43}, {0x74, 0}}},
        {"00:01.4", kNV, 0x0A89, 0, {{0x90, 0x3}, {0xA8, 0x30}, {0xD0, 0x50}}},
        {"00:01.3", kNV, 0x0A88, 0, {{0x8C, 0x06120000}, {0x9C, 0x700}, {0x80, 0}, {0xA0, 0x00180000}}},
    };
    {
        // The base address is given twice, in the JSON and as the last argument, and the two must
        // agree. Each machine lives in a block of its own, so this one is gone before the next is
        // made.
        BridgeMachine m(fns, R"("pci": {"ecam_base": "0xE0000000"})", "", 0xE0000000);
        ASSERT_TRUE(m.Ready()) << m.Error();
        CChipsetInterface chipset(0);
        auto bridge = m.Bridge();
        IdentifyNVIDIANorthBridge(&chipset, bridge.get());
        const CMemoryInfo* r = chipset.GetMemoryInfo();
        EXPECT_STREQ(bridge->model, "nForce 730i");
        EXPECT_EQ(r->memoryType, 9);
        // Register 0xC8 is 0x43, bus 3 and memory 4; the memory side is doubled to 8.
        EXPECT_STREQ(r->ratioText, "3:8");
        EXPECT_FLOAT_EQ(r->dramBusRatio, 8.0f / 3.0f);
        EXPECT_EQ(r->channels, 2);
        // As on the nForce 700, the 3 in 0xA8 gives 7. The 0x50 in 0xD0, which means 5 on the
        // nForce 600, must have no effect.
        EXPECT_FLOAT_EQ(r->casLatency, 7.0f);
        EXPECT_EQ(r->rcd, 6);
        EXPECT_EQ(r->ras, 18);
        EXPECT_EQ(r->rp, 7);
        EXPECT_EQ(r->commandRate, 1);
        EXPECT_EQ(r->rc, 24);
    }
    {
        // No enhanced space: the record stays as it was made.
        BridgeMachine m(fns);
        ASSERT_TRUE(m.Ready()) << m.Error();
        // Checks the condition this half rests on. If an enhanced space did exist, the unset
        // values below would prove nothing.
        ASSERT_EQ(m.Root()->GetPCIInterface()->GetExpressConfigSpace(), nullptr);
        CChipsetInterface chipset(0);
        auto bridge = m.Bridge();
        IdentifyNVIDIANorthBridge(&chipset, bridge.get());
        // An untouched record gives the value to compare with, so the test does not depend on what
        // the default type is.
        const CMemoryInfo fresh;
        const CMemoryInfo* r = chipset.GetMemoryInfo();
        EXPECT_EQ(r->memoryType, fresh.memoryType);
        EXPECT_STREQ(r->ratioText, "");
        EXPECT_EQ(r->channels, -1);
        EXPECT_EQ(r->rcd, -1);
        EXPECT_FLOAT_EQ(r->casLatency, -1.0f);
    }
}

// ---------------------------------------------------------------- Transmeta

TEST(TransmetaHostBridges, ModelsAndTheTM8000Clock) {
    // The functions are added beside the bridge at 0:0.0. A type or clock of -1 means that the
    // field must stay unset.
    struct Case {
        int device;
        std::vector<Fn> functions;
        const char* model;
        int type;
        float clock;
    };
    // The byte at 0x4E is bits 16 to 23 of the dword at 0x4C, in steps of 16.6667 MHz: 0x000C0000
    // holds 12, about 200 MHz. In the first TM8000 row function 1 has code 0 and function 2 is
    // missing, so the search has to go on to function 3.
    const Case cases[] = {
        {0x0395, {}, "TM5x00", 6, -1.0f},
        // The clock code sits in the first of functions 1-4 whose 0x4E byte is
        // not 0; a function that is not there (all ones) has none.
        {0x0060, {{"00:00.1", 0x1279, 0x0061, 0, {{0x4C, 0x00000000}}}, {"00:00.3", 0x1279, 0x0063, 0, {{0x4C, 0x000C0000}}}},
         "TM8000", 6, 12 * 16.6667f},
        {0x0060, {{"00:00.1", 0x1279, 0x0061, 0, {{0x4C, 0x00060000}}}}, "TM8000", 6, 6 * 16.6667f},
        {0x0061, {}, "ID0061", -1, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        std::vector<Fn> fns = {{"00:00.0", 0x1279, c.device, 0}};
        fns.insert(fns.end(), c.functions.begin(), c.functions.end());
        BridgeMachine m(fns);
        ASSERT_TRUE(m.Ready()) << m.Error();
        CChipsetInterface chipset(0);
        auto bridge = m.Bridge();
        EXPECT_EQ(IdentifyTransmetaNorthBridge(&chipset, bridge.get()), 1);
        EXPECT_STREQ(bridge->vendor, "Transmeta");
        EXPECT_STREQ(bridge->model, c.model);
        const CMemoryInfo* r = chipset.GetMemoryInfo();
        EXPECT_EQ(r->memoryType, c.type);
        EXPECT_FLOAT_EQ(r->dramClock, c.clock);
        // The direct flag goes with the clock: 1 only when a code was found, otherwise 0.
        EXPECT_EQ(r->dramClockDirect, c.clock > 0 ? 1 : 0);
    }
}

TEST(TransmetaHostBridges, TM8000WithFourZeroCodesSetsOnlyTheType) {
    std::vector<Fn> fns = {{"00:00.0", 0x1279, 0x0060, 0}};
    // In 0xFF00FFFF the byte at 0x4E is 0 and its three neighbours are 0xFF. A reader that tested
    // the whole dword or the wrong byte would find a clock here.
    for (int f = 1; f <= 4; ++f) fns.push_back({"00:00." + std::to_string(f), 0x1279, 0x0060 + f, 0, {{0x4C, 0xFF00FFFF}}});
    BridgeMachine m(fns);
    ASSERT_TRUE(m.Ready()) << m.Error();
    CChipsetInterface chipset(0);
    auto bridge = m.Bridge();
    m.Ports()->SetLogging(true);
    IdentifyTransmetaNorthBridge(&chipset, bridge.get());
    const CMemoryInfo* r = chipset.GetMemoryInfo();
    EXPECT_EQ(r->memoryType, 6);
    EXPECT_FLOAT_EQ(r->dramClock, -1.0f);
    EXPECT_EQ(r->dramClockDirect, 0);
    // All four functions were asked through 0xCF8/0xCFC.
    std::set<uint32_t> addresses;
    // Bit 31 enables a configuration cycle, bits 8 to 10 are the function, and the low byte is the
    // register. 0x8000014C is therefore function 1 of 0:0, register 0x4C, the dword that contains
    // 0x4E.
    for (const auto& a : m.Ports()->TakeLog())
        if (a.write && a.port == 0xCF8 && (a.value & 0x80000000u)) addresses.insert(a.value);
    // The set ignores order and repeats, but an enabled address outside these four makes the test
    // fail.
    EXPECT_EQ(addresses, (std::set<uint32_t>{0x8000014C, 0x8000024C, 0x8000034C, 0x8000044C}));
}

// ---------------------------------------------------------------- pci.ids

TEST(NVIDIAHostBridges, DeviceIdsAreInThePciIdList) {
    const auto ids = chipsettest::ReadPciIds();
    // Must stop the test on failure, since ids.at(kNV) below would throw for a missing vendor.
    ASSERT_TRUE(ids.count(kNV)) << chipsettest::kPciIds;
    // Parts that the list does not carry as host bridges.
    const std::set<int> absent = {0x0070, 0x0071, 0x075E, 0x07C7, 0x0800, 0x0802, 0x0803, 0x08A1};
    int table[128];
    const int n = NVIDIAHostBridgeIds(table, 128);
    // Checked before the loop, because a larger count would make it read past the end of the
    // table.
    ASSERT_LE(n, 128);
    // A set, because the table and the companion list below may share ids, such as the 0x0369 that
    // is both a bridge and a companion.
    std::set<int> checked;
    for (int i = 0; i < n; ++i) checked.insert(table[i]);
    // The companions the rules look for.
    for (int id : {0x00D3, 0x0051, 0x0369, 0x0360, 0x0362, 0x0363, 0x0364, 0x02F4, 0x03D6, 0x03E2, 0x0440, 0x075C,
                   0x075D, 0x075E, 0x05B1, 0x084D, 0x0845, 0x0844, 0x084F, 0x0849, 0x0848, 0x084A, 0x0AAC, 0x0AAD,
                   0x086A, 0x086C, 0x087A, 0x0868, 0x0864, 0x0865, 0x086D, 0x0860, 0x0871, 0x087D, 0x08A0, 0x08A1,
                   0x08A3, 0x08A4})
        checked.insert(id);
    for (int id : checked) {
        SCOPED_TRACE(id);
        // Two booleans that differ mean exactly one is true: an id is either in the list or among
        // the absent ones. If pci.ids gains 0x0070, this fails until that id is taken out of the
        // absent set.
        EXPECT_NE(ids.at(kNV).count(id) == 1, absent.count(id) == 1);
    }
    // Every exception must still be an id in use. One that is neither in the table nor a companion
    // fails here, so the set cannot collect stale entries.
    for (int id : absent) EXPECT_TRUE(checked.count(id)) << id;
}

}  // namespace
