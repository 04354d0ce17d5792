// One connected monitor as its EDID block describes it. Zero (empty texts)
// for what the block does not give. The display interface's EDID list owns
// the records.
#pragma once

struct _EDID_INFOS {
    int dpmsActiveOff = 0;  // byte 0x18 bit 5
    int dpmsSuspend = 0;    // bit 6
    int dpmsStandby = 0;    // bit 7
    int week = 0;           // byte 0x10; 0 where 0xFF makes the year a model year
    int year = 0;           // byte 0x11 + 1990
    int videoInput = 0;     // byte 0x14
    int maxWidthCm = 0;     // byte 0x15; both 0 unless both bytes are sizes
    int maxHeightCm = 0;    // byte 0x16
    int minVerticalHz = 0;  // range-limits descriptor (tag 0xFD) bytes 5-8
    int maxVerticalHz = 0;
    int minHorizontalKHz = 0;
    int maxHorizontalKHz = 0;
    int preferredWidth = 0;  // preferred mode: active pixels, lines, refresh
    int preferredHeight = 0;
    int preferredRefreshHz = 0;
    int maxPixelClockMHz = 0;  // range-limits byte 9 x 10
    int establishedTimings1 = 0;  // byte 0x23
    int establishedTimings2 = 0;  // byte 0x24
    float diagonalInches = 0.0f;
    float gamma = 0.0f;  // 0: given in an extension block
    char version[8] = {};       // "%X.%X"
    char monitorId[8] = {};     // maker code and product code
    char monitorName[16] = {};
    char serialNumber[16] = {};
    char makerName[32] = {};
};
