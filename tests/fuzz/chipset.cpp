// PCI configuration spaces through the library's chipset identification and
// memory-controller readers: the host bridges, the south bridge and the
// memory settings of whatever functions the input describes. The input is
// an lspci dump text (a simulated machine's lspci.txt) up to the first NUL;
// the bytes after it answer every physical memory read (a controller's
// memory-mapped registers), address modulo their length, zero without any.
// The scan covers the buses up to the highest one the dump names, at most
// the first 32: reading every absent location of 256 buses costs an input
// more than all the decoders together, and the walk is the same on every
// bus.
#include <sstream>
#include <stdexcept>

#include "platform/machine/sim/pci.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/core/codes.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

std::vector<uint8_t> answers;

class FuzzMemory : public machine::MemoryFacility {
public:
    bool Read(uint64_t address, void* buffer, size_t length) override {
        auto* out = static_cast<uint8_t*>(buffer);
        for (size_t i = 0; i < length; ++i) out[i] = answers.empty() ? 0 : answers[(address + i) % answers.size()];
        return true;
    }
    bool Write(uint64_t, const void*, size_t) override { return true; }
};

// Scans the buses below `buses` with a root of this input's own (the one
// started driver lent to it) and checks what the chipset interface names.
void ScanChipset(int buses) {
    fuzz::InputRoot root;
    if (!root->CreatePCIInterface()) return;
    root->GetPCIInterface()->LimitBusCount(buses);
    root->GetPCIInterface()->ScanBus();
    if (root->CreateChipsetInterface(CHIPSET_FLAG_REFRESH) != 1) return;
    CChipsetInterface* chipset = root->GetChipsetInterface();
    chipset->Refresh();
    CTListIterator<CNorthBridge> it(chipset->northBridges);
    for (CNorthBridge* b = it.First(); b; b = it.Next()) {
        fuzz::CheckTerminated(b->vendor, "a chipset text is not terminated");
        fuzz::CheckTerminated(b->model, "a chipset text is not terminated");
        fuzz::CheckTerminated(b->revision, "a chipset text is not terminated");
    }
    if (CSouthBridge* s = chipset->GetSouthBridge()) {
        fuzz::CheckTerminated(s->vendor, "a chipset text is not terminated");
        fuzz::CheckTerminated(s->model, "a chipset text is not terminated");
        fuzz::CheckTerminated(s->revision, "a chipset text is not terminated");
    }
    if (CMemoryInfo* mem = chipset->GetMemoryInfo()) {
        fuzz::CheckTerminated(mem->eccText, "a chipset text is not terminated");
        fuzz::CheckTerminated(mem->ratioText, "a chipset text is not terminated");
        fuzz::CheckFinite(mem->dramClock, "a memory value became NaN or infinite");
        fuzz::CheckFinite(mem->casLatency, "a memory value became NaN or infinite");
        fuzz::CheckFinite(mem->dramBusRatio, "a memory value became NaN or infinite");
        fuzz::CheckFinite(mem->maxDRAMClock, "a memory value became NaN or infinite");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    machine::Machine& m = fuzz::DriverMachine();
    static bool once = [&m] {
        m.memory = std::make_unique<FuzzMemory>();
        return true;
    }();
    (void)once;
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t textSize = end ? size_t(end - data) : size;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), textSize));
    std::vector<machine::sim::PciFunctionDump> functions;
    try {
        functions = machine::sim::ParseLspciDump(in);
    } catch (const std::runtime_error&) {
        return 0;  // malformed hex is refused, as designed
    }
    answers.assign(data + std::min(size, textSize + 1), data + size);
    int buses = 1;
    for (const auto& f : functions) buses = std::max(buses, std::min(int(f.at.bus) + 1, 32));
    m.pci = std::make_unique<machine::sim::SimPci>(std::move(functions));

    ScanChipset(buses);
    m.pci.reset();
    return 0;
}
