/*
 * Simulates super-I/O chips behind a configuration port pair, with their hardware-monitor windows,
 * from the profile and register dumps. The loaders turn dump text into maps of registers, which
 * the chip's constructor merges with the values written out in the profile. A key sequence on the
 * index port opens configuration mode; registers from 0x30 up then belong to the logical device in
 * global 0x07. Monitor windows are located from those same device registers at each access, so a
 * configuration write can move or hide them. Lock and TakeProblems note configuration state left
 * changed, and CheckSuperIo gathers the notes.
 */
#include "platform/machine/sim/superio.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace machine::sim {

using json = sim::Json;

namespace {

// A byte of the profile at key ("superio[0].globals.0x20").
uint8_t Byte(const json& v, const std::string& key) { return static_cast<uint8_t>(ChipNumber(v, 0xFF, key)); }

// At least two digits, more when needed: 7 gives "0x07", 0x410 gives "0x410". The loaders and the
// constructor use this text as register keys, so its form decides which entries coincide.
std::string Hex(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%02X", v);
    return b;
}

// ---------------------------------------------------------------- protocol-buffer text

// Fields of a message: a name with a number, or a name with a nested message.
struct PbField {
    std::string name;
    // Tells which of the two members below counts: number stays 0 for a message, fields stays
    // empty for a plain number.
    bool message = false;
    uint64_t number = 0;
    std::vector<PbField> fields;
};

// A recursive-descent reader: Message calls itself for each nested message, and all levels advance
// the one position p_. It keeps a reference to the text, which must outlive it.
class PbReader {
public:
    explicit PbReader(const std::string& text) : s_(text) {}

    // The top level ends at the end of the text, a nested one at its '}', which it consumes; the
    // other ending is an error in each case. The caller has already consumed the '{'. The depth
    // limit bounds the recursion on malformed input.
    std::vector<PbField> Message(int depth, bool top) {
        if (depth > 8) Fail("nested too deeply");
        std::vector<PbField> out;
        for (;;) {
            Skip();
            if (p_ >= s_.size()) {
                if (!top) Fail("a message is not closed");
                return out;
            }
            if (s_[p_] == '}') {
                if (top) Fail("a '}' without '{'");
                ++p_;
                return out;
            }
            PbField f;
            f.name = Name();
            Skip();
            // The colon is optional before a number as well as before a message, so "key: 5", "key
            // 5", "value {" and "value: {" are all read.
            if (p_ < s_.size() && s_[p_] == ':') {
                ++p_;
                Skip();
            }
            if (p_ < s_.size() && s_[p_] == '{') {
                ++p_;
                f.message = true;
                f.fields = Message(depth + 1, false);
            } else {
                f.number = Number();
            }
            out.push_back(std::move(f));
        }
    }

private:
    [[noreturn]] void Fail(const char* what) const {
        throw std::runtime_error(std::string("banked dump: ") + what + " at offset " + std::to_string(p_));
    }
    void Skip() {
        while (p_ < s_.size()) {
            // The cast matters: isspace is undefined for a negative char, which a byte above 0x7F
            // can be.
            if (std::isspace(static_cast<unsigned char>(s_[p_]))) {
                ++p_;
            } else if (s_[p_] == '#') {
                while (p_ < s_.size() && s_[p_] != '\n') ++p_;
            } else {
                break;
            }
        }
    }
    std::string Name() {
        size_t start = p_;
        while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_')) ++p_;
        if (p_ == start) Fail("a field name is missing");
        return s_.substr(start, p_ - start);
    }
    // Unsigned decimal only. In "key: 0x10 value: 5" it reads 0 and stops at the x; "x10" is then
    // taken as a field name, and the reader fails because no number follows it.
    uint64_t Number() {
        size_t start = p_;
        uint64_t n = 0;
        while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) {
            // Tested before the next digit is added, so n is at most 0xFFFFFFFF here and ten times
            // that still fits 64 bits. A result may therefore exceed 32 bits; EntryByte makes the
            // range check that matters.
            if (n > 0xFFFFFFFFu) Fail("a number is too large");
            n = n * 10 + static_cast<uint64_t>(s_[p_] - '0');
            ++p_;
        }
        if (p_ == start) Fail("a number is missing");
        return n;
    }

    const std::string& s_;
    size_t p_ = 0;
};

// key and value of a map entry {key: K value: V}; V a number or a message.
const PbField* EntryPart(const PbField& entry, const char* name) {
    // With a repeated name the first field is taken.
    for (const PbField& f : entry.fields)
        if (f.name == name) return &f;
    return nullptr;
}

uint8_t EntryByte(const PbField& entry, const char* name) {
    // Absent, nested and above 255 are one error, so callers get a real byte or an exception.
    const PbField* f = EntryPart(entry, name);
    if (!f || f->message || f->number > 0xFF)
        throw std::runtime_error(std::string("banked dump: an entry without a byte ") + name);
    return static_cast<uint8_t>(f->number);
}

}  // namespace

// ---------------------------------------------------------------- loaders

json ParseIsaDumpGrid(const std::string& text) {
    // Each row "20: 87 59 ..." becomes the entries "0x20": 0x87, "0x21": 0x59 and so on, under the
    // keys that the constructor looks up.
    std::istringstream in(text);
    json regs = json::object();
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string head;
        // Only a line whose first word ends in ':' counts as a row; blank lines and other text are
        // passed over.
        if (!(row >> head) || head.size() < 2 || head.back() != ':') continue;  // the column header
        unsigned base = 0;
        try {
            size_t used = 0;
            base = static_cast<unsigned>(std::stoul(head.substr(0, head.size() - 1), &used, 16));
            // stoul stops at the first character that is not a hex digit and would take "2g" as 2,
            // so the whole head must have been used.
            if (used != head.size() - 1) throw std::invalid_argument(head);
        } catch (const std::exception&) {
            throw std::runtime_error(std::string("isadump grid: not an isadump row: ") + line);
        }
        // A row starts on a multiple of 16 up to 0xF0, which keeps base + k within a byte.
        if (base > 0xF0 || base % 16) throw std::runtime_error(std::string("isadump grid: not an isadump row: ") + line);
        std::string cell;
        for (unsigned k = 0; k < 16; ++k) {
            if (!(row >> cell)) throw std::runtime_error("isadump grid: short isadump row: " + line);
            // The key stays absent rather than getting a made-up value, so the chip's default or
            // another source can supply it.
            if (cell == "XX" || cell == "xx") continue;  // isadump could not read it
            if (cell.size() != 2 || !std::isxdigit(static_cast<unsigned char>(cell[0])) ||
                !std::isxdigit(static_cast<unsigned char>(cell[1])))
                throw std::runtime_error("isadump grid: not a hex byte: " + cell);
            regs[Hex(base + k)] = std::stoul(cell, nullptr, 16);
        }
        ++rows;
    }
    // A file of some other kind would otherwise pass as an empty grid.
    if (rows == 0) throw std::runtime_error("isadump grid: no isadump rows");
    return regs;
}

// Builds two kinds of key: registers go under Hex text, banks under decimal text, so bank 11 is
// "11" and not "0x0B". Top-level fields with other names, and plain numbers, are ignored.
BankedDump ParseBankedDump(const std::string& text) {
    BankedDump out;
    PbReader reader(text);
    for (const PbField& f : reader.Message(0, true)) {
        if (!f.message) continue;
        if (f.name == "registers") {
            out.registers[Hex(EntryByte(f, "key"))] = EntryByte(f, "value");
        } else if (f.name == "hm_data") {
            uint8_t bank = EntryByte(f, "key");
            const PbField* value = EntryPart(f, "value");
            if (!value || !value->message) throw std::runtime_error("banked dump: a bank without values");
            json regs = json::object();
            for (const PbField& v : value->fields)
                if (v.message && v.name == "values") regs[Hex(EntryByte(v, "key"))] = EntryByte(v, "value");
            // A bank that occurs twice is replaced as a whole; the registers of the two are not
            // merged.
            out.banks[std::to_string(bank)] = regs;
        }
    }
    return out;
}

// Reading stays outside the try, so only a parse error gets the file name put in front here.
json LoadIsaDumpGrid(const Profile& profile, const json& name, const std::string& key) {
    const std::string file = ProfileName(name, key);
    const std::string text = ReadProfileFile(profile, file);
    try {
        return ParseIsaDumpGrid(text);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(file + ": " + e.what());
    }
}

namespace {
// A dump file of its own as the one file of a profile of its folder.
std::pair<Profile, json> OwnFile(const std::string& path) {
    // Splits at the last slash: "dumps/a.txt" becomes folder "dumps" and name "a.txt", and a bare
    // name is looked up in ".". This lets the path overloads reuse the profile loaders.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {Profile{".", json::object()}, json(path)};
    return {Profile{path.substr(0, slash), json::object()}, json(path.substr(slash + 1))};
}
}  // namespace

json LoadIsaDumpGrid(const std::string& path) {
    const auto [profile, name] = OwnFile(path);
    return LoadIsaDumpGrid(profile, name, "the dump");
}

BankedDump LoadBankedDump(const std::string& path) {
    const auto [profile, name] = OwnFile(path);
    return LoadBankedDump(profile, name, "the dump");
}

BankedDump LoadBankedDump(const Profile& profile, const json& name, const std::string& key) {
    const std::string file = ProfileName(name, key);
    const std::string text = ReadProfileFile(profile, file);
    try {
        return ParseBankedDump(text);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(file + ": " + e.what());
    }
}

// ---------------------------------------------------------------- monitor registers

MonitorRegisters::MonitorRegisters(const json& cfg, const std::string& path) : file_(cfg, path) {
    if (cfg.contains("sequences"))
        for (auto& [k, v] : Entries(cfg["sequences"])) {
            const std::string at = path + ".sequences." + k;
            std::vector<uint8_t> values;
            for (const json& b : ProfileList(v, at)) values.push_back(Byte(b, at));
            // Read takes an element of the sequence without checking for an empty one, so that is
            // refused here.
            if (values.empty()) throw std::runtime_error("machine.json: superio: an empty read sequence");
            sequences_[static_cast<uint32_t>(ChipNumber(json(k), 0xFFFFFFFF, path + ".sequences"))] = values;
        }
    if (cfg.contains("selectors")) {
        const json& list = ProfileList(cfg["selectors"], path + ".selectors");
        for (size_t i = 0; i < list.size(); ++i) {
            const json& s = list[i];
            const std::string at = path + ".selectors[" + std::to_string(i) + "]";
            // A selector makes the register at index depend on bits of another register. The -1
            // marks an absent "clear", which no byte value can be mistaken for.
            selectors_.push_back({static_cast<uint32_t>(ChipNumber(s.at("index"), 0xFFFFFFFF, at + ".index")),
                                  static_cast<uint32_t>(ChipNumber(s.at("selector"), 0xFFFFFFFF, at + ".selector")),
                                  Byte(s.at("mask"), at + ".mask"), Byte(s.at("set"), at + ".set"),
                                  s.contains("clear") ? Byte(s["clear"], at + ".clear") : -1});
        }
    }
    if (cfg.contains("tachometers"))
        for (const json& t : ProfileList(cfg["tachometers"], path + ".tachometers")) {
            const std::string at = path + ".tachometers";
            Tachometer tach{static_cast<uint32_t>(ChipNumber(t.at("count"), 0xFFFFFFFF, at + ".count")), {},
                            static_cast<unsigned>(ChipNumber(t.at("from"), UINT32_MAX, at + ".from")),
                            Byte(t.at("value"), at + ".value")};
            int bits = 0;
            for (const json& p : ProfileList(t.at("divisor"), at + ".divisor")) {
                if (!p.is_array() || p.size() < 3 || p.size() > 4)
                    throw std::runtime_error("machine.json: superio: a divisor piece is [register, shift, width(, bank)]");
                const std::string where = at + ".divisor";
                FieldPiece piece{static_cast<uint32_t>(ChipNumber(p[0], 0xFFFFFFFF, where)),
                                 static_cast<int>(ChipNumber(p[1], INT32_MAX, where)),
                                 static_cast<int>(ChipNumber(p[2], INT32_MAX, where)),
                                 p.size() == 4 ? static_cast<int>(ChipNumber(p[3], INT32_MAX, where)) : -1};
                // bits adds up the widths of the pieces inside the condition, and the total may
                // not exceed 16. DivisorField places each piece above the previous ones, so this
                // also bounds its shifts.
                if (piece.width < 1 || piece.shift < 0 || piece.shift + piece.width > 8 || (bits += piece.width) > 16)
                    throw std::runtime_error("machine.json: superio: a divisor piece outside its byte");
                tach.divisor.push_back(piece);
            }
            tachometers_.push_back(tach);
        }
}

// Joins the pieces with the first one lowest. For pieces [A, 6, 2] and [B, 5, 1] with A = 0x80 and
// B = 0x20, the first gives 2 and the second 1 << 2 = 4, so the field is 6.
unsigned MonitorRegisters::DivisorField(const Tachometer& t) const {
    unsigned field = 0;
    int at = 0;
    for (const FieldPiece& p : t.divisor) {
        // A piece with a bank is read from that bank by number, whichever bank the software has
        // selected.
        const uint8_t v = p.bank < 0 ? file_.Read(p.index) : file_.ReadInBank(static_cast<uint32_t>(p.bank), p.index);
        field |= (v >> p.shift & ((1u << p.width) - 1)) << at;
        at += p.width;
    }
    return field;
}

// The order is the rule: selectors first, then tachometers, then sequences, and the register file
// last. Selector and divisor registers are read straight from the file, so looking at them does
// not use up a step of a sequence.
uint8_t MonitorRegisters::Read(uint32_t index) {
    for (const Selector& s : selectors_)
        if (s.index == index) {
            // Any one bit of the mask is enough. With no bit set and no "clear" value the search
            // goes on, so several selectors may share an index, and the first that yields a value
            // wins.
            if (file_.Read(s.selector) & s.mask) return s.set;
            if (s.clear >= 0) return static_cast<uint8_t>(s.clear);
        }
    // Below the threshold the count reads as saturated. With "from" 6, a field of 5 gives 0xFF and
    // a field of 6 gives the value.
    for (const Tachometer& t : tachometers_)
        if (t.count == index) return DivisorField(t) < t.from ? 0xFF : t.value;
    auto seq = sequences_.find(index);
    if (seq != sequences_.end()) {
        size_t& next = sequenceNext_[index];
        uint8_t v = seq->second[next];
        // The position stops at the last element: 1, 2, 3 reads as 1, 2, 3, 3 and so on. It
        // belongs to the index and is not reset by writes.
        if (next + 1 < seq->second.size()) ++next;
        return v;
    }
    return file_.Read(index);
}

// ---------------------------------------------------------------- the chip

SuperIoChip::SuperIoChip(const json& cfg, const Profile& profile, const std::string& path) {
    uint64_t port = ChipNumber(cfg.at("port"), UINT64_MAX, path + ".port");
    // The data port is port + 1, which must still fit 16 bits.
    if (port > 0xFFFE) throw std::runtime_error("machine.json: superio: port out of range");
    port_ = static_cast<uint16_t>(port);

    std::string exitName;
    const json key = cfg.value("key", json("none"));
    if (key.is_array()) {
        // A key given as bytes is used as it stands and ends with "aa" unless "exit" says
        // otherwise. An empty array means a chip without a lock.
        for (const json& b : key) key_.push_back(Byte(b, path + ".key"));
        exitName = key_.empty() ? "none" : "aa";
    } else {
        const std::string& k = ProfileText(key, path + ".key");
        if (k == "winbond" || k == "fintek")
            key_ = {0x87, 0x87};
        else if (k == "ite")
            key_ = {0x87, 0x01, 0x55, static_cast<uint8_t>(port_ == 0x2E ? 0x55 : 0xAA)};
        else if (k == "smsc")
            key_ = {0x55};
        else if (k != "none")
            throw std::runtime_error("machine.json: superio: unknown key " + key.dump());
        // Each named key brings its usual way out; the profile's "exit" overrides it in the next
        // step.
        exitName = k == "ite" ? "cr02" : k == "none" ? "none" : "aa";
    }
    exitName = ProfileField(cfg, "exit", path, exitName);
    if (exitName == "aa")
        exit_ = Exit::AA;
    else if (exitName == "cr02")
        exit_ = Exit::CR02;
    else if (exitName == "none")
        exit_ = Exit::None;
    else
        throw std::runtime_error("machine.json: superio: unknown exit \"" + exitName + "\"");
    // Without a key the chip is open from the start and Lock leaves it so. WriteByte relies on
    // this: while locked it reads key_[0], so a locked chip must have a key.
    unlocked_ = key_.empty();
    if (cfg.contains("default")) default_ = Byte(cfg["default"], path + ".default");

    // Indexes below 0x30 are global, those from 0x30 up belong to a device. Without overwrite an
    // existing value is kept, which is how the dumps of the monitors give way to the profile.
    auto setGlobal = [&](uint8_t index, uint8_t value, bool overwrite) {
        if (index >= 0x30) throw std::runtime_error("machine.json: superio: global " + Hex(index) + " is a device register");
        if (overwrite || !globals_.count(index)) globals_[index] = value;
    };
    auto setDevice = [&](uint8_t device, uint8_t index, uint8_t value, bool overwrite) {
        if (index < 0x30) throw std::runtime_error("machine.json: superio: device register " + Hex(index) + " is global");
        auto& regs = devices_[device];
        if (overwrite || !regs.count(index)) regs[index] = value;
    };
    if (cfg.contains("config_grid")) {
        json grid = LoadIsaDumpGrid(profile, cfg["config_grid"], path + ".config_grid");
        const std::string at = path + ".config_grid";
        // A grid shows the device registers of one logical device, the one selected in its own
        // register 0x07. If that cell was unreadable, device 0 is assumed.
        uint8_t device = grid.contains("0x07") ? Byte(grid["0x07"], at) : 0;
        for (auto& [k, v] : Entries(grid)) {
            uint8_t index = Byte(json(k), at);
            if (index < 0x30)
                setGlobal(index, Byte(v, at), true);
            else
                setDevice(device, index, Byte(v, at), true);
        }
    }
    // Applied after the grid, so single values written in the profile correct the recorded ones;
    // the devices below do the same.
    if (cfg.contains("globals"))
        for (auto& [k, v] : Entries(cfg["globals"]))
            setGlobal(Byte(json(k), path + ".globals"), Byte(v, path + ".globals." + k), true);
    if (cfg.contains("devices"))
        for (auto& [d, regs] : Entries(cfg["devices"]))
            for (auto& [k, v] : Entries(regs))
                setDevice(Byte(json(d), path + ".devices"), Byte(json(k), path + ".devices." + d),
                          Byte(v, path + ".devices." + d + "." + k), true);
    // These bind only later writes to global registers in ConfigWrite; the values set above stand,
    // and device registers are not checked against the list.
    if (cfg.contains("read_only"))
        for (const json& v : ProfileList(cfg["read_only"], path + ".read_only")) readOnly_.push_back(Byte(v, path + ".read_only"));

    // One branch is a temporary, so the whole expression is one too; binding it to a const
    // reference keeps it alive to the end of the constructor.
    const json& monitors = cfg.contains("monitors") ? ProfileList(cfg["monitors"], path + ".monitors") : json::array();
    for (size_t i = 0; i < monitors.size(); ++i) {
        const json& m = monitors[i];
        const std::string at = path + ".monitors[" + std::to_string(i) + "]";
        MonitorPort mon;
        mon.device = Byte(m.at("device"), at + ".device");
        const std::string shape = ProfileField(m, "shape", at, "indexed");
        // A copy, because registers and banks from pages, grids and dumps are added to it below
        // while the profile itself stays unchanged.
        json file = m;
        if (shape == "indexed")
            mon.shape = Shape::Indexed;
        else if (shape == "block" || shape == "banked")
            mon.shape = Shape::Block;
        else if (shape == "paged")
            mon.shape = Shape::Paged;
        else if (shape == "mailbox")
            mon.shape = Shape::Mailbox;
        else if (shape == "smbus_master")
            mon.shape = Shape::Model;
        else
            throw std::runtime_error("machine.json: superio: unknown monitor shape \"" + shape + "\"");
        // "banked" is the block shape with register 9 as its bank register, unless the profile
        // names another.
        if (shape == "banked" && !file.contains("bank_register")) file["bank_register"] = 9;
        json baseRegs = m.value("base_registers", json::array({0x60, 0x61}));
        if (!baseRegs.is_array() || baseRegs.size() != 2)
            throw std::runtime_error("machine.json: superio: base_registers are [high, low]");
        mon.high = Byte(baseRegs[0], at + ".base_registers");
        mon.low = Byte(baseRegs[1], at + ".base_registers");
        mon.mask = static_cast<uint16_t>(m.contains("base_mask") ? ChipNumber(m["base_mask"], UINT64_MAX, at + ".base_mask") : 0xFFF8);
        mon.needsActive = ProfileField(m, "needs_active", at, true);
        // By default index and data are at base + 5 and base + 6: a base of 0x290 gives ports
        // 0x295 and 0x296.
        mon.indexOffset =
            static_cast<uint16_t>(m.contains("index_offset") ? ChipNumber(m["index_offset"], UINT64_MAX, at + ".index_offset") : 5);
        mon.dataOffset =
            static_cast<uint16_t>(m.contains("data_offset") ? ChipNumber(m["data_offset"], UINT64_MAX, at + ".data_offset") : 6);
        // Only the block shape takes its extent from this; MonitorAt has the extents of the
        // others.
        mon.size = static_cast<uint16_t>(m.contains("size") ? ChipNumber(m["size"], UINT64_MAX, at + ".size") : 16);
        if (mon.size == 0 || mon.indexOffset > 0xFF || mon.dataOffset > 0xFF)
            throw std::runtime_error("machine.json: superio: monitor ports out of range");
        if (!file.contains("registers")) file["registers"] = json::object();
        // Flattens a page and a register into one index, page in the high byte: page 0x04,
        // register 0x10 becomes "0x410". PagedRead, PagedWrite and MailboxRead compute the same
        // index, so they must change together.
        if (m.contains("pages"))
            for (auto& [page, regs] : Entries(m["pages"]))
                for (auto& [k, v] : Entries(regs))
                    file["registers"][Hex(Byte(json(page), at + ".pages") << 8 | Byte(json(k), at + ".pages." + page))] =
                        Byte(v, at + ".pages." + page + "." + k);
        if (m.contains("page_busy")) {
            const json& busy = m["page_busy"];
            // The count is how many reads of the page port still show the holder instead of the
            // page; -1 means that it shows the holder for good.
            mon.busyReads = busy == "stuck"
                                ? -1
                                : static_cast<int>(ChipNumber(busy, INT32_MAX, at + ".page_busy") & 0x7FFFFFFF);
        }
        if (m.contains("page_holder")) mon.holder = Byte(m["page_holder"], at + ".page_holder");
        if (m.contains("mailbox_polls"))
            mon.mailboxPolls = static_cast<int>(ChipNumber(m["mailbox_polls"], INT32_MAX, at + ".mailbox_polls") & 0xFFFF);
        if (m.contains("mailbox_fault")) {
            const std::string& fault = ProfileText(m["mailbox_fault"], at + ".mailbox_fault");
            if (fault == "never")
                mon.fault = MailboxFault::Never;
            else if (fault == "stuck")
                mon.fault = MailboxFault::Stuck;
            else
                throw std::runtime_error("machine.json: superio: unknown mailbox_fault \"" + fault + "\"");
        }
        // The grid only fills gaps: registers from "registers" or "pages" win. Keys are compared
        // as text in Hex's form, such as "0x2A".
        if (m.contains("grid")) {
            const json grid = LoadIsaDumpGrid(profile, m["grid"], at + ".grid");
            for (auto& [k, v] : Entries(grid))
                if (!file["registers"].contains(k)) file["registers"][k] = v;
        }
        // Unlike "grid", a bank grid replaces a bank of the same key given under "banks".
        if (m.contains("bank_grids"))
            for (auto& [bank, name] : Entries(m["bank_grids"]))
                file["banks"][bank] = LoadIsaDumpGrid(profile, name, at + ".bank_grids." + bank);
        if (m.contains("dump")) {
            BankedDump dump = LoadBankedDump(profile, m["dump"], at + ".dump");
            if (!file.contains("bank_register")) file["bank_register"] = 0x4E;
            // Banks already present, from "banks" or "bank_grids", win as a whole over those of
            // the dump.
            for (auto& [bank, regs] : Entries(dump.banks))
                if (!file.contains("banks") || !file["banks"].contains(bank)) file["banks"][bank] = regs;
            // The chip's own identity and the monitor's activation as recorded;
            // the base is the profile's (the dump does not hold it).
            for (auto& [k, v] : Entries(dump.registers)) {
                // Only 0x20 to 0x2F and 0x30 are taken from the dump; other indexes are dropped.
                // Passing false keeps values already set by the grid, "globals" or "devices".
                uint8_t index = Byte(json(k), at + ".dump");
                if (index >= 0x20 && index < 0x30) setGlobal(index, Byte(v, at + ".dump"), false);
                if (index == 0x30) setDevice(mon.device, index, Byte(v, at + ".dump"), false);
            }
        }
        // Must follow all the merging above, since the monitor gets its registers from this
        // object.
        mon.file = std::make_unique<MonitorRegisters>(file, at);
        if (mon.shape == Shape::Model) mon.model = MakeNct6797SmbusMaster(m, profile, at);
        monitors_.push_back(std::move(mon));
    }
    // The starting point for TakeProblems, taken once every source of global 0x07 has been
    // applied.
    markedDevice_ = Global(0x07);
}

uint8_t SuperIoChip::Global(uint8_t index) const {
    auto it = globals_.find(index);
    return it != globals_.end() ? it->second : default_;
}

// Looks up with find instead of [], so reading an absent device or register creates nothing and
// gives default_.
uint8_t SuperIoChip::DeviceRegister(uint8_t device, uint8_t index) const {
    auto d = devices_.find(device);
    if (d == devices_.end()) return default_;
    auto it = d->second.find(index);
    return it != d->second.end() ? it->second : default_;
}

// The first monitor of the device, or null. The chip keeps ownership.
MonitorRegisters* SuperIoChip::Monitor(uint8_t device) {
    for (auto& m : monitors_)
        if (m.device == device) return m.file.get();
    return nullptr;
}

MonitorPortModel* SuperIoChip::Model(uint8_t device) {
    for (auto& m : monitors_)
        if (m.device == device && m.model) return m.model.get();
    return nullptr;
}

// The window's base, or -1 while it is switched off or has no address. High byte 0x02, low byte
// 0x95 and mask 0xFFF8 give 0x290.
int SuperIoChip::MonitorBase(const MonitorPort& m) const {
    // Bit 0 of register 0x30 is the activation. An absent register reads default_, so a default
    // with bit 0 set makes the device count as active.
    if (m.needsActive && !(DeviceRegister(m.device, 0x30) & 1)) return -1;
    int base = ((DeviceRegister(m.device, m.high) << 8) | DeviceRegister(m.device, m.low)) & m.mask;
    return base == 0 ? -1 : base;
}

// Takes the first match in profile order, so an earlier monitor hides a later one where windows
// overlap. *offset is written only on a hit.
const SuperIoChip::MonitorPort* SuperIoChip::MonitorAt(uint16_t port, int* offset) const {
    for (const auto& m : monitors_) {
        int base = MonitorBase(m);
        if (base < 0 || port < base) continue;
        int off = port - base;
        // The indexed shape claims just its two ports, leaving the rest of the window to others;
        // paged spans three ports and mailbox nine, offsets 0 to 8.
        bool hit = m.shape == Shape::Indexed ? off == m.indexOffset || off == m.dataOffset
                   : m.shape == Shape::Paged   ? off <= 2
                   : m.shape == Shape::Mailbox ? off <= 8
                   : m.shape == Shape::Model   ? off < m.model->Size()
                                               : off < m.size;
        if (hit) {
            *offset = off;
            return &m;
        }
    }
    return nullptr;
}

SuperIoChip::MonitorPort* SuperIoChip::MonitorAt(uint16_t port, int* offset) {
    // The cast is sound because this overload runs only on a chip that is not const.
    return const_cast<MonitorPort*>(static_cast<const SuperIoChip*>(this)->MonitorAt(port, offset));
}

// The answer changes with the chip's registers: moving or deactivating a monitor changes the ports
// it claims. The configuration pair is claimed even while locked.
bool SuperIoChip::Claims(uint16_t port) const {
    if (port == port_ || port == port_ + 1) return true;
    int offset = 0;
    return MonitorAt(port, &offset) != nullptr;
}

uint8_t SuperIoChip::ConfigRead(uint8_t index) const {
    return index < 0x30 ? Global(index) : DeviceRegister(Global(0x07), index);
}

void SuperIoChip::ConfigWrite(uint8_t index, uint8_t value) {
    if (index < 0x30) {
        // A write to a read-only global is dropped silently, and this is tested before the exit
        // bit of register 0x02.
        for (uint8_t r : readOnly_)
            if (r == index) return;
        if (index == 0x02 && exit_ == Exit::CR02) {
            // Bit 1 returns the chip to its locked state; the bit reads 0.
            globals_[index] = static_cast<uint8_t>(value & ~0x02);
            if (value & 0x02) Lock();
            return;
        }
        globals_[index] = value;
        return;
    }
    // Here [] is wanted: writing to an unknown device or register creates it, and later reads give
    // the written value.
    devices_[Global(0x07)][index] = value;
}

// Ends the session but keeps all registers, including the selected device. If that differs from
// the one noted at unlocking, a problem is recorded, since other software may depend on the
// selection.
void SuperIoChip::Lock() {
    if (key_.empty()) return;
    unlocked_ = false;
    keyProgress_ = 0;
    if (Global(0x07) != entryDevice_)
        problems_.push_back(Hex(port_) + ": configuration mode left with logical device " + Hex(Global(0x07)) +
                            " selected, " + Hex(entryDevice_) + " on entry");
}

uint8_t SuperIoChip::ReadByte(uint16_t port) {
    if (port == port_) return unlocked_ ? index_ : 0xFF;
    // While locked both configuration ports read 0xFF, so software probing without the key sees no
    // chip.
    if (port == port_ + 1) return unlocked_ ? ConfigRead(index_) : 0xFF;
    int offset = 0;
    MonitorPort* m = MonitorAt(port, &offset);
    if (!m) return 0xFF;
    if (m->shape == Shape::Block) return m->file->Read(static_cast<uint32_t>(offset));
    if (m->shape == Shape::Paged) return PagedRead(*m, offset);
    if (m->shape == Shape::Mailbox) return MailboxRead(*m, offset);
    if (m->shape == Shape::Model) return m->model->Read(offset);
    // What remains is the indexed shape, whose index port reads back the last index written.
    return offset == m->indexOffset ? m->index : m->file->Read(m->index);
}

void SuperIoChip::WriteByte(uint16_t port, uint8_t value) {
    if (port == port_) {
        // Matches the key byte by byte. A wrong byte may itself begin a new attempt: for the key
        // 87 01 55 55, the writes 87 01 87 01 55 55 bring the progress to 1, 2, 1, 2, 3, 4 and
        // unlock the chip.
        if (!unlocked_) {
            if (value == key_[keyProgress_])
                ++keyProgress_;
            else
                keyProgress_ = value == key_[0] ? 1 : 0;
            if (keyProgress_ == key_.size()) {
                unlocked_ = true;
                keyProgress_ = 0;
                // Kept for Lock, which compares the selection at the end of the session with this
                // one.
                entryDevice_ = Global(0x07);
                ++sessions_;
            }
            return;
        }
        // On such a chip 0xAA can't be selected as an index, and index_ keeps its earlier value.
        if (exit_ == Exit::AA && value == 0xAA) {
            Lock();
            return;
        }
        index_ = value;
        return;
    }
    if (port == port_ + 1) {
        // While locked, data writes are dropped without touching the key progress.
        if (unlocked_) ConfigWrite(index_, value);
        return;
    }
    int offset = 0;
    MonitorPort* m = MonitorAt(port, &offset);
    if (!m) return;
    if (m->shape == Shape::Block)
        m->file->Write(static_cast<uint32_t>(offset), value);
    else if (m->shape == Shape::Paged)
        PagedWrite(*m, offset, value);
    else if (m->shape == Shape::Mailbox)
        MailboxWrite(*m, offset, value);
    else if (m->shape == Shape::Model)
        m->model->Write(offset, value);
    else if (offset == m->indexOffset)
        m->index = value;
    else
        m->file->Write(m->index, value);
}

uint8_t SuperIoChip::PagedRead(MonitorPort& m, int offset) {
    switch (offset) {
        case 0:
            if (m.busyReads < 0) return m.holder;
            // With 2 busy reads the first two give the holder and the third the page. Writing the
            // page does not start the count again.
            if (m.busyReads > 0) {
                --m.busyReads;
                return m.holder;
            }
            return m.page;
        case 1: return m.index;
        // Page 0x04 and index 0x10 address register 0x410, the form in which "pages" stored it.
        default: return m.file->Read(static_cast<uint32_t>(m.page) << 8 | m.index);
    }
}

void SuperIoChip::PagedWrite(MonitorPort& m, int offset, uint8_t value) {
    switch (offset) {
        // The page is taken even while reads still show the holder, so data accesses use it at
        // once.
        case 0: m.page = value; break;
        case 1: m.index = value; break;
        default: m.file->Write(static_cast<uint32_t>(m.page) << 8 | m.index, value); break;
    }
}

uint8_t SuperIoChip::MailboxRead(MonitorPort& m, int offset) {
    // The decrement stands last, so only a read of offset 8 with a command pending counts as a
    // poll. With 3 polls, the first two reads show bit 0 clear and the third completes the command
    // and already returns it set. Under Never the count stays put and completion does not come.
    if (offset == 8 && m.pollsLeft > 0 && m.fault != MailboxFault::Never && --m.pollsLeft == 0) {
        // The controller has fetched the byte: completion, then the status.
        m.pollsLeft = -1;
        // The index is taken at completion, high byte from offset 7 and low byte from offset 6, so
        // a change made while the command is pending still counts.
        m.mailbox[4] = m.file->Read(static_cast<uint32_t>(m.mailbox[7]) << 8 | m.mailbox[6]);
        m.mailbox[8] |= 1;
        // Stuck delivers the data and the completion bit at offset 8 but leaves this status bit
        // clear, so software waiting for it has to give up by itself.
        if (m.fault != MailboxFault::Stuck) m.mailbox[1] |= 1;
    }
    return m.mailbox[offset];
}

void SuperIoChip::MailboxWrite(MonitorPort& m, int offset, uint8_t value) {
    switch (offset) {
        case 0:
            if (value & 1) {
                // At least one poll, because a count of 0 means that nothing is pending. The old
                // completion bits are cleared below so that an earlier result can't pass for the
                // new one; the command byte itself is not stored.
                m.pollsLeft = m.mailboxPolls < 1 ? 1 : m.mailboxPolls;
                m.mailbox[1] = static_cast<uint8_t>(m.mailbox[1] & ~1);
                m.mailbox[8] = 0;
            }
            break;
        // Each 1 written clears its bit: 0x05 written with 0x01 leaves 0x04, and writing 0 changes
        // nothing.
        case 1:
        case 8: m.mailbox[offset] = static_cast<uint8_t>(m.mailbox[offset] & ~value); break;  // written back to clear
        default: m.mailbox[offset] = value; break;
    }
}

// Hands over the recorded problems and empties the list, then adds what is wrong right now. An
// open configuration mode is reported on each call until it is left; a chip without a key is
// exempt.
std::vector<std::string> SuperIoChip::TakeProblems() {
    std::vector<std::string> out;
    out.swap(problems_);
    if (!key_.empty() && unlocked_) out.push_back(Hex(port_) + ": configuration mode not left");
    if (Global(0x07) != markedDevice_)
        out.push_back(Hex(port_) + ": logical device " + Hex(Global(0x07)) + " selected, " + Hex(markedDevice_) + " before");
    // Moves the mark, so a changed selection is reported once and the next call compares with the
    // current one.
    markedDevice_ = Global(0x07);
    return out;
}

std::vector<std::unique_ptr<PortChip>> MakeSuperIoChips(const Profile& profile) {
    std::vector<std::unique_ptr<PortChip>> out;
    if (!profile.json.contains("superio")) return out;
    const json& list = profile.json["superio"];
    if (!list.is_array()) throw std::runtime_error("machine.json: superio must be an array");
    for (size_t i = 0; i < list.size(); ++i) {
        try {
            out.push_back(std::make_unique<SuperIoChip>(list[i], profile, "superio[" + std::to_string(i) + "]"));
        } catch (const json::exception& e) {
            throw std::runtime_error(std::string("machine.json: superio: ") + e.what());
        }
    }
    return out;
}

std::string CheckSuperIo(SimPortSpace& space, const std::vector<uint16_t>& ports) {
    std::string out;
    for (uint16_t port : ports) {
        auto* chip = dynamic_cast<SuperIoChip*>(space.ChipAt(port));
        // A chip also answers at its data port and monitor ports. Accepting only its index port
        // means that a list with both 0x2E and 0x2F asks the chip once.
        if (!chip || chip->Port() != port) continue;
        // Taking the problems empties the chip's list, so a second check reports only what is new
        // or still wrong. An empty result means no problems.
        for (const std::string& p : chip->TakeProblems()) out += p + "\n";
    }
    return out;
}

}  // namespace machine::sim
