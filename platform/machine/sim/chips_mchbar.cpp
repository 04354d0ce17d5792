/*
 * Puts simulated register windows in front of another memory facility. The constructor turns the
 * profile into windows holding sparse maps of dwords; each read or write then works out afresh
 * where the windows lie, from configuration space or a fixed base, and serves the access or hands
 * it to the inner memory. One mutex covers the register contents and both logs, because even a
 * read can change a register by advancing its sequence. The Take methods empty the logs for the
 * caller.
 */
#include "platform/machine/sim/chips_mchbar.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/machine/sim/pci.h"
#include "platform/machine/sim/sim.h"

namespace machine::sim {
namespace {

uint64_t Number(const sim::Json& v, const std::string& key, uint64_t max = 0xFFFFFFFFu) {
    return ProfileNumber(v, "pci.mchbar." + key, max);
}

PciAddress Location(const sim::Json& v, const std::string& key) {
    unsigned bus = 0, device = 0, function = 0;
    char tail = 0;
    if (sscanf(ProfileText(v, key).c_str(), "%x:%x.%x%c", &bus, &device, &function, &tail) != 3 ||
        bus > 0xFF || device > 31 || function > 7)
        throw std::runtime_error("machine.json: pci.mchbar: bad function location");
    PciAddress at;
    at.bus = static_cast<uint8_t>(bus);
    at.device = static_cast<uint8_t>(device);
    at.function = static_cast<uint8_t>(function);
    return at;
}

// Windows larger than this belong to no chip modelled here (the largest
// graphics register BARs are 16 MiB; frame buffers are not modelled).
constexpr uint64_t kMaxWindow = 1ull << 28;

// So that a long simulated run cannot grow without bound; tests take the
// log long before.
constexpr size_t kMaxLoggedAccesses = 1u << 16;

uint32_t Dword32(const uint8_t b[4]) { return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24; }

}  // namespace

SimMchbarMemory::SimMchbarMemory(std::unique_ptr<MemoryFacility> inner, SimPci* pci, const sim::Json& windows)
    : inner_(std::move(inner)), pci_(pci) {
    if (!windows.is_array()) throw std::runtime_error("machine.json: pci.mchbar must be an array");
    for (size_t i = 0; i < windows.size(); ++i) {
        const auto& w = windows[i];
        const std::string path = "pci.mchbar[" + std::to_string(i) + "]";
        Window win;
        // The kind of window is settled in steps: "base" makes it fixed, "bar" replaces the
        // register default, and the register keys are looked at only if neither was given.
        if (w.contains("base")) {
            win.decode = Decode::Fixed;
            win.fixedBase = Number(w["base"], "base", UINT64_MAX);
            if (win.fixedBase == 0) throw std::runtime_error("machine.json: pci.mchbar: a fixed window needs a base");
        } else {
            win.at = Location(w.value("function", sim::Json("00:00.0")), path + ".function");
        }
        if (w.contains("bar")) {
            if (win.decode == Decode::Fixed) throw std::runtime_error("machine.json: pci.mchbar: \"bar\" or \"base\", not both");
            win.decode = Decode::Bar;
            // BAR n lies at 0x10 + 4n, so BAR 5 is at 0x24.
            win.reg = 0x10 + 4 * static_cast<uint32_t>(Number(w["bar"], "bar", 5));
        }
        if (win.decode == Decode::Register) {
            if (w.contains("register")) win.reg = static_cast<uint32_t>(Number(w["register"], "register", 0xFC));
            if (w.contains("mask")) win.mask = static_cast<uint32_t>(Number(w["mask"], "mask"));
            // Falls back to the register just parsed, so a profile that moves only "register"
            // moves the enable bit with it.
            win.enableReg = w.contains("enable_register")
                                ? static_cast<uint32_t>(Number(w["enable_register"], "enable_register", 0xFC))
                                : win.reg;
            if (w.contains("enable_bit")) win.enableBit = static_cast<uint32_t>(Number(w["enable_bit"], "enable_bit", 31));
        }
        if (w.contains("size")) win.size = Number(w["size"], "size", kMaxWindow);
        if (win.size < 4) throw std::runtime_error("machine.json: pci.mchbar: a window needs a size");
        if (w.contains("default")) win.defaultValue = static_cast<uint32_t>(Number(w["default"], "default"));
        const auto& dwords = w.contains("dwords") ? ProfileList(w["dwords"], path + ".dwords") : sim::Json::array();
        for (size_t k = 0; k < dwords.size(); ++k) {
            const auto& d = dwords[k];
            const std::string at = path + ".dwords[" + std::to_string(k) + "]";
            if (!d.contains("name") || ProfileText(d["name"], at + ".name").empty())
                throw std::runtime_error("machine.json: pci.mchbar: every dword names its register");
            const uint64_t width = d.contains("width") ? Number(d["width"], "width", 8) : 4;
            if (width != 1 && width != 2 && width != 4 && width != 8)
                throw std::runtime_error("machine.json: pci.mchbar: a register is 1, 2, 4 or 8 bytes wide");
            const uint64_t offset = Number(d.at("offset"), "offset", win.size - width);
            const bool readOnly = ProfileField(d, "read_only", at, false);
            if (d.contains("values")) {
                if (width != 4 || (offset & 3) || !d["values"].is_array() || d["values"].empty())
                    throw std::runtime_error("machine.json: pci.mchbar: a read sequence is a list of aligned dwords");
                Dword& reg = At(win, offset);
                // At() seeds a new dword with the default value, which must go before the sequence
                // is filled. The list was checked to be non-empty, so values[next] stays valid for
                // Read and Write.
                reg.values.clear();
                reg.next = 0;
                for (const auto& v : d["values"]) reg.values.push_back(static_cast<uint32_t>(Number(v, "values")));
                reg.readOnly = readOnly;
                continue;
            }
            // Eight bytes need their own limit because shifting a 64-bit one by 64 is undefined; a
            // width of 2 gives 0xFFFF.
            const uint64_t value = Number(d.at("value"), "value", width == 8 ? UINT64_MAX : (1ull << (8 * width)) - 1);
            // Placed byte by byte, so a register may start anywhere and span two dwords. Width 1
            // at 0x25D with value 0x0F goes to dword 0x25C at shift 8, giving 0x00000F00 over a
            // zero default.
            for (uint64_t i = 0; i < width; ++i) {
                Dword& reg = At(win, (offset + i) & ~3ull);
                const unsigned shift = 8 * ((offset + i) & 3);
                // If an earlier entry made this dword a sequence, the byte is patched into every
                // step of it.
                for (uint32_t& v : reg.values) v = (v & ~(0xFFu << shift)) | uint32_t(uint8_t(value >> (8 * i))) << shift;
                reg.readOnly = reg.readOnly || readOnly;
            }
        }
        windows_.push_back(std::move(win));
    }
}

// Finds the dword or creates it holding the window's default, so that partial writes have bytes to
// merge into. The offset must already be a multiple of 4. The reference survives later insertions,
// as map nodes do not move.
SimMchbarMemory::Dword& SimMchbarMemory::At(Window& w, uint64_t alignedOffset) {
    auto it = w.dwords.find(alignedOffset);
    if (it != w.dwords.end()) return it->second;
    Dword& d = w.dwords[alignedOffset];
    d.values.push_back(w.defaultValue);
    return d;
}

// Where the window lies now, false while it does not decode.
bool SimMchbarMemory::Base(const Window& w, uint64_t* base) {
    // Configuration is read again on every call, so a moved base or a changed enable bit counts
    // from the next access. A failed Peek or a base of zero leaves the window closed.
    uint8_t b[4];
    switch (w.decode) {
    case Decode::Fixed:
        *base = w.fixedBase;
        return true;
    case Decode::Register: {
        // With the default mask and enable bit, a register holding 0xFED10001 is enabled and gives
        // base 0xFED10000.
        if (!pci_->Peek(w.at, w.enableReg, b, 4) || !((Dword32(b) >> w.enableBit) & 1)) return false;
        if (!pci_->Peek(w.at, w.reg, b, 4)) return false;
        *base = Dword32(b) & w.mask;
        return *base != 0;
    }
    case Decode::Bar: {
        // Memory decoding off (command bit 1), an I/O BAR or an unassigned
        // one: nothing answers.
        if (!pci_->Peek(w.at, 0x04, b, 4) || !(Dword32(b) & 2)) return false;
        if (!pci_->Peek(w.at, w.reg, b, 4)) return false;
        const uint32_t bar = Dword32(b);
        if (bar & 1) return false;
        uint64_t high = 0;
        // Type 2 in bits 1-2 marks a 64-bit BAR. A low dword of 0xF0000004 with a high dword of 1
        // gives base 0x1F0000000.
        if (((bar >> 1) & 3) == 2) {
            // BAR 5 has no following BAR to supply a high dword.
            if (w.reg >= 0x24 || !pci_->Peek(w.at, w.reg + 4, b, 4)) return false;
            high = Dword32(b);
        }
        *base = high << 32 | (bar & 0xFFFFFFF0u);
        return *base != 0;
    }
    }
    return false;
}

// Windows are tried in profile order, so the first match wins where they overlap. The offset is
// set only on success.
SimMchbarMemory::Window* SimMchbarMemory::Decoding(uint64_t address, size_t length, uint64_t* offset) {
    for (auto& w : windows_) {
        uint64_t base;
        if (!Base(w, &base)) continue;
        // Compared by subtraction so that address + length cannot overflow. In a window of 0x8000
        // bytes, 4 bytes at offset 0x7FFE do not fit, as only 2 remain.
        if (address < base || address - base >= w.size || length > w.size - (address - base)) continue;
        *offset = address - base;
        return &w;
    }
    return nullptr;
}

void SimMchbarMemory::Log(const Window& w, uint64_t address, uint64_t offset, const void* bytes, size_t length,
                          bool write) {
    // A full log drops new entries until TakeAccesses empties it; the access itself is still
    // served.
    if (accesses_.size() >= kMaxLoggedAccesses) return;
    WindowAccess a;
    a.address = address;
    a.offset = offset;
    a.length = static_cast<uint32_t>(length);
    const size_t n = length < 8 ? length : 8;
    for (size_t i = 0; i < n; ++i) a.value |= uint64_t(static_cast<const uint8_t*>(bytes)[i]) << (8 * i);
    a.write = write;
    // Works because the window is an element of windows_, which does not change after
    // construction.
    a.window = static_cast<size_t>(&w - windows_.data());
    accesses_.push_back(a);
}

bool SimMchbarMemory::Read(uint64_t address, void* buffer, size_t length) {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t offset;
    // A zero-length access matches no window and goes to the inner memory.
    Window* w = length ? Decoding(address, length, &offset) : nullptr;
    if (!w) {
        // The mutex guards the windows and logs, not the inner memory, so it is not held during
        // that call.
        lock.unlock();
        return inner_ && inner_->Read(address, buffer, length);
    }
    auto* out = static_cast<uint8_t*>(buffer);
    // Each register the access touches is read once, so a read sequence
    // moves one step per access.
    uint64_t aligned = offset & ~3ull;
    uint32_t value = 0;
    // Needed because aligned already equals the first dword, which would otherwise never be
    // loaded.
    bool have = false;
    for (size_t i = 0; i < length; ++i) {
        const uint64_t at = offset + i;
        if (!have || (at & ~3ull) != aligned) {
            aligned = at & ~3ull;
            auto it = w->dwords.find(aligned);
            // An unlisted dword reads the default without gaining an entry; only a write creates
            // one.
            if (it == w->dwords.end()) {
                value = w->defaultValue;
            } else {
                Dword& d = it->second;
                value = d.values[d.next];
                // Stops at the last value: a sequence of 0x41, 0x42 reads 0x41, 0x42, 0x42. An
                // 8-byte read advances each of its two dwords once.
                if (d.next + 1 < d.values.size()) ++d.next;
            }
            have = true;
        }
        out[i] = static_cast<uint8_t>(value >> (8 * (at & 3)));
    }
    Log(*w, address, offset, buffer, length, false);
    return true;
}

bool SimMchbarMemory::Write(uint64_t address, const void* buffer, size_t length) {
    std::unique_lock<std::mutex> lock(mutex_);
    uint64_t offset;
    Window* w = length ? Decoding(address, length, &offset) : nullptr;
    if (!w) {
        lock.unlock();
        return inner_ && inner_->Write(address, buffer, length);
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (size_t i = 0; i < length; ++i) {
        const uint64_t at = offset + i;
        Dword& d = At(*w, at & ~3ull);
        if (d.readOnly) continue;
        const unsigned shift = 8 * (at & 3);
        // Merges into the value the next read would have returned. Over a default of 0xFFFFFFFF,
        // writing 0x12 at byte 1 leaves 0xFFFF12FF.
        const uint32_t v = (d.values[d.next] & ~(0xFFu << shift)) | uint32_t(in[i]) << shift;
        // Collapses a sequence to the merged value, so the remaining bytes of this write build on
        // it.
        d.values.assign(1, v);
        d.next = 0;
    }
    // Records the bytes offered, even those a read-only register ignored.
    Log(*w, address, offset, buffer, length, true);
    return true;
}

void SimMchbarMemory::NoteQueriedRange(uint64_t address, uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    queried_.push_back({address, length});
}

std::vector<QueriedRange> SimMchbarMemory::TakeQueriedRanges() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping under the lock hands over the entries and empties the log in one step, so none is
    // lost or returned twice.
    std::vector<QueriedRange> out;
    out.swap(queried_);
    return out;
}

std::vector<WindowAccess> SimMchbarMemory::TakeAccesses() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<WindowAccess> out;
    out.swap(accesses_);
    return out;
}

std::unique_ptr<MemoryFacility> WithMchbarWindows(std::unique_ptr<MemoryFacility> inner, SimPci* pci,
                                                  const sim::Json& profileJson) {
    // Without a simulated PCI bus or an "mchbar" key the inner memory is returned unwrapped, and
    // it may be null.
    if (!pci || !profileJson.is_object() || !profileJson.contains("pci") || !profileJson["pci"].contains("mchbar"))
        return inner;
    return std::make_unique<SimMchbarMemory>(std::move(inner), pci, profileJson["pci"]["mchbar"]);
}

}  // namespace machine::sim
