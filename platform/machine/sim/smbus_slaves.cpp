// The simulated SMBus itself: the bus's transfers and the module slaves on
// it (SPD EEPROMs, DDR5 SPD hubs, module thermal sensors). The profile's
// modules and controllers are made in smbus.cpp.
#include <cmath>
#include <utility>
#include <vector>

#include "platform/machine/sim/smbus.h"

namespace machine::sim {

// ---------------------------------------------------------------- bus

const std::vector<SmbusSlave*>& SmbusBus::At(uint8_t address) {
    targets_.clear();
    for (auto& s : slaves_)
        if (s->Answers(address)) targets_.push_back(s.get());
    return targets_;
}

namespace {

// One transfer on the wire. Several slaves may answer one address (the
// page-select addresses of the paging EEPROMs); the data line is a wired
// AND, so a byte read from several reads as the AND of what each sends.
// `live` is room for the slaves that acknowledge.
BusResult Wire(const std::vector<SmbusSlave*>& targets, std::vector<SmbusSlave*>& live, uint8_t address,
               const std::vector<uint8_t>& out, int readCount, bool block, std::vector<uint8_t>* in) {
    live.clear();
    auto stop = [&](BusResult r) {
        for (SmbusSlave* t : targets) t->Stop(address);
        return r;
    };
    if (!out.empty() || (readCount == 0 && !block)) {
        for (SmbusSlave* t : targets)
            if (t->Start(address, false)) live.push_back(t);
        if (live.empty()) return stop(BusResult::Nack);
        for (uint8_t b : out) {
            bool ack = false;
            for (SmbusSlave* t : live) ack = t->Receive(address, b) || ack;
            if (!ack) return stop(BusResult::Nack);
        }
    }
    if (readCount > 0 || block) {
        live.clear();
        for (SmbusSlave* t : targets)
            if (t->Start(address, true)) live.push_back(t);
        if (live.empty()) return stop(BusResult::Nack);
        auto next = [&] {
            uint8_t v = 0xFF;
            for (SmbusSlave* t : live) v &= t->Send(address);
            return v;
        };
        int count = block ? next() : readCount;
        if (block) in->push_back(static_cast<uint8_t>(count));
        for (int i = 0; i < count; ++i) in->push_back(next());
    }
    return stop(BusResult::Ack);
}

}  // namespace

BusResult SmbusBus::Transfer(uint8_t address, const std::vector<uint8_t>& out, int readCount, std::vector<uint8_t>* in) {
    addressed.push_back(address);
    if (hanging_.count(address)) return BusResult::Hang;
    if (silent_.count(address)) return BusResult::Nack;
    const auto& targets = At(address);
    if (targets.empty()) return BusResult::Nack;
    return Wire(targets, live_, address, out, readCount, false, in);
}

BusResult SmbusBus::ReadBlock(uint8_t address, uint8_t command, std::vector<uint8_t>* in) {
    addressed.push_back(address);
    if (hanging_.count(address)) return BusResult::Hang;
    if (silent_.count(address)) return BusResult::Nack;
    const auto& targets = At(address);
    if (targets.empty()) return BusResult::Nack;
    std::vector<uint8_t> raw;
    BusResult r = Wire(targets, live_, address, {command}, 0, true, &raw);
    if (r == BusResult::Ack) in->assign(raw.begin() + 1, raw.end());
    return r;
}

// ---------------------------------------------------------------- SPD EEPROM

namespace {
constexpr uint8_t kSetSoftwareProtect = 0x31;
constexpr uint8_t kClearSoftwareProtect = 0x33;
constexpr uint8_t kPageZero = 0x36, kPageOne = 0x37;
}  // namespace

SpdEeprom::SpdEeprom(uint8_t address, std::vector<uint8_t> image) : address_(address), image_(std::move(image)) {
    if (image_.size() < 256) image_.resize(256, 0xFF);
}

bool SpdEeprom::Answers(uint8_t a) const {
    if (a == address_) return true;
    if (Paged()) return a == kPageZero || a == kPageOne;
    return a == (0x30 | (address_ & 7)) || a == kSetSoftwareProtect || a == kClearSoftwareProtect;
}

bool SpdEeprom::Start(uint8_t a, bool read) {
    if (a == address_) {
        pointerNext_ = !read;
        return true;
    }
    if (Paged()) {
        // A write to a page address selects that page; a read of 0x36
        // answers whether page 0 is selected.
        if (read) return a == kPageZero && page_ == 0;
        page_ = a == kPageOne ? 1 : 0;
        return true;
    }
    // The write-protect commands of the 256-byte EEPROMs. The permanent
    // one cannot be undone: a read of its address tells whether it is set.
    if (read) return !(a == (0x30 | (address_ & 7)) && permanent_);
    if (a == (0x30 | (address_ & 7))) permanent_ = true;
    if (a == kSetSoftwareProtect) software_ = true;
    if (a == kClearSoftwareProtect && !permanent_) software_ = false;
    return true;
}

bool SpdEeprom::Receive(uint8_t a, uint8_t byte) {
    if (a != address_) return true;  // the commands' dummy bytes
    if (pointerNext_) {
        pointer_ = byte;
        pointerNext_ = false;
        return true;
    }
    if ((permanent_ || software_) && pointer_ < 0x80) return false;
    image_[size_t(page_ * 256 + pointer_)] = byte;
    pointer_ = (pointer_ + 1) & 0xFF;
    ++dataWrites_;
    return true;
}

uint8_t SpdEeprom::Send(uint8_t a) {
    if (a != address_) return 0xFF;
    uint8_t b = image_[size_t(page_ * 256 + pointer_)];
    pointer_ = (pointer_ + 1) & 0xFF;
    return b;
}

// ---------------------------------------------------------------- DDR5 hub

namespace {
// Temperature as a 13-bit two's complement in 1/16 °C (the module sensor
// and, with its low two bits clear, the hub's 1/4 °C register).
uint16_t TemperatureCode(double celsius, double step) {
    long units = std::lround(celsius / step);
    return static_cast<uint16_t>(static_cast<uint16_t>(units * static_cast<long>(step * 16)) & 0x1FFF);
}
}  // namespace

SpdHub::SpdHub(uint8_t address, std::vector<uint8_t> image, double celsius)
    : address_(address), image_(std::move(image)) {
    image_.resize(1024, 0xFF);
    registers_[0] = 0x51;  // device type: SPD hub with temperature sensor
    registers_[1] = 0x18;
    registers_[2] = 0x10;  // revision 1.0
    uint16_t t = TemperatureCode(celsius, 0.25);
    registers_[49] = static_cast<uint8_t>(t);
    registers_[50] = static_cast<uint8_t>(t >> 8);
}

bool SpdHub::Start(uint8_t, bool read) {
    pointerNext_ = !read;
    return true;
}

bool SpdHub::Receive(uint8_t, uint8_t byte) {
    if (pointerNext_) {
        pointer_ = byte;
        pointerNext_ = false;
        return true;
    }
    if (pointer_ >= 0x80) {
        ++dataWrites_;  // the memory's blocks are write-protected
    } else if (pointer_ >= 11 && pointer_ != 49 && pointer_ != 50) {
        // Register 11: bit 3 the addressing mode (clear: one address byte),
        // bits 2-0 the page of the memory shown at 0x80..0xFF.
        registers_[pointer_] = pointer_ == 11 ? (byte & 0x0F) : byte;
    }
    pointer_ = pointer_ >= 0x80 ? static_cast<uint8_t>(0x80 | ((pointer_ + 1) & 0x7F)) : ((pointer_ + 1) & 0x7F);
    return true;
}

uint8_t SpdHub::Send(uint8_t) {
    uint8_t b = pointer_ >= 0x80 ? image_[size_t((registers_[11] & 7) * 128 + (pointer_ & 0x7F))] : registers_[pointer_];
    pointer_ = pointer_ >= 0x80 ? static_cast<uint8_t>(0x80 | ((pointer_ + 1) & 0x7F)) : ((pointer_ + 1) & 0x7F);
    return b;
}

// ---------------------------------------------------------------- thermal sensor

ThermalSensor::ThermalSensor(uint8_t address, double celsius) : address_(address) {
    registers_[0] = 0x006F;  // capabilities: alarm, critical, range, resolution 0.0625 °C
    registers_[5] = TemperatureCode(celsius, 0.0625);
    registers_[6] = 0x0054;  // manufacturer
    registers_[7] = 0x2201;  // device and revision
}

bool ThermalSensor::Start(uint8_t, bool) {
    phase_ = 0;
    return true;
}

bool ThermalSensor::Receive(uint8_t, uint8_t byte) {
    if (phase_ == 0) {
        pointer_ = byte & 7;
    } else if (phase_ == 1) {
        high_ = byte;
    } else if (phase_ == 2 && pointer_ >= 1 && pointer_ <= 4) {
        registers_[pointer_] = static_cast<uint16_t>(high_ << 8 | byte);
    }
    ++phase_;
    return true;
}

uint8_t ThermalSensor::Send(uint8_t) {
    uint16_t v = registers_[pointer_];
    return (phase_++ & 1) ? static_cast<uint8_t>(v) : static_cast<uint8_t>(v >> 8);
}

}  // namespace machine::sim
