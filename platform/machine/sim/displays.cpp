// The simulated machine's display adapters as the kernel-mode display
// thunks see them, and its monitors with their EDID values.
//
// "display_adapters": [{
//     "path": "\\\\?\\pci#ven_10de&dev_0a65&subsys_13123842&rev_a2#4&1a2b3c4d&0&0008#{1ca05180-...}",
//     "description": "adapter text",
//     "openable": bool (default true),
//     "luid": [low, high],
//     "location": [bus, device, function] | null (a software renderer),
//     "driver_number": number, "driver_version": number (four 16-bit parts),
//     "segments": [{"commit_limit", "resident", "aperture": bool, "fail": bool}],
//     "nodes": [{"busy": 0 to 1 | "values": [running times in 100 ns], "fail": bool}],
//     "fail": ["location" | "driver_number" | "driver_version" | "adapter"] }, ...]
// "monitors": [{
//     "edid": file (inside the profile) | "hex": "00 ff ff ...",
//     "key": false (the device has no hardware key),
//     "value": false (the key has no EDID value),
//     "description": text }, ...]
// A monitor with neither file nor hex has an empty value.
#include <stdexcept>

#include "platform/machine/sim/sim.h"

namespace machine::sim {
namespace {

using json = sim::Json;

[[noreturn]] void Bad(const std::string& what) { throw std::runtime_error("machine.json: " + what); }

// More than any EDID can be (256 blocks), so that an oversized value reaches
// the program; far less than would hurt.
constexpr size_t kMaxEdidValueBytes = 1 << 20;

std::vector<uint8_t> HexText(const std::string& text) {
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == ',') continue;
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) Bad("\"monitors\": bad hex text");
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
        if (out.size() > kMaxEdidValueBytes) Bad("\"monitors\": hex value too long");
    }
    if (high >= 0) Bad("\"monitors\": odd number of hex digits");
    return out;
}

std::vector<uint8_t> EdidFile(const Profile& profile, const std::string& name) {
    std::vector<uint8_t> out = ReadProfileBytes(profile, name);
    if (out.size() > kMaxEdidValueBytes) Bad("\"monitors\": " + name + " is too large");
    return out;
}

bool Flag(const json& v, const char* key, bool fallback, const char* where) {
    if (!v.contains(key)) return fallback;
    if (!v[key].is_boolean()) Bad(std::string(where) + ": \"" + key + "\" is not a boolean");
    return v[key].get<bool>();
}

uint32_t Number32(const json& v, const std::string& key) { return static_cast<uint32_t>(ProfileNumber(v, key, UINT32_MAX)); }

class ListedMonitors : public MonitorFacility {
public:
    explicit ListedMonitors(std::vector<Monitor> monitors) : monitors_(std::move(monitors)) {}
    std::vector<Monitor> Present() override { return monitors_; }

private:
    std::vector<Monitor> monitors_;
};

DisplayAdapterInterface Adapter(const json& v) {
    if (!v.is_object()) Bad("a display adapter is not an object");
    DisplayAdapterInterface a;
    a.path = v.value("path", std::string());
    a.description = v.value("description", std::string());
    a.openable = Flag(v, "openable", true, "\"display_adapters\"");
    if (v.contains("luid")) {
        const json& l = v["luid"];
        if (!l.is_array() || l.size() != 2) Bad("\"display_adapters\": \"luid\" is not [low, high]");
        a.luidLow = Number32(l[0], "display_adapters.luid");
        a.luidHigh = Number32(l[1], "display_adapters.luid");
    }
    if (v.contains("location")) {
        const json& l = v["location"];
        if (l.is_null()) {
            a.hasLocation = false;
        } else {
            if (!l.is_array() || l.size() != 3) Bad("\"display_adapters\": \"location\" is not [bus, device, function]");
            a.bus = Number32(l[0], "display_adapters.location");
            a.device = Number32(l[1], "display_adapters.location");
            a.function = Number32(l[2], "display_adapters.location");
        }
    }
    if (v.contains("driver_number")) a.driverVersionNumber = Number32(v["driver_number"], "display_adapters.driver_number");
    if (v.contains("driver_version")) a.driverVersion = ProfileNumber(v["driver_version"], "display_adapters.driver_version");
    for (const json& s : v.value("segments", json::array())) {
        if (!s.is_object()) Bad("\"display_adapters\": a segment is not an object");
        DisplayAdapterInterface::Segment seg;
        if (s.contains("commit_limit")) seg.commitLimit = ProfileNumber(s["commit_limit"], "segments.commit_limit");
        if (s.contains("resident")) seg.resident = ProfileNumber(s["resident"], "segments.resident");
        seg.aperture = Flag(s, "aperture", false, "\"segments\"");
        seg.fails = Flag(s, "fail", false, "\"segments\"");
        a.segments.push_back(seg);
    }
    for (const json& n : v.value("nodes", json::array())) {
        if (!n.is_object()) Bad("\"display_adapters\": a node is not an object");
        DisplayAdapterInterface::Node node;
        if (n.contains("busy")) {
            if (!n["busy"].is_number()) Bad("\"nodes\": \"busy\" is not a number");
            node.busy = n["busy"].get<double>();
            if (!(node.busy >= 0.0 && node.busy <= 1.0)) Bad("\"nodes\": \"busy\" is not from 0 to 1");
        }
        for (const json& t : n.value("values", json::array())) node.values.push_back(ProfileNumber(t, "nodes.values"));
        node.fails = Flag(n, "fail", false, "\"nodes\"");
        a.nodes.push_back(std::move(node));
    }
    for (const json& f : v.value("fail", json::array())) {
        if (!f.is_string()) Bad("\"display_adapters\": \"fail\" lists query names");
        const std::string q = f.get<std::string>();
        if (q != "location" && q != "driver_number" && q != "driver_version" && q != "adapter")
            Bad("\"display_adapters\": unknown query \"" + q + "\"");
        a.failing.push_back(q);
    }
    return a;
}

Monitor MonitorOf(const Profile& profile, const json& v) {
    if (!v.is_object()) Bad("a monitor is not an object");
    Monitor m;
    m.description = v.value("description", m.description);
    m.hasKey = Flag(v, "key", true, "\"monitors\"");
    m.hasEdid = Flag(v, "value", true, "\"monitors\"");
    if (v.contains("edid")) {
        if (!v["edid"].is_string()) Bad("\"monitors\": \"edid\" is not a file name");
        m.edid = EdidFile(profile, v["edid"].get<std::string>());
    } else if (v.contains("hex")) {
        m.edid = HexText(v["hex"].get<std::string>());
    }
    return m;
}

}  // namespace

std::vector<DisplayAdapterInterface> MakeDisplayAdapters(const Profile& profile) {
    std::vector<DisplayAdapterInterface> adapters;
    if (!profile.json.contains("display_adapters")) return adapters;
    const json& list = profile.json["display_adapters"];
    if (!list.is_array()) Bad("\"display_adapters\" is not an array");
    for (const json& v : list) adapters.push_back(Adapter(v));
    return adapters;
}

std::unique_ptr<MonitorFacility> MakeMonitors(const Profile& profile) {
    if (!profile.json.contains("monitors")) return nullptr;
    const json& list = profile.json["monitors"];
    if (!list.is_array()) Bad("\"monitors\" is not an array");
    std::vector<Monitor> monitors;
    for (const json& v : list) monitors.push_back(MonitorOf(profile, v));
    return std::make_unique<ListedMonitors>(std::move(monitors));
}

}  // namespace machine::sim
