// The vendors' display libraries as the machine scripts them
// (platform/machine/display_libraries.h). Each function answers from the
// script, writes its record at the offsets of vendor_display.h and logs the
// call with its arguments. Like the real libraries they write what fits in
// the caller's record and nothing more, but they do not repair what the
// script gives: a count larger than the record, a text that fills its field
// without a terminator reach the program as a library could send them.
#include "platform/win32/vendor_display.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/machine/display_libraries.h"
#include "platform/machine/machine.h"
#include "platform/win32/modules.h"
#include "platform/win32/storage.h"

using storage::Get32;
using storage::Put16;
using storage::Put32;

namespace vendorlib {

// Stores the address lowest byte first, one byte at a time, so the slot in the record needs no
// alignment. The slot has the same width on each host; where pointers are narrower than it, the
// upper bytes become zero.
void PutPointer(uint8_t* at, const void* pointer) {
    const uint64_t v = reinterpret_cast<uintptr_t>(pointer);
    for (size_t i = 0; i < kPointerSlot; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The inverse of PutPointer. Each byte is widened to 64 bits before its shift, because a promoted
// int could not be shifted by 32 or more.
const void* GetPointer(const uint8_t* at) {
    uint64_t v = 0;
    for (size_t i = 0; i < kPointerSlot; ++i) v |= uint64_t(at[i]) << (8 * i);
    return reinterpret_cast<const void*>(static_cast<uintptr_t>(v));
}

}  // namespace vendorlib

namespace {

// Null when the machine has no display libraries; each user tests for that before it takes the
// lock. The machine keeps the ownership, the pointer is only lent.
machine::DisplayLibraries* Libraries() { return machine::Current().displayLibraries.get(); }

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // vsnprintf never writes past the array: a longer text is cut to 511 characters and still
    // terminated, so a long log line loses its end. The attribute on the declaration lets the
    // compiler check the arguments against the format.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A text into a field of `size` bytes: cut to the field, terminated only
// when it is shorter (a library fills a field to its end).
void PutText(uint8_t* at, size_t size, const std::string& text) {
    // Clearing the field first supplies both the terminator and the padding: "ab" in a field of 4
    // becomes a, b, 0, 0, while "abcd" fills it and leaves no zero. Readers must therefore bound
    // their search by the field size.
    memset(at, 0, size);
    memcpy(at, text.data(), text.size() < size ? text.size() : size);
}

// Low half first, so the eight bytes are in little-endian order as long as Put32 writes its four
// that way.
void Put64(uint8_t* p, uint64_t v) {
    Put32(p, static_cast<uint32_t>(v));
    Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// A call's arguments as its log line writes them: a text, or a function
// that writes them, called only while the log is kept (a fuzz run makes
// thousands of calls per input and keeps none).
template <class Args>
std::string ArgsText(const Args& args) {
    // The choice has to be made at compile time: a text cannot be called and a capturing lambda
    // cannot become a string, so a plain if would not compile for either kind of argument.
    if constexpr (std::is_invocable_v<const Args&>) {
        return args();
    } else {
        return args;
    }
}

// ---------------------------------------------------------------- AMD display library

// Tokens the library hands out: its context and one desktop device per
// adapter index.
adl::Context const kAdlContext = reinterpret_cast<adl::Context>(uintptr_t{0xAD120001});
// The token is a number in the shape of a pointer and is never dereferenced: adapter 2 gets
// 0xDE500002. PMLog start and stop build it again from the adapter index and compare, which is how
// they recognise a device that belongs to another adapter.
adl::DesktopDevice DesktopToken(int index) {
    return reinterpret_cast<adl::DesktopDevice>(uintptr_t{0xDE500000} + static_cast<uint32_t>(index));
}

// One call: the libraries locked, the call logged, the scripted status.
struct AdlCall {
    // The lock travels with the returned struct, so it is held until the caller's AdlCall goes out
    // of scope. The whole body of an ADL function thus runs under it, and such a function must not
    // call another one that locks the libraries again: the mutex is not recursive.
    std::unique_lock<std::mutex> lock;
    machine::AdlLibrary* adl = nullptr;
    // The answer of a call on a machine without display libraries; BeginAdl then returns before it
    // changes anything, with `adl` still null.
    int status = adl::kError;
};

// Common start of the ADL functions. `name` has two uses, as the text of the log line and as the
// key of the scripted status, so it must be spelled exactly as the script spells the function.
// Callers test `adl` for null before they use it, since that is the one sign that there is no
// library.
template <class Args>
AdlCall BeginAdl(const char* name, const Args& args) {
    AdlCall c;
    machine::DisplayLibraries* libs = Libraries();
    if (!libs) return c;
    c.lock = std::unique_lock<std::mutex>(libs->lock);
    // Logged before the status is looked up, so that a call which fails by script or by its
    // arguments appears in the log too.
    if (libs->keepLog) libs->log.push_back(std::string(name) + "(" + ArgsText(args) + ")");
    c.adl = &libs->adl;
    auto it = c.adl->status.find(name);
    // A function the script does not mention succeeds as far as the script is concerned; the
    // checks of the function itself still follow.
    c.status = it != c.adl->status.end() ? it->second : adl::kOk;
    return c;
}

// Searches by the adapter's own index, not by its position in the list, because scripted indices
// may have gaps: with adapters 0 and 3, index 1 finds nothing. If two share an index the first one
// answers. The result points into the library's list and is meant to be used while the call holds
// the lock.
machine::AdlAdapter* AdlAdapterAt(machine::AdlLibrary* adl, int index) {
    for (machine::AdlAdapter& a : adl->adapters)
        if (a.index == index) return &a;
    return nullptr;
}

// The legacy calls need the library created; the second-generation calls
// its context.
int AdlReady(AdlCall& c, int index, machine::AdlAdapter** adapter) {
    // A scripted failure comes before the checks of state and index, so a script can make a call
    // fail in any state. `c.adl` must not be null here, and `*adapter` is set only once both early
    // returns are passed.
    if (c.status != adl::kOk) return c.status;
    if (!c.adl->mainCreated) return adl::kErrorNotInitialised;
    *adapter = AdlAdapterAt(c.adl, index);
    return *adapter ? adl::kOk : adl::kErrorInvalidParameter;
}
int Adl2Ready(AdlCall& c, adl::Context context, int index, machine::AdlAdapter** adapter) {
    if (c.status != adl::kOk) return c.status;
    // Each create hands out the same token, so the token alone does not show that a context is
    // open; the count does. After two creates and one destroy it is still accepted, after the
    // second destroy it is not.
    if (context != kAdlContext || c.adl->contexts <= 0) return adl::kErrorNotInitialised;
    *adapter = AdlAdapterAt(c.adl, index);
    return *adapter ? adl::kOk : adl::kErrorInvalidParameter;
}
// The caller states the size of its record in the first word, and the match must be exact. A null
// record fails here, before anything is read from it, so the users need no null test of their own.
bool Sized(const uint8_t* record, size_t size) { return record && Get32(record) == size; }

int ADL_Main_Control_Create(adl::MallocCallback callback, int enumConnected) {
    AdlCall c = BeginAdl("ADL_Main_Control_Create",
                         [&] { return Format("callback %s, %d", callback ? "set" : "null", enumConnected); });
    if (!c.adl || c.status != adl::kOk) return c.status;
    if (!callback) return adl::kErrorInvalidParameter;
    // The callback is kept in the library's state together with the flag. mainCreated is what the
    // other legacy functions test; the ADL2 functions look at the context count instead, so
    // neither kind of create opens the library for the other.
    c.adl->allocate = callback;
    c.adl->mainCreated = true;
    return adl::kOk;
}

int ADL_Main_Control_Destroy() {
    AdlCall c = BeginAdl("ADL_Main_Control_Destroy", "");
    if (!c.adl || c.status != adl::kOk) return c.status;
    // A flag and not a count, unlike the contexts of ADL2: one destroy ends the legacy library
    // however often it was created. A destroy without a create succeeds as well.
    c.adl->mainCreated = false;
    return adl::kOk;
}

// Answers the scripted adapterCount when it is zero or more, and the length of the adapter list
// when it is negative. A script can therefore announce a number that differs from the records
// ADL_Adapter_AdapterInfo_Get writes.
int ADL_Adapter_NumberOfAdapters_Get(int* count) {
    AdlCall c = BeginAdl("ADL_Adapter_NumberOfAdapters_Get", "");
    if (!c.adl || c.status != adl::kOk) return c.status;
    if (!c.adl->mainCreated) return adl::kErrorNotInitialised;
    if (!count) return adl::kErrorInvalidParameter;
    *count = c.adl->adapterCount >= 0 ? c.adl->adapterCount : static_cast<int>(c.adl->adapters.size());
    return adl::kOk;
}

// Fills the caller's array with one record per adapter in list order, as far as whole records fit.
// Adapters left over are dropped and the call still succeeds; unused space behind the last record
// keeps its content. The scripted adapterCount plays no part here.
int ADL_Adapter_AdapterInfo_Get(uint8_t* records, int size) {
    AdlCall c = BeginAdl("ADL_Adapter_AdapterInfo_Get", [&] { return Format("%d bytes", size); });
    if (!c.adl || c.status != adl::kOk) return c.status;
    if (!c.adl->mainCreated) return adl::kErrorNotInitialised;
    if (!records || size <= 0) return adl::kErrorInvalidParameter;
    size_t at = 0;
    for (const machine::AdlAdapter& a : c.adl->adapters) {
        // Stops before a record that would be written in part: room for two and a half records
        // gets two. Without this the memset below would run over the end of the caller's buffer.
        if (at + adl::kAdapterInfoSize > static_cast<size_t>(size)) break;
        uint8_t* r = records + at;
        memset(r, 0, adl::kAdapterInfoSize);
        // Each record carries its own size in its first word, as the Overdrive5 records do.
        Put32(r, adl::kAdapterInfoSize);
        Put32(r + adl::kInfoIndex, static_cast<uint32_t>(a.index));
        Put32(r + adl::kInfoBus, static_cast<uint32_t>(a.bus));
        Put32(r + adl::kInfoDevice, static_cast<uint32_t>(a.device));
        Put32(r + adl::kInfoFunction, static_cast<uint32_t>(a.function));
        PutText(r + adl::kInfoName, adl::kInfoNameSize, a.name);
        at += adl::kAdapterInfoSize;
    }
    return adl::kOk;
}

int ADL_Adapter_Active_Get(int index, int* active) {
    AdlCall c = BeginAdl("ADL_Adapter_Active_Get", [&] { return Format("adapter %d", index); });
    if (!c.adl) return c.status;
    machine::AdlAdapter* a = nullptr;
    if (int s = AdlReady(c, index, &a)) return s;
    // The activity written is 1 for each adapter found; what the script varies is the status
    // returned below. `active` may be null here, whereas the other functions refuse a missing
    // output.
    if (active) *active = 1;
    return a->activeStatus;
}

int ADL_Adapter_MemoryInfo_Get(int index, uint8_t* record) {
    AdlCall c = BeginAdl("ADL_Adapter_MemoryInfo_Get", [&] { return Format("adapter %d", index); });
    if (!c.adl) return c.status;
    machine::AdlAdapter* a = nullptr;
    if (int s = AdlReady(c, index, &a)) return s;
    if (!record) return adl::kErrorInvalidParameter;
    // Writes the first eight bytes of the record and leaves the rest as the caller had it. This
    // record has no size word to check, so the caller has to provide the room.
    Put64(record, a->memoryBytes);
    return adl::kOk;
}

int ADL2_Main_Control_Create(adl::MallocCallback callback, int enumConnected, adl::Context* context) {
    AdlCall c = BeginAdl("ADL2_Main_Control_Create",
                         [&] { return Format("callback %s, %d", callback ? "set" : "null", enumConnected); });
    if (!c.adl || c.status != adl::kOk) return c.status;
    if (!callback || !context) return adl::kErrorInvalidParameter;
    *context = kAdlContext;
    // Creates are counted because they share one token; ADL2_Main_Control_Destroy takes them back
    // one by one. The count rises only after both pointers were checked, so a refused create needs
    // no destroy.
    ++c.adl->contexts;
    return adl::kOk;
}

int ADL2_Main_Control_Destroy(adl::Context context) {
    AdlCall c = BeginAdl("ADL2_Main_Control_Destroy",
                         [&] { return Format("context %s", context == kAdlContext ? "1" : "unknown"); });
    if (!c.adl || c.status != adl::kOk) return c.status;
    // The count is tested as well as the token, so one destroy too many is refused and the count
    // cannot fall below zero.
    if (context != kAdlContext || c.adl->contexts <= 0) return adl::kErrorNotInitialised;
    --c.adl->contexts;
    return adl::kOk;
}

int ADL2_Adapter_PMLog_Support_Get(adl::Context context, int index, uint8_t* support) {
    AdlCall c = BeginAdl("ADL2_Adapter_PMLog_Support_Get", [&] { return Format("adapter %d", index); });
    if (!c.adl) return c.status;
    machine::AdlAdapter* a = nullptr;
    if (int s = Adl2Ready(c, context, index, &a)) return s;
    if (!support) return adl::kErrorInvalidParameter;
    // Unused slots must read as zero: a list of three sensors is followed by zeros up to
    // kPMLogSlots. A list that fills each slot has no zero behind it, so a reader has to stop at
    // the slot count too.
    memset(support, 0, adl::kPMLogSupportSize);
    // Sensors beyond the last slot are dropped without an error, which keeps the 16-bit writes
    // inside the record.
    for (size_t i = 0; i < a->pmlogSupport.size() && i < static_cast<size_t>(adl::kPMLogSlots); ++i)
        Put16(support + 2 * i, static_cast<uint32_t>(a->pmlogSupport[i]));
    return adl::kOk;
}

int ADL2_Desktop_Device_Create(adl::Context context, int index, adl::DesktopDevice* device) {
    AdlCall c = BeginAdl("ADL2_Desktop_Device_Create", [&] { return Format("adapter %d", index); });
    if (!c.adl) return c.status;
    machine::AdlAdapter* a = nullptr;
    if (int s = Adl2Ready(c, context, index, &a)) return s;
    if (!device) return adl::kErrorInvalidParameter;
    *device = DesktopToken(index);
    // One count over all adapters. Creating a device twice for an adapter gives the same token
    // again and counts twice, so it takes two destroys.
    ++c.adl->desktopDevices;
    return adl::kOk;
}

int ADL2_Desktop_Device_Destroy(adl::Context context, adl::DesktopDevice device) {
    const uintptr_t token = reinterpret_cast<uintptr_t>(device);
    // The subtraction undoes DesktopToken for the log line: 0xDE500002 is written as adapter 2. It
    // has no influence on the result of the call.
    AdlCall c = BeginAdl("ADL2_Desktop_Device_Destroy",
                         [&] { return Format("device of adapter %d", int(token - 0xDE500000u)); });
    if (!c.adl || c.status != adl::kOk) return c.status;
    if (context != kAdlContext || c.adl->contexts <= 0) return adl::kErrorNotInitialised;
    if (c.adl->desktopDevices <= 0) return adl::kErrorInvalidParameter;
    --c.adl->desktopDevices;
    return adl::kOk;
}

int ADL2_Adapter_PMLog_Start(adl::Context context, int index, const uint8_t* request, uint8_t* output,
                             adl::DesktopDevice device) {
    // The request is read before BeginAdl because the log line names the number of sensors and the
    // rate. With a null request both stay 0, and the call is refused only after it has been
    // logged.
    int ids = 0;
    uint32_t rate = 0;
    if (request) {
        while (ids < adl::kPMLogSlots && storage::Get16(request + 2 * ids)) ++ids;
        // The rate goes into the log line and nowhere else; no update of the shared memory is
        // started with it.
        rate = Get32(request + adl::kPMLogRequestRate);
    }
    AdlCall c = BeginAdl("ADL2_Adapter_PMLog_Start",
                         [&] { return Format("adapter %d, %d sensors, rate %u, device %s", index, ids, rate,
                                device == DesktopToken(index) ? "of the adapter" : "foreign"); });
    if (!c.adl) return c.status;
    machine::AdlAdapter* a = nullptr;
    if (int s = Adl2Ready(c, context, index, &a)) return s;
    // The device must be the one made from this same adapter index, so the device of adapter 0 is
    // refused for adapter 1.
    if (!request || !output || device != DesktopToken(index)) return adl::kErrorInvalidParameter;
    // The caller gets the address of the adapter's own shared bytes and not a copy, and can read
    // them later without any call or lock. The address holds only as long as `shared` is neither
    // resized nor destroyed.
    vendorlib::PutPointer(output, a->shared.data());
    ++c.adl->runningLogs;
    return adl::kOk;
}

int ADL2_Adapter_PMLog_Stop(adl::Context context, int index, adl::DesktopDevice device) {
    AdlCall c = BeginAdl("ADL2_Adapter_PMLog_Stop", [&] { return Format("adapter %d", index); });
    if (!c.adl) return c.status;
    machine::AdlAdapter* a = nullptr;
    if (int s = Adl2Ready(c, context, index, &a)) return s;
    // The device is compared with the adapter's token as in the start call. runningLogs is one
    // count over all adapters, so the second test asks whether any log runs, not whether this
    // adapter's does.
    if (device != DesktopToken(index) || c.adl->runningLogs <= 0) return adl::kErrorInvalidParameter;
    --c.adl->runningLogs;
    return adl::kOk;
}

int ADL2_New_QueryPMLogData_Get(adl::Context context, int index, uint8_t* data) {
    AdlCall c = BeginAdl("ADL2_New_QueryPMLogData_Get", [&] { return Format("adapter %d", index); });
    if (!c.adl) return c.status;
    machine::AdlAdapter* a = nullptr;
    if (int s = Adl2Ready(c, context, index, &a)) return s;
    if (!data) return adl::kErrorInvalidParameter;
    // Clearing the record marks each sensor as absent; the loop below then fills in those the
    // script lists.
    memset(data, 0, adl::kPMLogDataSize);
    Put32(data, adl::kPMLogDataSize);
    for (const auto& [id, value] : a->pmlog) {
        // An id outside the slots would put its pair of words outside the record, so it is skipped
        // and the other sensors are still delivered.
        if (id < 0 || id >= adl::kPMLogSlots) continue;
        // Word 0 holds the size and each sensor follows with two words, a presence mark and its
        // value. Sensor 3 has its mark in word 7 (byte 28) and its value in word 8 (byte 32).
        Put32(data + 4 * (2 * size_t(id) + 1), 1);
        Put32(data + 4 * (2 * size_t(id) + 2), static_cast<uint32_t>(value));
    }
    return adl::kOk;
}

int ADL2_Adapter_Graphic_Core_Info_Get(adl::Context context, int index, uint8_t* record) {
    AdlCall c = BeginAdl("ADL2_Adapter_Graphic_Core_Info_Get", [&] { return Format("adapter %d", index); });
    if (!c.adl) return c.status;
    machine::AdlAdapter* a = nullptr;
    if (int s = Adl2Ready(c, context, index, &a)) return s;
    if (!record) return adl::kErrorInvalidParameter;
    // Tested before the record is cleared, so an adapter without core information leaves the
    // caller's record as it was.
    if (!a->hasCoreInfo) return adl::kError;
    memset(record, 0, adl::kCoreInfoSize);
    Put32(record + adl::kCoreComputeUnits, static_cast<uint32_t>(a->computeUnits));
    Put32(record + adl::kCoreElementsPerUnit, static_cast<uint32_t>(a->elementsPerUnit));
    Put32(record + adl::kCoreRenderOutputs, static_cast<uint32_t>(a->renderOutputUnits));
    return adl::kOk;
}

int ADL_Overdrive5_Temperature_Get(int index, int controller, uint8_t* record) {
    AdlCall c = BeginAdl("ADL_Overdrive5_Temperature_Get",
                         [&] { return Format("adapter %d, controller %d", index, controller); });
    if (!c.adl) return c.status;
    machine::AdlAdapter* a = nullptr;
    if (int s = AdlReady(c, index, &a)) return s;
    // `controller` is only logged; each controller number gets the adapter's one temperature. The
    // size word set by the caller stays in place, since just the value is written.
    if (!Sized(record, adl::kTemperatureSize)) return adl::kErrorInvalidParameter;
    Put32(record + adl::kTemperatureValue, static_cast<uint32_t>(a->temperature));
    return adl::kOk;
}

int ADL_Overdrive5_FanSpeed_Get(int index, int controller, uint8_t* record) {
    // The type is read for the log before the record has been checked, hence the -1 for a null
    // record.
    AdlCall c = BeginAdl("ADL_Overdrive5_FanSpeed_Get",
                         [&] { return Format("adapter %d, controller %d, type %d", index, controller,
                                             record ? int(Get32(record + adl::kFanSpeedType)) : -1); });
    if (!c.adl) return c.status;
    machine::AdlAdapter* a = nullptr;
    if (int s = AdlReady(c, index, &a)) return s;
    // The type is an input that the caller sets before the call, and a speed is given for the RPM
    // type alone. Sized comes first so that a null record is refused before its type is read.
    if (!Sized(record, adl::kFanSpeedSize) || Get32(record + adl::kFanSpeedType) != adl::kFanSpeedRpm)
        return adl::kErrorInvalidParameter;
    Put32(record + adl::kFanSpeedValue, static_cast<uint32_t>(a->fanRpm));
    return adl::kOk;
}

int ADL_Overdrive5_CurrentActivity_Get(int index, uint8_t* record) {
    AdlCall c = BeginAdl("ADL_Overdrive5_CurrentActivity_Get", [&] { return Format("adapter %d", index); });
    if (!c.adl) return c.status;
    machine::AdlAdapter* a = nullptr;
    if (int s = AdlReady(c, index, &a)) return s;
    if (!Sized(record, adl::kActivitySize)) return adl::kErrorInvalidParameter;
    // Four fields are written and the others in the record keep the caller's values, so a caller
    // that wants zeros there has to clear the record beforehand.
    Put32(record + adl::kActivityEngine, static_cast<uint32_t>(a->engineClock));
    Put32(record + adl::kActivityMemory, static_cast<uint32_t>(a->memoryClock));
    Put32(record + adl::kActivityVoltage, static_cast<uint32_t>(a->coreVoltage));
    Put32(record + adl::kActivityPercent, static_cast<uint32_t>(a->activityPercent));
    return adl::kOk;
}

int ADL_Overdrive5_ODParameters_Get(int index, uint8_t* record) {
    AdlCall c = BeginAdl("ADL_Overdrive5_ODParameters_Get", [&] { return Format("adapter %d", index); });
    if (!c.adl) return c.status;
    machine::AdlAdapter* a = nullptr;
    if (int s = AdlReady(c, index, &a)) return s;
    if (!Sized(record, adl::kODParametersSize)) return adl::kErrorInvalidParameter;
    // A levelCount of zero or more replaces the true number of levels, negative means the length
    // of the list. A script can thus announce five levels where
    // ADL_Overdrive5_ODPerformanceLevels_Get has only two to write.
    const int levels = a->levelCount >= 0 ? a->levelCount : static_cast<int>(a->levels.size());
    Put32(record + adl::kODParameterLevels, static_cast<uint32_t>(levels));
    return adl::kOk;
}

int ADL_Overdrive5_ODPerformanceLevels_Get(int index, int defaults, uint8_t* record) {
    // Read once for the log line, the check and the room computed below; a null record counts as
    // size 0.
    const uint32_t size = record ? Get32(record) : 0;
    AdlCall c = BeginAdl("ADL_Overdrive5_ODPerformanceLevels_Get",
                         [&] { return Format("adapter %d, defaults %d, %u bytes", index, defaults, size); });
    if (!c.adl) return c.status;
    machine::AdlAdapter* a = nullptr;
    if (int s = AdlReady(c, index, &a)) return s;
    // A record is 8 bytes of header and 12 bytes per level: 32 bytes hold (32 - 8) / 12 = 2
    // levels, while 30 leave a remainder and are refused. The lower bound is tested first because
    // size - 8 is unsigned and would wrap for a smaller size.
    if (!record || size < adl::ODLevelsSize(1) || (size - 8) % 12) return adl::kErrorInvalidParameter;
    const size_t room = (size - 8) / 12;
    // Bounded by the script's levels and by the caller's room. Levels that do not fit are dropped,
    // and entries the script has no level for keep what the caller put there, both with a
    // successful status.
    for (size_t l = 0; l < a->levels.size() && l < room; ++l) {
        Put32(record + adl::ODLevelEngine(int(l)), static_cast<uint32_t>(a->levels[l].first));
        Put32(record + adl::ODLevelMemory(int(l)), static_cast<uint32_t>(a->levels[l].second));
    }
    return adl::kOk;
}

int ADL2_Overdrive6_CurrentPower_Get(adl::Context context, int index, int powerType, int* value) {
    AdlCall c = BeginAdl("ADL2_Overdrive6_CurrentPower_Get",
                         [&] { return Format("adapter %d, type %d", index, powerType); });
    if (!c.adl) return c.status;
    machine::AdlAdapter* a = nullptr;
    if (int s = Adl2Ready(c, context, index, &a)) return s;
    // `powerType` appears in the log only; each type gets the same scripted power.
    if (!value) return adl::kErrorInvalidParameter;
    *value = a->power;
    return adl::kOk;
}

// ---------------------------------------------------------------- NVIDIA library

nvapi::GpuHandle GpuToken(size_t i) { return reinterpret_cast<nvapi::GpuHandle>(uintptr_t{0x4E560000} + i); }

// The counterpart of AdlCall: the lock is held while the struct lives, a null `lib` means that the
// machine has no libraries, and `gpu` points into the library's list. For calls that take no GPU,
// and for a handle that matches none, `gpu` stays null.
struct NvCall {
    std::unique_lock<std::mutex> lock;
    machine::NvapiLibrary* lib = nullptr;
    machine::NvapiGpu* gpu = nullptr;
    int status = nvapi::kError;
};

// The libraries locked and the call logged; the status is the scripted one,
// else a failure for a library not initialised or a handle it never gave.
template <class Args>
NvCall BeginNv(uint32_t id, const char* role, nvapi::GpuHandle handle, const Args& args, bool needsGpu = true) {
    NvCall c;
    machine::DisplayLibraries* libs = Libraries();
    if (!libs) return c;
    c.lock = std::unique_lock<std::mutex>(libs->lock);
    c.lib = &libs->nvapi;
    const uintptr_t token = reinterpret_cast<uintptr_t>(handle);
    // A handle is the base plus the position in the list, so 0x4E560001 is GPU 1. For a handle
    // below the base the subtraction wraps to a huge number; the comparison in the next line
    // rejects it explicitly.
    const size_t gpu = token - 0x4E560000u;
    if (needsGpu && token >= 0x4E560000u && gpu < c.lib->gpus.size()) c.gpu = &c.lib->gpus[gpu];
    if (libs->keepLog) {
        std::string line = Format("0x%08X %s(", id, role);
        // Gives lines such as "gpu 0, version 0x..." for a call on a GPU and the bare arguments
        // for the rest. The comma is written only between two parts, so a call without further
        // arguments ends right after its GPU.
        if (needsGpu) line += c.gpu ? Format("gpu %zu", gpu) : std::string("unknown gpu");
        const std::string written = ArgsText(args);
        if (!written.empty()) line += (needsGpu ? ", " : "") + written;
        libs->log.push_back(line + ")");
    }
    // The order decides which failure is seen: first the script's status, then a library not
    // initialised, then an unknown handle. An unknown handle before initialisation therefore
    // reports the missing initialisation. kInitialize is exempt from that test, as it could
    // otherwise never succeed.
    auto it = c.lib->status.find(id);
    if (it != c.lib->status.end())
        c.status = it->second;
    else if (!c.lib->initialised && id != nvapi::kInitialize)
        c.status = -4;  // the library was not initialised
    else if (needsGpu && !c.gpu)
        c.status = nvapi::kInvalidHandle;
    else
        c.status = nvapi::kOk;
    return c;
}

// A record must carry the version word the library knows.
int Versioned(const uint8_t* record, uint32_t version) {
    // The word must match exactly, so a record of another layout is refused before any of the
    // fixed offsets is used on it. A null record gets the same status as a wrong version.
    return record && Get32(record) == version ? nvapi::kOk : nvapi::kIncompatibleStructVersion;
}

// Used while logging, which happens before Versioned has looked at the record, so a null record
// has to be handled here as well.
std::string VersionArg(const uint8_t* record) { return record ? Format("version 0x%X", Get32(record)) : "no record"; }

int NvInitialize() {
    NvCall c = BeginNv(nvapi::kInitialize, "initialise", nullptr, "", false);
    if (!c.lib || c.status) return c.status;
    // A flag and not a count: a second initialise succeeds and changes nothing, and a single
    // unload ends the library again.
    c.lib->initialised = true;
    return nvapi::kOk;
}

int NvUnload() {
    NvCall c = BeginNv(nvapi::kUnload, "unload", nullptr, "", false);
    if (!c.lib || c.status) return c.status;
    // The GPU list stays as it is, and the handles are built from positions, so the old ones are
    // accepted again after another initialise.
    c.lib->initialised = false;
    return nvapi::kOk;
}

int NvEnumGpus(nvapi::GpuHandle handles[nvapi::kMaxGpus], uint32_t* count) {
    NvCall c = BeginNv(nvapi::kEnumGpus, "enumerate GPUs", nullptr, "", false);
    if (!c.lib || c.status) return c.status;
    if (!handles || !count) return nvapi::kInvalidArgument;
    // A library without GPUs answers with an error instead of a count of zero; `*count` is not
    // written then.
    if (c.lib->gpus.empty()) return nvapi::kNvidiaDeviceNotFound;
    // Handles are written for at most kMaxGpus GPUs, the size of the caller's array, whereas the
    // count below is the full number in the script. A caller must bound its loop by the array as
    // well as by the count.
    for (size_t i = 0; i < c.lib->gpus.size() && i < size_t(nvapi::kMaxGpus); ++i) handles[i] = GpuToken(i);
    *count = static_cast<uint32_t>(c.lib->gpus.size());
    return nvapi::kOk;
}

int NvFullName(nvapi::GpuHandle h, char name[nvapi::kNameSize]) {
    NvCall c = BeginNv(nvapi::kFullName, "full name", h, "");
    if (!c.lib || c.status) return c.status;
    if (!name) return nvapi::kInvalidArgument;
    // A name of kNameSize characters or more arrives without a terminator, see PutText.
    PutText(reinterpret_cast<uint8_t*>(name), nvapi::kNameSize, c.gpu->name);
    return nvapi::kOk;
}

int NvPciIdentifiers(nvapi::GpuHandle h, uint32_t* device, uint32_t* subsystem, uint32_t* revision, uint32_t* external) {
    NvCall c = BeginNv(nvapi::kPciIdentifiers, "PCI identifiers", h, "");
    if (!c.lib || c.status) return c.status;
    // All four outputs are needed: if one is null, none of the others is written.
    if (!device || !subsystem || !revision || !external) return nvapi::kInvalidArgument;
    *device = c.gpu->deviceWord;
    *subsystem = c.gpu->subsystemWord;
    *revision = c.gpu->revision;
    *external = c.gpu->externalDevice;
    return nvapi::kOk;
}

// The functions that answer one number of the GPU.
template <uint32_t Id, uint32_t machine::NvapiGpu::*Field>
int NvNumber(nvapi::GpuHandle h, uint32_t* out) {
    // Both the interface id and the field are template arguments, so each number in kNvInterfaces
    // gets a function of its own with the plain signature the program calls. A further number of
    // the GPU needs only a row there, no new function.
    NvCall c = BeginNv(Id, "number", h, "");
    if (!c.lib || c.status) return c.status;
    if (!out) return nvapi::kInvalidArgument;
    *out = c.gpu->*Field;
    return nvapi::kOk;
}

int NvThermal(nvapi::GpuHandle h, uint32_t sensor, uint8_t* record) {
    NvCall c = BeginNv(nvapi::kThermalSettings, "thermal settings", h,
                       [&] { return Format("sensor %u, %s", sensor, VersionArg(record).c_str()); });
    if (!c.lib || c.status) return c.status;
    if (int s = Versioned(record, nvapi::kThermalVersion)) return s;
    // The scripted count is passed on as it is, while one temperature is written. `sensor` is only
    // logged and does not select anything.
    Put32(record + nvapi::kThermalCount, static_cast<uint32_t>(c.gpu->sensorCount));
    Put32(record + nvapi::kThermalCurrent, static_cast<uint32_t>(c.gpu->temperature));
    return nvapi::kOk;
}

int NvCooler(nvapi::GpuHandle h, uint32_t cooler, uint8_t* record) {
    NvCall c = BeginNv(nvapi::kCoolerSettings, "cooler settings", h,
                       [&] { return Format("cooler %u, %s", cooler, VersionArg(record).c_str()); });
    if (!c.lib || c.status) return c.status;
    if (int s = Versioned(record, nvapi::kCoolerVersion)) return s;
    // As in NvThermal, the count comes unbounded from the script, one level is written and
    // `cooler` is only logged.
    Put32(record + nvapi::kCoolerCount, static_cast<uint32_t>(c.gpu->coolerCount));
    Put32(record + nvapi::kCoolerLevel, static_cast<uint32_t>(c.gpu->coolerLevel));
    return nvapi::kOk;
}

int NvVoltageStatus(nvapi::GpuHandle h, uint8_t* record) {
    NvCall c = BeginNv(nvapi::kVoltageStatus, "voltage status", h, [&] { return VersionArg(record); });
    if (!c.lib || c.status) return c.status;
    if (int s = Versioned(record, nvapi::kVoltageStatusVersion)) return s;
    Put32(record + nvapi::kVoltageStatusValue, c.gpu->voltageMicrovolts);
    return nvapi::kOk;
}

int NvPStateVoltages(nvapi::GpuHandle h, uint8_t* record) {
    NvCall c = BeginNv(nvapi::kPStateVoltages, "P-state voltage table", h, [&] { return VersionArg(record); });
    if (!c.lib || c.status) return c.status;
    if (int s = Versioned(record, nvapi::kPStateVoltagesVersion)) return s;
    const auto& table = c.gpu->voltageTable;
    // The count is the full length of the table even when it exceeds kPStateVoltagesMax; the loop
    // writes no more entries than the record holds. The reader has to limit the count itself.
    Put32(record + nvapi::kPStateVoltagesCount, static_cast<uint32_t>(table.size()));
    for (size_t i = 0; i < table.size() && i < size_t(nvapi::kPStateVoltagesMax); ++i) {
        uint8_t* e = record + nvapi::kPStateVoltagesFirst + i * nvapi::kPStateVoltagesEntry;
        Put32(e + nvapi::kPStateVoltagesId, table[i].first);
        Put32(e + nvapi::kPStateVoltagesWord, table[i].second);
    }
    return nvapi::kOk;
}

int NvUtilization(nvapi::GpuHandle h, uint8_t* record) {
    NvCall c = BeginNv(nvapi::kUtilization, "utilisation", h, [&] { return VersionArg(record); });
    if (!c.lib || c.status) return c.status;
    if (int s = Versioned(record, nvapi::kUtilizationVersion)) return s;
    // Domains the script does not list keep the caller's values, since nothing clears the record
    // first.
    for (size_t d = 0; d < c.gpu->utilization.size() && d < size_t(nvapi::kUtilizationDomains); ++d)
        Put32(record + nvapi::UtilizationPercent(int(d)), c.gpu->utilization[d]);
    return nvapi::kOk;
}

int NvMemoryInfo(nvapi::GpuHandle h, uint8_t* record) {
    NvCall c = BeginNv(nvapi::kMemoryInfo, "memory information", h, [&] { return VersionArg(record); });
    if (!c.lib || c.status) return c.status;
    if (int s = Versioned(record, nvapi::kMemoryInfoVersion)) return s;
    Put32(record + nvapi::kMemoryDedicated, c.gpu->dedicatedKB);
    Put32(record + nvapi::kMemoryAvailable, c.gpu->availableKB);
    return nvapi::kOk;
}

int NvPowerStatus(nvapi::GpuHandle h, uint8_t* record) {
    NvCall c = BeginNv(nvapi::kPowerStatus, "power status", h, [&] { return VersionArg(record); });
    if (!c.lib || c.status) return c.status;
    if (int s = Versioned(record, nvapi::kPowerStatusVersion)) return s;
    const auto& power = c.gpu->power;
    // The count field is one byte. Without the limit a list of 256 entries would be announced as
    // 0; with it the count says 255, which may still be more than the kPowerMax entries written.
    record[nvapi::kPowerCount] = static_cast<uint8_t>(power.size() < 255 ? power.size() : 255);
    for (size_t i = 0; i < power.size() && i < size_t(nvapi::kPowerMax); ++i) {
        uint8_t* e = record + nvapi::kPowerFirst + i * nvapi::kPowerEntry;
        // Also a one-byte field: only the low eight bits of the scripted flags arrive.
        e[nvapi::kPowerFlags] = static_cast<uint8_t>(power[i].flags);
        Put32(e + nvapi::kPowerThousandths, power[i].thousandths);
        Put32(e + nvapi::kPowerMilliwatts, power[i].milliwatts);
    }
    return nvapi::kOk;
}

int NvPStateInfo(nvapi::GpuHandle h, uint32_t flags, uint8_t* record) {
    NvCall c = BeginNv(nvapi::kPStateInfo, "P-state information", h,
                       [&] { return Format("flags 0x%X, %s", flags, VersionArg(record).c_str()); });
    if (!c.lib || c.status) return c.status;
    if (int s = Versioned(record, nvapi::kPStateInfoVersion)) return s;
    const auto& pstates = c.gpu->pstates;
    size_t clocks = 0;
    // The record has one clock count for all states, so it takes the longest list: states with 3
    // and 2 clocks give 3. The third clock entry of the second state is then not written and keeps
    // the caller's content.
    for (const auto& p : pstates) clocks = p.clocks.size() > clocks ? p.clocks.size() : clocks;
    Put32(record + nvapi::kPStateCount, static_cast<uint32_t>(pstates.size()));
    Put32(record + nvapi::kPStateCurrent, c.gpu->currentPState);
    Put32(record + nvapi::kPStateClockCount, static_cast<uint32_t>(clocks));
    // The states and, inside each, the clocks are limited to what the record has room for, while
    // both counts above are passed on in full.
    for (size_t i = 0; i < pstates.size() && i < size_t(nvapi::kPStatesMax); ++i) {
        uint8_t* e = record + nvapi::kPStateFirst + i * nvapi::kPStateEntry;
        Put32(e + nvapi::kPStateId, pstates[i].id);
        Put32(e + nvapi::kPStateKind, pstates[i].kind);
        for (size_t k = 0; k < pstates[i].clocks.size() && k < size_t(nvapi::kPStateClocksMax); ++k) {
            uint8_t* clock = e + nvapi::kPStateClocks + k * nvapi::kPStateClockEntry;
            Put32(clock + nvapi::kPStateClockDomain, pstates[i].clocks[k].first);
            Put32(clock + nvapi::kPStateClockKHz, pstates[i].clocks[k].second);
        }
    }
    return nvapi::kOk;
}

int NvCurrentClocks(nvapi::GpuHandle h, uint8_t* record) {
    NvCall c = BeginNv(nvapi::kCurrentClocks, "current clock frequencies", h, [&] { return VersionArg(record); });
    if (!c.lib || c.status) return c.status;
    if (int s = Versioned(record, nvapi::kCurrentClocksVersion)) return s;
    for (const auto& [domain, khz] : c.gpu->currentClocks) {
        // A domain number beyond the table would be written outside the record, so such an entry
        // is left out and the rest still delivered.
        if (domain >= uint32_t(nvapi::kClockDomains)) continue;
        // Only domains the script lists are marked. The record is not cleared here, so the marks
        // of other domains are whatever the caller put there.
        Put32(record + nvapi::ClockPresent(int(domain)), 1);
        Put32(record + nvapi::ClockKHz(int(domain)), khz);
    }
    return nvapi::kOk;
}

int NvI2C(nvapi::GpuHandle h, uint8_t* record) {
    // Taken before BeginNv because the log line shows the register; the search below uses the same
    // pointer. The record holds addresses of the caller's buffers, not their bytes.
    const uint8_t* reg = record ? static_cast<const uint8_t*>(vendorlib::GetPointer(record + nvapi::kI2CRegisterBuffer)) : nullptr;
    NvCall c = BeginNv(nvapi::kI2C, "I2C transaction", h, [&] {
        std::string args = VersionArg(record);
        if (record)
            args += Format(", mask 0x%X, DDC %u, address 0x%02X, register size %u, data size %u, speed 0x%X, kHz %u, "
                           "port %u set %u",
                           Get32(record + nvapi::kI2CMask), record[nvapi::kI2CDdcPort], record[nvapi::kI2CAddress],
                           Get32(record + nvapi::kI2CRegisterSize), Get32(record + nvapi::kI2CDataSize),
                           Get32(record + nvapi::kI2CSpeed), Get32(record + nvapi::kI2CSpeedKHz),
                           record[nvapi::kI2CPortId], record[nvapi::kI2CPortIdSet]);
        // The register is read only when its stated size is one byte, the one size this function
        // accepts.
        if (reg && record && Get32(record + nvapi::kI2CRegisterSize) == 1) args += Format(", register 0x%02X", *reg);
        return args;
    });
    if (!c.lib || c.status) return c.status;
    if (int s = Versioned(record, nvapi::kI2CVersion)) return s;
    // GetPointer gives a const pointer, but this buffer is the output of the transaction, so the
    // const is taken off again.
    auto* data = const_cast<uint8_t*>(static_cast<const uint8_t*>(vendorlib::GetPointer(record + nvapi::kI2CDataBuffer)));
    // One register byte is required, and room for at least one data byte. A larger data buffer is
    // accepted, but just its first byte is written.
    if (!reg || Get32(record + nvapi::kI2CRegisterSize) != 1 || !data || Get32(record + nvapi::kI2CDataSize) < 1)
        return nvapi::kInvalidArgument;
    const uint32_t mask = Get32(record + nvapi::kI2CMask);
    // The port is the number of the lowest bit set: mask 0x4 is port 2. The test for zero is
    // needed because the builtin is undefined for 0; the script can list devices of the default
    // port under -1.
    const int port = mask ? __builtin_ctz(mask) : -1;  // no mask: the GPU's default port
    // The record carries the address shifted left by one, the script the plain one: a device at
    // 0x48 answers to 0x90. Port, address and register must all match, and the first match
    // supplies the byte.
    for (const auto& b : c.gpu->i2c)
        if (b.port == port && b.address * 2 == record[nvapi::kI2CAddress] && b.reg == *reg) {
            *data = static_cast<uint8_t>(b.value);
            return nvapi::kOk;
        }
    return nvapi::kError;  // nothing answers at that address
}

int NvLimits(nvapi::GpuHandle h, uint8_t* record) {
    NvCall c = BeginNv(nvapi::kPerformanceLimits, "performance limits", h, [&] { return VersionArg(record); });
    if (!c.lib || c.status) return c.status;
    if (int s = Versioned(record, nvapi::kLimitsVersion)) return s;
    Put32(record + nvapi::kLimitsFlags, c.gpu->limits);
    return nvapi::kOk;
}

int NvVersionTexts(nvapi::GpuHandle h, uint8_t* record) {
    NvCall c = BeginNv(nvapi::kVersionTexts, "version texts", h, [&] { return VersionArg(record); });
    if (!c.lib || c.status) return c.status;
    // The accepted version word comes from the script and not from a constant, so a machine can
    // have a library that knows a different form of this record.
    if (int s = Versioned(record, c.lib->versionRecord)) return s;
    // The size of the record follows from its version word. A text is written only if its whole
    // field lies inside that size, so a shorter form of the record can lack one or both texts and
    // the call still succeeds.
    const size_t size = nvapi::RecordSize(c.lib->versionRecord);
    if (size >= nvapi::kVersionText1 + nvapi::kVersionTextSize)
        PutText(record + nvapi::kVersionText1, nvapi::kVersionTextSize, c.gpu->version1);
    if (size >= nvapi::kVersionText2 + nvapi::kVersionTextSize)
        PutText(record + nvapi::kVersionText2, nvapi::kVersionTextSize, c.gpu->version2);
    return nvapi::kOk;
}

int NvFanStatus(nvapi::GpuHandle h, uint8_t* record) {
    NvCall c = BeginNv(nvapi::kFanStatus, "fan status", h, [&] { return VersionArg(record); });
    if (!c.lib || c.status) return c.status;
    if (int s = Versioned(record, nvapi::kFanStatusVersion)) return s;
    const auto& fans = c.gpu->fans;
    // Limited for the one-byte field as in NvPowerStatus; the loop below has its own, separate
    // limit of kFansMax.
    record[nvapi::kFanCount] = static_cast<uint8_t>(fans.size() < 255 ? fans.size() : 255);
    for (size_t i = 0; i < fans.size() && i < size_t(nvapi::kFansMax); ++i)
        Put32(record + nvapi::kFanFirst + i * nvapi::kFanEntry + nvapi::kFanRpm, fans[i]);
    return nvapi::kOk;
}

using machine::NvapiGpu;
// The function is kept without its type, so the program has to cast it to the signature that
// belongs to the id before calling it.
struct NvInterfaceRow {
    uint32_t id;
    void* function;
};
// The template rows wrap their argument in a second pair of parentheses: the comma between the
// template arguments would otherwise split it into two macro arguments.
#define KELO_NV(fn) reinterpret_cast<void*>(&fn)
// Searched from the top by nvapi_QueryInterface. The NvNumber rows repeat the id as a template
// argument, and both must agree, since the function logs and looks up its status by its own copy.
const NvInterfaceRow kNvInterfaces[] = {
    // interface id               function
    {nvapi::kInitialize,          KELO_NV(NvInitialize)},
    {nvapi::kUnload,              KELO_NV(NvUnload)},
    {nvapi::kEnumGpus,            KELO_NV(NvEnumGpus)},
    {nvapi::kFullName,            KELO_NV(NvFullName)},
    {nvapi::kPciIdentifiers,      KELO_NV(NvPciIdentifiers)},
    {nvapi::kBusNumber,           KELO_NV((NvNumber<nvapi::kBusNumber, &NvapiGpu::bus>))},
    {nvapi::kSlotNumber,          KELO_NV((NvNumber<nvapi::kSlotNumber, &NvapiGpu::slot>))},
    {nvapi::kThermalSettings,     KELO_NV(NvThermal)},
    {nvapi::kTachometer,          KELO_NV((NvNumber<nvapi::kTachometer, &NvapiGpu::tachometer>))},
    {nvapi::kCoolerSettings,      KELO_NV(NvCooler)},
    {nvapi::kVoltageStatus,       KELO_NV(NvVoltageStatus)},
    {nvapi::kCurrentPState,       KELO_NV((NvNumber<nvapi::kCurrentPState, &NvapiGpu::currentPState>))},
    {nvapi::kPStateVoltages,      KELO_NV(NvPStateVoltages)},
    {nvapi::kUtilization,         KELO_NV(NvUtilization)},
    {nvapi::kMemoryInfo,          KELO_NV(NvMemoryInfo)},
    {nvapi::kPowerStatus,         KELO_NV(NvPowerStatus)},
    {nvapi::kPStateInfo,          KELO_NV(NvPStateInfo)},
    {nvapi::kCurrentClocks,       KELO_NV(NvCurrentClocks)},
    {nvapi::kMemoryType,          KELO_NV((NvNumber<nvapi::kMemoryType, &NvapiGpu::memoryType>))},
    {nvapi::kMemoryMaker,         KELO_NV((NvNumber<nvapi::kMemoryMaker, &NvapiGpu::memoryMaker>))},
    {nvapi::kI2C,                 KELO_NV(NvI2C)},
    {nvapi::kPerformanceLimits,   KELO_NV(NvLimits)},
    {nvapi::kVersionTexts,        KELO_NV(NvVersionTexts)},
    {nvapi::kFanStatus,           KELO_NV(NvFanStatus)},
    {nvapi::kRenderOutputUnits,   KELO_NV((NvNumber<nvapi::kRenderOutputUnits, &NvapiGpu::renderOutputUnits>))},
    {nvapi::kShaderUnits,         KELO_NV((NvNumber<nvapi::kShaderUnits, &NvapiGpu::shaderUnits>))},
};
#undef KELO_NV

// The library's one export: the function of an interface id, null for an
// id it does not know.
void* nvapi_QueryInterface(uint32_t id) {
    machine::DisplayLibraries* libs = Libraries();
    if (!libs) return nullptr;
    std::lock_guard<std::mutex> guard(libs->lock);
    if (libs->keepLog) libs->log.push_back(Format("nvapi_QueryInterface(0x%08X)", id));
    // The script can withdraw an interface that has a row in the table, so the program sees a
    // library that lacks it. The library need not be initialised for a query; the returned
    // function tests that itself when it is called.
    if (libs->nvapi.missing.count(id)) return nullptr;
    for (const NvInterfaceRow& row : kNvInterfaces)
        if (row.id == id) return row.function;
    return nullptr;
}

}  // namespace

namespace win32 {

namespace vendor {

// Tells whether the machine has the library and where it lies; `*inSystemDirectory` is written
// only when the result is true. The AMD library is present under the one module name the script
// gives it, so of its two names at most one is found.
bool HasModule(const char* name, bool* inSystemDirectory) {
    machine::DisplayLibraries* libs = Libraries();
    if (!libs) return false;
    std::lock_guard<std::mutex> guard(libs->lock);
    if (libs->hasAdl && libs->adl.module == name) {
        *inSystemDirectory = libs->adl.inSystemDirectory;
        return true;
    }
    if (libs->hasNvapi && std::strcmp(name, "nvapi") == 0) {
        *inSystemDirectory = true;
        return true;
    }
    return false;
}

bool ExportMissing(const char* module, const char* name) {
    machine::DisplayLibraries* libs = Libraries();
    // The set of missing names belongs to the AMD library. For nvapi the one export is always
    // reported as present, because functions missing there are told by interface id in
    // nvapi_QueryInterface.
    if (!libs || std::strcmp(module, "nvapi") == 0) return false;
    std::lock_guard<std::mutex> guard(libs->lock);
    return libs->adl.missing.count(name) != 0;
}

void NoteLoaderCall(const char* call, const char* module, DWORD flags) {
    machine::DisplayLibraries* libs = Libraries();
    if (!libs) return;
    std::lock_guard<std::mutex> guard(libs->lock);
    // Goes into the same log as the library calls, so the order of loading and calling can be read
    // from one list. ".dll" is added here; `module` comes without it.
    if (libs->keepLog) libs->log.push_back(Format("%s(%s.dll, flags 0x%X)", call, module, flags));
}

}  // namespace vendor

namespace exports {
// Adds the rows whatever the machine scripts, including the name it does not use; HasModule and
// ExportMissing are what tell a machine's libraries apart. A new ADL function needs its row here
// once, the loop enters it for both modules.
void VendorDisplay(ExportTable& t) {
    // The AMD display library under both of its module names.
    for (const char* module : {"atiadlxx", "atiadlxy"}) {
        //           module  name                                    function
        t.push_back({module, "ADL_Main_Control_Create",              KELO_PROC(ADL_Main_Control_Create)});
        t.push_back({module, "ADL_Main_Control_Destroy",             KELO_PROC(ADL_Main_Control_Destroy)});
        t.push_back({module, "ADL_Adapter_NumberOfAdapters_Get",     KELO_PROC(ADL_Adapter_NumberOfAdapters_Get)});
        t.push_back({module, "ADL_Adapter_AdapterInfo_Get",          KELO_PROC(ADL_Adapter_AdapterInfo_Get)});
        t.push_back({module, "ADL_Adapter_Active_Get",               KELO_PROC(ADL_Adapter_Active_Get)});
        t.push_back({module, "ADL_Adapter_MemoryInfo_Get",           KELO_PROC(ADL_Adapter_MemoryInfo_Get)});
        t.push_back({module, "ADL2_Main_Control_Create",             KELO_PROC(ADL2_Main_Control_Create)});
        t.push_back({module, "ADL2_Main_Control_Destroy",            KELO_PROC(ADL2_Main_Control_Destroy)});
        t.push_back({module, "ADL2_Adapter_PMLog_Support_Get",       KELO_PROC(ADL2_Adapter_PMLog_Support_Get)});
        t.push_back({module, "ADL2_Adapter_PMLog_Start",             KELO_PROC(ADL2_Adapter_PMLog_Start)});
        t.push_back({module, "ADL2_Adapter_PMLog_Stop",              KELO_PROC(ADL2_Adapter_PMLog_Stop)});
        t.push_back({module, "ADL2_Desktop_Device_Create",           KELO_PROC(ADL2_Desktop_Device_Create)});
        t.push_back({module, "ADL2_Desktop_Device_Destroy",          KELO_PROC(ADL2_Desktop_Device_Destroy)});
        t.push_back({module, "ADL2_New_QueryPMLogData_Get",          KELO_PROC(ADL2_New_QueryPMLogData_Get)});
        t.push_back({module, "ADL2_Adapter_Graphic_Core_Info_Get",   KELO_PROC(ADL2_Adapter_Graphic_Core_Info_Get)});
        t.push_back({module, "ADL_Overdrive5_Temperature_Get",       KELO_PROC(ADL_Overdrive5_Temperature_Get)});
        t.push_back({module, "ADL_Overdrive5_FanSpeed_Get",          KELO_PROC(ADL_Overdrive5_FanSpeed_Get)});
        t.push_back({module, "ADL_Overdrive5_CurrentActivity_Get",   KELO_PROC(ADL_Overdrive5_CurrentActivity_Get)});
        t.push_back({module, "ADL_Overdrive5_ODParameters_Get",      KELO_PROC(ADL_Overdrive5_ODParameters_Get)});
        t.push_back({module, "ADL_Overdrive5_ODPerformanceLevels_Get", KELO_PROC(ADL_Overdrive5_ODPerformanceLevels_Get)});
        t.push_back({module, "ADL2_Overdrive6_CurrentPower_Get",     KELO_PROC(ADL2_Overdrive6_CurrentPower_Get)});
    }
    // A single row suffices for this library: its other functions have no exported names and are
    // reached through the interface ids in kNvInterfaces.
    t.push_back({"nvapi", "nvapi_QueryInterface", KELO_PROC(nvapi_QueryInterface)});
}
}  // namespace exports

}  // namespace win32
