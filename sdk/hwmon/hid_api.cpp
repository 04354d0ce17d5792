/*
 * Fills a table of HID.dll function pointers at run time and builds size-checked reads on top of
 * it. Load sets the pointers, each reader tests the ones it uses before calling them, and Release
 * clears the table. The caps decoded first supply the entry counts and report lengths that the
 * later reads are sized by. Device handles and preparsed data stay the caller's to close and free.
 */
#include "sdk/hwmon/hid_api.h"

#include "sdk/core/utils.h"

namespace {

// F is deduced from the destination pointer, so the cast always matches the field being filled. An
// export the library lacks leaves that field null.
template <class F>
void Resolve(HMODULE module, const char* name, F* out) {
    *out = reinterpret_cast<F>(GetProcAddress(module, name));
}

}  // namespace

// True means only that the library is loaded; single entry points may still be null, so callers
// test those they need.
bool HidApi::Load() {
    module = LoadLibraryA("HID.dll");
    if (!module) return false;
    Resolve(module, "HidD_GetHidGuid", &GetHidGuid);
    Resolve(module, "HidD_GetAttributes", &GetAttributes);
    Resolve(module, "HidD_GetManufacturerString", &GetManufacturerString);
    Resolve(module, "HidD_GetProductString", &GetProductString);
    Resolve(module, "HidD_GetIndexedString", &GetIndexedString);
    Resolve(module, "HidD_GetPreparsedData", &GetPreparsedData);
    Resolve(module, "HidP_GetCaps", &GetCaps);
    Resolve(module, "HidD_FreePreparsedData", &FreePreparsedData);
    Resolve(module, "HidD_GetFeature", &GetFeature);
    Resolve(module, "HidD_SetOutputReport", &SetOutputReport);
    Resolve(module, "HidP_GetValueCaps", &GetValueCaps);
    Resolve(module, "HidP_GetSpecificValueCaps", &GetSpecificValueCaps);
    Resolve(module, "HidP_GetData", &GetData);
    Resolve(module, "HidD_GetInputReport", &GetInputReport);
    Resolve(module, "HidP_GetUsageValue", &GetUsageValue);
    return true;
}

void HidApi::Release() {
    if (module) FreeLibrary(module);
    *this = HidApi();
}

std::vector<uint8_t> HidReportBuffer(size_t length) {
    if (length == 0 || length > hid::kMaxReportBytes) return {};
    return std::vector<uint8_t>(length, 0);
}

bool HidApi::Caps(PHIDP_PREPARSED_DATA data, hid::Caps* out) const {
    uint8_t record[hid::Caps::kSize] = {};
    return GetCaps && GetCaps(data, record) == HIDP_STATUS_SUCCESS && hid::Caps::Decode(record, sizeof record, out);
}

bool HidApi::ValueCaps(PHIDP_PREPARSED_DATA data, int kind, const hid::Caps& caps,
                       std::vector<hid::ValueCaps>* out, bool plain) const {
    // Cleared before any check, so a false return never leaves entries from an earlier call.
    out->clear();
    const uint16_t count = kind == HidP_Input    ? caps.numberInputValueCaps
                           : kind == HidP_Output ? caps.numberOutputValueCaps
                                                 : caps.numberFeatureValueCaps;
    if (plain ? !GetValueCaps : !GetSpecificValueCaps) return false;
    // No entries is a success with an empty list, and the library is not called with a zero-sized
    // buffer.
    if (!count) return true;
    std::vector<uint8_t> records(size_t(count) * hid::ValueCaps::kSize, 0);
    USHORT length = count;  // the room given is the count the caps name
    const NTSTATUS status = plain ? GetValueCaps(kind, records.data(), &length, data)
                                  : GetSpecificValueCaps(kind, 0, 0, 0, records.data(), &length, data);
    if (status != HIDP_STATUS_SUCCESS) return false;
    // The call rewrites length with the number it filled. Bounding by count as well keeps the loop
    // inside records: count 3 and length 2 decode two entries.
    for (USHORT i = 0; i < length && i < count; ++i) {
        hid::ValueCaps c;
        hid::ValueCaps::Decode(records.data() + size_t(i) * hid::ValueCaps::kSize, hid::ValueCaps::kSize, &c);
        out->push_back(c);
    }
    return true;
}

// Only the report id comes from entry; page, link and usage are the caller's. *out is written only
// on success.
bool HidApi::FeatureValue(HANDLE device, PHIDP_PREPARSED_DATA data, const hid::Caps& caps,
                          const hid::ValueCaps& entry, uint16_t usagePage, uint16_t link, uint16_t usage,
                          uint32_t* out) const {
    std::vector<uint8_t> report = HidReportBuffer(caps.featureReportByteLength);
    if (!GetFeature || !GetUsageValue || report.empty()) return false;
    // The first byte names the report to fetch, so it must be set before the call.
    report[0] = entry.reportId;
    if (!GetFeature(device, report.data(), ULONG(report.size()))) return false;
    ULONG v = 0;
    if (GetUsageValue(HidP_Feature, usagePage, link, usage, &v, data, report.data(), ULONG(report.size())) !=
        HIDP_STATUS_SUCCESS)
        return false;
    *out = v;
    return true;
}

bool HidApi::InputValue(HANDLE device, PHIDP_PREPARSED_DATA data, const hid::Caps& caps, const hid::ValueCaps& entry,
                        uint32_t* out) const {
    std::vector<uint8_t> report = HidReportBuffer(caps.inputReportByteLength);
    if (!GetInputReport || !GetUsageValue || report.empty()) return false;
    report[0] = entry.reportId;
    if (!GetInputReport(device, report.data(), ULONG(report.size()))) return false;
    ULONG v = 0;
    if (GetUsageValue(HidP_Input, entry.usagePage, entry.linkCollection, entry.Usage(), &v, data, report.data(),
                      ULONG(report.size())) != HIDP_STATUS_SUCCESS)
        return false;
    *out = v;
    return true;
}

bool HidApi::Product(HANDLE device, char* out, size_t outSize) const {
    // The size passed is in bytes: 256 holds 128 UTF-16 units.
    uint8_t wide[256] = {};
    if (!GetProductString || !GetProductString(device, wide, sizeof wide)) return false;
    // The library leaves a text that fills the buffer unterminated.
    WideToAnsi(wide, sizeof wide, out, outSize);
    return true;
}
