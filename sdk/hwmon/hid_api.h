// The HID library (HID.dll) as the USB HID monitors reach it: loaded by
// name and resolved entry point by entry point, so a system without it (or
// without one call) leaves the monitor that needs it without sensors.
// Report buffers are sized from the device's own report lengths; a length
// above what the HID class moves is refused rather than cut.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/hid.h"
#include "platform/win32/windows.h"

struct HidApi {
    HMODULE module = nullptr;
    decltype(&::HidD_GetHidGuid) GetHidGuid = nullptr;
    decltype(&::HidD_GetAttributes) GetAttributes = nullptr;
    decltype(&::HidD_GetManufacturerString) GetManufacturerString = nullptr;
    decltype(&::HidD_GetProductString) GetProductString = nullptr;
    decltype(&::HidD_GetIndexedString) GetIndexedString = nullptr;
    decltype(&::HidD_GetPreparsedData) GetPreparsedData = nullptr;
    decltype(&::HidP_GetCaps) GetCaps = nullptr;
    decltype(&::HidD_FreePreparsedData) FreePreparsedData = nullptr;
    decltype(&::HidD_GetFeature) GetFeature = nullptr;
    decltype(&::HidD_SetOutputReport) SetOutputReport = nullptr;
    decltype(&::HidP_GetValueCaps) GetValueCaps = nullptr;
    decltype(&::HidP_GetSpecificValueCaps) GetSpecificValueCaps = nullptr;
    decltype(&::HidP_GetData) GetData = nullptr;
    decltype(&::HidD_GetInputReport) GetInputReport = nullptr;
    decltype(&::HidP_GetUsageValue) GetUsageValue = nullptr;

    // Loads "HID.dll" and resolves what it offers; false without the library.
    bool Load();
    void Release();

    // The caps of preparsed data; false unless the call succeeds.
    bool Caps(PHIDP_PREPARSED_DATA data, hid::Caps* out) const;
    // Every value entry of a report kind, through HidP_GetSpecificValueCaps
    // (usage page, link and usage 0) or, with `plain`, HidP_GetValueCaps;
    // false unless the call succeeds. The room given is exactly the count
    // the caps name.
    bool ValueCaps(PHIDP_PREPARSED_DATA data, int kind, const hid::Caps& caps, std::vector<hid::ValueCaps>* out,
                   bool plain = false) const;
    // One value read the HID way: a report of the entry's id fetched whole
    // (feature or input), then the usage's value in it.
    bool FeatureValue(HANDLE device, PHIDP_PREPARSED_DATA data, const hid::Caps& caps, const hid::ValueCaps& entry,
                      uint16_t usagePage, uint16_t link, uint16_t usage, uint32_t* out) const;
    bool InputValue(HANDLE device, PHIDP_PREPARSED_DATA data, const hid::Caps& caps, const hid::ValueCaps& entry,
                    uint32_t* out) const;
    // The device's product string as ANSI text (terminated, cut to
    // outSize); false when it has none.
    bool Product(HANDLE device, char* out, size_t outSize) const;
};

// A report buffer of `length` bytes, or empty for a length the HID class
// cannot move (0, or above its largest report).
std::vector<uint8_t> HidReportBuffer(size_t length);
