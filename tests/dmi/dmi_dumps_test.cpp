// Every real table of the shared test data, loaded as a simulated machine
// through each table source, decodes to what the public decoder prints for
// the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/windows.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/firmware/dmi_tables.h"
#include "tests/support/dmi_machine.h"
#include "tests/support/kernel_namespace.h"
#include "tests/support/smbios_dumps.h"

using namespace smbios_test;

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Names the public decoder prints differently from the records' texts.
std::string Normalize(const std::string& s) {
    std::string l = Lower(s);
    if (l == "system board or motherboard") return "motherboard";
    if (l == "srimm") return "srim";
    std::string out;
    for (char c : l)
        if (c != ' ' && c != '-') out += c;
    return out;
}

// The records' cleaning of a text, written out: a text of 512 characters
// or more stays as it is; otherwise the leading and trailing spaces go, and
// then every double quote, apostrophe and comma and every byte below 0x20 or
// above 0x7F; inner spaces stay.
std::string Cleaned(const std::string& text) {
    if (text.size() >= 512) return text;
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(' ');
    std::string out;
    for (char ch : text.substr(first, last - first + 1)) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\'' || c == ',' || c < 0x20 || c > 0x7F) continue;
        out += ch;
    }
    return out;
}

// What the record holds for a string the decoder printed: cut like the
// record's field, then cleaned when the record cleans it.
std::string Expected(const std::string& printed, size_t maxChars, bool cleaned) {
    std::string cut = printed.substr(0, maxChars);
    return cleaned ? Cleaned(cut) : cut;
}

void ExpectText(const char* key, const char* ours, const Printed& p, size_t maxChars = 255, bool cleaned = true) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(p.Has(key));
    std::string printed = p.Get(key);
    if (printed == "Not Specified" || printed == "<BAD INDEX>") {
        EXPECT_TRUE(ours[0] == 0 || printed == ours) << ours;
        return;
    }
    EXPECT_EQ(std::string(ours), Expected(printed, maxChars, cleaned));
}

// A text the decoder printed where the record keeps the string itself, not
// cleaned: null or empty when the decoder found no string.
void ExpectRawText(const char* key, const char* ours, const std::string& printed) {
    SCOPED_TRACE(key);
    if (printed == "Not Specified" || printed == "<BAD INDEX>") {
        EXPECT_TRUE(!ours || ours[0] == 0 || printed == ours) << ours;
        return;
    }
    ASSERT_TRUE(ours) << printed;
    EXPECT_EQ(std::string(ours), printed.substr(0, 255));
}

// "N unit" with kB, MB, GB or TB, in KB; -1 for anything else.
long long SizeKB(const std::string& s) {
    long long n;
    char unit[8] = {};
    if (sscanf(s.c_str(), "%lld %7s", &n, unit) != 2) return -1;
    std::string u = unit;
    if (u == "kB") return n;
    if (u == "MB") return n << 10;
    if (u == "GB") return n << 20;
    if (u == "TB") return n << 30;
    return -1;
}

// "N suffix" as a number; -1 when the decoder printed no number.
int Number(const std::string& s) {
    int n;
    return sscanf(s.c_str(), "%d", &n) == 1 ? n : -1;
}

template <size_t N>
bool InTable(const dmi::CodeText (&table)[N], const std::string& printed) {
    for (const auto& row : table)
        if (Normalize(row.text) == Normalize(printed)) return true;
    return false;
}

// A code text: equal to what was printed, or empty when the table has no
// row for the printed value.
template <size_t N>
void ExpectCodeText(const char* key, const char* ours, const Printed& p, const dmi::CodeText (&table)[N]) {
    SCOPED_TRACE(key);
    std::string printed = p.Get(key);
    if (ours[0])
        EXPECT_EQ(Normalize(ours), Normalize(printed));
    else
        EXPECT_FALSE(InTable(table, printed)) << printed;
}

// The decoder names the XT/AT and 16450/16550/16550A ports "... Compatible";
// the port table names them without it.
std::string PortTypeName(std::string printed) {
    const std::string suffix = " Compatible";
    bool hasSuffix = printed.size() > suffix.size() &&
                     printed.compare(printed.size() - suffix.size(), suffix.size(), suffix) == 0;
    if (hasSuffix && printed.rfind("8251 ", 0) != 0) printed.resize(printed.size() - suffix.size());
    return printed;
}

std::string FormatUuid(const BYTE* u, bool littleEndianFields) {
    bool zero = std::all_of(u, u + 16, [](BYTE b) { return b == 0; });
    bool ones = std::all_of(u, u + 16, [](BYTE b) { return b == 0xFF; });
    if (ones) return "Not Settable";
    if (zero) return "Not Present";
    char s[40];
    if (littleEndianFields)
        snprintf(s, sizeof s, "%02x%02x%02x%02x-%02x%02x-%02x%02x-", u[3], u[2], u[1], u[0], u[5], u[4], u[7], u[6]);
    else
        snprintf(s, sizeof s, "%02x%02x%02x%02x-%02x%02x-%02x%02x-", u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7]);
    std::string out = s;
    snprintf(s, sizeof s, "%02x%02x-%02x%02x%02x%02x%02x%02x", u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    return out + s;
}

void Compare(const CDMIStructure* r, const Printed& p, const Dump& d) {
    switch (r->type) {
        case 0: {
            auto* b = static_cast<const CDMI_Bios*>(r);
            ExpectText("Vendor", b->vendor, p);
            ExpectText("Version", b->version, p);
            ExpectText("Release Date", b->releaseDate, p);
            // Code 0xFF (16 MB) defers to the extended size, which the record does not read.
            if (b->romSizeKB != 16384) { EXPECT_EQ(b->romSizeKB, SizeKB(p.Get("ROM Size"))); }
            break;
        }
        case 1: {
            auto* s = static_cast<const CDMI_System*>(r);
            ExpectText("Manufacturer", s->manufacturer, p);
            ExpectText("Product Name", s->productName, p);
            ExpectText("Version", s->version, p);
            ExpectText("Serial Number", s->serialNumber, p);
            bool le = d.major > 2 || (d.major == 2 && d.minor >= 6);
            if (p.Has("UUID")) { EXPECT_EQ(FormatUuid(s->uuid, le), p.Get("UUID")); }
            if (p.Has("SKU Number")) {
                ExpectText("SKU Number", s->skuNumber, p);
                ExpectText("Family", s->family, p);
            } else {
                EXPECT_STREQ(s->skuNumber, "");
                EXPECT_STREQ(s->family, "");
            }
            break;
        }
        case 2: {
            auto* b = static_cast<const CDMI_Baseboard*>(r);
            ExpectText("Manufacturer", b->manufacturer, p);
            ExpectText("Product Name", b->product, p);
            ExpectText("Version", b->version, p);
            ExpectText("Serial Number", b->serialNumber, p);
            break;
        }
        case 3: {
            auto* e = static_cast<const CDMI_SystemEnclosure*>(r);
            ExpectText("Manufacturer", e->manufacturer, p);
            ExpectText("Serial Number", e->serialNumber, p);
            // Codes beyond the table keep their numeric rendering.
            std::string type = e->chassisType;
            if (type.rfind("0x", 0) != 0) { EXPECT_EQ(Normalize(type), Normalize(p.Get("Type"))); }
            break;
        }
        case 4: {
            auto* c = static_cast<const CDMI_Processor*>(r);
            ExpectText("Manufacturer", c->manufacturer, p, 127);
            ExpectText("Version", c->version, p, 127);
            EXPECT_EQ(c->externalClock, static_cast<float>(Number(p.Get("External Clock"))));
            EXPECT_EQ(c->currentSpeed, static_cast<float>(Number(p.Get("Current Speed"))));
            break;
        }
        case 5: {
            auto* m = static_cast<const CDMI_MemoryController*>(r);
            ExpectCodeText("Error Detecting Method", m->errorDetection, p, dmi::kErrorDetection);
            EXPECT_EQ(m->maxModuleSizeMB, Number(p.Get("Maximum Memory Module Size")));
            break;
        }
        case 6: {
            auto* m = static_cast<const CDMI_MemoryModule*>(r);
            ExpectText("Socket Designation", m->socketDesignation, p);
            EXPECT_EQ(m->speedNs, Number(p.Get("Current Speed")));
            std::string size = p.Get("Installed Size");
            EXPECT_EQ(m->installedSizeMB, Number(size)) << size;
            if (size.find("Double-bank") != std::string::npos) { EXPECT_EQ(m->bankConnection, 2); }
            if (size.find("Single-bank") != std::string::npos) { EXPECT_EQ(m->bankConnection, 1); }
            break;
        }
        case 8: {
            auto* c = static_cast<const CDMI_PortConnector*>(r);
            ExpectText("Internal Reference Designator", c->internalReference, p, 127);
            ExpectCodeText("Internal Connector Type", c->internalConnector, p, dmi::kConnectorTypes);
            ExpectText("External Reference Designator", c->externalReference, p, 127);
            ExpectCodeText("External Connector Type", c->externalConnector, p, dmi::kConnectorTypes);
            std::string port = PortTypeName(p.Get("Port Type"));
            SCOPED_TRACE(port);
            if (port == "None") {
                EXPECT_EQ(c->portType, 0);
            } else if (port == "Other") {
                EXPECT_EQ(c->portType, 0xFF);
            } else {
                EXPECT_GT(c->portType, 0);
            }
            if (c->portTypeText[0])
                EXPECT_EQ(Normalize(c->portTypeText), Normalize(port));
            else
                EXPECT_FALSE(InTable(dmi::kPortTypes, port));
            break;
        }
        case 9: {
            auto* s = static_cast<const CDMI_ExtensionSlot*>(r);
            ExpectText("Designation", s->designation, p, 63);
            std::string type = p.Get("Type");
            int bits = -1;
            if (sscanf(type.c_str(), "%d-bit ", &bits) != 1) bits = -1;
            EXPECT_EQ(s->dataBusWidth, bits) << type;
            bool hex = s->slotType[0] && strspn(s->slotType, "0123456789ABCDEF") == strlen(s->slotType);
            if (!hex) {
                std::string ours = s->slotType;
                EXPECT_TRUE(type == ours || (type.size() > ours.size() && type.compare(type.size() - ours.size() - 1, std::string::npos, " " + ours) == 0))
                    << type << " / " << ours;
            }
            std::string usage = p.Get("Current Usage");
            EXPECT_EQ(s->currentUsage, usage == "Available" ? 0 : usage == "In Use" ? 1 : -1) << usage;
            // The decoder prints the first byte of the slot id for the bus types that have one.
            if (p.Has("ID")) { EXPECT_EQ(s->slotId & 0xFF, Number(p.Get("ID"))); }
            break;
        }
        case 11: {
            auto* o = static_cast<const CDMI_OEM_Strings*>(r);
            int printed = 0;
            while (p.Has("String " + std::to_string(printed + 1))) ++printed;
            EXPECT_EQ(o->count, printed);
            for (int n = 1; n <= std::min(printed, DMI_MAX_OEM_STRINGS); ++n) {
                std::string key = "String " + std::to_string(n);
                ExpectRawText(key.c_str(), o->strings[n - 1], p.Get(key));
            }
            break;
        }
        case 16: {
            auto* a = static_cast<const CDMI_PhysicalMemoryArray*>(r);
            ExpectCodeText("Location", a->location, p, dmi::kArrayLocations);
            ExpectCodeText("Use", a->use, p, dmi::kArrayUses);
            ExpectCodeText("Error Correction Type", a->errorCorrection, p, dmi::kArrayErrorCorrection);
            // The capacity field counts KB in 32 bits; 0x80000000 (2 TB) says
            // that the extended field holds it, which the record does not read.
            long long kb = SizeKB(p.Get("Maximum Capacity"));
            EXPECT_EQ(a->maxCapacityMB, kb < 0 || kb >= 0x80000000LL ? -1 : kb >> 10) << p.Get("Maximum Capacity");
            EXPECT_EQ(a->deviceCount, Number(p.Get("Number Of Devices")));
            break;
        }
        case 17: {
            auto* m = static_cast<const CDMI_MemoryDevice*>(r);
            EXPECT_EQ(m->totalWidth, Number(p.Get("Total Width")));
            EXPECT_EQ(m->dataWidth, Number(p.Get("Data Width")));
            long long kb = SizeKB(p.Get("Size"));
            EXPECT_EQ(m->sizeMB, kb < 0 ? -1 : (kb + 1023) >> 10) << p.Get("Size");
            ExpectCodeText("Form Factor", m->formFactor, p, dmi::kFormFactors);
            ExpectCodeText("Type", m->memoryType, p, dmi::kMemoryTypes);
            ExpectText("Locator", m->deviceLocator, p, 255, false);
            break;
        }
        case 40: {
            // Each entry is a block of its own: a title line, then its fields
            // one level in.
            auto* a = static_cast<const CDMI_Additional_Information*>(r);
            std::vector<std::string> strings;
            int entries = 0;
            for (const std::string& line : p.lines) {
                if (line.rfind("Additional Information ", 0) == 0) ++entries;
                if (line.rfind("\tString: ", 0) == 0) strings.push_back(line.substr(9));
            }
            EXPECT_EQ(a->count, entries);
            ASSERT_EQ(strings.size(), static_cast<size_t>(entries));
            ASSERT_TRUE(a->strings);
            for (int j = 0; j < entries; ++j) ExpectRawText("String", a->strings[j], strings[j]);
            break;
        }
        default:
            break;
    }
}

constexpr int kComparedTypes[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 11, 16, 17, 40};
// The tables of the shared SMBIOS folder.
constexpr size_t kDumpCount = 11;

struct DecodedDump {
    Dump dump;
    std::vector<Printed> printed;  // empty when the decoder failed on it
};

// Every table of the folder with what the decoder printed for it.
const std::vector<DecodedDump>& Decoded() {
    static std::vector<DecodedDump> all = [] {
        std::vector<DecodedDump> out;
        for (auto& d : LoadAll()) {
            TempDir dir;
            dir.Write("table.dump", DecoderDumpFile(d));
            std::string text;
            std::vector<Printed> printed;
            if (RunDecoder(dir.Path() + "/table.dump", &text)) printed = ParseDecoderOutput(text);
            out.push_back({d, printed});
        }
        return out;
    }();
    return all;
}

class DumpsThroughSource : public ::testing::TestWithParam<Source> {};

// Every record of the compared types, in table order, against the printed
// structure of the same rank; the number of records compared.
size_t CompareAll(const CDMIInterface& dmi, const std::vector<Printed>& printedAll, const Dump& d) {
    size_t compared = 0;
    for (int type : kComparedTypes) {
        SCOPED_TRACE("type " + std::to_string(type));
        std::vector<const Printed*> printed;
        for (const auto& p : printedAll)
            if (p.type == type) printed.push_back(&p);
        std::vector<const CDMIStructure*> ours;
        CTListIterator<CDMIStructure> it(dmi.structures);
        for (CDMIStructure* s = it.First(); s; s = it.Next())
            if (s->type == type) ours.push_back(s);
        EXPECT_EQ(ours.size(), printed.size());
        if (ours.size() != printed.size()) continue;
        for (size_t i = 0; i < ours.size(); ++i) {
            SCOPED_TRACE("handle " + std::to_string(printed[i]->handle));
            Compare(ours[i], *printed[i], d);
        }
        compared += ours.size();
    }
    return compared;
}

TEST_P(DumpsThroughSource, RecordsMatchThePublicDecoder) {
    // scripts/setup.sh installs dmidecode; every table must have been decoded by it.
    ASSERT_EQ(Decoded().size(), kDumpCount);
    size_t tables = 0;
    for (const auto& dd : Decoded()) {
        SCOPED_TRACE(dd.dump.name);
        EXPECT_FALSE(dd.printed.empty()) << "dmidecode printed no structure";
        if (dd.printed.empty()) continue;
        SimulatedDmi sim(RawSmbiosBlob(dd.dump), GetParam());
        CDMIInterface dmi;
        ASSERT_EQ(dmi.Scan(), 1);
        if (GetParam() == Source::FirmwareTable) {
            EXPECT_EQ(dmi.majorVersion, dd.dump.major);
            EXPECT_EQ(dmi.minorVersion, dd.dump.minor);
        } else {
            EXPECT_EQ(dmi.majorVersion, -1);
        }
        EXPECT_GT(CompareAll(dmi, dd.printed, dd.dump), 0u);
        ++tables;
    }
    EXPECT_EQ(tables, kDumpCount);
}

// This PC's own table, where the kernel lets us read it (root).
TEST(DmiHost, RecordsMatchThePublicDecoder) {
    machine::SetCurrent(machine::MakeHost());
    std::vector<uint8_t> blob(GetSystemFirmwareTable(0x52534D42, 0, nullptr, 0));
    if (blob.size() <= 8 || GetSystemFirmwareTable(0x52534D42, 0, blob.data(), DWORD(blob.size())) != blob.size()) {
        machine::SetCurrent(nullptr);
        GTEST_SKIP() << "this PC's SMBIOS table is not readable here";
    }
    const Dump d = DumpOfRawBlob(blob.data(), blob.size(), "host");
    TempDir dir;
    dir.Write("table.dump", DecoderDumpFile(d));
    std::string text;
    if (!RunDecoder(dir.Path() + "/table.dump", &text)) {
        machine::SetCurrent(nullptr);
        GTEST_SKIP() << "dmidecode is not installed";
    }
    CDMIInterface dmi;
    EXPECT_EQ(dmi.Scan(), 1);
    EXPECT_EQ(dmi.majorVersion, d.major);
    CompareAll(dmi, ParseDecoderOutput(text), d);
    machine::SetCurrent(nullptr);
}

std::vector<uint8_t> ReadData(const std::string& name) {
    FILE* f = fopen((DataDir() + "/" + name).c_str(), "rb");
    std::vector<uint8_t> out;
    if (!f) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

bool Anchored(const std::vector<uint8_t>& b) { return b.size() >= 5 && (!memcmp(b.data(), "_SM", 3) || !memcmp(b.data(), "_DMI_", 5)); }

// Every chassis code, one enclosure record each, against the decoder's name
// for it. The names of codes 3 to 25 keep the report's own spelling where it
// differs from the decoder's; a code the decoder calls out of spec keeps its
// number.
TEST(DmiChassis, TypesAreNamedAsThePublicDecoderNamesThem) {
    const std::map<std::string, std::string> kOwnSpelling = {
        {"Laptop", "LapTop"}, {"Hand Held", "HandHeld"}, {"Sub Notebook", "SubNotebook"},
        {"Space-saving", "Space Saving"},
    };
    Dump d;
    d.name = "chassis codes";
    for (unsigned code = 0; code < 0x80; ++code) {
        // Manufacturer 1, type, version, serial, asset tag, three states, security.
        const uint8_t body[] = {1, static_cast<uint8_t>(code), 0, 0, 0, 3, 3, 3, 2};
        d.table.insert(d.table.end(), {3, 13, static_cast<uint8_t>(code), 0});
        d.table.insert(d.table.end(), std::begin(body), std::end(body));
        d.table.insert(d.table.end(), {'M', 0, 0});
    }
    d.table.insert(d.table.end(), {127, 4, 0xFF, 0xFF, 0, 0});
    TempDir dir;
    dir.Write("chassis.dump", DecoderDumpFile(d));
    std::string output;
    ASSERT_TRUE(RunDecoder(dir.Path() + "/chassis.dump", &output)) << "dmidecode is not installed";
    std::vector<Printed> printed;
    for (const Printed& p : ParseDecoderOutput(output))
        if (p.type == 3) printed.push_back(p);
    ASSERT_EQ(printed.size(), 0x80u);

    CDMIInterface dmi;
    dmi.tableBuffer.assign(d.table.begin(), d.table.end());
    dmi.tableLength = dmi.tableHeld = static_cast<DWORD>(d.table.size());
    dmi.WalkTable();
    int named = 0;
    CTListIterator<CDMIStructure> it(dmi.structures);
    for (CDMIStructure* s = it.First(); s; s = it.Next()) {
        if (s->type != 3) continue;
        auto* e = static_cast<const CDMI_SystemEnclosure*>(s);
        const std::string theirs = printed[named].Get("Type");
        SCOPED_TRACE(std::to_string(named) + ": " + theirs);
        char number[16];
        std::snprintf(number, sizeof number, "0x%02X", named);
        const auto own = kOwnSpelling.find(theirs);
        if (theirs == "<OUT OF SPEC>")
            EXPECT_STREQ(e->chassisType, number);
        else
            EXPECT_EQ(e->chassisType, own != kOwnSpelling.end() ? own->second : theirs);
        ++named;
    }
    EXPECT_EQ(named, 0x80);
}

// The layouts a Linux user has, read as they stand: the decoder's binary
// dump as smbios.bin, and the kernel's smbios_entry_point + DMI pair. The
// machine's records are those the public decoder prints for the same bytes.
TEST(DmiLayouts, LinuxLayoutsMatchThePublicDecoder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(DataDir().c_str())) {
        while (dirent* e = readdir(dir)) names.push_back(e->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    size_t dumps = 0, pairs = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
        std::vector<uint8_t> decoderInput;  // the bytes dmidecode --from-dump reads
        const std::string pointTail = ".smbios_entry_point";
        if (name.size() > pointTail.size() && name.compare(name.size() - pointTail.size(), pointTail.size(), pointTail) == 0) {
            const std::string stem = name.substr(0, name.size() - pointTail.size());
            files = {{"smbios_entry_point", ReadData(name)}, {"DMI", ReadData(stem + ".DMI")}};
            ++pairs;
        } else {
            const std::vector<uint8_t> bytes = ReadData(name);
            if (!Anchored(bytes)) continue;
            files = {{"smbios.bin", bytes}};
            decoderInput = bytes;
            ++dumps;
        }
        SimulatedDmi sim(files, false);
        std::vector<uint8_t> blob(GetSystemFirmwareTable(0x52534D42, 0, nullptr, 0));
        ASSERT_GT(blob.size(), 8u);
        ASSERT_EQ(GetSystemFirmwareTable(0x52534D42, 0, blob.data(), DWORD(blob.size())), blob.size());
        const Dump d = DumpOfRawBlob(blob.data(), blob.size(), name);
        const std::vector<uint8_t>& point = files[0].second;
        const bool sm3 = !memcmp(point.data(), "_SM3_", 5);
        EXPECT_EQ(d.major, sm3 ? point[7] : point[6]);
        EXPECT_EQ(d.minor, sm3 ? point[8] : point[7]);
        // The pair is handed to the decoder as the dump it would write of it.
        if (decoderInput.empty()) decoderInput = DecoderDumpFile(d);
        TempDir dir;
        dir.Write("table.dump", decoderInput);
        std::string text;
        ASSERT_TRUE(RunDecoder(dir.Path() + "/table.dump", &text)) << "dmidecode is not installed";
        const std::vector<Printed> printed = ParseDecoderOutput(text);
        ASSERT_FALSE(printed.empty()) << text;
        CDMIInterface dmi;
        ASSERT_EQ(dmi.Scan(), 1);
        EXPECT_EQ(dmi.majorVersion, d.major);
        EXPECT_GT(CompareAll(dmi, printed, d), 0u);
    }
    // Eight decoder dumps, the two loader dumps and one more, and two kernel pairs.
    EXPECT_EQ(dumps, 11u);
    EXPECT_EQ(pairs, 2u);
}

// Every table as the kernel hands it out (the sysfs entry point and DMI
// files), read by the host machine in a private mount namespace, decodes to
// what dmidecode prints reading the same files there.
TEST(DmiHostFiles, KernelTablesDecodeAsThePublicDecoderReadsThem) {
    const std::string why = testsupport::KernelNamespaceUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    size_t tables = 0;
    for (const auto& dd : Decoded()) {
        const Dump& d = dd.dump;
        SCOPED_TRACE(d.name);
        const std::string entry = KernelEntryPoint(d);
        testsupport::Answers a;
        std::string error;
        ASSERT_TRUE(testsupport::InKernelNamespace(
            [&](const testsupport::KernelTree& tree, testsupport::Answers& out) {
                tree.Write("/sys/firmware/dmi/tables/smbios_entry_point", entry);
                tree.Write("/sys/firmware/dmi/tables/DMI", std::string(d.table.begin(), d.table.end()));
                out["dmidecode"] = testsupport::CommandOutput("dmidecode");
                machine::SetCurrent(machine::MakeHost());
                std::vector<char> blob(GetSystemFirmwareTable(0x52534D42, 0, nullptr, 0));
                if (!blob.empty() && GetSystemFirmwareTable(0x52534D42, 0, blob.data(), DWORD(blob.size())) == blob.size())
                    out["blob"].assign(blob.begin(), blob.end());
                machine::SetCurrent(nullptr);
            },
            &a, &error))
            << error;
        const std::vector<uint8_t> blob(a["blob"].begin(), a["blob"].end());
        ASSERT_GT(blob.size(), 8u);
        EXPECT_EQ(blob[1], d.major);
        EXPECT_EQ(blob[2], d.minor);
        EXPECT_EQ(blob[3], uint8_t(entry[d.major >= 3 ? 9 : 0x1E]));
        EXPECT_TRUE(std::equal(blob.begin() + 8, blob.end(), d.table.begin(), d.table.end()));
        const std::vector<Printed> printed = ParseDecoderOutput(a["dmidecode"]);
        ASSERT_FALSE(printed.empty()) << a["dmidecode"];
        SimulatedDmi sim(blob, Source::FirmwareTable);
        CDMIInterface dmi;
        ASSERT_EQ(dmi.Scan(), 1);
        EXPECT_EQ(dmi.majorVersion, d.major);
        EXPECT_GT(CompareAll(dmi, printed, d), 0u);
        ++tables;
    }
    EXPECT_EQ(tables, kDumpCount);
}

INSTANTIATE_TEST_SUITE_P(AllSources, DumpsThroughSource,
                         ::testing::Values(Source::FirmwareTable, Source::Wmi, Source::Memory32, Source::Memory64),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Source::FirmwareTable: return std::string("FirmwareTable");
                                 case Source::Wmi: return std::string("Wmi");
                                 case Source::Memory32: return std::string("EntryPoint32");
                                 case Source::Memory64: return std::string("EntryPoint64");
                             }
                             return std::string();
                         });

}  // namespace
