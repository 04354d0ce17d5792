// The library scan behind the query interface: the driver is prepared, the
// detection interfaces are created in a fixed order under the library lock
// and the driver lock, the installed memory size is worked out and the live
// readings are refreshed once.
#include "app/local_info_parser.h"

#include <cmath>
#include <cstring>

#include "app/app.h"
#include "app/end_signals.h"
#include "platform/win32/windows.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/smbus_interface.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/spd_interface.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/processor.h"
#include "sdk/display/display_interface.h"
#include "sdk/driver/kmdriver.h"
#include "sdk/firmware/acpi_interface.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/software/software_interface.h"
#include "sdk/storage/storage_interface.h"

namespace {

// Lock time-outs. The scan waits long for the library lock because another
// tool of the same family may be in the middle of its own scan; the refresh
// gives up quickly and keeps the readings it has.
constexpr int kScanLibraryLockMs = 15000;
constexpr int kDriverLockMs = 2000;
constexpr int kRefreshLibraryLockMs = 100;
// Between the scan's refresh attempts: a lock that fails at once (given back
// abandoned) is not asked for in a tight loop.
constexpr DWORD kRefreshRetryMs = 10;
// After the scan the monitoring threads need one pass before the first
// refresh has live values to collect. A fixed second on every machine: it is
// part of the job's timing, not a cost to be trimmed.
constexpr DWORD kSettleMs = 1000;

// The driver images in the program's resources, in the client's order.
constexpr int kDriverImages[DRIVER_IMAGE_COUNT] = {106, 107, 108, 109, 110, 111};

// Creation flags of the detection interfaces.
constexpr int kACPIFlags = 0x7FFFFFFF;
constexpr int kCPUFlags = 0x18000;         // measure the bus clock, run the monitoring threads
constexpr int kChipsetFlags = 0x100000;    // refresh the DRAM clock
constexpr int kDisplayFlags = 1;           // also use the graphics vendors' libraries
constexpr int kMonitorFlags = 0x80000;     // refresh the mainboard chips too

// Slot-2 processors whose modules sit on a board with four SPD slots: the
// reader must not probe the other four addresses, which belong to other
// devices on these boards.
constexpr int kFourSlotProcessors[] = {
    0x1000805,  // Pentium II Xeon
    0x100080A,  // Pentium III Xeon
};
constexpr int kFourSlotCount = 4;

bool IsFourSlotProcessor(int classCode) {
    for (int code : kFourSlotProcessors)
        if (classCode == code) return true;
    return false;
}

}  // namespace

CLocalInfoParser::CLocalInfoParser() : m_driver(new CKMDriver()), m_spd(new CSPDInterface()) {}

CLocalInfoParser::~CLocalInfoParser() {
    // An owner that forgot Close must not leave the driver installed.
    if (m_root || m_spd || m_driver) Close();
}

void CLocalInfoParser::ProgressStep(const char* text) {
    if (text)
        ReportProgress(text);
    else
        ReportProgressStep(0);
}

int CLocalInfoParser::FirstProcessorClassCode() {
    CProcessor* p = m_cpu ? m_cpu->GetProcessor(0) : nullptr;
    return p ? p->GetClassCode() : -1;
}

void CLocalInfoParser::ScanMemoryModules(StepCallback step) {
    if (m_spd->Scan(step)) m_spd->DecodeAll(step);
}

CLocalInfoParser::StepCallback CLocalInfoParser::SPDProgressCallback() { return &ReportProgressStep; }

int CLocalInfoParser::Init(int* error) {
    if (!m_driver) return 0;
    // The driver's file goes into a folder of the temporary folder, which
    // must be this account's own and private: without one nothing is
    // written anywhere (an empty base would put it at the root of the file
    // system).
    char base[512] = {};
    const DWORD length = GetTempPathA(sizeof(base), base);
    if (length == 0 || length >= sizeof(base)) {
        if (error) *error = kTempFolderUnusable;
        return 0;
    }
    for (int i = 0; i < DRIVER_IMAGE_COUNT; ++i) m_driver->imageResources[i] = kDriverImages[i];
    int code = 0;
    int result = m_driver->Init(base, &code, 1);
    if (error) *error = code;
    return result;
}

int CLocalInfoParser::Scan(int* error) {
    int boardHash = -1;
    int boardSum = -1;
    int waitResult = 0;
    int driverError = 0;

    // After Close there is no driver client and no reader to scan with.
    if (!m_driver || !m_spd) return 0;
    m_root = ZARVOSDK::GetInstance();
    m_root->SetDriver(m_driver);
    // A lock that an earlier run left abandoned (killed inside its pass) is
    // given back by the attempt that finds it so: the next attempt gets it.
    if (!m_root->Lock(&waitResult, kScanLibraryLockMs) &&
        !(waitResult == static_cast<int>(WAIT_ABANDONED) && m_root->Lock(&waitResult, kScanLibraryLockMs)))
        return 0;

    if (m_root->CreateSoftwareInterface()) m_software = m_root->GetSoftwareInterface();

    // When the lock fails the device stays closed and every access below
    // fails at once; the version test then sees no driver.
    if (!m_driver->Lock(&driverError, kDriverLockMs) && driverError == static_cast<int>(WAIT_ABANDONED))
        m_driver->Lock(&driverError, kDriverLockMs);
    m_driver->GetDriverVersion(&m_driver->driverVersion);
    if (m_driver->driverVersion != kDriverVersion) {
        m_driver->Unlock();
        m_driver->Shutdown(1, 1);
        m_root->Unlock();
        if (error) *error = 1;
        return 0;
    }

    ProgressStep("DMI");
    CMainboard* board = nullptr;
    if (m_root->CreateDMIInterface()) m_dmi = m_root->GetDMIInterface();
    if (m_dmi) {
        auto* baseboard = dynamic_cast<CDMI_Baseboard*>(m_dmi->FindStructure(2));
        if (baseboard && baseboard->product[0]) {
            boardHash = ZARVOSDK::BoardNameHash(baseboard->product);
            boardSum = ZARVOSDK::BoardNameSum(baseboard->product);
            char name[512];
            FormatString(name, sizeof(name), "%s %s", baseboard->manufacturer, baseboard->product);
            board = new CMainboard(name);
        }
    }
    if (!board) board = new CMainboard("Mainboard");
    board->boardHash = boardHash;
    board->boardSum = boardSum;
    m_root->SetMainboard(board);

    ProgressStep("PCI");
    if (m_root->CreatePCIInterface()) {
        m_pci = m_root->GetPCIInterface();
        if (m_pci) m_pci->ScanBus();
    }

    ProgressStep("ACPI");
    if (m_root->CreateACPIInterface(boardHash, boardSum, kACPIFlags)) m_acpi = m_root->GetACPIInterface();

    ProgressStep("Processor(s)");
    // The processor monitoring threads made here start once this scan lets
    // the library lock go: every pass of theirs needs it.
    if (m_root->CreateCPUInterface(kCPUFlags)) m_cpu = m_root->GetCPUInterface();

    ProgressStep("Chipset");
    if (m_root->CreateChipsetInterface(kChipsetFlags)) m_chipset = m_root->GetChipsetInterface();

    ProgressStep("SMBus");
    if (m_root->CreateSMBusInterface(boardHash, boardSum)) {
        m_smbus = m_root->GetSMBusInterface();
        if (IsFourSlotProcessor(FirstProcessorClassCode())) m_spd->slotCount = kFourSlotCount;
        ProgressStep("SPD");
        m_spd->boardKey = boardHash;
        ScanMemoryModules(SPDProgressCallback());
    }

    if (m_root->CreateStorageInterface(boardHash, boardSum, 0))
        m_storage = static_cast<CStorageInterface*>(m_root->FindInterface(INTERFACE_STORAGE));

    if (m_root->CreateDisplayInterface(kDisplayFlags))
        m_display = static_cast<CDisplayInterface*>(m_root->FindInterface(INTERFACE_DISPLAY));

    ProgressStep(nullptr);
    if (m_root->CreateHardwareMonitorInterface(boardHash, boardSum, kMonitorFlags))
        m_monitor = static_cast<CHardwareMonitorInterface*>(m_root->FindInterface(INTERFACE_HARDWARE_MONITOR));

    m_driver->Unlock();

    ProgressStep("Memory");
    ProgressStep(nullptr);
    m_memorySize = ComputeMemorySize();
    if (m_chipset && m_chipset->GetMemoryInfo()) m_chipset->GetMemoryInfo()->memorySize = m_memorySize;

    ProgressStep("End");
    m_root->Unlock();
    // A job asked to end waits neither for the monitoring passes to settle
    // nor for the refresh below.
    if (kelo::EndSignal() == 0) Sleep(kSettleMs);
    // The report is built from this refresh. The monitoring passes start
    // when the lock is let go and take it one processor after another; a
    // pass may hold it for a whole measurement window (a clock counted
    // against the ACPI timer), so with many processors or a busy machine
    // the refresh's 100 ms can run out in the queue. A refresh that gave up
    // would leave the processors' current clocks uncomputed and their
    // fields out of the report: this one is asked for again, for as long as
    // the scan itself waits for the lock.
    const ULONGLONG patience = GetTickCount64() + kScanLibraryLockMs;
    // A job that is asked to end stops asking.
    while (Refresh() == 0 && GetTickCount64() < patience && kelo::EndSignal() == 0) Sleep(kRefreshRetryMs);
    return 1;
}

int CLocalInfoParser::InstalledMemorySize(double totalBytes, int spdSumMB) {
    // The system reports a little less than what is fitted (firmware and
    // integrated graphics keep some): round up to the next even number of MB.
    double mb = std::floor(totalBytes / 1048576.0 + 0.95);
    int size = mb >= 2147483646.0 ? 2147483646 : mb <= 0.0 ? 0 : static_cast<int>(mb);
    if (size & 1) ++size;
    return spdSumMB > size ? spdSumMB : size;
}

int CLocalInfoParser::ComputeMemorySize() {
    double total = 0.0;
    using GlobalMemoryStatusExProc = BOOL (*)(MEMORYSTATUSEX*);
    auto statusEx = reinterpret_cast<GlobalMemoryStatusExProc>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GlobalMemoryStatusEx"));
    MEMORYSTATUSEX status;
    memset(&status, 0, sizeof(status));
    status.dwLength = sizeof(status);
    if (statusEx && statusEx(&status)) {
        uint64_t bytes = status.ullTotalPhys;
        total = static_cast<double>(bytes >> 32) * 4294967296.0 + static_cast<double>(bytes & 0xFFFFFFFFu);
    } else {
        MEMORYSTATUS legacy;
        memset(&legacy, 0, sizeof(legacy));
        legacy.dwLength = sizeof(legacy);
        GlobalMemoryStatus(&legacy);
        total = static_cast<double>(legacy.dwTotalPhys);
    }

    // The modules' own sizes, summed in 64 bits: 64 records of up to 2 GB
    // each would overflow an int.
    int64_t spd = 0;
    if (m_spd)
        for (int i = 0; i < CSPDInterface::kMaxModules; ++i)
            if (m_spd->modules[i].sizeMB > 0) spd += m_spd->modules[i].sizeMB;
    if (spd > 2147483646) spd = 2147483646;
    return InstalledMemorySize(total, static_cast<int>(spd));
}

int CLocalInfoParser::Refresh() {
    if (!m_root) return 0;
    int waitResult = 0;
    if (!m_root->Lock(&waitResult, kRefreshLibraryLockMs)) return 0;
    int driverError = 0;
    if (m_driver) m_driver->Lock(&driverError, kDriverLockMs);
    if (m_cpu) {
        // From now on the monitoring passes stop measuring the bus clock with
        // the APIC timer and stop sampling utilisation.
        m_cpu->flags = 0;
        m_cpu->UpdateProcessors();
    }
    if (m_chipset) m_chipset->Refresh();
    if (m_monitor) m_monitor->Refresh();
    if (m_driver) m_driver->Unlock();
    m_root->Unlock();
    return 1;
}

void CLocalInfoParser::Close() {
    // The monitoring threads end their pass now instead of waiting for the
    // driver lock that Close is about to take.
    if (m_cpu) m_cpu->RequestStop();
    if (m_root) {
        int driverError = 0;
        int locked = m_driver ? m_driver->Lock(&driverError, kDriverLockMs) : 0;
        // Close runs even without the driver lock: it stops the processor
        // monitoring threads, which must not outlive the root. Its restores
        // then fail at once because the device is closed.
        m_root->Close();
        if (locked) m_driver->Unlock();
        ZARVOSDK::DeleteInstance();
        m_root = nullptr;
    }
    // The aliases pointed into the deleted library.
    m_software = nullptr;
    m_cpu = nullptr;
    m_pci = nullptr;
    m_chipset = nullptr;
    m_smbus = nullptr;
    m_dmi = nullptr;
    m_acpi = nullptr;
    m_monitor = nullptr;
    m_display = nullptr;
    m_storage = nullptr;

    delete m_spd;
    m_spd = nullptr;

    if (m_driver) {
        m_driver->Unlock();
        m_driver->Shutdown(1, 1);
        delete m_driver;
        m_driver = nullptr;
        // The driver's folder went with its file; the temporary folder goes
        // too when this process made it and nothing else is left in it.
        win32::RemoveOwnTempDirectory();
    }
}

int CLocalInfoParser::Lock(int timeoutMs) {
    if (!m_root) return 0;
    int waitResult = 0;
    return m_root->Lock(&waitResult, timeoutMs);
}

void CLocalInfoParser::Unlock() {
    if (m_root) m_root->Unlock();
}
