// The answers of an Apple SMC or an abit uGuru. The first byte picks the
// source: an SMC of one of the five models (its key reads take, per key, a
// byte that fails the read when odd and then the key's bytes) or a uGuru of
// the first or second generation (the next byte is the board id; every
// status and data read of its ports takes the next byte). Init and two
// passes run; whatever the chip says, the monitor keeps to its slots and
// tables, its names are terminated texts, and the passes end.
#include <cstring>
#include <vector>

#include "sdk/core/iospace.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/abit_uguru.h"
#include "sdk/hwmon/apple_smc.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int kSmcModels = 5;

class StreamSmc : public Apple_SMC_RegisterSpace {
public:
    explicit StreamSmc(fuzz::Bytes* in) : Apple_SMC_RegisterSpace(nullptr), in_(in) {}
    int ReadKey(const char*, uint8_t* buffer, int count) override {
        if (in_->Left() == 0 || (in_->Byte() & 1)) return 0;
        const int n = count & 0xFF;
        if (n > 32) return 0;
        for (int i = 0; i < n; ++i) buffer[i] = in_->Byte();
        return 1;
    }
    int WriteKey(const char*, const uint8_t*, int) override { return 1; }

private:
    fuzz::Bytes* in_;
};

// Ports whose every read answers the next byte of the input, failing once
// it is used up.
class StreamPorts : public CIOSpace {
public:
    explicit StreamPorts(fuzz::Bytes* in) : CIOSpace(IOSPACE_PORT, 0, 0xE0, 0xFFFFFFFFu), in_(in) {}
    int Read8(uint32_t, uint8_t* out) override {
        if (in_->Left() == 0) return 0;
        *out = in_->Byte();
        return 1;
    }
    int Read16(uint32_t, uint16_t*) override { return 0; }
    int Read32(uint32_t, uint32_t*) override { return 0; }
    int Read64(uint32_t, uint32_t*, uint32_t*) override { return 0; }
    int Write8(uint32_t, uint8_t) override { return 1; }
    int Write16(uint32_t, uint16_t) override { return 0; }
    int Write32(uint32_t, uint32_t) override { return 0; }

private:
    fuzz::Bytes* in_;
};

void CheckNames(CHardwareMonitor* m, size_t longest) {
    CTListIterator<CSensor> it(m->sensors);
    for (CSensor* s = it.First(); s; s = it.Next()) {
        if (!std::memchr(s->name, 0, sizeof s->name)) fuzz::FuzzFail("a name without its terminator");
        if (std::strlen(s->name) > longest) fuzz::FuzzFail("a name longer than the source gives");
    }
}

void RunSmc(int model, fuzz::Bytes* in) {
    StreamSmc space(in);
    Apple_SMC_HardwareMonitor m(model);
    m.space = &space;
    m.Init();
    m.Update(1);
    m.Update(1);
    int count[3] = {};
    CTListIterator<CSensor> it(m.sensors);
    for (CSensor* s = it.First(); s; s = it.Next()) {
        const uint32_t cls = s->GetClass();
        if (cls == SENSOR_TEMPERATURE) ++count[0];
        else if (cls == SENSOR_FAN) ++count[1];
        else if (cls == SENSOR_POSITION) ++count[2];
        else fuzz::FuzzFail("a sensor of a class the SMC monitor does not make");
    }
    if (count[0] > kAppleSmcTemperatureSlots || count[1] > kAppleSmcFanSlots || count[2] > 3)
        fuzz::FuzzFail("more sensors than slots");
    CheckNames(&m, 12);
}

void RunUGuru(bool second, fuzz::Bytes* in) {
    const int boardId = in->Byte();
    StreamPorts ports(in);
    UGuruSensorEntry entries[kUGuruMaxEntries];
    int tableSize;
    if (second) {
        UGuru2005_RegisterSpace space(&ports);
        abit_uGuru2005_HardwareMonitor m(boardId);
        m.space = &space;
        m.request = new UGuru_Request(8, 0);
        m.Init();
        m.Update(1);
        m.Update(1);
        tableSize = UGuruBoardEntries(boardId, entries);
        if (m.sensors && m.sensors->GetCount() > tableSize) fuzz::FuzzFail("sensors beyond the board's table");
        CheckNames(&m, 32);
    } else {
        UGuru_RegisterSpace space(&ports);
        abit_uGuru_HardwareMonitor m;
        m.space = &space;
        m.request = new UGuru_Request(0x21, 0);
        m.Init();
        m.Update(1);
        m.Update(1);
        tableSize = UGuruFirstGenerationEntries(entries);
        if (!m.sensors || m.sensors->GetCount() != tableSize) fuzz::FuzzFail("not one sensor per row");
        CheckNames(&m, 32);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DriverMachine();
    fuzz::Bytes in(data, size);
    const int pick = in.Byte() % (kSmcModels + 2);
    if (pick < kSmcModels)
        RunSmc(pick, &in);
    else
        RunUGuru(pick == kSmcModels + 1, &in);
    // The sensors the monitors registered go with the root; the next input
    // starts on a fresh one with the same driver.
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    ZARVOSDK::DeleteInstance();
    ZARVOSDK::GetInstance()->SetDriver(driver);
    return 0;
}
