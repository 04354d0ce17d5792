// The simulated machine: a profile directory of dumps plus an optional
// machine.json. A directory without machine.json, or with `{}`, is a valid
// machine with these defaults:
//   Windows NT 10.0 (build 19045) on x64, this program under WOW64;
//   8 GiB of memory, 6 GiB of it available; computer name "SIMULATED";
//   one logical processor per block of cpuid.txt (one when there is none);
//   no PCI, SMBus, firmware tables, ports or memory beyond what dumps give
//   (memory modules, spd/, without lspci.txt need "smbus": {"controller"});
//   the administrator's rights (the driver may be loaded);
//   a discrete-event clock (platform/machine/clock.h) that runs at most 1000
//   times faster than real time while the machine waits on another process.
// machine.json keys of the whole machine (each optional):
//   "time_scale": number (1: the real clock instead of the simulated one);
//   "temp_dir": text;
//   "environment": { "platform": "NT" | "9x", "major", "minor", "build",
//     "service_pack", "product_type" (1 workstation, 2 domain controller,
//     3 server), "suite_mask", "edition" (GetProductInfo's product type; 0
//     or absent: no answer), "media_center", "tablet_pc", "kernel_minor" and
//     "kernel_build" (the kernel's own version when it differs), "system_dir"
//     (the Windows system directory, relative to the profile), "arch": "x86" | "x64" | "ia64" | "arm64", "wow64",
//     "memory_mb", "memory_avail_mb", "computer_name", "os_name",
//     "os_version", "root", "temp_dir", "terminal_server" (NT 4 only: the
//     "Global\" name space exists), "registry" (keys of HKEY_LOCAL_MACHINE:
//     {"SOFTWARE\\Key": {"Name": "text" | 32-bit number}}) };
//   "driver": { "version": number (the version the running driver answers;
//     default the program's own, 336), "smbus": bool (false: the driver
//     leaves SMBus transactions to the library; default true), "pci": bool
//     (false: the driver has no configuration-space call of the system's;
//     default true) };
//   "internet": { "receive_timeout_ms": number (how long a request waits
//     for its answer; default the layer's own, 30 s) };
//   "display_devices": [{ "name": "\\\\.\\DISPLAY1", "string": "adapter text",
//     "id": "PCI\\VEN_10DE&DEV_0A65&SUBSYS_...", "key": "registry key text",
//     "flags": state flags }, ...] the display adapters that the system's
//     display-device enumeration lists, in order (texts of any length: the
//     enumeration cuts them to its record).
// The facilities read their own keys (sim/cpu.cpp, sim/pci.cpp, ...).
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/machine/sim/apple_smc.h"
#include "platform/machine/sim/chips_mchbar.h"
#include "platform/machine/sim/pci.h"
#include "platform/machine/sim/sim.h"
#include "platform/machine/sim/smbus.h"

namespace machine {
namespace {

class SimulatedMachine : public Machine {
public:
    bool IsSimulated() const override { return true; }
};

// What the JSON library says, without its "[json.exception.type_error.302] ".
std::string LibraryWords(const nlohmann::json::exception& e) {
    std::string words = e.what();
    if (!words.empty() && words[0] == '[') {
        const size_t end = words.find("] ");
        if (end != std::string::npos) words.erase(0, end + 2);
    }
    return words;
}

std::string LowerText(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "registry": {"SOFTWARE\\...\\Key": {"Name": "text" | number, ...}, ...}:
// keys of HKEY_LOCAL_MACHINE; a text is a REG_SZ value, a whole number up
// to 0xFFFFFFFF a REG_DWORD.
void ReadRegistryKeys(const sim::Json& keys, Environment* e) {
    if (!keys.is_object()) throw std::runtime_error("machine.json: \"environment\": \"registry\" is not an object");
    for (const auto& [path, values] : sim::Entries(keys)) {
        if (!values.is_object())
            throw std::runtime_error("machine.json: registry key \"" + path + "\" is not an object of values");
        auto& key = e->localMachineKeys[LowerText(path)];
        for (const auto& [name, value] : sim::Entries(values)) {
            Environment::RegistryValue out;
            const auto* text = value.get_ptr<const std::string*>();
            const auto* number = value.get_ptr<const sim::Json::number_unsigned_t*>();
            if (text) {
                out.type = 1;
                out.data.assign(text->begin(), text->end());
                out.data.push_back(0);
            } else if (number && *number <= 0xFFFFFFFFu) {
                const uint32_t v = static_cast<uint32_t>(*number);
                out.type = 4;
                for (int i = 0; i < 4; ++i) out.data.push_back(static_cast<uint8_t>(v >> (8 * i)));
            } else {
                throw std::runtime_error("machine.json: registry value \"" + path + "\\" + name +
                                         "\" is neither a text nor a 32-bit number");
            }
            key[LowerText(name)] = std::move(out);
        }
    }
}

[[noreturn]] void NotANumber(const std::string& key, uint64_t max) {
    throw std::runtime_error("machine.json: " + key + " must be a whole number from 0 to " + std::to_string(max));
}

// A 32-bit field of the environment, kept as it is when the key is absent.
uint32_t Field32(const sim::Json& v, const char* key, uint32_t fallback) {
    if (!v.contains(key)) return fallback;
    return static_cast<uint32_t>(sim::ProfileNumber(v[key], std::string("environment.") + key, UINT32_MAX));
}

// Memory sizes are given in MB and kept in bytes: as many MB as 64 bits of
// bytes can hold.
uint64_t FieldMB(const sim::Json& v, const char* key, uint64_t fallbackMB) {
    if (!v.contains(key)) return fallbackMB << 20;
    return sim::ProfileNumber(v[key], std::string("environment.") + key, UINT64_MAX >> 20) << 20;
}

}  // namespace

const std::string& sim::ProfileText(const Json& v, const std::string& key) {
    if (const auto* text = v.get_ptr<const std::string*>()) return *text;
    throw std::runtime_error("machine.json: " + key + " must be a text");
}

bool sim::ProfileFlag(const Json& v, const std::string& key) {
    if (const auto* flag = v.get_ptr<const bool*>()) return *flag;
    throw std::runtime_error("machine.json: " + key + " must be true or false");
}

const sim::Json& sim::ProfileList(const Json& v, const std::string& key) {
    if (v.is_array()) return v;
    throw std::runtime_error("machine.json: " + key + " must be a list");
}

std::vector<uint8_t> sim::ProfileBytes(const sim::Json& v, const std::string& key) {
    const auto* text = v.get_ptr<const std::string*>();
    if (!text) throw std::runtime_error("machine.json: " + key + " is not a hex text");
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : *text) {
        if (c == ' ' || c == '\n' || c == '\t' || c == ',' || c == ':') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw std::runtime_error("machine.json: " + key + " is not a hex text");
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) throw std::runtime_error("machine.json: " + key + " has an odd number of hex digits");
    return out;
}

uint64_t sim::ProfileNumber(const sim::Json& v, const std::string& key, uint64_t max) {
    if (const auto* unsignedNumber = v.get_ptr<const Json::number_unsigned_t*>()) {
        const uint64_t n = *unsignedNumber;
        if (n > max) NotANumber(key, max);
        return n;
    }
    if (const auto* integer = v.get_ptr<const Json::number_integer_t*>()) {
        // Parsed, only a negative one (an unsigned one was answered above);
        // made in code, any.
        const int64_t n = *integer;
        if (n < 0 || static_cast<uint64_t>(n) > max) NotANumber(key, max);
        return static_cast<uint64_t>(n);
    }
    if (const auto* real = v.get_ptr<const Json::number_float_t*>()) {
        // Numbers above 64 bits arrive here too (the parser keeps them as
        // doubles); 2^64 itself is the first double out of range.
        const double d = *real;
        if (!(d >= 0.0 && d < 18446744073709551616.0) || d != static_cast<double>(static_cast<uint64_t>(d))) {
            NotANumber(key, max);
        }
        const uint64_t n = static_cast<uint64_t>(d);
        if (n > max) NotANumber(key, max);
        return n;
    }
    if (const auto* number = v.get_ptr<const std::string*>()) {
        const std::string& text = *number;
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const size_t first = hex ? 2 : 0;
        if (text.size() == first) NotANumber(key, max);
        uint64_t n = 0;
        for (size_t i = first; i < text.size(); ++i) {
            const char c = text[i];
            unsigned digit = 0;
            if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
            else if (hex && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
            else NotANumber(key, max);
            const unsigned base = hex ? 16 : 10;
            if (n > (max - digit) / base) NotANumber(key, max);
            n = n * base + digit;
        }
        return n;
    }
    NotANumber(key, max);
}

int64_t sim::ProfileInteger(const Json& v, const std::string& key, int64_t min, int64_t max) {
    auto bad = [&]() {
        throw std::runtime_error("machine.json: " + key + " must be a whole number from " + std::to_string(min) + " to " +
                                 std::to_string(max));
    };
    // The library answers a signed integer for an unsigned one too: that
    // one is judged below, as unsigned.
    const auto* integer = v.is_number_unsigned() ? nullptr : v.get_ptr<const Json::number_integer_t*>();
    if (integer) {
        const int64_t n = *integer;
        if (n < min || n > max) bad();
        return n;
    }
    if (const auto* real = v.get_ptr<const Json::number_float_t*>()) {
        // Judged as a double, so no value is converted that does not fit.
        const double d = *real;
        if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0) || d != std::floor(d)) bad();
        const int64_t n = static_cast<int64_t>(d);
        if (n < min || n > max) bad();
        return n;
    }
    if (max < 0) bad();
    if (!v.is_number_unsigned() && !v.is_string()) bad();
    uint64_t n = 0;
    try {
        n = ProfileNumber(v, key, static_cast<uint64_t>(max));
    } catch (const std::runtime_error&) {
        bad();
    }
    if (static_cast<int64_t>(n) < min) bad();
    return static_cast<int64_t>(n);
}

namespace {

// A range's end as the profile would write it: whole numbers without an
// exponent.
std::string RangeEnd(double x) {
    char text[64];
    if (x == std::floor(x) && std::fabs(x) < 1e15) std::snprintf(text, sizeof text, "%.0f", x);
    else std::snprintf(text, sizeof text, "%g", x);
    return text;
}

// A decimal text: digits with at most one point among them, and a digit on
// at least one side of it; no sign, blank, exponent or other spelling.
bool DecimalText(const std::string& text, double* out) {
    bool digit = false, point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c == '.' && !point) point = true;
        else return false;
    }
    if (!digit) return false;
    *out = std::strtod(text.c_str(), nullptr);
    return true;
}

}  // namespace

double sim::ProfileReal(const Json& v, const std::string& key, double low, double high, bool lowIncluded) {
    auto bad = [&]() {
        throw std::runtime_error("machine.json: " + key + " must be a number " + (lowIncluded ? "from " : "above ") +
                                 RangeEnd(low) + " and below " + RangeEnd(high));
    };
    double d = 0;
    if (const auto* real = v.get_ptr<const Json::number_float_t*>()) {
        d = *real;
    } else if (const auto* unsignedNumber = v.get_ptr<const Json::number_unsigned_t*>()) {
        d = static_cast<double>(*unsignedNumber);
    } else if (const auto* integer = v.get_ptr<const Json::number_integer_t*>()) {
        d = static_cast<double>(*integer);
    } else if (const auto* number = v.get_ptr<const std::string*>()) {
        const std::string& text = *number;
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        if (hex) {
            try {
                d = static_cast<double>(ProfileNumber(v, key));
            } catch (const std::runtime_error&) {
                bad();
            }
        } else if (!DecimalText(text, &d)) {
            bad();
        }
    } else {
        bad();
    }
    if (!(lowIncluded ? d >= low : d > low) || !(d < high)) bad();
    return d;
}

namespace sim {
namespace {

// Walks machine.json as the parser reads it, only to name where a number
// too large for any type stands: the parser's own message names no key.
class OverflowFinder : public nlohmann::json_sax<Json> {
public:
    const std::string& Path() const { return path_; }

    bool null() override { return Value(); }
    bool boolean(bool) override { return Value(); }
    bool number_integer(number_integer_t) override { return Value(); }
    bool number_unsigned(number_unsigned_t) override { return Value(); }
    bool number_float(number_float_t, const string_t&) override { return Value(); }
    bool string(string_t&) override { return Value(); }
    bool binary(binary_t&) override { return Value(); }
    bool start_object(std::size_t) override { return Open(false); }
    bool key(string_t& k) override {
        if (!frames_.empty()) frames_.back().key = k;
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(true); }
    bool end_array() override { return Close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        if (e.id == 406) {
            for (const Frame& f : frames_) {
                // Appended piece by piece: g++ 12 at -O2 takes "[" + a
                // temporary for an overlapping copy (-Wrestrict).
                if (f.array) path_.append("[").append(std::to_string(f.index)).append("]");
                else path_ += (path_.empty() ? "" : ".") + f.key;
            }
            if (path_.empty()) path_ = "the value";
        }
        return false;
    }

private:
    struct Frame {
        bool array = false;
        size_t index = 0;
        std::string key;
    };
    bool Value() {
        if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
        return true;
    }
    bool Open(bool array) {
        frames_.push_back(Frame{array, 0, std::string()});
        return true;
    }
    bool Close() {
        if (!frames_.empty()) frames_.pop_back();
        return Value();
    }
    std::vector<Frame> frames_;
    std::string path_;
};

}  // namespace

Json ParseProfileJson(const std::string& text) {
    Json j;
    try {
        j = Json::parse(text);
    } catch (const nlohmann::json::out_of_range& e) {
        // A number beyond what any key takes (1e999): named by its key, as
        // a number out of its key's range is.
        OverflowFinder finder;
        Json::sax_parse(text, &finder);
        if (finder.Path().empty()) throw;
        throw std::runtime_error(finder.Path() + " is a number beyond any range");
    }
    std::vector<const Json*> pending{&j};
    while (!pending.empty()) {
        const Json* v = pending.back();
        pending.pop_back();
        if (const auto* members = v->get_ptr<const Json::object_t*>()) members->ForgetReads();
        if (v->is_object() || v->is_array())
            for (const Json& child : *v) pending.push_back(&child);
    }
    return j;
}

void RefuseUnreadKeys(const Json& j) {
    // Depth first in the file's order, so the first stray key is the one named.
    std::vector<std::pair<const Json*, std::string>> pending{{&j, std::string()}};
    while (!pending.empty()) {
        const auto [v, path] = pending.back();
        pending.pop_back();
        std::vector<std::pair<const Json*, std::string>> children;
        if (const auto* members = v->get_ptr<const Json::object_t*>()) {
            for (const auto& [key, child] : v->items()) {
                const std::string at = path.empty() ? key : path + "." + key;
                if (!members->WasRead(key)) throw std::runtime_error("machine.json: unknown key " + at);
                children.emplace_back(&child, at);
            }
        } else if (v->is_array()) {
            for (size_t i = 0; i < v->size(); ++i) children.emplace_back(&(*v)[i], path + "[" + std::to_string(i) + "]");
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
    }
}

namespace {

// Opens a profile file after the checks of its name and of what it is; -1
// when nothing is there and that may be. `size` is the file's size.
int OpenProfileFile(const Profile& profile, const std::string& name, bool mayBeAbsent, size_t* size) {
    if (name.empty() || name[0] == '/') throw std::runtime_error(name + ": a machine's file is named relative to its folder");
    for (size_t at = 0; at <= name.size();) {
        size_t end = name.find('/', at);
        if (end == std::string::npos) end = name.size();
        if (name.compare(at, end - at, "..") == 0 && end - at == 2)
            throw std::runtime_error(name + ": a machine's file lies inside its folder");
        at = end + 1;
    }
    const std::string path = profile.Path(name);
    // Opened without blocking (a fifo would wait for a writer), then
    // judged by what was opened, so the file cannot change between look and read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (mayBeAbsent && errno == ENOENT) return -1;
        throw std::runtime_error(name + ": cannot be read");
    }
    struct stat st {};
    const char* refusal = nullptr;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) refusal = ": not a regular file";
    else if (static_cast<uint64_t>(st.st_size) > kMaxProfileFileBytes) refusal = ": larger than any dump";
    if (refusal) {
        close(fd);
        throw std::runtime_error(name + refusal);
    }
    *size = static_cast<size_t>(st.st_size);
    return fd;
}

std::optional<std::string> ReadOpenedFile(const Profile& profile, const std::string& name, bool mayBeAbsent) {
    size_t size = 0;
    const int fd = OpenProfileFile(profile, name, mayBeAbsent, &size);
    if (fd < 0) return std::nullopt;
    std::string out(size, '\0');
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = read(fd, &out[got], out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != out.size()) throw std::runtime_error(name + ": cannot be read");
    return out;
}

}  // namespace

std::string ReadProfileFile(const Profile& profile, const std::string& name) {
    return *ReadOpenedFile(profile, name, false);
}

std::optional<std::string> ReadProfileFileIfPresent(const Profile& profile, const std::string& name) {
    return ReadOpenedFile(profile, name, true);
}

std::optional<ProfileFileMap> MapProfileFileIfPresent(const Profile& profile, const std::string& name) {
    size_t size = 0;
    const int fd = OpenProfileFile(profile, name, true, &size);
    if (fd < 0) return std::nullopt;
    ProfileFileMap map;
    if (size > 0) {
        void* at = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (at == MAP_FAILED) {
            close(fd);
            throw std::runtime_error(name + ": cannot be read");
        }
        map.at_ = at;
        map.size_ = size;
    }
    close(fd);
    return map;
}

ProfileFileMap::ProfileFileMap(ProfileFileMap&& other) noexcept : at_(other.at_), size_(other.size_) {
    other.at_ = nullptr;
    other.size_ = 0;
}

ProfileFileMap::~ProfileFileMap() {
    if (at_) munmap(at_, size_);
}

std::vector<uint8_t> ReadProfileBytes(const Profile& profile, const std::string& name) {
    const std::string text = ReadProfileFile(profile, name);
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string ProfileName(const sim::Json& name, const std::string& key) {
    return ProfileText(name, key);
}

std::string ProfileFile(const Profile& profile, const sim::Json& name, const std::string& key) {
    return ReadProfileFile(profile, ProfileName(name, key));
}

}  // namespace sim

std::unique_ptr<Machine> LoadProfile(const std::string& dir, std::string* error) {
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error) *error = "not a directory";
        return nullptr;
    }
    sim::Profile profile;
    profile.dir = dir;
    profile.json = sim::Json::object();
    std::optional<std::string> text;
    try {
        text = sim::ReadProfileFileIfPresent(profile, "machine.json");
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return nullptr;
    }
    if (text) {
        try {
            profile.json = sim::ParseProfileJson(*text);
        } catch (const std::exception& e) {
            if (error) *error = std::string("machine.json: ") + e.what();
            return nullptr;
        }
        if (!profile.json.is_object()) {
            if (error) *error = "machine.json: not an object";
            return nullptr;
        }
    }
    try {
        auto m = std::make_unique<SimulatedMachine>();
        m->profileDir = dir;
        // Named objects of a simulated machine are its own: shared with the
        // processes this one forks, never with another test or the host.
        static std::atomic<unsigned> serial{0};
        m->objectNamespace = "s" + std::to_string(getpid()) + "n" + std::to_string(serial++);
        m->rawWritesAllowed = true;
        const auto& j = profile.json;
        // How many times faster than real time the simulated clock may run
        // while the machine waits on another process; 1 is the real clock.
        // Its range: below a thousandth, a wait of seconds on another
        // process would take hours of real time; at a million, one real
        // millisecond already passes every time-out the program sets (a
        // quarter of an hour), so a larger scale would change nothing.
        const double timeScale =
            j.contains("time_scale") ? sim::ProfileReal(j["time_scale"], "time_scale", 0.001, 1000000.0, true) : 1000.0;
        m->clock = std::make_unique<Clock>(timeScale);
        Environment& e = m->env;
        e.tempDir = sim::ProfileField(j, "temp_dir", "", "");
        e.isRoot = true;
        if (j.contains("environment")) {
            const auto& v = j["environment"];
            if (!v.is_object()) throw std::runtime_error("machine.json: \"environment\" is not an object");
            for (const char* key : {"platform", "major", "minor", "arch", "wow64"})
                if (v.contains(key)) m->driverSettings[std::string("environment.") + key] = v[key].dump();
            const std::string platform = sim::ProfileField(v, "platform", "environment", "NT");
            if (platform != "9x" && platform != "NT")
                throw std::runtime_error("machine.json: unknown platform \"" + platform + "\"");
            e.platform = platform == "9x" ? Platform::Win9x : Platform::NT;
            e.major = Field32(v, "major", e.major);
            e.minor = Field32(v, "minor", e.minor);
            e.build = Field32(v, "build", e.build);
            e.servicePack = sim::ProfileField(v, "service_pack", "environment", e.servicePack);
            e.productType = sim::ProfileField(v, "product_type", "environment", e.productType);
            e.suiteMask = sim::ProfileField(v, "suite_mask", "environment", e.suiteMask);
            e.edition = sim::ProfileField(v, "edition", "environment", e.edition);
            e.mediaCenter = sim::ProfileField(v, "media_center", "environment", e.mediaCenter);
            e.tabletPc = sim::ProfileField(v, "tablet_pc", "environment", e.tabletPc);
            e.kernelMinor = sim::ProfileField(v, "kernel_minor", "environment", e.kernelMinor);
            e.kernelBuild = sim::ProfileField(v, "kernel_build", "environment", e.kernelBuild);
            if (v.contains("system_dir"))
                e.systemDir = profile.Path(sim::ProfileText(v["system_dir"], "environment.system_dir"));
            const std::string arch = sim::ProfileField(v, "arch", "environment", "x64");
            if (arch != "x86" && arch != "x64" && arch != "ia64" && arch != "arm64")
                throw std::runtime_error("machine.json: unknown arch \"" + arch + "\"");
            e.arch = arch == "x86" ? Arch::X86 : arch == "ia64" ? Arch::IA64 : arch == "arm64" ? Arch::ARM64 : Arch::X64;
            e.wow64 = sim::ProfileField(v, "wow64", "environment", e.arch != Arch::X86);
            e.memoryBytes = FieldMB(v, "memory_mb", e.memoryBytes >> 20);
            e.memoryAvailBytes = FieldMB(v, "memory_avail_mb", (e.memoryBytes >> 20) * 3 / 4);
            e.computerName = sim::ProfileField(v, "computer_name", "environment", e.computerName);
            e.osName = sim::ProfileField(v, "os_name", "environment", e.osName);
            e.osVersion = sim::ProfileField(v, "os_version", "environment", e.osVersion);
            e.isRoot = sim::ProfileField(v, "root", "environment", e.isRoot);
            e.tempDir = sim::ProfileField(v, "temp_dir", "environment", e.tempDir);
            e.terminalServer = sim::ProfileField(v, "terminal_server", "environment", e.terminalServer);
            if (v.contains("registry")) ReadRegistryKeys(v["registry"], &e);
        }
        if (j.contains("driver")) {
            const auto& v = j["driver"];
            if (!v.is_object()) throw std::runtime_error("machine.json: \"driver\" is not an object");
            if (v.contains("version")) {
                const auto& version = v["version"];
                m->driverSettings["driver.version"] = version.dump();
                const auto* number = version.get_ptr<const sim::Json::number_unsigned_t*>();
                if (!number || *number > 0xFFFFFFFFu)
                    throw std::runtime_error("machine.json: \"driver\": \"version\" is not a 32-bit number");
                m->driverVersion = static_cast<uint32_t>(*number);
            }
            m->driverRunsSmbus = sim::ProfileField(v, "smbus", "driver", m->driverRunsSmbus);
            m->driverConfigCall = sim::ProfileField(v, "pci", "driver", m->driverConfigCall);
        }
        if (j.contains("internet")) {
            const auto& v = j["internet"];
            if (!v.is_object()) throw std::runtime_error("machine.json: \"internet\" is not an object");
            if (v.contains("receive_timeout_ms"))
                m->internetReceiveTimeoutMs = static_cast<uint32_t>(
                    sim::ProfileNumber(v["receive_timeout_ms"], "internet.receive_timeout_ms", UINT32_MAX));
        }
        if (j.contains("display_devices")) {
            const auto& list = j["display_devices"];
            if (!list.is_array()) throw std::runtime_error("machine.json: \"display_devices\" is not an array");
            for (size_t i = 0; i < list.size(); ++i) {
                const auto& v = list[i];
                if (!v.is_object()) throw std::runtime_error("machine.json: a display device is not an object");
                const std::string at = "display_devices[" + std::to_string(i) + "]";
                DisplayDevice d;
                d.name = sim::ProfileField(v, "name", at, "");
                d.string = sim::ProfileField(v, "string", at, "");
                d.id = sim::ProfileField(v, "id", at, "");
                d.key = sim::ProfileField(v, "key", at, "");
                d.flags = sim::ProfileField(v, "flags", at, d.flags);
                m->displayDevices.push_back(std::move(d));
            }
        }
        m->displayAdapters = sim::MakeDisplayAdapters(profile);
        m->monitors = sim::MakeMonitors(profile);
        m->displayLibraries = sim::MakeDisplayLibraries(profile);
        m->pci = sim::MakePci(profile);
        // Asked beside lspci.txt too, which then refuses a named controller.
        std::unique_ptr<PciFacility> named = sim::MakeNamedSmbusController(profile);
        if (!m->pci) m->pci = std::move(named);
        m->cpu = sim::MakeCpu(profile, *m->clock);
        m->memory = sim::MakeMemory(profile);
        // With "ecam_base" the enhanced configuration window lies in physical
        // memory, so whatever reads memory there reaches configuration space.
        m->memory = sim::WithEcamWindow(std::move(m->memory), dynamic_cast<sim::SimPci*>(m->pci.get()));
        m->memory = sim::WithMchbarWindows(std::move(m->memory), dynamic_cast<sim::SimPci*>(m->pci.get()), profile.json);
        m->firmware = sim::MakeFirmware(profile);
        m->smbus = sim::MakeSmbus(profile);
        m->acpiNamespace = sim::MakeAcpiNamespace(profile);
        m->vmProbes = sim::MakeVmProbes(profile);
        m->drives = sim::MakeDrives(profile);
        m->powerSupplies = sim::MakePowerSupplies(profile);
        m->hid = sim::MakeHidDevices(profile, *m->clock);
        m->smi = sim::MakeSmi(profile);
        m->ports = sim::MakePorts(profile, *m->clock, m->pci.get());
        m->macHal = sim::MakeMacHal(profile, m->ports.get());
        sim::RefuseUnreadKeys(profile.json);
        return m;
    } catch (const nlohmann::json::exception& ex) {
        // The last net: every reader names its key (sim.h's checked
        // readers), and a value reaches no C++ type without one. What is
        // left is a value the library itself was asked to take apart
        // (`at` of a missing key, a member of what is no object): the
        // machine is refused all the same, in one line naming the file,
        // never with the library's own message alone.
        if (error) *error = "machine.json: a key or a value of the wrong kind (" + LibraryWords(ex) + ")";
        return nullptr;
    } catch (const std::exception& ex) {
        if (error) *error = ex.what();
        return nullptr;
    }
}

}  // namespace machine
