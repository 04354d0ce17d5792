// The embedded-controller monitors of the Nuvoton NCT6683 and NCT6687. Their
// readings sit behind a page interface at the base of the monitor's logical
// device: a page register at the base port (0xFF while free), an index port
// at base + 1 and a data port at base + 2. The controller's own firmware
// shares the interface, so every read claims a page, reads one byte and
// releases the page again.
#pragma once

#include <cstdint>

#include "sdk/hwmon/nuvoton.h"

class CConfigMode;
class CLPCRegisterSpace;
struct MonitorArgs;

class CNuvotonPagedMonitor : public nuvoton::CNuvotonMonitor {
public:
    // mode: the super-I/O chip's configuration mode (kept, not used; may be null).
    CNuvotonPagedMonitor(int monitorId, const char* chipName, CConfigMode* mode);

    // Creates the page space on the monitor's LPC space (once), then one
    // pass and the label tables.
    int Init() override;
    int ReadSensors() override;

    CConfigMode* configMode;
    // On the monitor's base port, registered with the root; null without an
    // LPC register space.
    CLPCRegisterSpace* pageSpace = nullptr;

protected:
    // The readings of one pass; the page space's lock is held.
    virtual void ReadPages() = 0;

    // One byte of a page: claims the page, reads the byte and releases the
    // page. 1 when the byte was read (out written), else 0 (out untouched).
    int ReadPaged(int page, int index, uint8_t* out);
    // Two bytes, the first as the high one; 1 when both were read.
    int ReadPagedPair(int page, int index, uint8_t* high, uint8_t* low);

    // A fan pair read at page 1: the speed itself (see StoreFanSpeed).
    void ReadFan(int channel, int index);

private:
    int BeginPage(int page);
    int EndPage();
};

class Nuvoton_NCT6683_HardwareMonitor : public CNuvotonPagedMonitor {
public:
    explicit Nuvoton_NCT6683_HardwareMonitor(CConfigMode* mode);

protected:
    void ReadPages() override;
};

class Nuvoton_NCT6687_HardwareMonitor : public CNuvotonPagedMonitor {
public:
    explicit Nuvoton_NCT6687_HardwareMonitor(CConfigMode* mode);

protected:
    void ReadPages() override;
};

// The factory's creators.
CHardwareMonitor* NewNuvotonNCT6683(const MonitorArgs& args);
CHardwareMonitor* NewNuvotonNCT6687(const MonitorArgs& args);
