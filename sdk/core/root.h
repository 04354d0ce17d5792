// The library's root object. It owns every library object that must outlive
// the call that made it (interfaces, devices, sensors, I/O and register
// spaces, timers, reversible commands, opened access mutexes), holds the
// driver client that the application lends it, creates each detection
// interface through one factory, answers lookups over its lists and carries
// the library lock "_ZARVOSDK".
//
// Lock order, everywhere: the library lock, then the driver lock, then one
// access mutex.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/win32/windows.h"
#include "sdk/core/codes.h"
#include "sdk/core/list.h"

class CInterface;
class CIOSpace;
class CRegisterSpace;
class CDevice;
class CTimer;
class CSensor;
class CCommand;
class CMutex2;
class CKMDriver;
class CMainboard;
class CMemoryModule;
class CPCIInterface;
class CACPIInterface;
class CCPUInterface;
class CSMBusInterface;
class CChipsetInterface;
class CDMIInterface;
class CSoftwareInterface;
class CStorageInterface;
class CHardwareMonitorInterface;
class CDisplayInterface;
struct CFileVersionInfo;

class ZARVOSDK {
public:
    // The instance, created on the first call. Not locked: the first call
    // happens on one thread before any other thread uses the library.
    static ZARVOSDK* GetInstance();
    // Deletes the instance when there is one; the next GetInstance makes a
    // fresh one.
    static void DeleteInstance();

    ZARVOSDK();
    // Deletes everything the root owns. When Close was not run it runs it
    // first, so no processor thread keeps running on deleted objects and no
    // applied hardware change stays behind.
    virtual ~ZARVOSDK();
    ZARVOSDK(const ZARVOSDK&) = delete;
    ZARVOSDK& operator=(const ZARVOSDK&) = delete;

    // ---------------------------------------------------------- accessors
    CKMDriver* GetDriver() const { return driver; }
    CPCIInterface* GetPCIInterface() const { return pciInterface; }
    CACPIInterface* GetACPIInterface() const { return acpiInterface; }
    CCPUInterface* GetCPUInterface() const { return cpuInterface; }
    CSMBusInterface* GetSMBusInterface() const { return smbusInterface; }
    CChipsetInterface* GetChipsetInterface() const { return chipsetInterface; }
    CDMIInterface* GetDMIInterface() const { return dmiInterface; }
    CSoftwareInterface* GetSoftwareInterface() const { return softwareInterface; }
    CStorageInterface* GetStorageInterface() const { return storageInterface; }
    CHardwareMonitorInterface* GetHardwareMonitorInterface() const { return hardwareMonitorInterface; }
    CDisplayInterface* GetDisplayInterface() const { return displayInterface; }
    CMainboard* GetMainboard() const { return mainboard; }

    CTList<CInterface>* GetInterfaces() const { return interfaces; }
    CTList<CIOSpace>* GetIOSpaces() const { return ioSpaces; }
    CTList<CRegisterSpace>* GetRegisterSpaces() const { return registerSpaces; }
    CTList<CDevice>* GetDevices() const { return devices; }
    CTList<CTimer>* GetTimers() const { return timers; }
    CTList<CSensor>* GetSensors() const { return sensors; }
    CTList<CCommand>* GetCommands() const { return commands; }
    CTList<CMutex2>* GetAccessMutexes() const { return accessMutexes; }
    // The text that getters without data return.
    const char* GetEmptyText() const { return emptyText; }

    // ---------------------------------------------------------- registration
    // The driver client is lent, never deleted by the root.
    void SetDriver(CKMDriver* d) { driver = d; }
    void AddDevice(CDevice* device);
    // Unlinks the device (not deleted); 1 when the list lost exactly one item.
    int RemoveDevice(CDevice* device);
    // The first call wins; the board also joins the device list.
    void SetMainboard(CMainboard* board);
    // The sensor's index is the list's count before it is appended.
    void AddSensor(CSensor* sensor);

    // ---------------------------------------------------------- factories
    // Defined above every area (sdk/interfaces.cpp), with FindMemoryModule.
    // Each constructs its interface with the arguments in order, initialises
    // it and keeps it on success (nonzero); on failure it is deleted and its
    // pointer stays null. The chipset, DMI and display factories publish the
    // pointer before the initialisation, so code it runs finds the interface.
    int CreatePCIInterface();
    int CreateACPIInterface(int boardHash, int boardSum, int flags);
    int CreateChipsetInterface(int flags);
    int CreateDMIInterface();
    int CreateCPUInterface(int flags);
    // Refused (0, nothing created) for boards known to hang on the SMBus scan.
    int CreateSMBusInterface(int boardHash, int boardSum);
    int CreateSoftwareInterface();
    int CreateStorageInterface(int boardHash, int boardSum, int flags);
    int CreateDisplayInterface(int flags);
    int CreateHardwareMonitorInterface(int boardHash, int boardSum, int flags);

    // ---------------------------------------------------------- lookups
    CInterface* FindInterface(int type);
    CIOSpace* FindIOSpace(int addressHigh, int base, int kind);  // kind -1: any
    CRegisterSpace* FindRegisterSpace(int addressHigh, int base, int type);  // type -1: any
    // Empties `list` (items only) when given, appends every space of `type`
    // and answers their number; with null it only counts.
    int CollectRegisterSpaces(int type, CTList<CRegisterSpace>* list);
    CTimer* FindPerformanceTimer();
    CTimer* FindACPITimer();
    CMemoryModule* FindMemoryModule(int moduleIndex, int memoryType);

    // ---------------------------------------------------------- locks
    // Takes the library lock within `timeoutMs`: 1 when acquired (result 0);
    // else 0 with result 0x80 (abandoned: released again at once), 0x102
    // (time-out) or the system error code of a failed wait. A set `stop`
    // event ends the wait at once: 0 with result 0x102.
    int Lock(int* result, int timeoutMs, HANDLE stop = nullptr);
    void Unlock();
    // Resumes the suspended `thread` once the calling thread has let the
    // library lock go (at once when it does not hold it): the monitoring
    // threads made during a scan start their first pass after the scan, not
    // into a lock they cannot have. Forget drops a thread that is closed
    // before that, resuming it so that it can see its stop flag and end.
    void StartAfterUnlock(HANDLE thread);
    void ForgetStart(HANDLE thread);
    // A machine-wide mutex under the naming rule of the running system:
    // plain names on Windows 9x, "Global\" names on NT 5 and later, and on
    // NT 4 "Global\" only when that name space exists.
    static HANDLE CreateNamedMutex(int initialOwner, const char* name);
    // Creates the mutex with a descriptor that grants every account full
    // access, or opens the existing one (last error ERROR_ALREADY_EXISTS).
    static HANDLE CreateOpenMutex(int initialOwner, const char* name);
    // Opens the access mutex of `id` and records it; null for an id without
    // a name or a failure. Each call opens and records a new handle.
    HANDLE OpenAccessMutex(int id);
    // The handle of the first recorded access mutex of `id`, or null.
    HANDLE FindAccessMutex(int id);

    // ---------------------------------------------------------- shutdown
    // Restores every command in registration order, then closes every
    // interface in creation order. Deletes nothing.
    void Close();

    // ---------------------------------------------------------- board keys and version facts
    // Defined with the device model (sdk/core/board_identity.cpp).
    static int BoardNameHash(const char* text);
    static int BoardNameSum(const char* text);
    // Defined with the library utilities (sdk/core/utils.cpp).
    static int IsNT4OrOlder();
    static void GetFileVersion(const char* path, CFileVersionInfo* out);

    // Test seam: when set, the factories run it in place of the interface's
    // own initialisation (with the interface already published where the
    // factory publishes early). Null in the program.
    static std::function<int(CInterface*)> initOverride;

    // ---------------------------------------------------------- fields
    HANDLE libraryLock = nullptr;
    // The thread that holds the library lock and how often (0: none).
    std::atomic<DWORD> lockOwner{0};
    int lockDepth = 0;
    std::mutex startLock;
    std::vector<HANDLE> startAfterUnlock;
    CTList<CMutex2>* accessMutexes = nullptr;
    CTList<CCommand>* commands = nullptr;
    CKMDriver* driver = nullptr;
    CTList<CIOSpace>* ioSpaces = nullptr;
    CTList<CRegisterSpace>* registerSpaces = nullptr;
    CTList<CInterface>* interfaces = nullptr;
    CTList<CDevice>* devices = nullptr;
    CTList<CTimer>* timers = nullptr;
    CTList<CSensor>* sensors = nullptr;
    CPCIInterface* pciInterface = nullptr;
    CACPIInterface* acpiInterface = nullptr;
    CCPUInterface* cpuInterface = nullptr;
    CSMBusInterface* smbusInterface = nullptr;
    CChipsetInterface* chipsetInterface = nullptr;
    CDMIInterface* dmiInterface = nullptr;
    CSoftwareInterface* softwareInterface = nullptr;
    CStorageInterface* storageInterface = nullptr;
    CHardwareMonitorInterface* hardwareMonitorInterface = nullptr;
    CDisplayInterface* displayInterface = nullptr;
    CMainboard* mainboard = nullptr;
    char emptyText[4] = {};

private:
    template <class T, class Init, class... Args>
    int CreateInterface(T*& field, bool publishEarly, Init init, Args... args);

    bool closed_ = false;
    static ZARVOSDK* s_instance;
};
