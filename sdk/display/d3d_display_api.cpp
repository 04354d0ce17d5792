// The display API of the system's kernel-mode display thunks: it finds the
// graphics adapters through the display-adapter device interfaces, opens
// each by its interface path and reads what the display driver tells the
// kernel (location, driver versions, memory segments, engine nodes). Later
// it measures the graphics-processor load from the nodes' running times and
// the memory load from the segments' resident bytes.
#include <cstring>
#include <vector>

#include "platform/win32/storage.h"
#include "platform/win32/windows.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/display/display_adapter.h"
#include "sdk/display/display_api.h"
#include "sdk/display/display_interface.h"

namespace {

using GetClassDevsFn = HDEVINFO (*)(const GUID*, LPCSTR, HWND, DWORD);
using DestroyListFn = BOOL (*)(HDEVINFO);
using EnumInterfacesFn = BOOL (*)(HDEVINFO, LPVOID, const GUID*, DWORD, LPVOID);
using InterfaceDetailFn = BOOL (*)(HDEVINFO, LPVOID, LPVOID, DWORD, PDWORD, LPVOID);
using RegistryPropertyFn = BOOL (*)(HDEVINFO, LPVOID, DWORD, PDWORD, LPBYTE, DWORD, PDWORD);
using OpenAdapterFn = NTSTATUS (*)(D3DKMT_OPENADAPTERFROMDEVICENAME*);
using CloseAdapterFn = NTSTATUS (*)(const D3DKMT_CLOSEADAPTER*);
using QueryStatisticsFn = NTSTATUS (*)(D3DKMT_QUERYSTATISTICS*);
using QueryAdapterInfoFn = NTSTATUS (*)(const D3DKMT_QUERYADAPTERINFO*);

// A driver answers a few segments (video memory, aperture) and one node per
// engine; counts beyond these are no adapter's and are cut, so a broken
// answer cannot make a reading walk thousands of queries.
constexpr uint32_t kMaxSegments = 64, kMaxNodes = 64;
// The thunks take the path as wide text of at most this many characters.
constexpr size_t kMaxWidePath = 512;
// A detail record larger than this holds no interface path.
constexpr DWORD kMaxDetailBytes = kDeviceInterfaceDetailPathOffset + 4096;

template <typename Fn>
bool Take(HMODULE module, const char* name, Fn* out) {
    *out = module ? reinterpret_cast<Fn>(GetProcAddress(module, name)) : nullptr;
    return *out != nullptr;
}

class CDisplayAPI_D3D : public CDisplayAPI {
public:
    CDisplayAPI_D3D() : CDisplayAPI(DISPLAYAPI_D3D) { FormatString(name, sizeof name, "D3D"); }
    ~CDisplayAPI_D3D() override {
        if (gdi32_) FreeLibrary(gdi32_);
        if (setupapi_) FreeLibrary(setupapi_);
    }

    int Init() override;
    int GetLoad(CDisplayAdapter* adapter, int domain, float* percent) override;

private:
    bool LoadEntryPoints();
    // One adapter interface: a new adapter with what its path and the
    // thunks give, or null when the interface cannot be read.
    CDisplayAdapter* ReadInterface(HDEVINFO set, DWORD index, const uint8_t* interfaceData);
    void ReadThunkFacts(CDisplayAdapter* adapter, const char* path);
    void ReadMemorySegments(CDisplayAdapter* adapter);
    bool QueryStatistics(CDisplayAdapter* adapter, uint32_t type, uint32_t argument, D3DKMT_QUERYSTATISTICS* record);
    bool QueryAdapterInfo(D3DKMT_HANDLE handle, UINT type, void* out, UINT size);
    int GraphicsLoad(CDisplayAdapter* adapter, float* percent);
    int MemoryLoad(CDisplayAdapter* adapter, float* percent);

    HMODULE gdi32_ = nullptr, setupapi_ = nullptr;
    OpenAdapterFn openAdapter_ = nullptr;
    CloseAdapterFn closeAdapter_ = nullptr;
    QueryStatisticsFn queryStatistics_ = nullptr;
    QueryAdapterInfoFn queryAdapterInfo_ = nullptr;
    GetClassDevsFn getClassDevs_ = nullptr;
    DestroyListFn destroyList_ = nullptr;
    EnumInterfacesFn enumInterfaces_ = nullptr;
    InterfaceDetailFn interfaceDetail_ = nullptr;
    RegistryPropertyFn registryProperty_ = nullptr;
    // Windows 8 widened the segment statistics to 64-bit fields.
    bool windows8_ = false;
};

bool CDisplayAPI_D3D::LoadEntryPoints() {
    if (!gdi32_) gdi32_ = LoadLibraryA("gdi32.dll");
    if (!setupapi_) setupapi_ = LoadLibraryA("setupapi.dll");
    bool ok = Take(gdi32_, "D3DKMTOpenAdapterFromDeviceName", &openAdapter_);
    ok = Take(gdi32_, "D3DKMTCloseAdapter", &closeAdapter_) && ok;
    ok = Take(gdi32_, "D3DKMTQueryStatistics", &queryStatistics_) && ok;
    ok = Take(gdi32_, "D3DKMTQueryAdapterInfo", &queryAdapterInfo_) && ok;
    ok = Take(setupapi_, "SetupDiGetClassDevsA", &getClassDevs_) && ok;
    ok = Take(setupapi_, "SetupDiDestroyDeviceInfoList", &destroyList_) && ok;
    ok = Take(setupapi_, "SetupDiEnumDeviceInterfaces", &enumInterfaces_) && ok;
    ok = Take(setupapi_, "SetupDiGetDeviceInterfaceDetailA", &interfaceDetail_) && ok;
    ok = Take(setupapi_, "SetupDiGetDeviceRegistryPropertyA", &registryProperty_) && ok;
    return ok;
}

int CDisplayAPI_D3D::Init() {
    OSVERSIONINFOA version;
    memset(&version, 0, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExA(&version))
        windows8_ = version.dwMajorVersion > 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion >= 2);
    if (!LoadEntryPoints()) return 0;

    CDisplayInterface* display = ZARVOSDK::GetInstance()->GetDisplayInterface();
    HDEVINFO set = getClassDevs_(&GUID_DISPLAY_DEVICE_ARRIVAL, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return 0;
    int found = 0;
    for (DWORD index = 0;; ++index) {
        uint8_t interfaceData[kDeviceInterfaceDataSize32] = {};
        interfaceData[0] = kDeviceInterfaceDataSize32;
        if (!enumInterfaces_(set, nullptr, &GUID_DISPLAY_DEVICE_ARRIVAL, index, interfaceData)) break;
        CDisplayAdapter* adapter = ReadInterface(set, index, interfaceData);
        if (!adapter) continue;
        // A software renderer and an adapter the thunks would not open have
        // no place on a bus: no adapter of this machine.
        if (adapter->bus == -1 || !display) {
            delete adapter;
            continue;
        }
        display->AddAdapter(adapter);
        found = 1;
    }
    destroyList_(set);
    return found;
}

CDisplayAdapter* CDisplayAPI_D3D::ReadInterface(HDEVINFO set, DWORD index, const uint8_t* interfaceData) {
    auto* data = const_cast<uint8_t*>(interfaceData);
    uint8_t deviceInfo[kDeviceInfoDataSize32] = {};
    deviceInfo[0] = kDeviceInfoDataSize32;
    DWORD required = 0;
    interfaceDetail_(set, data, nullptr, 0, &required, deviceInfo);
    auto* adapter = new CDisplayAdapter;
    adapter->d3dIndex = int(index);
    std::vector<uint8_t> detail;
    if (required > kDeviceInterfaceDetailPathOffset && required <= kMaxDetailBytes) {
        // One byte more than asked for, always zero: a path the call leaves
        // unterminated still ends inside the buffer.
        detail.assign(required + 1, 0);
        detail[0] = kDeviceInterfaceDetailSize32;
        if (!interfaceDetail_(set, data, detail.data(), required, nullptr, deviceInfo)) detail.clear();
    }
    char description[256] = {};
    if (registryProperty_(set, deviceInfo, SPDRP_DEVICEDESC, nullptr, reinterpret_cast<BYTE*>(description),
                          sizeof description - 1, nullptr))
        adapter->SetName(description);
    if (detail.empty()) return adapter;

    const char* path = reinterpret_cast<const char*>(detail.data() + kDeviceInterfaceDetailPathOffset);
    uint32_t v = 0;
    if (HexAfter(path, "ven_", &v)) adapter->vendorID = int(v & 0xFFFF);
    if (HexAfter(path, "dev_", &v)) adapter->deviceID = int(v & 0xFFFF);
    if (HexAfter(path, "rev_", &v)) adapter->revisionID = int(v & 0xFF);
    if (HexAfter(path, "subsys_", &v)) {
        adapter->subsystemVendorID = int(v & 0xFFFF);
        adapter->subsystemID = int(v >> 16);
    }
    ReadThunkFacts(adapter, path);
    return adapter;
}

bool CDisplayAPI_D3D::QueryAdapterInfo(D3DKMT_HANDLE handle, UINT type, void* out, UINT size) {
    D3DKMT_QUERYADAPTERINFO query = {handle, type, out, size};
    return queryAdapterInfo_(&query) >= 0;
}

bool CDisplayAPI_D3D::QueryStatistics(CDisplayAdapter* adapter, uint32_t type, uint32_t argument,
                                      D3DKMT_QUERYSTATISTICS* record) {
    d3dkmt::StatisticsQuery query;
    query.type = type;
    query.luidLow = adapter->luidLow;
    query.luidHigh = adapter->luidHigh;
    query.argument = argument;
    query.Encode(record->raw);
    return queryStatistics_(record) >= 0;
}

void CDisplayAPI_D3D::ReadThunkFacts(CDisplayAdapter* adapter, const char* path) {
    WCHAR wide[kMaxWidePath + 1] = {};
    for (size_t i = 0; i < kMaxWidePath && path[i]; ++i) wide[i] = WCHAR(static_cast<unsigned char>(path[i]));
    D3DKMT_OPENADAPTERFROMDEVICENAME open = {};
    open.pDeviceName = wide;
    if (openAdapter_(&open) < 0) return;
    adapter->luidLow = open.AdapterLuid.LowPart;
    adapter->luidHigh = static_cast<uint32_t>(open.AdapterLuid.HighPart);

    uint8_t address[d3dkmt::AdapterAddress::kSize] = {};
    if (QueryAdapterInfo(open.hAdapter, KMTQAITYPE_ADAPTERADDRESS, address, sizeof address)) {
        // A software renderer answers all ones; an address beyond what a PCI
        // function can have is no location either.
        const d3dkmt::AdapterAddress a = d3dkmt::AdapterAddress::Decode(address);
        if (a.bus <= 0xFF && a.device <= 0x1F && a.function <= 7) {
            adapter->bus = int(a.bus);
            adapter->device = int(a.device);
            adapter->function = int(a.function);
        }
    }
    uint8_t number[4] = {};
    if (QueryAdapterInfo(open.hAdapter, KMTQAITYPE_DRIVERVERSION, number, sizeof number))
        adapter->driverVersionNumber = int(storage::Get32(number));
    uint8_t version[8] = {};
    if (QueryAdapterInfo(open.hAdapter, KMTQAITYPE_UMDRIVERVERSION, version, sizeof version)) {
        const uint32_t low = storage::Get32(version), high = storage::Get32(version + 4);
        FormatString(adapter->driverVersion, sizeof adapter->driverVersion, "%u.%u.%u.%u", high >> 16, high & 0xFFFF,
                     low >> 16, low & 0xFFFF);
    }
    D3DKMT_QUERYSTATISTICS record;
    if (QueryStatistics(adapter, d3dkmt::kStatisticsAdapter, 0, &record)) {
        const d3dkmt::AdapterStatistics s = d3dkmt::AdapterStatistics::Decode(record.raw);
        adapter->d3dSegmentCount = int(s.segmentCount < kMaxSegments ? s.segmentCount : kMaxSegments);
        adapter->d3dNodeCount = int(s.nodeCount < kMaxNodes ? s.nodeCount : kMaxNodes);
    }
    ReadMemorySegments(adapter);
    LARGE_INTEGER frequency = {}, counter = {};
    if (QueryPerformanceFrequency(&frequency)) adapter->counterFrequency = uint64_t(frequency.QuadPart);
    if (QueryPerformanceCounter(&counter)) adapter->lastCounter = uint64_t(counter.QuadPart);

    D3DKMT_CLOSEADAPTER close = {open.hAdapter};
    closeAdapter_(&close);
}

// Segments in system memory that the adapter maps (the aperture) are shared
// memory; the others are the adapter's own.
void CDisplayAPI_D3D::ReadMemorySegments(CDisplayAdapter* adapter) {
    adapter->dedicatedMemoryBytes = 0;
    adapter->sharedMemoryBytes = 0;
    for (int i = 0; i < adapter->d3dSegmentCount; ++i) {
        D3DKMT_QUERYSTATISTICS record;
        if (!QueryStatistics(adapter, d3dkmt::kStatisticsSegment, uint32_t(i), &record)) continue;
        const d3dkmt::SegmentStatistics s = d3dkmt::SegmentStatistics::Decode(record.raw, windows8_);
        (s.aperture ? adapter->sharedMemoryBytes : adapter->dedicatedMemoryBytes) += s.commitLimit;
    }
}

int CDisplayAPI_D3D::GetLoad(CDisplayAdapter* adapter, int domain, float* percent) {
    if (!adapter || !percent || !queryStatistics_ || !adapter->FindAPIEntry(this)) return 0;
    if (domain == 0) return GraphicsLoad(adapter, percent);
    if (domain == 7) return MemoryLoad(adapter, percent);
    return 0;
}

// The share of time the engines ran since the previous reading: their summed
// running time (100 ns units) against the performance counter's time.
// Several busy engines can add up to more than the time passed; the load is
// cut to 100 %.
int CDisplayAPI_D3D::GraphicsLoad(CDisplayAdapter* adapter, float* percent) {
    if (adapter->d3dNodeCount <= 0) return 0;
    uint64_t sum = 0;
    for (int i = 0; i < adapter->d3dNodeCount && i < int(kMaxNodes); ++i) {
        D3DKMT_QUERYSTATISTICS record;
        if (!QueryStatistics(adapter, d3dkmt::kStatisticsNode, uint32_t(i), &record)) return 0;
        sum += d3dkmt::NodeStatistics::Decode(record.raw).runningTime;
    }
    if (adapter->lastRunningTime) adapter->runningTimeDelta = sum >= adapter->lastRunningTime ? sum - adapter->lastRunningTime : 0;
    adapter->lastRunningTime = sum;
    LARGE_INTEGER counter = {};
    if (!QueryPerformanceCounter(&counter)) return 0;
    const uint64_t now = uint64_t(counter.QuadPart);
    if (adapter->lastCounter) adapter->counterDelta = now >= adapter->lastCounter ? now - adapter->lastCounter : 0;
    adapter->lastCounter = now;
    if (!adapter->counterDelta || !adapter->counterFrequency) return 0;
    const double hundredthsOfTime = double(adapter->counterDelta) * 100000.0 / double(adapter->counterFrequency);
    if (!(hundredthsOfTime > 0.0)) return 0;
    double load = double(adapter->runningTimeDelta) / hundredthsOfTime;
    if (load > 100.0) load = 100.0;
    *percent = float(load < 0.0 ? 0.0 : load);
    return 1;
}

// Resident bytes in the adapter's own segments against its own memory.
int CDisplayAPI_D3D::MemoryLoad(CDisplayAdapter* adapter, float* percent) {
    uint64_t resident = 0;
    for (int i = 0; i < adapter->d3dSegmentCount && i < int(kMaxSegments); ++i) {
        D3DKMT_QUERYSTATISTICS record;
        if (!QueryStatistics(adapter, d3dkmt::kStatisticsSegment, uint32_t(i), &record)) continue;
        const d3dkmt::SegmentStatistics s = d3dkmt::SegmentStatistics::Decode(record.raw, windows8_);
        if (s.aperture != 1) resident += s.resident;
    }
    if (!adapter->dedicatedMemoryBytes || !resident) return 0;
    *percent = float(double(resident) * 100.0 / double(adapter->dedicatedMemoryBytes));
    return 1;
}

}  // namespace

CDisplayAPI* NewD3DDisplayAPI() { return new CDisplayAPI_D3D; }
