// The capability walks (the classic list from the header's pointer, the
// extended list from 0x100) and the decoders of every kind the library
// reports, over a configuration space the input fills: one function at
// 00:00.0 whose 4096 bytes are the input, zero beyond its end.
#include <memory>
#include <set>

#include "sdk/bus/pci_interface.h"
#include "sdk/core/iospace.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/pci/fixture.h"
#include "tests/support/pci_machine.h"

namespace {

size_t Walk(CTList<CPCICapability>* list) {
    size_t n = 0;
    if (!list) return 0;
    CTListIterator<CPCICapability> it(list);
    for (CPCICapability* c = it.First(); c; c = it.Next()) {
        if (c->GetOffset() < 0 || c->GetOffset() > 0xFFF) fuzz::FuzzFail("a capability outside the space");
        ++n;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<pcitest::PciMachine> m = [] {
        auto made = pcitest::PciMachine::FromText(
            pcitest::DumpText({pcitest::FunctionSpace("00:00.0", 0x12348086).Set(0x100, 0)}),
            R"({"ecam_base": "0xE0000000"})");
        if (!made->Ready()) fuzz::FuzzFail(made->Error().c_str());
        return made;
    }();
    static bool teardown = [] {
        fuzz::TearDownBeforeThreadLocals([] { m.reset(); });
        return true;
    }();
    (void)teardown;
    std::vector<uint8_t> space(4096, 0);
    std::memcpy(space.data(), data, std::min<size_t>(size, space.size()));
    if (!m->Pci()->WriteConfig(machine::PciAddress{}, 0, space.data(), space.size())) fuzz::FuzzFail("write");
    // The interface's own steps for one found function, without the bus
    // scan around them: the capability walks are what is fed here.
    CPCIInterface* pci = m->Interface();
    // The device's address windows go to the root's I/O spaces, as a scan
    // leaves them; they are taken back after each input.
    CTList<CIOSpace>* spaces = ZARVOSDK::GetInstance()->GetIOSpaces();
    std::set<CIOSpace*> before;
    {
        CTListIterator<CIOSpace> it(spaces);
        for (CIOSpace* s = it.First(); s; s = it.Next()) before.insert(s);
    }
    CPCIDevice d;
    d.SetRegisterSpace(pci->GetConfigSpace());
    d.SetFoundOn(pci->GetConfigSpace());
    d.SetLocation(0, 0, 0);
    d.ReadCommonHeader();
    d.CreateTypeHeader();
    d.ReadCapabilities();
    if (pci->GetExpressConfigSpace() && d.IsExpress()) {
        d.SetRegisterSpace(pci->GetExpressConfigSpace());
        d.ReadExtendedCapabilities();
    }
    d.DescribeClass();
    // A classic list has at most 48 entries: each takes 4 of the 192 bytes
    // after the header, so a longer one went round a loop.
    if (Walk(d.GetCapabilities()) > 48) fuzz::FuzzFail("the classic walk did not end");
    if (Walk(d.GetExtendedCapabilities()) > 960) fuzz::FuzzFail("the extended walk did not end");
    d.GetSubsystemVendorID();
    d.GetSubsystemID();
    std::vector<CIOSpace*> added;
    {
        CTListIterator<CIOSpace> it(spaces);
        for (CIOSpace* s = it.First(); s; s = it.Next())
            if (!before.count(s)) added.push_back(s);
    }
    for (CIOSpace* s : added) {
        spaces->Remove(s);
        delete s;
    }
    return 0;
}
