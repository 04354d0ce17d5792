/*
 * Gives byte registers behind port or memory windows one request interface. ReadByte and WriteByte
 * fill a request, and Execute runs the virtual Process on it while holding the space's access
 * mutex. The LPC space sends an index/data port pair to the driver itself; the PMIO spaces turn
 * the index into an offset in the parent window, the banked one after selecting a bank. The
 * register methods called directly take no lock, so a caller that needs several accesses kept
 * together brackets them with Lock and Unlock.
 */
#include "sdk/core/regspace.h"

#include "sdk/core/iospace.h"
#include "sdk/core/mutex.h"
#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"

namespace {

CKMDriver* Driver() { return ZARVOSDK::GetInstance()->GetDriver(); }

}  // namespace

// The root is asked for an already opened handle first, because OpenAccessMutex adds a new record
// to its list on each successful call. If opening fails too, the handle is null and Lock treats
// the space as one without a mutex.
CRegisterSpace::CRegisterSpace(CIOSpace* parent, int type, int accessMutexId, int timeoutMs)
    : type(type), parent(parent), timeout(timeoutMs) {
    if (accessMutexId != ACCESS_MUTEX_NONE) {
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        accessMutex = root->FindAccessMutex(accessMutexId);
        if (!accessMutex) accessMutex = root->OpenAccessMutex(accessMutexId);
    }
}

// The base space understands no request; a derived space supplies the operations and answers
// nonzero on success.
int CRegisterSpace::Process(CIORequest*) { return 0; }

// These three answer -1 without a parent. The casts keep the bits, so a window size of 0xFFFFFFFF
// also comes back as -1.
int CRegisterSpace::GetAddressHigh() { return parent ? static_cast<int>(parent->GetAddressHigh()) : -1; }
int CRegisterSpace::GetBase() { return parent ? static_cast<int>(parent->GetBase()) : -1; }
int CRegisterSpace::GetSize() { return parent ? static_cast<int>(parent->GetSize()) : -1; }

// A space without a mutex is locked at once. An abandoned mutex counts as taken, so each answer of
// 1 needs one Unlock, and an answer of 0 none.
int CRegisterSpace::Lock() {
    if (!accessMutex) return 1;
    return Acquired(WaitForSingleObject(accessMutex, static_cast<DWORD>(timeout))) ? 1 : 0;
}

void CRegisterSpace::Unlock() {
    if (accessMutex) ReleaseMutex(accessMutex);
}

// Process must not be entered without the lock, so a timeout fails the request before the hardware
// is touched. A Windows mutex can be taken again by the thread that holds it, so this also works
// inside a caller's own Lock, given that each level is released.
int CRegisterSpace::Execute(CIORequest* request) {
    if (!request) return 0;
    if (!Lock()) return 0;
    int result = Process(request);
    Unlock();
    return result;
}

int CRegisterSpace::ReadByte(int index, uint8_t* out) {
    CLPCRequest request;
    request.code = REQUEST_READ_BYTE;
    // Registers are numbered by one byte: index 0x12E addresses register 0x2E.
    request.index = index & 0xFF;
    int result = Execute(&request);
    // The caller's byte is written on success only, so a value preset there survives a failure;
    // out may be null.
    if (result && out) *out = static_cast<uint8_t>(request.value & 0xFF);
    return result;
}

int CRegisterSpace::WriteByte(int index, int value) {
    CLPCRequest request;
    request.code = REQUEST_WRITE_BYTE;
    request.index = index & 0xFF;
    // The value goes in unmasked; the LPC and PMIO writes keep its low byte, so 0x1FF is written
    // as 0xFF.
    request.value = value;
    return Execute(&request);
}

// ---------------------------------------------------------------- LPC

CLPCRegisterSpace::CLPCRegisterSpace(CIOSpace* parent, int indexOffset, int dataOffset)
    : CRegisterSpace(parent, REGSPACE_LPC, ACCESS_MUTEX_ISABUS, 2000),
      basePort(parent ? static_cast<int>(parent->GetBase()) : -1),
      indexOffset(indexOffset),
      dataOffset(dataOffset) {}

int CLPCRegisterSpace::Process(CIORequest* request) {
    // Only the operation nibble counts: a super-I/O register is a byte
    // whatever size class the caller named.
    switch (request->code & REQUEST_OPERATION_MASK) {
    case REQUEST_READ: {
        uint8_t v = 0;
        // On failure the request's value is left as it was.
        if (!ReadIndexed(request->index & 0xFF, &v)) return 0;
        request->value = v;
        return 1;
    }
    case REQUEST_WRITE:
        return WriteIndexed(request->index & 0xFF, static_cast<uint8_t>(request->value & 0xFF));
    default:
        return 0;
    }
}

// Does the index write and data read without taking the mutex; Process gets here under Execute's
// lock. A negative basePort, as set without a parent, fails before a port number is formed from
// it.
int CLPCRegisterSpace::ReadIndexed(int index, uint8_t* out) {
    CKMDriver* driver = Driver();
    if (!driver || basePort < 0) return 0;
    BYTE v = 0xFF;
    // The Windows 9x driver has no indexed operation: the index and the
    // data go as two port accesses, under the space's mutex all the same.
    if (driver->platform == DRIVER_PLATFORM_9X) {
        // The index must reach the chip before the data port is read; if that write fails, the ||
        // skips the read, which would return another register.
        if (!driver->WritePortByte(static_cast<DWORD>(GetIndexPort()), static_cast<BYTE>(index)) ||
            !driver->ReadPortByte(static_cast<DWORD>(GetDataPort()), &v))
            return 0;
    } else if (!driver->ReadIndexedByte(static_cast<DWORD>(GetIndexPort()), static_cast<DWORD>(GetDataPort()),
                                        static_cast<DWORD>(index), &v)) {
        return 0;
    }
    if (out) *out = v;
    return 1;
}

// Mirrors ReadIndexed: two port writes in index-then-data order on the 9x driver, one combined
// driver call otherwise. On 9x a failed index write stops the data from landing in whichever
// register was selected before.
int CLPCRegisterSpace::WriteIndexed(int index, uint8_t value) {
    CKMDriver* driver = Driver();
    if (!driver || basePort < 0) return 0;
    if (driver->platform == DRIVER_PLATFORM_9X)
        return driver->WritePortByte(static_cast<DWORD>(GetIndexPort()), static_cast<BYTE>(index)) &&
                       driver->WritePortByte(static_cast<DWORD>(GetDataPort()), value)
                   ? 1
                   : 0;
    return driver->WriteIndexedByte(static_cast<DWORD>(GetIndexPort()), static_cast<DWORD>(GetDataPort()),
                                    static_cast<DWORD>(index), value)
               ? 1
               : 0;
}

// Accesses the window's first port itself, without the index and data offsets and without a lock.
int CLPCRegisterSpace::ReadBasePort(uint8_t* out) {
    CKMDriver* driver = Driver();
    if (!driver || basePort < 0) return 0;
    BYTE v = 0xFF;
    if (!driver->ReadPortByte(static_cast<DWORD>(basePort), &v)) return 0;
    if (out) *out = v;
    return 1;
}

int CLPCRegisterSpace::WriteBasePort(uint8_t value) {
    CKMDriver* driver = Driver();
    if (!driver || basePort < 0) return 0;
    return driver->WritePortByte(static_cast<DWORD>(basePort), value) ? 1 : 0;
}

// ---------------------------------------------------------------- PMIO

PMIO_RegisterSpace::PMIO_RegisterSpace(CIOSpace* parent) : CRegisterSpace(parent, REGSPACE_PMIO, ACCESS_MUTEX_NONE, 0) {}

// The request's size class is ignored here as well: reads and writes move one byte, and other
// operations answer 0.
int PMIO_RegisterSpace::Process(CIORequest* request) {
    switch (request->code & REQUEST_OPERATION_MASK) {
    case REQUEST_READ: {
        uint8_t v = 0;
        if (!ReadRegister(request->index, &v)) return 0;
        request->value = v;
        return 1;
    }
    case REQUEST_WRITE:
        return WriteRegister(request->index, request->value);
    default:
        return 0;
    }
}

// The register index is the offset in the parent window, cut to 0 to 255. The parent writes the
// output on success only.
int PMIO_RegisterSpace::ReadRegister(int index, uint8_t* out) {
    return parent ? parent->Read8(static_cast<uint32_t>(index & 0xFF), out) : 0;
}

int PMIO_RegisterSpace::WriteRegister(int index, int value) {
    return parent ? parent->Write8(static_cast<uint32_t>(index & 0xFF), static_cast<uint8_t>(value)) : 0;
}

// ---------------------------------------------------------------- banked PMIO

Banked_PMIO_RegisterSpace::Banked_PMIO_RegisterSpace(CIOSpace* parent, int bankRegisterOffset)
    : CRegisterSpace(parent, REGSPACE_BANKED_PMIO, ACCESS_MUTEX_NONE, 0), bankRegisterOffset(bankRegisterOffset) {}

// Answers nonzero when the wanted bank is in place. Nothing switches back afterwards, so the
// selection lasts until the next change, and a later call that keeps the current bank works on it.
int Banked_PMIO_RegisterSpace::SelectBank(int bank) {
    // Both -1 and 0xFF mean "keep", since only the low byte is compared.
    if (static_cast<int8_t>(bank & 0xFF) == -1) return 1;  // keep the current bank
    // The high nibble of the bank register holds other controls; only the
    // low nibble selects. When the register cannot be read, nothing is
    // written: a guessed high nibble would change those controls, and the
    // access that follows would hit an unknown bank.
    uint8_t select = 0;
    if (!parent->Read8(static_cast<uint32_t>(bankRegisterOffset), &select)) return 0;
    // With 0xA3 in the register and bank 5 wanted, 0xA0 | 0x05 writes 0xA5: the controls stay and
    // the bank changes from 3 to 5.
    select = static_cast<uint8_t>((select & 0xF0) | (bank & 0x0F));
    return parent->Write8(static_cast<uint32_t>(bankRegisterOffset), select);
}

// The parent is checked first because SelectBank uses it unchecked. If the bank cannot be selected
// the register is not accessed, as the same index means a different register in another bank.
int Banked_PMIO_RegisterSpace::ReadRegister(int bank, int index, uint8_t* out) {
    if (!parent || !SelectBank(bank)) return 0;
    return parent->Read8(static_cast<uint32_t>(index & 0xFF), out);
}

int Banked_PMIO_RegisterSpace::WriteRegister(int bank, int index, uint8_t value) {
    if (!parent || !SelectBank(bank)) return 0;
    return parent->Write8(static_cast<uint32_t>(index & 0xFF), value);
}
