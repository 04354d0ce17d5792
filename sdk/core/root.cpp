/*
 * Creates the root's object lists, searches them and tears them down in a fixed order. The
 * constructor makes every list empty; registration calls and the list getters let other code fill
 * them. Shutdown has two stages: Close restores commands and closes interfaces while all objects
 * still exist, then the destructor deletes the lists. None of these functions takes the library
 * lock, so keeping other threads out is up to the caller.
 */
#include "sdk/core/root.h"

#include "sdk/core/command.h"
#include "sdk/core/device.h"
#include "sdk/core/interface.h"
#include "sdk/core/iospace.h"
#include "sdk/core/mutex.h"
#include "sdk/core/regspace.h"
#include "sdk/core/sensor.h"
#include "sdk/core/timer.h"

ZARVOSDK* ZARVOSDK::s_instance = nullptr;
std::function<int(CInterface*)> ZARVOSDK::initOverride;

namespace {

using SetSearchPathModeFn = BOOL (*)(DWORD);

// Deletes a list of owned objects with everything in it.
template <class T>
void DeleteOwnedList(CTList<T>*& list) {
    list->DeleteAll();
    delete list;
    // The pointer comes in by reference, so the root's own member becomes null and its getter
    // cannot return the freed list.
    list = nullptr;
}

}  // namespace

ZARVOSDK* ZARVOSDK::GetInstance() {
    if (!s_instance) s_instance = new ZARVOSDK();
    return s_instance;
}

void ZARVOSDK::DeleteInstance() {
    if (!s_instance) return;
    ZARVOSDK* root = s_instance;
    // s_instance is still set when the destructor starts, so code run by Close that calls
    // GetInstance gets this root instead of building a second one.
    delete root;
    s_instance = nullptr;
}

ZARVOSDK::ZARVOSDK() {
    interfaces = new CTList<CInterface>;
    ioSpaces = new CTList<CIOSpace>;
    registerSpaces = new CTList<CRegisterSpace>;
    devices = new CTList<CDevice>;
    timers = new CTList<CTimer>;
    sensors = new CTList<CSensor>;
    // FALSE leaves the mutex unowned: only the handle is obtained here, and taking the lock is a
    // separate step.
    libraryLock = CreateNamedMutex(FALSE, "_ZARVOSDK");
    accessMutexes = new CTList<CMutex2>;
    emptyText[0] = 0;
    commands = new CTList<CCommand>;
    // Never look for a system library in the current directory first.
    if (HMODULE kernel = GetModuleHandleA("kernel32.dll")) {
        // Resolved at run time because older Windows versions lack this export; there the search
        // order simply stays unchanged.
        if (auto setMode = reinterpret_cast<SetSearchPathModeFn>(GetProcAddress(kernel, "SetSearchPathMode")))
            setMode(BASE_SEARCH_PATH_ENABLE_SAFE_SEARCHMODE | BASE_SEARCH_PATH_PERMANENT);
    }
}

ZARVOSDK::~ZARVOSDK() {
    // The interfaces' threads must stop and applied hardware changes must be
    // undone before anything they use is deleted; a client that skipped
    // Close gets it here.
    if (!closed_) Close();
    // Covers a root deleted directly; one that is not the shared instance leaves the pointer
    // alone.
    if (s_instance == this) s_instance = nullptr;

    DeleteOwnedList(devices);
    DeleteOwnedList(ioSpaces);
    DeleteOwnedList(registerSpaces);
    interfaces->DeleteAllInterfaces();
    delete interfaces;
    interfaces = nullptr;
    pciInterface = nullptr;
    acpiInterface = nullptr;
    cpuInterface = nullptr;
    smbusInterface = nullptr;
    chipsetInterface = nullptr;
    dmiInterface = nullptr;
    softwareInterface = nullptr;
    storageInterface = nullptr;
    hardwareMonitorInterface = nullptr;
    displayInterface = nullptr;
    // The board itself was deleted with the device list, which SetMainboard added it to.
    mainboard = nullptr;
    DeleteOwnedList(timers);
    DeleteOwnedList(sensors);
    DeleteOwnedList(commands);

    // The handles are read from the list's items, so this loop must precede the list's deletion.
    // Register spaces only borrow these handles and are already gone.
    CTListIterator<CMutex2> it(accessMutexes);
    for (CMutex2* m = it.First(); m; m = it.Next()) {
        // Harmless when this thread does not hold it (ERROR_NOT_OWNER).
        ReleaseMutex(m->handle);
        CloseHandle(m->handle);
    }
    DeleteOwnedList(accessMutexes);

    if (libraryLock) {
        ReleaseMutex(libraryLock);
        CloseHandle(libraryLock);
        libraryLock = nullptr;
    }
}

void ZARVOSDK::Close() {
    // The destructor tests this flag, so an earlier explicit Close is not repeated there.
    closed_ = true;
    CTListIterator<CCommand> commandIt(commands);
    // Commands come first, so each Restore runs before any interface is closed.
    for (CCommand* c = commandIt.First(); c; c = commandIt.Next()) c->Restore();
    CTListIterator<CInterface> interfaceIt(interfaces);
    for (CInterface* i = interfaceIt.First(); i; i = interfaceIt.Next()) i->Close();
}

// ------------------------------------------------------------------ registration

void ZARVOSDK::AddDevice(CDevice* device) { devices->Add(device); }

int ZARVOSDK::RemoveDevice(CDevice* device) {
    int before = devices->GetCount();
    devices->Remove(device);
    return devices->GetCount() == before - 1 ? 1 : 0;
}

void ZARVOSDK::SetMainboard(CMainboard* board) {
    // A later board is neither stored nor listed, so the root never deletes it and it stays the
    // caller's.
    if (mainboard) return;
    mainboard = board;
    devices->Add(board);
}

void ZARVOSDK::AddSensor(CSensor* sensor) {
    // Read before Add, the count is the zero-based position: the fourth sensor gets 3.
    sensor->index = sensors->GetCount();
    sensors->Add(sensor);
}

// ------------------------------------------------------------------ lookups

CInterface* ZARVOSDK::FindInterface(int type) {
    CTListIterator<CInterface> it(interfaces);
    for (CInterface* i = it.First(); i; i = it.Next())
        if (i->GetType() == type) return i;
    return nullptr;
}

CIOSpace* ZARVOSDK::FindIOSpace(int addressHigh, int base, int kind) {
    // The casts compare addresses as int bit patterns: a base of 0xFE000000 matches the argument
    // -33554432.
    CTListIterator<CIOSpace> it(ioSpaces);
    for (CIOSpace* s = it.First(); s; s = it.Next())
        if (static_cast<int>(s->GetAddressHigh()) == addressHigh && static_cast<int>(s->GetBase()) == base &&
            (kind == -1 || s->GetKind() == kind))
            return s;
    return nullptr;
}

CRegisterSpace* ZARVOSDK::FindRegisterSpace(int addressHigh, int base, int type) {
    // A space without a parent reports -1 for both address parts by default, so -1, -1 finds the
    // first such space of the type.
    CTListIterator<CRegisterSpace> it(registerSpaces);
    for (CRegisterSpace* s = it.First(); s; s = it.Next())
        if (s->GetAddressHigh() == addressHigh && s->GetBase() == base && (type == -1 || s->GetType() == type))
            return s;
    return nullptr;
}

int ZARVOSDK::CollectRegisterSpaces(int type, CTList<CRegisterSpace>* list) {
    // Never pass the root's own register space list, as it would be emptied before the walk. The
    // collected spaces still belong to the root.
    if (list) list->RemoveAll();
    int count = 0;
    CTListIterator<CRegisterSpace> it(registerSpaces);
    for (CRegisterSpace* s = it.First(); s; s = it.Next()) {
        if (s->GetType() != type) continue;
        if (list) list->Add(s);
        ++count;
    }
    return count;
}

CTimer* ZARVOSDK::FindPerformanceTimer() {
    CTListIterator<CTimer> it(timers);
    for (CTimer* t = it.First(); t; t = it.Next())
        if (t->GetType() == TIMER_PERFORMANCE) return t;
    return nullptr;
}

CTimer* ZARVOSDK::FindACPITimer() {
    CTListIterator<CTimer> it(timers);
    for (CTimer* t = it.First(); t; t = it.Next())
        if (t->GetType() == TIMER_ACPI_PM) return t;
    return nullptr;
}
