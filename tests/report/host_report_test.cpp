// One machine's files reported twice: laid out as the kernel lays them out
// and read by the host machine in a private mount namespace, and loaded as
// the same machine simulated. Apart from what only the host knows (its own
// clock), the two reports hold the same fields.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/local_info_parser.h"
#include "app/report.h"
#include "platform/machine/machine.h"
#include "platform/upload/upload_service.h"
#include "platform/win32/services.h"
#include "sdk/core/root.h"
#include "tests/support/kernel_namespace.h"
#include "tests/support/processor_runner.h"
#include "tests/support/report_machine.h"
#include "tests/support/smbios_dumps.h"

namespace {

std::string ScanText() {
    CLocalInfoParser q;
    int code = 0;
    std::string text;
    if (!q.Init(&code)) return "Init failed: " + std::to_string(code);
    if (q.Scan(&code) == 1) {
        std::vector<char> buffer(REPORT_BUFFER_SIZE, 0);
        kelo::BuildReportText(q, buffer.data(), REPORT_BUFFER_SIZE);
        text = buffer.data();
    }
    q.Close();
    return text;
}

std::map<std::string, std::string> Fields(const std::string& text) {
    std::vector<kelo::upload::ReportField> fields;
    EXPECT_TRUE(kelo::upload::ParseReport(text.c_str(), fields)) << text;
    return {fields.begin(), fields.end()};
}

// One logical processor's block of the dump: its leaves and subleaves.
std::string ProcessorBlock(machine::CpuFacility& cpu, int n) {
    std::string dump;
    char line[128];
    snprintf(line, sizeof line, "------[ CPUID Registers / Logical CPU #%d ]------\n", n);
    dump += line;
    for (uint32_t range : {0u, 0x80000000u}) {
        machine::CpuidRegs top;
        if (!cpu.Cpuid(n, range, 0, &top)) continue;
        const uint32_t last = std::min(top.eax, range + 0x40);
        for (uint32_t leaf = range; leaf <= last; ++leaf) {
            const bool subleaves = leaf == 4 || leaf == 7 || leaf == 0xB || leaf == 0xD || leaf == 0xF ||
                                   leaf == 0x10 || leaf == 0x12 || leaf == 0x14 || leaf == 0x17 || leaf == 0x18 ||
                                   leaf == 0x1F || leaf == 0x8000001D || leaf == 0x80000020;
            for (uint32_t sub = 0; sub < (subleaves ? 16u : 1u); ++sub) {
                machine::CpuidRegs r;
                if (!cpu.Cpuid(n, leaf, sub, &r)) continue;
                if (subleaves)
                    snprintf(line, sizeof line, "CPUID %08X: %08X-%08X-%08X-%08X [SL %02X]\n", leaf, r.eax, r.ebx,
                             r.ecx, r.edx, sub);
                else
                    snprintf(line, sizeof line, "CPUID %08X: %08X-%08X-%08X-%08X\n", leaf, r.eax, r.ebx, r.ecx, r.edx);
                dump += line;
            }
        }
    }
    return dump;
}

// The processors of this host as an identification dump in the public
// collections' text layout, so that the simulated machine runs the same
// processor the host machine does. Each processor's leaves are read on a
// thread bound to it, where the host machine runs the instruction in
// place, instead of on a fresh thread for every leaf (thousands of them,
// each waiting for its processor on a busy machine).
std::string HostProcessorDump() {
    auto host = machine::MakeHost();
    machine::CpuFacility& cpu = *host->cpu;
    std::string dump;
    for (int n = 0; n < cpu.LogicalCount(); ++n) {
        std::string block;
        auto read = [&] { block = ProcessorBlock(cpu, n); };
        if (!cputest::OnProcessor(n, read)) read();
        dump += block;
    }
    return dump;
}

// Fields the host measures with its own clock.
bool Measured(const std::string& key) {
    for (const char* part : {"Clock", "Frequency"})
        if (key.find(part) != std::string::npos) return true;
    return false;
}

TEST(HostReport, FilesOfAMachineReportAsTheSameMachineSimulated) {
    const std::string why = testsupport::KernelNamespaceUnavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    // A desktop board's PCI tree and an SMBIOS table, both public dumps, and
    // a laptop battery's uevent.
    const std::string battery =
        "POWER_SUPPLY_NAME=BAT0\nPOWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_PRESENT=1\n"
        "POWER_SUPPLY_STATUS=Discharging\nPOWER_SUPPLY_ENERGY_FULL_DESIGN=50000000\n"
        "POWER_SUPPLY_ENERGY_FULL=42000000\nPOWER_SUPPLY_ENERGY_NOW=21000000\n"
        "POWER_SUPPLY_VOLTAGE_NOW=12450000\nPOWER_SUPPLY_MANUFACTURER=SANYO\nPOWER_SUPPLY_MODEL_NAME=42T4861\n";
    const std::string lspci = testsupport::TestDataBytes("pci/tree-asus-p6t6");
    const std::string blob = testsupport::TestDataBytes("smbios/dmidecode-rs_abc.dat");
    ASSERT_GT(blob.size(), 8u);
    const smbios_test::Dump d = smbios_test::DumpOfRawBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
    const std::string processors = HostProcessorDump();

    testsupport::ReportMachine simulated;
    std::ofstream(simulated.Dir() + "/lspci.txt") << lspci;
    std::ofstream(simulated.Dir() + "/smbios.bin", std::ios::binary) << blob;
    std::ofstream(simulated.Dir() + "/cpuid.txt") << processors;
    mkdir((simulated.Dir() + "/power_supply").c_str(), 0700);
    mkdir((simulated.Dir() + "/power_supply/BAT0").c_str(), 0700);
    std::ofstream(simulated.Dir() + "/power_supply/BAT0/uevent") << battery;
    ASSERT_TRUE(simulated.Load());
    const machine::Environment environment = machine::Current().env;
    const std::map<std::string, std::string> expected = simulated.ScanReport();
    ZARVOSDK::DeleteInstance();
    machine::SetCurrent(nullptr);

    testsupport::Answers a;
    std::string error;
    ASSERT_TRUE(testsupport::InKernelNamespace(
        [&](const testsupport::KernelTree& tree, testsupport::Answers& out) {
            testsupport::LayLspciDump(tree, lspci);
            smbios_test::LayKernelTables(tree, d);
            tree.Write("/sys/class/power_supply/BAT0/uevent", battery);
            tree.Write("/sys/class/power_supply/AC/uevent", "POWER_SUPPLY_NAME=AC\nPOWER_SUPPLY_TYPE=Mains\n");
            auto host = machine::MakeHost();
            // The operating system's side as the simulated machine has it:
            // the reports are to differ by their hardware alone.
            host->env = environment;
            host->env.tempDir = tree.TempDir();
            machine::SetCurrent(std::move(host));
            win32::testing::ResetServices();
            ZARVOSDK::DeleteInstance();
            out["report"] = ScanText();
            ZARVOSDK::DeleteInstance();
            win32::testing::ResetServices();
            machine::SetCurrent(nullptr);
        },
        &a, &error))
        << error;
    const std::map<std::string, std::string> got = Fields(a["report"]);
    ASSERT_GT(got.size(), 20u) << a["report"];
    std::set<std::string> keys;
    for (const auto& [k, v] : expected) keys.insert(k);
    for (const auto& [k, v] : got) keys.insert(k);
    size_t compared = 0;
    for (const std::string& key : keys) {
        if (Measured(key)) continue;
        auto e = expected.find(key), g = got.find(key);
        EXPECT_TRUE(e != expected.end() && g != got.end() && e->second == g->second)
            << key << ": simulated " << (e == expected.end() ? "(absent)" : "\"" + e->second + "\"") << ", host "
            << (g == got.end() ? "(absent)" : "\"" + g->second + "\"");
        ++compared;
    }
    EXPECT_GT(compared, 20u);
    for (const char* key : {"MainboardModel", "NorthbridgeModel", "SouthbridgeModel", "MemoryType", "Battery0_DesignCapacity"})
        EXPECT_EQ(got.count(key), 1u) << key;
}

}  // namespace
