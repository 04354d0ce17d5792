// Firmware tables: the raw tables the firmware hands the operating system,
// by provider ('RSMB' the SMBIOS table with its 8-byte header, 'ACPI' the
// ACPI tables by signature, 'FIRM' ranges of the legacy BIOS area).
#pragma once

#include "platform/win32/types.h"

// Copies the table into the buffer and answers its size. A buffer that is
// null or too small copies nothing and answers the size needed, with
// ERROR_INSUFFICIENT_BUFFER. 0 with ERROR_INVALID_FUNCTION for a provider
// the machine does not offer, ERROR_NOT_FOUND for a table it lacks.
UINT WINAPI GetSystemFirmwareTable(DWORD FirmwareTableProviderSignature, DWORD FirmwareTableID,
                                   PVOID pFirmwareTableBuffer, DWORD BufferSize);

// Fills the buffer with the provider's table ids (a DWORD each) and answers
// the bytes they take; a buffer too small copies nothing and answers the
// size needed. 0 with ERROR_INVALID_FUNCTION for an unknown provider.
UINT WINAPI EnumSystemFirmwareTables(DWORD FirmwareTableProviderSignature, PVOID pFirmwareTableEnumBuffer,
                                     DWORD BufferSize);
