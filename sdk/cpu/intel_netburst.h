// The family object of Intel's family 15: Pentium 4 and its Extreme
// Editions, Pentium D, Pentium Extreme Edition, Celeron and Celeron D, and
// the Xeon parts of that generation. The names come from the model, the
// platform id, the cache sizes and the stock clock, which the bus and ratio
// registers give; the numbered parts are told apart by tables of stock
// clocks.
#pragma once

#include "sdk/cpu/cpu_infos.h"

class Intel_Netburst_Infos : public CCPUInfos {
public:
    Intel_Netburst_Infos();

    // The level-1 data and trace caches and the level-2 and level-3 caches
    // by their byte position in leaf 2.
    void ReadCaches(CCPUThread* thread) override;
    void Initialize(CCPUThread* thread) override;
    void Identify(CCPUThread* thread) override;
    float GetMultiplier(CCPUThread* thread) override;
    float UpdateTemperatures(CCPUThread* thread) override;  // the digital thermal sensor
    // The driver's time-stamp clock over the maximum ratio; -1.0 unknown.
    float MeasureBusClock(CCPUThread* thread) override;

    int hyperThreading = 0;  // more logical processors than cores per package
    int xeon = 0;
    int celeron = 0;
    int multiprocessorXeon = 0;

private:
    void ReadBrand(CCPUThread* thread);
    void ReadBusClock(CCPUThread* thread);
    void AddTemperatureSensor(CCPUThread* thread);

    void IdentifyWillamette(CCPUThread* thread);
    void IdentifyNorthwood(CCPUThread* thread);
    void IdentifyPrescott(CCPUThread* thread);
    void IdentifyPrescott2M(CCPUThread* thread);
    void IdentifyCedarMill(CCPUThread* thread);
    // The desktop Prescott 2M numbers with their cache and feature steps.
    void NumberPrescott2MDesktop(CCPUThread* thread);
    void SetXeon(CCPUThread* thread, const char* name);
    void SetCeleron(CCPUThread* thread);
};
