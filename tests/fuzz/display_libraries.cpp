// What the vendors' display libraries may answer: adapter lists and counts
// of any size, names that fill their fields, PMLog support lists without an
// end, shared records of any content, GPU, fan, power, P-state, clock and
// voltage counts beyond their records, any statuses and missing entry
// points. Every adapter text ends inside its field, the memory load is a
// percentage and no count leaves its record.
#include <cmath>
#include <cstring>

#include "platform/machine/display_libraries.h"
#include "sdk/core/root.h"
#include "sdk/display/display_adapter.h"
#include "sdk/display/display_api.h"
#include "sdk/display/display_interface.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// One byte scales to a length of 0 to max: with max 300, byte 255 asks for 300 characters and byte
// 128 for 150. The characters are raw input, so zero bytes may sit anywhere in the text.
std::string Text(fuzz::Bytes& in, size_t max) {
    const std::vector<uint8_t> bytes = in.Take(in.Byte() * max / 255);
    return std::string(bytes.begin(), bytes.end());
}

// Reinterprets all 32 bits, so counts and readings can be negative or huge: 0xFFFFFFFF becomes -1.
int Signed(fuzz::Bytes& in) { return static_cast<int>(in.U32()); }

// N comes from the array type, so only a real field can be passed, not a pointer. strnlen stops at
// N, which keeps the check itself from reading past a field without a terminator.
template <size_t N>
void Terminated(const char (&field)[N], const char* what) {
    if (strnlen(field, N) == N) fuzz::FuzzFail(what);
}

// These names are the keys of both the missing set and the status map. Each one costs an input
// byte, so adding, removing or reordering entries changes how saved inputs are read.
const char* const kAdlExports[] = {
    "ADL_Main_Control_Create", "ADL_Adapter_NumberOfAdapters_Get", "ADL_Adapter_AdapterInfo_Get",
    "ADL_Adapter_Active_Get", "ADL2_Main_Control_Create", "ADL2_Adapter_PMLog_Support_Get",
    "ADL2_Adapter_PMLog_Start", "ADL2_Desktop_Device_Create", "ADL2_New_QueryPMLogData_Get",
    "ADL2_Adapter_Graphic_Core_Info_Get", "ADL_Overdrive5_ODParameters_Get", "ADL_Overdrive5_ODPerformanceLevels_Get",
};
// Used like the names above, as keys of missing and status, at one input byte each.
const uint32_t kNvIds[] = {0xE3640A56, 0x5F608315, 0xDA141340, 0x465F9BCF, 0x927DA4F6, 0xBA94C56E, 0x60DED2ED,
                           0x07F9B368, 0xEDCF624E, 0x1EA54A3B, 0xDCB616C3, 0x22D54523, 0x35AED5E8, 0x1BE0B8E5};
// Kinds that open every generation's path.
const int kKinds[] = {0x2150100, 0x2160003, 0x2170003, 0x2150001, 0x1005000, 0x1050084,
                      0x1060400, 0x1080204, 0x1090304, 0x10A0102, 0x10B0104, -1};

// Fills the library's answers from the input. Counts are drawn apart from the lists they describe,
// so a claimed count may disagree with the number of records behind it.
void AdlLibrary(fuzz::Bytes& in, machine::AdlLibrary* adl) {
    if (in.Byte() == 1) adl->adapterCount = Signed(in);
    for (const char* e : kAdlExports) {
        // Byte 1 removes the entry point, 2 makes it answer -1, and other values leave it alone.
        // The byte is consumed in each case, so the fields after it keep their place.
        const uint8_t f = in.Byte();
        if (f == 1) adl->missing.insert(e);
        if (f == 2) adl->status[e] = -1;
    }
    const int adapters = 1 + in.Byte() % 3;
    for (int i = 0; i < adapters; ++i) {
        machine::AdlAdapter a;
        // Outside the wild case the index is 0 to 255, and nothing stops two adapters from sharing
        // one.
        a.index = in.Byte() == 1 ? Signed(in) : in.Byte();
        // One to three adapters take buses 1 to 3. The thunk list has its 1002 devices on 1 and 2,
        // so a third adapter lands on the bus of a 10de device.
        a.bus = 1 + i;  // the adapters the thunks list
        a.name = Text(in, 300);
        a.activeStatus = in.Byte() == 1 ? -1 : 0;
        // Widened before the shift, since shifting 32 bits by up to 39 would be undefined. Shifts
        // above 32 can drop high bits.
        a.memoryBytes = uint64_t(in.U32()) << (in.Byte() % 40);
        a.hasCoreInfo = in.Byte() & 1;
        a.computeUnits = Signed(in);
        a.elementsPerUnit = Signed(in);
        a.renderOutputUnits = Signed(in);
        a.temperature = Signed(in);
        a.fanRpm = Signed(in);
        a.engineClock = Signed(in);
        a.memoryClock = Signed(in);
        a.coreVoltage = Signed(in);
        a.activityPercent = Signed(in);
        // The claimed level count is any int or -1, whatever the length of the list filled next,
        // which holds at most 39 levels.
        a.levelCount = in.Byte() & 1 ? Signed(in) : -1;
        const int levels = in.Byte() % 40;
        // Testing Left() ends the list with the input, so one large count byte can't produce a run
        // of records with no data behind them. The other loops here do the same.
        for (int l = 0; l < levels && in.Left(); ++l) a.levels.push_back({Signed(in), Signed(in)});
        a.power = Signed(in);
        const int ids = in.Byte() * 300 / 255;
        for (int s = 0; s < ids && in.Left(); ++s) a.pmlogSupport.push_back(in.Byte() | in.Byte() << 8);
        const int values = in.Byte() % 32;
        // Sensor ids run from 0 to 1023 (0xFF | 3 << 8), and a repeated id overwrites the earlier
        // value.
        for (int s = 0; s < values && in.Left(); ++s) a.pmlog[in.Byte() | (in.Byte() & 3) << 8] = Signed(in);
        // The shared record as the library might leave it: any dwords.
        for (size_t d = 4; d < a.shared.size() && in.Left() && (in.Byte() & 7); ++d) a.shared[d] = in.U32();
        adl->adapters.push_back(std::move(a));
    }
}

// Builds up to 69 GPUs, more than the 64 the adapter count check allows for. Only the first three
// are described in full, so that a modest input can still reach the large counts.
void NvapiLibrary(fuzz::Bytes& in, machine::NvapiLibrary* nv) {
    for (uint32_t id : kNvIds) {
        const uint8_t f = in.Byte();
        if (f == 1) nv->missing.insert(id);
        if (f == 2) nv->status[id] = -1;
    }
    const uint32_t versions[] = {0x30224, 0x2002C, 0x10014, 0x12345};
    nv->versionRecord = versions[in.Byte() % 4];
    const int gpus = in.Byte() % 70;
    for (int i = 0; i < gpus && in.Left(); ++i) {
        machine::NvapiGpu g;
        const bool full = i < 3;
        g.name = full ? Text(in, 100) : "GPU";
        // The fixed word holds 1E07 above 10DE, the same device and vendor ids as in the paths of
        // the thunks on buses 3 and 4.
        g.deviceWord = full ? (in.Byte() & 1 ? 0x1E0710DEu : in.U32()) : 0x1E0710DEu;
        g.externalDevice = full ? in.U32() : 0;
        // Buses 0 to 7 make it likely that a full GPU shares a bus with one of the four thunks.
        g.bus = full ? in.Byte() % 8 : in.Byte();
        if (!full) {
            nv->gpus.push_back(std::move(g));
            continue;
        }
        g.sensorCount = Signed(in);
        g.temperature = Signed(in);
        g.tachometer = in.U32();
        g.coolerCount = Signed(in);
        g.coolerLevel = Signed(in);
        g.voltageMicrovolts = in.U32();
        g.currentPState = in.Byte() % 20;
        for (int n = in.Byte() % 24; n > 0 && in.Left(); --n) g.voltageTable.push_back({in.Byte() % 20u, in.U32()});
        for (int n = in.Byte() % 12; n > 0 && in.Left(); --n) g.utilization.push_back(in.U32());
        g.dedicatedKB = in.U32();
        g.availableKB = in.U32();
        for (int n = in.Byte() % 9; n > 0 && in.Left(); --n) g.power.push_back({in.Byte(), in.U32(), in.U32()});
        // Up to 14 P-states, above the 12 that ReadEverything accepts as a count. Ids are 0 to 19
        // and may repeat.
        for (int n = in.Byte() % 15; n > 0 && in.Left(); --n) {
            machine::NvapiGpu::PState p;
            p.id = in.Byte() % 20;
            p.kind = in.Byte();
            for (int c = in.Byte() % 36; c > 0 && in.Left(); --c) p.clocks.push_back({in.Byte() % 40u, in.U32()});
            g.pstates.push_back(std::move(p));
        }
        for (int n = in.Byte() % 8; n > 0 && in.Left(); --n) g.currentClocks[in.Byte() % 40] = in.U32();
        g.memoryType = in.U32();
        g.memoryMaker = in.U32();
        g.limits = in.U32();
        g.version1 = Text(in, 40);
        g.version2 = Text(in, 40);
        for (int n = in.Byte() % 40; n > 0 && in.Left(); --n) g.fans.push_back(in.U32());
        g.renderOutputUnits = in.U32();
        g.shaderUnits = in.U32();
        nv->gpus.push_back(std::move(g));
    }
}

// An adapter the thunks list at bus `bus`, of the vendor and device given.
machine::DisplayAdapterInterface Thunk(const char* ids, uint32_t bus) {
    machine::DisplayAdapterInterface a;
    a.path = std::string("\\\\?\\pci#") + ids + "#4&1&0&" + std::to_string(bus) + "#{1ca05180-a699-450a-9a0c-de4fbe3ddd89}";
    a.luidLow = bus;
    a.bus = bus;
    return a;
}

void CheckAdapter(CDisplayAdapter* a) {
    Terminated(a->name, "the name is not terminated");
    Terminated(a->nvapiText1, "a version text is not terminated");
    Terminated(a->nvapiText2, "a version text is not terminated");
    Terminated(a->memoryVendor, "the memory vendor is not terminated");
    // Checked ahead of the loop, which takes its bound from this count. The loop includes the
    // index equal to the count, so GetLevel must return a record there too.
    if (a->GetLevelCount() < 1 || a->GetLevelCount() > kMaxPerformanceLevels) fuzz::FuzzFail("a bad level count");
    for (int l = 0; l <= a->GetLevelCount(); ++l) Terminated(a->GetLevel(l)->name, "a level name is not terminated");
}

// Calls each reader with indices inside, at and beyond the usual ranges, negative ones included.
// Most answers are dropped, as the calls themselves are the test; only the P-state count, level
// names and memory load are checked.
void ReadEverything(CDisplayAPI* api, CDisplayAdapter* a) {
    float v, s1, s2;
    int n, m;
    for (int c : {0, 1, 2, 3, 4, 9, 10, -1}) api->GetTemperature(a, c, &v);
    for (int f : {0, 1, 31, 32, -1}) api->GetFanSpeed(a, f, &v);
    api->GetFanLevel(a, &n);
    for (int r : {0, 1, 2}) api->GetVoltage(a, r, &v);
    const int levels = api->GetPerformanceLevelCount(a);
    if (api->GetID() == DISPLAYAPI_NVAPI && (levels < 0 || levels > 12)) fuzz::FuzzFail("more P-states than the record");
    char name[64];
    for (int l = -1; l < 14; ++l)
        if (api->GetPerformanceLevelName(a, l, name)) Terminated(name, "a level name is not terminated");
    api->GetCurrentPerformanceLevel(a);
    for (int d : {0, 1, 2, 3, 6, 7, 8, -1}) {
        if (!api->GetLoad(a, d, &v)) continue;
        // Written as a negated range so that NaN fails as well, since its comparisons are false.
        if (api->GetID() == DISPLAYAPI_NVAPI && d == 7 && !(v >= 0 && v <= 100)) fuzz::FuzzFail("a memory load beyond 0-100");
    }
    for (int p : {0, 3, 4, -1}) api->GetPower(a, p, &v, &n);
    api->GetPerformanceLimits(a, &n, &m);
    CClockSet set;
    // 11 and 12 lie on either side of the twelve-state limit.
    for (int l : {-1, 0, 5, 11, 12, 40}) {
        api->GetClocks(a, l, &set);
        api->GetGraphicsClock(a, l, &v, &s1, &s2);
        api->GetMemoryClock(a, l, &v, &s1, &s2);
        api->GetProcessorClock(a, l, &v, &s1, &s2);
    }
    api->GetMemoryType(a, &n);
    api->GetMemorySize(a, &n);
    api->GetMemoryVendor(a, &n);
    uint8_t byte;
    for (int port : {0, 2, 3, 31, 32, -1}) api->ReadI2C(a, port, 0x50, 0, 0, &byte, 0);
    api->Update(a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    machine::Machine& m = fuzz::DriverMachine();
    fuzz::Bytes in(data, size);
    auto libraries = std::make_shared<machine::DisplayLibraries>();
    libraries->hasAdl = true;
    libraries->hasNvapi = true;
    libraries->keepLog = false;  // nothing here reads it
    AdlLibrary(in, &libraries->adl);
    NvapiLibrary(in, &libraries->nvapi);
    // The libraries and the adapter list must be in the machine before the display interface is
    // created below, which is when they are looked up.
    m.displayLibraries = libraries;
    m.displayAdapters = {Thunk("ven_1002&dev_731f&subsys_57011002&rev_c1", 1), Thunk("ven_1002&dev_687f&subsys_0b361002&rev_c3", 2),
                         Thunk("ven_10de&dev_1e07&subsys_12ad10de&rev_a1", 3), Thunk("ven_10de&dev_1e07&subsys_12ad10de&rev_a1", 4)};

    // Drops any root left from before, so this input's adapters come from its own libraries.
    ZARVOSDK::DeleteInstance();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    if (root->CreateDisplayInterface(DISPLAY_FLAG_VENDOR_LIBRARIES) != 1) fuzz::FuzzFail("the display Init failed");
    CDisplayInterface* display = root->GetDisplayInterface();
    if (display->GetAdapterCount() > 4 + 64) fuzz::FuzzFail("more adapters than GPUs the table holds");
    const int kind = kKinds[in.Byte() % (sizeof kKinds / sizeof kKinds[0])];
    for (int i = 0; i < display->GetAdapterCount(); ++i) {
        CDisplayAdapter* a = display->GetAdapter(i);
        CheckAdapter(a);
        // Forced only after CheckAdapter has seen the adapter as Init left it. The kind need not
        // suit the adapter, and -1 keeps its own.
        if (kind != -1) a->kind = kind;
        CTListIterator<CDisplayAPI> it(display->GetDisplayAPIs());
        // Each API is asked about each adapter, including those another API supplied.
        for (CDisplayAPI* api = it.First(); api; api = it.Next()) ReadEverything(api, a);
    }
    display->Close();
    // The root goes before the libraries and adapters it was built on are taken out of the
    // machine.
    ZARVOSDK::DeleteInstance();
    m.displayLibraries.reset();
    m.displayAdapters.clear();
    return 0;
}
