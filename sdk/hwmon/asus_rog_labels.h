// How the ROG boards wire the inputs of their first board chip: the
// voltages in millivolt counts (every row x * 1 / 1000), the fans in RPM.
// The factory hands a board its tables (monitor_factory.cpp); the class's
// own defaults are the last pair, which most boards share.
#pragma once

#include "sdk/hwmon/hardware_monitor.h"

namespace asus_rog {

using label::Fan;
using label::Volt;

#define ROG_MV(name, channel, role) {name, Volt(channel, role), 1, 1, 1000}
// 0xF3837805 and 0x055C9C2E.
inline constexpr VoltageLabelEntry kVoltagesIchPcie[] = {
    // label             channel role
    ROG_MV("CPU", 0, 1), ROG_MV("DRAM", 1, 8), ROG_MV("ICH Core", 2, 0), ROG_MV("ICH PCIE +1.5V", 3, 0),
    ROG_MV("CPU PLL", 5, 0), ROG_MV("IOH Core", 6, 0), ROG_MV("QPI", 7, 0), label::kVoltageEnd,
};
// 0x187EC7E1 and 0x1D6D92DA.
inline constexpr VoltageLabelEntry kVoltagesAmd[] = {
    ROG_MV("CPU", 0, 1), ROG_MV("CPU/NB", 1, 0), ROG_MV("ICH Core (NB)", 2, 0), ROG_MV("CPU VDDA", 3, 0),
    ROG_MV("DRAM", 4, 8), ROG_MV("HT", 5, 0), ROG_MV("IOH Core (SB)", 6, 0), label::kVoltageEnd,
};
// 0xB4E9B6A0.
inline constexpr VoltageLabelEntry kVoltagesPch[] = {
    ROG_MV("CPU", 0, 1), ROG_MV("DRAM", 1, 8), ROG_MV("PCH", 2, 0), ROG_MV("VCCIO", 3, 0),
    ROG_MV("PCH PLL", 4, 0), ROG_MV("VCCSA", 5, 0), ROG_MV("CPU PLL", 6, 0), label::kVoltageEnd,
};
// 0xF279AEE8.
inline constexpr VoltageLabelEntry kVoltagesIohPcie[] = {
    ROG_MV("CPU", 0, 1), ROG_MV("DRAM", 1, 8), ROG_MV("ICH Core", 2, 0), ROG_MV("CPU PLL", 4, 0),
    ROG_MV("IOH PCIE +1.5V", 5, 0), ROG_MV("IOH Core", 6, 0), ROG_MV("QPI", 7, 0), label::kVoltageEnd,
};
// Every other board.
inline constexpr VoltageLabelEntry kVoltagesDefault[] = {
    ROG_MV("CPU", 0, 1), ROG_MV("DRAM", 1, 8), ROG_MV("ICH Core", 2, 0), ROG_MV("ICH PCIE +1.5V", 3, 0),
    ROG_MV("CPU PLL", 4, 0), ROG_MV("IOH PCIE +1.5V", 5, 0), ROG_MV("IOH Core", 6, 0), ROG_MV("QPI", 7, 0),
    label::kVoltageEnd,
};
#undef ROG_MV

// 0xF3837805 and 0x055C9C2E: the first header is the optional CPU fan.
inline constexpr SensorLabelEntry kFansCpuOpt[] = {
    // label          code     mode
    {"CPU OPT", Fan(0), 2}, {"CPU", Fan(1), 2}, {"Chassis #2", Fan(2), 2}, {"Chassis #1", Fan(3), 2},
    label::kSensorEnd,
};
inline constexpr SensorLabelEntry kFansDefault[] = {
    {"PSU", Fan(0), 2}, {"CPU", Fan(1), 2}, {"Chassis #1", Fan(2), 2}, {"Chassis #2", Fan(3), 2},
    label::kSensorEnd,
};

}  // namespace asus_rog
