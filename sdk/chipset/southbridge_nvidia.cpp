// NVIDIA media and communications processors. Several share a device id
// across chipsets; the companion north bridge or integrated graphics, a
// strap register or the board name tells them apart. Later steps win, so a
// chain where the first match wins is written last to first.
#include "sdk/chipset/southbridge.h"

namespace {

// The vendor id for the presence tests. It is also the low half of 0x006B10DE in the nForce2 step:
// register 0 of a PCI function holds the device id above the vendor id, so one dword compare
// checks both.
constexpr int kNV = 0x10DE;

// nForce2: the MCP-T sits beside a north bridge whose device 0:5.0 is 0x006B.
constexpr SbStep kNForce2Steps[] = {
    // when                              also                                  model
    {Config(0x05, 0, 0x00, 0xFFFFFFFFu, 0x006B10DE), Always(),                  "nForce2 MCP-T"},
    EndSteps(),
};

// The 750i step must stay below the 650i SLI step, because both hold when 0x03A3 is there. With
// 0x03A3 and, say, 0x05B8 present, the model goes from "nForce 410/430 MCP" to 650i SLI and then
// to 750i SLI; without a device from the 0x05B0 to 0x05BF range it stops at 650i SLI.
constexpr SbStep kMCP51Steps[] = {
    {Present(kNV, 0x03A2),               Always(),                              "nForce 650i Ultra MCP"},
    {Present(kNV, 0x03A3),               Always(),                              "nForce 650i SLI MCP"},
    {Present(kNV, 0x03A3),               Present(kNV, 0x05B0, 0x05BF),          "nForce 750i SLI MCP"},
    EndSteps(),
};

// The north-bridge ids come first and the names last, so a listed system or board reads "nForce
// 590 SLI" whatever devices were found. With 0x03A1 and 0x05B2 present and no listed name, the
// model goes from "nForce 570 SLI" to 680i and ends as 780i; swapping those two steps would leave
// it at 680i. Names match by substring, so spelling, case and punctuation have to equal the SMBIOS
// text.
constexpr SbStep kMCP55Steps[] = {
    {Present(kNV, 0x0803),               Always(),                              "nForce 770i SLI MCP"},
    {Present(kNV, 0x0802),               Always(),                              "nForce 790i SLI MCP"},
    {Present(kNV, 0x0800),               Always(),                              "nForce 790i Ultra SLI MCP"},
    {Present(kNV, 0x03A1),               Always(),                              "nForce 680i SLI MCP"},
    {Present(kNV, 0x03A1),               Present(kNV, 0x05B0, 0x05BF),          "nForce 780i SLI MCP"},
    {SystemContains("DXG061"),           Always(),                              "nForce 590 SLI"},
    {BoardContains("P5N32-SLI PREMIUM"), Always(),                              "nForce 590 SLI"},
    {BoardContains("M2N32 WS Professional"), Always(),                          "nForce 590 SLI"},
    {BoardContains("M2N32-SLI DELUXE"),  Always(),                              "nForce 590 SLI"},
    EndSteps(),
};

// A step can only join its conditions with "and", so an "or" takes two steps with the same model.
// They cannot be merged into the range 0x03D6 to 0x03E2: it would take in 0x03E0 and 0x03E1, the
// ids of the bridges that use this list, and the condition would hold on every one of them.
constexpr SbStep kMCP61Steps[] = {
    {Present(kNV, 0x03D6),               Always(),                              "nForce 630a"},
    {Present(kNV, 0x03E2),               Always(),                              "nForce 630a"},
    EndSteps(),
};

// Bit 0 of register 0x78 of device 0:10.0 is clear on the nForce 560.
constexpr SbStep kMCP65Steps[] = {
    {Config(0x0A, 0, 0x78, 1, 0),        Always(),                              "nForce 560"},
    EndSteps(),
};

// Register 0x78 of device 0:9.0: bit 27 the nForce 630a, else bit 30 the 520.
constexpr SbStep kMCP67Steps[] = {
    {Config(0x09, 0, 0x78, 1u << 30, 1u << 30), Always(),                       "nForce 520"},
    {Config(0x09, 0, 0x78, 1u << 27, 1u << 27), Always(),                       "nForce 630a"},
    EndSteps(),
};

// Three layers, each able to overwrite the one before. A board name or 0x084D gives 750a; 0x05B1
// turns that into 780a, so board "MS-7374" with 0x05B1 present reads 780a. The 980a names count
// only together with 0x05B1 and must follow the plain 0x05B1 step, or it would set them back to
// 780a. Two of them are looked for in the system product name and two in the baseboard name, so
// moving a text between the builders changes which field is searched.
constexpr SbStep kMCP72Steps[] = {
    {BoardContains("K10N750SLI-110dB"),  Always(),                              "nForce 750a SLI MCP"},
    {BoardContains("MS-7374"),           Always(),                              "nForce 750a SLI MCP"},
    {BoardContains("M3N-HD/HDMI"),       Always(),                              "nForce 750a SLI MCP"},
    {Present(kNV, 0x084D),               Always(),                              "nForce 750a SLI MCP"},
    {Present(kNV, 0x05B1),               Always(),                              "nForce 780a SLI MCP"},
    {Present(kNV, 0x05B1),               SystemContains("MCP82XE"),             "nForce 980a SLI MCP"},
    {Present(kNV, 0x05B1),               SystemContains("MS-7612"),             "nForce 980a SLI MCP"},
    {Present(kNV, 0x05B1),               BoardContains("M4N82 DELUXE"),         "nForce 980a SLI MCP"},
    {Present(kNV, 0x05B1),               BoardContains("M4N98TD EVO"),          "nForce 980a SLI MCP"},
    EndSteps(),
};

// With neither device present the row's "nForce 630i" stays; with both, the lower step wins and
// gives 620i.
constexpr SbStep kMCP73Steps[] = {
    {Present(kNV, 0x07C3),               Always(),                              "nForce 610i"},
    {Present(kNV, 0x07C5),               Always(),                              "nForce 620i"},
    EndSteps(),
};

// The integrated graphics beside it names the chipset; the first in this
// order (written last to first) that is present.
constexpr SbStep kMCP79Steps[] = {
    {Present(kNV, 0x0871),               Always(),                              "GeForce 9200"},
    {Present(kNV, 0x0860),               Always(),                              "GeForce 9300"},
    {Present(kNV, 0x086D),               Always(),                              "GeForce 9200"},
    {Present(kNV, 0x0865),               Always(),                              "GeForce 9300"},
    {Present(kNV, 0x0864),               Always(),                              "GeForce 9300"},
    {Present(kNV, 0x0868),               Always(),                              "nForce 760i SLI MCP"},
    {Present(kNV, 0x087A),               Always(),                              "Quadro FX 470"},
    {Present(kNV, 0x086C),               Always(),                              "GeForce 9300"},
    {Present(kNV, 0x086A),               Always(),                              "GeForce 9400"},
    EndSteps(),
};

// Used by bridge 0x0AAD alone; 0x0AAC and 0x0AAE take the graphics list above. Without 0x087D the
// model remains "nForce 740i SLI".
constexpr SbStep kMCP79IONSteps[] = {
    {Present(kNV, 0x087D),               Always(),                              "ION"},
    EndSteps(),
};

// Two ranges leave out 0x08A2, which a single range from 0x08A0 to 0x08A4 would also accept. Both
// give the same text, so their order does not matter.
constexpr SbStep kMCP89Steps[] = {
    {Present(kNV, 0x08A0, 0x08A1),       Always(),                              "GeForce 320M"},
    {Present(kNV, 0x08A3, 0x08A4),       Always(),                              "GeForce 320M"},
    EndSteps(),
};

}  // namespace

// This stands outside the unnamed namespace because the vendor table in the dispatch file points
// to it; the extern declaration in the header gives the const array external linkage. The model
// column is the answer when no step holds, which includes a failed register read: 0x0441 then
// stays "nForce 520". The same goes for 0x0548, which starts as "nForce 560"; with bits 30 and 27
// both set it becomes 520 and then 630a. Step lists may be shared, as by 0x0060 and 0x0080, so an
// edit to one reaches every row naming it.
const SouthBridgeRow kNVIDIASouthBridges[] = {
    // first   last    model                     vendor   steps           steppings special
    {0x0030, 0x0030, "nForce4 MCP",            nullptr, nullptr,        nullptr, nullptr},
    {0x0050, 0x0050, "nForce4 MCP",            nullptr, nullptr,        nullptr, nullptr},
    {0x0051, 0x0051, "nForce Pro 2200",        nullptr, nullptr,        nullptr, nullptr},
    {0x0060, 0x0060, "nForce2 MCP",            nullptr, kNForce2Steps,  nullptr, nullptr},
    {0x0080, 0x0080, "nForce2 MCP",            nullptr, kNForce2Steps,  nullptr, nullptr},
    {0x00D0, 0x00D0, "nForce3 MCP",            nullptr, nullptr,        nullptr, nullptr},
    {0x00D3, 0x00D3, "nForce Pro 2050",        nullptr, nullptr,        nullptr, nullptr},
    {0x00E0, 0x00E0, "nForce3 MCP",            nullptr, nullptr,        nullptr, nullptr},
    {0x01B2, 0x01B2, "nForce MCP",             nullptr, nullptr,        nullptr, nullptr},
    {0x0260, 0x0263, "nForce 410/430 MCP",     nullptr, kMCP51Steps,    nullptr, nullptr},
    {0x0360, 0x0360, "nForce 570 SLI",         nullptr, kMCP55Steps,    nullptr, nullptr},
    {0x0361, 0x0361, "nForce Pro 3050",        nullptr, nullptr,        nullptr, nullptr},
    {0x0362, 0x0362, "nForce 570 Ultra",       nullptr, nullptr,        nullptr, nullptr},
    {0x0363, 0x0363, "nForce 550",             nullptr, nullptr,        nullptr, nullptr},
    {0x0364, 0x0364, "nForce Pro 3600",        nullptr, nullptr,        nullptr, nullptr},
    {0x0365, 0x0366, "MCP55",                  nullptr, nullptr,        nullptr, nullptr},
    {0x0367, 0x0367, "IO55",                   nullptr, nullptr,        nullptr, nullptr},
    {0x03E0, 0x03E1, "MCP61",                  nullptr, kMCP61Steps,    nullptr, nullptr},
    {0x0440, 0x0440, "nForce 570 LT SLI MCP",  nullptr, nullptr,        nullptr, nullptr},
    {0x0441, 0x0441, "nForce 520",             nullptr, kMCP65Steps,    nullptr, nullptr},
    {0x0548, 0x0548, "nForce 560",             nullptr, kMCP67Steps,    nullptr, nullptr},
    {0x075C, 0x075C, "nForce 720a MCP",        nullptr, nullptr,        nullptr, nullptr},
    {0x075D, 0x075D, "nForce 740a SLI MCP",    nullptr, kMCP72Steps,    nullptr, nullptr},
    {0x07D7, 0x07D7, "nForce 630i",            nullptr, kMCP73Steps,    nullptr, nullptr},
    {0x0AAC, 0x0AAC, "nForce 730i",            nullptr, kMCP79Steps,    nullptr, nullptr},
    {0x0AAD, 0x0AAD, "nForce 740i SLI",        nullptr, kMCP79IONSteps, nullptr, nullptr},
    {0x0AAE, 0x0AAE, "nForce 730i",            nullptr, kMCP79Steps,    nullptr, nullptr},
    {0x0D60, 0x0D60, "MCP89",                  nullptr, kMCP89Steps,    nullptr, nullptr},
    {0x0D80, 0x0D80, "MCP89",                  nullptr, kMCP89Steps,    nullptr, nullptr},
    {-1, -1, nullptr, nullptr, nullptr, nullptr, nullptr},
};
