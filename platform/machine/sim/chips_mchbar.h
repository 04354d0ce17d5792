// Register windows of simulated chips in physical memory: the MCHBAR of an
// Intel host bridge (or a like window of another function) at the base that
// a configuration register of the function holds, answering only while that
// register's enable bit is set, as the hardware decodes it; the register
// file behind a function's memory BAR (a graphics chip's registers), which
// follows the BAR wherever it is moved and answers while the function's
// memory decoding (command register bit 1) is on; or a file at a fixed
// physical base. The driver's announcements of physical ranges and every
// access to a window are logged, so a test sees which ranges a reader asked
// for and what it read or wrote.
//
// machine.json, under "pci":
//   "mchbar": [{
//     "function": "00:00.0",        the function whose register holds the base
//     "register": "0x48",           that register (32 bits)
//     "mask": "0xFFFFC000",         base bits of the register (default)
//     "enable_register": "0x48",    where the enable bit lies (default: "register")
//     "enable_bit": 0,              the bit (default 0)
//       or, in place of the four keys above,
//     "bar": 0,                     the function's memory BAR 0-5 (a 64-bit BAR
//                                   takes its high dword from the next one)
//       or
//     "base": "0xFED40000",         a fixed physical base (no "function")
//     "size": "0x8000",             bytes of the window (default 0x8000)
//     "default": "0xFFFFFFFF",      what every dword that none lists reads (default 0)
//     "dwords": [{"offset": "0xC00", "name": "CLKCFG", "value": "0x00000042"},
//                {"offset": "0x25D", "name": "C0CYCTRKREFR", "width": 1, "value": "0x0F"},
//                {"offset": "0x20400", "name": "THERM", "values": ["0x41", "0x42"]},
//                {"offset": "0x0", "name": "BOOT0", "value": "0x0A2000A1", "read_only": true}, ...]
//   }, ...]
// Every register names what it stands for and is 4 bytes wide unless
// "width" (1, 2, 4 or 8) says otherwise; later ones go over earlier ones.
// "values" (4-byte registers only) is a read sequence: each read that
// touches the register takes the next value, the last one repeats; a write
// ends the sequence. A "read_only" register ignores writes; writes to the
// others are kept. Reads and writes of any length inside one window are
// served little-endian; an access that leaves every window goes to the
// machine's other memory, which fails where it has nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/machine/sim/json.h"

#include "platform/machine/machine.h"

namespace machine::sim {

class SimPci;

// One QueryPhysicalRange call as the driver received it.
struct QueriedRange {
    uint64_t address;
    uint32_t length;
};

// One access to a window: where (the physical address and the offset in the
// window), how many bytes, the value (the first eight bytes, little-endian)
// and which window (its place in the profile's list).
struct WindowAccess {
    uint64_t address = 0;
    uint64_t offset = 0;
    uint32_t length = 0;
    uint64_t value = 0;
    bool write = false;
    size_t window = 0;
};

class SimMchbarMemory : public MemoryFacility {
public:
    // `inner` answers every address no open window claims (may be null).
    SimMchbarMemory(std::unique_ptr<MemoryFacility> inner, SimPci* pci, const sim::Json& windows);
    bool Read(uint64_t address, void* buffer, size_t length) override;
    bool Write(uint64_t address, const void* buffer, size_t length) override;
    void NoteQueriedRange(uint64_t address, uint32_t length) override;
    // The announcements since the last call, in order.
    std::vector<QueriedRange> TakeQueriedRanges();
    // The window accesses since the last call, in order.
    std::vector<WindowAccess> TakeAccesses();

private:
    enum class Decode { Register, Bar, Fixed };
    struct Dword {
        std::vector<uint32_t> values;  // one value, or a read sequence
        size_t next = 0;
        bool readOnly = false;
    };
    struct Window {
        Decode decode = Decode::Register;
        PciAddress at;
        uint32_t reg = 0x48, mask = 0xFFFFC000u, enableReg = 0x48, enableBit = 0;
        uint64_t fixedBase = 0;
        uint64_t size = 0x8000;
        uint32_t defaultValue = 0;
        std::map<uint64_t, Dword> dwords;  // by dword-aligned offset
    };
    // The window that decodes the whole range now, or null.
    Window* Decoding(uint64_t address, size_t length, uint64_t* offset);
    bool Base(const Window& w, uint64_t* base);
    Dword& At(Window& w, uint64_t alignedOffset);
    void Log(const Window& w, uint64_t address, uint64_t offset, const void* bytes, size_t length, bool write);

    std::unique_ptr<MemoryFacility> inner_;
    SimPci* pci_;
    std::vector<Window> windows_;
    std::mutex mutex_;
    std::vector<QueriedRange> queried_;
    std::vector<WindowAccess> accesses_;
};

// Wraps the machine's memory when the profile describes register windows.
std::unique_ptr<MemoryFacility> WithMchbarWindows(std::unique_ptr<MemoryFacility> inner, SimPci* pci,
                                                  const sim::Json& profileJson);

}  // namespace machine::sim
