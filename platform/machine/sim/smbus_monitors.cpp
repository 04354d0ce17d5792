/*
 * Turns JSON slave entries into simulated SMBus devices and puts a polled, register-level master
 * in front of such devices. A slave sees Start for each phase, then Receive or Send for each byte;
 * these share one register pointer that outlives the transaction, so a read without a fresh
 * command byte goes on from wherever the pointer stands. Reads are answered from a block, a fixed
 * word or the register file, in that order. The master does its transfer while the start bit is
 * being written, and countdowns only delay when its registers show the end.
 */
#include "platform/machine/sim/smbus_monitors.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace machine::sim {

using json = sim::Json;

RegisterSlave::RegisterSlave(uint8_t address, const json& cfg, const std::string& path)
    : address_(address), file_(cfg, path) {
    const json& unreadableList = cfg.contains("unreadable") ? ProfileList(cfg["unreadable"], path + ".unreadable") : json::array();
    for (const json& index : unreadableList)
        unreadable.insert(static_cast<uint8_t>(ChipNumber(index, 0xFF, path + ".unreadable")));
    if (cfg.contains("words"))
        for (auto& [k, v] : Entries(cfg["words"])) {
            // Keys of a JSON object are strings, so the command is wrapped in a json value to pass
            // through the same number parser and range check as the word.
            const uint64_t command = ChipNumber(json(k), 0xFF, path + ".words"),
                           word = ChipNumber(v, 0xFFFF, path + ".words." + k);
            words_[static_cast<uint8_t>(command)] = static_cast<uint16_t>(word);
        }
    const json& blocks = cfg.contains("blocks") ? ProfileList(cfg["blocks"], path + ".blocks") : json::array();
    for (size_t i = 0; i < blocks.size(); ++i) {
        const json& b = blocks[i];
        const std::string at = path + ".blocks[" + std::to_string(i) + "]";
        Block block;
        for (const json& v : ProfileList(b.at("bytes"), at + ".bytes"))
            block.bytes.push_back(static_cast<uint8_t>(ChipNumber(v, 0xFF, at + ".bytes")));
        if (block.bytes.size() > 32) throw std::runtime_error("machine.json: smbus slave: a block holds at most 32 bytes");
        if (b.contains("when")) {
            const json& when = b["when"];
            if (!when.is_array() || when.size() != 2) throw std::runtime_error("machine.json: smbus slave: \"when\" is [register, value]");
            // The mask keeps the register within 0 to 255, so it can't be mistaken for the -1 that
            // marks an unconditional block.
            block.whenRegister = static_cast<int>(ChipNumber(when[0], INT32_MAX, at + ".when") & 0xFF);
            block.whenValue = static_cast<uint8_t>(ChipNumber(when[1], 0xFF, at + ".when"));
        }
        // A later block for the same command replaces the earlier one, so a command has at most
        // one block and one condition.
        blocks_[static_cast<uint8_t>(ChipNumber(b.at("command"), 0xFF, at + ".command"))] = block;
    }
}

// The condition is tested on each call, and Send calls this for each byte, so the answer follows
// the register's present value. Null means the command falls back to a word or a plain register.
const RegisterSlave::Block* RegisterSlave::BlockAt(uint8_t command) {
    auto it = blocks_.find(command);
    if (it == blocks_.end()) return nullptr;
    const Block& b = it->second;
    if (b.whenRegister >= 0 && file_.Peek(static_cast<uint32_t>(b.whenRegister)) != b.whenValue) return nullptr;
    return &b;
}

bool RegisterSlave::Start(uint8_t, bool read) {
    // Only the register a read starts at is checked; a longer read that starts lower passes over
    // an unreadable one.
    if (read && unreadable.count(pointer_)) return false;
    pointerNext_ = !read;
    // Blocks and words are looked up by the command the read began with, because pointer_ moves on
    // during plain register reads.
    readStart_ = pointer_;
    readSent_ = 0;
    return true;
}

// After a write Start the first byte is the pointer and the rest are data: 0x10, 0xAA, 0xBB stores
// 0xAA at 0x10 and 0xBB at 0x11. The pointer wraps from 0xFF to 0.
bool RegisterSlave::Receive(uint8_t, uint8_t byte) {
    if (pointerNext_) {
        pointer_ = byte;
        pointerNext_ = false;
        return true;
    }
    file_.Write(pointer_, byte);
    written.emplace_back(pointer_, byte);
    pointer_ = static_cast<uint8_t>(pointer_ + 1);
    return true;
}

uint8_t RegisterSlave::Send(uint8_t) {
    const size_t at = readSent_++;
    // A block of three bytes sends 3, the bytes, then 0xFF for as long as the master keeps
    // reading. Neither block nor word bytes move pointer_.
    if (const Block* b = BlockAt(readStart_)) {
        if (at == 0) return static_cast<uint8_t>(b->bytes.size());
        return at <= b->bytes.size() ? b->bytes[at - 1] : 0xFF;
    }
    auto word = words_.find(readStart_);
    // Word 0x1234 goes out as 0x34, 0x12. A third byte comes from the register file at the command
    // itself, since pointer_ has not moved.
    if (word != words_.end() && at < 2) return static_cast<uint8_t>(word->second >> (8 * at));
    uint8_t v = file_.Read(pointer_);
    pointer_ = static_cast<uint8_t>(pointer_ + 1);
    return v;
}

namespace {

// The grids of an i2cdump file, in file order: each starts at a column
// header line ("     0  1  2 ...").
std::vector<json> DumpGrids(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> texts;
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(' ');
        // Data rows start with a row label such as "00:", so they don't match the header. Lines
        // before the first header are dropped.
        if (first != std::string::npos && line.compare(first, 4, "0  1") == 0) texts.emplace_back();
        if (!texts.empty()) texts.back() += line + "\n";
    }
    std::vector<json> grids;
    for (const std::string& t : texts) grids.push_back(ParseIsaDumpGrid(t));
    return grids;
}

// The result points into the profile, which must outlive it. An absent list gives null, while a
// list of the wrong type throws.
const json* SlaveList(const Profile& profile) {
    if (!profile.json.contains("smbus") || !profile.json["smbus"].is_object()) return nullptr;
    const json& smbus = profile.json["smbus"];
    if (!smbus.contains("slaves")) return nullptr;
    if (!smbus["slaves"].is_array()) throw std::runtime_error("machine.json: smbus.slaves must be an array");
    return &smbus["slaves"];
}
}  // namespace

bool HasRegisterSlaves(const Profile& profile) {
    const json* list = SlaveList(profile);
    return list && !list->empty();
}

std::unique_ptr<SmbusSlave> MakeRegisterSlave(const Profile& profile, const json& s, const std::string& path) {
    try {
        const uint64_t address = ChipNumber(s.at("address"), 0x7F, path + ".address");
        // The dumps are merged into a copy. Registers written out in the entry win over "grid",
        // which wins over the first grid of "bank_dump".
        json file = s;
        if (s.contains("grid")) {
            const json grid = LoadIsaDumpGrid(profile, s["grid"], path + ".grid");
            if (!file.contains("registers")) file["registers"] = json::object();
            for (auto& [k, v] : Entries(grid))
                if (!file["registers"].contains(k)) file["registers"][k] = v;
        }
        if (s.contains("bank_dump")) {
            // Grid i is bank i; the first also gives the registers
            // outside the banked ranges.
            const std::vector<json> grids = DumpGrids(ProfileFile(profile, s["bank_dump"], path + ".bank_dump"));
            if (!file.contains("registers")) file["registers"] = json::object();
            for (size_t bank = 0; bank < grids.size(); ++bank) {
                if (bank == 0)
                    for (auto& [k, v] : Entries(grids[0]))
                        if (!file["registers"].contains(k)) file["registers"][k] = v;
                // Unlike the registers, a dumped bank replaces one of the same number given in the
                // entry.
                file["banks"][std::to_string(bank)] = grids[bank];
            }
        }
        return std::make_unique<RegisterSlave>(static_cast<uint8_t>(address), file, path);
    } catch (const json::exception& e) {
        throw std::runtime_error(std::string("machine.json: smbus slave: ") + e.what());
    }
}

std::vector<std::unique_ptr<SmbusSlave>> MakeRegisterSlaves(const Profile& profile) {
    std::vector<std::unique_ptr<SmbusSlave>> out;
    const json* list = SlaveList(profile);
    if (!list) return out;
    for (size_t i = 0; i < list->size(); ++i)
        out.push_back(MakeRegisterSlave(profile, (*list)[i], "smbus.slaves[" + std::to_string(i) + "]"));
    return out;
}

// ---------------------------------------------------------------- the NCT6797 master

namespace {

enum MasterRegister { kData = 0, kCommand = 3, kControl = 4, kAddress = 5, kProtocol = 6, kStatus = 9, kState = 0x0E };
constexpr uint8_t kStart = 0x80, kReadByte = 7;
constexpr uint8_t kRunning = 0x01, kNoAnswer = 0x04;

// A missing key gives 0 and "never" gives -1; the mask keeps numeric counts from turning negative.
int Polls(const json& cfg, const char* key, const std::string& path) {
    if (!cfg.contains(key)) return 0;
    const json& v = cfg[key];
    if (v == "never") return -1;
    return static_cast<int>(ChipNumber(v, INT32_MAX, path + "." + key) & 0xFFFF);
}

}  // namespace

Nct6797SmbusMaster::Nct6797SmbusMaster(const json& cfg, const Profile& profile, const std::string& path)
    : readyPolls_(Polls(cfg, "master_ready", path)), donePolls_(Polls(cfg, "master_done", path)) {
    const json& slaves = cfg.contains("slaves") ? ProfileList(cfg["slaves"], path + ".slaves") : json::array();
    for (size_t i = 0; i < slaves.size(); ++i)
        bus_.Attach(MakeRegisterSlave(profile, slaves[i], path + ".slaves[" + std::to_string(i) + "]"));
    // Loaded here too, so that the first transaction also has to wait for the ready state.
    readyLeft_ = readyPolls_;
}

uint8_t Nct6797SmbusMaster::Read(int offset) {
    if (offset == kState) {
        ++stateReads;
        if (readyLeft_ < 0) return 0;
        // With a count of 2 the state reads 0, 0, then 1 until the next start reloads it.
        if (readyLeft_ > 0) {
            --readyLeft_;
            return 0;
        }
        return 1;
    }
    if (offset == kStatus) {
        ++statusReads;
        // With a count of 2 two reads show running and the third clears the bit. A negative count
        // is skipped, so polling alone never ends it. The no-answer bit is left alone.
        if ((regs_[kStatus] & kRunning) && doneLeft_ >= 0) {
            if (doneLeft_ == 0)
                regs_[kStatus] = static_cast<uint8_t>(regs_[kStatus] & ~kRunning);
            else
                --doneLeft_;
        }
        return regs_[kStatus];
    }
    return offset >= 0 && offset < Size() ? regs_[offset] : 0xFF;
}

void Nct6797SmbusMaster::Write(int offset, uint8_t value) {
    if (offset < 0 || offset >= Size()) return;
    if (offset == kStatus) {
        // Writing ones clears the status bits.
        regs_[kStatus] = static_cast<uint8_t>(regs_[kStatus] & ~value);
        return;
    }
    regs_[offset] = value;
    if (offset != kControl || !(value & kStart)) return;
    ++transactions;
    // The start bit is not stored, so control reads back without it.
    regs_[kControl] = static_cast<uint8_t>(value & ~kStart);
    readyLeft_ = readyPolls_;
    doneLeft_ = donePolls_;
    // Assigning the whole register also drops a no-answer bit left by the previous transaction.
    regs_[kStatus] = donePolls_ == 0 ? 0 : kRunning;
    if (regs_[kProtocol] != kReadByte) {
        regs_[kStatus] |= kNoAnswer;
        return;
    }
    std::vector<uint8_t> in;
    // On failure the data register keeps its former byte, so the no-answer bit is what tells a
    // stale value from a new one.
    if (bus_.Transfer(regs_[kAddress], {regs_[kCommand]}, 1, &in) == BusResult::Ack && !in.empty())
        regs_[kData] = in[0];
    else
        regs_[kStatus] |= kNoAnswer;
}

std::unique_ptr<MonitorPortModel> MakeNct6797SmbusMaster(const json& cfg, const Profile& profile, const std::string& path) {
    return std::make_unique<Nct6797SmbusMaster>(cfg, profile, path);
}

}  // namespace machine::sim
