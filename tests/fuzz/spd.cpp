// SPD contents as a module's EEPROM holds them: every memory type's decoder
// (byte 2 picks it), the overclocking profiles (EPP, XMP for DDR3 and DDR4,
// AMP) and the JEDEC manufacturer codes. The input is the EEPROM's bytes
// (any length, as a short or failed read leaves them).
#include "sdk/chipset/spd_interface.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/spd_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    CSPDInterface spd;
    CModuleInfo* m = &spd.modules[0];
    // As the scan stores a module: its bytes in an owned buffer of their length.
    delete[] m->spdData;
    m->spdData = new uint8_t[size ? size : 1]();
    if (size) std::memcpy(m->spdData, data, size);
    m->spdLength = static_cast<int>(size);
    m->index = 0;
    spd.moduleCount = 1;
    spd.DecodeAll(nullptr);
    // A second decode replaces the profile lists: the first ones are deleted
    // with their profiles, once.
    spd.DecodeAll(nullptr);

    fuzz::CheckModule(m);

    uint8_t id[13] = {};
    std::memcpy(id, data, std::min<size_t>(size, sizeof id));
    char name[256] = {};
    DecodeJEDECManufacturer(id, name);
    fuzz::CheckTerminated(name, "a maker name is not terminated");
    return 0;
}
