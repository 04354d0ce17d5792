/*
 * Reads a byte register through an index/data port pair: take the mutex, write the index, read the
 * data, release the mutex. The port helpers take no lock themselves, so they belong between a
 * successful BeginPMSequence and its EndPMSequence.
 */
#include "sdk/core/pm_index.h"

#include "platform/win32/sync.h"
#include "sdk/core/mutex.h"
#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"

bool BeginPMSequence(HANDLE* mutex) {
    *mutex = nullptr;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    if (!root->GetDriver()) return false;
    HANDLE m = root->FindAccessMutex(ACCESS_MUTEX_ISABUS);
    if (!m) m = root->OpenAccessMutex(ACCESS_MUTEX_ISABUS);
    // Without a handle the sequence still runs; *mutex stays null and EndPMSequence then releases
    // nothing.
    if (m && !Acquired(WaitForSingleObject(m, 2000))) return false;
    *mutex = m;
    return true;
}

void EndPMSequence(HANDLE mutex) {
    if (mutex) ReleaseMutex(mutex);
}

bool WritePMPort(int port, uint8_t value) {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    return driver && driver->WritePortByte(static_cast<DWORD>(port), value);
}

bool ReadPMPort(int port, uint8_t* value) {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    BYTE v = 0xFF;
    if (!driver || !driver->ReadPortByte(static_cast<DWORD>(port), &v)) return false;
    *value = v;
    return true;
}

int ReadPMRegister(uint8_t reg) {
    HANDLE mutex = nullptr;
    if (!BeginPMSequence(&mutex)) return -1;
    uint8_t v = 0xFF;
    // A failed index write skips the data read, which would return whatever register was selected
    // before.
    const bool ok = WritePMPort(PM_INDEX_PORT, reg) && ReadPMPort(PM_DATA_PORT, &v);
    EndPMSequence(mutex);
    return ok ? v : -1;
}
