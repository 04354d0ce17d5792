// The HID class's view of a device: its report descriptor parsed into the
// capabilities the HID library answers (HIDP_CAPS, HIDP_VALUE_CAPS), the
// link collections, and where each field sits in its report. This is the
// work the system's HID class driver does when a device arrives; the
// library only sees the records it yields. The records are little-endian
// byte layouts of the 32-bit system (64 and 72 bytes).
//
// A descriptor is refused as a whole when it is truncated inside an item,
// leaves collections or pushed states unbalanced, or asks for more than the
// layer holds (descriptors above 4096 bytes, reports above 4096 bytes,
// more than 65535 data indices of a report type); nothing is read past its
// end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hid {

// HIDP_REPORT_TYPE.
enum ReportKind : int { kInput = 0, kOutput = 1, kFeature = 2 };

constexpr size_t kMaxDescriptorBytes = 4096;
// The largest report the layer moves, its id byte included.
constexpr size_t kMaxReportBytes = 4096;

// NTSTATUS values of the HID parser.
constexpr uint32_t kStatusSuccess = 0x00110000u;
constexpr uint32_t kStatusInvalidPreparsedData = 0xC0110001u;
constexpr uint32_t kStatusInvalidReportType = 0xC0110002u;
constexpr uint32_t kStatusInvalidReportLength = 0xC0110003u;
constexpr uint32_t kStatusUsageNotFound = 0xC0110004u;
constexpr uint32_t kStatusBufferTooSmall = 0xC0110007u;
constexpr uint32_t kStatusIncompatibleReportId = 0xC011000Au;

// HIDP_CAPS.
struct Caps {
    static constexpr size_t kSize = 64;
    uint16_t usage = 0, usagePage = 0;
    uint16_t inputReportByteLength = 0, outputReportByteLength = 0, featureReportByteLength = 0;
    uint16_t numberLinkCollectionNodes = 0;
    uint16_t numberInputButtonCaps = 0, numberInputValueCaps = 0, numberInputDataIndices = 0;
    uint16_t numberOutputButtonCaps = 0, numberOutputValueCaps = 0, numberOutputDataIndices = 0;
    uint16_t numberFeatureButtonCaps = 0, numberFeatureValueCaps = 0, numberFeatureDataIndices = 0;
    void Encode(uint8_t* out) const;
    static bool Decode(const void* in, size_t size, Caps* out);
};

// HIDP_VALUE_CAPS. A single entry (isRange 0) keeps its usage, string,
// designator and data index in the *Min fields and the same value in the
// *Max fields, so both readings of the record's union agree.
struct ValueCaps {
    static constexpr size_t kSize = 72;
    uint16_t usagePage = 0;
    uint8_t reportId = 0, isAlias = 0;
    uint16_t bitField = 0, linkCollection = 0, linkUsage = 0, linkUsagePage = 0;
    uint8_t isRange = 0, isStringRange = 0, isDesignatorRange = 0, isAbsolute = 0, hasNull = 0;
    uint16_t bitSize = 0, reportCount = 0;
    uint32_t unitsExp = 0, units = 0;
    int32_t logicalMin = 0, logicalMax = 0, physicalMin = 0, physicalMax = 0;
    uint16_t usageMin = 0, usageMax = 0, stringMin = 0, stringMax = 0;
    uint16_t designatorMin = 0, designatorMax = 0, dataIndexMin = 0, dataIndexMax = 0;
    uint16_t Usage() const { return usageMin; }
    uint16_t DataIndex() const { return dataIndexMin; }
    void Encode(uint8_t* out) const;
    static bool Decode(const void* in, size_t size, ValueCaps* out);
};

// HIDP_DATA: a data index and its raw value (1 for a button that is on).
struct Data {
    static constexpr size_t kSize = 8;
    uint16_t dataIndex = 0;
    uint32_t rawValue = 0;
    void Encode(uint8_t* out) const;
};

// One link collection node: the collection's usage, its parent and type.
struct LinkNode {
    uint16_t usage = 0, usagePage = 0, parent = 0;
    uint8_t collectionType = 0;
};

// One main item's share of a report: a value entry (one per usage or usage
// range) or a button group, with the bit where its first element starts
// (counted after the id byte).
struct Field {
    ReportKind kind = kInput;
    bool button = false;
    uint32_t bitOffset = 0;
    ValueCaps caps;
};

class Descriptor {
public:
    // Parses `size` bytes; false (with the reason) for a descriptor the
    // layer refuses.
    static bool Parse(const uint8_t* data, size_t size, Descriptor* out, std::string* error);

    Caps caps;
    std::vector<LinkNode> links;
    std::vector<Field> fields;
    bool numberedReports = false;  // the device puts a report id before its reports

    // The value entries of a report kind matching usage page, link
    // collection and usage (0 matches any of them), in descriptor order.
    std::vector<ValueCaps> Values(ReportKind kind, uint16_t usagePage, uint16_t link, uint16_t usage) const;
    // The byte length of report `id` of a kind, the id byte included; 0
    // when the device has no such report.
    size_t ReportBytes(ReportKind kind, uint8_t id) const;
    // The report kind's byte length of the caps.
    size_t KindBytes(ReportKind kind) const;
    // The value of a usage in a report (report[0] its id); a status of the
    // parser.
    uint32_t UsageValue(ReportKind kind, uint16_t usagePage, uint16_t link, uint16_t usage, const uint8_t* report,
                        size_t length, uint32_t* value) const;
    // Every data index of the report with its value (values, and the
    // buttons that are on); a status of the parser.
    uint32_t ReportData(ReportKind kind, const uint8_t* report, size_t length, std::vector<Data>* out) const;

private:
    struct ReportSize {
        ReportKind kind;
        uint8_t id;
        uint32_t bits;
    };
    std::vector<ReportSize> reports_;
    friend class Parser;
};

// The bits [bit, bit + size) of a report's data (after the id byte), the
// lowest first; sizes above 32 give their low 32 bits.
uint32_t ExtractBits(const uint8_t* data, size_t bytes, uint32_t bit, uint32_t size);

}  // namespace hid
