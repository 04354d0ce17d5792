// The monitor factory: the class every dispatch row gives, the plain
// monitor for unknown chips, the board key and processor variant that pick
// the label tables, and "none" against no assignment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <typeinfo>

#include "sdk/core/device.h"
#include "sdk/core/regspace.h"
#include "sdk/core/request.h"
#include "sdk/core/root.h"
#include "sdk/cpu/cpu_class.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/processor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "sdk/hwmon/monitor_factory.h"
#include "tests/support/sim_machine.h"

namespace {

// Gives the factory pairs of vendor and chip code and checks the monitor that comes back: its
// class, its id, its owner and the label tables chosen for it. The fixture prepares the root with
// a mainboard and a processor, and the factory reads the board hash and the processor model from
// there when it creates a monitor. The choice of tables is also tested alone, with the facts about
// the board passed in by hand. The processor interface and the processor belong to the fixture and
// are only lent to the root, so they must be unhooked before the root is deleted.
constexpr uint32_t Role(uint32_t r) { return r << SENSOR_ROLE_SHIFT; }

// A package whose class code and model are set by hand.
class StandInProcessor : public CProcessor {
public:
    StandInProcessor(int classCode, int model) : classCode_(classCode), model_(model) {}
    int GetClassCode() override { return classCode_; }
    int GetModel() override { return model_; }

private:
    int classCode_, model_;
};

class Factory : public ::testing::Test {
protected:
    void SetUp() override { ZARVOSDK::DeleteInstance(); }
    // The order matters. The root must forget cpu_ before it is deleted, because cpu_ is a member
    // of the fixture and not the root's to destroy. The list must be empty before the members go,
    // because processor_ is declared last and therefore destroyed first, which would leave cpu_
    // with a pointer to a dead processor.
    void TearDown() override {
        ZARVOSDK::GetInstance()->cpuInterface = nullptr;
        cpu_.processorList->RemoveAll();
        ZARVOSDK::DeleteInstance();
    }
    // The root keeps its first mainboard; later calls rekey it.
    CMainboard* Board(uint32_t hash, int sum = -1) {
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        if (!root->GetMainboard()) root->SetMainboard(new CMainboard("Board"));
        CMainboard* board = root->GetMainboard();
        board->boardHash = int(hash);
        board->boardSum = sum;
        return board;
    }
    // Replaces the single processor, so a test can change the model between two creations. The
    // processor interface is attached to the root only here; a test that never calls this runs
    // without one.
    void Processor(int classCode, int model) {
        processor_ = std::make_unique<StandInProcessor>(classCode, model);
        cpu_.processorList->RemoveAll();
        cpu_.processorList->Add(processor_.get());
        ZARVOSDK::GetInstance()->cpuInterface = &cpu_;
    }
    // Without an earlier call of Board the owner passed is null. Each call makes a new request,
    // since the monitor takes it over and two monitors must not share one.
    CHardwareMonitor* Create(int vendor, int code, CConfigMode* mode = nullptr) {
        return monitors_.CreateMonitor(ZARVOSDK::GetInstance()->GetMainboard(), vendor, code, nullptr,
                                       new CLPCRequest(), mode);
    }

    CHardwareMonitorInterface monitors_{0, 0, 0};
    CCPUInterface cpu_{0};
    std::unique_ptr<StandInProcessor> processor_;
};

// The code alone does not decide: 0x00400000 gives one class under vendor 0x694 and another under
// 0x5CA3. Under 0x5CA3 the upper half usually picks the class, but for 0x00C1 the low byte
// decides, so 0xB4 and 0xD2 differ and 0xB5 gives the plain monitor. Under 0x90 the third byte
// matters: 0x12 and 0xFF are accepted with 0x8686, 0x20 is not.
TEST_F(Factory, EveryDispatchRowGivesItsClass) {
    struct Case {
        int vendor, code;
        const char* cls;  // "" plain monitor
    } cases[] = {
        {0x41, 0x04, "AnalogDevice_ADM1021_HardwareMonitor"},
        {0x41, 0x42, "AnalogDevice_ADM1021_HardwareMonitor"},
        {0x41, 0x27, "AnalogDevice_ADM1027_HardwareMonitor"},
        {0x41, 0x28, "AnalogDevice_ADP3228_HardwareMonitor"},
        {0x41, 0x31, "AnalogDevice_ADM1031_HardwareMonitor"},
        {0x41, 0x33, "AnalogDevice_ADM1033_HardwareMonitor"},
        {0x41, 0x45, "AnalogDevice_ADM1026_HardwareMonitor"},
        {0x41, 0x51, "AnalogDevice_ADT7461_HardwareMonitor"},
        {0x41, 0x68, "AnalogDevice_ADT7467_HardwareMonitor"},
        {0x41, 0x6F, "AnalogDevice_ADT7490_HardwareMonitor"},
        {0x41, 0x76, "AnalogDevice_ADT7475_HardwareMonitor"},
        {0x41, 0x3298, "AnalogDevice_ASP0800_HardwareMonitor"},
        {0x41, 0x40, ""},
        {0x4D, 0x16, "Maxim_MAX1617_HardwareMonitor"},
        {0x4D, 0x59, "Maxim_MAX6648_HardwareMonitor"},
        {0x50, 0x50, "Nuvoton_NCT7718_HardwareMonitor"},
        {0x50, 0xC3, "Nuvoton_NCT7802_HardwareMonitor"},
        {0x50, 0xC5, "Nuvoton_NCT7904_HardwareMonitor"},
        {0x50, 0xC7, "Nuvoton_NCT6683_HardwareMonitor"},
        {0x50, 0xD5, "Nuvoton_NCT6687_HardwareMonitor"},
        {0x50, 0x1C3, "MSI_Nuvoton_NCT7802_HardwareMonitor"},
        {0x50, 0x1C8, "Nuvoton_NCT6791_HardwareMonitor"},
        {0x50, 0x2C8, "Nuvoton_NCT6797_HardwareMonitor"},
        {0x55, 0x25, "SMSC_LPC47M192_HardwareMonitor"},
        {0x55, 0x6A, "SMSC_EMC6D10X_HardwareMonitor"},
        {0x55, 0x5027, "SMSC_SCH5027_HardwareMonitor"},
        {0x55, 0xB1, "SMSC_EMC6W201_HardwareMonitor"},
        {0x55, 1, "SMSC_EMCT03_HardwareMonitor"},
        {0x55, 2, "SMSC_LPC47B397_HardwareMonitor"},
        {0x55, 3, "SMSC_LPC47M10x_HardwareMonitor"},
        {0x55, 0x8A, "SMSC_DME1737_HardwareMonitor"},
        {0x55, 0x8C, "SMSC_DME1737_HardwareMonitor"},
        {0x55, 0x8B, ""},
        {0x61, 0x6C, "Andigilog_ASC7621_HardwareMonitor"},
        {0x90, 0x00128686, "ITE_IT87_HardwareMonitor"},
        {0x90, 0x00FF8686, "ITE_IT87_HardwareMonitor"},
        {0x90, 0x00208686, ""},
        {0x694, 0x00310000, "Asus_AS99127F_HardwareMonitor"},
        {0x12C3, 0x00380000, "Asus_ROG_38_HardwareMonitor"},
        {0x694, 0x00400000, "Asus_ROG_40_HardwareMonitor"},
        {0x1106, 0x1211, "VIA_VT1211_HardwareMonitor"},
        {0x1934, 0x0341, "Fintek_F71872F_HardwareMonitor"},
        {0x1934, 0x0406, "Fintek_F71805F_HardwareMonitor"},
        {0x1934, 0x0903, "Fintek_F8000_HardwareMonitor"},
        {0x1934, 0x1106, "Fintek_F71882F_HardwareMonitor"},
        {0x1934, 0x1010, "Fintek_F81865F_HardwareMonitor"},
        {0x1934, 0x1001, "Fintek_F71808E_HardwareMonitor"},
        {0x1934, 0x1118, "Fintek_F71811_HardwareMonitor"},
        {0x5CA3, 0x00300000, "Winbond_W83781D_HardwareMonitor"},
        {0x5CA3, 0x00210000, "Winbond_W83627HF_HardwareMonitor"},
        {0x5CA3, 0x00310000, "Asus_AS99127F_HardwareMonitor"},
        {0x5CA3, 0x00400000, "Winbond_W83783S_HardwareMonitor"},
        {0x5CA3, 0x00600000, "Winbond_W83697HF_HardwareMonitor"},
        {0x5CA3, 0x00720000, "Winbond_W83791D_HardwareMonitor"},
        {0x5CA3, 0x00790000, "Nuvoton_W83795G_HardwareMonitor"},
        {0x5CA3, 0x007A0000, "Winbond_W83792D_HardwareMonitor"},
        {0x5CA3, 0x007B0000, "Winbond_W83793_HardwareMonitor"},
        {0x5CA3, 0x00800000, "Winbond_W83637HF_HardwareMonitor"},
        {0x5CA3, 0x00A10000, "Winbond_W83627EHF_HardwareMonitor"},
        {0x5CA3, 0x00900000, "Winbond_W83627THF_HardwareMonitor"},
        {0x5CA3, 0x00C100B4, "Nuvoton_NCT6776_HardwareMonitor"},
        {0x5CA3, 0x00C100D4, "Nuvoton_NCT6776_HardwareMonitor"},
        {0x5CA3, 0x00C100D2, "Nuvoton_NCT6106_HardwareMonitor"},
        {0x5CA3, 0x00C100B0, "Winbond_W83627DHG_HardwareMonitor"},
        {0x5CA3, 0x00C100A5, "Winbond_W83627DHG_HardwareMonitor"},
        {0x5CA3, 0x00C10000, "Winbond_W83627DHG_HardwareMonitor"},  // the ISA ports: no super-I/O id
        {0x5CA3, 0x00C100D8, "Nuvoton_NCT6776_HardwareMonitor"},
        // Nuvoton's ids that no row names: no other chip's class.
        {0x5CA3, 0x00C100B5, ""},
        {0x5CA3, 0x00C100D9, ""},
        {0x5CA3, 0x00C100FF, ""},
        {0x5CA3, 0x00C20000, ""},
        {0xC001, 0x0201, "CHIL_CHL8266_HardwareMonitor"},
        {0xC001, 0x0D01, "CHIL_CHL8326_HardwareMonitor"},
        {0xC002, 0x0C, "Volterra_VT1165_HardwareMonitor"},
        {0xFF02, 0x41, "NS_LM63_HardwareMonitor"},
        {0xFF02, 0x87, "NS_LM87_HardwareMonitor"},
        {0xA1, 0x40, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vendor << " " << c.code);
        // Checks the dispatch table on its own first, then the object built from it, so a failure
        // shows whether the lookup or the construction is at fault.
        EXPECT_STREQ(MonitorClassName(FindMonitorClass(c.vendor, c.code)), c.cls);
        CHardwareMonitor* m = Create(c.vendor, c.code);
        // A placeholder carries its class's name; a built class names its chip.
        if (typeid(*m) == typeid(CHardwareMonitor)) {
            // The typeid comparison holds only for an object of exactly the base class; a derived
            // monitor skips this check. For an unknown chip the expected name is the empty string.
            EXPECT_STREQ(m->name, c.cls);
        }
        EXPECT_EQ(m->monitorType, MONITOR_MAINBOARD);
    }
    // A plain monitor is added to the interface's list like any other, so the list grows by one
    // for each row of the table.
    EXPECT_EQ(monitors_.monitors->GetCount(), int(sizeof cases / sizeof cases[0]));
}

TEST_F(Factory, PlainMonitorIdOrsTheWholeChipCode) {
    // The vendor is shifted up by 16 bits and the code is ORed over it, so the upper halves
    // overlap: 0x5CA3 | 0x00C2 is 0x5CE3, where an addition would give 0x5D65. In the last row
    // nothing overlaps and the two parts stay readable.
    EXPECT_EQ(uint32_t(Create(0x5CA3, 0x00C20000)->monitorId), 0x5CE30000u);
    EXPECT_EQ(uint32_t(Create(0x90, 0x00208686)->monitorId), 0x00B08686u);
    EXPECT_EQ(uint32_t(Create(0xA1, 0x40)->monitorId), 0x00A10040u);
}

TEST_F(Factory, EpilogueHandsOverSpaceRequestBoardKeyAndOwner) {
    CMainboard* board = Board(0x11223344u);
    CLPCRegisterSpace space(nullptr, 5, 6);
    auto* request = new CLPCRequest();  // the monitor deletes it with the interface
    CHardwareMonitor* m = monitors_.CreateMonitor(board, 0x5CA3, 0x00C100B4, &space, request, nullptr);
    EXPECT_EQ(m->space, &space);
    EXPECT_EQ(m->request, request);
    EXPECT_EQ(uint32_t(m->boardKey), 0x11223344u);
    EXPECT_EQ(m->owner, board);
    EXPECT_EQ(monitors_.monitors->GetCount(), 1);

    // Without an owner, or with one that is no mainboard, the key is -1.
    EXPECT_EQ(monitors_.CreateMonitor(nullptr, 0xA1, 0, nullptr, nullptr, nullptr)->boardKey, -1);
    CDevice other(DEVICE_LPCIO);
    // An owner of another device type is accepted without failing, but it is not kept: the
    // monitor's owner is null, not this device. The request may be null as well.
    CHardwareMonitor* m2 = monitors_.CreateMonitor(&other, 0xA1, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(m2->boardKey, -1);
    EXPECT_EQ(m2->owner, nullptr);
}

TEST_F(Factory, ProcessorVariantBySkylakeModel) {
    // Must come before the first call of Processor, which attaches the interface and leaves it
    // attached for the rest of the test.
    EXPECT_EQ(ProcessorVariant(), -1);  // no processor interface
    struct Case {
        uint32_t classCode;
        int model, variant;
    } cases[] = {
        {CPU_CLASS_SKYLAKE, 0x55, PROCESSOR_VARIANT_MODEL_55},   // server part, cpuid family 6 model 0x55
        {CPU_CLASS_SKYLAKE + 3, 0x9E, PROCESSOR_VARIANT_MODEL_9E},  // the low byte is not compared
        {CPU_CLASS_SKYLAKE, 0x5E, -1},
        {CPU_CLASS_SKYLAKE + 0x10000, 0x9E, -1},
    };
    // The class is compared without its low byte, so class + 3 still matches while class + 0x10000
    // does not. Within the right class the model decides, and 0x5E has no variant of its own.
    for (const Case& c : cases) {
        Processor(int(c.classCode), c.model);
        EXPECT_EQ(ProcessorVariant(), c.variant) << std::hex << c.classCode << " " << c.model;
    }
}

// The combined model of a family-6 part from leaf 1 of a public cpuid dump.
int ModelFromDump(const std::string& file) {
    std::ifstream in(simtest::TestData("cpuid/instlatx64/GenuineIntel/" + file));
    std::string line;
    // Stays 0 when the file cannot be read or has no such line. The model is then 0, which is
    // neither 0x55 nor 0x9E, so the test fails instead of passing by chance.
    unsigned eax = 0;
    while (std::getline(in, line))
        if (std::sscanf(line.c_str(), "CPUID 00000001: %x-", &eax) == 1) break;
    // Bits 4-7 give the low digit of the model and bits 16-19 the high one: 0x00050654 gives 0x55,
    // and 0x000906E9 gives 0x9E. The stepping in the lowest four bits is dropped.
    return int(((eax >> 4) & 0xF) | (((eax >> 16) & 0xF) << 4));
}

// Processor identification is not run here: the package's class is set by
// hand, its model is the dump's.
TEST_F(Factory, ProcessorVariantFromCpuidDumps) {
    Processor(int(CPU_CLASS_SKYLAKE), ModelFromDump("GenuineIntel0050654_SkylakeD_CPUID.txt"));
    EXPECT_EQ(ProcessorVariant(), PROCESSOR_VARIANT_MODEL_55);
    Processor(int(CPU_CLASS_SKYLAKE), ModelFromDump("GenuineIntel00906E9_Kabylake_CPUID4.txt"));
    EXPECT_EQ(ProcessorVariant(), PROCESSOR_VARIANT_MODEL_9E);
}

TEST_F(Factory, BoardAssignmentsByConditionUnchangedAndNone) {
    // Each table ends with a row whose code is SENSOR_CODE_END. The tables are static so that
    // their addresses can serve as a mark: a label pointer still equal to one of them shows that
    // the assignment left that table alone.
    static const VoltageLabelEntry kDefaultV[] = {{"VIN0", SENSOR_VOLTAGE, 1, 1, 1}, {nullptr, SENSOR_CODE_END, 0, 0, 0}};
    static const SensorLabelEntry kDefaultT[] = {{"T0", SENSOR_TEMPERATURE, 1}, {nullptr, SENSOR_CODE_END, 0}};
    auto withDefaults = [&](CHardwareMonitor* m) {
        m->voltageLabels = kDefaultV;
        m->temperatureLabels = kDefaultT;
        m->fanLabels = kDefaultT;
        return m;
    };
    // Runs only the assignment step, with the board hash, board sum, processor variant and chip id
    // given directly, so neither the root nor a real chip is involved. The monitor joins no
    // interface list, which is why the caller gets to own it.
    auto apply = [&](MonitorClass cls, BoardFacts f) {
        CHardwareMonitor* m = withDefaults(new CHardwareMonitor(MONITOR_MAINBOARD, 0));
        ApplyBoardAssignment(m, cls, f);
        return std::unique_ptr<CHardwareMonitor>(m);
    };

    // Board 0x5C6E2890: the core rail only with the model-0x9E processors.
    auto nct9e = apply(MonitorClass::Nuvoton_NCT6776_HardwareMonitor, {0x5C6E2890, -1, PROCESSOR_VARIANT_MODEL_9E, 0xD4, -1});
    auto nct = apply(MonitorClass::Nuvoton_NCT6776_HardwareMonitor, {0x5C6E2890, -1, PROCESSOR_VARIANT_MODEL_55, 0xD4, -1});
    EXPECT_STREQ(nct9e->voltageLabels[0].label, "CPU VCORE");
    // A code is the sensor class plus the channel plus the shifted role. Channel 0 carries role 1
    // only in the variant where it is the core voltage; as "CPU Input" the same channel has no
    // role, so it is not reported as the core.
    EXPECT_EQ(nct9e->voltageLabels[0].code, SENSOR_VOLTAGE + Role(1));
    EXPECT_STREQ(nct->voltageLabels[0].label, "CPU Input");
    EXPECT_EQ(nct->voltageLabels[0].code, uint32_t(SENSOR_VOLTAGE));
    EXPECT_STREQ(nct->voltageLabels[4].label, "+12V");
    EXPECT_EQ(nct->voltageLabels[4].code, SENSOR_VOLTAGE + 4 + Role(4));
    EXPECT_EQ(nct->voltageLabels[4].p1, 12.0f);
    EXPECT_STREQ(nct->voltageLabels[9].label, "VCCIO");
    // Rows 0 to 9 hold labels, so the end row has to be at index 10.
    EXPECT_EQ(nct->voltageLabels[10].code, SENSOR_CODE_END);
    EXPECT_EQ(nct->temperatureLabels, kDefaultT);  // unchanged

    // Two ITE chips told apart by chip id; the second one shows no voltage.
    auto first = apply(MonitorClass::ITE_IT87_HardwareMonitor, {int(0x3D6F72A0u), -1, -1, 0x8688, 0x2E});
    EXPECT_STREQ(first->voltageLabels[1].label, "+12V");
    EXPECT_EQ(first->voltageLabels[1].mode, VOLTAGE_MODE_RESISTORS);
    EXPECT_EQ(first->voltageLabels[1].p1, 75.0f);
    EXPECT_EQ(first->voltageLabels[1].p2, 15.0f);
    EXPECT_STREQ(first->temperatureLabels[2].label, "CPU");
    EXPECT_EQ(first->temperatureLabels[2].code, SENSOR_TEMPERATURE + 2 + Role(1));
    EXPECT_EQ(first->fanLabels, kDefaultT);
    // Same board hash as before, but another chip id: a board can carry two chips of the same
    // class, and an assignment for one must not reach the other.
    auto other = apply(MonitorClass::ITE_IT87_HardwareMonitor, {int(0x3D6F72A0u), -1, -1, 0x8733, 0x4E});
    EXPECT_EQ(other->voltageLabels, kDefaultV);  // no row for that chip id
    auto second = apply(MonitorClass::ITE_IT87_HardwareMonitor, {int(0xECE99FA0u), -1, -1, 0x8733, 0x4E});
    // An empty table and a null pointer are different results. Here the pointer is set and the
    // first row is already the end row; the "none" case further down leaves the pointer null.
    ASSERT_NE(second->voltageLabels, nullptr);
    EXPECT_EQ(second->voltageLabels[0].code, SENSOR_CODE_END);  // empty table: every voltage hidden

    // "none" by board sum: the table is cleared, not replaced.
    auto none = apply(MonitorClass::Winbond_W83627DHG_HardwareMonitor, {int(0xF69FBC69u), 1189, -1, 0xB0, -1});
    EXPECT_EQ(none->voltageLabels, nullptr);
    EXPECT_EQ(none->temperatureLabels, kDefaultT);
    // The hash is the same but the sum is one higher, so the row no longer applies and the
    // defaults stay. A row that names a sum needs both values to match.
    auto otherSum = apply(MonitorClass::Winbond_W83627DHG_HardwareMonitor, {int(0xF69FBC69u), 1190, -1, 0xB0, -1});
    EXPECT_EQ(otherSum->voltageLabels, kDefaultV);
    // No mainboard: key -1 matches nothing.
    auto noBoard = apply(MonitorClass::Winbond_W83627DHG_HardwareMonitor, {-1, 1189, -1, 0xB0, -1});
    EXPECT_EQ(noBoard->voltageLabels, kDefaultV);
}

TEST_F(Factory, CreateMonitorAppliesTheBoardTablesOfItsClass) {
    Board(0x10026899u);
    // From here the whole path is used: the factory finds the class, takes the hash from the
    // root's mainboard and applies the tables. This board sets voltage and temperature tables and
    // leaves the fan table null.
    CHardwareMonitor* gpu = Create(0xC002, 0x0A);
    ASSERT_NE(gpu->voltageLabels, nullptr);
    EXPECT_STREQ(gpu->voltageLabels[0].label, "GPU");
    EXPECT_EQ(gpu->temperatureLabels[0].mode, TEMPERATURE_MODE_7BIT_NO_OFFSET);
    EXPECT_EQ(gpu->fanLabels, nullptr);

    Board(0x5C6E2890u);
    Processor(int(CPU_CLASS_SKYLAKE), 0x9E);
    ASSERT_NE(Create(0x5CA3, 0x00C100D4)->voltageLabels, nullptr);
    EXPECT_STREQ(Create(0x5CA3, 0x00C100D4)->voltageLabels[0].label, "CPU VCORE");
    // The variant is read while a monitor is created, so after the processor changes a new monitor
    // is needed to see the other table. The pair of vendor and code is the same as above; only the
    // model differs.
    Processor(int(CPU_CLASS_SKYLAKE), 0x55);
    EXPECT_STREQ(Create(0x5CA3, 0x00C100D4)->voltageLabels[0].label, "CPU Input");
    // A class without an assignment on the board keeps its defaults.
    ASSERT_NE(Create(0x5CA3, 0x00C100B0)->voltageLabels, nullptr);
    // The board and processor are still those of the lines above, but this code leads to a
    // different class. The board's assignment is bound to its class, so it is not applied here.
    EXPECT_STREQ(Create(0x5CA3, 0x00C100B0)->voltageLabels[2].label, "AVCC");
    EXPECT_STREQ(Create(0x5CA3, 0x00C100B0)->voltageLabels[3].label, "+3.3V");
}

}  // namespace
