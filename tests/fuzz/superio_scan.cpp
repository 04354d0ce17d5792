// The super-I/O scan on hostile configuration registers: the vendor probes
// at the index/data pairs 0x2E/0x2F and 0x4E/0x4F, through the driver's
// port calls. Each pair is a chip whose configuration registers answer
// from the input (whatever key was written; a chip of any vendor):
//   byte 0   the logical device each chip has selected when the scan
//            starts (low nibble 0x2E's, high nibble 0x4E's)
//   4 bytes  the mainboard's board key (the boards with a second chip at
//            0x4E, and those the scan leaves alone, are known by it)
//   rest     the registers: the chip at 0x2E from offset 0, the one at
//            0x4E from 4096; registers 0x00-0x2F once, 0x30-0xFF once per
//            logical device (256 bytes each); the offset wraps around the
//            input, 0xFF without one. A register written reads back.
// Whatever the chips say, the scan ends, records at most one chip per
// pair with terminated names, and leaves each chip with the logical device
// it found selected.
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/machine/machine.h"
#include "sdk/core/device.h"
#include "sdk/core/root.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/superio.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int kLogicalDevice = 0x07;

class ConfigPorts : public machine::PortFacility {
public:
    ConfigPorts(std::vector<uint8_t> registers, uint8_t selected) : registers_(std::move(registers)) {
        for (int p = 0; p < 2; ++p) {
            initial_[p] = (selected >> (4 * p)) & 0x0F;
            written_[p][{0, kLogicalDevice}] = initial_[p];
        }
    }
    FUZZ_PLUMBING bool Read(uint16_t port, int size, uint32_t* value) override {
        const int p = Pair(port);
        *value = size == 1 ? 0xFF : size == 2 ? 0xFFFF : 0xFFFFFFFFu;
        if (p < 0 || size != 1) return true;
        *value = (port & 1) ? Register(p, index_[p]) : index_[p];
        return true;
    }
    FUZZ_PLUMBING bool Write(uint16_t port, int size, uint32_t value) override {
        const int p = Pair(port);
        if (p < 0 || size != 1) return true;
        if (port & 1) {
            written_[p][Key(p, index_[p])] = uint8_t(value);
        } else {
            index_[p] = uint8_t(value);
        }
        return true;
    }
    uint8_t SelectedDevice(int p) { return written_[p][{0, kLogicalDevice}]; }
    uint8_t InitialDevice(int p) const { return initial_[p]; }

private:
    static int Pair(uint16_t port) { return port == 0x2E || port == 0x2F ? 0 : port == 0x4E || port == 0x4F ? 1 : -1; }
    std::pair<int, int> Key(int p, uint8_t reg) {
        return {reg < 0x30 ? 0 : 1 + (written_[p][{0, kLogicalDevice}] & 0x0F), reg};
    }
    FUZZ_PLUMBING uint8_t Register(int p, uint8_t reg) {
        const auto key = Key(p, reg);
        auto w = written_[p].find(key);
        if (w != written_[p].end()) return w->second;
        if (registers_.empty()) return 0xFF;
        const size_t at = size_t(p) * 4096 + (key.first ? size_t(key.first - 1) * 256 : 0) + reg;
        return registers_[at % registers_.size()];
    }
    std::vector<uint8_t> registers_;
    uint8_t index_[2] = {};
    uint8_t initial_[2] = {};
    std::map<std::pair<int, int>, uint8_t> written_[2];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    machine::Machine& m = fuzz::DriverMachine();
    fuzz::Bytes in(data, size);
    const uint8_t selected = in.Byte();
    // The mainboard stays the root's from the first input on (made before
    // any scope); its key is this input's.
    static CMainboard* board = [] {
        auto* b = new CMainboard("Board");
        ZARVOSDK::GetInstance()->SetMainboard(b);
        return b;
    }();
    board->boardHash = static_cast<int>(in.U32());
    auto owned = std::make_unique<ConfigPorts>(in.Rest(), selected);
    ConfigPorts* ports = owned.get();
    m.ports = std::move(owned);
    {
        fuzz::RootScope scope;
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        const int devicesBefore = root->GetDevices()->GetCount();
        auto hw = std::make_unique<CHardwareMonitorInterface>(0, 0, 0);
        hw->ScanSuperIO();
        int records = 0;
        CTListIterator<CDevice> it(root->GetDevices());
        int index = 0;
        for (CDevice* d = it.First(); d; d = it.Next()) {
            if (index++ < devicesBefore) continue;
            auto* record = dynamic_cast<CLPCIO*>(d);
            if (!record) continue;
            ++records;
            fuzz::CheckTerminated(record->vendorName, "a super-I/O name is not terminated");
            fuzz::CheckTerminated(record->modelName, "a super-I/O name is not terminated");
        }
        if (records > 2) fuzz::FuzzFail("more than one chip recorded per pair");
        for (int p = 0; p < 2; ++p)
            if (ports->SelectedDevice(p) != ports->InitialDevice(p))
                fuzz::FuzzFail("a chip was left with another logical device selected");
        hw.reset();
    }
    m.ports.reset();
    return 0;
}
