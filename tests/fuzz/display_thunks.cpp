// What the display-adapter interfaces and the kernel-mode display thunks
// may answer: paths and descriptions of any length and content, counts of
// segments and nodes far beyond any adapter's, segment sizes and running
// times of any value. Every adapter made has a location, texts that end in
// their fields and counts within the library's bounds; the loads are
// percentages or no answer.
#include <cstring>

#include "sdk/core/root.h"
#include "sdk/display/display_adapter.h"
#include "sdk/display/display_api.h"
#include "sdk/display/display_interface.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Lengths scale with one byte, so not every length is reachable: with max 1200, byte 1 gives 4,
// byte 2 gives 9 and byte 255 gives 1200.
std::string Text(fuzz::Bytes& in, size_t max) {
    const std::vector<uint8_t> bytes = in.Take(in.Byte() * max / 255);
    return std::string(bytes.begin(), bytes.end());
}

template <size_t N>
void Terminated(const char (&field)[N], const char* what) {
    if (strnlen(field, N) == N) fuzz::FuzzFail(what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    machine::Machine& m = fuzz::DriverMachine();
    fuzz::Bytes in(data, size);
    m.displayAdapters.clear();
    // Zero interfaces is a valid case: Init must still succeed and then list no adapter.
    const int count = in.Byte() % 4;
    for (int i = 0; i < count; ++i) {
        machine::DisplayAdapterInterface a;
        a.path = Text(in, 1200);
        a.description = Text(in, 400);
        const uint8_t flags = in.Byte();
        // Bits 0 and 1 are inverted, so a zero flags byte describes an adapter that opens, has a
        // location and fails no query.
        a.openable = !(flags & 1);
        a.hasLocation = !(flags & 2);
        if (flags & 4) a.failing.push_back("location");
        if (flags & 8) a.failing.push_back("adapter");
        if (flags & 16) a.failing.push_back("driver_version");
        a.luidLow = in.U32();
        a.luidHigh = in.U32();
        // Bit 5 sets the upper 24 bits, so bus byte 5 becomes 0xFFFFFF05, which is -251 as an int.
        // The check for a negative bus below relies on such a location not being taken over.
        a.bus = in.Byte() | (flags & 32 ? 0xFFFFFF00u : 0);
        a.device = in.Byte();
        a.function = in.Byte();
        a.driverVersionNumber = in.U32();
        a.driverVersion = uint64_t(in.U32()) << 32 | in.U32();
        // Up to 79 segments, and as many nodes below, to go past the bound of 64 checked at the
        // end.
        const int segments = in.Byte() % 80;
        for (int s = 0; s < segments && in.Left(); ++s) {
            machine::DisplayAdapterInterface::Segment seg;
            // A shift of at most 32 keeps all 32 bits inside the 64. The resident size is drawn
            // separately and may exceed the limit.
            seg.commitLimit = uint64_t(in.U32()) << (in.Byte() % 33);
            seg.resident = uint64_t(in.U32()) << (in.Byte() % 33);
            const uint8_t f = in.Byte();
            seg.aperture = f & 1;
            seg.fails = f & 2;
            a.segments.push_back(seg);
        }
        const int nodes = in.Byte() % 80;
        for (int n = 0; n < nodes && in.Left(); ++n) {
            machine::DisplayAdapterInterface::Node node;
            const uint8_t f = in.Byte();
            node.fails = f & 1;
            // A node carries either three raw values of any size or a plain busy fraction from 0
            // to 1.
            if (f & 2)
                for (int v = 0; v < 3; ++v) node.values.push_back(uint64_t(in.U32()) << (in.Byte() % 33));
            else
                node.busy = double(in.Byte()) / 255.0;
            a.nodes.push_back(std::move(node));
        }
        m.displayAdapters.push_back(std::move(a));
    }

    // A root of its own per input: the interface goes with it.
    ZARVOSDK::DeleteInstance();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    if (root->CreateDisplayInterface(0) != 1) fuzz::FuzzFail("the display Init failed");
    CDisplayInterface* display = root->GetDisplayInterface();
    CDisplayAPI* d3d = nullptr;
    CTListIterator<CDisplayAPI> apis(display->GetDisplayAPIs());
    for (CDisplayAPI* api = apis.First(); api; api = apis.Next())
        if (api->GetID() == DISPLAYAPI_D3D) d3d = api;
    // An interface may be left out, but none may yield two adapters.
    if (display->GetAdapterCount() > count) fuzz::FuzzFail("more adapters than interfaces");
    for (int i = 0; i < display->GetAdapterCount(); ++i) {
        CDisplayAdapter* a = display->GetAdapter(i);
        // A missing D3D API counts as a failure only once there is an adapter to ask about, and
        // the loads below need the pointer.
        if (a->bus < 0 || !d3d) fuzz::FuzzFail("an adapter without a location");
        Terminated(a->name, "the name is not terminated");
        Terminated(a->driverVersion, "the driver version is not terminated");
        Terminated(a->cardVendor, "the card vendor is not terminated");
        if (a->d3dSegmentCount > 64 || a->d3dNodeCount > 64) fuzz::FuzzFail("a count beyond its bound");
        // Domain 0 is read twice with another domain between, so a reading that depends on an
        // earlier one is covered too.
        for (int domain : {0, 7, 0}) {
            // Reset each round, so a refused reading that leaves it untouched passes the upper
            // check.
            float load = -1.0f;
            // The negated comparison rejects NaN as well as negative loads.
            if (d3d->GetLoad(a, domain, &load) && !(load >= 0.0f) ) fuzz::FuzzFail("a negative load");
            if (domain == 0 && load > 100.0f) fuzz::FuzzFail("a graphics load above 100 %");
        }
    }
    // Frees the interface along with its adapters and APIs, so display and d3d must not be used
    // after this.
    ZARVOSDK::DeleteInstance();
    m.displayAdapters.clear();
    return 0;
}
