// The information objects a logical processor's identification creates:
// the vendor-level object chosen by the vendor string, and the objects of
// the processors without the identification instruction. Each creator
// answers a new object the caller installs, or null where the library has
// no class for that vendor: the processor is then named and carries no
// information object, so every query about it answers the unknown value.
#pragma once

class CCPUInfos;

// Vendor level (CCPUInfos::LEVEL_VENDOR), by vendor string.
CCPUInfos* NewIntelCPUInfos();      // "GenuineIntel", "GenuineIotel"
CCPUInfos* NewAMDCPUInfos();        // "AuthenticAMD"
CCPUInfos* NewHygonCPUInfos();      // "HygonGenuine"
CCPUInfos* NewCyrixCPUInfos();      // "CyrixInstead", "Geode by NSC"; the 486 Cyrix probe
CCPUInfos* NewVIACPUInfos();        // "CentaurHauls"
CCPUInfos* NewTransmetaCPUInfos();  // "GenuineTMx86"
CCPUInfos* NewUMCCPUInfos();        // "UMC UMC UMC "
CCPUInfos* NewNexGenCPUInfos(int fpu);  // "NexGenDriven"; the 386 NexGen probe
CCPUInfos* NewRiseCPUInfos();       // "RiseRiseRise"
CCPUInfos* NewDMPCPUInfos();        // "Vortex86 SoC"
CCPUInfos* NewIBMCPUInfos(int generation, int count);  // the 486 IBM probe
CCPUInfos* NewIntelIA64CPUInfos();  // Itanium

// Family level of the 386 and 486 processors without the identification
// instruction and without a vendor of their own.
CCPUInfos* NewLegacyFamilyInfos(int generation, int fpu);
