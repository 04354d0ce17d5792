// The firmware-table answers on real SMBIOS tables, compared with what the
// public decoder prints for the same bytes: texts of the BIOS, board, system and chassis records, the UUID
// in stored byte order, and the memory-slot counts, mask and maxima.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/local_info_parser.h"
#include "sdk/firmware/dmi_interface.h"
#include "tests/query/query_parser.h"
#include "tests/support/report_machine.h"
#include "tests/support/smbios_dumps.h"

namespace {

using smbios_test::Printed;

const Printed* First(const std::vector<Printed>& printed, int type) {
    for (const auto& s : printed)
        if (s.type == type) return &s;
    return nullptr;
}

// "8 GB", "8192 MB", "1024 MB (Single-bank Connection)" -> MB; 0 for
// "No Module Installed", "Not Installed" and anything else.
int SizeMB(const std::string& text) {
    long long n = 0;
    char unit[8] = {};
    if (sscanf(text.c_str(), "%lld %7s", &n, unit) != 2) return 0;
    std::string u = unit;
    if (u == "kB") return static_cast<int>(n / 1024);
    if (u == "MB") return static_cast<int>(n);
    if (u == "GB") return static_cast<int>(n * 1024);
    if (u == "TB") return static_cast<int>(n * 1024 * 1024);
    return 0;
}

// The decoder prints a UUID with its first three fields read little-endian
// (SMBIOS 2.6 and later); the query answer keeps the stored byte order.
std::string StoredOrderUUID(const std::string& printed, int major, int minor) {
    std::string hex;
    for (char c : printed)
        if (isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(toupper(c));
    if (hex.size() != 32) return "";
    auto byte = [&](int i) { return hex.substr(2 * i, 2); };
    std::vector<std::string> b;
    for (int i = 0; i < 16; ++i) b.push_back(byte(i));
    if (major > 2 || (major == 2 && minor >= 6)) {
        std::swap(b[0], b[3]);
        std::swap(b[1], b[2]);
        std::swap(b[4], b[5]);
        std::swap(b[6], b[7]);
    }
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i && i % 4 == 0) out += '-';
        out += b[i];
    }
    return out;
}

// The reader keeps texts cleaned of padding and quotes; so does the
// expectation. A string the decoder could not name is no answer.
std::string Expected(const Printed* s, const char* key) {
    if (!s || !s->fields.count(key)) return "";
    std::string v = s->fields.at(key);
    if (v == "Not Specified" || v == "<BAD INDEX>" || v == "<OUT OF SPEC>") return "";
    std::vector<char> buffer(v.begin(), v.end());
    buffer.push_back('\0');
    CDMIInterface::CleanString(buffer.data());
    return buffer.data();
}

// The reader walks a table handed to it as the firmware-table call would.
void LoadTable(const std::vector<uint8_t>& table, CDMIInterface* dmi) {
    if (dmi->tableBuffer.size() < table.size()) dmi->tableBuffer.assign(table.size(), 0);
    memcpy(dmi->tableBuffer.data(), table.data(), table.size());
    dmi->tableLength = static_cast<DWORD>(table.size());
    dmi->tableHeld = static_cast<DWORD>(table.size());
    dmi->WalkTable();
}

std::string Answer(CInfoParser& q, int (CInfoParser::*getter)(char*)) {
    char out[CInfoParser::kInfoTextSize] = {};
    return (q.*getter)(out) ? out : "";
}

TEST(QueryFirmwareCorpus, AnswersMatchThePublicDecoder) {
    const auto dumps = smbios_test::LoadAll();
    ASSERT_GE(dumps.size(), 8u) << smbios_test::DataDir();
    int compared = 0;
    for (const auto& dump : dumps) {
        SCOPED_TRACE(dump.name);
        smbios_test::TempDir dir;
        dir.Write("table.dump", smbios_test::DecoderDumpFile(dump));
        std::string output;
        if (!smbios_test::RunDecoder(dir.Path() + "/table.dump", &output)) GTEST_SKIP() << "no decoder";
        // Tables the decoder itself calls broken are not compared.
        if (output.find("Invalid entry length") != std::string::npos) continue;
        const auto printed = smbios_test::ParseDecoderOutput(output);
        CDMIInterface dmi;
        LoadTable(dump.table, &dmi);
        QueryParser q;
        q.m_dmi = &dmi;

        struct Text {
            int type;
            const char* key;
            int (CInfoParser::*getter)(char*);
        };
        const Text texts[] = {
            {0, "Vendor",        &CInfoParser::GetBIOSVendor},
            {0, "Version",       &CInfoParser::GetBIOSVersion},
            {0, "Release Date",  &CInfoParser::GetBIOSDate},
            {1, "Manufacturer",  &CInfoParser::GetSystemManufacturer},
            {1, "Product Name",  &CInfoParser::GetSystemProductName},
            {1, "Version",       &CInfoParser::GetSystemVersion},
            {1, "Serial Number", &CInfoParser::GetSystemSerialNumber},
            {2, "Manufacturer",  &CInfoParser::GetMainboardVendor},
            {2, "Product Name",  &CInfoParser::GetMainboardModel},
            {2, "Version",       &CInfoParser::GetMainboardRevision},
            {2, "Serial Number", &CInfoParser::GetMainboardSerialNumber},
            {3, "Manufacturer",  &CInfoParser::GetChassisManufacturer},
            {3, "Serial Number", &CInfoParser::GetChassisSerialNumber},
        };
        for (const auto& t : texts) {
            SCOPED_TRACE(std::to_string(t.type) + " " + t.key);
            EXPECT_EQ(Answer(q, t.getter), Expected(First(printed, t.type), t.key));
        }

        // The chassis type as the decoder names it, but for the four names
        // the report spells its own way.
        const std::map<std::string, std::string> kOwnSpelling = {
            {"Laptop", "LapTop"}, {"Hand Held", "HandHeld"}, {"Sub Notebook", "SubNotebook"},
            {"Space-saving", "Space Saving"},
        };
        if (const Printed* chassis = First(printed, 3)) {
            const std::string type = chassis->Get("Type");
            const auto own = kOwnSpelling.find(type);
            EXPECT_EQ(Answer(q, &CInfoParser::GetChassisType), own != kOwnSpelling.end() ? own->second : type);
        }

        const Printed* system = First(printed, 1);
        if (system && system->fields.count("UUID")) {
            const std::string& uuid = system->fields.at("UUID");
            std::string expected = StoredOrderUUID(uuid, dump.major, dump.minor);
            if (uuid == "Not Present") expected = "00000000-00000000-00000000-00000000";
            if (uuid == "Not Settable") expected = "FFFFFFFF-FFFFFFFF-FFFFFFFF-FFFFFFFF";
            EXPECT_EQ(Answer(q, &CInfoParser::GetSystemUUID), expected);
        }

        // Slots: the obsolete module records when there are any, else the
        // memory devices; a slot is used when it holds a module.
        int modules = 0, modulesUsed = 0, devices = 0, devicesUsed = 0;
        unsigned moduleMask = 0, deviceMask = 0;
        int maxModule = -1, maxMemory = -1;
        for (const auto& s : printed) {
            if (s.type == 6) {
                if (SizeMB(s.fields.count("Installed Size") ? s.fields.at("Installed Size") : "") > 0) {
                    ++modulesUsed;
                    if (modules < 32) moduleMask |= 1u << modules;
                }
                ++modules;
            } else if (s.type == 17) {
                if (SizeMB(s.fields.count("Size") ? s.fields.at("Size") : "") > 0) {
                    ++devicesUsed;
                    if (devices < 32) deviceMask |= 1u << devices;
                }
                ++devices;
            } else if (s.type == 5 && s.fields.count("Maximum Memory Module Size")) {
                maxModule = SizeMB(s.fields.at("Maximum Memory Module Size"));
            } else if (s.type == 16 && s.Get("Use") == "System Memory" && s.fields.count("Maximum Capacity")) {
                // A board's system memory is every such array together: one per socket on the X9DRW.
                maxMemory = std::max(maxMemory, 0) + SizeMB(s.fields.at("Maximum Capacity"));
            }
        }
        int slots = 0, used = 0, mask = 0, gotModule = 0, gotMemory = 0;
        q.GetMemorySlots(&slots, &used, &mask, &gotModule, &gotMemory);
        int wantSlots = modules ? modules : devices;
        int wantUsed = modules ? modulesUsed : devicesUsed;
        unsigned wantMask = modules ? moduleMask : deviceMask;
        EXPECT_EQ(slots, wantSlots > 0 ? wantSlots : -1);
        EXPECT_EQ(used, wantUsed > 0 ? wantUsed : -1);
        EXPECT_EQ(static_cast<unsigned>(mask), wantMask);
        EXPECT_EQ(gotModule, maxModule > 0 ? maxModule : -1);
        EXPECT_EQ(gotMemory, maxMemory > 0 ? maxMemory : -1);
        q.m_dmi = nullptr;
        ++compared;
    }
    EXPECT_GE(compared, 8);
}

// The report's fields on the tables that showed them wrong: the two-socket
// board's two 128 GB arrays, the chassis codes 1, 2 and 31 by name.
TEST(QueryFirmwareCorpus, ReportFieldsOfTheTablesThatShowThem) {
    struct Case {
        const char* table;  // the start of the dump's file name
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        // table                              key              value
        {"go-smbios_SuperMicro-Dual-Xeon",   "MaxMemorySize", "262144 MBytes"},
        {"go-smbios_SuperMicro-Dual-Xeon",   "ChassisType",   "Other"},
        {"go-smbios_ASRock-Single-Ryzen",    "ChassisType",   "Unknown"},
        {"fwupd_tables64",                   "ChassisType",   "Convertible"},  // the XPS 13 9365
    };
    const auto dumps = smbios_test::LoadAll();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.key);
        const smbios_test::Dump* dump = nullptr;
        for (const auto& d : dumps)
            if (d.name.rfind(std::string(c.table) + ".", 0) == 0) dump = &d;
        ASSERT_NE(dump, nullptr);
        testsupport::ReportMachine machine;
        const std::vector<uint8_t> blob = smbios_test::RawSmbiosBlob(*dump);
        std::ofstream(machine.Dir() + "/smbios.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
        ASSERT_TRUE(machine.Load());
        auto report = machine.ScanReport();
        EXPECT_EQ(report[c.key], c.value);
    }
}

}  // namespace
