// AMD (ATI) adapters from their PCI ids and the chip's own registers, with
// no vendor library: the register window, the reference clocks of the video
// BIOS, name, family and chip kind, code name, process, memory type, thermal
// design power and temperature offset; the graphics temperature, the engine
// and memory clocks from the clock generators, the memory size and bus width
// for the families whose registers are known.
#pragma once

#include <cstdint>

#include "sdk/display/display_api.h"

class ATI_DirectIO_DisplayAPI : public CDisplayAPI {
public:
    ATI_DirectIO_DisplayAPI();
    // Takes every AMD adapter on PCI function 0 (function 1 is the card's
    // audio); 1 when any was taken.
    int Init() override;
    // Channel 0 only, from the register the temperature selector names.
    int GetTemperature(CDisplayAdapter* adapter, int channel, float* celsius) override;
    // The current clocks from the PLL registers, whatever the level.
    int GetGraphicsClock(CDisplayAdapter* adapter, int level, float* mhz, float* spare1, float* spare2) override;
    int GetMemoryClock(CDisplayAdapter* adapter, int level, float* mhz, float* spare1, float* spare2) override;
    int GetMemorySize(CDisplayAdapter* adapter, int* megabytes) override;
    int GetMemoryBusWidth(CDisplayAdapter* adapter, int* bits) override;
    // Kind, code name, process, memory type, power and temperature offset
    // by device id (and revision for the chips sold under one id).
    void IdentifyModel(CDisplayAdapter* adapter);
};

// The tables on their own, for their checks: the family code of a device id
// (0 for none) and its name for a revision (null for none).
int AtiFamilyOf(int device);
const char* AtiMarketingName(int device, int revision);

// A video BIOS image as its reference-clock tables are read: word by word,
// each word the low half of a dword read at its offset.
class CVideoBios {
public:
    virtual ~CVideoBios() {}
    // The dword at `offset` of the image: 1 with the value, or 0.
    virtual int ReadDword(uint32_t offset, uint32_t* value) = 0;
    int ReadWord(uint32_t offset, uint32_t* value);
};

// The reference clock in kHz from the pre-ATOM tables, -1 when a pointer or
// the clock fails its range check.
int LegacyReferenceClock(CVideoBios* bios);
// The reference clock in kHz from the ATOM firmware-information table and
// the memory reference the Evergreen chips take from the next word; both -1
// without the "ATOM" signature.
struct AtomReferenceClocks {
    int reference = -1;
    int evergreenMemoryReference = -1;
};
AtomReferenceClocks ReadAtomReferenceClocks(CVideoBios* bios);
