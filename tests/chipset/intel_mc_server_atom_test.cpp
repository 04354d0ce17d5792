// The Intel memory-controller readers of server processors (the uncore's
// channel functions on a bus of their own, registers as the Xeon E5 v3 and
// Xeon Scalable datasheets, volume 2, lay them out), of the Atom
// systems-on-chip (message-bus registers of the Atom E3800 datasheet, the
// small MCHBAR of Apollo and Gemini Lake), of the FB-DIMM chipsets (the
// 5000-series memory controller at 0:16 and the AMB registers in the AMB
// window) and of the E7520 family (host-bridge registers alone).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/sim/chips_mchbar.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/intel_mc_readers.h"
#include "sdk/core/codes.h"
#include "sdk/core/iospace.h"
#include "sdk/core/root.h"
#include "tests/chipset/intel_mc_support.h"
#include "tests/chipset/pci_ids.h"
#include "tests/support/pci_machine.h"

namespace {

using mctest::Board;
using mctest::Function;
using mctest::Reg;

// Builds simulated machines out of text and checks what the chipset driver makes of them. Small
// helpers turn register values into a configuration-space dump and into JSON for the PCI, CPU and
// memory models; a Board takes these, has to report Ready, and is then scanned so that the driver
// identifies the chipset and fills its memory record. The table tests go through one runner or
// loop per family, which compares selected record fields with an expected text in which -1 or an
// empty ratio means that the reader set nothing. Other tests look at side effects: registers
// written, address ranges announced, and windows or register spaces kept across a Refresh.
std::string Hex(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "\"0x%llX\"", static_cast<unsigned long long>(v));
    return text;
}

// The expected text serves twice: it names the fields to render and holds the values to compare
// with. A test thus checks only the fields it lists, and a mismatch prints both lines in full.
// Record and Main are dereferenced here, so call this only after Scan has returned a chipset.
std::string Check(Board& board, const char* expected) {
    return mctest::Fields(expected, *board.Record(), *board.Main(), nullptr);
}

// The enhanced configuration window at 0x80000000, announced by 0:5.0 (its
// register 0x84 on Sandy and Ivy Bridge-E, 0x90 later); the empty window
// list makes the machine log what the driver is told before a read.
constexpr uint32_t kEcam = 0x80000000u;
// The address repeats kEcam as text, so the two have to change together.
const char* kServerPci = "{\"ecam_base\": \"0x80000000\", \"mchbar\": []}";

// The second argument is the dword at 0x108, whose bits 15:8 give the uncore bus on Sandy and Ivy
// Bridge-E: 0x7F00 puts the channel functions on bus 7f. The Haswell-E and later cases pass 0,
// because there the bus is found by looking for a marker device.
std::string Device5(uint32_t ecamRegister, uint32_t uncoreBusRegister) {
    return Function("00:05.0", 0x8086, 0x2F28, 2, 8, 0x80, {{ecamRegister, kEcam, 4}, {0x108, uncoreBusRegister, 4}});
}

// The position is written in hexadecimal, while the case names count devices in decimal: "7f:15.0"
// is device 21 function 0, "7f:1e.1" device 30 function 1.
std::string Uncore(const char* at, int device, std::vector<Reg> regs) {
    return Function(at, 0x8086, device, 2, 8, 0x80, regs);
}

// Returns a bare JSON member without outer braces, as the Board's third argument expects;
// AmbWindow returns its "memory" member in the same form.
std::string Msr(uint32_t index, uint64_t value) {
    return "\"cpu\": {\"msr\": {" + Hex(index) + ": " + Hex(value) + "}}";
}

// Takes the ranges logged so far, each as hexadecimal address plus decimal length, such as
// "80028108+8". With another memory model the list is empty, so a comparison fails instead of the
// cast being followed through a null pointer.
std::vector<std::string> QueriedRanges() {
    std::vector<std::string> out;
    auto* memory = dynamic_cast<machine::sim::SimMchbarMemory*>(machine::Current().memory.get());
    if (!memory) return out;
    for (const auto& q : memory->TakeQueriedRanges()) {
        char text[48];
        std::snprintf(text, sizeof text, "%llX+%u", static_cast<unsigned long long>(q.address), q.length);
        out.push_back(text);
    }
    return out;
}

// Haswell-E TCDBP (0x200): tCL 13:9, tRCD 4:0, tRP 31:27, tRAS 24:19.
constexpr uint32_t Tcdbp(uint32_t cl, uint32_t rcd, uint32_t rp, uint32_t ras) {
    // The values are not masked, so one too wide for its field spills into the next: tRCD, tCL,
    // tRP and tRAS have five, five, five and six bits here.
    return rp << 27 | ras << 19 | cl << 9 | rcd;
}
// Sandy Bridge-E TCDBP: tRP in 8:5.
constexpr uint32_t TcdbpSnb(uint32_t cl, uint32_t rcd, uint32_t rp, uint32_t ras) {
    // tRP has only four bits in this layout, so a value above 15 would run into the CAS field that
    // starts at bit 9.
    return ras << 19 | cl << 9 | rp << 5 | rcd;
}
// The presence bit of a DIMM differs by family: bit 14 counts in the Haswell-E and Broadwell-E
// registers, bit 15 in those of Skylake-X. The cases set the wrong one on purpose to show that it
// is ignored.
constexpr uint32_t kDimmPop14 = 1u << 14, kDimmPop15 = 1u << 15;

// The channel timing registers of a Haswell-E channel function.
std::vector<Reg> HaswellTimings() {
    // Some fields are plain clocks (tRFC 260) and some are codes. The command rate code 2 at bit
    // 30 gives cr=2, and the codes 2, 3, 1 and 2 in the last three registers come out as 6, 7, 5
    // and 6 in the auxiliary timings. The dword at 0x2A0 carries two of them, at bits 16 and 24.
    return {{0x200, Tcdbp(15, 15, 15, 36), 4},
            {0x204, 2u << 30, 4},        // TCRAP: 2T
            {0x208, 2u << 27, 4},        // TCRWP
            {0x214, 260u << 15, 4},      // TCRFTP: tRFC
            {0x290, 3u << 27, 4},        // TCOTHP2
            {0x2A0, 1u << 16 | 2u << 24, 4}};
}

// ---------------------------------------------------------------- real dump

// A Broadwell-E host bridge (8086:6F00 rev 01) whose dump has no uncore
// functions: the reader looks on bus 255 and finds nothing there.
TEST(IntelServerReaders, BroadwellEWithoutUncoreFunctions) {
    std::ifstream in(pcitest::DumpPath("cap-atomicops"));
    std::ostringstream dump;
    dump << in.rdbuf();
    // A file that cannot be opened leaves the text empty, so the test stops here with a clear
    // cause and not with a puzzling scan result.
    ASSERT_FALSE(dump.str().empty());
    Board board(dump.str());
    ASSERT_TRUE(board.Ready());
    ASSERT_NE(board.Scan(), nullptr);
    // The type and the capability are still known from the host bridge alone; zero channels and -1
    // timings show that nothing was taken from the empty bus.
    const char* expected = "model=Broadwell-E type=10 cap=1 ch=0 cl=-1 rcd=-1 rp=-1 ras=-1 cr=-1 rfc=-1 ratio= r=-1";
    EXPECT_EQ(Check(board, expected), expected);
    // An empty list proves that identifying the chipset changed no register.
    EXPECT_TRUE(board.Writes().empty());
}

// ---------------------------------------------------------------- uncore machines

struct ServerCase {
    // The text names the case in failure messages. The functions are dump fragments joined in the
    // order given, and the extra member is JSON such as the one from Msr, or empty for a CPU
    // without that register.
    const char* what;
    std::vector<std::string> functions;
    std::string more;
    const char* expected;
};

// A failed ASSERT returns from this function and leaves the remaining cases unrun, while a failed
// EXPECT only records the error. The Board lives for one iteration, so each case starts from a
// fresh machine.
void RunServerCases(const std::vector<ServerCase>& cases) {
    for (const ServerCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dump;
        for (const std::string& f : c.functions) dump += f;
        Board board(dump, kServerPci, c.more);
        ASSERT_TRUE(board.Ready());
        ASSERT_NE(board.Scan(), nullptr);
        EXPECT_EQ(Check(board, c.expected), c.expected);
        EXPECT_TRUE(board.Writes().empty());
    }
}

// The clock register 0x98 holds the multiplier in its low bits and, from Haswell-E on, a reference
// code above them. The value 0x0115 is multiplier 21 with code 1, giving 21 / 2 = 10.5; 0x0010 is
// 16 with code 0, giving 16 * 0.6667 = 10.6672. The factor is the rounded 0.6667 and not two
// thirds, which is why the expected numbers end in such odd digits. Code 2 leaves r at -1 and
// keeps the text 1:24.
TEST(IntelServerReaders, UncoreChannelsTimingsAndRatios) {
    const std::string snb = mctest::HostBridge(0x3C00, 7), ivb = mctest::HostBridge(0x0E00, 4),
                      hsw = mctest::HostBridge(0x2F00, 2), bdw = mctest::HostBridge(0x6F00, 1),
                      skx = mctest::HostBridge(0x2020, 4);
    // A register is given as offset, value and width in bytes. Bit 0 at 0x400 marks a Sandy or Ivy
    // Bridge-E channel function as present; several channels may carry it, and the timings come
    // from the last one found.
    const Reg present400 = {0x400, 0x1, 4};
    // In the case with six DIMMs, 13.2 and 16.2 add two each, 13.3 and 16.5 one each, and the sum
    // of 6 is cut to 4. The 0xFFFFFFFF at 16.5 has bit 14 set but is taken as no answer, otherwise
    // the sum would be 7. On Skylake-X the result counts channels, so 12.4 with only bit 14 set
    // adds nothing.
    RunServerCases({
        {"Sandy Bridge-E: functions 0 and 4 of device 16, the last one read",
         {snb, Device5(0x84, 0xFF00), Uncore("ff:10.0", 0x3CA0, {present400}),
          Uncore("ff:10.4", 0x3CB0, {present400, {0x200, TcdbpSnb(11, 11, 11, 28), 4}, {0x214, 208u << 15, 4}}),
          Uncore("ff:0a.1", 0x3C81, {{0x98, 12}})},
         "",
         "type=9 cap=1 ch=2 cl=11 rcd=11 rp=11 ras=28 cr=1 rfc=208 ratio=1:12 r=8.0004"},
        {"Sandy Bridge-E: CAS code 0x1F marks an untrained channel",
         {snb, Device5(0x84, 0xFF00), Uncore("ff:10.1", 0x3CA0, {present400, {0x200, TcdbpSnb(0x1F, 11, 11, 28), 4}})},
         "", "ch=1 cl=-1 rcd=-1 ras=-1 cr=-1 ratio="},
        {"Sandy Bridge-E: no channel function, no timings",
         {snb, Device5(0x84, 0xFF00), Uncore("ff:0a.1", 0x3C81, {{0x98, 12}})}, "", "ch=0 cl=-1 ratio="},
        {"Ivy Bridge-E: five channel functions are capped at four; device 30 read last",
         {ivb, Device5(0x84, 0x7F00), Uncore("7f:10.0", 0x0EA0, {present400}), Uncore("7f:10.1", 0x0EA0, {present400}),
          Uncore("7f:10.4", 0x0EA0, {present400}), Uncore("7f:1e.1", 0x0EA0, {present400}),
          Uncore("7f:1e.4", 0x0EA0, {present400, {0x200, TcdbpSnb(13, 13, 13, 32), 4}, {0x204, 3u << 30, 4}}),
          Uncore("7f:0a.1", 0x0EC9, {{0x98, 0xE}})},
         Msr(0x621, 0x1E), "cap=1 type=9 ch=4 cl=13 rcd=13 rp=13 ras=32 cr=3 ratio=1:14 r=9.3338 uncore=30"},
        {"Haswell-E: six DIMMs give four channels; 20.3 then 21.2 select 21:0",
         {hsw, Device5(0x90, 0),
          Uncore("7f:13.0", 0x2FA8, {}),
          Uncore("7f:13.2", 0x2FAA, {{0x80, kDimmPop14 | 0x5, 4}, {0x84, kDimmPop14 | 0x5, 4}}),
          Uncore("7f:13.3", 0x2FAB, {{0x80, kDimmPop14 | 0x5, 4}, {0x88, 0x5, 4}}),
          Uncore("7f:16.2", 0x2FD2, {{0x80, kDimmPop14 | 0x5, 4}, {0x84, kDimmPop14 | 0x5, 4}}),
          Uncore("7f:16.5", 0x2FD5, {{0x88, kDimmPop14 | 0x5, 4}, {0x84, 0xFFFFFFFF, 4}}),
          Uncore("7f:14.3", 0x2FB3, {{0x8C, 0x10, 4}}), Uncore("7f:15.2", 0x2FBE, {{0x8C, 0x10, 4}}),
          Uncore("7f:15.0", 0x2FB8, HaswellTimings()),
          Uncore("7f:1e.1", 0x2F99, {{0x98, 0x0115, 4}})},
         Msr(0x621, 0x1F),
         "model=Haswell-E type=10 cap=1 ch=4 cl=15 rcd=15 rp=15 ras=36 cr=2 rfc=260 ratio=1:21 r=10.5 uncore=31"},
        {"Broadwell-E: the first marker without DIMMs is passed over; 133-MHz reference",
         {bdw, Device5(0x90, 0), Uncore("3f:13.0", 0x6FA8, {}), Uncore("7f:13.0", 0x6FA8, {}),
          Uncore("7f:13.4", 0x6FAC, {{0x80, kDimmPop14 | 0x5, 4}}),
          Uncore("7f:14.0", 0x6FB0, HaswellTimings()),
          Uncore("7f:1e.1", 0x6F99, {{0x98, 0x0010, 4}})},
         "", "model=Broadwell-E ch=1 cl=15 rcd=15 ras=36 cr=2 ratio=1:16 r=10.6672"},
        {"Broadwell-E: another reference code gives only the text",
         {bdw, Device5(0x90, 0), Uncore("7f:13.0", 0x6FA8, {}), Uncore("7f:13.2", 0x6FAA, {{0x80, kDimmPop14, 4}}),
          Uncore("7f:1e.1", 0x6F99, {{0x98, 0x0218, 4}})},
         "", "ch=1 ratio=1:24 r=-1"},
        {"Skylake-X: two channels with DIMMs, channel device 12.6 chosen last",
         {skx, Device5(0x90, 0), Uncore("16:0a.0", 0x2040, {{0x80, kDimmPop15, 4}}),
          Uncore("16:0a.3", 0x2043, {{0x8C, 0x10, 4}}), Uncore("16:0c.0", 0x2040, {{0x84, kDimmPop15 | 0x5, 4}}),
          Uncore("16:0c.4", 0x2044, {{0x80, kDimmPop14, 4}}),
          Uncore("16:0c.7", 0x2047, {{0x8C, 0x10, 4}}), Uncore("16:0c.6", 0x2046, HaswellTimings()),
          Uncore("16:1e.0", 0x2080, {{0x0E, 0x80}}), Uncore("16:1e.1", 0x2081, {{0x98, 0x0124, 4}})},
         Msr(0x621, 0x18), "model=Skylake-X type=10 ch=2 cl=15 rp=15 rfc=260 cr=2 ratio=1:36 r=18 uncore=24"},
        {"Skylake-X without 8086:2040 keeps bus 100",
         {skx, Device5(0x90, 0), Uncore("64:0b.7", 0x2047, {{0x8C, 0x10, 4}}), Uncore("64:0b.6", 0x2046, HaswellTimings())},
         "", "type=10 ch=0 cl=15 rcd=15 ras=36 rfc=260 ratio="},
    });
}

// The auxiliary timings of the Haswell-E layout (each register + 4).
TEST(IntelServerReaders, HaswellEAuxiliaryTimings) {
    Board board(mctest::HostBridge(0x2F00, 2) + Device5(0x90, 0) + Uncore("ff:14.0", 0x2FB0, HaswellTimings()), kServerPci);
    ASSERT_TRUE(board.Ready());
    ASSERT_NE(board.Scan(), nullptr);
    // The codes 2, 1, 3 and 2 set in HaswellTimings lead to the four numbers below. The reference
    // stays valid only as long as the Board.
    const CMemoryInfo& r = *board.Record();
    EXPECT_EQ(r.auxTiming1, 6);
    EXPECT_EQ(r.auxTiming2, 5);
    EXPECT_EQ(r.auxTiming3, 7);
    EXPECT_EQ(r.auxTiming4, 6);
    EXPECT_EQ(r.channels, 0) << "no marker device: bus 255, no DIMMs counted";
}

TEST(IntelServerReaders, CountingRoutines) {
    // The Haswell-E count is per DIMM: 13.2 gives one (its second register has only bit 15) and
    // 16.5 one, so 2. The Skylake-X count is per channel: 0d.0 has two DIMMs but counts once, and
    // with 0a.4 the result is 2.
    std::string dump = mctest::HostBridge(0x0D57, 1) + Uncore("7f:13.2", 0x2FAA, {{0x80, kDimmPop14, 4}, {0x84, kDimmPop15, 4}}) +
                       Uncore("7f:16.5", 0x2FD5, {{0x88, kDimmPop14 | kDimmPop15, 4}}) +
                       Uncore("7f:13.0", 0x2FA8, {{0x80, kDimmPop14, 4}}) +  // function 0 is no channel
                       Uncore("16:0a.4", 0x2044, {{0x88, kDimmPop15, 4}}) + Uncore("16:0d.0", 0x2040, {{0x80, kDimmPop15, 4}, {0x84, kDimmPop15, 4}}) +
                       Uncore("16:0b.4", 0x2044, {{0x80, kDimmPop15, 4}});  // not a channel function
    // No Scan is needed, since the counting routines take the bus number as an argument and are
    // called directly.
    Board board(dump);
    ASSERT_TRUE(board.Ready());
    EXPECT_EQ(CountHaswellEDIMMs(0x7F), 2);
    EXPECT_EQ(CountSkylakeXChannels(0x16), 2);
    // A bus without functions has to count as 0, since reads of absent devices give all ones,
    // which would otherwise look like populated slots.
    EXPECT_EQ(CountHaswellEDIMMs(0x3F), 0);
    EXPECT_EQ(CountSkylakeXChannels(0x7F), 0) << "devices 19 and 22 hold no Skylake-X channel";
}

// Pins the exact list of announced ranges and its order, so a probe added, dropped or moved in the
// reader shows up here.
TEST(IntelServerReaders, IvyBridgeEAnnouncesWhatItReads) {
    Board board(mctest::HostBridge(0x0E00, 4) + Device5(0x84, 0xFE00) + Uncore("fe:1e.5", 0x0EA0, {{0x400, 1, 4}}), kServerPci);
    ASSERT_TRUE(board.Ready());
    // Throws away whatever was logged while the Board was set up, so that the list compared below
    // begins with the scan.
    QueriedRanges();
    ASSERT_NE(board.Scan(), nullptr);
    // This is 0:5.0 register 0x108, the source of the bus number: 5 << 15 is 0x28000, plus 0x108.
    std::vector<std::string> expected = {"80028108+8"};
    // The probes go through device 16 completely before device 30, and none is skipped even though
    // only 1e.5 is present.
    for (uint32_t device : {16u, 30u})
        for (uint32_t function : {0u, 1u, 4u, 5u}) {
            char text[32];
            // An address in the window is bus << 20, device << 15, function << 12 and the register
            // offset. For 10.0 on bus FE this gives 0x80000000 + 0xFE80400 = 0x8FE80400.
            std::snprintf(text, sizeof text, "%X+8", kEcam + (0xFEu << 20 | device << 15 | function << 12 | 0x400));
            expected.push_back(text);
        }
    expected.push_back("8FEF5200+32");  // the chosen channel's timings, 1e.5
    expected.push_back("8FE51098+8");   // the clock register, 0a.1
    EXPECT_EQ(QueriedRanges(), expected);
}

// ---------------------------------------------------------------- Atom

struct Message {
    // The dword has the opcode in bits 31:24, the port in 23:16 and the register in 15:8, so
    // 0x10040600 is opcode 0x10, port 4, register 6.
    uint32_t command;
    const char* name;
    uint32_t value;
};

std::string MessageBus(const std::vector<Message>& answers) {
    // The register names the command stands for stay in the test's table;
    // the model keys the answers by the command dword alone.
    std::string j = "{\"index_data\": [{\"function\": \"00:00.0\", \"index\": \"0xD0\", \"data\": \"0xD4\", \"values\": {";
    // The name of a message is not written out. With no answers the value table stays empty but
    // the index and data pair still exists, which the test of the index register relies on.
    for (size_t i = 0; i < answers.size(); ++i)
        j += std::string(i ? ", " : "") + Hex(answers[i].command) + ": " + Hex(answers[i].value);
    return j + "}}]}";
}

struct AtomCase {
    const char* what;
    int device;
    std::vector<Message> answers;
    std::string more;
    const char* expected;
};

// Unlike the server runner this one does not demand an empty write list, because sending a message
// means writing its command to register 0xD0.
void RunAtomCases(const std::vector<AtomCase>& cases) {
    for (const AtomCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The index register starts with a recognisable value in place of 0, so that a reader that
        // restores it can be told from one that does not.
        Board board(mctest::HostBridge(c.device, 0x0C, {{0xD0, 0x12345678, 4}}), MessageBus(c.answers), c.more);
        ASSERT_TRUE(board.Ready());
        ASSERT_NE(board.Scan(), nullptr);
        EXPECT_EQ(Check(board, c.expected), c.expected);
    }
}

// Bay Trail DTR0 (port 1 register 1): tCL 15:12, tRCD 11:8, tRP 7:4,
// DRAM frequency 2:0; DTR1 (register 2): tRAS 23:20, command rate 5:4.
constexpr uint32_t BayTrailDtr0(uint32_t cl, uint32_t rcd, uint32_t rp, uint32_t freq) {
    // These are codes and not clocks: 6 reads as 11 clocks and 4 as 9, so the reader adds 5.
    return cl << 12 | rcd << 8 | rp << 4 | freq;
}

// The bus clock code comes from MSR 0xCD and the DRAM code from the message bus. A ratio text a:b
// goes with r = b / a, so 10:48 is 4.8 and 7:32 is 4.571429; the text is not reduced. For the same
// pair of codes Braswell gives twice the Bay Trail value, such as 9.6 against 4.8. A code outside
// either table leaves both fields unset.
TEST(IntelAtomReaders, BayTrailAndBraswellClockTables) {
    struct Corner {
        int device;
        uint32_t busCode, dramCode;
        const char* expected;
    };
    const Corner corners[] = {
        {0x0F00, 0, 0, "ratio=10:48 r=4.8"},      {0x0F01, 0, 3, "ratio=10:96 r=9.6"},
        {0x0F02, 4, 0, "ratio=1:5 r=5"},           {0x0F03, 4, 3, "ratio=1:10 r=10"},
        {0x0F00, 1, 3, "ratio=1:8 r=8"},           {0x0F00, 3, 1, "ratio=7:32 r=4.571429"},
        {0x0F00, 5, 0, "ratio= r=-1"},             {0x0F00, 2, 4, "ratio= r=-1"},
        {0x2280, 0, 0, "ratio=5:48 r=9.6"},        {0x2280, 0, 3, "ratio=5:96 r=19.2"},
        {0x2280, 4, 0, "ratio=1:10 r=10"},         {0x2280, 4, 3, "ratio=1:20 r=20"},
        {0x2280, 3, 1, "ratio=7:64 r=9.142858"},   {0x2280, 6, 1, "ratio= r=-1"},
    };
    for (const Corner& c : corners) {
        // The device id appears in decimal here, so 0x0F00 is printed as 3840.
        SCOPED_TRACE(std::to_string(c.device) + " bus " + std::to_string(c.busCode) + " DRAM " + std::to_string(c.dramCode));
        const bool braswell = c.device == 0x2280;
        // Bay Trail carries the DRAM code in the low bits of DTR0, Braswell in DTR2 from bit 20
        // up. The Braswell DTR0 is answered with 0 so that a reader looking in the wrong register
        // would find code 0.
        std::vector<Message> answers = {{0x10010100, "DTR0", braswell ? 0u : BayTrailDtr0(1, 1, 1, c.dramCode)}};
        if (braswell) answers.push_back({0x10010300, "DTR2", c.dramCode << 20});
        // Bit 8 is set beside the bus code to show that the reader masks the MSR: the expected
        // ratios follow the low bits alone.
        RunAtomCases({{"", c.device, answers, Msr(0xCD, 0x100 | c.busCode), c.expected}});
    }
}

TEST(IntelAtomReaders, MessageBusTimings) {
    // The offsets added to the codes differ by reader. The 08C0 adds 5 to CAS and 3 to tRCD and
    // tRP, so an all-zero DRP gives 5, 3 and 3. The 0BF2 adds 5 to all three, so codes 2, 1 and 3
    // give 7, 6 and 8, and its tRAS code 5 gives 19. Braswell moves the DTR0 and DTR1 timing
    // fields up to other bits than Bay Trail but ends at the same clocks.
    RunAtomCases({
        {"Bay Trail: two channels, CL11-11-11-28 2T", 0x0F00,
         {{0x10040600, "port 4 register 6", 1u << 28}, {0x10010100, "DTR0", BayTrailDtr0(6, 6, 6, 2)},
          {0x10010200, "DTR1", 14u << 20 | 1u << 4}},
         Msr(0xCD, 2), "type=9 ch=2 cl=11 rcd=11 rp=11 ras=28 cr=2 ratio=1:5 r=5"},
        {"Bay Trail: without the MSR no ratio; unanswered messages set nothing", 0x0F00,
         {{0x10010100, "DTR0", BayTrailDtr0(4, 4, 4, 1)}}, "", "type=9 ch=1 cl=9 rcd=9 rp=9 ras=-1 cr=-1 ratio= r=-1"},
        {"Braswell without the MSR: timings, no ratio", 0x2280,
         {{0x10010100, "DTR0", 6u << 13 | 6u << 8 | 6u << 3}, {0x10010300, "DTR2", 3u << 20}, {0x10010200, "DTR1", 14u << 21 | 2u << 4}},
         "", "type=9 cl=11 rcd=11 rp=11 ras=28 cr=3 ratio= r=-1"},
        {"Atom 08C0: CL6, 1:4", 0x08C0, {{0x10010100, "DRP", 1u << 13 | 2u << 8 | 3u << 4 | 2}}, "",
         "type=9 cl=6 rcd=5 rp=6 ratio=1:4 r=4"},
        {"Atom 08C0: 3:10", 0x08C0, {{0x10010100, "DRP", 0}}, "", "cl=5 rcd=3 rp=3 ratio=3:10 r=3.333333"},
        {"Atom 0BF2: codes 3, DDR3 1:6", 0x0BF2,
         {{0x10010100, "DRP", 2u << 12 | 1u << 8 | 3u << 4 | 3}, {0x10010200, "DRFC", 5u << 20}}, "",
         "type=9 cl=7 rcd=6 rp=8 ratio=1:6 r=6 ras=19"},
        {"Atom 0BF5: code 0, DRFC unanswered", 0x0BF5, {{0x10010100, "DRP", 0}}, "", "cl=5 ratio=1:3 r=3 ras=-1"},
    });
}

// The two readers that talk to 0:0.0 directly: the 08C0 leaves its command
// in the index register, the 0BF2 gives the firmware's value back.
TEST(IntelAtomReaders, IndexRegisterLeftOrRestored) {
    for (int device : {0x08C0, 0x0BF2, 0x0F00}) {
        SCOPED_TRACE(device);
        Board board(mctest::HostBridge(device, 0, {{0xD0, 0x12345678, 4}}), MessageBus({}));
        ASSERT_TRUE(board.Ready());
        ASSERT_NE(board.Scan(), nullptr);
        // For Bay Trail the value left behind is the command of DTR1, the last message it sends,
        // so this line also fixes the order of its messages.
        const uint32_t expected = device == 0x0BF2 ? 0x12345678u : device == 0x08C0 ? 0x10010100u : 0x10010200u;
        EXPECT_EQ(board.Config("00:00.0", 0xD0), expected);
    }
}

// Only the count is wanted, so no list is passed to be filled.
int SidebandSpaces() { return ZARVOSDK::GetInstance()->CollectRegisterSpaces(REGSPACE_SIDEBAND, nullptr); }

TEST(IntelAtomReaders, US15WReusesItsSidebandSpace) {
    // The command has opcode 0xD0 and not the 0x10 of the other Atoms. Each timing is its code
    // plus 3: CAS code 2 gives 5, tRCD code 1 gives 4 and tRP code 3 gives 6.
    Board board(mctest::HostBridge(0x8100, 7), MessageBus({{0xD0010100, "DRAM timing", 2u << 4 | 1u << 2 | 3}}));
    ASSERT_TRUE(board.Ready());
    ASSERT_NE(board.Scan(), nullptr);
    const char* expected = "model=US15W type=-1 cl=5 rcd=4 rp=6";
    EXPECT_EQ(Check(board, expected), expected);
    EXPECT_EQ(SidebandSpaces(), 1);
    // Refresh identifies the chipset again on the same machine; a reader that created its space
    // without looking for an existing one would raise the count to 2.
    ASSERT_EQ(board.Chipset()->Refresh(), 1);
    EXPECT_EQ(SidebandSpaces(), 1) << "the second identification found the first one's space";
    EXPECT_EQ(board.Record()->casLatency, 5.0f);
}

TEST(IntelAtomReaders, ApolloAndGeminiLakeWindows) {
    using mctest::WindowReg;
    auto window = [](std::vector<WindowReg> regs) {
        mctest::Window w;
        w.regs = std::move(regs);
        return w;
    };
    struct Case {
        const char* what;
        int device;
        std::vector<WindowReg> regs;
        const char* expected;
    };
    // Channel blocks lie 0x200 apart, and the first whose leading dword is neither 0 nor all ones
    // supplies the timings, so the value at 0x1608 must not be used. The DRAM multiplier gives r
    // as two thirds of it: 24 gives 16 and 25 gives 16.666666, where the text drops the fraction
    // and stays 1:16. On Gemini Lake only the type and the ratio are expected, although 0x1008
    // holds a number.
    const Case cases[] = {
        {"Apollo Lake: channels at 0x1000 and 0x1200 read 0, 0x1400 answers", 0x5AF0,
         {{0x1000, "channel 0", 0}, {0x1200, "channel 1", 0}, {0x1400, "channel 2", 0x1},
          {0x1408, "tRP/tRCD", 11u << 6 | 12}, {0x1414, "command rate", 2u << 11}, {0x1424, "tRAS", 28},
          {0x1608, "channel 3 tRP/tRCD", 0x3F}, {0x7114, "DRAM multiplier", 24}},
         "type=-1 rp=12 rcd=11 ras=28 cr=2 ratio=1:16 r=16"},
        {"Apollo Lake: no channel answers, multiplier 25", 0x5AF0, {{0x1000, "channel 0", 0xFFFFFFFF}, {0x7114, "DRAM multiplier", 25}},
         "rp=-1 rcd=-1 ratio=1:16 r=16.666666"},
        {"Gemini Lake: DDR4, multiplier 36", 0x31F0, {{0x1000, "channel 0", 1}, {0x1008, "tRP", 9}, {0x7114, "DRAM multiplier", 36}},
         "type=10 rp=-1 ratio=1:24 r=24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Bit 0 of the base register at 0x48 is the enable bit of the window, the rest its
        // address.
        Board board(mctest::HostBridge(c.device, 0x0B, {{0x48, 0xFED10001u, 4}}), mctest::PciJson({window(c.regs)}));
        ASSERT_TRUE(board.Ready());
        ASSERT_NE(board.Scan(), nullptr);
        EXPECT_EQ(Check(board, c.expected), c.expected);
        EXPECT_TRUE(board.Writes().empty());
    }
}

// ---------------------------------------------------------------- FB-DIMM

constexpr uint32_t kAmbase = 0xFE000000u;

// The memory controller at 0:16: function 0 holds AMBASE (0x48, 0x4C), the
// enable (0x50) and the channel and DIMM counts (0x56); function 1 the
// clock ratio code (0x56).
std::string FbdimmBridge(int device, const std::vector<Reg>& f0, uint32_t ratioCode) {
    // All functions needed by the reader are in one dump; the ratio code is kept in function 1 so
    // that it can be read even when function 0 reports the controller as off.
    return mctest::HostBridge(device, 0x20) + Function("00:10.0", 0x8086, 0x25F0, 0x20, 6, 0, f0) +
           Function("00:10.1", 0x8086, 0x25F0, 0x20, 6, 0, {{0x56, ratioCode, 2}});
}
std::vector<Reg> Controller(uint32_t channels, uint32_t dimms, uint32_t enabled = 1, uint32_t base = kAmbase | 0x1) {
    // The word at 0x56 has the channels in its low byte and the DIMMs per channel in the high
    // byte. The low bits of the base are not part of the address: the default sets bit 0 and the
    // window still has to open at kAmbase, and 0x1FFFF counts as a base of 0.
    return {{0x48, base, 4}, {0x4C, 0, 4}, {0x50, enabled, 4}, {0x56, dimms << 8 | channels, 2}};
}

// AMBs in the window: the id dword at the AMB's offset and its two timing
// dwords at +0x378 and +0x37C; slots not listed are not decoded at all.
struct Amb {
    // An offset is channel * 0x8000 + DIMM * 0x800, so channel 1 DIMM 2 is at 0x9000.
    uint32_t offset, id, timing, cas;
};
std::string AmbWindow(const std::vector<Amb>& ambs) {
    auto bytes = [](uint32_t v) {
        char text[16];
        // Memory contents are listed byte by byte from the lowest address, so the dword is written
        // in little-endian order: 0x05008086 becomes "86800005".
        std::snprintf(text, sizeof text, "%02X%02X%02X%02X", v & 0xFF, v >> 8 & 0xFF, v >> 16 & 0xFF, v >> 24);
        return std::string(text);
    };
    std::string j = "\"memory\": {\"regions\": [";
    for (size_t i = 0; i < ambs.size(); ++i) {
        const Amb& a = ambs[i];
        // Each AMB becomes two small regions, four bytes for the id and eight for the timings, so
        // a read anywhere else in its slot finds no memory behind it.
        j += std::string(i ? ", " : "") + "{\"base\": " + Hex(kAmbase + a.offset) + ", \"hex\": \"" + bytes(a.id) + "\"}";
        j += ", {\"base\": " + Hex(kAmbase + a.offset + 0x378) + ", \"hex\": \"" + bytes(a.timing) + bytes(a.cas) + "\"}";
    }
    return j + "]}";
}

// +0x378: tRCD 6 - bits 11:10, tRP 6 - bits 9:8, tRAS by bits 30:29, tRC
// 26 - bits 15:12; +0x37C: CAS in bits 3:0.
constexpr uint32_t AmbTiming(uint32_t rcd, uint32_t rp, uint32_t ras, uint32_t rc) {
    // The codes count downwards: tRCD code 2 is 4 clocks and tRC code 2 is 24. tRAS goes by a
    // table in which codes 0, 1 and 2 are 18, 15 and 12 clocks, and code 3 stays unknown.
    return ras << 29 | rc << 12 | rcd << 10 | rp << 8;
}
// The vendor id 8086 is in the low half, as in a PCI id dword. A slot whose id reads all ones is
// passed over.
constexpr uint32_t kAmbId = 0x05008086u;

TEST(IntelFbdimmReaders, EdgeCases) {
    struct Case {
        const char* what;
        int device;
        std::vector<Reg> controller;
        uint32_t ratioCode;
        std::vector<Amb> ambs;
        const char* expected;
    };
    // The slot search covers at most four channels of sixteen DIMMs. The last slot is 3 * 0x8000 +
    // 15 * 0x800 = 0x1F800 and ends exactly at the 128-KiB limit, so it is read; an AMB at 4 *
    // 0x8000 = 0x20000 lies outside and is not found. The ratio does not depend on this search:
    // code 2 gives 4:5 even when 0x50 reads 0.
    const Case cases[] = {
        {"5000P: 0x50 reads 0, only the type and the ratio", 0x25D8, Controller(2, 4, 0), 2,
         {{0, kAmbId, AmbTiming(2, 2, 2, 0), 5}}, "model=5000P type=8 ratio=4:5 r=1.25 rcd=-1 cl=-1"},
        {"5000P: C 2, D 4, only channel 1 DIMM 2 answers; an all-ones slot before it", 0x25D8, Controller(2, 4), 0,
         {{0x0800, 0xFFFFFFFF, AmbTiming(0, 0, 0, 0), 3}, {0x8000 + 0x1000, kAmbId, AmbTiming(2, 2, 2, 0), 5}},
         "type=8 ratio=1:1 r=1 rcd=4 rp=4 ras=12 rc=26 cl=5"},
        {"5000X: tRAS code 3 stays unknown; the first AMB wins", 0x25C0, Controller(4, 2), 3,
         {{0, kAmbId, AmbTiming(0, 1, 3, 4), 4}, {0x800, kAmbId, AmbTiming(2, 2, 2, 0), 5}},
         "ratio=5:4 r=0.8 rcd=6 rp=5 ras=-1 rc=22 cl=4"},
        {"5000V: ratio code 1 sets none", 0x25D4, Controller(1, 1), 1, {{0, kAmbId, AmbTiming(1, 1, 1, 1), 6}},
         "ratio= r=-1 ras=15 cl=6"},
        {"5000Z: a base of 0 opens no window", 0x25D0, Controller(1, 1, 1, 0x1FFFF), 0, {}, "ratio=1:1 rcd=-1"},
        {"5000P: 0x50 all ones is no controller", 0x25D8, Controller(1, 1, 0xFFFFFFFF), 0,
         {{0, kAmbId, AmbTiming(2, 2, 2, 0), 5}}, "type=8 rcd=-1 cl=-1"},
        {"5000P: AMBASE all ones is no controller", 0x25D8, Controller(1, 1, 1, 0xFFFFFFFF), 0, {}, "type=8 rcd=-1"},
        {"5000P: counts all ones are no controller", 0x25D8,
         {{0x48, kAmbase | 1, 4}, {0x4C, 0, 4}, {0x50, 1, 4}, {0x56, 0xFFFFFFFF, 4}}, 0,
         {{0, kAmbId, AmbTiming(2, 2, 2, 0), 5}}, "type=8 rcd=-1"},
        {"5000P: counts beyond the 128-KiB window stop at four channels of sixteen", 0x25D8, Controller(8, 40), 0,
         {{4 * 0x8000, kAmbId, AmbTiming(2, 2, 2, 0), 5}},
         "rcd=-1 cl=-1"},
        {"5000P: the last slot inside the window is read", 0x25D8, Controller(8, 40), 0,
         {{3 * 0x8000 + 15 * 0x800, kAmbId, AmbTiming(1, 0, 0, 2), 3}}, "rcd=5 rp=6 ras=18 rc=24 cl=3"},
        {"5400 device 4003 is the 5400B; code 7", 0x4003, Controller(1, 1), 7, {{0, kAmbId, AmbTiming(2, 2, 2, 0), 5}},
         "model=5400B step=C0 type=8 ratio=5:4 r=0.8 rcd=4"},
        {"5400 device 4001 is the 5400A; code 5 sets no ratio", 0x4001, Controller(1, 1), 5, {}, "model=5400A ratio= r=-1"},
        {"7300: codes 4 and 6 of three bits", 0x3600, Controller(1, 1), 4, {}, "model=7300 ratio=1:1 r=1"},
        {"7300: code 6", 0x3600, Controller(1, 1), 6, {}, "ratio= r=-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board board(FbdimmBridge(c.device, c.controller, c.ratioCode), "", AmbWindow(c.ambs));
        ASSERT_TRUE(board.Ready());
        ASSERT_NE(board.Scan(), nullptr);
        EXPECT_EQ(Check(board, c.expected), c.expected);
        EXPECT_TRUE(board.Writes().empty());
    }
}

// Counts the memory spaces in the SDK's global list that start exactly at the AMB base below 4
// GiB, so it finds both a window that was never opened and one opened twice.
int AmbWindows() {
    int n = 0;
    CTListIterator<CIOSpace> it(ZARVOSDK::GetInstance()->GetIOSpaces());
    for (CIOSpace* s = it.First(); s; s = it.Next())
        n += s->GetKind() == IOSPACE_MEMORY && s->GetBase() == kAmbase && s->GetAddressHigh() == 0 ? 1 : 0;
    return n;
}

TEST(IntelFbdimmReaders, OneWindowAfterRefresh) {
    Board board(FbdimmBridge(0x25D8, Controller(1, 1), 0), "", AmbWindow({{0, kAmbId, AmbTiming(2, 2, 2, 0), 5}}));
    ASSERT_TRUE(board.Ready());
    ASSERT_NE(board.Scan(), nullptr);
    EXPECT_EQ(AmbWindows(), 1);
    // The second identification has to find the window of the first, or every refresh would add
    // one more to the list.
    ASSERT_EQ(board.Chipset()->Refresh(), 1);
    EXPECT_EQ(AmbWindows(), 1);
    EXPECT_EQ(board.Record()->rcd, 4);
}

// Without the controller at 0:16 (every read all ones) the reader names the
// memory type alone.
TEST(IntelFbdimmReaders, NoControllerFunctions) {
    Board board(mctest::HostBridge(0x25D8, 0x20));
    ASSERT_TRUE(board.Ready());
    ASSERT_NE(board.Scan(), nullptr);
    const char* expected = "type=8 ratio= r=-1 rcd=-1";
    EXPECT_EQ(Check(board, expected), expected);
    // An AMBASE read as all ones must not be taken for an address, so no window may appear.
    EXPECT_EQ(AmbWindows(), 0);
}

// ---------------------------------------------------------------- E7520 family

// The E7520, E7320, E7525 and 3100 read three host-bridge registers and
// write none: DRC (0x7C) bits 1:0 the DRAM clock and type (0 DDR-266,
// 1 DDR-333, 2 DDR2-400, 3 none) and bits 3:2 the bus clock (1 133, 2 166,
// 3 200 MHz); DDRCSR (0x9A) bits 3:0 the channel mode; DRT (0x78) the CAS
// latency (bits 3:2), tRP (9:8), tRCD (11:10) and tRC (15:14), whose codes
// mean other clocks at each DRAM clock. The DRAM clock over the bus clock
// is the ratio: DDR-333 on a 133 MHz bus runs 1.25 times as fast ("4:5").
constexpr uint32_t Drt(uint32_t cl, uint32_t rp, uint32_t rcd, uint32_t rc) {
    // The arguments are CAS, tRP, tRCD and tRC, with tRP before tRCD, unlike in AmbTiming and
    // Tcdbp. All have the same type, so a swapped pair would compile unnoticed.
    return rc << 14 | rcd << 10 | rp << 8 | cl << 2;
}

TEST(IntelE7520Reader, TimingsByTheDramClock) {
    struct Case {
        const char* what;
        int device;
        uint32_t drc, ddrcsr, drt;
        const char* expected;
    };
    // One code means different clocks: tRC code 2 is 13 at DDR2-400, 10 at DDR-333 and 9 at
    // DDR-266. In the first case DRC is 2 | 3 << 2 = 0xE, DDR2-400 on a 200 MHz bus, hence 1:1.
    // The channel modes 0x0A, 0x0C and 0x0D count as two channels, 0x01 and 0x0B as one. With DRAM
    // code 3 no table applies, so type and timings stay unknown while the channel count is still
    // read.
    const Case cases[] = {
        {"DDR2-400 on a 200 MHz bus, dual channel", 0x3590, 2 | 3 << 2, 0x0C, Drt(1, 2, 1, 2),
         "model=E7520 type=7 max=200 ratio=1:1 r=1 ch=2 cl=3 rp=4 rcd=4 rc=13"},
        {"DDR2-400: the slower codes", 0x3590, 2 | 2 << 2, 0x0A, Drt(2, 1, 0, 0),
         "type=7 ratio=5:6 r=1.2 ch=2 cl=4 rp=3 rcd=3 rc=11"},
        {"DDR-333 on a 133 MHz bus, single channel", 0x3590, 1 | 1 << 2, 0x0B, Drt(0, 1, 0, 2),
         "type=6 max=166.67 ratio=4:5 r=1.25 ch=1 cl=2.5 rp=2 rcd=2 rc=10"},
        {"DDR-266 on a 166 MHz bus (E7525)", 0x359E, 0 | 2 << 2, 0x0D, Drt(2, 2, 1, 2),
         "model=E7525 type=6 max=166.67 ratio=5:4 r=0.8 ch=2 cl=3 rp=3 rcd=3 rc=9"},
        {"DDR-266 on a 200 MHz bus (3100)", 0x35B0, 0 | 3 << 2, 0x01, Drt(0, 1, 0, 2),
         "model=3100 ratio=3:2 r=0.6666667 ch=1 cl=2.5 rp=2 rcd=2 rc=9"},
        {"codes the DRAM clock does not define stay unknown", 0x3592, 2 | 0 << 2, 0x00, Drt(0, 0, 2, 3),
         "model=E7320 type=7 max=200 ratio= r=-1 cl=-1 rp=-1 rcd=-1 rc=-1"},
        {"DDR-333: tRC codes 0 and 1 are DDR2's alone", 0x3590, 1 | 2 << 2, 0x0C, Drt(1, 0, 2, 1),
         "type=6 ratio=1:1 cl=-1 rp=-1 rcd=-1 rc=-1"},
        {"DRAM code 3: only the channels", 0x3590, 3 | 3 << 2, 0x0C, Drt(1, 2, 1, 2),
         "type=-1 max=-1 ratio= r=-1 ch=2 cl=-1 rp=-1 rcd=-1 rc=-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // DDRCSR is a 16-bit register, hence the width of 2 beside the two dwords.
        Board board(mctest::HostBridge(c.device, 0x0C, {{0x78, c.drt, 4}, {0x7C, c.drc, 4}, {0x9A, c.ddrcsr, 2}}));
        ASSERT_TRUE(board.Ready());
        ASSERT_NE(board.Scan(), nullptr);
        EXPECT_EQ(Check(board, c.expected), c.expected);
        EXPECT_TRUE(board.Writes().empty());
    }
}

// ---------------------------------------------------------------- pci.ids

// The devices the server readers look for by id are named in the public list.
TEST(IntelServerReaders, MarkerIdsAreListed) {
    const auto ids = chipsettest::ReadPciIds();
    // The list is optional on the machine that runs the tests, so without it the test is skipped
    // and not failed.
    if (ids.empty()) GTEST_SKIP() << "no " << chipsettest::kPciIds;
    const auto intel = ids.find(0x8086);
    // Has to be an ASSERT, since the loop below dereferences the iterator.
    ASSERT_NE(intel, ids.end());
    for (int id : {0x2FA8, 0x6FA8, 0x2040, 0x2081}) EXPECT_EQ(intel->second.count(id), 1u) << std::hex << id;
}

}  // namespace
