/*
 * Builds the port-level chips through which a simulated machine's SMBus is reached. The memory
 * images of the spd folder become slaves on a bus, together with the register and segment slaves
 * of the profile. The host controller is chosen from PCI configuration dumps, which come from the
 * PCI facility, from lspci.txt or from a controller named in machine.json. Its vendor, device and
 * base registers decide which host model is made and at which ports it answers. Only the first
 * SMBus controller gets the bus. Profile data that cannot be honoured throws std::runtime_error
 * instead of being dropped.
 */
#include "platform/machine/sim/smbus.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/machine/sim/pci.h"
#include "platform/machine/sim/smbus_monitors.h"

namespace machine::sim {

// ---------------------------------------------------------------- profile

namespace {

// A folder that cannot be opened counts as a machine without modules, so the result is empty and
// nothing is thrown. A file that is there must be valid: a bad name or a bad image size throws.
std::vector<SpdModule> LoadModules(const Profile& profile) {
    std::vector<SpdModule> out;
    std::string dir = profile.Path("spd");
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    // readdir gives entries in no set order; sorting makes the order of the modules, and of the
    // slaves attached from them, the same on every host.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // Every file of the folder is a module: AA.bin, AA the slave
        // address in two hex digits.
        const bool hex = name.size() == 6 && std::isxdigit(static_cast<unsigned char>(name[0])) &&
                         std::isxdigit(static_cast<unsigned char>(name[1])) && name.compare(2, 4, ".bin") == 0;
        // A name of the wrong form gets 0xFF, which is above 0x7F, so one check refuses both kinds
        // of error. "50.bin" gives 0x50 and passes, "80.bin" gives 0x80 and is refused, "5g.bin"
        // gives 0xFF and is refused. The hex test comes first because stoul would throw its own
        // error on other text.
        const unsigned long address = hex ? std::stoul(name.substr(0, 2), nullptr, 16) : 0xFF;
        if (address > 0x7F)
            throw std::runtime_error("spd/" + name + ": the name is no slave address AA.bin (hexadecimal, below 80)");
        out.push_back({static_cast<uint8_t>(address), LoadSpdImage(profile, "spd/" + name, "spd/" + name)});
    }
    return out;
}

// Base class and subclass of an SMBus host controller.
constexpr uint16_t kSmbusClass = 0x0C05;

// Reads a little-endian dword of configuration space. A register past the end of a short dump
// reads as 0, which the callers take as not set.
uint32_t Dword(const std::vector<uint8_t>& c, size_t reg) {
    if (reg + 4 > c.size()) return 0;
    // The top byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted
    // by 24 does not fit a signed int.
    return c[reg] | c[reg + 1] << 8 | c[reg + 2] << 16 | static_cast<uint32_t>(c[reg + 3]) << 24;
}

// Makes a 256-byte configuration space that is zero except for the id, the class, the header type
// and the given dwords. The dwords are written last, so they win over the first three. Each
// register must be at most 0xFC, as put does not check the range.
PciFunctionDump Function(uint8_t device, uint8_t function, uint32_t id, uint32_t classRev, uint8_t header,
                         std::initializer_list<std::pair<int, uint32_t>> dwords) {
    PciFunctionDump f;
    f.at.device = device;
    f.at.function = function;
    f.config.assign(256, 0);
    // Low byte first, the order in which Dword reads it back.
    auto put = [&](int reg, uint32_t v) {
        for (int k = 0; k < 4; ++k) f.config[size_t(reg + k)] = static_cast<uint8_t>(v >> (8 * k));
    };
    put(0x00, id);
    put(0x08, classRev);
    // The header type is byte 0x0E, the third byte of the dword at 0x0C, hence the shift by 16.
    put(0x0C, uint32_t(header) << 16);
    for (auto& [reg, v] : dwords) put(reg, v);
    return f;
}

// The SMBus controllers a machine may name without a dump of its tree, as
// lspci shows them: the configuration registers that place the model's ports.
// Each is function 0 of its device, where a bus scan finds a function alone
// (the PCH's controller is function 4 of the LPC bridge's device on a real
// board, which a machine naming its controller alone does not have). The
// AMD FCH controllers are absent: the library tells them apart by the host
// bridge, so a machine of theirs gives its tree in lspci.txt.
struct NamedController {
    const char* id;  // vendor:device, lower-case hex
    uint8_t device, function;
    // The class and subclass fill the upper 16 bits, so 0x0C050000 shifted right by 16 equals
    // kSmbusClass. An entry with another class would be passed over by MakeSmbusChips.
    uint32_t classRev;
    std::initializer_list<std::pair<int, uint32_t>> dwords;
};
// Each id must be in lower case, because NamedFunctions lowers the profile's text before it
// compares. The value 0xF041 at 0x20 becomes the base 0xF040 once KindOf masks off the low four
// bits.
const NamedController kNamedControllers[] = {
    // Intel 200-series PCH: I/O space on, SMB_BASE 0xF040, host enable.
    {"8086:a2a3", 0x1F, 0, 0x0C050000, {{0x04, 0x00000001}, {0x20, 0x0000F041}, {0x40, 0x00000001}}},
};

// Gives one function for the controller named at smbus.controller, or an empty list when none is
// named. An id missing from the table throws and lists the known ones, so a misspelt id is not
// mistaken for a machine without a controller.
std::vector<PciFunctionDump> NamedFunctions(const Profile& profile) {
    if (!profile.json.contains("smbus") || !profile.json["smbus"].is_object() ||
        !profile.json["smbus"].contains("controller"))
        return {};
    const Json& v = profile.json["smbus"]["controller"];
    std::string id = ProfileText(v, "smbus.controller");
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const NamedController& c : kNamedControllers) {
        if (id != c.id) continue;
        // The id equals a table entry here, so both halves are known to be hex. "8086:a2a3" gives
        // vendor 0x8086 and device 0xA2A3, joined as 0xA2A38086, the layout of the dword at
        // register 0.
        const uint32_t vendor = static_cast<uint32_t>(std::stoul(id.substr(0, 4), nullptr, 16));
        const uint32_t device = static_cast<uint32_t>(std::stoul(id.substr(5), nullptr, 16));
        PciFunctionDump f = Function(c.device, c.function, device << 16 | vendor, c.classRev, 0x00, {});
        for (auto& [reg, value] : c.dwords)
            for (int k = 0; k < 4; ++k) f.config[size_t(reg + k)] = static_cast<uint8_t>(value >> (8 * k));
        return {f};
    }
    std::string known;
    for (const NamedController& c : kNamedControllers) known += std::string(known.empty() ? "" : ", ") + c.id;
    throw std::runtime_error("machine.json: smbus.controller: no model of an SMBus controller " +
                             v.dump() + " (known: " + known + ")");
}

// Tells whether the spd folder holds any entry, without checking names or reading images. A badly
// named file counts here too and is refused later by LoadModules.
bool HasModules(const Profile& profile) {
    DIR* d = opendir(profile.Path("spd").c_str());
    if (!d) return false;
    bool any = false;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") any = true;
    }
    closedir(d);
    return any;
}

bool HasLspci(const Profile& profile) {
    struct stat st {};
    // lstat does not follow links, so a link whose target is missing still counts as an lspci.txt.
    return lstat(profile.Path("lspci.txt").c_str(), &st) == 0;
}

}  // namespace

// Reads one image and checks only its size, not its contents. Callers rely on this: ModuleSlaves
// takes exactly 1024 bytes as the sign of a hub and treats the rest as a plain EEPROM. The text in
// what opens the size error.
std::vector<uint8_t> LoadSpdImage(const Profile& profile, const std::string& name, const std::string& what) {
    std::vector<uint8_t> image = ReadProfileBytes(profile, name);
    if (image.empty() || (image.size() > 512 && image.size() != 1024))
        throw std::runtime_error(what + ": not an SPD image of 1 to 512 bytes or of 1024 bytes");
    return image;
}

// Turns each module into one slave, or two when its image declares a thermal sensor. The modules
// are taken by value because their images are moved into the slaves.
std::vector<std::unique_ptr<SmbusSlave>> ModuleSlaves(std::vector<SpdModule> modules, double celsius) {
    std::vector<std::unique_ptr<SmbusSlave>> out;
    for (SpdModule& m : modules) {
        uint8_t slot = m.address & 7;
        uint8_t type = m.image.size() > 2 ? m.image[2] : 0;
        // Must be worked out before the image is moved away below. The size tests keep a short
        // image from being read past its end; such a module simply has no sensor.
        bool sensor = (type == 0x0B && m.image.size() > 32 && (m.image[32] & 0x80)) ||
                      (type == 0x0C && m.image.size() > 14 && (m.image[14] & 0x80));
        if (m.image.size() == 1024)
            out.push_back(std::make_unique<SpdHub>(m.address, std::move(m.image), celsius));
        else
            out.push_back(std::make_unique<SpdEeprom>(m.address, std::move(m.image)));
        // The sensor shares the low three address bits with its module: a module at 0x52 has slot
        // 2 and its sensor answers at 0x1A.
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

// Picks the host model from the vendor and device ids and reads its port base, masking off the low
// bits that are not address. The base is left untouched for some kinds, so the caller must set it
// to 0 beforehand; second is cleared here and filled only for Nvidia.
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
                // Bit 0 of the register at 0x90 decides whether that register holds the base;
                // otherwise the one at 0x80 does.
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
            // A zero base at 0x90 selects the model at the fixed AMD ports instead.
            return *base ? HostKind::Ich : HostKind::AmdPm;
        case 0x1022:
            if (device == 0x740B || device == 0x7413 || device == 0x7443 || device == 0x746B) {
                // The offset is added only to a nonzero base, so an unset register still gives 0
                // and the caller makes no chip. A register of 0x8001 gives 0x8000 and then 0x80E0.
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
                // Only the byte at 0x9B counts, and it is the high byte of the base: 0x0C gives
                // 0x0C00.
                case 0x0968: *base = (Dword(f.config, 0x9B) & 0xFF) << 8; return HostKind::Sis968;
                default: return HostKind::None;
            }
        case 0x10DE: {
            // The two buses have their bases in neighbouring dwords, at this register and four
            // bytes on, for example 0x20 and 0x24.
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
    // With no slave of any kind there is nothing to reach, so no host is made even if the machine
    // has a controller. The modules are loaded before this test, so a bad file in spd throws in
    // any case.
    if (modules.empty() && !HasRegisterSlaves(profile) && !HasSegments(profile)) return chips;
    std::vector<PciFunctionDump> functions;
    // The tree of lspci.txt is parsed once, by the machine's PCI facility.
    if (auto* sim = dynamic_cast<SimPci*>(pci)) {
        functions = sim->DumpsOfClass(kSmbusClass);
    } else if (const std::optional<std::string> text = ReadProfileFileIfPresent(profile, "lspci.txt")) {
        functions = ParseLspciFile(std::string_view(*text), "lspci.txt");
    } else {
        functions = NamedFunctions(profile);
    }
    // This value stands unless smbus.temperature is given. The range takes in -256 but not 256.
    double celsius = 40.0;
    if (profile.json.contains("smbus") && profile.json["smbus"].is_object())
        // What the modules' sensors read: their register holds -256 to
        // +255.9375 degrees.
        celsius = profile.json["smbus"].contains("temperature")
                      ? ProfileReal(profile.json["smbus"]["temperature"], "smbus.temperature", -256.0, 256.0, true)
                      : celsius;
    for (const PciFunctionDump& f : functions) {
        // Needed because the list parsed from lspci.txt can hold functions of other classes.
        if ((Dword(f.config, 0x08) >> 16) != kSmbusClass) continue;
        // The bus gets its slaves before a host is handed it.
        auto bus = std::make_shared<SmbusBus>();
        AttachModules(*bus, std::move(modules), celsius);
        for (auto& slave : MakeRegisterSlaves(profile)) bus->Attach(std::move(slave));
        if (chips.empty())
            for (auto& slave : MakeSegmentSlaves(profile, others, celsius)) bus->Attach(std::move(slave));
        uint32_t base = 0, second = 0;
        HostKind kind = KindOf(f, &base, &second);
        switch (kind) {
            case HostKind::Ich:
                // A base of 0 means the controller was given no ports, so no chip is made; the
                // other kinds with a base of their own follow the same rule.
                if (base) chips.push_back(MakeIchHost(static_cast<uint16_t>(base), bus));
                break;
            case HostKind::AmdPm:
                chips.push_back(MakeIchHost(kAmdBase, bus));
                // Software finds this host by reading its base through the index pair, so the pair
                // must be present and agree with kAmdBase. Registers 0x01 and 0x2D both hold 0x0B,
                // the high byte of 0x0B00.
                chips.push_back(std::make_unique<IndexedChip>(sim::Json{
                    {"kind", "indexed"},
                    {"index_port", 0xCD6},
                    {"registers", {{"0x00", 0x01}, {"0x01", kAmdBase >> 8}, {"0x2C", 0x01}, {"0x2D", kAmdBase >> 8}}},
                    {"default", 0}},
                    "the power-management index pair"));
                break;
            case HostKind::Nvidia:
                if (base) chips.push_back(MakeNvidiaHost(static_cast<uint16_t>(base), bus));
                // The second host gets an empty bus, so the modules do not appear twice. It is
                // left out when it would sit on the ports of the first.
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
        // The loop also has to end here because modules was moved from above. It ends even when
        // this controller yielded no chip.
        break;  // the modules sit on the first controller only
    }
    return chips;
}

// Gives the PCI facility for a machine that names its controller instead of dumping its tree, and
// null when lspci.txt exists or nothing needs a controller. Having both sources throws, since they
// could disagree. The named id is checked first, so an unknown one throws even beside an
// lspci.txt.
std::unique_ptr<PciFacility> MakeNamedSmbusController(const Profile& profile) {
    std::vector<PciFunctionDump> named = NamedFunctions(profile);
    if (HasLspci(profile)) {
        if (!named.empty())
            throw std::runtime_error("machine.json: smbus.controller: the machine's controllers are those of its lspci.txt");
        return nullptr;
    }
    if (!named.empty()) return std::make_unique<SimPci>(std::move(named));
    // Without a controller MakeSmbusChips would make no chip, and the modules or devices would be
    // missing without a word; these checks turn that into an error.
    if (HasModules(profile))
        throw std::runtime_error("spd/: the memory modules need an SMBus controller: lspci.txt, or smbus.controller in machine.json");
    if (HasRegisterSlaves(profile) || HasSegments(profile))
        throw std::runtime_error("machine.json: smbus: the SMBus devices need a controller: lspci.txt, or smbus.controller");
    return nullptr;
}

// The simulated machine reaches its SMBus through the controllers' ports,
// never through an operating-system driver.
std::unique_ptr<SmbusFacility> MakeSmbus(const Profile&) { return nullptr; }

}  // namespace machine::sim
