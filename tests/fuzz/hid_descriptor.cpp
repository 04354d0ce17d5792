// What a HID device may give as its report descriptor: any bytes. The
// parser accepts or refuses the whole; an accepted descriptor's reports fit
// the layer, its counts match its entries, every entry lies inside its
// report, and reading every usage of a report of the advertised length
// (random contents taken from the same input) reads nothing past it.
#include <cstring>
#include <vector>

#include "platform/win32/hid_descriptor.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> copy(data, data + size);
    hid::Descriptor d;
    if (!hid::Descriptor::Parse(copy.data(), copy.size(), &d, nullptr)) {
        if (d.caps.usagePage || !d.fields.empty()) fuzz::FuzzFail("a refused descriptor left capabilities");
        return 0;
    }
    if (size > hid::kMaxDescriptorBytes) fuzz::FuzzFail("an oversized descriptor was accepted");
    const hid::ReportKind kinds[] = {hid::kInput, hid::kOutput, hid::kFeature};
    const uint16_t values[] = {d.caps.numberInputValueCaps, d.caps.numberOutputValueCaps, d.caps.numberFeatureValueCaps};
    for (hid::ReportKind kind : kinds) {
        const size_t length = d.KindBytes(kind);
        if (length > hid::kMaxReportBytes) fuzz::FuzzFail("a report longer than the layer holds");
        if (d.Values(kind, 0, 0, 0).size() != values[kind]) fuzz::FuzzFail("value caps count differs from the entries");
        if (length == 0) continue;
        // A report of exactly the advertised length, filled from the input.
        std::vector<uint8_t> report(length);
        for (size_t i = 0; i < length; ++i) report[i] = size ? data[i % size] : 0;
        for (const hid::Field& f : d.fields) {
            if (f.kind != kind) continue;
            const uint64_t end = uint64_t(f.bitOffset) + uint64_t(f.caps.bitSize) * f.caps.reportCount;
            if (d.ReportBytes(kind, f.caps.reportId) == 0 || end > (d.ReportBytes(kind, f.caps.reportId) - 1) * 8)
                fuzz::FuzzFail("an entry outside its report");
            if (f.button) continue;
            report[0] = f.caps.reportId;
            uint32_t v = 0;
            for (uint32_t u = f.caps.usageMin; u <= f.caps.usageMax && u < f.caps.usageMin + 64u; ++u)
                if (d.UsageValue(kind, f.caps.usagePage, 0, uint16_t(u), report.data(), report.size(), &v) ==
                        hid::kStatusUsageNotFound)
                    fuzz::FuzzFail("a listed usage was not found");
        }
        std::vector<hid::Data> list;
        d.ReportData(kind, report.data(), report.size(), &list);
    }
    return 0;
}
