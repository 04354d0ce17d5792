// The AMD display library API against the scripted library of a simulated
// machine: matching and naming, the PMLog sessions and records of the two
// newest generations, the Overdrive readings, the loader and release order
// in the library's call log, and the library's bad answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/machine/display_libraries.h"
#include "platform/machine/machine.h"
#include "tests/display/display_machine.h"
#include "tests/pci/fixture.h"
#include "tests/support/sim_machine.h"

namespace {

using displaytest::Board;
using displaytest::FindAPI;

pcitest::FunctionSpace Radeon(const char* at, int device, int revision) {
    return pcitest::FunctionSpace(at, static_cast<uint32_t>(device) << 16 | 0x1002, 0x030000u << 8 | revision)
        .Set(0x04, 0x00100007);
}

// A Navi 10 (0x731F rev C1) at 03:00.0 and a Vega 10 (0x687F rev C3) at
// 04:00.0, as the library lists them, with their PMLog sensors.
const char* kTwoBoards = R"("display_libraries": {"adl": {"adapters": [
    {"index": 0, "location": [3, 0, 0], "name": "AMD Radeon RX 5700 XT", "core": [40, 64, 64],
     "pmlog_support": [1, 2, 3, 8, 9, 21, 23], "pmlog": {"1": 1905, "2": 875, "3": 1400, "8": 61, "9": 70, "21": 1150, "23": 180},
     "memory_bytes": 8589934592},
    {"index": 1, "location": [4, 0, 0], "name": "Radeon RX Vega", "core": [56, 64, 64],
     "pmlog_support": [1, 8, 17], "pmlog": {"1": 1471, "8": 58, "17": 210}}]}})";

std::string TwoBoardDump() { return pcitest::DumpText({Radeon("03:00.0", 0x731F, 0xC1), Radeon("04:00.0", 0x687F, 0xC3)}); }

machine::DisplayLibraries& Libraries() { return *machine::Current().displayLibraries; }

std::vector<std::string> LogWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : Libraries().log)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

float Temperature(CDisplayAPI* api, CDisplayAdapter* a, int channel) {
    float t = -1000;
    return api->GetTemperature(a, channel, &t) ? t : -1000;
}

struct AdlBoard {
    explicit AdlBoard(const std::string& dump = TwoBoardDump(), const std::string& libraries = kTwoBoards)
        : board(Board::FromText(dump, "", libraries)) {
        if (!board->Ready()) return;
        display = board->Create(DISPLAY_FLAG_VENDOR_LIBRARIES);
        if (display) adl = FindAPI(display, DISPLAYAPI_ADL);
    }
    CDisplayAdapter* At(int bus) { return display ? display->FindAdapterByLocation(bus, 0, 0) : nullptr; }
    std::unique_ptr<Board> board;
    CDisplayInterface* display = nullptr;
    CDisplayAPI* adl = nullptr;
};

TEST(AdlDisplayAPI, MatchesAndNamesTheLibrarysAdapters) {
    AdlBoard b;
    ASSERT_NE(b.adl, nullptr);
    EXPECT_STREQ(b.adl->GetName(), "AMD ADL");
    CDisplayAdapter* navi = b.At(3);
    CDisplayAdapter* vega = b.At(4);
    ASSERT_TRUE(navi && vega);
    EXPECT_EQ(navi->GetAPIIndex(b.adl), 0);
    EXPECT_EQ(vega->GetAPIIndex(b.adl), 1);
    EXPECT_STREQ(navi->GetName(), "AMD Radeon RX 5700 XT");
    // The library names both Vega 10 boards alike; revision C3 is the 56.
    EXPECT_STREQ(vega->GetName(), "AMD Radeon RX Vega 56");
    EXPECT_EQ(navi->renderOutputUnits, 64);
    EXPECT_EQ(navi->shaderUnits, 2560);
    EXPECT_EQ(vega->shaderUnits, 3584);
    // The first API that answers the memory size wins: the direct-I/O API
    // knows none for these chips, the library does.
    EXPECT_EQ(navi->memorySize, 8192);
    // The loader was asked for the system directory only.
    EXPECT_EQ(LogWith("LoadLibraryExA").front(), "LoadLibraryExA(atiadlxx.dll, flags 0x800)");
}

TEST(AdlDisplayAPI, PMLogSessionsAndRecordsFeedTheNewestChips) {
    AdlBoard b;
    ASSERT_NE(b.adl, nullptr);
    CDisplayAdapter* navi = b.At(3);
    CDisplayAdapter* vega = b.At(4);
    ASSERT_EQ(navi->kind, 0x2160003);
    ASSERT_EQ(vega->kind, 0x2150100);
    // Vega: a session on its desktop device with the supported sensors.
    EXPECT_EQ(LogWith("ADL2_Adapter_PMLog_Start"),
              std::vector<std::string>{"ADL2_Adapter_PMLog_Start(adapter 1, 3 sensors, rate 1000, device of the adapter)"});
    EXPECT_EQ(Temperature(b.adl, vega, 0), 58.0f);
    float v = 0, spare;
    int unit = 0;
    ASSERT_EQ(b.adl->GetPower(vega, 0, &v, &unit), 1);
    EXPECT_EQ(v, 210.0f);
    EXPECT_EQ(unit, 0);
    // The library keeps the shared record current by itself.
    std::vector<uint32_t>& shared = Libraries().adl.adapters[1].shared;
    auto at = std::find(shared.begin() + 4, shared.end(), 8u);
    ASSERT_NE(at, shared.end());
    at[1] = 64;
    EXPECT_EQ(Temperature(b.adl, vega, 0), 64.0f);
    EXPECT_EQ(Temperature(b.adl, vega, 1), -1000);  // sensor 9 is not in the record
    // Navi: the query record, new only after Update.
    EXPECT_EQ(Temperature(b.adl, navi, 0), 61.0f);
    EXPECT_EQ(Temperature(b.adl, navi, 1), 70.0f);
    ASSERT_EQ(b.adl->GetVoltage(navi, 0, &v), 1);
    EXPECT_FLOAT_EQ(v, 1.15f);
    ASSERT_EQ(b.adl->GetGraphicsClock(navi, 2, &v, &spare, &spare), 1);  // any level: the current clock
    EXPECT_EQ(v, 1905.0f);
    ASSERT_EQ(b.adl->GetMemoryClock(navi, -1, &v, &spare, &spare), 1);
    EXPECT_EQ(v, 875.0f);
    ASSERT_EQ(b.adl->GetProcessorClock(navi, -1, &v, &spare, &spare), 1);
    EXPECT_EQ(v, 1400.0f);
    ASSERT_EQ(b.adl->GetPower(navi, 0, &v, &unit), 1);
    EXPECT_EQ(v, 180.0f);
    Libraries().adl.adapters[0].pmlog[8] = 75;
    EXPECT_EQ(Temperature(b.adl, navi, 0), 61.0f);
    EXPECT_EQ(b.adl->Update(navi), 1);
    EXPECT_EQ(Temperature(b.adl, navi, 0), 75.0f);
    EXPECT_EQ(b.adl->Update(vega), 0);  // the shared record needs no refresh
}

// The same adapter on each path: the kind decides, exactly.
TEST(AdlDisplayAPI, TheKindAloneChoosesPMLogOrOverdrive) {
    const std::string libraries = R"("display_libraries": {"adl": {"adapters": [
        {"index": 0, "location": [3, 0, 0], "temperature": 44000, "pmlog_support": [8], "pmlog": {"8": 61}}]}})";
    AdlBoard b(pcitest::DumpText({Radeon("03:00.0", 0x731F, 0xC1)}), libraries);
    ASSERT_NE(b.adl, nullptr);
    CDisplayAdapter* a = b.At(3);
    struct Case {
        int kind;
        float temperature;
    };
    const Case cases[] = {
        // kind      temperature
        {0x2150100, 61}, {0x2160003, 61}, {0x2170003, 61},
        {0x2150000, 44}, {0x2160000, 44}, {0x2160004, 44}, {0x2170103, 44}, {0x2000000, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        a->kind = c.kind;
        EXPECT_EQ(Temperature(b.adl, a, 0), c.temperature);
    }
}

TEST(AdlDisplayAPI, OverdriveReadingsOfAnOlderChip) {
    const std::string libraries = R"("display_libraries": {"adl": {"adapters": [
        {"index": 5, "location": [1, 0, 0], "name": "AMD Radeon (TM) R7 Graphics", "temperature": 50000, "fan": 1200,
         "activity": [72000, 80000, 1100, 37], "levels": [[30000, 15000], [72000, 80000]], "power": 600,
         "memory_bytes": 2147483648}]}})";
    AdlBoard b(pcitest::DumpText({Radeon("01:00.0", 0x130F, 0)}), libraries);
    ASSERT_NE(b.adl, nullptr);
    CDisplayAdapter* a = b.At(1);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->kind, 0x2120000);
    ASSERT_EQ(a->temperatureOffset, 42.0f);
    EXPECT_EQ(Temperature(b.adl, a, 0), 92.0f);  // 50 degrees read low by the diode's offset
    EXPECT_EQ(Temperature(b.adl, a, 1), -1000);
    float v = 0, spare;
    EXPECT_EQ(b.adl->GetFanSpeed(a, 0, &v), 1);
    EXPECT_EQ(v, 1200.0f);
    EXPECT_EQ(b.adl->GetFanSpeed(a, 1, &v), 0);
    EXPECT_EQ(b.adl->GetLoad(a, 0, &v), 1);
    EXPECT_EQ(v, 37.0f);
    EXPECT_EQ(b.adl->GetLoad(a, 1, &v), 0);
    EXPECT_EQ(b.adl->GetGraphicsClock(a, -1, &v, &spare, &spare), 1);
    EXPECT_EQ(v, 720.0f);
    EXPECT_EQ(b.adl->GetMemoryClock(a, 0, &v, &spare, &spare), 1);
    EXPECT_EQ(v, 150.0f);
    EXPECT_EQ(b.adl->GetGraphicsClock(a, 1, &v, &spare, &spare), 1);
    EXPECT_EQ(v, 720.0f);
    EXPECT_EQ(b.adl->GetGraphicsClock(a, 2, &v, &spare, &spare), 0);  // past the level count
    EXPECT_EQ(b.adl->GetProcessorClock(a, -1, &v, &spare, &spare), 0);
    int mb = 0;
    EXPECT_EQ(b.adl->GetMemorySize(a, &mb), 1);
    EXPECT_EQ(mb, 2048);
    // The levels the adapter update asked for.
    EXPECT_FLOAT_EQ(a->GetLevel(0)->clocks.graphics, 300.0f);
    EXPECT_FLOAT_EQ(a->GetLevel(0)->clocks.memory, 150.0f);
    int unit = -1;
    EXPECT_EQ(b.adl->GetPower(a, 0, &v, &unit), 1);
    EXPECT_EQ(v, 2.34375f);
    EXPECT_EQ(unit, 0);
    // The offset belongs to the Overdrive temperature only.
    a->kind = 0x2150100;
    Libraries().adl.adapters[0].pmlog[8] = 50;
    EXPECT_EQ(Temperature(b.adl, a, 0), -1000);  // no PMLog records for this chip
}

TEST(AdlDisplayAPI, VegaFamilyPowerIsAPercentageUpTo510) {
    const std::string libraries = R"("display_libraries": {"adl": {"adapters": [
        {"index": 0, "location": [1, 0, 0], "activity": [0, 0, 1100, 0]}]}})";
    AdlBoard b(pcitest::DumpText({Radeon("01:00.0", 0x15D8, 0)}), libraries);
    ASSERT_NE(b.adl, nullptr);
    CDisplayAdapter* a = b.At(1);
    struct Case {
        int kind, raw;
        float value;
        int unit;
        int ok;
    };
    const Case cases[] = {
        // kind      raw   value      unit ok
        {0x2150001, 300, 300.0f,     1,   1},
        {0x2150001, 510, 510.0f,     1,   1},
        {0x2150001, 600, 2.34375f,   0,   1},
        {0x2140001, 300, 1.171875f,  0,   1},
        {0x2150001, 0,   0,          -1,  0},
        {0x2150001, -5,  0,          -1,  0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        a->kind = c.kind;
        Libraries().adl.adapters[0].power = c.raw;
        float v = 0;
        int unit = -1;
        EXPECT_EQ(b.adl->GetPower(a, 0, &v, &unit), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(unit, c.unit);
    }
}

TEST(AdlDisplayAPI, TheActivityVoltageHoldsOnlyCoreVoltages) {
    const std::string libraries = R"("display_libraries": {"adl": {"adapters": [{"index": 0, "location": [1, 0, 0]}]}})";
    AdlBoard b(pcitest::DumpText({Radeon("01:00.0", 0x6798, 0)}), libraries);
    ASSERT_NE(b.adl, nullptr);
    CDisplayAdapter* a = b.At(1);
    struct Case {
        int mv;
        int ok;
    };
    for (Case c : {Case{100, 0}, Case{101, 1}, Case{1000, 1}, Case{3999, 1}, Case{4000, 0}, Case{-1, 0}}) {
        SCOPED_TRACE(c.mv);
        Libraries().adl.adapters[0].coreVoltage = c.mv;
        float v = 0;
        EXPECT_EQ(b.adl->GetVoltage(a, 0, &v), c.ok);
        if (c.ok) {
            EXPECT_FLOAT_EQ(v, c.mv / 1000.0f);
        }
    }
    float v;
    EXPECT_EQ(b.adl->GetVoltage(a, 1, &v), 0);
}

TEST(AdlDisplayAPI, PMLogStateIsKeptForTheFirst250Indexes) {
    const std::string libraries = R"("display_libraries": {"adl": {"adapters": [
        {"index": 249, "location": [3, 0, 0], "pmlog_support": [8], "pmlog": {"8": 61}},
        {"index": 250, "location": [4, 0, 0], "pmlog_support": [8], "pmlog": {"8": 62}}]}})";
    AdlBoard b(pcitest::DumpText({Radeon("03:00.0", 0x731F, 0xC1), Radeon("04:00.0", 0x731F, 0xC1)}), libraries);
    ASSERT_NE(b.adl, nullptr);
    EXPECT_EQ(b.At(4)->GetAPIIndex(b.adl), 250);
    EXPECT_EQ(Temperature(b.adl, b.At(3), 0), 61.0f);
    EXPECT_EQ(Temperature(b.adl, b.At(4), 0), -1000);
    EXPECT_EQ(LogWith("ADL2_Adapter_PMLog_Support_Get").size(), 1u);
}

TEST(AdlDisplayAPI, ReleaseStopsTheSessionsBeforeTheLibraryGoes) {
    AdlBoard b;
    ASSERT_NE(b.adl, nullptr);
    Libraries().log.clear();
    b.display->Close();
    EXPECT_EQ(Libraries().log, (std::vector<std::string>{
                                   "ADL2_Adapter_PMLog_Stop(adapter 1)",
                                   "ADL2_Desktop_Device_Destroy(device of adapter 1)",
                                   "ADL2_Main_Control_Destroy(context 1)",
                                   "ADL_Main_Control_Destroy()",
                                   "FreeLibrary(atiadlxx.dll, flags 0x0)",
                               }));
    EXPECT_EQ(Libraries().adl.runningLogs, 0);
    EXPECT_EQ(Libraries().adl.desktopDevices, 0);
    EXPECT_EQ(Libraries().adl.contexts, 0);
    EXPECT_FALSE(Libraries().adl.mainCreated);
    // Released, the API answers nothing and a second release does nothing.
    EXPECT_EQ(Temperature(b.adl, b.At(4), 0), -1000);
    Libraries().log.clear();
    b.adl->Release();
    EXPECT_TRUE(Libraries().log.empty());
}

// Where the library is found, and what a missing library or entry point
// costs.
TEST(AdlDisplayAPI, LoadingAndMissingPieces) {
    struct Case {
        const char* what;
        const char* adl;  // members of "adl" besides the adapters
        bool api;
        float navi;       // the Navi temperature: PMLog needs the second-generation context
    };
    const Case cases[] = {
        // what                                 adl members                                          api    navi
        {"second module name",                  R"("module": "atiadlxy")",                           true,  61},
        {"only beside the program",             R"("directory": "program")",                         false, 0},
        {"creation fails",                      R"("status": {"ADL_Main_Control_Create": -1})",      false, 0},
        {"no second generation",                R"("missing": ["ADL2_Main_Control_Create"])",        true,  -1000},
        {"no adapter is active",                R"("status": {"ADL_Adapter_Active_Get": -1})",       false, 0},
        {"adapter list fails",                  R"("status": {"ADL_Adapter_AdapterInfo_Get": -1})",  false, 0},
        {"support query fails",                 R"("status": {"ADL2_Adapter_PMLog_Support_Get": -1})", true, -1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string libraries = kTwoBoards;
        libraries.replace(libraries.find("\"adapters\""), 0, std::string(c.adl) + ", ");
        AdlBoard b(TwoBoardDump(), libraries);
        ASSERT_NE(b.display, nullptr);
        EXPECT_EQ(b.adl != nullptr, c.api);
        if (b.adl) {
            EXPECT_EQ(Temperature(b.adl, b.At(3), 0), c.navi);
        }
        if (!c.api) {
            // Everything the library handed out was given back.
            EXPECT_FALSE(Libraries().adl.mainCreated);
            EXPECT_EQ(Libraries().adl.contexts, 0);
        }
    }
    // Beside the program only: both names tried, in the system directory.
    std::string libraries = kTwoBoards;
    libraries.replace(libraries.find("\"adapters\""), 0, R"("directory": "program", )");
    AdlBoard b(TwoBoardDump(), libraries);
    EXPECT_EQ(LogWith("LoadLibraryExA"), (std::vector<std::string>{"LoadLibraryExA(atiadlxx.dll, flags 0x800)",
                                                                   "LoadLibraryExA(atiadlxy.dll, flags 0x800)"}));
}

TEST(AdlDisplayAPI, BadAnswersStayInsideTheirRecords) {
    // A count far beyond the adapters, a name that fills its field, a
    // support list of 256 ids without its end, and an Overdrive level count
    // beyond any chip.
    std::string ids;
    for (int i = 1; i <= 300; ++i) ids += (i > 1 ? ", " : "") + std::to_string(i % 2 ? 8 : 9);
    const std::string libraries = R"("display_libraries": {"adl": {"adapter_count": 2000000000, "adapters": [
        {"index": 0, "location": [3, 0, 0], "name": ")" + std::string(300, 'R') + R"(",
         "pmlog_support": [)" + ids + R"(], "pmlog": {"8": 61}, "level_count": 100000, "levels": [[1000, 2000]],
         "core": [2000000, 2000000, 64]}]}})";
    AdlBoard b(pcitest::DumpText({Radeon("03:00.0", 0x731F, 0xC1)}), libraries);
    ASSERT_NE(b.adl, nullptr);
    CDisplayAdapter* a = b.At(3);
    EXPECT_EQ(std::string(a->GetName()), std::string(255, 'R'));
    EXPECT_EQ(a->shaderUnits, -1);  // an overflowing product is no count
    EXPECT_EQ(Temperature(b.adl, a, 0), 61.0f);
    EXPECT_EQ(LogWith("ADL_Adapter_AdapterInfo_Get"),
              std::vector<std::string>{"ADL_Adapter_AdapterInfo_Get(1609728 bytes)"});  // 1024 records
    a->kind = 0x2160000;  // the Overdrive path
    float v, spare;
    EXPECT_EQ(b.adl->GetGraphicsClock(a, 0, &v, &spare, &spare), 1);
    EXPECT_EQ(v, 10.0f);
    EXPECT_EQ(b.adl->GetGraphicsClock(a, 40, &v, &spare, &spare), 0);
}

// A script that describes no library the machine could have is refused
// with the key named, never half taken.
TEST(AdlDisplayAPI, AScriptThatIsNoLibraryIsRefused) {
    const char* bad[] = {
        R"({"display_libraries": []})",
        R"({"display_libraries": {"adl": {"module": "atiadl64"}}})",
        R"({"display_libraries": {"adl": {"directory": "elsewhere"}}})",
        R"({"display_libraries": {"adl": {"adapters": [{"location": [1, 0]}]}}})",
        R"({"display_libraries": {"adl": {"adapters": [{"activity": [1, 2, 3]}]}}})",
        R"({"display_libraries": {"nvapi": {"gpus": [{"ids": [1, 2, 3]}]}}})",
        R"({"display_libraries": {"nvapi": {"gpus": [{"power": [[1, 2]]}]}}})",
        R"({"display_libraries": {"nvapi": {"gpus": [{"bus": 5000000000}]}}})",
    };
    for (const char* json : bad) {
        SCOPED_TRACE(json);
        simtest::SimMachine m(json);
        EXPECT_FALSE(m.Loaded());
        EXPECT_NE(m.Error().find("display_libraries"), std::string::npos) << m.Error();
    }
    simtest::SimMachine fine(R"({"display_libraries": {"adl": {}, "nvapi": {"gpus": [{}]}}})");
    ASSERT_TRUE(fine.Loaded()) << fine.Error();
    EXPECT_TRUE(fine.Machine().displayLibraries->hasAdl);
    EXPECT_EQ(fine.Machine().displayLibraries->nvapi.gpus.size(), 1u);
}

}  // namespace
