// The Intel host-bridge table row by row: every device id names the model,
// the steppings and the memory-controller reader it is listed with, and
// every device id is one that the PCI id list Debian ships knows.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/bus/pci_device.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/intel_mc_readers.h"
#include "sdk/chipset/northbridge_intel.h"
#include "sdk/core/root.h"
#include "tests/chipset/pci_ids.h"
#include "tests/foundation/machine_scope.h"

namespace {

// Steppings as "RR=TEXT" or "RR=TEXT:MODEL" (revision id in hex; a model
// when that revision is a part of its own). The second model and when it
// applies: "rev>=RR" from that revision on, "E4&800" when those bits of
// register 0xE4 are set, "with 2E22" when that Intel device exists, "DDR"
// when the reader found DDR memory.
struct RowCase {
    // Hex device ids separated by blanks, all held to the same expectations: "0100 0104" stands
    // for 0x0100 and 0x0104, and the row test looks up both.
    const char* ids;
    const char* model;  // null: the raw "ID%04X" text stays
    const char* steppings;
    // Compared by function address with the reader in the table's row; null where the row must
    // carry none.
    NorthBridgeReader reader;
    IntelReaderSetup setup;
    // Checked twice, against the field of the row and against the memory info after the row is
    // applied. A -1 therefore also has to be what a fresh chipset interface still reports when the
    // row sets no type.
    int memoryType;
    // Null means that the row's rule must be kModelFixed; otherwise this is the text the row must
    // hold in altModel.
    const char* secondModel;
    // The row test acts on two of these forms, "rev>=RR" and "E4&800". With "with 2E22" and "DDR"
    // it still expects the first model, because no other device exists there and the reader that
    // would find DDR is taken out of the row.
    const char* secondWhen;
};

// Written out separately from the table under test, so a wrong edit there shows up as a difference
// here. EveryTableRowIsListedOnce needs both to hold the same set of ids, so a device added to the
// table needs an entry here as well.
const RowCase kRows[] = {
    // device ids, model, steppings, reader, reader setup, memory type, second model, when
    {"0040 0044 0045", "Havendale/Clarkdale Host Bridge", "", ReadClarkdaleMemoryController, kReaderPlain, -1, nullptr, ""},
    {"0100 0104", "Sandy Bridge", "", ReadSandyBridgeMemoryController, kReaderPlain, -1, nullptr, ""},
    {"0108", "Sandy Bridge-WS", "", ReadSandyBridgeMemoryController, kReaderPlain, -1, nullptr, ""},
    {"0150 0154 0158", "Ivy Bridge", "", ReadIvyBridgeMemoryController, kReaderPlain, -1, nullptr, ""},
    {"04A3", "i430LX", "01=A0 03=A3 10=A0 11=A1", ReadI430LXMemoryController, kReaderWithCache, -1, "i430NX", "rev>=10"},
    {"08C0", "Atom Host Bridge", "", ReadAtom08C0MemoryController, kReaderPlain, -1, nullptr, ""},
    {"0A04", "Haswell-ULT", "", ReadHaswellMemoryController, kReaderPlain, -1, nullptr, ""},
    {"0AF0", "Broxton Host Bridge", "", nullptr, kReaderPlain, -1, nullptr, ""},
    {"0BF2 0BF5", "Atom Host Bridge", "", ReadAtom0BF2MemoryController, kReaderPlain, -1, nullptr, ""},
    {"0C00 0C04", "Haswell", "", ReadHaswellMemoryController, kReaderPlain, -1, nullptr, ""},
    {"0C08", "Haswell-WS", "", ReadHaswellMemoryController, kReaderPlain, -1, nullptr, ""},
    {"0D00 0D04", "Crystal Well", "", ReadHaswellMemoryController, kReaderPlain, -1, nullptr, ""},
    {"0E00", "Ivy Bridge-E", "", ReadIvyBridgeEMemoryController, kReaderPlain, -1, nullptr, ""},
    {"0F00 0F01 0F02 0F03", "Bay Trail Host Bridge", "", ReadBayTrailMemoryController, kReaderPlain, -1, nullptr, ""},
    {"1130", "i815/E/EP", "00=A0 01=A1 02=A2 04=B 10=A0:i815EM 11=A1:i815EM", ReadI815MemoryController, kReaderPlain, -1, nullptr, ""},
    {"122D", "i430FX", "", ReadI430FXMemoryController, kReaderWithCache, -1, nullptr, ""},
    {"1237", "i440FX", "", ReadI440FXMemoryController, kReaderPlain, -1, nullptr, ""},
    {"1250", "i430HX", "", ReadI430FXMemoryController, kReaderWithCache, -1, nullptr, ""},
    {"1604", "Broadwell-U", "", ReadHaswellMemoryController, kReaderPlain, -1, nullptr, ""},
    {"1610 1618", "Broadwell", "", ReadHaswellMemoryController, kReaderPlain, -1, nullptr, ""},
    {"1900 1910", "Skylake-H", "", ReadSkylakeMemoryController, kReaderPlain, -1, nullptr, ""},
    {"1904 190C", "Skylake-U", "", ReadSkylakeMemoryController, kReaderPlain, -1, nullptr, ""},
    {"190F 1918 191F", "Skylake", "", ReadSkylakeMemoryController, kReaderPlain, -1, nullptr, ""},
    {"1A21", "i840", "00=A0", ReadI840MemoryController, kReaderPlain, -1, nullptr, ""},
    {"1A30", "i845", "03=A3 11=E0:i845E", ReadI845MemoryController, kReaderPlain, -1, "i845D", "DDR"},
    {"2020", "Skylake-X", "", ReadSkylakeXMemoryController, kReaderPlain, -1, nullptr, ""},
    {"2280", "Braswell Host Bridge", "", ReadBraswellMemoryController, kReaderPlain, -1, nullptr, ""},
    {"2500 2501", "i820", "03=B1 04=B2", nullptr, kReaderPlain, -1, nullptr, ""},
    {"2530", "i850/i850E", "02=A2 04=A3", ReadI850MemoryController, kReaderPlain, -1, nullptr, ""},
    {"2531", "i860", "04=A3", ReadI850MemoryController, kReaderPlain, -1, nullptr, ""},
    {"2540", "E7500", "02=A2 03=A3", ReadE7500MemoryController, kReaderPlain, -1, nullptr, ""},
    {"254C", "E7501", "01=A1", ReadE7500MemoryController, kReaderPlain, -1, nullptr, ""},
    {"2550", "E7505", "03=B0", nullptr, kReaderPlain, 6, nullptr, ""},
    {"255D", "E7205", "03=B0", ReadE7205MemoryController, kReaderPlain, -1, nullptr, ""},
    {"2560", "i845G", "01=A1 02=B0 03=B1", ReadI845GMemoryController, kReaderPlain, -1, nullptr, ""},
    {"2570", "i865P/PE/G/i848P", "02=A2", ReadI865MemoryController, kReaderDevice6, -1, nullptr, ""},
    {"2578", "i875P", "02=A2", ReadI865MemoryController, kReaderDevice6, -1, nullptr, ""},
    {"2580", "i915P/i915G", "04=B1 05=B2", ReadI915MemoryController, kReaderPlain, -1, nullptr, ""},
    {"2590", "i915PM/GM/GMS", "04=B1 05=B2", ReadI915MemoryController, kReaderPlain, -1, nullptr, ""},
    {"2584", "i925X", "04=B1 05=B2 0E=C2:i925XE", ReadI915MemoryController, kReaderPlain, -1, nullptr, ""},
    {"2588", "E7221", "", nullptr, kReaderPlain, -1, nullptr, ""},
    {"25C0", "5000X", "", ReadFBDIMMMemoryController, kReaderPlain, -1, nullptr, ""},
    {"25D0", "5000Z", "", ReadFBDIMMMemoryController, kReaderPlain, -1, nullptr, ""},
    {"25D4", "5000V", "", ReadFBDIMMMemoryController, kReaderPlain, -1, nullptr, ""},
    {"25D8", "5000P", "", ReadFBDIMMMemoryController, kReaderPlain, -1, nullptr, ""},
    {"2600", "E8500", "", ReadE8500MemoryController, kReaderPlain, -1, "E8501", "rev>=0A"},
    {"2770", "i945P/PL/G/GZ", "", ReadI945MemoryController, kReaderPlain, -1, nullptr, ""},
    {"2774", "i955X", "", ReadI945MemoryController, kReaderPlain, -1, nullptr, ""},
    {"2778", "E7230", "", ReadI945MemoryController, kReaderPlain, -1, nullptr, ""},
    {"277C", "i975X", "00=A0", ReadI975XMemoryController, kReaderPlain, -1, nullptr, ""},
    {"27A0", "i945PM/GM/GT/i940GML", "", ReadI945MemoryController, kReaderPlain, -1, nullptr, ""},
    {"27AC", "i945GME", "", ReadI945MemoryController, kReaderPlain, -1, nullptr, ""},
    {"2970 2990 29A0", "P965/Q965/G965", "", ReadP965MemoryController, kReaderPlain, -1, nullptr, ""},
    {"2980", "G35", "", ReadP965MemoryController, kReaderPlain, -1, nullptr, ""},
    {"29B0 29C0 29D0 29E0", "P35/G33", "02=A2", ReadP35MemoryController, kReaderPlain, -1, nullptr, ""},
    {"29F0", "S3200", "", ReadP35MemoryController, kReaderPlain, -1, "S3210", "E4&800"},
    {"2A00 2A10", "GL960/GM965/PM965", "", ReadGM965MemoryController, kReaderPlain, -1, nullptr, ""},
    {"2A40", "GL40/GM45/GS45/PM45", "", ReadGM965MemoryController, kReaderPlain, -1, nullptr, ""},
    {"2C1C 2C9C 2D9C", nullptr, "", Read2C1CMemoryController, kReaderPlain, -1, nullptr, ""},
    {"2C61", nullptr, "", Read2C61UncoreMultiplier, kReaderPlain, -1, nullptr, ""},
    {"2E10", "Q45/Q43", "", ReadP35MemoryController, kReaderPlain, -1, nullptr, ""},
    {"2E20", "P45/P43/G45/G43", "02=A2 03=A3", ReadP35MemoryController, kReaderPlain, -1, "G45/G43", "with 2E22"},
    {"2E30", "G41", "03=A3", ReadP35MemoryController, kReaderPlain, -1, nullptr, ""},
    {"2E40", "B43", "", ReadP35MemoryController, kReaderPlain, -1, nullptr, ""},
    {"2F00", "Haswell-E", "", ReadHaswellEMemoryController, kReaderPlain, -1, nullptr, ""},
    {"31F0", "Gemini Lake Host Bridge", "", ReadGeminiLakeMemoryController, kReaderPlain, -1, nullptr, ""},
    {"3340", "i855PM", "03=A3 21=B1", ReadI855PMMemoryController, kReaderPlain, -1, nullptr, ""},
    {"3400 3405", "X58", "", nullptr, kReaderPlain, -1, nullptr, ""},
    {"3403", "5500", "", nullptr, kReaderPlain, -1, nullptr, ""},
    {"3406", "5520", "", nullptr, kReaderPlain, -1, nullptr, ""},
    {"3407", "7500", "", nullptr, kReaderPlain, -1, nullptr, ""},
    {"3575", "i830MP", "00=A0 02=A4 03=A5 04=A6", nullptr, kReaderPlain, 5, nullptr, ""},
    {"3580", "i852GM/i855GM", "01=A1:i852GM 02=A2:i855GM/GME", ReadI852GMMemoryController, kReaderPlain, -1, nullptr, ""},
    {"358C", "i854", "", ReadI852GMMemoryController, kReaderPlain, -1, nullptr, ""},
    {"3590", "E7520", "09=C1 0A=C2 0C=C4", ReadE7520MemoryController, kReaderPlain, -1, nullptr, ""},
    {"3592", "E7320", "", ReadE7520MemoryController, kReaderPlain, -1, nullptr, ""},
    {"359E", "E7525", "", ReadE7520MemoryController, kReaderPlain, -1, nullptr, ""},
    {"35B0", "3100", "", ReadE7520MemoryController, kReaderPlain, -1, nullptr, ""},
    {"3600", "7300", "", ReadFBDIMM7300MemoryController, kReaderPlain, -1, nullptr, ""},
    {"3C00", "Sandy Bridge-E", "", ReadSandyBridgeEMemoryController, kReaderPlain, -1, nullptr, ""},
    {"3E0F 3E10 3E18 3E1F 3E30 3E31 3E34 3EC2 3EC4 3EC6 3ECC", "Coffee Lake", "", ReadSkylakeMemoryController, kReaderPlain, -1, nullptr, ""},
    {"3ED0", "Coffee Lake-U/Y", "", ReadSkylakeMemoryController, kReaderPlain, -1, nullptr, ""},
    {"4001 4003", "5400", "20=C0", ReadFBDIMM7300MemoryController, kReaderPlain, -1, nullptr, ""},
    {"4601 4641 4650 4660", "Alder Lake", "", ReadAlderLakeMemoryController, kReaderPlain, -1, nullptr, ""},
    {"4C43 4C51 4C53", "Rocket Lake", "", ReadRocketLakeMemoryController, kReaderPlain, -1, nullptr, ""},
    {"5900 5904 590C 590F 5910 5914 5918 591F", "Kaby Lake", "", ReadSkylakeMemoryController, kReaderPlain, -1, nullptr, ""},
    {"5AF0", "Apollo Lake Host Bridge", "", ReadApolloLakeMemoryController, kReaderPlain, -1, nullptr, ""},
    {"65C0", "5100", "", Read5100MemoryController, kReaderPlain, -1, nullptr, ""},
    {"6F00", "Broadwell-E", "", ReadHaswellEMemoryController, kReaderPlain, -1, nullptr, ""},
    {"7030", "i430VX", "", ReadI430VXMemoryController, kReaderWithCache, -1, nullptr, ""},
    {"7100", "i430TX", "", ReadI430VXMemoryController, kReaderWithCache, -1, nullptr, ""},
    {"7120 7122", "i810", "02=A2 03=A3", ReadI810MemoryController, kReaderPlain, -1, nullptr, ""},
    {"7124 7125", "i810E", "03=A3", ReadI810MemoryController, kReaderPlain, -1, nullptr, ""},
    {"7180", "i440LX", "", ReadI440LXMemoryController, kReaderPlain, -1, nullptr, ""},
    {"7190 7192", "i440BX/ZX", "02=B1 03=C1", ReadI440BXMemoryController, kReaderPlain, -1, nullptr, ""},
    {"7194", "i440MX", "", ReadI440BXMemoryController, kReaderPlain, -1, nullptr, ""},
    {"71A0 71A2", "i440GX", "", ReadI440BXMemoryController, kReaderPlain, -1, nullptr, ""},
    {"780E", "Knights Landing Host Bridge", "", nullptr, kReaderPlain, -1, nullptr, ""},
    {"783C", "Knight landing", "", nullptr, kReaderPlain, -1, nullptr, ""},
    {"8100 8102 8103 8104 8105 8106 8107", "US15W", "", ReadUS15WMemoryController, kReaderPlain, -1, nullptr, ""},
    {"8101", "UL11L/US15L", "", ReadUS15WMemoryController, kReaderPlain, -1, nullptr, ""},
    {"84C4", "i450GX", "", nullptr, kReaderPlain, -1, nullptr, ""},
    {"84CA", "i450NX", "", nullptr, kReaderPlain, 3, nullptr, ""},
    {"8A02 8A12", "Ice Lake", "", ReadIceLakeMemoryController, kReaderPlain, -1, nullptr, ""},
    {"9A04 9A14", "Tiger Lake", "", ReadTigerLakeMemoryController, kReaderPlain, -1, nullptr, ""},
    {"9A36", "Tiger Lake", "", ReadTigerLakeHMemoryController, kReaderPlain, -1, nullptr, ""},
    {"9B33 9B43 9B44 9B51 9B53 9B54 9B56 9B61 9B63 9B64 9B71 9B73", "Comet Lake", "", ReadSkylakeMemoryController, kReaderPlain, -1, nullptr, ""},
    {"A000 A010", "Atom Host Bridge", "", ReadP35MemoryController, kReaderPlain, -1, nullptr, ""},
    {"D130 D131 D132 D134", "DMI Host Bridge", "", nullptr, kReaderPlain, -1, nullptr, ""},
};

// One parsed item of a row's steppings. An empty model means that the revision keeps the model of
// its row.
struct Stepping {
    int revision;
    std::string text, model;
};

// Splits at blanks and keeps the order of the text. "03=A3 11=E0:i845E" gives revision 3 with text
// "A3" and no model, then revision 17 with text "E0" and model "i845E". A text without items gives
// an empty list.
std::vector<Stepping> ParseSteppings(const char* text) {
    std::vector<Stepping> out;
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
        Stepping s;
        // The format is positional: exactly two hex digits, so a revision below 0x10 needs its
        // leading zero. With "3=A3" the "=" would be read as part of the number and every later
        // position would be off by one.
        s.revision = std::stoi(item.substr(0, 2), nullptr, 16);
        // Position 3 is the first character after "RR=".
        const std::string rest = item.substr(3);
        const size_t colon = rest.find(':');
        // Without a colon, find returns npos and substr then takes the whole rest, so a plain "A3"
        // needs no branch of its own.
        s.text = rest.substr(0, colon);
        if (colon != std::string::npos) s.model = rest.substr(colon + 1);
        out.push_back(s);
    }
    return out;
}

// Duplicates are kept, which lets EveryTableRowIsListedOnce notice an id that is written twice in
// kRows.
std::vector<int> ParseIds(const char* text) {
    std::vector<int> out;
    std::istringstream in(text);
    std::string id;
    while (in >> id) out.push_back(std::stoi(id, nullptr, 16));
    return out;
}

// A host bridge with only its identity: every register read fails and
// counts as all ones, as on the bus.
struct BareBridge {
    // The identity is written before the bridge is constructed on the device, so the constructor
    // already sees the final vendor, device and revision.
    BareBridge(int device, int revision) {
        pci.GetCommonHeader()->vendorID = 0x8086;
        pci.GetCommonHeader()->deviceID = static_cast<uint16_t>(device);
        pci.GetCommonHeader()->revision = static_cast<uint8_t>(revision);
        bridge = new CNorthBridge(&pci);
    }
    // The destructor's body runs before the members are destroyed, so the bridge goes while the
    // device it was built on is still alive.
    ~BareBridge() { delete bridge; }
    CPCIDevice pci;
    // Owned through a plain pointer. The struct must not be copied: both copies would delete the
    // same bridge, and the copy's bridge would have been built on the device of the first.
    CNorthBridge* bridge;
};

// Both the model text expected of a row without a model and the label of an id in failure
// messages: 0x40 gives "ID0040".
std::string Hex4(int v) {
    char text[16];
    std::snprintf(text, sizeof text, "ID%04X", v);
    return text;
}

// The revision text expected where no stepping is listed: 7 gives "07".
std::string Hex2(int v) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}

// For each listed id the fields of the row are compared first. Then, for each revision of
// interest, two new bridges are named: one through the full identification with its readers, and
// one through a copy of the row without readers, whose texts can be predicted from kRows alone.
TEST(IntelHostBridges, EveryRowAsListed) {
    foundation::MachineScope scope;
    ZARVOSDK::DeleteInstance();  // no PCI interface: no other device exists
    for (const RowCase& c : kRows) {
        const std::vector<Stepping> steppings = ParseSteppings(c.steppings);
        for (int id : ParseIds(c.ids)) {
            SCOPED_TRACE(Hex4(id));
            const IntelHostBridgeRow* row = FindIntelHostBridge(id);
            // Fatal on purpose, since the row is dereferenced from here on.
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->reader, c.reader);
            EXPECT_EQ(row->setup, c.setup);
            EXPECT_EQ(row->memoryType, c.memoryType);
            if (c.secondModel) {
                EXPECT_STREQ(row->altModel, c.secondModel);
            } else {
                EXPECT_EQ(row->rule, kModelFixed);
            }

            // One unlisted revision, every listed one, and the revision from
            // which a second model applies.
            std::vector<int> revisions = {0x07};
            // Repeats are harmless, as each pass builds its own bridges. For 0x04A3 the list
            // becomes 07, 01, 03, 10, 11 and once more 10, because the revision that starts the
            // second model is also a listed stepping. For 0x2600 it is 07 and 0A.
            for (const Stepping& s : steppings) revisions.push_back(s.revision);
            const std::string when = c.secondWhen;
            int fromRevision = -1;
            // rfind with position 0 matches only at the start, so this is a prefix test. "rev>=0A"
            // gives 10; any other condition leaves -1, which switches off the revision checks
            // below.
            if (when.rfind("rev>=", 0) == 0) fromRevision = std::stoi(when.substr(5), nullptr, 16);
            if (fromRevision >= 0) revisions.push_back(fromRevision);

            // Identification writes its texts into the bridge and the chipset interface, so both
            // are made anew for each revision and nothing carries over from the one before.
            for (int revision : revisions) {
                SCOPED_TRACE(Hex2(revision));
                BareBridge b(id, revision);
                CChipsetInterface chipset(0);
                // With the readers active, only the result and the vendor are checked, as a reader
                // may replace the model the table gave.
                EXPECT_EQ(IdentifyIntelNorthBridge(&chipset, b.bridge), 1);
                EXPECT_STREQ(b.bridge->vendor, "Intel");
                // The texts and the memory type of the table alone: the
                // row applied with its readers left out (the readers name
                // some parts more exactly; their own tests show that).
                BareBridge tableOnly(id, revision);
                CChipsetInterface tableChipset(0);
                // Must outlive the call that applies the row, because the copied row points into
                // this vector.
                std::vector<IntelStepping> quiet;
                // The table's stepping list ends at an entry with a negative revision, and a row
                // may have no list at all. Each entry is copied with its last member nulled, so
                // that no reader is started by a stepping either.
                for (const IntelStepping* s = row->steppings; s && s->revision >= 0; ++s) quiet.push_back({s->revision, s->stepping, s->model, nullptr});
                // The copy needs the same end mark, or a walk over it would run past the vector.
                // It is also the last insertion, so the pointer taken from data() below is not
                // invalidated by a reallocation.
                quiet.push_back({-1, nullptr, nullptr, nullptr});
                // Works on a copy, since the row found belongs to the table that the other tests
                // read too.
                IntelHostBridgeRow table = *row;
                table.reader = nullptr;
                // A row without steppings keeps its null pointer instead of getting a list that
                // holds just the end mark, so the row is applied in the shape it has in the table.
                table.steppings = row->steppings ? quiet.data() : nullptr;
                ApplyIntelHostBridgeRow(&tableChipset, tableOnly.bridge, table);

                // The expected model is settled in rising order of precedence: the row's model or
                // the raw id, then the second model, then a model of the stepping itself. For
                // 0x04A3, revision 07 expects "i430LX" and "07", while revision 10 expects
                // "i430NX" and "A0". For 0x1A30, revision 11 expects "i845E" and "E0".
                std::string model = c.model ? c.model : Hex4(id);
                if (fromRevision >= 0 && revision >= fromRevision) model = c.secondModel;
                if (when == "E4&800") model = c.secondModel;  // the failed read sets every bit
                std::string stepping = Hex2(revision);
                // Comes last so that a stepping with a model of its own wins over both models of
                // the row. An unlisted revision matches nothing here and keeps its two hex digits.
                for (const Stepping& s : steppings)
                    if (s.revision == revision) {
                        stepping = s.text;
                        if (!s.model.empty()) model = s.model;
                    }
                EXPECT_EQ(std::string(tableOnly.bridge->model), model);
                EXPECT_EQ(std::string(tableOnly.bridge->revision), stepping);
                EXPECT_EQ(tableChipset.GetMemoryInfo()->memoryType, c.memoryType);
                EXPECT_EQ(tableChipset.GetExternalCache(), nullptr);  // only readers size a cache
            }
        }
    }
    // Leaves no instance behind for the tests that run after this one.
    ZARVOSDK::DeleteInstance();
}

// Shows that kRows and the table hold the same ids. Without it, a table row that kRows lacks would
// go untested, since EveryRowAsListed walks kRows and never the table.
TEST(IntelHostBridges, EveryTableRowIsListedOnce) {
    std::set<int> listed;
    for (const RowCase& c : kRows)
        for (int id : ParseIds(c.ids)) EXPECT_TRUE(listed.insert(id).second) << Hex4(id);
    int count = 0;
    const IntelHostBridgeRow* rows = IntelHostBridges(&count);
    std::set<int> inTable;
    for (int i = 0; i < count; ++i) {
        // insert reports false for an id already present, so a device with two rows is caught here
        // and not hidden by the set.
        EXPECT_TRUE(inTable.insert(rows[i].device).second) << "twice in the table: " << Hex4(rows[i].device);
        EXPECT_EQ(listed.count(rows[i].device), 1u) << "no case for " << Hex4(rows[i].device);
    }
    // The loop has shown that the table's ids are among the listed ones; equal sizes then rule out
    // a listed id without a row.
    EXPECT_EQ(inTable.size(), listed.size());
}

// ---------------------------------------------------------------- pci.ids

// Host bridges the list does not know (yet): processors and
// systems-on-chip that came later than the list's entries, and ids that
// only the firmware and the chipset documentation give.
const std::set<int> kIntelAbsent = {
    0x08C0, 0x0AF0, 0x0F01, 0x0F02, 0x0F03, 0x3E0F, 0x3E31, 0x3ECC, 0x4601, 0x4650, 0x4C43, 0x4C51, 0x4C53, 0x780E,
    0x783C, 0x8102, 0x8103, 0x8104, 0x8105, 0x8106, 0x8107, 0x8A02, 0x9A04, 0x9B51, 0x9B56, 0x9B71, 0x9B73,
};

// Guards against mistyped device ids: an id has to be in the PCI id list or be named in
// kIntelAbsent as a known exception.
TEST(IntelHostBridges, DeviceIdsAreInThePciIdList) {
    const auto ids = chipsettest::ReadPciIds();
    // Has to stop the test, because at() below throws when the vendor is not there, as with a list
    // that could not be read.
    ASSERT_TRUE(ids.count(0x8086)) << "no " << chipsettest::kPciIds;
    const std::set<int>& intel = ids.at(0x8086);
    int count = 0;
    const IntelHostBridgeRow* rows = IntelHostBridges(&count);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(Hex4(rows[i].device));
        // An exception is skipped, not required to be absent, so the test keeps passing when a
        // newer list has learned one of these ids.
        if (kIntelAbsent.count(rows[i].device)) continue;
        EXPECT_EQ(intel.count(rows[i].device), 1u);
    }
    // The exceptions must still be ids of the table, so an entry whose row is removed has to go
    // from kIntelAbsent too.
    for (int absent : kIntelAbsent) EXPECT_NE(FindIntelHostBridge(absent), nullptr) << Hex4(absent);
}

// The models against the list's names for the same ids. The list names a
// chipset by its parts' numbers ("82865G/PE/P", "3200/3210") and a processor
// by its generation ("7th Gen Core Processor"), the table by the chipset's
// parts ("i865P/PE/G/i848P") and the processor's code name ("Kaby Lake").
// A model agrees when one of its "/"-parts, or that part's number of three
// digits or more, is in the list's name (spaces, hyphens and case aside),
// or when the list's name carries the generation of the model's code name.
std::string Squeeze(const std::string& t) {
    // Applied to both sides of a comparison, so that spelling does not matter: "Sky Lake-E"
    // becomes "skylakee" and "Xeon E3-1200 v3" becomes "xeone31200v3". Slashes stay.
    std::string out;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char may hold for bytes above 0x7F.
    for (char c : t)
        if (c != ' ' && c != '-') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Code names and how the list names their generations (Intel's product
// names); the longest code name a model starts with counts.
const std::vector<std::pair<std::string, std::vector<std::string>>> kGenerations = {
    {"Havendale/Clarkdale", {"Core Processor"}},
    {"Sandy Bridge", {"2nd Generation Core", "Xeon E3-1200 Processor Family"}},
    {"Sandy Bridge-E", {"Xeon E5/Core i7"}},
    {"Ivy Bridge", {"3rd Gen Core"}},
    {"Ivy Bridge-E", {"Xeon E5 v2"}},
    {"Haswell", {"4th Gen Core", "Xeon E3-1200 v3"}},
    {"Haswell-E", {"Xeon E5 v3"}},
    {"Broadwell-E", {"Xeon E5 v4"}},
    {"Skylake", {"6th Gen Core"}},
    {"Skylake-X", {"Sky Lake-E"}},
    {"Kaby Lake", {"7th Gen Core"}},
    {"Coffee Lake", {"8th Gen Core"}},
    {"Comet Lake", {"10th Gen Core"}},
    {"Tiger Lake", {"11th Gen Core"}},
    {"Alder Lake", {"12th Gen Core"}},
    {"Bay Trail", {"Z36xxx/Z37xxx"}},
    {"Braswell", {"x5-E8000"}},
    {"Apollo Lake", {"Atom E3900"}},
    // The 4 series chipsets.
    {"Q45", {"4 Series"}}, {"P45", {"4 Series"}}, {"G41", {"4 Series"}}, {"B43", {"4 Series"}}, {"GL40", {"4 Series"}},
};

// Tries the generation of the code name first, then the model's parts, and returns at the first
// hit. For "i865P/PE/G/i848P" against "82865G/PE/P" no code name fits; the first part becomes
// "865P", which is not in the list's name, but its digits "865" are, so the model agrees.
bool ModelInListName(const std::string& model, const std::string& listName) {
    const std::string list = Squeeze(listName);
    size_t longest = 0;
    const std::vector<std::string>* generation = nullptr;
    // The longest prefix must win because some code names begin with another: "Sandy Bridge-E"
    // also starts with "Sandy Bridge", yet has to be compared with the Xeon E5 name. "Sandy
    // Bridge-WS" has no entry of its own and falls back to "Sandy Bridge".
    for (const auto& [code, names] : kGenerations)
        if (model.rfind(code, 0) == 0 && code.size() > longest) {
            longest = code.size();
            generation = &names;
        }
    // A generation that is not found does not decide the matter; the parts below still get their
    // chance.
    if (generation)
        for (const std::string& g : *generation)
            if (list.find(Squeeze(g)) != std::string::npos) return true;
    std::string m = model;
    const std::string suffix = " Host Bridge";
    // The ending is cut because the list need not use these words: "Gemini Lake Host Bridge" is
    // compared as "Gemini Lake". The size check comes first, as the unsigned subtraction would
    // wrap around for a shorter model.
    if (m.size() > suffix.size() && m.compare(m.size() - suffix.size(), suffix.size(), suffix) == 0)
        m.resize(m.size() - suffix.size());
    std::stringstream parts(m);
    for (std::string part; std::getline(parts, part, '/');) {
        // Drops the "i" only before a digit, so "i865P" becomes "865P" and a part that merely
        // begins with that letter is left whole.
        if (part.size() > 1 && part[0] == 'i' && std::isdigit(static_cast<unsigned char>(part[1]))) part.erase(0, 1);
        // Parts of one or two characters, such as "G" or "PE", would be found in nearly any name
        // and prove nothing, so they are passed over.
        if (part.size() >= 3 && list.find(Squeeze(part)) != std::string::npos) return true;
        // Collects the first run of digits and stops at the character after it: "S3200" gives
        // "3200", which is found in "3200/3210". Runs shorter than three digits are too common to
        // count.
        std::string digits;
        for (char c : part)
            if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
            else if (!digits.empty()) break;
        if (digits.size() >= 3 && list.find(digits) != std::string::npos) return true;
    }
    return false;
}

// Catches a valid id that carries the wrong model, which the plain id check cannot see.
TEST(IntelHostBridges, ModelsAgreeWithThePciIdListNames) {
    const auto names = chipsettest::ReadPciIdNames();
    ASSERT_TRUE(names.count(0x8086)) << "no " << chipsettest::kPciIds;
    const std::map<int, std::string>& intel = names.at(0x8086);
    // id: why the model is not in the list's name.
    const std::map<int, const char*> kDiffer = {
        {0x04A3, "the list names the bridge chip (82434LX/NX), the table the chipset"},
        {0x2970, "one row names the 946GZ/PL/GL id with the 965 family whose reader it shares"},
        {0x29B0, "one row names the 3 series (P35/G33); the list names the id's own part, Q35"},
        {0x29D0, "one row names the 3 series (P35/G33); the list names the id's own part, Q33"},
        {0x29E0, "one row names the 3 series (P35/G33); the list names the id's own part, X38/X48"},
        {0x3407, "the list names the id after the 5520/5500/X58 hub's port, the table after the 7500"},
    };
    int count = 0, compared = 0;
    const IntelHostBridgeRow* rows = IntelHostBridges(&count);
    for (int i = 0; i < count; ++i) {
        const auto it = intel.find(rows[i].device);
        // Rows without a model and ids the list does not name have nothing to compare. Leaving
        // here also keeps a null model out of the string built on the next line.
        if (!rows[i].model || it == intel.end()) continue;
        SCOPED_TRACE(Hex4(rows[i].device) + " " + rows[i].model + " | " + it->second);
        // Exactly one of the two must hold: the names agree, or the id is a known difference. An
        // entry of kDiffer whose names come to agree therefore fails as well, and has to be taken
        // out.
        EXPECT_NE(ModelInListName(rows[i].model, it->second), kDiffer.count(rows[i].device) == 1);
        ++compared;
    }
    // Since unnamed ids are skipped, a list that was read only in part would let the loop pass
    // with hardly a comparison; this floor makes that fail.
    EXPECT_GT(compared, 140);
    // Known differences must belong to rows that exist. The reason text is printed only when this
    // fails.
    for (const auto& [id, why] : kDiffer) EXPECT_NE(FindIntelHostBridge(id), nullptr) << Hex4(id) << ": " << why;
}

}  // namespace
