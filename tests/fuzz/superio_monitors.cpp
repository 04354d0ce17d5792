// The monitors of the super-I/O chips with bank-switched register files (ITE
// IT87 family, Winbond and Nuvoton W836xx and NCT67xx, the Asus parts of
// that layout, the Nuvoton embedded-controller parts) on hostile register
// banks: the identification probes over the file, then the chip of the
// chosen row, each initialised, read three times and its fans driven.
//   byte 0     the row (the chip the scan reported)
//   8 bytes    the fan controls' duty and mode, two for each of four
//   32 bytes   registers whose reads fail (one bit each, in every bank)
//   256 bytes  the configuration registers of the chip's configuration mode
//   rest       the banks, 256 bytes each (bank 0 first, at most 16); a
//              register past the input reads 0xFF; the embedded-controller
//              parts read them as pages through their page ports
// The bank is what the chip's bank register selects (0x4E, or bits 5-7 of
// 0x06 on the banked ITE parts); the Winbond vendor registers 0x4F and 0xFE
// show bank 1's byte while bit 7 of 0x4E is set, as the chips' high-byte
// select does. No reading may become NaN, every sensor is of a class the
// chips have, and every pass ends.
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "sdk/core/codes.h"
#include "sdk/core/iospace.h"
#include "sdk/core/regspace.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hardware_monitor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

enum class Bank : uint8_t { None, Winbond, Ite };
enum class Probe : uint8_t { None, Winbond, Ite, NuvotonPmio };

struct Row {
    int vendor;
    int chipCode;   // sub-id << 16 | chip id
    Bank bank;
    Probe probe;
    bool configMode;  // the class takes the chip's configuration mode
};
constexpr int kW = 0x5CA3;
constexpr Row kRows[] = {
    // vendor  chip code   bank register  probe              configuration mode
    {0x90, 0x8603, Bank::None, Probe::Ite, true},
    {0x90, 0x8620, Bank::None, Probe::Ite, true},
    {0x90, 0x8628, Bank::None, Probe::Ite, true},
    {0x90, 0x8655, Bank::Ite, Probe::Ite, true},
    {0x90, 0x8665, Bank::Ite, Probe::Ite, true},
    {0x90, 0x8686, Bank::None, Probe::Ite, true},
    {0x90, 0x8688, Bank::None, Probe::Ite, true},
    {0x90, 0x8695, Bank::None, Probe::Ite, true},
    {0x90, 0x8705, Bank::None, Probe::Ite, true},
    {0x90, 0x8712, Bank::None, Probe::Ite, true},
    {0x90, 0x8716, Bank::None, Probe::Ite, true},
    {0x90, 0x8718, Bank::None, Probe::Ite, true},
    {0x90, 0x8721, Bank::None, Probe::Ite, true},
    {0x90, 0x8726, Bank::None, Probe::Ite, true},
    {0x90, 0x8728, Bank::None, Probe::Ite, true},
    {0x90, 0x128732, Bank::None, Probe::Ite, true},
    {0x90, 0x128772, Bank::None, Probe::Ite, true},
    {kW, 0x100000, Bank::Winbond, Probe::Winbond, false},
    {kW, 0x210052, Bank::Winbond, Probe::Winbond, false},
    {kW, 0x310000, Bank::Winbond, Probe::Winbond, false},
    {kW, 0x400000, Bank::Winbond, Probe::Winbond, false},
    {kW, 0x600060, Bank::Winbond, Probe::Winbond, false},
    {kW, 0x710000, Bank::Winbond, Probe::Winbond, false},
    {kW, 0x7A0000, Bank::Winbond, Probe::Winbond, false},
    {kW, 0x7B0000, Bank::Winbond, Probe::Winbond, false},
    {kW, 0x800070, Bank::Winbond, Probe::Winbond, false},
    {kW, 0x880088, Bank::Winbond, Probe::Winbond, false},
    {kW, 0x900082, Bank::Winbond, Probe::Winbond, false},
    {kW, 0xC100A0, Bank::Winbond, Probe::Winbond, false},
    {kW, 0xC100B4, Bank::Winbond, Probe::Winbond, false},
    {kW, 0xC100C4, Bank::Winbond, Probe::Winbond, false},
    {kW, 0xC100C5, Bank::Winbond, Probe::Winbond, false},
    {kW, 0xC100C8, Bank::Winbond, Probe::NuvotonPmio, false},
    {kW, 0xC100D3, Bank::Winbond, Probe::NuvotonPmio, false},
    {kW, 0xC100D4, Bank::Winbond, Probe::NuvotonPmio, false},
    {0x694, 0x380000, Bank::Winbond, Probe::Winbond, false},
    {0x12C3, 0x400000, Bank::Winbond, Probe::Winbond, false},
    {0x50, 0xC7, Bank::None, Probe::Winbond, true},
    {0x50, 0xD5, Bank::None, Probe::Winbond, true},
    {0x50, 0x1C8, Bank::Winbond, Probe::NuvotonPmio, false},
};
constexpr int kMaxBanks = 16;

struct File {
    const Row* row = nullptr;
    uint8_t unreadable[32] = {};
    const uint8_t* banks = nullptr;  // the input's bytes, kept for the call
    size_t bankBytes = 0;
    uint8_t bankRegister = 0;        // 0x4E or 0x06 as last written
    std::vector<std::pair<size_t, uint8_t>> written;  // by bank * 256 + register

    bool Readable(int reg) const { return !(unreadable[reg >> 3] >> (reg & 7) & 1); }
    int SelectedBank() const {
        if (row->bank == Bank::Ite) return bankRegister >> 5;
        if (row->bank == Bank::Winbond) return bankRegister & (kMaxBanks - 1);
        return 0;
    }
    bool IsBankRegister(int reg) const {
        return (row->bank == Bank::Winbond && reg == 0x4E) || (row->bank == Bank::Ite && reg == 0x06);
    }
    uint8_t Read(int reg) const {
        if (IsBankRegister(reg)) return bankRegister;
        int bank = SelectedBank();
        if (row->bank == Bank::Winbond && (reg == 0x4F || reg == 0xFE)) bank = bankRegister >> 7;
        const size_t at = static_cast<size_t>(bank) * 256 + static_cast<size_t>(reg);
        for (auto it = written.rbegin(); it != written.rend(); ++it)
            if (it->first == at) return it->second;
        return at < bankBytes ? banks[at] : 0xFF;
    }
    void Write(int reg, uint8_t value) {
        if (IsBankRegister(reg)) {
            bankRegister = value;
            return;
        }
        // A chip's few writable registers: a bounded log, newest first.
        if (written.size() < 512) written.emplace_back(static_cast<size_t>(SelectedBank()) * 256 + static_cast<size_t>(reg), value);
    }
};

// The chip's monitor registers as its LPC index/data pair shows them.
class BankedSpace : public CLPCRegisterSpace {
public:
    BankedSpace(File* f, CIOSpace* window) : CLPCRegisterSpace(window, 5, 6), f_(f) {}
    int Process(CIORequest* r) override {
        const int reg = r->index & 0xFF;
        if ((r->code & REQUEST_OPERATION_MASK) == REQUEST_WRITE) {
            f_->Write(reg, static_cast<uint8_t>(r->value));
            return 1;
        }
        if (!f_->Readable(reg)) return 0;
        r->value = f_->Read(reg);
        return 1;
    }

private:
    File* f_;
};

// The embedded-controller parts' page ports at the monitor's base: the page
// register (0xFF while free), the index and the data, reading the banks as
// pages. The machine's other ports stay as they are.
constexpr uint16_t kPageBase = 0x0A20;
class PagePorts : public machine::PortFacility {
public:
    explicit PagePorts(std::unique_ptr<machine::PortFacility> inner) : inner_(std::move(inner)) {}
    File* file = nullptr;
    uint8_t page = 0xFF, index = 0;
    bool Read(uint16_t port, int size, uint32_t* value) override {
        if (!file || size != 1 || port < kPageBase || port > kPageBase + 2) return inner_->Read(port, size, value);
        if (port == kPageBase) {
            *value = page;
        } else if (port == kPageBase + 1) {
            *value = index;
        } else {
            const size_t at = size_t(page & (kMaxBanks - 1)) * 256 + index;
            *value = at < file->bankBytes ? file->banks[at] : 0xFF;
        }
        return true;
    }
    bool Write(uint16_t port, int size, uint32_t value) override {
        if (!file || size != 1 || port < kPageBase || port > kPageBase + 2) return inner_->Write(port, size, value);
        if (port == kPageBase) page = static_cast<uint8_t>(value);
        if (port == kPageBase + 1) index = static_cast<uint8_t>(value);
        return true;
    }

private:
    std::unique_ptr<machine::PortFacility> inner_;
};

PagePorts* pagePorts = nullptr;

// The configuration registers behind the chip's key, writes kept.
class FileConfigMode : public CConfigMode {
public:
    explicit FileConfigMode(const std::vector<uint8_t>& regs) : CConfigMode(nullptr, 4) {
        std::copy(regs.begin(), regs.end(), regs_);
    }
    int ReadConfig(int index, uint8_t* out) override {
        *out = regs_[index & 0xFF];
        return 1;
    }
    int WriteConfig(int index, int value) override {
        regs_[index & 0xFF] = static_cast<uint8_t>(value);
        return 1;
    }

private:
    uint8_t regs_[256];
};

void Check(CHardwareMonitor* m) {
    CTListIterator<CSensor> it(m->sensors);
    for (CSensor* s = it.First(); s; s = it.Next()) {
        const uint32_t cls = s->GetClass();
        if (cls != SENSOR_VOLTAGE && cls != SENSOR_TEMPERATURE && cls != SENSOR_FAN && cls != SENSOR_FAN_PWM &&
            cls != SENSOR_NOISE)
            fuzz::FuzzFail("a sensor of a class the chips do not have");
        if (std::isnan(s->GetValue())) fuzz::FuzzFail("a reading became NaN");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static bool once = [] {
        machine::Machine& m = fuzz::DriverMachine();
        auto ports = std::make_unique<PagePorts>(std::move(m.ports));
        pagePorts = ports.get();
        m.ports = std::move(ports);
        return true;
    }();
    (void)once;
    fuzz::Bytes in(data, size);
    File file;
    file.row = &kRows[in.Byte() % std::size(kRows)];
    const std::vector<uint8_t> controls = in.Take(8);
    for (uint8_t& b : file.unreadable) b = in.Byte();
    std::vector<uint8_t> config = in.Take(256);
    config.resize(256, 0xFF);
    const std::vector<uint8_t> banks = in.Take(kMaxBanks * 256);
    file.banks = banks.data();
    file.bankBytes = banks.size();
    // The power-on bank register: the byte bank 0 holds there.
    if (file.row->bank != Bank::None) {
        const int reg = file.row->bank == Bank::Ite ? 0x06 : 0x4E;
        file.bankRegister = reg < static_cast<int>(banks.size()) ? banks[static_cast<size_t>(reg)] : 0;
    }

    CPortIOSpace window(kPageBase, 8);
    BankedSpace space(&file, &window);
    pagePorts->file = &file;
    pagePorts->page = 0xFF;
    FileConfigMode mode(config);
    // The sensors and spaces the monitors register go with the input.
    fuzz::RootScope scope;
    {
        CHardwareMonitorInterface monitors(0, 0, 0);
        const Row& row = *file.row;
        const int chipId = row.chipCode & 0xFFFF;
        // The probe first, as the scan runs it: it may recognise the chip
        // by the file's registers and make a monitor of its own.
        auto* request = new CLPCRequest();
        int found = 0;
        switch (row.probe) {
            case Probe::Winbond: found = monitors.ProbeWinbondMonitor(&space, request, &mode, chipId); break;
            case Probe::Ite: found = monitors.ProbeITEMonitor(&space, request, &mode, chipId); break;
            case Probe::NuvotonPmio: found = monitors.ProbeNuvotonPMIO(&space, request, chipId); break;
            case Probe::None: break;
        }
        if (!found) delete request;
        monitors.CreateMonitor(nullptr, row.vendor, row.chipCode, &space, new CLPCRequest(),
                               row.configMode ? &mode : nullptr);
        CTListIterator<CHardwareMonitor> it(monitors.monitors);
        for (CHardwareMonitor* m = it.First(); m; m = it.Next()) {
            m->Init();
            for (int pass = 0; pass < 3; ++pass) {
                m->Update(1);
                Check(m);
            }
            int controlMode = 0;
            for (size_t i = 0; i + 1 < controls.size(); i += 2) {
                const int fan = static_cast<int>(i / 2);
                m->SetControlValue(fan, SENSOR_FAN_PWM, static_cast<float>(static_cast<int8_t>(controls[i])) * 3.0f);
                m->GetFanControlMode(fan, SENSOR_FAN_PWM, &controlMode);
                m->SetFanControlMode(fan, SENSOR_FAN_PWM, controls[i + 1] % 4);
            }
        }
    }
    pagePorts->file = nullptr;
    return 0;
}
