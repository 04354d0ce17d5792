// What the system's display-device enumeration may hand back: names, device
// strings and device-id texts of any length and content (zero bytes, no
// "VEN_" or digits after it, ids cut at the field's end). The display API's
// base reads the ids and the string of each device; every answer stays
// within its field and every id within 16 bits.
#include <cstring>

#include "sdk/display/display_api.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    machine::Machine& m = fuzz::DriverMachine();
    fuzz::Bytes in(data, size);
    m.displayDevices.clear();
    const int count = in.Byte() % 5;
    for (int i = 0; i < count; ++i) {
        machine::DisplayDevice d;
        for (std::string* text : {&d.name, &d.string, &d.id}) {
            const std::vector<uint8_t> bytes = in.Take(in.Byte());
            text->assign(bytes.begin(), bytes.end());
        }
        d.flags = in.U32();
        m.displayDevices.push_back(d);
    }

    CDisplayAPI api(DISPLAYAPI_WIN32);
    if (api.Init() != 1) fuzz::FuzzFail("the base Init failed");
    for (const machine::DisplayDevice& d : m.displayDevices) {
        // The name as the enumeration's record carries it.
        char name[32] = {};
        std::strncpy(name, d.name.c_str(), sizeof name - 1);
        int vendor = -1, device = -1;
        if (!api.GetDisplayDeviceIDs(name, &vendor, &device)) fuzz::FuzzFail("a listed device was not found");
        if (vendor < -1 || vendor > 0xFFFF || device < -1 || device > 0xFFFF) fuzz::FuzzFail("an id beyond 16 bits");
        char text[257];
        std::memset(text, 0x5A, sizeof text);
        api.GetDisplayDeviceString(vendor, device, text);
        if (strnlen(text, 256) == 256) fuzz::FuzzFail("the device string is not terminated in its field");
        if (text[256] != 0x5A) fuzz::FuzzFail("the device string ran past its field");
    }
    m.displayDevices.clear();
    return 0;
}
