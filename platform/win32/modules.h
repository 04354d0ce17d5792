// Modules: the layer's own system libraries (kernel32, advapi32, ntdll,
// user32, gdi32, setupapi, wininet, shell32, ...), reached by name the way a
// Windows program loads optional functions at run time. Names are compared
// without case and ".dll" is optional; a path before the name is ignored.
// Any other library is not found: LoadLibraryA answers null with
// ERROR_MOD_NOT_FOUND, and the code that needed it goes without, as
// designed. The graphics vendors' display libraries exist only where the
// machine scripts them (platform/win32/vendor_display.h).
//
// Entry points appear only on the systems that have them: each export names
// the first Windows version that offers it, so a simulated older system
// lacks, say, GetActiveProcessorGroupCount and the library takes its
// fall-back path.
//
// How an area adds its exports
// ----------------------------
// Each area that has functions the program loads by name defines, in one of
// its own .cpp files, the function of its name declared below in
// win32::exports, and appends one row per export:
//
//     void win32::exports::Files(ExportTable& table) {
//         //            module        name                  function                 since
//         table.push_back({"kernel32", "CreateFileA",        KELO_PROC(CreateFileA),  kAnyVersion});
//         table.push_back({"kernel32", "GetSystemFirmwareTable", KELO_PROC(GetSystemFirmwareTable), {6, 0}});
//     }
//
// modules.cpp calls every one of these functions when the table is first
// built and refers to each by name, so the static linker keeps the area's
// file even when nothing else calls into it. (An area that has not defined
// its function yet is referred to weakly there and adds nothing; the owner of
// modules.cpp makes the reference strong once it exists.)
#pragma once

#include <vector>

#include "platform/win32/types.h"

#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800u
#define BASE_SEARCH_PATH_ENABLE_SAFE_SEARCHMODE 0x00000001u
#define BASE_SEARCH_PATH_DISABLE_SAFE_SEARCHMODE 0x00010000u
#define BASE_SEARCH_PATH_PERMANENT 0x00008000u

HMODULE LoadLibraryA(LPCSTR name);
// `file` must be null. With LOAD_LIBRARY_SEARCH_SYSTEM32 only the system
// directory is searched: a library that lies only beside the program is not
// found.
HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags);
// Null gives the program's own module (its resources); a layer module is
// found whether or not it was loaded.
HMODULE GetModuleHandleA(LPCSTR name);
// By name only; ERROR_PROC_NOT_FOUND for an unknown or hidden entry point.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
BOOL SetSearchPathMode(DWORD flags);
// The file name of a module; null gives the program's executable.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);

#define KELO_PROC(fn) reinterpret_cast<FARPROC>(&fn)

namespace win32 {

// The first system version that has an entry point (platform NT; Windows 9x
// offers only the rows marked `on9x`).
struct SinceVersion {
    uint8_t major = 0, minor = 0;
};
constexpr SinceVersion kAnyVersion{0, 0};

struct ExportRow {
    const char* module;  // lower case, without ".dll"
    const char* name;
    FARPROC proc;
    SinceVersion since = kAnyVersion;
    bool on9x = true;
};
using ExportTable = std::vector<ExportRow>;

// One function per area; modules.cpp calls them all.
namespace exports {
void Errors(ExportTable& table);
void Sync(ExportTable& table);
void Threads(ExportTable& table);
void Time(ExportTable& table);
void SysInfo(ExportTable& table);
void Modules(ExportTable& table);
void Security(ExportTable& table);
void Files(ExportTable& table);
void Services(ExportTable& table);
void Privileges(ExportTable& table);
void Resources(ExportTable& table);
void Devices(ExportTable& table);
void Processor(ExportTable& table);
void Registry(ExportTable& table);
void Internet(ExportTable& table);
void Shell(ExportTable& table);
void Firmware(ExportTable& table);
void Wmi(ExportTable& table);
void Ui(ExportTable& table);  // user32 / gdi32 functions of the framework
void Display(ExportTable& table);
void Events(ExportTable& table);
void Hid(ExportTable& table);
void VendorDisplay(ExportTable& table);  // the vendors' display libraries
}  // namespace exports

namespace testing {
// Makes a module unknown (LoadLibraryA and GetModuleHandleA fail, and
// GetProcAddress on a handle obtained before fails too).
void HideModule(const char* module);
// Makes one entry point of a module unknown.
void HideExport(const char* module, const char* name);
// Everything visible again.
void ResetModules();
}  // namespace testing

}  // namespace win32
