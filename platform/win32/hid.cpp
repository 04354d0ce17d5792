// The HID class over the machine's raw HID devices: one interface per
// device whose report descriptor parses, a device object per handle, and
// the HID library's functions on those handles and on preparsed data.
#include "platform/win32/hid.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/machine/machine.h"
#include "platform/win32/battery.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/modules.h"
#include "platform/win32/storage.h"
#include "platform/win32/sync.h"

namespace hid {

void Attributes::Encode(uint8_t* out) const {
    // The record takes 12 bytes but its fields fill only 10, so clearing it first keeps the last
    // two bytes at zero.
    std::memset(out, 0, kSize);
    storage::Put32(out, size);
    storage::Put16(out + 4, vendor);
    storage::Put16(out + 6, product);
    storage::Put16(out + 8, version);
}

bool Attributes::Decode(const void* in, size_t size, Attributes* out) {
    if (!in || size < kSize) return false;
    auto* p = static_cast<const uint8_t*>(in);
    out->size = storage::Get32(p);
    out->vendor = storage::Get16(p + 4);
    out->product = storage::Get16(p + 6);
    out->version = storage::Get16(p + 8);
    return true;
}

}  // namespace hid

// Preparsed data: the parsed descriptor of one device, owned by the caller
// until HidD_FreePreparsedData.
struct HIDP_PREPARSED_DATA__ {
    // A copy of the device's descriptor, so the HidP functions need no device handle and keep
    // working after the handle is closed.
    hid::Descriptor descriptor;
};

namespace win32 {
namespace {

constexpr char kPathPrefix[] = "hid#";
// The HID interface class GUID in text form, the same value as GUID_DEVINTERFACE_HID.
// HidInterfacePaths appends it and OpenHidDevice requires it, so the two depend on one spelling.
constexpr char kPathSuffix[] = "#{4d1e55b2-f16f-11cf-88cb-001111000030}";

bool StartsWithNoCase(const std::string& s, size_t at, const char* text) {
    const size_t n = strlen(text);
    if (s.size() < at + n) return false;
    // tolower is undefined for negative char values, hence the cast to unsigned char on both
    // sides.
    for (size_t i = 0; i < n; ++i)
        if (tolower(static_cast<unsigned char>(s[at + i])) != tolower(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

std::string Hex4(uint16_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s(4, '0');
    // The lowest nibble goes to the last place, and unused places keep their zero: 0x5F gives
    // "005f".
    for (int i = 0; i < 4; ++i) s[size_t(3 - i)] = digits[(v >> (4 * i)) & 0xF];
    return s;
}

// The live preparsed data, so that a stale or foreign pointer is refused
// instead of read.
struct PreparsedTable {
    std::mutex lock;
    // Holds addresses only: HidD_GetPreparsedData adds one, HidD_FreePreparsedData removes it, and
    // Live looks it up without reading through the pointer.
    std::set<const HIDP_PREPARSED_DATA__*> live;
};
PreparsedTable& Preparsed() {
    // Never deleted, so the table stays usable for calls made while static objects are being
    // destroyed.
    static PreparsedTable* t = new PreparsedTable();
    return *t;
}

bool Live(PHIDP_PREPARSED_DATA data) {
    PreparsedTable& t = Preparsed();
    std::lock_guard<std::mutex> guard(t.lock);
    return data && t.live.count(data);
}

// One open handle of a HID device.
class HidDevice : public TransferDevice {
public:
    // The handle keeps the requested access and the overlapped flag for its lifetime, since
    // Transfer decides by them on each call.
    HidDevice(machine::HidDeviceInfo info, hid::Descriptor descriptor, std::unique_ptr<machine::HidConnection> c,
              const DeviceOpenRequest& request)
        : info_(std::move(info)),
          descriptor_(std::move(descriptor)),
          connection_(std::move(c)),
          access_(request.access),
          overlapped_((request.flags & FILE_FLAG_OVERLAPPED) != 0) {}

    // Waiting transfers hold a bare pointer to this object, so they must be ended before its
    // members go away.
    ~HidDevice() override { CancelPending(); }

    bool IoControl(DWORD, const void*, DWORD, void*, DWORD, DWORD*, DWORD* error) override {
        *error = ERROR_INVALID_FUNCTION;
        return false;
    }

    const machine::HidDeviceInfo& Info() const { return info_; }
    const hid::Descriptor& Descriptor() const { return descriptor_; }

    // A get-report request of a kind: false (error set) unless the device
    // answered the whole report.
    bool GetReport(machine::HidReportType type, hid::ReportKind kind, void* buffer, ULONG length) {
        auto* b = static_cast<uint8_t*>(buffer);
        // ReportBytes answers 0 for an id the descriptor lacks, so a null buffer, an empty one and
        // an unknown report all fail by the same test. A report of 16 data bits needs 3 bytes, the
        // id included.
        const size_t need = b && length ? descriptor_.ReportBytes(kind, b[0]) : 0;
        if (!need || length < need) return Fail(ERROR_INVALID_PARAMETER);
        // The device fills a zeroed scratch buffer, so the caller's bytes change only on success,
        // and a tail the device did not fill comes back as zeros.
        std::vector<uint8_t> answer(length, 0);
        answer[0] = b[0];
        const int n = connection_->GetReport(type, answer.data(), answer.size());
        if (n < int(need) || answer[0] != b[0]) return Fail(ERROR_GEN_FAILURE);
        std::memcpy(b, answer.data(), length);
        return true;
    }

    bool SetReport(machine::HidReportType type, hid::ReportKind kind, const void* buffer, ULONG length) {
        auto* b = static_cast<const uint8_t*>(buffer);
        const size_t need = b && length ? descriptor_.ReportBytes(kind, b[0]) : 0;
        if (!need || length < need) return Fail(ERROR_INVALID_PARAMETER);
        // Only the report's own length is sent, even when the caller's buffer is longer.
        if (!connection_->SetReport(type, b, need)) return Fail(ERROR_GEN_FAILURE);
        return true;
    }

    // Moves one report in either direction. Depending on the handle and the OVERLAPPED argument,
    // it waits until the device is done, finishes at the first attempt, or leaves a Pending record
    // that the event's closure completes later. In the last case the buffer and the OVERLAPPED
    // stay in use after the return, so the caller must keep both alive.
    BOOL Transfer(bool read, void* buffer, DWORD size, DWORD* done, OVERLAPPED* ov) override {
        if (!(access_ & (read ? GENERIC_READ : GENERIC_WRITE))) return Fail(ERROR_ACCESS_DENIED);
        // The buffer must fit the longest report of its direction, because a read cannot know
        // beforehand which report id will arrive.
        const size_t length = descriptor_.KindBytes(read ? hid::kInput : hid::kOutput);
        if (!buffer || length == 0 || size < length) return Fail(ERROR_INVALID_USER_BUFFER);
        auto* b = static_cast<uint8_t*>(buffer);
        std::shared_ptr<EventObject> event;
        // An OVERLAPPED on a handle opened without the overlapped flag gets no event here, and the
        // transfer runs synchronously.
        if (ov && overlapped_) {
            event = LookupHandleAs<EventObject>(ov->hEvent);
            if (!event) return Fail(ERROR_INVALID_PARAMETER);
            // The event is reset and the state marked pending before the first attempt; done
            // later, this could wipe out a completion.
            event->Reset();
            ov->Internal = STATUS_PENDING;
            ov->InternalHigh = 0;
        }
        // A synchronous transfer waits as long as the device takes.
        const uint64_t first = event ? 0 : UINT64_MAX;
        // An overlapped transfer passes a wait of 0 here, and a result of 0 then means that the
        // device is not ready yet.
        const int r = Step(read, b, length, first);
        if (r != 0 || !event) {
            // A transfer that ends at once still fills in the OVERLAPPED and sets the event, so a
            // caller that waits on the event sees the end either way.
            if (event) End(ov, event, r, length);
            if (r < 0) return Fail(ERROR_GEN_FAILURE);
            if (r == 0) return Fail(ERROR_GEN_FAILURE);  // a synchronous transfer that never ended
            if (done) *done = DWORD(length);
            return TRUE;
        }
        auto pending = std::make_shared<Pending>(Pending{ov, event});
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The record is listed before the closure is hung on the event, so Finish finds it to
            // erase and CancelPending finds it to cancel.
            pending_.push_back(pending);
        }
        // pending_ owns the record and the closure holds it weakly; once the record is dropped,
        // the closure sees an expired pointer and ends.
        std::weak_ptr<Pending> weak = pending;
        // The closure answers false while the device has nothing yet, and true when nothing is
        // left to do, be it by completion, failure or cancellation.
        event->Hang([this, weak, read, b, length](uint64_t ns) {
            std::shared_ptr<Pending> p = weak.lock();
            if (!p || p->ended) return true;
            const int r = Step(read, b, length, ns);
            if (r == 0) return false;
            Finish(p, r, length);
            return true;
        });
        return Fail(ERROR_IO_PENDING);
    }

    void CancelPending() override {
        std::vector<std::shared_ptr<Pending>> pending;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Taking the whole list under the lock and working through the local copy means the
            // events are set without holding lock_.
            pending.swap(pending_);
        }
        for (auto& p : pending) {
            if (p->ended) continue;
            p->ended = true;
            p->event->Unhang();
            p->ov->Internal = STATUS_CANCELLED;
            p->ov->InternalHigh = 0;
            p->event->Set();
        }
    }

private:
    struct Pending {
        OVERLAPPED* ov;
        std::shared_ptr<EventObject> event;
        // Keeps a transfer from being ended twice: Finish and CancelPending both test it before
        // they touch the OVERLAPPED.
        bool ended = false;
    };

    static BOOL Fail(DWORD error) {
        SetLastError(error);
        return FALSE;
    }

    // One attempt at the transfer: 1 done, 0 not yet, -1 failed (a short
    // answer among them).
    int Step(bool read, uint8_t* b, size_t length, uint64_t ns) {
        if (!read) return connection_->Write(b, length, ns);
        std::vector<uint8_t> answer(length + 1, 0);
        // The kernel leaves the id byte out for a device without report ids.
        const size_t at = descriptor_.numberedReports ? 0 : 1;
        const int n = connection_->Read(answer.data() + at, length + 1 - at, ns);
        if (n <= 0) return n;
        const size_t got = size_t(n) + at;
        // The answer is judged by the length of the report its id names, which may be less than
        // the buffer length; bytes that were not filled are copied as zeros.
        const size_t need = descriptor_.ReportBytes(hid::kInput, answer[0]);
        if (!need || got < need) return -1;
        std::memcpy(b, answer.data(), length);
        return 1;
    }

    static void End(OVERLAPPED* ov, const std::shared_ptr<EventObject>& event, int r, size_t length) {
        ov->Internal = r > 0 ? 0 : 0xC000009Cu;  // STATUS_DEVICE_DATA_ERROR
        ov->InternalHigh = r > 0 ? length : 0;
        event->Set();
    }

    void Finish(const std::shared_ptr<Pending>& p, int r, size_t length) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (p->ended) return;
            p->ended = true;
            pending_.erase(std::remove(pending_.begin(), pending_.end(), p), pending_.end());
        }
        End(p->ov, p->event, r, length);
    }

    machine::HidDeviceInfo info_;
    hid::Descriptor descriptor_;
    std::unique_ptr<machine::HidConnection> connection_;
    DWORD access_;
    bool overlapped_;
    std::mutex lock_;
    std::vector<std::shared_ptr<Pending>> pending_;
};

std::shared_ptr<HidDevice> DeviceOf(HANDLE handle) {
    auto d = LookupHandleAs<HidDevice>(handle);
    if (!d) SetLastError(ERROR_INVALID_HANDLE);
    return d;
}

// Copies a string as UTF-16 into `bytes` bytes: as many units as fit, the
// terminator only when it fits too.
BOOLEAN PutString(const std::string& text, PVOID buffer, ULONG bytes) {
    if (text.empty() || !buffer || bytes < 2) {
        SetLastError(text.empty() ? ERROR_INVALID_PARAMETER : ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    const std::vector<uint8_t> wide = Utf16le(text);
    // The byte count is rounded down to even so that no half unit is written: a 5-byte buffer
    // takes two units, 4 bytes.
    std::memcpy(buffer, wide.data(), std::min<size_t>(wide.size(), bytes & ~1u));
    return TRUE;
}

std::vector<machine::HidDeviceInfo> AcceptedDevices() {
    std::vector<machine::HidDeviceInfo> out;
    machine::HidFacility* f = machine::Current().hid.get();
    if (!f) return out;
    for (machine::HidDeviceInfo& d : f->Devices()) {
        hid::Descriptor parsed;
        // A device whose descriptor does not parse is left out. OpenHidDevice applies the same
        // test, so listing and opening agree on which devices are usable.
        if (hid::Descriptor::Parse(d.descriptor.data(), d.descriptor.size(), &parsed, nullptr)) out.push_back(std::move(d));
    }
    return out;
}

}  // namespace

std::vector<std::string> HidInterfacePaths() {
    std::vector<std::string> paths;
    // The machine's name for the device is the last part before the class GUID, because
    // OpenHidDevice finds the device by that part alone.
    for (const machine::HidDeviceInfo& d : AcceptedDevices())
        paths.push_back(std::string("\\\\?\\") + kPathPrefix + "vid_" + Hex4(d.vendor) + "&pid_" + Hex4(d.product) + "#" +
                        d.name + kPathSuffix);
    return paths;
}

bool OpenHidDevice(const std::string& name, const DeviceOpenRequest& request, std::shared_ptr<DeviceObject>* object,
                   DWORD* error) {
    const size_t suffix = strlen(kPathSuffix);
    // The length test comes before the subtraction in the suffix test, which would wrap around for
    // a name shorter than the suffix.
    if (!StartsWithNoCase(name, 0, kPathPrefix) || name.size() <= strlen(kPathPrefix) + suffix ||
        !StartsWithNoCase(name, name.size() - suffix, kPathSuffix))
        return false;
    const std::string body = name.substr(0, name.size() - suffix);
    // The node is what follows the last '#': "hid#vid_1234&pid_00ab#pad0" gives "pad0". The vendor
    // and product in the path are not compared with the device.
    const std::string node = body.substr(body.find_last_of('#') + 1);
    // From here on the name counts as a HID path, so the answer is true even when nothing opens,
    // and the null object tells the failure.
    object->reset();
    *error = ERROR_FILE_NOT_FOUND;
    machine::HidFacility* f = machine::Current().hid.get();
    // Only the named device is looked at: a caller that opens every
    // interface in turn costs time linear in the devices.
    machine::HidDeviceInfo d;
    hid::Descriptor parsed;
    if (!f || !f->Describe(node, &d) || !hid::Descriptor::Parse(d.descriptor.data(), d.descriptor.size(), &parsed, nullptr))
        return true;
    bool denied = false;
    std::unique_ptr<machine::HidConnection> c = f->Open(node, &denied);
    if (!c) {
        *error = denied ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
        return true;
    }
    *object = std::make_shared<HidDevice>(std::move(d), std::move(parsed), std::move(c), request);
    return true;
}

}  // namespace win32

// ---------------------------------------------------------------- HidD

void HidD_GetHidGuid(GUID* guid) {
    if (guid) *guid = GUID_DEVINTERFACE_HID;
}

BOOLEAN HidD_GetAttributes(HANDLE device, PVOID attributes) {
    auto d = win32::DeviceOf(device);
    hid::Attributes a;
    if (!d) return FALSE;
    // Decode serves to read the Size the caller filled in; the other three fields are overwritten
    // below.
    if (!hid::Attributes::Decode(attributes, hid::Attributes::kSize, &a) || a.size != hid::Attributes::kSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    a.vendor = d->Info().vendor;
    a.product = d->Info().product;
    a.version = d->Info().version;
    a.Encode(static_cast<uint8_t*>(attributes));
    return TRUE;
}

BOOLEAN HidD_GetManufacturerString(HANDLE device, PVOID buffer, ULONG bytes) {
    auto d = win32::DeviceOf(device);
    return d && win32::PutString(d->Info().manufacturer, buffer, bytes);
}

BOOLEAN HidD_GetProductString(HANDLE device, PVOID buffer, ULONG bytes) {
    auto d = win32::DeviceOf(device);
    return d && win32::PutString(d->Info().productString, buffer, bytes);
}

BOOLEAN HidD_GetIndexedString(HANDLE device, ULONG index, PVOID buffer, ULONG bytes) {
    auto d = win32::DeviceOf(device);
    if (!d) return FALSE;
    auto it = d->Info().indexedStrings.find(index);
    // An index without a string becomes empty text, which PutString turns into FALSE with
    // ERROR_INVALID_PARAMETER.
    return win32::PutString(it == d->Info().indexedStrings.end() ? std::string() : it->second, buffer, bytes);
}

BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* data) {
    auto d = win32::DeviceOf(device);
    if (!d || !data) {
        if (d) SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Each call makes a separate copy, which the caller must give back through
    // HidD_FreePreparsedData.
    auto* p = new HIDP_PREPARSED_DATA__{d->Descriptor()};
    win32::PreparsedTable& t = win32::Preparsed();
    std::lock_guard<std::mutex> guard(t.lock);
    t.live.insert(p);
    *data = p;
    return TRUE;
}

BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data) {
    win32::PreparsedTable& t = win32::Preparsed();
    std::lock_guard<std::mutex> guard(t.lock);
    // Erasing and deleting happen under one lock, so a second free of the same pointer finds no
    // entry and answers FALSE.
    if (!data || !t.live.erase(data)) return FALSE;
    delete data;
    return TRUE;
}

BOOLEAN HidD_GetFeature(HANDLE device, PVOID buffer, ULONG length) {
    auto d = win32::DeviceOf(device);
    return d && d->GetReport(machine::HidReportType::Feature, hid::kFeature, buffer, length);
}

BOOLEAN HidD_GetInputReport(HANDLE device, PVOID buffer, ULONG length) {
    auto d = win32::DeviceOf(device);
    return d && d->GetReport(machine::HidReportType::Input, hid::kInput, buffer, length);
}

BOOLEAN HidD_SetOutputReport(HANDLE device, PVOID buffer, ULONG length) {
    auto d = win32::DeviceOf(device);
    return d && d->SetReport(machine::HidReportType::Output, hid::kOutput, buffer, length);
}

// ---------------------------------------------------------------- HidP

namespace {

// The public values 0 to 2 are cast straight to hid::ReportKind after this check, so the two
// numberings have to agree.
bool KnownKind(HIDP_REPORT_TYPE type) { return type >= HidP_Input && type <= HidP_Feature; }

// With 5 matches and room for 3, three records are written, *length becomes 3 and the status is
// buffer too small. A null array counts as no room, whatever *length says.
NTSTATUS PutValueCaps(const std::vector<hid::ValueCaps>& found, PVOID valueCaps, PUSHORT length) {
    if (!length) return NTSTATUS(hid::kStatusInvalidPreparsedData);
    const size_t room = valueCaps ? *length : 0;
    const size_t n = std::min(room, found.size());
    for (size_t i = 0; i < n; ++i) found[i].Encode(static_cast<uint8_t*>(valueCaps) + i * hid::ValueCaps::kSize);
    *length = USHORT(n);
    if (found.empty()) return NTSTATUS(hid::kStatusUsageNotFound);
    return n < found.size() ? NTSTATUS(hid::kStatusBufferTooSmall) : HIDP_STATUS_SUCCESS;
}

}  // namespace

NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA data, PVOID caps) {
    if (!win32::Live(data) || !caps) return NTSTATUS(hid::kStatusInvalidPreparsedData);
    data->descriptor.caps.Encode(static_cast<uint8_t*>(caps));
    return HIDP_STATUS_SUCCESS;
}

NTSTATUS HidP_GetSpecificValueCaps(HIDP_REPORT_TYPE type, USHORT usagePage, USHORT link, USHORT usage, PVOID valueCaps,
                                   PUSHORT length, PHIDP_PREPARSED_DATA data) {
    if (!win32::Live(data)) return NTSTATUS(hid::kStatusInvalidPreparsedData);
    if (!KnownKind(type)) return NTSTATUS(hid::kStatusInvalidReportType);
    return PutValueCaps(data->descriptor.Values(hid::ReportKind(type), usagePage, link, usage), valueCaps, length);
}

NTSTATUS HidP_GetValueCaps(HIDP_REPORT_TYPE type, PVOID valueCaps, PUSHORT length, PHIDP_PREPARSED_DATA data) {
    // The three zeros act as wildcards in Descriptor::Values, so this lists the value capabilities
    // of the whole kind.
    return HidP_GetSpecificValueCaps(type, 0, 0, 0, valueCaps, length, data);
}

NTSTATUS HidP_GetData(HIDP_REPORT_TYPE type, PVOID list, PULONG length, PHIDP_PREPARSED_DATA data, PVOID report,
                      ULONG reportLength) {
    if (!win32::Live(data) || !length) return NTSTATUS(hid::kStatusInvalidPreparsedData);
    if (!KnownKind(type)) return NTSTATUS(hid::kStatusInvalidReportType);
    std::vector<hid::Data> found;
    const uint32_t status =
        data->descriptor.ReportData(hid::ReportKind(type), static_cast<const uint8_t*>(report), reportLength, &found);
    if (status != hid::kStatusSuccess) return NTSTATUS(status);
    const size_t room = list ? *length : 0;
    const size_t n = std::min<size_t>(room, found.size());
    for (size_t i = 0; i < n; ++i) found[i].Encode(static_cast<uint8_t*>(list) + i * hid::Data::kSize);
    *length = ULONG(n);
    // Unlike in PutValueCaps, finding nothing is a success with *length 0, since a report may hold
    // only buttons that are not pressed.
    return n < found.size() ? NTSTATUS(hid::kStatusBufferTooSmall) : HIDP_STATUS_SUCCESS;
}

NTSTATUS HidP_GetUsageValue(HIDP_REPORT_TYPE type, USHORT usagePage, USHORT link, USHORT usage, PULONG value,
                            PHIDP_PREPARSED_DATA data, PVOID report, ULONG reportLength) {
    if (!win32::Live(data) || !value) return NTSTATUS(hid::kStatusInvalidPreparsedData);
    if (!KnownKind(type)) return NTSTATUS(hid::kStatusInvalidReportType);
    uint32_t v = 0;
    const uint32_t status = data->descriptor.UsageValue(hid::ReportKind(type), usagePage, link, usage,
                                                        static_cast<const uint8_t*>(report), reportLength, &v);
    if (status == hid::kStatusSuccess) *value = v;
    return NTSTATUS(status);
}

namespace win32::exports {
void Hid(ExportTable& t) {
    //           module name                          function
    t.push_back({"hid", "HidD_GetHidGuid", KELO_PROC(HidD_GetHidGuid)});
    t.push_back({"hid", "HidD_GetAttributes", KELO_PROC(HidD_GetAttributes)});
    t.push_back({"hid", "HidD_GetManufacturerString", KELO_PROC(HidD_GetManufacturerString)});
    t.push_back({"hid", "HidD_GetProductString", KELO_PROC(HidD_GetProductString)});
    t.push_back({"hid", "HidD_GetIndexedString", KELO_PROC(HidD_GetIndexedString)});
    t.push_back({"hid", "HidD_GetPreparsedData", KELO_PROC(HidD_GetPreparsedData)});
    t.push_back({"hid", "HidD_FreePreparsedData", KELO_PROC(HidD_FreePreparsedData)});
    t.push_back({"hid", "HidD_GetFeature", KELO_PROC(HidD_GetFeature)});
    // This call and the next carry 5.1, Windows XP, as their first version.
    t.push_back({"hid", "HidD_GetInputReport", KELO_PROC(HidD_GetInputReport), {5, 1}});
    t.push_back({"hid", "HidD_SetOutputReport", KELO_PROC(HidD_SetOutputReport), {5, 1}});
    t.push_back({"hid", "HidP_GetCaps", KELO_PROC(HidP_GetCaps)});
    t.push_back({"hid", "HidP_GetValueCaps", KELO_PROC(HidP_GetValueCaps)});
    t.push_back({"hid", "HidP_GetSpecificValueCaps", KELO_PROC(HidP_GetSpecificValueCaps)});
    t.push_back({"hid", "HidP_GetData", KELO_PROC(HidP_GetData)});
    t.push_back({"hid", "HidP_GetUsageValue", KELO_PROC(HidP_GetUsageValue)});
}
}  // namespace win32::exports
