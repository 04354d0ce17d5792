// The adapter-thunk display API on simulated machines: adapters from the
// display-adapter interfaces with what the thunks answer, the two layouts of
// the segment statistics, the ids in the interface path, the interfaces
// that make no adapter, the loads on the simulated clock, and the PCI path
// when the thunks are missing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/storage.h"
#include "platform/win32/windows.h"
#include "sdk/core/root.h"
#include "sdk/display/display_adapter.h"
#include "sdk/display/display_api.h"
#include "sdk/display/display_interface.h"
#include "tests/display/display_machine.h"
#include "tests/pci/fixture.h"
#include "tests/support/sim_machine.h"

namespace {

constexpr const char* kGuid = "#{1ca05180-a699-450a-9a0c-de4fbe3ddd89}";

// An interface path as the system writes it, in JSON; the instance part
// tells adapters of one model apart.
std::string Path(const std::string& ids, int instance) {
    return R"(\\\\?\\pci#)" + ids + "#4&2a6c5d6e&0&" + std::to_string(instance) + kGuid;
}

// One "display_adapters" entry: an adapter at 01:00.0 with LUID `luid`;
// `more` adds or replaces members.
std::string Adapter(const std::string& ids, int luid, const std::string& more = "") {
    return "{\"path\": \"" + Path(ids, luid) + "\", \"description\": \"Adapter " + std::to_string(luid) +
           "\", \"luid\": [" + std::to_string(luid) + ", 0], \"location\": [1, 0, 0]" + (more.empty() ? "" : ", ") + more +
           "}";
}

constexpr const char* kGeForce = "ven_10de&dev_0a65&subsys_13123842&rev_a2";

// A simulated machine with these display-adapter interfaces, and the display
// interface made on it with every API's own Init (the ids asked recorded).
class ThunkMachine {
public:
    explicit ThunkMachine(const std::string& adapters, const std::string& environment = "")
        : sim_(Json(adapters, environment)) {}
    ~ThunkMachine() { CDisplayInterface::apiInitOverride = nullptr; }

    static std::string Json(const std::string& adapters, const std::string& environment) {
        std::string json = "{";
        if (!environment.empty()) json += "\"environment\": {" + environment + "}, ";
        return json + "\"display_adapters\": [" + adapters + "]}";
    }

    bool Loaded() const { return sim_.Loaded(); }
    std::string Error() const { return sim_.Error(); }
    CDisplayInterface* Create(int flags = 1) {
        CDisplayInterface::apiInitOverride = [this](CDisplayInterface*, CDisplayAPI* api) {
            asked.push_back(api->GetID());
            return api->Init();
        };
        // A machine that has run for a while: the counters of one just
        // booted read 0, which the load readings take for "no reading yet".
        Sleep(1000);
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        if (!root->CreateDisplayInterface(flags)) return nullptr;
        return root->GetDisplayInterface();
    }
    static CDisplayAPI* Api(CDisplayInterface* display, int id) {
        CTListIterator<CDisplayAPI> it(display->GetDisplayAPIs());
        for (CDisplayAPI* api = it.First(); api; api = it.Next())
            if (api->GetID() == id) return api;
        return nullptr;
    }

    std::vector<int> asked;

private:
    simtest::SimMachine sim_;
};

TEST(D3DDisplayAPI, AnAdapterCarriesWhatItsPathAndTheThunksAnswer) {
    ThunkMachine m(Adapter(kGeForce, 0xD1A2,
                           R"("luid": [53666, 7], "location": [3, 0, 1], "driver_number": 2000,
                              "driver_version": "0x001B000E000B0D3E",
                              "segments": [{"commit_limit": 8589934592, "resident": 1073741824},
                                           {"commit_limit": 4294967296, "aperture": true}],
                              "nodes": [{}, {}, {}])"));
    ASSERT_TRUE(m.Loaded()) << m.Error();
    CDisplayInterface* display = m.Create();
    ASSERT_NE(display, nullptr);
    ASSERT_EQ(display->GetAdapterCount(), 1);
    CDisplayAdapter* a = display->GetAdapter(0);
    EXPECT_STREQ(a->GetName(), "Adapter 53666");
    EXPECT_EQ(a->vendorID, 0x10DE);
    EXPECT_EQ(a->deviceID, 0x0A65);
    EXPECT_EQ(a->revisionID, 0xA2);
    EXPECT_EQ(a->subsystemVendorID, 0x3842);
    EXPECT_EQ(a->subsystemID, 0x1312);
    EXPECT_STREQ(a->GetCardVendor(), "EVGA Corp.");
    EXPECT_EQ(a->kind, int(ADAPTER_NVIDIA));
    EXPECT_EQ(a->luidLow, 53666u);
    EXPECT_EQ(a->luidHigh, 7u);
    EXPECT_EQ(a->bus, 3);
    EXPECT_EQ(a->device, 0);
    EXPECT_EQ(a->function, 1);
    EXPECT_EQ(a->driverVersionNumber, 2000);
    EXPECT_STREQ(a->driverVersion, "27.14.11.3390");
    EXPECT_EQ(a->d3dSegmentCount, 2);
    EXPECT_EQ(a->d3dNodeCount, 3);
    EXPECT_EQ(a->dedicatedMemoryBytes, 8ull << 30);
    EXPECT_EQ(a->sharedMemoryBytes, 4ull << 30);
    EXPECT_EQ(a->counterFrequency, 10000000u);
    CDisplayAPI* d3d = ThunkMachine::Api(display, DISPLAYAPI_D3D);
    ASSERT_NE(d3d, nullptr);
    EXPECT_STREQ(d3d->GetName(), "D3D");
    EXPECT_EQ(a->GetAPIIndex(d3d), 0);
    EXPECT_EQ(m.asked, (std::vector<int>{DISPLAYAPI_D3D, DISPLAYAPI_NVIDIA_IO, DISPLAYAPI_NVAPI}));
}

// The statistics record at the offsets of the 32-bit program: the request
// up front and the query argument at 792, the answers from 16.
TEST(D3DDisplayAPI, StatisticsRecordFieldsSitAtTheirOffsets) {
    D3DKMT_QUERYSTATISTICS record;
    memset(record.raw, 0xEE, sizeof record.raw);
    d3dkmt::StatisticsQuery q;
    q.type = d3dkmt::kStatisticsNode;
    q.luidLow = 0x11223344;
    q.luidHigh = 0x55667788;
    q.argument = 9;
    q.Encode(record.raw);
    EXPECT_EQ(storage::Get32(record.raw), 5u);
    EXPECT_EQ(storage::Get32(record.raw + 4), 0x11223344u);
    EXPECT_EQ(storage::Get32(record.raw + 8), 0x55667788u);
    EXPECT_EQ(storage::Get32(record.raw + 12), 0u);
    EXPECT_EQ(storage::Get32(record.raw + 792), 9u);
    EXPECT_EQ(record.raw[16], 0);  // the result area starts zeroed

    struct Layout {
        bool windows8;
        size_t commit, resident, aperture, width;
    };
    for (const Layout& l : {Layout{false, 16, 24, 48, 4}, Layout{true, 16, 32, 56, 8}}) {
        uint8_t raw[800] = {};
        d3dkmt::SegmentStatistics s;
        s.commitLimit = 0x0102030405060708ull;
        s.resident = 0x1112131415161718ull;
        s.aperture = 1;
        s.Encode(raw, l.windows8);
        EXPECT_EQ(raw[l.commit], 0x08);
        EXPECT_EQ(raw[l.resident], 0x18);
        EXPECT_EQ(raw[l.commit + l.width - 1], l.windows8 ? 0x01 : 0x05);
        EXPECT_EQ(storage::Get32(raw + l.aperture), 1u);
        const d3dkmt::SegmentStatistics back = d3dkmt::SegmentStatistics::Decode(raw, l.windows8);
        EXPECT_EQ(back.commitLimit, l.windows8 ? s.commitLimit : 0x05060708u);
    }
}

// Windows 8 moved the segment statistics to 64-bit fields; the library
// reads the layout that the system's version names.
TEST(D3DDisplayAPI, SegmentStatisticsInBothLayouts) {
    struct Case {
        const char* environment;
        const char* dedicated;  // commit limit of the adapter's own segment
        uint64_t bytes;
    };
    constexpr Case kCases[] = {
        // version                     dedicated      bytes
        {"\"major\": 6, \"minor\": 1", "268435456",  256ull << 20},
        {"\"major\": 6, \"minor\": 2", "8589934592", 8ull << 30},
        {"\"major\": 10, \"minor\": 0", "8589934592", 8ull << 30},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.environment);
        ThunkMachine m(Adapter(kGeForce, 1,
                               std::string("\"segments\": [{\"commit_limit\": ") + c.dedicated +
                                   ", \"resident\": 67108864}, {\"commit_limit\": 536870912, \"resident\": "
                                   "268435456, \"aperture\": true}]"),
                       c.environment);
        ASSERT_TRUE(m.Loaded()) << m.Error();
        CDisplayInterface* display = m.Create();
        ASSERT_NE(display, nullptr);
        CDisplayAdapter* a = display->GetAdapter(0);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->dedicatedMemoryBytes, c.bytes);
        EXPECT_EQ(a->sharedMemoryBytes, 512ull << 20);
        // Memory load: resident bytes of the own segments only.
        float load = -1.0f;
        ASSERT_EQ(ThunkMachine::Api(display, DISPLAYAPI_D3D)->GetLoad(a, 7, &load), 1);
        EXPECT_FLOAT_EQ(load, float(64.0 * 100.0 * (1 << 20) / double(c.bytes)));
    }
}

TEST(D3DDisplayAPI, IdsOfThePathNameTheAdapter) {
    struct Case {
        const char* ids;
        const char* name;        // the vendor rule's, or the API's ("" for vendors the APIs do not name)
        int kind;
        const char* cardVendor;
        std::vector<int> asked;  // after the thunk API
    };
    const Case kCases[] = {
        {"ven_10de&dev_0a65&rev_a2", "Adapter 1", int(ADAPTER_NVIDIA), "", {DISPLAYAPI_NVIDIA_IO, DISPLAYAPI_NVAPI}},
        {"ven_102b&dev_0525&subsys_0233102b&rev_03", "Matrox G400 AGP", int(ADAPTER_MATROX), "0x102B (0x0233)", {}},
        {"ven_102b&dev_0525&subsys_0233102b&rev_85", "Matrox G450 AGP", int(ADAPTER_MATROX), "0x102B (0x0233)", {}},
        {"ven_1a03&dev_2000&subsys_20001a03&rev_41", "ASpeed AST1000/2000", int(ADAPTER_ASPEED), "0x1A03 (0x2000)",
         {DISPLAYAPI_ASPEED_IO}},
        {"ven_8086&dev_0166&subsys_21fa17aa&rev_09", "Adapter 1", int(ADAPTER_INTEL), "Lenovo", {DISPLAYAPI_INTEL_IO}},
        // Tokens without digits are not read; the ids stay 0.
        {"ven_&dev_xyz", "Adapter 1", -1, "", {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.ids);
        ThunkMachine m(Adapter(c.ids, 1));
        ASSERT_TRUE(m.Loaded()) << m.Error();
        CDisplayInterface* display = m.Create();
        ASSERT_NE(display, nullptr);
        ASSERT_EQ(display->GetAdapterCount(), 1);
        CDisplayAdapter* a = display->GetAdapter(0);
        EXPECT_STREQ(a->GetName(), c.name);
        EXPECT_EQ(a->kind, c.kind);
        EXPECT_STREQ(a->GetCardVendor(), c.cardVendor);
        std::vector<int> asked = {DISPLAYAPI_D3D};
        asked.insert(asked.end(), c.asked.begin(), c.asked.end());
        EXPECT_EQ(m.asked, asked);
    }
}

// A software renderer sits on no bus, an interface the thunks will not open
// has no location, nor has one whose address is beyond a PCI function's:
// none is an adapter. With only those, discovery
// goes down the PCI path.
TEST(D3DDisplayAPI, InterfacesWithoutALocationMakeNoAdapter) {
    const std::string software = Adapter("ven_1414&dev_008c&subsys_00000000&rev_00", 1, "\"location\": null");
    const std::string unopenable = Adapter(kGeForce, 2, "\"openable\": false");
    const std::string failing = Adapter(kGeForce, 3, "\"fail\": [\"location\"]");
    const std::string offTheBus = Adapter(kGeForce, 5, "\"location\": [300, 0, 0]");
    {
        ThunkMachine m(software + ", " + unopenable + ", " + failing + ", " + offTheBus + ", " + Adapter(kGeForce, 4));
        ASSERT_TRUE(m.Loaded()) << m.Error();
        CDisplayInterface* display = m.Create();
        ASSERT_NE(display, nullptr);
        ASSERT_EQ(display->GetAdapterCount(), 1);
        EXPECT_EQ(display->GetAdapter(0)->d3dIndex, 4);
        EXPECT_EQ(display->GetAdapter(0)->luidLow, 4u);
        EXPECT_EQ(display->GetHighestD3DIndex(), 4);
    }
    {
        ThunkMachine m(software + ", " + unopenable);
        ASSERT_TRUE(m.Loaded()) << m.Error();
        CDisplayInterface* display = m.Create();
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(display->GetAdapterCount(), 0);
        EXPECT_EQ(ThunkMachine::Api(display, DISPLAYAPI_D3D), nullptr);
    }
}

// The queries that fail leave their facts unknown; the adapter stays.
TEST(D3DDisplayAPI, FailingQueriesLeaveTheirFactsUnknown) {
    ThunkMachine m(Adapter(kGeForce, 1,
                           R"("driver_number": 2000, "driver_version": 1, "fail": ["driver_number", "driver_version", "adapter"],
                              "segments": [{"commit_limit": 1024}], "nodes": [{}])"));
    ASSERT_TRUE(m.Loaded()) << m.Error();
    CDisplayInterface* display = m.Create();
    ASSERT_NE(display, nullptr);
    CDisplayAdapter* a = display->GetAdapter(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->driverVersionNumber, -1);
    EXPECT_STREQ(a->driverVersion, "");
    EXPECT_EQ(a->d3dSegmentCount, 0);
    EXPECT_EQ(a->d3dNodeCount, 0);
    EXPECT_EQ(a->dedicatedMemoryBytes, 0u);
    // No node: no reading of the graphics load.
    float load = -1.0f;
    EXPECT_EQ(ThunkMachine::Api(display, DISPLAYAPI_D3D)->GetLoad(a, 0, &load), 0);
    EXPECT_FLOAT_EQ(load, -1.0f);
}

// The graphics load on the simulated clock: the first reading has nothing
// to compare with and answers 0 %; the next one the engines' share of the
// time that passed, cut to 100 %.
TEST(D3DDisplayAPI, GraphicsLoadFromTheNodesRunningTimes) {
    struct Case {
        const char* what;
        const char* nodes;
        int secondResult;
        float secondLoad;
    };
    const Case kCases[] = {
        {"one engine busy a quarter of the time", R"([{"busy": 0.25}, {"busy": 0}])", 1, 25.0f},
        {"two engines at 80 % add up past 100 %", R"([{"busy": 0.8}, {"busy": 0.8}])", 1, 100.0f},
        {"a running time that went back counts as none", R"([{"values": [50000000, 10000000]}])", 1, 0.0f},
        {"a failing node query answers nothing", R"([{"busy": 0.5}, {"fail": true}])", 0, -1.0f},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ThunkMachine m(Adapter(kGeForce, 1, std::string("\"nodes\": ") + c.nodes));
        ASSERT_TRUE(m.Loaded()) << m.Error();
        CDisplayInterface* display = m.Create();
        ASSERT_NE(display, nullptr);
        CDisplayAdapter* a = display->GetAdapter(0);
        ASSERT_NE(a, nullptr);
        CDisplayAPI* d3d = ThunkMachine::Api(display, DISPLAYAPI_D3D);
        ASSERT_NE(d3d, nullptr);
        Sleep(500);
        float load = -1.0f;
        EXPECT_EQ(d3d->GetLoad(a, 0, &load), c.secondResult);
        if (c.secondResult) {
            EXPECT_FLOAT_EQ(load, 0.0f);
        }
        Sleep(1000);
        load = -1.0f;
        EXPECT_EQ(d3d->GetLoad(a, 0, &load), c.secondResult);
        EXPECT_NEAR(load, c.secondLoad, 0.1f);
        // Domains other than the graphics processor and the memory.
        EXPECT_EQ(d3d->GetLoad(a, 2, &load), 0);
    }
}

// Without the thunks (a system before them, or gdi32 without one of its
// entry points) the PCI display functions are the adapters; with them the
// interface's adapter gets the PCI function as its child.
TEST(D3DDisplayAPI, MissingThunksSendDiscoveryDownThePCIPath) {
    const std::string dump = pcitest::DumpText(
        {pcitest::FunctionSpace("01:00.0", 0x0A6510DE, 0x030000A2).Set(0x2C, 0x13123842)});
    const std::string adapters = "\"display_adapters\": [" + Adapter(kGeForce, 1) + "]";
    struct VisibleAgain {
        ~VisibleAgain() { win32::testing::ResetModules(); }
    } visibleAgain;
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "D3DKMTQueryStatistics missing" : "the thunks present");
        if (hidden) win32::testing::HideExport("gdi32", "D3DKMTQueryStatistics");
        auto board = displaytest::Board::FromText(dump, "", adapters);
        ASSERT_TRUE(board->Ready()) << board->Error();
        CDisplayInterface* display = board->Create(0);
        ASSERT_NE(display, nullptr);
        ASSERT_EQ(display->GetAdapterCount(), 1);
        CDisplayAdapter* a = display->GetAdapter(0);
        EXPECT_STREQ(a->GetName(), hidden ? "" : "Adapter 1");
        EXPECT_NE(a->GetPCIDevice(), nullptr);
        EXPECT_EQ(a->bus, 1);
        EXPECT_EQ(ThunkMachine::Api(display, DISPLAYAPI_D3D) != nullptr, !hidden);
    }
}

}  // namespace
