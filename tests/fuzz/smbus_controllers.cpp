// The answers of a south bridge's SMBus host controller other than the ICH
// class (VIA, Zhaoxin, ATI and AMD, the AMD-756 family, NVIDIA, SiS, ALi,
// the Intel SCH and the master inside the Nuvoton NCT6797): the first byte
// picks the engine, the next the transfer, then the slave, the command (the
// low bit of the next byte the SPD upper page) and, for writes, the data
// and the block's length; the rest is the stream of bytes the controller's
// registers answer with, one per 8-bit read (16-bit and 32-bit reads take
// two and four), a read failing once it is used up.
// The window is a plain space, so no transfer goes to the driver and every
// one runs on the engine's own register protocol. Whatever the registers
// say, the transfer ends, a byte or word transfer answers 1 or 0, a block
// moves at most 32 bytes (its buffer is exactly that long), and no
// register outside the controller's block of 64 is touched.
#include <memory>
#include <vector>

#include "sdk/bus/smbus_engines.h"
#include "sdk/core/codes.h"
#include "sdk/core/iospace.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kBlockSize = 0x40;

class StreamWindow : public CIOSpace {
public:
    explicit StreamWindow(fuzz::Bytes* in) : CIOSpace(IOSPACE_MEMORY, 0, 0xF000, 0xFFFFFFFFu), in_(in) {}
    FUZZ_PLUMBING int Read8(uint32_t offset, uint8_t* out) override {
        uint32_t v = 0xFF;
        const int ok = Take(offset, 1, &v);
        *out = uint8_t(v);
        return ok;
    }
    FUZZ_PLUMBING int Read16(uint32_t offset, uint16_t* out) override {
        uint32_t v = 0xFFFF;
        const int ok = Take(offset, 2, &v);
        *out = uint16_t(v);
        return ok;
    }
    FUZZ_PLUMBING int Read32(uint32_t offset, uint32_t* out) override { return Take(offset, 4, out); }
    FUZZ_PLUMBING int Read64(uint32_t offset, uint32_t* high, uint32_t* low) override {
        return Take(offset, 4, low) && Take(offset + 4, 4, high);
    }
    FUZZ_PLUMBING int Write8(uint32_t offset, uint8_t) override { return Touch(offset, 1); }
    FUZZ_PLUMBING int Write16(uint32_t offset, uint16_t) override { return Touch(offset, 2); }
    FUZZ_PLUMBING int Write32(uint32_t offset, uint32_t) override { return Touch(offset, 4); }

private:
    FUZZ_PLUMBING int Touch(uint32_t offset, int width) {
        if (offset >= kBlockSize || offset + width > kBlockSize) fuzz::FuzzFail("a register outside the controller's block");
        return 1;
    }
    FUZZ_PLUMBING int Take(uint32_t offset, int width, uint32_t* out) {
        Touch(offset, width);
        *out = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
        if (in_->Left() < size_t(width)) return 0;
        uint32_t v = 0;
        for (int i = 0; i < width; ++i) v |= uint32_t(in_->Byte()) << (8 * i);
        *out = v;
        return 1;
    }
    fuzz::Bytes* in_;
};

std::unique_ptr<CSMBusRegisterSpace> MakeEngine(int pick, CIOSpace* window) {
    switch (pick % 13) {
        case 0: return std::make_unique<VIA_VT82_SMBusRegisterSpace>(window, 0x9F);
        case 1: return std::make_unique<VIA_VT82_SMBusRegisterSpace>(window, 0xBF);
        case 2: return std::make_unique<Zhaoxin_KX_SMBusRegisterSpace>(window);
        case 3: return std::make_unique<ATI_SB_SMBusRegisterSpace>(window);
        case 4: return std::make_unique<AMD_FCH_SMBusRegisterSpace>(window);
        case 5: return std::make_unique<AMD_AM755_SMBusRegisterSpace>(window);
        case 6: return std::make_unique<nVidia_SMBusRegisterSpace>(window);
        case 7: return std::make_unique<SiS_SMBusRegisterSpace>(window);
        case 8: return std::make_unique<SiS968_SMBusRegisterSpace>(window);
        case 9: return std::make_unique<ALI_M1563_SMBusRegisterSpace>(window);
        case 10: return std::make_unique<ALI_M7101_SMBusRegisterSpace>(window);
        case 11: return std::make_unique<Intel_SCH_SMBusRegisterSpace>(window);
        default: return std::make_unique<Nuvoton_6797_SMBusRegisterSpace>(window);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DriverMachine();
    fuzz::RootScope scope;
    fuzz::Bytes in(data, size);
    const int pick = in.Byte();
    const uint8_t transfer = in.Byte();
    const uint8_t slave = in.Byte() & 0x7F;
    const uint32_t low = in.Byte();
    const uint32_t command = low | (in.Byte() & 1u) << 8;
    const uint8_t d0 = in.Byte(), d1 = in.Byte();
    const int length = in.Byte() % (kSMBusBlockMax + 1);
    std::vector<uint8_t> out(kSMBusBlockMax, 0);
    std::vector<uint8_t> block(static_cast<size_t>(length) + (length == 0));
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(d0 + i);

    StreamWindow window(&in);
    std::unique_ptr<CSMBusRegisterSpace> engine = MakeEngine(pick, &window);
    // Two transfers on one engine: the second sees what the first left
    // (a remembered SPD page, a semaphore).
    for (int round = 0; round < 2; ++round) {
        engine->Prepare();
        const int kind = (transfer >> (3 * round)) % 6;
        uint8_t a = 0, b = 0;
        int result = 0;
        switch (kind) {
            case 0: result = engine->HostReadByte(slave, command, &a); break;
            case 1: result = engine->HostReadWord(slave, command, &a, &b); break;
            case 2: result = engine->HostWriteByte(slave, command, d0); break;
            case 3: result = engine->HostWriteWord(slave, command, d0, d1); break;
            case 4:
                result = engine->HostReadBlock(slave, command, out.data());
                if (result < -1 || result > kSMBusBlockMax) fuzz::FuzzFail("a block read of more than 32 bytes");
                continue;
            default:
                result = engine->HostWriteBlock(slave, command, block.data(), length);
                if (result < -1 || result > length) fuzz::FuzzFail("a block write of more than it was given");
                continue;
        }
        if (result != 0 && result != 1) fuzz::FuzzFail("a transfer answered neither 1 nor 0");
    }
    return 0;
}
