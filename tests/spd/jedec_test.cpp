// The JEP106 manufacturer names against decode-dimms' own vendor table, and
// the lookup's handling of continuation codes.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sdk/chipset/spd_interface.h"

namespace {

// decode-dimms' @vendors: one list per bank, the name of code n at n - 1.
std::vector<std::vector<std::string>> DecodeDimmsVendors() {
    std::ifstream in("/usr/bin/decode-dimms");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string src = ss.str();
    std::vector<std::vector<std::string>> banks;
    size_t a = src.find("@vendors = (");
    if (a == std::string::npos) return banks;
    size_t b = src.find(");", a);
    std::string block = src.substr(a, b - a);
    static const std::regex name(R"re("((?:[^"\\]|\\.)*)")re");
    size_t pos = 0;
    while ((pos = block.find('[', pos)) != std::string::npos) {
        size_t end = block.find(']', pos);
        std::string bank = block.substr(pos, end - pos);
        std::vector<std::string> names;
        for (std::sregex_iterator it(bank.begin(), bank.end(), name), e; it != e; ++it) names.push_back((*it)[1]);
        banks.push_back(names);
        pos = end;
    }
    return banks;
}

std::string Lookup(std::vector<uint8_t> id) {
    id.resize(32, 0);
    char name[256] = {};
    DecodeJEDECManufacturer(id.data(), name);
    return name;
}

std::string Lookup(int bank, int code) {
    std::vector<uint8_t> id(static_cast<size_t>(bank - 1), 0x7F);
    id.push_back(static_cast<uint8_t>(code));
    return Lookup(id);
}

// Words that tell one company from another (no legal forms or trade words).
std::set<std::string> Words(const std::string& s) {
    static const std::set<std::string> kNoise = {
        "inc", "ltd", "corp", "the", "technology", "technologies", "co", "former", "international",
        "semiconductor", "electronics", "systems", "corporation", "tech", "memory", "limited", "shenzhen",
        "group", "computer"};
    std::set<std::string> out;
    std::string w;
    for (char c : s + " ") {
        if (isalnum(static_cast<unsigned char>(c))) {
            w += static_cast<char>(tolower(static_cast<unsigned char>(c)));
        } else {
            if (w.size() >= 3 && !kNoise.count(w)) out.insert(w);
            w.clear();
        }
    }
    return out;
}

std::string Compact(const std::string& s) {
    std::string out;
    for (char c : s)
        if (isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return out;
}

bool SameCompany(const std::string& ours, const std::string& theirs) {
    if (ours == theirs) return true;
    for (const auto& w : Words(ours))
        if (Words(theirs).count(w)) return true;
    std::string a = Compact(ours), b = Compact(theirs);
    return a.find(b) != std::string::npos || b.find(a) != std::string::npos;
}

// Where this library names another holder of the code than decode-dimms: a
// brand in place of the registered company, the holder before a transfer,
// or a code decode-dimms does not list (even parity, the end of bank 13).
struct IntendedDifference {
    int bank;
    int id;
};
constexpr IntendedDifference kIntended[] = {
    // bank id
    {1, 0x45},  {1, 0xBF},  {1, 0xE0},  {2, 0x00},  {2, 0x46},  {3, 0x2C},  {3, 0x9F},
    {4, 0x13},  {6, 0x3E},  {7, 0x34},  {9, 0x98},  {10, 0x29}, {10, 0x43}, {10, 0x4A},
    {10, 0x94}, {11, 0x26}, {11, 0x68}, {11, 0x91}, {11, 0xC7}, {11, 0xCD}, {12, 0x29},
    {12, 0x3D}, {12, 0xAB}, {12, 0xDC}, {12, 0xF4}, {13, 0x3B}, {13, 0x97},
};

bool Intended(int bank, int id) {
    for (const auto& d : kIntended)
        if (d.bank == bank && d.id == id) return true;
    return false;
}

TEST(JEDECManufacturers, TableAgreesWithDecodeDimms) {
    auto vendors = DecodeDimmsVendors();
    ASSERT_GE(vendors.size(), 13u) << "decode-dimms (i2c-tools) is needed";
    int names = 0;
    for (int bank = 1; bank <= 13; ++bank)
        for (int id = 0; id < 256; ++id) {
            if (id == 0x7F) continue;  // a continuation code, not an id
            std::string ours = Lookup(bank, id);
            if (ours.empty()) continue;
            ++names;
            SCOPED_TRACE(testing::Message() << "bank " << bank << " id " << id << " " << ours);
            int code = id & 0x7F;
            const auto& list = vendors[static_cast<size_t>(bank - 1)];
            bool listed = code > 0 && code - 1 < static_cast<int>(list.size());
            if (Intended(bank, id)) continue;
            ASSERT_TRUE(listed);
            EXPECT_TRUE(SameCompany(ours, list[static_cast<size_t>(code - 1)])) << list[static_cast<size_t>(code - 1)];
        }
    EXPECT_EQ(names, 355);
}

TEST(JEDECManufacturers, ContinuationCodes) {
    struct Case {
        std::vector<uint8_t> id;
        const char* name;
    };
    const Case cases[] = {
        {{0x80 & 0x00, 0xCE}, ""},  // a zero byte is an id, bank 1 has no 0x00
        {{0xCE}, "Samsung"},
        {{0x7F, 0x98}, "Kingston"},
        {{0x7F, 0x7F, 0x9E}, "Corsair"},
        {{0x7F, 0x7F, 0x7F, 0x7F, 0xCD}, "G.Skill"},
        {{0x7F, 0x00}, "National Instruments"},
        {{0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x97}, "Groupe LDLC"},
        {{0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x97}, ""},
        {{0x49}, ""},  // no entry; Xilinx is 0xC9
        {{0x09}, "Intel"},
        {{0x89}, "Intel"},
        {{0x7F, 0x7F, 0x7F, 0x7F, 0xF1}, "Toshiba"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Lookup(c.id), c.name);
    }
    // An unknown code leaves the text as it was.
    char name[256] = "kept";
    uint8_t id[32] = {0x49};
    DecodeJEDECManufacturer(id, name);
    EXPECT_STREQ(name, "kept");
}

}  // namespace
