// The layer's modules and their exports, gathered once from every area's
// export function.
#include "platform/win32/modules.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>
#include <unistd.h>

#include "platform/machine/machine.h"
#include "platform/win32/errors.h"
#include "platform/win32/vendor_display.h"

// Areas that do not define their export function yet are referred to
// weakly: they add nothing instead of breaking the link. Every defined one is
// referred to strongly (through modules.h), so the static linker keeps the
// area's file even where nothing but GetProcAddress reaches its functions.
namespace win32::exports {
__attribute__((weak)) void Processor(ExportTable&);
__attribute__((weak)) void Ui(ExportTable&);
__attribute__((weak)) void Errors(ExportTable&);
}  // namespace win32::exports

struct HMODULE__ {
    const char* name;
};

namespace win32 {
namespace {

// The system libraries this layer stands in for. A module exists even when
// no area has put an export into it yet.
HMODULE__ kModules[] = {
    {"kernel32"}, {"kernelbase"}, {"ntdll"},   {"advapi32"}, {"user32"},   {"gdi32"},
    {"setupapi"}, {"cfgmgr32"},   {"wininet"}, {"shell32"},  {"shlwapi"},  {"winmm"},
    {"ole32"},    {"oleaut32"},   {"hid"},     {"version"},  {"powrprof"}, {"wbemuuid"},
    {"urlmon"},
};
HMODULE__ kProgram = {"kelo-reporter"};
// The graphics vendors' display libraries: present only where the machine
// has them (platform/win32/vendor_display.cpp).
HMODULE__ kVendorModules[] = {{"atiadlxx"}, {"atiadlxy"}, {"nvapi"}};

using AreaFunction = void (*)(ExportTable&);
const AreaFunction kAreas[] = {
    exports::Sync,      exports::Threads,  exports::Time,     exports::SysInfo,   exports::Modules,
    exports::Security,  exports::Files,    exports::Services, exports::Privileges, exports::Resources,
    exports::Devices,   exports::Processor, exports::Registry, exports::Internet, exports::Shell,
    exports::Firmware,  exports::Wmi,      exports::Ui,       exports::Errors,
    exports::Display,   exports::Events,   exports::Hid,      exports::VendorDisplay,
};

struct State {
    std::mutex lock;
    bool built = false;
    ExportTable table;
    // "module!name" to its rows of the table, in table order.
    std::unordered_map<std::string, std::vector<size_t>> rowsByName;
    std::set<std::string> hiddenModules;
    std::set<std::pair<std::string, std::string>> hiddenExports;
};

State& S() {
    static State* s = new State();  // outlives static destructors
    return *s;
}

const ExportTable& Table(State& s) {
    if (!s.built) {
        for (AreaFunction f : kAreas)
            if (f) f(s.table);
        for (size_t i = 0; i < s.table.size(); ++i)
            s.rowsByName[std::string(s.table[i].module) + '!' + s.table[i].name].push_back(i);
        s.built = true;
    }
    return s.table;
}

// "C:\Windows\System32\KERNEL32.DLL" -> "kernel32".
std::string Normalise(const char* name) {
    std::string n = name;
    size_t slash = n.find_last_of("\\/");
    if (slash != std::string::npos) n = n.substr(slash + 1);
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".dll") == 0) n.resize(n.size() - 4);
    return n;
}

HMODULE VendorModule(const std::string& name) {
    for (auto& m : kVendorModules)
        if (name == m.name) return &m;
    return nullptr;
}

// `systemOnly`: the search is restricted to the system directory, where a
// vendor library that lies only beside the program is not found.
HMODULE Find(State& s, const std::string& name, bool systemOnly = false) {
    if (s.hiddenModules.count(name)) return nullptr;
    for (auto& m : kModules)
        if (name == m.name) return &m;
    HMODULE vendor = VendorModule(name);
    bool inSystemDirectory = false;
    if (vendor && vendor::HasModule(vendor->name, &inSystemDirectory) && (inSystemDirectory || !systemOnly)) return vendor;
    return nullptr;
}

HMODULE Load(const char* call, LPCSTR name, DWORD flags) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto& s = S();
    const std::string n = Normalise(name);
    HMODULE m;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        m = Find(s, n, (flags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0);
    }
    if (HMODULE vendor = VendorModule(n)) vendor::NoteLoaderCall(call, vendor->name, flags);
    if (!m) SetLastError(ERROR_MOD_NOT_FOUND);
    return m;
}

bool Offered(const ExportRow& row) {
    const machine::Environment& e = machine::Current().env;
    if (e.platform == machine::Platform::Win9x) return row.on9x;
    return e.major > row.since.major || (e.major == row.since.major && e.minor >= row.since.minor);
}

}  // namespace
}  // namespace win32

HMODULE LoadLibraryA(LPCSTR name) { return win32::Load("LoadLibraryA", name, 0); }

HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
    if (file) {  // reserved: must be null
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return win32::Load("LoadLibraryExA", name, flags);
}

HMODULE GetModuleHandleA(LPCSTR name) {
    if (!name) return &win32::kProgram;
    auto& s = win32::S();
    std::lock_guard<std::mutex> guard(s.lock);
    HMODULE m = win32::Find(s, win32::Normalise(name));
    if (!m) SetLastError(ERROR_MOD_NOT_FOUND);
    return m;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    // Ordinals (values below 0x10000 in place of a name) are not offered.
    if (!module || !name || reinterpret_cast<uintptr_t>(name) < 0x10000) {
        SetLastError(module ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto& s = win32::S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (module == &win32::kProgram || s.hiddenModules.count(module->name)) {
        SetLastError(module == &win32::kProgram ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (!s.hiddenExports.count({module->name, name}) && !win32::vendor::ExportMissing(module->name, name)) {
        const win32::ExportTable& table = win32::Table(s);
        auto rows = s.rowsByName.find(std::string(module->name) + '!' + name);
        if (rows != s.rowsByName.end())
            for (size_t i : rows->second)
                if (win32::Offered(table[i])) return table[i].proc;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (win32::VendorModule(module->name)) win32::vendor::NoteLoaderCall("FreeLibrary", module->name, 0);
    return TRUE;
}

BOOL SetSearchPathMode(DWORD flags) {
    // Only the safe mode (with or without permanence) is meaningful here:
    // the layer never searches the current directory for a module.
    DWORD mode = flags & ~BASE_SEARCH_PATH_PERMANENT;
    if (mode != BASE_SEARCH_PATH_ENABLE_SAFE_SEARCHMODE && mode != BASE_SEARCH_PATH_DISABLE_SAFE_SEARCHMODE) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::string path;
    if (!module || module == &win32::kProgram) {
        char exe[PATH_MAX] = {};
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0) {
            SetLastError(ERROR_GEN_FAILURE);
            return 0;
        }
        path.assign(exe, static_cast<size_t>(n));
    } else {
        path = std::string(module->name) + ".dll";
    }
    // Windows truncates and answers the full size on a short buffer.
    if (path.size() + 1 > size) {
        std::memcpy(buffer, path.c_str(), size - 1);
        buffer[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

namespace win32 {

namespace exports {
void Modules(ExportTable& t) {
    //           module      name                      function                          since     on 9x
    t.push_back({"kernel32", "LoadLibraryA", KELO_PROC(LoadLibraryA)});
    t.push_back({"kernel32", "LoadLibraryExA", KELO_PROC(LoadLibraryExA)});
    t.push_back({"kernel32", "GetModuleHandleA", KELO_PROC(GetModuleHandleA)});
    t.push_back({"kernel32", "GetProcAddress", KELO_PROC(GetProcAddress)});
    t.push_back({"kernel32", "FreeLibrary", KELO_PROC(FreeLibrary)});
    t.push_back({"kernel32", "GetModuleFileNameA", KELO_PROC(GetModuleFileNameA)});
    t.push_back({"kernel32", "SetSearchPathMode", KELO_PROC(SetSearchPathMode), {6, 1}, false});
    t.push_back({"kernel32", "GetLastError", KELO_PROC(GetLastError)});
    t.push_back({"kernel32", "SetLastError", KELO_PROC(SetLastError)});
}
}  // namespace exports

namespace testing {

void HideModule(const char* module) {
    auto& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.hiddenModules.insert(Normalise(module));
}

void HideExport(const char* module, const char* name) {
    auto& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.hiddenExports.insert({Normalise(module), name});
}

void ResetModules() {
    auto& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.hiddenModules.clear();
    s.hiddenExports.clear();
}

}  // namespace testing
}  // namespace win32
