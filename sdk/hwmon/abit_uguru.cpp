/*
 * Reads voltages, temperatures and fan speeds from a monitor chip behind a port window at 0xE0 and
 * turns raw bytes into sensor values through constant per-board tables. The creator probes the
 * first generation, then the second, and hands a monitor the register space and the request that
 * it reuses for its reads. A monitor expands its table into entries, creates one sensor per entry
 * in Init, and in ReadSensors sends requests through the space's Execute, whose Process carries
 * out the port handshake. Sensors are matched to table rows by their code, so Init and ReadSensors
 * must build the same entries. The second generation needs Init first, because that sets the block
 * length.
 */
#include "sdk/hwmon/abit_uguru.h"

#include <cstring>

#include "sdk/core/device.h"
#include "sdk/core/iospace.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/hwmon/hwmon_interface.h"

namespace {

// The ports as offsets from the window at 0xE0.
constexpr uint32_t kDataPort = 0;
// Relative to the window, so offset 4 is port 0xE4; reading it gives the status, writing it starts
// a command.
constexpr uint32_t kCommandPort = 4;
constexpr uint8_t kReady = 0x01;  // a byte waits at the data port
constexpr uint8_t kBusy = 0x02;   // the chip has not taken the last byte yet
// Both limits count status reads, not time, so how long a wait lasts depends on how fast the port
// answers.
constexpr int kReadyPolls = 1000;
constexpr int kBusyPolls = 500;
constexpr uint8_t kBlockReadCommand = 0x1A;
// ReadValues masks its count to 8 bits and so delivers at most 255 bytes, which fits this size
// whatever length is asked for.
constexpr int kBlockBuffer = 256;
// Counted from index 0x80, 128 bytes end exactly at index 0xFF, the last one an 8-bit index can
// name.
constexpr int kMaxBlock = 128;
// The second generation's values start at index 0x80 of bank 8.
constexpr int kValueBank = 8;
constexpr int kValueIndex = 0x80;

// The board that must not be probed on these ports.
constexpr uint32_t kNoUGuruBoard = 0x00D2D180u;
// The first generation answers in both its voltage bank and its fan bank.
constexpr int kFirstGenerationBanks[] = {0x21, 0x26};
// The second generation names its board in the second byte of bank 9 from 10.
constexpr int kBoardIdBank = 9;
// Two bytes are read from here and the second is taken as the id.
constexpr int kBoardIdSensor = 10;

// The preset 0xFF has both the ready and the busy bit set, so after a failed read the status alone
// would look ready. Callers must test the result before the bits.
bool ReadStatus(CRegisterSpace* space, uint8_t* status) {
    CIOSpace* window = space ? space->GetParent() : nullptr;
    *status = 0xFF;
    return window && window->Read8(kCommandPort, status);
}

// A status read that fails satisfies no wait.
bool WaitNotBusy(CRegisterSpace* space) {
    for (int i = 0; i < kBusyPolls; ++i) {
        uint8_t status;
        // A failed read uses up one poll and the loop goes on, so a brief failure does not end the
        // wait.
        if (ReadStatus(space, &status) && !(status & kBusy)) return true;
    }
    return false;
}

// Sends the low 8 bits of the value. Unlike ReadStatus it does not check the space for null, so
// callers must pass a live one.
bool Write(CRegisterSpace* space, uint32_t port, int value) {
    CIOSpace* window = space->GetParent();
    return window && window->Write8(port, static_cast<uint8_t>(value));
}

// The two parts let a caller fix one and vary the other: the monitors keep sensor 0 and set the
// index, the probes set the sensor and keep index 0. The sum wraps, so 0xF0 + 0x20 gives 0x10.
int ChipIndex(const UGuru_Request* r) { return (r->sensor + r->index) & 0xFF; }

// ------------------------------------------------------------------ sensor tables
// Rows of one sensor class in channel order; the class and the role come
// from the column and the label.
struct UGuruRow {
    const char* label;
    int32_t address;
    int32_t multiplier;
    // Zero means that the row has no scale: UGuruConvert then refuses and the sensor keeps just
    // its raw count.
    int32_t divisor = 1;
};
// The null label is what stops Entries; the other fields are not looked at.
constexpr UGuruRow kEnd = {nullptr, -1, 0, 0};

// The columns carry no length, so each array must finish with kEnd or Entries would read past its
// end.
struct UGuruTable {
    const UGuruRow* voltages;
    const UGuruRow* temperatures;
    const UGuruRow* fans;
};

// Roles follow the label, alike in both generations.
struct RoleRow {
    uint32_t sensorClass;
    const char* label;
    uint32_t role;
};
// Labels are compared exactly, case and spacing included. A label without a row, such as "ATX +12V
// (4-pin)", gets role 0, so renaming a label in a board table can change the code of its sensor.
constexpr RoleRow kRoles[] = {
    // class             label                 role
    {SENSOR_VOLTAGE, "CPU Core", 1},
    {SENSOR_VOLTAGE, "DDR", 8},
    {SENSOR_VOLTAGE, "DDR2", 8},
    {SENSOR_VOLTAGE, "DDR3", 8},
    {SENSOR_VOLTAGE, "ATX +12V (24-Pin)", 4},
    {SENSOR_VOLTAGE, "ATX +5V", 3},
    {SENSOR_VOLTAGE, "+3.3V", 2},
    {SENSOR_VOLTAGE, "ATX +3.3V", 2},
    {SENSOR_VOLTAGE, "5VSB", 7},
    {SENSOR_VOLTAGE, "ATX 5VSB", 7},
    {SENSOR_TEMPERATURE, "CPU", 1},
    {SENSOR_FAN, "CPU", 1},
};

// First generation: bank << 8 | sensor; millivolts per count.
constexpr UGuruRow kGen1Voltages[] = {
    // label               address  mV      per
    {"CPU Core", 0x2103, 3490, 255},
    {"DDR", 0x2104, 3490, 255},
    {"DDR VTT", 0x210A, 3490, 255},
    {"HyperTransport", 0x2102, 3490, 255},
    {"NB", 0x2108, 3490, 255},
    {"SB", 0x210E, 3490, 255},
    {"AGP", 0x2109, 3490, 255},
    {"ATX +5V", 0x2106, 6250, 255},
    {"ATX +3.3V", 0x2105, 4360, 255},
    {"ATX 5VSB", 0x210B, 6250, 255},
    {"ATX +3.3V DUAL", 0x210D, 4360, 255},
    kEnd,
};
// The scale is 1/1, so the raw byte is the temperature in degrees.
constexpr UGuruRow kGen1Temperatures[] = {
    {"CPU", 0x2100, 1, 1},
    {"SYS", 0x2101, 1, 1},
    {"PWM", 0x210F, 1, 1},
    kEnd,
};
// 15300/255 is 60 RPM per count, the same scale that the second generation writes as 60: a raw 20
// is 1200 RPM.
constexpr UGuruRow kGen1Fans[] = {
    {"CPU", 0x2600, 15300, 255}, {"NB", 0x2601, 15300, 255},   {"SYS", 0x2602, 15300, 255},
    {"AUX1", 0x2603, 15300, 255}, {"AUX2", 0x2604, 15300, 255}, kEnd,
};
constexpr UGuruTable kFirstGeneration = {kGen1Voltages, kGen1Temperatures, kGen1Fans};

// Second generation: the position in the value block and its scale (a
// voltage's multiplier in millivolts per count, a fan's RPM per count).
// A column that several boards share is one array.
constexpr UGuruRow kVolts12[] = {
    // label                 position  multiplier
    {"CPU Core", 0x00, 10},          {"DDR", 0x01, 10},         {"DDR VTT", 0x02, 10},
    {"CPU VTT 1.2V", 0x03, 10},      {"MCH & PCIE 1.5V", 0x04, 10}, {"MCH 2.5V", 0x05, 20},
    {"ICH 1.05V", 0x06, 10},         {"ATX +12V (24-Pin)", 0x07, 60}, {"ATX +12V (4-pin)", 0x08, 60},
    {"ATX +5V", 0x09, 30},           {"+3.3V", 0x0A, 20},       {"5VSB", 0x0B, 30},
    kEnd,
};
constexpr UGuruRow kVolts16[] = {
    {"CPU Core", 0x00, 10},          {"DDR", 0x01, 10},         {"DDR VTT", 0x02, 10},
    {"CPU VTT 1.2V", 0x03, 10},      {"NB 1.4V", 0x04, 10},     {"SB 1.5V", 0x06, 10},
    {"ATX +12V (24-Pin)", 0x07, 60}, {"ATX +12V (4-pin)", 0x08, 60}, {"ATX +5V", 0x09, 30},
    {"+3.3V", 0x0A, 20},             {"5VSB", 0x0B, 30},        kEnd,
};
// Rows need not follow the block's order. "CPU VDDA 2.5V" is channel 3 because it is the fourth
// row, though its byte lies at position 0x06; moving a row therefore changes sensor codes, while
// changing the position does not.
constexpr UGuruRow kVolts17[] = {
    {"CPU Core", 0x00, 10},          {"DDR", 0x01, 20},         {"DDR VTT", 0x02, 10},
    {"CPU VDDA 2.5V", 0x06, 20},     {"NB 1.8V", 0x04, 10},     {"NB 1.8V Dual", 0x05, 10},
    {"HTV 1.2", 0x03, 10},           {"PCIE 1.2V", 0x0C, 10},   {"NB 1.2V", 0x0D, 10},
    {"ATX +12V (24-Pin)", 0x07, 60}, {"ATX +12V (4-pin)", 0x08, 60}, {"ATX +5V", 0x09, 30},
    {"+3.3V", 0x0A, 20},             {"5VSB", 0x0B, 30},        kEnd,
};
constexpr UGuruRow kVolts18[] = {
    {"CPU Core", 0x00, 10},          {"DDR", 0x01, 20},         {"DDR VTT", 0x02, 10},
    {"HyperTransport", 0x03, 10},    {"CPU VDDA 2.5V", 0x05, 20}, {"NB", 0x04, 10},
    {"SB", 0x06, 10},                {"ATX +12V (24-Pin)", 0x07, 60}, {"ATX +12V (4-pin)", 0x08, 60},
    {"ATX +5V", 0x09, 30},           {"+3.3V", 0x0A, 20},       {"5VSB", 0x0B, 30},
    kEnd,
};
constexpr UGuruRow kVolts21[] = {
    {"CPU Core", 0x00, 10},          {"DDR2", 0x01, 20},        {"DDR2 VTT", 0x02, 10},
    {"HyperTransport", 0x03, 10},    {"CPU VDDA 2.5V", 0x05, 20}, {"NB 1.2V", 0x04, 10},
    {"PCIE 1.2V", 0x0E, 10},         {"SB 1.5V", 0x06, 10},     {"ATX +12V (24-Pin)", 0x07, 60},
    {"ATX +12V (4-Pin)", 0x08, 60},  {"ATX +5V", 0x09, 30},     {"ATX +3.3V", 0x0A, 20},
    {"ATX 5VSB", 0x0B, 30},          kEnd,
};
constexpr UGuruRow kVolts22[] = {
    {"CPU Core", 0x00, 10},          {"DDR", 0x01, 20},         {"DDR VTT", 0x02, 10},
    {"CPU VTT 1.2V", 0x03, 10},      {"MCH & PCIE 1.5V", 0x04, 10}, {"MCH 2.5V", 0x05, 20},
    {"ICH 1.05V", 0x06, 10},         {"ATX +12V (24-Pin)", 0x07, 60}, {"ATX +12V (4-pin)", 0x08, 60},
    {"ATX +5V", 0x09, 30},           {"+3.3V", 0x0A, 20},       {"5VSB", 0x0B, 30},
    kEnd,
};
constexpr UGuruRow kVolts23[] = {
    {"CPU Core", 0x00, 10},          {"DDR2", 0x01, 20},        {"DDR2 VTT", 0x02, 10},
    {"HyperTransport", 0x03, 10},    {"CPU VDDA 2.5V", 0x06, 20}, {"NB 1.8V", 0x04, 10},
    {"NB 1.2V", 0x0D, 10},           {"SB 1.2V", 0x05, 10},     {"PCIE 1.2V", 0x0C, 10},
    {"ATX +12V (24-Pin)", 0x07, 60}, {"ATX +12V (4-Pin)", 0x08, 60}, {"ATX +5V", 0x09, 30},
    {"ATX +3.3V", 0x0A, 20},         {"ATX 5VSB", 0x0B, 30},    kEnd,
};
constexpr UGuruRow kVolts24[] = {
    {"CPU Core", 0x00, 10},          {"DDR", 0x01, 20},         {"DDR VTT", 0x02, 10},
    {"CPU VTT", 0x03, 10},           {"MCH 1.25V", 0x04, 10},   {"ICHIO 1.5V", 0x05, 10},
    {"ICH 1.05V", 0x06, 10},         {"ATX +12V (24-Pin)", 0x07, 60}, {"ATX +12V (4-pin)", 0x08, 60},
    {"ATX +5V", 0x09, 30},           {"+3.3V", 0x0A, 20},       {"5VSB", 0x0B, 30},
    kEnd,
};
// The positions differ from the other columns: the core voltage is at 0x07 and the 24-pin 12 V at
// 0x0C, so rows cannot be copied over from a neighbour by label.
constexpr UGuruRow kVolts25[] = {
    {"CPU Core", 0x07, 10},          {"DDR2", 0x0D, 20},        {"DDR2 VTT", 0x0E, 10},
    {"CPU VTT", 0x03, 10},           {"NB", 0x04, 10},          {"SB", 0x06, 10},
    {"HyperTransport", 0x05, 10},    {"ATX +12V (24-Pin)", 0x0C, 60}, {"ATX +12V (4-Pin)", 0x08, 60},
    {"ATX +5V", 0x09, 30},           {"ATX +3.3V", 0x0A, 20},   {"ATX 5VSB", 0x0B, 30},
    kEnd,
};
constexpr UGuruRow kVolts26[] = {
    {"CPU Core", 0x00, 10},          {"DDR2", 0x01, 20},        {"DDR2 VTT", 0x02, 10},
    {"CPU VTT 1.2V", 0x03, 10},      {"MCH 1.25V", 0x04, 10},   {"ICHIO 1.5V", 0x05, 10},
    {"ICH 1.05V", 0x06, 10},         {"ATX +12V (24-Pin)", 0x07, 60}, {"ATX +12V (8-Pin)", 0x08, 60},
    {"ATX +5V", 0x09, 30},           {"+3.3V", 0x0A, 20},       {"5VSB", 0x0B, 30},
    kEnd,
};
// Same positions and scales as kVolts26; the one difference is the label "CPU VTT", which shows up
// in the sensor's name.
constexpr UGuruRow kVolts27[] = {
    {"CPU Core", 0x00, 10},          {"DDR2", 0x01, 20},        {"DDR2 VTT", 0x02, 10},
    {"CPU VTT", 0x03, 10},           {"MCH 1.25V", 0x04, 10},   {"ICHIO 1.5V", 0x05, 10},
    {"ICH 1.05V", 0x06, 10},         {"ATX +12V (24-Pin)", 0x07, 60}, {"ATX +12V (8-Pin)", 0x08, 60},
    {"ATX +5V", 0x09, 30},           {"+3.3V", 0x0A, 20},       {"5VSB", 0x0B, 30},
    kEnd,
};
constexpr UGuruRow kVolts29[] = {
    {"CPU Core", 0x00, 10},          {"DDR2", 0x01, 20},        {"DDR2 VTT", 0x02, 10},
    {"CPU VTT", 0x03, 10},           {"MCH 1.1V", 0x04, 10},    {"ICHIO 1.5V", 0x05, 10},
    {"ICH 1.1V", 0x06, 10},          {"ATX +12V (24-Pin)", 0x07, 60}, {"ATX +12V (8-Pin)", 0x08, 60},
    {"ATX +5V", 0x09, 30},           {"+3.3V", 0x0A, 20},       {"5VSB", 0x0B, 30},
    {"CPU PLL", 0x0C, 20},           kEnd,
};
// Matches kVolts29 apart from the DDR3 labels. Both "DDR2" and "DDR3" map to role 8, so the memory
// voltage has the same code on either board.
constexpr UGuruRow kVolts30[] = {
    {"CPU Core", 0x00, 10},          {"DDR3", 0x01, 20},        {"DDR3 VTT", 0x02, 10},
    {"CPU VTT", 0x03, 10},           {"MCH 1.1V", 0x04, 10},    {"ICHIO 1.5V", 0x05, 10},
    {"ICH 1.1V", 0x06, 10},          {"ATX +12V (24-Pin)", 0x07, 60}, {"ATX +12V (8-Pin)", 0x08, 60},
    {"ATX +5V", 0x09, 30},           {"+3.3V", 0x0A, 20},       {"5VSB", 0x0B, 30},
    {"CPU PLL", 0x0C, 20},           kEnd,
};

constexpr UGuruRow kTemps12[] = {{"CPU", 0x18, 1}, {"System", 0x19, 1}, {"PWM", 0x1A, 1}, kEnd};
constexpr UGuruRow kTemps13[] = {{"CPU", 0x18, 1},  {"System", 0x19, 1}, {"PWM1", 0x1A, 1},
                                 {"PWM2", 0x1B, 1}, {"PWM3", 0x1C, 1},   {"PWM4", 0x1D, 1}, kEnd};
constexpr UGuruRow kTemps16[] = {{"CPU", 0x18, 1}, {"SYS", 0x19, 1}, {"PWM", 0x1A, 1}, kEnd};
constexpr UGuruRow kTemps17[] = {{"CPU", 0x18, 1}, {"NB", 0x19, 1}, {"System", 0x1A, 1}, {"PWM", 0x1B, 1}, kEnd};
constexpr UGuruRow kTemps22[] = {{"CPU", 0x18, 1}, {"System", 0x19, 1}, {"PWM", 0x1A, 1},
                                 {"PWM2", 0x1B, 1}, {"PWM3", 0x1C, 1},  {"PWM4", 0x1D, 1}, kEnd};
// Position 0x19 is skipped here; "System" is still channel 1, as channels count rows and not
// positions.
constexpr UGuruRow kTemps23[] = {{"CPU", 0x18, 1}, {"System", 0x1A, 1}, {"PWM", 0x1B, 1}, kEnd};
constexpr UGuruRow kTemps24[] = {{"CPU", 0x18, 1},         {"System", 0x19, 1},      {"PWM Phase 1", 0x1A, 1},
                                 {"PWM Phase 2", 0x1B, 1}, {"PWM Phase 3", 0x1C, 1}, {"PWM Phase 4", 0x1D, 1},
                                 {"PWM Phase 5", 0x1E, 1}, kEnd};
constexpr UGuruRow kTemps26[] = {{"CPU", 0x18, 1},         {"System", 0x19, 1},      {"PWM", 0x1A, 1},
                                 {"PWM Phase 2", 0x1B, 1}, {"PWM Phase 3", 0x1C, 1}, {"PWM Phase 4", 0x1D, 1},
                                 {"PWM Phase 5", 0x1E, 1}, kEnd};
constexpr UGuruRow kTemps29[] = {
    {"CPU", 0x18, 1}, {"System", 0x19, 1}, {"PWM Phase 1", 0x1A, 1}, {"PWM Phase 2", 0x1B, 1}, kEnd};

constexpr UGuruRow kFans12[] = {{"CPU", 0x20, 60}, {"NB", 0x21, 60}, {"SYS", 0x22, 60}, {"AUX1", 0x23, 60}, kEnd};
constexpr UGuruRow kFans13[] = {{"CPU", 0x20, 60},  {"NB", 0x21, 60},   {"SYS", 0x22, 60},  {"AUX1", 0x23, 60},
                                {"AUX2", 0x24, 60}, {"AUX3", 0x25, 60}, {"AUX4", 0x26, 60}, {"AUX5", 0x27, 60}, kEnd};
// The shortest fan column: its last byte is at 0x22, so boards using it read a block of 35 bytes.
constexpr UGuruRow kFans14[] = {{"CPU", 0x20, 60}, {"NB", 0x21, 60}, {"SYS", 0x22, 60}, kEnd};
constexpr UGuruRow kFans16[] = {
    {"CPU", 0x20, 60}, {"NB", 0x21, 60}, {"SYS", 0x22, 60}, {"AUX1", 0x23, 60}, {"OTES1", 0x24, 60}, kEnd};
constexpr UGuruRow kFans17[] = {
    {"CPU", 0x20, 60}, {"NB", 0x21, 60}, {"SYS", 0x22, 60}, {"AUX1", 0x23, 60}, {"AUX2", 0x24, 60}, kEnd};
// The board's AUX1 row has no scale: its count is kept, it never gets a value.
constexpr UGuruRow kFans18[] = {{"CPU", 0x20, 60}, {"NB", 0x21, 60}, {"SYS", 0x22, 60}, {"AUX1", 0x24, 1, 0}, kEnd};
constexpr UGuruRow kFans19[] = {{"CPU", 0x20, 60},  {"NB", 0x21, 60},   {"SYS", 0x22, 60}, {"AUX1", 0x23, 60},
                                {"AUX2", 0x24, 60}, {"AUX3", 0x25, 60}, {"AUX4", 0x26, 60}, kEnd};
constexpr UGuruRow kFans21[] = {{"CPU", 0x20, 60},  {"NB", 0x21, 60},   {"SYS", 0x22, 60},
                                {"AUX2", 0x23, 60}, {"AUX3", 0x24, 60}, {"AUX4", 0x25, 60}, kEnd};
constexpr UGuruRow kFans22[] = {{"CPU", 0x20, 60},  {"NB", 0x21, 60},   {"SYS", 0x22, 60},
                                {"AUX1", 0x23, 60}, {"AUX2", 0x24, 60}, {"AUX3", 0x25, 60},
                                {"OTES Fan1", 0x26, 60}, {"OTES Fan2", 0x27, 60}, kEnd};
// AUX4 sits at 0x21, the position that other boards use for the NB fan, and comes last to take
// channel 5.
constexpr UGuruRow kFans23[] = {{"CPU", 0x20, 60},  {"SYS", 0x22, 60},  {"AUX1", 0x23, 60},
                                {"AUX2", 0x24, 60}, {"AUX3", 0x25, 60}, {"AUX4", 0x21, 60}, kEnd};
// Here 0x21 belongs to AUX1, so the later AUX fans lie one position lower than in kFans23.
constexpr UGuruRow kFans24[] = {{"CPU", 0x20, 60},  {"SYS", 0x22, 60},  {"AUX1", 0x21, 60},
                                {"AUX2", 0x23, 60}, {"AUX3", 0x24, 60}, {"AUX4", 0x25, 60}, kEnd};

struct UGuruBoard {
    int id;
    UGuruTable table;
};
// Ids need not be contiguous, as BoardRow searches by value; there is no row for 31. The longest
// tables, those of boards 13 and 22, have 26 entries, which leaves 6 free below kUGuruMaxEntries.
constexpr UGuruBoard kBoards[] = {
    // id  voltages  temperatures  fans
    {12, {kVolts12, kTemps12, kFans12}},
    {13, {kVolts12, kTemps13, kFans13}},
    {14, {kVolts12, kTemps12, kFans14}},
    {15, {kVolts12, kTemps12, kFans14}},
    {16, {kVolts16, kTemps16, kFans16}},
    {17, {kVolts17, kTemps17, kFans17}},
    {18, {kVolts18, kTemps16, kFans18}},
    {19, {kVolts12, kTemps13, kFans19}},
    {20, {kVolts12, kTemps12, kFans14}},
    {21, {kVolts21, kTemps16, kFans21}},
    {22, {kVolts22, kTemps22, kFans22}},
    {23, {kVolts23, kTemps23, kFans23}},
    {24, {kVolts24, kTemps24, kFans24}},
    {25, {kVolts25, kTemps24, kFans24}},
    {26, {kVolts26, kTemps26, kFans24}},
    {27, {kVolts27, kTemps24, kFans24}},
    {28, {kVolts27, kTemps24, kFans24}},
    {29, {kVolts29, kTemps29, kFans24}},
    {30, {kVolts30, kTemps29, kFans24}},
    {32, {kVolts29, kTemps29, kFans24}},
};

// The class is part of the key because one label can occur in several classes: "CPU" is both a
// temperature and a fan. No match gives 0.
uint32_t RoleOf(uint32_t sensorClass, const char* label) {
    for (const RoleRow& r : kRoles)
        if (r.sensorClass == sensorClass && std::strcmp(r.label, label) == 0) return r.role;
    return 0;
}

// Flattens the three columns into one list, voltages first, then temperatures, then fans. The
// channel restarts at 0 in each column while n runs on; rows beyond kUGuruMaxEntries would be
// dropped silently.
int Entries(const UGuruTable& t, UGuruSensorEntry out[kUGuruMaxEntries]) {
    const struct {
        uint32_t sensorClass;
        const UGuruRow* rows;
    } columns[] = {{SENSOR_VOLTAGE, t.voltages}, {SENSOR_TEMPERATURE, t.temperatures}, {SENSOR_FAN, t.fans}};
    int n = 0;
    for (const auto& c : columns)
        for (int channel = 0; c.rows[channel].label && n < kUGuruMaxEntries; ++channel) {
            const UGuruRow& r = c.rows[channel];
            // The code is the sum of class, channel and role. The first generation's "DDR" is the
            // second voltage row, so it gets the voltage class, channel 1 and role 8. The final 0
            // is the offset, which no table uses.
            out[n++] = {r.label, c.sensorClass + static_cast<uint32_t>(channel) + label::Role(RoleOf(c.sensorClass, r.label)),
                        r.address, r.multiplier, r.divisor, 0};
        }
    return n;
}

// Undoes the packing done by Entries: the class bits choose the sensor type and the channel bits
// its number. An unknown class gives null, which CreateSensors skips.
CSensor* NewSensor(const UGuruSensorEntry& e) {
    const int channel = static_cast<int>(e.code & SENSOR_CHANNEL_MASK);
    CSensor* s = nullptr;
    switch (e.code & SENSOR_CLASS_MASK) {
        case SENSOR_VOLTAGE: s = new CVoltageSensor(channel); break;
        case SENSOR_TEMPERATURE: s = new CTemperatureSensor(channel); break;
        case SENSOR_FAN: s = new CFanSensor(channel); break;
        default: return nullptr;
    }
    // The full code, role included, must be stored, since FindSensor is later asked for exactly
    // this value.
    s->code = e.code;
    FormatString(s->name, sizeof s->name, "%s", e.label);
    return s;
}

// One sensor per entry; a sensor that exists already is kept.
void CreateSensors(CHardwareMonitor* m, const UGuruSensorEntry* entries, int count) {
    for (int i = 0; i < count; ++i)
        if (!m->FindSensor(entries[i].code))
            if (CSensor* s = NewSensor(entries[i])) m->RegisterSensor(s);
}

void Store(CSensor* s, const UGuruSensorEntry& e, int raw) {
    // The raw count is kept even when the entry has no scale; in that case SetValue is not called.
    s->raw = raw;
    float value;
    if (UGuruConvert(e, raw, &value)) s->SetValue(value, 1);
}

const UGuruBoard* BoardRow(int id) {
    for (const UGuruBoard& b : kBoards)
        if (b.id == id) return &b;
    return nullptr;
}

}  // namespace

// ------------------------------------------------------------------ protocol

int UGuruWaitReady(CRegisterSpace* space) {
    for (int i = 0; i < kReadyPolls; ++i) {
        uint8_t status;
        // The ready bit is tested, not the absence of busy: this wait is for a byte coming from
        // the chip, WaitNotBusy for one going to it.
        if (ReadStatus(space, &status) && (status & kReady)) return 1;
    }
    return 0;
}

UGuru_RegisterSpace::UGuru_RegisterSpace(CIOSpace* parent)
    : CRegisterSpace(parent, REGSPACE_UGURU, ACCESS_MUTEX_ABIT_UGURU, 2000) {}

// A write that does not reach the chip fails the transaction: what the
// status says afterwards is not about our request.
int UGuru_RegisterSpace::ReadValue(int bank, int index, uint8_t* out) {
    if (!parent) return 0;
    // The first generation takes the bank itself as its command. For bank 0x21, sensor 3, the code
    // writes 0x21 to the command port, waits until busy clears, writes 3 to the data port, waits
    // for ready and reads the byte. Reading before ready could return a byte that does not belong
    // to this request.
    if (!Write(this, kCommandPort, bank) || !WaitNotBusy(this)) return 0;
    if (!Write(this, kDataPort, index) || !UGuruWaitReady(this)) return 0;
    return parent->Read8(kDataPort, out) ? 1 : 0;
}

int UGuru_RegisterSpace::Process(CIORequest* request) {
    auto* r = dynamic_cast<UGuru_Request*>(request);
    // A request of another type carries no bank or sensor, so it is refused before the ports are
    // touched.
    if (!r) return 0;
    switch (r->code) {
        case REQUEST_READ_BYTE: {
            uint8_t b = 0xFF;
            // Reading into a local leaves the request's value unchanged when the transaction
            // fails.
            if (!ReadValue(r->bank, ChipIndex(r), &b)) return 0;
            r->value = b;
            return 1;
        }
        // The value came in as the requested count; it must be cleared, or UGuruReadBlock would
        // report that many bytes as arrived.
        case REQUEST_READ_BLOCK: r->value = 0; return 1;
        default: return 0;
    }
}

UGuru2005_RegisterSpace::UGuru2005_RegisterSpace(CIOSpace* parent)
    : CRegisterSpace(parent, REGSPACE_UGURU2005, ACCESS_MUTEX_AC2005, 2000) {}

int UGuru2005_RegisterSpace::ReadValues(int bank, int index, int count, uint8_t* buffer) {
    if (!parent || !buffer) return 0;
    // The chip takes the count as one byte, and the loop below must expect the same number: 256
    // becomes 0 and 0x101 becomes 1.
    const int n = count & 0xFF;
    if (!Write(this, kCommandPort, kBlockReadCommand)) return 0;
    // The order bank, index, count is the command's parameter order. Each byte waits until the
    // chip has taken the one before, so none is overwritten.
    for (int value : {bank, index, n})
        if (!WaitNotBusy(this) || !Write(this, kDataPort, value)) return 0;
    // The count byte needs its own wait, since the loop above waits just before each write.
    if (!WaitNotBusy(this)) return 0;
    int got = 0;
    while (got < n) {
        uint8_t b = 0xFF;
        // Ready is awaited for every byte. A timeout or failed read ends the block early, and the
        // bytes received so far stay valid and are counted.
        if (!UGuruWaitReady(this) || !parent->Read8(kDataPort, &b)) break;
        buffer[got++] = b;
    }
    return got;
}

int UGuru2005_RegisterSpace::ReadValue(int bank, int index, uint8_t* out) {
    *out = 0xFF;
    // A single byte is a block of length 1, so this generation has one protocol path for both
    // request kinds.
    return ReadValues(bank, index, 1, out) == 1 ? 1 : 0;
}

int UGuru2005_RegisterSpace::Process(CIORequest* request) {
    auto* r = dynamic_cast<UGuru_Request*>(request);
    if (!r) return 0;
    switch (r->code) {
        case REQUEST_READ_BYTE: {
            uint8_t b = 0xFF;
            if (!ReadValue(r->bank, ChipIndex(r), &b)) return 0;
            r->value = b;
            return 1;
        }
        // The value is the wanted count on entry and the arrived count on return. The result is 1
        // even for a short or empty block, so callers must look at the value.
        case REQUEST_READ_BLOCK: r->value = ReadValues(r->bank, ChipIndex(r), r->value, r->data); return 1;
        default: return 0;
    }
}

int UGuruReadByte(CRegisterSpace* space, int bank, int sensor, uint8_t* out) {
    if (!space) return 0;
    UGuru_Request r(static_cast<uint8_t>(bank), sensor);
    r.code = REQUEST_READ_BYTE;
    r.index = 0;
    // On failure `out` is left as it was; callers must check the result before using it.
    if (!space->Execute(&r)) return 0;
    *out = static_cast<uint8_t>(r.value);
    return 1;
}

int UGuruReadBlock(CRegisterSpace* space, int bank, int sensor, int count, uint8_t* buffer) {
    if (!space) return 0;
    UGuru_Request r(static_cast<uint8_t>(bank), sensor);
    r.code = REQUEST_READ_BLOCK;
    r.index = 0;
    r.value = count & 0xFF;
    r.data = buffer;
    // A short block still counts as executed, so compare the result with the count asked for, as
    // the board id probe does.
    return space->Execute(&r) ? r.value : 0;
}

// ------------------------------------------------------------------ tables

int UGuruFirstGenerationEntries(UGuruSensorEntry out[kUGuruMaxEntries]) { return Entries(kFirstGeneration, out); }

// An id without a row, -1 included, yields 0 entries and leaves `out` unfilled.
int UGuruBoardEntries(int boardId, UGuruSensorEntry out[kUGuruMaxEntries]) {
    const UGuruBoard* b = BoardRow(boardId);
    return b ? Entries(b->table, out) : 0;
}

bool UGuruConvert(const UGuruSensorEntry& e, int raw, float* value) {
    if (e.divisor == 0) return false;
    // The arithmetic is in float, so nothing is cut off before the division: 3490 * 100 / 255 is
    // 1368.6 mV, returned as 1.3686 V. A 12 V row with multiplier 60 and raw 200 gives 12000 mV,
    // or 12 V.
    const float scaled = static_cast<float>(e.multiplier) * static_cast<float>(raw) / static_cast<float>(e.divisor) +
                         static_cast<float>(e.offset);
    *value = (e.code & SENSOR_CLASS_MASK) == SENSOR_VOLTAGE ? scaled / 1000.0f : scaled;
    return true;
}

// ------------------------------------------------------------------ first generation

abit_uGuru_HardwareMonitor::abit_uGuru_HardwareMonitor() : CHardwareMonitor(MONITOR_MAINBOARD, 0x147B0003) {
    FormatString(name, sizeof name, "%s", "abit UGuru 2003");
}

int abit_uGuru_HardwareMonitor::Init() {
    if (request) request->code = REQUEST_READ_BYTE;
    UGuruSensorEntry entries[kUGuruMaxEntries];
    // The inner call fills the array and gives the count before CreateSensors runs, so the entries
    // are complete when they are read. Calling Init again adds no duplicates.
    CreateSensors(this, entries, UGuruFirstGenerationEntries(entries));
    return 1;
}

int abit_uGuru_HardwareMonitor::ReadSensors() {
    auto* r = dynamic_cast<UGuru_Request*>(request);
    if (!r || !space) return 0;
    UGuruSensorEntry entries[kUGuruMaxEntries];
    const int n = UGuruFirstGenerationEntries(entries);
    for (int i = 0; i < n; ++i) {
        CSensor* s = FindSensor(entries[i].code);
        if (!s) continue;
        // One transaction, and one wait for the mutex, per sensor.
        r->code = REQUEST_READ_BYTE;
        // Address 0x2103 splits into bank 0x21 and index 3. The creator made the request with
        // sensor 0, so the index alone selects the chip's sensor.
        r->bank = static_cast<uint8_t>(entries[i].address >> 8);
        r->index = entries[i].address & 0xFF;
        // A failed read skips this sensor, which keeps its last value, and the loop goes on; the
        // method returns 1 even then.
        if (space->Execute(r)) Store(s, entries[i], r->value & 0xFF);
    }
    return 1;
}

// ------------------------------------------------------------------ second generation

abit_uGuru2005_HardwareMonitor::abit_uGuru2005_HardwareMonitor(int boardId)
    : CHardwareMonitor(MONITOR_MAINBOARD, 0x147B0005), boardId(boardId), blockLength(-1) {
    FormatString(name, sizeof name, "%s", "abit UGuru 2005");
}

void abit_uGuru2005_HardwareMonitor::Dump(CDiagnosticWriter* writer) {
    CHardwareMonitor::Dump(writer);
    if (writer && boardId != -1) writer->Line("Board ID", "\t\t", "0x%04X", boardId);
}

namespace {

// The board's values in one block from bank 8, index 0x80: the number of
// bytes that arrived.
int ReadValueBlock(CHardwareMonitor* m, int length, uint8_t buffer[kBlockBuffer]) {
    // The length test also covers -1, the value of blockLength before Init.
    if (!m->space || !m->request || length <= 0) return 0;
    m->request->code = REQUEST_READ_BLOCK;
    // Bank 8 and sensor 0 were set when the creator made the request, so only the index is needed
    // to start at 0x80.
    m->request->index = kValueIndex;
    m->request->value = length;
    m->request->data = buffer;
    const int ok = m->space->Execute(m->request);
    // The buffer is a local array of the caller and the request outlives it, so the pointer must
    // not stay behind.
    m->request->data = nullptr;
    // The value now holds the number of bytes that arrived, which may be less than the length.
    return ok ? m->request->value : 0;
}

}  // namespace

int abit_uGuru2005_HardwareMonitor::Init() {
    UGuruSensorEntry entries[kUGuruMaxEntries];
    const int n = UGuruBoardEntries(boardId, entries);
    // Without a table nothing is created and blockLength stays -1, so ReadSensors returns 0 as
    // well.
    if (n == 0) return 0;
    int highest = -1;
    for (int i = 0; i < n; ++i)
        if (entries[i].address > highest) highest = entries[i].address;
    // Positions start at 0, so the length is the highest one plus 1. Board 12 ends with a fan at
    // 0x23 and reads 36 bytes; board 13 ends at 0x27 and reads 40. All the rows have to be
    // searched because they are not sorted by position.
    blockLength = highest + 1 < kMaxBlock ? highest + 1 : kMaxBlock;
    uint8_t block[kBlockBuffer];
    // Nothing from this read is stored; the sensors are created whether or not it succeeds and get
    // their values in ReadSensors.
    ReadValueBlock(this, blockLength, block);
    CreateSensors(this, entries, n);
    return 1;
}

int abit_uGuru2005_HardwareMonitor::ReadSensors() {
    UGuruSensorEntry entries[kUGuruMaxEntries];
    const int n = UGuruBoardEntries(boardId, entries);
    if (n == 0 || blockLength < 0) return 0;
    uint8_t block[kBlockBuffer];
    // One transaction serves all sensors, so they come from the same block. If 32 bytes arrive,
    // the voltages and temperatures below 0x20 are updated and the fans from 0x20 up keep their
    // old values.
    const int got = ReadValueBlock(this, blockLength, block);
    for (int i = 0; i < n; ++i) {
        CSensor* s = FindSensor(entries[i].code);
        // A byte that did not arrive leaves its sensor as it was.
        if (s && entries[i].address < got) Store(s, entries[i], block[entries[i].address]);
    }
    return 1;
}

// ------------------------------------------------------------------ creator

namespace {

// The root's space of that type at 0xE0, or a new one on the root's window
// (or a new window); `created` says which of the two are new.
template <class Space>
Space* SpaceAt(int type, bool* newSpace, CIOSpace** newWindow) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    *newSpace = false;
    *newWindow = nullptr;
    if (auto* s = dynamic_cast<Space*>(root->FindRegisterSpace(0, 0xE0, type))) return s;
    CIOSpace* window = root->FindIOSpace(0, 0xE0, IOSPACE_PORT);
    // A window made here is also reported through newWindow, which makes Settle responsible for
    // it; one found at the root leaves that null and is not deleted.
    if (!window) window = *newWindow = new CPortIOSpace(0xE0, 0xFFFFFFFFu);
    *newSpace = true;
    // The space is not registered yet, so each call must be followed by Settle, which either
    // registers or frees it.
    return new Space(window);
}

// Hands new objects to the root when the chip answered, else deletes them.
void Settle(CRegisterSpace* space, bool newSpace, CIOSpace* newWindow, bool keep) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    if (keep) {
        if (newWindow) root->GetIOSpaces()->Add(newWindow);
        if (newSpace) root->GetRegisterSpaces()->Add(space);
        return;
    }
    // The space goes first because it refers to the window. Deleting a null window does nothing.
    if (newSpace) delete space;
    delete newWindow;
}

}  // namespace

int CHardwareMonitorInterface::CreateUGuruMonitor() {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CMainboard* board = root->GetMainboard();
    // A missing mainboard object does not stop the search; a known board with this hash does,
    // before any port is accessed.
    if (board && static_cast<uint32_t>(board->boardHash) == kNoUGuruBoard) return 0;
    CDMIInterface* dmi = root->GetDMIInterface();
    if (!dmi) return 0;
    // Type 2 is the SMBIOS baseboard structure. The manufacturer check below is case-sensitive,
    // hence its two spellings, and keeps the probes' port writes off other makers' boards.
    auto* baseBoard = static_cast<CDMI_Baseboard*>(dmi->FindStructure(2));
    if (!baseBoard || (!std::strstr(baseBoard->manufacturer, "ABIT") && !std::strstr(baseBoard->manufacturer, "abit")))
        return 0;

    bool newSpace;
    CIOSpace* newWindow;
    auto* first = SpaceAt<UGuru_RegisterSpace>(REGSPACE_UGURU, &newSpace, &newWindow);
    bool answers = true;
    for (int bank : kFirstGenerationBanks) {
        uint8_t b;
        // Both banks must answer. The && skips the second probe once the first has failed, and the
        // byte itself does not matter.
        answers = answers && UGuruReadByte(first, bank, 0, &b);
    }
    // This has to come before the second SpaceAt, which overwrites newSpace and newWindow. When
    // the chip did not answer, `first` may be deleted here and must not be used afterwards.
    Settle(first, newSpace, newWindow, answers);
    if (answers) {
        auto* m = new abit_uGuru_HardwareMonitor();
        m->space = first;
        m->request = new UGuru_Request(static_cast<uint8_t>(kFirstGenerationBanks[0]), 0);
        monitors->Add(m);
        return 1;
    }

    auto* second = SpaceAt<UGuru2005_RegisterSpace>(REGSPACE_UGURU2005, &newSpace, &newWindow);
    uint8_t b;
    // Any byte from the value bank counts as an answer; this space fetches it with a one-byte
    // block read.
    answers = UGuruReadByte(second, kValueBank, 0, &b) != 0;
    Settle(second, newSpace, newWindow, answers);
    if (!answers) return 0;
    uint8_t id[2] = {0xFF, 0xFF};
    // Both bytes must arrive, or the id becomes -1. An id byte of 0x16 selects board 22. With -1
    // or an id that has no table the monitor is still added, but its Init returns 0.
    const int boardId = UGuruReadBlock(second, kBoardIdBank, kBoardIdSensor, 2, id) == 2 ? id[1] : -1;
    auto* m = new abit_uGuru2005_HardwareMonitor(boardId);
    m->space = second;
    m->request = new UGuru_Request(kValueBank, 0);
    monitors->Add(m);
    return 1;
}
