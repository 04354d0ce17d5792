// Module EEPROMs as the SPD scan reads them through the simulated SMBus: an
// ICH-class host controller drives a bus whose modules hold the fuzzer's
// image, read byte by byte, paged (DDR4, LPDDR3/4 at 0x36/0x37) or through
// a DDR5 SPD hub's register 11, with the thermal sensors beside them; the
// scan's type gate takes or leaves each one and every decoder of the type
// runs on what was read.
//   byte 0   bits 0-1 the slave: 0 a 256-byte EEPROM, 1 a paged 512-byte
//            one, 2 an SPD hub of 1024 bytes, 3 by the image's size as a
//            profile picks it; bits 2-3 the modules less one (at 0x50 on);
//            bit 4 a thermal sensor at 0x18 beside each
//   byte 1   the temperature the sensors and the hub read, in °C (signed)
//   rest     the image (0xFF past its end; longer is cut to the slave's size)
// Whatever the bytes, every module taken is of one type and read to at
// most the 1024 bytes of the largest SPD, its texts terminated and its
// decoded values numbers.
#include <sys/stat.h>

#include <fstream>

#include "platform/machine/sim/chips.h"
#include "platform/machine/sim/smbus.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/spd_interface.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/spd_checks.h"

namespace {

constexpr uint16_t kHostBase = 0xF040;  // the ports of the machine's named SMBus controller

// The machine's ports, but the SMBus controller's go to this input's host
// model (whose bus holds this input's modules).
class ModulePorts : public machine::PortFacility {
public:
    explicit ModulePorts(std::unique_ptr<machine::PortFacility> inner) : inner_(std::move(inner)) {}
    std::unique_ptr<machine::sim::SmbusHostChip> host;
    FUZZ_PLUMBING bool Read(uint16_t port, int size, uint32_t* value) override {
        if (!host || !host->Claims(port)) return inner_->Read(port, size, value);
        uint32_t v = 0;
        for (int k = 0; k < size; ++k) v |= uint32_t(host->ReadByte(static_cast<uint16_t>(port + k))) << (8 * k);
        *value = v;
        return true;
    }
    FUZZ_PLUMBING bool Write(uint16_t port, int size, uint32_t value) override {
        if (!host || !host->Claims(port)) return inner_->Write(port, size, value);
        for (int k = 0; k < size; ++k) host->WriteByte(static_cast<uint16_t>(port + k), static_cast<uint8_t>(value >> (8 * k)));
        return true;
    }

private:
    std::unique_ptr<machine::PortFacility> inner_;
};

ModulePorts* ports = nullptr;

// The fuzz machine names an Intel PCH's SMBus controller and holds a blank
// module, which the scan passes over; the controller's ports are taken over,
// and the root with the PCI and SMBus interfaces is made once.
void Ready() {
    static bool ready = [] {
        machine::Machine& m = fuzz::DriverMachine([](const std::string& dir) {
            if (mkdir((dir + "/spd").c_str(), 0700) != 0) fuzz::FuzzFail("mkdir");
            std::ofstream(dir + "/spd/57.bin", std::ios::binary) << std::string(256, '\xFF');
            std::ofstream(dir + "/machine.json") << R"({"smbus": {"controller": "8086:a2a3"}})";
        });
        auto wrapped = std::make_unique<ModulePorts>(std::move(m.ports));
        ports = wrapped.get();
        m.ports = std::move(wrapped);
        // The controller is found once, as the program finds it; each input
        // then scans the slots behind it.
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        if (!root->CreatePCIInterface()) fuzz::FuzzFail("no PCI interface");
        root->GetPCIInterface()->ScanBus();
        ports->host = machine::sim::MakeIchHost(kHostBase, std::make_shared<machine::sim::SmbusBus>());
        if (!root->CreateSMBusInterface(0, 0)) fuzz::FuzzFail("no SMBus interface");
        return true;
    }();
    (void)ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Ready();
    fuzz::Bytes in(data, size);
    const uint8_t form = in.Byte();
    const double celsius = static_cast<int8_t>(in.Byte());
    std::vector<uint8_t> image = in.Take(1024);
    int kind = form & 3;
    if (kind == 3) kind = image.size() <= 256 ? 0 : image.size() <= 512 ? 1 : 2;
    const size_t imageSize = kind == 0 ? 256 : kind == 1 ? 512 : 1024;
    image.resize(imageSize, 0xFF);
    const int modules = 1 + (form >> 2 & 3);

    auto bus = std::make_shared<machine::sim::SmbusBus>();
    for (int slot = 0; slot < modules; ++slot) {
        const uint8_t address = static_cast<uint8_t>(0x50 + slot);
        if (kind == 2)
            bus->Attach(std::make_unique<machine::sim::SpdHub>(address, image, celsius));
        else
            bus->Attach(std::make_unique<machine::sim::SpdEeprom>(address, image));
        if (form & 0x10) bus->Attach(std::make_unique<machine::sim::ThermalSensor>(static_cast<uint8_t>(0x18 + slot), celsius));
    }
    ports->host = machine::sim::MakeIchHost(kHostBase, bus);

    ZARVOSDK* root = ZARVOSDK::GetInstance();
    if (!root->GetSMBusInterface()) fuzz::FuzzFail("no SMBus interface");
    const int devicesBefore = root->GetDevices()->GetCount();
    const int sensorsBefore = root->sensors->GetCount();
    {
        CSPDInterface spd;
        spd.Scan(nullptr);
        if (spd.moduleCount > modules) fuzz::FuzzFail("more modules than EEPROMs");
        spd.DecodeAll(nullptr);
        for (int i = 0; i < spd.moduleCount; ++i) {
            CModuleInfo* m = &spd.modules[i];
            // The type byte sets how much is read (an EEPROM smaller than
            // that answers its bytes again), never more than a hub holds.
            if (m->spdLength < 16 || m->spdLength > 1024) fuzz::FuzzFail("a module read beyond any SPD");
            if (m->spdData[2] != spd.modules[0].spdData[2]) fuzz::FuzzFail("modules of two types were taken");
            fuzz::CheckModule(m);
        }
    }
    // What this input's scan added goes again: its module devices and
    // their sensors. The bus nodes stay, found again by the next scan as a
    // rescan finds them.
    fuzz::DropAddedSince(root->GetDevices(), devicesBefore, [](CDevice* d) { return dynamic_cast<CMemoryModule*>(d) != nullptr; });
    fuzz::DropAddedSince(root->sensors, sensorsBefore);
    ports->host.reset();
    return 0;
}
