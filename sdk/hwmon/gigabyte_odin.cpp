// The Gigabyte ODIN power supply on USB HID: each reading is one command in
// an output report and one answer on the interrupt pipe, under the
// supply's own access mutex, so that another tool's commands never
// interleave with ours. The rail currents are calibrated by two answers
// read once: the count at zero and at full scale. A supply that lets a
// command run out the transfer time-out is given up for the rest of the
// run: the pass skips its remaining commands and later passes try none.
#include <cstring>

#include "sdk/bus/hid_regspace.h"
#include "sdk/core/mutex.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/hwmon/hid_monitors.h"

namespace {

constexpr DWORD kMutexWaitMs = 1000;
// The command report: id 0, the command, then four bytes of 1.
constexpr size_t kCommandBytes = 16;

// How a rail's byte becomes volts: the ADC full scale over 256 counts,
// behind the divider of its rail; the negative rail is read against 3.3 V.
enum class Scale { Low, High, Negative };
struct VoltageRow {
    const char* name;
    int channel;
    int byte;  // d1 = 1
    Scale scale;
};
constexpr VoltageRow kVoltages[] = {
    // name     channel byte scale
    {"+5V", 0, 1, Scale::Low},      {"+3.3V", 1, 2, Scale::Low},    {"+5VSB", 2, 3, Scale::Low},
    {"+12V1", 3, 4, Scale::High},   {"+12V2", 4, 5, Scale::High},   {"+12V3", 5, 6, Scale::High},
    {"-12V", 6, 7, Scale::Negative}, {"+12V4", 7, 8, Scale::High},
};
constexpr const char* kCurrents[] = {"+5VA", "+3.3VA", "+12VA1", "+12VA2", "+12VA3", "+12VA4"};
// Each rail power: its voltage and current sensors.
struct PowerRow {
    const char* name;
    int voltage, current;
};
constexpr PowerRow kPowers[] = {
    // name     voltage current
    {"+5VA", 0, 0}, {"+3.3VA", 1, 1}, {"+12VA1", 3, 2}, {"+12VA2", 4, 3}, {"+12VA3", 5, 4}, {"+12VA4", 7, 5},
};
constexpr int kTotal = 6;
// Temperatures: "PSU" from command 5, the four probes from command 4 at
// d1, d3, d5, d7.
constexpr const char* kTemperatures[] = {"PSU", "TS1", "TS2", "TS3", "TS4"};
constexpr const char* kFans[] = {"PSU", "System"};
// The data bytes each answer must carry.
struct CommandRow {
    ODIN_COMMAND command;
    size_t bytes;
};
constexpr CommandRow kAnswerBytes[] = {
    // command                 data bytes
    {ODIN_VOLTAGES, 8}, {ODIN_CURRENTS, 6}, {ODIN_FANS, 4}, {ODIN_TEMPERATURES, 7}, {ODIN_PSU_TEMPERATURE, 1},
    {ODIN_CURRENT_ZERO, 6}, {ODIN_CURRENT_FULL_SCALE, 6},
};

double Volts(Scale s, uint8_t b) {
    switch (s) {
        case Scale::Low: return b * 6.6 / 256;
        case Scale::High: return b * 16.5 / 256;
        case Scale::Negative: return (b * 3.3 / 256 - 3.3) * 11 + 3.3;
    }
    return -1.0;
}

// A fan answer: whole revolutions per tick and 255ths of one.
int OdinFanRpm(uint8_t whole, uint8_t fraction) {
    if (!whole && !fraction) return 0;
    return int(60000.0 / ((whole + fraction / 255.0) * 10.9226));
}

template <class T>
CSensor* Make(CHardwareMonitor* m, CSensor*& slot, int channel, const char* name) {
    if (!slot) {
        slot = new T(channel);
        FormatString(slot->name, sizeof slot->name, "%s", name);
        m->RegisterSensor(slot);
    }
    return slot;
}

void Set(CSensor* s, int raw, double value) {
    if (!s) return;
    s->raw = raw;
    s->SetValue(float(value), 1);
}

}  // namespace

Gigabyte_ODIN_HardwareMonitor::Gigabyte_ODIN_HardwareMonitor() : CHardwareMonitor(MONITOR_HID_DEVICE, 0x14584001) {
    FormatString(name, sizeof name, "%s", "Gigabyte ODIN PSU");
    updateDivider = 3;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    mutex = root->FindAccessMutex(ACCESS_MUTEX_GIGABYTE_ODIN);
    if (!mutex) mutex = root->OpenAccessMutex(ACCESS_MUTEX_GIGABYTE_ODIN);
}

WIN32_HID_RegisterSpace* Gigabyte_ODIN_HardwareMonitor::Space() const {
    return space && space->GetType() == REGSPACE_WIN32_HID ? static_cast<WIN32_HID_RegisterSpace*>(space) : nullptr;
}

int Gigabyte_ODIN_HardwareMonitor::Transact(const uint8_t* output, uint8_t* input) {
    WIN32_HID_RegisterSpace* s = Space();
    if (!s || !s->WriteReport(output)) return 0;
    return s->ReadReport(input);
}

bool Gigabyte_ODIN_HardwareMonitor::Command(ODIN_COMMAND command, std::vector<uint8_t>* answer) {
    WIN32_HID_RegisterSpace* s = Space();
    size_t need = 0;
    for (const CommandRow& row : kAnswerBytes)
        if (row.command == command) need = row.bytes;
    // Buffers of the device's own report lengths; an answer too short to
    // hold the command's bytes is no answer.
    std::vector<uint8_t> output = HidReportBuffer(s ? size_t(s->writeLength) : 0);
    *answer = HidReportBuffer(s ? size_t(s->readLength) : 0);
    if (output.empty() || answer->size() < need + 1) return false;
    const uint8_t report[kCommandBytes] = {0, command, 1, 1, 1, 1};
    std::memcpy(output.data(), report, output.size() < kCommandBytes ? output.size() : kCommandBytes);
    return Transact(output.data(), answer->data()) != 0;
}

bool Gigabyte_ODIN_HardwareMonitor::Take() {
    return mutex && Acquired(WaitForSingleObject(mutex, kMutexWaitMs));
}

int Gigabyte_ODIN_HardwareMonitor::Init() {
    WIN32_HID_RegisterSpace* s = Space();
    if (!s || s->silent || !Take()) return 0;
    s->Open();
    std::vector<uint8_t> d;
    if (Command(ODIN_VOLTAGES, &d))
        for (const VoltageRow& row : kVoltages) Make<CVoltageSensor>(this, voltages[row.channel], row.channel, row.name);
    if (Command(ODIN_CURRENT_ZERO, &d))
        for (int i = 0; i < 6; ++i) currentZero[i] = d[size_t(1 + i)] == 0xFF ? 0.0f : float(d[size_t(1 + i)]);
    if (Command(ODIN_CURRENT_FULL_SCALE, &d))
        for (int i = 0; i < 6; ++i)
            currentSlope[i] = ((d[size_t(1 + i)] == 0xFF ? 50.0f : float(d[size_t(1 + i)])) - currentZero[i]) * 0.125f;
    if (Command(ODIN_CURRENTS, &d))
        for (int i = 0; i < 6; ++i) Make<CCurrentSensor>(this, currents[i], i, kCurrents[i]);
    if (Command(ODIN_PSU_TEMPERATURE, &d)) Make<CTemperatureSensor>(this, temperatures[0], 0, kTemperatures[0]);
    if (Command(ODIN_TEMPERATURES, &d))
        for (int i = 1; i <= 4; ++i)
            if (d[size_t(2 * i - 1)]) Make<CTemperatureSensor>(this, temperatures[i], i, kTemperatures[i]);
    if (Command(ODIN_FANS, &d)) {
        Make<CFanSensor>(this, fans[0], 0, kFans[0]);
        if (d[3] || d[4]) Make<CFanSensor>(this, fans[1], 1, kFans[1]);
    }
    s->Close();
    for (int i = 0; i < 6; ++i)
        if (voltages[kPowers[i].voltage] && currents[kPowers[i].current])
            Make<CPowerSensor>(this, powers[i], i, kPowers[i].name);
    Make<CPowerSensor>(this, powers[kTotal], kTotal, "Total");
    ReleaseMutex(mutex);
    return 1;
}

int Gigabyte_ODIN_HardwareMonitor::ReadSensors() {
    WIN32_HID_RegisterSpace* s = Space();
    if (!s || s->silent || !Take()) return 0;
    s->Open();
    std::vector<uint8_t> d;
    // Powers are made of this pass's readings only: a rail whose voltage
    // or current did not answer now has no power (an unread voltage still
    // holds the no-reading value).
    bool voltage[8] = {};
    if (Command(ODIN_VOLTAGES, &d))
        for (const VoltageRow& row : kVoltages) {
            const uint8_t b = d[size_t(row.byte)];
            Set(voltages[row.channel], b, Volts(row.scale, b));
            voltage[row.channel] = voltages[row.channel] != nullptr;
        }
    // Currents need the calibration: a rail whose slope is not above zero
    // (no calibration answer yet, or a full scale at or below its zero)
    // has no current, and no power.
    bool current[6] = {};
    if (Command(ODIN_CURRENTS, &d))
        for (int i = 0; i < 6; ++i) {
            if (!currents[i] || !(currentSlope[i] > 0.0f)) continue;
            const uint8_t raw = d[size_t(1 + i)];
            Set(currents[i], raw, (raw - currentZero[i]) / currentSlope[i]);
            current[i] = true;
        }
    if (Command(ODIN_PSU_TEMPERATURE, &d)) Set(temperatures[0], d[1], d[1]);
    if (Command(ODIN_TEMPERATURES, &d))
        for (int i = 1; i <= 4; ++i) Set(temperatures[i], d[size_t(2 * i - 1)], d[size_t(2 * i - 1)]);
    if (Command(ODIN_FANS, &d))
        for (int i = 0; i < 2; ++i) {
            const uint8_t whole = d[size_t(1 + 2 * i)], fraction = d[size_t(2 + 2 * i)];
            Set(fans[i], fraction << 8 | whole, OdinFanRpm(whole, fraction));
        }
    s->Close();
    double total = 0.0;
    bool any = false;
    for (int i = 0; i < 6; ++i) {
        CSensor* v = voltages[kPowers[i].voltage];
        if (!powers[i] || !current[kPowers[i].current] || !v || !voltage[kPowers[i].voltage]) continue;
        const double w = double(currents[kPowers[i].current]->GetValue()) * v->GetValue();
        powers[i]->SetValue(float(w), 1);
        total += w;
        any = true;
    }
    if (any && powers[kTotal]) powers[kTotal]->SetValue(float(total), 1);
    ReleaseMutex(mutex);
    return 1;
}
