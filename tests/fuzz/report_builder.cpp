// The report builder on whatever the query object answers: every getter's
// answer (numbers, counts, texts up to the query's text size, unset
// outputs) comes from the input, in the order the builder asks:
//   a number   one byte b: b - 1 below 0xC0, else the next four bytes as
//              the value's bits (NaN and infinities among them)
//   a count    one byte less one (-1 to 254)
//   a text     one length byte: 0 no text (the getter answers 0), 0xFF a
//              text longer than the buffer, else that many bytes (a NUL
//              among them ends it)
// Whatever the answers, the report ends inside its buffer (exactly the
// size the job gives, so the sanitizer sees a write past it), it starts
// with the version pair, and while no text holds a '-' the stand-in
// service reads it back as pairs, each key once.
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/info_parser.h"
#include "app/report.h"
#include "platform/upload/upload_service.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Feeds the report builder answers decoded from the fuzz input and checks the text it leaves
// behind. The builder drives the run: each getter it calls goes through one of four small
// decoders, and all of them advance the same byte cursor, so the order of its questions decides
// which bytes become which answer. The entry point makes one query object and one buffer per
// input, lets the builder fill the buffer, then tests the ending, the opening, the padded length
// and finally the parsed pairs. One flag travels from the answers to those tests: whether a text
// contained a dash, which rules out the parsing step.
class StreamQuery : public CInfoParser {
public:
    // The cursor is borrowed, so it has to outlive this object. The entry point declares it first
    // for that reason.
    explicit StreamQuery(fuzz::Bytes* in) : in_(in) {}
    // Once set it stays set for the life of the object, which is one input. It records what was
    // handed to the builder, whether or not that text ends up in the report.
    bool textWithDash = false;

    // The four getters that size a list use Count, which caps them at 254 entries and keeps one
    // input from asking for billions of rounds.
    int GetProcessorCount() override { return Count(); }
    // The index arguments are ignored. Asking twice about the same processor takes fresh bytes and
    // can give two different answers, so the builder meets inconsistent data as well as odd
    // values.
    int GetProcessorIndex(int) override { return Int(); }
    int GetCoreCount(int) override { return Int(); }
    int GetThreadCount(int) override { return Int(); }
    // Outputs are filled before the return value is drawn, in separate statements, which fixes the
    // byte order. Bytes 65 then 2 give a size of 64 and a return of 1. The output is written even
    // when the returned number is 0 or negative.
    int GetCacheSize(int, int, int, int* sizeKB) override { *sizeKB = Int(); return Int(); }
    int GetCacheGeometry(int, int, int, int* lineBytes, int* ways) override { *lineBytes = Int(); *ways = Int(); return Int(); }
    int GetChipsetCacheSize(int* sizeKB) override { *sizeKB = Int(); return Int(); }
    int GetProcessorName(int, char* out) override { return Text(out); }
    int GetProcessorCodeName(int, char* out) override { return Text(out); }
    int GetProcessorCoreStepping(int, char* out) override { return Text(out); }
    int GetProcessorSpecification(int, char* out) override { return Text(out); }
    int GetProcessorPackage(int, char* out) override { return Text(out); }
    int GetProcessorBrandId(int) override { return Int(); }
    float GetProcessorTechnology(int) override { return Float(); }
    int GetProcessorStockFrequency(int) override { return Int(); }
    float GetProcessorRatedBusFrequency(int) override { return Float(); }
    // Yes/no questions draw from the full integer range too, so the builder can be given -1 or a
    // large number where it may expect 0 or 1.
    int IsProcessorEngineeringSample(int) override { return Int(); }
    int GetProcessorBaseFamily(int) override { return Int(); }
    int GetProcessorBaseModel(int) override { return Int(); }
    int GetProcessorStepping(int) override { return Int(); }
    int GetProcessorFamily(int) override { return Int(); }
    int GetProcessorModel(int) override { return Int(); }
    int IsInstructionSetSupported(int, int) override { return Int(); }
    int GetProcessorClassCode(int) override { return Int(); }
    float GetCoreMultiplier(int, int) override { return Float(); }
    float GetCoreMinMultiplier(int, int) override { return Float(); }
    float GetCoreMaxMultiplier(int, int) override { return Float(); }
    float GetCoreFrequency(int, int) override { return Float(); }
    float GetBusFrequency() override { return Float(); }
    int GetMemorySize() override { return Int(); }
    int GetMemoryType() override { return Int(); }
    int GetMemoryChannels() override { return Int(); }
    float GetMemoryFrequency() override { return Float(); }
    float GetMemoryCASLatency() override { return Float(); }
    float GetMemoryTimingReserved() override { return Float(); }
    int GetMemoryRCD() override { return Int(); }
    int GetMemoryRP() override { return Int(); }
    int GetMemoryRAS() override { return Int(); }
    int GetMemoryCycleReserved() override { return Int(); }
    int GetMemoryCommandRate() override { return Int(); }
    float GetMemoryValueReserved(int) override { return Float(); }
    int GetNorthBridgeVendor(char* out) override { return Text(out); }
    int GetNorthBridgeModel(char* out) override { return Text(out); }
    int GetNorthBridgeRevision(char* out) override { return Text(out); }
    int GetSouthBridgeVendor(char* out) override { return Text(out); }
    int GetSouthBridgeModel(char* out) override { return Text(out); }
    int GetSouthBridgeRevision(char* out) override { return Text(out); }
    int GetBIOSVendor(char* out) override { return Text(out); }
    int GetBIOSVersion(char* out) override { return Text(out); }
    int GetBIOSDate(char* out) override { return Text(out); }
    int GetMainboardVendor(char* out) override { return Text(out); }
    int GetMainboardModel(char* out) override { return Text(out); }
    int GetMainboardRevision(char* out) override { return Text(out); }
    int GetMainboardSerialNumber(char* out) override { return Text(out); }
    int GetSystemManufacturer(char* out) override { return Text(out); }
    int GetSystemProductName(char* out) override { return Text(out); }
    int GetSystemVersion(char* out) override { return Text(out); }
    int GetSystemSerialNumber(char* out) override { return Text(out); }
    int GetSystemUUID(char* out) override { return Text(out); }
    int GetChassisManufacturer(char* out) override { return Text(out); }
    int GetChassisType(char* out) override { return Text(out); }
    int GetChassisSerialNumber(char* out) override { return Text(out); }
    // There is no return value here, so the five numbers are all the builder gets. The statement
    // order is part of the input format: swapping two of them would change what every stored input
    // means.
    void GetMemorySlots(int* slots, int* used, int* mask, int* maxModuleMB, int* maxMemoryMB) override { *slots = Int(); *used = Int(); *mask = Int(); *maxModuleMB = Int(); *maxMemoryMB = Int(); }
    int GetDisplayBusInterface(int* kind, int* value) override { *kind = Int(); *value = Int(); return Int(); }
    int GetSPDModuleCount() override { return Count(); }
    int GetSPDModuleType(int) override { return Int(); }
    int GetSPDModuleManufacturer(int, char* out) override { return Text(out); }
    int GetSPDModuleTextReserved(int, char* out) override { return Text(out); }
    int GetSPDModulePartNumber(int, char* out) override { return Text(out); }
    int GetSPDModuleSerialNumber(int, char* out) override { return Text(out); }
    int GetSPDModuleSpecification(int, char* out) override { return Text(out); }
    int GetSPDModuleFormat(int, char* out) override { return Text(out); }
    int GetSPDModuleRating(int) override { return Int(); }
    int GetSPDModuleSize(int) override { return Int(); }
    int GetSPDModuleDateReserved(int, int* week, int* year) override { *week = Int(); *year = Int(); return Int(); }
    int GetSPDModuleCorrectionType(int) override { return Int(); }
    int GetSPDModuleValueReservedA(int) override { return Int(); }
    int GetSPDModuleValueReservedB(int) override { return Int(); }
    int GetSPDModuleMaxFrequency(int) override { return Int(); }
    int GetSPDModuleValueReservedC(int) override { return Int(); }
    float GetSPDModuleTimingReservedA(int) override { return Float(); }
    float GetSPDModuleTimingReservedB(int) override { return Float(); }
    float GetSPDModuleTimingReservedC(int) override { return Float(); }
    float GetSPDModuleTimingReservedD(int) override { return Float(); }
    float GetSPDModuleTimingReservedE(int) override { return Float(); }
    float GetSPDModuleTimingReservedF(int) override { return Float(); }
    int GetSPDModuleRankCount(int) override { return Int(); }
    int GetSPDModuleValueReservedD(int) override { return Int(); }
    int GetSPDModuleValueReservedE(int) override { return Int(); }
    void GetSPDModuleProfileReservedA(int, int, int* a, int* b, int* c) override { *a = Int(); *b = Int(); *c = Int(); }
    int GetSPDModuleProfileReservedB(int, int) override { return Int(); }
    // Seven floats take between 7 and 35 bytes, depending on how many of them use the long form.
    void GetSPDModuleProfileReservedC(int, int, float* a, float* b, float* c, float* d, float* e, float* f, float* g) override { *a = Float(); *b = Float(); *c = Float(); *d = Float(); *e = Float(); *f = Float(); *g = Float(); }
    int GetSPDModuleProfileReservedD(int, int) override { return Int(); }
    int GetSPDModuleProfileReservedE(int, int) override { return Int(); }
    void GetSPDModuleProfileReservedF(int, int, int* a, int* b, int* c) override { *a = Int(); *b = Int(); *c = Int(); }
    void GetSPDModuleProfileReservedG(int, int, float* a, float* b, float* c, float* d, float* e, float* f) override { *a = Float(); *b = Float(); *c = Float(); *d = Float(); *e = Float(); *f = Float(); }
    float GetSPDModuleWidth(int) override { return Float(); }
    int GetSPDModuleHeightEncoding(int) override { return Int(); }
    float GetSPDModuleNominalVoltage(int) override { return Float(); }
    int GetDriveCount() override { return Count(); }
    int GetDriveName(int, char* out) override { return Text(out); }
    int GetDriveTextReservedA(int, char* out) override { return Text(out); }
    int GetDriveTextReservedB(int, char* out) override { return Text(out); }
    int GetDriveValueReservedA(int) override { return Int(); }
    int GetDriveValueReservedB(int) override { return Int(); }
    int GetBatteryCount() override { return Count(); }
    float GetBatteryDesignCapacity(int) override { return Float(); }
    float GetBatteryFullChargeCapacity(int) override { return Float(); }
    int GetBatteryWearLevel(int) override { return Int(); }
    int GetOperatingSystemVersion(char* out) override { return Text(out); }
    int GetOperatingSystemSubVersion(char* out) override { return Text(out); }

private:
    int Int() {
        const uint8_t b = in_->Byte();
        // A lead byte of 0 gives -1, 1 gives 0 and 0xBF gives 190. From 0xC0 up the lead byte only
        // selects the long form and its own value is dropped, so four bytes of 0xFF after it give
        // -1 again.
        return b < 0xC0 ? int(b) - 1 : static_cast<int>(in_->U32());
    }
    float Float() {
        const uint8_t b = in_->Byte();
        // The short form moves in steps of 0.75, so fractions come up often: 0 gives -0.75, 1
        // gives 0, 2 gives 0.75 and 5 gives 3. Each of these is exact in binary.
        if (b < 0xC0) return (int(b) - 1) * 0.75f;
        const uint32_t bits = in_->U32();
        float v;
        // Copying the bytes keeps the bit pattern without breaking the aliasing rules. 0x7F800000
        // becomes infinity and 0x7FC00000 a NaN.
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    int Count() { return int(in_->Byte()) - 1; }
    int Text(char* out) {
        const uint8_t n = in_->Byte();
        // The buffer is left untouched here, so the builder must go by the returned 0 and not by
        // what the buffer holds.
        if (n == 0) return 0;
        if (n == 0xFF) {
            // Fills the buffer to its last byte, terminator included, with no dash, so this
            // longest text still goes through the parsing step.
            std::memset(out, 'x', kInfoTextSize - 1);
            out[kInfoTextSize - 1] = '\0';
            return 1;
        }
        const std::vector<uint8_t> bytes = in_->Take(n);
        // An empty vector may hand out a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
        // Nothing clamps the length to kInfoTextSize, so the caller's buffer needs room for 254
        // bytes and this terminator.
        out[bytes.size()] = '\0';
        // Looks only as far as the first NUL, since the builder sees no more than that: the bytes
        // 'a', 0, '-' read as "a" and leave the flag alone.
        if (std::memchr(out, '-', std::strlen(out))) textWithDash = true;
        return 1;
    }
    fuzz::Bytes* in_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Bytes in(data, size);
    StreamQuery query(&in);
    auto report = std::make_unique<char[]>(REPORT_BUFFER_SIZE);
    std::memset(report.get(), 0, REPORT_BUFFER_SIZE);
    kelo::BuildReportText(query, report.get(), REPORT_BUFFER_SIZE);
    // Stops at the buffer's end, so a report without a terminator yields the full size and is
    // caught by the next test instead of being read past.
    const size_t length = strnlen(report.get(), REPORT_BUFFER_SIZE);
    if (length == REPORT_BUFFER_SIZE) fuzz::FuzzFail("the report is not terminated inside its buffer");
    const std::string text(report.get(), length);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. An empty report fails it as well.
    if (text.rfind("KELOReporter_version-equal-", 0) != 0) fuzz::FuzzFail("the report does not start with its version");
    // The padded length is tested apart from the text's own, because a text that just fits could
    // still outgrow the buffer once padded. Filling it exactly is allowed.
    if (kelo::PaddedReportLength(length) > REPORT_BUFFER_SIZE) fuzz::FuzzFail("the padded report outgrows its buffer");
    // The separators "-equal-" and "-amp-" are themselves made with dashes, so a text holding
    // "-amp-" could not be told from the end of a pair. Numbers do not set the flag, so an answer
    // of -1 still goes on to the parser.
    if (query.textWithDash) return 0;
    std::vector<kelo::upload::ReportField> fields;
    if (!kelo::upload::ParseReport(text, fields)) fuzz::FuzzFail("the service cannot read the report back");
    // Inserting a key that is already there reports false, which is how a repeat shows up.
    std::set<std::string> keys;
    for (const auto& f : fields)
        if (!keys.insert(f.first).second) fuzz::FuzzFail("a key appears twice in the report");
    return 0;
}
