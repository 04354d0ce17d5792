// Access mutexes: machine-wide named mutexes that serialise the access of
// this program's threads and of other hardware tools to one device. The id
// (ACCESS_MUTEX_ID) selects a name that the other tools use too; the root
// opens each on first use (ZARVOSDK::OpenAccessMutex) and keeps its handle.
#pragma once

#include "platform/win32/windows.h"

// One opened access mutex, owned by the root's access-mutex list. Deleting
// the record does not close the handle: the root releases and closes every
// handle before it deletes the records.
class CMutex2 {
public:
    CMutex2(HANDLE handle, int id) : handle(handle), id(id) {}
    virtual ~CMutex2() {}

    HANDLE handle;
    int id;  // ACCESS_MUTEX_ID
};

// Wait results that give the caller the mutex: signalled, and abandoned (the
// previous holder ended without releasing it; the device state may be half
// written, but waiting longer cannot mend that and the mutex is ours now).
inline bool Acquired(DWORD wait) { return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED; }

// The shared name of an access mutex id, or null for an id without one
// (0, 9 to 15, above 29 and negative ids).
const char* AccessMutexName(int id);

// The machine-wide name of a named mutex on NT of version `ntMajor`:
// "Global\<name>", or the plain name on an NT 4 that has no global name
// space (only its terminal-server edition has one).
void MachineMutexName(char* out, int size, const char* name, int ntMajor);
