#include "platform/machine/sim/pci.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "platform/machine/sim/sim.h"
#include "platform/machine/sim/smbus.h"

namespace machine::sim {
namespace {

bool SameFunction(const PciAddress& a, const PciAddress& b) {
    return a.segment == b.segment && a.bus == b.bus && a.device == b.device && a.function == b.function;
}

// The value of a hex digit, -1 for any other character.
struct HexDigits {
    int8_t value[256];
    constexpr HexDigits() : value() {
        for (int c = 0; c < 256; ++c)
            value[c] = c >= '0' && c <= '9'   ? int8_t(c - '0')
                       : c >= 'a' && c <= 'f' ? int8_t(c - 'a' + 10)
                       : c >= 'A' && c <= 'F' ? int8_t(c - 'A' + 10)
                                              : int8_t(-1);
    }
};
constexpr HexDigits kHexDigits;

int HexDigit(char c) { return kHexDigits.value[static_cast<unsigned char>(c)]; }

// The byte that two hex digits name, indexed by the two characters as they
// lie in memory; -1 when they are not both hex.
struct HexPairs {
    int16_t value[1 << 16];
    HexPairs() {
        for (unsigned i = 0; i < (1u << 16); ++i) {
            char two[2];
            const uint16_t index = static_cast<uint16_t>(i);
            std::memcpy(two, &index, 2);
            const int high = HexDigit(two[0]), low = HexDigit(two[1]);
            value[i] = high < 0 || low < 0 ? int16_t(-1) : int16_t(high << 4 | low);
        }
    }
};

// Reads `count` hex digits at s[pos]; -1 when they are not all hex.
long HexField(std::string_view s, size_t pos, size_t count) {
    if (pos + count > s.size()) return -1;
    long v = 0;
    for (size_t i = 0; i < count; ++i) {
        int d = HexDigit(s[pos + i]);
        // More digits than a register or location field holds: no number,
        // rather than one wrapped around into range.
        if (d < 0 || v > 0xFFFFFFF) return -1;
        v = v * 16 + d;
    }
    return v;
}

// "[dddd:]bb:dd.f" at the start of a line followed by a blank; the length of
// the location text, 0 when the line is no title.
size_t ParseLocation(std::string_view line, PciAddress* at) {
    size_t pos = 0;
    long segment = 0;
    size_t colon = line.find(':');
    if (colon == std::string::npos) return 0;
    if (colon >= 4) {
        segment = HexField(line, 0, colon);
        if (segment < 0 || segment > 0xFFFF) return 0;
        pos = colon + 1;
    }
    long bus = HexField(line, pos, 2);
    if (bus < 0 || pos + 7 > line.size() || line[pos + 2] != ':') return 0;
    long device = HexField(line, pos + 3, 2);
    if (device < 0 || device > 31 || line[pos + 5] != '.') return 0;
    long function = HexField(line, pos + 6, 1);
    if (function < 0 || function > 7) return 0;
    size_t end = pos + 7;
    if (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) return 0;
    at->segment = static_cast<uint16_t>(segment);
    at->bus = static_cast<uint8_t>(bus);
    at->device = static_cast<uint8_t>(device);
    at->function = static_cast<uint8_t>(function);
    return end;
}

// The shape lspci writes, " xx" sixteen times, without the general loop:
// one look-up per pair of digits. False when it is not that shape.
bool ReadSixteen(const char* p, uint8_t (&bytes)[16]) {
    // Most lines of the extended space are zeros: one comparison reads them.
    static constexpr char kZeros[] = " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    static_assert(sizeof kZeros == 16 * 3 + 1);
    if (std::memcmp(p, kZeros, 16 * 3) == 0) {
        std::memset(bytes, 0, 16);
        return true;
    }
    static const HexPairs pairs;
    int bad = 0;
    for (int i = 0; i < 16; ++i, p += 3) {
        uint16_t two;
        std::memcpy(&two, p + 1, 2);
        const int16_t v = pairs.value[two];
        bad |= (p[0] ^ ' ') << 8 | v;  // a wrong blank or digit sets bits above the byte
        bytes[i] = static_cast<uint8_t>(v);
    }
    return !(bad & ~0xFF);
}

// "oo: xx xx ..." (2 or 3 offset digits); false when the line is no hex line.
// A dump of a large tree holds a quarter of a million such lines, so the
// bytes land in a fixed line buffer: `count` of them.
bool ParseHexLine(std::string_view line, uint32_t* offset, uint8_t (&bytes)[16], size_t* count) {
    size_t colon = line.find(':');
    if (colon != 2 && colon != 3) return false;
    long off = HexField(line, 0, colon);
    if (off < 0 || colon + 1 >= line.size() || line[colon + 1] != ' ') return false;
    *offset = static_cast<uint32_t>(off);
    if (line.size() == colon + 1 + 16 * 3 && ReadSixteen(line.data() + colon + 1, bytes)) {
        *count = 16;
        return true;
    }
    size_t n = 0;
    size_t pos = colon + 1;
    while (pos < line.size()) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        if (pos >= line.size()) break;
        long b = HexField(line, pos, 2);
        if (b < 0 || (pos + 2 < line.size() && line[pos + 2] != ' ') || n == 16)
            throw std::runtime_error("lspci dump: malformed hex line: " + std::string(line));
        bytes[n++] = static_cast<uint8_t>(b);
        pos += 2;
    }
    if (n == 0) throw std::runtime_error("lspci dump: malformed hex line: " + std::string(line));
    *count = n;
    return true;
}

uint32_t JsonNumber(const sim::Json& v, const char* what, uint32_t max = UINT32_MAX) {
    return static_cast<uint32_t>(ProfileNumber(v, std::string("pci.") + what, max));
}

PciAddress JsonLocation(const sim::Json& v, const std::string& key) {
    PciAddress at;
    if (!ParseLocation(ProfileText(v, key), &at))
        throw std::runtime_error("machine.json: pci: bad function location");
    return at;
}

}  // namespace

namespace {

// `file` names the dump when a fault stops the machine; without it a
// function that shows less than its header is left out.
std::vector<PciFunctionDump> ParseDump(std::string_view text, const std::string* file) {
    std::vector<PciFunctionDump> out;
    std::vector<size_t> shown;  // per function: how far its hex lines reach
    // The dump of a large tree runs to a quarter of a million lines: they
    // are cut from the text in place, and the line of sixteen bytes that
    // lspci writes ("oo: xx ... xx" or "ooo: xx ... xx") is read without
    // looking for its end first. Its fourth or fifth character is a blank,
    // which a title's never is.
    for (size_t at = 0; at < text.size();) {
        std::string_view line;
        const size_t rest = text.size() - at;
        const size_t digits = rest > 4 && text[at + 2] == ':' && text[at + 3] == ' '   ? 2
                              : rest > 5 && text[at + 3] == ':' && text[at + 4] == ' ' ? 3
                                                                                       : 0;
        const size_t full = digits + 1 + 16 * 3;
        if (digits && rest > full && text[at + full] == '\n') {
            line = text.substr(at, full);
            at += full + 1;
        } else {
            size_t nl = text.find('\n', at);
            if (nl == std::string_view::npos) nl = text.size();
            line = text.substr(at, nl - at);
            at = nl + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            PciAddress where;
            if (ParseLocation(line, &where)) {
                out.push_back(PciFunctionDump{where, {}});
                shown.push_back(0);
                continue;
            }
        }
        uint32_t offset = 0;
        uint8_t bytes[16];
        size_t count = 0;
        if (out.empty() || !ParseHexLine(line, &offset, bytes, &count)) continue;
        const size_t need = offset + count;
        if (need > 4096) throw std::runtime_error("lspci dump: offset beyond 4096: " + std::string(line));
        // The space is 256 bytes, or 4096 once the dump reaches into the
        // extended space; what no line gives reads as zero.
        std::vector<uint8_t>& config = out.back().config;
        if (config.size() < need) config.resize(need <= 256 ? 256 : 4096, 0);
        std::memcpy(config.data() + offset, bytes, count);
        shown.back() = std::max(shown.back(), need);
    }
    if (file && out.empty())
        throw std::runtime_error(*file + ": no function header: not the text of lspci -x, -xxx or -xxxx");
    // A function shows at least its 64-byte header.
    std::vector<PciFunctionDump> kept;
    kept.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        if (shown[i] >= 64) {
            kept.push_back(std::move(out[i]));
        } else if (file && shown[i] == 0) {
            const PciAddress& at = out[i].at;
            char where[16];
            snprintf(where, sizeof where, "%04x:%02x:%02x.%x", unsigned(at.segment), unsigned(at.bus),
                     unsigned(at.device), unsigned(at.function));
            throw std::runtime_error(*file + ": function " + where + " has no hex line");
        }
    }
    return kept;
}

}  // namespace

std::vector<PciFunctionDump> ParseLspciDump(std::string_view text) { return ParseDump(text, nullptr); }

std::vector<PciFunctionDump> ParseLspciFile(std::string_view text, const std::string& file) {
    return ParseDump(text, &file);
}

std::vector<PciFunctionDump> ParseLspciDump(std::istream& in) {
    std::string text;
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0) text.append(block, static_cast<size_t>(in.gcount()));
    return ParseLspciDump(std::string_view(text));
}

namespace {
// Every configuration access looks its function up: by location, so that a
// bus scan of a large tree costs one probe per function it tries.
uint64_t LocationKey(const PciAddress& at) {
    return uint64_t(at.segment) << 16 | uint64_t(at.bus) << 8 | uint64_t(at.device) << 3 | at.function;
}
}  // namespace

SimPci::SimPci(std::vector<PciFunctionDump> functions) {
    for (auto& f : functions) {
        // The first dump of a location counts.
        if (!index_.emplace(LocationKey(f.at), functions_.size()).second) continue;
        functions_.push_back(Function{f.at, std::move(f.config), false});
    }
}

SimPci::Function* SimPci::Find(const PciAddress& at) {
    auto it = index_.find(LocationKey(at));
    return it == index_.end() ? nullptr : &functions_[it->second];
}

bool SimPci::Hidden(const Function& f) const {
    for (const auto& rule : hidden_) {
        if (!SameFunction(rule.function, f.at)) continue;
        for (const auto& c : functions_) {
            if (!SameFunction(c.at, rule.control) || rule.reg >= c.config.size()) continue;
            if ((c.config[rule.reg] & rule.mask) == rule.value) return true;
        }
    }
    return false;
}

std::vector<PciAddress> SimPci::Functions() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<PciAddress> out;
    for (const auto& f : functions_)
        if (!f.portsOnly && !Hidden(f)) out.push_back(f.at);
    return out;
}

bool SimPci::Access(const PciAddress& at, uint32_t offset, void* buffer, size_t length, bool write,
                    bool byPorts, bool allOnesWhenAbsent) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (logging_) {
        PciAccess a{at, offset, static_cast<uint32_t>(length), write, byPorts};
        if (write)
            for (size_t i = 0; i < length && i < 4; ++i)
                a.value |= static_cast<uint32_t>(static_cast<const uint8_t*>(buffer)[i]) << (8 * i);
        log_.push_back(a);
    }
    Function* f = Find(at);
    bool present = f && !Hidden(*f) && (byPorts || !f->portsOnly);
    if (present) {
        const PciRoute route = inEcam_ ? PciRoute::Ecam : byPorts ? PciRoute::Ports : PciRoute::Driver;
        for (auto& model : models_) {
            auto* bytes = static_cast<uint8_t*>(buffer);
            const ConfigModel::Result r = model->Access(*this, at, offset, bytes, length, write, route);
            if (r == ConfigModel::Result::Done) return true;
            if (r == ConfigModel::Result::Fail) present = false;
            if (r != ConfigModel::Result::Pass) break;
        }
    }
    if (!present || offset > f->config.size() || length > f->config.size() - offset) {
        // Cycles on the ports to nothing read as all ones and writes vanish,
        // as on the bus; the driver's call reports the function absent.
        if (!write && allOnesWhenAbsent) std::memset(buffer, 0xFF, length);
        return allOnesWhenAbsent;
    }
    if (write) {
        std::vector<uint8_t> before(f->config.begin() + offset, f->config.begin() + offset + length);
        std::memcpy(f->config.data() + offset, buffer, length);
        for (const auto& fixed : fixed_)
            if (SameFunction(fixed.at, at) && fixed.reg >= offset && fixed.reg - offset < length) {
                uint8_t& b = f->config[fixed.reg];
                b = static_cast<uint8_t>((b & ~fixed.mask) | (before[fixed.reg - offset] & fixed.mask));
            }
    } else
        std::memcpy(buffer, f->config.data() + offset, length);
    return true;
}

bool SimPci::ReadConfig(const PciAddress& at, uint32_t offset, void* buffer, size_t length) {
    return Access(at, offset, buffer, length, false, false, false);
}

bool SimPci::WriteConfig(const PciAddress& at, uint32_t offset, const void* buffer, size_t length) {
    return Access(at, offset, const_cast<void*>(buffer), length, true, false, false);
}

bool SimPci::Claims(uint16_t port, int size) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (port == 0xCF8 && (size == 4 || size == 1)) return true;
    if (port == 0xCFA && size == 1) return true;
    if (port >= 0xCFC && port <= 0xCFF) return true;
    // The mechanism #2 window exists only while configuration space is enabled.
    return port >= 0xC000 && port <= 0xCFFF && (cse_ & 0xF0) != 0;
}

namespace {

enum class Cycle { None, Disabled, Config };

// Where an access to a data port goes: mechanism #1 (CFC-CFF, through the
// address in CF8, nowhere while its enable bit is clear) or mechanism #2
// (C000-CFFF while configuration space is enabled in CF8, on the bus
// forwarded by CFA). None: the port is neither.
Cycle DataCycle(uint16_t port, uint32_t address, uint8_t cse, uint8_t forward, PciAddress* at, uint32_t* reg) {
    if (port >= 0xCFC && port <= 0xCFF) {
        if (!(address & 0x80000000u)) return Cycle::Disabled;
        at->bus = static_cast<uint8_t>(address >> 16);
        at->device = (address >> 11) & 0x1F;
        at->function = (address >> 8) & 7;
        // Bits 27:24 carry register bits 11:8 on chipsets with extended access.
        *reg = ((address >> 16) & 0xF00) | (address & 0xFC) | (port - 0xCFC);
        return Cycle::Config;
    }
    if (port >= 0xC000 && port <= 0xCFFF && (cse & 0xF0)) {
        at->bus = forward;
        at->device = (port >> 8) & 0xF;
        at->function = (cse >> 1) & 7;
        *reg = port & 0xFF;
        return Cycle::Config;
    }
    return Cycle::None;
}

}  // namespace

bool SimPci::PortRead(uint16_t port, int size, uint32_t* value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (size != 1 && size != 2 && size != 4) return false;
    uint32_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (size * 8)) - 1;
    if (port == 0xCF8) {
        *value = (size == 4 ? address_ : cse_) & mask;
        return true;
    }
    if (port == 0xCFA && size == 1) {
        *value = forward_;
        return true;
    }
    PciAddress at;
    uint32_t reg;
    switch (DataCycle(port, address_, cse_, forward_, &at, &reg)) {
        case Cycle::None:
            return false;
        case Cycle::Disabled:
            *value = mask;
            return true;
        case Cycle::Config:
            break;
    }
    uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    Access(at, reg, bytes, static_cast<size_t>(size), false, true, true);
    uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = v << 8 | bytes[i];
    *value = v;
    return true;
}

bool SimPci::PortWrite(uint16_t port, int size, uint32_t value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (size != 1 && size != 2 && size != 4) return false;
    if (port == 0xCF8) {
        if (size == 4)
            address_ = value;
        else
            cse_ = static_cast<uint8_t>(value);
        return true;
    }
    if (port == 0xCFA && size == 1) {
        forward_ = static_cast<uint8_t>(value);
        return true;
    }
    PciAddress at;
    uint32_t reg;
    switch (DataCycle(port, address_, cse_, forward_, &at, &reg)) {
        case Cycle::None:
            return false;
        case Cycle::Disabled:
            return true;  // the cycle goes nowhere
        case Cycle::Config:
            break;
    }
    uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    Access(at, reg, bytes, static_cast<size_t>(size), true, true, true);
    return true;
}

bool SimPci::InEcam(uint64_t address, size_t length) const {
    return ecamBase_ != 0 && address >= ecamBase_ && length <= (256ull << 20) &&
           address - ecamBase_ <= (256ull << 20) - length;
}

bool SimPci::ReadEcam(uint64_t address, void* buffer, size_t length) {
    if (!InEcam(address, length)) return false;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    inEcam_ = true;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t rel = address - ecamBase_;
    while (length > 0) {
        PciAddress at;
        at.bus = static_cast<uint8_t>(rel >> 20);
        at.device = (rel >> 15) & 0x1F;
        at.function = (rel >> 12) & 7;
        uint32_t reg = rel & 0xFFF;
        size_t chunk = std::min<size_t>(length, 0x1000 - reg);
        // The window answers ones where no function or no extended space is.
        std::memset(out, 0xFF, chunk);
        Access(at, reg, out, chunk, false, true, false);
        out += chunk;
        rel += chunk;
        length -= chunk;
    }
    inEcam_ = false;
    return true;
}

bool SimPci::WriteEcam(uint64_t address, const void* buffer, size_t length) {
    if (!InEcam(address, length)) return false;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    inEcam_ = true;
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    uint64_t rel = address - ecamBase_;
    while (length > 0) {
        PciAddress at;
        at.bus = static_cast<uint8_t>(rel >> 20);
        at.device = (rel >> 15) & 0x1F;
        at.function = (rel >> 12) & 7;
        uint32_t reg = rel & 0xFFF;
        size_t chunk = std::min<size_t>(length, 0x1000 - reg);
        Access(at, reg, const_cast<uint8_t*>(in), chunk, true, true, false);
        in += chunk;
        rel += chunk;
        length -= chunk;
    }
    inEcam_ = false;
    return true;
}

void SimPci::SetPortsOnly(const PciAddress& at, bool portsOnly) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (Function* f = Find(at)) f->portsOnly = portsOnly;
}

void SimPci::AddHiddenRule(const HiddenRule& rule) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    hidden_.push_back(rule);
}

void SimPci::AddModel(std::unique_ptr<ConfigModel> model) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    models_.push_back(std::move(model));
}

void SimPci::AddFixedBits(const PciAddress& at, uint32_t reg, uint8_t mask) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    fixed_.push_back(FixedBits{at, reg, mask});
}

std::vector<PciFunctionDump> SimPci::DumpsOfClass(uint16_t baseAndSubclass) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<PciFunctionDump> out;
    for (const auto& f : functions_)
        if (f.config.size() > 0x0B && (f.config[0x0B] << 8 | f.config[0x0A]) == baseAndSubclass)
            out.push_back(PciFunctionDump{f.at, f.config});
    return out;
}

bool SimPci::Peek(const PciAddress& at, uint32_t offset, void* buffer, size_t length) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Function* f = Find(at);
    if (!f || offset > f->config.size() || length > f->config.size() - offset) return false;
    std::memcpy(buffer, f->config.data() + offset, length);
    return true;
}

bool SimPci::Poke(const PciAddress& at, uint32_t offset, const void* buffer, size_t length) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Function* f = Find(at);
    if (!f || offset > 4096 || length > 4096 - offset) return false;
    if (offset + length > f->config.size()) f->config.resize(4096, 0);
    std::memcpy(f->config.data() + offset, buffer, length);
    return true;
}

void SimPci::SetLogging(bool on) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    logging_ = on;
}

std::vector<PciAccess> SimPci::TakeLog() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::vector<PciAccess> out;
    out.swap(log_);
    return out;
}

namespace {

class EcamMemory : public MemoryFacility {
public:
    EcamMemory(std::unique_ptr<MemoryFacility> inner, SimPci* pci) : inner_(std::move(inner)), pci_(pci) {}
    bool Read(uint64_t address, void* buffer, size_t length) override {
        if (pci_->InEcam(address, length)) return pci_->ReadEcam(address, buffer, length);
        return inner_ && inner_->Read(address, buffer, length);
    }
    bool Write(uint64_t address, const void* buffer, size_t length) override {
        if (pci_->InEcam(address, length)) return pci_->WriteEcam(address, buffer, length);
        return inner_ && inner_->Write(address, buffer, length);
    }

private:
    std::unique_ptr<MemoryFacility> inner_;
    SimPci* pci_;
};

}  // namespace

std::unique_ptr<MemoryFacility> WithEcamWindow(std::unique_ptr<MemoryFacility> inner, SimPci* pci) {
    if (!pci || pci->EcamBase() == 0) return inner;
    return std::make_unique<EcamMemory>(std::move(inner), pci);
}

std::unique_ptr<PciFacility> MakePci(const Profile& profile) {
    std::unique_ptr<SimPci> pci;
    {
        const std::optional<ProfileFileMap> text = MapProfileFileIfPresent(profile, "lspci.txt");
        if (!text) return nullptr;
        pci = std::make_unique<SimPci>(ParseLspciFile(text->Text(), "lspci.txt"));
    }
    if (!profile.json.is_object() || !profile.json.contains("pci")) return pci;
    const auto& j = profile.json["pci"];
    if (j.contains("ports_only")) {
        const auto& list = ProfileList(j["ports_only"], "pci.ports_only");
        for (size_t i = 0; i < list.size(); ++i)
            pci->SetPortsOnly(JsonLocation(list[i], "pci.ports_only[" + std::to_string(i) + "]"), true);
    }
    if (j.contains("hidden")) {
        const auto& list = ProfileList(j["hidden"], "pci.hidden");
        for (size_t i = 0; i < list.size(); ++i) {
            const auto& v = list[i];
            const std::string at = "pci.hidden[" + std::to_string(i) + "]";
            SimPci::HiddenRule rule;
            rule.function = JsonLocation(v.at("function"), at + ".function");
            rule.control = JsonLocation(v.at("control"), at + ".control");
            rule.reg = JsonNumber(v.at("register"), "register");
            rule.mask = static_cast<uint8_t>(JsonNumber(v.at("mask"), "mask", 0xFF));
            rule.value = static_cast<uint8_t>(JsonNumber(v.at("value"), "value", 0xFF));
            pci->AddHiddenRule(rule);
        }
    }
    // "fixed_bits": [{"function": "00:00.0", "register": "0x48", "mask": "0x01"}]
    if (j.contains("fixed_bits")) {
        const auto& list = ProfileList(j["fixed_bits"], "pci.fixed_bits");
        for (size_t i = 0; i < list.size(); ++i) {
            const auto& v = list[i];
            pci->AddFixedBits(JsonLocation(v.at("function"), "pci.fixed_bits[" + std::to_string(i) + "].function"),
                              JsonNumber(v.at("register"), "register"),
                              static_cast<uint8_t>(JsonNumber(v.at("mask"), "mask", 0xFF)));
        }
    }
    if (j.contains("ecam_base")) pci->SetEcamBase(JsonNumber(j["ecam_base"], "ecam_base"));
    AddBridgeModels(pci.get(), j);
    AddMemoryControllerEngines(pci.get(), profile);
    return pci;
}

}  // namespace machine::sim
