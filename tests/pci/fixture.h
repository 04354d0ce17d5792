// Small configuration spaces written as lspci dump text, for the cases that
// real dumps do not show.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace pcitest {

struct FunctionSpace {
    std::string location;                 // "bb:dd.f"
    std::map<int, uint32_t> dwords;       // register (multiple of 4) -> value
    int size = 256;                       // 256 or 4096

    // vendor:device, class dword (class << 24 | subclass << 16 | progIf << 8 | rev), header type.
    FunctionSpace(std::string at, uint32_t id, uint32_t classRev = 0x06000000, uint8_t headerType = 0)
        : location(std::move(at)) {
        dwords[0x00] = id;
        dwords[0x08] = classRev;
        dwords[0x0C] = uint32_t(headerType) << 16;
    }
    FunctionSpace& Set(int reg, uint32_t value) {
        dwords[reg] = value;
        if (reg >= 0x100) size = 4096;
        return *this;
    }
};

inline std::string DumpText(const std::vector<FunctionSpace>& functions) {
    std::string out;
    for (const auto& f : functions) {
        out += f.location + " Device\n";
        for (int line = 0; line < f.size; line += 16) {
            char text[80];
            std::snprintf(text, sizeof text, f.size > 256 ? "%03x:" : "%02x:", line);
            out += text;
            for (int i = 0; i < 16; ++i) {
                int reg = line + i;
                auto it = f.dwords.find(reg & ~3);
                uint8_t b = it == f.dwords.end() ? 0 : uint8_t(it->second >> ((reg & 3) * 8));
                std::snprintf(text, sizeof text, " %02x", b);
                out += text;
            }
            out += "\n";
        }
        out += "\n";
    }
    return out;
}

}  // namespace pcitest
