/*
 * Exercises device objects without any machine behind them. Types are bit masks, so a composite
 * device carries its own type bit together with DEVICE_COMPOSITE. Composites hold lists of sensors
 * and child devices that they refer to but do not own, and lookups go by class and position, by
 * code or by pointer. The named devices add a bounded name and data that depends on an attached
 * record.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sdk/chipset/spd_interface.h"
#include "sdk/core/device.h"
#include "sdk/core/sensor.h"

namespace {

TEST(Device, HasTypeNeedsEveryBit) {
    CMemoryModule module("DIMM0");
    EXPECT_EQ(module.type, DEVICE_MEMORY_MODULE | DEVICE_COMPOSITE);
    EXPECT_EQ(module.HasType(0x800), 1);
    EXPECT_EQ(module.HasType(0x801), 0);
    // An empty mask asks for no bits, so any device satisfies it.
    EXPECT_EQ(module.HasType(0), 1);
    EXPECT_EQ(module.HasType(static_cast<int>(DEVICE_COMPOSITE)), 1);
}

TEST(Device, CompositeListsAppearOnFirstUseAndOnlyRefer) {
    CVoltageSensor volts(0);
    CTemperatureSensor t1(1), t2(2);
    CDevice child(DEVICE_SMBUS);
    {
        CCompositeDevice board(DEVICE_MAINBOARD);
        EXPECT_EQ(board.GetSensorByClass(0, SENSOR_TEMPERATURE), nullptr);
        EXPECT_EQ(board.FindSensorByCode(0x2001), nullptr);
        EXPECT_EQ(board.FindSensor(&t1), nullptr);
        // The failed lookups above must not have created the lists; these appear with the first
        // addition.
        EXPECT_EQ(board.children, nullptr);
        EXPECT_EQ(board.sensors, nullptr);

        board.AddSensor(&volts);
        board.AddSensor(&t1);
        board.AddSensor(&t2);
        board.AddDevice(&child);
        // The index counts within the class: t2 was added third but is the second temperature
        // sensor.
        EXPECT_EQ(board.GetSensorByClass(1, SENSOR_TEMPERATURE), &t2);
        EXPECT_EQ(board.GetSensorByClass(0, SENSOR_TEMPERATURE), &t1);
        EXPECT_EQ(board.GetSensorByClass(2, SENSOR_TEMPERATURE), nullptr);
        EXPECT_EQ(board.GetSensorByClass(0, SENSOR_VOLTAGE), &volts);
        EXPECT_EQ(board.FindSensorByCode(0x2002), &t2);
        EXPECT_EQ(board.FindSensor(&t1), &t1);
        EXPECT_EQ(board.children->GetCount(), 1);
    }
    // The composite is gone; what it referred to is not (ASan would object).
    EXPECT_EQ(t2.code, 0x2002u);
    EXPECT_EQ(child.type, static_cast<uint32_t>(DEVICE_SMBUS));
}

TEST(Device, NamedDevicesAndMemoryModuleData) {
    std::string longName(300, 'n');
    CMainboard board(longName.c_str());
    // The name keeps 255 characters, so 300 are cut short.
    EXPECT_EQ(std::string(board.GetName()), std::string(255, 'n'));
    EXPECT_EQ(board.boardHash, -1);
    EXPECT_EQ(board.boardSum, -1);
    EXPECT_EQ(board.memoryLoadSensor, nullptr);
    EXPECT_EQ(board.GetData(), nullptr);
    EXPECT_EQ(board.type, DEVICE_MAINBOARD | DEVICE_COMPOSITE);

    CPowerSupplyUnit psu("PSU");
    EXPECT_STREQ(psu.GetName(), "PSU");
    EXPECT_EQ(psu.type, DEVICE_POWER_SUPPLY | DEVICE_COMPOSITE);

    CMemoryModule module("DIMM1");
    EXPECT_EQ(module.GetData(), nullptr);
    EXPECT_EQ(module.lightingKind, -1);
    EXPECT_EQ(module.temperatureSensor, nullptr);
    CModuleInfo record;
    std::strcpy(record.typeText, "DDR-SGRAM");
    module.spdRecord = &record;
    // The text comes from the attached record; before that GetData was null.
    EXPECT_STREQ(module.GetData(), "DDR-SGRAM");
    EXPECT_EQ(CMainboard(nullptr).GetName()[0], '\0');
}

}  // namespace
