#include "platform/win32/display.h"

#include <cstring>
#include <string>

#include "platform/machine/machine.h"
#include "platform/win32/errors.h"
#include "platform/win32/modules.h"

namespace {

template <size_t N>
void CopyText(CHAR (&field)[N], const std::string& text) {
    const size_t n = text.size() < N - 1 ? text.size() : N - 1;
    memcpy(field, text.data(), n);
    memset(field + n, 0, N - n);
}

}  // namespace

BOOL EnumDisplayDevicesA(LPCSTR device, DWORD index, PDISPLAY_DEVICEA out, DWORD) {
    if (!out || out->cb < sizeof(DISPLAY_DEVICEA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto& devices = machine::Current().displayDevices;
    if (device || index >= devices.size()) return FALSE;
    const machine::DisplayDevice& d = devices[index];
    CopyText(out->DeviceName, d.name);
    CopyText(out->DeviceString, d.string);
    out->StateFlags = d.flags;
    CopyText(out->DeviceID, d.id);
    CopyText(out->DeviceKey, d.key);
    return TRUE;
}

namespace win32::exports {
void Display(ExportTable& t) {
    //           module    name                   function                         since
    t.push_back({"user32", "EnumDisplayDevicesA", KELO_PROC(EnumDisplayDevicesA), {5, 0}});
}
}  // namespace win32::exports
