// The monitors: the EDID block that the system keeps for every present
// monitor device, decoded into one record each. The records describe the
// monitors only; nothing ties them to an adapter.
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/win32/windows.h"
#include "sdk/core/utils.h"
#include "sdk/display/display_interface.h"
#include "sdk/display/edid_infos.h"

namespace {

// Plug-and-play maker codes and the names shown for them; the first match
// wins. The two last rows are what an erased maker word gives: all zero bits
// read as "@@@", all one bits as "___".
struct EdidMakerRow {
    char code[4];
    const char* name;
};
constexpr EdidMakerRow kEdidMakers[] = {
    // code  name
    {"AAC", "AcerView"},
    {"ACS", "ACS"},
    {"ADI", "ADI Systems"},
    {"AOC", "AOC International"},
    {"API", "Acer"},
    {"APP", "Apple Computer"},
    {"AST", "AST Research"},
    {"BRG", "Bridge Information"},
    {"CCP", "Epson"},
    {"CPL", "ALFA"},
    {"CPQ", "COMPAQ"},
    {"CTX", "CTX - Chuntex Electronic"},
    {"DEC", "Digital Equipment Corporation"},
    {"DEL", "Dell Computer"},
    {"DPC", "Delta Electronics"},
    {"DWE", "Daewoo"},
    {"ECS", "ELITEGROUP Computer Systems"},
    {"EHJ", "Epson"},
    {"EIZ", "EIZO"},
    {"ELS", "ELSA"},
    {"EPI", "Envision"},
    {"FCM", "Funai"},
    {"FUJ", "Fujitsu"},
    {"GSM", "LG Electronics (GoldStar)"},
    {"GWY", "Gateway"},
    {"HEI", "Hyundai Electronics"},
    {"HIT", "Hitachi"},
    {"HSL", "Hansol Electronics"},
    {"HTC", "Hitachi"},
    {"HWP", "Hewlett Packard"},
    {"IBM", "IBM"},
    {"ICL", "Fujitsu ICL"},
    {"IVM", "Idek Iiyama"},
    {"KFC", "SMILE"},
    {"KDS", "Korea Data Systems"},
    {"LKM", "AZALEA"},
    {"LNK", "LINK Technologies"},
    {"LTN", "Lite-On Technology"},
    {"MAG", "MAG InnoVision"},
    {"MAX", "Maxdata Computer"},
    {"MEI", "Panasonic"},
    {"MEL", "Mitsubishi Electronics"},
    {"MIR", "miro Computer"},
    {"MTC", "MITAC"},
    {"NAN", "NANAO"},
    {"NEC", "NEC Technologies"},
    {"NOK", "Nokia"},
    {"OLI", "Olivetti"},
    {"OKI", "OKI"},
    {"OQI", "OPTIQUEST"},
    {"PBE", "Packard Bell"},
    {"PBN", "Packard Bell"},
    {"PGS", "Princeton Graphic Systems"},
    {"PHL", "Philips"},
    {"PLB", "PLB Monitor"},
    {"PTS", "ProView Technology"},
    {"REL", "Relisys"},
    {"SAM", "Samsung"},
    {"SEC", "Seiko Epson"},
    {"SDI", "Samtron"},
    {"SIB", "Sanyo"},
    {"SGX", "SGI (Silicon Graphics)"},
    {"SNI", "Siemens Nixdorf"},
    {"SNY", "SONY"},
    {"SML", "Smile"},
    {"STC", "Sampo Technology"},
    {"SYL", "Sylvania"},
    {"TAT", "Tatung"},
    {"TAX", "Taxan"},
    {"TCM", "Techmedia"},
    {"TEA", "Teac"},
    {"TOS", "Toshiba"},
    {"TRL", "Royal Information Company"},
    {"TSB", "Toshiba"},
    {"TTK", "Totoku"},
    {"TVM", "TVM Monitor"},
    {"UNM", "Unisys"},
    {"VSC", "ViewSonic"},
    {"@@@", "Nissei Sangyo"},
    {"___", "Targa"},
};
static_assert(sizeof kEdidMakers / sizeof kEdidMakers[0] == 80);

// Offsets in the 128-byte base block.
constexpr size_t kEdidBlockSize = 128;
constexpr size_t kDescriptorOffset = 0x36;  // four 18-byte descriptors
constexpr size_t kDescriptorSize = 18;
constexpr int kDescriptorCount = 4;
constexpr uint8_t kTagSerial = 0xFF, kTagName = 0xFC, kTagRangeLimits = 0xFD;
constexpr uint8_t kModelYearWeek = 0xFF, kGammaInExtension = 0xFF;
// An EDID is at most 256 blocks (the extension count is one byte); a value
// larger than that is no EDID, and is not even allocated.
constexpr DWORD kMaxEdidBytes = 256 * kEdidBlockSize;

// {4D36E96E-E325-11CE-BFC1-08002BE10318}
constexpr GUID kMonitorClass = {0x4D36E96E, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

const char* MakerName(const char* code) {
    for (const EdidMakerRow& row : kEdidMakers)
        if (memcmp(row.code, code, 3) == 0) return row.name;
    return nullptr;
}

// The display descriptor with this tag (bytes 0 to 2 zero, the tag in byte
// 3), the first one of the four; null when none has it.
const uint8_t* FindDescriptor(const uint8_t* block, uint8_t tag) {
    for (int i = 0; i < kDescriptorCount; ++i) {
        const uint8_t* d = block + kDescriptorOffset + kDescriptorSize * size_t(i);
        if (d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == tag) return d;
    }
    return nullptr;
}

// The text of a descriptor: bytes 5 to 17, ended by a line feed, at most
// 13 characters, into a field of `size` bytes.
void DescriptorText(const uint8_t* descriptor, char* out, size_t size) {
    size_t n = 0;
    for (size_t i = 5; i < kDescriptorSize && n + 1 < size; ++i) {
        if (descriptor[i] == 0x0A) break;
        out[n++] = char(descriptor[i]);
    }
    out[n] = '\0';
}

// Range limits with the EDID 1.4 offsets: in byte 4, bit 1 adds 255 to the
// maximum vertical rate and bit 0 (with bit 1) to the minimum as well; bits
// 3 and 2 do the same for the horizontal rates. Earlier revisions keep the
// byte reserved.
void RangeLimits(const uint8_t* d, int revision, _EDID_INFOS* info) {
    const uint8_t flags = revision >= 4 ? d[4] : 0;
    const int maxV = (flags & 0x02) ? 255 : 0, minV = (flags & 0x03) == 0x03 ? 255 : 0;
    const int maxH = (flags & 0x08) ? 255 : 0, minH = (flags & 0x0C) == 0x0C ? 255 : 0;
    info->minVerticalHz = d[5] + minV;
    info->maxVerticalHz = d[6] + maxV;
    info->minHorizontalKHz = d[7] + minH;
    info->maxHorizontalKHz = d[8] + maxH;
    info->maxPixelClockMHz = d[9] * 10;
}

// The preferred mode of the first descriptor when it is a timing: a pixel
// clock of 0 marks a display descriptor (a name, say), whose bytes are no
// mode at all.
void PreferredMode(const uint8_t* d, _EDID_INFOS* info) {
    const uint32_t clockHz = (uint32_t(d[1]) << 8 | d[0]) * 10000u;
    if (clockHz == 0) return;
    const uint32_t hActive = uint32_t(d[4] >> 4) << 8 | d[2], hBlank = uint32_t(d[4] & 0x0F) << 8 | d[3];
    const uint32_t vActive = uint32_t(d[7] >> 4) << 8 | d[5], vBlank = uint32_t(d[7] & 0x0F) << 8 | d[6];
    info->preferredWidth = int(hActive);
    info->preferredHeight = int(vActive);
    const uint64_t total = uint64_t(hActive + hBlank) * (vActive + vBlank);
    if (total) info->preferredRefreshHz = int(clockHz / total);
}

}  // namespace

int CDisplayInterface::DecodeEDID(const uint8_t* block, size_t size, _EDID_INFOS* info) {
    if (!block || !info || size < kEdidBlockSize) return 0;
    *info = _EDID_INFOS();

    const uint16_t makerWord = uint16_t(block[0x08] << 8 | block[0x09]);
    const char maker[4] = {char(((makerWord >> 10) & 0x1F) + 0x40), char(((makerWord >> 5) & 0x1F) + 0x40),
                           char((makerWord & 0x1F) + 0x40), '\0'};
    if (const char* name = MakerName(maker)) FormatString(info->makerName, sizeof info->makerName, "%s", name);
    FormatString(info->monitorId, sizeof info->monitorId, "%s%02X%02X", maker, block[0x0B], block[0x0A]);
    FormatString(info->version, sizeof info->version, "%X.%X", block[0x12], block[0x13]);

    if (const uint8_t* d = FindDescriptor(block, kTagName)) DescriptorText(d, info->monitorName, sizeof info->monitorName);
    // Before revision 2 the serial number is only the 32-bit number of the
    // product block, written in its byte order.
    const int revision = block[0x13];
    if (revision < 2)
        FormatString(info->serialNumber, sizeof info->serialNumber, "%02X%02X%02X%02X", block[0x0C], block[0x0D],
                     block[0x0E], block[0x0F]);
    else if (const uint8_t* d = FindDescriptor(block, kTagSerial))
        DescriptorText(d, info->serialNumber, sizeof info->serialNumber);

    // Week 0xFF flags the year as a model year: there is no week then.
    info->week = block[0x10] == kModelYearWeek ? 0 : block[0x10];
    info->year = block[0x11] + 1990;
    info->videoInput = block[0x14];
    // With one of the two bytes zero, the other is an aspect ratio (EDID
    // 1.4) or the size is undefined (before): no size either way.
    if (block[0x15] && block[0x16]) {
        info->maxWidthCm = block[0x15];
        info->maxHeightCm = block[0x16];
    }
    info->establishedTimings1 = block[0x23];
    info->establishedTimings2 = block[0x24];
    const uint8_t features = block[0x18];
    info->dpmsActiveOff = (features >> 5) & 1;
    info->dpmsSuspend = (features >> 6) & 1;
    info->dpmsStandby = (features >> 7) & 1;

    const float w = float(info->maxWidthCm), h = float(info->maxHeightCm);
    info->diagonalInches = std::sqrt(w * w + h * h) / 2.54f;
    // 0xFF: the gamma is given in an extension block.
    if (block[0x17] != kGammaInExtension) info->gamma = float(block[0x17]) / 100.0f + 1.0f;

    if (const uint8_t* d = FindDescriptor(block, kTagRangeLimits)) RangeLimits(d, revision, info);
    // From EDID 1.4 on the first detailed timing is always the preferred
    // mode (bit 1 then says whether it is the native format); before, bit 1
    // tells whether it is.
    if (revision >= 4 || (features & 0x02)) PreferredMode(block + kDescriptorOffset, info);
    return 1;
}

void CDisplayInterface::ReadMonitorEDIDs() {
    using GetClassDevsFn = HDEVINFO (*)(const GUID*, LPCSTR, HWND, DWORD);
    using EnumDeviceInfoFn = BOOL (*)(HDEVINFO, DWORD, LPVOID);
    using RegistryPropertyFn = BOOL (*)(HDEVINFO, LPVOID, DWORD, PDWORD, LPBYTE, DWORD, PDWORD);
    using OpenDevRegKeyFn = HKEY (*)(HDEVINFO, LPVOID, DWORD, DWORD, DWORD, DWORD);
    using DestroyListFn = BOOL (*)(HDEVINFO);

    HMODULE setupapi = LoadLibraryA("setupapi.dll");
    if (!setupapi) return;
    auto getClassDevs = reinterpret_cast<GetClassDevsFn>(GetProcAddress(setupapi, "SetupDiGetClassDevsA"));
    auto enumDeviceInfo = reinterpret_cast<EnumDeviceInfoFn>(GetProcAddress(setupapi, "SetupDiEnumDeviceInfo"));
    auto registryProperty =
        reinterpret_cast<RegistryPropertyFn>(GetProcAddress(setupapi, "SetupDiGetDeviceRegistryPropertyA"));
    auto openDevRegKey = reinterpret_cast<OpenDevRegKeyFn>(GetProcAddress(setupapi, "SetupDiOpenDevRegKey"));
    auto destroyList = reinterpret_cast<DestroyListFn>(GetProcAddress(setupapi, "SetupDiDestroyDeviceInfoList"));
    HDEVINFO set = INVALID_HANDLE_VALUE;
    if (getClassDevs && enumDeviceInfo && registryProperty && openDevRegKey && destroyList)
        set = getClassDevs(&kMonitorClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        FreeLibrary(setupapi);
        return;
    }
    for (DWORD index = 0;; ++index) {
        uint8_t deviceInfo[kDeviceInfoDataSize32] = {};
        deviceInfo[0] = kDeviceInfoDataSize32;
        if (!enumDeviceInfo(set, index, deviceInfo)) break;
        HKEY key = openDevRegKey(set, deviceInfo, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE) || !key) continue;
        DWORD type = 0, size = 0;
        if (RegQueryValueExA(key, "EDID", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && size >= kEdidBlockSize &&
            size <= kMaxEdidBytes) {
            std::vector<uint8_t> edid(size, 0);
            DWORD got = size;
            // The value may have changed between the two reads: only what
            // the second one delivered is decoded.
            if (RegQueryValueExA(key, "EDID", nullptr, &type, edid.data(), &got) == ERROR_SUCCESS && got <= size) {
                auto* record = new _EDID_INFOS;
                if (DecodeEDID(edid.data(), got, record))
                    edids->Add(record);
                else
                    delete record;
            }
        }
        RegCloseKey(key);
    }
    destroyList(set);
    FreeLibrary(setupapi);
}
