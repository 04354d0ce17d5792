// The driver on the host machine against files laid out as the kernel lays
// them out, in a private mount namespace: PCI functions of public lspci
// dumps as /sys/bus/pci/devices/*/config (and lspci reading the same tree),
// the enhanced configuration space through an MCFG table, a processor's
// registers in /dev/cpu/N/msr, physical memory in /dev/mem, the embedded
// controller's debugfs file and the ACPI thermal zones.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/acpi_tree.h"
#include "platform/machine/host/host.h"
#include "platform/machine/machine.h"
#include "platform/machine/sim/pci.h"
#include "platform/win32/services.h"
#include "sdk/driver/kmdriver.h"
#include "tests/support/kernel_namespace.h"
#include "tests/support/profile_dir.h"

namespace {

using testsupport::Answers;
using testsupport::KernelTree;

constexpr uint32_t kEcamBase = 0xE0000000;

#define SKIP_WITHOUT_NAMESPACE()                                                        \
    do {                                                                                \
        const std::string why = testsupport::KernelNamespaceUnavailable();              \
        if (!why.empty()) GTEST_SKIP() << why;                                          \
    } while (0)

// The host machine made from the files laid out so far, with the driver
// started on it; throws when it does not start.
class HostDriverInside {
public:
    explicit HostDriverInside(const KernelTree& tree) {
        auto host = machine::MakeHost();
        host->env.isRoot = true;
        host->env.tempDir = tree.TempDir();
        machine::SetCurrent(std::move(host));
        win32::testing::ResetServices();
        std::string error;
        driver_ = testsupport::StartDriver(tree.TempDir() + "/", &error);
        if (!driver_) throw std::runtime_error(error);
    }
    ~HostDriverInside() {
        testsupport::StopDriver(driver_);
        win32::testing::ResetServices();
        machine::SetCurrent(nullptr);
    }
    CKMDriver& operator*() { return *driver_; }
    CKMDriver* operator->() { return driver_; }

private:
    CKMDriver* driver_ = nullptr;
};

std::string Bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

std::string Location(const machine::PciAddress& a) {
    char s[16];
    snprintf(s, sizeof s, "%02x:%02x.%x", a.bus, a.device, a.function);
    return s;
}

std::string Hex(unsigned v, const char* format) {
    char s[32];
    snprintf(s, sizeof s, format, v);
    return s;
}

uint32_t Dword(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// An ACPI table: the 36-byte header with its signature and a checksum that
// makes the bytes sum to zero, then `body`.
std::string AcpiTable(const char* signature, const std::string& body) {
    std::string t(36, '\0');
    memcpy(&t[0], signature, 4);
    t += body;
    const uint32_t length = uint32_t(t.size());
    memcpy(&t[4], &length, 4);
    t[8] = 1;
    memcpy(&t[10], "KELOTS", 6);
    uint8_t sum = 0;
    for (char c : t) sum = uint8_t(sum + uint8_t(c));
    t[9] = char(uint8_t(0x100 - sum));
    return t;
}

// MCFG with one window: segment 0, buses 0 to 255 at `base`.
std::string Mcfg(uint64_t base) {
    std::string body(8, '\0');
    std::string entry(16, '\0');
    memcpy(&entry[0], &base, 8);
    entry[10] = 0;
    entry[11] = char(0xFF);
    return AcpiTable("MCFG", body + entry);
}

// `lspci -D -x...` text: "DDDD:BB:DD.F title" then "offset: bytes" lines.
std::map<std::string, std::vector<uint8_t>> ParseLspci(const std::string& text) {
    std::map<std::string, std::vector<uint8_t>> out;
    std::istringstream lines(text);
    std::string current;
    for (std::string line; std::getline(lines, line);) {
        unsigned d, b, dv, f, offset;
        if (sscanf(line.c_str(), "%x:%x:%x.%x ", &d, &b, &dv, &f) == 4 && line.size() > 4 && line[4] == ':') {
            current = Hex(d, "%04x:") + Location({uint16_t(d), uint8_t(b), uint8_t(dv), uint8_t(f)});
            out[current];
            continue;
        }
        if (current.empty() || sscanf(line.c_str(), "%x:", &offset) != 1) continue;
        std::istringstream hex(line.substr(line.find(':') + 1));
        for (unsigned v; hex >> std::hex >> v;) out[current].push_back(uint8_t(v));
    }
    return out;
}

std::vector<machine::sim::PciFunctionDump> DumpFunctions(const std::string& name) {
    return machine::sim::ParseLspciDump(testsupport::TestDataBytes("pci/" + name));
}

class HostPci : public ::testing::TestWithParam<const char*> {};

// Every function of the dump as lspci reads the laid-out tree, and as the
// driver reads it through the configuration call, the emulated ports and
// the enhanced configuration space of the MCFG window.
TEST_P(HostPci, FunctionsReadAsLspciReadsThem) {
    SKIP_WITHOUT_NAMESPACE();
    const auto functions = DumpFunctions(GetParam());
    ASSERT_FALSE(functions.empty());
    Answers a;
    std::string error;
    ASSERT_TRUE(testsupport::InKernelNamespace(
        [&](const KernelTree& tree, Answers& out) {
            testsupport::LayLspciDump(tree, testsupport::TestDataBytes(std::string("pci/") + GetParam()));
            tree.Write("/sys/firmware/acpi/tables/MCFG", Mcfg(kEcamBase));
            out["lspci"] = testsupport::CommandOutput("lspci -D -xxxx");
            HostDriverInside d(tree);
            for (const auto& f : functions) {
                if (f.at.segment != 0) continue;
                const std::string at = Location(f.at);
                std::vector<uint8_t> bytes(f.config.size(), 0);
                if (d->ReadPCIConfig(f.at.bus, f.at.device, f.at.function, 0, int(bytes.size()), bytes.data()))
                    out["config " + at] = Bytes(bytes.data(), bytes.size());
                std::string ports, ecam;
                for (int reg = 0; reg < 64; reg += 4) {
                    DWORD v = 0;
                    if (!d->ReadPCIConfigByPorts(f.at.bus, f.at.device, f.at.function, reg, &v)) break;
                    ports += Bytes(&v, 4);
                }
                const DWORD address = kEcamBase + (DWORD(f.at.bus) << 20 | DWORD(f.at.device) << 15 |
                                                   DWORD(f.at.function) << 12);
                const DWORD id = Dword(f.config, 0);
                for (DWORD reg = 0; reg < f.config.size(); reg += 0x40) {
                    DWORD v = 0;
                    if (!d->ReadPCIExpressDword(address + reg, id, &v)) break;
                    ecam += Bytes(&v, 4);
                }
                out["ports " + at] = ports;
                out["ecam " + at] = ecam;
                DWORD v = 0;
                out["ecam wrong id " + at] = d->ReadPCIExpressDword(address, id ^ 0xFFFF, &v) ? "read" : "refused";
            }
            uint8_t absent[6] = {};
            d->ReadPCIConfig(0xFE, 0x1F, 7, 0, sizeof absent, absent);
            out["absent"] = Bytes(absent, sizeof absent);
        },
        &a, &error))
        << error;

    const auto lspci = ParseLspci(a["lspci"]);
    EXPECT_EQ(lspci.size(), functions.size()) << a["lspci"];
    for (const auto& f : functions) {
        const std::string at = Location(f.at);
        SCOPED_TRACE(Hex(f.at.segment, "%04x:") + at);
        // lspci reads the laid-out files as the dump's bytes: the tree is
        // the kernel's.
        auto it = lspci.find(Hex(f.at.segment, "%04x:") + at);
        ASSERT_NE(it, lspci.end());
        ASSERT_EQ(it->second.size(), f.config.size());
        EXPECT_TRUE(std::equal(it->second.begin(), it->second.end(), f.config.begin()));
        if (f.at.segment != 0) continue;  // the configuration call reaches segment 0
        EXPECT_EQ(a["config " + at], Bytes(f.config.data(), f.config.size()));
        EXPECT_EQ(a["ports " + at], Bytes(f.config.data(), 64));
        std::string ecam;
        for (size_t reg = 0; reg < f.config.size(); reg += 0x40) ecam += Bytes(&f.config[reg], 4);
        EXPECT_EQ(a["ecam " + at], ecam);
        EXPECT_EQ(a["ecam wrong id " + at], "refused");
    }
    EXPECT_EQ(a["absent"], std::string(6, '\xFF'));
}

INSTANTIATE_TEST_SUITE_P(PublicDumps, HostPci,
                         ::testing::Values("tree-asus-p6t6", "tree-fujitsu-p8010", "PCI-X-bridges-and-domains",
                                           "cap-pcie-2"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// The SMBIOS entry point in each shape the kernel may export it: the
// version and revision come from the entry point's own fields, and the
// table is as long as it says (the kernel's file is exactly that long); an
// entry point of no known shape, a short one, an empty table, or a table
// file longer than its entry point allows leaves the table absent.
TEST(HostFirmware, SmbiosEntryPointShapes) {
    SKIP_WITHOUT_NAMESPACE();
    auto entry = [](const char* anchor, size_t length, std::map<size_t, uint8_t> bytes) {
        std::string e(length, '\0');
        memcpy(&e[0], anchor, strlen(anchor));
        for (const auto& [at, v] : bytes) e[at] = char(v);
        return e;
    };
    const std::string table("\x7F\x04\x00\x00\x00\x00", 6);  // the end-of-table structure
    struct Case {
        const char* what;
        std::string entry, table;
        const char* header;  // major, minor, revision; "" when absent
    };
    const Case cases[] = {
        // The table's length (6) at 0x16 in the 2.1 entry point, its
        // maximum at 0x0C in SMBIOS 3's, at 6 in the legacy one.
        {"2.x", entry("_SM_", 0x1F, {{6, 2}, {7, 7}, {0x16, 6}, {0x1E, 0x27}}), table, "02 07 27"},
        {"3.x", entry("_SM3_", 0x18, {{7, 3}, {8, 4}, {9, 1}, {0x0C, 6}}), table, "03 04 01"},
        {"3.x with room", entry("_SM3_", 0x18, {{7, 3}, {8, 4}, {9, 1}, {0x0C, 0}, {0x0D, 1}}), table, "03 04 01"},
        {"legacy", entry("_DMI_", 0x0F, {{6, 6}, {14, 0x21}}), table, "02 01 00"},
        {"table past its length", entry("_SM_", 0x1F, {{6, 2}, {7, 7}, {0x16, 5}}), table, ""},
        {"table past any length", entry("_SM_", 0x1F, {{6, 2}, {7, 7}, {0x16, 0xFF}, {0x17, 0xFF}}),
         table + std::string(70000, '\0'), ""},
        {"unknown anchor", entry("_XX_", 0x1F, {{6, 2}}), table, ""},
        {"short 2.x", entry("_SM_", 0x10, {{6, 2}}), table, ""},
        {"short 3.x", entry("_SM3_", 0x10, {{7, 3}}), table, ""},
        {"empty table", entry("_SM3_", 0x18, {{7, 3}}), "", ""},
    };
    Answers a;
    std::string error;
    ASSERT_TRUE(testsupport::InKernelNamespace(
        [&](const KernelTree& tree, Answers& out) {
            for (const Case& c : cases) {
                tree.Write("/sys/firmware/dmi/tables/smbios_entry_point", c.entry);
                tree.Write("/sys/firmware/dmi/tables/DMI", c.table);
                auto firmware = machine::host::MakeFirmware();
                std::vector<uint8_t> blob;
                const size_t listed = firmware->Enumerate(0x52534D42).size();
                if (!firmware->Get(0x52534D42, 0, &blob) || blob.size() < 8) {
                    out[c.what] = listed ? "listed but absent" : "";
                    continue;
                }
                char header[16];
                snprintf(header, sizeof header, "%02X %02X %02X", blob[1], blob[2], blob[3]);
                const bool whole = Dword(blob, 4) == c.table.size() && Bytes(blob.data() + 8, blob.size() - 8) == c.table;
                out[c.what] = std::string(header) + (whole && listed == 1 ? "" : " (table differs)");
            }
        },
        &a, &error))
        << error;
    for (const Case& c : cases) EXPECT_EQ(a[c.what], c.header) << c.what;
}

// The monitors of the DRM connectors and a HID device of the hidraw class
// as the host machine finds them at the kernel's own paths: connected
// connectors with an EDID, by card and connector; the HID device's
// identity, descriptor and USB strings from sysfs, its reports from the
// node (a plain file answers reads, and no request).
TEST(HostDevices, MonitorsAndHidDevicesFromSysfs) {
    SKIP_WITHOUT_NAMESPACE();
    const std::string acer = testsupport::TestDataBytes("edid/ACR0422-D1E304FFEA5E.bin");
    const std::string aoc = testsupport::TestDataBytes("edid/AOC1619-AD6B0C3A0050.bin");
    const std::string descriptor("\x05\x01\x09\x02\xA1\x01\x09\x01\xA1\x00\x05\x09\x19\x01\x29\x03\xC0\xC0", 18);
    Answers a;
    std::string error;
    ASSERT_TRUE(testsupport::InKernelNamespace(
        [&](const KernelTree& tree, Answers& out) {
            struct Connector {
                const char* name;
                const char* status;
                std::string edid;
            };
            const Connector connectors[] = {{"card1-DP-1", "connected", aoc},
                                            {"card0-HDMI-A-1", "connected", acer},
                                            {"card0-DP-2", "disconnected", aoc},
                                            {"card0-eDP-1", "connected", ""}};
            for (const Connector& c : connectors) {
                tree.Write("/sys/class/drm/" + std::string(c.name) + "/status", std::string(c.status) + "\n");
                tree.Write("/sys/class/drm/" + std::string(c.name) + "/edid", c.edid);
            }
            tree.Write("/sys/class/drm/card0/dev", "226:0\n");
            tree.Write("/sys/class/drm/renderD128/dev", "226:128\n");

            const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
            tree.Write(usb + "/idVendor", "046d\n");
            tree.Write(usb + "/manufacturer", "Logitech\n");
            tree.Write(usb + "/product", "USB Optical Mouse\n");
            const std::string hid = usb + "/1-2:1.0/0003:046D:C077.0001";
            tree.Write(hid + "/uevent", "DRIVER=hid-generic\nHID_ID=0003:0000046D:0000C077\nHID_NAME=Logitech USB\n");
            tree.Write(hid + "/report_descriptor", descriptor);
            tree.Link("/sys/class/hidraw/hidraw0/device", "../../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:046D:C077.0001");
            tree.Write("/dev/hidraw0", std::string("\x01\x02\x03\x04", 4));

            auto host = machine::MakeHost();
            std::string monitors;
            for (const auto& m : host->monitors->Present()) monitors += std::string(m.edid.begin(), m.edid.end()) + "|";
            out["monitors"] = monitors;
            for (const auto& d : host->hid->Devices()) {
                char id[32];
                snprintf(id, sizeof id, "%u %04X:%04X", d.bus, d.vendor, d.product);
                out[d.name] = std::string(id) + " " + d.manufacturer + " / " + d.productString + " " +
                              std::string(d.descriptor.begin(), d.descriptor.end());
            }
            bool denied = false;
            if (auto c = host->hid->Open("hidraw0", &denied)) {
                uint8_t report[8] = {};
                const int n = c->Read(report, sizeof report, 1000000);
                out["read"] = n > 0 ? std::string(reinterpret_cast<char*>(report), size_t(n)) : "none";
                uint8_t feature[8] = {0x01};
                out["feature"] = std::to_string(c->GetReport(machine::HidReportType::Feature, feature, sizeof feature));
            }
        },
        &a, &error))
        << error;
    EXPECT_EQ(a["monitors"], acer + "|" + aoc + "|") << "card 0 before card 1; no disconnected or empty connector";
    EXPECT_EQ(a["hidraw0"], "3 046D:C077 Logitech / USB Optical Mouse " + descriptor);
    EXPECT_EQ(a["read"], std::string("\x01\x02\x03\x04", 4));
    EXPECT_EQ(a["feature"], "-1") << "a file answers no request";
}

// "MSR 000001A0: 0000-0000-0085-0089" lines of an identification dump, the
// first value of each register (the dump's first processor).
std::map<uint32_t, uint64_t> DumpMsrs(const std::string& relative) {
    std::map<uint32_t, uint64_t> msrs;
    std::istringstream lines(testsupport::TestDataBytes(relative));
    std::regex line(R"(^MSR ([0-9A-Fa-f]{8}): ([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})\s*$)");
    for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (!std::regex_match(text, m, line)) continue;
        const uint32_t index = uint32_t(std::stoul(m[1].str(), nullptr, 16));
        const uint64_t value = std::stoull(m[2].str() + m[3].str() + m[4].str() + m[5].str(), nullptr, 16);
        msrs.emplace(index, value);
    }
    // The device reads eight bytes at the register's index; in a plain file
    // a register's bytes would cover the next seven, so only registers
    // eight or more apart are laid out.
    for (auto it = msrs.begin(); it != msrs.end();) {
        auto next = std::next(it);
        while (next != msrs.end() && next->first - it->first < 8) next = msrs.erase(next);
        it = next;
    }
    return msrs;
}

std::vector<int> OnlineCpus() {
    std::vector<int> cpus;
    for (long c = 0; c < sysconf(_SC_NPROCESSORS_CONF); ++c) cpus.push_back(int(c));
    return cpus;
}

// The registers of a public dump in every processor's msr file, at the
// offsets the kernel's msr driver reads them from, and the driver's reads.
// Past the file's end a register reads as the device refusing it.
TEST(HostMsr, RegistersOfADumpReadFromTheMsrFiles) {
    SKIP_WITHOUT_NAMESPACE();
    const auto msrs = DumpMsrs("cpuid/instlatx64/GenuineIntel/GenuineIntel00206C2_Gulftown_01_CPUID.txt");
    ASSERT_GT(msrs.size(), 10u);
    const uint32_t beyond = msrs.rbegin()->first + 0x100;
    Answers a;
    std::string error;
    ASSERT_TRUE(testsupport::InKernelNamespace(
        [&](const KernelTree& tree, Answers& out) {
            for (int cpu : OnlineCpus())
                for (const auto& [index, value] : msrs)
                    tree.WriteAt("/dev/cpu/" + std::to_string(cpu) + "/msr", index, Bytes(&value, 8));
            HostDriverInside d(tree);
            for (const auto& [index, value] : msrs) {
                DWORD high = 0, low = 0;
                if (d->ReadMSR(index, &high, &low)) out[Hex(index, "%08X")] = Bytes(&low, 4) + Bytes(&high, 4);
            }
            DWORD high = 0, low = 0;
            out["beyond"] = d->ReadMSR(beyond, &high, &low) ? "read" : Hex(low, "%08X");
            out["write"] = d->WriteMSR(msrs.begin()->first, 0, 0) ? "written" : "refused";
        },
        &a, &error))
        << error;
    for (const auto& [index, value] : msrs) EXPECT_EQ(a[Hex(index, "%08X")], Bytes(&value, 8)) << Hex(index, "%08X");
    EXPECT_EQ(a["beyond"], "FFFFFFFF");
    if (!machine::MakeHost()->rawWritesAllowed) {
        EXPECT_EQ(a["write"], "refused");
    }
}

// /dev/mem read at the physical address as its offset; a read past what it
// holds fails and leaves all ones.
TEST(HostMemory, PhysicalReadsComeFromDevMem) {
    SKIP_WITHOUT_NAMESPACE();
    const std::string bios = "\x55\xAA\x40\xE9KELO-ROM", acpi = "RSD PTR ";
    Answers a;
    std::string error;
    ASSERT_TRUE(testsupport::InKernelNamespace(
        [&](const KernelTree& tree, Answers& out) {
            tree.WriteAt("/dev/mem", 0xC0000, bios);
            tree.WriteAt("/dev/mem", 0xF6A40, acpi);
            HostDriverInside d(tree);
            DWORD v = 0, low = 0, high = 0;
            BYTE b = 0;
            out["dword"] = d->ReadPhysicalDword(0, 0xC0000, 4, &v) ? Bytes(&v, 4) : "failed";
            out["qword"] = d->ReadPhysicalQword(0, 0xF6A40, 0, &low, &high) ? Bytes(&low, 4) + Bytes(&high, 4) : "failed";
            out["byte"] = d->ReadPhysicalByte(0, 0xC0000, 1, &b) ? Bytes(&b, 1) : "failed";
            char block[12] = {};
            out["block"] = d->ReadPhysicalMemory(0, 0xC0000, sizeof block, block) ? Bytes(block, sizeof block) : "failed";
            v = 0;
            out["past"] = d->ReadPhysicalDword(0, 0xFFFF0, 0, &v) ? "read" : Hex(v, "%08X");
        },
        &a, &error))
        << error;
    EXPECT_EQ(a["dword"], "KELO");
    EXPECT_EQ(a["qword"], acpi);
    EXPECT_EQ(a["byte"], "\xAA");
    EXPECT_EQ(a["block"], bios);
    EXPECT_EQ(a["past"], "FFFFFFFF");
}

// The embedded controller's registers through the ACPI command protocol on
// the emulated ports 0x62/0x66, served from the kernel's debugfs file at
// its own path.
TEST(HostEmbeddedController, RegistersReadFromTheDebugfsFile) {
    SKIP_WITHOUT_NAMESPACE();
    std::string registers(256, '\0');
    for (int i = 0; i < 256; ++i) registers[size_t(i)] = char(i * 7 + 3);
    Answers a;
    std::string error;
    ASSERT_TRUE(testsupport::InKernelNamespace(
        [&](const KernelTree& tree, Answers& out) {
            tree.Write("/sys/kernel/debug/ec/ec0/io", registers);
            HostDriverInside d(tree);
            std::string read;
            for (int index = 0; index < 256; ++index) {
                BYTE status = 0xFF, value = 0;
                d->ReadPortByte(0x66, &status);
                if (status & 3) break;
                d->WritePortByte(0x66, 0x80);
                d->WritePortByte(0x62, BYTE(index));
                d->ReadPortByte(0x66, &status);
                if (!(status & 1) || !d->ReadPortByte(0x62, &value)) break;
                read += char(value);
            }
            out["read"] = read;
            BYTE value = 0;
            out["other port"] = d->ReadPortByte(0x80, &value) ? "read" : "failed";
        },
        &a, &error))
        << error;
    EXPECT_EQ(a["read"], registers);
    EXPECT_EQ(a["other port"], "failed") << "no /dev/port here";
}

// The _TMP answer of the node at `path` ("\\_TZ_.THM0"), walked from the
// root by first child and next sibling; "absent" when there is none.
std::string Temperature(machine::AcpiNamespaceFacility& ns, const std::string& path) {
    uint64_t context = 0;
    machine::AcpiNamespaceFacility::Node node;
    if (path.rfind('\\', 0) != 0 || !ns.Root("\\", &context, &node)) return "absent";
    std::istringstream segments(path.substr(1) + "._TMP");
    for (std::string segment; std::getline(segments, segment, '.');) {
        uint32_t name = 0;
        if (!machine::AcpiTree::PackName(segment, &name)) return "absent";
        machine::AcpiNamespaceFacility::Node child;
        bool found = ns.Related(node.handle, 2, &child);
        while (found && child.name != name) found = ns.Related(child.handle, 3, &child);
        if (!found) return "absent";
        node = child;
    }
    std::vector<uint8_t> answer;
    if (!ns.Evaluate(context, node.handle, &answer) || answer.size() < 20) return "absent";
    return std::to_string(Dword(answer, 16));
}

// The kernel's thermal zones as the ACPI namespace: each LNXTHERM device's
// path names a node whose _TMP answers the zone's temperature in tenths of
// a kelvin. The zone is found by the device's thermal_zone link or by the
// zone's device link back to it.
TEST(HostThermalZones, ZonesAnswerTheirTemperature) {
    SKIP_WITHOUT_NAMESPACE();
    struct Zone {
        const char* device;
        const char* path;
        const char* milli;
        bool linkFromDevice;
        int tenthsKelvin;  // -1: no node
    };
    const Zone zones[] = {
        {"LNXTHERM:00", "\\_TZ_.THM0", "47000", true, 3202},
        {"LNXTHERM:01", "\\_TZ_.CPUZ", "-5500", false, 2677},
        {"LNXTHERM:02", "\\_SB_.PCI0.LPCB.TZ01", "81250", false, 3544},
        {"LNXTHERM:03", "not a path", "40000", false, -1},
    };
    Answers a;
    std::string error;
    ASSERT_TRUE(testsupport::InKernelNamespace(
        [&](const KernelTree& tree, Answers& out) {
            int n = 0;
            for (const Zone& z : zones) {
                const std::string device = "/sys/bus/acpi/devices/" + std::string(z.device);
                const std::string zone = "/sys/class/thermal/thermal_zone" + std::to_string(n++);
                tree.Write(device + "/path", std::string(z.path) + "\n");
                tree.Write(zone + "/temp", std::string(z.milli) + "\n");
                if (z.linkFromDevice)
                    tree.Link(device + "/thermal_zone", zone);
                else
                    tree.Link(zone + "/device", "../../../devices/LNXSYSTM:00/" + std::string(z.device));
            }
            auto host = machine::MakeHost();
            if (!host->acpiNamespace) return;
            for (const Zone& z : zones) out[z.device] = Temperature(*host->acpiNamespace, z.path);
        },
        &a, &error))
        << error;
    for (const Zone& z : zones)
        EXPECT_EQ(a[z.device], z.tenthsKelvin < 0 ? "absent" : std::to_string(z.tenthsKelvin)) << z.path;
}

}  // namespace
