// Every monitor dump of the test data whose chip has a Linux hwmon driver,
// read by the library as it finds the chip, compared reading by reading with
// what that driver's formula makes of the same register bytes. The formulas
// are written out here from the drivers' register facts (addresses, scales,
// counter clocks, offsets) and the chips' datasheets, applied to the bytes
// this test reads from the dump itself; none calls the library.
//
// A reading agrees when it is within 1 % (and 10 mV) of a voltage, 1 % (and
// 1 rpm) of a fan, or 1 degree C of a temperature: the library reads 8-bit
// bytes where several drivers add the extension bits of a 10- or 11-bit
// reading, and it keeps the chips' full-scale ratios such as 16 / 255 for
// 12 V at 192 counts. A scale wrong by a divider, a wrong nominal or a
// forgotten offset is far outside.
//
// The drivers give a pin's volts where the chip does not divide its inputs
// itself; the library gives the rail behind the board's divider. Those rows
// name the divider and multiply the driver's value by it. A reading the
// driver shows only in some configuration (a shared pin's mode) has a row
// that says when; the library must show it then and only then. Where the
// library reads otherwise than the driver, the row names the reason, which
// must call the difference arguable (a plain fault is mended, not listed),
// and the test checks that the difference is still there; a register the
// driver does not read at all has a row with the reason and no formula,
// and the test checks that it is still read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/core/sensor.h"
#include "tests/smbus/monitor_dumps.h"

namespace {

// ------------------------------------------------------------------ the dumps' bytes

std::string Text(const std::string& file) {
    std::ifstream in(monitordumps::Data(file), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The register bytes of a dump: its grids (banks) in file order, or the
// banks of a register text, or the keys of an SMC dump. A byte a dump does
// not show reads -1.
class Regs {
public:
    explicit Regs(const std::string& file) {
        const std::string text = Text(file);
        if (file.find(".pb.txt") != std::string::npos)
            ParseBanks(text);
        else if (file.rfind("smc/", 0) == 0)
            ParseKeys(text);
        else
            ParseGrids(text);
    }
    int operator()(int reg) const { return Bank(0, reg); }
    int Bank(int bank, int reg) const {
        if (bank < 0 || bank >= static_cast<int>(banks_.size())) return -1;
        const auto it = banks_[bank].find(reg);
        return it == banks_[bank].end() ? -1 : it->second;
    }
    // A little-endian or big-endian 16-bit pair.
    int Word(int low, int high, int bank = 0) const { return Bank(bank, high) << 8 | Bank(bank, low); }
    // An SMC key's bytes as one big-endian number, -1 when absent.
    int64_t Key(const std::string& key) const {
        const auto it = keys_.find(key);
        return it == keys_.end() ? -1 : it->second;
    }
    size_t Banks() const { return banks_.size(); }
    // A byte of bank 0 set otherwise: a twin of the dump.
    void Set(int reg, int value) {
        if (banks_.empty()) banks_.emplace_back();
        banks_[0][reg] = value;
    }

private:
    // Rows "NN: xx xx ..." (isadump, i2cdump); a row offset that does not
    // grow starts the next grid.
    void ParseGrids(const std::string& text) {
        static const std::regex row(R"(^\s*([0-9a-fA-F]{2,4}):((?:\s+(?:[0-9a-fA-F]{2}|XX))+))");
        std::istringstream in(text);
        int last = -1;
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, row)) continue;
            const int offset = std::stoi(m[1], nullptr, 16);
            if (offset <= last || banks_.empty()) banks_.emplace_back();
            last = offset;
            std::istringstream bytes(m[2].str());
            int i = 0;
            for (std::string b; bytes >> b; ++i)
                if (b != "XX") banks_.back()[offset + i] = std::stoi(b, nullptr, 16);
        }
    }
    // hm_data { key: BANK value { values { key: INDEX value: BYTE } ... } }
    void ParseBanks(const std::string& text) {
        static const std::regex bank(R"(hm_data\s*\{\s*key:\s*(\d+))");
        static const std::regex value(R"(values\s*\{\s*key:\s*(\d+)\s*value:\s*(\d+))");
        std::smatch m;
        std::string rest = text;
        while (std::regex_search(rest, m, bank)) {
            const int number = std::stoi(m[1]);
            rest = m.suffix();
            const size_t next = rest.find("hm_data");
            const std::string body = rest.substr(0, next);
            if (static_cast<int>(banks_.size()) <= number) banks_.resize(number + 1);
            for (std::sregex_iterator v(body.begin(), body.end(), value), end; v != end; ++v)
                banks_[number][std::stoi((*v)[1])] = std::stoi((*v)[2]);
        }
    }
    // [KEY ] type [ty  ] HEX len [ n] attr [AA] -> HEXBYTES
    void ParseKeys(const std::string& text) {
        static const std::regex line(R"(^\[(.{4})\].*-> ([0-9A-F]{2,16})\s*$)");
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) {
            std::smatch m;
            if (std::regex_search(l, m, line) && m[2].length() <= 8) keys_[m[1]] = std::stoll(m[2], nullptr, 16);
        }
    }

    std::vector<std::map<int, int>> banks_;
    std::map<std::string, int64_t> keys_;
};

// ------------------------------------------------------------------ the drivers' formulas

// Inputs the chip scales itself so that 192 counts are the nominal volts
// (lm85, lm87, asc7621, emc6w201, dme1737, adm1026, adt7475 in 8 bits).
double Nominal192(int byte, double nominal) { return byte * nominal / 192; }
double S8(int b) { return static_cast<int8_t>(b); }
// Period counts of a 90 kHz clock over one revolution, 16 bits; 0 and all
// ones are no reading.
double Tach90k(int count) { return count == 0 || count == 0xFFFF ? 0 : 5400000.0 / count; }
// Counts of a 22.5 kHz clock over two pulses, by a divisor (w83781d
// lineage: asb100, lm87, via686a); 0 and 255 are no reading.
double Count8(int count, int divisor) { return count == 0 || count == 255 ? 0 : 1350000.0 / (count * divisor); }

// The VIA 686A's thermistor curve on a ten-bit reading, in degrees C.
double Via686Temperature(int raw10) {
    const double x = raw10 / 4.0;
    return 10 * (1.625093e-10 * std::pow(x, 5) - 1.001632e-07 * std::pow(x, 4) + 2.457653e-05 * std::pow(x, 3) -
                 2.967619e-03 * x * x + 2.175144e-01 * x - 7.090067);
}
// An NCT7904 reading: high byte << 3 | bits 0-2 of the next register, bank 0.
int Nct7904(const Regs& r, int high) { return r(high) << 3 | (r(high + 1) & 7); }
double W83795Fan(int count) { return count == 0 || count == 0xFFF ? 0 : 1350000.0 / count; }
// DME1737 fans 1-4 (0x28-0x2F): the 90 kHz period, whatever their option
// registers (0x90 + n) say. The option's pulse-count mode (bit 5 clear: the
// count times 60 >> (option & 3)) is the driver's for fans 5 and 6 only,
// which none of these dumps has.
double Dme1737Fan(const Regs& r, int n) { return Tach90k(r.Word(0x28 + 2 * n, 0x29 + 2 * n)); }
// ADM1031 fan n (0x08 + n): 11.25 kHz over the count by the divisor of
// 0x20 + n bits 6-7. The driver shows 0 where the fan is not meant to turn:
// under automatic control (0x00 bit 7) while no temperature that drives it
// has reached its start (bits 3-7 of that channel's 0x24-0x26, 4 degrees a
// step), 0x00 bits 5-6 saying which drive it (0: remote n + 1 drives fan n,
// 1: remote 1 both, 2: remote 2 both, 3: any of the three both); under
// manual control while its duty nibble of 0x22 is 0.
double Adm1031Fan(const Regs& r, int n) {
    const auto started = [&](int channel) { return S8(r(0x0A + channel)) >= (r(0x24 + channel) >> 3) * 4; };
    bool turns = (r(0x22) >> 4 * n & 0x0F) != 0;
    if (r(0x00) & 0x80) {
        switch (r(0x00) >> 5 & 3) {
            case 0: turns = started(n + 1); break;
            case 1: turns = started(1); break;
            case 2: turns = started(2); break;
            default: turns = started(0) || started(1) || started(2); break;
        }
    }
    const int count = r(0x08 + n);
    return !turns || count == 0 ? 0 : 675000.0 / (count * (1 << (r(0x20 + n) >> 6)));
}
// The W83667HG's VIN6 and AUXTIN share a pin: bank 2 register 0x52 bit 0
// set stops the temperature and gives the pin to VIN6, clear keeps it
// AUXTIN's.
bool W83667HGPinIsVin6(const Regs& r) { return (r.Bank(2, 0x52) & 1) != 0; }
// An LPC47M1xx fan: the count from its preload, by the divisor exponent.
double Smsc47m1Fan(int count, int preload, int exponent) {
    return count <= preload || count == 255 ? 0 : 983040.0 / ((count - preload) << exponent);
}
double Fintek16(int count) { return count == 0 ? 0 : 1500000.0 / count; }
double Sp78(int64_t v) { return (static_cast<int16_t>(v) >> 6) * 0.25; }
// The W83627EHF line's 8-bit fan count over 1.35 MHz by a divisor exponent.
double Fan8(int count, int exponent) { return count == 0 || count == 255 ? 0 : 1350000.0 / (count << exponent); }

constexpr const char* kNct67xxBankSeven =
    "bank 7 register 0x20, which the driver reads for none of its temperatures (0x27, 0x150 and 0x670-0x67A by "
    "their source registers, the fan-control readings 0x73-0x7D and 0x4A0, the alternates 0x400-0x41A, "
    "0x490-0x496, 0x4A2, 0x4F4 and 0x4F5, the TSI words 0x409 and 0x40B); the library reads it as a "
    "whole-degree TMPIN3";

using Formula = double (*)(const Regs&);
struct Row {
    const char* label;
    Formula formula;             // null: the driver does not read the register (differs says which)
    double divider = 1;          // the board's divider behind a pin-volts driver value
    const char* differs = nullptr;  // why the library reads otherwise
    // Whether the driver shows the reading on this dump; null: always.
    bool (*shown)(const Regs&) = nullptr;
};
struct DumpRow {
    const char* file;
    const char* driver;
    std::vector<Row> rows;
    const char* notCompared = nullptr;  // why no reading is compared
};

#define R [](const Regs& r) -> double

std::vector<Row> W83667HGRows(bool auxFan) {
    std::vector<Row> rows = {
        {"CPU VCORE", R { return r(0x20) * 0.008; }},
        {"VIN1", R { return r(0x21) * 0.008; }},
        {"AVCC", R { return r(0x22) * 0.016; }},
        {"+3.3V", R { return r(0x23) * 0.016; }},
        {"+12V", R { return r(0x24) * 0.008; }, 697.0 / 100},
        {"VIN6", R { return r(0x26) * 0.008; }, 1, nullptr, W83667HGPinIsVin6},
        {"SYSTIN", R { return S8(r(0x27)); }},
        {"CPUTIN", R { return S8(r.Bank(1, 0x50)) + (r.Bank(1, 0x51) >> 7) * 0.5; }},
        {"AUXTIN", R { return S8(r.Bank(2, 0x50)) + (r.Bank(2, 0x51) >> 7) * 0.5; }, 1, nullptr,
         [](const Regs& r) { return !W83667HGPinIsVin6(r); }},
        {"SYSFANIN", R { return Fan8(r(0x28), (r(0x47) >> 4 & 3) | (r(0x5D) >> 3 & 4)); }},
        {"CPUFANIN0", R { return Fan8(r(0x29), (r(0x47) >> 6 & 3) | (r(0x5D) >> 4 & 4)); }},
    };
    if (auxFan) rows.push_back({"AUXFANIN1", R { return Fan8(r(0x3F), (r(0x59) & 3) | (r(0x4C) >> 5 & 4)); }});
    return rows;
}

// NCT6798 and NCT6799 (scale_in_6798): bank 4 0x80 + n and, on the
// NCT6799, 0x70 and 0x71 are the inputs in pin order, 8 mV a count, doubled
// on AVSB, 3VCC, 3VSB, VBAT, VTT, VIN5, VIN6 and VHIF.
double Nct6798In(const Regs& r, int reg, int factor) { return r.Bank(4, reg) * 0.008 * factor; }
// A temperature source's alternate register, bank 4 0x90 + source - 1 for
// SYSTIN (1) to AUXTIN4 (7): a byte of whole degrees.
double Nct6798Alternate(const Regs& r, int source) { return S8(r.Bank(4, 0x90 + source - 1)); }

// The LM87's channel register (0x16) gives the pins of two uses: bit 2 the
// +2.5V and VCCP2 pins to a second diode (temp3 at 0x20), bits 0 and 1 the
// fan pins to AIN1 and AIN2 (1.875 V at 192), bit 3 the Vcc input 5 V
// instead of 3.3 V. Nominals 2.5, 2.7, Vcc, 5, 12 and 2.7 V at 192;
// temperature 1 internal (0x27), 2 external (0x26), 3 the second diode,
// which the driver marks faulty while 0x42 bit 7 is set (sensors prints
// FAULT for it, no reading). Fans by the divisors of 0x47 bits 4-5 and 6-7;
// a fan the driver shows standing (a count of 0 or 0xFF, 0 rpm) is no
// reading the library is held to show: it leaves out a fan it has never
// seen turn, as on every chip.
bool Lm87Channel(const Regs& r, int mask, int value) { return (r(0x16) & mask) == value; }
std::vector<Row> LM87Rows() {
    using Shown = bool (*)(const Regs&);
    const Shown inputPins = [](const Regs& r) { return Lm87Channel(r, 0x04, 0); };
    return {
        {"+2.5V", R { return Nominal192(r(0x20), 2.5); }, 1, nullptr, inputPins},
        {"CPU VCORE", R { return Nominal192(r(0x21), 2.7); }},
        {"ATX +3.3V", R { return Nominal192(r(0x22), 3.3); }, 1, nullptr,
         [](const Regs& r) { return Lm87Channel(r, 0x08, 0); }},
        {"VCC +5V", R { return Nominal192(r(0x22), 5.0); }, 1, nullptr,
         [](const Regs& r) { return Lm87Channel(r, 0x08, 0x08); }},
        {"ATX +5V", R { return Nominal192(r(0x23), 5.0); }},
        {"ATX +12V", R { return Nominal192(r(0x24), 12.0); }},
        {"VCCP2", R { return Nominal192(r(0x25), 2.7); }, 1, nullptr, inputPins},
        {"AIN1", R { return Nominal192(r(0x28), 1.875); }, 1, nullptr,
         [](const Regs& r) { return Lm87Channel(r, 0x01, 0x01); }},
        {"AIN2", R { return Nominal192(r(0x29), 1.875); }, 1, nullptr,
         [](const Regs& r) { return Lm87Channel(r, 0x02, 0x02); }},
        {"External", R { return S8(r(0x26)); }},
        {"Internal", R { return S8(r(0x27)); }},
        {"External 2", R { return S8(r(0x20)); }, 1, nullptr,
         [](const Regs& r) { return Lm87Channel(r, 0x04, 0x04) && !(r(0x42) & 0x80); }},
        {"FANIN0", R { return Count8(r(0x28), 1 << (r(0x47) >> 4 & 3)); }, 1, nullptr,
         [](const Regs& r) { return Lm87Channel(r, 0x01, 0) && Count8(r(0x28), 1) != 0; }},
        {"FANIN1", R { return Count8(r(0x29), 1 << (r(0x47) >> 6 & 3)); }, 1, nullptr,
         [](const Regs& r) { return Lm87Channel(r, 0x02, 0) && Count8(r(0x29), 1) != 0; }},
    };
}

const std::vector<DumpRow>& Table() {
    static const std::vector<DumpRow> table = {
        // ---------------------------------------------------------------- adm1031
        // Temperatures 0x0A-0x0C, whole degrees (0x06 adds eighths); fans
        // as Adm1031Fan reads them. The dump's chip is under automatic
        // control (0x00 = 0x91: remote 1 drives fan 1, remote 2 fan 2) at 28
        // and 25 degrees against a start of 48 (0x25 = 0x26 = 0x61): both
        // fans stand, their counts pegged at 0xFF.
        {"hwmon/adm1031.dump", "adm1031",
         {{"Local", R { return S8(r(0x0A)); }},
          {"Remote 1", R { return S8(r(0x0B)); }},
          {"Remote 2", R { return S8(r(0x0C)); }},
          {"FANIN0", R { return Adm1031Fan(r, 0); }},
          {"FANIN1", R { return Adm1031Fan(r, 1); }}}},
        // ---------------------------------------------------------------- lm90
        // Extended range (0x03 bit 2): offset binary, 64 degrees below 0.
        {"hwmon/adt7461.dump", "lm90",
         {{"Local", R { return r(0x00) - 64; }}, {"External", R { return r(0x01) - 64 + (r(0x10) >> 5) * 0.125; }}}},
        {"hwmon/max6648.dump", "lm90",
         {{"Local", R { return r(0x00); }}, {"Remote", R { return r(0x01) + (r(0x10) >> 5) * 0.125; }}}},
        // ---------------------------------------------------------------- adt7475
        // Ten-bit inputs (byte << 2 and two bits of 0x76/0x77) through the
        // attenuators of the datasheet: in = reg x (r1 + r2) x 2.25 V / (r2 x 1024).
        // Temperatures by 0x7C bit 0: two's complement or offset binary.
        {"hwmon/adt7475.dump", "adt7475",
         {{"+3.3V", R { return ((r(0x22) << 2) | (r(0x76) >> 4 & 3)) * (68 + 71) * 2.25 / (71 * 1024); }},
          {"Local", R { return r(0x7C) & 1 ? S8(r(0x26)) : r(0x26) - 64; }},
          {"PWM1", R { return r(0x30) * 100.0 / 255; }},
          {"PWM2", R { return r(0x31) * 100.0 / 255; }},
          {"PWM3", R { return r(0x32) * 100.0 / 255; }}}},
        {"hwmon/adt7490.dump", "adt7475",
         {{"+2.5V", R { return (r(0x20) << 2) * (45 + 94) * 2.25 / (94 * 1024); }},
          {"CPU VCORE", R { return (r(0x21) << 2) * (175 + 525) * 2.25 / (525 * 1024); }},
          {"ATX +3.3V", R { return (r(0x22) << 2) * (68 + 71) * 2.25 / (71 * 1024); }},
          {"ATX +5V", R { return (r(0x23) << 2) * (93 + 47) * 2.25 / (47 * 1024); }},
          {"ATX +12V", R { return (r(0x24) << 2) * (120 + 20) * 2.25 / (20 * 1024); }, 1,
           "arguable: read at 16 / 255 (12 V at 192 counts, the nominal at 3/4 of the scale as on every input of "
           "the chip) where the driver scales by the attenuator's resistor pair (120k over 20k against 2.25 V), "
           "which puts 11.81 V at 192: 12.24 V against 12.00 V, 2 % apart"},
          {"Local", R { return r(0x7C) & 1 ? S8(r(0x26)) : r(0x26) - 64; }},
          {"Remote 2", R { return r(0x7C) & 1 ? S8(r(0x27)) : r(0x27) - 64; }},
          {"FANIN0", R { return Tach90k(r.Word(0x28, 0x29)); }},
          {"FANIN1", R { return Tach90k(r.Word(0x2A, 0x2B)); }},
          {"FANIN2", R { return Tach90k(r.Word(0x2C, 0x2D)); }},
          {"FANIN3", R { return Tach90k(r.Word(0x2E, 0x2F)); }}}},
        // ---------------------------------------------------------------- asb100
        // Volts at the pin, 16 mV a count; fans by the divisors of 0x47 bits
        // 4-5, 6-7 and 0x4B bits 6-7; temperature 1 whole degrees at 0x27,
        // temperature 2 an LM75 word at 0x150 of bank 1 (half degrees).
        {"hwmon/asb100.dump", "asb100",
         {{"CPU VCore", R { return r(0x20) * 0.016; }},
          {"AUX", R { return r(0x21) * 0.016; }},
          {"+3.3V", R { return r(0x22) * 0.016; }},
          {"+5V", R { return r(0x23) * 0.016; }, 1.68},
          {"+12V", R { return r(0x24) * 0.016; }, 3.8},
          {"-12V", R { return r(0x25) * 0.016; }, -4.0},
          {"-5V", R { return r(0x26) * 0.016; }, -1.505},
          {"TMPIN0", R { return S8(r(0x27)); }},
          {"TMPIN1", R { return S8(r.Bank(1, 0x50)) + (r.Bank(1, 0x51) >> 7) * 0.5; }},
          {"FANIN0", R { return Count8(r(0x28), 1 << (r(0x47) >> 4 & 3)); }},
          {"FANIN1", R { return Count8(r(0x29), 1 << (r(0x47) >> 6 & 3)); }},
          {"FANIN2", R { return Count8(r(0x2A), 1 << (r(0x4B) >> 6 & 3)); }}}},
        // ---------------------------------------------------------------- asc7621
        // Nominals 2.5, 2.25, 3.3, 5 and 12 V at 192; fans 16-bit counts of
        // 90 kHz, high byte at the odd register.
        {"hwmon/asc7621a.dump", "asc7621",
         {{"+2.5V", R { return Nominal192(r(0x20), 2.5); }},
          {"CPU VCORE", R { return Nominal192(r(0x21), 2.25); }},
          {"ATX +3.3V", R { return Nominal192(r(0x22), 3.3); }},
          {"ATX +5V", R { return Nominal192(r(0x23), 5.0); }},
          {"ATX +12V", R { return Nominal192(r(0x24), 12.0); }},
          {"Zone 1", R { return S8(r(0x25)); }},
          {"Zone 2", R { return S8(r(0x26)); }},
          {"Zone 3", R { return S8(r(0x27)); }},
          {"Zone 4", R { return S8(r(0x33)); }},
          {"FANIN0", R { return Tach90k(r.Word(0x28, 0x29)); }},
          {"FANIN1", R { return Tach90k(r.Word(0x2A, 0x2B)); }},
          {"FANIN2", R { return Tach90k(r.Word(0x2C, 0x2D)); }}}},
        // ---------------------------------------------------------------- dme1737
        // Nominals 5, 2.25, 3.3, 5 and 12 V at 192; temperatures 0x25-0x27
        // two's complement; fans as Dme1737Fan reads them.
        {"hwmon/dmc1737-rev-8a.dump", "dme1737",
         {{"CPU VCORE", R { return Nominal192(r(0x21), 2.25); }},
          {"ATX +3.3V", R { return Nominal192(r(0x22), 3.3); }},
          {"ATX +5V", R { return Nominal192(r(0x23), 5.0); }},
          {"ATX +12V", R { return Nominal192(r(0x24), 12.0); }},
          {"Internal", R { return S8(r(0x26)); }},
          {"Diode 2", R { return S8(r(0x27)); }},
          {"FANIN0", R { return Dme1737Fan(r, 0); }}}},
        {"hwmon/dme1737.dump", "dme1737",
         {{"+5VTR", R { return Nominal192(r(0x20), 5.0); }},
          {"CPU VCORE", R { return Nominal192(r(0x21), 2.25); }},
          {"ATX +3.3V", R { return Nominal192(r(0x22), 3.3); }},
          {"ATX +5V", R { return Nominal192(r(0x23), 5.0); }},
          {"ATX +12V", R { return Nominal192(r(0x24), 12.0); }},
          {"Diode 1", R { return S8(r(0x25)); }},
          {"Internal", R { return S8(r(0x26)); }},
          {"Diode 2", R { return S8(r(0x27)); }},
          {"FANIN0", R { return Dme1737Fan(r, 0); }},
          {"FANIN1", R { return Dme1737Fan(r, 1); }},
          {"FANIN2", R { return Dme1737Fan(r, 2); }},
          {"FANIN3", R { return Dme1737Fan(r, 3); }}}},
        // The SCH5027's inputs 3 and 4 are 1.125 V inputs.
        {"hwmon/sch5027.dump", "dme1737",
         {{"+5VTR", R { return Nominal192(r(0x20), 5.0); }},
          {"CPU VCORE", R { return Nominal192(r(0x21), 2.25); }},
          {"ATX +3.3V", R { return Nominal192(r(0x22), 3.3); }},
          {"V2_IN", R { return Nominal192(r(0x23), 1.125); }},
          {"V1_IN", R { return Nominal192(r(0x24), 1.125); }},
          {"Diode 1", R { return S8(r(0x25)); }},
          {"Internal", R { return S8(r(0x26)); }},
          {"Diode 2", R { return S8(r(0x27)); }},
          {"FANIN0", R { return Dme1737Fan(r, 0); }}}},
        // ---------------------------------------------------------------- lm85
        // EMC6D102/EMC6D103: nominals 2.5, 2.25, 3.3, 5 and 12 V at 192.
        {"hwmon/emc6d102.dump", "lm85",
         // "+1.5V" names the board's rail on the 2.5 V input; the scale is the driver's.
         {{"+1.5V", R { return Nominal192(r(0x20), 2.5); }},
          {"CPU VCORE", R { return Nominal192(r(0x21), 2.25); }},
          {"ATX +3.3V", R { return Nominal192(r(0x22), 3.3); }},
          {"ATX +5V", R { return Nominal192(r(0x23), 5.0); }},
          {"ATX +12V", R { return Nominal192(r(0x24), 12.0); }},
          {"Diode 1", R { return S8(r(0x25)); }},
          {"Internal", R { return S8(r(0x26)); }},
          {"Diode 2", R { return S8(r(0x27)); }},
          {"FANIN0", R { return Tach90k(r.Word(0x28, 0x29)); }},
          {"FANIN2", R { return Tach90k(r.Word(0x2C, 0x2D)); }},
          {"FANIN3", R { return Tach90k(r.Word(0x2E, 0x2F)); }}}},
        {"hwmon/emc6d103-0x2e.dump", "lm85",
         {{"+1.5V", R { return Nominal192(r(0x20), 2.5); }},
          {"CPU VCORE", R { return Nominal192(r(0x21), 2.25); }},
          {"ATX +3.3V", R { return Nominal192(r(0x22), 3.3); }},
          {"ATX +5V", R { return Nominal192(r(0x23), 5.0); }},
          {"ATX +12V", R { return Nominal192(r(0x24), 12.0); }},
          {"Diode 1", R { return S8(r(0x25)); }},
          {"Internal", R { return S8(r(0x26)); }},
          {"Diode 2", R { return S8(r(0x27)); }},
          {"FANIN0", R { return Tach90k(r.Word(0x28, 0x29)); }},
          {"FANIN1", R { return Tach90k(r.Word(0x2A, 0x2B)); }}}},
        // ---------------------------------------------------------------- emc6w201
        // Nominals 2.5, 1.5, 3.3, 5, 1.5 and 1.5 V at 192; temperatures
        // 0x26-0x2B; fans 0x2C-0x35.
        {"hwmon/emc6w201.dump", "emc6w201",
         {{"AUX", R { return Nominal192(r(0x20), 2.5); }},
          {"CPU VCORE", R { return Nominal192(r(0x21), 1.5); }},
          {"ATX +3.3V", R { return Nominal192(r(0x22), 3.3); }},
          {"ATX +5V", R { return Nominal192(r(0x23), 5.0); }},
          {"VIN4", R { return Nominal192(r(0x24), 1.5); }},
          {"VIN5", R { return Nominal192(r(0x25), 1.5); }},
          {"Remote Diode 1", R { return S8(r(0x26)); }},
          {"Remote Diode 2", R { return S8(r(0x27)); }},
          {"Remote Diode 3", R { return S8(r(0x28)); }},
          {"Remote Diode 4", R { return S8(r(0x29)); }},
          {"Remote Diode 5", R { return S8(r(0x2A)); }},
          {"Ambient", R { return S8(r(0x2B)); }},
          {"FANIN0", R { return Tach90k(r.Word(0x2C, 0x2D)); }},
          {"FANIN1", R { return Tach90k(r.Word(0x2E, 0x2F)); }},
          {"FANIN2", R { return Tach90k(r.Word(0x30, 0x31)); }}}},
        // ---------------------------------------------------------------- lm63
        // Local 0x00 whole degrees; remote 0x01/0x10 eleven bits plus the
        // signed offset 0x11/0x12.
        {"hwmon/lm63.dump", "lm63",
         {{"Local", R { return S8(r(0x00)); }},
          {"Remote", R {
               return static_cast<int16_t>(r(0x01) << 8 | r(0x10)) / 32 * 0.125 +
                      static_cast<int16_t>(r(0x11) << 8 | r(0x12)) / 32 * 0.125;
           }}}},
        // ---------------------------------------------------------------- lm87
        // By the channel register (LM87Rows).
        {"hwmon/lm87.dump", "lm87", LM87Rows()},
        // ---------------------------------------------------------------- adm1021
        {"hwmon/max1617-0x18.dump", "adm1021", {},
         "the MAX1617 has no identification register: the library finds no chip, where the driver is told "
         "one is there"},
        {"hwmon/max1617a.dump", "adm1021", {}, "the library makes a plain monitor of its id, without sensors"},
        // ---------------------------------------------------------------- smsc47m1
        // Fan n: 983040 / ((count - preload) x divisor), the divisors in
        // 0x58 bits 4-5 and 6-7, the preloads 0x5B and 0x5C; a count at or
        // below its preload, or 255, is 0.
        {"hwmon/smsc47m1.dump", "smsc47m1",
         {{"FANIN0", R { return Smsc47m1Fan(r(0x59), r(0x5B), r(0x58) >> 4 & 3); }},
          {"FANIN1", R { return Smsc47m1Fan(r(0x5A), r(0x5C), r(0x58) >> 6 & 3); }}}},
        // ---------------------------------------------------------------- f71805f
        // 8 mV a count at the pin; temperatures whole degrees; fans a 12-bit
        // period of 1.5 MHz, 0x0FFF none.
        {"hwmon/f71872f-hwm.dump", "f71805f",
         {{"+3.3V", R { return r(0x10) * 0.008; }, 2},
          {"VIN1", R { return r(0x11) * 0.008; }},
          {"VIN2", R { return r(0x12) * 0.008; }, 2},
          {"VIN3", R { return r(0x13) * 0.008; }, 1.47},
          {"+12V", R { return r(0x15) * 0.008; }, 11},
          {"VIN6", R { return r(0x16) * 0.008; }},
          {"CPU VCORE", R { return r(0x17) * 0.008; }},
          {"VSB3V", R { return r(0x19) * 0.008; }, 2},
          {"VBAT", R { return r(0x1A) * 0.008; }, 2},
          {"TMPIN0", R { return r(0x1B); }},
          {"TMPIN1", R { return r(0x1C); }},
          {"TMPIN2", R { return r(0x1D); }},
          {"FANIN0", R {
               const int c = r.Word(0x21, 0x20) & 0x0FFF;
               return c == 0 || c == 0x0FFF ? 0 : 1500000.0 / c;
           }}}},
        // ---------------------------------------------------------------- via686a
        // Inputs through the chip's own transfer, (25 x byte + 133) / k mV
        // with k 2.1024, 2.1024, 1.5737, 1.0108 and 0.41714 for the 12 V
        // input; fans 0x29/0x2A by the divisors of 0x47 bits 4-5 and
        // 6-7; temperatures ten bits (0x20, 0x21, 0x1F and two bits of
        // 0x4B/0x49) on the maker's curve, the fifth-order fit of which the
        // driver's table holds the values.
        {"hwmon/via686a-i2c-1.dump", "via686a",
         {{"TMPIN0", R { return Via686Temperature(r(0x20) << 2 | (r(0x4B) >> 6 & 3)); }},
          {"TMPIN1", R { return Via686Temperature(r(0x21) << 2 | (r(0x49) >> 4 & 3)); }},
          {"TMPIN2", R { return Via686Temperature(r(0x1F) << 2 | (r(0x49) >> 6 & 3)); }},
          {"CPU VCore", R { return (25.0 * r(0x22) + 133) / 2.1024 / 1000; }},
          {"AUX", R { return (25.0 * r(0x23) + 133) / 2.1024 / 1000; }},
          {"+3.3V", R { return (25.0 * r(0x24) + 133) / 1.5737 / 1000; }},
          {"+5V", R { return (25.0 * r(0x25) + 133) / 1.0108 / 1000; }},
          {"+12V", R { return (25.0 * r(0x26) + 133) / 0.41714 / 1000; }},
          {"FANIN0", R { return Count8(r(0x29), 1 << (r(0x47) >> 4 & 3)); }},
          {"FANIN1", R { return Count8(r(0x2A), 1 << (r(0x47) >> 6 & 3)); }}}},
        // ---------------------------------------------------------------- nct7802
        // Ten-bit inputs (the byte and 0x0F bits 6-7), 4 mV a count on VCC
        // (0x09), 2 mV on the others (0x0A, 0x0C-0x0E); temperatures whole
        // degrees with eighths in 0x05 (remote diode 1 at 0x01), local 0x04.
        // Register 0x22 puts remote pin 1 in diode mode: no VIN2 (0x0C).
        {"hwmon/nct7802y.dump", "nct7802",
         {{"VCC", R { return (r(0x09) << 2 | r(0x0F) >> 6) * 0.004; }},
          {"VCORE", R { return (r(0x0A) << 2 | r(0x0F) >> 6) * 0.002; }},
          {"VIN3", R { return (r(0x0D) << 2 | r(0x0F) >> 6) * 0.002; }},
          {"VIN4", R { return (r(0x0E) << 2 | r(0x0F) >> 6) * 0.002; }},
          {"TMPIN0", R { return static_cast<int16_t>(r(0x01) << 8 | (r(0x05) & 0xE0)) / 32 * 0.125; }},
          {"Local", R { return S8(r(0x04)); }}}},
        // ---------------------------------------------------------------- nct7904
        // Bank 0: eleven-bit inputs (high byte << 3 | low bits 0-2) from
        // 0x40, two registers an input, 2 mV a count, 6 mV on 3VDD (0x5C),
        // VBAT (0x5E) and 3VSB (0x60); the processor's temperature at 0xA0,
        // eleven bits signed, eighths of a degree. The enable mask 0x20-0x22
        // leaves VSEN1 (0x40) off.
        {"hwmon/nct7904d.dump", "nct7904",
         {{"VIN6", R { return Nct7904(r, 0x4C) * 0.002; }},
          {"VIN8", R { return Nct7904(r, 0x50) * 0.002; }},
          {"VIN10", R { return Nct7904(r, 0x54) * 0.002; }},
          {"VIN12", R { return Nct7904(r, 0x58) * 0.002; }},
          {"3VDD", R { return Nct7904(r, 0x5C) * 0.006; }},
          {"VBAT", R { return Nct7904(r, 0x5E) * 0.006; }},
          {"3VSB", R { return Nct7904(r, 0x60) * 0.006; }},
          {"CPU0", R { return ((Nct7904(r, 0xA0) ^ 0x400) - 0x400) * 0.125; }}}},
        // ---------------------------------------------------------------- w83795
        // Bank 0: ten-bit inputs (the byte at 0x10 + n and 0x3C bits 6-7), 2
        // mV a count, 6 mV on 3VDD, 3VSB and VBAT (0x1C-0x1E); the processor's
        // temperature 0x26 whole degrees; fans twelve bits (the byte at 0x2E +
        // n and 0x3C bits 4-7) of 1.35 MHz.
        {"hwmon/w83795adg.dump", "w83795",
         {{"CPU VCore", R { return (r(0x10) << 2 | r(0x3C) >> 6) * 0.002; }},
          {"VIN1", R { return (r(0x11) << 2 | r(0x3C) >> 6) * 0.002; }},
          {"VIN2", R { return (r(0x12) << 2 | r(0x3C) >> 6) * 0.002; }},
          {"VIN3", R { return (r(0x13) << 2 | r(0x3C) >> 6) * 0.002; }},
          {"VIN5", R { return (r(0x15) << 2 | r(0x3C) >> 6) * 0.002; }},
          {"VIN6", R { return (r(0x16) << 2 | r(0x3C) >> 6) * 0.002; }},
          {"VIN7", R { return (r(0x17) << 2 | r(0x3C) >> 6) * 0.002; }},
          {"VTT", R { return (r(0x1B) << 2 | r(0x3C) >> 6) * 0.002; }},
          {"3VDD", R { return (r(0x1C) << 2 | r(0x3C) >> 6) * 0.006; }},
          {"3VSB", R { return (r(0x1D) << 2 | r(0x3C) >> 6) * 0.006; }},
          {"VBAT", R { return (r(0x1E) << 2 | r(0x3C) >> 6) * 0.006; }},
          {"DTS1", R { return S8(r(0x26)); }},
          {"FANIN0", R { return W83795Fan(r(0x2E) << 4 | r(0x3C) >> 4); }},
          {"FANIN4", R { return W83795Fan(r(0x32) << 4 | r(0x3C) >> 4); }}}},
        // ---------------------------------------------------------------- f71882fg
        // 8 mV a count at the pin (0x20 + n); temperatures whole degrees at
        // 0x72, 0x74 (0x70 + 2n from 1; the F8000 from 0); fans a 16-bit
        // period of 1.5 MHz at 0xA0 + 16n, high byte first; duties at 0xA3 + 16n.
        {"hwmon/f71882fg-hwm.dump", "f71882fg",
         {{"+3.3V", R { return r(0x20) * 0.008; }, 2},
          {"CPU VCORE", R { return r(0x21) * 0.008; }},
          {"VIN2", R { return r(0x22) * 0.008; }, 2},
          {"VIN3", R { return r(0x23) * 0.008; }, 1.47},
          {"+5V", R { return r(0x24) * 0.008; }, 247.0 / 47},
          {"+12V", R { return r(0x25) * 0.008; }, 11},
          {"VIN6", R { return r(0x26) * 0.008; }, 2},
          {"VSB3V", R { return r(0x27) * 0.008; }, 2},
          {"VBAT", R { return r(0x28) * 0.008; }, 2},
          {"TMPIN0", R { return r(0x72); }},
          {"TMPIN1", R { return r(0x74); }},
          {"FANIN0", R { return Fintek16(r.Word(0xA1, 0xA0)); }},
          {"FANIN1", R { return Fintek16(r.Word(0xB1, 0xB0)); }},
          {"FANIN2", R { return Fintek16(r.Word(0xC1, 0xC0)); }},
          {"CPU", R { return r(0xA3) * 100.0 / 255; }},
          {"System Fan 1", R { return r(0xB3) * 100.0 / 255; }},
          {"System Fan 2", R { return r(0xC3) * 100.0 / 255; }},
          {"System Fan 3", R { return r(0xD3) * 100.0 / 255; }}}},
        {"hwmon/f8000-hwm.dump", "f71882fg",
         {{"VIN0", R { return r(0x20) * 0.008; }},
          {"VIN1", R { return r(0x21) * 0.008; }},
          {"VIN2", R { return r(0x22) * 0.008; }},
          {"TMPIN0", R { return r(0x70); }},
          {"TMPIN1", R { return r(0x72); }},
          {"TMPIN2", R { return r(0x74); }},
          {"FANIN0", R { return Fintek16(r.Word(0xA1, 0xA0)); }},
          {"FANIN1", R { return Fintek16(r.Word(0xB1, 0xB0)); }}}},
        // ---------------------------------------------------------------- w83627ehf
        // W83667HG, bank 0: 8 mV a count, inputs 2 (AVCC) and 3 (3VCC)
        // halved inside the chip; VIN6 (0x26) only where its pin is not
        // AUXTIN's (W83667HGPinIsVin6; on both dumps it is AUXTIN's);
        // SYSTIN 0x27 whole degrees, CPUTIN and AUXTIN words at 0x50 of
        // banks 1 and 2 (half degrees); fans 0x28, 0x29 and 0x3F, 1.35 MHz
        // over the divisor whose bits are spread over 0x47, 0x4B, 0x5D, 0x59
        // and 0x4C.
        {"superio/w83667hg_p5q.pb.txt", "w83627ehf", W83667HGRows(false)},  // 0x3F reads 0xFF: no fan
        {"superio/w83667hg_p6t_se.pb.txt", "w83627ehf", W83667HGRows(true)},
        // ---------------------------------------------------------------- nct6775
        // NCT6798 (chip id 0xD428-0xD42F) and NCT6799 (0xD800-0xD807): the
        // inputs as Nct6798In reads them (VBAT at 0x88 reads 0 on both: no
        // reading); SYSTIN 0x27 whole degrees, CPUTIN the word at 0x150 (bit
        // 7 of 0x151 the half degree); AUXTIN0 to AUXTIN2 and the SYSTIN and
        // CPUTIN diodes at their alternates 0x490-0x494; the TSI agent at
        // 0x409, a word of eighths from bit 5; fans the words at bank 4 0xC0
        // + 2n (0xCE for the seventh), the speed itself (fan_from_reg_rpm).
        {"superio/nct6796d.pb.txt", "nct6775",  // revision 0x2B: an NCT6798
         {{"CPU VCORE", R { return Nct6798In(r, 0x80, 1); }},
          {"VIN1", R { return Nct6798In(r, 0x81, 1); }},
          {"AVSB", R { return Nct6798In(r, 0x82, 2); }},
          {"3VCC", R { return Nct6798In(r, 0x83, 2); }},
          {"VIN0", R { return Nct6798In(r, 0x84, 1); }},
          {"VIN8", R { return Nct6798In(r, 0x85, 1); }},
          {"VIN4", R { return Nct6798In(r, 0x86, 1); }},
          {"3VSB", R { return Nct6798In(r, 0x87, 2); }},
          {"VTT", R { return Nct6798In(r, 0x89, 2); }},
          {"VIN5", R { return Nct6798In(r, 0x8A, 2); }},
          {"VIN6", R { return Nct6798In(r, 0x8B, 2); }},
          {"VIN2", R { return Nct6798In(r, 0x8C, 1); }},
          {"VIN3", R { return Nct6798In(r, 0x8D, 1); }},
          {"VIN7", R { return Nct6798In(r, 0x8E, 1); }},
          {"SYSTIN", R { return S8(r(0x27)); }},
          {"CPUTIN", R { return S8(r.Bank(1, 0x50)) + (r.Bank(1, 0x51) >> 7) * 0.5; }},
          {"AUXTIN0", R { return Nct6798Alternate(r, 3); }},
          {"AUXTIN1", R { return Nct6798Alternate(r, 4); }},
          {"TMPIN8", R { return Nct6798Alternate(r, 5); }},  // AUXTIN2
          {"TMPIN5", R { return Nct6798Alternate(r, 2); }},  // CPUTIN
          {"TMPIN6", R { return Nct6798Alternate(r, 1); }},  // SYSTIN
          {"TMPIN3", nullptr, 1, kNct67xxBankSeven},
          {"CPUFANIN", R { return r.Word(0xC3, 0xC2, 4); }},
          {"AUXFANIN0", R { return r.Word(0xC5, 0xC4, 4); }},
          {"AUXFANIN1", R { return r.Word(0xC7, 0xC6, 4); }},
          {"AUXFANIN2", R { return r.Word(0xC9, 0xC8, 4); }},
          {"AUXFANIN4", R { return r.Word(0xCF, 0xCE, 4); }}}},
        {"superio/nct6799d.pb.txt", "nct6775",
         {{"CPU VCORE", R { return Nct6798In(r, 0x80, 1); }},
          {"VIN1", R { return Nct6798In(r, 0x81, 1); }},
          {"AVSB", R { return Nct6798In(r, 0x82, 2); }},
          {"3VCC", R { return Nct6798In(r, 0x83, 2); }},
          {"VIN0", R { return Nct6798In(r, 0x84, 1); }},
          {"VIN8", R { return Nct6798In(r, 0x85, 1); }},
          {"VIN4", R { return Nct6798In(r, 0x86, 1); }},
          {"3VSB", R { return Nct6798In(r, 0x87, 2); }},
          {"VTT", R { return Nct6798In(r, 0x89, 2); }},
          {"VIN5", R { return Nct6798In(r, 0x8A, 2); }},
          {"VIN6", R { return Nct6798In(r, 0x8B, 2); }},
          {"VIN2", R { return Nct6798In(r, 0x8C, 1); }},
          {"VIN3", R { return Nct6798In(r, 0x8D, 1); }},
          {"VIN7", R { return Nct6798In(r, 0x8E, 1); }},
          {"VIN9", R { return Nct6798In(r, 0x8F, 1); }},
          {"VHIF", R { return Nct6798In(r, 0x70, 2); }},
          {"VIN10", R { return Nct6798In(r, 0x71, 1); }},
          {"SYSTIN", R { return S8(r(0x27)); }},
          {"CPUTIN", R { return S8(r.Bank(1, 0x50)) + (r.Bank(1, 0x51) >> 7) * 0.5; }},
          {"AUXTIN0", R { return Nct6798Alternate(r, 3); }},
          {"AUXTIN1", R { return Nct6798Alternate(r, 4); }},
          {"TMPIN8", R { return Nct6798Alternate(r, 5); }},  // AUXTIN2
          {"TMPIN5", R { return Nct6798Alternate(r, 2); }},  // CPUTIN
          {"TMPIN6", R { return Nct6798Alternate(r, 1); }},  // SYSTIN
          // The library reads the high byte alone: 27 against 27.5.
          {"TMPIN7", R { return (r.Word(0x0A, 0x09, 4) >> 5) * 0.125; }},
          {"TMPIN3", nullptr, 1, kNct67xxBankSeven},
          {"CPUFANIN", R { return r.Word(0xC3, 0xC2, 4); }}}},
        // ---------------------------------------------------------------- applesmc
        // sp78 temperatures (signed 8.8, the driver in quarter degrees), fpe2
        // fan speeds (14.2), the motion sensor's signed words.
        {"smc/MacBook7,1.txt", "applesmc",
         {{"TB0T", R { return Sp78(r.Key("TB0T")); }},
          {"TC0D", R { return Sp78(r.Key("TC0D")); }},
          {"TC0P", R { return Sp78(r.Key("TC0P")); }},
          {"TN0P", R { return Sp78(r.Key("TN0P")); }},
          {"Th1H", R { return Sp78(r.Key("Th1H")); }},
          {"Ts0P", R { return Sp78(r.Key("Ts0P")); }},
          {"Exhaust", R { return r.Key("F0Ac") >> 2; }},
          {"X", R { return static_cast<int16_t>(r.Key("MO_X")); }},
          {"Y", R { return static_cast<int16_t>(r.Key("MO_Y")); }},
          {"Z", R { return static_cast<int16_t>(r.Key("MO_Z")); }}}},
        {"smc/MacBookAir5,2.txt", "applesmc",
         {{"TB0T", R { return Sp78(r.Key("TB0T")); }},
          {"TC0D", R { return Sp78(r.Key("TC0D")); }},
          {"TC0P", R { return Sp78(r.Key("TC0P")); }},
          {"TM0P", R { return Sp78(r.Key("TM0P")); }},
          {"Th1H", R { return Sp78(r.Key("Th1H")); }},
          {"Ts0P", R { return Sp78(r.Key("Ts0P")); }},
          {"Exhaust", R { return r.Key("F0Ac") >> 2; }}}},
        {"smc/MacBookPro5,1.txt", "applesmc",
         {{"Mainboard", R { return Sp78(r.Key("TB0T")); }},
          {"CPU Diode", R { return Sp78(r.Key("TC0D")); }},
          {"CPU", R { return Sp78(r.Key("TC0P")); }},
          {"GPU Heatsink", R { return Sp78(r.Key("TG0H")); }},
          {"GPU", R { return Sp78(r.Key("TG0P")); }},
          {"Northbridge", R { return Sp78(r.Key("Tm0P")); }},
          {"Slot #0", R { return Sp78(r.Key("Ts0P")); }},
          {"Left side", R { return r.Key("F0Ac") >> 2; }},
          {"Right side", R { return r.Key("F1Ac") >> 2; }},
          {"X", R { return static_cast<int16_t>(r.Key("MO_X")); }},
          {"Y", R { return static_cast<int16_t>(r.Key("MO_Y")); }},
          {"Z", R { return static_cast<int16_t>(r.Key("MO_Z")); }}}},
        {"smc/Macmini7,1.txt", "applesmc",
         {{"TC0P", R { return Sp78(r.Key("TC0P")); }}, {"Exhaust", R { return r.Key("F0Ac") >> 2; }}}},
    };
    return table;
}

#undef R

// The monitor dumps that are not compared, and why.
const std::map<std::string, const char*> kNotCompared = {
    {"superio/it8655e_ec_0x295_bank4.isadump.txt", "the chip has no driver in the kernel (6.1)"},
    {"superio/it8665e_ec_0x295.isadump.txt", "the chip has no driver in the kernel (6.1)"},
};

bool Agrees(uint32_t sensorClass, double ours, double theirs) {
    switch (sensorClass & 0xF000) {
        case SENSOR_VOLTAGE: return std::fabs(ours - theirs) <= std::max(0.01 * std::fabs(theirs), 0.01);
        case SENSOR_TEMPERATURE: return std::fabs(ours - theirs) <= 1.0;
        default: return std::fabs(ours - theirs) <= std::max(0.01 * std::fabs(theirs), 1.0);
    }
}

struct Tally {
    int compared = 0, differing = 0, unread = 0;
};

// The readings of one dump's machine against its row's formulas on `regs`;
// the labels of the readings, by monitor.
std::set<std::string> Compare(const monitordumps::RailDump& dump, const DumpRow& row, const Regs& regs, Tally* tally) {
    std::string error;
    const monitordumps::Found found = monitordumps::Read(dump, &error);
    EXPECT_EQ(error, "");
    std::set<std::string> seen;
    for (const auto& [name, readings] : found)
        for (const monitordumps::Reading& reading : readings) {
            SCOPED_TRACE(name + " " + reading.label);
            const Row* expected = nullptr;
            // The SMC pads the fans' names with spaces.
            const std::string label = reading.label.substr(0, reading.label.find_last_not_of(' ') + 1);
            for (const Row& r : row.rows)
                if (label == r.label) expected = &r;
            if (!expected) {
                ADD_FAILURE() << "a reading the table does not compare: " << reading.value;
                continue;
            }
            seen.insert(label);
            if (expected->shown && !expected->shown(regs)) {
                ADD_FAILURE() << "a reading the driver does not show on this dump: " << reading.value;
                continue;
            }
            ++tally->compared;
            if (!expected->formula) {
                // Still read, and named: nothing of the driver's to compare with.
                ++tally->unread;
                EXPECT_NE(expected->differs, nullptr) << "a row without a formula names no reason";
                continue;
            }
            const double theirs = expected->formula(regs) * expected->divider;
            const bool agrees = Agrees(reading.sensorClass, reading.value, theirs);
            if (!agrees)
                std::printf("%s %s: ours %.4f, %s %.4f\n", dump.file.c_str(), label.c_str(), reading.value,
                            row.driver, theirs);
            if (expected->differs) {
                ++tally->differing;
                EXPECT_NE(std::string(expected->differs).find("arguable"), std::string::npos)
                    << "a named difference that its reason does not call arguable: " << expected->differs;
                EXPECT_FALSE(agrees) << "now agrees with the driver: " << expected->differs;
            } else {
                EXPECT_TRUE(agrees) << "ours " << reading.value << ", " << row.driver << " " << theirs;
            }
        }
    for (const Row& r : row.rows) {
        if (!r.shown || r.shown(regs)) {
            EXPECT_TRUE(seen.count(r.label)) << r.label << " is no longer read";
        }
    }
    if (row.notCompared) {
        EXPECT_TRUE(seen.empty()) << row.notCompared;
    }
    return seen;
}

TEST(KernelFormulas, EveryDumpReadsAsItsDriverReadsIt) {
    std::map<std::string, const DumpRow*> rows;
    for (const DumpRow& d : Table()) EXPECT_TRUE(rows.emplace(d.file, &d).second) << d.file << " has two rows";
    std::set<std::string> files;
    Tally tally;
    for (const monitordumps::RailDump& dump : monitordumps::Dumps()) {
        SCOPED_TRACE(dump.file);
        files.insert(dump.file);
        if (kNotCompared.count(dump.file)) continue;
        if (!rows.count(dump.file)) {
            ADD_FAILURE() << "no row for the dump";
            continue;
        }
        Compare(dump, *rows[dump.file], Regs(dump.file), &tally);
    }
    for (const auto& [file, row] : rows) EXPECT_TRUE(files.count(file)) << file << " is no monitor dump";
    for (const auto& [file, why] : kNotCompared) EXPECT_TRUE(files.count(file)) << file << " is no monitor dump";
    std::printf("%d readings compared, %d named as differing, %d of registers the driver does not read\n",
                tally.compared, tally.differing, tally.unread);
}

// Twins of lm87.dump whose channel register gives the pins of two uses to
// the other inputs, each pin given a byte a board wired that way would
// show (the dump's board has the second diode on the +2.5V and VCCP2 pins,
// so its 0x25 reads 0, and no fans; its 0x16 is bit 2 alone). Each reads
// as the driver reads it, showing the inputs listed.
struct LM87Twin {
    const char* what;
    std::map<int, int> registers;  // the bytes set otherwise
    std::set<std::string> shown;
};
const LM87Twin kLM87Twins[] = {
    {"as dumped: the second diode, open (0x20 = 0x80, 0x42 bit 7), no fans",
     {},
     {"CPU VCORE", "ATX +3.3V", "ATX +5V", "ATX +12V", "External", "Internal"}},
    {"bit 2 clear: the +2.5V and VCCP2 pins are inputs; fan 1 turns, fan 2 stands",
     {{0x16, 0x00}, {0x25, 0xB4}, {0x28, 0x96}},
     {"+2.5V", "CPU VCORE", "ATX +3.3V", "ATX +5V", "ATX +12V", "VCCP2", "External", "Internal", "FANIN0"}},
    {"bit 2 set, the second diode wired",
     {{0x20, 0x2D}, {0x42, 0x00}},
     {"CPU VCORE", "ATX +3.3V", "ATX +5V", "ATX +12V", "External", "Internal", "External 2"}},
    // Each of bits 0, 1 and 3 alone, so that a bit read for another fails.
    {"bit 0 alone: the FAN1 pin is AIN1; fan 2 turns",
     {{0x16, 0x01}, {0x25, 0xB4}, {0x28, 0x60}, {0x29, 0x96}},
     {"+2.5V", "CPU VCORE", "ATX +3.3V", "ATX +5V", "ATX +12V", "VCCP2", "AIN1", "External", "Internal", "FANIN1"}},
    {"bit 1 alone: the FAN2 pin is AIN2; fan 1 turns",
     {{0x16, 0x02}, {0x25, 0xB4}, {0x28, 0x96}, {0x29, 0xA0}},
     {"+2.5V", "CPU VCORE", "ATX +3.3V", "ATX +5V", "ATX +12V", "VCCP2", "AIN2", "External", "Internal", "FANIN0"}},
    {"bit 3 alone: the chip runs from 5 V; no fans",
     {{0x16, 0x08}, {0x25, 0xB4}},
     {"+2.5V", "CPU VCORE", "VCC +5V", "ATX +5V", "ATX +12V", "VCCP2", "External", "Internal"}},
    {"bits 0, 1 and 3 set: the fan pins are AIN1 and AIN2, the chip runs from 5 V",
     {{0x16, 0x0B}, {0x25, 0xB4}, {0x28, 0x60}, {0x29, 0xA0}},
     {"+2.5V", "CPU VCORE", "VCC +5V", "ATX +5V", "ATX +12V", "VCCP2", "AIN1", "AIN2", "External", "Internal"}},
};

TEST(KernelFormulas, LM87ReadsItsChannelRegisterAsTheDriverDoes) {
    const DumpRow* row = nullptr;
    for (const DumpRow& d : Table())
        if (std::string(d.file) == "hwmon/lm87.dump") row = &d;
    ASSERT_NE(row, nullptr);
    Tally tally;
    for (const LM87Twin& twin : kLM87Twins) {
        SCOPED_TRACE(twin.what);
        Regs regs(row->file);
        std::string overrides;
        for (const auto& [reg, value] : twin.registers) {
            regs.Set(reg, value);
            char entry[32];
            std::snprintf(entry, sizeof entry, "%s\"0x%02X\": \"0x%02X\"", overrides.empty() ? "" : ", ", reg, value);
            overrides += entry;
        }
        const monitordumps::RailDump dump{row->file, monitordumps::Rig::SMBus,
                                          R"({"address": "0x2E", "grid": ")" + monitordumps::Data(row->file) +
                                              R"(", "registers": {)" + overrides + "}}"};
        EXPECT_EQ(Compare(dump, *row, regs, &tally), twin.shown);
    }
}

}  // namespace
