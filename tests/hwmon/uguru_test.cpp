// The abit uGuru monitors on simulated boards: the creator's probes, both
// protocols with their waits counted in status reads, the first
// generation's table and the second generation's board tables, and this
// PC, which has no uGuru and no SMC and whose ports take no raw write
// unless the setting allows it.
#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/machine/sim/uguru.h"
#include "sdk/core/iospace.h"
#include "sdk/core/sensor.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/hwmon/abit_uguru.h"
#include "sdk/hwmon/apple_smc.h"
#include "tests/hwmon/dmi_platform.h"
#include "tests/support/monitor_sensors.h"
#include "tests/support/pci_machine.h"

namespace {

using hwmontest::DmiPlatform;
using hwmontest::SmbiosOf;
using machine::sim::PortAccess;
using machine::sim::UGuruChip;
using monitortest::SensorCount;
using monitortest::SensorNamed;

// An abit board whose uGuru is this "chips" entry (JSON members).
class Board {
public:
    // The chip text follows a comma inside the entry, so it must hold at least one JSON member and
    // carry no braces of its own. With the default maker and hash the creator goes on to probe;
    // the creator test changes these two to make it stop.
    explicit Board(const std::string& chip, const char* maker = "http://www.abit.com.tw/", uint32_t boardHash = 0x12345678u)
        : p(R"({"chips": [{"kind": "uguru", )" + chip + "}]}", SmbiosOf("abit", "board", maker), {}, boardHash) {}
    // Runs the calls in the order a monitor needs: create, Init to build the sensors, then one
    // Update to fill them. Returns null when the creator makes no monitor. Tests that watch port
    // traffic, or the state between two of these steps, make the calls themselves.
    CHardwareMonitor* Start() {
        if (!p.monitors->CreateUGuruMonitor()) return nullptr;
        CHardwareMonitor* m = p.First();
        m->Init();
        m->Update(1);
        return m;
    }
    DmiPlatform p;
};

// A missing sensor gives NAN, which compares false with everything, so EXPECT_NEAR,
// EXPECT_FLOAT_EQ and EXPECT_LT all fail on a wrong name instead of crashing on a null pointer.
float Value(CHardwareMonitor* m, const char* name) {
    CSensor* s = SensorNamed(m, name);
    return s ? s->value : NAN;
}

// The bytes written to a port, in order.
std::vector<uint32_t> Written(const std::vector<PortAccess>& log, uint16_t port) {
    std::vector<uint32_t> out;
    for (const PortAccess& a : log)
        if (a.write && a.port == port) out.push_back(a.value);
    return out;
}
// Counts the reads of one port, adding 1 for each entry that is no write and names the port. On
// the command port each read is one status poll, so the count measures how long the code waited.
int Reads(const std::vector<PortAccess>& log, uint16_t port) {
    int n = 0;
    for (const PortAccess& a : log) n += !a.write && a.port == port;
    return n;
}

// A second-generation chip naming board `id`, its values block from these
// positions (JSON members of bank 8 after index 0x80).
std::string Gen2(int id, const std::string& block = "", const std::string& more = "") {
    // The board id is two bytes of bank 9, at decimal indexes 10 and 11, high byte first: id 13 is
    // stored as 0 and 13 and reads back as 0x000D. Only the low byte is filled in, so ids up to
    // 255 fit.
    char text[64];
    std::snprintf(text, sizeof text, R"("10": "0x00", "11": %d)", id);
    // The block text goes inside the braces of bank 8 and needs no comma around it, while the
    // extra text lands after the closing braces and must bring its own leading comma.
    return std::string(R"("generation": 2, "values": {"8": {)") + block + R"(}, "9": {)" + text + "}}" + more;
}

// ------------------------------------------------------------------ first generation

TEST(UGuru, FirstGenerationProbesBothBanksAndReadsItsNineteenSensors) {
    // 255 is the largest count a byte holds, so the voltages and the fan are checked at the top of
    // their range. Busy and ready get different wait lengths so that the two polls can be told
    // apart in the total.
    Board b(R"("values": {"0x21": {"0x00": 45, "0x03": 255, "0x06": 255, "0x0F": 30}, "0x26": {"0x00": 255}},
               "busy_reads": 3, "ready_reads": 5)");
    ASSERT_TRUE(b.p.ready);
    // Logging starts after the board is built and before the creator runs, so the log holds the
    // probes alone.
    b.p.Ports()->SetLogging(true);
    ASSERT_EQ(b.p.monitors->CreateUGuruMonitor(), 1);
    const std::vector<PortAccess> probes = b.p.Ports()->TakeLog();
    // A read request puts the bank on the command port and the index on the data port. The two
    // probes are therefore bank 0x21 index 0, then bank 0x26 index 0.
    EXPECT_EQ(Written(probes, UGuruChip::kCommand), (std::vector<uint32_t>{0x21, 0x26}));
    EXPECT_EQ(Written(probes, UGuruChip::kData), (std::vector<uint32_t>{0x00, 0x00}));
    // Three busy reads and the one that ends them make 4; five reads that are not ready and the
    // one that ends them make 6. One probe costs 10 status reads, two cost 20.
    EXPECT_EQ(Reads(probes, UGuruChip::kCommand), 2 * (4 + 6)) << "busy clears on the 4th read, ready on the 6th";
    CHardwareMonitor* m = b.p.First();
    ASSERT_NE(dynamic_cast<abit_uGuru_HardwareMonitor*>(m), nullptr);
    EXPECT_STREQ(m->GetName(), "abit UGuru 2003");
    EXPECT_EQ(m->monitorId, 0x147B0003);
    EXPECT_EQ(m->Init(), 1);
    EXPECT_EQ(m->sensors->GetCount(), 19);
    // A sensor that has never been read holds a huge negative number, which tells it apart from
    // one that was read as 0, such as DDR further down.
    EXPECT_LT(Value(m, "CPU Core"), -1e30f) << "Init reads nothing";
    EXPECT_EQ(m->Init(), 1);
    EXPECT_EQ(m->sensors->GetCount(), 19) << "a second Init creates nothing new";
    ASSERT_EQ(m->Update(1), 1);

    EXPECT_NEAR(Value(m, "CPU Core"), 3.49f, 1e-5f);
    EXPECT_NEAR(Value(m, "ATX +5V"), 6.25f, 1e-5f);
    // Fans count in steps of 60 rpm: 255 * 60 = 15300.
    EXPECT_FLOAT_EQ(m->FindSensor(SENSOR_FAN)->value, 15300.0f);
    EXPECT_FLOAT_EQ(m->FindSensor(SENSOR_TEMPERATURE)->value, 45.0f);
    EXPECT_FLOAT_EQ(Value(m, "PWM"), 30.0f);
    EXPECT_FLOAT_EQ(Value(m, "DDR"), 0.0f) << "an index the bank does not list reads 0";
    // All four codes carry the voltage class in 0x1000. They differ in the low byte and in the
    // bits from 0x400000 up, which the last one leaves clear, so a comparison by class has to mask
    // the code first, as Column does.
    EXPECT_EQ(SensorNamed(m, "CPU Core")->GetCode(), 0x401000u);
    EXPECT_EQ(SensorNamed(m, "ATX +5V")->GetCode(), 0xC01007u);
    EXPECT_EQ(SensorNamed(m, "ATX 5VSB")->GetCode(), 0x1C01009u);
    EXPECT_EQ(SensorNamed(m, "ATX +3.3V DUAL")->GetCode(), 0x100Au);
}

TEST(UGuru, CreatorNeedsAnAbitBoardThatAnswers) {
    // The smallest chip that passes the probes: index 0 of both banks answers. Leaving out bank
    // 0x26, as one case does, is enough for the creator to give up.
    const std::string gen1 = R"("values": {"0x21": {"0x00": 1}, "0x26": {"0x00": 1}})";
    struct Case {
        const char* what;
        std::string chip;
        const char* maker;
        uint32_t boardHash;
        int created;
    } cases[] = {
        {"maker in capitals", gen1, "ABIT <http://www.abit.com.tw>", 0x12345678u, 1},
        {"another maker", gen1, "Gigabyte", 0x12345678u, 0},
        {"the board that is never probed", gen1, "abit", 0x00D2D180u, 0},
        {"only the voltage bank answers", R"("values": {"0x21": {"0x00": 1}})", "abit", 0x12345678u, 0},
        {"nothing answers", R"("values": {})", "abit", 0x12345678u, 0},
    };
    // Each case builds its own Board, so the spaces and monitors counted below come from that case
    // alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b(c.chip, c.maker, c.boardHash);
        ASSERT_TRUE(b.p.ready);
        EXPECT_EQ(b.p.monitors->CreateUGuruMonitor(), c.created);
        EXPECT_EQ(b.p.MonitorCount(), c.created);
        // Spaces of a chip that did not answer are gone again.
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        EXPECT_EQ(root->CollectRegisterSpaces(REGSPACE_UGURU, nullptr), c.created);
        // Zero in every case, created or not, because none of these chips is of the second
        // generation.
        EXPECT_EQ(root->CollectRegisterSpaces(REGSPACE_UGURU2005, nullptr), 0);
        // The port space at 0xE0 follows the same rule as the register space: it stays only when a
        // monitor was created to use it.
        EXPECT_EQ(root->FindIOSpace(0, 0xE0, IOSPACE_PORT) != nullptr, c.created == 1);
    }
}

// ------------------------------------------------------------------ second generation

TEST(UGuru, SecondGenerationReadsItsBoardInOneBlock) {
    // Board 13: block positions 0 to 0x27 from index 0x80.
    Board b(Gen2(13, R"("0x80": 120, "0x87": 200, "0x98": 41, "0xA0": 50, "0xA7": 20)"));
    ASSERT_TRUE(b.p.ready);
    ASSERT_EQ(b.p.monitors->CreateUGuruMonitor(), 1);
    // The creator reports 1 for either generation, so the cast is what proves which class was
    // made.
    auto* m = dynamic_cast<abit_uGuru2005_HardwareMonitor*>(b.p.First());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->boardId, 13);
    EXPECT_EQ(m->monitorId, 0x147B0005);
    EXPECT_STREQ(m->GetName(), "abit UGuru 2005");
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    EXPECT_EQ(root->CollectRegisterSpaces(REGSPACE_UGURU, nullptr), 0) << "the first generation's space is deleted";
    EXPECT_EQ(root->CollectRegisterSpaces(REGSPACE_UGURU2005, nullptr), 1);

    ASSERT_EQ(m->Init(), 1);
    // The block runs from position 0 to the highest one in the table: 0x27 is 39, so 40 bytes.
    EXPECT_EQ(m->blockLength, 40);
    // Voltages, temperatures and fans, the same 12, 6 and 8 that TableInvariants expects of board
    // 13.
    EXPECT_EQ(m->sensors->GetCount(), 12 + 6 + 8);
    // Switched on after Init, so the log holds the traffic of a single Update.
    b.p.Ports()->SetLogging(true);
    ASSERT_EQ(m->Update(1), 1);
    const std::vector<PortAccess> log = b.p.Ports()->TakeLog();
    EXPECT_EQ(Written(log, UGuruChip::kCommand), (std::vector<uint32_t>{0x1A})) << "one block per pass";
    // A block request sends bank, first index and length on the data port, after the one command
    // 0x1A. Reading the sensors one by one would show up here as more writes.
    EXPECT_EQ(Written(log, UGuruChip::kData), (std::vector<uint32_t>{8, 0x80, 40}));
    EXPECT_EQ(Reads(log, UGuruChip::kData), 40);

    // Position 0 holds 120 at 10 mV a count, which is 1.2 V. Position 7 holds 200 at 60 mV a
    // count, which is 12 V.
    EXPECT_NEAR(Value(m, "CPU Core"), 1.2f, 1e-6f);
    EXPECT_NEAR(Value(m, "ATX +12V (24-Pin)"), 12.0f, 1e-5f);
    EXPECT_FLOAT_EQ(Value(m, "CPU"), 41.0f);  // the first sensor of that name: the temperature
    // Index 0xA0 is position 32, the first fan: 50 * 60 = 3000. AUX5 sits at 0xA7, the last byte
    // of the block, so its 20 * 60 = 1200 also shows that the block was read to its end.
    EXPECT_FLOAT_EQ(m->FindSensor(SENSOR_FAN)->value, 3000.0f);
    EXPECT_FLOAT_EQ(Value(m, "AUX5"), 1200.0f);
    EXPECT_EQ(m->FindSensor(SENSOR_FAN)->GetCode(), 0x403000u);
}

TEST(UGuru, BlockThatStopsLeavesTheLaterRows) {
    Board b(Gen2(25, R"("0x83": 100, "0x8A": 110, "0x8C": 200)", R"(, "ready_stops_after": 10)"));
    ASSERT_TRUE(b.p.ready);
    ASSERT_EQ(b.p.monitors->CreateUGuruMonitor(), 1);
    auto* m = dynamic_cast<abit_uGuru2005_HardwareMonitor*>(b.p.First());
    ASSERT_EQ(m->Init(), 1);
    // Board 25's highest position is 0x25, or 37, so the full block would be 38 bytes; the chip
    // stops well before that.
    EXPECT_EQ(m->blockLength, 38);
    // A block cut short still counts as a successful update: the rows that arrived get their
    // values and the others keep what they had.
    ASSERT_EQ(m->Update(1), 1);
    EXPECT_NEAR(Value(m, "CPU VTT"), 1.0f, 1e-6f) << "position 3 arrived";
    EXPECT_LT(Value(m, "ATX +3.3V"), -1e30f) << "position 10 did not";
    // Position 12, also past the stop. The chip does hold 200 there, so a value here would mean
    // that bytes were used which never came.
    EXPECT_LT(Value(m, "ATX +12V (24-Pin)"), -1e30f);
}

TEST(UGuru, BoardsWithoutATable) {
    // Board 31 is the gap between the tables of 30 and 32, and 33 lies past the last one. The
    // third chip names board 13, which has a table, but stops before both id bytes are through, so
    // the id must be -1 and not 13.
    struct Case {
        const char* what;
        std::string chip;
        int boardId;
    } cases[] = {
        {"board 31", Gen2(31), 31},
        {"board 33", Gen2(33), 33},
        {"an id block that does not come whole",
         R"("generation": 2, "values": {"8": {}, "9": {"10": 0, "11": 13}}, "ready_stops_after": 1)", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Board b(c.chip);
        ASSERT_TRUE(b.p.ready);
        // A monitor is created even when its board is unknown; it is Init that refuses.
        ASSERT_EQ(b.p.monitors->CreateUGuruMonitor(), 1);
        auto* m = dynamic_cast<abit_uGuru2005_HardwareMonitor*>(b.p.First());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->boardId, c.boardId);
        EXPECT_EQ(m->Init(), 0);
        // ReadSensors must cope with the sensor list that Init left null, and report 0.
        EXPECT_EQ(m->ReadSensors(), 0);
        EXPECT_EQ(m->sensors, nullptr);
    }
}

// Collects what a Dump writes, one string a line, so that a test can compare the whole output at
// once.
class Lines : public CDiagnosticWriter {
public:
    void Line(const char* label, const char* separator, const char* format, ...) override {
        // Room for 63 characters; vsnprintf cuts a longer value short instead of overrunning the
        // buffer.
        char value[64];
        va_list args;
        va_start(args, format);
        std::vsnprintf(value, sizeof value, format, args);
        va_end(args);
        lines.push_back(std::string(label) + separator + value);
    }
    std::vector<std::string> lines;
};

TEST(UGuru, DumpNamesTheBoard) {
    Lines known, unknown;
    // Dump needs only the id given to the constructor, so no board or chip is set up. 13 prints as
    // four hex digits, and -1, the id of a board that could not be read, prints no line at all.
    abit_uGuru2005_HardwareMonitor(13).Dump(&known);
    abit_uGuru2005_HardwareMonitor(-1).Dump(&unknown);
    EXPECT_EQ(known.lines, (std::vector<std::string>{"Board ID\t\t0x000D"}));
    EXPECT_TRUE(unknown.lines.empty());
}

TEST(UGuru, BoardWithAFanRowWithoutScale) {
    // Board 18's AUX1 keeps its count and never gets a value; the board's
    // other fans do.
    Board b(Gen2(18, R"("0xA0": 20, "0xA4": 77)"));
    ASSERT_TRUE(b.p.ready);
    CHardwareMonitor* m = b.Start();
    ASSERT_NE(m, nullptr);
    CSensor* aux = SensorNamed(m, "AUX1");
    ASSERT_NE(aux, nullptr);
    // Index 0xA4 is position 36. The table gives AUX1 a divisor of 0, so there is nothing to
    // divide by: the count is stored in raw and the conversion is left out.
    EXPECT_EQ(aux->raw, 77);
    EXPECT_FLOAT_EQ(aux->value, -1.0f);
    // The first fan, at 0xA0, is converted as usual: 20 * 60 = 1200.
    EXPECT_FLOAT_EQ(m->FindSensor(SENSOR_FAN)->value, 1200.0f);
}

TEST(UGuru, LateBoardsAreReadWithTheirTables) {
    // These three share the place and scale of CPU PLL: position 12, 20 mV a count, so 60 reads as
    // 1.2 V. Board 32 comes after the gap at 31, so a lookup that ignored the gap would miss it.
    for (int id : {29, 30, 32}) {
        SCOPED_TRACE(id);
        Board b(Gen2(id, R"("0x8C": 60)"));
        ASSERT_TRUE(b.p.ready);
        CHardwareMonitor* m = b.Start();
        ASSERT_NE(m, nullptr);
        EXPECT_NEAR(Value(m, "CPU PLL"), 1.2f, 1e-6f);
    }
}

// ------------------------------------------------------------------ tables

// A column of a board (or of the first generation, id 0): its entries of
// one class.
std::vector<UGuruSensorEntry> Column(int boardId, uint32_t sensorClass) {
    // Entries keep the order of the table, so a row number in the tests below counts within one
    // class, from 0. Id 0 picks the first generation here only; UGuruBoardEntries has no board 0.
    // A board without a table gives an empty column.
    UGuruSensorEntry all[kUGuruMaxEntries];
    const int n = boardId ? UGuruBoardEntries(boardId, all) : UGuruFirstGenerationEntries(all);
    std::vector<UGuruSensorEntry> out;
    for (int i = 0; i < n; ++i)
        if ((all[i].code & SENSOR_CLASS_MASK) == sensorClass) out.push_back(all[i]);
    return out;
}

// Labels are compared by their text, since equal labels in two tables need not share an address.
bool Same(const UGuruSensorEntry& a, const UGuruSensorEntry& b) {
    return std::strcmp(a.label, b.label) == 0 && a.code == b.code && a.address == b.address &&
           a.multiplier == b.multiplier && a.divisor == b.divisor && a.offset == b.offset;
}

TEST(UGuru, BoardTablesRepeatTheColumnsTheyShare) {
    // Each cell that repeats another board's column, and each that differs
    // from it in named rows: (board, class, the board it follows, the rows
    // that differ with their label and multiplier there).
    struct Differs {
        // Position within the column of this class, not within the whole board table.
        size_t row;
        const char* label;
        int multiplier;
    };
    struct Relation {
        int board;
        uint32_t sensorClass;
        // The base is compared as it stands, differences included. Board 28 follows 27, which
        // follows 26 except for CPU VTT, so 28 has the CPU VTT of 27 and not that of 26.
        int as;
        // Empty when the two columns must agree in every field.
        std::vector<Differs> rows;
    };
    const Relation relations[] = {
        {13, SENSOR_VOLTAGE, 12, {}},     {14, SENSOR_VOLTAGE, 12, {}},     {14, SENSOR_TEMPERATURE, 12, {}},
        {15, SENSOR_VOLTAGE, 12, {}},     {15, SENSOR_TEMPERATURE, 12, {}}, {15, SENSOR_FAN, 14, {}},
        {19, SENSOR_VOLTAGE, 12, {}},     {19, SENSOR_TEMPERATURE, 13, {}}, {20, SENSOR_VOLTAGE, 12, {}},
        {20, SENSOR_TEMPERATURE, 12, {}}, {20, SENSOR_FAN, 14, {}},         {22, SENSOR_VOLTAGE, 12, {{1, "DDR", 20}}},
        {25, SENSOR_TEMPERATURE, 24, {}}, {25, SENSOR_FAN, 24, {}},         {26, SENSOR_FAN, 24, {}},
        {27, SENSOR_VOLTAGE, 26, {{3, "CPU VTT", 10}}},                     {27, SENSOR_TEMPERATURE, 24, {}},
        {27, SENSOR_FAN, 24, {}},         {28, SENSOR_VOLTAGE, 27, {}},     {28, SENSOR_TEMPERATURE, 24, {}},
        {28, SENSOR_FAN, 24, {}},         {29, SENSOR_FAN, 24, {}},
        {30, SENSOR_VOLTAGE, 29, {{1, "DDR3", 20}, {2, "DDR3 VTT", 10}}},   {30, SENSOR_TEMPERATURE, 29, {}},
        {30, SENSOR_FAN, 24, {}},         {32, SENSOR_VOLTAGE, 29, {}},     {32, SENSOR_TEMPERATURE, 29, {}},
        {32, SENSOR_FAN, 24, {}},
    };
    for (const Relation& r : relations) {
        SCOPED_TRACE(std::to_string(r.board) + " as " + std::to_string(r.as) + ", class " + std::to_string(r.sensorClass));
        const std::vector<UGuruSensorEntry> column = Column(r.board, r.sensorClass), base = Column(r.as, r.sensorClass);
        // The loop indexes both columns with one counter, so a length mismatch has to end the test
        // here.
        ASSERT_EQ(column.size(), base.size());
        for (size_t i = 0; i < column.size(); ++i) {
            // Stays null for a row the relation does not name, and such a row must match the base
            // completely.
            const Differs* d = nullptr;
            for (const Differs& x : r.rows)
                if (x.row == i) d = &x;
            if (!d) {
                EXPECT_TRUE(Same(column[i], base[i])) << "row " << i << ": " << column[i].label;
                continue;
            }
            EXPECT_STREQ(column[i].label, d->label);
            EXPECT_EQ(column[i].multiplier, d->multiplier);
            // A named row may change its label and scale but still reads the same position.
            EXPECT_EQ(column[i].address, base[i].address);
            // Keeps the list honest: if the base table is changed to match, the named difference
            // no longer exists and the relation has to be updated.
            EXPECT_FALSE(Same(column[i], base[i])) << "row " << i << " differs";
        }
    }
}

// Board 25's voltages where the kernel's uGuru 3 driver finds them for that
// board (id 0x0019): the sensor's position in the block.
TEST(UGuru, Board25VoltagePositions) {
    // Positions count from the start of the block, so CPU Core at 7 is index 0x87 of bank 8.
    const std::map<std::string, int> kPositions = {
        {"CPU Core", 7},  {"DDR2", 13},          {"DDR2 VTT", 14},          {"CPU VTT", 3},
        {"NB", 4},        {"SB", 6},             {"HyperTransport", 5},     {"ATX +12V (24-Pin)", 12},
        {"ATX +12V (4-Pin)", 8}, {"ATX +5V", 9}, {"ATX +3.3V", 10},         {"ATX 5VSB", 11},
    };
    const std::vector<UGuruSensorEntry> column = Column(25, SENSOR_VOLTAGE);
    // Equal sizes together with the lookup of each label catch both a sensor that is missing and
    // one that was added.
    ASSERT_EQ(column.size(), kPositions.size());
    for (const UGuruSensorEntry& e : column) {
        SCOPED_TRACE(e.label);
        const auto it = kPositions.find(e.label);
        // Must stop the test, because the next line dereferences the iterator.
        ASSERT_NE(it, kPositions.end());
        EXPECT_EQ(e.address, it->second);
    }
}

TEST(UGuru, TableInvariants) {
    // Sizes for the boards listed here. The boards left out still pass through the loop over ids
    // below, which checks their positions, offsets and divisors.
    struct Case {
        int board;
        int voltages, temperatures, fans;
        int highest;  // the highest position: the block is one more
    } cases[] = {
        {12, 12, 3, 4, 0x23}, {13, 12, 6, 8, 0x27}, {16, 11, 3, 5, 0x24}, {17, 14, 4, 5, 0x24},
        {18, 12, 3, 4, 0x24}, {21, 13, 3, 6, 0x25}, {23, 14, 3, 6, 0x25}, {24, 12, 7, 6, 0x25},
        {25, 12, 7, 6, 0x25}, {26, 12, 7, 6, 0x25}, {29, 13, 4, 6, 0x25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        EXPECT_EQ(Column(c.board, SENSOR_VOLTAGE).size(), static_cast<size_t>(c.voltages));
        EXPECT_EQ(Column(c.board, SENSOR_TEMPERATURE).size(), static_cast<size_t>(c.temperatures));
        EXPECT_EQ(Column(c.board, SENSOR_FAN).size(), static_cast<size_t>(c.fans));
    }
    int boards = 0;
    // Runs well past the last table, so a board added anywhere below 64 changes the count at the
    // end.
    for (int id = 0; id < 64; ++id) {
        UGuruSensorEntry e[kUGuruMaxEntries];
        const int n = UGuruBoardEntries(id, e);
        if (!n) continue;
        ++boards;
        SCOPED_TRACE(id);
        // One flag for each value a byte index can take. It is reset for each board, since
        // different boards do share positions.
        bool used[256] = {};
        int highest = -1;
        for (int i = 0; i < n; ++i) {
            // Two rows on one position would show the same byte under two names.
            EXPECT_FALSE(used[e[i].address]) << "position " << e[i].address << " twice";
            used[e[i].address] = true;
            highest = std::max(highest, e[i].address);
            EXPECT_EQ(e[i].offset, 0);
            // A divisor of 0 marks a row without scale, and only AUX1 of board 18 may have one.
            // Any other row with 0 would lose its value without an error.
            EXPECT_EQ(e[i].divisor, id == 18 && std::strcmp(e[i].label, "AUX1") == 0 ? 0 : 1);
        }
        for (const Case& c : cases)
            if (c.board == id) {
                EXPECT_EQ(highest, c.highest);
            }
    }
    EXPECT_EQ(boards, 20) << "boards 12 to 30 and 32";
    UGuruSensorEntry e[kUGuruMaxEntries];
    EXPECT_EQ(UGuruBoardEntries(31, e), 0);
    EXPECT_EQ(UGuruFirstGenerationEntries(e), 19);
}

// ------------------------------------------------------------------ this PC

TEST(PlatformCreatorsOnThisPC, NoUGuruAndNoSMC) {
    // From here on the test runs on the real machine, so what it expects depends on the board it
    // finds. It uses EXPECT throughout, because an ASSERT would return early, skip the cleanup at
    // the end and leave the host machine current for the tests that follow.
    machine::SetCurrent(machine::MakeHost());
    // Drops the instance an earlier test may have left, so that the next GetInstance starts anew
    // with the host as the current machine.
    ZARVOSDK::DeleteInstance();
    std::string error;
    CKMDriver* driver = pcitest::StartDriver(&error);
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    // The driver may fail to start; the test then goes on without one.
    if (driver) root->SetDriver(driver);
    root->CreateDMIInterface();
    CDMIInterface* dmi = root->GetDMIInterface();
    // SMBIOS type 2 is the baseboard and type 1 the system. Either may be absent, and then the PC
    // counts as neither maker.
    auto* board = dmi ? static_cast<CDMI_Baseboard*>(dmi->FindStructure(2)) : nullptr;
    auto* system = dmi ? static_cast<CDMI_System*>(dmi->FindStructure(1)) : nullptr;
    // strstr minds the case, so both spellings are looked for.
    const bool abit = board && (std::strstr(board->manufacturer, "abit") || std::strstr(board->manufacturer, "ABIT"));
    const bool apple = system && std::strstr(system->manufacturer, "Apple");
    {
        // The inner scope destroys the monitors before the root instance and the driver are taken
        // down.
        CHardwareMonitorInterface monitors(0, 0, 0);
        const int ugurus = monitors.CreateUGuruMonitor(), smcs = monitors.CreateAppleSMCMonitor();
        // This PC is neither (a board that is gets its monitors probed as
        // anywhere else, without a crash).
        EXPECT_TRUE(abit || ugurus == 0);
        EXPECT_TRUE(apple || smcs == 0);
        EXPECT_TRUE(abit || apple || monitors.monitors->GetCount() == 0);
        // Runs only on a PC that does have such a monitor. The results are not checked, because
        // real readings cannot be known in advance.
        CTListIterator<CHardwareMonitor> it(monitors.monitors);
        for (CHardwareMonitor* m = it.First(); m; m = it.Next()) {
            m->Init();
            m->Update(1);
        }
    }
    // With raw writes allowed the requests below would go out to real ports, so this part runs
    // only when they are held back.
    if (!machine::Current().rawWritesAllowed) {
        // The ports are the real ones; without raw writes no request reaches
        // either chip, so no transaction completes whatever the ports read.
        CPortIOSpace uguruPorts(0xE0, 0xFFFFFFFFu), smcPorts(0x300, 0xFFFFFFFFu);
        UGuru_RegisterSpace first(&uguruPorts);
        UGuru2005_RegisterSpace second(&uguruPorts);
        Apple_SMC_RegisterSpace smc(&smcPorts);
        // Two bytes cover the longest request below.
        uint8_t b[2];
        // Covers each kind of transaction: a byte from either generation, a block, and an SMC key
        // read and written. Each must give up after a bounded wait and return 0.
        EXPECT_EQ(UGuruReadByte(&first, 0x21, 0, b), 0);
        EXPECT_EQ(UGuruReadByte(&second, 8, 0, b), 0);
        EXPECT_EQ(UGuruReadBlock(&second, 9, 10, 2, b), 0);
        EXPECT_EQ(smc.ReadKey("FNum", b, 1), 0);
        EXPECT_EQ(smc.WriteKey("MOCN", b, 2), 0);
    }
    // The root was given the driver's pointer, so it goes before the driver stops. The host
    // machine is released last, after both.
    ZARVOSDK::DeleteInstance();
    if (driver) pcitest::StopDriver(driver);
    machine::SetCurrent(nullptr);
}

}  // namespace
