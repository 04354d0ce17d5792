// The vendors' display libraries of a simulated machine. Without the key
// the machine has neither library, as the host has not.
//
// "display_libraries": {
//   "adl": {
//     "module": "atiadlxx" (default) | "atiadlxy",
//     "directory": "system" (default) | "program" (beside the program only),
//     "adapter_count": n (what the count query answers; default: the adapters),
//     "missing": [export names], "status": {"export name": status instead of 0},
//     "adapters": [{
//       "index": n, "location": [bus, device, function], "name": text,
//       "active": status of the activity query (default 0),
//       "memory_bytes": n, "core": [compute units, elements per unit, render outputs],
//       "temperature": millidegrees, "fan": rpm,
//       "activity": [engine, memory (10 kHz), core mV, percent],
//       "levels": [[engine, memory], ...] (10 kHz), "level_count": n (default: the levels),
//       "power": raw current-power value,
//       "pmlog_support": [sensor ids], "pmlog": {"sensor id": value} }] },
//   "nvapi": {
//     "missing": ["0xID", ...] (interface ids the library does not know),
//     "status": {"0xID": status instead of 0},
//     "version_record": the version word the version-text query accepts (0x30224),
//     "gpus": [{
//       "name": text, "ids": [device word, subsystem word, revision, external id],
//       "bus": n, "slot": n, "temperature": C, "sensors": n (default 1),
//       "tachometer": rpm, "cooler": [count, level], "voltage_uv": n,
//       "pstate": current id, "voltage_table": [[P-state id, voltage word], ...],
//       "utilization": [percent by domain], "memory_kb": [dedicated, available],
//       "power": [[flags, thousandths, milliwatts], ...],
//       "pstates": [{"id": n, "kind": n, "clocks": [[domain, kHz], ...]}],
//       "clocks": {"domain": kHz}, "memory_type": n, "memory_maker": n,
//       "i2c": [[port, address, register, value], ...], "limits": flags,
//       "versions": [text, text], "fans": [rpm, ...], "rops": n, "shaders": n }] } }
// A count in a record is the number of entries scripted, even where the
// library's record cannot hold them all; that is how a test hands the
// program a count larger than the record.
#include <stdexcept>

#include "platform/machine/display_libraries.h"
#include "platform/machine/sim/sim.h"

namespace machine::sim {
namespace {

using json = sim::Json;

[[noreturn]] void Bad(const std::string& what) { throw std::runtime_error("machine.json: display_libraries: " + what); }

// Every key is named by its path ("display_libraries.adl.adapters[0].index").
std::string Key(const std::string& path, const std::string& key) { return path + "." + key; }
std::string Item(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }

// A signed 32-bit whole number: a JSON integer or a text in decimal or 0x hex.
int64_t Signed(const json& v, const std::string& key) {
    const auto* n = v.is_number_unsigned() ? nullptr : v.get_ptr<const json::number_integer_t*>();
    if (n) {
        if (*n < INT32_MIN || *n > UINT32_MAX) throw std::runtime_error("machine.json: " + key + " is out of range");
        return *n;
    }
    return static_cast<int64_t>(ProfileNumber(v, key, UINT32_MAX));
}
int Int(const json& v, const std::string& key) { return static_cast<int>(Signed(v, key)); }
uint32_t U32(const json& v, const std::string& key) { return static_cast<uint32_t>(Signed(v, key)); }

const json& Array(const json& v, const char* key, const std::string& path, size_t size = 0) {
    const json& a = v[key];
    if (!a.is_array() || (size && a.size() != size))
        throw std::runtime_error("machine.json: " + Key(path, key) + " is not an array of the right size");
    return a;
}

void Statuses(const json& v, const std::string& path, std::map<std::string, int>* out) {
    if (!v.contains("status")) return;
    if (!v["status"].is_object()) Bad("\"status\" is not an object");
    for (const auto& [name, code] : Entries(v["status"])) (*out)[name] = Int(code, Key(path, "status." + name));
}

AdlAdapter AdlAdapterOf(const json& v, const std::string& path) {
    if (!v.is_object()) Bad("an ADL adapter is not an object");
    const auto at = [&](const char* key) { return Key(path, key); };
    AdlAdapter a;
    if (v.contains("index")) a.index = Int(v["index"], at("index"));
    if (v.contains("location")) {
        const json& l = Array(v, "location", path, 3);
        a.bus = Int(l[0], at("location"));
        a.device = Int(l[1], at("location"));
        a.function = Int(l[2], at("location"));
    }
    a.name = ProfileField(v, "name", path, "");
    if (v.contains("active")) a.activeStatus = Int(v["active"], at("active"));
    if (v.contains("memory_bytes")) a.memoryBytes = ProfileNumber(v["memory_bytes"], at("memory_bytes"));
    if (v.contains("core")) {
        const json& c = Array(v, "core", path, 3);
        a.hasCoreInfo = true;
        a.computeUnits = Int(c[0], at("core"));
        a.elementsPerUnit = Int(c[1], at("core"));
        a.renderOutputUnits = Int(c[2], at("core"));
    }
    if (v.contains("temperature")) a.temperature = Int(v["temperature"], at("temperature"));
    if (v.contains("fan")) a.fanRpm = Int(v["fan"], at("fan"));
    if (v.contains("activity")) {
        const json& c = Array(v, "activity", path, 4);
        a.engineClock = Int(c[0], at("activity"));
        a.memoryClock = Int(c[1], at("activity"));
        a.coreVoltage = Int(c[2], at("activity"));
        a.activityPercent = Int(c[3], at("activity"));
    }
    if (v.contains("levels"))
        for (const json& l : Array(v, "levels", path)) {
            if (!l.is_array() || l.size() != 2) Bad("a level is not [engine, memory]");
            a.levels.push_back({Int(l[0], at("levels")), Int(l[1], at("levels"))});
        }
    if (v.contains("level_count")) a.levelCount = Int(v["level_count"], at("level_count"));
    if (v.contains("power")) a.power = Int(v["power"], at("power"));
    if (v.contains("pmlog_support"))
        for (const json& id : Array(v, "pmlog_support", path)) a.pmlogSupport.push_back(Int(id, at("pmlog_support")));
    if (v.contains("pmlog")) {
        if (!v["pmlog"].is_object()) Bad("\"pmlog\" is not an object");
        for (const auto& [id, value] : Entries(v["pmlog"]))
            a.pmlog[Int(json(id), at("pmlog"))] = Int(value, at("pmlog") + "." + id);
    }
    // The shared record as a running session shows it: every sensor with a
    // value, in id order, then the terminating id 0.
    size_t next = 4;
    for (const auto& [id, value] : a.pmlog) {
        if (next + 1 >= a.shared.size()) break;
        a.shared[next++] = static_cast<uint32_t>(id);
        a.shared[next++] = static_cast<uint32_t>(value);
    }
    return a;
}

void ParseAdl(const json& v, AdlLibrary* adl) {
    const std::string path = "display_libraries.adl";
    if (!v.is_object()) Bad("\"adl\" is not an object");
    adl->module = ProfileField(v, "module", path, adl->module);
    if (adl->module != "atiadlxx" && adl->module != "atiadlxy") Bad("\"module\" is neither atiadlxx nor atiadlxy");
    const std::string dir = ProfileField(v, "directory", path, "system");
    if (dir != "system" && dir != "program") Bad("\"directory\" is neither system nor program");
    adl->inSystemDirectory = dir == "system";
    if (v.contains("adapter_count")) adl->adapterCount = Int(v["adapter_count"], Key(path, "adapter_count"));
    if (v.contains("missing")) {
        const json& missing = Array(v, "missing", path);
        for (size_t i = 0; i < missing.size(); ++i)
            adl->missing.insert(ProfileText(missing[i], Item(Key(path, "missing"), i)));
    }
    Statuses(v, path, &adl->status);
    if (v.contains("adapters")) {
        const json& adapters = Array(v, "adapters", path);
        for (size_t i = 0; i < adapters.size(); ++i)
            adl->adapters.push_back(AdlAdapterOf(adapters[i], Item(Key(path, "adapters"), i)));
    }
}

std::vector<std::pair<uint32_t, uint32_t>> Pairs(const json& v, const char* key, const std::string& path) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const json& p : Array(v, key, path)) {
        if (!p.is_array() || p.size() != 2) Bad(std::string("\"") + key + "\" holds a pair that is not two numbers");
        out.push_back({U32(p[0], Key(path, key)), U32(p[1], Key(path, key))});
    }
    return out;
}

NvapiGpu GpuOf(const json& v, const std::string& path) {
    if (!v.is_object()) Bad("a GPU is not an object");
    const auto at = [&](const char* key) { return Key(path, key); };
    NvapiGpu g;
    g.name = ProfileField(v, "name", path, "");
    if (v.contains("ids")) {
        const json& ids = Array(v, "ids", path, 4);
        g.deviceWord = U32(ids[0], at("ids"));
        g.subsystemWord = U32(ids[1], at("ids"));
        g.revision = U32(ids[2], at("ids"));
        g.externalDevice = U32(ids[3], at("ids"));
    }
    auto number = [&](const char* key, auto* out) {
        if (v.contains(key)) *out = static_cast<std::remove_pointer_t<decltype(out)>>(Signed(v[key], at(key)));
    };
    number("bus", &g.bus);
    number("slot", &g.slot);
    number("sensors", &g.sensorCount);
    number("temperature", &g.temperature);
    number("tachometer", &g.tachometer);
    number("voltage_uv", &g.voltageMicrovolts);
    number("pstate", &g.currentPState);
    number("memory_type", &g.memoryType);
    number("memory_maker", &g.memoryMaker);
    number("limits", &g.limits);
    number("rops", &g.renderOutputUnits);
    number("shaders", &g.shaderUnits);
    if (v.contains("cooler")) {
        const json& c = Array(v, "cooler", path, 2);
        g.coolerCount = Int(c[0], at("cooler"));
        g.coolerLevel = Int(c[1], at("cooler"));
    }
    if (v.contains("voltage_table")) g.voltageTable = Pairs(v, "voltage_table", path);
    if (v.contains("utilization"))
        for (const json& u : Array(v, "utilization", path)) g.utilization.push_back(U32(u, at("utilization")));
    if (v.contains("memory_kb")) {
        const json& m = Array(v, "memory_kb", path, 2);
        g.dedicatedKB = U32(m[0], at("memory_kb"));
        g.availableKB = U32(m[1], at("memory_kb"));
    }
    if (v.contains("power"))
        for (const json& p : Array(v, "power", path)) {
            if (!p.is_array() || p.size() != 3) Bad("a power entry is not [flags, thousandths, milliwatts]");
            g.power.push_back({U32(p[0], at("power")), U32(p[1], at("power")), U32(p[2], at("power"))});
        }
    if (v.contains("pstates")) {
        const json& pstates = Array(v, "pstates", path);
        for (size_t i = 0; i < pstates.size(); ++i) {
            const json& p = pstates[i];
            const std::string state = Item(at("pstates"), i);
            if (!p.is_object()) Bad("a P-state is not an object");
            NvapiGpu::PState s;
            if (p.contains("id")) s.id = U32(p["id"], Key(state, "id"));
            if (p.contains("kind")) s.kind = U32(p["kind"], Key(state, "kind"));
            if (p.contains("clocks")) s.clocks = Pairs(p, "clocks", state);
            g.pstates.push_back(std::move(s));
        }
    }
    if (v.contains("clocks")) {
        if (!v["clocks"].is_object()) Bad("\"clocks\" is not an object");
        for (const auto& [domain, khz] : Entries(v["clocks"]))
            g.currentClocks[U32(json(domain), at("clocks"))] = U32(khz, at("clocks") + "." + domain);
    }
    if (v.contains("i2c"))
        for (const json& b : Array(v, "i2c", path)) {
            if (!b.is_array() || b.size() != 4) Bad("an I2C byte is not [port, address, register, value]");
            g.i2c.push_back({Int(b[0], at("i2c")), Int(b[1], at("i2c")), Int(b[2], at("i2c")), Int(b[3], at("i2c"))});
        }
    if (v.contains("versions")) {
        const json& t = Array(v, "versions", path, 2);
        g.version1 = ProfileText(t[0], Item(at("versions"), 0));
        g.version2 = ProfileText(t[1], Item(at("versions"), 1));
    }
    if (v.contains("fans"))
        for (const json& f : Array(v, "fans", path)) g.fans.push_back(U32(f, at("fans")));
    return g;
}

void ParseNvapi(const json& v, NvapiLibrary* nvapi) {
    const std::string path = "display_libraries.nvapi";
    if (!v.is_object()) Bad("\"nvapi\" is not an object");
    if (v.contains("missing"))
        for (const json& m : Array(v, "missing", path)) nvapi->missing.insert(U32(m, Key(path, "missing")));
    if (v.contains("status")) {
        std::map<std::string, int> byName;
        Statuses(v, path, &byName);
        for (const auto& [id, code] : byName) nvapi->status[U32(json(id), Key(path, "status"))] = code;
    }
    if (v.contains("version_record")) nvapi->versionRecord = U32(v["version_record"], Key(path, "version_record"));
    if (v.contains("gpus")) {
        const json& gpus = Array(v, "gpus", path);
        for (size_t i = 0; i < gpus.size(); ++i) nvapi->gpus.push_back(GpuOf(gpus[i], Item(Key(path, "gpus"), i)));
    }
}

}  // namespace

std::shared_ptr<DisplayLibraries> MakeDisplayLibraries(const Profile& profile) {
    if (!profile.json.contains("display_libraries")) return nullptr;
    const json& v = profile.json["display_libraries"];
    if (!v.is_object()) Bad("not an object");
    auto libraries = std::make_shared<DisplayLibraries>();
    if (v.contains("adl")) {
        libraries->hasAdl = true;
        ParseAdl(v["adl"], &libraries->adl);
    }
    if (v.contains("nvapi")) {
        libraries->hasNvapi = true;
        ParseNvapi(v["nvapi"], &libraries->nvapi);
    }
    return libraries;
}

}  // namespace machine::sim
