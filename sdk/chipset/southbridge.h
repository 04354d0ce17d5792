// The shape of south-bridge identification: per vendor a table of device
// rows, each naming a model, optionally refining it by ordered steps (a
// step whose conditions hold overwrites the model, so of several matching
// steps the last one wins) and optionally naming the stepping by revision.
// The facts the steps test (other PCI devices, configuration registers,
// board names, the processor's package, the power-management ports) come
// through one interface, so the tables can be checked with facts supplied
// directly.
#pragma once

#include <cstdint>

class CSouthBridge;

// What a step can ask of the system.
class SouthBridgeFacts {
public:
    virtual ~SouthBridgeFacts() {}
    // At least one PCI device with these ids exists.
    virtual bool Present(int vendor, int device) = 0;
    // The dword at `reg` of bus 0, `device`, `function`; false when the read fails.
    virtual bool ReadConfig(int device, int function, int reg, uint32_t* value) = 0;
    // The dword at `reg` of the first device with these ids; false when
    // there is none or the read fails.
    virtual bool ReadDeviceConfig(int vendor, int device, int reg, uint32_t* value) = 0;
    // The SMBIOS system product name and baseboard product; "" when unknown.
    virtual const char* SystemProduct() = 0;
    virtual const char* BaseboardProduct() = 0;
    // The socket text of processor 0's package; "" while unknown.
    virtual const char* Processor0Package() = 0;
    // The power-management index/data pair 0xCD6/0xCD7, shared with the
    // firmware and the SMBus code. Begin takes the ISA-bus access mutex
    // and answers false without a driver (or when the mutex is not had);
    // every Begin that answered true is followed by one End.
    virtual bool BeginPortSequence() = 0;
    virtual void EndPortSequence() = 0;
    virtual bool WritePort(int port, uint8_t value) = 0;
    virtual bool ReadPort(int port, uint8_t* value) = 0;
};

// The facts of the running system: the root's PCI, DMI, processor
// interfaces and driver.
class SystemSouthBridgeFacts : public SouthBridgeFacts {
public:
    bool Present(int vendor, int device) override;
    bool ReadConfig(int device, int function, int reg, uint32_t* value) override;
    bool ReadDeviceConfig(int vendor, int device, int reg, uint32_t* value) override;
    const char* SystemProduct() override;
    const char* BaseboardProduct() override;
    const char* Processor0Package() override;
    bool BeginPortSequence() override;
    void EndPortSequence() override;
    bool WritePort(int port, uint8_t value) override;
    bool ReadPort(int port, uint8_t* value) override;

private:
    void* mutex_ = nullptr;
};

// 1 when the root's PCI interface counts at least one device with these ids.
int IsPCIDevicePresent(int vendor, int device);
// The product name of the first SMBIOS system record and the product text
// of the first baseboard record; "" without a DMI interface or record.
const char* GetSystemProductName();
const char* GetBaseboardProductName();

// ---------------------------------------------------------------- tables

enum class SbTest {
    None,            // no condition (an unused second condition)
    Present,         // a: vendor, b..c: device id range, any present
    Revision,        // the bridge's revision id in b..c
    Config,          // bus 0 device a, function b, register c: the read succeeds and (v & mask) == value
    SystemContains,  // the system product name contains text (case-sensitive)
    BoardContains,   // the baseboard product contains text
    Package,         // processor 0's package is text (package code in a)
};

struct SbCondition {
    SbTest test;
    int a, b, c;
    uint32_t mask, value;
    const char* text;
};

// The model becomes `model` when both conditions hold. Null model ends a list.
struct SbStep {
    SbCondition when;
    SbCondition also;
    const char* model;
};

// Condition builders for the tables.
constexpr SbCondition Always() { return {SbTest::None, 0, 0, 0, 0, 0, nullptr}; }
constexpr SbCondition Present(int vendor, int first, int last = -1) {
    return {SbTest::Present, vendor, first, last < 0 ? first : last, 0, 0, nullptr};
}
constexpr SbCondition Revision(int first, int last) { return {SbTest::Revision, 0, first, last, 0, 0, nullptr}; }
constexpr SbCondition Config(int device, int function, int reg, uint32_t mask, uint32_t value) {
    return {SbTest::Config, device, function, reg, mask, value, nullptr};
}
constexpr SbCondition SystemContains(const char* text) { return {SbTest::SystemContains, 0, 0, 0, 0, 0, text}; }
constexpr SbCondition BoardContains(const char* text) { return {SbTest::BoardContains, 0, 0, 0, 0, 0, text}; }
constexpr SbCondition Package(int code, const char* text) { return {SbTest::Package, code, 0, 0, 0, 0, text}; }
// Whether the condition holds for a bridge of that revision id (the
// north-bridge naming rules use the same conditions and facts).
bool SbConditionHolds(const SbCondition& c, int revision, SouthBridgeFacts* facts);

constexpr SbStep EndSteps() { return {Always(), Always(), nullptr}; }

// A revision id and its stepping text. Revision -1 ends a list.
struct SbStepping {
    int revision;
    const char* text;
};

struct SouthBridgeRow;
// A rule that cannot be written as steps (it talks to ports or writes other
// fields of the bridge); runs after the model and steps of its row.
using SouthBridgeSpecial = void (*)(CSouthBridge* bridge, SouthBridgeFacts* facts);

struct SouthBridgeRow {
    int first, last;                       // device id range; first -1 ends a table
    const char* model;                     // the model text
    const char* vendor = nullptr;          // overrides the vendor text, or null
    const SbStep* steps = nullptr;         // null: none
    const SbStepping* steppings = nullptr; // null: the revision text stays
    SouthBridgeSpecial special = nullptr;  // null: none
};

struct SouthBridgeVendor {
    int vendorId;
    const char* vendor;
    const SouthBridgeRow* rows;  // null: the vendor text only
};

// The dispatch table and its length.
const SouthBridgeVendor* SouthBridgeVendors(int* count);
// The vendors' device tables.
extern const SouthBridgeRow kIntelSouthBridges[];
extern const SouthBridgeRow kNVIDIASouthBridges[];
extern const SouthBridgeRow kATISouthBridges[];
extern const SouthBridgeRow kAMDSouthBridges[];

// Names the bridge with the given facts: the whole identification.
void IdentifySouthBridgeWith(CSouthBridge* bridge, SouthBridgeFacts* facts);
