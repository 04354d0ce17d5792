// AMD graphics adapters through the AMD display library, a vendor library
// the driver installs. Two sources: the Overdrive queries, which every
// adapter answers, and for the newest chips the performance log (PMLog),
// sensor arrays the library keeps: the Vega generation hands out a shared
// record it refreshes at the sample rate once a session runs, the Navi
// generation answers a query record on demand. Which source serves an
// adapter follows its kind code, which the direct-I/O API's model table
// wrote before this API runs.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/win32/storage.h"
#include "platform/win32/windows.h"
#include "sdk/bus/pci_device.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/display/display_adapter.h"
#include "sdk/display/display_api.h"
#include "sdk/display/display_interface.h"
#include "sdk/display/vendor_library.h"

using storage::Get16;
using storage::Get32;
using storage::Put16;
using storage::Put32;

namespace {

constexpr int kAmdVendor = 0x1002;
// PMLog state is kept for the library's adapter indexes below this; an
// adapter with a higher index is served by the Overdrive queries alone.
constexpr int kPMLogIndexes = 250;
// The adapter count is bounded before it sizes the information array: no
// machine carries more adapters, and count x 1572 must not overflow.
constexpr int kMaxAdapters = 1024;
// An Overdrive level count beyond the adapter's level array is no chip's.
constexpr int kMaxODLevels = kMaxPerformanceLevels;
// In milliseconds; StartSharedLog writes it into the session request, so a reading from the shared
// record can be about a second old.
constexpr int kSampleRateMs = 1000;

// The adapter kinds (family and chip) whose readings come from the PMLog.
constexpr int kPMLogKinds[] = {0x2150100, 0x2160003, 0x2170003};

// How each generation keeps its PMLog values, by PCI device id.
enum class PMLogSource { None, SharedRecord, QueryRecord };
// The row is looked up by device id, while UsesPMLog goes by the adapter kind. A reading comes
// from the PMLog only when both tables know the chip: a listed kind without a row here gets 0 from
// the PMLog getters, with no fallback to Overdrive.
struct PMLogDeviceRow {
    int device;
    PMLogSource source;
    // PMLogValue turns down ids of 0 and below, so a row with 0 here makes GetPower return 0 for a
    // PMLog adapter.
    int powerSensor;  // the sensor id of the board power, 0 none
};
constexpr PMLogDeviceRow kPMLogDevices[] = {
    // device  source                     power sensor
    {0x15DD, PMLogSource::SharedRecord, 0},
    {0x66AF, PMLogSource::SharedRecord, 23},
    {0x687F, PMLogSource::SharedRecord, 17},
    {0x731F, PMLogSource::QueryRecord, 23},
    {0x7340, PMLogSource::QueryRecord, 23},
    {0x73BF, PMLogSource::QueryRecord, 23},
};

// PMLog sensor ids of the readings; -1: the argument has no sensor.
struct PMLogSensorRow {
    // The channel or rail number a caller passes to GetTemperature or GetVoltage.
    int argument;
    int sensor;
};
// The channels have gaps: 5 to 8 are not listed, so SensorOf answers -1 for them and the reading
// fails.
constexpr PMLogSensorRow kPMLogTemperatures[] = {
    // channel  sensor
    {0, 8}, {1, 9}, {2, 24}, {3, 10}, {4, 11}, {9, 27}, {10, 12},
};
constexpr PMLogSensorRow kPMLogVoltages[] = {
    // rail  sensor
    {0, 21}, {1, 22}, {2, 16},
};
// Sensor ids in the same numbering as the tables above, passed to PMLogValue directly because a
// clock getter has no channel to translate.
constexpr int kPMLogGraphicsClock = 1, kPMLogMemoryClock = 2, kPMLogProcessorClock = 3;

// The first matching row wins. The -1 for an unlisted argument can go straight into PMLogValue,
// which rejects it, so callers need no test of their own.
int SensorOf(const PMLogSensorRow* rows, size_t n, int argument) {
    for (size_t i = 0; i < n; ++i)
        if (rows[i].argument == argument) return rows[i].sensor;
    return -1;
}
// Takes the row count from the array type, so a table can grow without a length to keep in step.
template <size_t N>
int SensorOf(const PMLogSensorRow (&rows)[N], int argument) {
    return SensorOf(rows, N, argument);
}

// The library's answers are allocated through this callback, from the
// process's standard heap; what this API releases goes back with free().
void* AllocateForLibrary(int size) { return size > 0 ? calloc(1, static_cast<size_t>(size)) : nullptr; }

// The bus device is preferred; the id stored in the adapter serves only when no PCI device is
// attached.
int PCIDeviceID(CDisplayAdapter* adapter) {
    CPCIDevice* pci = adapter->GetPCIDevice();
    return pci ? pci->GetDeviceID() : adapter->GetDeviceID();
}

// Null means the chip has no PMLog row. TakeAdapter then starts no log, and Update and PMLogValue
// give up for that adapter.
const PMLogDeviceRow* PMLogDevice(CDisplayAdapter* adapter) {
    const int device = PCIDeviceID(adapter);
    for (const PMLogDeviceRow& row : kPMLogDevices)
        if (row.device == device) return &row;
    return nullptr;
}

// Decides which source the temperature, voltage, power and clock getters use. Load, fan speed and
// memory size do not ask it and use the same library call for every kind.
bool UsesPMLog(CDisplayAdapter* adapter) {
    for (int kind : kPMLogKinds)
        if (adapter->kind == kind) return true;
    return false;
}

// The Vega 10 die is sold under one device id as two boards; the library
// names both alike.
struct VegaNameRow {
    int revision;
    const char* name;
};
// A revision that is not listed keeps the name the library gave.
constexpr VegaNameRow kVega10Names[] = {
    // revision  name
    {0xC0, "AMD Radeon RX Vega 64"},
    {0xC1, "AMD Radeon RX Vega 64"},
    {0xC3, "AMD Radeon RX Vega 56"},
};

// The library's functions, null until Take fills them. An installed driver may lack some of them,
// so each call in this class is preceded by a null test; a new call needs the same.
struct EntryPoints {
    adl::MainControlCreateFn mainCreate = nullptr;
    adl::MainControlDestroyFn mainDestroy = nullptr;
    adl::NumberOfAdaptersFn adapterCount = nullptr;
    adl::AdapterInfoFn adapterInfo = nullptr;
    adl::AdapterActiveFn adapterActive = nullptr;
    adl::MemoryInfoFn memoryInfo = nullptr;
    adl::Main2ControlCreateFn main2Create = nullptr;
    adl::Main2ControlDestroyFn main2Destroy = nullptr;
    adl::PMLogSupportFn pmlogSupport = nullptr;
    adl::PMLogStartFn pmlogStart = nullptr;
    adl::PMLogStopFn pmlogStop = nullptr;
    adl::DesktopDeviceCreateFn desktopCreate = nullptr;
    adl::DesktopDeviceDestroyFn desktopDestroy = nullptr;
    adl::PMLogDataFn pmlogData = nullptr;
    adl::CoreInfoFn coreInfo = nullptr;
    adl::TemperatureFn temperature = nullptr;
    adl::FanSpeedFn fanSpeed = nullptr;
    adl::CurrentActivityFn activity = nullptr;
    adl::ODParametersFn odParameters = nullptr;
    adl::ODPerformanceLevelsFn odLevels = nullptr;
    adl::CurrentPowerFn currentPower = nullptr;

    // The ADL2_ functions work on the context that ADL2_Main_Control_Create returns, while the
    // ADL_ ones take none. That is why the Overdrive 5 readings still work when context_ is null.
    void Take(HMODULE m) {
        TakeEntryPoint(m, "ADL_Main_Control_Create", &mainCreate);
        TakeEntryPoint(m, "ADL_Main_Control_Destroy", &mainDestroy);
        TakeEntryPoint(m, "ADL_Adapter_NumberOfAdapters_Get", &adapterCount);
        TakeEntryPoint(m, "ADL_Adapter_AdapterInfo_Get", &adapterInfo);
        TakeEntryPoint(m, "ADL_Adapter_Active_Get", &adapterActive);
        TakeEntryPoint(m, "ADL_Adapter_MemoryInfo_Get", &memoryInfo);
        TakeEntryPoint(m, "ADL2_Main_Control_Create", &main2Create);
        TakeEntryPoint(m, "ADL2_Main_Control_Destroy", &main2Destroy);
        TakeEntryPoint(m, "ADL2_Adapter_PMLog_Support_Get", &pmlogSupport);
        TakeEntryPoint(m, "ADL2_Adapter_PMLog_Start", &pmlogStart);
        TakeEntryPoint(m, "ADL2_Adapter_PMLog_Stop", &pmlogStop);
        TakeEntryPoint(m, "ADL2_Desktop_Device_Create", &desktopCreate);
        TakeEntryPoint(m, "ADL2_Desktop_Device_Destroy", &desktopDestroy);
        TakeEntryPoint(m, "ADL2_New_QueryPMLogData_Get", &pmlogData);
        TakeEntryPoint(m, "ADL2_Adapter_Graphic_Core_Info_Get", &coreInfo);
        TakeEntryPoint(m, "ADL_Overdrive5_Temperature_Get", &temperature);
        TakeEntryPoint(m, "ADL_Overdrive5_FanSpeed_Get", &fanSpeed);
        TakeEntryPoint(m, "ADL_Overdrive5_CurrentActivity_Get", &activity);
        TakeEntryPoint(m, "ADL_Overdrive5_ODParameters_Get", &odParameters);
        TakeEntryPoint(m, "ADL_Overdrive5_ODPerformanceLevels_Get", &odLevels);
        TakeEntryPoint(m, "ADL2_Overdrive6_CurrentPower_Get", &currentPower);
    }
};

// Init loads the library, matches its adapters to the known ones and starts their logs; Update
// refreshes the query records; the getters read. Getters return 1 with a value, or 0 with the
// caller's value left unwritten. The library's adapter index, stored by AddAPI and fetched by
// GetAPIIndex, is the key to both the library calls and the per-index arrays.
class ADL_SDK_DisplayAPI : public CDisplayAPI {
public:
    ADL_SDK_DisplayAPI() : CDisplayAPI(DISPLAYAPI_ADL) { FormatString(name, sizeof name, "AMD ADL"); }
    // Inside a destructor the virtual call resolves to this class's Release. It also copes with an
    // object that was never initialised or has already been released.
    ~ADL_SDK_DisplayAPI() override { Release(); }

    int Init() override;
    void Release() override;
    int Update(CDisplayAdapter* adapter) override;
    int GetTemperature(CDisplayAdapter* adapter, int channel, float* celsius) override;
    int GetFanSpeed(CDisplayAdapter* adapter, int fan, float* rpm) override;
    int GetVoltage(CDisplayAdapter* adapter, int rail, float* volts) override;
    int GetLoad(CDisplayAdapter* adapter, int domain, float* percent) override;
    int GetPower(CDisplayAdapter* adapter, int index, float* value, int* unit) override;
    int GetGraphicsClock(CDisplayAdapter* adapter, int level, float* mhz, float*, float*) override;
    int GetProcessorClock(CDisplayAdapter* adapter, int level, float* mhz, float*, float*) override;
    int GetMemoryClock(CDisplayAdapter* adapter, int level, float* mhz, float*, float*) override;
    int GetMemorySize(CDisplayAdapter* adapter, int* megabytes) override;

private:
    bool LoadModule();
    void TakeAdapter(CDisplayAdapter* adapter, int index, const uint8_t* info);
    void StartSharedLog(int index);
    void StartQueryLog(int index);
    // The PMLog value of a sensor for the adapter: false without one.
    bool PMLogValue(CDisplayAdapter* adapter, int sensor, int* value);
    // Fills a caller's buffer of kActivitySize bytes with the current Overdrive 5 activity; false
    // when the index is negative or the query fails.
    bool Activity(int index, uint8_t* record);
    // The engine (memory) clock in MHz of a level, or of the current state
    // for level -1.
    int OverdriveClock(int index, int level, bool memory, float* mhz);

    HMODULE library_ = nullptr;
    // Null when the ADL2 interface could not be created. PMLog, core information and the Overdrive
    // 6 power query are then all off.
    adl::Context context_ = nullptr;
    // Set once the main create call succeeds, so that Release calls the matching destroy only when
    // one is owed.
    bool mainCreated_ = false;
    // A non-null entry means a running session that Release must stop; StartSharedLog stores the
    // device only after the start succeeded.
    adl::DesktopDevice desktop_[kPMLogIndexes] = {};
    const uint8_t* shared_[kPMLogIndexes] = {};  // the library's record, kept current by it
    // The sensor ids the adapter supports, as 16-bit values ended by a 0.
    uint8_t* support_[kPMLogIndexes] = {};       // owned
    // The last query record, filled by StartQueryLog and then by each Update; null when the index
    // has none.
    uint8_t* data_[kPMLogIndexes] = {};          // owned
    EntryPoints fn_;
};

// The second name is the one a 32-bit process finds on 64-bit Windows, so it is tried only after
// the first has failed.
bool ADL_SDK_DisplayAPI::LoadModule() {
    library_ = LoadSystemLibrary("atiadlxx.dll");
    if (!library_) library_ = LoadSystemLibrary("atiadlxy.dll");
    if (!library_) return false;
    fn_.Take(library_);
    return true;
}

// Returns 1 when at least one adapter was matched. On 0 the library has been unloaded again and no
// adapter was given this API.
int ADL_SDK_DisplayAPI::Init() {
    context_ = nullptr;
    for (int i = 0; i < kPMLogIndexes; ++i) {
        desktop_[i] = nullptr;
        shared_[i] = nullptr;
    }
    if (!LoadModule()) return 0;
    // The main create call must come before the other library calls. When it fails, mainCreated_
    // is still false, so Release unloads the module without calling the destroy function.
    if (!fn_.mainCreate || fn_.mainCreate(AllocateForLibrary, 0) != adl::kOk) {
        Release();
        return 0;
    }
    mainCreated_ = true;
    // A failure here is not fatal: the context is forced back to null, and the calls that need no
    // context carry on.
    if (fn_.main2Create && fn_.main2Create(AllocateForLibrary, 1, &context_) != adl::kOk) context_ = nullptr;

    int count = 0;
    std::vector<uint8_t> info;
    if (fn_.adapterCount && fn_.adapterCount(&count) == adl::kOk && count > 0 && fn_.adapterInfo) {
        // With the 1572-byte records the array stays at or below 1024 x 1572 = 1,609,728 bytes,
        // which also fits the int size passed to the library.
        if (count > kMaxAdapters) count = kMaxAdapters;
        info.assign(static_cast<size_t>(count) * adl::kAdapterInfoSize, 0);
        // A failed answer leaves the records zero, which would read as
        // adapter 0 at 0:0.0; nothing is taken from it.
        if (fn_.adapterInfo(info.data(), static_cast<int>(info.size())) != adl::kOk) info.clear();
    }
    CDisplayInterface* display = ZARVOSDK::GetInstance()->GetDisplayInterface();
    int matched = 0;
    // An empty array, whether from a missing function, a count of 0 or a failed answer, skips the
    // loop and ends in the release below.
    for (size_t at = 0; display && at < info.size(); at += adl::kAdapterInfoSize) {
        const uint8_t* record = info.data() + at;
        const int index = static_cast<int>(Get32(record + adl::kInfoIndex));
        int active = 0;
        if (!fn_.adapterActive || fn_.adapterActive(index, &active) != adl::kOk) continue;
        CDisplayAdapter* adapter =
            display->FindAdapterByLocation(static_cast<int>(Get32(record + adl::kInfoBus)),
                                           static_cast<int>(Get32(record + adl::kInfoDevice)),
                                           static_cast<int>(Get32(record + adl::kInfoFunction)));
        // The PCI location links the library's record to an adapter already known here; the vendor
        // test keeps the record from being attached to another maker's device.
        if (!adapter || adapter->GetVendorID() != kAmdVendor) continue;
        TakeAdapter(adapter, index, record);
        matched = 1;
    }
    // Without a matched adapter nothing would use the library, so it is not kept loaded.
    if (!matched) Release();
    return matched;
}

// The order matters for the name: the library's text is set first so that the Vega table can
// replace it. The log and the core information are optional, and a failure in either leaves the
// adapter attached.
void ADL_SDK_DisplayAPI::TakeAdapter(CDisplayAdapter* adapter, int index, const uint8_t* info) {
    adapter->AddAPI(this, index);
    // The library fills its name field to the end when the name is long.
    char text[adl::kInfoNameSize + 1];
    memcpy(text, info + adl::kInfoName, adl::kInfoNameSize);
    text[adl::kInfoNameSize] = '\0';
    adapter->SetName(text);
    const int device = PCIDeviceID(adapter);
    if (device == 0x687F)
        for (const VegaNameRow& row : kVega10Names)
            if (row.revision == adapter->GetRevisionID()) adapter->SetName(row.name);
    // The bound protects the per-index arrays, and the start functions rely on it without checking
    // again. They also rely on a non-null context.
    if (index >= 0 && index < kPMLogIndexes && context_)
        if (const PMLogDeviceRow* row = PMLogDevice(adapter)) {
            if (row->source == PMLogSource::SharedRecord) StartSharedLog(index);
            if (row->source == PMLogSource::QueryRecord) StartQueryLog(index);
        }
    uint8_t core[adl::kCoreInfoSize] = {};
    if (context_ && fn_.coreInfo && fn_.coreInfo(context_, index, core) == adl::kOk) {
        adapter->renderOutputUnits = static_cast<int>(Get32(core + adl::kCoreRenderOutputs));
        // The product is formed in 64 bits because two 32-bit counts can exceed an int: 64 units
        // of 64 elements give 4096, while a nonsense answer is dropped by the range test below.
        const int64_t shaders = int64_t(int32_t(Get32(core + adl::kCoreComputeUnits))) *
                                int32_t(Get32(core + adl::kCoreElementsPerUnit));
        if (shaders >= 0 && shaders <= INT32_MAX) adapter->shaderUnits = static_cast<int>(shaders);
    }
}

// A session on the adapter's desktop device: the library then keeps the
// shared record current at the sample rate until the session stops.
void ADL_SDK_DisplayAPI::StartSharedLog(int index) {
    // An index that already holds a device is left alone, so a second call cannot overwrite a
    // handle that still has to be destroyed.
    if (!fn_.desktopCreate || !fn_.pmlogSupport || !fn_.pmlogStart || desktop_[index]) return;
    adl::DesktopDevice device = nullptr;
    if (fn_.desktopCreate(context_, index, &device) != adl::kOk) return;
    uint8_t support[adl::kPMLogSupportSize] = {};
    uint8_t request[adl::kPMLogRequestSize] = {};
    uint8_t output[adl::kPMLogOutputSize] = {};
    bool started = false;
    if (fn_.pmlogSupport(context_, index, support) == adl::kOk) {
        for (int i = 0; i < adl::kPMLogSlots; ++i) {
            // The request asks for every sensor the adapter supports. Ids are 2 bytes apart and a
            // 0 ends the list; the zeroed request ends the copied list the same way when it is
            // shorter than the slots.
            const uint32_t id = Get16(support + 2 * i);
            if (!id) break;
            Put16(request + 2 * i, id);
        }
        Put32(request + adl::kPMLogRequestRate, kSampleRateMs);
        started = fn_.pmlogStart(context_, index, request, output, device) == adl::kOk;
    }
    if (!started) {
        // A device without a session is given back at once rather than
        // stopped later.
        if (fn_.desktopDestroy) fn_.desktopDestroy(context_, device);
        return;
    }
    desktop_[index] = device;
    // The start call answers with the address of the record, not with its contents. Only the
    // pointer is kept, so later reads see the library's refreshed values; a null pointer makes
    // PMLogValue fail.
    shared_[index] = static_cast<const uint8_t*>(vendorlib::GetPointer(output));
}

// Support list and data record are allocated separately. If the list cannot be read, neither is
// kept. If only the first data query fails, data_ stays null, and that alone makes Update and
// PMLogValue refuse the index.
void ADL_SDK_DisplayAPI::StartQueryLog(int index) {
    if (!fn_.pmlogSupport || !fn_.pmlogData || support_[index]) return;
    support_[index] = static_cast<uint8_t*>(AllocateForLibrary(adl::kPMLogSupportSize));
    if (!support_[index]) return;
    if (fn_.pmlogSupport(context_, index, support_[index]) != adl::kOk) {
        free(support_[index]);
        support_[index] = nullptr;
        return;
    }
    data_[index] = static_cast<uint8_t*>(AllocateForLibrary(adl::kPMLogDataSize));
    if (data_[index] && fn_.pmlogData(context_, index, data_[index]) != adl::kOk) {
        free(data_[index]);
        data_[index] = nullptr;
    }
}

// Teardown runs in reverse order of creation: sessions and their devices first, while the context
// exists, then the context, the main control and finally the module. Each handle is cleared as it
// goes, so a second call finds nothing to do.
void ADL_SDK_DisplayAPI::Release() {
    if (context_) {
        for (int i = 0; i < kPMLogIndexes; ++i) {
            if (!desktop_[i]) continue;
            if (fn_.pmlogStop) fn_.pmlogStop(context_, i, desktop_[i]);
            if (fn_.desktopDestroy) fn_.desktopDestroy(context_, desktop_[i]);
            desktop_[i] = nullptr;
        }
        if (fn_.main2Destroy) fn_.main2Destroy(context_);
        context_ = nullptr;
    }
    if (mainCreated_ && fn_.mainDestroy) fn_.mainDestroy();
    mainCreated_ = false;
    for (int i = 0; i < kPMLogIndexes; ++i) {
        // These buffers came from calloc in AllocateForLibrary, and free accepts the null entries
        // of unused indexes.
        free(support_[i]);
        free(data_[i]);
        support_[i] = data_[i] = nullptr;
        shared_[i] = nullptr;  // the library's memory: gone with it
    }
    if (library_) FreeLibrary(library_);
    library_ = nullptr;
    // The function pointers lead into the unloaded module; resetting them makes the null tests
    // before each call fail instead.
    fn_ = EntryPoints();
}

// Only query-record chips need work here, since the library refreshes shared records itself. The
// getters then read this snapshot, so readings taken between two updates belong to the same query.
// Returns 1 only when a new record was fetched.
int ADL_SDK_DisplayAPI::Update(CDisplayAdapter* adapter) {
    const int index = adapter->GetAPIIndex(this);
    if (index < 0 || index >= kPMLogIndexes || !data_[index] || !fn_.pmlogData) return 0;
    const PMLogDeviceRow* row = PMLogDevice(adapter);
    if (!row || row->source != PMLogSource::QueryRecord) return 0;
    return fn_.pmlogData(context_, index, data_[index]) == adl::kOk ? 1 : 0;
}

// Finds one sensor in whichever layout the chip uses. It fails for an id of 0 or below, an index
// outside the arrays, a chip without a row, or a sensor the adapter does not list.
bool ADL_SDK_DisplayAPI::PMLogValue(CDisplayAdapter* adapter, int sensor, int* value) {
    const int index = adapter->GetAPIIndex(this);
    const PMLogDeviceRow* row = PMLogDevice(adapter);
    if (sensor <= 0 || index < 0 || index >= kPMLogIndexes || !row) return false;
    if (row->source == PMLogSource::SharedRecord) {
        const uint8_t* shared = shared_[index];
        if (!shared) return false;
        for (int pair = 0; pair < adl::kPMLogSharedPairs; ++pair) {
            // Entries are pairs of 32-bit words, id then value, so each pair lies 8 bytes after
            // the last; the factor 4 turns word positions into bytes.
            const uint8_t* at = shared + 4 * (adl::kPMLogSharedFirstPair + 2 * size_t(pair));
            const uint32_t id = Get32(at);
            // An id of 0 ends the list; what follows is not read.
            if (id == 0) break;
            if (id == static_cast<uint32_t>(sensor)) {
                *value = static_cast<int>(Get32(at + 4));
                return true;
            }
        }
        return false;
    }
    // The sensor id indexes the data record directly further down, so it has to be below the slot
    // count.
    if (!support_[index] || !data_[index] || sensor >= adl::kPMLogSlots) return false;
    // The list only confirms that the adapter supports the sensor. The value's place depends on
    // the id, not on the position in this list: sensor 8 is read at byte 4 x (2 x 8 + 2) = 72.
    for (int i = 0; i < adl::kPMLogSlots; ++i) {
        const uint32_t id = Get16(support_[index] + 2 * i);
        if (id == 0) break;
        if (id == static_cast<uint32_t>(sensor)) {
            *value = static_cast<int>(Get32(data_[index] + 4 * (2 * size_t(sensor) + 2)));
            return true;
        }
    }
    return false;
}

// The record is cleared before anything can fail, so callers may pass an uninitialised buffer. The
// library expects the structure's own size in its first field.
bool ADL_SDK_DisplayAPI::Activity(int index, uint8_t* record) {
    memset(record, 0, adl::kActivitySize);
    Put32(record, adl::kActivitySize);
    return index >= 0 && fn_.activity && fn_.activity(index, record) == adl::kOk;
}

int ADL_SDK_DisplayAPI::GetTemperature(CDisplayAdapter* adapter, int channel, float* celsius) {
    int v;
    if (UsesPMLog(adapter)) {
        // PMLog temperatures are whole degrees and are passed on unscaled, unlike the Overdrive
        // answer below.
        if (!PMLogValue(adapter, SensorOf(kPMLogTemperatures, channel), &v)) return 0;
        *celsius = static_cast<float>(v);
        return 1;
    }
    const int index = adapter->GetAPIIndex(this);
    // The Overdrive path reads a single sensor, so only channel 0 exists. Its answer is in
    // thousandths of a degree: 65000 becomes 65.0.
    if (channel != 0 || index < 0 || !fn_.temperature) return 0;
    uint8_t record[adl::kTemperatureSize] = {};
    Put32(record, adl::kTemperatureSize);
    if (fn_.temperature(index, 0, record) != adl::kOk) return 0;
    *celsius = static_cast<float>(static_cast<int32_t>(Get32(record + adl::kTemperatureValue))) / 1000.0f;
    // Integrated chips whose diode reads low carry their correction in the
    // adapter (the direct-I/O model table sets it).
    if (adapter->temperatureOffset > 0.0f) *celsius += adapter->temperatureOffset;
    return 1;
}

int ADL_SDK_DisplayAPI::GetVoltage(CDisplayAdapter* adapter, int rail, float* volts) {
    int mv;
    if (UsesPMLog(adapter)) {
        // Both sources give millivolts: 1050 becomes 1.05 V.
        if (!PMLogValue(adapter, SensorOf(kPMLogVoltages, rail), &mv)) return 0;
        *volts = static_cast<float>(mv) / 1000.0f;
        return 1;
    }
    uint8_t record[adl::kActivitySize];
    if (rail != 0 || !Activity(adapter->GetAPIIndex(this), record)) return 0;
    mv = static_cast<int32_t>(Get32(record + adl::kActivityVoltage));
    // Outside this range the field holds no core voltage.
    if (mv <= 100 || mv >= 4000) return 0;
    *volts = static_cast<float>(mv) / 1000.0f;
    return 1;
}

// Only domain 0 is served, from the Overdrive activity record, which already holds a percentage.
int ADL_SDK_DisplayAPI::GetLoad(CDisplayAdapter* adapter, int domain, float* percent) {
    uint8_t record[adl::kActivitySize];
    if (domain != 0 || !Activity(adapter->GetAPIIndex(this), record)) return 0;
    *percent = static_cast<float>(static_cast<int32_t>(Get32(record + adl::kActivityPercent)));
    return 1;
}

int ADL_SDK_DisplayAPI::GetPower(CDisplayAdapter* adapter, int, float* value, int* unit) {
    int v;
    if (UsesPMLog(adapter)) {
        const PMLogDeviceRow* row = PMLogDevice(adapter);
        // The row is tested first because the sensor id comes from it.
        if (!row || !PMLogValue(adapter, row->powerSensor, &v)) return 0;
        *value = static_cast<float>(v);
        return 1;
    }
    const int index = adapter->GetAPIIndex(this);
    // Zero and negative answers count as no reading. As an example of the scaling below, 38400 in
    // 8.8 fixed point is 38400 / 256 = 150 W.
    if (index < 0 || !context_ || !fn_.currentPower || fn_.currentPower(context_, index, 0, &v) != adl::kOk || v <= 0)
        return 0;
    // The Vega generation answers its power target in percent up to 510;
    // everything else is watts in 8.8 fixed point.
    if ((adapter->kind & 0xFFFFF000) == 0x2150000 && v <= 510) {
        *value = static_cast<float>(v);
        *unit = 1;
    } else {
        *value = static_cast<float>(v) / 256.0f;
        *unit = 0;
    }
    return 1;
}

// Level -1 reads the activity record and levels from 0 up read the performance level table. Both
// hold hundredths of a MHz: 130000 becomes 1300 MHz.
int ADL_SDK_DisplayAPI::OverdriveClock(int index, int level, bool memory, float* mhz) {
    if (index < 0) return 0;
    if (level == -1) {
        uint8_t record[adl::kActivitySize];
        if (!Activity(index, record)) return 0;
        *mhz = static_cast<float>(static_cast<int32_t>(Get32(record + (memory ? adl::kActivityMemory : adl::kActivityEngine)))) /
               100.0f;
        return 1;
    }
    if (level < 0 || !fn_.odParameters || !fn_.odLevels) return 0;
    uint8_t parameters[adl::kODParametersSize] = {};
    Put32(parameters, adl::kODParametersSize);
    if (fn_.odParameters(index, parameters) != adl::kOk) return 0;
    int count = static_cast<int32_t>(Get32(parameters + adl::kODParameterLevels));
    if (count <= 0) return 0;
    // The count sizes the buffer below, so it is limited before use; a level at or past the
    // limited count is refused.
    if (count > kMaxODLevels) count = kMaxODLevels;
    if (level >= count) return 0;
    std::vector<uint8_t> levels(adl::ODLevelsSize(count), 0);
    // The library is told the full size, including the variable number of levels, in the first
    // field.
    Put32(levels.data(), static_cast<uint32_t>(levels.size()));
    // The argument 1 asks for the default levels rather than the ones currently set.
    if (fn_.odLevels(index, 1, levels.data()) != adl::kOk) return 0;
    const size_t at = memory ? adl::ODLevelMemory(level) : adl::ODLevelEngine(level);
    *mhz = static_cast<float>(static_cast<int32_t>(Get32(levels.data() + at))) / 100.0f;
    return 1;
}

// With the PMLog the level is ignored, and the current clock, already in MHz, is returned for any
// level.
int ADL_SDK_DisplayAPI::GetGraphicsClock(CDisplayAdapter* adapter, int level, float* mhz, float*, float*) {
    int v;
    if (!UsesPMLog(adapter)) return OverdriveClock(adapter->GetAPIIndex(this), level, false, mhz);
    if (!PMLogValue(adapter, kPMLogGraphicsClock, &v)) return 0;
    *mhz = static_cast<float>(v);
    return 1;
}

int ADL_SDK_DisplayAPI::GetMemoryClock(CDisplayAdapter* adapter, int level, float* mhz, float*, float*) {
    int v;
    if (!UsesPMLog(adapter)) return OverdriveClock(adapter->GetAPIIndex(this), level, true, mhz);
    if (!PMLogValue(adapter, kPMLogMemoryClock, &v)) return 0;
    *mhz = static_cast<float>(v);
    return 1;
}

// Overdrive has no counterpart used here, so adapters outside the PMLog kinds get 0.
int ADL_SDK_DisplayAPI::GetProcessorClock(CDisplayAdapter* adapter, int, float* mhz, float*, float*) {
    int v;
    if (!UsesPMLog(adapter) || !PMLogValue(adapter, kPMLogProcessorClock, &v)) return 0;
    *mhz = static_cast<float>(v);
    return 1;
}

int ADL_SDK_DisplayAPI::GetFanSpeed(CDisplayAdapter* adapter, int fan, float* rpm) {
    const int index = adapter->GetAPIIndex(this);
    if (fan != 0 || index < 0 || !fn_.fanSpeed) return 0;
    uint8_t record[adl::kFanSpeedSize] = {};
    Put32(record, adl::kFanSpeedSize);
    // The record is input as well as output: the speed type must be set before the call so that
    // the answer comes in revolutions per minute rather than percent.
    Put32(record + adl::kFanSpeedType, adl::kFanSpeedRpm);
    if (fn_.fanSpeed(index, 0, record) != adl::kOk) return 0;
    *rpm = static_cast<float>(static_cast<int32_t>(Get32(record + adl::kFanSpeedValue)));
    return 1;
}

int ADL_SDK_DisplayAPI::GetMemorySize(CDisplayAdapter* adapter, int* megabytes) {
    const int index = adapter->GetAPIIndex(this);
    if (index < 0 || !fn_.memoryInfo) return 0;
    uint8_t record[adl::kMemoryInfoSize] = {};
    if (fn_.memoryInfo(index, record) != adl::kOk) return 0;
    // The size is a 64-bit byte count with the low word first. For 8 GB the words are 0 and 2,
    // giving 0x200000000, and the shift by 20 yields 8192 MB.
    const uint64_t mb = (Get32(record) | uint64_t(Get32(record + 4)) << 32) >> 20;
    if (mb > INT32_MAX) return 0;
    *megabytes = static_cast<int>(mb);
    return 1;
}

}  // namespace

// The new object belongs to the caller. Construction loads nothing; the library is opened by Init.
CDisplayAPI* NewADLDisplayAPI() { return new ADL_SDK_DisplayAPI; }
