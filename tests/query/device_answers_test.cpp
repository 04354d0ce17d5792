// The answers that walk the root's device list: batteries in list order, and
// the display bus interface from the capabilities of the display controllers.
#include <gtest/gtest.h>

#include <memory>

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/hwmon/hwmon_interface.h"
#include "tests/query/query_parser.h"

namespace {

// A fresh root for one test, deleted with everything it owns at the end.
class RootScope {
public:
    RootScope() {
        ZARVOSDK::DeleteInstance();
        root = ZARVOSDK::GetInstance();
    }
    ~RootScope() { ZARVOSDK::DeleteInstance(); }
    ZARVOSDK* root;
};

CSensor* Reading(ZARVOSDK* root, float value) {
    auto* s = new CCapacitySensor(0);
    s->value = value;
    root->AddSensor(s);
    return s;
}

TEST(QueryBatteries, CountedAndNumberedInDeviceListOrder) {
    RootScope scope;
    ZARVOSDK* root = scope.root;
    auto* first = new CBattery("BAT0");
    first->designCapacity = Reading(root, 57000.0f);
    first->fullChargeCapacity = Reading(root, 51300.0f);
    first->wearLevel = Reading(root, 10.9f);  // the fraction is cut off
    auto* second = new CBattery("BAT1");  // no sensors
    auto* ups = new CBattery("UPS");
    ups->designCapacity = Reading(root, 9000.0f);
    root->AddDevice(first);
    root->AddDevice(new CPowerSupplyUnit("PSU"));  // not a battery: not counted
    root->AddDevice(second);
    root->AddDevice(ups);

    QueryParser q;
    q.m_root = root;
    EXPECT_EQ(q.GetBatteryCount(), 3);
    struct Case {
        int battery;
        float design, full;
        int wear;
    };
    const Case cases[] = {
        // battery  design    full      wear
        {0,         57000.0f, 51300.0f, 10},
        {1,         -1.0f,    -1.0f,    -1},
        {2,         9000.0f,  -1.0f,    -1},
        {3,         -1.0f,    -1.0f,    -1},  // beyond the count
        {-1,        -1.0f,    -1.0f,    -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.battery);
        EXPECT_FLOAT_EQ(q.GetBatteryDesignCapacity(c.battery), c.design);
        EXPECT_FLOAT_EQ(q.GetBatteryFullChargeCapacity(c.battery), c.full);
        EXPECT_EQ(q.GetBatteryWearLevel(c.battery), c.wear);
    }
    q.m_root = nullptr;
}

TEST(QueryBatteries, NoneInTheDeviceList) {
    RootScope scope;
    scope.root->AddDevice(new CPowerSupplyUnit("PSU"));
    QueryParser q;
    q.m_root = scope.root;
    EXPECT_EQ(q.GetBatteryCount(), 0);
    EXPECT_FLOAT_EQ(q.GetBatteryDesignCapacity(0), -1.0f);
    q.m_root = nullptr;
}

// ---------------------------------------------------------------- display bus

// A PCI function of that base class with the given capabilities, in order.
CPCIDevice* Function(int baseClass, const std::vector<CPCICapability*>& caps) {
    auto* d = new CPCIDevice;
    d->GetCommonHeader()->baseClass = static_cast<uint8_t>(baseClass);
    d->GetCommonHeader()->subClass = 0;
    for (CPCICapability* c : caps) d->GetCapabilities()->Add(c);
    return d;
}

CPCICapability* AGP(int enabled, int rate) {
    auto* c = new CPCICaps_AGP;
    c->enabled = enabled;
    c->currentRate = rate;
    return c;
}

CPCICapability* Express(int width) {
    auto* c = new CPCICaps_PCIE;
    c->negotiatedLinkWidth = width;
    return c;
}

TEST(QueryDisplayBus, FirstAGPOrExpressCapabilityOfTheFirstDisplayController) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::vector<CPCICapability*>>> functions;  // base class, caps
        int kind, value;
    };
    // Capabilities are made per case, since the devices own them.
    auto cases = [] {
        return std::vector<Case>{
            {"express x16", {{3, {new CPCICaps_PM, new CPCICaps_MSI, Express(16)}}}, 4, 16},
            {"AGP 8x enabled", {{3, {new CPCICaps_PM, AGP(1, 8)}}}, 3, 8},
            {"AGP not enabled ends the search", {{3, {AGP(0, 4)}}, {3, {Express(16)}}}, -1, -1},
            {"a controller without either is passed over", {{3, {new CPCICaps_PM}}, {3, {Express(8)}}}, 4, 8},
            {"other classes are not asked", {{2, {Express(4)}}, {3, {AGP(1, 2)}}}, 3, 2},
            {"the first of several display controllers", {{3, {Express(1)}}, {3, {Express(16)}}}, 4, 1},
            {"no display controller", {{6, {Express(4)}}}, -1, -1},
        };
    };
    for (auto& c : cases()) {
        SCOPED_TRACE(c.name);
        RootScope scope;
        for (auto& f : c.functions) scope.root->AddDevice(Function(f.first, f.second));
        CPCIInterface pci;
        QueryParser q;
        q.m_root = scope.root;
        q.m_pci = &pci;
        int kind = 0, value = 0;
        EXPECT_EQ(q.GetDisplayBusInterface(&kind, &value), 1);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(value, c.value);
        // The devices stay in the root's list: the temporary list only referred to them.
        EXPECT_EQ(scope.root->GetDevices()->GetCount(), static_cast<int>(c.functions.size()));
        q.m_pci = nullptr;
        q.m_root = nullptr;
    }
}

}  // namespace
