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

uint32_t Number32(const json& v, const std::string& key) { return static_cast<uint32_t>(ProfileNumber(v, key, UINT32_MAX)); }

std::string Item(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }

class ListedMonitors : public MonitorFacility {
public:
    explicit ListedMonitors(std::vector<Monitor> monitors) : monitors_(std::move(monitors)) {}
    std::vector<Monitor> Present() override { return monitors_; }

private:
    std::vector<Monitor> monitors_;
};

// `path` names the adapter in an error ("display_adapters[0]").
DisplayAdapterInterface Adapter(const json& v, const std::string& path) {
    if (!v.is_object()) Bad("a display adapter is not an object");
    DisplayAdapterInterface a;
    a.path = ProfileField(v, "path", path, "");
    a.description = ProfileField(v, "description", path, "");
    a.openable = ProfileField(v, "openable", path, true);
    if (v.contains("luid")) {
        const json& l = v["luid"];
        if (!l.is_array() || l.size() != 2) Bad("\"display_adapters\": \"luid\" is not [low, high]");
        a.luidLow = Number32(l[0], path + ".luid[0]");
        a.luidHigh = Number32(l[1], path + ".luid[1]");
    }
    if (v.contains("location")) {
        const json& l = v["location"];
        if (l.is_null()) {
            a.hasLocation = false;
        } else {
            if (!l.is_array() || l.size() != 3) Bad("\"display_adapters\": \"location\" is not [bus, device, function]");
            a.bus = Number32(l[0], path + ".location[0]");
            a.device = Number32(l[1], path + ".location[1]");
            a.function = Number32(l[2], path + ".location[2]");
        }
    }
    a.driverVersionNumber = ProfileField(v, "driver_number", path, a.driverVersionNumber);
    a.driverVersion = ProfileField(v, "driver_version", path, a.driverVersion);
    const json& segments = v.contains("segments") ? ProfileList(v["segments"], path + ".segments") : json::array();
    for (size_t i = 0; i < segments.size(); ++i) {
        const json& s = segments[i];
        const std::string at = Item(path + ".segments", i);
        if (!s.is_object()) Bad("\"display_adapters\": a segment is not an object");
        DisplayAdapterInterface::Segment seg;
        seg.commitLimit = ProfileField(s, "commit_limit", at, seg.commitLimit);
        seg.resident = ProfileField(s, "resident", at, seg.resident);
        seg.aperture = ProfileField(s, "aperture", at, false);
        seg.fails = ProfileField(s, "fail", at, false);
        a.segments.push_back(seg);
    }
    const json& nodes = v.contains("nodes") ? ProfileList(v["nodes"], path + ".nodes") : json::array();
    for (size_t i = 0; i < nodes.size(); ++i) {
        const json& n = nodes[i];
        const std::string at = Item(path + ".nodes", i);
        if (!n.is_object()) Bad("\"display_adapters\": a node is not an object");
        DisplayAdapterInterface::Node node;
        if (n.contains("busy")) {
            const json& busy = n["busy"];
            const auto* real = busy.get_ptr<const json::number_float_t*>();
            const auto* whole = busy.get_ptr<const json::number_unsigned_t*>();
            node.busy = real ? *real : whole ? static_cast<double>(*whole) : -1.0;
            if (!(node.busy >= 0.0 && node.busy <= 1.0)) Bad(at + ".busy must be a number from 0 to 1");
        }
        if (n.contains("values")) {
            const json& values = ProfileList(n["values"], at + ".values");
            for (size_t k = 0; k < values.size(); ++k)
                node.values.push_back(ProfileNumber(values[k], Item(at + ".values", k)));
        }
        node.fails = ProfileField(n, "fail", at, false);
        a.nodes.push_back(std::move(node));
    }
    const json& fail = v.contains("fail") ? ProfileList(v["fail"], path + ".fail") : json::array();
    for (size_t i = 0; i < fail.size(); ++i) {
        const std::string& q = ProfileText(fail[i], Item(path + ".fail", i));
        if (q != "location" && q != "driver_number" && q != "driver_version" && q != "adapter")
            Bad("\"display_adapters\": unknown query \"" + q + "\"");
        a.failing.push_back(q);
    }
    return a;
}

// `path` names the monitor in an error ("monitors[0]").
Monitor MonitorOf(const Profile& profile, const json& v, const std::string& path) {
    if (!v.is_object()) Bad("a monitor is not an object");
    Monitor m;
    m.description = ProfileField(v, "description", path, m.description);
    m.hasKey = ProfileField(v, "key", path, true);
    m.hasEdid = ProfileField(v, "value", path, true);
    if (v.contains("edid")) {
        m.edid = EdidFile(profile, ProfileText(v["edid"], path + ".edid"));
    } else if (v.contains("hex")) {
        m.edid = HexText(ProfileText(v["hex"], path + ".hex"));
    }
    return m;
}

}  // namespace

std::vector<DisplayAdapterInterface> MakeDisplayAdapters(const Profile& profile) {
    std::vector<DisplayAdapterInterface> adapters;
    if (!profile.json.contains("display_adapters")) return adapters;
    const json& list = profile.json["display_adapters"];
    if (!list.is_array()) Bad("\"display_adapters\" is not an array");
    for (size_t i = 0; i < list.size(); ++i) adapters.push_back(Adapter(list[i], Item("display_adapters", i)));
    return adapters;
}

std::unique_ptr<MonitorFacility> MakeMonitors(const Profile& profile) {
    if (!profile.json.contains("monitors")) return nullptr;
    const json& list = profile.json["monitors"];
    if (!list.is_array()) Bad("\"monitors\" is not an array");
    std::vector<Monitor> monitors;
    for (size_t i = 0; i < list.size(); ++i) monitors.push_back(MonitorOf(profile, list[i], Item("monitors", i)));
    return std::make_unique<ListedMonitors>(std::move(monitors));
}

}  // namespace machine::sim
