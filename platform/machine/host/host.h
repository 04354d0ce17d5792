// The host machine: this Linux PC, read through the kernel's interfaces.
#pragma once

#include <memory>
#include <string>

#include "platform/machine/machine.h"

namespace machine::host {

Environment ReadEnvironment();                                      // host/environment.cpp
std::unique_ptr<CpuFacility> MakeCpu(bool rawWrites);               // host/cpu.cpp
std::unique_ptr<PciFacility> MakePci(bool rawWrites);               // host/pci.cpp
std::unique_ptr<MemoryFacility> MakeMemory(bool rawWrites);         // host/memory.cpp
// Serves reads inside the memory BARs of the functions under `devicesDir`
// (/sys/bus/pci/devices) from their resourceN files; other addresses go to
// `inner` (may be null).
std::unique_ptr<MemoryFacility> WithPciBarFiles(std::unique_ptr<MemoryFacility> inner,
                                                const std::string& devicesDir);  // host/pci_bars.cpp
std::unique_ptr<FirmwareFacility> MakeFirmware();                   // host/firmware.cpp
std::unique_ptr<SmbusFacility> MakeSmbus(bool rawWrites);           // host/smbus.cpp
std::unique_ptr<VmProbeFacility> MakeVmProbes();                    // host/vm_probes.cpp
// A virtual-machine probe's child answers within kVmProbeBoundMs or is
// killed, and then reaped within kVmProbeReapBoundMs.
constexpr int kVmProbeBoundMs = 2000;
constexpr int kVmProbeReapBoundMs = 1000;
// Runs `probe` as the probes run their instructions, in a child of its own
// (async-signal-safe work only): true with what it answered, false when it
// faulted or did not answer within the bound.
bool RunVmProbe(uint32_t (*probe)(), uint32_t* ebx);                // host/vm_probes.cpp
std::unique_ptr<DriveFacility> MakeDrives();                        // host/drives.cpp
// The ACPI thermal zones of the kernel's ACPI devices under `acpiDir`
// (/sys/bus/acpi/devices), read from their zones under `thermalDir`
// (/sys/class/thermal); null without any.
std::shared_ptr<AcpiNamespaceFacility> MakeAcpiThermalZones(const std::string& thermalDir,
                                                            const std::string& acpiDir);  // host/acpi_thermal.cpp
// Emulates 0xCF8/0xCFC over the PCI facility (may be null) and the
// embedded controller's 0x62/0x66 over the kernel EC driver's register file
// at `ecPath`; other ports through /dev/port.
constexpr const char* kEcDebugFile = "/sys/kernel/debug/ec/ec0/io";
std::unique_ptr<PortFacility> MakePorts(bool rawWrites, PciFacility* pci,
                                        const std::string& ecPath = kEcDebugFile);  // host/ports.cpp

}  // namespace machine::host
