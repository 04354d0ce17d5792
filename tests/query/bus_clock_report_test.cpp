// The bus clock and the DRAM clock in the report of a whole scan: a Core
// i7-920 on an X58 board with three DDR3 modules, made of public dumps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "tests/support/report_machine.h"

namespace {

// The Core i7-900 datasheet's base clock: 133.33 MHz, which the part's
// local APIC timer counts at. No dump says it; the machine is told.
constexpr double kBaseClockMhz = 400.0 / 3;
// The part's maximum non-turbo ratio: 20 x 133.33 = 2666.67 MHz, the rate
// of its time-stamp counter.
constexpr int kMaxNonTurboRatio = 20;

// The driver measures the timer in hundredths of a power-management tick
// (3.579545 MHz / 100, half of it either way), the report prints one
// decimal: a value `times` the bus clock is that close to the truth.
double Tolerance(double times) { return 3.579545 / 100.0 / 2 * times + 0.05 + 1e-6; }

// One byte of a function's configuration space in the text of `lspci -x`:
// the dump as the board gave it, read here without the simulated machine.
int ConfigByte(const std::string& dump, const std::string& function, int offset) {
    std::istringstream in(dump);
    std::string line;
    bool inFunction = false;
    char row[8];
    std::snprintf(row, sizeof row, "%02x:", offset & 0xF0);
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != ' ' && line.find(": ") != 2 && line.find(": ") != 3) {
            inFunction = line.rfind(function + " ", 0) == 0;
            continue;
        }
        if (!inFunction || line.rfind(row, 0) != 0) continue;
        return static_cast<int>(std::strtoul(line.substr(std::strlen(row) + 1 + 3 * (offset & 0xF), 2).c_str(), nullptr, 16));
    }
    return -1;
}

std::string TestDataText(const std::string& relative) {
    std::ifstream in(std::string(KELO_TESTDATA_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

double Mhz(const std::string& value) {
    EXPECT_NE(value.find(" MHz"), std::string::npos) << value;
    return std::atof(value.c_str());
}

// The registers a real part answers that the dump does not list: platform
// id 1 (bits 52:50), the ratio in MSR 0xCE bits 15:8, the current ratio,
// IA32_MISC_ENABLE as firmware leaves it; and the time-stamp rate.
std::string RealPartRegisters() {
    char cpu[256];
    std::snprintf(cpu, sizeof cpu,
                  R"("tsc_mhz": %.6f, "msr": {"0x17": "0x4000000000000", "0xCE": "%d", "0x198": %d, )"
                  R"("0x1A0": "0x850089"})",
                  kBaseClockMhz * kMaxNonTurboRatio, kMaxNonTurboRatio << 8, kMaxNonTurboRatio);
    return cpu;
}

std::string ApicTimer(double mhz) { return R"("apic_timer_mhz": )" + std::to_string(mhz); }

// `cpu` is the members of machine.json's "cpu" object.
std::map<std::string, std::string> ScanX58(const std::string& cpu) {
    testsupport::ReportMachine machine;
    const std::string& dir = machine.Dir();
    mkdir((dir + "/acpi").c_str(), 0700);
    mkdir((dir + "/spd").c_str(), 0700);
    testsupport::CopyTestData("cpuid/libcpuid/intel/x86-64/nehalem/intel-core-i7-cpu-920.test", dir + "/cpuid.txt");
    testsupport::CopyTestData("pci/tree-asus-p6t6", dir + "/lspci.txt");
    // The power-management timer of a board of the same chipset family.
    testsupport::CopyTestData("acpi/server_hp_proliant-dl360-g7_60DCEE46526A/facp.dat", dir + "/acpi/facp.dat");
    // One module per channel.
    testsupport::CopyTestData("spd/memtest86plus_DDR3-M378B5173DB0-CK0.bin", dir + "/spd/50.bin");
    testsupport::CopyTestData("spd/memtest86plus_DDR3-M378B5173DB0-CK0.bin", dir + "/spd/52.bin");
    testsupport::CopyTestData("spd/memtest86plus_DDR3-9905403-440.A00LF.bin", dir + "/spd/54.bin");
    if (!machine.Load(R"("cpu": {)" + cpu + "}")) return {};
    return machine.ScanReport();
}

// The bus clock is the APIC timer's, measured; the DRAM clock is that times
// the memory controller's ratio. Worked out from the dump's registers by the
// datasheet: MC_DIMM_CLK_RATIO_STATUS (uncore device 3 function 4, offset
// 0x50) bits 4:0 give the DDR transfer rate in base clocks, the DRAM clock
// is half of it; the QPI physical layer's register 0x50 bits 6:0 give the
// QPI link clock in base clocks.
struct UncoreRatios {
    int qclk;  // DDR transfers per base clock
    int qpi;   // QPI link clock per base clock
};
UncoreRatios DumpRatios() {
    const std::string dump = TestDataText("pci/tree-asus-p6t6");
    return {ConfigByte(dump, "ff:03.4", 0x50) & 0x1F, ConfigByte(dump, "ff:02.1", 0x50) & 0x7F};
}

TEST(BusClockReport, X58MachineReportsTheBusClockAndTheControllersDramClock) {
    const auto [qclkRatio, qpiRatio] = DumpRatios();
    ASSERT_EQ(qclkRatio, 8);  // DDR3-1066, the part's top official speed
    ASSERT_EQ(qpiRatio, 18);  // 2400 MHz: the i7-920's 4.8 GT/s link
    auto report = ScanX58(ApicTimer(kBaseClockMhz) + ", " + RealPartRegisters());
    ASSERT_TRUE(report.count("BusFrequency"));
    ASSERT_TRUE(report.count("MemoryFrequency"));
    EXPECT_NEAR(Mhz(report["BusFrequency"]), kBaseClockMhz, Tolerance(1));
    EXPECT_NEAR(Mhz(report["MemoryFrequency"]), kBaseClockMhz * qclkRatio / 2, Tolerance(qclkRatio / 2.0));
    EXPECT_NEAR(Mhz(report["Processor0_RatedBusFrequency"]), kBaseClockMhz * qpiRatio, Tolerance(qpiRatio));
    EXPECT_EQ(report["MemoryType"], "DDR3");
    EXPECT_EQ(report["MemoryChannels"], "3");
    // No module runs above the clock its SPD allows.
    for (int i = 0; i < 3; ++i) {
        const std::string key = "SPDModule" + std::to_string(i) + "_MaxFrequency";
        ASSERT_TRUE(report.count(key)) << key;
        EXPECT_LE(Mhz(report["MemoryFrequency"]), Mhz(report[key])) << key;
    }
}

// Without the timer's clock the machine has no APIC timer to measure; the
// part's own fallback, the time-stamp rate over the maximum non-turbo
// ratio, still gives the bus clock a real part gives.
TEST(BusClockReport, WithoutTheApicTimerTheTimeStampRateGivesTheBusClock) {
    auto report = ScanX58(RealPartRegisters());
    ASSERT_TRUE(report.count("BusFrequency"));
    EXPECT_NEAR(Mhz(report["BusFrequency"]), kBaseClockMhz, 0.05 + 1e-3);
    EXPECT_NEAR(Mhz(report["MemoryFrequency"]), kBaseClockMhz * 4, 0.05 * 4 + 1e-3);
}

// The machine as the README's users put it together: the dump and the
// timer's clock, nothing else. No register gives the ratio, so every pass of
// a processor measures its clocks again, holding the library lock for a
// whole measurement window. The bus-clock pass, which the application's
// refresh turns off after the scan, counts the APIC timer all the same; it
// once lost the lock to a processor pass in a third of the runs, as the
// threads happened to be scheduled, so a few runs are made.
TEST(BusClockReport, WithoutTheRatioRegistersTheApicTimerStillGivesTheClocks) {
    constexpr double kTimerMhz = 133.33;
    const auto [qclkRatio, qpiRatio] = DumpRatios();
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        auto report = ScanX58(ApicTimer(kTimerMhz));
        ASSERT_TRUE(report.count("BusFrequency"));
        ASSERT_TRUE(report.count("MemoryFrequency"));
        ASSERT_TRUE(report.count("Processor0_RatedBusFrequency"));
        EXPECT_NEAR(Mhz(report["BusFrequency"]), kTimerMhz, Tolerance(1));
        EXPECT_NEAR(Mhz(report["MemoryFrequency"]), kTimerMhz * qclkRatio / 2, Tolerance(qclkRatio / 2.0));
        EXPECT_NEAR(Mhz(report["Processor0_RatedBusFrequency"]), kTimerMhz * qpiRatio, Tolerance(qpiRatio));
    }
}

}  // namespace
