// The SMBus engines of Intel server memory controllers as register models in
// a function's configuration space. Each engine drives a bus of its own
// whose memory modules are listed with it. machine.json's "pci" object may
// add:
//   "smbus_engines": [{
//     "function": "00:10.1",
//     "kind": "5000x" | "e8500" | "snbe" | "sklx",
//     "status": "0x74", "command": "0x78"     5000x, e8500 (16-bit status, 32-bit command)
//     "block": "0x180"                        snbe: status, command, configuration at +0, +4, +8
//     "status": "0xA8", "command": "0x9C", "data": "0xB4"    sklx
//     "modules": {"0x50": "file.bin", ...}    SPD images on the engine's bus (a
//                                             file name is relative to the profile)
//     "busy_reads": 2,      status reads a transfer stays busy
//     "busy_sticks": true,  the engine shows busy for ever
//     "error": true,        every transfer ends in an error
//     "start_ignored": true,  a start is never taken
//     "fail_first": 1,      the first transfers end in an error; the
//                           recovery (the clock-override bit toggled) runs
//                           the command again
//     "hang": {"0x37": 1}   the first transfers to a slave never end (busy
//                           until the next start)
//   }]
//
// Register maps, as the engines' datasheets give them:
//   5000x/e8500 status: bit 12 busy, 13 error, 14 write done, 15 read data
//     valid, 7:0 the byte read; command: 31:28 device type (0xA), 26:24
//     module, 23:16 command, 15:8 write data, bit 0 write; the 5000x starts
//     on a command write with bit 27 set, the e8500 on every command write.
//   snbe status: 31 done, 30 write done, 29 error, 28 busy, 15:0 data (a
//     word's first byte in 15:8); command: 31 starts, 29 word, 27 write,
//     26:24 device number, 23:16 command, 7:0 write data; configuration:
//     31:28 device type, bit 27 clock override.
//   sklx status: 0 busy, 1 error, 2 read data valid, 3 write done; command:
//     29 clock override, 19 starts, 17 word, 15 write, 14:8 slave, 7:0
//     command; data: 15:0 read data (a word's first byte in 15:8), 23:16
//     write data.
// Every register is kept in the function's bytes as last written, so a
// test sees with SimPci::Peek what an engine left behind; the status is
// computed on each read.
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "platform/machine/sim/chips.h"
#include "platform/machine/sim/pci.h"
#include "platform/machine/sim/smbus.h"
#include "platform/machine/sim/superio.h"

namespace machine::sim {
namespace {

using json = sim::Json;

uint32_t Number32(const json& v, const std::string& key) { return static_cast<uint32_t>(ChipNumber(v, 0xFFFFFFFFu, key)); }

bool Same(const PciAddress& a, const PciAddress& b) {
    return a.segment == b.segment && a.bus == b.bus && a.device == b.device && a.function == b.function;
}

class MemoryControllerEngine : public ConfigModel {
public:
    enum class Kind { I5000X, E8500, SNBE, SKLX };

    // `path` names the engine in an error ("pci.smbus_engines[0]").
    MemoryControllerEngine(const json& cfg, const Profile& profile, const std::string& path)
        : at_(ProfileLocation(cfg.at("function"), path + ".function")) {
        const std::string kind = ProfileText(cfg.at("kind"), path + ".kind");
        if (kind == "5000x" || kind == "e8500") {
            kind_ = kind == "5000x" ? Kind::I5000X : Kind::E8500;
            status_ = Number32(cfg.at("status"), path + ".status");
            command_ = Number32(cfg.at("command"), path + ".command");
            statusWidth_ = 2;
        } else if (kind == "snbe") {
            kind_ = Kind::SNBE;
            status_ = Number32(cfg.at("block"), path + ".block");
            command_ = status_ + 4;
            other_ = status_ + 8;
        } else if (kind == "sklx") {
            kind_ = Kind::SKLX;
            status_ = Number32(cfg.at("status"), path + ".status");
            command_ = Number32(cfg.at("command"), path + ".command");
            other_ = Number32(cfg.at("data"), path + ".data");
        } else {
            throw std::runtime_error("machine.json: pci: smbus_engines: unknown kind \"" + kind + "\"");
        }
        busyReads_ = cfg.contains("busy_reads") ? static_cast<int>(ProfileCount(cfg["busy_reads"], "pci.smbus_engines.busy_reads", INT32_MAX)) : 2;
        busySticks_ = ProfileField(cfg, "busy_sticks", path, false);
        error_ = ProfileField(cfg, "error", path, false);
        startIgnored_ = ProfileField(cfg, "start_ignored", path, false);
        failFirst_ = cfg.contains("fail_first") ? static_cast<int>(ProfileCount(cfg["fail_first"], "pci.smbus_engines.fail_first", INT32_MAX)) : 0;
        if (cfg.contains("hang"))
            for (const auto& [address, count] : Entries(cfg["hang"]))
                hang_[static_cast<uint8_t>(Number32(json(address), path + ".hang") & 0x7F)] = static_cast<int>(ProfileCount(count, "pci.smbus_engines.hang", INT32_MAX));
        std::vector<SpdModule> modules;
        if (cfg.contains("modules"))
            for (const auto& [address, file] : Entries(cfg["modules"])) {
                const uint32_t a = Number32(json(address), path + ".modules");
                if (a > 0x7F) throw std::runtime_error("machine.json: pci: smbus_engines: a module address beyond 7 bits");
                modules.push_back({static_cast<uint8_t>(a), LoadSpdImage(profile, ProfileName(file, path + ".modules." + address), "smbus_engines")});
            }
        AttachModules(bus_, std::move(modules), 40.0);
    }

    Result Access(SimPci& pci, const PciAddress& at, uint32_t offset, uint8_t* buffer, size_t length, bool write,
                  PciRoute) override {
        if (!Same(at, at_)) return Result::Pass;
        const uint32_t end = offset + static_cast<uint32_t>(length);
        if (write) {
            const bool command = Covers(offset, end, command_), other = other_ && Covers(offset, end, other_);
            if (!command && !other) return Result::Pass;
            const uint32_t oldOther = other ? Register(pci, other_) : 0;
            if (!pci.Poke(at_, offset, buffer, length)) return Result::Fail;
            if (command) CommandWritten(pci, Register(pci, command_));
            if (other) OtherWritten(pci, oldOther, Register(pci, other_));
            return Result::Done;
        }
        if (end <= status_ || offset >= status_ + statusWidth_) return Result::Pass;
        if (!pci.Peek(at_, offset, buffer, length)) return Result::Fail;
        const uint32_t status = ReadStatus();
        for (uint32_t i = 0; i < statusWidth_; ++i)
            if (status_ + i >= offset && status_ + i < end) buffer[status_ + i - offset] = static_cast<uint8_t>(status >> (8 * i));
        return Result::Done;
    }

    // Makes the engine's registers part of the function's space.
    bool Reach(SimPci& pci) {
        for (uint32_t reg : {status_, command_, other_}) {
            uint8_t b[4] = {};
            if (!pci.Peek(at_, reg, b, 4) && !pci.Poke(at_, reg, b, 4)) return false;
        }
        return true;
    }

private:
    struct Transfer {
        uint8_t slave = 0;
        uint8_t command = 0;
        uint8_t value = 0;
        bool word = false, write = false;
        bool valid = false;
    };

    static bool Covers(uint32_t offset, uint32_t end, uint32_t reg) { return offset <= reg && end >= reg + 4; }

    uint32_t Register(SimPci& pci, uint32_t reg) {
        uint8_t b[4] = {};
        pci.Peek(at_, reg, b, 4);
        return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    }

    void CommandWritten(SimPci& pci, uint32_t c) {
        Transfer t;
        switch (kind_) {
            case Kind::I5000X:
            case Kind::E8500:
                if (kind_ == Kind::I5000X && !(c & (1u << 27))) return;
                // A device type other than the EEPROMs' reaches nobody.
                t.slave = (c >> 28) == 0xA ? static_cast<uint8_t>(0x50 | ((c >> 24) & 7)) : 0x7F;
                t.command = static_cast<uint8_t>(c >> 16);
                t.value = static_cast<uint8_t>(c >> 8);
                t.write = c & 1;
                break;
            case Kind::SNBE:
                if (!(c & (1u << 31))) return;
                t.slave = static_cast<uint8_t>((Register(pci, other_) >> 28) << 3 | ((c >> 24) & 7));
                t.command = static_cast<uint8_t>(c >> 16);
                t.value = static_cast<uint8_t>(c);
                t.word = c & (1u << 29);
                t.write = c & (1u << 27);
                break;
            case Kind::SKLX:
                if (!(c & (1u << 19))) return;
                t.slave = static_cast<uint8_t>((c >> 8) & 0x7F);
                t.command = static_cast<uint8_t>(c);
                t.value = static_cast<uint8_t>(Register(pci, other_) >> 16);
                t.word = c & (1u << 17);
                t.write = c & (1u << 15);
                break;
        }
        t.valid = true;
        Begin(pci, t);
    }

    // The Sandy Bridge-EP configuration register: a toggled clock override
    // frees the bus, and an engine whose transfer failed runs it again.
    void OtherWritten(SimPci& pci, uint32_t before, uint32_t after) {
        if (kind_ != Kind::SNBE) return;
        if (((before ^ after) & (1u << 27)) && failed_ && pending_.valid) Begin(pci, pending_);
    }

    void Begin(SimPci& pci, const Transfer& t) {
        if (startIgnored_) return;
        pending_ = t;
        failed_ = false;
        busy_ = true;
        countdown_ = busyReads_;
        done_ = Done::None;
        auto hung = hang_.find(t.slave);
        hangs_ = hung != hang_.end() && hung->second > 0;
        if (hangs_) {
            --hung->second;
            return;
        }
        bool ok = !error_;
        if (failFirst_ > 0) {
            --failFirst_;
            ok = false;
        }
        uint16_t data = 0;
        if (ok) ok = Run(t, &data);
        failed_ = !ok;
        done_ = ok ? (t.write ? Done::Written : Done::Read) : Done::Error;
        data_ = data;
        if (ok && !t.write && kind_ == Kind::SKLX) {
            const uint32_t d = (Register(pci, other_) & 0xFFFF0000u) | data;
            const uint8_t b[4] = {uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16), uint8_t(d >> 24)};
            pci.Poke(at_, other_, b, 4);
        }
    }

    bool Run(const Transfer& t, uint16_t* data) {
        std::vector<uint8_t> in;
        if (t.write) return bus_.Transfer(t.slave, {t.command, t.value}, 0, nullptr) == BusResult::Ack;
        if (bus_.Transfer(t.slave, {t.command}, t.word ? 2 : 1, &in) != BusResult::Ack) return false;
        *data = t.word ? static_cast<uint16_t>(in[0] << 8 | in[1]) : in[0];
        return true;
    }

    uint32_t ReadStatus() {
        if (busy_ && !busySticks_ && !hangs_ && --countdown_ <= 0) busy_ = false;
        const bool busy = busy_ || busySticks_;
        switch (kind_) {
            case Kind::I5000X:
            case Kind::E8500: {
                uint32_t s = busy ? 1u << 12 : 0;
                if (!busy && done_ == Done::Read) s |= 1u << 15 | (data_ & 0xFF);
                if (!busy && done_ == Done::Written) s |= 1u << 14;
                if (!busy && done_ == Done::Error) s |= 1u << 13;
                return s;
            }
            case Kind::SNBE: {
                uint32_t s = busy ? 1u << 28 : 0;
                if (!busy && done_ == Done::Read) s |= 1u << 31 | data_;
                if (!busy && done_ == Done::Written) s |= 1u << 30;
                if (!busy && done_ == Done::Error) s |= 1u << 29;
                return s;
            }
            case Kind::SKLX: {
                uint32_t s = busy ? 1u : 0;
                if (!busy && done_ == Done::Read) s |= 1u << 2;
                if (!busy && done_ == Done::Written) s |= 1u << 3;
                if (!busy && done_ == Done::Error) s |= 1u << 1;
                return s;
            }
        }
        return 0;
    }

    enum class Done { None, Read, Written, Error };

    PciAddress at_;
    Kind kind_ = Kind::I5000X;
    uint32_t status_ = 0, command_ = 0, other_ = 0;  // other: snbe configuration, sklx data
    uint32_t statusWidth_ = 4;
    int busyReads_ = 2;
    bool busySticks_ = false, error_ = false, startIgnored_ = false;
    int failFirst_ = 0;
    std::map<uint8_t, int> hang_;
    bool hangs_ = false;
    SmbusBus bus_;
    Transfer pending_;
    bool busy_ = false, failed_ = false;
    int countdown_ = 0;
    Done done_ = Done::None;
    uint16_t data_ = 0;
};

}  // namespace

void AddMemoryControllerEngines(SimPci* pci, const Profile& profile) {
    if (!profile.json.is_object() || !profile.json.contains("pci")) return;
    const json& j = profile.json["pci"];
    if (!j.is_object() || !j.contains("smbus_engines")) return;
    const json& list = ProfileList(j["smbus_engines"], "pci.smbus_engines");
    for (size_t i = 0; i < list.size(); ++i) {
        auto engine =
            std::make_unique<MemoryControllerEngine>(list[i], profile, "pci.smbus_engines[" + std::to_string(i) + "]");
        // The registers above 0xFF widen a space the dump gave as 256 bytes.
        if (!engine->Reach(*pci)) throw std::runtime_error("machine.json: pci: smbus_engines: no such function");
        pci->AddModel(std::move(engine));
    }
}

}  // namespace machine::sim
