#include "platform/machine/sim/smbus.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/machine/sim/pci.h"
#include "platform/machine/sim/smbus_monitors.h"

namespace machine::sim {

// ---------------------------------------------------------------- bus

std::vector<SmbusSlave*> SmbusBus::At(uint8_t address) const {
    std::vector<SmbusSlave*> out;
    for (auto& s : slaves_)
        if (s->Answers(address)) out.push_back(s.get());
    return out;
}

namespace {

// One transfer on the wire. Several slaves may answer one address (the
// page-select addresses of the paging EEPROMs); the data line is a wired
// AND, so a byte read from several reads as the AND of what each sends.
BusResult Wire(const std::vector<SmbusSlave*>& targets, uint8_t address, const std::vector<uint8_t>& out,
               int readCount, bool block, std::vector<uint8_t>* in) {
    std::vector<SmbusSlave*> live;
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
    auto targets = At(address);
    if (targets.empty()) return BusResult::Nack;
    return Wire(targets, address, out, readCount, false, in);
}

BusResult SmbusBus::ReadBlock(uint8_t address, uint8_t command, std::vector<uint8_t>* in) {
    addressed.push_back(address);
    if (hanging_.count(address)) return BusResult::Hang;
    if (silent_.count(address)) return BusResult::Nack;
    auto targets = At(address);
    if (targets.empty()) return BusResult::Nack;
    std::vector<uint8_t> raw;
    BusResult r = Wire(targets, address, {command}, 0, true, &raw);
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

// ---------------------------------------------------------------- profile

namespace {

std::vector<SpdModule> LoadModules(const Profile& profile) {
    std::vector<SpdModule> out;
    std::string dir = profile.Path("spd");
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string stem = name.substr(0, name.size() - 4);
        size_t used = 0;
        unsigned long address = 0;
        try {
            address = std::stoul(stem, &used, 16);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == 0 || used != stem.size() || address > 0x7F)
            throw std::runtime_error("spd/" + name + ": the name is no slave address");
        out.push_back({static_cast<uint8_t>(address), LoadSpdImage(profile, "spd/" + name, "spd/" + name)});
    }
    return out;
}

// Base class and subclass of an SMBus host controller.
constexpr uint16_t kSmbusClass = 0x0C05;

uint32_t Dword(const std::vector<uint8_t>& c, size_t reg) {
    if (reg + 4 > c.size()) return 0;
    return c[reg] | c[reg + 1] << 8 | c[reg + 2] << 16 | static_cast<uint32_t>(c[reg + 3]) << 24;
}

PciFunctionDump Function(uint8_t device, uint8_t function, uint32_t id, uint32_t classRev, uint8_t header,
                         std::initializer_list<std::pair<int, uint32_t>> dwords) {
    PciFunctionDump f;
    f.at.device = device;
    f.at.function = function;
    f.config.assign(256, 0);
    auto put = [&](int reg, uint32_t v) {
        for (int k = 0; k < 4; ++k) f.config[size_t(reg + k)] = static_cast<uint8_t>(v >> (8 * k));
    };
    put(0x00, id);
    put(0x08, classRev);
    put(0x0C, uint32_t(header) << 16);
    for (auto& [reg, v] : dwords) put(reg, v);
    return f;
}

// A desktop Intel chipset of the DDR4 era: its SMBus controller is of the
// ICH class with SPD pages.
std::vector<PciFunctionDump> DefaultFunctions() {
    return {
        Function(0x00, 0, 0x591F8086, 0x06000005, 0x00, {{0x04, 0x00000006}}),
        Function(0x1F, 0, 0xA2C58086, 0x06010000, 0x80, {{0x04, 0x00000007}}),
        Function(0x1F, 4, 0xA2A38086, 0x0C050000, 0x00, {{0x04, 0x00000001}, {0x20, 0x0000F041}, {0x40, 0x00000001}}),
    };
}

bool HasModules(const Profile& profile) {
    DIR* d = opendir(profile.Path("spd").c_str());
    if (!d) return false;
    bool any = false;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) any = true;
    }
    closedir(d);
    return any;
}

bool HasLspci(const Profile& profile) { return std::ifstream(profile.Path("lspci.txt")).good(); }

}  // namespace

std::vector<uint8_t> LoadSpdImage(const Profile& profile, const std::string& name, const std::string& what) {
    std::vector<uint8_t> image = ReadProfileBytes(profile, name);
    if (image.empty() || (image.size() > 512 && image.size() != 1024))
        throw std::runtime_error(what + ": not an SPD image of 1 to 512 bytes or of 1024 bytes");
    return image;
}

std::vector<std::unique_ptr<SmbusSlave>> ModuleSlaves(std::vector<SpdModule> modules, double celsius) {
    std::vector<std::unique_ptr<SmbusSlave>> out;
    for (SpdModule& m : modules) {
        uint8_t slot = m.address & 7;
        uint8_t type = m.image.size() > 2 ? m.image[2] : 0;
        bool sensor = (type == 0x0B && m.image.size() > 32 && (m.image[32] & 0x80)) ||
                      (type == 0x0C && m.image.size() > 14 && (m.image[14] & 0x80));
        if (m.image.size() == 1024)
            out.push_back(std::make_unique<SpdHub>(m.address, std::move(m.image), celsius));
        else
            out.push_back(std::make_unique<SpdEeprom>(m.address, std::move(m.image)));
        if (sensor) out.push_back(std::make_unique<ThermalSensor>(static_cast<uint8_t>(0x18 | slot), celsius));
    }
    return out;
}

void AttachModules(SmbusBus& bus, std::vector<SpdModule> modules, double celsius) {
    for (auto& slave : ModuleSlaves(std::move(modules), celsius)) bus.Attach(std::move(slave));
}

namespace {

// The port base at which the model of a controller sits, and its kind.
enum class HostKind { None, Ich, AmdPm, Amd756, Nvidia, Sch, Sis, Sis968, AliM1563, AliM7101 };

HostKind KindOf(const PciFunctionDump& f, uint32_t* base, uint32_t* second) {
    uint16_t vendor = static_cast<uint16_t>(Dword(f.config, 0)), device = static_cast<uint16_t>(Dword(f.config, 0) >> 16);
    *second = 0;
    switch (vendor) {
        case 0x8086:
            if (device == 0x8119 || device == 0x8186) {
                *base = Dword(f.config, 0x40) & 0xFFC0;
                return HostKind::Sch;
            }
            *base = Dword(f.config, device == 0x7113 ? 0x90 : 0x20) & 0xFFF0;
            return HostKind::Ich;
        case 0x1166:
            *base = Dword(f.config, 0x90) & 0xFFF0;
            return HostKind::Ich;
        case 0x1106:
            if (device == 0x3050 || device == 0x3057 || device == 0x3086 || device == 0x8235) {
                uint32_t at90 = Dword(f.config, 0x90);
                *base = (at90 & 1 ? at90 : Dword(f.config, 0x80)) & 0xFFF0;
                return HostKind::Ich;
            }
            if (device == 0x3040) {
                *base = Dword(f.config, 0x48) & 0xFF00;
                return HostKind::Ich;
            }
            *base = Dword(f.config, 0xD0) & 0xFFF0;
            return HostKind::Ich;
        case 0x1D17:
            *base = Dword(f.config, 0xD0) & 0xFFF0;
            return HostKind::Ich;
        case 0x1002:
            *base = Dword(f.config, 0x90) & 0xFFF0;
            return *base ? HostKind::Ich : HostKind::AmdPm;
        case 0x1022:
            if (device == 0x740B || device == 0x7413 || device == 0x7443 || device == 0x746B) {
                uint32_t io = Dword(f.config, 0x58) & 0xFF00;
                *base = io ? io + 0xE0 : 0;
                return HostKind::Amd756;
            }
            return HostKind::AmdPm;
        case 0x1D94:
            return HostKind::AmdPm;
        case 0x10B9:
            if (device == 0x7101) {
                *base = Dword(f.config, 0x14) & 0xFFE0;
                return HostKind::AliM7101;
            }
            if (device == 0x1563 || device == 0x1573 || device == 0x1575) {
                *base = Dword(f.config, 0x80) & 0xFFF0;
                return HostKind::AliM1563;
            }
            return HostKind::None;
        case 0x1039:
            switch (device) {
                case 0x0016: *base = Dword(f.config, 0x20) & 0xFFE0; return HostKind::Sis;
                case 0x0630: *base = (Dword(f.config, 0x68) & 0xFFE0) + 0x80; return HostKind::Sis;
                case 0x0964: *base = (Dword(f.config, 0x74) & 0xFFF0) + 0xE0; return HostKind::Sis;
                case 0x0965:
                case 0x0966: *base = (Dword(f.config, 0x74) & 0xFFF0) + 0xD0; return HostKind::Sis;
                case 0x0968: *base = (Dword(f.config, 0x9B) & 0xFF) << 8; return HostKind::Sis968;
                default: return HostKind::None;
            }
        case 0x10DE: {
            int reg = device == 0x01B4 ? 0x10 : (device == 0x0034 || device == 0x0052 || device == 0x0064 ||
                                                 device == 0x0084 || device == 0x00D4 || device == 0x00E4)
                                                    ? 0x50
                                                    : 0x20;
            *base = Dword(f.config, size_t(reg)) & 0xFFFC;
            *second = Dword(f.config, size_t(reg + 4)) & 0xFFFC;
            return HostKind::Nvidia;
        }
        default:
            return HostKind::None;
    }
}

// The AMD south bridges' SMBus sits at 0xB00, named by the power-management
// registers behind the index and data ports 0xCD6/0xCD7.
constexpr uint16_t kAmdBase = 0x0B00;

}  // namespace

std::vector<std::unique_ptr<PortChip>> MakeSmbusChips(const Profile& profile, PciFacility* pci,
                                                      const std::vector<std::unique_ptr<PortChip>>& others) {
    std::vector<std::unique_ptr<PortChip>> chips;
    std::vector<SpdModule> modules = LoadModules(profile);
    if (modules.empty() && !HasRegisterSlaves(profile) && !HasSegments(profile)) return chips;
    std::vector<PciFunctionDump> functions;
    // The tree of lspci.txt is parsed once, by the machine's PCI facility.
    if (auto* sim = dynamic_cast<SimPci*>(pci)) {
        functions = sim->DumpsOfClass(kSmbusClass);
    } else if (const std::optional<std::string> text = ReadProfileFileIfPresent(profile, "lspci.txt")) {
        functions = ParseLspciDump(std::string_view(*text));
    } else {
        functions = DefaultFunctions();
    }
    double celsius = 40.0;
    if (profile.json.contains("smbus") && profile.json["smbus"].is_object())
        celsius = profile.json["smbus"].value("temperature", celsius);
    for (const PciFunctionDump& f : functions) {
        if ((Dword(f.config, 0x08) >> 16) != kSmbusClass) continue;
        auto bus = std::make_shared<SmbusBus>();
        AttachModules(*bus, std::move(modules), celsius);
        for (auto& slave : MakeRegisterSlaves(profile)) bus->Attach(std::move(slave));
        if (chips.empty())
            for (auto& slave : MakeSegmentSlaves(profile, others, celsius)) bus->Attach(std::move(slave));
        uint32_t base = 0, second = 0;
        HostKind kind = KindOf(f, &base, &second);
        switch (kind) {
            case HostKind::Ich:
                if (base) chips.push_back(MakeIchHost(static_cast<uint16_t>(base), bus));
                break;
            case HostKind::AmdPm:
                chips.push_back(MakeIchHost(kAmdBase, bus));
                chips.push_back(std::make_unique<IndexedChip>(nlohmann::json{
                    {"kind", "indexed"},
                    {"index_port", 0xCD6},
                    {"registers", {{"0x00", 0x01}, {"0x01", kAmdBase >> 8}, {"0x2C", 0x01}, {"0x2D", kAmdBase >> 8}}},
                    {"default", 0}}));
                break;
            case HostKind::Nvidia:
                if (base) chips.push_back(MakeNvidiaHost(static_cast<uint16_t>(base), bus));
                if (second && second != base)
                    chips.push_back(MakeNvidiaHost(static_cast<uint16_t>(second), std::make_shared<SmbusBus>()));
                break;
            case HostKind::AliM1563:
            case HostKind::AliM7101:
                if (base) chips.push_back(MakeAliHost(static_cast<uint16_t>(base), bus, kind == HostKind::AliM7101));
                break;
            case HostKind::Sch:
                if (base) chips.push_back(MakeSchHost(static_cast<uint16_t>(base), bus));
                break;
            case HostKind::Amd756:
                if (base) chips.push_back(MakeAmd756Host(static_cast<uint16_t>(base), bus));
                break;
            case HostKind::Sis:
            case HostKind::Sis968:
                if (base) chips.push_back(MakeSisHost(static_cast<uint16_t>(base), bus, kind == HostKind::Sis968));
                break;
            case HostKind::None:
                break;
        }
        break;  // the modules sit on the first controller only
    }
    return chips;
}

std::unique_ptr<PciFacility> MakeDefaultChipset(const Profile& profile) {
    if (HasLspci(profile) || (!HasModules(profile) && !HasRegisterSlaves(profile))) return nullptr;
    return std::make_unique<SimPci>(DefaultFunctions());
}

// The simulated machine reaches its SMBus through the controllers' ports,
// never through an operating-system driver.
std::unique_ptr<SmbusFacility> MakeSmbus(const Profile&) { return nullptr; }

}  // namespace machine::sim
