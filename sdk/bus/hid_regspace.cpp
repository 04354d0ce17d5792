/*
 * Runs HID reports as overlapped transfers that the caller waits for. Open must come before any
 * transfer; reads and writes have their own handles but share one OVERLAPPED and one event, so two
 * transfers must not overlap in time.
 */
#include "sdk/bus/hid_regspace.h"

#include "sdk/core/utils.h"

WIN32_HID_RegisterSpace::WIN32_HID_RegisterSpace(const char* path, int writeLen, int readLen)
    : CRegisterSpace(nullptr, REGSPACE_WIN32_HID, 0, 0), readLength(readLen), writeLength(writeLen) {
    FormatString(devicePath, sizeof devicePath, "%s", path ? path : "");
    event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    overlapped.hEvent = event;
}

WIN32_HID_RegisterSpace::~WIN32_HID_RegisterSpace() {
    Close();
    if (event) CloseHandle(event);
}

int WIN32_HID_RegisterSpace::Open() {
    // Closing first lets Open be called again without leaking handles. The silent flag is not
    // cleared by reopening.
    Close();
    writeHandle = CreateFileA(devicePath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    readHandle = CreateFileA(devicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    return 1;
}

int WIN32_HID_RegisterSpace::Close() {
    // Iterating over pointers resets the members themselves, so a second Close, such as the
    // destructor's, finds nothing to do.
    for (HANDLE* h : {&writeHandle, &readHandle}) {
        if (*h == INVALID_HANDLE_VALUE) continue;
        CloseHandle(*h);
        *h = INVALID_HANDLE_VALUE;
    }
    return 1;
}

int WIN32_HID_RegisterSpace::WriteReport(const uint8_t* buffer) {
    return Transfer(writeHandle, false, const_cast<uint8_t*>(buffer), writeLength);
}

int WIN32_HID_RegisterSpace::ReadReport(uint8_t* buffer) { return Transfer(readHandle, true, buffer, readLength); }

int WIN32_HID_RegisterSpace::Transfer(HANDLE handle, bool read, uint8_t* buffer, int length) {
    if (silent || handle == INVALID_HANDLE_VALUE || !event || !buffer || length <= 0) return 0;
    overlapped.Internal = overlapped.InternalHigh = 0;
    DWORD done = 0;
    // A transfer that completes at once signals the event too, so the same wait below serves both
    // outcomes.
    const BOOL started = read ? ReadFile(handle, buffer, DWORD(length), &done, &overlapped)
                              : WriteFile(handle, buffer, DWORD(length), &done, &overlapped);
    // A transfer refused at the start has nothing to wait for.
    if (!started && GetLastError() != ERROR_IO_PENDING) return 0;
    if (WaitForSingleObject(event, kTransferTimeoutMs) != WAIT_OBJECT_0) {
        CancelIo(handle);
        ResetEvent(event);
        silent = true;
        return 0;
    }
    ResetEvent(event);
    // The wait has already ended, so FALSE asks for the result without blocking. A short transfer
    // counts as failure: 64 bytes done of 65 gives 0.
    return GetOverlappedResult(handle, &overlapped, &done, FALSE) && done == DWORD(length) ? 1 : 0;
}
