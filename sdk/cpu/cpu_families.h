// The family-level information objects (CCPUInfos::LEVEL_FAMILY) the vendor
// objects' dispatch tables create. Each creator answers a new object the
// vendor object installs, or null where the library has no class for that
// generation yet: the processor then keeps the vendor object's name and
// class code and every monitoring query answers the unknown value.
#pragma once

class CCPUInfos;

// Intel, by combined family and model.
CCPUInfos* NewIntelP4Infos();           // i486
CCPUInfos* NewIntelP5Infos();
CCPUInfos* NewIntelP6Infos();
CCPUInfos* NewIntelMobileInfos();       // Pentium M
CCPUInfos* NewIntelCoreInfos();
CCPUInfos* NewIntelCore2Infos();
CCPUInfos* NewIntelNehalemInfos();
CCPUInfos* NewIntelBonnellInfos();
CCPUInfos* NewIntelSandyBridgeInfos();
CCPUInfos* NewIntelSilvermontInfos();
CCPUInfos* NewIntelHaswellInfos();
CCPUInfos* NewIntelSkylakeInfos();
CCPUInfos* NewIntelKNLInfos();
CCPUInfos* NewIntelGoldmontInfos();
CCPUInfos* NewIntelNetburstInfos();

// AMD, by the family of leaf 0x80000001.
CCPUInfos* NewAMDAM486Infos();
CCPUInfos* NewAMDK5Infos();
CCPUInfos* NewAMDK6Infos();
CCPUInfos* NewAMDK7Infos();
CCPUInfos* NewAMDK8Infos();
CCPUInfos* NewAMDK10Infos();
CCPUInfos* NewAMDK12Infos();
CCPUInfos* NewAMDK14Infos();
CCPUInfos* NewAMDK15Infos();
CCPUInfos* NewAMDK16Infos();
CCPUInfos* NewAMDK17Infos();            // families 17h and 19h

// Hygon.
CCPUInfos* NewHygonC86Infos();
