// ATI and AMD south bridges: the SB700 family, whose members share one
// device id and differ by revision, by a strap bit of the LPC function
// and by the devices beside them; the FCHs, named by their SMBus
// function's revision and, where the ports can be reached, by a code byte
// of the power-management block; the family 17h FCH, named by its
// companion chipset's USB and SATA devices.
#include <cstdint>

#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/southbridge.h"
#include "sdk/core/pm_index.h"
#include "sdk/core/utils.h"

namespace {

constexpr int kATI = 0x1002;
constexpr int kAMD = 0x1022;

// Later steps win. Bit 0 of register 0x9C of the LPC function (0:20.3,
// the bridge itself) marks the RAID-capable member of each generation.
constexpr SbStep kSB700ATISteps[] = {
    // when                                also                                model
    {Revision(0x30, 0x3F),                 Config(0x14, 3, 0x9C, 1, 1),        "SB750"},
    {Revision(0x30, 0x3F),                 Present(kATI, 0x4393),              "SB750"},
    {Revision(0x40, 0x4F),                 Always(),                           "SB800"},
    {Revision(0x40, 0x4F),                 Config(0x14, 3, 0x9C, 1, 1),        "SB850"},
    {Present(kATI, 0x9802, 0x9805),        Always(),                           "A40/A50 Series FCH"},
    {Present(kATI, 0x5A14),                Always(),                           "SB910/950"},
    {Present(kATI, 0x5A14),                BoardContains("SABERTOOTH 990FX"),  "SB950"},
    {Present(kATI, 0x5A10),                Always(),                           "SP 5100"},
    {Present(kATI, 0x5A12, 0x5A13),        Always(),                           "SP 5100"},
    EndSteps(),
};

constexpr SbStep kSB700AMDSteps[] = {
    {Revision(0x30, 0x3F),                 Config(0x14, 3, 0x9C, 1, 1),        "SB750"},
    {Revision(0x30, 0x3F),                 Present(kATI, 0x4393),              "SB750"},
    {Revision(0x40, 0x4F),                 Always(),                           "SB800"},
    {Revision(0x40, 0x4F),                 Config(0x14, 3, 0x9C, 1, 1),        "SB850"},
    {BoardContains("870-C45 (MS-7599)"),   Always(),                           "SB710"},
    {BoardContains("870A Fuzion (MS-7660)"), Always(),                         "SB710"},
    {BoardContains("870-G45 (MS-7599)"),   Always(),                           "SB710"},
    EndSteps(),
};

// First match wins in the chain, so it is written last to first. The
// workstation boards of socket SP3r2 carry the same companion as X370; the
// package of processor 0 (package code 0x1005F) tells them apart.
constexpr SbStep kFamily17hFCHSteps[] = {
    {Present(kAMD, 0x149C),                Always(),                           "X570"},
    {Present(kAMD, 0x149C),                Present(kAMD, 0x148C),              "TRX40"},
    {Present(kAMD, 0x149C),                BoardContains("WRX80"),             "WRX80"},
    {Present(kAMD, 0x43EE),                Always(),                           "B550"},
    {Present(kAMD, 0x43EC),                Always(),                           "A520"},
    {Present(kAMD, 0x43D5),                Always(),                           "B450"},
    {Present(kAMD, 0x43D0),                Always(),                           "X470"},
    {Present(kAMD, 0x43B3),                Always(),                           "A320"},
    {Present(kAMD, 0x43B2),                Always(),                           "B350"},
    {Present(kAMD, 0x43B0),                Always(),                           "X370"},
    {Present(kAMD, 0x43B0),                Package(0x1005F, "Socket SP3r2 (4094)"), "X399"},
    {Present(kAMD, 0x43B1),                Always(),                           "X399"},
    EndSteps(),
};

struct FCHCode {
    int code;
    const char* model;
};

constexpr FCHCode kFCHCodes[] = {
    // code  model
    {0x00, "Kabini FCH"},
    {0x0A, "A55 FCH"},
    {0x0B, "A75 FCH"},
    {0x0C, "A85X FCH"},
    {0x12, "A68M FCH"},
    {0x21, "A76M FCH"},
    {0x22, "A78 FCH"},
    {0x23, "A88X FCH"},
    {0x25, "A58 FCH"},
    {0x26, "A77E FCH"},
    {0x27, "A68H FCH"},
};

// The code byte of the power-management block: index 0xD8 selects what
// index 0xD9 shows, after bit 5 of index 0xC8 opened the block. Everything
// changed is put back, the index port last, because the firmware and the
// SMBus code use the same pair. -1 when any access fails.
int ReadFCHCode(SouthBridgeFacts* f) {
    if (!f->BeginPortSequence()) return -1;
    int code = -1;
    uint8_t index = 0, c8 = 0, d8 = 0, value = 0;
    if (f->ReadPort(PM_INDEX_PORT, &index) && f->WritePort(PM_INDEX_PORT, 0xC8) && f->ReadPort(PM_DATA_PORT, &c8)) {
        if (f->WritePort(PM_DATA_PORT, static_cast<uint8_t>(c8 | 0x20))) {
            if (f->WritePort(PM_INDEX_PORT, 0xD8) && f->ReadPort(PM_DATA_PORT, &d8)) {
                if (f->WritePort(PM_DATA_PORT, 0x1E)) {
                    if (f->WritePort(PM_INDEX_PORT, 0xD9) && f->ReadPort(PM_DATA_PORT, &value)) code = value;
                    f->WritePort(PM_INDEX_PORT, 0xD8);
                    f->WritePort(PM_DATA_PORT, d8);
                }
            }
            f->WritePort(PM_INDEX_PORT, 0xC8);
            f->WritePort(PM_DATA_PORT, c8);
        }
        f->WritePort(PM_INDEX_PORT, index);
    }
    f->EndPortSequence();
    return code;
}

// The FCH of the A-series: the SMBus function's revision id (bits 7:3 major,
// 2:0 minor) separates the two generations; the code byte names the part.
void IdentifyA5xFCH(CSouthBridge* bridge, SouthBridgeFacts* facts) {
    uint32_t v = 0;
    if (facts->ReadDeviceConfig(kAMD, 0x780B, 0x08, &v)) {
        const unsigned r = v & 0xFF;
        FormatString(bridge->revision, sizeof bridge->revision, "%X.%X", (r >> 3) & 0x1F, r & 7);
        FormatString(bridge->model, sizeof bridge->model, "%s", r > 0x14 ? "A58/A76/A77/A88X FCH" : "A55/A75/A85X FCH");
    }
    const int code = ReadFCHCode(facts);
    if (code < 0) return;
    for (const FCHCode& c : kFCHCodes)
        if (c.code == code) {
            FormatString(bridge->model, sizeof bridge->model, "%s", c.model);
            return;
        }
    FormatString(bridge->model, sizeof bridge->model, "%02X FCH", code);
}

}  // namespace

const SouthBridgeRow kATISouthBridges[] = {
    // first   last    model    vendor  steps           steppings  special
    {0x434C, 0x434C, "SB200", nullptr, nullptr,        nullptr,   nullptr},
    {0x436C, 0x436C, "SB300", nullptr, nullptr,        nullptr,   nullptr},
    {0x4377, 0x4377, "SB400", nullptr, nullptr,        nullptr,   nullptr},
    {0x438D, 0x438D, "SB600", nullptr, nullptr,        nullptr,   nullptr},
    {0x439D, 0x439D, "SB700", "AMD",   kSB700ATISteps, nullptr,   nullptr},
    {-1, -1, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const SouthBridgeRow kAMDSouthBridges[] = {
    {0x2080, 0x2080, "CS5536",   nullptr, nullptr,        nullptr, nullptr},
    {0x7400, 0x7400, "AMD-755",  nullptr, nullptr,        nullptr, nullptr},
    {0x7408, 0x7408, "AMD-756",  nullptr, nullptr,        nullptr, nullptr},
    {0x7410, 0x7410, "AMD-766",  nullptr, nullptr,        nullptr, nullptr},
    {0x7440, 0x7440, "AMD-768",  nullptr, nullptr,        nullptr, nullptr},
    {0x7468, 0x7468, "AMD-8111", nullptr, nullptr,        nullptr, nullptr},
    {0x439D, 0x439D, "SB700",    nullptr, kSB700AMDSteps, nullptr, nullptr},
    {0x780E, 0x780E, "A5x/A6x/A7x/A8x FCH", nullptr, nullptr, nullptr, IdentifyA5xFCH},
    {0x790E, 0x790E, "Carrizo FCH", nullptr, kFamily17hFCHSteps, nullptr, nullptr},
    {-1, -1, nullptr, nullptr, nullptr, nullptr, nullptr},
};
