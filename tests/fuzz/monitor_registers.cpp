// The monitor chip classes of the SMBus sensors and fan controllers, the
// Nuvoton SMBus chips and voltage regulators, the National chips and the VIA
// 686A/B on a register file of hostile bytes.
// The first byte chooses the class; the next 32 bytes mark registers whose
// reads fail (one bit each); then the 256 register bytes. Init, three
// passes and the fan controls must end without a fault, and no reading may
// become NaN.
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "sdk/bus/special_regspaces.h"
#include "sdk/core/iospace.h"
#include "sdk/core/regspace.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hardware_monitor.h"
#include "sdk/hwmon/monitor_factory.h"
#include "sdk/hwmon/ns_via.h"
#include "sdk/hwmon/superio.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct Registers {
    uint8_t bytes[256] = {};
    uint8_t unreadable[32] = {};
    bool Readable(int reg) const { return !(unreadable[reg >> 3] >> (reg & 7) & 1); }
};

// Byte and word requests answered from the file (an SMBus slave).
class FileSpace : public CRegisterSpace {
public:
    explicit FileSpace(Registers* r) : CRegisterSpace(nullptr, REGSPACE_SMBUS, 0, 0), r_(r) {}
    int Process(CIORequest* q) override {
        const int reg = q->index & 0xFF;
        switch (q->code) {
            case REQUEST_READ_BYTE:
                if (!r_->Readable(reg)) return 0;
                q->value = r_->bytes[reg];
                return 1;
            case REQUEST_READ_WORD:
                if (!r_->Readable(reg) || !r_->Readable((reg + 1) & 0xFF)) return 0;
                q->value = r_->bytes[reg] | r_->bytes[(reg + 1) & 0xFF] << 8;
                return 1;
            case REQUEST_WRITE_BYTE: r_->bytes[reg] = static_cast<uint8_t>(q->value); return 1;
            default: return 0;
        }
    }

private:
    Registers* r_;
};

// The same file as consecutive ports (the 686A/B block, the PC87366 blocks).
class FileWindow : public CIOSpace {
public:
    explicit FileWindow(Registers* r) : CIOSpace(IOSPACE_PORT, 0, 0, 0x100), r_(r) {}
    int Read8(uint32_t offset, uint8_t* out) override {
        if (offset > 0xFF || !r_->Readable(static_cast<int>(offset))) return 0;
        *out = r_->bytes[offset];
        return 1;
    }
    int Read16(uint32_t, uint16_t*) override { return 0; }
    int Read32(uint32_t, uint32_t*) override { return 0; }
    int Read64(uint32_t, uint32_t*, uint32_t*) override { return 0; }
    int Write8(uint32_t offset, uint8_t value) override {
        if (offset > 0xFF) return 0;
        r_->bytes[offset] = value;
        return 1;
    }
    int Write16(uint32_t, uint16_t) override { return 0; }
    int Write32(uint32_t, uint32_t) override { return 0; }

private:
    Registers* r_;
};

using MC = MonitorClass;
constexpr MonitorClass kSMBusClasses[] = {
    MC::AnalogDevice_ADM1021_HardwareMonitor, MC::AnalogDevice_ADM1026_HardwareMonitor,
    MC::AnalogDevice_ADM1027_HardwareMonitor, MC::AnalogDevice_ADM1031_HardwareMonitor,
    MC::AnalogDevice_ADM1033_HardwareMonitor, MC::AnalogDevice_ADT7461_HardwareMonitor,
    MC::AnalogDevice_ADT7467_HardwareMonitor, MC::AnalogDevice_ADT7475_HardwareMonitor,
    MC::AnalogDevice_ADT7490_HardwareMonitor, MC::Maxim_MAX1617_HardwareMonitor,
    MC::Maxim_MAX6648_HardwareMonitor,        MC::Andigilog_ASC7621_HardwareMonitor,
    MC::NS_LM63_HardwareMonitor,              MC::NS_LM87_HardwareMonitor,
    MC::VIA_VT1211_HardwareMonitor,           MC::Nuvoton_W83795G_HardwareMonitor,
    MC::Nuvoton_NCT7718_HardwareMonitor,      MC::Nuvoton_NCT7802_HardwareMonitor,
    MC::MSI_Nuvoton_NCT7802_HardwareMonitor,  MC::Nuvoton_NCT7904_HardwareMonitor,
    MC::Nuvoton_NCT6797_HardwareMonitor,      MC::AnalogDevice_ADP3228_HardwareMonitor,
    MC::AnalogDevice_ASP0800_HardwareMonitor, MC::CHIL_CHL8266_HardwareMonitor,
    MC::CHIL_CHL8326_HardwareMonitor,         MC::Volterra_VT1165_HardwareMonitor,
};
constexpr int kClasses = static_cast<int>(std::size(kSMBusClasses)) + 2;  // and the 686A/B, the PC87366

void CheckReadings(CHardwareMonitor* m) {
    CTListIterator<CSensor> it(m->sensors);
    for (CSensor* s = it.First(); s; s = it.Next())
        if (std::isnan(s->GetValue())) fuzz::FuzzFail("a reading became NaN");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // A simulated machine for its clock: the chips' settle times pass on it
    // at once, not in real time.
    fuzz::DriverMachine();
    fuzz::Bytes in(data, size);
    const int choice = in.Byte() % kClasses;
    Registers regs;
    for (uint8_t& b : regs.unreadable) b = in.Byte();
    for (uint8_t& b : regs.bytes) b = in.Byte();

    ZARVOSDK* root = ZARVOSDK::GetInstance();
    // The record, sensors and spaces the monitor registers go with the input.
    fuzz::RootScope scope;
    FileSpace smbus(&regs);
    FileWindow window(&regs);
    VIA_686AB_HWM_RegisterSpace via(&window);
    Banked_PMIO_RegisterSpace banked(&window, 9);
    CHardwareMonitor* m;
    if (choice < static_cast<int>(std::size(kSMBusClasses))) {
        m = NewMonitorOfClass(kSMBusClasses[choice], {0, 0, &smbus, nullptr, nullptr});
        m->space = &smbus;
        m->request = new CLPCRequest();
    } else if (choice == kClasses - 2) {
        m = new VIA_686AB_HardwareMonitor();
        m->space = &via;
    } else {
        // All three PC87366 blocks on the one file.
        auto* record = new CLPCIO();
        record->vendorCode = CHIP_VENDOR_NS;
        record->chipId = 0xE9;
        record->monitorSpace = record->pmioSpace = record->extraSpace = &banked;
        root->AddDevice(record);
        m = NewMonitorOfClass(MC::NS_PC87366_HardwareMonitor, {CHIP_VENDOR_NS, 0xE9, &banked, nullptr, nullptr});
        m->space = &banked;
    }
    m->Init();
    for (int pass = 0; pass < 3; ++pass) {
        m->Update(1);
        CheckReadings(m);
        // A chip's answers change between passes.
        for (int i = 0; i < 16; ++i) regs.bytes[in.Byte()] = in.Byte();
    }
    int mode = 0;
    for (int i = 0; i < 4; ++i) {
        const float percent = static_cast<float>(static_cast<int8_t>(in.Byte())) * 3.0f;
        m->SetControlValue(i, SENSOR_FAN_PWM, percent);
        m->GetFanControlMode(i, SENSOR_FAN_PWM, &mode);
        m->SetFanControlMode(i, SENSOR_FAN_PWM, in.Byte() % 4);
    }
    delete m;
    return 0;
}
