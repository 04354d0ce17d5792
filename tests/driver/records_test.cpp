// The client's I/O-control records, byte for byte: for every typed operation
// the control code and input dwords it sends, and how it reads the answer.
// A recording device stands in for the driver, so each answer can be chosen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/win32/windows.h"
#include "sdk/driver/kmdriver.h"
#include "sdk/firmware/acpi_interface.h"
#include "tests/driver/fake_machine.h"

namespace {

using Dwords = std::vector<uint32_t>;
using Values = std::vector<int64_t>;
// ExpectSent looks for this value in the expected record only, so a wildcard dword still counts
// toward the record's length. A row that really expects 0xA5A5A5A5 to be sent could not be
// checked.
constexpr uint32_t kAny = 0xA5A5A5A5;  // an input dword not compared (a pointer)

// One call as the device received it, with the input cut into 32-bit words in memory order.
struct Sent {
    uint32_t code;
    Dwords in;
};

// What the device saw and what it answers.
struct Recorder {
    // Grows in call order until a test clears it, so tests that index from 0 must know what was
    // sent before. Calls that are made to fail are listed too.
    std::vector<Sent> sent;
    // May be left unset; the device then answers with zeros.
    std::function<Dwords(uint32_t code, const Dwords& in)> answer;
    // Takes precedence over `touch` and `answer`: neither runs while this is true.
    bool fail = false;
    // Fills a buffer the input points at (pointer dwords high, low; size).
    std::function<void(uint32_t code, const Dwords& in)> touch;
};

class RecordingDevice : public win32::DeviceObject {
public:
    explicit RecordingDevice(Recorder* r) : r_(r) {}
    bool IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned,
                   DWORD* error) override {
        Dwords words;
        // Only whole dwords are recorded: an input of 10 bytes gives two words and its last two
        // bytes are dropped. GetDword takes a dword index, hence the division by 4. An empty input
        // gives an empty list.
        for (DWORD i = 0; i + 4 <= inSize; i += 4) words.push_back(kmd::GetDword(in, i / 4));
        // Recorded before the failure check, so a test can also see what a failing call sent.
        r_->sent.push_back({code, words});
        // The failure path leaves `out` and `returned` untouched, so whatever the client reports
        // afterwards are its own failure values.
        if (r_->fail) {
            *error = ERROR_GEN_FAILURE;
            return false;
        }
        // Runs before the answer is built, as the driver would fill the caller's buffer before
        // completing the call.
        if (r_->touch) r_->touch(code, words);
        Dwords a = r_->answer ? r_->answer(code, words) : Dwords{};
        // Zeroing first makes a short answer well defined: dwords the test did not list read as 0.
        memset(out, 0, outSize);
        // An answer longer than the client's output buffer is cut, never written past its end.
        // With outSize 8, i = 1 still fits (2 * 4 <= 8) and i = 2 does not.
        for (size_t i = 0; i < a.size() && (i + 1) * 4 <= outSize; ++i) kmd::PutDword(out, i, a[i]);
        *returned = outSize;
        return true;
    }

private:
    // Not owned; the Recorder has to outlive every device made on it.
    Recorder* r_;
};

// Gives each test an opened NT driver on a fake machine, with all traffic going to `recorder_`.
// Tests set `answer`, `touch` or `fail`, call `driver_`, then inspect `recorder_.sent`.
class DriverRecords : public ::testing::Test {
protected:
    // The fake machine and the device must be registered before Open, which locks the driver under
    // the service name "qerd150", the same name used here.
    void SetUp() override {
        temp_ = drivertest::MakeTempDir();
        machine::SetCurrent(drivertest::MakeFakeMachine(temp_));
        win32::AddDevice("qerd150", [this](const win32::DeviceOpenRequest&, DWORD*) {
            return std::make_shared<RecordingDevice>(&recorder_);
        });
        Open(DRIVER_PLATFORM_NT);
    }
    // The driver is unlocked while its mutex handle is still valid and the device still
    // registered. Unlock also has to accept a driver that is already closed, because the
    // closed-device test unlocks it in its own body.
    void TearDown() override {
        driver_.Unlock();
        CloseHandle(driver_.driverLock);
        driver_.driverLock = nullptr;
        win32::RemoveDevice("qerd150");
        machine::SetCurrent(nullptr);
        rmdir(temp_.c_str());
    }
    // Can be called again in a running test to change platform: an open driver is unlocked first
    // and the existing mutex is kept, so only one handle needs closing in TearDown.
    void Open(int platform) {
        if (driver_.IsOpen()) driver_.Unlock();
        if (!driver_.driverLock) driver_.driverLock = CreateMutexA(nullptr, FALSE, "drivertest-records");
        // Platform and service name go in before Lock, whose arguments carry neither.
        driver_.platform = platform;
        strcpy(driver_.serviceName, platform == DRIVER_PLATFORM_NT ? "qerd150" : "qerd");
        if (platform == DRIVER_PLATFORM_9X) {
            // The virtual device: the same recorder under its 9x name.
            win32::AddDevice("qerd.vxd", [this](const win32::DeviceOpenRequest&, DWORD*) {
                return std::make_shared<RecordingDevice>(&recorder_);
            });
        }
        // A preset that shows in the failure message if Lock reports no error code.
        int error = -1;
        // A fatal assertion in a helper leaves only the helper. After SetUp, googletest skips the
        // test body, but a test that calls Open itself carries on with a driver that did not open.
        ASSERT_TRUE(driver_.Lock(&error, 100)) << error;
    }
    // Answers `dwords` to whatever is asked.
    void Answer(Dwords dwords) {
        // Captured by value, because the parameter is gone by the time the device asks. The answer
        // stays in force for later calls until it is replaced.
        recorder_.answer = [dwords](uint32_t, const Dwords&) { return dwords; };
    }

    std::string temp_;
    // Declared before `driver_` and so destroyed after it, which keeps the devices' pointer valid
    // while the driver member is torn down.
    Recorder recorder_;
    CKMDriver driver_;
};

// Gives the raw bits of a float for answers that carry one in a dword; 3600.0f becomes 0x45610000.
// Copying with memcpy avoids the undefined behaviour of reading a float through an integer
// pointer.
uint32_t FloatBits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

// One row of the table: `answer` is handed to the device, `call` runs the operation, then `expect`
// is compared with what it returned and `code` and `in` with what it sent.
struct RecordCase {
    const char* name;
    uint32_t code;
    Dwords in;      // the input record expected (kAny: not compared)
    Dwords answer;  // the driver's output record
    // Must put the operation's result first, since the closed-device test reads only element 0.
    // Values are 64-bit so that 0xFFFFFFFF from a DWORD and -1 from an int stay different.
    std::function<Values(CKMDriver&)> call;
    // Floating-point results are scaled and rounded by the row's lambda to fit here. The clock
    // rate answer 3600000000 is expected as 3600.0, and times 1000 that is 3600000.
    Values expect;  // the result followed by the outputs
};

// Typed operations whose records are plain dwords.
const std::vector<RecordCase>& NtCases() {
    // Built on the first call and shared by the open-device and closed-device tests, so the
    // lambdas capture nothing and each row must make exactly one device call when the driver is
    // open.
    static const std::vector<RecordCase> cases = {
        {"version", 0x9C402400, {}, {336},
         [](CKMDriver& d) { int v = 0; int r = d.GetDriverVersion(&v); return Values{r, v}; }, {1, 336}},
        {"kernel version", 0x9C402404, {}, {10, 0, 19045},
         [](CKMDriver& d) { int a, b, c; int r = d.GetKernelVersion(&a, &b, &c); return Values{r, a, b, c}; },
         {1, 10, 0, 19045}},
        {"MSR read, answer low then high", 0x9C402440, {0x1A0}, {0x11111111, 0x22222222},
         [](CKMDriver& d) { DWORD h, l; int r = d.ReadMSR(0x1A0, &h, &l); return Values{r, h, l}; },
         {1, 0x22222222, 0x11111111}},
        {"MSR read of all ones fails", 0x9C402440, {0x10}, {0xFFFFFFFF, 0xFFFFFFFF},
         [](CKMDriver& d) { DWORD h, l; int r = d.ReadMSR(0x10, &h, &l); return Values{r, h, l}; },
         {0, 0xFFFFFFFF, 0xFFFFFFFF}},
        {"MSR write", 0x9C402444, {0x199, 0x1, 0x2}, {0, 0},
         [](CKMDriver& d) { return Values{d.WriteMSR(0x199, 1, 2)}; }, {1}},
        {"MSR write refused", 0x9C402444, {0x199, 0x1, 0x2}, {0xFFFFFFFF, 0},
         [](CKMDriver& d) { return Values{d.WriteMSR(0x199, 1, 2)}; }, {0}},
        {"mailbox", 0x9C402448, {0x80000010, 5}, {0, 0x1234},
         [](CKMDriver& d) { DWORD c, v; int r = d.OCMailboxCommand(0x80000010, 5, &c, &v); return Values{r, c, v}; },
         {1, 0, 0x1234}},
        {"mailbox no answer", 0x9C402448, {0x80000010, 5}, {0xFFFFFFFF, 0xFFFFFFFF},
         [](CKMDriver& d) { DWORD c, v; int r = d.OCMailboxCommand(0x80000010, 5, &c, &v); return Values{r, c, v}; },
         {0, 0xFFFFFFFF, 0xFFFFFFFF}},
        {"port byte", 0x9C402480, {0x2E}, {0x1234AB, 0},
         [](CKMDriver& d) { BYTE v; int r = d.ReadPortByte(0x2E, &v); return Values{r, v}; }, {1, 0xAB}},
        {"port word", 0x9C402484, {0x2E}, {0x1234AB, 0},
         [](CKMDriver& d) { WORD v; int r = d.ReadPortWord(0x2E, &v); return Values{r, v}; }, {1, 0x34AB}},
        {"port dword", 0x9C402488, {0xCFC}, {0x1234AB, 0},
         [](CKMDriver& d) { DWORD v; int r = d.ReadPortDword(0xCFC, &v); return Values{r, v}; }, {1, 0x1234AB}},
        {"port byte write", 0x9C4024C0, {0x2E, 0x87}, {},
         [](CKMDriver& d) { return Values{d.WritePortByte(0x2E, 0x87)}; }, {1}},
        {"port word write", 0x9C4024C4, {0x2E, 0x8787}, {},
         [](CKMDriver& d) { return Values{d.WritePortWord(0x2E, 0x8787)}; }, {1}},
        {"port dword write", 0x9C4024C8, {0xCF8, 0x80000000}, {},
         [](CKMDriver& d) { return Values{d.WritePortDword(0xCF8, 0x80000000)}; }, {1}},
        {"indexed read", 0x9C402500, {0x2E, 0x2F, 0x20}, {0xD4},
         [](CKMDriver& d) { BYTE v; int r = d.ReadIndexedByte(0x2E, 0x2F, 0x20, &v); return Values{r, v}; },
         {1, 0xD4}},
        {"indexed write", 0x9C402504, {0x2E, 0x2F, 0x07, 0x0B}, {},
         [](CKMDriver& d) { return Values{d.WriteIndexedByte(0x2E, 0x2F, 0x07, 0x0B)}; }, {1}},
        {"BAR memory, answer low then high", 0x9C402544, {0x80000000, 0x48, 0xFFFF8000, 0x5000}, {0xAAAA, 0xBBBB},
         [](CKMDriver& d) {
             // The operation takes its outputs high first while the answer holds the low dword
             // first, so {0xAAAA, 0xBBBB} must come back as h = 0xBBBB and l = 0xAAAA. Distinct
             // halves make a swap visible.
             DWORD h = 0, l = 0;
             int r = d.ReadBarMemory(0x80000000, 0x48, 0xFFFF8000, 0x5000, &h, &l);
             return Values{r, h, l};
         },
         {1, 0xBBBB, 0xAAAA}},
        {"BAR memory dword", 0x9C402544, {0x80000000, 0x48, 0xFFFF8000, 0x5004}, {0xAAAA, 0xBBBB},
         [](CKMDriver& d) {
             // Sends the same control code and record layout as the two-dword read, but hands back
             // only the first answer dword; 0xBBBB is dropped.
             DWORD v = 0;
             int r = d.ReadBarMemoryDword(0x80000000, 0x48, 0xFFFF8000, 0x5004, &v);
             return Values{r, v};
         },
         {1, 0xAAAA}},
        {"RCBA read", 0x9C402548, {0x8000F800, 0x3410}, {0x42},
         [](CKMDriver& d) { DWORD v; int r = d.ReadRCBADword(0x8000F800, 0x3410, &v); return Values{r, v}; },
         {1, 0x42}},
        {"RCBA write", 0x9C40254C, {0x8000F800, 0x3418, 0x1}, {},
         [](CKMDriver& d) { return Values{d.WriteRCBADword(0x8000F800, 0x3418, 1)}; }, {1}},
        {"physical range", 0x9C402550, {0, 0xFED10000, 0x8000}, {5, 6},
         [](CKMDriver& d) {
             DWORD a[2] = {};
             // The arguments are low address, then high address, whereas the record sends the high
             // dword first: (0xFED10000, 0) becomes {0, 0xFED10000}.
             int r = d.QueryPhysicalRange(0xFED10000, 0, 0x8000, a);
             return Values{r, a[0], a[1]};
         },
         {1, 5, 6}},
        {"SMN", 0x9C402584, {0x80000000, 0, 0x59800}, {0x1234},
         [](CKMDriver& d) { DWORD v = 7; int r = d.ReadSMN(0x80000000, 0, 0x59800, &v); return Values{r, v}; },
         {1, 0x1234}},
        {"SMN failure answer leaves the value", 0x9C402584, {0x80000000, 0, 0x59800}, {0xBBBBBBBB},
         [](CKMDriver& d) { DWORD v = 7; int r = d.ReadSMN(0x80000000, 0, 0x59800, &v); return Values{r, v}; },
         {0, 7}},
        {"ACPI global lock", 0x9C4025CC, {0, 0xBFF5F000, 0, 100u << 16 | 1, 0x1043}, {1, 0},
         [](CKMDriver& d) { return Values{d.EvaluateACPIMethod(1, 0, 0xBFF5F000, 0xFFFFFFFF, 0x1043, 100)}; },
         {1}},
        {"ACPI global lock refused", 0x9C4025CC, {0, 0xBFF5F000, 0x400, 0, 0x1043}, {0, 0},
         [](CKMDriver& d) { return Values{d.EvaluateACPIMethod(0, 0, 0xBFF5F000, 0x400, 0x1043, 0)}; }, {0}},
        {"clock rate, high dword first", 0x9C402608, {0x10}, {0, 3600000000u},
         [](CKMDriver& d) { return Values{std::lround(d.GetClockFrequency(0x10) * 1000)}; }, {3600000}},
        {"clock with the PM timer", 0x9C402600, {0x808, 0xE8}, {1, FloatBits(3600.0f)},
         [](CKMDriver& d) { return Values{std::lround(d.MeasureClockWithPMTimer(3579545.0 * 2, 0x808, 0xE8))}; },
         {7200}},
        {"APIC timer", 0x9C402640, {0x808, 0xFEE00000}, {2794},
         [](CKMDriver& d) { return Values{std::lround(d.MeasureAPICTimer(3579545.0, 0x808, 0xFEE00000) * 100)}; },
         {10001}},
        {"x2APIC timer", 0x9C402648, {0x808}, {2794},
         [](CKMDriver& d) { return Values{std::lround(d.MeasureX2APICTimer(3579545.0, 0x808) * 100)}; }, {10001}},
        {"ICH byte read", 0x9C402680, {0xF040, 0x50, 2, 0x1E}, {1, 0x0C, 0x42},
         [](CKMDriver& d) { BYTE v; int r = d.SMBusICHReadByte(0xF040, 0x50, 2, 0x1E, &v); return Values{r, v}; },
         {1, 0x0C}},
        {"ICH byte read, controller in use", 0x9C402680, {0xF040, 0x50, 2, 0x1E}, {0, 0x55, 0x44},
         [](CKMDriver& d) { BYTE v; int r = d.SMBusICHReadByte(0xF040, 0x50, 2, 0x1E, &v); return Values{r, v}; },
         {4, 0xFF}},
        {"ICH byte read, no answer", 0x9C402680, {0xF040, 0x50, 2, 0x1E}, {0, 0x55, 0x04},
         [](CKMDriver& d) { BYTE v; int r = d.SMBusICHReadByte(0xF040, 0x50, 2, 0x1E, &v); return Values{r, v}; },
         {0, 0xFF}},
        {"ICH byte write", 0x9C402690, {0xF040, 0x36, 0, 0x1E, 0}, {1},
         [](CKMDriver& d) { return Values{d.SMBusICHWriteByte(0xF040, 0x36, 0, 0x1E, 0)}; }, {1}},
        {"SNB-E read", 0x9C402684, {1, 2, 3, 4, 5}, {1, 0x23},
         [](CKMDriver& d) { BYTE v; int r = d.SMBusSNBERead(1, 2, 3, 4, 5, &v); return Values{r, v}; }, {1, 0x23}},
        {"SNB-E read failed", 0x9C402684, {1, 2, 3, 4, 5}, {0, 0x23},
         [](CKMDriver& d) { BYTE v; int r = d.SMBusSNBERead(1, 2, 3, 4, 5, &v); return Values{r, v}; }, {0, 0xFF}},
        {"SKL-X read", 0x9C40268C, {1, 2, 3, 4, 5, 6, 7}, {2, 0},
         [](CKMDriver& d) { BYTE v; int r = d.SMBusSKLXRead(1, 2, 3, 4, 5, 6, 7, &v); return Values{r, v}; },
         {2, 0}},
        {"NVIDIA byte read", 0x9C402688, {0x4D00, 0x50, 0}, {1, 0x0B},
         [](CKMDriver& d) { BYTE v; int r = d.SMBusNVIDIAReadByte(0x4D00, 0x50, 0, &v); return Values{r, v}; },
         {1, 0x0B}},
        {"SMI answered", 0x9C4026C0, {0xA1, 2, 0, 0}, {0, 2, 0x55, 0},
         [](CKMDriver& d) {
             // CallSMI works in place: the four dwords are the request, and on success the answer
             // overwrites them.
             DWORD r4[4] = {0xA1, 2, 0, 0};
             int r = d.CallSMI(r4);
             return Values{r, r4[0], r4[1], r4[2], r4[3]};
         },
         {1, 0, 2, 0x55, 0}},
        {"SMI unanswered", 0x9C4026C0, {0xA1, 2, 0, 0}, {0xA1, 2, 0, 0},
         [](CKMDriver& d) {
             // The answer repeats the request, with 0xA1 still in the first dword, and this counts
             // as nobody having handled it: the result is 0.
             DWORD r4[4] = {0xA1, 2, 0, 0};
             int r = d.CallSMI(r4);
             return Values{r, r4[0], r4[2]};
         },
         {0, 0xA1, 0}},
        {"SMI refused", 0x9C4026C0, {0xA1, 2, 0, 0}, {0xFFFF, 9, 9, 9},
         [](CKMDriver& d) {
             // An answer starting with 0xFFFF is a refusal. The 9s in the other dwords must not
             // reach the caller, whose request stays 0xA1, 2.
             DWORD r4[4] = {0xA1, 2, 0, 0};
             int r = d.CallSMI(r4);
             return Values{r, r4[0], r4[1]};
         },
         {0, 0xA1, 2}},
        {"PCI configuration write", 0x9C402704, {0, 31, 3, 0x40, 4, kAny, kAny}, {4},
         [](CKMDriver& d) { DWORD v = 0x1; return Values{d.WritePCIConfig(0, 31, 3, 0x40, 4, &v)}; }, {1}},
        {"PCI configuration write refused", 0x9C402704, {0, 31, 3, 0x40, 4, kAny, kAny}, {0},
         [](CKMDriver& d) { DWORD v = 0x1; return Values{d.WritePCIConfig(0, 31, 3, 0x40, 4, &v)}; }, {0}},
        {"enhanced configuration read", 0x9C402708, {0xE00F8000, 0x8C228086}, {0x1234},
         [](CKMDriver& d) { DWORD v; int r = d.ReadPCIExpressDword(0xE00F8000, 0x8C228086, &v); return Values{r, v}; },
         {1, 0x1234}},
        {"enhanced configuration write", 0x9C40270C, {0xE00F8100, 0x8C228086, 9}, {1},
         [](CKMDriver& d) { return Values{d.WritePCIExpressDword(0xE00F8100, 0x8C228086, 9)}; }, {1}},
        {"enhanced configuration write refused", 0x9C40270C, {0xE00F8100, 0x8C228086, 9}, {2},
         [](CKMDriver& d) { return Values{d.WritePCIExpressDword(0xE00F8100, 0x8C228086, 9)}; }, {0}},
        {"IA-64 identification", 0x9C4027C0, {kAny, kAny}, {},
         [](CKMDriver& d) { uint8_t b[128]; int n = 0; int r = d.ReadIA64ProcessorId(b, &n); return Values{r, n}; },
         {1, 4}},
        {"PAL call", 0x9C4027C4, {kAny, kAny}, {},
         [](CKMDriver& d) { uint64_t rec[8] = {}; return Values{d.CallPAL(rec)}; }, {1}},
    };
    return cases;
}

// Compares one recorded call with its control code and input record. A difference in length fails
// even where the remaining dwords are wildcards.
void ExpectSent(const Sent& s, uint32_t code, const Dwords& in) {
    EXPECT_EQ(s.code, code);
    // Fatal, because the loop below indexes both lists by the expected length.
    ASSERT_EQ(s.in.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != kAny) {
            EXPECT_EQ(s.in[i], in[i]) << "input dword " << i;
        }
    }
}

TEST_F(DriverRecords, EveryOperationSendsItsRecordAndReadsItsAnswer) {
    for (const RecordCase& c : NtCases()) {
        SCOPED_TRACE(c.name);
        // Cleared per row so that the count and index 0 refer to this row's call alone.
        recorder_.sent.clear();
        Answer(c.answer);
        EXPECT_EQ(c.call(driver_), c.expect);
        // Guards the access to element 0 and also proves that the operation made no extra call.
        // Being fatal, it ends the test at the first row that breaks it, with the trace naming the
        // row.
        ASSERT_EQ(recorder_.sent.size(), 1u);
        ExpectSent(recorder_.sent[0], c.code, c.in);
    }
}

// A failing call fails the operation; reads keep their preset values.
TEST_F(DriverRecords, FailingCallsFailWithTheFailureValues) {
    recorder_.fail = true;
    DWORD h = 0, l = 0;
    EXPECT_EQ(driver_.ReadMSR(0x1A0, &h, &l), 0);
    // Both outputs started as 0 and the device wrote nothing, so the all-ones values come from the
    // client.
    EXPECT_EQ(h, 0xFFFFFFFFu);
    EXPECT_EQ(l, 0xFFFFFFFFu);
    BYTE b = 0;
    EXPECT_EQ(driver_.ReadPortByte(0x80, &b), 0);
    EXPECT_EQ(b, 0xFF);
    // Result 2 sets a failed call apart from the outcomes the driver itself reports: in the table,
    // 4 means the controller is in use and 0 means no answer.
    EXPECT_EQ(driver_.SMBusICHReadByte(0xF040, 0x50, 0, 0x1E, &b), 2) << "the engine drives the controller";
    EXPECT_EQ(driver_.SMBusNVIDIAReadByte(0x4D00, 0x50, 0, &b), 2);
    EXPECT_FLOAT_EQ(driver_.GetClockFrequency(0x10), -1.0f);
    EXPECT_FLOAT_EQ(driver_.MeasureClock(3579545.0, 0x808, 0x10), -1.0f);
    int version = 0;
    EXPECT_EQ(driver_.GetDriverVersion(&version), 0);
    // A failed call sets the version to -1, whereas a closed device leaves the caller's value as
    // it was.
    EXPECT_EQ(version, -1);
}

// The pointer the driver writes through is the caller's buffer itself.
TEST_F(DriverRecords, BuffersTravelAsHighThenLowPointerDwords) {
    uint8_t buffer[16] = {};
    // Plays the driver's part for a physical read: dword 2 of the record is the size, dwords 3 and
    // 4 the destination pointer. It writes 0x10, 0x11, 0x12 and so on, so each byte tells its
    // position.
    recorder_.touch = [](uint32_t code, const Dwords& in) {
        if (code != IOCTL_KMD_READ_PHYSICAL) return;
        auto* p = static_cast<uint8_t*>(kmd::PointerFrom(in[3], in[4]));
        for (uint32_t i = 0; i < in[2]; ++i) p[i] = uint8_t(0x10 + i);
    };
    ASSERT_TRUE(driver_.ReadPhysicalMemory(1, 0xFED10000, 16, buffer));
    ExpectSent(recorder_.sent[0], 0x9C402540, {1, 0xFED10000, 16, kmd::PointerHigh(buffer), kmd::PointerLow(buffer)});
    // The last of 16 bytes is 0x10 + 15 = 0x1F, so the whole buffer was reached through the
    // pointer sent.
    EXPECT_EQ(buffer[15], 0x1F);

    DWORD dword = 0, low = 0, high = 0;
    BYTE byte = 0;
    ASSERT_TRUE(driver_.ReadPhysicalDword(0, 0xF0000, 0x10, &dword));
    // Base and offset are added before sending: 0xF0000 + 0x10 = 0xF0010. The pointer is not
    // compared, as this test does not fix where the client receives the dword.
    ExpectSent(recorder_.sent[1], 0x9C402540, {0, 0xF0010, 4, kAny, kAny});
    // The bytes 10 11 12 13 read as a little-endian dword.
    EXPECT_EQ(dword, 0x13121110u);
    ASSERT_TRUE(driver_.ReadPhysicalQword(0, 0xF0000, 0x20, &low, &high));
    EXPECT_EQ(low, 0x13121110u);
    // Bytes 4 to 7 of the same pattern, so the high half follows the low half in memory.
    EXPECT_EQ(high, 0x17161514u);
    ASSERT_TRUE(driver_.ReadPhysicalByte(0, 0xF0000, 0x30, &byte));
    EXPECT_EQ(byte, 0x10);
    EXPECT_EQ(driver_.ReadPhysicalMemory(0, 0xF0000, 0, buffer), 0) << "size 0 fails without a call";
    // One call each for the block, dword, qword and byte reads; the qword is not split in two, and
    // the read of size 0 adds nothing.
    EXPECT_EQ(recorder_.sent.size(), 4u);
}

// The configuration read answers the bytes done, or 2 for "no function".
TEST_F(DriverRecords, PciConfigurationReadAnswers) {
    struct Case {
        const char* name;
        int size;
        uint32_t answer;
        int result;
        int filled;  // bytes the client made 0xFF
    };
    // Answer 2 is ambiguous and the requested size settles it. With size 6 it means an absent
    // function: success, with all 6 bytes set to 0xFF. With size 2 it equals the bytes asked for
    // and is plain data. Answer 1 for size 4 is neither, so the read fails.
    const Case cases[] = {
        //  name                                 size  answer result filled
        {"dword read", 4, 4, 1, 0},
        {"absent function, 6 bytes", 6, 2, 1, 6},
        {"absent function, 1 byte", 1, 2, 1, 1},
        {"two bytes read are data, not absence", 2, 2, 1, 0},
        {"short answer", 4, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.sent.clear();
        Answer({c.answer});
        // Larger than the biggest request of 6 bytes, so a fill that runs too far shows up in the
        // tail.
        uint8_t buffer[12];
        memset(buffer, 0x5A, sizeof buffer);
        EXPECT_EQ(driver_.ReadPCIConfig(0, 31, 3, 0x40, c.size, buffer), c.result);
        ExpectSent(recorder_.sent[0], 0x9C402700,
                   {0, 31, 3, 0x40, uint32_t(c.size), kmd::PointerHigh(buffer), kmd::PointerLow(buffer)});
        // No `touch` is set, so nothing but the client writes to the buffer. Even a successful
        // read must therefore leave 0x5A wherever the client did not fill.
        for (int i = 0; i < int(sizeof buffer); ++i)
            EXPECT_EQ(buffer[i], i < c.filled ? 0xFF : 0x5A) << "byte " << i;
    }
}

// Mechanism 1 through the port operations: save, address, data, restore.
TEST_F(DriverRecords, ConfigurationAddressThroughThePorts) {
    // Port 0xCF8 returns a value standing for an address someone else had selected, which the
    // client has to put back. Port writes get an all-zero answer.
    recorder_.answer = [](uint32_t code, const Dwords& in) -> Dwords {
        if (code == IOCTL_KMD_READ_PORT_DWORD && in[0] == 0xCF8) return {0x80001234};
        if (code == IOCTL_KMD_READ_PORT_DWORD && in[0] == 0xCFC) return {0xAABBCCDD};
        return {};
    };
    DWORD v = 0;
    ASSERT_TRUE(driver_.ReadConfigAddressDword(0x80000046, &v));
    // The low two bits of 0x46 select byte 2 of the dword at 0x44, so 0xAABBCCDD is shifted by 2 *
    // 8 bits and leaves 0xAABB.
    EXPECT_EQ(v, 0xAABBu) << "the dword at 0x44 shifted right by 16";
    ASSERT_EQ(recorder_.sent.size(), 4u);
    ExpectSent(recorder_.sent[0], IOCTL_KMD_READ_PORT_DWORD, {0xCF8});
    ExpectSent(recorder_.sent[1], IOCTL_KMD_WRITE_PORT_DWORD, {0xCF8, 0x80000044});
    ExpectSent(recorder_.sent[2], IOCTL_KMD_READ_PORT_DWORD, {0xCFC});
    // Restoring the saved address comes last, after the data read; put back any earlier, the data
    // port would refer to a different register.
    ExpectSent(recorder_.sent[3], IOCTL_KMD_WRITE_PORT_DWORD, {0xCF8, 0x80001234});

    recorder_.sent.clear();
    ASSERT_TRUE(driver_.ReadPCIConfigByPorts(1, 2, 3, 0x10, &v));
    // Enable bit 0x80000000, bus 1 << 16, device 2 << 11, function 3 << 8 and register 0x10 add up
    // to 0x80011310. It is the second call because the first one saves the old address.
    ExpectSent(recorder_.sent[1], IOCTL_KMD_WRITE_PORT_DWORD, {0xCF8, 0x80011310});
    EXPECT_EQ(driver_.WriteConfigAddressDword(0x80000046, 1), 0) << "unaligned writes are refused";

    recorder_.sent.clear();
    ASSERT_TRUE(driver_.ReadPCIConfigMech2(0, 5, 1, 0x08, &v));
    // 0xF2 is 0xF0 with function 1 shifted left by one. Unlike mechanism 1, nothing is read and
    // saved beforehand.
    ExpectSent(recorder_.sent[0], IOCTL_KMD_WRITE_PORT_BYTE, {0xCF8, 0xF2});
    ExpectSent(recorder_.sent[1], IOCTL_KMD_WRITE_PORT_BYTE, {0xCFA, 0});
    // Device and register form the port number itself: 0xC000 + (5 << 8) + 0x08 = 0xC508.
    ExpectSent(recorder_.sent[2], IOCTL_KMD_READ_PORT_DWORD, {0xC508});
    ExpectSent(recorder_.sent[3], IOCTL_KMD_WRITE_PORT_BYTE, {0xCF8, 0});  // the window is closed again
}

TEST_F(DriverRecords, AcpiNodesAndMethodValues) {
    CACPITreeNode root;
    root.handle = 0x10;
    // The related node: handle, four links, name.
    Answer({0x20, 0, 0x10, 0, 0x30, 0, 0x40, 0, 0x50, 0, 0x5F5F4253});
    CACPITreeNode* child = driver_.GetNextACPINode(&root, ACPI_RELATION_FIRST_CHILD);
    // The handle travels as two dwords, low then high, followed by the relation; first child is 2.
    ExpectSent(recorder_.sent[0], 0x9C4025C4, {0x10, 0, 2});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->handle, 0x20u);
    EXPECT_EQ(child->links[0], 0x10u);
    // Each link takes two answer dwords, so the fourth link is read from dword 8 of the answer.
    EXPECT_EQ(child->links[3], 0x50u);
    EXPECT_EQ(child->name, 0x5F5F4253u);
    // The returned node belongs to the caller.
    delete child;

    // The first link equals the node's own handle, 0x20. Treating this as the end of the chain
    // keeps a walk over siblings from looping forever.
    Answer({0x20, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(driver_.GetNextACPINode(&root, ACPI_RELATION_NEXT_SIBLING), nullptr) << "came back to itself";
    // A handle of all ones means there is no such node.
    Answer({0xFFFFFFFF, 0xFFFFFFFF});
    EXPECT_EQ(driver_.GetNextACPINode(&root, ACPI_RELATION_PARENT), nullptr);

    // Evaluation: two values, an integer and a buffer.
    recorder_.sent.clear();
    Answer({0, 0});
    // Three header dwords (signature, length, count 2), then entries of 16-bit type, 16-bit length
    // and data. Here they are type 0 with 4 bytes holding 0x42, and type 2 with the 3 bytes 1, 2,
    // 3.
    std::vector<uint8_t> output = {0x41, 0x65, 0x6F, 0x42, 32, 0, 0, 0, 2, 0, 0, 0,
                                   0, 0, 4, 0, 0x42, 0, 0, 0, 2, 0, 3, 0, 1, 2, 3};
    // Captures `output` by reference, so changing its first byte further down alters what the next
    // call delivers.
    recorder_.touch = [&](uint32_t code, const Dwords& in) {
        if (code == IOCTL_KMD_ACPI_LIST) memcpy(kmd::PointerFrom(in[4], in[5]), output.data(), output.size());
    };
    DWORD context[2] = {0x77, 0x88};
    CTList<CACPIMethod> values;
    ASSERT_TRUE(driver_.ListACPIMethods(context, &root, &values));
    // The record is the two context dwords, the node's handle, the pointer to the output buffer
    // and that buffer's size.
    ExpectSent(recorder_.sent[0], 0x9C4025D0, {0x77, 0x88, 0x10, 0, kAny, kAny, 1024});
    ASSERT_EQ(values.GetCount(), 2);
    EXPECT_EQ(values.GetHead()->GetElement()->type, 0);
    EXPECT_EQ(values.GetHead()->GetElement()->value, 0x42u);
    EXPECT_EQ(values.GetHead()->GetNext()->GetElement()->type, 2);
    // The bytes of a buffer entry are not turned into a number; `value` stays 0.
    EXPECT_EQ(values.GetHead()->GetNext()->GetElement()->value, 0u);
    // Empties the list so that the count of 0 below speaks for the second call alone.
    values.DeleteAll();

    output[0] = 0;  // no signature: nothing added, still a success
    EXPECT_TRUE(driver_.ListACPIMethods(context, &root, &values));
    EXPECT_EQ(values.GetCount(), 0);
    EXPECT_EQ(driver_.ListACPIMethods(context, nullptr, &values), 0);
}

// A driver that claims more entries than its buffer holds: the walk stops at
// the end of the 1024-byte buffer.
TEST_F(DriverRecords, AcpiValueWalkIsBoundedByTheBuffer) {
    CACPITreeNode node;
    Answer({0, 0});
    recorder_.touch = [](uint32_t code, const Dwords& in) {
        if (code != IOCTL_KMD_ACPI_LIST) return;
        auto* p = static_cast<uint8_t*>(kmd::PointerFrom(in[4], in[5]));
        // PutDword counts in dwords: index 0 is the signature and index 2 the entry count, here
        // far more than can fit.
        kmd::PutDword(p, 0, kmd::kAcpiOutputSignature);
        kmd::PutDword(p, 2, 0xFFFFFFFF);  // count
        // every entry a 16-bit type 1 with a length of 0: four bytes each
        for (uint32_t at = 12; at + 4 <= in[6]; at += 4) kmd::PutDword(p + at, 0, 1);
    };
    DWORD context[2] = {};
    CTList<CACPIMethod> values;
    ASSERT_TRUE(driver_.ListACPIMethods(context, &node, &values));
    // After the 12-byte header 1012 bytes remain, which is 253 entries of four bytes. An entry of
    // length 0 still advances the walk by its own header.
    EXPECT_EQ(values.GetCount(), (1024 - 12) / 4);
    values.DeleteAll();
}

// The virtual device of Windows 9x: plain codes and 40-byte answers; the
// operations it lacks fail or answer "not done" without a call.
TEST_F(DriverRecords, Windows9xForms) {
    // SetUp has already opened the NT form; this closes it and opens the virtual device on the
    // same recorder.
    Open(DRIVER_PLATFORM_9X);
    int version = 0;
    EXPECT_TRUE(driver_.GetDriverVersion(&version));
    EXPECT_EQ(version, 336);
    // The version comes from the client itself on this platform, and opening the device sends no
    // control call either.
    EXPECT_TRUE(recorder_.sent.empty());

    Answer({0x11, 0x22});
    DWORD h, l;
    EXPECT_TRUE(driver_.ReadMSR(0x1B, &h, &l));
    ExpectSent(recorder_.sent.back(), 1, {0x1B});
    // The answer order is the same as on NT, low dword first.
    EXPECT_EQ(h, 0x22u);
    BYTE b;
    EXPECT_TRUE(driver_.ReadPortByte(0x61, &b));
    ExpectSent(recorder_.sent.back(), 7, {0x61});
    EXPECT_TRUE(driver_.WritePortWord(0x61, 0x1234));
    ExpectSent(recorder_.sent.back(), 11, {0x61, 0x1234});
    // 596591 counts, half of the timer's 1193182 per second, must give 2.0: the result is
    // inversely proportional to the count.
    Answer({1193182 / 2});
    EXPECT_NEAR(driver_.MeasureClockWithPIT(1.0f, 1000), 2.0, 1e-4);
    ExpectSent(recorder_.sent.back(), 13, {1000});
    Answer({512});
    EXPECT_EQ(driver_.MeasureCacheSize(), 512);
    EXPECT_EQ(driver_.MeasureBusWidth(), 512);
    // The count is the divisor in the clock calculation, so 0 has to be caught and reported as -1.
    Answer({0});
    EXPECT_FLOAT_EQ(driver_.MeasureClockWithPIT(1.0f, 1000), -1.0f) << "no count, no division";

    // Taken before the unsupported operations so the comparison after them proves that none
    // reached the device.
    size_t calls = recorder_.sent.size();
    EXPECT_EQ(driver_.SMBusICHReadByte(0xF040, 0x50, 0, 0x1E, &b), 2);
    EXPECT_EQ(driver_.ReadSMN(0, 0, 0, &h), 0);
    EXPECT_FLOAT_EQ(driver_.GetClockFrequency(0x10), -1.0f);
    int a, c, d;
    EXPECT_EQ(driver_.GetKernelVersion(&a, &c, &d), 0);
    EXPECT_EQ(recorder_.sent.size(), calls);

    // The mailbox as MSR 0x150: read, write, poll until the run bit clears.
    int polls = 0;
    // The first two MSR reads show the run bit set in the high dword and the third shows it clear,
    // so the client has to keep polling and take its outputs from the third: high 0x10 as command,
    // low 0x99 as data.
    recorder_.answer = [&](uint32_t code, const Dwords&) -> Dwords {
        if (code == 1) return ++polls < 3 ? Dwords{0, 0x80000000} : Dwords{0x99, 0x10};
        return {};
    };
    recorder_.sent.clear();
    DWORD outCommand, outData;
    EXPECT_TRUE(driver_.OCMailboxCommand(0x80000010, 0x5, &outCommand, &outData));
    // A mailbox command is an MSR write with the command in the high dword and the data in the low
    // one.
    ExpectSent(recorder_.sent[1], 3, {0x150, 0x80000010, 0x5});
    EXPECT_EQ(outCommand, 0x10u);
    EXPECT_EQ(outData, 0x99u);

    // The configuration read goes dword by dword through the ports and
    // fills exactly the caller's bytes.
    recorder_.answer = [](uint32_t code, const Dwords& in) -> Dwords {
        // Every read of the data port gives the same dword, so the second dword of the transfer
        // repeats the bytes of the first.
        if (code == 9 && in[0] == 0xCFC) return {0x44332211};
        return {0x80000000};
    };
    uint8_t buffer[8];
    memset(buffer, 0x5A, sizeof buffer);
    EXPECT_TRUE(driver_.ReadPCIConfig(0, 0, 0, 0, 6, buffer));
    // Six bytes are one whole dword plus the first two bytes of the next, 11 and 22. The last two
    // stay 0x5A, because the second dword must not be stored whole.
    const uint8_t expect[8] = {0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x5A, 0x5A};
    EXPECT_EQ(memcmp(buffer, expect, 8), 0);
}

// Every operation fails at once while the device is closed and leaves the
// caller's outputs alone, except the few that preset first.
TEST_F(DriverRecords, ClosedDeviceFailsEveryOperationWithoutACall) {
    // TearDown unlocks again later, which is harmless only as long as Unlock tolerates a closed
    // driver.
    driver_.Unlock();
    ASSERT_FALSE(driver_.IsOpen());
    recorder_.sent.clear();
    for (const RecordCase& c : NtCases()) {
        SCOPED_TRACE(c.name);
        Values v = c.call(driver_);
        // Accepts negative values as well as 0, since measuring operations report failure as -1.
        // The rest of each row's `expect` applies only to an open device.
        EXPECT_LE(v[0], 0) << "result";
    }
    // Differs from both 0 and all ones, so clearing an output or presetting it would be noticed.
    constexpr DWORD k = 0x5A5A5A5A;
    DWORD a = k, b = k;
    BYTE byte = 0x5A;
    WORD word = 0x5A5A;
    EXPECT_EQ(driver_.ReadMSR(0x10, &a, &b), 0);
    EXPECT_EQ(a, k);
    EXPECT_EQ(driver_.ReadPortByte(0x80, &byte), 0);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(driver_.ReadPortWord(0x80, &word), 0);
    EXPECT_EQ(word, 0x5A5A);
    EXPECT_EQ(driver_.ReadIndexedByte(0x2E, 0x2F, 0x20, &byte), 0);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_EQ(driver_.ReadPCIExpressDword(0, 0, &a), 0);
    EXPECT_EQ(a, k);
    // Result 0 here, not the 2 that a failed call gives on an open device.
    EXPECT_EQ(driver_.SMBusICHReadByte(0xF040, 0x50, 0, 0x1E, &byte), 0);
    EXPECT_EQ(byte, 0x5A);
    int version = 7;
    EXPECT_EQ(driver_.GetDriverVersion(&version), 0);
    EXPECT_EQ(version, 7);
    uint8_t buffer[4] = {1, 2, 3, 4};
    EXPECT_EQ(driver_.ReadPCIConfig(0, 0, 0, 0, 4, buffer), 0);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(driver_.ReadPhysicalMemory(0, 0xF0000, 4, buffer), 0);
    EXPECT_FLOAT_EQ(driver_.MeasureClock(3579545.0, 0x808, 0x10), -1.0f);
    EXPECT_EQ(driver_.MeasureCacheSize(), -1);
    DWORD pair[2] = {};
    EXPECT_EQ(driver_.GetFirstACPINode(pair), nullptr);

    // These preset their outputs before the test.
    EXPECT_EQ(driver_.OCMailboxCommand(1, 2, &a, &b), 0);
    EXPECT_EQ(a, 0xFFFFFFFFu);
    // Put back because `a` already holds all ones from the mailbox call, and the next check would
    // otherwise pass without the preset happening.
    a = k;
    EXPECT_EQ(driver_.ReadConfigAddressDword(0x80000000, &a), 0);
    EXPECT_EQ(a, 0xFFFFFFFFu);
    EXPECT_EQ(driver_.ReadPhysicalByte(0, 0xF0000, 0, &byte), 0);
    EXPECT_EQ(byte, 0xFF);
    // Covers the whole test, as the list was last cleared right after the driver was closed.
    EXPECT_TRUE(recorder_.sent.empty());
}

}  // namespace
