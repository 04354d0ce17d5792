// The answers of a memory controller's SMBus engine: the first byte picks
// the engine and the transfer, the next two the slave and the command, the
// rest is the stream of dwords the engine's configuration registers answer
// with (a read fails once they are used up). Whatever the registers say,
// the transfer ends, answers 1 or 0, and the register that the Sandy
// Bridge-EP, Haswell-EP and Skylake-SP engines borrow is left with a value
// it was read with, never with one of the engine's own.
#include <map>
#include <set>
#include <memory>
#include <vector>

#include "sdk/bus/pci_regspace.h"
#include "sdk/bus/smbus_engines.h"
#include "sdk/core/root.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

class StreamConfig : public CPCIRegisterSpace {
public:
    explicit StreamConfig(std::vector<uint8_t> answers) : answers_(std::move(answers)) {}
    int ReadConfigDword(int, int, int, int reg, uint32_t* out) override {
        *out = 0xFFFFFFFFu;
        if (next_ + 4 > answers_.size()) return 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(answers_[next_++]) << (8 * i);
        *out = v;
        read_[reg].insert(v);
        return 1;
    }
    int WriteConfigDword(int, int, int, int reg, uint32_t value) override {
        lastWrite_[reg] = value;
        return 1;
    }
    // The register's last write is no value it was read with.
    bool LeftChanged(int reg) const {
        auto written = lastWrite_.find(reg);
        if (written == lastWrite_.end()) return false;
        auto read = read_.find(reg);
        return read == read_.end() || !read->second.count(written->second);
    }

private:
    std::vector<uint8_t> answers_;
    size_t next_ = 0;
    std::map<int, std::set<uint32_t>> read_;
    std::map<int, uint32_t> lastWrite_;
};

constexpr uint32_t kAddress = 0x80FF7800u;  // ff:0f.0

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DriverMachine();
    fuzz::Bytes in(data, size);
    const uint8_t pick = in.Byte();
    const uint8_t slave = in.Byte() & 0x7F;
    const uint32_t low = in.Byte();
    const uint32_t command = low | (in.Byte() & 1u) << 8;
    StreamConfig config(in.Rest());
    std::unique_ptr<CSMBusRegisterSpace> engine;
    int borrowed = 0;  // the register put back, 0 none
    switch ((pick >> 2) % 5) {
        case 0: engine = std::make_unique<Intel_5000X_SMBusRegisterSpace>(&config, kAddress | 0x74, 0x78); break;
        case 1: engine = std::make_unique<Intel_E8500_SMBusRegisterSpace>(&config, kAddress | 0x80); break;
        case 2: engine = std::make_unique<Intel_SNBE_SMBusRegisterSpace>(&config, kAddress, 0x180); borrowed = 0x188; break;
        case 3: engine = std::make_unique<Intel_HSWE_SMBusRegisterSpace>(&config, kAddress, 0x180); borrowed = 0x188; break;
        default: engine = std::make_unique<Intel_SKLX_SMBusRegisterSpace>(&config, kAddress, 0xA8, 0x9C, 0xB4); borrowed = 0x9C; break;
    }
    engine->Prepare();
    uint8_t a = 0, b = 0;
    int result = 0;
    switch (pick & 3) {
        case 0: result = engine->HostReadByte(slave, command, &a); break;
        case 1: result = engine->HostReadWord(slave, command, &a, &b); break;
        default: result = engine->HostWriteByte(slave, command, static_cast<uint8_t>(pick)); break;
    }
    if (result != 0 && result != 1) fuzz::FuzzFail("a transfer answered neither 1 nor 0");
    if (borrowed && config.LeftChanged(borrowed)) fuzz::FuzzFail("the borrowed register was left changed");
    return 0;
}
