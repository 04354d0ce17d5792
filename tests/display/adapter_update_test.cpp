// CDisplayAdapter::Update with scripted display APIs: how levels, clocks
// and memory facts of several serving APIs combine on one adapter.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sdk/core/sensor.h"
#include "sdk/display/display_adapter.h"
#include "sdk/display/display_api.h"

namespace {

// An API that answers what the test scripts; -1 (0 for the memory vendor)
// means it does not answer that fact.
class ScriptedAPI : public CDisplayAPI {
public:
    ScriptedAPI() : CDisplayAPI(DISPLAYAPI_WIN32) {}
    int GetPerformanceLevelCount(CDisplayAdapter*) override { return levels; }
    int GetCurrentPerformanceLevel(CDisplayAdapter*) override {
        // Counted before answering, so a test can tell "not asked" from "asked and answered -1".
        ++currentAsked;
        return current;
    }
    int GetClocks(CDisplayAdapter*, int level, CClockSet* set) override {
        // The index operator creates the entry on the first request, even when no clocks are
        // scripted for that level. A level that was never requested therefore has no key, which
        // count() can check without adding one.
        ++clocksAsked[level];
        auto it = clocks.find(level);
        // A level without scripted clocks returns 0 and leaves the caller's set as it was.
        if (it == clocks.end()) return 0;
        *set = it->second;
        return 1;
    }
    int GetPerformanceLevelName(CDisplayAdapter*, int level, char* name) override {
        auto it = names.find(level);
        if (it == names.end()) return 0;
        // The bound of 64 includes the terminating zero, so a longer name arrives cut to 63
        // characters.
        std::snprintf(name, 64, "%s", it->second.c_str());
        return 1;
    }
    int GetMemorySize(CDisplayAdapter*, int* v) override { return Answer(memorySize, v); }
    int GetMemoryType(CDisplayAdapter*, int* v) override { return Answer(memoryType, v); }
    int GetMemoryBusWidth(CDisplayAdapter*, int* v) override { return Answer(busWidth, v); }
    int GetMemoryVendor(CDisplayAdapter*, int* v) override {
        // Here 0 marks "no answer", so a scripted -1 would be passed on as a vendor code.
        if (memoryVendor == 0) return 0;
        *v = memoryVendor;
        return 1;
    }

    int levels = 1;
    // Unlike the memory facts, -1 is handed back as the answer itself; the base class gives the
    // same value.
    int current = -1;
    // Keyed by level; key -1 holds the clocks of the current entry, not of a numbered level.
    std::map<int, CClockSet> clocks;
    std::map<int, std::string> names;
    int memorySize = -1, memoryType = -1, busWidth = -1, memoryVendor = 0;
    int currentAsked = 0;
    std::map<int, int> clocksAsked;

private:
    // Returns 0 without touching the output for -1, so the caller's earlier value survives an
    // unanswered fact.
    static int Answer(int value, int* out) {
        if (value == -1) return 0;
        *out = value;
        return 1;
    }
};

// A clock left at -1 counts as not given, which lets a test script just some of the four.
CClockSet Clocks(float graphics, float memory, float processor = -1.0f, float video = -1.0f) {
    CClockSet s;
    s.graphics = graphics;
    s.memory = memory;
    s.processor = processor;
    s.video = video;
    return s;
}

TEST(DisplayAdapterUpdate, LevelsGrowToTheLargestCountPlusTheCurrentEntry) {
    CDisplayAdapter a;
    ScriptedAPI one, three, two;
    one.levels = 1;
    three.levels = 3;
    three.current = 2;
    two.levels = 2;
    two.current = 0;
    a.AddAPI(&one, -1);
    // Updating with the single-level API alone first shows that it is not asked for its current
    // level, before the others join.
    a.Update();
    EXPECT_EQ(one.currentAsked, 0);  // a single level is the current one
    EXPECT_EQ(a.currentLevel, -1);

    a.AddAPI(&three, -1);
    a.AddAPI(&two, -1);
    a.Update();
    EXPECT_EQ(a.GetLevelCount(), 3);  // the API with fewer leaves the array
    // Levels 0 to 2 are the counted ones; index 3 is the extra current entry and index 4 lies past
    // the end.
    EXPECT_NE(a.GetLevel(3), nullptr);
    EXPECT_EQ(a.GetLevel(4), nullptr);
    EXPECT_EQ(three.currentAsked, 1);
    EXPECT_EQ(two.currentAsked, 1);
    EXPECT_EQ(a.currentLevel, 0);  // the last API asked
}

TEST(DisplayAdapterUpdate, AHugeLevelCountIsCut) {
    CDisplayAdapter a;
    ScriptedAPI api;
    // 2^30 is still a positive int, so the count is cut for its size and not rejected as negative.
    api.levels = 1 << 30;
    a.AddAPI(&api, -1);
    a.Update();
    EXPECT_EQ(a.GetLevelCount(), kMaxPerformanceLevels);
    EXPECT_NE(a.GetCurrentClocksLevel(), nullptr);
}

TEST(DisplayAdapterUpdate, LaterApisFillOnlyTheClocksEarlierOnesLeftOpen) {
    CDisplayAdapter a;
    ScriptedAPI first, second;
    first.levels = second.levels = 2;
    // Filling goes by level, not by clock: the graphics clock of 300 closes level 0, so the second
    // API's memory clock of 900 never lands there and memory stays -1.
    first.clocks[0] = Clocks(300.0f, -1.0f);
    first.clocks[-1] = Clocks(0.0f, 800.0f, 1200.0f, 400.0f);
    second.clocks[0] = Clocks(500.0f, 900.0f);
    second.clocks[1] = Clocks(700.0f, 1000.0f, 1400.0f);
    second.names[0] = "Idle";
    second.names[1] = std::string(100, 'n');
    a.AddAPI(&first, -1);
    a.AddAPI(&second, -1);
    a.Update();

    EXPECT_EQ(a.GetLevel(0)->clocks.graphics, 300.0f);
    EXPECT_EQ(a.GetLevel(0)->clocks.memory, -1.0f);
    EXPECT_EQ(second.clocksAsked[0], 0);  // level 0 had its graphics clock
    EXPECT_EQ(a.GetLevel(1)->clocks.graphics, 700.0f);
    EXPECT_EQ(a.GetLevel(1)->clocks.processor, 1400.0f);
    EXPECT_STREQ(a.GetLevel(0)->name, "Idle");
    EXPECT_EQ(std::string(a.GetLevel(1)->name).size(), 63u);

    // The current entry is reset for each API: the second one had none.
    const CPerformanceLevel* current = a.GetCurrentClocksLevel();
    EXPECT_STREQ(current->name, "");
    EXPECT_EQ(current->clocks.memory, -1.0f);
    // With the list emptied and only the first API added back, no later API resets the current
    // entry, so its scripted clocks can be checked.
    a.apiEntries->DeleteAllPlain();
    a.AddAPI(&first, -1);
    // The pointer taken before this call is read again after it, so the test relies on the level
    // entries staying where they are while the level count remains 2.
    a.Update();
    EXPECT_STREQ(current->name, "Current");
    EXPECT_EQ(current->clocks.graphics, -1.0f);  // 0 is no clock
    EXPECT_EQ(current->clocks.memory, 800.0f);
    EXPECT_EQ(current->clocks.video, 400.0f);
}

TEST(DisplayAdapterUpdate, ClockSensorsGiveTheCurrentClocks) {
    CDisplayAdapter a;
    // Sensor numbers 0, 1 and 2 end up as the graphics, memory and processor clocks.
    CClockSpeedSensor core(0), memory(1), shader(2);
    core.SetValue(1500.0f, 0);
    memory.SetValue(3500.0f, 0);
    shader.SetValue(1800.0f, 0);
    a.AddSensor(&core);
    a.AddSensor(&memory);
    a.AddSensor(&shader);
    ScriptedAPI api;
    // Values unlike the sensors' would show up at once if the API were used for the current entry.
    api.clocks[-1] = Clocks(1.0f, 2.0f, 3.0f, 4.0f);
    a.AddAPI(&api, -1);
    a.Update();
    const CPerformanceLevel* current = a.GetCurrentClocksLevel();
    EXPECT_EQ(current->clocks.graphics, 1500.0f);
    EXPECT_EQ(current->clocks.memory, 3500.0f);
    EXPECT_EQ(current->clocks.processor, 1800.0f);
    EXPECT_EQ(current->clocks.video, -1.0f);  // no fourth sensor
    // count() is used because indexing with -1 would insert the key being checked for.
    EXPECT_EQ(api.clocksAsked.count(-1), 0u);
}

TEST(DisplayAdapterUpdate, TheFirstApiToAnswerAMemoryFactKeepsIt) {
    CDisplayAdapter a;
    ScriptedAPI first, second, third;
    first.memorySize = 512;
    // The vendor is settled by the first code that yields a name: 11 gives none, 6 gives "Hynix",
    // and the third API's 1 comes too late.
    first.memoryVendor = 11;  // no name: the text stays empty and open
    second.memorySize = 1024;
    second.memoryType = 7;
    second.memoryVendor = 6;
    third.memoryVendor = 1;
    third.busWidth = 128;
    for (ScriptedAPI* api : {&first, &second, &third}) a.AddAPI(api, -1);
    a.Update();
    EXPECT_EQ(a.memorySize, 512);
    EXPECT_EQ(a.memoryType, 7);
    EXPECT_STREQ(a.memoryVendor, "Hynix");
    EXPECT_EQ(a.memoryBusWidth, 128);
}

// The base class's GetClocks asks the three clock operations.
class GraphicsClockOnly : public CDisplayAPI {
public:
    GraphicsClockOnly() : CDisplayAPI(DISPLAYAPI_WIN32) {}
    // The result depends on the level, so the tests can see which level was passed down: 2 gives
    // 102.
    int GetGraphicsClock(CDisplayAdapter*, int level, float* mhz, float*, float*) override {
        *mhz = 100.0f + static_cast<float>(level);
        return 1;
    }
};

TEST(DisplayAdapterUpdate, BaseGetClocksAnswersWhenAnyClockDoes) {
    CDisplayAdapter a;
    GraphicsClockOnly graphics;
    CDisplayAPI none(DISPLAYAPI_WIN32);
    // Filled with 9 so that the -1 values below prove the set is cleared even when the call
    // returns 0.
    CClockSet set = Clocks(9.0f, 9.0f, 9.0f, 9.0f);
    EXPECT_EQ(none.GetCurrentClocks(&a, &set), 0);
    EXPECT_EQ(set.graphics, -1.0f);
    EXPECT_EQ(set.video, -1.0f);
    EXPECT_EQ(graphics.GetClocks(&a, 2, &set), 1);
    EXPECT_EQ(set.graphics, 102.0f);
    EXPECT_EQ(set.memory, -1.0f);
    EXPECT_EQ(graphics.GetCurrentClocks(&a, &set), 1);
    // 99 is 100 plus -1: the current clocks are requested as level -1.
    EXPECT_EQ(set.graphics, 99.0f);
    EXPECT_EQ(none.GetPerformanceLevelCount(&a), 1);
    EXPECT_EQ(none.GetCurrentPerformanceLevel(&a), -1);
}

}  // namespace
