// What edid-decode reads from an EDID, for tests to compare the library's
// records with: the tool's text (run here, else the reading stored beside a
// public dump) and the facts of its base block.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bounded_command.h"

namespace edidtest {

// Reads the whole file in binary. A file that cannot be opened gives an empty vector rather than
// an error, so callers check the size.
inline std::vector<uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::string FileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// edid-decode's reading of a file, run here; where the tool is missing, the
// reading stored beside the dump (the same tool's output).
inline std::string EdidDecode(const std::string& binPath) {
    if (access("/usr/bin/edid-decode", X_OK) == 0) {
        // The path goes to the shell between single quotes, so it must hold none itself. Error
        // output is dropped, and an empty reading falls through to the stored text.
        const std::string out = testsupport::RunBounded("/usr/bin/edid-decode '" + binPath + "' 2>/dev/null").out;
        if (!out.empty()) return out;
    }
    // Cuts the last four characters as the extension: "a/X.bin" becomes "a/X.edid-decode.txt". If
    // that file is missing too, the text is empty and ParseTool leaves the version empty.
    return FileText(binPath.substr(0, binPath.size() - 4) + ".edid-decode.txt");
}

// What edid-decode says of the base block.
struct ToolFacts {
    // The initial values stand for a line the tool did not print.
    std::string version, maker, name, serialText;
    long model = -1, serialNumber = -1;
    int week = 0, year = -1;  // week 0: none given, or the year is a model year
    int widthCm = 0, heightCm = 0;
    double gamma = -1.0;  // -1: defined in an extension block
    std::set<std::string> dpms, established;
    bool ranges = false;
    int minV = 0, maxV = 0, minH = 0, maxH = 0, clockMHz = 0;
    // Size and rate from the "DTD 1" line; zero width means there was none.
    int dtdWidth = 0, dtdHeight = 0;
    double dtdHz = 0.0;
    int videoInput = 0;  // byte 0x14 as put together from the tool's words
};

// The input-definition byte from the tool's lines under "Basic Display
// Parameters & Features" (VESA E-EDID 1.4, section 3.6.1).
inline void VideoInputLine(const std::string& t, int revision, int* byte) {
    // The row number is the level code, placed in bits 5 and 6: the last row, 3, gives 0x60.
    static const char* const kLevels[] = {"0.700 : 0.300 : 1.000", "0.714 : 0.286 : 1.000", "1.000 : 0.400 : 1.400",
                                          "0.700 : 0.000 : 0.700"};
    // The position is the interface code of the low bits, so the order matters. The empty row 0
    // stands for no interface named and is never compared.
    static const char* const kInterfaces[] = {"", "DVI interface", "HDMI-a interface", "HDMI-b interface",
                                              "MDDI interface", "DisplayPort interface"};
    if (t == "Digital display") *byte |= 0x80;
    if (t.rfind("Signal Level Standard: ", 0) == 0)
        for (int i = 0; i < 4; ++i)
            if (t.find(kLevels[i]) != std::string::npos) *byte |= i << 5;
    if (t == "Blank-to-black setup expected") *byte |= 0x10;
    if (t.rfind("Sync:", 0) == 0) {
        std::istringstream words(t.substr(5));
        static const std::pair<const char*, int> kSyncs[] = {
            {"Separate", 0x08}, {"Composite", 0x04}, {"SyncOnGreen", 0x02}, {"Serration", 0x01}};
        for (std::string w; words >> w;)
            for (const auto& [word, bit] : kSyncs)
                if (w == word) *byte |= bit;
    }
    int bits = 0;
    // Depth code in bits 4 to 6: 8 bits per channel gives (8 - 4) / 2 = 2, so 0x20. A line without
    // a number leaves the byte alone.
    if (revision >= 4 && std::sscanf(t.c_str(), "Bits per primary color channel: %d", &bits) == 1 && bits >= 6)
        *byte |= ((bits - 4) / 2) << 4;
    for (int i = 1; revision >= 4 && i < 6; ++i)
        if (t == kInterfaces[i]) *byte |= i;
    // Bit 0 is a flag of its own before revision 4; from 4 on it belongs to the interface code
    // above.
    if (revision < 4 && t.find("DFP 1.x compatible") != std::string::npos) *byte |= 0x01;
}

inline std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t") - a + 1);
}

// "640x480@60": a mode as an established-timing bit names it, the rate
// rounded to whole hertz.
inline std::string Mode(const std::string& resolution, double hz) {
    return resolution + "@" + std::to_string(static_cast<int>(std::lround(hz)));
}

// Goes through the text once, line by line. Flags remember the current section, since some lines
// count only under their heading; the other lines are known by their prefix or pattern.
inline ToolFacts ParseTool(const std::string& text) {
    ToolFacts f;
    std::istringstream in(text);
    std::string line;
    bool inBase = false, inEstablished = false, inDisplay = false;
    std::smatch m;
    const std::regex mode(R"((\d+x\d+i?)\s+([\d.]+) Hz)");
    const std::regex ranges(R"(Monitor ranges \([^)]*\): (\d+)-(\d+) Hz V, (\d+)-(\d+) kHz H, max dotclock (\d+) MHz)");
    const std::regex madeIn(R"(Made in: (?:week (\d+) of )?(\d+))");
    const std::regex modelYear(R"(Model year: (\d+))");
    const std::regex size(R"(Maximum image size: (\d+) cm x (\d+) cm)");
    const std::regex quoted(R"(: '(.*)'$)");
    const std::regex dtd1(R"(DTD 1:\s+(\d+)x(\d+)\s+([\d.]+) Hz)");
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        if (t == "Block 0, Base EDID:") {
            inBase = true;
            continue;
        }
        if (!inBase) continue;
        // Stops at the end of the base block, so that timings and ranges of extension blocks
        // cannot replace its facts.
        if (t.rfind("Checksum:", 0) == 0 || t.rfind("Block 1", 0) == 0) break;
        // A line ending in a colon is a new heading and closes the list. This must come before the
        // check that opens it.
        if (inEstablished && !t.empty() && t.back() == ':') inEstablished = false;
        if (!t.empty() && t.back() == ':') inDisplay = t == "Basic Display Parameters & Features:";
        // Needs the version line first: in "1.3" the third character is the revision. There is no
        // continue, because size, gamma and DPMS lines must still reach the chain below.
        if (inDisplay && f.version.size() == 3) VideoInputLine(t, f.version[2] - '0', &f.videoInput);
        if (t == "Established Timings I & II:") {
            inEstablished = true;
            continue;
        }
        if (inEstablished && std::regex_search(t, m, mode)) {
            f.established.insert(Mode(m[1], std::stod(m[2])));
            continue;
        }
        // Matches at the line start only, so "Display Product Serial Number:" is not taken for
        // "Serial Number:". The output is untouched without a match.
        auto after = [&](const char* key, std::string* out) {
            if (t.rfind(key, 0) != 0) return false;
            *out = Trim(t.substr(strlen(key)));
            return true;
        };
        std::string v;
        if (after("EDID Structure Version & Revision:", &v)) f.version = v;
        else if (after("Manufacturer:", &v)) f.maker = v;
        else if (after("Model:", &v)) f.model = std::stol(v);
        else if (after("Serial Number:", &v)) f.serialNumber = std::stol(v);
        else if (std::regex_search(t, m, modelYear)) {
            f.week = 0;
            f.year = std::stoi(m[1]);
        } else if (std::regex_search(t, m, madeIn)) {
            // The week group is optional; converting it unmatched would throw on an empty string.
            f.week = m[1].matched ? std::stoi(m[1]) : 0;
            f.year = std::stoi(m[2]);
        } else if (std::regex_search(t, m, size)) {
            f.widthCm = std::stoi(m[1]);
            f.heightCm = std::stoi(m[2]);
        } else if (after("Gamma:", &v)) f.gamma = std::stod(v);
        else if (after("DPMS levels:", &v)) {
            std::istringstream words(v);
            for (std::string w; words >> w;) f.dpms.insert(w);
        } else if (std::regex_search(t, m, ranges)) {
            // The first range line wins.
            if (!f.ranges) {
                f.ranges = true;
                f.minV = std::stoi(m[1]), f.maxV = std::stoi(m[2]);
                f.minH = std::stoi(m[3]), f.maxH = std::stoi(m[4]);
                f.clockMHz = std::stoi(m[5]);
            }
        } else if (t.rfind("Display Product Name:", 0) == 0 && std::regex_search(t, m, quoted)) {
            // Keeps the first non-empty name, as later name descriptors must not replace it.
            if (f.name.empty()) f.name = m[1];
        } else if (t.rfind("Display Product Serial Number:", 0) == 0 && std::regex_search(t, m, quoted)) {
            if (f.serialText.empty()) f.serialText = m[1];
        } else if (std::regex_search(t, m, dtd1)) {
            f.dtdWidth = std::stoi(m[1]);
            f.dtdHeight = std::stoi(m[2]);
            // Kept with its fraction; the comparison with the record cuts it to whole hertz, so
            // 59.8 counts as 59.
            f.dtdHz = std::stod(m[3]);
        }
    }
    return f;
}

}  // namespace edidtest
