// The ACPI tables of real machines as simulated machines: FADT fields, the
// PM timer, the MCFG base and the ESDT block, compared with what `iasl -d`
// prints for the same tables, through the firmware-table call and through
// the root pointer in physical memory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/bus/pci_interface.h"
#include "sdk/bus/pci_regspace.h"
#include "sdk/core/codes.h"
#include "sdk/core/root.h"
#include "sdk/core/timer.h"
#include "sdk/firmware/acpi_interface.h"
#include "platform/machine/machine.h"
#include "platform/win32/services.h"
#include "tests/support/bounded_command.h"
#include "tests/support/kernel_namespace.h"
#include "tests/support/profile_dir.h"
#include "tests/support/sim_machine.h"

namespace {

using simtest::SimMachine;
using simtest::TestData;

constexpr int kAllFlags = 0x7FFFFFFF;

// Each folder under the test data is one machine. A missing folder gives an empty list, which the
// first test rejects so that it cannot pass without comparing anything. Sorting makes the order
// independent of readdir().
std::vector<std::string> MachineDirs() {
    std::vector<std::string> dirs;
    std::string root = TestData("acpi");
    if (DIR* d = opendir(root.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' && e->d_type == DT_DIR) dirs.push_back(root + "/" + e->d_name);
        closedir(d);
    }
    std::sort(dirs.begin(), dirs.end());
    return dirs;
}

std::vector<std::string> TableFiles(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            // The size check keeps out a file called just ".dat", which would have no table name.
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dat") == 0) names.push_back(n);
        }
        closedir(d);
    }
    // Sorting also puts an unnumbered table first: '.' comes before '1', so "mcfg.dat" precedes
    // "mcfg1.dat", as FromIasl() relies on.
    std::sort(names.begin(), names.end());
    return names;
}

// The fields iasl prints for a table, by byte offset: "[024h 0036   4]  FACS Address : 7471E000".
std::map<int, uint64_t> IaslFields(const std::string& tablePath) {
    std::map<int, uint64_t> fields;
    // iasl writes its output beside its input, so the table is copied into a scratch folder and
    // the test data stays untouched.
    std::string dir = testsupport::MakeProfileDir("kelo-iasl");
    std::string base = tablePath.substr(tablePath.rfind('/') + 1);
    base = base.substr(0, base.size() - 4);
    std::string command = "cd '" + dir + "' && cp '" + tablePath + "' t.dat && iasl -d t.dat >/dev/null 2>&1";
    // When the copy or iasl fails the map stays empty; callers notice by looking for the offsets
    // they need.
    if (testsupport::RunBounded(command).status == 0) {
        std::ifstream in(dir + "/t.dsl");
        // Group 1 is the decimal offset and group 2 the value in hexadecimal, so the line quoted
        // above gives fields[36] = 0x7471E000. Quoted texts do not match, and the word boundary
        // rejects words that merely begin with hex digits.
        std::regex line(R"(^\[[0-9A-F]+h ([0-9]{4}) +[0-9]+\] +[^:]*: ([0-9A-F]+)\b.*)");
        for (std::string text; std::getline(in, text);) {
            std::smatch m;
            if (std::regex_match(text, m, line)) {
                int offset = std::stoi(m[1].str());
                // The first line printed for an offset wins, so a later line at the same offset
                // cannot replace the field's value.
                if (!fields.count(offset)) fields[offset] = std::stoull(m[2].str(), nullptr, 16);
            }
        }
    }
    testsupport::RemoveTree(dir);
    return fields;
}

// A host bridge, so the root can have a PCI interface.
const char kHostBridge[] =
    "00:00.0 Host bridge: Intel Corporation Device 2900\n"
    "00: 86 80 00 29 06 00 90 20 02 00 00 06 00 00 00 00\n"
    "10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "20: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "30: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";

// The tables are passed as "@" and a path, the host bridge as the text itself. Without `withPci`
// the machine gets no lspci.txt.
std::map<std::string, std::string> ProfileFiles(const std::string& dir, bool withPci) {
    std::map<std::string, std::string> files;
    for (const auto& name : TableFiles(dir)) files["acpi/" + name] = "@" + dir + "/" + name;
    if (withPci) files["lspci.txt"] = kHostBridge;
    return files;
}

// The defaults describe a machine without either table. The addresses are 64 bits wide because the
// MCFG base can exceed 32 bits.
struct Expected {
    bool fadtUsed = false;
    uint64_t facs = 0, pm1a = 0, pmTimer = 0;
    bool mcfg = false;
    uint64_t mcfgBase = 0;
};

Expected FromIasl(const std::string& dir) {
    Expected e;
    auto fadt = IaslFields(dir + "/facp.dat");
    // Offset 4 is the table's length and offset 8 its revision; without both, the rule below
    // cannot be applied and the defaults stand.
    if (fadt.count(8) && fadt.count(4)) {
        // The same rule as the interface's: revision 4 with length 268 is used, revision 3 with
        // length 300 is not.
        e.fadtUsed = fadt[8] < 3 || fadt[4] < 300;
        // Indexing a map gives zero for an absent offset, so a table too short for a timer port
        // counts as one without a timer.
        e.facs = fadt[36];
        e.pm1a = fadt[56];
        e.pmTimer = fadt[76];
    }
    // The firmware-table call answers the first table of a signature.
    for (const auto& name : TableFiles(dir))
        if (name.rfind("mcfg", 0) == 0) {
            auto mcfg = IaslFields(dir + "/" + name);
            // Offset 44 is the base address in the first allocation. The loop ends after this file
            // even if the field is absent, since a later MCFG would not be the one answered.
            if (mcfg.count(44)) e.mcfg = true, e.mcfgBase = mcfg[44];
            break;
        }
    return e;
}

// Judged by the exit status alone, so the tests can name the missing tool instead of failing on
// empty fields.
bool IaslAvailable() { return testsupport::RunBounded("iasl -v >/dev/null 2>&1").status == 0; }

// Shared by the firmware-call and root-pointer tests, since both paths must give the same fields.
// A failed ASSERT leaves only this helper; the calling test goes on.
void ExpectFadt(const CACPIInterface& acpi, const Expected& e) {
    if (!e.fadtUsed) {
        // An unused table leaves the address at its unknown value, not at whatever iasl printed.
        EXPECT_EQ(acpi.facsAddress, 0xFFFFFFFFu);
        EXPECT_EQ(acpi.pmTimer, nullptr);
        return;
    }
    EXPECT_EQ(acpi.facsAddress, e.facs);
    EXPECT_EQ(acpi.pm1aEventBlock, e.pm1a);
    // A port of zero means that the table declares no PM timer, so no timer object may exist.
    if (e.pmTimer) {
        ASSERT_NE(acpi.pmTimer, nullptr);
        EXPECT_EQ(acpi.pmTimer->GetPort(), e.pmTimer);
        EXPECT_EQ(ZARVOSDK::GetInstance()->FindACPITimer(), acpi.pmTimer) << "the root keeps the timer";
    } else {
        EXPECT_EQ(acpi.pmTimer, nullptr);
    }
}

TEST(AcpiTables, FirmwareTableCallAgreesWithIasl) {
    ASSERT_TRUE(IaslAvailable()) << "acpica-tools (scripts/setup.sh) is missing";
    auto dirs = MachineDirs();
    ASSERT_FALSE(dirs.empty());
    for (const auto& dir : dirs) {
        SCOPED_TRACE(dir);
        Expected e = FromIasl(dir);
        ASSERT_TRUE(e.fadtUsed || e.facs == 0) << "iasl gave no FADT fields";
        // A fresh machine for each folder, with the default environment, in which the
        // firmware-table call is available.
        SimMachine sim("{}", ProfileFiles(dir, true));
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        ASSERT_TRUE(sim.StartDriver()) << sim.Error();
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        ASSERT_TRUE(root->CreatePCIInterface());
        ASSERT_TRUE(root->CreateACPIInterface(0, 0, kAllFlags));
        CACPIInterface* acpi = root->GetACPIInterface();
        ASSERT_NE(acpi, nullptr);
        ExpectFadt(*acpi, e);
        EXPECT_EQ(acpi->rsdp, nullptr) << "the physical-memory path is not tried";
        EXPECT_EQ(acpi->esdt, nullptr);
        CPCIExpressRegisterSpace* ecam = root->GetPCIInterface()->GetExpressConfigSpace();
        // A window needs a nonzero base below 4 GiB: 0xE0000000 gives one, 0x3E0000000 does not.
        if (e.mcfg && e.mcfgBase && e.mcfgBase < (1ull << 32)) {
            ASSERT_NE(ecam, nullptr);
            EXPECT_EQ(uint32_t(ecam->GetBase()), e.mcfgBase);
        } else {
            EXPECT_EQ(ecam, nullptr);
        }
    }
}

// Windows XP has no firmware-table call: the tables are found through the
// root pointer in the BIOS area.
TEST(AcpiTables, RootPointerInMemoryAgreesWithIasl) {
    ASSERT_TRUE(IaslAvailable());
    for (const auto& dir : MachineDirs()) {
        SCOPED_TRACE(dir);
        Expected e = FromIasl(dir);
        // Version 5.1 takes away the firmware-table call, and "acpi_tables" places the same tables
        // in physical memory for the search to find.
        SimMachine sim(R"({"environment": {"major": 5, "minor": 1, "build": 2600, "arch": "x86"},
                           "memory": {"acpi_tables": true}})",
                       ProfileFiles(dir, true));
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        ASSERT_TRUE(sim.StartDriver()) << sim.Error();
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        ASSERT_TRUE(root->CreatePCIInterface());
        ASSERT_TRUE(root->CreateACPIInterface(0, 0, kAllFlags));
        CACPIInterface* acpi = root->GetACPIInterface();
        ASSERT_NE(acpi->rsdp, nullptr);
        EXPECT_EQ(std::memcmp(acpi->rsdp, "RSD PTR ", 8), 0);
        // The path runs from the root pointer to the RSDT and on to the FADT, so each stage is
        // checked before the fields that depend on it.
        ASSERT_NE(acpi->rsdt, nullptr);
        EXPECT_EQ(std::memcmp(acpi->rsdt, "RSDT", 4), 0);
        ExpectFadt(*acpi, e);
        EXPECT_EQ(root->GetPCIInterface()->GetExpressConfigSpace(), nullptr) << "this path never sets up ECAM";
    }
}

// The kernel's name of a table file: its signature, with the instance
// number when a signature repeats ("SSDT1", "SSDT2").
std::string KernelTableName(const std::string& file) {
    // Drops ".dat" and raises the case: "ssdt1.dat" becomes "SSDT1".
    std::string name = file.substr(0, file.size() - 4);
    // toupper() is undefined for negative values, which a plain char can have, hence the cast.
    for (char& c : name) c = char(toupper(static_cast<unsigned char>(c)));
    return name;
}

// Each machine's tables as the kernel exports them
// (/sys/firmware/acpi/tables, with its dynamic and data folders beside),
// the host bridge as its configuration file and the PM timer's port in a
// /dev/port file, read by the host machine in a private mount namespace:
// the FADT fields, the PM timer and the MCFG window agree with what iasl
// prints for the same bytes.
TEST(AcpiTables, HostKernelFilesAgreeWithIasl) {
    const std::string why = testsupport::KernelNamespaceUnavailable();
    // An environment that cannot make the namespace skips the test, while a missing iasl fails it.
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(IaslAvailable()) << "acpica-tools (scripts/setup.sh) is missing";
    // Appended byte by byte because a C string would end at the first zero. These are the first 12
    // bytes of kHostBridge, padded below to the 256 bytes of a conventional configuration space.
    std::string bridge;
    for (unsigned v : {0x86u, 0x80u, 0x00u, 0x29u, 0x06u, 0x00u, 0x90u, 0x20u, 0x02u, 0x00u, 0x00u, 0x06u})
        bridge += char(v);
    bridge.resize(256, '\0');
    for (const auto& dir : MachineDirs()) {
        SCOPED_TRACE(dir);
        const Expected e = FromIasl(dir);
        const std::vector<std::string> files = TableFiles(dir);
        // The function run in the namespace only fills in texts by key; they are compared with
        // iasl's values after it has returned.
        testsupport::Answers a;
        std::string error;
        ASSERT_TRUE(testsupport::InKernelNamespace(
            [&](const testsupport::KernelTree& tree, testsupport::Answers& out) {
                for (const auto& f : files)
                    tree.CopyTestData("/sys/firmware/acpi/tables/" + KernelTableName(f),
                                      "acpi/" + dir.substr(dir.rfind('/') + 1) + "/" + f);
                // This file and the next lie in subfolders and are no tables of the machine. If
                // the enumeration went into the folders, the count in "tables" would exceed the
                // number of files.
                tree.Write("/sys/firmware/acpi/tables/dynamic/SSDT99", std::string(64, 'x'));
                tree.Write("/sys/firmware/acpi/tables/data/BERT", std::string(64, 'x'));
                tree.Write("/sys/bus/pci/devices/0000:00:00.0/config", bridge);
                // An offset in /dev/port is a port number, so the counter's four bytes go at the
                // timer's port. The length is given because the last byte is zero.
                if (e.pmTimer) tree.WriteAt("/dev/port", e.pmTimer, std::string("\x21\x43\x65\x00", 4));
                auto host = machine::MakeHost();
                host->env.isRoot = true;
                host->env.tempDir = tree.TempDir();
                // The number spells "ACPI", the provider of the firmware-table call. This has to
                // happen before the host is moved away in the next statement.
                out["tables"] = std::to_string(host->firmware->Enumerate(0x41435049).size());
                machine::SetCurrent(std::move(host));
                // Services and root are reset once the new machine is current, so that nothing an
                // earlier test set up is used with this host.
                win32::testing::ResetServices();
                ZARVOSDK::DeleteInstance();
                CKMDriver* driver = testsupport::StartDriver(tree.TempDir() + "/", &error);
                if (!driver) throw std::runtime_error(error);
                ZARVOSDK* root = ZARVOSDK::GetInstance();
                root->SetDriver(driver);
                // If either interface cannot be created no "facs" answer is written, which the
                // check after the call reports.
                if (root->CreatePCIInterface() && root->CreateACPIInterface(0, 0, kAllFlags)) {
                    CACPIInterface* acpi = root->GetACPIInterface();
                    out["facs"] = std::to_string(acpi->facsAddress);
                    out["pm1a"] = std::to_string(acpi->pm1aEventBlock);
                    out["timer"] = acpi->pmTimer ? std::to_string(acpi->pmTimer->GetPort()) : "none";
                    CPCIExpressRegisterSpace* ecam = root->GetPCIInterface()->GetExpressConfigSpace();
                    out["ecam"] = ecam ? std::to_string(uint32_t(ecam->GetBase())) : "none";
                }
                // The root was given the driver, so it is deleted before the driver stops; the
                // machine goes last because both work on it.
                ZARVOSDK::DeleteInstance();
                testsupport::StopDriver(driver);
                machine::SetCurrent(nullptr);
            },
            &a, &error))
            << error;
        EXPECT_EQ(a["tables"], std::to_string(files.size())) << "one table per file, the folders left out";
        ASSERT_TRUE(a.count("facs")) << "no ACPI interface";
        if (e.fadtUsed) {
            EXPECT_EQ(a["facs"], std::to_string(e.facs));
            EXPECT_EQ(a["pm1a"], std::to_string(e.pm1a));
            EXPECT_EQ(a["timer"], e.pmTimer ? std::to_string(e.pmTimer) : "none");
        }
        // The same window rule as for the firmware-table call, since the kernel's files stand
        // behind that call here.
        const bool ecam = e.mcfg && e.mcfgBase && e.mcfgBase < (1ull << 32);
        EXPECT_EQ(a["ecam"], ecam ? std::to_string(e.mcfgBase) : "none");
    }
}

}  // namespace
