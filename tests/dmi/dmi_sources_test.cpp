// Where the table comes from: the firmware-table call first, the WMI class
// when it gave nothing, the entry point in the legacy BIOS area last.
#include <gtest/gtest.h>

#include <string>

#include "sdk/firmware/dmi_interface.h"
#include "tests/support/dmi_structures.h"
#include "platform/machine/machine.h"
#include "tests/support/dmi_machine.h"

using namespace dmi_test;
using smbios_test::SimulatedDmi;

namespace {

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string BoardMaker(CDMIInterface& dmi) {
    auto* b = static_cast<CDMI_Baseboard*>(dmi.FindStructure(2));
    return b ? b->manufacturer : "(none)";
}

// Three different tables: one per source, so the answer tells which was used.
struct OrderCase {
    const char* sources;  // smbios_sources
    const char* memory;   // memory section or ""
    bool driver;
    const char* maker;    // "" when no table is found
    int major;
};

TEST(DmiSources, EachSourceIsAskedOnlyWhenTheOnesBeforeGaveNothing) {
    const OrderCase cases[] = {
        {R"(["firmware_table", "wmi"])", R"("smbios_entry_point": "64")", true, "FIRMWARE", 3},
        {R"(["wmi"])", R"("smbios_entry_point": "64")", true, "WMI", -1},
        {R"([])", R"("smbios_entry_point": "64")", true, "MEMORY", -1},
        {R"([])", R"("smbios_entry_point": "32")", true, "MEMORY", -1},
        // Without a driver client physical memory is out of reach.
        {R"([])", R"("smbios_entry_point": "64")", false, "", -1},
        {R"([])", "", true, "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sources) + " " + c.memory + (c.driver ? " driver" : " no driver"));
        std::string json = std::string(R"({"firmware": {"smbios_sources": )") + c.sources +
                           R"(, "wmi_smbios": "wmi.bin"})";
        if (*c.memory) json += std::string(R"(, "memory": {"smbios": "memory.bin", )") + c.memory + "}";
        json += "}";
        SimulatedDmi sim({{"machine.json", Text(json)},
                          {"smbios.bin", RawBlob(Baseboard("FIRMWARE"))},
                          {"wmi.bin", RawBlob(Baseboard("WMI"))},
                          {"memory.bin", RawBlob(Baseboard("MEMORY"), 2, 8)}},
                         c.driver);
        CDMIInterface dmi;
        int found = dmi.Scan();
        EXPECT_EQ(found, *c.maker ? 1 : 0);
        if (*c.maker) {
            EXPECT_EQ(BoardMaker(dmi), c.maker);
        }
        EXPECT_EQ(dmi.majorVersion, c.major);
    }
}

// A table of 64 KiB or more: its length does not fit the legacy 16-bit
// field, and a structure past the first 64 KiB is still decoded.
TEST(DmiSources, TablesOf64KiBAndMoreAreKeptWhole) {
    Bytes table;
    while (table.size() < 0x10000 + 100) {
        Bytes pad = Structure(0x80, Zeros(200));
        table.insert(table.end(), pad.begin(), pad.end());
    }
    Bytes last = Structure(0, {1, 2, 0, 0, 3, 0x3F}, {"Vendor", "1.0", "01/02/2003"});
    table.insert(table.end(), last.begin(), last.end());
    ASSERT_GT(table.size(), 0x10000u);

    for (const char* sources : {R"(["firmware_table"])", R"(["wmi"])"}) {
        SCOPED_TRACE(sources);
        std::string json = std::string(R"({"firmware": {"smbios_sources": )") + sources + "}}";
        SimulatedDmi sim({{"machine.json", Text(json)}, {"smbios.bin", RawBlob(table)}}, false);
        CDMIInterface dmi;
        ASSERT_EQ(dmi.Scan(), 1);
        EXPECT_EQ(dmi.tableLength, table.size());
        auto* bios = static_cast<CDMI_Bios*>(dmi.FindStructure(0));
        ASSERT_NE(bios, nullptr);
        EXPECT_STREQ(bios->vendor, "Vendor");
        EXPECT_STREQ(bios->releaseDate, "01/02/2003");
        EXPECT_EQ(bios->romSizeKB, 4096);
    }
}

// The header may claim more than the call returned: the walk stays within
// the bytes that came. A simulated machine refuses such a file, so the call
// is answered by a firmware of the test's own.
TEST(DmiSources, AHeaderLongerThanTheTableIsNotReadPast) {
    Bytes blob = RawBlob(Baseboard("Short"));
    blob[4] = 0xFF, blob[5] = 0xFF, blob[6] = 0x01;  // claims 128 KiB
    EXPECT_THROW(SimulatedDmi({{"machine.json", Text("{}")}, {"smbios.bin", blob}}, false), std::runtime_error);
    struct OneTable : machine::FirmwareFacility {
        Bytes table;
        std::vector<uint32_t> Enumerate(uint32_t provider) override {
            return provider == 0x52534D42 ? std::vector<uint32_t>{0} : std::vector<uint32_t>{};
        }
        bool Get(uint32_t provider, uint32_t, std::vector<uint8_t>* out) override {
            if (provider != 0x52534D42) return false;
            *out = table;
            return true;
        }
    };
    SimulatedDmi sim({{"machine.json", Text("{}")}}, false);
    auto firmware = std::make_unique<OneTable>();
    firmware->table = blob;
    machine::Current().firmware = std::move(firmware);
    CDMIInterface dmi;
    ASSERT_EQ(dmi.Scan(), 1);
    EXPECT_EQ(BoardMaker(dmi), "Short");
    EXPECT_EQ(dmi.structures->GetCount(), 1);
}

// Entry points in the BIOS area: a 64-bit point with a bad checksum is
// passed over for the legacy point; a legacy point alone is found.
TEST(DmiSources, EntryPointSearch) {
    struct Case {
        const char* what;
        const char* regions;
        const char* maker;
    } cases[] = {
        {"64-bit point with a bad checksum, legacy point behind it",
         // Overwrites the checksum byte of the generated 64-bit point at 0xF0A40
         // and adds a legacy point at 0xF2000 for a table at 0x1000.
         R"([{"base": "0xF0A45", "hex": "00"},
             {"base": "0xF2000", "hex": "5F444D495F 00 1000 00100000 0100 28"},
             {"base": "0x1000", "file": "legacy.tbl"}])",
         "LEGACY"},
        {"no point at all", R"([{"base": "0xF0A40", "hex": "00000000"}])", ""},
    };
    Bytes legacy = Baseboard("LEGACY");
    legacy.resize(0x10, 0);  // the legacy point says 16 bytes
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string json = std::string(R"({"firmware": {"smbios_sources": []}, "memory": {"smbios_entry_point": "64", "regions": )") +
                           c.regions + "}}";
        SimulatedDmi sim({{"machine.json", Text(json)}, {"smbios.bin", RawBlob(Baseboard("SM3"))}, {"legacy.tbl", legacy}}, true);
        CDMIInterface dmi;
        EXPECT_EQ(dmi.Scan(), *c.maker ? 1 : 0);
        if (*c.maker) {
            EXPECT_EQ(BoardMaker(dmi), c.maker);
        }
    }
}

// An SMBIOS 3 table's length is only the most it may take: what follows its
// end-of-table structure is whatever lies behind it in memory, and is not
// decoded as structures. A 2.x table's length is exact, and its walk goes on.
TEST(DmiSources, ASmbios3TableEndsAtItsEndOfTableStructure) {
    Bytes table = Concat({Baseboard("REAL"), Structure(127, {}), Baseboard("BEHIND")});
    struct Case {
        const char* sources;
        const char* memory;
        uint8_t major;
        int boards;
    } cases[] = {
        {R"(["firmware_table"])", "", 3, 1},
        {R"(["firmware_table"])", "", 2, 2},
        {R"([])", R"("smbios_entry_point": "64")", 3, 1},
        {R"([])", R"("smbios_entry_point": "32")", 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sources) + " " + c.memory + " major " + std::to_string(c.major));
        std::string json = std::string(R"({"firmware": {"smbios_sources": )") + c.sources + "}";
        if (*c.memory) json += std::string(R"(, "memory": {)") + c.memory + "}";
        json += "}";
        SimulatedDmi sim({{"machine.json", Text(json)}, {"smbios.bin", RawBlob(table, c.major, 0)}}, true);
        CDMIInterface dmi;
        ASSERT_EQ(dmi.Scan(), 1);
        EXPECT_EQ(BoardMaker(dmi), "REAL");
        int boards = 0;
        CTListIterator<CDMIStructure> it(dmi.structures);
        for (CDMIStructure* s = it.First(); s; s = it.Next()) boards += s->type == 2;
        EXPECT_EQ(boards, c.boards);
    }
}

}  // namespace
