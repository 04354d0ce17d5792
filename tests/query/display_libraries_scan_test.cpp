// A whole scan on a simulated machine whose AMD and NVIDIA boards come with
// their vendors' display libraries: the libraries are loaded from the system
// directory, each adapter gets one display monitor per API that answers,
// the libraries are released at the end, and the report is the one the
// same machine gives without them.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/local_info_parser.h"
#include "app/report.h"
#include "platform/machine/display_libraries.h"
#include "platform/machine/machine.h"
#include "sdk/core/root.h"
#include "sdk/display/display_adapter.h"
#include "sdk/hwmon/display_api_monitor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/pci/fixture.h"
#include "tests/support/report_machine.h"

namespace {

const char* kLibraries = R"("display_libraries": {
    "adl": {"adapters": [{"index": 0, "location": [3, 0, 0], "name": "AMD Radeon RX 5700 XT",
                          "pmlog_support": [1, 2, 8, 21, 23], "pmlog": {"1": 1905, "2": 875, "8": 61, "21": 1150, "23": 180},
                          "memory_bytes": 8589934592, "core": [40, 64, 64]}]},
    "nvapi": {"gpus": [{"name": "GeForce RTX 2080 Ti", "ids": ["0x1E0710DE", "0x12AD10DE", 161, "0x1E07"], "bus": 1,
                        "temperature": 55, "fans": [1450], "utilization": [20], "memory_kb": [11534336, 10485760],
                        "clocks": {"0": 1350000, "4": 7000000}, "rops": 88, "shaders": 4352}]}})";

std::string Dump() {
    return pcitest::DumpText({
        pcitest::FunctionSpace("00:00.0", 0x3E308086, 0x06000007),
        pcitest::FunctionSpace("01:00.0", 0x1E0710DE, 0x030000A1).Set(0x04, 0x00100007).Set(0x2C, 0x12AD10DE),
        pcitest::FunctionSpace("03:00.0", 0x731F1002, 0x030000C1).Set(0x04, 0x00100007).Set(0x2C, 0x57011002),
    });
}

struct ScanResult {
    std::string report;
    std::set<std::pair<int, int>> monitors;  // adapter device id, API id
    std::vector<std::string> log;
};

ScanResult ScanWith(const std::string& members) {
    ScanResult out;
    testsupport::ReportMachine m;
    std::ofstream(m.Dir() + "/lspci.txt") << Dump();
    if (!m.Load(members)) return out;
    CLocalInfoParser q;
    int code = 0;
    EXPECT_TRUE(q.Init(&code)) << code;
    EXPECT_EQ(q.Scan(&code), 1);
    if (CHardwareMonitorInterface* hwmon = ZARVOSDK::GetInstance()->GetHardwareMonitorInterface()) {
        CTListIterator<CHardwareMonitor> it(hwmon->monitors);
        for (CHardwareMonitor* mon = it.First(); mon; mon = it.Next()) {
            if (mon->monitorType != MONITOR_DISPLAY) continue;
            auto* display = static_cast<CDisplayAPIHardwareMonitor*>(mon);
            out.monitors.insert({display->adapter->GetDeviceID(), mon->monitorId});
        }
    }
    std::vector<char> text(REPORT_BUFFER_SIZE, 0);
    kelo::BuildReportText(q, text.data(), REPORT_BUFFER_SIZE);
    out.report = text.data();
    q.Close();
    if (machine::Current().displayLibraries) out.log = machine::Current().displayLibraries->log;
    return out;
}

TEST(DisplayLibrariesScan, EachAnsweringAPIGetsItsMonitorAndTheReportStays) {
    const ScanResult with = ScanWith(kLibraries);
    const ScanResult without = ScanWith("");
    ASSERT_FALSE(with.report.empty());
    // The direct-I/O APIs answer no reading for these boards (no register
    // files), the libraries do.
    EXPECT_EQ(with.monitors, (std::set<std::pair<int, int>>{{0x731F, DISPLAYAPI_ADL}, {0x1E07, DISPLAYAPI_NVAPI}}));
    EXPECT_TRUE(without.monitors.empty());
    EXPECT_EQ(with.report, without.report);
    // Both libraries from the system directory only, and let go at the end.
    std::vector<std::string> loader;
    for (const std::string& line : with.log)
        if (line.rfind("LoadLibrary", 0) == 0 || line.rfind("FreeLibrary", 0) == 0) loader.push_back(line);
    EXPECT_EQ(loader, (std::vector<std::string>{"LoadLibraryExA(nvapi.dll, flags 0x800)",
                                                "LoadLibraryExA(atiadlxx.dll, flags 0x800)",
                                                "FreeLibrary(atiadlxx.dll, flags 0x0)",
                                                "FreeLibrary(nvapi.dll, flags 0x0)"}));
    EXPECT_NE(std::find(with.log.begin(), with.log.end(), "0xD22BDD7E unload()"), with.log.end());
    EXPECT_NE(std::find(with.log.begin(), with.log.end(), "ADL_Main_Control_Destroy()"), with.log.end());
}

}  // namespace
