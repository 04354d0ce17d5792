// The Intel memory-controller readers of the i430 to i875 chipsets: register
// images of the host bridge against the record fields they give, with each
// field's extreme codes, codes the chipsets do not define, and the hidden
// functions of the i852GM, i855GM and i865/i875.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sdk/chipset/chipset_interface.h"
#include "sdk/core/root.h"
#include "sdk/firmware/dmi_interface.h"
#include "tests/chipset/intel_mc_support.h"

namespace {

using mctest::Board;
using mctest::HostBridge;
using mctest::Reg;

// Checks how registers of Intel host bridges, from the i430 to the i875, turn into memory records:
// a test describes a board by a few configuration registers, scans it and compares the decoded
// fields with expected text. The chipset-family tests hand tables of such boards to one shared
// runner, while tests that need a memory window, a DMI record or further PCI functions build their
// boards themselves. The order is fixed: the board must be ready, then it is scanned, and its
// results are read after that. The board also keeps a list of configuration writes, which shows
// whether a reader changed a register and put it back.
struct Case {
    const char* what;
    int device, revision;
    std::vector<Reg> regs;  // host-bridge configuration registers
    // Space-separated key=value pairs. The same text goes into Fields and is compared with what
    // comes back, so a row checks just the keys it names. A value of -1, or nothing after the
    // equals sign, means the reader decoded no value. Memory types are numbers: 2 is RDRAM, 3 EDO,
    // 4 fast page, 5 SDRAM and 6 DDR.
    const char* expected;
};

// Gives each row a fresh board, so no register or decoded field carries over to the next row. A
// failed ASSERT leaves this function and skips the remaining rows; a failed EXPECT lets them run.
void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board(HostBridge(c.device, c.revision, c.regs));
        ASSERT_TRUE(board.Ready());
        ASSERT_NE(board.Scan(), nullptr);
        // Scan has to come first, since it fills the record. The external cache is passed along
        // for the cache= key that the i430 rows use.
        EXPECT_EQ(mctest::Fields(c.expected, *board.Record(), *board.Main(), board.Chipset()->GetExternalCache()),
                  c.expected);
        // Only the i865/i875 identification writes: it shows device 0:6.0.
        if (c.device != 0x2570 && c.device != 0x2578) {
            // Decoding plain host-bridge registers must not change them, so a single write by a
            // reader fails the row.
            EXPECT_TRUE(board.Writes().empty());
        }
    }
}

// The i430NX cache size sits in the top two bits of 0x52: 0xC1 (code 3) is 512 KB, 0x81 (code 2)
// is 256 KB and 0x41 (code 1) is unknown. The i430FX uses other codes for the same sizes: 0x40 is
// 256 KB and 0x80 is 512 KB. A decoder for one chipset must therefore not be reused for the other.
TEST(IntelEarlyReaders, I430Generation) {
    // Burst codes depend on the memory type, so the type has to be known first. On the i430FX,
    // 0x4F and 0x50 both hold 2 in bits 6-5 of register 0x58, yet the read burst is 333 for fast
    // page and 222 for EDO. The SDRAM row of the i430FX leaves the type at -1 and its timings with
    // it.
    RunCases({
        {"i430NX: 512 KB cache, bursts 444/333", 0x04A3, 0x11, {{0x52, 0xC1}, {0x57, 0x40}},
         "model=i430NX step=A1 type=4 cache=512 rb=444 wb=333 ratio=1:1 r=1 max=66.67"},
        {"i430NX: bursts 333/333, 256 KB", 0x04A3, 0x10, {{0x52, 0x81}, {0x57, 0xC0}}, "cache=256 rb=333 wb=333"},
        {"i430NX: burst code 2 undefined", 0x04A3, 0x10, {{0x52, 0x41}, {0x57, 0x80}}, "cache=-1 rb=-1 wb=-1"},
        {"i430LX: no cache when bit 0 is clear, no bursts", 0x04A3, 0x03, {{0x52, 0xC0}, {0x57, 0x00}},
         "model=i430LX step=A3 type=4 cache=-1 rb=-1 wb=-1"},
        {"i430HX: four empty rows read as fast page", 0x1250, 0, {{0x52, 0xC0}, {0x68, 0xFF}, {0x58, 0x60}},
         "type=4 cache=-1 rb=-1 wb=444 rcd=3 rp=3"},
        {"i430FX: fast page, fastest codes", 0x122D, 0, {{0x52, 0x40}, {0x68, 0x00}, {0x58, 0x4F}},
         "type=4 cache=256 rb=333 wb=333 rcd=2 rp=4"},
        {"i430FX: EDO in row 0", 0x122D, 0, {{0x52, 0x80}, {0x68, 0x01}, {0x58, 0x50}},
         "type=3 cache=512 rb=222 wb=222 rcd=3 rp=3"},
        {"i430FX: SDRAM rows leave the type", 0x122D, 0, {{0x68, 0x10}, {0x58, 0x4F}}, "type=-1 rb=-1 rcd=-1"},
        {"i430TX: SDRAM in row 5 beats EDO in row 0", 0x7100, 0, {{0x68, 0xEF}, {0x67, 0x31}, {0x54, 0x30}},
         "type=5 cl=2 rcd=2 rp=3 ras=5 rc=8"},
        {"i430TX: EDO, burst 322, tRP 4 tRCD 3", 0x7100, 0, {{0x68, 0xEF}, {0x67, 0x33}, {0x58, 0x6B}},
         "type=3 rb=322 wb=333 rp=4 rcd=3"},
        {"i430TX: fast page, code 0", 0x7100, 0, {{0x68, 0x00}, {0x67, 0x00}, {0x58, 0x18}},
         "type=4 rb=444 wb=-1 rp=3 rcd=4"},
        {"i430VX: SDRAM CL 3 with tRCD 2", 0x7030, 0, {{0x68, 0x20}, {0x54, 0x28}}, "type=5 cl=3 rcd=2 rp=3 ras=4 rc=7"},
        {"i430VX: fast page, burst 333", 0x7030, 0, {{0x68, 0x00}, {0x58, 0x47}}, "type=4 rb=333 wb=444 rcd=2 rp=4"},
    });
}

// The i440FX packs eight rows into 0x55, two bits each with row 0 lowest, and code 3 means an
// empty row. 0xFFFE leaves row 0 with code 2 (burst EDO), 0xFF7F leaves row 3 with code 1 (EDO),
// and 0x3FFF leaves row 7 with code 0 (fast page). 0xFFFF has no populated row, so the type stays
// -1.
TEST(IntelEarlyReaders, I440Generation) {
    // Bits 8-7 of 0x50 carry the ECC mode on both the i440LX and the i440BX, but code 2 differs:
    // 0x0100 gives an empty text on the LX, while 0x0140 is ECC on the BX.
    RunCases({
        {"i440FX: burst EDO, ECC on", 0x1237, 0, {{0x50, 0x60}, {0x55, 0xFFFE}, {0x54, 0x80}, {0x58, 0x0E}},
         "type=3 ecc=ECC ecce=1 eccr=1 rp=4 rb=333 wb=222 rcd=1 ratio=1:1 max=66.67"},
        {"i440FX: plain EDO in row 3", 0x1237, 0, {{0x50, 0x30}, {0x55, 0xFF7F}, {0x58, 0x24}},
         "type=3 ecc=ECC ecce=0 rb=222 wb=333 rcd=0"},
        {"i440FX: fast page in row 7, read code 3 undefined", 0x1237, 0, {{0x55, 0x3FFF}, {0x58, 0x3C}},
         "type=4 ecc=No-ECC rb=-1 wb=333 rcd=0 rp=3"},
        {"i440FX: every row empty", 0x1237, 0, {{0x50, 0x10}, {0x55, 0xFFFF}, {0x58, 0x3E}}, "type=-1 ecc=EC rb=-1 rcd=-1 rp=3"},
        {"i440LX: SDRAM, fastest timings, ECC", 0x7180, 0, {{0x50, 0x0180}, {0x55, 0x02}, {0x58, 0xE0}},
         "ecc=ECC ecce=0 eccr=1 type=5 rcd=2 cl=2 rp=2 ratio=1:1 max=66.67"},
        {"i440LX: EDO", 0x7180, 0, {{0x50, 0x40}, {0x55, 0x00}, {0x58, 0xE0}}, "ecc=No-ECC ecce=1 type=3 cl=-1"},
        {"i440LX: undefined ECC and row codes", 0x7180, 0, {{0x50, 0x0100}, {0x55, 0x01}}, "ecc= type=-1 cl=-1"},
        {"i440BX: SDRAM, idle 8", 0x7190, 3, {{0x50, 0x0140}, {0x57, 0x08}, {0x76, 0x07}, {0x78, 0x03}},
         "step=C1 ecc=ECC ecce=1 type=5 cl=2 rcd=2 rp=2 idle=8 ratio=1:1 max=100"},
        {"i440BX: idle disabled by bit 3", 0x7190, 2, {{0x57, 0x10}, {0x78, 0x0B}}, "step=B1 ecc=No-ECC type=5 cl=3 rcd=3 rp=3 idle=-1"},
        {"i440BX: idle 32, EDO", 0x7192, 0, {{0x57, 0x00}, {0x78, 0x07}}, "type=3 idle=32"},
        {"i440GX: type code 3 undefined, idle 0", 0x71A0, 0, {{0x50, 0x80}, {0x57, 0x18}, {0x78, 0x00}}, "ecc=EC type=-1 idle=0"},
    });
}

// One register bit can stand for different timings. With bit 4 of 0x53 clear, tRAS and tRC are 5
// and 7; with it set they are 6 and 8 on the i810E but 7 and 9 on the i815.
TEST(IntelEarlyReaders, I81xAndRdram) {
    // For the RDRAM chipsets r is four times the memory side of the ratio divided by the bus side:
    // 16:12 gives 4 * 12 / 16 = 3 and 12:12 gives 4. In the i840's 0xBE the low five bits are the
    // delay, so 0x9F is delay 31 with timing 9, and 0x45 is delay 5 with timing 7.
    RunCases({
        {"i810: slow codes", 0x7120, 3, {{0x53, 0x00}}, "step=A3 type=5 max=100 ras=5 rc=7 cl=3 rcd=3 rp=3"},
        {"i810E: fast codes", 0x7124, 3, {{0x53, 0x17}}, "type=5 ras=6 rc=8 cl=2 rcd=2 rp=2"},
        {"i815: memory at the bus clock", 0x1130, 2, {{0x50, 0x04}, {0x53, 0x10}},
         "step=A2 type=5 ecce=0 max=133.34 ratio=1:1 r=1 ras=7 rc=9 cl=3"},
        {"i815EM", 0x1130, 0x11, {{0x53, 0x07}}, "model=i815EM step=A1 ras=5 rc=7 cl=2 rcd=2 rp=2"},
        {"i840: 16:12, timing 9", 0x1A21, 0, {{0x50, 0x2800}, {0xBE, 0x9F}},
         "step=A0 type=2 ch=2 ratio=16:12 r=3 max=400 timing=9 delay=31"},
        {"i840: 12:9, undefined timing code", 0x1A21, 0, {{0x50, 0x0000}, {0xBE, 0xC0}}, "ratio=12:9 r=3 timing=-1 delay=0"},
        {"i840: 12:12, timing 7", 0x1A21, 0, {{0x50, 0x0800}, {0xBE, 0x45}}, "ratio=12:12 r=4 timing=7 delay=5"},
        {"i850E with ECC", 0x2530, 4, {{0xFE, 0x0200}, {0x50, 0x0900}, {0xBE, 0x40}},
         "model=i850E step=A3 type=2 ch=2 max=533.34 ratio=1:1 r=4 ecc=ECC ecce=1 eccr=1 timing=7"},
        {"i850 without ECC", 0x2530, 2, {{0xFE, 0x0000}, {0x50, 0x0000}}, "model=i850 max=400 ratio=4:3 r=3 ecc= ecce=0 eccr=1"},
        {"i860 keeps its maximum unknown", 0x2531, 4, {{0x50, 0x0180}}, "model=i860 max=-1 ecc= ecce=0 eccr=1"},
    });
}

// The fourth row repeats 0xC6 and 0x78 of the first and changes the memory type code in 0x7C to 2.
// Without a type the ratio, timings and maximum all stay unset, although their registers hold
// codes that are valid in the first row.
TEST(IntelEarlyReaders, I845FamilyAndServerDdr) {
    // The idle codes are shared but their place is not: code 3 means 16 in both 0x00030210 on the
    // i845E, where the field starts at bit 16, and 0x00018649 on the i845GE, where it starts at
    // bit 15. For the DDR and SDRAM chipsets here r is memory over bus, so 3:4 gives 1.3333334 and
    // 4:3 gives 0.75.
    RunCases({
        {"i845 DDR with ECC", 0x1A30, 3, {{0x7C, 0x00200001}, {0xC6, 0x0800}, {0x78, 0x00040405}},
         "model=i845D step=A3 type=6 ecc=ECC ecce=1 eccr=1 ratio=3:4 r=1.3333334 max=133.34 idle=64 ras=5 cl=2.5 rcd=2 rp=2"},
        {"i845 SDRAM", 0x1A30, 5, {{0x7C, 0x00000000}, {0xC6, 0x0000}, {0x78, 0x00010010}},
         "model=i845 type=5 ecce=0 ratio=1:1 r=1 idle=0 ras=7 cl=3 rcd=3 rp=3"},
        {"i845 SDRAM CL 2, undefined RAS", 0x1A30, 5, {{0x78, 0x00000620}}, "type=5 cl=2 ras=-1 idle=-1"},
        {"i845 without a memory type", 0x1A30, 3, {{0x7C, 0x00000002}, {0xC6, 0x0800}, {0x78, 0x00040405}},
         "model=i845 type=-1 ratio= cl=-1 ras=-1 max=-1"},
        {"i845E: 4:3", 0x1A30, 0x11, {{0x7C, 0x00000000}, {0xC6, 0x1000}, {0x78, 0x00030210}},
         "model=i845E step=E0 type=6 ratio=4:3 r=0.75 cl=2 idle=16 ras=6 max=133.34"},
        {"i845E: both clock bits", 0x1A30, 0x11, {{0xC6, 0x1800}, {0x78, 0x00000000}}, "ratio=1:1 r=1 cl=2.5 ras=7"},
        {"i845E: 3:4", 0x1A30, 0x11, {{0xC6, 0x0800}}, "ratio=3:4 r=1.3333334"},
        {"i845GE at 133 MHz", 0x2560, 2, {{0xE4, 0x40000000}, {0xE8, 0x21}, {0xC6, 0x1400}, {0x7C, 0x01}, {0x78, 0x00018649}},
         "model=i845GE step=B0 max=166.67 ratio=4:5 r=1.25 type=6 cl=1.5 ras=5 rcd=2 rp=3 idle=16"},
        {"i845G at 100 MHz, SDRAM", 0x2560, 1, {{0xC6, 0x0000}, {0x7C, 0x00}, {0x78, 0x00000020}},
         "model=i845G max=133.34 ratio=1:2 r=2 type=5 cl=3 ras=8 rcd=-1 rp=-1 idle=-1"},
        {"i845GL at 133 MHz, 4:3", 0x2560, 3, {{0xE4, 0x10000000}, {0xE8, 0x0E}, {0xC6, 0x1C00}, {0x7C, 0x01}, {0x78, 0x00008002}},
         "model=i845GL max=133.34 ratio=4:3 r=0.75 cl=2.5 rp=2 idle=0"},
        {"i845G: unknown key keeps the model", 0x2560, 0, {{0xE4, 0x70000000}, {0xC6, 0x0800}}, "model=i845G max=166.67 ratio=3:4"},
        {"E7500: dual channel ECC", 0x2540, 3, {{0x7C, 0x00600000}, {0x78, 0x00000626}},
         "step=A3 type=6 ratio=1:1 r=1 ecc=ECC ecce=1 eccr=1 ch=2 ras=-1 rcd=2 rp=3 cl=1.5 max=100"},
        {"E7501: single channel", 0x254C, 1, {{0x7C, 0x00000000}, {0x78, 0x00000001}},
         "step=A1 ch=1 ecce=0 ras=7 rcd=5 rp=2 cl=2.5 max=133.34"},
        {"E7205", 0x255D, 3, {{0x7C, 0x00100000}, {0x78, 0x00020212}}, "step=B0 ecc= eccr=1 ch=1 idle=8 ras=6 rcd=4 cl=2 max=133.34"},
        {"i855PM", 0x3340, 3, {{0x7C, 0x00200000}, {0xC6, 0x0400}, {0x78, 0x00000021}},
         "model=i855PM step=A3 type=6 ecc=ECC ecce=1 eccr=1 max=166.67 ratio=3:5 r=1.6666666 ras=7 cl=1.5 rcd=3 rp=2"},
        {"i855GM without ECC", 0x3340, 0x21, {{0xE4, 0x80000000}, {0xC6, 0x0800}, {0x78, 0x00000415}},
         "model=i855GM step=B1 ecc=No-ECC ecce=0 max=133.34 ratio=3:4 ras=5 cl=2 rcd=2"},
        {"i855PM: clock code 3 undefined", 0x3340, 3, {{0xC6, 0x0C00}}, "model=i855PM ratio= r=-1"},
    });
}

// The ratio needs both codes of 0xC6, the host code in bits 1-0 and the memory code in bits 11-10.
// Memory code 2 is 1:1 with host code 2 (0x0802) but 2:3 with host code 1 (0x0801). The last row
// keeps its maximum even though its pair of codes has no ratio.
TEST(IntelEarlyReaders, I865ClockCodes) {
    // Without device 0:6.0 only the host bridge's clock register decodes.
    RunCases({
        {"800 MHz bus, memory at the bus clock", 0x2570, 2, {{0xC6, 0x0802}}, "type=6 host=2 ratio=1:1 r=1 max=200 ch=-1 ras=-1"},
        {"400 MHz bus, 3:4", 0x2570, 2, {{0xC6, 0x0400}}, "host=0 ratio=3:4 r=1.3333334 max=133.34"},
        {"533 MHz bus, 2:3", 0x2578, 2, {{0xC6, 0x0801}}, "host=1 ratio=2:3 r=1.5 max=200"},
        {"800 MHz bus, 3:2", 0x2570, 2, {{0xC6, 0x0002}}, "host=2 ratio=3:2 r=0.6666667"},
        {"host code 3, undefined memory code", 0x2570, 2, {{0xC6, 0x0C03}}, "host=3 ratio= max=166.67"},
    });
}

// The i865/i875 timings come from the memory window of device 0:6.0, which
// the reader opens for the read by its memory-space enable and closes again.
TEST(IntelEarlyReaders, I875WindowOpenedForTheReadAndClosedAgain) {
    // The command register at 0x04 starts at 0, so the window at 0xFECF0000 is closed and the
    // reader has to open it before the timings can be read.
    const std::string dump = HostBridge(0x2578, 2, {{0xC6, 0x0802}, {0xF4, 0x02}}) +
                             mctest::Function("00:06.0", 0x8086, 0x257E, 2, 8, 0x80, {{0x04, 0x0000}, {0x10, 0xFECF0000}});
    mctest::Window window;
    window.function = "00:06.0";
    window.barRegister = 0x10;
    // Drops the low twelve bits of the base register, which matches the 4 KB size of the window.
    window.mask = 0xFFFFF000u;
    window.enableRegister = 0x04;
    window.enableBit = 1;
    window.size = 0x1000;
    // In 0x2AA bits 9-7 hold 5, which is tRAS, and bits 3-2 and 1-0 both hold 2, which are tRCD
    // and tRP.
    window.regs = {
        // DRT: tRAS 5 (code 5), CL 2.0, tRCD 2, tRP 2
        {0x60, "DRT", 0x000002AA},
        // DRC: ECC on (code 1), dual channel (code 1)
        {0x68, "DRC", 0x00240000},
    };
    Board board(dump, mctest::PciJson({window}));
    ASSERT_TRUE(board.Ready());
    ASSERT_NE(board.Scan(), nullptr);
    const std::string expected = "type=6 ras=5 cl=2 rcd=2 rp=2 ecc=ECC ecce=1 eccr=1 ch=2";
    EXPECT_EQ(mctest::Fields(expected, *board.Record(), *board.Main(), nullptr), expected);
    // The command register was written twice (set, then cleared) and ends
    // as found.
    const std::vector<std::string> writes(board.Writes());
    // Counts writes to this one register alone, because the identification may write others on
    // these chipsets.
    EXPECT_EQ(std::count(writes.begin(), writes.end(), std::string("00:06.0@04")), 2);
    // The count by itself would also accept two writes that leave the window open, so the final
    // value is checked as well.
    EXPECT_EQ(board.Config("00:06.0", 0x04, 2), 0u);
}

// With bit 2 of 0x50 clear the i815's memory does not simply follow the bus, and the ratio comes
// from the processor's bus clock. The rows sit on both sides of the limits: 98 against 99 MHz, and
// 130 against 131 MHz. A clock of 0 gives no ratio, just like a missing DMI interface.
TEST(IntelEarlyReaders, I815RatioFromTheProcessorRecordsBusClock) {
    struct Clock {
        float externalClock;  // MHz; < -1: no DMI interface at all
        const char* expected;
    };
    const Clock clocks[] = {
        {-2.0f, "ratio= r=-1"}, {0.0f, "ratio= r=-1"},          {98.0f, "ratio=2:3 r=1.5"},
        {99.0f, "ratio=1:1 r=1"}, {130.0f, "ratio=1:1 r=1"}, {131.0f, "ratio=4:3 r=0.75"},
    };
    for (const Clock& c : clocks) {
        SCOPED_TRACE(c.externalClock);
        Board board(HostBridge(0x1130, 0, {{0x50, 0x00}}));
        ASSERT_TRUE(board.Ready());
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        CDMIInterface* dmi = nullptr;
        // Tells the -2 row, which gets no DMI interface, from the 0 row, which gets one whose
        // processor reports no clock.
        if (c.externalClock > -1.5f) {
            dmi = new CDMIInterface;
            auto* processor = new CDMI_Processor;
            processor->externalClock = c.externalClock;
            dmi->structures->Add(processor);
            // Has to be in place before the scan, which looks the interface up through the root
            // object.
            root->dmiInterface = dmi;
        }
        ASSERT_NE(board.Scan(), nullptr);
        EXPECT_EQ(mctest::Fields(c.expected, *board.Record(), *board.Main(), nullptr), c.expected);
        // The root object is shared by all boards in the process, so it must let go of the
        // interface before that is deleted. In the -2 row both steps do nothing, as deleting a
        // null pointer is allowed.
        root->dmiInterface = nullptr;
        delete dmi;
    }
}

// The i852GM and i855GM keep their DRAM timings in function 1 and the clock
// in function 3; bit 2 of register 0x54 hides function 3's clock register,
// and the reader puts it back after the read.
TEST(IntelEarlyReaders, I852GMReadsItsFunctionsAndPutsRegister54Back) {
    struct Variant {
        const char* what;
        uint32_t r54;
        // Bits that keep their value whatever the reader writes.
        std::vector<mctest::FixedBits> fixed;
        const char* expected;
        int writes;
    };
    // The write count tells the paths apart. 0x44 has bit 2, which hides the clock, and bit 6,
    // which has to be set before the reader tries to show it: two writes clear bit 2 and restore
    // it. If bit 2 will not clear, one write is made and the ratio stays unknown. With 0x04 bit 6
    // is clear and nothing is written. Bit 0 hides the timings but leaves the clock readable.
    const Variant variants[] = {
        {"timings and clock", 0x00, {}, "model=i852GM max=133.34 type=6 ras=5 cl=2 rcd=2 rp=3 ratio=3:5 r=1.6666666", 0},
        {"timings hidden by bit 0", 0x01, {}, "ras=-1 cl=-1 ratio=3:5", 0},
        {"clock hidden, shown for the read", 0x44, {}, "ras=5 ratio=3:5", 2},
        {"clock hidden for good", 0x44, {{"00:00.0", 0x54, 0x04}}, "ras=5 ratio= r=-1", 1},
        {"clock hidden, bit 6 clear", 0x04, {}, "ras=5 ratio=", 0},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        // 0x60 of function 1 holds the timings and 0xC0 of function 3 the clock code. Both
        // functions are present in all rows, so a missing value comes from register 0x54 and not
        // from a missing function.
        const std::string dump = HostBridge(0x3580, 1, {{0x54, v.r54}}) +
                                 mctest::Function("00:00.1", 0x8086, 0x3584, 1, 8, 0x80, {{0x60, 0x00000629}}) +
                                 mctest::Function("00:00.3", 0x8086, 0x3585, 1, 8, 0x80, {{0xC0, 0x07}});
        Board board(dump, v.fixed.empty() ? "" : mctest::PciJson({}, v.fixed));
        ASSERT_TRUE(board.Ready());
        ASSERT_NE(board.Scan(), nullptr);
        EXPECT_EQ(mctest::Fields(v.expected, *board.Record(), *board.Main(), nullptr), v.expected);
        EXPECT_EQ(static_cast<int>(board.Writes().size()), v.writes);
        // Holds for all rows, including the one where the bit could not be cleared.
        EXPECT_EQ(board.Config("00:00.0", 0x54, 1), v.r54);
    }
}

// The host bridge has the same device number as the i852GM above. Function 3 has revision 2 here
// instead of 1, and that changes the model name.
TEST(IntelEarlyReaders, I852GMEByItsClockFunctionsRevision) {
    const std::string dump = HostBridge(0x3580, 1) + mctest::Function("00:00.3", 0x8086, 0x3585, 2, 8, 0x80, {{0xC0, 0x06}});
    Board board(dump);
    ASSERT_TRUE(board.Ready());
    ASSERT_NE(board.Scan(), nullptr);
    EXPECT_EQ(mctest::Fields("model=i852GME/PM max=166.67 ratio=4:5", *board.Record(), *board.Main(), nullptr),
              "model=i852GME/PM max=166.67 ratio=4:5");
}

}  // namespace
