#include "sdk/display/vendor_library.h"

HMODULE LoadSystemLibrary(const char* name) {
    // Systems whose loader lacks the extended call have no safe search of
    // their own; the plain load is all they offer.
    using LoadLibraryExFn = HMODULE (*)(LPCSTR, HANDLE, DWORD);
    LoadLibraryExFn loadEx = nullptr;
    if (HMODULE kernel32 = GetModuleHandleA("kernel32.dll"); TakeEntryPoint(kernel32, "LoadLibraryExA", &loadEx))
        return loadEx(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return LoadLibraryA(name);
}
