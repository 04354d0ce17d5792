// Looking up a monitor's sensors in tests.
#pragma once

#include <cstdint>
#include <cstring>

#include "sdk/core/sensor.h"
#include "sdk/hwmon/hardware_monitor.h"

namespace monitortest {

// The monitor's first sensor of that name, or null.
inline CSensor* SensorNamed(const CHardwareMonitor* m, const char* name) {
    CTListIterator<CSensor> it(m ? m->sensors : nullptr);
    for (CSensor* s = it.First(); s; s = it.Next())
        if (std::strcmp(s->GetName(), name) == 0) return s;
    return nullptr;
}

// How many sensors of that class the monitor lists.
inline int SensorCount(CHardwareMonitor* m, uint32_t sensorClass) {
    CTList<CSensor>* list = m->GetSensorList(static_cast<int>(sensorClass));
    return list ? list->GetCount() : 0;
}

}  // namespace monitortest
