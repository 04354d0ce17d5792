// Files and directories. Paths are Windows-style texts whose '\' separators
// map onto '/' of the Linux file system ("C:\" style drive prefixes are not
// used by this program; its paths come from GetTempPathA, GetWindowsDirectoryA
// and GetCurrentDirectoryA, which answer Linux paths). A path of the form
// "\\.\NAME" opens a device (devices.h).
//
// The Windows sharing rules are kept within the process: a file opened
// without FILE_SHARE_DELETE cannot be deleted, and an open that conflicts with
// the share mode of an earlier one fails with ERROR_SHARING_VIOLATION. A
// driver image that a running service has loaded is held the same way.
#pragma once

#include <string>

#include "platform/win32/types.h"
#include "platform/win32/security.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u



#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
// The record of an overlapped transfer: Internal holds its status
// (STATUS_PENDING while it runs), InternalHigh the bytes moved; the event is
// set when it ends.
struct OVERLAPPED {
    ULONG_PTR Internal = 0;
    ULONG_PTR InternalHigh = 0;
    DWORD Offset = 0, OffsetHigh = 0;
    HANDLE hEvent = nullptr;
};
using LPOVERLAPPED = OVERLAPPED*;
#define STATUS_PENDING 0x00000103u
#define STATUS_CANCELLED 0xC0000120u

// Files move data synchronously only (overlapped must be null); a device
// that moves data (a HID device) also takes an OVERLAPPED record when its
// handle was opened with FILE_FLAG_OVERLAPPED: the call then answers TRUE
// when the transfer ended at once, else FALSE with ERROR_IO_PENDING.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD done, LPVOID overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD done, LPVOID overlapped);
// The end of an overlapped transfer: ERROR_IO_INCOMPLETE while it runs
// (wait FALSE), ERROR_OPERATION_ABORTED when it was cancelled.
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD done, BOOL wait);
// Cancels the calling program's pending transfers on the handle.
BOOL CancelIo(HANDLE file);
DWORD GetFileSize(HANDLE file, LPDWORD high);
BOOL DeleteFileA(LPCSTR name);
BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES attributes);
BOOL RemoveDirectoryA(LPCSTR name);
DWORD GetFileAttributesA(LPCSTR name);
// The current directory, without a trailing separator.
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
// The Windows directory: a directory private to the user beside the
// temporary directory (created on first use), without a trailing separator.
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);

namespace win32 {

// A Windows-style path as the Linux path it names ('\' read as '/').
std::string ToLinuxPath(const char* path);

// True while some handle or a running service holds the file (its path as
// ToLinuxPath gives it); deleting it then fails.
bool IsFileHeld(const std::string& linuxPath);
// Service images: a started driver holds its image until it stops.
void HoldFile(const std::string& linuxPath);
void ReleaseFile(const std::string& linuxPath);

}  // namespace win32
