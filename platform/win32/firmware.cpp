/*
 * Answers the two Windows calls that read and list raw firmware tables, taking the data from the
 * current machine's firmware facility. Both calls check the provider first, gather the whole
 * result into a byte vector and hand it to one shared helper, which applies the size query and
 * copy rules. A failed lookup is told by a return of 0 together with the last error.
 */
#include "platform/win32/firmware.h"

#include <cstring>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/errors.h"
#include "platform/win32/modules.h"

namespace {

// The providers the operating system offers. Any other code (including the
// machine's private source behind the WMI stand-in) is not a firmware-table
// provider.
bool IsProvider(DWORD provider) {
    return provider == 0x52534D42 /* 'RSMB' */ || provider == 0x41435049 /* 'ACPI' */ ||
           provider == 0x4649524D /* 'FIRM' */;
}

machine::FirmwareFacility* Facility() { return machine::Current().firmware.get(); }

UINT Answer(const void* data, size_t size, PVOID buffer, DWORD bufferSize) {
    // The result is a 32-bit count, so a larger size could not be reported without being cut.
    if (size > 0xFFFFFFFFu) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (!buffer || bufferSize < size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return static_cast<UINT>(size);
    }
    // An empty vector may have a null data pointer, so memcpy is skipped for size 0.
    if (size) memcpy(buffer, data, size);
    SetLastError(ERROR_SUCCESS);
    return static_cast<UINT>(size);
}

}  // namespace

UINT WINAPI GetSystemFirmwareTable(DWORD provider, DWORD id, PVOID buffer, DWORD bufferSize) {
    if (!IsProvider(provider)) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return 0;
    }
    std::vector<uint8_t> table;
    machine::FirmwareFacility* firmware = Facility();
    // An empty table counts as missing, because a returned size of 0 would look like a failure.
    if (!firmware || !firmware->Get(provider, id, &table) || table.empty()) {
        SetLastError(ERROR_NOT_FOUND);
        return 0;
    }
    return Answer(table.data(), table.size(), buffer, bufferSize);
}

UINT WINAPI EnumSystemFirmwareTables(DWORD provider, PVOID buffer, DWORD bufferSize) {
    if (!IsProvider(provider)) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return 0;
    }
    machine::FirmwareFacility* firmware = Facility();
    std::vector<uint32_t> ids;
    if (firmware) ids = firmware->Enumerate(provider);
    std::vector<uint8_t> bytes(ids.size() * 4);
    // Ids are written low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02
    // 01.
    for (size_t i = 0; i < ids.size(); ++i)
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<uint8_t>(ids[i] >> (8 * b));
    return Answer(bytes.data(), bytes.size(), buffer, bufferSize);
}

void win32::exports::Firmware(ExportTable& table) {
    // Both calls arrived with Windows Server 2003 SP1 / XP x64 (5.2).
    //              module      name                         function                            since
    table.push_back({"kernel32", "GetSystemFirmwareTable", KELO_PROC(GetSystemFirmwareTable), {5, 2}, false});
    table.push_back({"kernel32", "EnumSystemFirmwareTables", KELO_PROC(EnumSystemFirmwareTables), {5, 2}, false});
}
