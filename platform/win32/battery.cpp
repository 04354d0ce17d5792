// The battery devices: the machine's system batteries as device interfaces
// of the battery class, each answering the battery I/O controls. One
// translator turns the kernel's power-supply attributes into the battery
// records; every control reads the supply afresh.
#include "platform/win32/battery.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/errors.h"
#include "platform/win32/storage.h"

namespace battery {

using storage::Get32;
using storage::Put32;

// Presents the machine's system batteries as openable devices that answer the battery I/O controls
// from power-supply attributes. Interface paths are built from supply names, and opening one
// parses the name back out and gives the device a tag from its place in the list. Each control
// then reads the supply again, translates it into information and status records, checks the
// caller's tag where one is needed, and writes the answer as little-endian bytes. The record
// encoders and decoders fix the byte offsets that both sides of a control must share.
void QueryInformation::Encode(uint8_t* out) const {
    Put32(out, tag);
    Put32(out + 4, level);
    Put32(out + 8, atRate);
}
bool QueryInformation::Decode(const void* in, size_t size, QueryInformation* out) {
    // Short input is refused before anything is written to out; extra bytes at the end are
    // ignored.
    if (!in || size < kSize) return false;
    auto* p = static_cast<const uint8_t*>(in);
    out->tag = Get32(p);
    out->level = Get32(p + 4);
    out->atRate = Get32(p + 8);
    return true;
}

void Information::Encode(uint8_t* out) const {
    // Clearing first gives the unused bytes 5 to 7, between technology and chemistry, a fixed
    // value instead of whatever the caller's buffer held.
    memset(out, 0, kSize);
    Put32(out, capabilities);
    out[4] = technology;
    memcpy(out + 8, chemistry, 4);
    Put32(out + 12, designedCapacity);
    Put32(out + 16, fullChargedCapacity);
    Put32(out + 20, defaultAlert1);
    Put32(out + 24, defaultAlert2);
    Put32(out + 28, criticalBias);
    Put32(out + 32, cycleCount);
}
bool Information::Decode(const void* in, size_t size, Information* out) {
    if (!in || size < kSize) return false;
    auto* p = static_cast<const uint8_t*>(in);
    out->capabilities = Get32(p);
    out->technology = p[4];
    memcpy(out->chemistry, p + 8, 4);
    out->designedCapacity = Get32(p + 12);
    out->fullChargedCapacity = Get32(p + 16);
    out->defaultAlert1 = Get32(p + 20);
    out->defaultAlert2 = Get32(p + 24);
    out->criticalBias = Get32(p + 28);
    out->cycleCount = Get32(p + 32);
    return true;
}

void WaitStatus::Encode(uint8_t* out) const {
    Put32(out, tag);
    Put32(out + 4, timeout);
    Put32(out + 8, powerState);
    Put32(out + 12, lowCapacity);
    Put32(out + 16, highCapacity);
}
bool WaitStatus::Decode(const void* in, size_t size, WaitStatus* out) {
    if (!in || size < kSize) return false;
    auto* p = static_cast<const uint8_t*>(in);
    out->tag = Get32(p);
    out->timeout = Get32(p + 4);
    out->powerState = Get32(p + 8);
    out->lowCapacity = Get32(p + 12);
    out->highCapacity = Get32(p + 16);
    return true;
}

void Status::Encode(uint8_t* out) const {
    Put32(out, powerState);
    Put32(out + 4, capacity);
    Put32(out + 8, voltage);
    // The rate is signed, negative while discharging; the cast keeps its bit pattern and Decode
    // turns it back.
    Put32(out + 12, static_cast<uint32_t>(rate));
}
bool Status::Decode(const void* in, size_t size, Status* out) {
    if (!in || size < kSize) return false;
    auto* p = static_cast<const uint8_t*>(in);
    out->powerState = Get32(p);
    out->capacity = Get32(p + 4);
    out->voltage = Get32(p + 8);
    out->rate = static_cast<int32_t>(Get32(p + 12));
    return true;
}

}  // namespace battery

namespace win32 {
namespace {

// Building a path and parsing one both use this pair, so a change here alters both together.
constexpr char kPathPrefix[] = "power_supply#";
constexpr char kPathSuffix[] = "#{72631e54-78a4-11d0-bcf7-00aa00b7b32a}";

// A supply is a system battery when the kernel calls it a battery and does
// not scope it to a device (the battery of a mouse or a headset).
bool IsSystemBattery(const machine::PowerSupply& ps) {
    auto type = ps.attributes.find("type");
    auto scope = ps.attributes.find("scope");
    return type != ps.attributes.end() && type->second == "Battery" &&
           (scope == ps.attributes.end() || scope->second != "Device");
}

// A whole, non-negative number of the kernel's text, or false.
bool WholeNumber(const std::string& t, uint64_t* out) {
    if (t.empty()) return false;
    uint64_t v = 0;
    for (char c : t) {
        // The limit is tested before multiplying: at most 1844674407370955160 may stand in v, and
        // ten times that plus 9 still fits in 64 bits. Signs, spaces and line ends are refused
        // too.
        if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + uint64_t(c - '0');
    }
    *out = v;
    return true;
}

// A missing attribute and an unreadable one look alike to the caller, and out keeps its earlier
// value in both cases.
bool Number(const machine::PowerSupply& ps, const char* key, uint64_t* out) {
    auto it = ps.attributes.find(key);
    return it != ps.attributes.end() && WholeNumber(it->second, out);
}

// The size of a rate the kernel may sign: some battery drivers report
// current_now and power_now negative while discharging, others not; the
// status gives the direction either way.
bool Magnitude(const machine::PowerSupply& ps, const char* key, uint64_t* out) {
    auto it = ps.attributes.find(key);
    if (it == ps.attributes.end()) return false;
    const std::string& t = it->second;
    // One leading minus is dropped, so "-1500000" gives 1500000, while "-" alone and "--5" are
    // still refused.
    return WholeNumber(!t.empty() && t[0] == '-' ? t.substr(1) : t, out);
}

// Keeps a real reading from being mistaken for the unknown marker: with a marker of 0xFFFFFFFF,
// anything that large or larger becomes 0xFFFFFFFE.
uint32_t Clamp32(uint64_t v, uint32_t unknown) { return v >= unknown ? unknown - 1 : uint32_t(v); }

// The records one supply answers, in the battery class's units.
struct BatteryRecords {
    bool present = true;
    battery::Information info;
    battery::Status status;
};

// The kernel gives energies in µWh, or charges in µAh that the minimum
// design voltage (µV) turns into energies, or only a percentage; the
// battery class speaks mWh, and percent only for a battery that says its
// capacity is relative.
BatteryRecords Translate(const machine::PowerSupply& ps) {
    BatteryRecords r;
    uint64_t v = 0;
    // A supply without this attribute counts as present; only a readable zero marks the slot
    // empty.
    if (Number(ps, "present", &v) && v == 0) r.present = false;

    uint64_t vmin = 0;
    const bool haveVmin = Number(ps, "voltage_min_design", &vmin) && vmin > 0;
    // One kind of gauge is chosen for the whole supply by which attributes exist, and energy wins
    // over charge. All capacities therefore come from the same source, and a field that source
    // lacks is reported unknown.
    const bool energyGauge = ps.attributes.count("energy_full_design") || ps.attributes.count("energy_full") ||
                             ps.attributes.count("energy_now");
    // Charges need a design voltage to become energies; without it the supply falls through to the
    // percentage.
    const bool chargeGauge = !energyGauge && haveVmin &&
                             (ps.attributes.count("charge_full_design") || ps.attributes.count("charge_full") ||
                              ps.attributes.count("charge_now"));
    // Energy is divided by 1000. Charge times voltage is divided by 1e9: 4000000 µAh at 11100000
    // µV gives 44400 mWh. The product is formed in floating point because it could exceed 64 bits
    // for large readings.
    auto mWh = [&](const char* energyKey, const char* chargeKey, uint32_t* out) {
        uint64_t x = 0;
        if (energyGauge && Number(ps, energyKey, &x))
            *out = Clamp32(x / 1000, BATTERY_UNKNOWN_CAPACITY);
        else if (chargeGauge && Number(ps, chargeKey, &x))
            *out = Clamp32(uint64_t((static_cast<long double>(x) * vmin) / 1e9L), BATTERY_UNKNOWN_CAPACITY);
        else
            *out = BATTERY_UNKNOWN_CAPACITY;
    };

    battery::Information& info = r.info;
    info.capabilities = BATTERY_SYSTEM_BATTERY;
    uint64_t percent = 0;
    // The percentage is used only when neither gauge applies, and the flag set from it tells the
    // reader that the capacity is relative and not in mWh.
    const bool percentOnly = !energyGauge && !chargeGauge && Number(ps, "capacity", &percent);
    if (percentOnly) info.capabilities |= BATTERY_CAPACITY_RELATIVE;
    info.technology = 1;  // rechargeable
    struct Chemistry {
        const char* kernel;
        const char code[5];
    };
    // Codes are four characters and only those are copied, without the terminator. A technology
    // not in the table leaves the chemistry as it was initialised.
    static constexpr Chemistry kChemistries[] = {
        // kernel technology  battery-class code
        {"Li-ion", "LION"},
        {"NiMH", "NiMH"},
        {"NiCd", "NiCd"},
        {"NiZn", "NiZn"},
    };
    if (auto t = ps.attributes.find("technology"); t != ps.attributes.end())
        for (const Chemistry& c : kChemistries)
            if (t->second == c.kernel) memcpy(info.chemistry, c.code, 4);
    mWh("energy_full_design", "charge_full_design", &info.designedCapacity);
    mWh("energy_full", "charge_full", &info.fullChargedCapacity);
    if (Number(ps, "cycle_count", &v)) info.cycleCount = Clamp32(v, 0xFFFFFFFFu);

    battery::Status& st = r.status;
    // A status text other than the four below leaves the power state at its initial value.
    if (auto s = ps.attributes.find("status"); s != ps.attributes.end()) {
        if (s->second == "Charging")
            st.powerState = BATTERY_POWER_ON_LINE | BATTERY_CHARGING;
        else if (s->second == "Discharging")
            st.powerState = BATTERY_DISCHARGING;
        else if (s->second == "Full" || s->second == "Not charging")
            st.powerState = BATTERY_POWER_ON_LINE;
    }
    // This must follow the same choice as the relative flag above, or the number would be read in
    // the wrong unit.
    if (percentOnly)
        st.capacity = Clamp32(percent, BATTERY_UNKNOWN_CAPACITY);
    else
        mWh("energy_now", "charge_now", &st.capacity);
    uint64_t voltage = 0;
    const bool haveVoltage = Number(ps, "voltage_now", &voltage);
    // The kernel's µV become mV, but the unrounded reading is kept in voltage for the rate below.
    st.voltage = haveVoltage ? Clamp32(voltage / 1000, BATTERY_UNKNOWN_VOLTAGE) : BATTERY_UNKNOWN_VOLTAGE;
    uint64_t power = 0, current = 0;
    // The unknown marker is the lowest 32-bit integer, held in 64 bits so it can be told apart
    // from the non-negative magnitudes computed next.
    int64_t rate = int64_t(int32_t(BATTERY_UNKNOWN_RATE));
    // Measured power is preferred; current serves only with a voltage. For example, 1500000 µA at
    // 12000000 µV gives 18000 mW, stored as -18000 when discharging.
    if (Magnitude(ps, "power_now", &power))
        rate = int64_t(power / 1000);
    else if (haveVoltage && Magnitude(ps, "current_now", &current))
        rate = int64_t((static_cast<long double>(current) * voltage) / 1e9L);
    if (rate != int64_t(int32_t(BATTERY_UNKNOWN_RATE))) {
        // Capping before the sign is applied makes the lowest possible result -2147483647, one
        // above the unknown marker.
        if (rate > INT32_MAX) rate = INT32_MAX;
        if (st.powerState & BATTERY_DISCHARGING) rate = -rate;
    }
    st.rate = int32_t(rate);
    return r;
}

// The text of an information level as UTF-8, empty when the kernel gives none.
std::string TextOf(const machine::PowerSupply& ps, uint32_t level) {
    auto get = [&](const char* key) {
        auto it = ps.attributes.find(key);
        return it == ps.attributes.end() ? std::string() : it->second;
    };
    switch (level) {
        case BatteryDeviceName: return get("model_name");
        case BatteryManufactureName: return get("manufacturer");
        case BatterySerialNumber: return get("serial_number");
        // The parts are joined without separators, and missing ones add nothing, so the id is
        // empty only when all three are.
        case BatteryUniqueID: return get("manufacturer") + get("model_name") + get("serial_number");
        default: return std::string();
    }
}


// The order returned matters: opening a device derives its tag from the position in this list.
// Supplies that cannot be read are left out.
std::vector<std::string> SystemBatteryNames() {
    std::vector<std::string> names;
    machine::PowerSupplyFacility* supplies = machine::Current().powerSupplies.get();
    if (!supplies) return names;
    for (const std::string& name : supplies->Names()) {
        machine::PowerSupply ps;
        if (supplies->Read(name, &ps) && IsSystemBattery(ps)) names.push_back(name);
    }
    return names;
}

// Holds only the supply's name and the tag given at opening. No reading is cached, so a battery
// that disappears makes the next control fail although the handle is still open.
class BatteryDevice : public DeviceObject {
public:
    BatteryDevice(std::string supply, uint32_t tag) : supply_(std::move(supply)), tag_(tag) {}

    bool IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                   DWORD* error) override {
        machine::PowerSupplyFacility* supplies = machine::Current().powerSupplies.get();
        machine::PowerSupply ps;
        if (!supplies || !supplies->Read(supply_, &ps) || !IsSystemBattery(ps)) {
            *error = ERROR_FILE_NOT_FOUND;  // the battery went away
            return false;
        }
        const BatteryRecords r = Translate(ps);
        // Zero stands for no battery. An empty slot, or a supply marked tagZero, overrides the tag
        // given at opening, and the information and status controls below then refuse.
        const uint32_t tag = !r.present || ps.tagZero ? 0 : tag_;
        auto* o = static_cast<uint8_t*>(out);
        switch (code) {
            case IOCTL_BATTERY_QUERY_TAG:
                if (!in || inSize < 4 || !o || outSize < 4) return Fail(error, ERROR_INVALID_PARAMETER);
                // The zero tag and its length are written even for an empty slot, before the
                // failure is returned.
                storage::Put32(o, tag);
                *returned = 4;
                // An empty slot answers no tag; a faulty driver may answer
                // tag 0 and success.
                if (!r.present) return Fail(error, ERROR_FILE_NOT_FOUND);
                return true;
            case IOCTL_BATTERY_QUERY_INFORMATION: {
                battery::QueryInformation q;
                if (!battery::QueryInformation::Decode(in, inSize, &q) || !o) return Fail(error, ERROR_INVALID_PARAMETER);
                // A caller must pass the tag it got from the tag query; the zero test stops a
                // request with tag 0 from matching a supply that has none.
                if (tag == 0 || q.tag != tag) return Fail(error, ERROR_FILE_NOT_FOUND);
                if (q.level == BatteryInformation) {
                    if (outSize < battery::Information::kSize) return Fail(error, ERROR_INSUFFICIENT_BUFFER);
                    r.info.Encode(o);
                    *returned = battery::Information::kSize;
                    return true;
                }
                const std::string text = TextOf(ps, q.level);
                // An unknown level and a text the kernel does not give both end here, since TextOf
                // answers empty for either.
                if (text.empty()) return Fail(error, ERROR_INVALID_FUNCTION);
                // The terminator is part of the answer, so "BAT" needs and returns 8 bytes.
                const std::vector<uint8_t> wide = Utf16le(text);
                if (outSize < wide.size()) return Fail(error, ERROR_INSUFFICIENT_BUFFER);
                memcpy(o, wide.data(), wide.size());
                *returned = DWORD(wide.size());
                return true;
            }
            case IOCTL_BATTERY_QUERY_STATUS: {
                battery::WaitStatus w;
                if (!battery::WaitStatus::Decode(in, inSize, &w) || !o || outSize < battery::Status::kSize)
                    return Fail(error, ERROR_INVALID_PARAMETER);
                // Only the tag of the wait request is used. The timeout and capacity bounds are
                // not, so the status is answered at once.
                if (tag == 0 || w.tag != tag) return Fail(error, ERROR_FILE_NOT_FOUND);
                r.status.Encode(o);
                *returned = battery::Status::kSize;
                return true;
            }
            default: return Fail(error, ERROR_INVALID_FUNCTION);
        }
    }

private:
    static bool Fail(DWORD* error, DWORD code) {
        *error = code;
        return false;
    }
    std::string supply_;
    uint32_t tag_;
};

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    size_t n = strlen(prefix);
    if (s.size() < n) return false;
    // The casts matter because tolower is undefined for negative char values, which bytes above
    // 0x7F can be.
    for (size_t i = 0; i < n; ++i)
        if (tolower(static_cast<unsigned char>(s[i])) != tolower(static_cast<unsigned char>(prefix[i]))) return false;
    return true;
}

}  // namespace

std::vector<uint8_t> Utf16le(const std::string& text) {
    std::vector<uint8_t> out;
    auto put = [&](uint32_t unit) {
        out.push_back(uint8_t(unit));
        out.push_back(uint8_t(unit >> 8));
    };
    for (size_t i = 0; i < text.size();) {
        const uint8_t b = uint8_t(text[i]);
        // The lead byte tells how many continuation bytes follow, with -1 for a byte that cannot
        // start a sequence.
        int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
        uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1Fu) : extra == 2 ? (b & 0x0Fu) : (b & 0x07u);
        bool ok = extra >= 0 && i + size_t(extra) < text.size() + (extra == 0 ? 1 : 0);
        for (int k = 1; ok && k <= extra; ++k) {
            const uint8_t c = uint8_t(text[i + size_t(k)]);
            if ((c & 0xC0) != 0x80) ok = false;
            cp = cp << 6 | (c & 0x3Fu);
        }
        // On malformed input one replacement character is written and just one byte is skipped, so
        // decoding resumes at the very next byte. Surrogate code points are refused here because
        // the pairs below are built from that range.
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            put(0xFFFD);
            ++i;
            continue;
        }
        i += size_t(extra) + 1;
        if (cp >= 0x10000) {
            // Code points past 16 bits become a surrogate pair: 0x1F50B less 0x10000 is 0xF50B,
            // which splits into 0xD83D and 0xDD0B.
            cp -= 0x10000;
            put(0xD800 | (cp >> 10));
            put(0xDC00 | (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    // The terminating zero is added for empty text too, giving two bytes.
    put(0);
    return out;
}

std::vector<std::string> BatteryInterfacePaths() {
    std::vector<std::string> paths;
    for (const std::string& name : SystemBatteryNames())
        paths.push_back(std::string("\\\\?\\") + kPathPrefix + name + kPathSuffix);
    return paths;
}

// The return value tells whether the name has the form of a battery path, not whether opening
// worked. On false, object and error are untouched; on true, either object is set or error holds
// the reason. The name is expected without the leading "\\?\" of the interface path.
bool OpenBatteryDevice(const std::string& name, std::shared_ptr<DeviceObject>* object, DWORD* error) {
    const size_t prefix = strlen(kPathPrefix), suffix = strlen(kPathSuffix);
    // The length test must come before the suffix is cut out: it keeps the subtraction from
    // wrapping and refuses an empty supply name.
    if (!StartsWithNoCase(name, kPathPrefix) || name.size() <= prefix + suffix ||
        !StartsWithNoCase(name.substr(name.size() - suffix), kPathSuffix))
        return false;
    const std::string supply = name.substr(prefix, name.size() - prefix - suffix);
    object->reset();
    const std::vector<std::string> names = SystemBatteryNames();
    // Tags are the position plus one, so none is 0. With BAT0 and BAT1 listed in that order, BAT1
    // gets 2.
    for (size_t i = 0; i < names.size(); ++i) {
        // The supply name must match exactly, although the prefix and suffix ignore case.
        if (names[i] != supply) continue;
        machine::PowerSupply ps;
        // A supply that vanished since the listing leaves the loop and is reported as not found.
        if (!machine::Current().powerSupplies->Read(supply, &ps)) break;
        if (ps.openRefused) {
            *error = ERROR_ACCESS_DENIED;
            return true;
        }
        *object = std::make_shared<BatteryDevice>(supply, uint32_t(i + 1));
        return true;
    }
    *error = ERROR_FILE_NOT_FOUND;
    return true;
}

}  // namespace win32
