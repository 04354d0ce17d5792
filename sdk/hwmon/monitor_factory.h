// The monitor factory's knowledge: which monitor class a chip identified by
// vendor code and chip code gets, and which per-board label tables that
// class is given on which mainboard.
#pragma once

#include <cstdint>

#include "sdk/hwmon/hardware_monitor.h"
#include "sdk/hwmon/monitor_args.h"

// Every chip class the factory can build, in the order of the dispatch table.
#define KELO_MONITOR_CLASSES(X)                                                  \
    X(AnalogDevice_ADM1021_HardwareMonitor)                                      \
    X(AnalogDevice_ADM1027_HardwareMonitor)                                      \
    X(AnalogDevice_ADP3228_HardwareMonitor)                                      \
    X(AnalogDevice_ADM1031_HardwareMonitor)                                      \
    X(AnalogDevice_ADM1033_HardwareMonitor)                                      \
    X(AnalogDevice_ADM1026_HardwareMonitor)                                      \
    X(AnalogDevice_ADT7461_HardwareMonitor)                                      \
    X(AnalogDevice_ADT7467_HardwareMonitor)                                      \
    X(AnalogDevice_ADT7490_HardwareMonitor)                                      \
    X(AnalogDevice_ADT7475_HardwareMonitor)                                      \
    X(AnalogDevice_ASP0800_HardwareMonitor)                                      \
    X(Maxim_MAX1617_HardwareMonitor)                                             \
    X(Maxim_MAX6648_HardwareMonitor)                                             \
    X(Nuvoton_NCT7718_HardwareMonitor)                                           \
    X(Nuvoton_NCT7802_HardwareMonitor)                                           \
    X(Nuvoton_NCT7904_HardwareMonitor)                                           \
    X(Nuvoton_NCT6683_HardwareMonitor)                                           \
    X(Nuvoton_NCT6687_HardwareMonitor)                                           \
    X(MSI_Nuvoton_NCT7802_HardwareMonitor)                                       \
    X(Nuvoton_NCT6791_HardwareMonitor)                                           \
    X(Nuvoton_NCT6797_HardwareMonitor)                                           \
    X(SMSC_LPC47M192_HardwareMonitor)                                            \
    X(SMSC_EMC6D10X_HardwareMonitor)                                             \
    X(SMSC_SCH5027_HardwareMonitor)                                              \
    X(SMSC_EMC6W201_HardwareMonitor)                                             \
    X(SMSC_EMCT03_HardwareMonitor)                                               \
    X(SMSC_LPC47B397_HardwareMonitor)                                            \
    X(SMSC_LPC47M10x_HardwareMonitor)                                            \
    X(SMSC_DME1737_HardwareMonitor)                                              \
    X(Andigilog_ASC7621_HardwareMonitor)                                         \
    X(ITE_IT87_HardwareMonitor)                                                  \
    X(Asus_AS99127F_HardwareMonitor)                                             \
    X(Asus_ROG_38_HardwareMonitor)                                               \
    X(Asus_ROG_40_HardwareMonitor)                                               \
    X(VIA_VT1211_HardwareMonitor)                                                \
    X(Fintek_F71872F_HardwareMonitor)                                            \
    X(Fintek_F71805F_HardwareMonitor)                                            \
    X(Fintek_F8000_HardwareMonitor)                                              \
    X(Fintek_F71882F_HardwareMonitor)                                            \
    X(Fintek_F81865F_HardwareMonitor)                                            \
    X(Fintek_F71808E_HardwareMonitor)                                            \
    X(Fintek_F71811_HardwareMonitor)                                             \
    X(Winbond_W83781D_HardwareMonitor)                                           \
    X(Winbond_W83627HF_HardwareMonitor)                                          \
    X(Winbond_W83783S_HardwareMonitor)                                           \
    X(Winbond_W83697HF_HardwareMonitor)                                          \
    X(Winbond_W83791D_HardwareMonitor)                                           \
    X(Nuvoton_W83795G_HardwareMonitor)                                           \
    X(Winbond_W83792D_HardwareMonitor)                                           \
    X(Winbond_W83793_HardwareMonitor)                                            \
    X(Winbond_W83637HF_HardwareMonitor)                                          \
    X(Winbond_W83627EHF_HardwareMonitor)                                         \
    X(Winbond_W83627THF_HardwareMonitor)                                         \
    X(Nuvoton_NCT6776_HardwareMonitor)                                           \
    X(Nuvoton_NCT6106_HardwareMonitor)                                           \
    X(Winbond_W83627DHG_HardwareMonitor)                                         \
    X(CHIL_CHL8266_HardwareMonitor)                                              \
    X(CHIL_CHL8326_HardwareMonitor)                                              \
    X(Volterra_VT1165_HardwareMonitor)                                           \
    X(NS_LM63_HardwareMonitor)                                                   \
    X(NS_LM87_HardwareMonitor)                                                   \
    /* built by the probes on a super-I/O record's own spaces, not dispatched */ \
    X(SMSC_SCH5627_HardwareMonitor)                                              \
    X(SMSC_SCH5636_HardwareMonitor)                                              \
    X(NS_PC87366_HardwareMonitor)

enum class MonitorClass : int {
#define KELO_MONITOR_ENUM(name) name,
    KELO_MONITOR_CLASSES(KELO_MONITOR_ENUM)
#undef KELO_MONITOR_ENUM
        None,  // no row: the plain monitor without sensors
};

const char* MonitorClassName(MonitorClass cls);  // "" for None

// The class the dispatch table gives a chip (first matching row), None
// when no row matches.
MonitorClass FindMonitorClass(int vendorCode, int chipCode);

// A new monitor of the class: the chip class's own object. None (or a
// creator that builds nothing) gives a plain monitor of type
// MONITOR_MAINBOARD without sensors, with the id (vendor << 16) | chip code
// and the class's name (None: unnamed).
CHardwareMonitor* NewMonitorOfClass(MonitorClass cls, const MonitorArgs& args);

// The Skylake-family processor variants the label tables tell apart; -1
// for every other processor and without one.
constexpr int PROCESSOR_VARIANT_MODEL_55 = 0x104000B;
constexpr int PROCESSOR_VARIANT_MODEL_9E = 0x104000C;
int ProcessorVariant();

// What one board's wiring says for a chip class.
struct BoardFacts {
    int32_t boardKey;
    int32_t boardSum;
    int32_t processorVariant;
    int32_t chipId;      // bits 0-15 of the chip code
    int32_t configPort;  // the configuration mode's port, -1 without one
};

// Sets the monitor's three label-table pointers as the first assignment of
// (class, board key) whose further condition holds says; without one the
// constructor's defaults stay. Nonzero when an assignment was applied.
int ApplyBoardAssignment(CHardwareMonitor* monitor, MonitorClass cls, const BoardFacts& facts);
