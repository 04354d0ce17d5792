// The Apple SMC monitor on simulated Macs whose keys are real key dumps
// (tests/data/smc): the model by the SMBIOS product, the sensors each dump
// gives, the same through the Boot Camp driver device, and the protocol's
// edges, counted in status reads and identification instructions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/machine/sim/apple_smc.h"
#include "sdk/core/iospace.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/apple_smc.h"
#include "tests/hwmon/dmi_platform.h"
#include "tests/support/foreign_holder.h"
#include "tests/support/monitor_sensors.h"
#include "tests/support/sim_machine.h"

namespace {

using hwmontest::DmiPlatform;
using hwmontest::SmbiosOf;
using machine::sim::AppleSmcChip;
using machine::sim::PortAccess;
using monitortest::SensorCount;
using monitortest::SensorNamed;

// A path that does not open gives an empty vector here, not an error; the failure would show only
// later, as an SMC without the expected keys. Binary mode keeps the dump's bytes as they are.
dmi_test::Bytes ReadTestData(const std::string& relative) {
    std::ifstream in(simtest::TestData(relative), std::ios::binary);
    return dmi_test::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A Mac of that product whose SMC holds the dump's keys (none for an empty
// dump name); `smc` adds members to "apple_smc".
class Mac {
public:
    // The machine's description is joined from text, so the comma goes in only when both a dump
    // and extra members are given. With no dump and smc set to "ports": false, the member reads
    // "apple_smc": {"ports": false}. The caller's `smc` must be valid JSON members without a
    // leading or trailing comma.
    explicit Mac(const char* product, const std::string& dump, const std::string& smc = "",
                 const char* maker = "Apple Inc.")
        : p(std::string(R"({"cpu": {"logical_processors": 1}, "apple_smc": {)") + (dump.empty() ? "" : R"("keys": "smc.txt")") +
                (dump.empty() || smc.empty() ? "" : ", ") + smc + "}}",
            SmbiosOf(maker, product, maker),
            dump.empty() ? std::vector<std::pair<std::string, dmi_test::Bytes>>{}
                         : std::vector<std::pair<std::string, dmi_test::Bytes>>{{"smc.txt", ReadTestData("smc/" + dump)}}) {}

    // A Mac whose SMC holds the keys of `dump`, a key listing in the
    // dumps' own format.
    Mac(const char* product, const std::string& dump, int)
        : p(R"({"cpu": {"logical_processors": 1}, "apple_smc": {"keys": "smc.txt"}})",
            SmbiosOf("Apple Inc.", product, "Apple Inc."),
            std::vector<std::pair<std::string, dmi_test::Bytes>>{{"smc.txt", dmi_test::Bytes(dump.begin(), dump.end())}}) {}

    // Null when the platform has no monitor, or when its first one is of another type; tests that
    // skip Start() must have created the monitor before they use this.
    Apple_SMC_HardwareMonitor* Monitor() const { return dynamic_cast<Apple_SMC_HardwareMonitor*>(p.First()); }
    // Creates the monitor and runs Init and one reading pass (as the
    // interface does); the monitor, or null when none was created.
    Apple_SMC_HardwareMonitor* Start() {
        // The creator's result and the monitor itself are both checked, so a success reported
        // without an Apple SMC monitor in first place also ends as null, and the caller's
        // ASSERT_NE stops the test before anything is dereferenced.
        if (!p.monitors->CreateAppleSMCMonitor() || !Monitor()) return nullptr;
        Monitor()->Init();
        Monitor()->Update(1);
        return Monitor();
    }
    // The simulated SMC's key store, wherever it hangs: on the chip at the command port, or, when
    // the ports are off, on the machine's driver device. Tests use it both ways: they look at
    // `written` to see what the monitor wrote, and change `keys` to alter what it reads next.
    std::shared_ptr<machine::sim::SmcKeys> Keys() const {
        if (auto* chip = p.ChipAt<AppleSmcChip>(AppleSmcChip::kCommand)) return chip->Keys();
        return std::dynamic_pointer_cast<machine::sim::SmcKeys>(machine::Current().macHal);
    }

    DmiPlatform p;
};

// NAN equals nothing, itself included, so a sensor that does not exist fails EXPECT_FLOAT_EQ
// instead of crashing the test on a null pointer.
float Value(Apple_SMC_HardwareMonitor* m, const char* name) {
    CSensor* s = SensorNamed(m, name);
    return s ? s->value : NAN;
}

// The keys of the read commands (0x10) in a port log, in order.
std::vector<std::string> KeysRead(const std::vector<PortAccess>& log) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < log.size(); ++i) {
        // A read starts with 0x10 written to the command port; status reads and other commands are
        // passed over.
        if (!log[i].write || log[i].port != AppleSmcChip::kCommand || log[i].value != 0x10) continue;
        std::string key;
        // The next four bytes written to the data port are the key's characters: 'F', '0', 'A',
        // 'c' give "F0Ac". Status reads in between do not matter, and later data writes are not
        // taken. A log that ends early leaves a shorter key, which is why callers check the size
        // before they index into it.
        for (size_t j = i + 1; j < log.size() && key.size() < 4; ++j)
            if (log[j].write && log[j].port == AppleSmcChip::kData) key += static_cast<char>(log[j].value);
        keys.push_back(key);
    }
    return keys;
}

// ------------------------------------------------------------------ models

TEST(AppleSMC, ModelByProductName) {
    // The family name alone does not decide the code: iMac8,1 has one but iMac11,2 gives -1, and
    // likewise MacPro2,1 against MacPro5,1. -1 stands for a model that is not known.
    struct Case {
        const char* product;
        int code;
    } cases[] = {
        {"MacBookPro5,1", 1}, {"MacBookAir5,2", 0}, {"MacBook7,1", 0}, {"Macmini7,1", 2},
        {"MacPro2,1", 3},     {"iMac8,1", 4},       {"iMac11,2", -1},  {"MacPro5,1", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(AppleSMCModelCode(c.product), c.code) << c.product;
}

TEST(AppleSMC, CreatorNeedsAnAppleSystemOfAKnownModel) {
    struct Case {
        const char* maker;
        const char* product;
        bool created;
    } cases[] = {
        {"Apple Inc.", "MacBookPro5,1", true},
        {"Apple Computer, Inc.", "iMac8,1", true},
        {"Apple Inc.", "iMac11,2", false},
        {"Apple", "MacBookPro5,1", true},
        {"Acme", "MacBookPro5,1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.maker) + " / " + c.product);
        // No dump is needed, since creation is decided by the maker and the model before any
        // sensor key matters.
        Mac mac(c.product, "", "", c.maker);
        ASSERT_TRUE(mac.p.ready);
        EXPECT_EQ(mac.p.monitors->CreateAppleSMCMonitor(), c.created ? 1 : 0);
        EXPECT_EQ(mac.p.MonitorCount(), c.created ? 1 : 0);
    }
}

// ------------------------------------------------------------------ real dumps

TEST(AppleSMC, MacBookProThroughThePorts) {
    Mac mac("MacBookPro5,1", "MacBookPro5,1.txt");
    ASSERT_TRUE(mac.p.ready);
    Apple_SMC_HardwareMonitor* m = mac.Start();
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->GetName(), "Apple SMC");
    EXPECT_EQ(m->monitorId, 0x106BA001);
    // This machine's description has no "hal_device" member, so the monitor must have taken the
    // port space and not the driver device's.
    ASSERT_NE(dynamic_cast<Apple_SMC_RegisterSpace*>(m->space), nullptr);
    EXPECT_EQ(dynamic_cast<Apple_SMC_RegisterSpace_HAL*>(m->space), nullptr);
    m->Update(1);  // every sensor has its value after the second pass
    struct Expect {
        const char* name;
        float value;
    } temperatures[] = {
        {"Mainboard", 30}, {"CPU Diode", 90}, {"CPU", 71}, {"GPU Heatsink", 60},
        {"GPU", 60},       {"Northbridge", 58}, {"Slot #0", 31},
    };
    for (const Expect& e : temperatures) EXPECT_FLOAT_EQ(Value(m, e.name), e.value) << e.name;
    // Seven is also the number of rows in the table above, so the count shows that no sensor
    // exists beyond those checked by name.
    EXPECT_EQ(SensorCount(m, SENSOR_TEMPERATURE), 7) << "TG0T answers 0x80; TA0P, Th0H, Th1H and Ts1P are absent";
    EXPECT_EQ(SensorNamed(m, "GPU Diode"), nullptr);
    EXPECT_EQ(SensorNamed(m, "Ambient"), nullptr);
    EXPECT_EQ(SensorNamed(m, "CPU Diode")->GetCode(), 0x402002u);

    // The fan names keep their trailing blanks, so a lookup has to spell them out.
    EXPECT_FLOAT_EQ(Value(m, "Left side  "), 5372);
    EXPECT_FLOAT_EQ(Value(m, "Right side "), 5381);
    EXPECT_FLOAT_EQ(Value(m, "X"), -6);
    EXPECT_FLOAT_EQ(Value(m, "Y"), -13);
    EXPECT_FLOAT_EQ(Value(m, "Z"), 271);
    EXPECT_TRUE(mac.Keys()->written.empty()) << "MOCN reads E0F8: the motion sensor runs already";
    // The sensors belong to the mainboard too.
    EXPECT_NE(ZARVOSDK::GetInstance()->GetMainboard()->FindSensor(SensorNamed(m, "CPU")), nullptr);
}

TEST(AppleSMC, OtherModelsNameTheirSensorsByKey) {
    struct Expect {
        const char* name;
        float value;
    };
    struct Case {
        const char* dump;
        std::vector<Expect> sensors;
        // A temperature count of -1 means it is not checked; the fan and axis counts are compared
        // in every row.
        int temperatures, fans, axes;
    } cases[] = {
        {"MacBook7,1",
         {{"TB0T", 28}, {"TC0D", 58}, {"TC0P", 46}, {"TN0P", 41}, {"Th1H", 44}, {"Ts0P", 27}, {"Exhaust  ", 1992},
          {"X", 12}, {"Y", 10}, {"Z", 267}},
         6, 1, 3},
        {"MacBookAir5,2", {}, -1, 1, 0},
        {"Macmini7,1", {{"TC0P", 33}, {"Exhaust  ", 1795}}, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dump);
        // The dump's name is the product name too: "MacBook7,1" sets the SMBIOS product and picks
        // MacBook7,1.txt.
        Mac mac(c.dump, std::string(c.dump) + ".txt");
        ASSERT_TRUE(mac.p.ready);
        Apple_SMC_HardwareMonitor* m = mac.Start();
        ASSERT_NE(m, nullptr);
        m->Update(1);
        for (const Expect& e : c.sensors) EXPECT_FLOAT_EQ(Value(m, e.name), e.value) << e.name;
        if (c.temperatures >= 0) {
            EXPECT_EQ(SensorCount(m, SENSOR_TEMPERATURE), c.temperatures);
        }
        EXPECT_EQ(SensorCount(m, SENSOR_FAN), c.fans);
        EXPECT_EQ(SensorCount(m, SENSOR_POSITION), c.axes);
    }
}

// The iMac8,1 reads the thirteen temperature keys of that model (the list
// the kernel's SMC driver keeps for it), each named by its key, and no other
// temperature key its SMC holds.
TEST(AppleSMC, IMac8ReadsItsModelsTemperatureKeys) {
    const char* kKeys[] = {"TA0P", "TC0D", "TC0H", "TC0P", "TG0D", "TG0H", "TG0P",
                           "TH0P", "TL0P", "TO0P", "TW0P", "Tm0P", "Tp0P"};
    std::string dump = "Public keys (15):\n";
    // Each key gets its own temperature, 30 to 42 in list order, so two keys read in each other's
    // place would show.
    int degrees = 30;
    for (const char* key : kKeys) {
        char line[96];
        // The first of the two value bytes holds the whole degrees: 30 is written as 1E00 and must
        // read back as 30.
        std::snprintf(line, sizeof line, "[%s] type [sp78] 73703738 len [ 2] attr [C0] -> %02X00\n", key, degrees++);
        dump += line;
    }
    // Two more temperature keys with good values (0x50 is 80 degrees, 0x51 is 81) that are not on
    // the model's list. If the monitor took them, the count at the end would be 15 instead of 13.
    dump += "[TB0T] type [sp78] 73703738 len [ 2] attr [C0] -> 5000\n";
    dump += "[TN0P] type [sp78] 73703738 len [ 2] attr [C0] -> 5100\n";
    // The last argument only selects the constructor that takes the listing's text instead of a
    // dump's file name.
    Mac mac("iMac8,1", dump, 0);
    ASSERT_TRUE(mac.p.ready);
    Apple_SMC_HardwareMonitor* m = mac.Start();
    ASSERT_NE(m, nullptr);
    m->Update(1);
    // The count starts again at 30 and runs over the same array in the same order, so each key is
    // compared with the value it was given.
    degrees = 30;
    for (const char* key : kKeys) EXPECT_FLOAT_EQ(Value(m, key), static_cast<float>(degrees++)) << key;
    EXPECT_EQ(SensorCount(m, SENSOR_TEMPERATURE), 13);
}

TEST(AppleSMC, TheDriverDeviceGivesTheSameSensors) {
    Mac mac("MacBookPro5,1", "MacBookPro5,1.txt", R"("ports": false, "hal_device": true)");
    ASSERT_TRUE(mac.p.ready);
    // Logging starts before the monitor is created, so the empty log further down covers creation,
    // Init and both passes.
    mac.p.Ports()->SetLogging(true);
    Apple_SMC_HardwareMonitor* m = mac.Start();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(dynamic_cast<Apple_SMC_RegisterSpace_HAL*>(m->space), nullptr);
    m->Update(1);
    EXPECT_FLOAT_EQ(Value(m, "CPU Diode"), 90);
    EXPECT_FLOAT_EQ(Value(m, "Slot #0"), 31);
    EXPECT_EQ(SensorCount(m, SENSOR_TEMPERATURE), 7);
    EXPECT_FLOAT_EQ(Value(m, "Right side "), 5381);
    EXPECT_FLOAT_EQ(Value(m, "Z"), 271);
    EXPECT_TRUE(mac.p.Ports()->TakeLog().empty()) << "no port is touched";

    // The device takes a write only as its 7-byte record: two data bytes,
    // zero-padded for a shorter value.
    auto* hal = static_cast<Apple_SMC_RegisterSpace_HAL*>(m->space);
    const uint8_t one = 0x5A;
    EXPECT_EQ(hal->WriteKey("MOCN", &one, 1), 1);
    ASSERT_EQ(mac.Keys()->written.size(), 1u);
    EXPECT_EQ(mac.Keys()->written[0].second, (std::vector<uint8_t>{0x5A, 0x00}));
    uint8_t buffer[40] = {};
    // 33 bytes is one above the limit of 32, which the port space keeps as well. The buffer has
    // 40, so even a request wrongly accepted would not write past it.
    EXPECT_EQ(hal->ReadKey("TC0D", buffer, 33), 0);
    // Listing keys by index gives 0 through the device; the port space does answer it, as
    // KeyByIndexAndKeyInformation checks.
    EXPECT_EQ(hal->GetKeyByIndex(0, reinterpret_cast<char*>(buffer)), 0);
}

TEST(AppleSMC, WithoutTheDeviceOrThePortsNoSensors) {
    // A creator that finds no device uses the ports, which nothing answers here.
    Mac mac("MacBookPro5,1", "MacBookPro5,1.txt", R"("ports": false)");
    ASSERT_TRUE(mac.p.ready);
    Apple_SMC_HardwareMonitor* m = mac.Start();
    ASSERT_NE(m, nullptr);
    // The list stays null, not just empty, when no key has answered; code that walks a monitor's
    // sensors has to allow for that.
    EXPECT_EQ(m->sensors, nullptr);
}

// ------------------------------------------------------------------ edges

TEST(AppleSMC, ValueEdges) {
    // Fan words carry two fraction bits: 0x1F40 is 8000, and 8000 / 4 is 2000 RPM; 0x0400 gives
    // 256. Axis words are signed 16-bit numbers taken without scaling. In F0ID the name starts at
    // the fifth byte, so 41 to 4E are the letters A to N, of which the first 12 are kept. A fan
    // without that key is called FANIN0.
    struct Case {
        const char* what;
        std::string values;
        const char* sensor;
        float value;
    } cases[] = {
        {"a fan word 0x1F40 is 2000 RPM", R"("FNum": "01", "F0Ac": "1F40")", "FANIN0", 2000},
        {"an axis word FFFE is -2", R"("MOCN": "E0F8", "MO_X": "FFFE")", "X", -2},
        {"an axis word 8000 is -32768", R"("MOCN": "E0F8", "MO_Y": "8000")", "Y", -32768},
        {"a fan name of 14 characters is cut to 12",
         R"("FNum": "01", "F0Ac": "0400", "F0ID": "000100004142434445464748494A4B4C4D4E0000")", "ABCDEFGHIJKL", 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mac mac("Macmini7,1", "", R"("values": {)" + c.values + "}");
        ASSERT_TRUE(mac.p.ready);
        Apple_SMC_HardwareMonitor* m = mac.Start();
        ASSERT_NE(m, nullptr);
        EXPECT_FLOAT_EQ(Value(m, c.sensor), c.value);
    }
}

TEST(AppleSMC, MotionSensorStartedOnceWhenItsControlWordIsZero) {
    Mac mac("MacBookPro5,1", "", R"("values": {"MOCN": "0000", "MO_Z": "0100"})");
    ASSERT_TRUE(mac.p.ready);
    // Start() is not used here: Init has to run alone so that its wait and its single write can be
    // measured.
    ASSERT_TRUE(mac.p.monitors->CreateAppleSMCMonitor());
    const uint64_t before = mac.p.NowMs();
    ASSERT_EQ(mac.Monitor()->Init(), 1);
    EXPECT_GE(mac.p.NowMs() - before, 100u) << "the sensor is given 100 ms to start";
    ASSERT_EQ(mac.Keys()->written.size(), 1u);
    EXPECT_EQ(mac.Keys()->written[0].first, "MOCN");
    EXPECT_EQ(mac.Keys()->written[0].second, (std::vector<uint8_t>{0xE0, 0x00}));
    mac.Monitor()->Init();  // the word now reads E000: left as it is
    EXPECT_EQ(mac.Keys()->written.size(), 1u);
    // All three axes have a sensor although the values name only MO_Z.
    EXPECT_EQ(SensorCount(mac.Monitor(), SENSOR_POSITION), 3) << "a second Init creates nothing new";
    mac.Monitor()->Update(1);
    EXPECT_FLOAT_EQ(Value(mac.Monitor(), "Z"), 256);
}

TEST(AppleSMC, FanCounts) {
    // Twenty fans reported, each with a speed key: sixteen slots.
    std::string many = R"("FNum": "14")";
    // Past nine the character simply runs on from '0': fan 10 is ':', fan 15 is '?' and fan 19 is
    // 'C'. The twenty keys therefore stay distinct and four characters long. FNum is hexadecimal,
    // so "14" is 20.
    for (int i = 0; i < 20; ++i) many += std::string(R"(, "F)") + static_cast<char>('0' + i) + R"(Ac": "0400")";
    struct Case {
        const char* what;
        std::string values;
        int fans;
    } cases[] = {
        {"FNum above 16 fills the 16 slots", many, 16},
        {"FNum 0 reads no fan key", R"("FNum": "00", "F0Ac": "0400")", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mac mac("Macmini7,1", "", R"("values": {)" + c.values + "}");
        ASSERT_TRUE(mac.p.ready);
        // Logging must be on before Start(), because Init already reads the fans once.
        mac.p.Ports()->SetLogging(true);
        Apple_SMC_HardwareMonitor* m = mac.Start();
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(SensorCount(m, SENSOR_FAN), c.fans);
        int fanKeys = 0;
        for (const std::string& key : KeysRead(mac.p.Ports()->TakeLog()))
            fanKeys += key.size() == 4 && key[0] == 'F' && key[2] == 'A' && key[3] == 'c';
        // Init makes one pass and the Update in Start() the other: 16 fans give 32 speed reads.
        // With FNum 0 there must be none, even though F0Ac would answer. FNum and the name keys do
        // not match the F?Ac pattern counted above.
        EXPECT_EQ(fanKeys, 2 * c.fans) << "one speed read per fan and pass";
    }
}

TEST(AppleSMC, TemperatureThatStartsToAnswerGetsItsSensorLater) {
    // A first byte of 0x80 counts as no reading, so Init and the first pass create no sensor for
    // this key.
    Mac mac("MacBookPro5,1", "", R"("values": {"TC0D": "8000"})");
    ASSERT_TRUE(mac.p.ready);
    Apple_SMC_HardwareMonitor* m = mac.Start();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(SensorNamed(m, "CPU Diode"), nullptr);
    // This changes the store the simulated SMC answers from, so the next pass sees 0x30, or 48
    // degrees, without a new machine.
    mac.Keys()->keys["TC0D"].value = {0x30, 0x00};
    m->Update(1);
    CSensor* diode = SensorNamed(m, "CPU Diode");
    ASSERT_NE(diode, nullptr) << "labelled as soon as it is created";
    // Until it has been read, a sensor holds a huge negative filler value; the comparison tells
    // that from any real temperature.
    EXPECT_LT(diode->value, -1e30f) << "its first value comes with the next pass";
    m->Update(1);
    EXPECT_FLOAT_EQ(diode->value, 48);
}

TEST(AppleSMC, ProtocolFailures) {
    // Each status wait gives up after 400 attempts, and each failed attempt costs 100
    // identification instructions, hence 40000. An absent key takes 1 status read for the command,
    // 4 for the key's characters and 400 for the byte that never comes, 405 in all; the five that
    // succeed at once add no delay. A key that stops after one byte needs one more, 406.
    struct Case {
        const char* what;
        std::string smc;
        const char* key;
        int count;
        int statusReads;   // -1: not counted
        int instructions;  // identification instructions of the busy delays
    } cases[] = {
        {"33 bytes asked: no port is touched", R"("values": {"TC0D": "3000"})", "TC0D", 33, 0, 0},
        {"a status that never comes: 400 attempts", R"("never_ready": true, "values": {"TC0D": "3000"})", "TC0D", 2,
         400, 40000},
        {"an absent key never offers its bytes", R"("values": {"TC0P": "3000"})", "TC0D", 2, 1 + 4 + 400, 40000},
        {"a key that stops after its first byte", R"("values": {"TC0D": "3000"}, "stop_key": "TC0D", "stop_after": 1)",
         "TC0D", 2, 1 + 4 + 1 + 400, 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mac mac("Macmini7,1", "", c.smc);
        ASSERT_TRUE(mac.p.ready);
        ASSERT_TRUE(mac.p.monitors->CreateAppleSMCMonitor());
        auto* smc = dynamic_cast<Apple_SMC_RegisterSpace*>(mac.Monitor()->space);
        ASSERT_NE(smc, nullptr);
        mac.p.Ports()->SetLogging(true);
        // The count is taken just before the read, so instructions spent on creating the monitor
        // are left out of the difference.
        const uint64_t instructions = mac.p.Cpu()->IdentificationCount();
        uint8_t buffer[40] = {};
        EXPECT_EQ(smc->ReadKey(c.key, buffer, c.count), 0);
        // Writing has the same limit. The log is taken only after both calls, so its being empty
        // shows that neither touched a port.
        if (c.count > 32) {
            EXPECT_EQ(smc->WriteKey(c.key, buffer, c.count), 0);
        }
        int statusReads = 0;
        const std::vector<PortAccess> log = mac.p.Ports()->TakeLog();
        for (const PortAccess& a : log) statusReads += !a.write && a.port == AppleSmcChip::kCommand;
        if (c.statusReads == 0) {
            EXPECT_TRUE(log.empty());
        }
        EXPECT_EQ(statusReads, c.statusReads);
        EXPECT_EQ(mac.p.Cpu()->IdentificationCount() - instructions, static_cast<uint64_t>(c.instructions));
    }
}

TEST(AppleSMC, KeyThatStopsMidTransferGivesNoSensor) {
    Mac mac("Macmini7,1", "", R"("values": {"TC0D": "3000", "TC0P": "2900"}, "stop_key": "TC0P", "stop_after": 1)");
    ASSERT_TRUE(mac.p.ready);
    Apple_SMC_HardwareMonitor* m = mac.Start();
    ASSERT_NE(m, nullptr);
    // A key that breaks off does not spoil the others: TC0D is still read, 0x30 being 48 degrees.
    // The single byte got from TC0P is not used as a value.
    EXPECT_FLOAT_EQ(Value(m, "TC0D"), 48);
    EXPECT_EQ(SensorNamed(m, "TC0P"), nullptr);
}

TEST(AppleSMC, KeyByIndexAndKeyInformation) {
    Mac mac("Macmini7,1", "Macmini7,1.txt");
    ASSERT_TRUE(mac.p.ready);
    ASSERT_TRUE(mac.p.monitors->CreateAppleSMCMonitor());
    auto* smc = dynamic_cast<Apple_SMC_RegisterSpace*>(mac.Monitor()->space);
    // Four characters and a terminator; GetKeyByIndex is only relied on for the characters, the
    // zero comes from the initialiser.
    char key[5] = {};
    ASSERT_EQ(smc->GetKeyByIndex(0, key), 1);
    EXPECT_STREQ(key, mac.Keys()->keys.begin()->first.c_str());
    // Filled with 0xFF so that the last byte's 0 can only come from the call. The answer is the
    // length, four type characters (blank-padded, as in "ui8 ") and that last byte.
    uint8_t info[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_EQ(smc->GetKeyInfo("FNum", info), 1);
    EXPECT_EQ(info[0], 1);  // one byte long
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info + 1), 4), "ui8 ");
    EXPECT_EQ(info[5], 0);
}

TEST(AppleSMC, AccessMutexHeldOrAbandoned) {
    Mac mac("Macmini7,1", "Macmini7,1.txt");
    ASSERT_TRUE(mac.p.ready);
    ASSERT_TRUE(mac.p.monitors->CreateAppleSMCMonitor());
    Apple_SMC_HardwareMonitor* m = mac.Monitor();
    {
        // Holds the mutex by its global name, as another monitoring tool would.
        testsupport::ForeignHolder other("Global\\Access_Apple_SMC");
        ASSERT_TRUE(other.holding);
        const uint64_t before = mac.p.NowMs();
        EXPECT_EQ(m->Init(), 0);
        // Init waits for at least a second of the machine's time before it gives up; it must then
        // leave without creating sensors.
        EXPECT_GE(mac.p.NowMs() - before, 1000u);
        EXPECT_EQ(m->ReadSensors(), 0);
        EXPECT_EQ(m->sensors, nullptr);
        // On Windows a wait on an abandoned mutex still makes the waiter its owner. Init therefore
        // has to release it even though it skips the pass, or the next holder below could not get
        // it.
        other.Abandon();
        EXPECT_EQ(m->Init(), 0) << "an abandoned mutex skips the pass";
        EXPECT_EQ(m->sensors, nullptr);
    }
    // The abandoned mutex was given back: another tool gets it at once.
    testsupport::ForeignHolder next("Global\\Access_Apple_SMC");
    EXPECT_TRUE(next.holding);
}

TEST(AppleSMC, SpacesAreReused) {
    Mac mac("Macmini7,1", "Macmini7,1.txt");
    ASSERT_TRUE(mac.p.ready);
    ASSERT_TRUE(mac.p.monitors->CreateAppleSMCMonitor());
    // The second creation must succeed too, but on the register space and port window that the
    // first one made.
    ASSERT_TRUE(mac.p.monitors->CreateAppleSMCMonitor());
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    EXPECT_EQ(root->CollectRegisterSpaces(REGSPACE_APPLE_SMC, nullptr), 1);
    int windows = 0;
    CTListIterator<CIOSpace> it(root->GetIOSpaces());
    // Counts the windows based at 0x300; a second one made by the second creation would give 2.
    for (CIOSpace* w = it.First(); w; w = it.Next()) windows += w->GetBase() == 0x300;
    EXPECT_EQ(windows, 1);
}

}  // namespace
