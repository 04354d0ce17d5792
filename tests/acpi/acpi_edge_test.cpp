// The rules around the tables: which FADT is used, the boards that are left
// alone, an ESDT record that must lie inside its table, the MCFG base that
// gives a window, and the root pointer's search areas.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sdk/bus/pci_interface.h"
#include "sdk/bus/pci_regspace.h"
#include "sdk/core/root.h"
#include "sdk/core/timer.h"
#include "sdk/firmware/acpi_interface.h"
#include "tests/support/sim_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low byte first, as ACPI tables do: 0x2E0 at offset 26 becomes E0 at 26 and 02 at 27.
// The index is not checked, so both bytes must already lie inside the vector.
void Put16(Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void Put32(Bytes& b, size_t at, uint32_t v) { Put16(b, at, v), Put16(b, at + 2, v >> 16); }

// Fills in what the table header needs here: the signature at 0, the length at 4 and the revision
// at 8. The rest stays zero, the checksum byte included. `size` must be at least 9 for the
// revision byte to fit.
Bytes Table(const char* signature, size_t size, uint8_t revision = 1) {
    Bytes t(size, 0);
    std::memcpy(t.data(), signature, 4);
    Put32(t, 4, uint32_t(size));
    t[8] = revision;
    return t;
}

// The table is built with at least 80 bytes so that the timer port at 76 to 79 can be written,
// then cut back to `length`. With length 64 the FACS address at 36 and the PM1a port at 56 survive
// and the timer port is gone. The length field is written again because Table() stored the padded
// size.
Bytes Fadt(uint8_t revision, size_t length, uint32_t facs, uint32_t pm1a, uint32_t pmTimer) {
    Bytes t = Table("FACP", length < 80 ? 80 : length, revision);
    Put32(t, 4, uint32_t(length));
    Put32(t, 36, facs);
    Put32(t, 56, pm1a);
    Put32(t, 76, pmTimer);
    t.resize(length < 80 ? length : t.size());
    return t;
}

// An OEM table with the ESDT record at `at`; the record's port at +26.
Bytes Tamg(size_t size, size_t at, uint16_t port) {
    Bytes t = Table("TAMG", size);
    std::memcpy(&t[at], "ESDT", 4);
    // The port takes two bytes at +26, so 28 bytes must remain after `at`; a record placed nearer
    // the end keeps its text but gets no port.
    if (at + 28 <= size) Put16(t, at + 26, port);
    return t;
}

// Sixty bytes hold the 36-byte header, 8 reserved bytes and one 16-byte allocation entry at 44,
// whose first 8 bytes are the base address in two halves.
Bytes Mcfg(uint32_t low, uint32_t high) {
    Bytes t = Table("MCFG", 60);
    Put32(t, 44, low);
    Put32(t, 48, high);
    return t;
}

// Copies by iterator range, so zero bytes inside a table do not end the text.
std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Configuration bytes are little-endian: 86 80 is vendor 8086, 00 29 is device 2900, and the 06 at
// offset 11 is the bridge class.
const char kHostBridge[] =
    "00:00.0 Host bridge: Intel Corporation Device 2900\n"
    "00: 86 80 00 29 06 00 90 20 02 00 00 06 00 00 00 00\n";

// `acpi` is borrowed from the root singleton, while `sim` is owned here, so the Scan must stay
// alive as long as the interface is used. `acpi` stays null when the machine does not load or its
// driver does not start.
struct Scan {
    std::unique_ptr<simtest::SimMachine> sim;
    CACPIInterface* acpi = nullptr;
};

// Each key names a file: "facp" becomes acpi/facp.dat. The PCI interface is created before the
// ACPI one, and the MCFG cases read their window through it.
Scan ScanTables(const std::map<std::string, Bytes>& tables, int boardHash = 0, const std::string& json = "{}",
         int flags = 0x7FFFFFFF) {
    std::map<std::string, std::string> files{{"lspci.txt", kHostBridge}};
    for (const auto& [name, bytes] : tables) files["acpi/" + name + ".dat"] = Text(bytes);
    Scan s;
    s.sim = std::make_unique<simtest::SimMachine>(json, files);
    // gtest's fatal assertions need a function returning void, so a failure is recorded here and
    // the null `acpi` makes the caller's ASSERT_NE stop the test.
    if (!s.sim->Loaded() || !s.sim->StartDriver()) {
        ADD_FAILURE() << s.sim->Error();
        return s;
    }
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    EXPECT_TRUE(root->CreatePCIInterface());
    EXPECT_TRUE(root->CreateACPIInterface(boardHash, 0, flags));
    s.acpi = root->GetACPIInterface();
    return s;
}

// `used` covers the FACS address and the PM1a port together; `timer` is separate because a table
// can be used while its timer is dropped.
struct FadtCase {
    const char* what;
    Bytes fadt;
    int boardHash;
    int flags;
    bool used;
    bool timer;
};

TEST(AcpiTableRules, WhichFadtIsUsed) {
    // A table is passed over only when its revision is 3 or more and its length is 300 or more, so
    // the first three rows change one side at a time. In the last row the FACS address at 36 lies
    // within the 64 bytes, yet nothing is taken from the table.
    const FadtCase cases[] = {
        {"revision 4 of length 268 (below 300)", Fadt(4, 268, 0xBFF7E000, 0x400, 0x408), 0, 0x7FFFFFFF, true, true},
        {"revision 3 of length 300", Fadt(3, 300, 0xBFF7E000, 0x400, 0x408), 0, 0x7FFFFFFF, false, false},
        {"revision 2 of length 300", Fadt(2, 300, 0xBFF7E000, 0x400, 0x408), 0, 0x7FFFFFFF, true, true},
        {"a board whose timer is not trusted", Fadt(4, 268, 0xBFF7E000, 0x400, 0x408), 0x28BA654, 0x7FFFFFFF, true,
         false},
        {"without the timer flag", Fadt(4, 268, 0xBFF7E000, 0x400, 0x408), 0, 0x7FFFFFFF & ~0x4000, true, false},
        {"without a timer port", Fadt(1, 116, 0xBFF7E000, 0x400, 0), 0, 0x7FFFFFFF, true, false},
        {"a board whose tables are left alone", Fadt(4, 268, 0xBFF7E000, 0x400, 0x408), 0x35580, 0x7FFFFFFF, false,
         false},
        {"a table cut before its fields", Fadt(1, 64, 0xBFF7E000, 0x400, 0x408), 0, 0x7FFFFFFF, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scan s = ScanTables({{"facp", c.fadt}}, c.boardHash, "{}", c.flags);
        ASSERT_NE(s.acpi, nullptr);
        // 0xFFFFFFFF means that no table supplied the value; zero would not do, since a table can
        // hold zero itself.
        EXPECT_EQ(s.acpi->facsAddress, c.used ? 0xBFF7E000u : 0xFFFFFFFFu);
        EXPECT_EQ(s.acpi->pm1aEventBlock, c.used ? 0x400u : 0xFFFFFFFFu);
        EXPECT_EQ(s.acpi->pmTimer != nullptr, c.timer);
        EXPECT_EQ(ZARVOSDK::GetInstance()->FindACPITimer() != nullptr, c.timer);
    }
}

// Without the driver the timer port cannot be read; the tables still can.
TEST(AcpiTableRules, ATimerThatCannotBeReadIsDropped) {
    // Builds the machine directly because ScanTables() would start the driver.
    simtest::SimMachine sim("{}", {{"acpi/facp.dat", Text(Fadt(4, 268, 0xBFF7E000, 0x400, 0x408))}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    ASSERT_TRUE(root->CreateACPIInterface(0, 0, 0x7FFFFFFF));
    CACPIInterface* acpi = root->GetACPIInterface();
    EXPECT_EQ(acpi->pmTimer, nullptr);
    EXPECT_EQ(root->FindACPITimer(), nullptr);
    EXPECT_EQ(acpi->facsAddress, 0xBFF7E000u) << "the FACS is kept whatever became of the timer";
    EXPECT_EQ(acpi->AcquireGlobalLock(100), 0) << "no driver, no lock";
}

struct EsdtCase {
    const char* what;
    Bytes tamg;
    int port;  // -1: no record
};

TEST(AcpiTableRules, EsdtRecordInsideItsTable) {
    // The record at 150 lies wholly inside the 200-byte buffer, so only the declared length of 140
    // can rule it out.
    Bytes declaredShort = Tamg(200, 150, 0x2E0);
    Put32(declaredShort, 4, 140);  // the table says it ends before the record
    // The second and third rows pin the record's size at 48 bytes: 152 + 48 = 200 still fits, 153
    // + 48 = 201 does not. In the last row the record at 40 would fit, so it is the table's size
    // of 5000 that excludes it.
    const EsdtCase cases[] = {
        {"record inside", Tamg(200, 40, 0x2E0), 0x2E0},
        {"record ending at the table's end", Tamg(200, 152, 0x2F0), 0x2F0},
        {"record running past the table's end", Tamg(200, 153, 0x2F0), -1},
        {"text beyond the table's own length", declaredShort, -1},
        {"table larger than the buffer", Tamg(5000, 40, 0x2E0), -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scan s = ScanTables({{"tamg", c.tamg}});
        ASSERT_NE(s.acpi, nullptr);
        if (c.port < 0) {
            EXPECT_EQ(s.acpi->esdt, nullptr);
            continue;
        }
        ASSERT_NE(s.acpi->esdt, nullptr);
        EXPECT_EQ(std::memcmp(s.acpi->esdt, "ESDT", 4), 0);
        // Shifts bind tighter than the bitwise or, so this is byte 26 plus byte 27 times 256: E0
        // and 02 give 0x2E0.
        EXPECT_EQ(s.acpi->esdt[26] | s.acpi->esdt[27] << 8, c.port);
    }
}

struct McfgCase {
    const char* what;
    Bytes mcfg;
    bool window;
};

TEST(AcpiTableRules, McfgBaseGivesTheEnhancedConfigurationWindow) {
    // The third row's halves form 0x3E0000000, which does not fit in 32 bits; its low half alone
    // would look like the valid base of the first row. The last table ends at 44, exactly where
    // the first allocation would begin.
    const McfgCase cases[] = {
        {"base below 4 GiB", Mcfg(0xE0000000, 0), true},
        {"base 0", Mcfg(0, 0), false},
        {"base above 4 GiB", Mcfg(0xE0000000, 0x3), false},
        {"table cut before the first allocation", Table("MCFG", 44), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scan s = ScanTables({{"mcfg", c.mcfg}});
        ASSERT_NE(s.acpi, nullptr);
        CPCIExpressRegisterSpace* ecam = ZARVOSDK::GetInstance()->GetPCIInterface()->GetExpressConfigSpace();
        EXPECT_EQ(ecam != nullptr, c.window);
        if (ecam) {
            EXPECT_EQ(uint32_t(ecam->GetBase()), 0xE0000000u);
        }
    }
}

TEST(AcpiTableRules, AnExistingWindowIsKept) {
    std::map<std::string, std::string> files{{"lspci.txt", kHostBridge}, {"acpi/mcfg.dat", Text(Mcfg(0xE0000000, 0))}};
    simtest::SimMachine sim("{}", files);
    ASSERT_TRUE(sim.Loaded() && sim.StartDriver()) << sim.Error();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    ASSERT_TRUE(root->CreatePCIInterface());
    // Must be added before the ACPI interface is created, since that is the step that reads the
    // MCFG table and could add a window at 0xE0000000.
    root->GetRegisterSpaces()->Add(new CPCIExpressRegisterSpace(0xF8000000u, 0));
    ASSERT_TRUE(root->CreateACPIInterface(0, 0, 0x7FFFFFFF));
    int windows = 0;
    CTListIterator<CRegisterSpace> it(root->GetRegisterSpaces());
    // Adds one for each PCIe space and nothing for the other types in the list.
    for (CRegisterSpace* r = it.First(); r; r = it.Next()) windows += r->GetType() == REGSPACE_PCIE;
    EXPECT_EQ(windows, 1);
    // The count alone would also pass if the old window had been replaced, so the base is checked
    // too.
    EXPECT_EQ(uint32_t(root->GetPCIInterface()->GetExpressConfigSpace()->GetBase()), 0xF8000000u);
}

// XP has no firmware-table call, so the root pointer is searched for.
const char kXp[] = R"("environment": {"major": 5, "minor": 1, "build": 2600, "arch": "x86"})";

TEST(AcpiTableRules, RootPointerSearchAreas) {
    const Bytes fadt = Fadt(2, 116, 0xBFF7E000, 0x400, 0x408);
    // The addresses probe the edges of the search: 0x100 lies within the first 1024 bytes, and
    // 0xFFFE0 is a multiple of 16 that leaves 32 bytes before 1 MiB.
    struct Case {
        const char* what;
        std::string memory;
        bool found;
    } cases[] = {
        {"in the first KiB", R"("acpi_tables": true, "acpi_rsdp_address": "0x100")", true},
        {"in the BIOS area", R"("acpi_tables": true, "acpi_rsdp_address": "0xE0010")", true},
        {"at the end of the BIOS area", R"("acpi_tables": true, "acpi_rsdp_address": "0xFFFE0")", true},
        // The same pointer 8 bytes off a paragraph is not one.
        {"off a 16-byte boundary",
         R"("regions": [{"base": "0xE0000", "size": 131072},
                         {"base": "0xE0008", "hex": "52 53 44 20 50 54 52 20 00 00 00 00 00 00 00 00 00 00 F0 7F"}])",
         false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // kXp is a bare member without braces, so the outer object is put together here and each
        // case supplies the inside of "memory".
        Scan s = ScanTables({{"facp", fadt}}, 0, std::string("{") + kXp + R"(, "memory": {)" + c.memory + "}}");
        ASSERT_NE(s.acpi, nullptr);
        EXPECT_EQ(s.acpi->rsdp != nullptr, c.found);
        EXPECT_EQ(s.acpi->facsAddress, c.found ? 0xBFF7E000u : 0xFFFFFFFFu);
    }
}

// The simulated memory does hold a root pointer, so a null `rsdp` shows that a firmware call which
// merely lacks the FADT and MCFG does not fall back to the search.
TEST(AcpiTableRules, FirmwareCallWithoutTablesDoesNotSearchMemory) {
    Scan s = ScanTables({{"apic", Table("APIC", 44)}}, 0, R"({"memory": {"acpi_tables": true}})");
    ASSERT_NE(s.acpi, nullptr);
    EXPECT_EQ(s.acpi->rsdp, nullptr);
    EXPECT_EQ(ZARVOSDK::GetInstance()->GetPCIInterface()->GetExpressConfigSpace(), nullptr);
}

TEST(AcpiTableRules, FindSignatureStaysInsideTheBuffer) {
    const uint8_t bytes[] = {'x', 'E', 'S', 'D', 'T', 'E', 'S', 'D'};
    EXPECT_EQ(CACPIInterface::FindSignature(bytes, sizeof bytes, "ESDT"), bytes + 1);
    // Starts at the second "ESD", whose fourth character would lie one byte past the array.
    EXPECT_EQ(CACPIInterface::FindSignature(bytes + 5, 3, "ESDT"), nullptr) << "a text cut by the end";
    EXPECT_EQ(CACPIInterface::FindSignature(bytes, 0, "ESDT"), nullptr);
}

}  // namespace
