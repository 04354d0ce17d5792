// The report-descriptor parser of the HID class (HID 1.11, section 6.2.2):
// short items with their global, local and main state, the global stack,
// collections, report ids and usage ranges.
#include "platform/win32/hid_descriptor.h"

#include <cstring>

#include "platform/win32/storage.h"

namespace hid {

using storage::Get16;
using storage::Get32;
using storage::Put16;
using storage::Put32;

void Caps::Encode(uint8_t* out) const {
    std::memset(out, 0, kSize);
    Put16(out, usage);
    Put16(out + 2, usagePage);
    Put16(out + 4, inputReportByteLength);
    Put16(out + 6, outputReportByteLength);
    Put16(out + 8, featureReportByteLength);
    // 17 reserved words at 10.
    const uint16_t counts[] = {numberLinkCollectionNodes, numberInputButtonCaps,   numberInputValueCaps,
                               numberInputDataIndices,    numberOutputButtonCaps,  numberOutputValueCaps,
                               numberOutputDataIndices,   numberFeatureButtonCaps, numberFeatureValueCaps,
                               numberFeatureDataIndices};
    // The ten counts start at 44, right after the 17 reserved words (10 + 34), and end at byte 64.
    // Decode reads them back in the same order, so the two lists must stay in step.
    for (size_t i = 0; i < 10; ++i) Put16(out + 44 + 2 * i, counts[i]);
}

bool Caps::Decode(const void* in, size_t size, Caps* out) {
    if (!in || size < kSize) return false;
    auto* p = static_cast<const uint8_t*>(in);
    out->usage = Get16(p);
    out->usagePage = Get16(p + 2);
    out->inputReportByteLength = Get16(p + 4);
    out->outputReportByteLength = Get16(p + 6);
    out->featureReportByteLength = Get16(p + 8);
    uint16_t* counts[] = {&out->numberLinkCollectionNodes, &out->numberInputButtonCaps,   &out->numberInputValueCaps,
                          &out->numberInputDataIndices,    &out->numberOutputButtonCaps,  &out->numberOutputValueCaps,
                          &out->numberOutputDataIndices,   &out->numberFeatureButtonCaps, &out->numberFeatureValueCaps,
                          &out->numberFeatureDataIndices};
    for (size_t i = 0; i < 10; ++i) *counts[i] = Get16(p + 44 + 2 * i);
    return true;
}

void ValueCaps::Encode(uint8_t* out) const {
    std::memset(out, 0, kSize);
    Put16(out, usagePage);
    out[2] = reportId;
    out[3] = isAlias;
    Put16(out + 4, bitField);
    Put16(out + 6, linkCollection);
    Put16(out + 8, linkUsage);
    Put16(out + 10, linkUsagePage);
    out[12] = isRange;
    out[13] = isStringRange;
    out[14] = isDesignatorRange;
    out[15] = isAbsolute;
    out[16] = hasNull;
    Put16(out + 18, bitSize);
    Put16(out + 20, reportCount);
    // Five reserved words at 22.
    Put32(out + 32, unitsExp);
    Put32(out + 36, units);
    // The signed limits are stored as their 32-bit two's complement pattern and Decode casts them
    // back, so -127 survives the round trip.
    Put32(out + 40, uint32_t(logicalMin));
    Put32(out + 44, uint32_t(logicalMax));
    Put32(out + 48, uint32_t(physicalMin));
    Put32(out + 52, uint32_t(physicalMax));
    const uint16_t tail[] = {usageMin, usageMax, stringMin, stringMax, designatorMin, designatorMax, dataIndexMin,
                             dataIndexMax};
    for (size_t i = 0; i < 8; ++i) Put16(out + 56 + 2 * i, tail[i]);
}

bool ValueCaps::Decode(const void* in, size_t size, ValueCaps* out) {
    if (!in || size < kSize) return false;
    auto* p = static_cast<const uint8_t*>(in);
    out->usagePage = Get16(p);
    out->reportId = p[2];
    out->isAlias = p[3];
    out->bitField = Get16(p + 4);
    out->linkCollection = Get16(p + 6);
    out->linkUsage = Get16(p + 8);
    out->linkUsagePage = Get16(p + 10);
    out->isRange = p[12];
    out->isStringRange = p[13];
    out->isDesignatorRange = p[14];
    out->isAbsolute = p[15];
    out->hasNull = p[16];
    out->bitSize = Get16(p + 18);
    out->reportCount = Get16(p + 20);
    out->unitsExp = Get32(p + 32);
    out->units = Get32(p + 36);
    out->logicalMin = int32_t(Get32(p + 40));
    out->logicalMax = int32_t(Get32(p + 44));
    out->physicalMin = int32_t(Get32(p + 48));
    out->physicalMax = int32_t(Get32(p + 52));
    uint16_t* tail[] = {&out->usageMin,      &out->usageMax,      &out->stringMin,    &out->stringMax,
                        &out->designatorMin, &out->designatorMax, &out->dataIndexMin, &out->dataIndexMax};
    for (size_t i = 0; i < 8; ++i) *tail[i] = Get16(p + 56 + 2 * i);
    return true;
}

void Data::Encode(uint8_t* out) const {
    std::memset(out, 0, kSize);
    Put16(out, dataIndex);
    Put32(out + 4, rawValue);
}

// Reads a field that may start at any bit, lowest bit first, as HID reports pack them. For the
// bytes 30 02, bit 4 and size 8, the upper nibble of the first byte gives 3 and the lower nibble
// of the second gives 2, so the result is 0x23.
uint32_t ExtractBits(const uint8_t* data, size_t bytes, uint32_t bit, uint32_t size) {
    uint32_t v = 0;
    // Fields wider than 32 bits yield only their low 32 bits.
    const uint32_t n = size > 32 ? 32 : size;
    for (uint32_t i = 0; i < n; ++i) {
        // The 64-bit position keeps the sum from wrapping. Bits past the end of the data are left
        // at zero.
        const uint64_t at = uint64_t(bit) + i;
        if (at / 8 >= bytes) break;
        if (data[at / 8] >> (at % 8) & 1) v |= 1u << i;
    }
    return v;
}

namespace {

// Short-item prefixes (tag and type; the size bits masked off).
enum Item : uint8_t {
    // The low two bits of a prefix give the data size, so 0x05 and 0x06 both mean kUsagePage, with
    // one and two data bytes.
    kInputItem = 0x80,
    kOutputItem = 0x90,
    kCollection = 0xA0,
    kFeatureItem = 0xB0,
    kEndCollection = 0xC0,
    kUsagePage = 0x04,
    kLogicalMin = 0x14,
    kLogicalMax = 0x24,
    kPhysicalMin = 0x34,
    kPhysicalMax = 0x44,
    kUnitExponent = 0x54,
    kUnit = 0x64,
    kReportSize = 0x74,
    kReportId = 0x84,
    kReportCount = 0x94,
    kPush = 0xA4,
    kPop = 0xB4,
    kUsage = 0x08,
    kUsageMin = 0x18,
    kUsageMax = 0x28,
    kDesignatorIndex = 0x38,
    kDesignatorMin = 0x48,
    kDesignatorMax = 0x58,
    kStringIndex = 0x78,
    kStringMin = 0x88,
    kStringMax = 0x98,
    kDelimiter = 0xA8,
    kLongItem = 0xFC,  // 0xFE with its size bits masked
};

constexpr size_t kMaxStackDepth = 16;
constexpr size_t kMaxCollectionDepth = 32;
constexpr size_t kMaxLocalUsages = 4096;

// State that stays in force from one main item to the next. A push saves the whole struct, the
// report id included, and a pop brings it back.
struct Globals {
    uint16_t usagePage = 0;
    int32_t logicalMin = 0, logicalMax = 0, physicalMin = 0, physicalMax = 0;
    uint32_t unitExponent = 0, unit = 0, reportSize = 0, reportCount = 0;
    uint8_t reportId = 0;
};

struct Usage {
    uint16_t page, id;
};

// State that belongs to the next main or collection item alone. Main, Collection and an end
// collection each put it back to its defaults.
struct Locals {
    std::vector<Usage> usages;
    bool haveMin = false, haveMax = false;
    uint32_t usageMin = 0, usageMax = 0;  // extended: page in the high word when given
    // The page of the minimum stands for the whole range; usageMin and usageMax are filled with
    // 16-bit ids.
    uint16_t minPage = 0;
    uint16_t stringIndex = 0, stringMin = 0, stringMax = 0, designatorIndex = 0, designatorMin = 0, designatorMax = 0;
    bool haveStringRange = false, haveDesignatorRange = false;
};

}  // namespace

// Walks the descriptor once and fills a Descriptor as it goes: Run cuts the bytes into items, Item
// updates the state, Collection adds link nodes, Main places fields within their reports, Add
// numbers them and Finish derives the counts. One Parser serves one Run, because its state is not
// reset between runs.
class Parser {
public:
    Parser(Descriptor* out, std::string* error) : d_(out), error_(error) {}

    bool Run(const uint8_t* p, size_t size) {
        if (!p && size) return Fail("no descriptor");
        if (size > kMaxDescriptorBytes) return Fail("the descriptor is larger than 4096 bytes");
        size_t i = 0;
        while (i < size) {
            const uint8_t prefix = p[i];
            if (prefix == 0xFE) {  // long item: size, tag, data
                // The header test comes first, since p[i + 1] may be read only when it holds. Long
                // items are then skipped whole.
                if (i + 3 > size || i + 3 + p[i + 1] > size) return Fail("a long item runs past the end");
                i += 3 + size_t(p[i + 1]);
                continue;
            }
            // Size codes 0 to 2 are byte counts, and code 3 means four bytes.
            const size_t n = (prefix & 3) == 3 ? 4 : (prefix & 3);
            if (i + 1 + n > size) return Fail("an item runs past the end");
            uint32_t u = 0;
            for (size_t k = 0; k < n; ++k) u |= uint32_t(p[i + 1 + k]) << (8 * k);
            // The sign depends on the item's width: the single byte FF is -1, while the two bytes
            // FF 00 are 255. Item gets both readings, and the logical and physical limits take the
            // signed one.
            int32_t s = n == 1 ? int32_t(int8_t(u)) : n == 2 ? int32_t(int16_t(u)) : int32_t(u);
            if (!Item(prefix & 0xFC, u, s, n)) return false;
            i += 1 + n;
        }
        // Open collections and pushes must be closed by the end of the data; otherwise the parse
        // fails before Finish runs.
        if (depth_.size()) return Fail("a collection is not ended");
        if (stack_.size()) return Fail("a pushed state is not popped");
        return Finish();
    }

private:
    bool Fail(const char* why) {
        if (error_) *error_ = why;
        return false;
    }

    bool Item(uint8_t tag, uint32_t u, int32_t s, size_t n) {
        switch (tag) {
            case kUsagePage: g_.usagePage = uint16_t(u); return true;
            case kLogicalMin: g_.logicalMin = s; return true;
            case kLogicalMax: g_.logicalMax = s; return true;
            case kPhysicalMin: g_.physicalMin = s; return true;
            case kPhysicalMax: g_.physicalMax = s; return true;
            case kUnitExponent: g_.unitExponent = u; return true;
            case kUnit: g_.unit = u; return true;
            case kReportSize:
                if (u > 32 * 8) return Fail("a report size above 256 bits");
                g_.reportSize = u;
                return true;
            case kReportCount:
                if (u > kMaxReportBytes * 8) return Fail("a report count beyond any report");
                g_.reportCount = u;
                return true;
            case kReportId:
                // Id 0 is refused because the parser files reports without an id under 0.
                if (u == 0 || u > 0xFF) return Fail("report id 0 or above 255");
                g_.reportId = uint8_t(u);
                d_->numberedReports = true;
                return true;
            case kPush:
                if (stack_.size() >= kMaxStackDepth) return Fail("pushes nested too deep");
                stack_.push_back(g_);
                return true;
            case kPop:
                if (stack_.empty()) return Fail("a pop without a push");
                g_ = stack_.back();
                stack_.pop_back();
                return true;
            case kUsage:
                if (l_.usages.size() >= kMaxLocalUsages) return Fail("too many usages for one item");
                // A four-byte usage carries its own page in the high word: 0x00010030 is page 1,
                // id 0x30. Shorter ones take the current page.
                l_.usages.push_back(n == 4 ? Usage{uint16_t(u >> 16), uint16_t(u)} : Usage{g_.usagePage, uint16_t(u)});
                return true;
            case kUsageMin:
                l_.haveMin = true;
                l_.usageMin = uint16_t(u);
                l_.minPage = n == 4 ? uint16_t(u >> 16) : g_.usagePage;
                return true;
            case kUsageMax:
                l_.haveMax = true;
                l_.usageMax = uint16_t(u);
                return true;
            case kStringIndex: l_.stringIndex = uint16_t(u); return true;
            case kStringMin: l_.stringMin = uint16_t(u), l_.haveStringRange = true; return true;
            case kStringMax: l_.stringMax = uint16_t(u), l_.haveStringRange = true; return true;
            case kDesignatorIndex: l_.designatorIndex = uint16_t(u); return true;
            case kDesignatorMin: l_.designatorMin = uint16_t(u), l_.haveDesignatorRange = true; return true;
            case kDesignatorMax: l_.designatorMax = uint16_t(u), l_.haveDesignatorRange = true; return true;
            case kDelimiter: return true;  // alternative usages: every one listed is kept
            case kCollection: return Collection(uint8_t(u));
            case kEndCollection:
                if (depth_.empty()) return Fail("an end collection without a collection");
                depth_.pop_back();
                l_ = Locals();
                return true;
            case kInputItem: return Main(kInput, u);
            case kOutputItem: return Main(kOutput, u);
            case kFeatureItem: return Main(kFeature, u);
            default: return true;  // reserved items carry nothing we use
        }
    }

    bool Collection(uint8_t type) {
        if (depth_.size() >= kMaxCollectionDepth) return Fail("collections nested too deep");
        // Node numbers are 16-bit, and Finish stores their count in 16 bits, so 65535 nodes is the
        // most.
        if (d_->links.size() >= 0xFFFF) return Fail("too many collections");
        LinkNode node;
        // With several usages the first one names the collection. The range minimum is used only
        // when no single usage was given, and without either the node keeps its defaults.
        if (!l_.usages.empty()) {
            node.usage = l_.usages.front().id;
            node.usagePage = l_.usages.front().page;
        } else if (l_.haveMin) {
            node.usage = uint16_t(l_.usageMin);
            node.usagePage = l_.minPage;
        }
        node.collectionType = type;
        node.parent = depth_.empty() ? 0 : depth_.back();
        // Only the first top-level collection gives the caps their usage; later ones are still
        // recorded as nodes.
        if (depth_.empty() && !haveTop_) {
            d_->caps.usage = node.usage;
            d_->caps.usagePage = node.usagePage;
            haveTop_ = true;
        }
        // The index is pushed before the node is appended, so size() is the number the new node
        // will get.
        depth_.push_back(uint16_t(d_->links.size()));
        d_->links.push_back(node);
        l_ = Locals();
        return true;
    }

    // Finds the running bit total of one report, creating it at 0. The reference points into
    // reports_, so it holds only until the next call that adds a report.
    uint32_t& Bits(ReportKind kind, uint8_t id) {
        for (auto& r : d_->reports_)
            if (r.kind == kind && r.id == id) return r.bits;
        d_->reports_.push_back({kind, id, 0});
        return d_->reports_.back().bits;
    }

    bool Main(ReportKind kind, uint32_t flags) {
        const uint32_t total = g_.reportSize * g_.reportCount;
        uint32_t& bits = Bits(kind, g_.reportId);
        const uint32_t start = bits;
        // One byte of the limit is kept for the report id, which the bit totals leave out.
        if (uint64_t(start) + total > (kMaxReportBytes - 1) * 8) return Fail("a report longer than the layer holds");
        // The total moves on for padding as well: three button bits and five constant bits make
        // the next field start at bit 8.
        bits = start + total;
        const bool constant = flags & 1;
        const bool variable = flags & 2;
        Locals l = std::move(l_);
        // Done before the early return below, so that usages given for padding do not carry over
        // to the next item.
        l_ = Locals();
        if (constant || total == 0) return true;  // padding

        ValueCaps c;
        c.reportId = g_.reportId;
        c.bitField = uint16_t(flags);
        c.linkCollection = depth_.empty() ? 0 : depth_.back();
        if (!depth_.empty()) {
            c.linkUsage = d_->links[depth_.back()].usage;
            c.linkUsagePage = d_->links[depth_.back()].usagePage;
        }
        c.isAbsolute = (flags & 4) ? 0 : 1;
        c.hasNull = (flags & 0x40) ? 1 : 0;
        c.bitSize = uint16_t(g_.reportSize);
        c.unitsExp = g_.unitExponent;
        c.units = g_.unit;
        c.logicalMin = g_.logicalMin;
        c.logicalMax = g_.logicalMax;
        c.physicalMin = g_.physicalMin;
        c.physicalMax = g_.physicalMax;
        c.stringMin = c.stringMax = l.stringIndex;
        c.designatorMin = c.designatorMax = l.designatorIndex;
        if (l.haveStringRange) c.isStringRange = 1, c.stringMin = l.stringMin, c.stringMax = l.stringMax;
        if (l.haveDesignatorRange)
            c.isDesignatorRange = 1, c.designatorMin = l.designatorMin, c.designatorMax = l.designatorMax;

        // Arrays and one-bit variables are buttons, every other variable a value.
        const bool button = !variable || g_.reportSize == 1;
        // A range counts only when both ends are given and no single usage is; otherwise the
        // single usages win.
        const bool range = l.haveMin && l.haveMax && l.usages.empty();
        if (range) {
            if (l.usageMax < l.usageMin) return Fail("a usage range that ends before it starts");
            c.isRange = 1;
            c.usagePage = l.minPage;
            c.usageMin = uint16_t(l.usageMin);
            c.usageMax = uint16_t(l.usageMax);
            c.reportCount = uint16_t(g_.reportCount);
            // Both ends belong to the range, so usages 1 to 8 take 8 indices, even if the report
            // count is smaller.
            return Add(kind, button, start, c, l.usageMax - l.usageMin + 1);
        }
        // A field without usages gets usage 0, so that front() and the loop below have an entry to
        // work with.
        if (l.usages.empty()) l.usages.push_back({g_.usagePage, 0});
        if (button) {
            // One group over every usage listed; an index per usage.
            c.usagePage = l.usages.front().page;
            c.usageMin = l.usages.front().id;
            c.usageMax = l.usages.back().id;
            c.isRange = l.usages.size() > 1;
            c.reportCount = uint16_t(g_.reportCount);
            return Add(kind, true, start, c, uint32_t(l.usages.size()));
        }
        // A value per usage; the last one takes the remaining count.
        const uint32_t entries = l.usages.size() < g_.reportCount ? uint32_t(l.usages.size()) : g_.reportCount;
        for (uint32_t k = 0; k < entries; ++k) {
            ValueCaps e = c;
            e.usagePage = l.usages[k].page;
            e.usageMin = e.usageMax = l.usages[k].id;
            e.reportCount = uint16_t(k + 1 < entries ? 1 : g_.reportCount - k);
            if (!Add(kind, false, start + k * g_.reportSize, e, 1)) return false;
        }
        return true;
    }

    // Input, output and feature fields are numbered apart, each kind from 0. If 4 indices are
    // taken, a field with 3 gets 4 to 6. The indices argument must be at least 1, or the maximum
    // would fall below the minimum.
    bool Add(ReportKind kind, bool button, uint32_t bit, ValueCaps c, uint32_t indices) {
        uint32_t& next = indexCount_[kind];
        if (next + indices > 0xFFFF) return Fail("more than 65535 data indices");
        c.dataIndexMin = uint16_t(next);
        c.dataIndexMax = uint16_t(next + indices - 1);
        next += indices;
        d_->fields.push_back({kind, button, bit, c});
        return true;
    }

    // Runs once all items are read, because the field counts, data indices and report lengths are
    // final only then. The arrays are indexed by ReportKind, so their order must be input, output,
    // feature.
    bool Finish() {
        Caps& caps = d_->caps;
        caps.numberLinkCollectionNodes = uint16_t(d_->links.size());
        uint16_t* buttons[] = {&caps.numberInputButtonCaps, &caps.numberOutputButtonCaps, &caps.numberFeatureButtonCaps};
        uint16_t* values[] = {&caps.numberInputValueCaps, &caps.numberOutputValueCaps, &caps.numberFeatureValueCaps};
        uint16_t* indices[] = {&caps.numberInputDataIndices, &caps.numberOutputDataIndices,
                               &caps.numberFeatureDataIndices};
        for (const Field& f : d_->fields) {
            uint16_t* count = f.button ? buttons[f.kind] : values[f.kind];
            if (*count == 0xFFFF) return Fail("too many capabilities");
            ++*count;
        }
        for (int k = 0; k < 3; ++k) *indices[k] = uint16_t(indexCount_[k]);
        caps.inputReportByteLength = uint16_t(d_->KindBytes(kInput));
        caps.outputReportByteLength = uint16_t(d_->KindBytes(kOutput));
        caps.featureReportByteLength = uint16_t(d_->KindBytes(kFeature));
        return true;
    }

    Descriptor* d_;
    std::string* error_;
    Globals g_;
    Locals l_;
    std::vector<Globals> stack_;
    std::vector<uint16_t> depth_;
    bool haveTop_ = false;
    uint32_t indexCount_[3] = {};
};

bool Descriptor::Parse(const uint8_t* data, size_t size, Descriptor* out, std::string* error) {
    *out = Descriptor();
    Parser parser(out, error);
    // After a failure the result is cleared again, so the caller does not see a half-filled
    // descriptor.
    if (parser.Run(data, size)) return true;
    *out = Descriptor();
    return false;
}

// Rounds up to whole bytes and adds the id byte: 12 bits give 3. A known report gives at least 1,
// so 0 stands for an id that has no report of this kind.
size_t Descriptor::ReportBytes(ReportKind kind, uint8_t id) const {
    for (const ReportSize& r : reports_)
        if (r.kind == kind && r.id == id) return (r.bits + 7) / 8 + 1;
    return 0;
}

// Answers the longest report of the kind: with 8 bits under id 1 and 20 under id 2 the lengths are
// 2 and 4, so the answer is 4. Reports without data bits are passed over, so a kind without data
// gives 0.
size_t Descriptor::KindBytes(ReportKind kind) const {
    size_t n = 0;
    for (const ReportSize& r : reports_)
        if (r.kind == kind && r.bits && (r.bits + 7) / 8 + 1 > n) n = (r.bits + 7) / 8 + 1;
    return n;
}

std::vector<ValueCaps> Descriptor::Values(ReportKind kind, uint16_t usagePage, uint16_t link, uint16_t usage) const {
    std::vector<ValueCaps> out;
    for (const Field& f : fields) {
        const ValueCaps& c = f.caps;
        if (f.kind != kind || f.button) continue;
        // Zero switches a filter off. A capability with a usage range matches any usage inside it
        // and is returned whole.
        if (usagePage && c.usagePage != usagePage) continue;
        if (link && c.linkCollection != link) continue;
        if (usage && (usage < c.usageMin || usage > c.usageMax)) continue;
        out.push_back(c);
    }
    return out;
}

uint32_t Descriptor::UsageValue(ReportKind kind, uint16_t usagePage, uint16_t link, uint16_t usage,
                                const uint8_t* report, size_t length, uint32_t* value) const {
    if (kind < kInput || kind > kFeature) return kStatusInvalidReportType;
    // The length must be that of the kind's longest report, even when the report in the buffer is
    // a shorter one.
    if (!report || length == 0 || length != KindBytes(kind)) return kStatusInvalidReportLength;
    bool seen = false;
    for (const Field& f : fields) {
        const ValueCaps& c = f.caps;
        // Unlike in Values, the page has to match exactly and usage 0 is no wildcard; only link 0
        // matches any collection.
        if (f.kind != kind || f.button || c.usagePage != usagePage || usage < c.usageMin || usage > c.usageMax) continue;
        if (link && c.linkCollection != link) continue;
        // Remembers that the usage exists, so that a usage found only under other report ids ends
        // as an incompatible id and not as an unknown usage.
        seen = true;
        if (c.reportId != report[0]) continue;
        // Take usages 0x30 to 0x31 with 16 bits each from bit 8: usage 0x31 is element 1 and is
        // read at bit 24. The result is the raw bits, not sign-extended.
        const uint32_t element = usage - c.usageMin;
        if (element >= c.reportCount) {
            *value = 0;  // a range wider than its count: the usage has no data
            return kStatusSuccess;
        }
        *value = ExtractBits(report + 1, length - 1, f.bitOffset + element * c.bitSize, c.bitSize);
        return kStatusSuccess;
    }
    return seen ? kStatusIncompatibleReportId : kStatusUsageNotFound;
}

uint32_t Descriptor::ReportData(ReportKind kind, const uint8_t* report, size_t length, std::vector<Data>* out) const {
    out->clear();
    if (kind < kInput || kind > kFeature) return kStatusInvalidReportType;
    if (!report || length == 0 || length != KindBytes(kind)) return kStatusInvalidReportLength;
    for (const Field& f : fields) {
        const ValueCaps& c = f.caps;
        // Fields of other reports are passed over, so an id that no field uses gives success with
        // an empty list.
        if (f.kind != kind || c.reportId != report[0]) continue;
        const uint8_t* d = report + 1;
        const size_t n = length - 1;
        if (!f.button) {
            // A value without a usage range yields its first element only, whatever its count.
            // Values are listed even when they are zero.
            const uint32_t count = c.isRange ? uint32_t(c.dataIndexMax - c.dataIndexMin + 1) : 1;
            for (uint32_t k = 0; k < count && k < c.reportCount; ++k)
                out->push_back({uint16_t(c.dataIndexMin + k), ExtractBits(d, n, f.bitOffset + k * c.bitSize, c.bitSize)});
        } else if (c.bitField & 2) {  // variable buttons: one bit per usage
            // Buttons that are off produce no entry, so a missing index means not pressed.
            const uint32_t count = uint32_t(c.dataIndexMax - c.dataIndexMin + 1);
            for (uint32_t k = 0; k < count && k < c.reportCount; ++k)
                if (ExtractBits(d, n, f.bitOffset + k, 1)) out->push_back({uint16_t(c.dataIndexMin + k), 1});
        } else {  // an array: each element names the pressed usage
            for (uint32_t k = 0; k < c.reportCount; ++k) {
                const uint32_t sel = ExtractBits(d, n, f.bitOffset + k * c.bitSize, c.bitSize);
                // The selector counts from the logical minimum: with a minimum of 1 and a first
                // data index of 10, selector 3 gives index 12. A selector outside the range adds
                // nothing. The 64-bit difference holds an unsigned selector and a negative minimum
                // alike.
                const int64_t index = int64_t(sel) - c.logicalMin;
                if (index >= 0 && index <= c.dataIndexMax - c.dataIndexMin)
                    out->push_back({uint16_t(c.dataIndexMin + index), 1});
            }
        }
    }
    return kStatusSuccess;
}

}  // namespace hid
