// The NVIDIA library API against the scripted library of a simulated
// machine: matching GPUs to adapters, naming, a GPU that discovery missed,
// the readings by generation, P-states, I2C and the library's bad answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine/display_libraries.h"
#include "platform/machine/machine.h"
#include "tests/display/display_machine.h"
#include "tests/pci/fixture.h"

namespace {

using displaytest::Board;
using displaytest::FindAPI;

// An NVIDIA display function (device id, revision A1) at `at`.
pcitest::FunctionSpace GeForce(const char* at, int device, uint32_t classCode = 0x030000) {
    return pcitest::FunctionSpace(at, static_cast<uint32_t>(device) << 16 | 0x10DE, classCode << 8 | 0xA1)
        .Set(0x04, 0x00100007)
        .Set(0x2C, 0x12AD10DE);
}

// One GPU of the library: its ids, bus and further members.
std::string Gpu(const std::string& name, int device, int bus, const std::string& more = "") {
    char ids[96];
    std::snprintf(ids, sizeof ids, R"("ids": ["0x%04X10DE", "0x12AD10DE", 161, "0x%04X"])", device, device);
    return R"({"name": ")" + name + R"(", )" + ids + R"(, "bus": )" + std::to_string(bus) + (more.empty() ? "" : ", ") +
           more + "}";
}

std::string Library(const std::vector<std::string>& gpus, const std::string& more = "") {
    std::string list;
    for (const std::string& g : gpus) list += (list.empty() ? "" : ", ") + g;
    return R"("display_libraries": {"nvapi": {)" + more + (more.empty() ? "" : ", ") + R"("gpus": [)" + list + "]}}";
}

machine::DisplayLibraries& Libraries() { return *machine::Current().displayLibraries; }

struct NvBoard {
    NvBoard(const std::vector<pcitest::FunctionSpace>& functions, const std::string& libraries)
        : board(Board::FromText(pcitest::DumpText(functions), "", libraries)) {
        if (!board->Ready()) return;
        display = board->Create(DISPLAY_FLAG_VENDOR_LIBRARIES);
        if (display) nv = FindAPI(display, DISPLAYAPI_NVAPI);
    }
    CDisplayAdapter* At(int bus) { return display ? display->FindAdapterByLocation(bus, 0, 0) : nullptr; }
    std::unique_ptr<Board> board;
    CDisplayInterface* display = nullptr;
    CDisplayAPI* nv = nullptr;
};

TEST(NvapiDisplayAPI, NamesTheMatchedAdapters) {
    struct Case {
        const char* library;
        const char* expected;
    };
    const Case cases[] = {
        // library name              adapter name
        {"GeForce RTX 2080 Ti",      "NVIDIA GeForce RTX 2080 Ti"},
        {"NVIDIA TITAN RTX",         "NVIDIA TITAN RTX"},
        {"nvidia board",             "nvidia board"},
        {"NVidia Quadro FX 5800",    "NVidia Quadro FX 5800"},     // the older drivers' spelling
        {"Graphics %s Card",         "NVIDIA Graphics %s Card"},  // a text, never a format
        {"Graphics Device",          "discovery"},                 // the library's placeholder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        // 0x1E04 has no marketing name: discovery leaves the name empty.
        NvBoard b({GeForce("01:00.0", 0x1E04)}, Library({Gpu(c.library, 0x1E04, 1, R"("versions": ["r460_00", "Rel 460.89"])")}));
        ASSERT_NE(b.nv, nullptr);
        EXPECT_STREQ(b.nv->GetName(), "NVIDIA NVAPI");
        CDisplayAdapter* a = b.At(1);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->GetAPIIndex(b.nv), 0);
        EXPECT_STREQ(a->GetName(), std::string(c.expected) == "discovery" ? "" : c.expected);
        EXPECT_STREQ(a->nvapiText1, "r460_00");
        EXPECT_STREQ(a->nvapiText2, "Rel 460.89");
    }
}

TEST(NvapiDisplayAPI, MatchesByExternalIdAndTellsEqualIdsApartByBus) {
    // GPU 0 reports a device id discovery does not know, with the board's
    // id as its external one; GPUs 1 and 2 are one model on two buses.
    const std::string library = Library({
        R"({"name": "A", "ids": ["0x1E9910DE", "0x12AD10DE", 161, "0x1E07"], "bus": 3})",
        Gpu("B", 0x1E82, 2),
        Gpu("C", 0x1E82, 1),
    });
    NvBoard b({GeForce("01:00.0", 0x1E82), GeForce("02:00.0", 0x1E82), GeForce("03:00.0", 0x1E07)}, library);
    ASSERT_NE(b.nv, nullptr);
    EXPECT_EQ(b.display->GetAdapterCount(), 3);
    EXPECT_EQ(b.At(3)->GetAPIIndex(b.nv), 0);
    EXPECT_STREQ(b.At(3)->GetName(), "NVIDIA A");
    EXPECT_EQ(b.At(2)->GetAPIIndex(b.nv), 1);
    EXPECT_EQ(b.At(1)->GetAPIIndex(b.nv), 2);
    EXPECT_STREQ(b.At(1)->GetName(), "NVIDIA C");
}

TEST(NvapiDisplayAPI, TU102DesignPowerFollowsTheRenderOutputs) {
    struct Case {
        int device, rops;
        float power;
        float percentWatts;  // a power entry of 50 % without a reading in watts
    };
    const Case cases[] = {
        // device  ROPs  design power  50 %
        {0x1E07,   88,   250,          125},
        {0x1E04,   96,   280,          140},
        {0x1E07,   64,   250,          125},  // the model table's power stays
        // The render outputs win over the model table's power: 88 are the
        // 250 W product's, whatever the device id's row says (280 W).
        {0x1E02,   88,   250,          125},
        {0x1E02,   64,   280,          140},
        {0x1F08,   96,   175,          87.5f},  // not a TU102
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rops);
        NvBoard b({GeForce("01:00.0", c.device)},
                  Library({Gpu("GeForce", c.device, 1,
                               R"("rops": )" + std::to_string(c.rops) +
                                   R"(, "shaders": 4352, "power": [[0, 50000, 0], [1, 0, 215500]])")}));
        ASSERT_NE(b.nv, nullptr);
        CDisplayAdapter* a = b.At(1);
        EXPECT_EQ(a->renderOutputUnits, c.rops);
        EXPECT_EQ(a->shaderUnits, 4352);
        EXPECT_EQ(a->thirdUnits, 272);  // Turing: shaders / 16
        EXPECT_EQ(a->thermalDesignPower, c.power);
        float v = 0;
        int unit = -1;
        ASSERT_EQ(b.nv->GetPower(a, 0, &v, &unit), 1);
        EXPECT_FLOAT_EQ(v, c.percentWatts);
        EXPECT_EQ(unit, 0);
        ASSERT_EQ(b.nv->GetPower(a, 1, &v, &unit), 1);
        EXPECT_FLOAT_EQ(v, 215.5f);
        EXPECT_EQ(b.nv->GetPower(a, 2, &v, &unit), 0);
    }
}

TEST(NvapiDisplayAPI, PowerWithoutADesignPowerIsAPercentage) {
    NvBoard b({GeForce("01:00.0", 0x1E04)}, Library({Gpu("GeForce", 0x1E04, 1, R"("power": [[0, 42500, 0]])")}));
    ASSERT_NE(b.nv, nullptr);
    CDisplayAdapter* a = b.At(1);
    a->thermalDesignPower = -1;
    float v = 0;
    int unit = -1;
    ASSERT_EQ(b.nv->GetPower(a, 0, &v, &unit), 1);
    EXPECT_FLOAT_EQ(v, 42.5f);
    EXPECT_EQ(unit, 1);
}

// One table of which query each generation answers, by the kind the
// direct-I/O API's model table wrote.
TEST(NvapiDisplayAPI, EachGenerationAnswersItsOwnQueries) {
    const std::string more = R"("tachometer": 1100, "fans": [1500], "cooler": [1, 40], "voltage_uv": 1043000,
        "pstate": 0, "voltage_table": [[8, 850], [0, 1062]],
        "pstates": [{"id": 0, "kind": 4, "clocks": [[0, 1350000], [4, 3500000], [7, 2700000], [9, 1]]},
                    {"id": 8, "kind": 2, "clocks": [[0, 405000], [4, 810000], [7, 810000], [8, 600000]]}],
        "clocks": {"0": 1905000, "4": 7000000, "8": 1650000})";
    struct Case {
        int kind;
        float fan0;     // rpm; 0 none
        int fanLevel;   // -1 none
        float volts;    // 0 none
        int levels;     // level count
        float graphics; // current graphics clock, 0 none
    };
    const Case cases[] = {
        // kind       fan 0  level  volts    levels graphics
        {0x1005000,   1100,  40,    1.062f,  2,     1350},
        {0x1050084,   1100,  40,    1.062f,  2,     1350},
        {0x1060400,   1100,  40,    1.062f,  2,     1905},
        {0x1080204,   1100,  40,    1.062f,  1,     1905},
        {0x1090304,   1100,  40,    1.043f,  1,     1905},
        {0x10A0102,   1500,  -1,    1.043f,  1,     1905},
        {0x10B0104,   1500,  -1,    1.043f,  1,     1905},
        {0x1000000,   1100,  40,    0,       1,     0},
    };
    NvBoard b({GeForce("01:00.0", 0x1E07)}, Library({Gpu("GeForce", 0x1E07, 1, more)}));
    ASSERT_NE(b.nv, nullptr);
    CDisplayAdapter* a = b.At(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        a->kind = c.kind;
        float v = 0;
        int n = -1;
        EXPECT_EQ(b.nv->GetFanSpeed(a, 0, &v), 1);
        EXPECT_EQ(v, c.fan0);
        // One fan: the second answers nothing on either source.
        EXPECT_EQ(b.nv->GetFanSpeed(a, 1, &v), 0);
        EXPECT_EQ(b.nv->GetFanLevel(a, &n), c.fanLevel >= 0 ? 1 : 0);
        if (c.fanLevel >= 0) {
            EXPECT_EQ(n, c.fanLevel);
        }
        EXPECT_EQ(b.nv->GetVoltage(a, 0, &v), c.volts > 0 ? 1 : 0);
        if (c.volts > 0) {
            EXPECT_FLOAT_EQ(v, c.volts);
        }
        EXPECT_EQ(b.nv->GetPerformanceLevelCount(a), c.levels);
        CClockSet set;
        EXPECT_EQ(b.nv->GetCurrentClocks(a, &set), c.graphics > 0 ? 1 : 0);
        if (c.graphics > 0) {
            EXPECT_FLOAT_EQ(set.graphics, c.graphics);
        }
    }
    // The P-state generations: names by kind, clocks by domain, the current one.
    a->kind = 0x1050084;
    char name[64];
    EXPECT_EQ(b.nv->GetPerformanceLevelName(a, 8, name), 1);
    EXPECT_STREQ(name, "2D Desktop");
    EXPECT_EQ(b.nv->GetPerformanceLevelName(a, 0, name), 1);
    EXPECT_STREQ(name, "3D Applications");
    EXPECT_EQ(b.nv->GetPerformanceLevelName(a, 3, name), 0);
    EXPECT_EQ(b.nv->GetCurrentPerformanceLevel(a), 0);
    CClockSet set;
    ASSERT_EQ(b.nv->GetClocks(a, 0, &set), 1);
    EXPECT_FLOAT_EQ(set.memory, 3500);
    EXPECT_FLOAT_EQ(set.processor, 2700);
    EXPECT_FLOAT_EQ(set.video, -1);  // domain 9 is no clock of the set
    ASSERT_EQ(b.nv->GetClocks(a, 8, &set), 1);
    EXPECT_FLOAT_EQ(set.graphics, 405);
    EXPECT_FLOAT_EQ(set.memory, 810);
    a->kind = 0x10A0102;
    EXPECT_EQ(b.nv->GetCurrentPerformanceLevel(a), -1);
    ASSERT_EQ(b.nv->GetClocks(a, 3, &set), 1);  // the current clocks, whatever the level
    EXPECT_FLOAT_EQ(set.memory, 7000);
    EXPECT_FLOAT_EQ(set.video, 1650);
}

TEST(NvapiDisplayAPI, PStateKindsHaveTheirNames) {
    const char* names[] = {"Default", "Overclocked", "2D Desktop", "Unknown", "3D Applications", "Test", "Test", "Unknown"};
    const int kinds[] = {0, 1, 2, 3, 4, 8, 16, 5};
    std::string pstates;
    for (int i = 0; i < 8; ++i)
        pstates += (i ? ", " : "") + std::string(R"({"id": )") + std::to_string(i) + R"(, "kind": )" + std::to_string(kinds[i]) + "}";
    NvBoard b({GeForce("01:00.0", 0x0402)}, Library({Gpu("GeForce", 0x0402, 1, R"("pstates": [)" + pstates + "]")}));
    ASSERT_NE(b.nv, nullptr);
    CDisplayAdapter* a = b.At(1);
    ASSERT_EQ(a->kind & 0xFFFFF000, 0x1050000);
    EXPECT_EQ(b.nv->GetPerformanceLevelCount(a), 8);
    for (int i = 0; i < 8; ++i) {
        char name[64];
        ASSERT_EQ(b.nv->GetPerformanceLevelName(a, i, name), 1);
        EXPECT_STREQ(name, names[i]);
        // The adapter's levels carry the same names after its update.
        EXPECT_STREQ(a->GetLevel(i)->name, names[i]);
    }
}

TEST(NvapiDisplayAPI, LoadsTemperatureAndMemoryFacts) {
    NvBoard b({GeForce("01:00.0", 0x1E07)},
              Library({Gpu("GeForce", 0x1E07, 1,
                           R"("temperature": 63, "utilization": [41, 12, 3, 1, 0, 0, 0, 99], "memory_kb": [8388608, 2097152],
                              "memory_type": 14, "memory_maker": 10, "limits": 5)")}));
    ASSERT_NE(b.nv, nullptr);
    CDisplayAdapter* a = b.At(1);
    float v = 0;
    ASSERT_EQ(b.nv->GetTemperature(a, 0, &v), 1);
    EXPECT_EQ(v, 63.0f);
    EXPECT_EQ(b.nv->GetTemperature(a, 1, &v), 0);
    ASSERT_EQ(b.nv->GetLoad(a, 7, &v), 1);
    EXPECT_EQ(v, 75.0f);  // 2048 of 8192 MB available
    ASSERT_EQ(b.nv->GetLoad(a, 0, &v), 1);
    EXPECT_EQ(v, 41.0f);
    ASSERT_EQ(b.nv->GetLoad(a, 3, &v), 1);
    EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(b.nv->GetLoad(a, 8, &v), 0);
    int flags = 0, mask = 0;
    ASSERT_EQ(b.nv->GetPerformanceLimits(a, &flags, &mask), 1);
    EXPECT_EQ(flags, 5);
    EXPECT_EQ(mask, 0x3F);
    // The adapter's update took the memory facts from the library.
    EXPECT_EQ(a->memorySize, 8192);
    EXPECT_EQ(a->memoryType, 14);
    EXPECT_STREQ(a->memoryVendor, "Micron");
    // Temperatures the library gives for a sensor it cannot read.
    for (int bad : {0, -1, -40}) {
        Libraries().nvapi.gpus[0].temperature = bad;
        EXPECT_EQ(b.nv->GetTemperature(a, 0, &v), 0);
    }
    Libraries().nvapi.gpus[0].temperature = 50;
    Libraries().nvapi.gpus[0].sensorCount = 0;
    EXPECT_EQ(b.nv->GetTemperature(a, 0, &v), 0);
}

// Without dedicated memory there is no load, and the load stays within
// 0-100 whatever the two counts say.
TEST(NvapiDisplayAPI, MemoryLoadNeedsDedicatedMemory) {
    NvBoard b({GeForce("01:00.0", 0x1E07)}, Library({Gpu("GeForce", 0x1E07, 1)}));
    ASSERT_NE(b.nv, nullptr);
    CDisplayAdapter* a = b.At(1);
    struct Case {
        uint32_t dedicated, available;
        int ok;
        float load;
    };
    const Case cases[] = {
        // dedicated KB  available KB  ok  load
        {8388608,       2097152,      1,  75},
        {8388608,       8388608,      1,  0},
        {8388608,       0,            1,  100},
        {0,             0,            0,  0},
        {1024,          4096,         1,  0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dedicated);
        Libraries().nvapi.gpus[0].dedicatedKB = c.dedicated;
        Libraries().nvapi.gpus[0].availableKB = c.available;
        float v = -1;
        EXPECT_EQ(b.nv->GetLoad(a, 7, &v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.load);
        }
    }
}

TEST(NvapiDisplayAPI, ReadI2CSendsOneByteTransactions) {
    NvBoard b({GeForce("01:00.0", 0x1E07)},
              Library({Gpu("GeForce", 0x1E07, 1, R"("i2c": [[1, 80, 16, 171], [-1, 32, 2, 7]])")}));
    ASSERT_NE(b.nv, nullptr);
    CDisplayAdapter* a = b.At(1);
    uint8_t value = 0;
    Libraries().log.clear();
    ASSERT_EQ(b.nv->ReadI2C(a, 1, 0x50, 0x10, 0, &value, 0), 1);
    EXPECT_EQ(value, 171);
    ASSERT_EQ(Libraries().log.size(), 1u);
    EXPECT_EQ(Libraries().log[0],
              "0x2FDE12C5 I2C transaction(gpu 0, version 0x3002C, mask 0x2, DDC 1, address 0xA0, register size 1, "
              "data size 1, speed 0x23, kHz 0, port 0 set 0, register 0x10)");
    // From port 3 on no display mask names the port.
    ASSERT_EQ(b.nv->ReadI2C(a, 5, 0x20, 0x02, 0, &value, 0), 1);
    EXPECT_EQ(value, 7);
    EXPECT_NE(Libraries().log.back().find("mask 0x0, DDC 0, address 0x40"), std::string::npos);
    EXPECT_EQ(b.nv->ReadI2C(a, 1, 0x51, 0x10, 0, &value, 0), 0);  // nothing answers there
    // A port past the mask's 32 bits is none.
    const size_t calls = Libraries().log.size();
    for (int port : {32, 100, -1}) EXPECT_EQ(b.nv->ReadI2C(a, port, 0x50, 0x10, 0, &value, 0), 0);
    EXPECT_EQ(Libraries().log.size(), calls);
    // With the log off the library answers the same and writes nothing.
    Libraries().keepLog = false;
    value = 0;
    ASSERT_EQ(b.nv->ReadI2C(a, 1, 0x50, 0x10, 0, &value, 0), 1);
    EXPECT_EQ(value, 171);
    EXPECT_EQ(Libraries().log.size(), calls);
}

// A GPU whose adapter the system's adapter thunks do not list becomes an
// adapter of its own, after the others, identified by the direct-I/O API.
TEST(NvapiDisplayAPI, AGpuThatDiscoveryMissedBecomesAnAdapter) {
    const std::string thunks =
        R"("display_adapters": [{"path": "\\\\?\\pci#ven_10de&dev_1e07&subsys_12ad10de&rev_a1#4&1&0&1#{1ca05180-a699-450a-9a0c-de4fbe3ddd89}",
            "description": "NVIDIA GeForce RTX 2080 Ti", "luid": [1, 0], "location": [1, 0, 0]}], )";
    const std::string library = thunks.substr(0, thunks.size()) +
                                Library({Gpu("GeForce RTX 2080 Ti", 0x1E07, 1), Gpu("Quadro RTX 6000", 0x1E30, 2)});
    NvBoard b({GeForce("01:00.0", 0x1E07), GeForce("02:00.0", 0x1E30, 0x030200)}, library);
    ASSERT_NE(b.nv, nullptr);
    ASSERT_NE(FindAPI(b.display, DISPLAYAPI_D3D), nullptr);
    ASSERT_EQ(b.display->GetAdapterCount(), 2);
    CDisplayAdapter* missed = b.display->GetAdapter(1);
    EXPECT_EQ(missed->index, 1);
    EXPECT_EQ(missed->d3dIndex, b.display->GetAdapter(0)->d3dIndex + 1);
    EXPECT_EQ(missed->bus, 2);
    EXPECT_EQ(missed->GetAPIIndex(b.nv), 1);
    EXPECT_STREQ(missed->GetName(), "NVIDIA Quadro RTX 6000");
    EXPECT_EQ(missed->GetVendorID(), 0x10DE);
    EXPECT_EQ(missed->GetDeviceID(), 0x1E30);
    EXPECT_EQ(missed->subsystemID, 0x12AD);
    EXPECT_STREQ(missed->GetCardVendor(), "NVIDIA Corporation");
    ASSERT_NE(missed->GetPCIDevice(), nullptr);
    // Its own direct-I/O API identified it: the Turing model row.
    EXPECT_EQ(missed->kind, 0x10A0102);
    EXPECT_STREQ(missed->codeName, "TU102");
    int ioAPIs = 0;
    CTListIterator<CDisplayAPI> it(b.display->GetDisplayAPIs());
    for (CDisplayAPI* api = it.First(); api; api = it.Next()) ioAPIs += api->GetID() == DISPLAYAPI_NVIDIA_IO;
    EXPECT_EQ(ioAPIs, 2);
    EXPECT_EQ(b.display->GetAdapter(0)->GetAPIIndex(b.nv), 0);
}

// The library is kept once it initialised; what fails before keeps it out.
TEST(NvapiDisplayAPI, LoadingAndMissingPieces) {
    struct Case {
        const char* what;
        const char* more;
        bool api;
        bool matched;
    };
    const Case cases[] = {
        // what                          library members                                 api    matched
        {"complete",                     R"("version_record": "0x10014")",               true,  true},
        {"initialise fails",             R"("status": {"0x0150E828": -1})",              false, false},
        {"a required id is unknown",     R"("missing": ["0x2A0A350F"])",                 false, false},
        {"enumeration fails",            R"("status": {"0xE5AC921F": -1})",              true,  false},
        {"identifiers fail",             R"("status": {"0x2DDFB66E": -1})",              true,  false},
        {"no bus: bus 0 is taken",       R"("status": {"0x1BE0B8E5": -1})",              true,  false},
        {"an optional id is unknown",    R"("missing": ["0x5F608315", "0xFDC129FA"])",   true,  true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NvBoard b({GeForce("01:00.0", 0x1E07)}, Library({Gpu("GeForce", 0x1E07, 1, R"("versions": ["abc", "def"])")}, c.more));
        ASSERT_NE(b.display, nullptr);
        EXPECT_EQ(b.nv != nullptr, c.api);
        CDisplayAdapter* a = b.At(1);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(b.nv && a->FindAPIEntry(b.nv), c.matched);
    }
    // The library from the system directory only.
    NvBoard b({GeForce("01:00.0", 0x1E07)}, Library({Gpu("GeForce", 0x1E07, 1)}));
    EXPECT_EQ(Libraries().log.front(), "LoadLibraryExA(nvapi.dll, flags 0x800)");
    // Release unloads the library's state; a re-initialisation finds the GPU again.
    b.display->Close();
    EXPECT_FALSE(Libraries().nvapi.initialised);
    EXPECT_EQ(b.nv->Reinitialize(), 1);
    EXPECT_TRUE(Libraries().nvapi.initialised);
    float v;
    Libraries().nvapi.gpus[0].temperature = 44;
    EXPECT_EQ(b.nv->GetTemperature(b.At(1), 0, &v), 1);
    b.nv->Reload();
}

TEST(NvapiDisplayAPI, BadAnswersStayInsideTheirRecords) {
    // 70 GPUs, a name that fills its field, more fans, P-states, clocks,
    // power entries and voltages than the records hold.
    std::string fans, pstates, table, power, clocks;
    for (int i = 0; i < 40; ++i) fans += (i ? ", " : "") + std::to_string(1000 + i);
    for (int i = 0; i < 20; ++i) table += (i ? ", " : "") + std::string("[") + std::to_string(i) + ", 900]";
    for (int i = 0; i < 7; ++i) power += (i ? ", " : "") + std::string("[1, 0, 1000]");
    for (int i = 0; i < 40; ++i) clocks += (i ? ", " : "") + std::string("[0, ") + std::to_string(1000 * (i + 1)) + "]";
    for (int i = 0; i < 15; ++i)
        pstates += (i ? ", " : "") + std::string(R"({"id": )") + std::to_string(i) + R"(, "kind": 0, "clocks": [)" + clocks + "]}";
    std::vector<std::string> gpus = {Gpu(std::string(80, 'N'), 0x1E07, 1,
                                         R"("fans": [)" + fans + R"(], "voltage_table": [)" + table + R"(], "power": [)" +
                                             power + R"(], "pstates": [)" + pstates + R"(], "pstate": 19)")};
    for (int i = 1; i < 70; ++i) gpus.push_back(Gpu("other", 0x1E07, 50 + i));
    NvBoard b({GeForce("01:00.0", 0x1E07)}, Library(gpus));
    ASSERT_NE(b.nv, nullptr);
    CDisplayAdapter* a = b.At(1);
    EXPECT_EQ(std::string(a->GetName()), "NVIDIA " + std::string(64, 'N'));
    // 63 GPUs beyond the first became adapters of their own; the rest were never written.
    EXPECT_EQ(b.display->GetAdapterCount(), 64);
    float v;
    EXPECT_EQ(b.nv->GetFanSpeed(a, 31, &v), 1);
    EXPECT_EQ(v, 1031.0f);
    EXPECT_EQ(b.nv->GetFanSpeed(a, 32, &v), 0);
    EXPECT_EQ(b.nv->GetFanSpeed(a, 39, &v), 0);
    int unit;
    EXPECT_EQ(b.nv->GetPower(a, 3, &v, &unit), 1);
    EXPECT_EQ(b.nv->GetPower(a, 4, &v, &unit), 0);
    a->kind = 0x1050084;
    EXPECT_EQ(b.nv->GetPerformanceLevelCount(a), 12);
    CClockSet set;
    EXPECT_EQ(b.nv->GetClocks(a, 11, &set), 1);
    EXPECT_FLOAT_EQ(set.graphics, 32.0f);  // the last of the 32 clocks the entry holds
    EXPECT_EQ(b.nv->GetClocks(a, 12, &set), 0);
    EXPECT_EQ(b.nv->GetVoltage(a, 0, &v), 0);  // P-state 19 lies beyond the 16 voltages
}

}  // namespace
