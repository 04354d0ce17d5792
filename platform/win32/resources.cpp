// Resources of the program's own file over the compiled-in table (res/).
#include "platform/win32/resources.h"

#include <cstdlib>

#include "platform/win32/errors.h"
#include "platform/win32/modules.h"
#include "res/resources.h"

namespace {

// A resource name or type: a number (MAKEINTRESOURCEA) or a "#NNN" text.
bool ResourceNumber(LPCSTR p, int* out) {
    // Tested before p is read as text: a numeric id is a small integer in pointer form, so reading
    // p[0] from it would fault. Null also takes this branch and fails, because 0 is no valid
    // number.
    if (IS_INTRESOURCE(p)) {
        *out = int(reinterpret_cast<ULONG_PTR>(p));
        return *out != 0;
    }
    if (p[0] != '#' || !p[1]) return false;
    char* end = nullptr;
    long v = strtol(p + 1, &end, 10);
    // The whole text must be a number from 1 to 65535: "#10" gives 10, the same as RT_RCDATA,
    // while "#10x" stops at the x and fails.
    if (*end || v <= 0 || v > 0xFFFF) return false;
    *out = int(v);
    return true;
}

}  // namespace

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    int id = 0, t = 0;
    if (!type || !ResourceNumber(type, &t)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    if (!name || !ResourceNumber(name, &id)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // A well-formed type that has no entries ends here too, so it is reported as a missing name;
    // the type error is kept for types that don't parse.
    const res::Entry* entry = res::Find(t, id);
    if (!entry) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // The handle is the address of the table entry itself, which the calls below cast back.
    // Nothing is allocated, so there is nothing to release.
    return reinterpret_cast<HRSRC>(const_cast<res::Entry*>(entry));
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    if (!resource) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return resource;
}

LPVOID LockResource(HGLOBAL loaded) {
    if (!loaded) return nullptr;
    // Takes the pointer that LoadResource passed through unchanged. The cast drops const only to
    // fit the return type; the bytes remain the table's own.
    return const_cast<uint8_t*>(static_cast<const res::Entry*>(loaded)->data);
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
    if (!resource) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return DWORD(reinterpret_cast<const res::Entry*>(resource)->size);
}

BOOL FreeResource(HGLOBAL) { return FALSE; }  // resources live as long as the program

namespace win32::exports {
void Resources(ExportTable& t) {
    //           module      name                  function
    t.push_back({"kernel32", "FindResourceA", KELO_PROC(FindResourceA)});
    t.push_back({"kernel32", "LoadResource", KELO_PROC(LoadResource)});
    t.push_back({"kernel32", "LockResource", KELO_PROC(LockResource)});
    t.push_back({"kernel32", "SizeofResource", KELO_PROC(SizeofResource)});
    t.push_back({"kernel32", "FreeResource", KELO_PROC(FreeResource)});
}
}  // namespace win32::exports
