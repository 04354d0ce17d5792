#include "platform/win32/version.h"

#include <sys/stat.h>

#include <string>

#include "platform/win32/errors.h"

namespace {

std::string LinuxPath(LPCSTR path) {
    std::string p = path ? path : "";
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
    if (handle) *handle = 0;
    struct stat st {};
    if (!path || ::stat(LinuxPath(path).c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return 0;
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD, DWORD, LPVOID) {
    DWORD unused = 0;
    GetFileVersionInfoSizeA(path, &unused);
    return FALSE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR, LPVOID* buffer, UINT* length) {
    if (buffer) *buffer = nullptr;
    if (length) *length = 0;
    (void)block;
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
}
