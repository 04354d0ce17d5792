// Overclocking profiles (EPP, XMP, AMP) in the SPD manufacturer areas. The
// module records carry their fields and lists; the profile decoding itself
// is not built yet, so every record keeps the presets (no signature found).
#include "sdk/chipset/spd_profiles.h"

void CSPDInterface::DecodeEPP(CModuleInfo*) {}
void CSPDInterface::DecodeEPP2(CModuleInfo*) {}
void CSPDInterface::DecodeXMPDDR3(CModuleInfo*) {}
void CSPDInterface::DecodeXMPDDR4(CModuleInfo*) {}
void CSPDInterface::DecodeAMP(CModuleInfo*) {}
