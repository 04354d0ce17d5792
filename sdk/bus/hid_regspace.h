// A USB HID device as a register space: a pair of handles on its interface
// path (one to write output reports, one to read input reports) and one
// overlapped transfer at a time, bounded by a time-out. A device that lets
// a transfer run out its time-out is silent from then on: every later
// transfer fails at once, so it costs the time-out once and never a hang.
#pragma once

#include "platform/win32/windows.h"
#include "sdk/core/regspace.h"

class WIN32_HID_RegisterSpace : public CRegisterSpace {
public:
    // Lengths are the device's output and input report lengths (the id byte
    // included); the buffers given to the transfers hold at least those.
    WIN32_HID_RegisterSpace(const char* path, int writeLength, int readLength);
    ~WIN32_HID_RegisterSpace() override;

    // Opens both handles; 1 in every case (a handle that failed stays
    // closed, and its transfers fail).
    int Open();
    // Closes what is open; 1.
    int Close();
    // One output report of the write length; one input report of the read
    // length. 1 when the transfer ended well within the time-out; 0 at
    // once on a silent device.
    int WriteReport(const uint8_t* buffer);
    int ReadReport(uint8_t* buffer);

    static constexpr DWORD kTransferTimeoutMs = 2000;

    char devicePath[512] = {};
    HANDLE writeHandle = INVALID_HANDLE_VALUE;
    HANDLE readHandle = INVALID_HANDLE_VALUE;
    int readLength, writeLength;
    OVERLAPPED overlapped;
    HANDLE event = nullptr;  // manual reset
    bool silent = false;     // a transfer ran out its time-out

private:
    int Transfer(HANDLE handle, bool read, uint8_t* buffer, int length);
};
