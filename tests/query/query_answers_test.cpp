// The query answers against library objects filled by hand: which object and
// field answers each getter, the presence tests and the unknown values.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "app/local_info_parser.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/spd_interface.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/software/software_interface.h"
#include "sdk/storage/storage_interface.h"
#include "tests/query/query_parser.h"

namespace {

// Sentinel placed in each output buffer before a query. Finding it afterwards shows that a getter
// answering 0 wrote nothing at all.
constexpr char kUntouched[] = "untouched";

// Buffer of the size the getters expect. Only the sentinel and its terminator are set, so compare
// it as a C string and not over its full length.
struct TextBuffer {
    char text[CInfoParser::kInfoTextSize];
    TextBuffer() { strcpy(text, kUntouched); }
};

// ---------------------------------------------------------------- text copies

TEST(QueryText, CopiesAsItStandsAndLeavesTheBufferForEmptyText) {
    struct Case {
        const char* text;
        int answer;
        std::string expected;
    };
    // Longer than the buffer. The copy must stop at 511 characters, which with the terminator
    // makes 512 bytes. The string is a named local because the table keeps only a pointer to its
    // characters.
    const std::string longText(700, 'x');
    const Case cases[] = {
        // text                    answer  buffer afterwards
        {"Award %s %n BIOS 100%",  1,      "Award %s %n BIOS 100%"},
        {"",                       0,      kUntouched},
        {nullptr,                  0,      kUntouched},
        {longText.c_str(),         1,      std::string(511, 'x')},
    };
    for (const auto& c : cases) {
        // The null row needs its own label, since building a std::string from a null pointer is
        // undefined. The cut to 30 characters keeps the long row readable in the trace.
        SCOPED_TRACE(c.text ? std::string(c.text).substr(0, 30) : "null");
        TextBuffer out;
        EXPECT_EQ(CLocalInfoParser::CopyText(c.text, out.text), c.answer);
        EXPECT_EQ(std::string(out.text), c.expected);
    }
}

// ---------------------------------------------------------------- defaults

TEST(QueryDefaults, BaseClassAnswersNoData) {
    CInfoParser base;
    // A value neither call would produce as a result; it must survive both, because the base class
    // reports failure through the return value alone.
    int error = 77;
    EXPECT_EQ(base.Init(&error), 0);
    EXPECT_EQ(base.Scan(&error), 0);
    EXPECT_EQ(error, 77);
    // Several base defaults differ from those of a local parser that has no library: a processor
    // count of 1 here against 0 there, a brand id and class code of 0 against -1, a battery count
    // of -1 against 0. The next test pins the other side.
    EXPECT_EQ(base.GetProcessorCount(), 1);
    EXPECT_EQ(base.GetCoreCount(0), 1);
    EXPECT_EQ(base.GetProcessorIndex(0), -1);
    EXPECT_EQ(base.GetProcessorBrandId(0), 0);
    EXPECT_EQ(base.GetProcessorClassCode(0), 0);
    EXPECT_FLOAT_EQ(base.GetProcessorTechnology(0), -1.0f);
    EXPECT_EQ(base.GetSPDModuleCorrectionType(0), -1);
    EXPECT_EQ(base.GetBatteryCount(), -1);
    // The base class has nothing to lock and reports success, while the local parser without a
    // library reports failure for the same call.
    EXPECT_EQ(base.Lock(100), 1);
    TextBuffer out;
    EXPECT_EQ(base.GetBIOSVendor(out.text), 0);
    EXPECT_STREQ(out.text, kUntouched);
}

// A query object without a scan: every answer is its unknown value.
TEST(QueryDefaults, LocalParserWithoutLibraryAnswersUnknown) {
    QueryParser q;
    // Shared by all the text getters below. One check at the end is enough, because a write by any
    // of them would replace the sentinel.
    TextBuffer out;
    EXPECT_EQ(q.GetProcessorCount(), 0);
    EXPECT_EQ(q.GetProcessorIndex(0), -1);
    EXPECT_EQ(q.GetCoreCount(0), 1);
    EXPECT_EQ(q.GetThreadCount(0), 1);
    EXPECT_EQ(q.GetProcessorBrandId(0), -1);
    EXPECT_EQ(q.GetProcessorClassCode(0), -1);
    int size = 55;
    EXPECT_EQ(q.GetCacheSize(0, 2, 3, &size), -1);
    EXPECT_EQ(q.GetChipsetCacheSize(&size), -1);
    EXPECT_EQ(size, 55);
    EXPECT_FLOAT_EQ(q.GetBusFrequency(), -1.0f);
    EXPECT_EQ(q.GetMemorySize(), -1);
    EXPECT_EQ(q.GetMemoryType(), -1);
    EXPECT_FLOAT_EQ(q.GetMemoryFrequency(), -1.0f);
    EXPECT_EQ(q.GetNorthBridgeModel(out.text), 0);
    EXPECT_EQ(q.GetBIOSVendor(out.text), 0);
    EXPECT_EQ(q.GetSystemUUID(out.text), 0);
    EXPECT_EQ(q.GetOperatingSystemVersion(out.text), 0);
    EXPECT_STREQ(out.text, kUntouched);
    EXPECT_EQ(q.GetSPDModuleCount(), 0);  // the reader exists, it found nothing
    EXPECT_EQ(q.GetSPDModuleSize(0), -1);
    EXPECT_EQ(q.GetDriveCount(), -1);
    EXPECT_EQ(q.GetBatteryCount(), 0);
    EXPECT_FLOAT_EQ(q.GetBatteryDesignCapacity(0), -1.0f);
    EXPECT_EQ(q.Lock(10), 0);  // no library to lock
    // The call answers 1 even though nothing is known, and reports that by writing -1 to both
    // outputs. Callers have to check the values, not just the return value.
    int kind = 9, value = 9;
    EXPECT_EQ(q.GetDisplayBusInterface(&kind, &value), 1);
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(value, -1);
    int slots = 9, used = 9, mask = 9, maxModule = 9, maxMemory = 9;
    q.GetMemorySlots(&slots, &used, &mask, &maxModule, &maxMemory);
    EXPECT_EQ(slots, -1);
    EXPECT_EQ(used, -1);
    EXPECT_EQ(mask, 9);  // the mask is written only with a value
    EXPECT_EQ(maxModule, -1);
    EXPECT_EQ(maxMemory, -1);
}

// ---------------------------------------------------------------- firmware-table answers

template <class Record>
Record* AddRecord(CDMIInterface& dmi) {
    // The record is added first and filled in afterwards through the returned pointer, which works
    // because the list holds the same object. The order of the AddRecord calls decides which
    // record of a type is the first.
    auto* r = new Record;
    dmi.structures->Add(r);
    return r;
}

TEST(QueryFirmware, EachTextComesFromTheFirstRecordOfItsType) {
    CDMIInterface dmi;
    auto* bios = AddRecord<CDMI_Bios>(dmi);
    strcpy(bios->vendor, "American Megatrends Inc.");
    strcpy(bios->version, "1.2 100%");
    strcpy(bios->releaseDate, "04/01/2020");
    auto* board = AddRecord<CDMI_Baseboard>(dmi);
    strcpy(board->manufacturer, "ASUSTeK");
    strcpy(board->product, "P5B-MX");
    strcpy(board->version, "Rev 1.xx");  // serial number left empty
    auto* second = AddRecord<CDMI_Baseboard>(dmi);  // a second board record is never read
    // The first board has no serial number. If the query went on to the next record of the type,
    // this text would appear; the table expects 0 and an untouched buffer instead.
    strcpy(second->serialNumber, "SECOND");
    auto* system = AddRecord<CDMI_System>(dmi);
    strcpy(system->manufacturer, "LENOVO");
    strcpy(system->productName, "20ARS19C0C");
    strcpy(system->version, "ThinkPad T440s");
    strcpy(system->serialNumber, "PB01234");
    auto* chassis = AddRecord<CDMI_SystemEnclosure>(dmi);
    strcpy(chassis->manufacturer, "LENOVO");
    strcpy(chassis->chassisType, "Notebook");
    strcpy(chassis->serialNumber, "CS-1");

    QueryParser q;
    q.m_dmi = &dmi;
    using Getter = int (CInfoParser::*)(char*);
    // The getters share one signature, so member pointers let a single loop check them all. A null
    // expected text stands for a field that is present but empty.
    struct Case {
        const char* name;
        Getter getter;
        const char* expected;  // null: answers 0, buffer untouched
    };
    const Case cases[] = {
        {"BIOSVendor",              &CInfoParser::GetBIOSVendor,            "American Megatrends Inc."},
        {"BIOSVersion",             &CInfoParser::GetBIOSVersion,           "1.2 100%"},
        {"BIOSDate",                &CInfoParser::GetBIOSDate,              "04/01/2020"},
        {"MainboardVendor",         &CInfoParser::GetMainboardVendor,       "ASUSTeK"},
        {"MainboardModel",          &CInfoParser::GetMainboardModel,        "P5B-MX"},
        {"MainboardRevision",       &CInfoParser::GetMainboardRevision,     "Rev 1.xx"},
        {"MainboardSerialNumber",   &CInfoParser::GetMainboardSerialNumber, nullptr},
        {"SystemManufacturer",      &CInfoParser::GetSystemManufacturer,    "LENOVO"},
        {"SystemProductName",       &CInfoParser::GetSystemProductName,     "20ARS19C0C"},
        {"SystemVersion",           &CInfoParser::GetSystemVersion,         "ThinkPad T440s"},
        {"SystemSerialNumber",      &CInfoParser::GetSystemSerialNumber,    "PB01234"},
        {"ChassisManufacturer",     &CInfoParser::GetChassisManufacturer,   "LENOVO"},
        {"ChassisType",             &CInfoParser::GetChassisType,           "Notebook"},
        {"ChassisSerialNumber",     &CInfoParser::GetChassisSerialNumber,   "CS-1"},
    };
    CInfoParser& query = q;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextBuffer out;
        EXPECT_EQ((query.*c.getter)(out.text), c.expected ? 1 : 0);
        EXPECT_STREQ(out.text, c.expected ? c.expected : kUntouched);
    }
    q.m_dmi = nullptr;
}

TEST(QueryFirmware, UUIDInStoredByteOrderWheneverTheRecordExists) {
    CDMIInterface dmi;
    QueryParser q;
    q.m_dmi = &dmi;
    TextBuffer out;
    EXPECT_EQ(q.GetSystemUUID(out.text), 0);  // no system record
    auto* system = AddRecord<CDMI_System>(dmi);
    // Makes every byte different, so any reordering shows: byte 1 is 0x10 + 1 = 0x11 and byte 15
    // is 0xF0 + 0xF = 0xFF, which still fits in a BYTE.
    for (int i = 0; i < 16; ++i) system->uuid[i] = static_cast<BYTE>(0x10 * (i & 0xF) + i);
    EXPECT_EQ(q.GetSystemUUID(out.text), 1);
    // Four groups of four bytes each, in the order they are stored. The usual 8-4-4-4-12 grouping
    // is not used, and the leading fields are not byte-swapped.
    EXPECT_STREQ(out.text, "00112233-44556677-8899AABB-CCDDEEFF");
    memset(system->uuid, 0, 16);  // all zero is still an answer
    EXPECT_EQ(q.GetSystemUUID(out.text), 1);
    EXPECT_STREQ(out.text, "00000000-00000000-00000000-00000000");
    q.m_dmi = nullptr;
}

// ---------------------------------------------------------------- memory slots

struct SlotRecord {
    int type;  // 5, 6, 16 or 17
    int value;  // size, largest module or capacity (MB)
    // Left empty for an array that does not state its use. Such arrays are not added up; the last
    // one counts.
    const char* use = "";  // an array's use
};

struct SlotCase {
    const char* name;
    std::vector<SlotRecord> records;
    // The outputs expected from GetMemorySlots. The mask needs -2 as its untouched mark because -1
    // is a real result: it is the value with all 32 bits set.
    int slots, used, mask, maxModule, maxMemory;  // mask -2: left as it was
};

// Allocates the structure for one table row, and the caller passes it on to the interface's list.
// Types other than 5, 6 and 16 become memory devices; in this table that is type 17 alone.
CDMIStructure* MakeSlotRecord(const SlotRecord& r) {
    switch (r.type) {
    case 5: { auto* c = new CDMI_MemoryController; c->maxModuleSizeMB = r.value; return c; }
    case 6: { auto* m = new CDMI_MemoryModule; m->installedSizeMB = r.value; return m; }
    case 16: {
        auto* a = new CDMI_PhysicalMemoryArray;
        a->maxCapacityMB = r.value;
        strcpy(a->use, r.use);
        return a;
    }
    default: { auto* d = new CDMI_MemoryDevice; d->sizeMB = r.value; return d; }
    }
}

// Each row builds a firmware table of its own and checks all five outputs together. The order of
// the records matters: it gives each slot its bit and decides which record counts as the last.
TEST(QueryMemorySlots, CountsMaskAndMaxima) {
    std::vector<SlotRecord> many;
    // Forty filled slots against a 32-bit mask. The counts reach 40, while the mask fills up with
    // positions 0 to 31 and therefore reads as -1 in a signed int.
    for (int i = 0; i < 40; ++i) many.push_back({17, 4096});
    // A corrupt table of a thousand largest arrays: the sum stops at the int's top.
    std::vector<SlotRecord> arrays;
    // The sum passes the largest int at the 1025th array: 1024 times 2097151 is 2147482624, and
    // one more would exceed 2147483647. With 1100 arrays the answer has to stay at INT_MAX.
    for (int i = 0; i < 1100; ++i) arrays.push_back({16, 2097151, "System Memory"});
    // In the first row the devices hold 0, 8192, -1 and 8192, so four slots exist, two are used,
    // and bits 1 and 3 give 2 + 8 = 0xA. In the second row the type 6 records 256, 0 and 512 set
    // bits 0 and 2, giving 0x5, and the four devices are ignored. Where slots exist but none is
    // filled, used is -1 and the mask is not written.
    const SlotCase cases[] = {
        {"second and fourth of four devices",
         {{17, 0}, {17, 8192}, {17, -1}, {17, 8192}, {16, 32768}}, 4, 2, 0xA, -1, 32768},
        {"type 6 wins over type 17",
         {{6, 256}, {6, 0}, {6, 512}, {17, 1024}, {17, 1024}, {17, 1024}, {17, 1024}}, 3, 2, 0x5, -1, -1},
        {"the last controller and array records count",
         {{5, 512}, {16, 4096}, {5, 1024}, {16, 8192}, {17, 1024}}, 1, 1, 0x1, 1024, 8192},
        {"capacity 0 and empty slots stay unknown",
         {{16, 0}, {17, 0}, {17, -1}}, 2, -1, -2, -1, -1},
        {"no memory records", {{5, -1}}, -1, -1, -2, -1, -1},
        {"positions from 32 on have no bit", many, 40, 40, -1, -1, -1},
        // One array per socket: the board holds them all.
        {"system-memory arrays add up",
         {{16, 131072, "System Memory"}, {17, 4096}, {16, 131072, "System Memory"}}, 1, 1, 0x1, -1, 262144},
        {"a video-memory array is not system memory",
         {{16, 8192, "System Memory"}, {16, 512, "Video Memory"}}, -1, -1, -2, -1, 8192},
        {"no array says system memory: the last counts",
         {{16, 8192, "Video Memory"}, {16, 4096}}, -1, -1, -2, -1, 4096},
        {"the sum of many arrays does not overflow", arrays, -1, -1, -2, -1, INT_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new interface and parser for every row, so no record carries over into the next sum or
        // mask.
        CDMIInterface dmi;
        for (const auto& r : c.records) dmi.structures->Add(MakeSlotRecord(r));
        QueryParser q;
        q.m_dmi = &dmi;
        // Starting values that no row expects. An output the query failed to write would keep its
        // 99 and fail; only the mask may legitimately stay at -2.
        int slots = 99, used = 99, mask = -2, maxModule = 99, maxMemory = 99;
        q.GetMemorySlots(&slots, &used, &mask, &maxModule, &maxMemory);
        EXPECT_EQ(slots, c.slots);
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(mask, c.mask);
        EXPECT_EQ(maxModule, c.maxModule);
        EXPECT_EQ(maxMemory, c.maxMemory);
        q.m_dmi = nullptr;
    }
}

// ---------------------------------------------------------------- chipset and memory record

TEST(QueryChipset, MemoryRecordAndBridgeTexts) {
    CChipsetInterface chipset(0x100000);
    // Points at the record inside the chipset object, so the values written through it are the
    // ones the queries read.
    CMemoryInfo* m = chipset.GetMemoryInfo();
    m->memoryType = 9;
    m->channels = 2;
    m->dramClock = 666.7f;
    m->casLatency = 9.0f;
    m->rcd = 9;
    m->rp = 10;
    m->ras = 24;
    m->commandRate = 1;
    // The bridge is entered in the list and also set as the main one, so both refer to the same
    // object. The empty revision must then answer 0 although a bridge is present.
    auto* north = new CNorthBridge;
    strcpy(north->vendor, "Intel");
    strcpy(north->model, "P45");  // revision left empty
    chipset.northBridges->Add(north);
    chipset.mainNorthBridge = north;

    QueryParser q;
    q.m_chipset = &chipset;
    // The total size is a field of the parser itself; the type, channels, clock and timings come
    // from the chipset's memory record.
    q.m_memorySize = 8192;
    EXPECT_EQ(q.GetMemorySize(), 8192);
    EXPECT_EQ(q.GetMemoryType(), 9);
    EXPECT_EQ(q.GetMemoryChannels(), 2);
    EXPECT_FLOAT_EQ(q.GetMemoryFrequency(), 666.7f);
    EXPECT_FLOAT_EQ(q.GetMemoryCASLatency(), 9.0f);
    EXPECT_EQ(q.GetMemoryRCD(), 9);
    EXPECT_EQ(q.GetMemoryRP(), 10);
    EXPECT_EQ(q.GetMemoryRAS(), 24);
    EXPECT_EQ(q.GetMemoryCommandRate(), 1);
    // The two reserved answers stay at -1 even with a filled memory record, so they cannot serve
    // as a sign that the record is missing.
    EXPECT_FLOAT_EQ(q.GetMemoryTimingReserved(), -1.0f);
    EXPECT_EQ(q.GetMemoryCycleReserved(), -1);
    TextBuffer out;
    EXPECT_EQ(q.GetNorthBridgeVendor(out.text), 1);
    EXPECT_STREQ(out.text, "Intel");
    EXPECT_EQ(q.GetNorthBridgeModel(out.text), 1);
    EXPECT_STREQ(out.text, "P45");
    TextBuffer untouched;
    EXPECT_EQ(q.GetNorthBridgeRevision(untouched.text), 0);
    EXPECT_EQ(q.GetSouthBridgeModel(untouched.text), 0);  // no south bridge
    EXPECT_STREQ(untouched.text, kUntouched);
    q.m_chipset = nullptr;
}

// ---------------------------------------------------------------- memory modules

TEST(QueryModules, RecordFieldsWithinTheModuleCount) {
    QueryParser q;
    // The parser brings its own module reader, so unlike the other tests this one attaches nothing
    // and has nothing to detach at the end.
    CSPDInterface* spd = q.m_spd;
    CModuleInfo& m = spd->modules[0];
    m.memoryType = 11;
    strcpy(m.moduleMaker, "Kingston");
    strcpy(m.partNumber, "KF560C36-16");
    strcpy(m.specText, "DDR5-6000");
    strcpy(m.formText, "DIMM");
    // Begins with a zero byte to show the padding: the text must be eight upper-case hexadecimal
    // digits, "00ABCDEF" and not "ABCDEF".
    m.serialNumber = 0x00ABCDEF;
    m.pcRating = 48000;
    m.sizeMB = 16384;
    m.maxFrequency = 3000;
    m.ranks = 1;
    m.banks = 32;  // what the report gives as the ranks
    m.widthMM = 133.35f;
    m.heightCode = 31;
    m.voltage = 1.1f;
    spd->modules[1].sizeMB = 8192;  // beyond the module count

    // The record is already filled, but moduleCount decides what may be read. Until the count is
    // raised, index 0 is out of range and gives -1.
    EXPECT_EQ(q.GetSPDModuleSize(0), -1);  // count still 0
    spd->moduleCount = 1;
    EXPECT_EQ(q.GetSPDModuleCount(), 1);
    EXPECT_EQ(q.GetSPDModuleType(0), 11);
    EXPECT_EQ(q.GetSPDModuleRating(0), 48000);
    EXPECT_EQ(q.GetSPDModuleSize(0), 16384);
    EXPECT_EQ(q.GetSPDModuleMaxFrequency(0), 3000);
    EXPECT_EQ(q.GetSPDModuleRankCount(0), 32);
    EXPECT_FLOAT_EQ(q.GetSPDModuleWidth(0), 133.35f);
    EXPECT_EQ(q.GetSPDModuleHeightEncoding(0), 31);
    EXPECT_FLOAT_EQ(q.GetSPDModuleNominalVoltage(0), 1.1f);
    EXPECT_EQ(q.GetSPDModuleCorrectionType(0), -1);  // keeps the default
    struct Case {
        int (CInfoParser::*getter)(int, char*);
        const char* expected;
    };
    const Case cases[] = {
        {&CInfoParser::GetSPDModuleManufacturer,  "Kingston"},
        {&CInfoParser::GetSPDModulePartNumber,    "KF560C36-16"},
        {&CInfoParser::GetSPDModuleSerialNumber,  "00ABCDEF"},
        {&CInfoParser::GetSPDModuleSpecification, "DDR5-6000"},
        {&CInfoParser::GetSPDModuleFormat,        "DIMM"},
    };
    CInfoParser& query = q;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        TextBuffer out;
        EXPECT_EQ((query.*c.getter)(0, out.text), 1);
        EXPECT_STREQ(out.text, c.expected);
    }
    // With one module, -1 lies below the range and 1 is the first index past it. Index 1 does hold
    // a size of 8192, so answering -1 there shows that the count is checked and not the record.
    for (int bad : {-1, 1, 64, 1000}) {
        SCOPED_TRACE(bad);
        TextBuffer out;
        EXPECT_EQ(q.GetSPDModuleSize(bad), -1);
        EXPECT_EQ(q.GetSPDModuleSerialNumber(bad, out.text), 0);
        EXPECT_STREQ(out.text, kUntouched);
    }
}

// ---------------------------------------------------------------- drives and operating system

TEST(QueryDrives, CountAndNamesFromTheDriveList) {
    CStorageInterface storage(-1, -1, 0);
    QueryParser q;
    q.m_storage = &storage;
    EXPECT_EQ(q.GetDriveCount(), -1);  // no drive list yet
    auto first = std::make_unique<CDrive>(0);
    strcpy(first->model, "Samsung SSD 970 EVO Plus 1TB");
    // Counts as a drive even without a model text: the drive count is 2, but asking for the name
    // of drive 1 answers 0, just like an index that does not exist.
    auto second = std::make_unique<CDrive>(1);  // no model text
    storage.drives = new CTList<CDevice>;
    // The list is given plain pointers; the two unique_ptr locals go on owning the drives until
    // the test ends.
    storage.drives->Add(first.get());
    storage.drives->Add(second.get());
    EXPECT_EQ(q.GetDriveCount(), 2);
    TextBuffer out;
    EXPECT_EQ(q.GetDriveName(0, out.text), 1);
    EXPECT_STREQ(out.text, "Samsung SSD 970 EVO Plus 1TB");
    TextBuffer untouched;
    EXPECT_EQ(q.GetDriveName(1, untouched.text), 0);
    EXPECT_EQ(q.GetDriveName(2, untouched.text), 0);
    EXPECT_EQ(q.GetDriveName(-1, untouched.text), 0);
    EXPECT_STREQ(untouched.text, kUntouched);
    q.m_storage = nullptr;
}

TEST(QuerySoftware, OperatingSystemTexts) {
    CSoftwareInterface software;
    QueryParser q;
    q.m_software = &software;
    TextBuffer out;
    // The interface exists but its name field is still empty, and that counts as unknown.
    EXPECT_EQ(q.GetOperatingSystemVersion(out.text), 0);
    strcpy(software.osName, "Debian GNU/Linux 12 (bookworm)");
    strcpy(software.buildText, "6.1.0-18-amd64");
    EXPECT_EQ(q.GetOperatingSystemVersion(out.text), 1);
    // The field comes back exactly as stored, so the trailing space that the host test expects
    // must already be part of the text in the software interface.
    EXPECT_STREQ(out.text, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(q.GetOperatingSystemSubVersion(out.text), 1);
    EXPECT_STREQ(out.text, "6.1.0-18-amd64");
    q.m_software = nullptr;
}

}  // namespace
