// The multiplier and voltage controls of the AMD, Intel, VIA and Zhaoxin
// families: every formula at the edges of its range, the fields each
// ReadState takes from its registers, the P-state tables and the writes.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/sim/cpu.h"
#include "sdk/cpu/fidvid_amd.h"
#include "sdk/cpu/fidvid_intel.h"
#include "sdk/cpu/fidvid_via.h"
#include "sdk/cpu/msr.h"
#include "tests/cpu/bound.h"
#include "tests/support/sim_machine.h"

namespace {

using Factory = std::function<FIDVID_Control*()>;

// Keys are the control names the case tables below use; a "/0" or "/1" suffix is the constructor
// argument, so the two variants of one class can have separate rows, such as K15/0 and K15/1,
// which give different voltages for VID 0x40.
const std::map<std::string, Factory> kControls = {
    {"K7", [] { return new K7_FIDVID_Control; }},
    {"K8", [] { return new K8_FIDVID_Control; }},
    {"K8_AM2", [] { return new K8_AM2_FIDVID_Control; }},
    {"K10", [] { return new K10_FIDVID_Control; }},
    {"K11", [] { return new K11_FIDVID_Control; }},
    {"K12", [] { return new K12_FIDVID_Control; }},
    {"K14", [] { return new K14_FIDVID_Control; }},
    {"K15/0", [] { return new K15_FIDVID_Control(0); }},
    {"K15/1", [] { return new K15_FIDVID_Control(1); }},
    {"K16/0", [] { return new K16_FIDVID_Control(0); }},
    {"K16/1", [] { return new K16_FIDVID_Control(1); }},
    {"K17", [] { return new K17_FIDVID_Control; }},
    {"Netburst", [] { return new Netburst_FIDVID_Control; }},
    {"Mobile", [] { return new Mobile_FIDVID_Control; }},
    {"Core", [] { return new Core_FIDVID_Control; }},
    {"Core_2/0", [] { return new Core_2_FIDVID_Control(0); }},
    {"Core_2/1", [] { return new Core_2_FIDVID_Control(1); }},
    {"Nehalem", [] { return new Nehalem_FIDVID_Control; }},
    {"Sandy_Bridge", [] { return new Sandy_Bridge_FIDVID_Control; }},
    {"Silvermont", [] { return new Silvermont_FIDVID_Control; }},
    {"CNA", [] { return new CNA_FIDVID_Control; }},
    {"ZX", [] { return new ZX_FIDVID_Control; }},
};

// Builds a new control on every call, so no row sees fields that an earlier row's ReadState or
// writes left behind. A name missing from kControls makes at() throw, so a misspelt table row
// fails instead of being skipped.
std::unique_ptr<FIDVID_Control> Make(const std::string& name) { return std::unique_ptr<FIDVID_Control>(kControls.at(name)()); }

// Shared by the multiplier and the voltage tables: `code` is a multiplier code in the first and a
// VID in the second. An expected -1.0 means the control has no value for that code, which differs
// from a genuine 0.0 such as K10 at VID 124.
struct FormulaCase {
    const char* control;
    int code;
    float expected;
};

// Packed codes hold the FID in the low byte and the divisor from bit 8 up. K10 0x0110 is (16 + 16)
// / 2 / 2^1 = 8; 0x2110 gives the same because 0x21 cut to 5 bits is 1. K12 0x0318 is (24 + 16) /
// 3. K17 0x0888 is 2 x 136 / 8 = 34. K14 0x0002 divides 40 by 1 + 2/4. The Core_2, CNA and ZX
// codes are twice the multiplier, so 21 is 10.5.
const FormulaCase kMultipliers[] = {
    // control        code    multiplier
    {"K7",            0,      11.0f},
    {"K7",            15,     10.5f},
    {"K7",            16,     3.0f},
    {"K7",            17,     19.0f},
    {"K7",            31,     24.0f},
    {"K7",            32,     -1.0f},
    {"K7",            -1,     -1.0f},
    {"K8",            0,      4.0f},
    {"K8",            42,     25.0f},
    {"K8",            43,     -1.0f},
    {"K8_AM2",        42,     25.0f},
    {"K10",           0x0110, 8.0f},     // divisor 1, FID 16
    {"K10",           0x0000, 8.0f},
    {"K10",           0x003F, 39.5f},
    {"K10",           0x0400, 0.5f},
    {"K10",           0x2110, 8.0f},     // the divisor field has 5 bits
    {"K10",           -1,     -1.0f},
    {"K11",           0x0000, 4.0f},
    {"K11",           0x0108, 4.0f},
    {"K12",           0x0318, 40.0f / 3.0f},
    {"K12",           0x0000, 16.0f},
    {"K12",           0x0800, 1.0f},     // divisor 16
    {"K12",           0x0900, 16.0f},    // a reserved divisor counts as 1
    {"K14",           0x0000, 40.0f},    // main PLL 4000 MHz / 100
    {"K14",           0x0100, 20.0f},
    {"K14",           0x0002, 40.0f / 1.5f},
    {"K15/0",         0x0110, 8.0f},
    {"K15/1",         0x003F, 39.5f},
    {"K16/0",         0x0110, 16.0f},
    {"K16/0",         0x0000, 16.0f},
    {"K17",           0x0888, 34.0f},
    {"K17",           0x0800, 0.0f},
    {"K17",           0x0088, -1.0f},    // divisor 0 is reserved
    {"Netburst",      14,     14.0f},
    {"Mobile",        6,      6.0f},
    {"Core",          12,     12.0f},
    {"Core_2/1",      21,     10.5f},
    {"Nehalem",       26,     26.0f},
    {"Sandy_Bridge",  36,     36.0f},
    {"Silvermont",    16,     16.0f},
    {"CNA",           21,     10.5f},
    {"ZX",            21,     10.5f},
    {"Sandy_Bridge",  -1,     -1.0f},
};

// Only the formula runs here: no machine is simulated and ReadState is not called, so the K14 rows
// rest on the main PLL value a new control starts with.
TEST(FIDVIDFamilies, Multipliers) {
    for (const FormulaCase& c : kMultipliers) {
        SCOPED_TRACE(std::string(c.control) + " code " + std::to_string(c.code));
        // The float comparison allows a few ulps, which quotients such as 40/3 need.
        EXPECT_FLOAT_EQ(Make(c.control)->GetMultiplier(c.code), c.expected);
    }
}

// The rows sit on both sides of the points where a formula changes. K8_AM2 falls by 25 mV a step
// up to VID 31 (1.55 - 31 x 0.025 = 0.775), then by 12.5 mV, so 63 gives 0.7625 - 31 x 0.0125 =
// 0.375. K15/0 and K15/1 differ in step size: 64 steps of 12.5 mV leave 0.75 V, 64 of 6.25 mV
// leave 1.15 V.
const FormulaCase kVoltages[] = {
    // control        VID     volts
    {"K7",            0,      2.0f},
    {"K7",            14,     1.3f},
    {"K7",            15,     -1.0f},
    {"K7",            16,     1.275f},
    {"K7",            30,     0.925f},
    {"K7",            31,     -1.0f},
    {"K8",            0,      1.55f},
    {"K8",            30,     0.8f},
    {"K8",            31,     -1.0f},
    {"K8_AM2",        31,     0.775f},
    {"K8_AM2",        32,     0.7625f},
    {"K8_AM2",        63,     0.375f},
    {"K8_AM2",        64,     -1.0f},
    {"K10",           0,      1.55f},
    {"K10",           123,    0.0125f},
    {"K10",           124,    0.0f},
    {"K11",           124,    0.0f},
    {"K12",           0x20,   1.15f},
    {"K14",           0x20,   1.15f},
    {"K15/0",         0x40,   0.75f},
    {"K15/1",         0x40,   1.15f},
    {"K15/0",         124,    0.0f},
    {"K15/1",         124,    0.0f},
    {"K16/1",         123,    0.78125f},
    {"K17",           0x40,   1.15f},
    {"K17",           -1,     -1.0f},
    {"Netburst",      20,     1.02f},
    {"Mobile",        20,     1.02f},
    {"Core",          20,     0.9625f},
    {"Core_2/1",      20,     0.9625f},
    {"Core_2/0",      20,     1.075f},
    {"Nehalem",       0,      1.6125f},
    {"Nehalem",       0x40,   1.2125f},
    {"Sandy_Bridge",  0x2000, 1.0f},
    {"Silvermont",    100,    1.0f},
    {"CNA",           20,     -1.0f},
    {"ZX",            0x7F,   -1.0f},  // the mode is unknown before ReadState
    {"Core",          -1,     -1.0f},
};

TEST(FIDVIDFamilies, Voltages) {
    for (const FormulaCase& c : kVoltages) {
        SCOPED_TRACE(std::string(c.control) + " VID " + std::to_string(c.code));
        // Single-precision steps: a few ulps from the decimal value.
        EXPECT_NEAR(Make(c.control)->GetVoltage(c.code), c.expected, 1e-5);
    }
    // The Zhaoxin formula depends on vidMode, which is set by hand here because no register is
    // read. Mode 1 counts down from 1.52 V at 0xFF in 5 mV steps: 0x40 is 191 steps lower, 1.52 -
    // 0.955 = 0.565.
    ZX_FIDVID_Control zx;
    zx.vidMode = 1;
    EXPECT_FLOAT_EQ(zx.GetVoltage(0xFF), 1.52f);
    EXPECT_FLOAT_EQ(zx.GetVoltage(0x40), 0.565f);
    // Mode 0 starts at 1.5 V for 0x7F and drops 12.5 mV for the next lower VID.
    zx.vidMode = 0;
    EXPECT_FLOAT_EQ(zx.GetVoltage(0x7F), 1.5f);
    EXPECT_FLOAT_EQ(zx.GetVoltage(0x7E), 1.4875f);
    // A mode without a formula answers -1, as an unknown mode does.
    zx.vidMode = 2;
    EXPECT_FLOAT_EQ(zx.GetVoltage(0x7F), -1.0f);
}

// The argument is twice the multiplier, so half steps stay whole numbers. K10 needs a FID of a x
// 2^divisor - 16 within 0 to 63: 40 gives 24 (0x18), while 15 is too small and is doubled once, 30
// - 16 = 14 with divisor 1, hence 0x10E. K11 subtracts 8 instead, so 79 would need FID 71 and is
// refused with -1. Zero and negative input are refused too.
TEST(FIDVIDFamilies, EncodeMultiplier) {
    struct Case { int a, k10, k11; };
    const Case kCases[] = {
        // 2 x multiplier  K10      K11
        {  16,             0x0000,  0x0008 },
        {  40,             0x0018,  0x0020 },
        {  8,              0x0100,  0x0000 },
        {  15,             0x010E,  0x0007 },
        {  1,              0x0400,  0x0300 },
        {  79,             0x003F,  -1     },
        {  80,             -1,      -1     },
        {  0,              -1,      -1     },
        {  -4,             -1,      -1     },
    };
    K10_FIDVID_Control k10;
    K11_FIDVID_Control k11;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.a);
        EXPECT_EQ(k10.EncodeMultiplier(c.a), c.k10);
        EXPECT_EQ(k11.EncodeMultiplier(c.a), c.k11);
        // What it encodes decodes back to the multiplier.
        if (c.k10 != -1) {
            // Halved because the table holds twice the multiplier; 15 must decode to 7.5.
            EXPECT_FLOAT_EQ(k10.GetMultiplier(c.k10), c.a / 2.0f);
        }
    }
}

// ------------------------------------------------------------------ ReadState

struct Fields {
    // The rows of kReads fill these by position, so the order here has to match the column header
    // there. A -1 stands for a field that ReadState leaves unset.
    int current, min, max, start, target, currentVid, minVid, maxVid, startVid;
};

// `result` is what ReadState returns: 1 when the status was taken, 0 when it was not, in which
// case the rows expect the fields to stay at -1.
struct ReadCase {
    const char* control;
    const char* msrs;  // the "msr" object of the machine
    int result;
    Fields expected;
};

// The values differ from field to field so that a swapped field shows. In the first K8 row the low
// dword 0x000E0A0C holds current 12, start 10 and maximum 14. The next row only adds bit 31, a
// change still pending, and the read fails; bit 12 does the same for Core_2/1 (0x5A25 against
// 0x4A25). Core_2/1 ratios carry a half-step bit: 0x4A is 10 plus a half, code 21. The Netburst
// minimum of 14 and the Mobile minimum of 6 do not appear in the register value.
const ReadCase kReads[] = {
    // control  registers                                                                        result  current min  max  start target cVID mVID  MVID sVID
    {"K7",      R"({"0xC0010042": "0x0002040600120A0C"})",                                       1, {12,    -1,  18,  10,   -1,    6,   -1,   2,   4}},
    {"K8",      R"({"0xC0010042": "0x1E000812000E0A0C"})",                                       1, {12,    -1,  14,  10,   -1,    18,  30,   -1,  8}},
    {"K8",      R"({"0xC0010042": "0x1E000812800E0A0C"})",                                       0, {-1,    -1,  -1,  -1,   -1,    -1,  -1,   -1,  -1}},
    {"K8_AM2",  R"({"0xC0010042": "0x1E3F0822000E0A0C"})",                                       1, {12,    -1,  14,  10,   -1,    34,  -1,   63,  8}},
    {"Netburst", R"({"0x198": "0x000012200000111A"})",                                           1, {17,    14,  18,  -1,   -1,    26,  26,   32,  -1}},
    {"Mobile",  R"({"0x198": "0x000012200000111A"})",                                            1, {17,    6,   18,  -1,   -1,    26,  -1,   32,  -1}},
    {"Netburst", R"({})",                                                                        0, {-1,    -1,  -1,  -1,   -1,    -1,  -1,   -1,  -1}},
    {"Core",    R"({"0x198": "0x00000E2806000C20"})",                                            1, {12,    6,   14,  -1,   -1,    32,  -1,   40,  -1}},
    {"Core_2/1", R"({"0x198": "0x00004B3046004A25", "0x199": "0x900"})",                         1, {21,    13,  23,  -1,   18,    37,  -1,   48,  -1}},
    {"Core_2/1", R"({"0x198": "0x00004B3046005A25"})",                                           0, {-1,    -1,  -1,  -1,   -1,    -1,  -1,   -1,  -1}},
    {"Nehalem", R"({"0x198": "0x000000000000001A"})",                                            1, {26,    -1,  -1,  -1,   -1,    -1,  -1,   -1,  -1}},
    {"Sandy_Bridge", R"({"0x198": "0x0000200000002400"})",                                       1, {36,    -1,  -1,  -1,   -1,    0x2000, -1, -1,  -1}},
    {"Silvermont", R"({"0x198": "0x0000000000001050"})",                                         1, {16,    -1,  -1,  -1,   -1,    0x50, -1,  -1,  -1}},
    {"CNA",     R"({"0x198": "0x00000E2806000C20"})",                                            1, {12,    6,   14,  -1,   -1,    -1,  -1,   -1,  -1}},
    {"ZX",      R"({"0x198": "0x00001C6008201440", "0x1610": 4})",                               1, {20,    8,   28,  -1,   -1,    0x40, 0x20, 0x60, -1}},
};

// Runs `work` on a simulated machine whose registers are those in `msrs`, a JSON object pasted
// into the description as it stands. A register left out cannot be read, which several cases rely
// on. The machine is local, so `work` must not keep the reference. A failed ASSERT here or inside
// `work` ends only that function, and the calling test goes on.
void OnSim(const std::string& msrs, const std::function<void(machine::sim::SimCpuFacility&)>& work) {
    simtest::SimMachine sim(R"({"cpu": {"msr": )" + msrs + "}}",
                            {{"cpuid.txt", "CPUID 00000000: 0000000D-756E6547-6C65746E-49656E69\n"}});
    ASSERT_TRUE(sim.Loaded()) << sim.Error();
    ASSERT_TRUE(sim.StartDriver()) << sim.Error();
    auto& cpu = *dynamic_cast<machine::sim::SimCpuFacility*>(sim.Machine().cpu.get());
    work(cpu);
}

// ReadState runs through OnProcessor on processor 0, the same processor number that SetMsr is
// given in the later tests.
TEST(FIDVIDFamilies, ReadStateFields) {
    for (const ReadCase& c : kReads) {
        SCOPED_TRACE(std::string(c.control) + " " + c.msrs);
        OnSim(c.msrs, [&](machine::sim::SimCpuFacility&) {
            ASSERT_TRUE(cputest::OnProcessor(0, [&] {
                auto control = Make(c.control);
                EXPECT_EQ(control->ReadState(), c.result);
                const Fields& e = c.expected;
                // Non-fatal checks from here on, so one wrong field does not hide the others of
                // the same row.
                EXPECT_EQ(control->currentCode, e.current);
                EXPECT_EQ(control->minCode, e.min);
                EXPECT_EQ(control->maxCode, e.max);
                EXPECT_EQ(control->startCode, e.start);
                EXPECT_EQ(control->targetCode, e.target);
                EXPECT_EQ(control->currentVid, e.currentVid);
                EXPECT_EQ(control->minVid, e.minVid);
                EXPECT_EQ(control->maxVid, e.maxVid);
                EXPECT_EQ(control->startVid, e.startVid);
            }));
        });
    }
}

// The machine starts without register 0x1610. ReadState still succeeds, since ratios and VIDs come
// from 0x198, but the mode stays -1 and there is no voltage. Once the register appears, the next
// ReadState of the same object has to pick it up; giving up after the first failure would leave
// the voltage at -1.
TEST(FIDVIDFamilies, ZhaoxinModeIsAskedUntilItIsKnown) {
    OnSim(R"({"0x198": "0x00001C6008201440"})", [](machine::sim::SimCpuFacility& cpu) {
        ASSERT_TRUE(cputest::OnProcessor(0, [&] {
            ZX_FIDVID_Control zx;
            EXPECT_EQ(zx.ReadState(), 1);
            EXPECT_EQ(zx.vidMode, -1);
            EXPECT_FLOAT_EQ(zx.GetCurrentVoltage(), -1.0f);
            // The value 4 selects mode 1, where the current VID 0x40 is 0.565 V.
            cpu.SetMsr(0, 0x1610, 4);
            EXPECT_EQ(zx.ReadState(), 1);
            EXPECT_EQ(zx.vidMode, 1);
            EXPECT_FLOAT_EQ(zx.GetCurrentVoltage(), 0.565f);
        }));
    });
}

// One expected entry of a control's P-state table. `extra` is the current in whole amperes for
// family 10h.
struct PState {
    int code, vid, extra;
};

// Family 10h: P0 16x (8 A), P1 6x (0.55 A), P2 disabled, P3 15x (100 A),
// P4 unreadable; the status says 15x now, a ratio limit of 20x.
constexpr const char* kK10 = R"({
    "0xC0010064": "0x8000015000004010", "0xC0010065": "0x8000023700006048",
    "0xC0010066": "0x0000000000004010", "0xC0010067": "0x800000640000500E",
    "0xC0010063": 0, "0xC0010071": "0x005100804440480E"})";

// Decodes the registers above. P1 has 0x6048: FID 8 in bits 5:0, divisor 1 in bits 8:6 and VID
// 0x30 from bit 9, so its code is 0x108 and its multiplier (8 + 16) / 2 / 2 = 6. The status
// register adds the present state, the VID limits, the ratio limit and the north bridge fields.
TEST(FIDVIDFamilies, K10PStateTableAndStatus) {
    OnSim(kK10, [](machine::sim::SimCpuFacility& cpu) {
        ASSERT_TRUE(cputest::OnProcessor(0, [&] {
            K10_FIDVID_Control k10;
            // A maximum is known only after ReadState; until then the getter answers -1.
            EXPECT_EQ(k10.GetMaxMultiplier(), -1.0f) << "nothing read yet";
            ASSERT_EQ(k10.ReadState(), 1);
            EXPECT_EQ(k10.currentCode, 0x0E);
            EXPECT_FLOAT_EQ(k10.GetCurrentMultiplier(), 15.0f);
            EXPECT_EQ(k10.currentVid, 0x24);
            EXPECT_EQ(k10.maxVid, 0x10);
            EXPECT_EQ(k10.minVid, 0x40);
            // The status holds the limit as 40, twice the multiplier, and EncodeMultiplier's rule
            // turns it into 40 - 16 = 0x18.
            EXPECT_EQ(k10.maxCode, 0x18) << "twice 20x, encoded";
            EXPECT_FLOAT_EQ(k10.GetMaxMultiplier(), 20.0f);
            EXPECT_EQ(k10.minCode, 0x108) << "the lowest-multiplier state";
            EXPECT_FLOAT_EQ(k10.GetMinMultiplier(), 6.0f);
            EXPECT_EQ(k10.northBridgeDivisor, 0x100);
            EXPECT_EQ(k10.northBridgeVid, 0x22);
            // The table runs by falling multiplier, not by P-state number: P0 at 16x, P3 at 15x,
            // then P1 at 6x. The disabled P2 and the unreadable P4 take no place, so an index is
            // not a P-state number. The 0.55 A of P1 is expected as 1.
            const PState kStates[] = {{0x10, 0x20, 8}, {0x0E, 0x28, 100}, {0x108, 0x30, 1}};
            EXPECT_EQ(k10.pstateCount, 3);
            for (int i = 0; i < 3; ++i) {
                int code, vid, extra;
                ASSERT_EQ(k10.GetPState(i, &code, &vid, &extra), 1) << i;
                EXPECT_EQ(code, kStates[i].code) << i;
                EXPECT_EQ(vid, kStates[i].vid) << i;
                EXPECT_EQ(extra, kStates[i].extra) << i;
            }
            // One past the last entry gives 0. Null outputs are also accepted for a valid index,
            // as the GetPState(0, ...) call below shows.
            EXPECT_EQ(k10.GetPState(3, nullptr, nullptr, nullptr), 0);

            // The table is built once; the status is read every time.
            cpu.SetMsr(0, 0xC0010064, 0x8000015000004020ull);
            // P0 now reads FID 0x20 and the status FID 0x10. If the table were rebuilt, entry 0
            // would become 0x20; it has to stay 0x10, while currentCode moves from 0x0E to 0x10.
            cpu.SetMsr(0, 0xC0010071, 0x0051008044404810ull);
            ASSERT_EQ(k10.ReadState(), 1);
            int code = 0;
            k10.GetPState(0, &code, nullptr, nullptr);
            EXPECT_EQ(code, 0x10);
            EXPECT_EQ(k10.currentCode, 0x10);
            EXPECT_EQ(k10.minCode, 0x108) << "kept: no table was built in this pass";
        }));
    });
}

// The register layouts differ by family, yet the code keeps the FID or low divisor digit in the
// low byte and the divisor from bit 8 up.
TEST(FIDVIDFamilies, LaterFamiliesPackTheirCodes) {
    // Family 12h: divisor 3, FID 0x18 (40/3 x).
    OnSim(R"({"0xC0010064": "0x8000000000004183", "0xC0010071": "0x4400000000004183"})",
          [](machine::sim::SimCpuFacility&) {
              ASSERT_TRUE(cputest::OnProcessor(0, [] {
                  K12_FIDVID_Control k12;
                  ASSERT_EQ(k12.ReadState(), 1);
                  // The register's low bits 0x183 hold the divisor 3 in bits 3:0 and the FID 0x18
                  // in the bits above; the code swaps their order to 0x318.
                  EXPECT_EQ(k12.currentCode, 0x318);
                  EXPECT_EQ(k12.minCode, 0x318);
                  EXPECT_EQ(k12.maxCode, -1) << "no ratio limit on family 12h";
                  EXPECT_EQ(k12.pstateCount, 1);
                  EXPECT_EQ(k12.maxVid, -1);
              }));
          });
    // Family 14h: the status sets the main PLL to 4400 MHz; P0 divides it by
    // 1 + 1 + 2/4.
    OnSim(R"({"0xC0010064": "0x8000000000004012", "0xC0010071": "0x0038000000004012"})",
          [](machine::sim::SimCpuFacility&) {
              ASSERT_TRUE(cputest::OnProcessor(0, [] {
                  K14_FIDVID_Control k14;
                  ASSERT_EQ(k14.ReadState(), 1);
                  // The PLL field of the status holds 28, and (28 + 16) x 100 MHz is 4400. The
                  // 4000 MHz of a new control must be replaced before multipliers are worked out:
                  // 44 / 2.5 = 17.6, and 1760 MHz for P0.
                  EXPECT_EQ(k14.mainPll, 4400);
                  EXPECT_EQ(k14.currentCode, 0x102);
                  EXPECT_FLOAT_EQ(k14.GetCurrentMultiplier(), 17.6f);
                  EXPECT_EQ(k14.pstates[0].frequency, 1760);
              }));
          });
    // Family 17h: P0 34x at VID 0x40; the hardware status says 28.8x.
    OnSim(R"({"0xC0010064": "0x8000000000100888", "0xC0010065": "0x0000000000100888", "0xC0010293": "0x140A90"})",
          [](machine::sim::SimCpuFacility&) {
              ASSERT_TRUE(cputest::OnProcessor(0, [] {
                  K17_FIDVID_Control k17;
                  ASSERT_EQ(k17.ReadState(), 1);
                  // The second P-state register has the same fields but bit 63 clear, so it is not
                  // counted.
                  EXPECT_EQ(k17.pstateCount, 1);
                  int code, vid, extra;
                  ASSERT_EQ(k17.GetPState(0, &code, &vid, &extra), 1);
                  EXPECT_EQ(code, 0x0888);
                  EXPECT_EQ(vid, 0x40);
                  EXPECT_EQ(extra, -1);
                  // The current state comes from 0xC0010293, not from the table: 0x140A90 holds
                  // FID 0x90, divisor 10 and VID 0x50, giving 2 x 144 / 10 = 28.8 and 1.55 - 80 x
                  // 0.00625 = 1.05 V.
                  EXPECT_EQ(k17.currentCode, 0x0A90);
                  EXPECT_FLOAT_EQ(k17.GetCurrentMultiplier(), 28.8f);
                  EXPECT_FLOAT_EQ(k17.GetCurrentVoltage(), 1.05f);
                  EXPECT_EQ(k17.controlRegister, nullptr);
              }));
          });
}

// ------------------------------------------------------------------ writes

struct WriteCase {
    // One write and its full trace: `writes` lists register and value in the order they must reach
    // the machine, and an empty list means the action must write nothing.
    const char* what;
    const char* control;
    const char* msrs;
    std::function<int(FIDVID_Control&)> action;
    int result;
    std::vector<std::pair<uint32_t, uint64_t>> writes;
};

// Built on the first call and shared afterwards. Registers start with bits set outside the field
// in several cases, so a write that loses them shows. For K10, 20x is code 0x18 and VID 0x20
// shifted to bit 9 is 0x4000; bit 16 is the strobe, hence 0x14018 followed by 0x4018. For Core 2,
// code 21 becomes ratio 10 with the half-step bit, 0x4A in the second byte.
const std::vector<WriteCase>& Writes() {
    static const std::vector<WriteCase> cases = {
        {"K7 VID into the high dword", "K7", R"({"0xC0010041": "0xFFFFFFE0FFFFFF00"})",
         [](FIDVID_Control& c) { return c.SetVID(0x2A); }, 1, {{0xC0010041, 0xFFFFFFEAFFFFFF00ull}}},
        {"K8 FID with the start bit", "K8", R"({"0xC0010041": 0, "0xC0010042": 0})",
         [](FIDVID_Control& c) { return c.SetFID(0x0E); }, 1, {{0xC0010041, 0x1000Eull}}},
        {"K8 VID in bits 13:8", "K8_AM2", R"({"0xC0010041": 0, "0xC0010042": 0})",
         [](FIDVID_Control& c) { return c.SetVID(0x3F); }, 1, {{0xC0010041, 0x13F00ull}}},
        {"K8 waits for a pending change", "K8", R"({"0xC0010041": 0, "0xC0010042": "0x80000000"})",
         [](FIDVID_Control& c) { return c.SetFID(0x0E); }, 0, {}},
        {"K10 ratio with the strobe, then without", "K10", R"({"0xC0010070": "0xAB00000000000000"})",
         [](FIDVID_Control& c) {
             // Set by hand because ReadState is not run; SetMultiplier writes this VID together
             // with the ratio, and the case after this one shows that it refuses without it.
             c.maxVid = 0x20;
             return c.SetMultiplier(20.0f);
         },
         1, {{0xC0010070, 0xAB00000000014018ull}, {0xC0010070, 0xAB00000000004018ull}}},
        {"K10 refuses a ratio with no maximum VID", "K10", R"({"0xC0010070": 0})",
         [](FIDVID_Control& c) { return c.SetMultiplier(20.0f); }, 0, {}},
        {"K10 FID field", "K10", R"({"0xC0010070": "0x0000FE00"})",
         [](FIDVID_Control& c) { return c.SetFID(0x0110); }, 1, {{0xC0010070, 0x1FE50ull}, {0xC0010070, 0xFE50ull}}},
        {"Core 2 ratio with the half step", "Core_2/1", R"({"0x198": 0, "0x199": "0xFFFF0000"})",
         [](FIDVID_Control& c) { return c.SetFID(21); }, 1, {{0x199, 0xFFFF4A00ull}}},
        {"Core 2 multiplier with the maximum VID", "Core_2/1", R"({"0x198": 0, "0x199": 0})",
         [](FIDVID_Control& c) {
             // The VID goes into the low byte beside the ratio: 9.5x is 0x49, so the register gets
             // 0x4930.
             c.maxVid = 0x30;
             return c.SetMultiplier(9.5f);
         },
         1, {{0x199, 0x4930ull}}},
        {"Core 2 unlocks the ratio", "Core_2/1", R"({"0x1A0": "0x02000001"})",
         [](FIDVID_Control& c) { return c.Prepare(0); }, 1, {{0x1A0, 0x1ull}}},
        {"Nehalem ratio", "Nehalem", R"({"0x199": "0xFFFFFFFF00000000"})",
         [](FIDVID_Control& c) { return c.SetFID(0x1A); }, 1, {{0x199, 0xFFFFFFFF0000001Aull}}},
        {"no control register value", "Netburst", R"({})",
         [](FIDVID_Control& c) { return c.SetFID(14); }, 0, {}},
    };
    return cases;
}

TEST(FIDVIDFamilies, WritesChangeOnlyTheirField) {
    for (const WriteCase& c : Writes()) {
        SCOPED_TRACE(c.what);
        OnSim(c.msrs, [&](machine::sim::SimCpuFacility& cpu) {
            // Switched on once OnSim has started the driver and before the action, so the log
            // covers the action's writes.
            cpu.SetLogging(true);
            ASSERT_TRUE(cputest::OnProcessor(0, [&] {
                auto control = Make(c.control);
                EXPECT_EQ(c.action(*control), c.result);
            }));
            std::vector<std::pair<uint32_t, uint64_t>> writes;
            for (const auto& w : cpu.TakeLog()) writes.emplace_back(w.index, w.value);
            // Compares the whole sequence, so an extra, missing or reordered write fails even when
            // the final register value is right.
            EXPECT_EQ(writes, c.writes);
        });
    }
}

}  // namespace
