/*
 * Answers display queries from tables of the emulated machine: displayDevices for
 * EnumDisplayDevicesA, displayAdapters for the D3DKMT calls. Opening an adapter by its interface
 * path hands out a handle that stands for an index into displayAdapters; D3DKMTQueryAdapterInfo
 * resolves that handle on each call, while D3DKMTQueryStatistics finds the adapter by LUID and
 * needs no open handle. Statistics and address records are raw bytes, and the d3dkmt codecs put
 * each field at a fixed offset. The handle map and the position in a node's listed readings are
 * shared state under one lock.
 */
#include "platform/win32/display.h"

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/machine/machine.h"
#include "platform/win32/errors.h"
#include "platform/win32/modules.h"
#include "platform/win32/storage.h"

namespace {

// Fills the whole field: at most N - 1 bytes of text, then zeros to the end, so the text is
// terminated and none of the caller's old bytes remain. With N = 32, a 40-character name keeps its
// first 31 characters and a 5-character name is followed by 27 zeros.
template <size_t N>
void CopyText(CHAR (&field)[N], const std::string& text) {
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    memcpy(field, text.data(), n);
    memset(field + n, 0, N - n);
}

}  // namespace

BOOL EnumDisplayDevicesA(LPCSTR device, DWORD index, PDISPLAY_DEVICEA out, DWORD) {
    // Checked before the first write. A cb above the record's size is accepted, and cb itself is
    // left as the caller set it.
    if (!out || out->cb < sizeof(DISPLAY_DEVICEA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto& devices = machine::Current().displayDevices;
    // A caller counts index up from 0 until FALSE. The last error is not set here, unlike for a
    // bad record.
    if (device || index >= devices.size()) return FALSE;
    const machine::DisplayDevice& d = devices[index];
    CopyText(out->DeviceName, d.name);
    CopyText(out->DeviceString, d.string);
    out->StateFlags = d.flags;
    CopyText(out->DeviceID, d.id);
    CopyText(out->DeviceKey, d.key);
    return TRUE;
}

// ---------------------------------------------------------------- codecs
namespace d3dkmt {

using storage::Get32;
using storage::Put32;

namespace {
// The low dword comes first. The high one is widened before the shift, because shifting a 32-bit
// value by 32 is undefined. Dwords 1 and 2 give 0x200000001.
uint64_t Get64(const uint8_t* p) { return Get32(p) | uint64_t(Get32(p + 4)) << 32; }
void Put64(uint8_t* p, uint64_t v) {
    Put32(p, uint32_t(v));
    Put32(p + 4, uint32_t(v >> 32));
}
// Answers start right behind the 16 bytes of request words, so writing one leaves the type and
// LUID in place.
constexpr size_t kResult = 16, kArgument = 792;
}  // namespace

void StatisticsQuery::Encode(uint8_t* record) const {
    memset(record, 0, kStatisticsSize);
    Put32(record, type);
    Put32(record + 4, luidLow);
    Put32(record + 8, luidHigh);
    Put32(record + 12, process);
    Put32(record + kArgument, argument);
}
StatisticsQuery StatisticsQuery::Decode(const uint8_t* record) {
    StatisticsQuery q;
    q.type = Get32(record);
    q.luidLow = Get32(record + 4);
    q.luidHigh = Get32(record + 8);
    q.process = Get32(record + 12);
    q.argument = Get32(record + kArgument);
    return q;
}

void AdapterStatistics::Encode(uint8_t* record) const {
    Put32(record + kResult, segmentCount);
    Put32(record + kResult + 4, nodeCount);
}
AdapterStatistics AdapterStatistics::Decode(const uint8_t* record) {
    AdapterStatistics a;
    a.segmentCount = Get32(record + kResult);
    a.nodeCount = Get32(record + kResult + 4);
    return a;
}

// Writes just these three fields and leaves the gaps between them alone. The older layout keeps
// the low 32 bits of each size: a commit limit of 0x140000000 is stored as 0x40000000.
void SegmentStatistics::Encode(uint8_t* record, bool windows8Layout) const {
    if (windows8Layout) {
        Put64(record + 16, commitLimit);
        Put64(record + 32, resident);
        Put32(record + 56, aperture);
    } else {
        Put32(record + 16, uint32_t(commitLimit));
        Put32(record + 24, uint32_t(resident));
        Put32(record + 48, aperture);
    }
}
// The record carries no mark of its layout, so the flag must be the one given to Encode.
SegmentStatistics SegmentStatistics::Decode(const uint8_t* record, bool windows8Layout) {
    SegmentStatistics s;
    if (windows8Layout) {
        s.commitLimit = Get64(record + 16);
        s.resident = Get64(record + 32);
        s.aperture = Get32(record + 56);
    } else {
        s.commitLimit = Get32(record + 16);
        s.resident = Get32(record + 24);
        s.aperture = Get32(record + 48);
    }
    return s;
}

void NodeStatistics::Encode(uint8_t* record) const { Put64(record + kResult, runningTime); }
NodeStatistics NodeStatistics::Decode(const uint8_t* record) {
    NodeStatistics n;
    n.runningTime = Get64(record + kResult);
    return n;
}

// Offsets count from 0 because this record has a buffer of its own, not a place in the statistics
// record.
void AdapterAddress::Encode(uint8_t* out) const {
    Put32(out, bus);
    Put32(out + 4, device);
    Put32(out + 8, function);
}
AdapterAddress AdapterAddress::Decode(const uint8_t* in) {
    AdapterAddress a;
    a.bus = Get32(in);
    a.device = Get32(in + 4);
    a.function = Get32(in + 8);
    return a;
}

}  // namespace d3dkmt

// ---------------------------------------------------------------- thunks
namespace {

// The adapters the thunks opened, by handle.
struct ThunkState {
    // Guards the map and the counter below, and also the answered counters that RunningTime
    // advances.
    std::mutex lock;
    std::map<D3DKMT_HANDLE, size_t> open;  // handle -> interface index
    // Goes up by one per successful open, so a closed handle is not handed out again before the
    // 32-bit counter wraps.
    D3DKMT_HANDLE next = 0x40000000u;
};
ThunkState& Thunks() {
    // Allocated once and not deleted, so a call made while static objects are being destroyed
    // still finds a live lock.
    static ThunkState* t = new ThunkState();
    return *t;
}

// The interface path as narrow text; false for a path without a terminator
// within any sane length.
bool NarrowPath(LPCWSTR wide, std::string* out) {
    constexpr size_t kMaxPath = 32768;
    out->clear();
    for (size_t i = 0; i < kMaxPath; ++i) {
        if (wide[i] == 0) return true;
        // Anything beyond ASCII becomes '?', so such a path matches only an adapter whose own path
        // has '?' in that place.
        out->push_back(wide[i] < 0x80 ? char(wide[i]) : '?');
    }
    return false;
}

// Compares without regard to case. The casts matter: tolower is undefined for the negative values
// a plain char can hold.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// The interface an open handle names, or null.
const machine::DisplayAdapterInterface* Opened(D3DKMT_HANDLE handle, size_t* index) {
    ThunkState& t = Thunks();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.open.find(handle);
    const auto& adapters = machine::Current().displayAdapters;
    // The map holds an index, not a pointer, so it is checked against the present adapter list
    // before use. The lock covers the map alone; the returned pointer refers straight into the
    // machine's list.
    if (it == t.open.end() || it->second >= adapters.size()) return nullptr;
    if (index) *index = it->second;
    return &adapters[it->second];
}

// Windows 8 moved the segment statistics to 64-bit fields.
bool Windows8Layout() {
    const machine::Environment& e = machine::Current().env;
    // 6.1 takes the old layout, 6.2 the new one, and 10.0 the new one by its major number alone.
    return e.major > 6 || (e.major == 6 && e.minor >= 2);
}

// Without listed values the time is busy times the clock in 100 ns units: busy 0.25 at 2 s gives
// 0.25 * 20,000,000 = 5,000,000. With values, each call hands out the next one and the last
// repeats: {10, 20} answers 10, 20, 20.
uint64_t RunningTime(const machine::DisplayAdapterInterface::Node& n) {
    if (n.values.empty()) return uint64_t(n.busy * double(machine::Current().clock->NowNs() / 100));
    ThunkState& t = Thunks();
    std::lock_guard<std::mutex> guard(t.lock);
    // The empty list has already returned above, so size() - 1 cannot wrap.
    const uint64_t v = n.values[n.answered < n.values.size() ? n.answered : n.values.size() - 1];
    if (n.answered < n.values.size()) ++n.answered;
    return v;
}

}  // namespace

NTSTATUS D3DKMTOpenAdapterFromDeviceName(D3DKMT_OPENADAPTERFROMDEVICENAME* open) {
    std::string path;
    if (!open || !open->pDeviceName || !NarrowPath(open->pDeviceName, &path)) return STATUS_INVALID_PARAMETER;
    const auto& adapters = machine::Current().displayAdapters;
    for (size_t i = 0; i < adapters.size(); ++i) {
        if (!SameText(adapters[i].path, path)) continue;
        // A path that matches but cannot be opened is told apart from an unknown path, which falls
        // out of the loop.
        if (!adapters[i].openable) return STATUS_DEVICE_REMOVED;
        ThunkState& t = Thunks();
        std::lock_guard<std::mutex> guard(t.lock);
        // Each open gets a fresh handle, even for an adapter already open, and each must be closed
        // on its own.
        open->hAdapter = t.next++;
        t.open[open->hAdapter] = i;
        open->AdapterLuid.LowPart = adapters[i].luidLow;
        open->AdapterLuid.HighPart = static_cast<LONG>(adapters[i].luidHigh);
        return STATUS_SUCCESS;
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS D3DKMTCloseAdapter(const D3DKMT_CLOSEADAPTER* close) {
    if (!close) return STATUS_INVALID_PARAMETER;
    ThunkState& t = Thunks();
    std::lock_guard<std::mutex> guard(t.lock);
    // erase returns the number of entries removed, so closing a handle twice fails the second
    // time.
    return t.open.erase(close->hAdapter) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS D3DKMTQueryAdapterInfo(const D3DKMT_QUERYADAPTERINFO* query) {
    const machine::DisplayAdapterInterface* a = query ? Opened(query->hAdapter, nullptr) : nullptr;
    if (!a || !query->pPrivateDriverData) return STATUS_INVALID_PARAMETER;
    auto* out = static_cast<uint8_t*>(query->pPrivateDriverData);
    const UINT size = query->PrivateDriverDataSize;
    switch (query->Type) {
        case KMTQAITYPE_ADAPTERADDRESS: {
            // The size must match exactly; a larger buffer is refused as well.
            if (size != d3dkmt::AdapterAddress::kSize || a->Fails("location")) return STATUS_INVALID_PARAMETER;
            d3dkmt::AdapterAddress address;
            // A software renderer sits on no bus: every field all ones.
            address.bus = a->hasLocation ? a->bus : 0xFFFFFFFFu;
            address.device = a->hasLocation ? a->device : 0xFFFFFFFFu;
            address.function = a->hasLocation ? a->function : 0xFFFFFFFFu;
            address.Encode(out);
            return STATUS_SUCCESS;
        }
        case KMTQAITYPE_DRIVERVERSION:
            if (size != 4 || a->Fails("driver_number")) return STATUS_INVALID_PARAMETER;
            storage::Put32(out, a->driverVersionNumber);
            return STATUS_SUCCESS;
        case KMTQAITYPE_UMDRIVERVERSION:
            if (size != 8 || a->Fails("driver_version")) return STATUS_INVALID_PARAMETER;
            storage::Put32(out, uint32_t(a->driverVersion));
            storage::Put32(out + 4, uint32_t(a->driverVersion >> 32));
            return STATUS_SUCCESS;
        default: return STATUS_NOT_SUPPORTED;
    }
}

NTSTATUS D3DKMTQueryStatistics(D3DKMT_QUERYSTATISTICS* query) {
    if (!query) return STATUS_INVALID_PARAMETER;
    // Decoded into a copy first, since the answer is written into the same record.
    const d3dkmt::StatisticsQuery q = d3dkmt::StatisticsQuery::Decode(query->raw);
    const auto& adapters = machine::Current().displayAdapters;
    size_t index = 0;
    // Both halves of the LUID must match, and the first such adapter wins.
    while (index < adapters.size() && (adapters[index].luidLow != q.luidLow || adapters[index].luidHigh != q.luidHigh))
        ++index;
    if (index == adapters.size()) return STATUS_INVALID_PARAMETER;
    const machine::DisplayAdapterInterface& a = adapters[index];
    uint8_t* record = query->raw;
    switch (q.type) {
        case d3dkmt::kStatisticsAdapter: {
            if (a.Fails("adapter")) return STATUS_INVALID_PARAMETER;
            d3dkmt::AdapterStatistics s;
            // These counts bound the ids of the other two queries: with 3 segments, arguments 0 to
            // 2 are accepted.
            s.segmentCount = uint32_t(a.segments.size());
            s.nodeCount = uint32_t(a.nodes.size());
            s.Encode(record);
            return STATUS_SUCCESS;
        }
        case d3dkmt::kStatisticsSegment: {
            // The range test must come first, as it keeps the fails lookup inside the list.
            if (q.argument >= a.segments.size() || a.segments[q.argument].fails) return STATUS_INVALID_PARAMETER;
            const auto& seg = a.segments[q.argument];
            d3dkmt::SegmentStatistics s;
            s.commitLimit = seg.commitLimit;
            s.resident = seg.resident;
            s.aperture = seg.aperture ? 1 : 0;
            s.Encode(record, Windows8Layout());
            return STATUS_SUCCESS;
        }
        case d3dkmt::kStatisticsNode: {
            if (q.argument >= a.nodes.size() || a.nodes[q.argument].fails) return STATUS_INVALID_PARAMETER;
            d3dkmt::NodeStatistics s;
            // Reading has a side effect when the node lists values: it moves on to the next one. A
            // refused query returns before this and uses none up.
            s.runningTime = RunningTime(a.nodes[q.argument]);
            s.Encode(record);
            return STATUS_SUCCESS;
        }
        default: return STATUS_NOT_SUPPORTED;
    }
}

namespace win32::exports {
void Display(ExportTable& t) {
    //           module    name                               function                                     since    on 9x
    t.push_back({"user32", "EnumDisplayDevicesA", KELO_PROC(EnumDisplayDevicesA), {5, 0}});
    t.push_back({"gdi32", "D3DKMTOpenAdapterFromDeviceName", KELO_PROC(D3DKMTOpenAdapterFromDeviceName), {6, 0}, false});
    t.push_back({"gdi32", "D3DKMTCloseAdapter", KELO_PROC(D3DKMTCloseAdapter), {6, 0}, false});
    t.push_back({"gdi32", "D3DKMTQueryAdapterInfo", KELO_PROC(D3DKMTQueryAdapterInfo), {6, 0}, false});
    t.push_back({"gdi32", "D3DKMTQueryStatistics", KELO_PROC(D3DKMTQueryStatistics), {6, 0}, false});
}
}  // namespace win32::exports
