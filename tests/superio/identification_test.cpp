// Super-I/O identification on simulated chips of every vendor: the records,
// their names and register spaces, the ports that stay empty, and after
// every probe the chip as the probe found it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/sim/superio.h"
#include "sdk/core/device.h"
#include "sdk/core/iospace.h"
#include "sdk/core/regspace.h"
#include "sdk/core/root.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/superio.h"
#include "tests/support/pci_machine.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sim_machine.h"

namespace {

using machine::sim::SimPortSpace;

// Keeps the order of the root's device list, which the two-chip tests rely on: they expect the
// chip at 0x2E in front of the one at 0x4E. The type is checked before the static_cast because
// nothing else guards that cast. The pointers are borrowed, so fetch them again after another
// Load.
std::vector<CLPCIO*> Records() {
    std::vector<CLPCIO*> out;
    CTListIterator<CDevice> it(ZARVOSDK::GetInstance()->GetDevices());
    for (CDevice* d = it.First(); d; d = it.Next())
        if (d->GetType() == DEVICE_LPCIO) out.push_back(static_cast<CLPCIO*>(d));
    return out;
}

// A test calls Load first, then Scan or single probes, then Check and Records. Load may be called
// again inside one test, and table-driven tests do so for each row; pointers taken from the
// earlier machine must not be used after that.
class SuperIo : public ::testing::Test {
protected:
    // The text in superio is a JSON array that is pasted in as the value of the "superio" key, and
    // files supplies the contents for file names used in it. The ASSERT macros return from Load
    // alone, so a caller goes on running after a fatal failure here.
    void Load(const std::string& superio, int boardHash = 0x12345678,
              const std::map<std::string, std::string>& files = {}) {
        // Without this reset, the assignment below would construct the new machine while the old
        // one was still alive.
        sim_.reset();  // one current machine at a time
        sim_ = std::make_unique<simtest::SimMachine>(R"({"superio": )" + superio + "}", files);
        ASSERT_TRUE(sim_->Loaded()) << sim_->Error();
        ASSERT_TRUE(sim_->StartDriver()) << sim_->Error();
        root_ = ZARVOSDK::GetInstance();
        // The board has to be in place before a scan, because the hash decides whether ports are
        // scanned and whether a second chip is looked for. The default hash 0x12345678 gets the
        // ordinary treatment: 0x2E is scanned, and a second chip at 0x4E is left alone once 0x2E
        // has one.
        auto* board = new CMainboard("board");
        board->boardHash = boardHash;
        root_->SetMainboard(board);
        // The cast gives null if the machine's ports are not the simulated ones, and Check and
        // Chip2E dereference the result.
        ports_ = dynamic_cast<SimPortSpace*>(sim_->Machine().ports.get());
        ASSERT_NE(ports_, nullptr);
    }
    void TearDown() override { sim_.reset(); }

    // The monitor interface is gone when this returns, so whatever tests look at afterwards must
    // live in the root. The result is not a count of records: a Fintek chip with its monitor off
    // gives 1 and no record, and a board with two chips gives 1 and two records.
    int Scan() {
        CHardwareMonitorInterface monitors(0, 0, 0);
        return monitors.ScanSuperIO();
    }
    // A configuration space on a window of the root's, as the scan makes it.
    CLPCRegisterSpace* ConfigSpace(int port) {
        // The window comes first because the register space is built on top of it. Both are handed
        // to the root, and the fixture keeps no owning pointer to either.
        auto* window = new CPortIOSpace(static_cast<uint32_t>(port), 0xFFFFFFFFu);
        root_->GetIOSpaces()->Add(window);
        auto* space = new CLPCRegisterSpace(window, 0, 1);
        root_->GetRegisterSpaces()->Add(space);
        return space;
    }
    // An empty string means the chips passed the check; otherwise the text tells what is wrong,
    // which is why tests compare with "" and get the message printed.
    std::string Check() { return machine::sim::CheckSuperIo(*ports_); }
    // Null when the device at 0x2E is not a SuperIoChip.
    machine::sim::SuperIoChip* Chip2E() { return dynamic_cast<machine::sim::SuperIoChip*>(ports_->ChipAt(0x2E)); }

    std::unique_ptr<simtest::SimMachine> sim_;
    // Both pointers are borrowed and set again by Load. The port space belongs to the machine, so
    // ports_ must not be used once sim_ has been reset.
    ZARVOSDK* root_ = nullptr;
    SimPortSpace* ports_ = nullptr;
};

// What a record's register space is: its type, base and, for an index/data
// pair, the two ports.
struct SpaceFacts {
    // The -1 defaults match the "none" entries of the scan table, so a missing space can be
    // compared field by field without a special case.
    int type = -1, base = -1, indexPort = -1, dataPort = -1;
};
// GetType decides which static_cast is valid. A null space gives all -1, and a plain PMIO space
// keeps -1 for both ports because it has no index/data pair.
SpaceFacts Facts(CRegisterSpace* space) {
    SpaceFacts f;
    if (!space) return f;
    f.type = space->GetType();
    f.base = space->GetBase();
    if (f.type == REGSPACE_LPC) {
        auto* lpc = static_cast<CLPCRegisterSpace*>(space);
        f.indexPort = lpc->GetIndexPort();
        f.dataPort = lpc->GetDataPort();
    } else if (f.type == REGSPACE_BANKED_PMIO) {
        // For a banked space this field holds an offset within the block and not a port number, so
        // 9 means base + 9.
        f.indexPort = static_cast<Banked_PMIO_RegisterSpace*>(space)->bankRegisterOffset;
    }
    return f;
}

// One machine and what the scan must make of it. When vendorCode is -2 the test expects an empty
// record list and ignores the fields after it.
struct ScanCase {
    const char* what;
    const char* superio;
    // Compared with the return value of the scan, which can be 1 although no record exists.
    int found;
    // The mark for "no record" is -2 because -1 is a real expectation in this table: the Fintek
    // and SMSC rows expect a revision of -1.
    int vendorCode, chipId, revision;  // -2: no record
    const char* vendor;
    const char* model;
    // The base comes from device registers 0x60 (high byte) and 0x61 (low byte) with the low three
    // bits dropped: 0x02 and 0x95 give 0x290. The index/data pair is then usually at base + 5 and
    // base + 6, here 0x295 and 0x296. SCH5317 differs: 0x0604 gives 0x600, with the pair at 0x600
    // and 0x601. SCH3114 takes its base from 0x66 and 0x67 with the low byte first, so 0x80 and
    // 0x0A give 0xA80.
    int monitorType, monitorBase, monitorIndex, monitorData;  // -1: none
    // In the Nuvoton row this comes from registers 0x64 and 0x65, so 0x0A and 0x00 give 0xA00 even
    // though the monitor itself is off. With -1 the type of the space is not compared.
    int pmioBase;
    // The logical device number kept in the record's configuration mode. It is set even where the
    // record has no spaces, as the PC87360 row shows with 9.
    int monitorDevice;
};

// A chip with `id` at 0x2E behind `key`, its device DEV active at 0x290
// unless the row says otherwise.
const ScanCase kScanCases[] = {
    {"VIA VT1211 behind the Winbond key",
     R"([{"port": "0x2E", "key": "winbond", "globals": {"0x20": "0x3C", "0x21": "0x01", "0x07": "0x03"},
         "devices": {"0x0B": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}}}])",
     1, 0x1106, 0x3C, 0x01, "VIA", "VT1211", REGSPACE_LPC, 0x290, 0x295, 0x296, -1, 0x0B},
    {"Winbond id 0x4F is no chip",
     R"([{"port": "0x2E", "key": "winbond", "globals": {"0x20": "0x4F"},
         "devices": {"0x0B": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}}}])",
     0, -2, 0, 0, "", "", -1, -1, -1, -1, -1, 0},
    {"NCT6797 by its revision",
     R"([{"port": "0x2E", "key": "winbond", "globals": {"0x20": "0xD4", "0x21": "0x51"},
         "devices": {"0x0B": {"0x30": 1, "0x60": "0x0A", "0x61": "0x35"}}}])",
     1, 0x5CA3, 0xD4, 0x51, "Nuvoton", "NCT6797", REGSPACE_LPC, 0xA30, 0xA35, 0xA36, -1, 0x0B},
    {"Nuvoton with its monitor off and a PMIO block",
     R"([{"port": "0x2E", "key": "winbond", "globals": {"0x20": "0xC8", "0x21": "0x03"},
         "devices": {"0x0B": {"0x30": 0, "0x60": "0x02", "0x61": "0x90", "0x64": "0x0A", "0x65": "0x00"}}}])",
     1, 0x5CA3, 0xC8, 0x03, "Nuvoton", "NCT6791", -1, -1, -1, -1, 0xA00, 0x0B},
    {"Fintek with its monitor off ends the port without a record",
     R"([{"port": "0x2E", "key": "fintek", "globals": {"0x20": "0x05", "0x21": "0x41", "0x23": "0x19", "0x24": "0x34"},
         "devices": {"0x04": {"0x30": 0, "0x60": "0x02", "0x61": "0x90"}, "0x0B": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}}}])",
     1, -2, 0, 0, "", "", -1, -1, -1, -1, -1, 0},
    {"Fintek F71882F",
     R"([{"port": "0x2E", "key": "fintek", "globals": {"0x20": "0x05", "0x21": "0x41", "0x23": "0x19", "0x24": "0x34"},
         "devices": {"0x04": {"0x30": 1, "0x60": "0x02", "0x61": "0x95"}}}])",
     1, 0x1934, 0x0541, -1, "Fintek", "F71882F", REGSPACE_LPC, 0x290, 0x295, 0x296, -1, 4},
    {"Fintek F71858DG: the monitor is device 2",
     R"([{"port": "0x2E", "key": "fintek", "globals": {"0x20": "0x05", "0x21": "0x07", "0x23": "0x19", "0x24": "0x34"},
         "devices": {"0x02": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}}}])",
     1, 0x1934, 0x0507, -1, "Fintek", "F71858DG", REGSPACE_LPC, 0x290, 0x295, 0x296, -1, 2},
    {"SMSC SCH5317: index and data at the base itself",
     R"([{"port": "0x2E", "key": "smsc", "globals": {"0x20": "0x85"},
         "devices": {"0x08": {"0x30": 1, "0x60": "0x06", "0x61": "0x04"}}}])",
     1, 0x55, 0x85, -1, "SMSC", "SCH5317", REGSPACE_LPC, 0x600, 0x600, 0x601, -1, 8},
    {"SMSC SCH3114: the monitor in the runtime registers",
     R"([{"port": "0x2E", "key": "smsc", "globals": {"0x20": "0x7D"},
         "devices": {"0x08": {"0x30": 0}, "0x0C": {"0x30": 1, "0x66": "0x80", "0x67": "0x0A"}}}])",
     1, 0x55, 0x7D, -1, "SMSC", "SCH3114", REGSPACE_PMIO, 0xA80, -1, -1, -1, 0x0C},
    {"ITE answering 0xFFFF",
     R"([{"port": "0x2E", "key": "ite", "globals": {"0x20": "0xFF", "0x21": "0xFF"},
         "devices": {"0x04": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}}}])",
     0, -2, 0, 0, "", "", -1, -1, -1, -1, -1, 0},
    {"ITE with monitor base 0xFFF8",
     R"([{"port": "0x2E", "key": "ite", "globals": {"0x20": "0x87", "0x21": "0x28"},
         "devices": {"0x04": {"0x30": 1, "0x60": "0xFF", "0x61": "0xFF"}}}])",
     0, -2, 0, 0, "", "", -1, -1, -1, -1, -1, 0},
    {"ITE IT8728 at 0x2E",
     R"([{"port": "0x2E", "key": "ite", "globals": {"0x20": "0x87", "0x21": "0x28", "0x22": "0x71"},
         "devices": {"0x04": {"0x30": 1, "0x60": "0x0A", "0x61": "0x30"}}}])",
     1, 0x90, 0x8728, 0x01, "ITE", "IT8728", REGSPACE_LPC, 0xA30, 0xA35, 0xA36, -1, 4},
    {"ITE IT8695 alone at 0x4E, behind the key of that port",
     R"([{"port": "0x4E", "key": "ite", "globals": {"0x20": "0x86", "0x21": "0x95", "0x22": "0x01"},
         "devices": {"0x04": {"0x30": 1, "0x60": "0x02", "0x61": "0xA0"}}}])",
     1, 0x90, 0x8695, 0x01, "ITE", "IT8695", REGSPACE_LPC, 0x2A0, 0x2A5, 0x2A6, -1, 4},
    {"NS PC87360: a record without spaces",
     R"([{"port": "0x2E", "key": "none", "globals": {"0x20": "0xE1", "0x27": "0x11"}}])",
     1, 0xFF02, 0xE1, 0x11, "NS", "PC87360", -1, -1, -1, -1, -1, 9},
    {"NS id not listed",
     R"([{"port": "0x2E", "key": "none", "globals": {"0x20": "0xE2"}}])",
     0, -2, 0, 0, "", "", -1, -1, -1, -1, -1, 0},
    {"Winbond id not listed: vendor only",
     R"([{"port": "0x2E", "key": "winbond", "globals": {"0x20": "0xDF", "0x21": "0x02"},
         "devices": {"0x0B": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}}}])",
     1, 0x5CA3, 0xDF, 0x02, "Winbond", "", REGSPACE_LPC, 0x290, 0x295, 0x296, -1, 0x0B},
    {"AsusTek AS99127F",
     R"([{"port": "0x2E", "key": "winbond", "globals": {"0x20": "0x59", "0x21": "0x02"},
         "devices": {"0x0B": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}}}])",
     1, 0x5CA3, 0x59, 0x02, "AsusTek", "AS99127F", REGSPACE_LPC, 0x290, 0x295, 0x296, -1, 0x0B},
    {"no chip at all", "[]", 0, -2, 0, 0, "", "", -1, -1, -1, -1, -1, 0},
};

// Each row gets a fresh machine, so no record or space can carry over from the row before. The
// chip check runs right after the scan and also covers rows in which nothing is found.
TEST_F(SuperIo, EveryVendorAsTheScanFindsIt) {
    for (const ScanCase& c : kScanCases) {
        SCOPED_TRACE(c.what);
        Load(c.superio);
        EXPECT_EQ(Scan(), c.found);
        EXPECT_EQ(Check(), "");
        std::vector<CLPCIO*> records = Records();
        // The Fintek chip with its monitor off lands here with found = 1, so the lookups at 0x2E
        // are skipped for it. Port 0x4E must be empty in all of these rows, since none of them
        // puts a chip there.
        if (c.vendorCode == -2) {
            EXPECT_TRUE(records.empty());
            // A port where nothing was found keeps no space.
            if (!c.found) {
                EXPECT_EQ(root_->FindRegisterSpace(0, 0x2E, REGSPACE_LPC), nullptr);
                EXPECT_EQ(root_->FindIOSpace(0, 0x2E, IOSPACE_PORT), nullptr);
            }
            EXPECT_EQ(root_->FindRegisterSpace(0, 0x4E, REGSPACE_LPC), nullptr);
            continue;
        }
        // Fatal, because the next line takes the first element.
        ASSERT_EQ(records.size(), 1u);
        CLPCIO* r = records[0];
        EXPECT_EQ(r->vendorCode, c.vendorCode);
        EXPECT_EQ(r->chipId, c.chipId);
        EXPECT_EQ(r->revision, c.revision);
        EXPECT_STREQ(r->vendorName, c.vendor);
        EXPECT_STREQ(r->modelName, c.model);
        // Facts turns a null space into -1 values, so rows without a monitor run through the same
        // four comparisons.
        SpaceFacts m = Facts(r->monitorSpace);
        EXPECT_EQ(m.type, c.monitorType);
        EXPECT_EQ(m.base, c.monitorBase);
        EXPECT_EQ(m.indexPort, c.monitorIndex);
        EXPECT_EQ(m.dataPort, c.monitorData);
        SpaceFacts p = Facts(r->pmioSpace);
        EXPECT_EQ(p.base, c.pmioBase);
        if (c.pmioBase != -1) {
            EXPECT_EQ(p.type, REGSPACE_PMIO);
        }
        ASSERT_NE(r->configMode, nullptr);
        EXPECT_EQ(r->configMode->monitorDevice, c.monitorDevice);
        // The record's spaces and its configuration space are the root's.
        if (r->monitorSpace) {
            // Compares pointers: looking up the base and type in the root must lead to the very
            // object the record points to, not to a second space with the same settings.
            EXPECT_EQ(root_->FindRegisterSpace(0, m.base, m.type), r->monitorSpace);
        }
        EXPECT_EQ(root_->FindRegisterSpace(0, r->configMode->GetPort(), REGSPACE_LPC), r->configMode->space);
    }
}

// Devices 0x09, 0x0D and 0x0E supply monitorSpace, pmioSpace and extraSpace in that order. Their
// bases come from registers 0x60 and 0x61, so 0x0E and 0x10 in device 0x0D give 0xE10.
TEST_F(SuperIo, PC87366GivesThreeBankedSpaces) {
    // Register 0x07 selects the logical device and starts at 0x03, which is none of the three
    // monitor devices, so the probe has to move the selection to read them.
    Load(R"([{"port": "0x2E", "key": "none", "globals": {"0x20": "0xE9", "0x27": "0x09", "0x07": "0x03"},
              "devices": {"0x09": {"0x30": 1, "0x60": "0x0E", "0x61": "0x00"},
                          "0x0D": {"0x30": 1, "0x60": "0x0E", "0x61": "0x10"},
                          "0x0E": {"0x30": 1, "0x60": "0x0E", "0x61": "0x20"}}}])");
    EXPECT_EQ(Scan(), 1);
    EXPECT_EQ(Check(), "");
    std::vector<CLPCIO*> records = Records();
    ASSERT_EQ(records.size(), 1u);
    CLPCIO* r = records[0];
    EXPECT_STREQ(r->modelName, "PC87366");
    EXPECT_EQ(r->revision, 0x09);
    // The order must match bases below, because the loop pairs the two arrays by index.
    CRegisterSpace* spaces[] = {r->monitorSpace, r->pmioSpace, r->extraSpace};
    const int bases[] = {0xE00, 0xE10, 0xE20};
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        SpaceFacts f = Facts(spaces[k]);
        EXPECT_EQ(f.type, REGSPACE_BANKED_PMIO);
        EXPECT_EQ(f.base, bases[k]);
        EXPECT_EQ(f.indexPort, 9);  // the bank register's offset
    }
    // A device switched off gives no space.
    Load(R"([{"port": "0x2E", "key": "none", "globals": {"0x20": "0xE9"},
              "devices": {"0x09": {"0x30": 1, "0x60": "0x0E", "0x61": "0x00"},
                          "0x0D": {"0x30": 0, "0x60": "0x0E", "0x61": "0x10"}}}])");
    // The chip still counts and still gets its record, with just one of the three spaces. The
    // records are fetched again because the second Load replaced the machine that r came from.
    EXPECT_EQ(Scan(), 1);
    ASSERT_EQ(Records().size(), 1u);
    EXPECT_NE(Records()[0]->monitorSpace, nullptr);
    EXPECT_EQ(Records()[0]->pmioSpace, nullptr);
    // Device 0x0E is not described in this machine at all, and its space is null just like that of
    // device 0x0D, which is switched off.
    EXPECT_EQ(Records()[0]->extraSpace, nullptr);
    EXPECT_EQ(Check(), "");
}

// The probes one at a time, each followed by the checker; a wrong vendor's
// key never opens a chip.
TEST_F(SuperIo, EachProbeLeavesEveryChipAsFound) {
    // The chips need different keys and start with different devices selected, 0x06 and 0x01, so a
    // probe that disturbs either chip has a distinct state to disturb.
    Load(R"([{"port": "0x2E", "key": "winbond", "globals": {"0x20": "0xC5", "0x21": "0x62", "0x07": "0x06"},
              "devices": {"0x0B": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}}},
             {"port": "0x4E", "key": "ite", "globals": {"0x20": "0x87", "0x21": "0x21", "0x07": "0x01"},
              "devices": {"0x04": {"0x30": 1, "0x60": "0x0A", "0x61": "0x40"}}}])");
    // The probes are called directly, without ScanSuperIO, so the test makes the configuration
    // spaces itself. The same two spaces serve all steps, which means a failed probe must leave
    // its space usable for the next one.
    CLPCRegisterSpace* at2E = ConfigSpace(0x2E);
    CLPCRegisterSpace* at4E = ConfigSpace(0x4E);
    struct Step {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. They give the
        // probes one common signature, although only the ITE probe takes a port.
        int (*probe)(CLPCRegisterSpace*, int);
        CLPCRegisterSpace* space;
        // Handed to the lambda, which may ignore it: two ITE steps work on the space at 0x4E but
        // pass 0x2E or 0x3F0 as the port instead.
        int port;
        int found;
    };
    // At both ports the probes that must fail run before the one that matches, so the match also
    // proves that the failures left the chip reachable. The ITE key depends on the port argument:
    // the chip at 0x4E opens with 0x4E, but not with 0x2E or 0x3F0.
    const Step steps[] = {
        // probe                                                             space  port  found
        {"NS at 0x2E", [](CLPCRegisterSpace* s, int) { return ProbeNSSuperIO(s); }, at2E, 0x2E, 0},
        {"SMSC at 0x2E", [](CLPCRegisterSpace* s, int) { return ProbeSMSCSuperIO(s); }, at2E, 0x2E, 0},
        {"Fintek at 0x2E", [](CLPCRegisterSpace* s, int) { return ProbeFintekSuperIO(s); }, at2E, 0x2E, 0},
        {"ITE at 0x2E", [](CLPCRegisterSpace* s, int p) { return ProbeITESuperIO(s, p); }, at2E, 0x2E, 0},
        {"Winbond at 0x2E", [](CLPCRegisterSpace* s, int) { return ProbeWinbondSuperIO(s); }, at2E, 0x2E, 1},
        {"ITE at 0x4E with the key of 0x2E", [](CLPCRegisterSpace* s, int) { return ProbeITESuperIO(s, 0x2E); }, at4E,
         0x4E, 0},
        {"ITE at another port", [](CLPCRegisterSpace* s, int) { return ProbeITESuperIO(s, 0x3F0); }, at4E, 0x4E, 0},
        {"Winbond at 0x4E", [](CLPCRegisterSpace* s, int) { return ProbeWinbondSuperIO(s); }, at4E, 0x4E, 0},
        {"ITE at 0x4E", [](CLPCRegisterSpace* s, int p) { return ProbeITESuperIO(s, p); }, at4E, 0x4E, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.probe(s.space, s.port), s.found);
        EXPECT_EQ(Check(), "");
    }
    std::vector<CLPCIO*> records = Records();
    // Nine probes ran and two matched, so a failed probe that left a record behind would show up
    // here. The record for 0x2E comes first because its matching step ran first.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_STREQ(records[0]->modelName, "NCT6779");
    EXPECT_STREQ(records[1]->modelName, "IT8721");
    // The modes stay usable: entering again reads the chip.
    uint8_t id = 0;
    // Enter and Exit have to be paired, with the exit done before the chip is checked again. Index
    // and value are both 0x21 by coincidence: the id is 0x8721, and register 0x21 holds its low
    // byte.
    ASSERT_TRUE(records[1]->configMode->Enter());
    EXPECT_TRUE(records[1]->configMode->ReadConfig(0x21, &id));
    EXPECT_EQ(id, 0x21);
    records[1]->configMode->Exit();
    EXPECT_EQ(Check(), "");
}

// A second chip at 0x4E only on the boards known to carry one.
TEST_F(SuperIo, SecondChipOnListedBoardsOnly) {
    // Both chips are present for all three boards, so a difference in the records can come only
    // from the board hash.
    const char* chips = R"([{"port": "0x2E", "key": "ite", "globals": {"0x20": "0x87", "0x21": "0x20"},
              "devices": {"0x04": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}}},
             {"port": "0x4E", "key": "winbond", "globals": {"0x20": "0xB0", "0x21": "0x73"},
              "devices": {"0x0B": {"0x30": 1, "0x60": "0x0A", "0x61": "0x00"}}}])";
    struct Board {
        int hash;
        size_t records;
    };
    // The cast is needed for the last hash: 0xECE99FA0 does not fit in an int, and brace
    // initialisation rejects the narrowing. That board, like the ordinary one, must end up with a
    // single record.
    for (const Board& b : {Board{0x64BBEC40, 2}, Board{0x12345678, 1}, Board{static_cast<int>(0xECE99FA0u), 1}}) {
        SCOPED_TRACE(b.hash);
        Load(chips, b.hash);
        // Stays 1 even on the board where two chips are recorded, so the number of chips has to be
        // read from the records.
        EXPECT_EQ(Scan(), 1);
        EXPECT_EQ(Check(), "");
        std::vector<CLPCIO*> records = Records();
        ASSERT_EQ(records.size(), b.records);
        EXPECT_STREQ(records[0]->modelName, "IT8720");
        if (b.records == 2) {
            EXPECT_STREQ(records[1]->modelName, "W83627DHG-P");
            EXPECT_EQ(records[1]->configMode->GetPort(), 0x4E);
        } else {
            // The unreported chip must not leave a configuration space behind at its port either.
            EXPECT_EQ(root_->FindRegisterSpace(0, 0x4E, REGSPACE_LPC), nullptr);
        }
    }
}

TEST_F(SuperIo, BoardsAndSystemsThatAreNotScanned) {
    // The Winbond id 0xB0 is one that another test sees recognised, so finding nothing here is due
    // to the board hash and not to the chip.
    const char* chip = R"([{"port": "0x2E", "key": "winbond", "globals": {"0x20": "0xB0"},
              "devices": {"0x0B": {"0x30": 1, "0x60": "0x02", "0x61": "0x90"}}}])";
    for (int hash : {0x004EA8A5, 0x0060A938}) {
        Load(chip, hash);
        EXPECT_EQ(Scan(), 0);
        EXPECT_TRUE(Records().empty());
        EXPECT_EQ(Chip2E()->Sessions(), 0);  // not even a key was written
    }
}

// The public dumps behind a Winbond-key chip at 0x2E.
TEST_F(SuperIo, PublicDumpsGiveTheirModels) {
    // The expected model follows the id and revision and not the file name: nct6796d.pb.txt
    // carries chip 0xD4 with revision 0x2B, which is named NCT6798D-R.
    struct Dump {
        const char* file;
        const char* vendor;
        const char* model;
        int chipId, revision;
    };
    const Dump dumps[] = {
        // file                    vendor     model         chip  rev
        {"nct6796d.pb.txt", "Nuvoton", "NCT6798D-R", 0xD4, 0x2B},
        {"nct6799d.pb.txt", "Nuvoton", "NCT6799D", 0xD8, 0x02},
        {"w83667hg_p5q.pb.txt", "Winbond", "W83667HG", 0xA5, 0x13},
        {"w83667hg_p6t_se.pb.txt", "Winbond", "W83667HG", 0xA5, 0x13},
    };
    for (const Dump& d : dumps) {
        SCOPED_TRACE(d.file);
        // The JSON gives the key and the monitor base 0x290 but no globals, so the chip id and
        // revision expected below have to come from the dump.
        Load(R"([{"port": "0x2E", "key": "winbond", "devices": {"0x0B": {"0x60": "0x02", "0x61": "0x90"}},
                  "monitors": [{"device": "0x0B", "dump": "dump.pb.txt"}]}])",
             0x12345678, {{"dump.pb.txt", "@" + simtest::TestData(std::string("superio/") + d.file)}});
        EXPECT_EQ(Scan(), 1);
        EXPECT_EQ(Check(), "");
        std::vector<CLPCIO*> records = Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]->chipId, d.chipId);
        EXPECT_EQ(records[0]->revision, d.revision);
        EXPECT_STREQ(records[0]->vendorName, d.vendor);
        EXPECT_STREQ(records[0]->modelName, d.model);
        EXPECT_EQ(Facts(records[0]->monitorSpace).indexPort, 0x295);
        // The monitor answers behind the space the record names.
        uint8_t v = 0;
        // All four dumps must read 0xC1 at register 0x58, so one value serves for both vendors.
        // Reading it goes through the record's own space, which shows that the space works and
        // does not just carry the right port numbers.
        ASSERT_TRUE(records[0]->monitorSpace->ReadByte(0x58, &v));
        EXPECT_EQ(v, 0xC1);
    }
}

// Needs no machine, since the names follow from three fields of the record alone.
TEST(SuperIoNames, UpdateNamesByVendorChipAndRevision) {
    struct Name {
        // Vendor code 0x5CA3 is shared by Winbond, Nuvoton and AsusTek, so the chip id also
        // decides the vendor text: 0xB3 is Winbond, 0xB2 Nuvoton and 0x87 AsusTek. Chip 0xD4
        // depends on the revision as well, with 0x14 giving the plain NCT6796. Chip 0x3C is a
        // VT1211 under 0x1106 and has no name under 0x1234.
        int vendor, chip, revision;
        const char* vendorText;
        const char* model;
    };
    const Name names[] = {
        // vendor  chip    rev    vendor      model
        {0x5CA3, 0xD4, 0x23, "Nuvoton", "NCT6796D"},
        {0x5CA3, 0xD4, 0x2A, "Nuvoton", "NCT6796D-E"},
        {0x5CA3, 0xD4, 0x2B, "Nuvoton", "NCT6798D-R"},
        {0x5CA3, 0xD4, 0x51, "Nuvoton", "NCT6797"},
        {0x5CA3, 0xD4, 0x14, "Nuvoton", "NCT6796"},
        {0x5CA3, 0xB3, 0x00, "Winbond", "W83667HG-A"},
        {0x5CA3, 0xB2, 0x00, "Nuvoton", "NCT6681"},
        {0x5CA3, 0x87, 0x00, "AsusTek", "ASB100"},
        {0x5CA3, 0xD8, 0x02, "Nuvoton", "NCT6799D"},
        {0x5CA3, 0xDF, 0x02, "Winbond", ""},
        {0x90, 0x8783, 0, "ITE", "IT8783"},
        {0x1934, 0x1210, -1, "Fintek", "F81803"},
        {0x55, 0xC7, -1, "SMSC", "SCH5636"},
        {0xFF02, 0xF2, 0, "NS", "PC87427"},
        {0x1106, 0x3C, 0, "VIA", "VT1211"},
        {0x1234, 0x3C, 0, "", ""},
    };
    for (const Name& n : names) {
        SCOPED_TRACE(n.model);
        // A new record for each row, so a name left from the previous row cannot hide a missing
        // one.
        CLPCIO r;
        r.vendorCode = n.vendor;
        r.chipId = n.chip;
        r.revision = n.revision;
        r.UpdateNames();
        EXPECT_STREQ(r.vendorName, n.vendorText);
        EXPECT_STREQ(r.modelName, n.model);
        // UpdateNames fills vendorName and modelName but leaves the name of the device itself
        // unset.
        EXPECT_EQ(r.GetName(), nullptr);
        EXPECT_EQ(r.GetType(), static_cast<uint32_t>(DEVICE_LPCIO));
    }
}

// This PC through the raw port path: without the setting that allows raw
// port writes no key reaches a chip, so nothing is entered and nothing kept.
TEST(SuperIoHost, WithoutRawWritesNoChipIsEntered) {
    // Declared first and therefore destroyed last, so the setting holds until the driver and the
    // machine have been taken down.
    testsupport::ScopedEnv raw("KELO_RAW_HARDWARE", nullptr);
    machine::SetCurrent(machine::MakeHost());
    // Drops devices and spaces that earlier tests may have left in the root, since the test
    // expects to find none.
    ZARVOSDK::DeleteInstance();
    std::string error;
    CKMDriver* driver = pcitest::StartDriver(&error);
    ASSERT_TRUE(driver) << error;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    root->SetDriver(driver);
    {
        // The inner block ends the interface's life before the root is deleted further down.
        CHardwareMonitorInterface monitors(0, 0, 0);
        EXPECT_EQ(monitors.ScanSuperIO(), 0);
    }
    EXPECT_TRUE(Records().empty());
    EXPECT_EQ(root->FindRegisterSpace(0, 0x2E, REGSPACE_LPC), nullptr);
    EXPECT_EQ(root->FindRegisterSpace(0, 0x4E, REGSPACE_LPC), nullptr);
    // Taken down in the reverse order of the setup: first the root that was given the driver, then
    // the driver, then the machine under it.
    ZARVOSDK::DeleteInstance();
    pcitest::StopDriver(driver);
    machine::SetCurrent(nullptr);
}

}  // namespace
