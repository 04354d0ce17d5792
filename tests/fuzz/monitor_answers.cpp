// The answers of a Fintek or SMSC monitor chip: the first byte picks the
// chip class, the next 32 which registers fail to read (one bit each), the
// next 256 the register file; for the SCH5636 the rest is the stream of
// bytes its mailbox answers with. Init and two passes run; whatever the chip
// says, every sensor is of a class the monitor makes, on a channel it has,
// and the passes end.
#include <vector>

#include "sdk/core/codes.h"
#include "sdk/core/regspace.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/smsc.h"
#include "sdk/hwmon/superio.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/superio/file_space.h"

namespace {

struct Chip {
    int vendor, chipCode;
};
constexpr Chip kChips[] = {
    // vendor             chip code
    {CHIP_VENDOR_FINTEK, 0x0406}, {CHIP_VENDOR_FINTEK, 0x0341}, {CHIP_VENDOR_FINTEK, 0x0501},
    {CHIP_VENDOR_FINTEK, 0x0541}, {CHIP_VENDOR_FINTEK, 0x0901}, {CHIP_VENDOR_FINTEK, 0x0581},
    {CHIP_VENDOR_FINTEK, 0x0704}, {CHIP_VENDOR_FINTEK, 0x1118}, {CHIP_VENDOR_SMSC, 0x68},
    {CHIP_VENDOR_SMSC, 0x89},     {CHIP_VENDOR_SMSC, 0xB1},     {CHIP_VENDOR_SMSC, 1},
    {CHIP_VENDOR_SMSC, 2},        {CHIP_VENDOR_SMSC, 3},        {CHIP_VENDOR_SMSC, 0x25},
    {CHIP_VENDOR_SMSC, kSMSCSCH5027Code},
};
constexpr int kSCH5636 = sizeof kChips / sizeof kChips[0];

// A runtime block that answers each read with the next byte of the input,
// and fails once they are used up.
class StreamSpace : public PMIO_RegisterSpace {
public:
    explicit StreamSpace(std::vector<uint8_t> answers) : PMIO_RegisterSpace(nullptr), answers_(std::move(answers)) {}
    int ReadRegister(int, uint8_t* out) override {
        if (next_ >= answers_.size()) return 0;
        *out = answers_[next_++];
        return 1;
    }
    int WriteRegister(int, int) override { return 1; }

private:
    std::vector<uint8_t> answers_;
    size_t next_ = 0;
};

void CheckSensors(CHardwareMonitor* m) {
    CTListIterator<CSensor> it(m->sensors);
    for (CSensor* s = it.First(); s; s = it.Next()) {
        const uint32_t cls = s->GetClass();
        if (cls != SENSOR_VOLTAGE && cls != SENSOR_TEMPERATURE && cls != SENSOR_FAN && cls != SENSOR_FAN_PWM)
            fuzz::FuzzFail("a sensor of a class the chips do not have");
        if (s->GetChannel() >= 16) fuzz::FuzzFail("a channel beyond the chip's");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DriverMachine();
    fuzz::Bytes in(data, size);
    const int pick = in.Byte() % (kSCH5636 + 1);
    // The sensors the monitors register go with the input.
    fuzz::RootScope scope;
    {
        CHardwareMonitorInterface monitors(0, 0, 0);
        if (pick == kSCH5636) {
            StreamSpace space(in.Rest());
            SMSC_SCH5636_HardwareMonitor m(&space);
            m.Init();
            m.ReadSensors();
            CheckSensors(&m);
        } else {
            superiotest::FileSpace space;
            const std::vector<uint8_t> failing = in.Take(32);
            for (size_t i = 0; i < failing.size(); ++i)
                for (int bit = 0; bit < 8; ++bit)
                    if (failing[i] >> bit & 1) space.failing.insert(static_cast<int>(i * 8 + bit));
            const std::vector<uint8_t> regs = in.Take(256);
            for (size_t i = 0; i < regs.size(); ++i) space.regs[static_cast<int>(i)] = regs[i];
            CHardwareMonitor* m = monitors.CreateMonitor(nullptr, kChips[pick].vendor, kChips[pick].chipCode, &space,
                                                         new CLPCRequest(), nullptr);
            if (m->Init() != 1) fuzz::FuzzFail("Init failed");
            // A second pass over changed answers: the registers read one higher.
            m->Update(1);
            for (auto& [reg, value] : space.regs) ++value;
            m->Update(1);
            CheckSensors(m);
        }
    }
    return 0;
}
