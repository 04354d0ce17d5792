// The memory-controller readers of the host bridges (Intel, AMD and ATI,
// NVIDIA and Transmeta, SiS, ALi, OPTi, UMC, Cyrix, VIA), each run on a
// bridge at 00:00.0 whatever its ids say, with every register it reads
// from the input:
//   bytes 0-1  the reader (little endian, modulo the table's length)
//   256 bytes  the bridge's configuration space
//   rest       everything else: the configuration space of every other
//              function (on bus 0 the functions of devices 0, 1, 5, 0x18
//              and 0x1F are present, every function of the other buses
//              answers) and physical memory (the controllers' windows),
//              a byte at an address folded onto the rest; all ones
//              without a rest
// A register written reads back. Whatever the registers say, the reader
// ends, its texts are terminated and its clocks, ratios and latencies stay
// numbers.
#include <map>
#include <memory>
#include <vector>

#include "platform/machine/machine.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/amd_mc_readers.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/intel_mc_readers.h"
#include "sdk/chipset/northbridge_nvidia_transmeta.h"
#include "sdk/chipset/northbridge_sis_ali_opti_umc_cyrix.h"
#include "sdk/chipset/northbridge_via.h"
#include "sdk/core/root.h"
#include "sdk/cpu/cache.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using Reader = void (*)(CNorthBridge*, CMemoryInfo*, CCacheDescriptor*);
// An entry's position is part of the input format: a kept input names its reader by index, so 0 is
// ATI_RS200_MemoryReader and 1 is ATI_RS400_MemoryReader. Inserting or reordering entries makes
// kept inputs run a different reader. Appending keeps the meaning of an index below the old
// length, but larger ones wrap at a new point.
constexpr Reader kReaders[] = {
    ATI_RS200_MemoryReader,
    ATI_RS400_MemoryReader,
    ATI_RS600_MemoryReader,
    AMD_751_MemoryReader,
    AMD_76x_MemoryReader,
    AMD_K8_MemoryReader,
    AMD_K8_DDR2_MemoryReader,
    AMD_K10_MemoryReader,
    AMD_K11_MemoryReader,
    AMD_K14_MemoryReader,
    AMD_K15_MemoryReader,
    AMD_K16_MemoryReader,
    AMD_K17_MemoryReader,
    Zhaoxin_KX5000_MemoryReader,
    Zhaoxin_KX6000_MemoryReader,
    Hygon_C86_MemoryReader,
    ReadI430LXMemoryController,
    ReadI430FXMemoryController,
    ReadI430VXMemoryController,
    ReadI440FXMemoryController,
    ReadI440LXMemoryController,
    ReadI440BXMemoryController,
    ReadI810MemoryController,
    ReadI815MemoryController,
    ReadI840MemoryController,
    ReadI845MemoryController,
    ReadI845EMemoryController,
    ReadI845GMemoryController,
    ReadI850MemoryController,
    ReadE7500MemoryController,
    ReadE7205MemoryController,
    ReadI852GMMemoryController,
    ReadI855PMMemoryController,
    ReadI865MemoryController,
    ReadI915MemoryController,
    ReadI945MemoryController,
    ReadI975XMemoryController,
    ReadP965MemoryController,
    ReadGM965MemoryController,
    ReadP35MemoryController,
    ReadE7520MemoryController,
    ReadE8500MemoryController,
    Read5100MemoryController,
    ReadClarkdaleMemoryController,
    Read2C61UncoreMultiplier,
    Read2C1CMemoryController,
    ReadSandyBridgeMemoryController,
    ReadIvyBridgeMemoryController,
    ReadHaswellMemoryController,
    ReadSkylakeMemoryController,
    ReadIceLakeMemoryController,
    ReadTigerLakeMemoryController,
    ReadTigerLakeHMemoryController,
    ReadRocketLakeMemoryController,
    ReadAlderLakeMemoryController,
    ReadSandyBridgeEMemoryController,
    ReadIvyBridgeEMemoryController,
    ReadHaswellEMemoryController,
    ReadSkylakeXMemoryController,
    ReadAtom08C0MemoryController,
    ReadAtom0BF2MemoryController,
    ReadBayTrailMemoryController,
    ReadBraswellMemoryController,
    ReadUS15WMemoryController,
    ReadApolloLakeMemoryController,
    ReadGeminiLakeMemoryController,
    ReadFBDIMMMemoryController,
    ReadFBDIMM7300MemoryController,
    ReadTM5x00MemoryController,
    ReadTM8000MemoryController,
    ReadNForceMemoryController,
    ReadNForce2MemoryController,
    ReadNForce4IntelMemoryController,
    ReadNForce600MemoryController,
    ReadMCP73MemoryController,
    ReadNForce700MemoryController,
    ReadMCP79MemoryController,
    ReadMCP89MemoryController,
    SiS_85C501_MemoryReader,
    SiS_85C496_MemoryReader,
    SiS_5511_MemoryReader,
    SiS_645_MemoryReader,
    SiS_735_MemoryReader,
    SiS_648_MemoryReader,
    SiS_649_MemoryReader,
    SiS_662_MemoryReader,
    SiS_671_MemoryReader,
    ALi_M1531_MemoryReader,
    ALi_M1541_MemoryReader,
    ALi_M1647_MemoryReader,
    ALi_M1489_MemoryReader,
    OPTi_82C822_CacheReader,
    OPTi_82C822_MemoryReader,
    UMC_8881_MemoryReader,
    MediaGXm_MemoryReader,
    VIA_VP3_MemoryReader,
    VIA_ApolloPro_MemoryReader,
    VIA_Pro266_MemoryReader,
    VIA_KT266_MemoryReader,
    VIA_CLE266_MemoryReader,
    VIA_KT400_MemoryReader,
    VIA_KT600_MemoryReader,
    VIA_PT800_MemoryReader,
    VIA_KT133_MemoryReader,
    VIA_VT82C505_MemoryReader,
    VIA_PT880_MemoryReader,
    VIA_PT880Pro_MemoryReader,
    VIA_P4M800_MemoryReader,
    VIA_P4M800Pro_MemoryReader,
    VIA_P4M890_MemoryReader,
    VIA_P4M900_MemoryReader,
    VIA_CX700_MemoryReader,
    VIA_VX11_MemoryReader,
    VIA_VX800_MemoryReader,
    VIA_VX900_MemoryReader,
    VIA_VN1000_MemoryReader,
};

// A byte in `written` hides the input's byte at the same place. Its keys are full addresses, not
// positions in `rest`, so two registers that share one byte of `rest` still hold separate values
// once written.
struct Registers {
    std::vector<uint8_t> bridge, rest;
    std::map<uint64_t, uint8_t> written;  // by FoldedKey
};
// Shared by both facilities below, and refilled by the entry point for each input before a reader
// runs.
Registers registers;

// Packs a configuration address without overlap: offset in bits 0-23, function from 24, device
// from 27, bus from 32, segment from 40. Device 0x1F, function 3, offset 0x40 on bus 0 gives
// 0xF8000000 + 0x03000000 + 0x40 = 0xFB000040.
uint64_t Key(const machine::PciAddress& at, uint32_t offset) {
    return uint64_t(at.segment) << 40 | uint64_t(at.bus) << 32 | uint64_t(at.device) << 27 |
           uint64_t(at.function) << 24 | offset;
}

bool Bridge(const machine::PciAddress& at) { return at.segment == 0 && at.bus == 0 && at.device == 0 && at.function == 0; }

// Multiplication binds before the exclusive or, so the bits from 24 up are scattered over the key
// before the modulo. Without that, a `rest` whose length is a small power of two would show the
// same bytes in every function. A key below 2^24 is unaffected: with 100 bytes of `rest`, key 260
// reads byte 60. The empty case must return first, as the modulo would divide by zero.
FUZZ_PLUMBING uint8_t RestByte(uint64_t key) {
    if (registers.rest.empty()) return 0xFF;
    return registers.rest[(key ^ (key >> 24) * 0x9E3779B1u) % registers.rest.size()];
}

class FuzzPci : public machine::PciFacility {
public:
    // Lists 5 devices of 8 functions, 40 in all. The device numbers must match those in Present,
    // or a listed function would refuse its configuration reads.
    FUZZ_PLUMBING std::vector<machine::PciAddress> Functions() override {
        std::vector<machine::PciAddress> out;
        for (uint8_t device : {0, 1, 5, 0x18, 0x1F})
            for (uint8_t function = 0; function < 8; ++function) {
                machine::PciAddress at;
                at.device = device;
                at.function = function;
                out.push_back(at);
            }
        return out;
    }
    FUZZ_PLUMBING bool ReadConfig(const machine::PciAddress& at, uint32_t offset, void* buffer, size_t length) override {
        // An access must lie wholly inside the 4096 bytes: four bytes at 0xFFC pass, four at 0xFFD
        // fail with the buffer left untouched.
        if (!Present(at) || offset + length > 4096) return false;
        auto* out = static_cast<uint8_t*>(buffer);
        for (size_t i = 0; i < length; ++i) {
            const uint32_t o = offset + uint32_t(i);
            // The lookup is made for each byte, so accesses of different widths mix correctly.
            // After a one-byte write at 0x52, a four-byte read at 0x50 returns that byte as its
            // third and the input's bytes for the others.
            auto w = registers.written.find(Key(at, o));
            if (w != registers.written.end()) {
                out[i] = w->second;
            } else if (Bridge(at)) {
                // The bridge's page is shorter than 256 bytes when the input runs out, and it
                // never covers offsets from 0x100 up; both read as 0xFF.
                out[i] = o < registers.bridge.size() ? registers.bridge[o] : 0xFF;
            } else {
                out[i] = RestByte(Key(at, o));
            }
        }
        return true;
    }
    // Every bit written is kept, with no read-only or write-to-clear bits modelled.
    FUZZ_PLUMBING bool WriteConfig(const machine::PciAddress& at, uint32_t offset, const void* buffer, size_t length) override {
        if (!Present(at) || offset + length > 4096) return false;
        for (size_t i = 0; i < length; ++i)
            registers.written[Key(at, offset + uint32_t(i))] = static_cast<const uint8_t*>(buffer)[i];
        return true;
    }

private:
    static bool Present(const machine::PciAddress& at) {
        if (at.segment != 0) return false;
        if (at.bus != 0) return true;
        return at.device == 0 || at.device == 1 || at.device == 5 || at.device == 0x18 || at.device == 0x1F;
    }
};

class FuzzMemory : public machine::MemoryFacility {
public:
    FUZZ_PLUMBING bool Read(uint64_t address, void* buffer, size_t length) override {
        auto* out = static_cast<uint8_t*>(buffer);
        for (size_t i = 0; i < length; ++i) {
            // Bit 63 keeps memory apart from configuration space in the shared map: memory address
            // 0x40 would otherwise have the same key as offset 0x40 of the bridge. RestByte gets
            // the address without this mark.
            const uint64_t key = (1ull << 63) | (address + i);
            auto w = registers.written.find(key);
            out[i] = w != registers.written.end() ? w->second : RestByte(address + i);
        }
        return true;
    }
    FUZZ_PLUMBING bool Write(uint64_t address, const void* buffer, size_t length) override {
        for (size_t i = 0; i < length; ++i)
            registers.written[(1ull << 63) | (address + i)] = static_cast<const uint8_t*>(buffer)[i];
        return true;
    }
};

// Runs the reader on the host bridge at 0:0.0 with a root of this input's
// own (the one started driver lent to it) and checks what it set.
void RunReader(Reader reader) {
    // Declared first so that it is destroyed last, after the bridge and the records, on the early
    // return as well.
    fuzz::InputRoot root;
    if (!root->CreatePCIInterface()) return;
    CPCIInterface* pci = root->GetPCIInterface();
    // Has to come before the scan: FuzzPci answers for every function of the buses above 0, so a
    // wider scan would find a device at each address there.
    pci->LimitBusCount(1);
    pci->ScanBus();
    CNorthBridge bridge(pci->FindDevice(0, 0, 0));
    CMemoryInfo record;
    CCacheDescriptor cache;
    reader(&bridge, &record, &cache);
    fuzz::CheckTerminated(bridge.vendor, "a bridge text is not terminated");
    fuzz::CheckTerminated(bridge.model, "a bridge text is not terminated");
    fuzz::CheckTerminated(bridge.revision, "a bridge text is not terminated");
    fuzz::CheckTerminated(record.eccText, "a memory text is not terminated");
    fuzz::CheckTerminated(record.ratioText, "a memory text is not terminated");
    // Zero and negative values pass; only NaN and infinity fail, such as the result of dividing by
    // a register field that reads zero.
    for (float v : {record.dramClock, record.casLatency, record.dramBusRatio, record.dramBusOffset,
                    record.maxDRAMClock, record.uncoreMultiplier, record.controllerMultiplier})
        fuzz::CheckFinite(v, "a memory value became NaN or infinite");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    machine::Machine& m = fuzz::DriverMachine();
    fuzz::Bytes in(data, size);
    // Bytes 02 01 give 0x0102, or 258, before the modulo. An empty input gives 0 and so still runs
    // the first reader, with all registers reading 0xFF.
    size_t pick = in.Byte();
    pick |= size_t(in.Byte()) << 8;
    const Reader reader = kReaders[pick % std::size(kReaders)];
    // These two calls must stay in this order, since both consume the same stream. Bridge offset
    // 0x50 is therefore input byte 82, and `rest` starts at byte 258.
    registers.bridge = in.Take(256);
    registers.rest = in.Rest();
    // Values written during the previous input would otherwise show through, and a failure could
    // not be replayed from its input alone.
    registers.written.clear();
    m.pci = std::make_unique<FuzzPci>();
    m.memory = std::make_unique<FuzzMemory>();

    RunReader(reader);
    // Safe only after RunReader has returned, because its root must end before the facilities it
    // read from go away.
    m.pci.reset();
    m.memory.reset();
    return 0;
}
