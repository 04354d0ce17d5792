// The chipset platform monitors on simulated chipsets: the NVIDIA MCP
// mailbox in the system-management function's port window, the AMD SB6xx/7xx
// voltage inputs behind 0xCD0/0xCD1 and the Intel NUC sensor block in the
// platform controller hub's memory window.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/platform_monitors.h"
#include "tests/smbus/bench.h"
#include "tests/support/pci_machine.h"

namespace {

// The chipset of `functions`, the bus scanned, a mainboard with `boardHash`
// and an empty monitor interface; `more` adds machine.json members.
class Chipset {
public:
    // When the machine does not come up, the constructor returns early and monitors stays null.
    // Tests therefore assert Ready() before they use monitors, and print the machine's error if it
    // is false.
    Chipset(const std::vector<smbustest::Function>& functions, uint32_t boardHash, const std::string& more = "")
        : pci(pcitest::PciMachine::FromText(smbustest::Lspci(functions), "", "", more)) {
        if (!pci->Ready()) return;
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        root->GetPCIInterface()->ScanBus();
        auto* board = new CMainboard("board");
        board->boardHash = static_cast<int>(boardHash);
        root->SetMainboard(board);
        monitors = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
    }
    // The monitors have to go while the simulated machine in pci still exists. The member order
    // would give the same result, since monitors is declared after pci and so is destroyed before
    // it.
    ~Chipset() { monitors.reset(); }
    bool Ready() const { return monitors != nullptr; }
    // Null stands for an empty list, which is how the tests check that a refused monitor left
    // nothing behind.
    CHardwareMonitor* First() const {
        auto* head = monitors->monitors->GetHead();
        return head ? head->GetElement() : nullptr;
    }
    // Gives the first sensor of that name, or null. Names can repeat across sensor classes (a
    // board can have a "DIMM" temperature and a "DIMM" voltage), so a caller that needs a certain
    // class has to search GetSensorList instead.
    static CSensor* Named(CHardwareMonitor* m, const char* name) {
        CTListIterator<CSensor> it(m ? m->sensors : nullptr);
        for (CSensor* s = it.First(); s; s = it.Next())
            if (std::strcmp(s->GetName(), name) == 0) return s;
        return nullptr;
    }
    // Reads the simulated port directly, past the monitor, so a test can see what the monitor left
    // in the hardware.
    static uint32_t Port32(uint16_t port) {
        uint32_t v = 0;
        machine::Current().ports->Read(port, 4, &v);
        return v;
    }

    std::unique_ptr<pcitest::PciMachine> pci;
    std::unique_ptr<CHardwareMonitorInterface> monitors;
};

// ------------------------------------------------------------------ NVIDIA MCP

// An MCP51 system-management function with its mailbox window at 0x1C00
// (dword 0x64) and I/O decoding on (dword 4), and the mailbox's answers.
constexpr uint16_t kMailbox = 0x1C00;
// Makes one machine.json member without outer braces, in the form Chipset takes as `more`.
// `answers` is the inside of a JSON object: command number to the bytes of its answer in hex. It
// is appended after the formatting, so the size of head does not limit it.
std::string Mailbox(const std::string& answers) {
    char head[96];
    std::snprintf(head, sizeof head, R"("chips": [{"kind": "nvidia_mcp", "base": "0x%X", "answers": {)", kMailbox);
    return head + answers + "}}]";
}
// Bit 0 of the command dword switches I/O decoding on; a test passes 0x00B00000 to switch it off.
// Dword 0x64 becomes 0x1C01, the window's base with bit 0 set.
std::vector<smbustest::Function> Mcp51(uint32_t command = 0x00B00001) {
    return {{"00:01.0", 0x026010DE, 0x06010000, {}, 0x80},
            {"00:01.1", 0x026410DE, 0x0C050000, {{0x04, command}, {0x64, kMailbox | 1}}}};
}
TEST(NvidiaMcp, NamesTheBoardAndFindsItsSensors) {
    // The board record: maker 9 at byte 4, bytes 8-11 0x39 0x31 0x2D 0x4E,
    // the model's first word read from its top byte down.
    const std::string answers = std::string(R"("0x25": "000000000900000039312D4E)") + std::string(32, '0') +
                                R"(", "0x12": "000000002D", "0x13": "0000000000", "0x02": "00000000B004",
                                   "0x06": "000000000000")";
    // In these answers the reading starts at byte 4. Command 0x12 gives 0x2D, 45 degrees for the
    // CPU. Command 0x02 gives the bytes B0 04, low byte first, so 0x04B0 or 1200 rpm. Commands
    // 0x13 and 0x06 answer 0, and an answer of 0 must produce no sensor.
    Chipset c(Mcp51(), 0x12345678u, Mailbox(answers));
    ASSERT_TRUE(c.Ready()) << c.pci->Error();
    EXPECT_EQ(c.monitors->CreateNVIDIAMCPMonitor(), 1);
    CHardwareMonitor* m = c.First();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->Init(), 1);
    EXPECT_STREQ(m->GetName(), "Gigabyte N-19");
    ASSERT_EQ(m->Update(1), 1);
    // The -1 makes a missing sensor fail the comparison instead of ending the whole test program
    // on a null pointer.
    EXPECT_FLOAT_EQ(Chipset::Named(m, "CPU") ? Chipset::Named(m, "CPU")->GetValue() : -1, 45.0f);
    EXPECT_EQ(Chipset::Named(m, "Mainboard"), nullptr);  // answered with 0
    CTList<CSensor>* fans = m->GetSensorList(SENSOR_FAN);
    ASSERT_NE(fans, nullptr);
    ASSERT_EQ(fans->GetCount(), 1) << "the System fan answered 0";
    EXPECT_FLOAT_EQ(fans->GetHead()->GetElement()->GetValue(), 0x04B0);
}

// The board makers by the record's maker code, against the vendor names of
// the PCI id list (Debian's pci.ids): each maker the list has is spelled as
// a word's start in one of its vendor names (case aside: "EPoX", "ASUSTeK"); the makers
// that are no PCI vendor there are listed.
TEST(NvidiaMcp, MakerNamesAgreeWithThePciIdList) {
    std::ifstream in("/usr/share/misc/pci.ids");
    if (!in) GTEST_SKIP() << "pci.ids is not installed";
    std::vector<std::string> vendors;
    // Vendor lines begin with four hex digits and two blanks. Device lines are indented with a tab
    // and do not match. The first line starting with "C " opens the list of device classes, so
    // reading stops there.
    const std::regex vendorLine("^[0-9a-f]{4}  (.*)$");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("C ", 0) == 0) break;
        std::smatch m;
        if (std::regex_match(line, m, vendorLine)) vendors.push_back(m[1]);
    }
    ASSERT_GT(vendors.size(), 1000u);
    const std::set<std::string> kNotInTheList = {
        "Surwin", "QDI", "Arima", "ECS", "TCL", "TopStar", "J&W", "Jiehe", "Paradise",
        "HP/Compaq",  // listed apart, as "Hewlett-Packard" and "Compaq"
        "WinFast",    // Leadtek's brand
        "Alienware", "VoodooPC",
    };
    int listed = 0;
    // Each code needs a machine of its own, because the maker is part of the answer the mailbox is
    // set up with.
    for (int code = 1; code < 64; ++code) {
        char answer[80];
        // Byte 4 carries the maker code. The model bytes are all 0x58, 'X', so the model reads the
        // same in whatever order its bytes are taken and can be cut off the end of the name
        // reliably.
        std::snprintf(answer, sizeof answer, "00000000%02X000000585858585858585858585858585858585858585858", code);
        Chipset c(Mcp51(), 0x12345678u, Mailbox(std::string(R"("0x25": ")") + answer + R"(", "0x12": "000000002D")"));
        ASSERT_TRUE(c.Ready()) << c.pci->Error();
        ASSERT_EQ(c.monitors->CreateNVIDIAMCPMonitor(), 1);
        ASSERT_EQ(c.First()->Init(), 1);
        const std::string name = c.First()->GetName(), model(20, 'X');
        if (name == model) break;  // past the table: the model alone
        // A name with a maker has at least 22 characters: one of the maker, a blank and twenty of
        // the model. Checking this first keeps the subtractions below from wrapping around.
        ASSERT_GT(name.size(), model.size() + 1) << code;
        ASSERT_EQ(name.substr(name.size() - model.size() - 1), " " + model) << code;
        const std::string maker = name.substr(0, name.size() - model.size() - 1);
        SCOPED_TRACE(testing::Message() << "code " << code << ": " << maker);
        // The maker is matched as plain text, so characters special to a regex get a backslash:
        // "J&W" becomes "J\&W". The match must start at the line's start or after a character that
        // is no letter, but may end inside a word, so "ASUS" matches "ASUSTeK".
        const std::regex word("(^|[^A-Za-z])" + std::regex_replace(maker, std::regex(R"([.^$|()\[\]{}*+?/&])"), R"(\$&)"),
                              std::regex::icase);
        bool found = false;
        for (const std::string& v : vendors) found |= std::regex_search(v, word);
        // Exactly one of the two must hold. A maker missing from both fails, and so does an
        // exception that the installed list has after all.
        EXPECT_NE(found, kNotInTheList.count(maker) == 1);
        ++listed;
    }
    // The loop leaves at the first code without a maker, so this pins the table to the codes 1 to
    // 43 without a gap.
    EXPECT_EQ(listed, 43);
}

TEST(NvidiaMcp, ModelTextIsTwentyCharactersWhateverTheBytes) {
    // A maker code beyond the table, and twenty model bytes with no end and
    // a '%': the name is the model alone, cut after twenty characters.
    std::string answer = "0000000030000000";
    // Each word is read from its top byte down, so 25 41 41 41 becomes "AAA%". The '%' has to come
    // through as it is, which it would not if the text were ever used as a format.
    const char* words[] = {"25414141", "42424242", "43434343", "44444444", "45454545"};  // "AAA%" ...
    for (const char* w : words) answer += w;
    // Four more characters follow the twenty without a zero between them. They would show up as
    // "FFFF" if the model were not cut by length.
    answer += "46464646";
    Chipset c(Mcp51(), 0x12345678u, Mailbox(R"("0x25": ")" + answer + R"(", "0x12": "0000000030")"));
    ASSERT_TRUE(c.Ready()) << c.pci->Error();
    ASSERT_EQ(c.monitors->CreateNVIDIAMCPMonitor(), 1);
    ASSERT_EQ(c.First()->Init(), 1);
    EXPECT_STREQ(c.First()->GetName(), "AAA%BBBBCCCCDDDDEEEE");
}

TEST(NvidiaMcp, AFailedCommandLeavesTheDataAreaAsItWas) {
    Chipset c(Mcp51(), 0x12345678u, Mailbox(R"("0x12": "000000002D")"));
    ASSERT_TRUE(c.Ready()) << c.pci->Error();
    // The firmware's own data in the area.
    for (int i = 0; i < 8; ++i) machine::Current().ports->Write(kMailbox + 0x80 + 4 * i, 4, 0x11110000u + i);
    ASSERT_EQ(c.monitors->CreateNVIDIAMCPMonitor(), 1);
    auto* mcp = static_cast<NVIDIA_MCP_HardwareMonitor*>(c.First());
    uint8_t answer[32];
    // The mailbox has no answer for 0x14, so this is the failing path; 0x12 right after it shows
    // that the mailbox still works. The ports are compared only after both, so neither command may
    // leave its own data behind.
    EXPECT_EQ(mcp->Command(0x14, answer), 0);  // not answered: the mailbox scribbles over the area
    EXPECT_EQ(mcp->Command(0x12, answer), 1);
    EXPECT_EQ(answer[4], 0x2D);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Chipset::Port32(kMailbox + 0x80 + 4 * i), 0x11110000u + i) << i;
}

// The first case answers only the board record, which is no sensor. The second has bit 0 of the
// command dword clear. The third has a decoding function and the same answer that is enough for a
// monitor in the test above, so its board hash alone must cause the refusal.
TEST(NvidiaMcp, NoMonitorWithoutAnAnswerOrADecodingFunction) {
    struct Case {
        const char* what;
        uint32_t command;
        uint32_t board;
        const char* answers;
    } cases[] = {
        {"no sensor command answers", 0x00B00001, 0x12345678u, R"("0x25": "00")"},
        {"the function decodes nothing", 0x00B00000, 0x12345678u, R"("0x12": "000000002D")"},
        {"a board whose firmware does not answer", 0x00B00001, 0x0CC9B020u, R"("0x12": "000000002D")"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Chipset c(Mcp51(k.command), k.board, Mailbox(k.answers));
        ASSERT_TRUE(c.Ready()) << c.pci->Error();
        EXPECT_EQ(c.monitors->CreateNVIDIAMCPMonitor(), 0);
        EXPECT_EQ(c.First(), nullptr);
    }
}

// ------------------------------------------------------------------ AMD SB6xx/7xx

std::vector<smbustest::Function> Sb700() { return {{"00:14.0", 0x438D1002, 0x0C050000, {}}}; }
// `registers` is the inside of a JSON object, index to value, for a chip that is reached through
// an index port. An empty text gives a chip with no registers set.
std::string Sb600Ports(const std::string& registers) {
    return R"("chips": [{"kind": "indexed", "index_port": "0xCD0", "registers": {)" + registers + "}}]";
}

TEST(AmdSb600, InputsByBoard) {
    // Each input is a pair of registers, high byte first: 0x5A and 0x59 give 0x4000, and shifted
    // right by 6 that is 256. The pair 0x62 and 0x61 gives 0x8040, or 513. The pair 0x5E and 0x5D
    // reads all ones and must yield no sensor here, though the first two boards do get one from
    // 0x5740 in VoltsOfEveryInput.
    const std::string regs = R"("0x5A": "0x40", "0x59": "0x00", "0x5E": "0xFF", "0x5D": "0xFF",
                                "0x62": "0x80", "0x61": "0x40")";
    struct Case {
        uint32_t board;
        int vin0, vin1, vin2;  // raw readings, -1 no sensor
        float core;            // volts of input 0, or -1
    } cases[] = {
        {0x5377CCA0u, 256, -1, 0x8040 >> 6, 256 / 341.0f},
        {0x6EEF158Cu, -1, -1, 0x8040 >> 6, -1},
        // Its divider is 64 times the others': the whole word, the same volts.
        {0x005425F4u, 0x4000, -1, -1, 0x4000 / 21820.67f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.board);
        Chipset c(Sb700(), k.board, Sb600Ports(regs));
        ASSERT_TRUE(c.Ready()) << c.pci->Error();
        EXPECT_EQ(c.monitors->CreateAMDSB600Monitor(), 1);
        CHardwareMonitor* m = c.First();
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->GetName(), "AMD SB6xx/7xx");
        auto* sb = static_cast<AMD_SB600_HardwareMonitor*>(m);
        const int expected[] = {k.vin0, k.vin1, k.vin2};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            if (expected[i] < 0) {
                EXPECT_EQ(sb->voltage[i], nullptr);
                continue;
            }
            ASSERT_NE(sb->voltage[i], nullptr);
            // Update has not been called yet, so creating the monitor must already have taken the
            // first readings.
            EXPECT_EQ(sb->voltage[i]->raw, expected[i]);
        }
        if (k.core > 0) {
            EXPECT_NEAR(sb->voltage[0]->GetValue(), k.core, 1e-5);
        }
    }
}

// Every input in volts, on each board's table: the 10-bit reading (the
// word's top ten bits) over the counts per volt of the input's divider;
// boards that share an input share its divider.
TEST(AmdSb600, VoltsOfEveryInput) {
    const std::string regs = R"("0x5A": "0x4B", "0x59": "0xC0", "0x5E": "0x57", "0x5D": "0x40",
                                "0x62": "0x97", "0x61": "0x80")";
    // The words shift down to 303, 349 and 606. Over their dividers that is about 0.889 V, 1.926 V
    // and 11.97 V.
    const int core = 0x4BC0 >> 6, io = 0x5740 >> 6, twelve = 0x9780 >> 6;
    struct Case {
        uint32_t board;
        double vcore, cpuIo, plus12;  // -1: no such sensor
    } cases[] = {
        {0x5377CCA0u, core / 341.0, io / 181.18, twelve / 50.62},
        {0x6EEF158Cu, -1, io / 181.18, twelve / 50.62},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.board);
        Chipset c(Sb700(), k.board, Sb600Ports(regs));
        ASSERT_TRUE(c.Ready()) << c.pci->Error();
        ASSERT_EQ(c.monitors->CreateAMDSB600Monitor(), 1);
        CHardwareMonitor* m = c.First();
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->Update(1), 1);
        const struct {
            const char* label;
            double volts;
        } inputs[] = {{"CPU VCore", k.vcore}, {"CPU IO", k.cpuIo}, {"+12V", k.plus12}};
        for (const auto& in : inputs) {
            SCOPED_TRACE(in.label);
            CSensor* s = Chipset::Named(m, in.label);
            if (in.volts < 0) {
                EXPECT_EQ(s, nullptr);
                continue;
            }
            ASSERT_NE(s, nullptr);
            EXPECT_NEAR(s->GetValue(), in.volts, 1e-4);
        }
        // The comparison above would pass with any divider that is wrong in both the table and
        // this test; the known 12 V of the rail checks it independently. Both boards have this
        // input, so the sensor exists here.
        EXPECT_NEAR(Chipset::Named(m, "+12V")->GetValue(), 12.0, 0.6);  // the rail within 5 %
    }
}

// The first board is not one the monitor knows, yet the register space at 0xCD0 must be there
// afterwards. The second is a board that gets the monitor in the tests above, but its SMBus
// function is 1002:4385 instead of 1002:438d, and then neither monitor nor space may exist. The
// last lookup also shows that the first set-up's space is gone from the root.
TEST(AmdSb600, TheSpaceExistsAlsoOnBoardsWithoutTheMonitor) {
    Chipset c(Sb700(), 0x12345678u, Sb600Ports(""));
    ASSERT_TRUE(c.Ready()) << c.pci->Error();
    EXPECT_EQ(c.monitors->CreateAMDSB600Monitor(), 0);
    EXPECT_EQ(c.First(), nullptr);
    EXPECT_NE(ZARVOSDK::GetInstance()->FindRegisterSpace(0, 0xCD0, REGSPACE_LPC), nullptr);
    Chipset none({{"00:14.0", 0x43851002, 0x0C050000, {}}}, 0x5377CCA0u, Sb600Ports(""));
    ASSERT_TRUE(none.Ready());
    EXPECT_EQ(none.monitors->CreateAMDSB600Monitor(), 0);
    EXPECT_EQ(ZARVOSDK::GetInstance()->FindRegisterSpace(0, 0xCD0, REGSPACE_LPC), nullptr);
}

// ------------------------------------------------------------------ Intel NUC

void BiosVersion(const char* version) {
    // Gives the root a DMI interface whose only structure is a BIOS record with this version. It
    // has to run after Chipset has set up the machine and before CreateIntelNUCMonitor, because
    // the version decides whether a monitor is made. A version longer than the field is cut and
    // still ends in a zero.
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    auto* dmi = new CDMIInterface();
    root->dmiInterface = dmi;
    root->GetInterfaces()->Add(dmi);
    auto* bios = new CDMI_Bios();
    std::snprintf(bios->version, sizeof bios->version, "%s", version);
    dmi->structures->Add(bios);
}

// The PCH of a board (its id and subsystem) with the sensor block at
// 0xFE0A0000 (dword 0x98), and the block's bytes by offset.
struct Nuc {
    const char* bios;
    uint32_t pchId;
    // Goes into the upper half of dword 0x2C (0x2072 gives 0x20728086) and is also the monitor's
    // expected variant.
    uint16_t subsystem;
};
// The block is 0x800 bytes, written as twice as many hex digits and zero where no byte is given.
// Byte 0x513 with value 0x39 sets the digits 0xA26 and 0xA27 to '3' and '9'. Offsets must stay
// below 0x800 and values within 0 to 255, as neither is checked.
std::string NucBlock(const std::vector<std::pair<int, int>>& bytes) {
    std::string hex(0x800 * 2, '0');
    const char* digits = "0123456789ABCDEF";
    for (auto [offset, value] : bytes) {
        hex[2 * offset] = digits[value >> 4];
        hex[2 * offset + 1] = digits[value & 15];
    }
    return R"("memory": {"regions": [{"base": "0xFE0A0000", "hex": ")" + hex + R"("}]})";
}

TEST(IntelNuc, BoardsAndTheirBlocks) {
    const Nuc boards[] = {
        {"JYGLKCPX.86A.0050.2019", 0x31E88086, 0x2072},
        {"DNKBLi30.86A.0040.2018", 0x9D4E8086, 0x2070},
        {"HNKBLi70.86A.0060.2019", 0xA1528086, 0x2073},
    };
    // 0x2072: VCore 0x30 0x39 (12345 mV), the VR at 0x504, the fan at 0x508.
    const std::vector<std::pair<int, int>> bytes = {{0x512, 0x30}, {0x513, 0x39}, {0x504, 0x2A},
                                                    {0x508, 0x07}, {0x509, 0xD0}, {0x413, 0x33}};
    // All three boards get the same bytes; which offsets are read, and under which names, depends
    // on the board alone. Offset 0x413 is the CPU temperature for 0x2070, while 0x2072 has its
    // only "CPU" at 0x508, a fan.
    for (const Nuc& n : boards) {
        SCOPED_TRACE(n.bios);
        Chipset c({{"00:1f.0", n.pchId, 0x06010000, {{0x2C, uint32_t(n.subsystem) << 16 | 0x8086}, {0x98, 0xFE0A0001}}}},
                  0x12345678u, NucBlock(bytes));
        ASSERT_TRUE(c.Ready()) << c.pci->Error();
        BiosVersion(n.bios);
        EXPECT_EQ(c.monitors->CreateIntelNUCMonitor(), 1);
        CHardwareMonitor* m = c.First();
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->Init(), 1);
        EXPECT_STREQ(m->GetName(), "Intel NUC");
        EXPECT_EQ(static_cast<Intel_NUC_HardwareMonitor*>(m)->variant, n.subsystem);
        if (n.subsystem == 0x2072) {
            CSensor* core = Chipset::Named(m, "VCore");
            ASSERT_NE(core, nullptr);
            // 0x30 and 0x39 form the word 0x3039, which is 12345. Init alone must have read it, as
            // Update is not called in this test.
            EXPECT_EQ(core->raw, 12345);
            EXPECT_NEAR(core->GetValue(), 12.345, 1e-5);
            EXPECT_FLOAT_EQ(Chipset::Named(m, "VR")->GetValue(), 42.0f);
            EXPECT_FLOAT_EQ(Chipset::Named(m, "CPU")->GetValue(), 2000.0f);
        }
        if (n.subsystem == 0x2070) {
            EXPECT_FLOAT_EQ(Chipset::Named(m, "CPU")->GetValue(), 51.0f);
        }
    }
}

// Every reading of each board's block: temperatures one byte in degrees,
// voltages and fans a word high byte first (millivolts, rpm). The words
// are a healthy board's (5 V reads 5 V), their two bytes unequal so that
// the order shows.
TEST(IntelNuc, EveryReadingOfEachBlock) {
    struct Reading {
        uint32_t sensorClass;
        const char* name;
        int high, low;  // low -1: a one-byte temperature
        double value;
    };
    struct Board {
        Nuc nuc;
        std::vector<Reading> readings;
    } boards[] = {
        {{"JYGLKCPX.86A.0050.2019", 0x31E88086, 0x2072},
         {{SENSOR_TEMPERATURE, "VR", 0x504, -1, 0x2A},        {SENSOR_TEMPERATURE, "DIMM", 0x505, -1, 0x23},
          {SENSOR_TEMPERATURE, "Mainboard", 0x506, -1, 0x25}, {SENSOR_VOLTAGE, "DC Input", 0x510, 0x511, 19.128},
          {SENSOR_VOLTAGE, "VCore", 0x512, 0x513, 0.912},     {SENSOR_VOLTAGE, "DIMM", 0x514, 0x515, 1.212},
          {SENSOR_VOLTAGE, "+3.3V", 0x516, 0x517, 3.312},     {SENSOR_VOLTAGE, "+5.0V", 0x518, 0x519, 5.016},
          {SENSOR_FAN, "CPU", 0x508, 0x509, 2120}}},
        {{"DNKBLi30.86A.0040.2018", 0x9D4E8086, 0x2070},
         {{SENSOR_TEMPERATURE, "CPU", 0x413, -1, 0x33},       {SENSOR_TEMPERATURE, "PCH", 0x414, -1, 0x31},
          {SENSOR_TEMPERATURE, "Memory", 0x41C, -1, 0x2B},    {SENSOR_TEMPERATURE, "Mainboard", 0x41D, -1, 0x27},
          {SENSOR_VOLTAGE, "CPU", 0x408, 0x409, 0.812},       {SENSOR_VOLTAGE, "DIMM", 0x40A, 0x40B, 1.212},
          {SENSOR_VOLTAGE, "DC Input", 0x40C, 0x40D, 19.128}, {SENSOR_FAN, "Fan", 0x411, 0x412, 2120}}},
        {{"HNKBLi70.86A.0060.2019", 0xA1528086, 0x2073},
         {{SENSOR_TEMPERATURE, "CPU", 0x416, -1, 0x33},       {SENSOR_TEMPERATURE, "PCH", 0x417, -1, 0x31},
          {SENSOR_TEMPERATURE, "Memory", 0x418, -1, 0x2B},    {SENSOR_TEMPERATURE, "Mainboard", 0x419, -1, 0x27},
          {SENSOR_VOLTAGE, "CPU", 0x406, 0x407, 0.812},       {SENSOR_VOLTAGE, "DIMM", 0x408, 0x409, 1.212},
          {SENSOR_VOLTAGE, "DC Input", 0x40A, 0x40B, 19.128}, {SENSOR_FAN, "Fan 1", 0x412, 0x413, 2120},
          {SENSOR_FAN, "Fan 2", 0x414, 0x415, 1890}}},
    };
    for (const Board& b : boards) {
        SCOPED_TRACE(b.nuc.bios);
        std::vector<std::pair<int, int>> bytes;
        for (const Reading& r : b.readings) {
            // Turns the expected value back into the word the block holds. The added 0.5 rounds to
            // the nearest millivolt; without it a product a hair below the whole number would lose
            // one. 19.128 V becomes 19128, or 0x4AB8, stored as 4A and then B8.
            const int word = r.sensorClass == SENSOR_VOLTAGE ? static_cast<int>(r.value * 1000 + 0.5) : static_cast<int>(r.value);
            if (r.low < 0) {
                bytes.push_back({r.high, word});
                continue;
            }
            // Guards the test data: a word with two equal bytes would read the same in either
            // order and prove nothing about it.
            ASSERT_NE(word >> 8, word & 0xFF) << r.name;
            bytes.push_back({r.high, word >> 8});
            bytes.push_back({r.low, word & 0xFF});
        }
        Chipset c({{"00:1f.0", b.nuc.pchId, 0x06010000, {{0x2C, uint32_t(b.nuc.subsystem) << 16 | 0x8086}, {0x98, 0xFE0A0001}}}},
                  0x12345678u, NucBlock(bytes));
        ASSERT_TRUE(c.Ready()) << c.pci->Error();
        BiosVersion(b.nuc.bios);
        ASSERT_EQ(c.monitors->CreateIntelNUCMonitor(), 1);
        CHardwareMonitor* m = c.First();
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->Init(), 1);
        m->Update(1);
        int count = 0;
        for (const Reading& r : b.readings) {
            SCOPED_TRACE(r.name);
            CSensor* found = nullptr;
            // The search stays within the sensor's class, since names such as "CPU" and "DIMM"
            // occur as both temperature and voltage on one board. Chipset::Named would return
            // whichever comes first.
            CTListIterator<CSensor> it(m->GetSensorList(static_cast<int>(r.sensorClass)));
            for (CSensor* s = it.First(); s; s = it.Next())
                if (std::strcmp(s->GetName(), r.name) == 0) found = s;
            ASSERT_NE(found, nullptr);
            EXPECT_NEAR(found->GetValue(), r.value, 1e-4);
            ++count;
        }
        // The monitor must have no sensors beyond those in the table.
        EXPECT_EQ(m->sensors ? m->sensors->GetCount() : 0, count);
        // Compares with the nominal supply voltage and not with the table, allowing 18.05 V to
        // 19.95 V. All three boards have this sensor.
        EXPECT_NEAR(Chipset::Named(m, "DC Input")->GetValue(), 19.0, 19.0 * 0.05);
    }
}

// Each case starts from a hub and subsystem that BoardsAndTheirBlocks accepts and then departs
// from it in the BIOS version, the subsystem or the base in dword 0x98. A matching hub alone must
// not be enough, since another board's block would be read at the wrong offsets.
TEST(IntelNuc, NoMonitorWithoutItsBoardOrHub) {
    struct Case {
        const char* what;
        const char* bios;
        uint32_t pchId;
        uint16_t subsystem;
        uint32_t base;
    } cases[] = {
        {"a board with a block it cannot read", "CYCNLi35.86A.0041", 0xA1528086, 0x2073, 0xFE0A0001},
        {"another BIOS", "F.10", 0x31E88086, 0x2072, 0xFE0A0001},
        {"another subsystem", "JYGLKCPX.86A.0050", 0x31E88086, 0x2073, 0xFE0A0001},
        {"no base", "JYGLKCPX.86A.0050", 0x31E88086, 0x2072, 0x000000FF},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Chipset c({{"00:1f.0", k.pchId, 0x06010000, {{0x2C, uint32_t(k.subsystem) << 16 | 0x8086}, {0x98, k.base}}}},
                  0x12345678u, NucBlock({}));
        ASSERT_TRUE(c.Ready()) << c.pci->Error();
        BiosVersion(k.bios);
        EXPECT_EQ(c.monitors->CreateIntelNUCMonitor(), 0);
        EXPECT_EQ(c.First(), nullptr);
    }
}

}  // namespace
