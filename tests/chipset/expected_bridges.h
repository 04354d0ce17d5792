// What the north bridges of the public dumps and of this PC must be called:
// the vendor texts of the vendors seen there and the models the
// identification names (every other device keeps its "ID%04X" model).
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>

namespace chipsettest {

inline bool ExpectedBridgeTexts(int vendor, int device, std::string* vendorText, std::string* modelText) {
    static const std::map<int, const char*> vendors = {
        {0x1002, "ATI"},
        {0x1022, "AMD"},
        {0x8086, "Intel"},
    };
    static const std::map<std::pair<int, int>, const char*> models = {
        {{0x1002, 0x5A13}, "SR5650"},
        {{0x1002, 0x7911}, "RS690/RS690M"},
        // The mobile 965 reader names the part by its capability register.
        {{0x8086, 0x2A00}, "GM965"},
        {{0x8086, 0x3405}, "X58"},
        {{0x8086, 0x6F00}, "Broadwell-E"},
    };
    // ATI bridges of the AMD era carry the AMD name.
    static const std::map<std::pair<int, int>, const char*> vendorOverrides = {
        {{0x1002, 0x5A13}, "AMD"},
    };
    auto v = vendors.find(vendor);
    if (v == vendors.end()) return false;
    *vendorText = v->second;
    auto o = vendorOverrides.find({vendor, device});
    if (o != vendorOverrides.end()) *vendorText = o->second;
    auto m = models.find({vendor, device});
    if (m != models.end()) {
        *modelText = m->second;
    } else {
        char text[16];
        std::snprintf(text, sizeof text, "ID%04X", device);
        *modelText = text;
    }
    return true;
}

inline std::string RevisionText(int revision) {
    char text[16];
    std::snprintf(text, sizeof text, "%02X", revision);
    return text;
}

// The stepping text of a bridge whose reader names its revision, else the
// raw revision id.
inline std::string ExpectedRevisionText(int vendor, int device, int revision) {
    if (vendor == 0x8086 && device == 0x2A00 && (revision == 0x03 || revision == 0x0C)) return "C0";
    return RevisionText(revision);
}

}  // namespace chipsettest
