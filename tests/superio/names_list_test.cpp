// The super-I/O name table against an independent list: the chip list of
// sensors-detect (Debian package lm-sensors), which names the chips by the
// identification registers the probes read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "sdk/hwmon/superio.h"

namespace {

constexpr const char* kSensorsDetect = "/usr/sbin/sensors-detect";

struct ListedChip {
    std::string array;  // natsemi, smsc, smsc_ns, winbond, ite
    std::string name;
    uint32_t devid = 0, mask = 0;
};

// The entries of the @superio_ids_* arrays: name, devid and devid_mask.
std::vector<ListedChip> ReadList() {
    std::ifstream in(kSensorsDetect);
    std::vector<ListedChip> out;
    const std::regex start(R"re(^@superio_ids_(\w+) = \()re"), name(R"re(name => "([^"]+)")re"),
        devid(R"re(devid => 0x([0-9a-fA-F]+))re"), mask(R"re(devid_mask => 0x([0-9a-fA-F]+))re");
    std::string array, line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, start)) {
            array = m[1];
            continue;
        }
        if (array.empty()) continue;
        if (line.rfind(");", 0) == 0) {
            array.clear();
        } else if (std::regex_search(line, m, name)) {
            out.push_back({array, m[1], 0, 0});
        } else if (!out.empty() && out.back().array == array && std::regex_search(line, m, devid)) {
            out.back().devid = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
        } else if (!out.empty() && out.back().array == array && std::regex_search(line, m, mask)) {
            out.back().mask = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
        }
    }
    return out;
}

// What this library's probes read for a listed chip: its vendor, and the
// identification in the form the vendor's probe keeps (16 bits for ITE and
// Fintek; the first register for the others, the second one the Winbond
// family's revision).
struct Identity {
    int32_t vendor, chip, revision;
};

Identity IdentityOf(const ListedChip& c) {
    auto prefix = [&](const char* p) { return c.name.rfind(p, 0) == 0; };
    if (prefix("ITE")) return {CHIP_VENDOR_ITE, int32_t(c.devid), -1};
    if (c.array == "natsemi") return {CHIP_VENDOR_NS, int32_t(c.devid), -1};
    if (c.array == "smsc" || c.array == "smsc_ns")
        return {CHIP_VENDOR_SMSC, int32_t(c.devid > 0xFF ? c.devid >> 8 : c.devid), -1};
    if (prefix("VIA")) return {CHIP_VENDOR_VIA, int32_t(c.devid), -1};
    if (prefix("Fintek") || prefix("Asus")) return {CHIP_VENDOR_FINTEK, int32_t(c.devid), -1};
    if (c.devid > 0xFF) return {CHIP_VENDOR_WINBOND, int32_t(c.devid >> 8), int32_t(c.devid & 0xFF)};
    return {CHIP_VENDOR_WINBOND, int32_t(c.devid), -1};
}

// The list writes one chip as a token of its name ("F71869F/E", "NCT6776F",
// "LPC47M584-NC"): the model must be such a token, or one with a package
// or temperature-range letter after it. "F71869" does not name "F71869A".
bool Names(const std::string& listed, const std::string& model) {
    static const std::set<std::string> kSuffixes = {"", "E", "F", "D", "G", "FG", "D-NW", "-NC"};
    std::vector<std::string> tokens;
    std::string token;
    for (char ch : listed + " ") {
        if (ch == ' ' || ch == '/' || ch == '(' || ch == ')' || ch == ',') {
            if (!token.empty()) tokens.push_back(token);
            token.clear();
        } else {
            token += ch;
        }
    }
    // Each of a model's alternatives ("NCT6793/NCT5563") is tried.
    size_t from = 0;
    while (from <= model.size()) {
        size_t to = model.find('/', from);
        if (to == std::string::npos) to = model.size();
        const std::string part = model.substr(from, to - from);
        for (const std::string& t : tokens)
            if (t.rfind(part, 0) == 0 && kSuffixes.count(t.substr(part.size()))) return true;
        from = to + 1;
    }
    return false;
}

TEST(SuperIoNames, AgreeWithTheSensorsDetectList) {
    if (!std::ifstream(kSensorsDetect)) GTEST_SKIP() << kSensorsDetect << " is not installed (lm-sensors)";
    const std::vector<ListedChip> list = ReadList();
    ASSERT_GT(list.size(), 150u) << "the list did not parse";

    // Where the two name one identification apart. Each is a chip the
    // list knows under another part of its family, or a revision the list
    // does not tell apart.
    const std::set<std::string> kKnownDifferences = {
        // The list's short forms of a family.
        "0055 60: LPC47M192 | SMSC LPC47M15x/192/997 Super IO Fan Sensors",
        "FF02 EE: PC87417 | Nat. Semi. PC8741x Super IO",
        // Another member of the family, or the part's other name.
        "0055 67: EMC2700P | SMSC EMC2700LPC Super IO",
        "0055 8C: SCH5327 | SMSC SCH5317 Super IO",
        "0055 90: SCH5017 | SMSC SCH4307 Super IO Fan Sensors",
        "0090 8733: IT8733 | ITE IT8792E Super IO Sensors",
        "1934 1010: F81866A | Fintek F81866D Super IO Sensors",
        "1934 1106: F71868AD | Fintek F71868A Super IO Sensors",
        "1934 1210: F81803 | Fintek F81768D Super IO Sensors",
        "5CA3 B3 rev 50: W83667HG-A | Nuvoton W83667HG-B (NCT5571D) Super IO Sensors",
        // The Asus hardware monitor that answers with this identification.
        "5CA3 59: AS99127F | Winbond W83627SF/GF Super IO",
        // The table tells the NCT6796 family apart by exact revisions; the
        // list by ranges of eight.
        "5CA3 D4 rev 28: NCT6796 | Nuvoton NCT6798D Super IO Sensors",
        "5CA3 D4 rev 50: NCT6796 | Nuvoton NCT6797D Super IO Sensors",
    };

    // Entries that one identification reaches are told apart by further
    // probes: the model must be one of them.
    std::map<std::tuple<int32_t, int32_t, int32_t>, std::vector<std::string>> byIdentity;
    for (const ListedChip& c : list) {
        const Identity id = IdentityOf(c);
        byIdentity[{id.vendor, id.chip, id.revision}].push_back(c.name);
    }
    std::set<std::string> differences;
    int compared = 0;
    for (const auto& [key, names] : byIdentity) {
        CLPCIO record;
        record.vendorCode = std::get<0>(key);
        record.chipId = std::get<1>(key);
        record.revision = std::get<2>(key);
        record.UpdateNames();
        if (!record.modelName[0]) continue;
        ++compared;
        bool named = false;
        for (const std::string& n : names) named = named || Names(n, record.modelName);
        if (!named) {
            char id[64];
            std::snprintf(id, sizeof id, "%04X %X", unsigned(record.vendorCode), unsigned(record.chipId));
            if (record.revision >= 0)
                std::snprintf(id + std::strlen(id), sizeof id - std::strlen(id), " rev %02X", unsigned(record.revision));
            std::strncat(id, ": ", sizeof id - std::strlen(id) - 1);
            differences.insert(std::string(id) + record.modelName + " | " + names.front());
        }
    }
    EXPECT_GE(compared, 80) << "identifications both name";
    std::string unexpected, missing;
    for (const std::string& d : differences)
        if (!kKnownDifferences.count(d)) unexpected += "\n  " + d;
    for (const std::string& d : kKnownDifferences)
        if (!differences.count(d)) missing += "\n  " + d;
    EXPECT_TRUE(unexpected.empty()) << "names that differ from the list:" << unexpected;
    EXPECT_TRUE(missing.empty()) << "differences that are gone:" << missing;
}

}  // namespace
