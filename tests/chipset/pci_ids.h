// The PCI id list that Debian ships (package pci.ids), read here and never
// through the code under test.
#pragma once

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace chipsettest {

constexpr const char* kPciIds = "/usr/share/misc/pci.ids";

// vendor id -> the device ids listed under it.
inline std::map<int, std::set<int>> ReadPciIds(const char* path = kPciIds) {
    std::map<int, std::set<int>> out;
    std::ifstream in(path);
    std::string line;
    int vendor = -1;
    auto hex = [](const std::string& s) { return std::stoi(s, nullptr, 16); };
    while (std::getline(in, line)) {
        if (line.rfind("C ", 0) == 0) break;  // the device classes follow the vendors
        if (line.empty() || line[0] == '#') continue;
        if (line.size() > 6 && std::isxdigit(static_cast<unsigned char>(line[0])) && line.compare(4, 2, "  ") == 0) {
            vendor = hex(line.substr(0, 4));
            out[vendor];
        } else if (vendor >= 0 && line.size() > 7 && line[0] == '\t' && line[1] != '\t' &&
                   line.compare(5, 2, "  ") == 0) {
            out[vendor].insert(hex(line.substr(1, 4)));
        }
    }
    return out;
}

}  // namespace chipsettest

namespace chipsettest {

// vendor id -> device id -> the device's name in the list.
inline std::map<int, std::map<int, std::string>> ReadPciIdNames(const char* path = kPciIds) {
    std::map<int, std::map<int, std::string>> out;
    std::ifstream in(path);
    std::string line;
    int vendor = -1;
    auto hex = [](const std::string& s) { return std::stoi(s, nullptr, 16); };
    while (std::getline(in, line)) {
        if (line.rfind("C ", 0) == 0) break;
        if (line.empty() || line[0] == '#') continue;
        if (line.size() > 6 && std::isxdigit(static_cast<unsigned char>(line[0])) && line.compare(4, 2, "  ") == 0) {
            vendor = hex(line.substr(0, 4));
        } else if (vendor >= 0 && line.size() > 7 && line[0] == '\t' && line[1] != '\t' &&
                   line.compare(5, 2, "  ") == 0) {
            out[vendor][hex(line.substr(1, 4))] = line.substr(7);
        }
    }
    return out;
}

}  // namespace chipsettest
