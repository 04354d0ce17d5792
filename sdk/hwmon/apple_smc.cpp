/*
 * Turns SMC keys into temperature, fan and axis sensors. The creator checks the SMBIOS maker and
 * product, then picks the driver device if it opens and the port window if not, and gives the
 * monitor that register space. Init creates sensors for the keys that answer; ReadSensors fills
 * them and adds temperatures and fans that begin to answer later. Both hold the access mutex for
 * the whole pass, because one key takes many port steps that another holder of the mutex must not
 * interleave. The monitor calls only virtual key operations, so it works alike over either path.
 */
#include "sdk/hwmon/apple_smc.h"

#include <cstring>

#include "sdk/core/iospace.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/firmware/dmi_interface.h"
#include "sdk/hwmon/hwmon_interface.h"

namespace {

// The SMC's ports as offsets from the window at 0x300.
constexpr uint32_t kDataPort = 0;
constexpr uint32_t kCommandPort = 4;

enum SmcCommand : uint8_t {
    SMC_READ_KEY = 0x10,
    SMC_WRITE_KEY = 0x11,
    SMC_KEY_BY_INDEX = 0x12,
    SMC_KEY_INFO = 0x13,
};
// What the status nibble says when the SMC is ready for the next step.
constexpr int kStatusCommandTaken = 0x0C;
constexpr int kStatusByteTaken = 0x04;
// Reads wait for this value before each byte they fetch, while command and written bytes are
// acknowledged with the two values above.
constexpr int kStatusByteReady = 0x05;

// Bounds a wait: 400 status reads with 100 delay instructions after each miss make at most 40,000
// of them before WaitStatus gives up.
constexpr int kStatusAttempts = 400;
// The SMC needs microseconds between status reads; a run of identification
// instructions is a delay that does not sleep and does not depend on the
// scheduler's tick.
constexpr int kDelayInstructions = 100;
// Also the size of the HAL read buffer, so the count check ahead of each transfer keeps the copy
// inside it.
constexpr int kMaxKeyBytes = 32;
constexpr DWORD kAfterReadMs = 5;
constexpr int kKeyInfoBytes = 5;

// The Boot Camp driver's device and its two I/O controls.
constexpr char kHalDevice[] = "\\\\.\\MacHALDriver";
constexpr DWORD IOCTL_MACHAL_READ_KEY = 0x9C402454;
constexpr DWORD IOCTL_MACHAL_WRITE_KEY = 0x9C402458;

constexpr DWORD kPassWaitMs = 1000;
// A temperature key whose byte is this or more gives no reading (an
// unconnected diode answers 0x80 and more).
constexpr uint8_t kTemperatureLimit = 112;
constexpr DWORD kMotionStartMs = 100;
constexpr int kFanNameOffset = 4;
// Offset 4 plus 12 characters is 16, exactly the size of the fan description AddFan reads.
constexpr int kFanNameLength = 12;

// The temperature keys of each model, in channel order. The creator tests
// the products in row order, so "MacBookPro" comes before "MacBook".
struct SmcModel {
    // An identifier and not the row's position: the first row has code 1. ModelRow therefore
    // searches for it.
    int code;
    const char* product;  // contained in the SMBIOS system product name
    // One entry longer than the sensor slots, so a null always follows the last key and ends the
    // loop in ReadTemperatures.
    const char* keys[kAppleSmcTemperatureSlots + 1];
};
// A key's position is its sensor's channel. Moving or inserting a MacBook Pro key therefore also
// shifts which label in kMacBookProTemperatures it gets.
constexpr SmcModel kSmcModels[] = {
    // code  product        temperature keys
    {1, "MacBookPro", {"TA0P", "TB0T", "TC0D", "TC0P", "TG0H", "TG0P", "TG0T", "Th0H", "Th1H", "Tm0P", "Ts0P", "Ts1P"}},
    {0, "MacBook", {"TB0T", "TC0D", "TC0P", "TM0P", "TN0P", "TN1P", "Th0H", "Th0S", "Th1H", "Ts0P"}},
    {2, "Macmini", {"TC0D", "TC0P"}},
    {3, "MacPro2", {"TA0P", "TCAG", "TCAH", "TCBG", "TCBH", "TC0C", "TC0D", "TC0P", "TC1C", "TC1D", "TC2C", "TC2D",
                    "TC3C", "TC3D", "THTG", "TH0P", "TH1P", "TH2P", "TH3P", "TMAP", "TMAS", "TMBS", "TM0P", "TM0S",
                    "TM1P", "TM1S", "TM2P", "TM2S", "TM3S", "TM8P", "TM8S", "TM9P", "TM9S", "TN0H", "TS0C"}},
    {4, "iMac8", {"TA0P", "TC0D", "TC0H", "TC0P", "TG0D", "TG0H", "TG0P", "TH0P", "TL0P", "TO0P", "TW0P", "Tm0P", "Tp0P"}},
};

// Only the MacBook Pro's keys are named; the byte's top bit is no part of
// the temperature.
constexpr SensorLabelEntry kMacBookProTemperatures[] = {
    // label          code                  mode
    {"Ambient", label::Temp(0), TEMPERATURE_MODE_7BIT},
    {"Mainboard", label::Temp(1), TEMPERATURE_MODE_7BIT},
    {"CPU Diode", label::Temp(2, 1), TEMPERATURE_MODE_7BIT},
    {"CPU", label::Temp(3), TEMPERATURE_MODE_7BIT},
    {"GPU Heatsink", label::Temp(4), TEMPERATURE_MODE_7BIT},
    {"GPU", label::Temp(5), TEMPERATURE_MODE_7BIT},
    {"GPU Diode", label::Temp(6), TEMPERATURE_MODE_7BIT},
    {"Heatsink #0", label::Temp(7), TEMPERATURE_MODE_7BIT},
    {"Heatsink #1", label::Temp(8), TEMPERATURE_MODE_7BIT},
    {"Northbridge", label::Temp(9), TEMPERATURE_MODE_7BIT},
    {"Slot #0", label::Temp(10), TEMPERATURE_MODE_7BIT},
    {"Slot #1", label::Temp(11), TEMPERATURE_MODE_7BIT},
    label::kSensorEnd,
};

const SmcModel* ModelRow(int code) {
    for (const SmcModel& m : kSmcModels)
        if (m.code == code) return &m;
    return nullptr;
}

// The per-fan keys: "F0Ac" with the fan's digit, and F, digit, I, D.
void FanKey(char key[4], int fan, char third, char fourth) {
    // The four characters are not terminated, so the key may go only to functions that take
    // exactly four bytes, never to a string function.
    key[0] = 'F';
    key[1] = static_cast<char>('0' + fan);
    key[2] = third;
    key[3] = fourth;
}

// Joins the bytes unsigned and then reads them as signed, so that axes can go negative: 0xFF, 0x38
// is 65336 unsigned and -200 here.
int16_t BigEndian16(const uint8_t b[2]) { return static_cast<int16_t>(static_cast<uint16_t>(b[0] << 8 | b[1])); }

}  // namespace

// ---------------------------------------------------------------- port space

Apple_SMC_RegisterSpace::Apple_SMC_RegisterSpace(CIOSpace* parent)
    : CRegisterSpace(parent, REGSPACE_APPLE_SMC, ACCESS_MUTEX_NONE, 0) {}

int Apple_SMC_RegisterSpace::Process(CIORequest*) { return 0; }

// These four port helpers answer 0 without a parent, which is how the HAL space is built.
int Apple_SMC_RegisterSpace::ReadStatus(uint8_t* out) { return parent ? parent->Read8(kCommandPort, out) : 0; }
int Apple_SMC_RegisterSpace::WriteCommand(uint8_t command) { return parent ? parent->Write8(kCommandPort, command) : 0; }
int Apple_SMC_RegisterSpace::WriteData(uint8_t value) { return parent ? parent->Write8(kDataPort, value) : 0; }
int Apple_SMC_RegisterSpace::ReadData(uint8_t* out) { return parent ? parent->Read8(kDataPort, out) : 0; }

// Compares only the low nibble, so 0x4C satisfies a wait for 0x0C. A status read that fails counts
// as a miss and uses up one attempt.
int Apple_SMC_RegisterSpace::WaitStatus(int expected) {
    for (int attempt = 0; attempt < kStatusAttempts; ++attempt) {
        uint8_t status = 0xFF;
        if (ReadStatus(&status) && (status & 0x0F) == (expected & 0x0F)) return 1;
        IdentificationRegisters r;
        for (int i = 0; i < kDelayInstructions; ++i) QueryIdentificationLeaf(&r, 1);
    }
    return 0;
}

// A write that does not reach the port ends the operation like a failed
// handshake: the SMC never saw the step the next status would answer.
int Apple_SMC_RegisterSpace::Begin(uint8_t command, const uint8_t bytes[4]) {
    if (!parent) return 0;
    // Each step must be acknowledged before the next is sent. Reading "TC0P" sends 0x10 and waits
    // for 0x0C, then sends T, C, 0 and P with a wait for 0x04 after each. The caller sends the
    // length byte itself.
    if (!WriteCommand(command) || !WaitStatus(kStatusCommandTaken)) return 0;
    for (int i = 0; i < 4; ++i)
        if (!WriteData(bytes[i]) || !WaitStatus(kStatusByteTaken)) return 0;
    return 1;
}

// Sends the key and the length, then fetches the bytes one at a time as the SMC reports each
// ready. A failure midway leaves the buffer partly filled, so its content counts only when the
// result is 1.
int Apple_SMC_RegisterSpace::ReadKey(const char key[4], uint8_t* buffer, int count) {
    // Only the low byte of the count is used: 256 becomes 0 and transfers nothing, while -1
    // becomes 255 and is refused below.
    const int n = count & 0xFF;
    if (n > kMaxKeyBytes) return 0;
    if (!Begin(SMC_READ_KEY, reinterpret_cast<const uint8_t*>(key)) || !WriteData(static_cast<uint8_t>(n))) return 0;
    for (int i = 0; i < n; ++i)
        if (!WaitStatus(kStatusByteReady) || !ReadData(&buffer[i])) return 0;
    // Only a completed read pauses. The time adds up over a pass: twelve answering temperature
    // keys cost about 60 ms.
    Sleep(kAfterReadMs);
    return 1;
}

int Apple_SMC_RegisterSpace::WriteKey(const char key[4], const uint8_t* data, int count) {
    const int n = count & 0xFF;
    if (n > kMaxKeyBytes) return 0;
    if (!Begin(SMC_WRITE_KEY, reinterpret_cast<const uint8_t*>(key)) || !WriteData(static_cast<uint8_t>(n))) return 0;
    // The first wait acknowledges the length byte and each later one the data byte before it. No
    // status is read after the last byte, so 1 means that all bytes went to the port.
    for (int i = 0; i < n; ++i)
        if (!WaitStatus(kStatusByteTaken) || !WriteData(data[i])) return 0;
    return 1;
}

int Apple_SMC_RegisterSpace::GetKeyByIndex(uint32_t index, char key[5]) {
    // The index takes the place of the key and goes out highest byte first: 0x0102 is sent as 0,
    // 0, 1, 2.
    const uint8_t bytes[4] = {static_cast<uint8_t>(index >> 24), static_cast<uint8_t>(index >> 16),
                              static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
    if (!Begin(SMC_KEY_BY_INDEX, bytes) || !WriteData(4)) return 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t c = 0xFF;
        if (!WaitStatus(kStatusByteReady) || !ReadData(&c)) return 0;
        key[i] = static_cast<char>(c);
    }
    // Reached only when all four characters arrived; after a failure the name may be incomplete
    // and unterminated.
    key[4] = '\0';
    return 1;
}

int Apple_SMC_RegisterSpace::GetKeyInfo(const char key[4], uint8_t info[6]) {
    if (!Begin(SMC_KEY_INFO, reinterpret_cast<const uint8_t*>(key)) || !WriteData(kKeyInfoBytes)) return 0;
    for (int i = 0; i < kKeyInfoBytes; ++i)
        if (!WaitStatus(kStatusByteReady) || !ReadData(&info[i])) return 0;
    info[kKeyInfoBytes] = 0;
    return 1;
}

// ---------------------------------------------------------------- driver-device space

Apple_SMC_RegisterSpace_HAL::Apple_SMC_RegisterSpace_HAL()
    : Apple_SMC_RegisterSpace(nullptr),
      deviceHandle(CreateFileA(kHalDevice, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)) {}

Apple_SMC_RegisterSpace_HAL::~Apple_SMC_RegisterSpace_HAL() {
    if (deviceHandle != INVALID_HANDLE_VALUE) CloseHandle(deviceHandle);
}

// The driver runs the handshake, so no port is touched here. The answer goes through a local
// buffer, which leaves the caller's bytes alone on failure, unlike the port version.
int Apple_SMC_RegisterSpace_HAL::ReadKey(const char key[4], uint8_t* buffer, int count) {
    if (deviceHandle == INVALID_HANDLE_VALUE) return 0;
    const int n = count & 0xFF;
    if (n > kMaxKeyBytes) return 0;
    // Four key characters and a zero after them.
    uint8_t in[5] = {};
    std::memcpy(in, key, 4);
    uint8_t out[kMaxKeyBytes] = {};
    DWORD returned = 0;
    if (!DeviceIoControl(deviceHandle, IOCTL_MACHAL_READ_KEY, in, sizeof in, out, static_cast<DWORD>(n), &returned,
                         nullptr)) {
        (void)GetLastError();
        return 0;
    }
    if (n) std::memcpy(buffer, out, static_cast<size_t>(n));
    return 1;
}

int Apple_SMC_RegisterSpace_HAL::WriteKey(const char key[4], const uint8_t* data, int count) {
    if (deviceHandle == INVALID_HANDLE_VALUE) return 0;
    const int n = count & 0xFF;
    if (n > kMaxKeyBytes) return 0;
    // The record has room for two data bytes whatever the count; a shorter
    // value is padded with zeros rather than read past the caller's end.
    uint8_t in[7] = {};
    // The record is the key in bytes 0 to 3, a zero in byte 4 and the data in bytes 5 and 6. The
    // motion start word thus puts 0xE0 in byte 5 and 0x00 in byte 6.
    std::memcpy(in, key, 4);
    for (int i = 0; i < n && i < 2; ++i) in[5 + i] = data[i];
    DWORD returned = 0;
    return DeviceIoControl(deviceHandle, IOCTL_MACHAL_WRITE_KEY, in, sizeof in, nullptr, 0, &returned, nullptr) ? 1 : 0;
}

// ---------------------------------------------------------------- monitor

int AppleSMCModelCode(const char* productName) {
    if (!productName) return -1;
    // The text may stand anywhere in the product name, so the version behind it does not matter
    // unless the row includes it: "iMac8,1" gives 4, but "iMac9,1" matches no row and gives -1.
    for (const SmcModel& m : kSmcModels)
        if (std::strstr(productName, m.product)) return m.code;
    return -1;
}

Apple_SMC_HardwareMonitor::Apple_SMC_HardwareMonitor(int modelCode)
    : CHardwareMonitor(MONITOR_MAINBOARD, 0x106BA001), accessMutex(ACCESS_MUTEX_APPLE_SMC), modelCode(modelCode) {
    // Other models have no label table here, and their temperature sensors are named after their
    // keys.
    if (modelCode == 1) temperatureLabels = kMacBookProTemperatures;
    FormatString(name, sizeof name, "%s", "Apple SMC");
}

// Null when no space is set or it is of another type, so callers test the result before using it.
Apple_SMC_RegisterSpace* Apple_SMC_HardwareMonitor::Smc() const { return dynamic_cast<Apple_SMC_RegisterSpace*>(space); }

// Init passes false to create sensors only; ReadSensors passes true to store values as well. A
// model without a row, or a missing space, leaves everything as it is.
void Apple_SMC_HardwareMonitor::ReadTemperatures(bool setValues) {
    Apple_SMC_RegisterSpace* smc = Smc();
    const SmcModel* model = ModelRow(modelCode);
    if (!smc || !model) return;
    bool created = false;
    for (int i = 0; i < kAppleSmcTemperatureSlots && model->keys[i]; ++i) {
        uint8_t b[2] = {0xFF, 0xFF};
        // Only the first byte counts, in whole degrees: 0x2A, 0x80 reads as 42. The highest
        // accepted value is 111, and a key that fails or exceeds it leaves an existing sensor at
        // its last value.
        if (!smc->ReadKey(model->keys[i], b, 2) || b[0] >= kTemperatureLimit) continue;
        if (CTemperatureSensor* t = temperatureSlots[i]) {
            if (setValues) {
                t->raw = b[0];
                t->SetValue(b[0], 1);
            }
            continue;
        }
        // A key that starts to answer gets its sensor now and its first
        // value in the next pass.
        temperatureSlots[i] = new CTemperatureSensor(i);
        FormatString(temperatureSlots[i]->name, sizeof temperatureSlots[i]->name, "%.4s", model->keys[i]);
        RegisterSensor(temperatureSlots[i]);
        created = true;
    }
    // Init applies the tables itself once all its sensors exist, so this is needed only for
    // sensors that appear during a reading pass.
    if (created && setValues) ApplyLabelTables();
}

// The caller must have checked that the space exists and that the fan number fits the slots;
// neither is tested here.
CFanSensor* Apple_SMC_HardwareMonitor::AddFan(int fan) {
    Apple_SMC_RegisterSpace* smc = Smc();
    auto* sensor = new CFanSensor(fan);
    char key[4];
    FanKey(key, fan, 'I', 'D');
    uint8_t id[16] = {};
    // The extra byte stays zero and terminates a name that uses all twelve characters.
    char fanName[kFanNameLength + 1] = {};
    if (smc->ReadKey(key, id, sizeof id)) std::memcpy(fanName, id + kFanNameOffset, kFanNameLength);
    // The name is the SMC's text: copied, never taken as a format.
    if (fanName[0])
        FormatString(sensor->name, sizeof sensor->name, "%s", fanName);
    else
        FormatString(sensor->name, sizeof sensor->name, "FANIN%d", fan);
    fanSlots[fan] = sensor;
    RegisterSensor(sensor);
    return sensor;
}

void Apple_SMC_HardwareMonitor::ReadFans(bool setValues) {
    Apple_SMC_RegisterSpace* smc = Smc();
    if (!smc) return;
    uint8_t count = 0;
    // The fan count is read anew on each pass, so nothing is remembered from Init. If it fails,
    // all fans are skipped for this pass.
    if (!smc->ReadKey("FNum", &count, 1)) return;
    // The slots hold sixteen fans; an SMC that counts more has no keys for
    // them beyond "FF" anyway.
    const int fans = count < kAppleSmcFanSlots ? count : kAppleSmcFanSlots;
    bool created = false;
    for (int i = 0; i < fans; ++i) {
        char key[4];
        FanKey(key, i, 'A', 'c');
        uint8_t b[2] = {0xFF, 0xFF};
        if (!smc->ReadKey(key, b, 2)) continue;
        CFanSensor* fan = fanSlots[i];
        if (!fan) {
            fan = AddFan(i);
            created = true;
        }
        if (!setValues) continue;
        // The speed is a big-endian word whose two lowest bits are dropped as fractions: 0x1F,
        // 0x40 is 8000, and shifted right by two it gives 2000 rpm.
        const int rpm = static_cast<uint16_t>(b[0] << 8 | b[1]) >> 2;
        fan->raw = rpm;
        fan->SetValue(static_cast<float>(rpm), 1);
    }
    if (created && setValues) ApplyLabelTables();
}

int Apple_SMC_HardwareMonitor::Init() {
    CPlatformMutexHold hold(accessMutex, kPassWaitMs);
    if (!hold) return 0;
    ReadTemperatures(false);
    ReadFans(false);
    Apple_SMC_RegisterSpace* smc = Smc();
    uint8_t control[2] = {0xFF, 0xFF};
    // A machine whose SMC does not answer this key gets no axis sensors, and ReadSensors then
    // skips the axes because their pointers are null.
    if (smc && smc->ReadKey("MOCN", control, 2)) {
        // A motion sensor that was never started reads its control word as
        // zero and its axes as nothing until it is.
        if (control[0] == 0 && control[1] == 0) {
            const uint8_t start[2] = {0xE0, 0x00};
            smc->WriteKey("MOCN", start, 2);
            Sleep(kMotionStartMs);
            smc->ReadKey("MOCN", control, 2);
        }
        CPositionSensor** axes[3] = {&motionX, &motionY, &motionZ};
        static const char* const kAxisNames[3] = {"X", "Y", "Z"};
        for (int i = 0; i < 3; ++i) {
            // Keeps the existing sensor when Init runs again.
            if (*axes[i]) continue;
            *axes[i] = new CPositionSensor(i);
            FormatString((*axes[i])->name, sizeof (*axes[i])->name, "%s", kAxisNames[i]);
            RegisterSensor(*axes[i]);
        }
    }
    ApplyLabelTables();
    return 1;
}

int Apple_SMC_HardwareMonitor::ReadSensors() {
    CPlatformMutexHold hold(accessMutex, kPassWaitMs);
    if (!hold) return 0;
    ReadTemperatures(true);
    ReadFans(true);
    if (Apple_SMC_RegisterSpace* smc = Smc()) {
        struct Axis {
            CPositionSensor* sensor;
            const char* key;
        } axes[] = {{motionX, "MO_X"}, {motionY, "MO_Y"}, {motionZ, "MO_Z"}};
        for (const Axis& a : axes) {
            uint8_t b[2] = {0xFF, 0xFF};
            // The axis word is stored as a signed count without scaling; a failed read keeps the
            // last value.
            if (a.sensor && smc->ReadKey(a.key, b, 2)) a.sensor->SetValue(BigEndian16(b), 1);
        }
    }
    ConvertRawValues();
    return 1;
}

// ---------------------------------------------------------------- creator

int CHardwareMonitorInterface::CreateAppleSMCMonitor() {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CDMIInterface* dmi = root->GetDMIInterface();
    // Structure type 1 is the SMBIOS system information, which holds the maker and product name.
    auto* system = dmi ? static_cast<CDMI_System*>(dmi->FindStructure(1)) : nullptr;
    if (!system || !system->manufacturer[0] || !system->productName[0]) return 0;
    // Both names are checked before any port space is set up, so other makers' machines get no SMC
    // window at 0x300.
    if (!std::strstr(system->manufacturer, "Apple")) return 0;
    const int model = AppleSMCModelCode(system->productName);
    if (model < 0) return 0;

    CRegisterSpace* space = nullptr;
    // This handle only tells whether the driver is present. It is closed again below, and the HAL
    // space opens its own.
    HANDLE probe = CreateFileA(kHalDevice, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        // An existing space or port window is reused; a new one goes into the root's list, where a
        // later lookup can find it.
        space = root->FindRegisterSpace(0, 0x300, REGSPACE_APPLE_SMC);
        if (!space) {
            CIOSpace* window = root->FindIOSpace(0, 0x300, IOSPACE_PORT);
            if (!window) {
                window = new CPortIOSpace(0x300, 0xFFFFFFFFu);
                root->GetIOSpaces()->Add(window);
            }
            space = new Apple_SMC_RegisterSpace(window);
            root->GetRegisterSpaces()->Add(space);
        }
    } else {
        CloseHandle(probe);
        // Searched by type instead of address, because the HAL space has no port window to look it
        // up by.
        CTListIterator<CRegisterSpace> it(root->GetRegisterSpaces());
        for (CRegisterSpace* s = it.First(); s && !space; s = it.Next())
            if (s->GetType() == REGSPACE_APPLE_SMC) space = s;
        if (!space) {
            space = new Apple_SMC_RegisterSpace_HAL();
            root->GetRegisterSpaces()->Add(space);
        }
    }
    auto* monitor = new Apple_SMC_HardwareMonitor(model);
    // The space must be set before Init runs, since Smc() reads it there; with none, Init would
    // create no sensors. This function only adds the monitor to the list and does not call Init.
    monitor->space = space;
    monitor->SetOwner(root->GetMainboard());
    monitors->Add(monitor);
    return 1;
}
