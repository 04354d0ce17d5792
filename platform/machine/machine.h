// The Machine: what the hardware and the operating system look like to the
// layer. Two kinds exist: the host (this Linux PC, read through the kernel's
// interfaces) and a simulated machine built from a profile directory of raw
// dumps. The Windows-style layer and the driver's inner side act on the
// current Machine; the library never sees it.
//
// A Machine is a set of facilities, one per kind of hardware or system
// source. Each facility answers false (or an empty result) for what the
// machine does not have, the way an absent device or driver would.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine/clock.h"

namespace machine {

// ---------------------------------------------------------------- environment
enum class Platform { Win9x = 1, NT = 2 };
enum class Arch { X86, X64, IA64, ARM64 };

struct Environment {
    Platform platform = Platform::NT;
    uint32_t major = 10, minor = 0, build = 19045;
    std::string servicePack;        // "" or "Service Pack 1"
    uint8_t productType = 1;        // 1 workstation, 2 domain controller, 3 server
    uint16_t suiteMask = 0;         // VER_SUITE_* bits
    uint32_t edition = 0;           // GetProductInfo's product type; 0: it does not answer
    bool mediaCenter = false, tabletPc = false;
    // What the kernel itself reports when it differs from what GetVersionExA
    // tells this program (Windows 8.1 and later answer 6.2 to a program
    // that does not declare them); 0: the same.
    uint32_t kernelMinor = 0, kernelBuild = 0;
    std::string systemDir;          // the Windows system directory; empty: none (the host)
    Arch arch = Arch::X64;          // the machine's native architecture
    bool wow64 = true;              // the program runs as a 32-bit process on it
    uint64_t memoryBytes = 8ull << 30;
    uint64_t memoryAvailBytes = 6ull << 30;
    std::string computerName = "SIMULATED";
    std::string osName;             // the operating system as the user knows it
    std::string osVersion;          // its version text (kernel release on the host)
    std::string tempDir;            // private to the user, no trailing separator
    bool isRoot = false;            // may load drivers (SeLoadDriverPrivilege)
    // NT 4 has the "Global\" object name space only in its terminal-server
    // edition; NT 5 and later always have it.
    bool terminalServer = false;
    // The keys of HKEY_LOCAL_MACHINE that the system holds beside what the
    // layer derives from the host (a simulated machine's "registry"; none
    // on the host): by lower-case path below the root, its parts separated
    // by backslashes, each value by lower-case name.
    struct RegistryValue {
        uint32_t type = 0;  // REG_SZ 1, REG_BINARY 3, REG_DWORD 4
        std::vector<uint8_t> data;
    };
    std::map<std::string, std::map<std::string, RegistryValue>> localMachineKeys;
};

// ---------------------------------------------------------------- processors
struct CpuidRegs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

class CpuFacility {
public:
    virtual ~CpuFacility() = default;
    virtual int LogicalCount() const = 0;
    // The identification instruction as logical processor `cpu` answers it.
    virtual bool Cpuid(int cpu, uint32_t leaf, uint32_t subleaf, CpuidRegs* out) = 0;
    virtual bool ReadTsc(int cpu, uint64_t* out) = 0;
    virtual bool Xgetbv(int cpu, uint32_t index, uint64_t* out) = 0;
    virtual bool ReadMsr(int cpu, uint32_t index, uint64_t* out) = 0;
    virtual bool WriteMsr(int cpu, uint32_t index, uint64_t value) = 0;
    // The physical package of logical processor `cpu`, -1 when unknown (the
    // default).
    virtual int PackageOf(int /*cpu*/) { return -1; }
    // A 32-bit register of the page that logical processor `cpu`'s local
    // APIC decodes at its base (IA32_APIC_BASE, in xAPIC mode): what a
    // physical access by that processor reaches. False where the machine
    // keeps no such register (the default): the access goes to memory.
    virtual bool ReadApicPage(int /*cpu*/, uint64_t /*address*/, uint32_t* /*value*/) { return false; }
    virtual bool WriteApicPage(int /*cpu*/, uint64_t /*address*/, uint32_t /*value*/) { return false; }
    // Closes the register devices opened so far; the next access opens them
    // afresh (the host's, once their kernel module has come or is to go).
    virtual void CloseDevices() {}

    // The behaviour that sorts processors without the identification
    // instruction (386 and 486 generations, their clones). The defaults
    // (machine.cpp) are those of a processor that has the instruction,
    // running a protected-mode system that uses its floating-point unit.
    // False when the identification instruction faults (illegal opcode).
    virtual bool HasCpuid(int cpu) { return cpu >= 0; }
    // Writes the flags register (POPFD) and answers what reads back (PUSHFD):
    // a 386 keeps the alignment-check bit 18 clear, a 486 the ID bit 21.
    virtual uint32_t WriteReadFlags(int cpu, uint32_t value);
    // FNINIT, then FNSTSW into *status and FNSTCW into *control; without a
    // floating-point unit nothing is stored and the caller's presets stay.
    virtual void FpuInitAndStore(int cpu, uint16_t* status, uint16_t* control);
    // SMSW: the low word of CR0 (bit 2 EM: floating point is emulated).
    virtual uint16_t MachineStatusWord(int cpu);
    // DIV of `dividend` by `divisor` at operand width `bytes` (1: AX by an
    // 8-bit register, 4: EDX:EAX with EDX 0) with the arithmetic flags
    // `flagsBefore`; answers the flags afterwards. Intel leaves them
    // undefined and changes them; Cyrix and NexGen parts keep them.
    virtual uint32_t DivideFlags(int cpu, uint32_t flagsBefore, uint32_t dividend, uint32_t divisor, int bytes);
    // RDMSR at user privilege: 0 when it runs (with *value), else the
    // exception it raises: illegal instruction on a processor without
    // model-specific registers, privileged instruction on one that has them.
    enum class UserMsr { Runs, Illegal, Privileged };
    virtual UserMsr ReadMsrUserMode(int cpu, uint32_t index, uint64_t* value);
    // What the Windows 9x driver's timing probes find: the width of the
    // external data bus in bits and the size of the on-chip cache in KB;
    // -1 where the machine cannot tell (the default).
    virtual int ProbeBusWidth(int /*cpu*/) { return -1; }
    virtual int ProbeCacheSize(int /*cpu*/) { return -1; }
    // The clock cycles of one AAM instruction, which the 9x driver's
    // interval-timer probe runs in a loop; 1 when the machine does not say,
    // so the loop runs at the time-stamp rate.
    virtual double AamCycles(int /*cpu*/) { return 1.0; }

    // An IA-64 firmware (PAL) procedure: arguments[0] is the procedure
    // index, results[0] the status. False on a machine without that firmware
    // (the default).
    virtual bool CallPal(int cpu, const uint64_t arguments[4], uint64_t results[4]);
    // The five IA-64 identification registers (vendor in 0 and 1, version
    // in 3). False on a machine without them (the default).
    virtual bool ReadIa64Identification(int cpu, uint64_t registers[5]);
};

// ---------------------------------------------------------------- buses
// Processor I/O ports, 1, 2 or 4 bytes wide.
class PortFacility {
public:
    virtual ~PortFacility() = default;
    virtual bool Read(uint16_t port, int size, uint32_t* value) = 0;
    virtual bool Write(uint16_t port, int size, uint32_t value) = 0;
};

// Physical memory.
class MemoryFacility {
public:
    virtual ~MemoryFacility() = default;
    virtual bool Read(uint64_t address, void* buffer, size_t length) = 0;
    virtual bool Write(uint64_t address, const void* buffer, size_t length) = 0;
    // The driver was told that the program is about to read this range;
    // simulated machines log it, the host needs nothing.
    virtual void NoteQueriedRange(uint64_t address, uint32_t length) { (void)address, (void)length; }
};

struct PciAddress {
    uint16_t segment = 0;
    uint8_t bus = 0, device = 0, function = 0;
};

// PCI configuration space of every function (256 or 4096 bytes).
class PciFacility {
public:
    virtual ~PciFacility() = default;
    virtual std::vector<PciAddress> Functions() = 0;
    // False when the function is absent or the range lies outside its space.
    virtual bool ReadConfig(const PciAddress& at, uint32_t offset, void* buffer, size_t length) = 0;
    virtual bool WriteConfig(const PciAddress& at, uint32_t offset, const void* buffer, size_t length) = 0;
};

// Firmware tables as GetSystemFirmwareTable returns them ('RSMB', 'ACPI', 'FIRM').
class FirmwareFacility {
public:
    virtual ~FirmwareFacility() = default;
    virtual std::vector<uint32_t> Enumerate(uint32_t provider) = 0;
    virtual bool Get(uint32_t provider, uint32_t id, std::vector<uint8_t>* table) = 0;
};

// The ACPI namespace as the driver reaches it: nodes by handle with their
// links, and the evaluation of a node's object. The host offers none (its
// namespace is the kernel's own); a simulated machine may describe a tree.
class AcpiNamespaceFacility {
public:
    virtual ~AcpiNamespaceFacility() = default;
    struct Node {
        uint64_t handle = 0;
        uint64_t links[4] = {};   // parent, first child, next sibling, last child of its own chain
        uint32_t name = 0;        // packed four-character name segment, first character low
    };
    // The root, with the 64-bit context every later request carries.
    virtual bool Root(const char* deviceName, uint64_t* context, Node* root) = 0;
    // The node related to `handle` (1 parent, 2 first child, 3 next sibling).
    virtual bool Related(uint64_t handle, uint32_t relation, Node* out) = 0;
    // Evaluates the object at `handle` into an evaluation output buffer
    // (u32 signature "AeoB", u32 length, u32 count, then the arguments).
    virtual bool Evaluate(uint64_t context, uint64_t handle, std::vector<uint8_t>* outputBuffer) = 0;
};

// The two instruction probes by which virtual-machine monitors of old made
// themselves known to their guests. On real hardware both fault (an
// undefined opcode; an input from a port that user mode may not use).
class VmProbeFacility {
public:
    virtual ~VmProbeFacility() = default;
    // The bytes 0F 3F 07 0B with EAX = 1 and EBX = 0; false when the
    // processor faulted, else EBX after the instruction.
    virtual bool VirtualPcProbe(uint32_t* ebx) = 0;
    // A 32-bit input from port DX with the given EAX, EBX, ECX; false when
    // it faulted, else EBX after the instruction.
    virtual bool BackdoorProbe(uint32_t eax, uint32_t ebx, uint32_t ecx, uint16_t port, uint32_t* ebxOut) = 0;
};

// SMBus slaves reached through an operating-system driver.
class SmbusFacility {
public:
    virtual ~SmbusFacility() = default;
    virtual int BusCount() const = 0;
    // read: true for a read; size 1 byte, 2 word, 0 quick; false when no slave answers.
    virtual bool Transfer(int bus, uint8_t address, bool read, uint8_t command, int size, uint32_t* data) = 0;
};

// ---------------------------------------------------------------- drives
// The machine's physical drives by drive number (0, 1, ...), as the storage
// stack reaches them. Each operation is one request of the stack; a drive
// that lacks the way (a SATA drive asked for NVMe data, a bridge without
// ATA pass-through) answers false.
struct DriveDescription {
    uint32_t busType = 0;  // the storage stack's bus code: 7 USB, 11 SATA, 17 NVMe, 0 unknown
    bool removable = false;
    std::string vendor, product, revision, serial;
};

// ATA registers in the order feature, count, LBA low, mid, high, device,
// command; after a command the same seven bytes hold error, count, LBA
// low, mid, high, device and status.
struct AtaRegisters {
    uint8_t r[7] = {};
    uint8_t& feature() { return r[0]; }
    uint8_t& count() { return r[1]; }
    uint8_t& command() { return r[6]; }
};

enum class DriveOpen { Ok, Missing, Denied };

// What the storage stack numbers a disk or volume by: its device type (7 a
// disk), the disk's number and the partition's (0 the whole disk).
struct StorageNumber {
    uint32_t deviceType = 7, number = 0, partition = 0;
};

// The disk's geometry as the stack reports it; media type 11 removable,
// 12 fixed.
struct DriveGeometry {
    int64_t cylinders = 0;
    uint32_t mediaType = 12, tracksPerCylinder = 0, sectorsPerTrack = 0, bytesPerSector = 0;
};

// A volume's size in clusters, each counted within 32 bits.
struct VolumeSpace {
    uint32_t sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
};

// One I/O control as a drive device received it, for logs of simulated
// machines: the device ("PhysicalDrive0", "SCSI1:"), the control code and
// the input bytes.
struct DriveCall {
    std::string device;
    uint32_t code = 0;
    std::vector<uint8_t> input;
};

class DriveFacility {
public:
    virtual ~DriveFacility() = default;
    virtual DriveOpen Open(int index) = 0;
    virtual bool Describe(int index, DriveDescription* out) = 0;
    // An ATA command with data in (size 0: none); regs in and out.
    virtual bool AtaCommand(int index, AtaRegisters* regs, uint8_t* data, size_t size) = 0;
    // The legacy SMART command path (IDENTIFY and SMART READ DATA): the
    // number of data bytes delivered goes to *returned.
    virtual bool SmartReceive(int index, const AtaRegisters& regs, uint8_t* data, size_t size, size_t* returned) = 0;
    // A SCSI command; data flows in when dataIn, else out of `data`. The
    // SCSI status goes to *status (0 good, 2 check condition) and the bytes
    // transferred to *returned.
    virtual bool ScsiCommand(int index, const uint8_t* cdb, size_t cdbLength, bool dataIn, uint8_t* data, size_t size,
                             size_t* returned, uint8_t* status) = 0;
    // An NVMe admin command (sixteen command dwords) with data in; the
    // completion's status field (0 success) goes to *status.
    virtual bool NvmeAdmin(int index, const uint32_t command[16], uint8_t* data, size_t size, uint32_t* status) = 0;
    // The host adapter (port) number the drive hangs on.
    virtual bool ScsiPort(int index, int* port) = 0;
    virtual bool PortExists(int port) = 0;
    // An NVMe admin command through the adapter's miniport; completion gets
    // the four completion dwords.
    virtual bool MiniportNvme(int port, const uint32_t command[16], uint8_t* data, size_t size,
                              uint32_t completion[4]) = 0;
    // Whether the drive is in its working power state, without waking it.
    virtual bool PowerState(int index, bool* working) = 0;
    virtual bool DeviceNumber(int index, StorageNumber* out) = 0;
    virtual bool Geometry(int index, DriveGeometry* out) = 0;
    // The volumes by drive letter ('c' to 'z', lower case).
    virtual DriveOpen OpenVolume(char letter) = 0;
    virtual bool VolumeNumber(char letter, StorageNumber* out) = 0;
    virtual bool VolumeMounted(char letter) = 0;
    // The space of the volume's file system (the available share as free).
    virtual bool FreeSpace(char letter, VolumeSpace* out) = 0;
    // Sees every I/O control of a drive device before it runs.
    virtual void Record(const DriveCall& call) { (void)call; }
};

// ---------------------------------------------------------------- power supplies
// The machine's power supplies (batteries, mains adapters, the batteries of
// attached devices) as the kernel describes them: the lines of the supply's
// uevent text, "POWER_SUPPLY_KEY=value", kept by lower-case key without the
// prefix ("type", "present", "energy_full_design" ...), in the kernel's
// units (µWh, µAh, µV). Each Read is a fresh look at the supply.
struct PowerSupply {
    std::string name;
    std::map<std::string, std::string> attributes;
    // What a simulated battery may do that a sane one does not: refuse to
    // be opened, answer tag 0 although it is present.
    bool openRefused = false;
    bool tagZero = false;
};

class PowerSupplyFacility {
public:
    virtual ~PowerSupplyFacility() = default;
    // The supplies' names in name order.
    virtual std::vector<std::string> Names() = 0;
    // False when the supply is gone or its description cannot be read.
    virtual bool Read(const std::string& name, PowerSupply* out) = 0;
};

// The supplies described by the folders DIR/NAME/uevent (the kernel's
// /sys/class/power_supply, or a profile's power_supply folder); `knobs`
// by supply name.
struct PowerSupplyKnobs {
    bool openRefused = false;
    bool tagZero = false;
};
std::unique_ptr<PowerSupplyFacility> MakePowerSupplies(const std::string& dir,
                                                       std::map<std::string, PowerSupplyKnobs> knobs = {});
// The attributes of a uevent text; lines of other forms are ignored.
std::map<std::string, std::string> ParseUevent(const std::string& text);

// The firmware's system-management interrupt handler as the driver's
// system-management call reaches it: four registers in, four out.
class SmiFacility {
public:
    virtual ~SmiFacility() = default;
    // False when no handler answers the call; the registers stay as given.
    virtual bool Call(uint32_t registers[4]) = 0;
};

// ---------------------------------------------------------------- displays
// One display device as the system's display-device enumeration lists it.
// Texts are kept as the profile gives them; the layer cuts them to the
// fields of its record.
struct DisplayDevice {
    std::string name;    // "\\.\DISPLAY1"
    std::string string;  // the adapter's description
    std::string id;      // "PCI\VEN_10DE&DEV_0A65&SUBSYS_..."
    std::string key;     // the device's registry key
    uint32_t flags = 0;  // state flags (1 attached to the desktop, 4 primary ...)
};

// One display-adapter device interface and what the kernel-mode display
// thunks answer for the adapter behind it. A query named in `failing`
// ("location", "driver_number", "driver_version", "adapter") fails; so do
// the segments and nodes marked so.
struct DisplayAdapterInterface {
    std::string path;         // "\\?\pci#ven_10de&dev_0a65&subsys_13123842&rev_a2#..."
    std::string description;  // the device's description
    bool openable = true;     // the thunks open the adapter by its path
    uint32_t luidLow = 0, luidHigh = 0;
    bool hasLocation = true;  // false: a software renderer, whose bus is all ones
    uint32_t bus = 0, device = 0, function = 0;
    uint32_t driverVersionNumber = 0;  // the display driver model's version
    uint64_t driverVersion = 0;        // four 16-bit parts, the highest first
    struct Segment {
        uint64_t commitLimit = 0, resident = 0;
        bool aperture = false;  // system memory the adapter maps (shared)
        bool fails = false;
    };
    std::vector<Segment> segments;
    // A node's running time in 100 ns units: the `values` in turn (the last
    // one staying), else `busy` (0 to 1) times the machine's time so far.
    struct Node {
        double busy = 0.0;
        std::vector<uint64_t> values;
        bool fails = false;
        mutable size_t answered = 0;  // how many of the values were asked (the layer's count)
    };
    std::vector<Node> nodes;
    std::vector<std::string> failing;
    bool Fails(const char* query) const {
        for (const std::string& f : failing)
            if (f == query) return true;
        return false;
    }
};

// ---------------------------------------------------------------- monitors
// One present monitor device: whether its hardware registry key opens, and
// the "EDID" value of that key (absent, or its bytes as they are).
struct Monitor {
    std::string description = "Generic PnP Monitor";
    bool hasKey = true;
    bool hasEdid = true;
    std::vector<uint8_t> edid;
};

class MonitorFacility {
public:
    virtual ~MonitorFacility() = default;
    // The present monitors in the system's order, each a fresh look.
    virtual std::vector<Monitor> Present() = 0;
};

// The connected monitors of a directory laid out as /sys/class/drm: the
// connectors CARD-NAME whose "status" is "connected" and whose "edid" is
// not empty, by card number, then by connector name.
std::unique_ptr<MonitorFacility> MakeDrmMonitors(const std::string& drmDir);

// The keys of an Apple System Management Controller as an outside driver
// (the Boot Camp device "\\.\MacHALDriver") reads and writes them, one
// call per key; false for a key the controller does not answer.
class SmcKeyFacility {
public:
    virtual ~SmcKeyFacility() = default;
    virtual bool ReadKey(const char key[4], uint8_t* out, size_t count) = 0;
    virtual bool WriteKey(const char key[4], const uint8_t* data, size_t count) = 0;
};

// ---------------------------------------------------------------- HID devices
// The machine's raw HID devices (the kernel's hidraw nodes): identity,
// strings and report descriptor, and a connection that moves reports.
// Reports carry their report id in byte 0 the way the HID class speaks
// them (0 for a device that does not number its reports), except what Read
// gives: the kernel's interrupt data start with the id only on a device
// that numbers its reports.
struct HidDeviceInfo {
    std::string name;  // "hidraw0"
    uint32_t bus = 3;  // 3 USB, 5 Bluetooth
    uint16_t vendor = 0, product = 0, version = 0;
    std::string manufacturer, productString, serial;  // empty: the device has none
    std::map<uint32_t, std::string> indexedStrings;     // by string index, where known
    std::vector<uint8_t> descriptor;
};

enum class HidReportType { Input, Output, Feature };

class HidConnection {
public:
    virtual ~HidConnection() = default;
    // A get-report request for the id in buffer[0]; the bytes answered
    // (the id included), -1 when the device did not answer.
    virtual int GetReport(HidReportType type, uint8_t* buffer, size_t size) = 0;
    // A set-report request (output or feature) of data[0]'s id.
    virtual bool SetReport(HidReportType type, const uint8_t* data, size_t size) = 0;
    // One output report on the interrupt pipe (data[0] the id), waiting up
    // to timeoutNs of the machine's clock: 1 sent, 0 not taken in time, -1
    // on error.
    virtual int Write(const uint8_t* data, size_t size, uint64_t timeoutNs) = 0;
    // The next input report of the interrupt pipe, waiting up to timeoutNs
    // of the machine's clock: the bytes read, 0 when none came, -1 on error.
    virtual int Read(uint8_t* buffer, size_t size, uint64_t timeoutNs) = 0;
};

class HidFacility {
public:
    virtual ~HidFacility() = default;
    // The present devices in the kernel's order, each a fresh look.
    virtual std::vector<HidDeviceInfo> Devices() = 0;
    // One present device by name, a fresh look; false when there is none.
    // The default looks through Devices(); a facility that can look one up
    // alone does so, so that opening every device costs linear time.
    virtual bool Describe(const std::string& name, HidDeviceInfo* out) {
        for (HidDeviceInfo& d : Devices())
            if (d.name == name) {
                *out = std::move(d);
                return true;
            }
        return false;
    }
    // Opens a device by name; null with *denied set when access was refused.
    virtual std::unique_ptr<HidConnection> Open(const std::string& name, bool* denied) = 0;
    // The output reports a simulated device was sent, in order (the host: none).
    virtual std::vector<std::vector<uint8_t>> Sent(const std::string& name) {
        (void)name;
        return {};
    }
};

// The system calls a hidraw node is driven with; tests replace them by
// recorded answers. The defaults are the real calls.
class HidrawIo {
public:
    virtual ~HidrawIo() = default;
    virtual int Open(const std::string& path, int flags);
    virtual int Close(int fd);
    virtual int Ioctl(int fd, unsigned long request, void* argument);
    virtual long Read(int fd, void* buffer, size_t size);
    virtual long Write(int fd, const void* buffer, size_t size);
    // poll() for input on fd: >0 ready, 0 timed out, <0 error.
    virtual int PollIn(int fd, int timeoutMs);
};

// The hidraw nodes of a directory laid out as /sys/class/hidraw, opened
// under devDir (/dev); io null: the real system calls.
std::unique_ptr<HidFacility> MakeHidraw(const std::string& classDir, const std::string& devDir,
                                        std::shared_ptr<HidrawIo> io = nullptr);

// The graphics vendors' display libraries (platform/machine/display_libraries.h).
struct DisplayLibraries;

// ---------------------------------------------------------------- the machine
// The driver version this program is built with (the driver's inner side
// checks that it matches its protocol's version).
constexpr uint32_t kBuiltInDriverVersion = 336;

class Machine {
public:
    virtual ~Machine() = default;
    virtual bool IsSimulated() const = 0;
    // The hardware-access driver has started or stopped: the host loads and
    // unloads the kernel modules its reads go through. Nothing by default.
    virtual void DriverStarted() {}
    virtual void DriverStopped() {}

    Environment env;
    // Shared: a thread on its way out notifies the clock's waiters after it
    // has marked itself finished, when the machine may already be replaced.
    std::shared_ptr<Clock> clock = std::make_shared<Clock>();
    std::unique_ptr<CpuFacility> cpu;
    std::unique_ptr<PortFacility> ports;
    std::unique_ptr<MemoryFacility> memory;
    std::unique_ptr<PciFacility> pci;
    std::unique_ptr<FirmwareFacility> firmware;
    std::unique_ptr<SmbusFacility> smbus;
    std::shared_ptr<AcpiNamespaceFacility> acpiNamespace;
    std::unique_ptr<VmProbeFacility> vmProbes;
    std::unique_ptr<DriveFacility> drives;
    std::unique_ptr<PowerSupplyFacility> powerSupplies;
    std::unique_ptr<SmiFacility> smi;  // null: no handler answers (the host's case)
    // The display devices; none on the host, whose displays belong to its
    // window system.
    std::vector<DisplayDevice> displayDevices;
    // The display-adapter interfaces; none on the host, where no display
    // thunks exist.
    std::vector<DisplayAdapterInterface> displayAdapters;
    std::unique_ptr<MonitorFacility> monitors;  // null: no monitor is present
    // The Boot Camp driver's SMC keys; null: no such driver (the host's case).
    std::shared_ptr<SmcKeyFacility> macHal;
    std::unique_ptr<HidFacility> hid;           // null: no HID device is present
    // The vendors' display libraries; null on the host, which has none.
    std::shared_ptr<DisplayLibraries> displayLibraries;

    // Raw writes (ports, MSRs, PCI configuration, physical memory) are allowed
    // on the host only with KELO_RAW_HARDWARE=1; a simulated machine allows them.
    bool rawWritesAllowed = false;

    // The version the compiled-in driver answers. The host's driver is always
    // the one this program carries; a simulated machine may model an older
    // driver of the same family that another tool left running. The image
    // the service manager checks before it starts the driver keeps its own,
    // built-in version either way.
    uint32_t driverVersion = kBuiltInDriverVersion;
    // The keys of a simulated machine's machine.json that decide which of
    // the driver's images fits it and what the driver answers
    // ("environment.major" -> "0", "driver.version" -> "0"), as far as the
    // file sets them: what a failed start of the driver names. Empty on the
    // host.
    std::map<std::string, std::string> driverSettings;
    // Whether the driver runs SMBus transactions itself. A simulated machine
    // may model a driver that leaves them to the library's engines (answer
    // 2, as the Windows 9x device always does).
    bool driverRunsSmbus = true;
    // Whether the driver reads and writes configuration space through the
    // system's own call. A simulated machine may model a driver without it
    // (it fails as unsupported), which leaves the library the port
    // mechanisms alone.
    bool driverConfigCall = true;

    // The receive time-out (ms) the machine's internet settings give every
    // request; 0: the layer's own.
    uint32_t internetReceiveTimeoutMs = 0;

    // The profile directory of a simulated machine; empty on the host.
    std::string profileDir;

    // Prefix of the machine's named kernel objects (mutexes). Empty on the
    // host, whose objects are the real machine's; a simulated machine gets
    // its own, so it shares named objects only with the processes it forks.
    std::string objectNamespace;
};

// The machine of this process: the profile named by KELO_MACHINE, else the host.
// Created on first use.
Machine& Current();

// Replaces the current machine (tests); null returns to the KELO_MACHINE rule.
void SetCurrent(std::unique_ptr<Machine> machine);

// The layer moved a thread to other host processors (after the move): what
// each thread remembers of its own affinity is looked up again.
void NoteAffinityChanged();
uint64_t AffinityGeneration();

// Builders.
std::unique_ptr<Machine> MakeHost();
// Loads a profile directory; on failure answers null with the reason in `error`.
std::unique_ptr<Machine> LoadProfile(const std::string& dir, std::string* error);

}  // namespace machine
