// Overclocking profiles kept with a module record: EPP (DDR2), XMP (DDR3,
// DDR4) and AMP (DDR3). Times in ns, clocks in MHz; -1 unknown.
#pragma once

#include "sdk/chipset/spd_interface.h"

class CXMP_Profile {
public:
    CXMP_Profile() : casTable(new CTList<CAS_Table>()) {}
    virtual ~CXMP_Profile() {
        casTable->DeleteAll();
        delete casTable;
    }
    CXMP_Profile(const CXMP_Profile&) = delete;
    CXMP_Profile& operator=(const CXMP_Profile&) = delete;

    float voltage = -1.0f;
    float tCK = -1.0f;
    int frequency = -1;
    int pcRating = -1;
    char specText[32] = {};
    CTList<CAS_Table>* casTable;  // owned with its rows
    float tAA = -1.0f;
    float tRP = -1.0f;
    float tRCD = -1.0f;
    float tWR = -1.0f;
    float tRAS = -1.0f;
    float tRC = -1.0f;
    float tRFC = -1.0f;
    float tRTP = -1.0f;
    float tRRD = -1.0f;
    int commandRate = -1;
};

class CAMP_Profile {
public:
    virtual ~CAMP_Profile() {}
    float tCK = -1.0f;
    int frequency = -1;
    int pcRating = -1;
    char specText[32] = {};
    float tAA = -1.0f;
    float tRP = -1.0f;
    float tRCD = -1.0f;
    float tWR = -1.0f;
    float tRAS = -1.0f;
    float tRC = -1.0f;
    float tRFC = -1.0f;
    float tRTP = -1.0f;
    float tRRD = -1.0f;
};

class CEPP_Profile {
public:
    explicit CEPP_Profile(int kind) : kind(kind) {}
    virtual ~CEPP_Profile() {}
    int kind;  // 0xA1 abbreviated, 0xB1 full
};

// Unset timings of the two EPP forms are 0 (their bytes may stay empty).
class CEPP_AbbreviatedProfile : public CEPP_Profile {
public:
    static constexpr int kKind = 0xA1;
    CEPP_AbbreviatedProfile() : CEPP_Profile(kKind) {}
    float voltage = -1.0f;
    int commandRate = -1;  // 1T or 2T
    float tCK = -1.0f;
    float casLatency = 0.0f;
    float tRCD = 0.0f;
    float tRP = 0.0f;
    float tRAS = 0.0f;
};

class CEPP_FullProfile : public CEPP_Profile {
public:
    static constexpr int kKind = 0xB1;
    CEPP_FullProfile() : CEPP_Profile(kKind) {}
    float voltage = -1.0f;
    int commandRate = -1;
    // Driver strengths as multiples of the nominal drive.
    float addressDriveStrength = -1.0f;
    float chipSelectDriveStrength = -1.0f;
    float clockDriveStrength = -1.0f;
    float dataDriveStrength = -1.0f;
    float dqsDriveStrength = -1.0f;
    // Delays in steps, and the step in clocks.
    float commandFineDelay = -1.0f;
    float commandFineDelayStep = -1.0f;
    float commandSetup = -1.0f;
    float commandSetupStep = -1.0f;
    float tCK = -1.0f;
    float casLatency = 0.0f;
    float tRCD = 0.0f;
    float tRP = 0.0f;
    float tRAS = 0.0f;
    float tWR = 0.0f;
    float tRC = 0.0f;
};
