/*
 * Turns lists of register values into the text a simulated PCI machine is loaded from, runs the
 * chipset scan on that machine and renders the outcome as text. Function makes the hex dump and
 * PciJson the JSON beside it; both go to the Board constructor. Scan must run before Main and
 * Record have anything to return, and it fills the list of configuration writes. Config and
 * SetConfig then work on the simulated registers directly, while Fields reads a record and a
 * bridge back in the form of the expected text.
 */
#include "tests/chipset/intel_mc_support.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/core/codes.h"
#include "sdk/core/root.h"
#include "sdk/cpu/cache.h"

namespace mctest {
namespace {

// A width of 0 is derived from the value: 0x12 takes 1 byte, 0x1234 takes 2, anything above 0xFFFF
// takes 4. A value above 32 bits needs an explicit width, or its upper half is dropped.
int WidthOf(const Reg& r) {
    if (r.width) return r.width;
    return r.value > 0xFFFF ? 4 : r.value > 0xFF ? 2 : 1;
}

// All three parts are read as hexadecimal, so device 31 is written "1f". A part that does not
// parse stays 0.
machine::PciAddress Location(const char* text) {
    unsigned bus = 0, device = 0, function = 0;
    std::sscanf(text, "%x:%x.%x", &bus, &device, &function);
    machine::PciAddress at;
    at.bus = static_cast<uint8_t>(bus);
    at.device = static_cast<uint8_t>(device);
    at.function = static_cast<uint8_t>(function);
    return at;
}

// The quotes are part of the result, because JSON has no hexadecimal numbers and the value must
// travel as a string.
std::string Hex(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "\"0x%llX\"", static_cast<unsigned long long>(v));
    return text;
}

std::string FloatText(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", static_cast<double>(v));
    return text;
}

}  // namespace

std::string Function(const char* location, int vendor, int device, int revision, int baseClass, int subClass,
                     const std::vector<Reg>& regs) {
    // A single register at 0x100 or above makes the whole space 4096 bytes, which also changes the
    // row labels below.
    size_t size = 256;
    for (const Reg& r : regs)
        if (r.offset >= 256) size = 4096;
    // The bytes start at zero, so a register that is not listed reads 0.
    std::vector<uint8_t> c(size);
    c[0] = vendor & 0xFF, c[1] = vendor >> 8, c[2] = device & 0xFF, c[3] = device >> 8;
    c[8] = static_cast<uint8_t>(revision), c[0xA] = static_cast<uint8_t>(subClass),
    c[0xB] = static_cast<uint8_t>(baseClass);
    // The low byte goes to the lowest offset: 0x1234 at 0x40 puts 34 at 0x40 and 12 at 0x41. This
    // runs after the header bytes are set, so a register may override them, and a later entry wins
    // over an earlier one. Bytes past the end of the space are dropped. A width above 8 would
    // shift beyond the 64-bit value.
    for (const Reg& r : regs)
        for (int i = 0; i < WidthOf(r) && r.offset + i < size; ++i) c[r.offset + i] = static_cast<uint8_t>(r.value >> (8 * i));
    std::string out = std::string(location) + " Function: test\n";
    char line[64];
    for (size_t row = 0; row < size / 16; ++row) {
        std::snprintf(line, sizeof line, size > 256 ? "%03zx:" : "%02zx:", row * 16);
        out += line;
        for (int i = 0; i < 16; ++i) {
            std::snprintf(line, sizeof line, " %02x", c[row * 16 + i]);
            out += line;
        }
        out += "\n";
    }
    // The blank line ends the function, so the texts of several functions can be joined into one
    // dump.
    return out + "\n";
}

// Addresses, masks and sizes are written as quoted hex, the enable bit and the register widths as
// plain numbers. Names go in without escaping, so they must not hold quotes or backslashes. The
// result is the object alone, without a "pci" key.
std::string PciJson(const std::vector<Window>& windows, const std::vector<FixedBits>& fixed) {
    std::ostringstream j;
    j << "{\"mchbar\": [";
    for (size_t w = 0; w < windows.size(); ++w) {
        const Window& win = windows[w];
        j << (w ? ", " : "") << "{\"function\": \"" << win.function << "\", \"register\": " << Hex(win.barRegister)
          << ", \"mask\": " << Hex(win.mask) << ", \"enable_register\": " << Hex(win.enableRegister)
          << ", \"enable_bit\": " << win.enableBit << ", \"size\": " << Hex(win.size) << ", \"dwords\": [";
        for (size_t i = 0; i < win.regs.size(); ++i)
            j << (i ? ", " : "") << "{\"offset\": " << Hex(win.regs[i].offset) << ", \"name\": \"" << win.regs[i].name
              << "\", \"width\": " << win.regs[i].width << ", \"value\": " << Hex(win.regs[i].value) << "}";
        j << "]}";
    }
    j << "], \"fixed_bits\": [";
    for (size_t i = 0; i < fixed.size(); ++i)
        j << (i ? ", " : "") << "{\"function\": \"" << fixed[i].function << "\", \"register\": " << Hex(fixed[i].reg)
          << ", \"mask\": " << Hex(fixed[i].mask) << "}";
    j << "]}";
    return j.str();
}

Board::Board(const std::string& dump, const std::string& pciJson, const std::string& moreJson)
    : pci_(pcitest::PciMachine::FromText(dump, pciJson, "", moreJson)) {}

Board::~Board() = default;

CChipsetInterface* Board::Scan() {
    if (!Ready()) return nullptr;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    // The bus is scanned before logging starts, so the accesses of this scan do not reach the list
    // of writes.
    root->GetPCIInterface()->ScanBus();
    Pci()->SetLogging(true);
    // Drops whatever was logged before the chipset interface is created.
    Pci()->TakeLog();
    const bool made = root->CreateChipsetInterface(CHIPSET_FLAG_REFRESH) == 1;
    // Reads are skipped. The texts are appended, so a second Scan on the same board adds to those
    // of the first.
    for (const auto& a : Pci()->TakeLog()) {
        if (!a.write) continue;
        char text[32];
        std::snprintf(text, sizeof text, "%02x:%02x.%x@%02X", a.at.bus, a.at.device, a.at.function, a.offset);
        writes_.push_back(text);
    }
    Pci()->SetLogging(false);
    // The pointer belongs to the root; the board only keeps it and never deletes it.
    chipset_ = made ? root->GetChipsetInterface() : nullptr;
    return chipset_;
}

CNorthBridge* Board::Main() const { return chipset_ ? chipset_->GetMainNorthBridge() : nullptr; }
CMemoryInfo* Board::Record() const { return chipset_ ? chipset_->GetMemoryInfo() : nullptr; }

// The width must be 1 to 4, the size of the buffer. Bytes that were not asked for stay 0. The top
// byte is widened to unsigned first, since shifting it as an int could run into the sign bit.
uint32_t Board::Config(const char* location, uint32_t reg, int width) const {
    uint8_t b[4] = {};
    Pci()->Peek(Location(location), reg, b, static_cast<size_t>(width));
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

void Board::SetConfig(const char* location, uint32_t reg, uint32_t value, int width) const {
    uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    Pci()->WriteConfig(Location(location), reg, b, static_cast<size_t>(width));
}

// Tokens are split at white space, so an expected value cannot contain a space. The output uses
// single spaces, and the expected text must do so too if the two are to compare equal.
std::string Fields(const std::string& expected, const CMemoryInfo& r, const CNorthBridge& b, const CCacheDescriptor* cache) {
    std::istringstream in(expected);
    std::string token, out;
    while (in >> token) {
        const size_t eq = token.find('=');
        const std::string key = token.substr(0, eq), want = eq == std::string::npos ? "" : token.substr(eq + 1);
        std::string got;
        auto integer = [&](int v) { got = std::to_string(v); };
        auto real = [&](float v) {
            char* end = nullptr;
            const double w = std::strtod(want.c_str(), &end);
            const bool number = end && *end == '\0' && !want.empty();
            // The tolerance is 1e-6, relative above 1 and absolute below. For "r=1.6666666" and a
            // float of 5/3 the difference is about 3e-8, so the expected text is returned
            // unchanged. Text that is not wholly a number never matches, and the value itself is
            // shown.
            got = number && std::fabs(w - v) <= 1e-6 * std::fmax(1.0, std::fabs(w)) ? want : FloatText(v);
        };
        if (key == "type") integer(r.memoryType);
        else if (key == "cl") real(r.casLatency);
        else if (key == "rcd") integer(r.rcd);
        else if (key == "rp") integer(r.rp);
        else if (key == "ras") integer(r.ras);
        else if (key == "rc") integer(r.rc);
        else if (key == "rfc") integer(r.rfc);
        else if (key == "idle") integer(r.idleTimer);
        else if (key == "cr") integer(r.commandRate);
        else if (key == "rb") integer(r.readBurst);
        else if (key == "wb") integer(r.writeBurst);
        else if (key == "ratio") got = r.ratioText;
        else if (key == "r") real(r.dramBusRatio);
        else if (key == "max") real(r.maxDRAMClock);
        else if (key == "ch") integer(r.channels);
        else if (key == "mode") integer(r.channelMode);
        else if (key == "ecc") got = r.eccText;
        else if (key == "ecce") integer(r.eccEnabled);
        else if (key == "eccr") integer(b.eccReported);
        else if (key == "model") got = b.model;
        else if (key == "step") got = b.revision;
        else if (key == "cache") integer(cache ? cache->size : -1);
        else if (key == "timing") integer(r.rdramTiming);
        else if (key == "delay") integer(r.rdramDelay);
        else if (key == "host") integer(b.hostClockCode);
        else if (key == "uncore") real(r.uncoreMultiplier);
        else if (key == "cmul") real(r.controllerMultiplier);
        else if (key == "cap") integer(b.eccCapable);
        else got = "?";
        // An unknown key has come out as "?" by now, so a misspelt field shows up as a mismatch
        // instead of being passed over.
        out += (out.empty() ? "" : " ") + key + "=" + got;
    }
    return out;
}

}  // namespace mctest
