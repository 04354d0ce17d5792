// What a monitor's registry value may hold: any bytes of any length. The
// decoder reads the base block of a value of at least 128 bytes and nothing
// past it; every text of the record ends inside its field. The same bytes
// as the values of four monitors (whole, cut in half, a device without a
// key, a key without the value) give one record per whole base block of at
// most 256 blocks.
#include <cstring>

#include "sdk/display/display_interface.h"
#include "sdk/display/edid_infos.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

class FuzzMonitors : public machine::MonitorFacility {
public:
    std::vector<machine::Monitor> monitors;
    std::vector<machine::Monitor> Present() override { return monitors; }
};

template <size_t N>
void Terminated(const char (&field)[N], const char* what) {
    if (strnlen(field, N) == N) fuzz::FuzzFail(what);
}

void CheckRecord(const _EDID_INFOS& r) {
    Terminated(r.version, "the version is not terminated");
    Terminated(r.monitorId, "the monitor id is not terminated");
    Terminated(r.monitorName, "the name is not terminated");
    Terminated(r.serialNumber, "the serial number is not terminated");
    Terminated(r.makerName, "the maker name is not terminated");
    if (strlen(r.monitorName) > 13 || strlen(r.serialNumber) > 13) fuzz::FuzzFail("a descriptor text beyond 13 characters");
    if (r.year < 1990 || r.year > 1990 + 255) fuzz::FuzzFail("a year outside the byte's range");
    if (r.preferredRefreshHz < 0 || r.preferredWidth < 0 || r.preferredWidth > 4095) fuzz::FuzzFail("a bad mode");
    if (r.maxVerticalHz > 510 || r.maxHorizontalKHz > 510 || r.maxPixelClockMHz > 2550) fuzz::FuzzFail("a bad range");
    // Gamma 0: given in an extension block (byte 0xFF); otherwise 1.00-3.54.
    if (!(r.diagonalInches >= 0.0f) || !(r.gamma == 0.0f || (r.gamma >= 1.0f && r.gamma <= 3.545f)))
        fuzz::FuzzFail("a bad diagonal or gamma");
    if ((r.maxWidthCm == 0) != (r.maxHeightCm == 0)) fuzz::FuzzFail("half a size: an aspect ratio taken as a size");
    if (r.week < 0 || r.week > 254) fuzz::FuzzFail("week 255 taken as a week");
}

bool Whole(size_t size) { return size >= 128 && size <= 256 * 128; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The decoder alone, on a copy of exactly the input's size so that the
    // sanitizer sees any read past it.
    std::vector<uint8_t> copy(data, data + size);
    _EDID_INFOS record;
    const int decoded = CDisplayInterface::DecodeEDID(copy.data(), copy.size(), &record);
    if (decoded != (size >= 128 ? 1 : 0)) fuzz::FuzzFail("a value of 128 bytes or more was not decoded");
    if (decoded) CheckRecord(record);

    machine::Machine& m = fuzz::DriverMachine();
    auto monitors = std::make_unique<FuzzMonitors>();
    machine::Monitor whole, half, noKey, noValue;
    whole.edid = copy;
    half.edid.assign(copy.begin(), copy.begin() + long(size / 2));
    noKey.hasKey = false;
    noKey.edid = copy;
    noValue.hasEdid = false;
    noValue.edid = copy;
    monitors->monitors = {whole, half, noKey, noValue};
    m.monitors = std::move(monitors);

    CDisplayInterface display(0);
    display.ReadMonitorEDIDs();
    const int expected = int(Whole(size)) + int(Whole(size / 2));
    if (display.edids->GetCount() != expected) fuzz::FuzzFail("not one record per whole value");
    CTListIterator<_EDID_INFOS> it(display.edids);
    for (_EDID_INFOS* r = it.First(); r; r = it.Next()) CheckRecord(*r);
    m.monitors.reset();
    return 0;
}
