// The Intel memory-controller readers that read MCHBAR: the i915 to the
// 4-series chipsets and the processor-integrated controllers. Register
// images of the window (each register named as the chipset's or the
// processor's datasheet names it) against the record fields, the enable
// bit switched on for the read and back off, the physical ranges announced
// to the driver, the first integrated generation's uncore functions on a
// real board, and the rules that read processor 0's facts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/chips_mchbar.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cache.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/processor.h"
#include "tests/chipset/intel_mc_support.h"
#include "tests/support/pci_machine.h"

namespace {

using mctest::Board;
using mctest::HostBridge;
using mctest::Reg;
using mctest::Window;
using mctest::WindowReg;

constexpr uint32_t kBase = 0xFED14000u;

// Sets nothing but the registers: a default Window already describes the host bridge's window with
// base and enable bit in 0x48.
Window Mchbar48(std::vector<WindowReg> regs) {
    Window w;
    w.regs = std::move(regs);
    return w;
}
Window Mchbar44(std::vector<WindowReg> regs) {
    Window w = Mchbar48(std::move(regs));
    // Base and enable bit share this register, so both fields have to move together.
    w.barRegister = w.enableRegister = 0x44;
    return w;
}
// The i915 decodes the window at 0x44 while bit 28 of DEVEN (0x54) is set.
Window Mchbar915(std::vector<WindowReg> regs) {
    // The base stays in 0x44 and only the enable moves away, so a test board for the i915 needs
    // both registers set.
    Window w = Mchbar44(std::move(regs));
    w.enableRegister = 0x54;
    w.enableBit = 28;
    return w;
}

// One board with an open window. Registers in the window that a row does not list read as 0, which
// is why some rows expect zero timings.
struct Case {
    const char* what;
    int device, revision;
    std::vector<Reg> config;
    Window window;
    const char* expected;
};

// Works like a plain table run, except that the window is already enabled on entry in all rows. A
// reader that writes the enable bit anyway, or closes a window it did not open, fails here.
void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board(HostBridge(c.device, c.revision, c.config), mctest::PciJson({c.window}));
        ASSERT_TRUE(board.Ready());
        ASSERT_NE(board.Scan(), nullptr);
        EXPECT_EQ(mctest::Fields(c.expected, *board.Record(), *board.Main(), nullptr), c.expected);
        EXPECT_TRUE(board.Writes().empty()) << "the window was open: nothing to switch";
    }
}

// Bit 0 is the enable, so these two values describe a window that is already open. The i915 rows
// use the plain base instead and set bit 28 of 0x54, which is 0x10000000.
const Reg kBar44 = {0x44, kBase | 1, 4};
const Reg kBar48 = {0x48, kBase | 1, 4};

// The clock register holds the bus code in its low digit and the memory code in the next: 0x32 is
// bus code 2 with memory code 3, or 3:5. The tRAS field moves between generations. It starts at
// bit 19 on the i945, where 0x00780122 gives 15, and at bit 20 on the i915, where 0x00B00030 gives
// 11.
TEST(IntelMchbarReaders, I915ToI975X) {
    // In the i955X row channel 0 holds all ones in its timing bits, so reading the wrong channel
    // would show at once. The i915G row with memory mode 3 leaves the type and timings unset but
    // still counts a channel. A window that answers with no rank set also counts as one channel,
    // as the i945G row shows.
    RunCases({
        {"i945P, 3:5", 0x2770, 0x02, {kBar44, {0xE4, 0x40}},
         Mchbar44({{0x108, "C0DRB0", 0x01, 1}, {0x114, "C0DRT1", 0x00780122}, {0xC00, "CLKCFG", 0x32}}),
         "model=i945P step=A2 type=7 ch=1 ras=15 cl=4 rcd=4 rp=4 rc=19 ratio=3:5 r=1.6666666 max=333.34"},
        {"i945PM, both channels, extreme codes", 0x27A0, 0, {kBar44, {0xE4, 0x30000004}},
         Mchbar44({{0x109, "C0DRB1", 0x10, 1}, {0x189, "C1DRB1", 0x40, 1}, {0x114, "C0DRT1", 0x7CF80377}, {0xC00, "CLKCFG", 0x47}}),
         "model=i945PM ch=2 ras=31 cl=6 rcd=-1 rp=-1 rc=31 ratio=2:3 r=1.5 max=200"},
        {"i955X, channel 1 alone", 0x2774, 0, {kBar44},
         Mchbar44({{0x188, "C1DRB0", 0x02, 1}, {0x114, "C0DRT1", 0x00FFFFFF}, {0x194, "C1DRT1", 0x00500200}, {0xC00, "CLKCFG", 0x12}}),
         "ch=1 ras=10 cl=3 rcd=2 rp=2 rc=12 ratio=1:1 r=1 max=333.34"},
        {"i945G, clock code without a ratio", 0x2770, 0x81, {kBar44, {0xE4, 0x20}, {0xE8, 0x01}},
         Mchbar44({{0xC00, "CLKCFG", 0x71}}), "model=i945GZ step=A1 ch=1 ras=0 ratio= max=333.34"},
        {"i915GMS: no function 1, DDR2, 3:5", 0x2590, 0x04, {{0x44, kBase, 4}, {0x54, 0x10000000}},
         Mchbar915({{0x108, "C0DRB0", 0x01, 1}, {0x120, "C0DRC0", 0x02}, {0x114, "C0DRT1", 0x00B00030}, {0xC00, "CLKCFG", 0x10}}),
         "model=i915GMS/i910GML step=B1 type=7 ch=1 ras=11 cl=5 rcd=5 rp=2 ratio=3:5 r=1.6666666 max=200"},
        {"i915P, DDR, 1:1", 0x2580, 0x05, {{0x44, kBase, 4}, {0x54, 0x10000000}},
         Mchbar915({{0x108, "C0DRB0", 0x70, 1}, {0x120, "C0DRC0", 0x01}, {0x114, "C0DRT1", 0x00800113}, {0xC00, "CLKCFG", 0x21}}),
         "step=B2 type=6 ch=1 ras=8 cl=2.5 rcd=3 rp=5 ratio=1:1 r=1 max=200"},
        {"i925X: always DDR2, 4:3", 0x2584, 0x0E, {{0x44, kBase, 4}, {0x54, 0x10000000}},
         Mchbar915({{0x114 + 0x80, "C1DRT1", 0x00000300}, {0xC00, "CLKCFG", 0x24}}),
         "model=i925XE step=C2 type=7 ch=1 cl=-1 rcd=2 ratio=4:3 r=0.75 max=266.67"},
        {"i915G: undefined memory mode", 0x2580, 0x04, {{0x44, kBase, 4}, {0x54, 0x10000000}},
         Mchbar915({{0x108, "C0DRB0", 0x01, 1}, {0x120, "C0DRC0", 0x03}, {0x114, "C0DRT1", 0x00800113}}), "type=-1 ras=-1 ch=1"},
        {"i975X: 5:3", 0x277C, 0, {kBar44}, Mchbar44({{0xC00, "CLKCFG", 0x14}}), "step=A0 type=7 ratio=5:3 r=0.6 max=333.34"},
        {"i975X: 4:5 on the 533 bus", 0x277C, 0, {kBar44}, Mchbar44({{0xC00, "CLKCFG", 0x01}}), "ratio=4:5 r=1.25 max=266.67"},
        {"i975X: bus code 3 decodes nothing", 0x277C, 0, {kBar44}, Mchbar44({{0xC00, "CLKCFG", 0x13}}), "ratio= max=-1"},
    });
}

// These chipsets store CAS with offsets that differ by model. The P965 and 946 add 3 to the field
// that starts at bit 17: 0x00040000 holds 2 and gives 5, 0x000E0000 holds 7 and gives 10. From the
// same refresh value 0x0F00, which holds 15, the P35 and X48 get 6 by taking off 9, and the P45
// gets 9 by taking off 6.
TEST(IntelMchbarReaders, Series965To4) {
    // A clock register of 0 is treated in two ways. The G35 still reports its type and model,
    // while the P35 reader stops and leaves even the type at -1. The tRCD field also moves: it
    // starts at bit 16 on the P965, so 0x00050000 is 5, and at bit 17 on the P35, so 0x000C0000 is
    // 6.
    RunCases({
        {"P965, channel 0", 0x29A0, 0, {kBar48, {0xE4, 0x08}},
         Mchbar48({{0xC00, "CLKCFG", 0x22}, {0x260, "C0CKECTRL", 0x00300000}, {0x111, "DCC", 0x00, 1},
                   {0x29C, "C0ODTCTRL", 0x00040000}, {0x250, "C0CYCTRKPCHG", 0x7800, 2}, {0x252, "C0CYCTRKACT", 0x0000A000},
                   {0x258, "C0CYCTRKRD", 0x00050000}, {0x244, "C0CYCTRKWR", 0}}),
         "model=P965/G965 step=C2 type=7 ch=1 mode=1 cl=5 ras=15 rp=5 rcd=5 cr=2 ratio=3:5 r=1.6666666 max=400"},
        // 2980 is the G35 at every revision, as the PCI id list names it.
        {"G35, revision 0", 0x2980, 0, {kBar48}, Mchbar48({{0xC00, "CLKCFG", 0}}), "model=G35 step=A0 type=7"},
        {"G35, revision 2", 0x2980, 2, {kBar48}, Mchbar48({{0xC00, "CLKCFG", 0}}), "model=G35 step=02 type=7"},
        {"G35, revision 3", 0x2980, 3, {kBar48}, Mchbar48({{0xC00, "CLKCFG", 0}}), "model=G35 step=03 type=7"},
        {"946PL, two channels, 1T, clock code without a ratio", 0x2970, 2, {kBar48},
         Mchbar48({{0xC00, "CLKCFG", 0x05}, {0x260, "C0CKECTRL", 0x00F00000}, {0x660, "C1CKECTRL", 0x00100000},
                   {0x111, "DCC", 0x02, 1}, {0x29C, "C0ODTCTRL", 0x000E0000}, {0x244, "C0CYCTRKWR", 0x00020000}}),
         "model=946PL/GZ step=C1 ch=2 mode=0 cl=10 cr=1 ratio= max=-1"},
        {"P35, channel 1 alone, DDR3", 0x29C0, 0, {kBar48},
         Mchbar48({{0xC00, "CLKCFG", 0x56}, {0x660, "C1CKECTRL", 0x00100000}, {0x111, "DCC", 0x02, 1}, {0x1E8, "C0DRC1", 0},
                   {0x665, "C1CYCTRKREFR", 0x0F00, 2}, {0x65D, "C1CYCTRKRD", 20, 1}, {0x652, "C1CYCTRKACT", 0x0000C1FF},
                   {0x658, "C1CYCTRKRD", 0x000C0000}, {0x620, "C1CYCTRKWR", 0x10}}),
         "model=P35/G33/G31 type=9 ch=1 mode=0 cl=6 ras=20 rp=6 rfc=511 rcd=6 cr=2 ratio=3:5 r=1.6666666 max=800"},
        {"P45: CAS reduced by 6, clock code without a ratio", 0x2E20, 3, {kBar48},
         Mchbar48({{0xC00, "CLKCFG", 0x60}, {0x1A8, "DCC2", 0x04}, {0x260, "C0CKECTRL", 0x00100000},
                   {0x660, "C1CKECTRL", 0x00100000}, {0x265, "C0CYCTRKREFR", 0x0F00, 2}}),
         "model=P45/P43/G45/G43 step=A3 type=9 ch=2 cl=9 ratio= max=666.67"},
        {"X48 with DDR2, 1:4", 0x29E0, 0, {kBar48, {0xE8, 0x02000000}},
         Mchbar48({{0xC00, "CLKCFG", 0x53}, {0x1E8, "C0DRC1", 0x01}, {0x260, "C0CKECTRL", 0x00100000},
                   {0x265, "C0CYCTRKREFR", 0x0F00, 2}}),
         "model=X48 type=7 ch=1 cl=6 ratio=1:4 r=4 max=-1"},
        {"P35 whose clock register reads 0 stops", 0x29C0, 0, {kBar48},
         Mchbar48({{0xC00, "CLKCFG", 0}, {0x260, "C0CKECTRL", 0x00100000}}), "type=-1 ch=-1"},
        {"GM45 with DDR3", 0x2A40, 7, {kBar48, {0xE4, 0x1000}},
         Mchbar48({{0x1434, "DDR3 select", 0x03}, {0xC00, "CLKCFG", 0x66}, {0x1200, "C0DRB", 0x00100000}, {0x200, "DCC", 0},
                   {0x121C, "C0DRT3", 0x03800000}, {0x1214, "C0DRT1", 0x03E000E7}}),
         "model=GS45 type=9 ch=1 mode=0 cl=10 ras=31 rp=9 rcd=9 ratio=1:2 r=2 max=533.34"},
    });
}

// The ratio factor depends on the reference clock. With 133 MHz a code of 16 gives 16 * 1.3334 =
// 21.3344, and with 100 MHz it gives 16. From Skylake on the step is half as large: 24 * 0.6667 =
// 16.0008, and 20 * 0.5 = 10. Gear 2 on Rocket Lake doubles the factor from 16 to 32 while cmul
// stays 16.
TEST(IntelMchbarReaders, ProcessorIntegratedControllers) {
    // An 8-byte register covers two neighbours, with the lower address in the low half. In
    // Haswell's 0x0000001000000010 the high half is the ratio 16 and bit 4 of the low half selects
    // 100 MHz. Its timing value ends in 0x8DCE, read as fields from bits 0, 5 and 10: 14, 14 and
    // 35. The clock code also shifts: Kaby Lake's 0x94 is 20 in the low seven bits, Ice Lake's
    // 0x480 is 32 from bit 2 up.
    RunCases({
        {"Clarkdale: CAS from the CL register", 0x0044, 2, {kBar48},
         Mchbar48({{0x260, "C0CKECTRL", 0x00100000}, {0x660, "C1CKECTRL", 0x00100000}, {0x111, "DCC", 0x00, 1},
                   {0x240, "C0CL", 0x06}, {0x265, "C0CYCTRKREFR", 0x1400, 2}, {0x25D, "C0CYCTRKRD", 24, 1},
                   {0x252, "C0CYCTRKACT", 0x000133FF}, {0x258, "C0CYCTRKRD", 0x00120000}, {0x220, "C0CYCTRKWR", 0},
                   {0x2C20, "DRAM ratio", 20}}),
         "type=9 ch=2 mode=1 cl=9 ras=24 rp=9 rfc=511 rcd=9 cr=1 ratio=4:20 r=5"},
        {"Clarkdale: CAS from the refresh register", 0x0040, 2, {kBar48},
         Mchbar48({{0x660, "C1CKECTRL", 0x00100000}, {0x665, "C1CYCTRKREFR", 0x0E00, 2}, {0x620, "C1CYCTRKWR", 0x10}}),
         "ch=1 cl=9 cr=2 ratio=4:0"},
        {"Sandy Bridge: channel 1 alone", 0x0100, 9, {kBar48},
         Mchbar48({{0x5004, "MAD_DIMM_CH0", 0}, {0x5008, "MAD_DIMM_CH1", 0x0F}, {0x4000, "TC_DBP_C0", 0x00050555},
                   {0x4400, "TC_DBP_C1", 0x001C0BBB}, {0x4404, "TC_RAP_C1", 0}, {0x5E04, "MC_BIOS_DATA", 8}}),
         "type=9 cap=1 ch=1 cl=11 rcd=11 rp=11 ras=28 cr=1 ratio=1:8 r=10.6672"},
        {"Sandy Bridge: both channels, 2T, no ECC", 0x0104, 9, {kBar48, {0xE6, 0x80}},
         Mchbar48({{0x5004, "MAD_DIMM_CH0", 0x10}, {0x5008, "MAD_DIMM_CH1", 0x10}, {0x4000, "TC_DBP_C0", 0x00050555},
                   {0x4004, "TC_RAP_C0", 0x80000000}}),
         "cap=0 ch=2 cl=5 rcd=5 rp=5 ras=5 cr=2 ratio=1:0 r=0"},
        {"Ivy Bridge: 100-MHz reference", 0x0154, 9, {kBar48},
         Mchbar48({{0x5004, "MAD_DIMM_CH0", 0x10}, {0x5E04, "MC_BIOS_DATA", 0x110}}), "ch=1 ratio=1:16 r=16"},
        {"Ivy Bridge: 133-MHz reference", 0x0150, 9, {kBar48}, Mchbar48({{0x5E04, "MC_BIOS_DATA", 0x010}}),
         "ch=1 ratio=1:16 r=21.3344"},
        {"Haswell: 100-MHz reference", 0x0C00, 6, {kBar48},
         Mchbar48({{0x5004, "MAD_DIMM_CH0/CH1", 0x0000000100000001ull, 8}, {0x4000, "TC_DBP/TC_RAP", 0x8000000000008DCEull, 8},
                   {0x4014, "TC_RDRD", 14}, {0x4298, "TC_RFTP", 0x01FF0000}, {0x5E00, "MC_BIOS_REQ/DATA", 0x0000001000000010ull, 8}}),
         "type=9 cap=1 ch=2 rcd=14 rp=14 ras=35 cr=2 cl=14 rfc=511 ratio=1:16 r=16"},
        {"Haswell-ULT: 133-MHz reference, channel 1", 0x0A04, 9, {kBar48},
         Mchbar48({{0x5004, "MAD_DIMM_CH0/CH1", 0x0000000100000000ull, 8}, {0x4414, "TC_RDRD", 11},
                   {0x5E00, "MC_BIOS_REQ/DATA", 0x0000001000000000ull, 8}}),
         "ch=1 cl=11 cr=1 ratio=1:16 r=21.3344"},
        {"Skylake: DDR4, channel 0", 0x1910, 7, {kBar48},
         Mchbar48({{0x500C, "MAD_DIMM_CH0/CH1", 0x00010001, 8}, {0x401C, "SC_GS_CFG", 0x04}, {0x4070, "TC_ODT", 16u << 16},
                   {0x4000, "TC_PRE", 0x2412, 8}, {0x423C, "TC_RFTP", 0x03FF0000}, {0x5918, "BIOS_DATA", 24}}),
         "type=10 ch=1 cr=2 cl=16 rcd=18 rp=18 ras=36 rfc=1023 ratio=1:24 r=16.0008"},
        {"Kaby Lake: DDR3, channel 1, 3T", 0x5910, 9, {kBar48},
         Mchbar48({{0x500C, "MAD_DIMM_CH0/CH1", 0x0000003F00000000ull, 8}, {0x401C, "SC_GS_CFG", 0x04},
                   {0x441C, "SC_GS_CFG", 0x09}, {0x5918, "BIOS_DATA", 0x94}}),
         "type=9 ch=1 cr=3 ratio=1:20 r=10"},
        {"Ice Lake: a failed channel test, all-ones registers", 0x8A12, 0, {kBar48},
         [] {
             // All three registers belong to channel 1, which is where the reader goes when the
             // channel test fails. Registers that read all ones count as no answer and leave cl
             // and cr at -1, while 0x1234 is decoded: its low byte 0x34 is 52, and 9 is what
             // remains from bit 9 up.
             Window w = Mchbar48({{0x4470, "TC_ODT", 0xFFFFFFFF}, {0x4400, "TC_PRE", 0x1234, 8}, {0x4488, "SC_GS_CFG", 0xFFFFFFFF}});
             // Ends the window before 0x500C and 0x5918, so those two reads fail while the timing
             // registers still answer.
             w.size = 0x5000;  // the channel test and the clock register lie beyond what answers
             return w;
         }(),
         "type=10 ch=-1 cl=-1 rcd=52 rp=52 ras=9 cr=-1 ratio="},
        {"Ice Lake: 100-MHz reference, 3T", 0x8A02, 0, {kBar48},
         Mchbar48({{0x500C, "MAD_DIMM_CH0/CH1", 0x7F, 8}, {0x4088, "SC_GS_CFG", 0x10}, {0x5918, "BIOS_DATA", 0x480}}),
         "ch=1 cr=3 ratio=1:32 r=16"},
        {"Rocket Lake: gear 2", 0x4C53, 1, {kBar48},
         Mchbar48({{0x500C, "MAD_DIMM_CH0/CH1", 0x0001000000010000ull, 8}, {0x5918, "BIOS_DATA", 0x480},
                   {0x5E04, "MC_BIOS_DATA", 0x10000}}),
         "type=10 ch=2 cmul=16 r=32 ratio=1:32"},
        {"Rocket Lake: gear 1", 0x4C43, 1, {kBar48},
         Mchbar48({{0x5918, "BIOS_DATA", 0x480}, {0x5E04, "MC_BIOS_DATA", 0}}), "cmul=16 r=16"},
        {"Alder Lake: DDR5", 0x4660, 2, {kBar48},
         Mchbar48({{0xD800, "MAD_INTER_CHANNEL", 0x01}, {0xE000, "TC_PRE/TC_ACT", 0x0147FC0000000028ull, 8},
                   {0xE070, "TC_ODT", 40u << 16}}),
         "type=11 rp=40 ras=511 rcd=40 cl=40 ch=-1 ratio="},
        {"Alder Lake: DDR4", 0x4601, 2, {kBar48}, Mchbar48({{0xD800, "MAD_INTER_CHANNEL", 0x03}}), "type=10"},
    });
}

// Tiger Lake has two memory controllers; the timings come from the last
// populated channel of controller 0.
TEST(IntelMchbarReaders, TigerLakeSelectsAmongFourChannels) {
    // The U and H parts use the same layout at different offsets, so one set of values serves
    // both. test1 and test0 are the registers that show the populated channels of controllers 1
    // and 0; controller 1 lies 0x10000 above controller 0.
    struct Layout {
        const char* what;
        int device;
        uint32_t test1, test0, cas, timing, rfc, rate;
    };
    const Layout layouts[] = {
        {"U", 0x9A14, 0x1500C, 0x500C, 0x4070, 0x4000, 0x423C, 0x4088},
        {"H", 0x9A36, 0x1D80C, 0xD80C, 0xE070, 0xE000, 0xE23C, 0xE088},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.what);
        // Each channel's registers lie 0x400 apart. This offset is added to the timing registers
        // but not to the two channel tests.
        const uint32_t selected = 0x400;  // controller 0, channel 1
        // All four channels are populated, so the reader has a choice to make. Channel 0 holds CAS
        // 9 and channel 1 holds 22, and the expected 22 proves which one was taken. In the high
        // half 0x5068 of the timing value, 52 starts at bit 1 (tRAS) and 40 at bit 9. The refresh
        // value 0x06000000 is 768 from bit 17 up.
        const std::vector<WindowReg> regs = {
            {l.test1, "MC1 MAD_DIMM_CH0/CH1", 0x0000000100000001ull, 8},
            {l.test0, "MC0 MAD_DIMM_CH0/CH1", 0x0040000000400000ull, 8},
            {l.cas, "MC0 CH0 TC_ODT", 9u << 16},
            {l.cas + selected, "MC0 CH1 TC_ODT", 22u << 16},
            {l.timing + selected, "MC0 CH1 TC_PRE/TC_ACT", 0x0000506800000028ull, 8},
            {l.rfc + selected, "MC0 CH1 TC_RFTP", 0x06000000},
            {l.rate + selected, "MC0 CH1 SC_GS_CFG", 0x18},
            {0x5918, "BIOS_DATA", 0xA0},
        };
        Board board(HostBridge(l.device, 1, {kBar48}), mctest::PciJson({Mchbar48(regs)}));
        ASSERT_TRUE(board.Ready());
        ASSERT_NE(board.Scan(), nullptr);
        // The clock code 0xA0 is 40 from bit 2 up, and 40 * 0.6667 = 26.668.
        const char* expected = "type=10 ch=4 cl=22 rp=40 rcd=40 ras=52 rfc=768 cr=1 ratio=1:40 r=26.668 uncore=-1";
        EXPECT_EQ(mctest::Fields(expected, *board.Record(), *board.Main(), nullptr), expected);
    }
    // Controller 1 alone: its channel 0, 64 register blocks up.
    const std::vector<WindowReg> regs = {
        {0x1D80C, "MC1 MAD_DIMM_CH0/CH1", 0x01, 8},
        {0xE070 + 0x10000, "MC1 CH0 TC_ODT", 18u << 16},
        {0xE088 + 0x10000, "MC1 CH0 SC_GS_CFG", 0x08},
    };
    Board board(HostBridge(0x9A36, 1, {kBar48}), mctest::PciJson({Mchbar48(regs)}));
    ASSERT_TRUE(board.Ready());
    ASSERT_NE(board.Scan(), nullptr);
    EXPECT_EQ(mctest::Fields("ch=1 cl=18 cr=2", *board.Record(), *board.Main(), nullptr), "ch=1 cl=18 cr=2");
    // Nothing populated: no channel and no timings.
    Board empty(HostBridge(0x9A04, 1, {kBar48}), mctest::PciJson({Mchbar48({})}));
    ASSERT_TRUE(empty.Ready());
    ASSERT_NE(empty.Scan(), nullptr);
    // The window answers here, so the count is a real 0 and the clock register's 0 becomes 1:0.
    // When reads fail, the count stays -1 instead.
    EXPECT_EQ(mctest::Fields("ch=0 cl=-1 ratio=1:0", *empty.Record(), *empty.Main(), nullptr), "ch=0 cl=-1 ratio=1:0");
}

// ---------------------------------------------------------------- enabling MCHBAR

struct EnableCase {
    // One way of entering the scan with the window closed, and what the reader may do about it.
    const char* what;
    int device;
    uint32_t reg, before;  // the enable register and its value on entry
    Window window;
    // Bits of the enable register that ignore writes, which plays a bit that firmware has locked.
    std::vector<mctest::FixedBits> fixed;
    int writes;            // to the enable register
    const char* expected;
};

TEST(IntelMchbarEnable, SwitchedOnForTheReadAndBackOff) {
    // One value serves several readers on purpose: 0x22 is 3:4 on the i945 but 3:5 on the P35.
    const WindowReg clock = {0xC00, "CLKCFG", 0x22};
    const WindowReg ranks = {0x260, "C0CKECTRL", 0x00100000};
    // The number of writes names the path. Two means the bit was set for the read and cleared
    // again, one means the bit did not stay set, so there was nothing to undo, and none means the
    // base was refused beforehand. After a refusal or a failed enable the P35 reader leaves
    // everything unset, but the GM965, i975X and Clarkdale readers still report the memory type,
    // which they know without the window.
    const std::vector<EnableCase> cases = {
        {"i915: DEVEN bit 28", 0x2580, 0x54, 0x00000000, Mchbar915({{0x108, "C0DRB0", 1, 1}, {0xC00, "CLKCFG", 0x21}}), {}, 2,
         "ch=1 ratio=1:1"},
        {"i945: MCHBAR enable in 0x44", 0x2770, 0x44, kBase, Mchbar44({clock}), {}, 2, "ratio=3:4 r=1.3333334"},
        {"P35: MCHBAR enable in 0x48", 0x29C0, 0x48, kBase, Mchbar48({clock, ranks}), {}, 2, "ch=1 ratio=3:5"},
        {"Clarkdale: put back too", 0x0044, 0x48, kBase, Mchbar48({ranks, {0x2C20, "DRAM ratio", 16}}), {}, 2,
         "type=9 ch=1 ratio=4:16 r=4"},
        {"P35: a bit that stays clear stops the reader", 0x29C0, 0x48, kBase, Mchbar48({clock, ranks}),
         {{"00:00.0", 0x48, 0x01}}, 1, "type=-1 ch=-1 ratio="},
        {"GM965: a bit that stays clear leaves DDR2 and the model", 0x2A00, 0x48, kBase, Mchbar48({clock, ranks}),
         {{"00:00.0", 0x48, 0x01}}, 1, "model=GL960/GM965/PM965 type=7 ch=-1 ratio="},
        // A BAR without a base would decode the controller over low memory
        // (0) or over the firmware (all ones): never switched on.
        {"P35: no base", 0x29C0, 0x48, 0x00000000, Mchbar48({clock, ranks}), {}, 0, "type=-1 ch=-1"},
        {"P35: base of all ones", 0x29C0, 0x48, 0xFFFFC000, Mchbar48({clock, ranks}), {}, 0, "type=-1 ch=-1"},
        {"i975X: 0x44 reads below 0x4000", 0x277C, 0x44, 0x00000000, Mchbar44({clock}), {}, 0, "type=7 ch=-1 ratio="},
        {"Clarkdale: no base", 0x0040, 0x48, 0x00000000, Mchbar48({ranks}), {}, 0, "type=9 ch=-1"},
    };
    for (const EnableCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Reg> config = {{c.reg, c.before, 4}};
        // On the i915 the enable register does not contain the base, so the base has to be
        // supplied separately.
        if (c.reg == 0x54) config.push_back({0x44, kBase, 4});
        Board board(HostBridge(c.device, 0, config), mctest::PciJson({c.window}, c.fixed));
        ASSERT_TRUE(board.Ready());
        ASSERT_NE(board.Scan(), nullptr);
        EXPECT_EQ(mctest::Fields(c.expected, *board.Record(), *board.Main(), nullptr), c.expected);
        char at[16];
        // Builds the board's own notation for a write, function and register in two hex digits,
        // such as 00:00.0@48.
        std::snprintf(at, sizeof at, "00:00.0@%02X", c.reg);
        const std::vector<std::string> writes(board.Writes());
        EXPECT_EQ(std::count(writes.begin(), writes.end(), std::string(at)), c.writes);
        // Together with the count above this proves that all writes went to the enable register.
        EXPECT_EQ(static_cast<int>(writes.size()), c.writes) << "no other register is written";
        // 0x44, 0x48 and 0x54 end as found.
        for (uint32_t reg : {0x44u, 0x48u, 0x54u}) {
            // Registers that the row did not set start at 0, so a stray write to one of the other
            // two registers is caught as well.
            uint32_t before = 0;
            for (const Reg& r : config)
                if (r.offset == reg) before = static_cast<uint32_t>(r.value);
            // Checked after both good and failed attempts, since a scan must not leave the window
            // open when it was found closed.
            EXPECT_EQ(board.Config("00:00.0", reg), before) << std::hex << reg;
        }
    }
}

// Without a window that answers, every read fails: the fields keep their
// presets, the channel count among them.
TEST(IntelMchbarEnable, FailedReadsKeepThePresets) {
    // One device for each of several reader generations, from Sandy Bridge to Rocket Lake.
    const int devices[] = {0x0100, 0x0154, 0x0C00, 0x1910, 0x8A12, 0x4C53};
    for (int device : devices) {
        SCOPED_TRACE(device);
        // The enable bit is set but no window is given, so the reader has nothing to switch on and
        // its reads fail. That is why no write is expected below.
        Board board(HostBridge(device, 0, {kBar48}));
        ASSERT_TRUE(board.Ready());
        ASSERT_NE(board.Scan(), nullptr);
        const CMemoryInfo& r = *board.Record();
        // The count must stay at -1 and not become 0 or 1, as a failed read says nothing about
        // which channels are populated.
        EXPECT_EQ(r.channels, -1);
        EXPECT_EQ(r.casLatency, -1.0f);
        EXPECT_EQ(r.rcd, -1);
        EXPECT_EQ(r.dramBusRatio, -1.0f);
        EXPECT_STREQ(r.ratioText, "");
        EXPECT_EQ(r.uncoreMultiplier, -1.0f);
        EXPECT_TRUE(board.Writes().empty());
    }
    // The controllers that count their channels from rank registers
    // (Clarkdale, P35, i915, i945) leave the count unknown too.
    for (int device : {0x0044, 0x29C0, 0x2580, 0x2770}) {
        SCOPED_TRACE(device);
        // With no registers given there is no base address either, so these readers cannot reach
        // the rank registers they count from.
        Board board(HostBridge(device, 0, {}));
        ASSERT_TRUE(board.Ready());
        ASSERT_NE(board.Scan(), nullptr);
        EXPECT_EQ(board.Record()->channels, -1);
    }
}

// ---------------------------------------------------------------- announced ranges

std::vector<std::string> QueriedRanges() {
    // Returns the ranges in the order they were announced, as hex address plus decimal length,
    // such as FED19004+16.
    std::vector<std::string> out;
    // Only the simulated memory records queries. With another kind the cast gives null and the
    // list stays empty.
    auto* memory = dynamic_cast<machine::sim::SimMchbarMemory*>(machine::Current().memory.get());
    if (!memory) return out;
    for (const auto& q : memory->TakeQueriedRanges()) {
        char text[48];
        std::snprintf(text, sizeof text, "%llX+%u", static_cast<unsigned long long>(q.address), q.length);
        out.push_back(text);
    }
    return out;
}

TEST(IntelMchbarRanges, IvyBridgeAndHaswellAnnounceWhatTheyRead) {
    struct Announce {
        const char* what;
        int device;
        std::vector<WindowReg> regs;
        std::vector<std::string> ranges;
    };
    // The addresses are the base plus the register offset: 0xFED14000 + 0x5004 is FED19004, and
    // 0x4000 or 0x4400 selects channel 0 or 1. The Ivy Bridge rows show that the second range
    // follows the populated channel, and Haswell takes channel 0 when both are populated. Its 1024
    // bytes span a whole channel block, which holds the timing registers up to 0x4298.
    const Announce cases[] = {
        {"Ivy Bridge, channel 1", 0x0154, {{0x5008, "MAD_DIMM_CH1", 0x10}}, {"FED19004+16", "FED18400+16", "FED19E00+16"}},
        {"Ivy Bridge, channel 0", 0x0150, {{0x5004, "MAD_DIMM_CH0", 0x10}}, {"FED19004+16", "FED18000+16", "FED19E00+16"}},
        {"Haswell, both channels", 0x0C04, {{0x5004, "MAD_DIMM_CH0/CH1", 0x0000000100000001ull, 8}},
         {"FED14000+8", "FED18000+1024", "FED19E00+16"}},
        {"Haswell, channel 1", 0x0D04, {{0x5004, "MAD_DIMM_CH0/CH1", 0x0000000100000000ull, 8}},
         {"FED14000+8", "FED18400+1024", "FED19E00+16"}},
        {"Sandy Bridge announces nothing", 0x0100, {{0x5004, "MAD_DIMM_CH0", 0x10}}, {}},
    };
    for (const Announce& c : cases) {
        SCOPED_TRACE(c.what);
        Board board(HostBridge(c.device, 0, {kBar48}), mctest::PciJson({Mchbar48(c.regs)}));
        ASSERT_TRUE(board.Ready());
        // The result is dropped on purpose: it takes away ranges recorded before the scan, so that
        // the comparison sees the scan's own.
        QueriedRanges();
        ASSERT_NE(board.Scan(), nullptr);
        // Compares whole lists, so the order and any extra range matter too.
        EXPECT_EQ(QueriedRanges(), c.ranges);
    }
}

// ---------------------------------------------------------------- real boards

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty string and no error, so the callers check for
    // that first.
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A Fujitsu notebook's mobile 965 (8086:2A00 rev 03, MCHBAR 0xFED14001,
// capability bits 12-10 = 1).
TEST(IntelMchbarBoards, FujitsuGM965) {
    const std::string dump = ReadFile(pcitest::DumpPath("tree-fujitsu-p8010"));
    // Stops here when the dump is missing, as a board without devices would fail later with a less
    // clear message.
    ASSERT_FALSE(dump.empty());
    {
        // Without a window only the failure rule's fields are known.
        Board board(dump);
        ASSERT_TRUE(board.Ready());
        ASSERT_NE(board.Scan(), nullptr);
        const char* expected = "model=GM965 step=C0 type=7 ch=-1 cl=-1 ratio= max=-1";
        EXPECT_EQ(mctest::Fields(expected, *board.Record(), *board.Main(), nullptr), expected);
        // The dump already has the enable bit set, so a read that fails must not lead the reader
        // to switch anything.
        EXPECT_TRUE(board.Writes().empty());
    }
    // FSB 800, DDR2-667 CL5-5-5-15 in both channels, interleaved.
    const Window window = Mchbar48({
        {0x0C00, "CLKCFG (FSB 800, DRAM 667)", 0x00000042},
        {0x0200, "DCC (dual channel interleaved)", 0x00000002},
        {0x1200, "C0DRB0-C0DRB1", 0x00400040},
        {0x1300, "C1DRB0-C1DRB1", 0x00400040},
        {0x121C, "C0DRT3 (CL 5)", 0x01000000},
        {0x1214, "C0DRT1 (tRAS 15, tRCD 5, tRP 5)", 0x01E00063},
    });
    // The same dump with a window added, so the differences from the first board come from the
    // window's registers alone.
    Board board(dump, mctest::PciJson({window}));
    ASSERT_TRUE(board.Ready());
    ASSERT_NE(board.Scan(), nullptr);
    // Traced from the registers: 0x01000000 holds 2 from bit 23 up, and 2 + 3 is CAS 5. In
    // 0x01E00063 the field from bit 21 is 15 (tRAS), while bits 7-5 and bits 2-0 both hold 3, and
    // 3 + 2 gives 5 for tRP and tRCD. An 800 bus runs at 200 MHz, and 333.34 / 200 is the ratio
    // 1.6666666.
    const char* expected = "model=GM965 step=C0 type=7 ch=2 mode=1 cl=5 ras=15 rp=5 rcd=5 ratio=3:5 r=1.6666666 max=333.34";
    EXPECT_EQ(mctest::Fields(expected, *board.Record(), *board.Main(), nullptr), expected);
    EXPECT_TRUE(board.Writes().empty()) << "the enable bit was set";
}

// Returns the first bridge with this device number, or null when there is none. It needs a scanned
// chipset, because the scan fills the list.
CNorthBridge* FindBridge(CChipsetInterface* chipset, int device) {
    CTListIterator<CNorthBridge> it(chipset->northBridges);
    for (CNorthBridge* b = it.First(); b; b = it.Next())
        if (b->GetDeviceID() == device) return b;
    return nullptr;
}

// An Asus board with a Core i7-900: the memory controller's registers are
// the uncore's PCI functions on bus 0xff, read as the processor's datasheet
// (volume 2) lays them out.
TEST(IntelMchbarBoards, AsusP6T6UncoreFunctions) {
    const std::string dump = ReadFile(pcitest::DumpPath("tree-asus-p6t6"));
    ASSERT_FALSE(dump.empty());
    // The second pass removes the usual source of CAS, so the same expected text shows that the
    // fallback register gives the same 9.
    for (bool casZeroed : {false, true}) {
        SCOPED_TRACE(casZeroed ? "0x70 zeroed: CAS from 0x9C" : "as dumped");
        Board board(dump);
        ASSERT_TRUE(board.Ready());
        // Has to happen between building the board and scanning it, or the scan would still see
        // the dumped value.
        if (casZeroed) board.SetConfig("ff:04.0", 0x70, 0);
        CChipsetInterface* chipset = board.Scan();
        ASSERT_NE(chipset, nullptr);
        // The fields of this generation are checked against the uncore's bridge on bus 0xff and
        // not against the board's main bridge.
        CNorthBridge* uncore = FindBridge(chipset, 0x2C1C);
        ASSERT_NE(uncore, nullptr);
        // ff:03.0 0x48 (three channels), ff:03.4 0x50 (DRAM ratio 8),
        // ff:04.0 0x70, 0x88, 0x8C, 0xB8 (CAS, tRCD/tRP/tRAS, tRFC, 2T),
        // ff:00.0 0xC0 (uncore ratio 16).
        const char* expected = "type=9 ch=3 ratio=2:8 r=4 cl=9 rcd=9 rp=9 ras=24 rfc=139 cr=2 uncore=16";
        // The ratio 2:8 means the DRAM code 8 over 2, which gives r=4. CAS is the one field whose
        // source changes between the two passes.
        EXPECT_EQ(mctest::Fields(expected, *board.Record(), *uncore, nullptr), expected);
        EXPECT_TRUE(board.Writes().empty());
    }
}

// This uncore device supplies the multiplier alone: 0x14 is 20, and the memory type remains
// unknown because no memory controller function is on the board.
TEST(IntelMchbarBoards, UncoreMultiplierOfThe2C61) {
    Board board(mctest::Function("ff:00.0", 0x8086, 0x2C61, 4, 6, 0, {{0xC0, 0x14}}));
    ASSERT_TRUE(board.Ready());
    ASSERT_NE(board.Scan(), nullptr);
    EXPECT_EQ(board.Record()->uncoreMultiplier, 20.0f);
    EXPECT_EQ(board.Record()->memoryType, -1);
}

// An Intel host bridge the table does not know (this VM's 8086:0D57) runs no
// reader and writes nothing.
TEST(IntelMchbarBoards, UnknownIntelHostBridgeIsLeftAlone) {
    // The window is open and holds a valid clock code, so the unset fields below show that no
    // reader ran, not that its reads failed.
    Board board(HostBridge(0x0D57, 1, {kBar48}), mctest::PciJson({Mchbar48({{0xC00, "CLKCFG", 0x22}})}));
    ASSERT_TRUE(board.Ready());
    QueriedRanges();
    ASSERT_NE(board.Scan(), nullptr);
    // An unknown device gets a name made from its number in hex.
    EXPECT_STREQ(board.Main()->model, "ID0D57");
    EXPECT_EQ(board.Record()->memoryType, -1);
    EXPECT_EQ(board.Record()->channels, -1);
    EXPECT_TRUE(board.Writes().empty());
    // Not even a query for an address range may reach the driver for an unknown bridge.
    EXPECT_TRUE(QueriedRanges().empty());
}

// ---------------------------------------------------------------- processor facts

// Processor 0 as the identification would give it: its brand string and its
// caches.
class StandInProcessor : public CProcessor {
public:
    // Fills in nothing but the brand string, as that is what the processor rules compare.
    explicit StandInProcessor(const char* brand) { FormatString(specification, sizeof specification, "%s", brand); }
};
// Installs one processor in the shared root object for as long as it lives. It must be created
// before the scan and outlive it.
struct StandInCPU {
    explicit StandInCPU(const char* brand) : cpu(0), processor(brand) {
        cpu.processorList->Add(&processor);
        cpu.packageCount = 1;
        ZARVOSDK::GetInstance()->cpuInterface = &cpu;
    }
    // Undoes the constructor so that later boards find no processor. The lists are emptied because
    // they point at objects they did not create, such as the processor member here.
    ~StandInCPU() {
        ZARVOSDK::GetInstance()->cpuInterface = nullptr;
        cpu.processorList->RemoveAll();
        processor.cacheList->RemoveAll();
    }
    CCPUInterface cpu;
    StandInProcessor processor;
};

// DDR3 needs both conditions, a processor that supports it and the mode bit in 0x224. The D525
// with 0x01 gives type 9 (DDR3), while the N450 with the same value and the D525 with 0x02 fall
// back to 7 (DDR2). The N570 row with 0x21 shows that bit 5 does not disturb the test of bit 0.
TEST(IntelProcessorRules, AtomHostBridgeIsDdr3OnlyWithTheProcessorsThatRunIt) {
    struct Rule {
        const char* brand;
        uint32_t r224;
        int type;
    };
    // Brand strings as the processors' identification leaves give them.
    const Rule rules[] = {
        {"Intel(R) Atom(TM) CPU D525   @ 1.80GHz", 0x01, 9},
        {"Intel(R) Atom(TM) CPU N450   @ 1.66GHz", 0x01, 7},
        {"Intel(R) Atom(TM) CPU D525   @ 1.80GHz", 0x02, 7},
        {"Intel(R) Atom(TM) CPU N570   @ 1.66GHz", 0x21, 9},
    };
    for (const Rule& r : rules) {
        SCOPED_TRACE(r.brand);
        Board board(HostBridge(0xA000, 2, {kBar48}),
                    mctest::PciJson({Mchbar48({{0xC00, "CLKCFG", 0x22}, {0x224, "DDR3 mode", r.r224}})}));
        ASSERT_TRUE(board.Ready());
        // Created after the board and before the scan, because the reader looks up processor 0
        // during the scan.
        StandInCPU cpu(r.brand);
        ASSERT_NE(board.Scan(), nullptr);
        EXPECT_EQ(board.Record()->memoryType, r.type);
        EXPECT_STREQ(board.Main()->model, "Atom Host Bridge");
    }
}

// The window value 0x8A has bit 7 set, and the expected 10 comes from the low bits 0x0A, so the
// upper bit must be masked off.
TEST(IntelProcessorRules, EdramMultiplierReachesTheLevel4Cache) {
    for (bool withEdram : {true, false}) {
        SCOPED_TRACE(withEdram);
        Board board(HostBridge(0x0D04, 8, {kBar48}), mctest::PciJson({Mchbar48({{0x5E08, "EDRAM_RATIO", 0x8A}})}));
        ASSERT_TRUE(board.Ready());
        StandInCPU cpu("Intel(R) Core(TM) i7-4750HQ CPU @ 2.00GHz");
        CCacheDescriptor level3, level4;
        // The level 3 cache is there as a decoy: a reader that picks the last or largest cache
        // without checking its level would write the multiplier into it when level 4 is missing.
        level3.level = 3, level3.type = 3, level3.size = 6144;
        level4.level = 4, level4.type = 3, level4.size = 131072;
        cpu.processor.cacheList->Add(&level3);
        if (withEdram) cpu.processor.cacheList->Add(&level4);
        ASSERT_NE(board.Scan(), nullptr);
        // Without the level 4 cache in the list its descriptor keeps the preset -1, and the level
        // 3 cache must stay untouched in both passes.
        EXPECT_EQ(level4.clockMultiplier, withEdram ? 10.0f : -1.0f);
        EXPECT_EQ(level3.clockMultiplier, -1.0f);
    }
}

}  // namespace
