// The registry as far as the application reads it: under HKEY_CLASSES_ROOT
// the ".htm" file association, answered from the desktop's handler for
// text/html (the freedesktop mimeapps.list defaults and the handler's
// .desktop entry). Under HKEY_LOCAL_MACHINE the keys the machine holds
// (a simulated machine's registry; none on the host), each with its values
// and without subkeys. Other roots and keys do not exist.
//
//   HKEY_CLASSES_ROOT\.htm                          (default) = the handler's desktop id
//   HKEY_CLASSES_ROOT\<desktop id>\shell\open\command (default) = its command,
//                                                    the address as "%1"
//   HKEY_CLASSES_ROOT\HTTP\shell\open\command      (default) = the command of the
//                                                    x-scheme-handler/http handler, else
//                                                    of the text/html one
//
// Besides, a device's hardware key (SetupDiOpenDevRegKey, devices.h) is a key
// of its own that carries the device's values.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/win32/types.h"

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

#define KEY_QUERY_VALUE 0x0001u
#define KEY_READ 0x20019u

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_BINARY 3u
#define REG_DWORD 4u

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, DWORD desired, PHKEY result);
// The default value of key\subKey (subKey may be null or empty). *size is
// the buffer size in, the size of the value with its zero out.
LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, LONG* size);
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size);
LONG RegCloseKey(HKEY key);

namespace win32 {

// A value of a key made by a room of the layer.
struct RegistryValue {
    DWORD type = REG_BINARY;
    std::vector<uint8_t> data;
};
// A key that holds these values (names compare without case); RegQueryValueExA
// reads them and RegCloseKey frees the key. It has no subkeys.
HKEY NewValueKey(std::map<std::string, RegistryValue> values);

}  // namespace win32
