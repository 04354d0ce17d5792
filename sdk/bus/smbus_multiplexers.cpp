/*
 * Switches a board's SMBus between its multiplexer channels, by GPIO level bits or by one bit of a
 * super-I/O register. Callers use SelectChannel, ReadChannel and SaveChannel, which take the
 * shared mutex for one operation and then call the subclass's Select or Read; those two do not
 * take it themselves. The GPIO classes read the level register, change their own bits and write it
 * back, while the super-I/O class wraps each access in a configuration session under the register
 * space's lock. SaveChannel must have succeeded before RestoreChannel returns to the board's own
 * channel, since the saved one starts at 0.
 */
#include "sdk/bus/smbus_multiplexers.h"

#include "sdk/bus/lpc_config_modes.h"
#include "sdk/core/command.h"
#include "sdk/core/iospace.h"
#include "sdk/core/mutex.h"
#include "sdk/core/regspace.h"
#include "sdk/core/root.h"

// ---------------------------------------------------------------- base

CMultiplexer::CMultiplexer(uint32_t id) : id(id) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    // The root's existing handle is reused, and one is opened only when none is found. If both
    // fail the handle stays null and MuxHold lets the switch go ahead without serialisation.
    accessMutex = root->FindAccessMutex(ACCESS_MUTEX_MUX);
    if (!accessMutex) accessMutex = root->OpenAccessMutex(ACCESS_MUTEX_MUX);
}

int CMultiplexer::Select(uint8_t) { return 0; }
int CMultiplexer::Read(uint8_t*) { return 0; }

namespace {

// Holds "Access_MUX" for one switch; an abandoned holder counts as gone.
class MuxHold {
public:
    explicit MuxHold(HANDLE mutex) : mutex_(mutex) {
        if (!mutex_) return;
        // A timeout leaves held_ false, so Ok() refuses the switch and the destructor does not
        // release a mutex this thread never got.
        held_ = Acquired(WaitForSingleObject(mutex_, CMultiplexer::kMutexTimeoutMs));
    }
    ~MuxHold() {
        if (mutex_ && held_) ReleaseMutex(mutex_);
    }
    bool Ok() const { return !mutex_ || held_; }

private:
    HANDLE mutex_;
    bool held_ = false;
};

}  // namespace

int CMultiplexer::SelectChannel(int channel) {
    MuxHold hold(accessMutex);
    if (!hold.Ok()) return 0;
    // With a channelCount of 2, -1 becomes 0 and 5 becomes 1, so the cast to a byte cannot wrap.
    if (channel < 0) channel = 0;
    if (channel > channelCount - 1) channel = channelCount - 1;
    return Select(static_cast<uint8_t>(channel));
}

int CMultiplexer::ReadChannel(uint8_t* channel) {
    MuxHold hold(accessMutex);
    return hold.Ok() ? Read(channel) : 0;
}

int CMultiplexer::SaveChannel() {
    // Read into a local, so that a failed read leaves the previously saved channel in place.
    uint8_t channel = 0;
    if (!ReadChannel(&channel)) return 0;
    savedChannel = channel;
    return 1;
}

// ---------------------------------------------------------------- GPIO levels

namespace {

constexpr uint32_t kUseSelect2 = 0x30;   // GPIO_USE_SEL2: 1 = GPIO, 0 = native function
constexpr uint32_t kIoSelect2 = 0x34;    // GP_IO_SEL2: 1 = input
constexpr uint32_t kLevel2 = 0x38;       // GP_LVL2
constexpr uint32_t kGpio49 = 1u << 17, kGpio52 = 1u << 20, kGpio53 = 1u << 21;

// Sets `set` and clears `clear` in the window's dword at `offset` when they
// are not so already.
bool Update32(CPortIOSpace* gpio, uint32_t offset, uint32_t set, uint32_t clear) {
    uint32_t v = 0;
    if (!gpio->Read32(offset, &v)) return false;
    // A bit named in both masks ends up cleared. An unchanged dword is not written and still
    // counts as success.
    const uint32_t want = (v | set) & ~clear;
    return want == v || gpio->Write32(offset, want);
}

// The EVGA board's two switch pins as GPIO outputs, put back as the
// firmware left them when the library is released.
class EVGA_SwitchOutputs : public CCommand {
public:
    explicit EVGA_SwitchOutputs(CPortIOSpace* gpio) : gpio_(gpio) {}
    int Save() override {
        // Both registers must be read; otherwise saved_ stays false and Restore refuses, instead
        // of writing back the zeros the fields start with.
        saved_ = gpio_->Read32(kUseSelect2, &use_) && gpio_->Read32(kIoSelect2, &io_);
        return saved_ ? 1 : 0;
    }
    int Apply() override {
        // The pins become GPIOs first and outputs second; if the first step fails, the direction
        // is not touched.
        return Update32(gpio_, kUseSelect2, kGpio52 | kGpio53, 0) && Update32(gpio_, kIoSelect2, 0, kGpio52 | kGpio53)
                   ? 1
                   : 0;
    }
    int Restore() override {
        if (!saved_) return 0;
        const uint32_t pins = kGpio52 | kGpio53;
        // Only the two pins go back; the other bits may have been changed by
        // the firmware since.
        uint32_t v = 0;
        bool ok = gpio_->Read32(kIoSelect2, &v) && gpio_->Write32(kIoSelect2, (v & ~pins) | (io_ & pins));
        // The reverse of Apply: direction first, then function. `ok` stands last in the chain so
        // that this register is put back even when the one before it failed.
        ok = gpio_->Read32(kUseSelect2, &v) && gpio_->Write32(kUseSelect2, (v & ~pins) | (use_ & pins)) && ok;
        return ok ? 1 : 0;
    }

private:
    CPortIOSpace* gpio_;
    uint32_t use_ = 0, io_ = 0;
    bool saved_ = false;
};

}  // namespace

Asus_P5W_SMBusMultiplexer::Asus_P5W_SMBusMultiplexer(CPortIOSpace* gpio, uint32_t id, int bit)
    : CMultiplexer(id), gpio(gpio), bit(bit) {
    // The level register is accessed one byte at a time, so `bit` has to lie between 0 and 7.
    channelCount = 2;
}

int Asus_P5W_SMBusMultiplexer::Select(uint8_t channel) {
    uint8_t v = 0;
    if (!gpio->Read8(kLevel2, &v)) return 0;
    if (((v >> bit) & 1) == (channel & 1)) return 1;
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    // For bit 2, a level byte of 0x0B and channel 1 the mask is 0x04 and 0x0F is written; the
    // other pins in the byte keep their levels.
    return gpio->Write8(kLevel2, static_cast<uint8_t>((v & ~mask) | ((channel & 1) << bit)));
}

int Asus_P5W_SMBusMultiplexer::Read(uint8_t* channel) {
    uint8_t v = 0;
    if (!gpio->Read8(kLevel2, &v)) return 0;
    *channel = (v >> bit) & 1;
    return 1;
}

Intel_S5500BC_SMBusMultiplexer::Intel_S5500BC_SMBusMultiplexer(CPortIOSpace* gpio)
    : CMultiplexer(0x808634DAu), gpio(gpio) {
    channelCount = 2;
}

int Intel_S5500BC_SMBusMultiplexer::Select(uint8_t channel) {
    uint32_t v = 0;
    if (!gpio->Read32(kLevel2, &v)) return 0;
    // Both pins change in one dword write, so the register is never given a value with the two at
    // the same level.
    if (channel == 0) return gpio->Write32(kLevel2, (v & ~kGpio52) | kGpio49);
    if (channel == 1) return gpio->Write32(kLevel2, (v & ~kGpio49) | kGpio52);
    return 1;
}

int Intel_S5500BC_SMBusMultiplexer::Read(uint8_t* channel) {
    uint32_t v = 0;
    if (!gpio->Read32(kLevel2, &v)) return 0;
    *channel = (v & kGpio52) ? 1 : 0;
    return 1;
}

EVGA_ICH10R_SMBusMultiplexer::EVGA_ICH10R_SMBusMultiplexer(CPortIOSpace* gpio)
    : CMultiplexer(0x3842101Au), gpio(gpio) {
    channelCount = 2;
}

int EVGA_ICH10R_SMBusMultiplexer::Select(uint8_t channel) {
    // Only the levels are set here. The pins are made outputs in Read, so a Read has to come
    // before the first Select.
    uint32_t v = 0;
    if (!gpio->Read32(kLevel2, &v)) return 0;
    if (channel == 0) return gpio->Write32(kLevel2, v | kGpio52 | kGpio53);
    if (channel == 1) return gpio->Write32(kLevel2, (v & ~kGpio52) | kGpio53);
    return 1;
}

int EVGA_ICH10R_SMBusMultiplexer::Read(uint8_t* channel) {
    if (!outputs) {
        outputs = new EVGA_SwitchOutputs(gpio);
        // The command goes to the root only once it holds a good saved state. After a failed Save
        // it is deleted, and the next Read starts again.
        if (!outputs->Save()) {
            delete outputs;
            outputs = nullptr;
            return 0;
        }
        ZARVOSDK::GetInstance()->GetCommands()->Add(outputs);
    }
    // Applied on every read and not just the first; when the pins are still set up this costs two
    // reads and no write.
    if (!outputs->Apply()) return 0;
    uint32_t v = 0;
    if (!gpio->Read32(kLevel2, &v)) return 0;
    const uint32_t pins = v & (kGpio52 | kGpio53);
    if (pins == kGpio53) {
        *channel = 1;
        return 1;
    }
    // Both high is channel 0; a state that is neither is made channel 0.
    if (pins != (kGpio52 | kGpio53) && !gpio->Write32(kLevel2, v | kGpio52 | kGpio53)) return 0;
    *channel = 0;
    return 1;
}

// ---------------------------------------------------------------- super-I/O register

namespace {
constexpr int kLogicalDevice = 0x07;
constexpr int kSwitchDevice = 0x08;
constexpr int kSwitchRegister = 0xF1;
constexpr uint8_t kSwitchBit = 0x10;
}  // namespace

Asus_ASB100_SMBusMultiplexer_Type_2::Asus_ASB100_SMBusMultiplexer_Type_2(Winbond_LPCIO_ConfigMode* config)
    : CMultiplexer(0x12C35902u), config(config) {
    channelCount = 2;
}

Asus_ASB100_SMBusMultiplexer_Type_2::~Asus_ASB100_SMBusMultiplexer_Type_2() { delete config; }

template <class Step>
int Asus_ASB100_SMBusMultiplexer_Type_2::InSession(Step step) {
    CRegisterSpace* space = config ? config->space : nullptr;
    if (!space || !space->Lock()) return 0;
    int ok = 0;
    // When Enter fails, Exit is skipped but the lock is still released below.
    if (config->Enter()) {
        uint8_t device = 0xFF;
        // The selected logical device is read before it is replaced, because the write destroys
        // the only record of it. If either call fails, `step` does not run and the answer stays 0.
        if (config->ReadConfig(kLogicalDevice, &device) && config->WriteConfig(kLogicalDevice, kSwitchDevice)) {
            ok = step();
            config->WriteConfig(kLogicalDevice, device);
        }
        config->Exit();
    }
    space->Unlock();
    return ok;
}

int Asus_ASB100_SMBusMultiplexer_Type_2::Select(uint8_t channel) {
    return InSession([&] {
        uint8_t v = 0;
        if (!config->ReadConfig(kSwitchRegister, &v)) return 0;
        // A register already on the channel is left alone, bit 3 included. Otherwise 0x0B with
        // channel 1 becomes 0x10 | (0x0B & 0xE7) = 0x13.
        if (((v & kSwitchBit) != 0) == ((channel & 1) != 0)) return 1;
        // Bits 4:3 are written as the channel and 0.
        return config->WriteConfig(kSwitchRegister, ((channel & 1) << 4) | (v & 0xE7));
    });
}

int Asus_ASB100_SMBusMultiplexer_Type_2::Read(uint8_t* channel) {
    uint8_t v = 0;
    if (!InSession([&] { return config->ReadConfig(kSwitchRegister, &v); })) return 0;
    *channel = (v & kSwitchBit) ? 1 : 0;
    return 1;
}
