// The hardware monitors of Nuvoton super-I/O chips: what the chip classes
// share (label codes, the sensor slots a pass fills) and the classes of the
// banked register file (NCT6771 to NCT6799, NCT5565 to NCT5585), of the
// NCT6106 and of the flat power-management file of the NCT679x.
#pragma once

#include <cstdint>

#include "sdk/core/codes.h"
#include "sdk/hwmon/hardware_monitor.h"

class CIORequest;
class CRegisterSpace;
class CSensor;
struct MonitorArgs;

namespace nuvoton {

// Label codes: class, channel and role (1 core, 2 +3.3V, 3 +5V, 4 +12V, ...).
using label::kSensorEnd;
using label::kVoltageEnd;
using label::Role;

// Volts per count of the 8-bit voltage inputs.
constexpr float kVoltsPerCount = 0.008f;

// A Nuvoton monitor: sensor slots that a pass creates on the first valid
// reading ("VIN%d", "TMPIN%d", "FANIN%d", fans with divisor parameter 1),
// registers and relabels at once.
class CNuvotonMonitor : public CHardwareMonitor {
public:
    // A null chip name keeps the base's "Hardware monitor ID=..." name.
    CNuvotonMonitor(int monitorId, const char* chipName);

    // Init: one pass, then the labels.
    int Init() override;

    // Room for the widest chips: the NCT6799's 18 inputs, the NCT7904's 32
    // temperatures (24 of them module sensors), the W83795G's 14 fans.
    CSensor* voltages[18] = {};
    CSensor* temperatures[32] = {};
    CSensor* fans[14] = {};

protected:
    CSensor* Voltage(int channel);
    CSensor* Temperature(int channel);
    CSensor* Fan(int channel);
    // The byte and its volts (double-precision product stored as a float).
    void StoreVoltage(int channel, uint8_t b);
    // A stopped or absent fan: an existing sensor reads 0, none is made.
    void StopFan(int channel);
    // A count of the chips that show the speed itself: 0 and 0xA5 mark a
    // fan without a reading (StopFan), any other count is stored.
    void StoreFanSpeed(int channel, int count);
};

}  // namespace nuvoton

// The banked monitor of the NCT6771 to NCT6799 and NCT5565 to NCT5585: bank
// register 0x4E, banks 0, 1, 2, 4, 6 and 7. The chip code names the chip and
// its layout; the constructor refines it by the chip's registers and by the
// super-I/O revision.
class Nuvoton_NCT6776_HardwareMonitor : public nuvoton::CNuvotonMonitor {
public:
    // Installs the space and request itself: the chip code is refined on
    // them before the factory hands them over.
    Nuvoton_NCT6776_HardwareMonitor(CRegisterSpace* space, CIORequest* request, int chipCode);
    int ReadSensors() override;

    int chipCode;

private:
    // The bank field of register 0x4E, 0xFF when unreadable; the lock is the
    // caller's.
    int GetBank();
    // Selects a bank keeping the register's other bits; true when the chip
    // then shows it.
    int SelectBank(int bank);
    // Selects the bank found before, bank 0 when it was unknown.
    void RestoreBank(int bank);
    bool TestBankZeroBit(int reg, uint8_t bit);
    void RefineChip();
    void BankFour();
    void Fans();
    // The offset of temperature input 7 on the boards that wire a Zen
    // processor's diode to it.
    float Temperature7Offset() const;
};

// The NCT6106 (and the chip of code 0xD2): one bank register access per
// register, each under the access mutex.
class Nuvoton_NCT6106_HardwareMonitor : public nuvoton::CNuvotonMonitor {
public:
    Nuvoton_NCT6106_HardwareMonitor();
    int ReadSensors() override;

private:
    int GetBank();
    int SelectBank(int bank);
};

// The flat register file of the NCT679x's power-management block.
class Nuvoton_NCT6791_HardwareMonitor : public nuvoton::CNuvotonMonitor {
public:
    explicit Nuvoton_NCT6791_HardwareMonitor(int chipCode);
    int ReadSensors() override;

    int chipCode;
    // An Intel 200-series chipset: the core input reads with bit 7 set when
    // it is not wired.
    int intelChipset = 0;
};

// The factory's creators.
CHardwareMonitor* NewNuvotonNCT6776(const MonitorArgs& args);
CHardwareMonitor* NewNuvotonNCT6106(const MonitorArgs& args);
CHardwareMonitor* NewNuvotonNCT6791(const MonitorArgs& args);
// The chips on the SMBus (sdk/hwmon/nuvoton_smbus.cpp).
CHardwareMonitor* NewNuvotonW83795G(const MonitorArgs& args);
CHardwareMonitor* NewNuvotonNCT7718(const MonitorArgs& args);
CHardwareMonitor* NewNuvotonNCT7802(const MonitorArgs& args);
CHardwareMonitor* NewMSINuvotonNCT7802(const MonitorArgs& args);
CHardwareMonitor* NewNuvotonNCT7904(const MonitorArgs& args);
CHardwareMonitor* NewNuvotonNCT6797(const MonitorArgs& args);
