// The south-bridge dispatch: the ISA/LPC bridge goes to its vendor's device
// table by PCI vendor id, and one interpreter walks the row it matches. The
// small vendors' tables are here; the vendors with rules have rooms of
// their own. Also the facts of the running system the rules test.
#include <cstring>

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/chipset/chipset_interface.h"
#include "sdk/chipset/southbridge.h"
#include "sdk/core/pm_index.h"
#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/processor.h"
#include "sdk/firmware/dmi_interface.h"

namespace {

// Members left out of a row take null, so the short form means no vendor override, steps,
// steppings or special. The -1 row has to stay last, because the walk over rows has no other
// bound.
constexpr SouthBridgeRow kCompaqSouthBridges[] = {
    // first   last    model      then: vendor, steps, steppings, special
    {0xA0F3, 0xA0F3, "Triflex"},
    {-1, -1},
};

// ALi's M1533 became the M1543C from revision 0xC0 on.
constexpr SbStep kALiM1533Steps[] = {
    {Revision(0xC0, 0xFF), Always(), "M1543C"},
    EndSteps(),
};

// Two entries of kVendors, 0x1025 and 0x10B9, point here, so a change to a row shows under both
// ids.
constexpr SouthBridgeRow kALiSouthBridges[] = {
    {0x1533, 0x1533, "M1533", nullptr, kALiM1533Steps},
    {0x1563, 0x1563, "M1563"},
    {0x1573, 0x1573, "M1573"},
    {0x1575, 0x1575, "M1575"},
    {0x1689, 0x1689, "M1689"},
    {-1, -1},
};

constexpr SouthBridgeRow kSiSSouthBridges[] = {
    {0x0008, 0x0008, "LPC Bridge"},
    {0x0018, 0x0018, "85C503"},
    {0x0496, 0x0496, "85C496"},
    {0x0961, 0x0961, "961"},
    {0x0962, 0x0962, "962"},
    {0x0963, 0x0963, "963"},
    {0x0964, 0x0964, "964"},
    {0x0965, 0x0965, "965"},
    {0x0966, 0x0966, "966"},
    {0x0968, 0x0968, "968"},
    {0x5582, 0x5582, "5582"},
    {-1, -1},
};

constexpr SouthBridgeRow kUMCSouthBridges[] = {
    {0x886A, 0x886A, "UM8886A"},
    {-1, -1},
};

constexpr SouthBridgeRow kCyrixSouthBridges[] = {
    {0x0100, 0x0100, "Cx5530"},
    {-1, -1},
};

// The VT8233 keeps its power-management I/O base in register 0x88; bit 0
// says the base is enabled.
void ReadVIAPMIOBase(CSouthBridge* bridge, SouthBridgeFacts*) {
    // This reads through the bridge itself and not through the facts, so supplied facts do not
    // steer it. All ones is what a read without an answer gives; its bit 0 is set, so without the
    // first test it would store 0xFF00. The mask drops the enable bit: 0x00004001 gives 0x4000.
    // Otherwise ioBase keeps its value.
    const uint32_t v = bridge->ReadConfig(0x88);
    if (v != 0xFFFFFFFFu && (v & 1)) bridge->ioBase = static_cast<int>(v & 0xFF00);
}

// The members are positional, so the 0x3074 row needs its three nulls to bring the function into
// the special column.
constexpr SouthBridgeRow kVIASouthBridges[] = {
    {0x0586, 0x0586, "VT82C586"},
    {0x0596, 0x0596, "VT82C596"},
    {0x0686, 0x0686, "VT82C686"},
    {0x3074, 0x3074, "VT8233", nullptr, nullptr, nullptr, ReadVIAPMIOBase},
    {0x3109, 0x3109, "VT8233C"},
    {0x3147, 0x3147, "VT8233A"},
    {0x3177, 0x3177, "VT8235"},
    {0x3227, 0x3227, "VT8237"},
    {0x3287, 0x3287, "VT8251"},
    {0x3337, 0x3337, "VT8237A"},
    {0x3372, 0x3372, "VT8237S"},
    {0x3402, 0x3402, "VT8261"},
    {0x345B, 0x345B, "VX11"},
    {0x8231, 0x8231, "VT8231"},
    {0x8324, 0x8324, "CX700/VX700 Series SP"},
    {0x8353, 0x8353, "VX800/VX820"},
    {0x8409, 0x8409, "VX855/VX875"},
    {0x8410, 0x8410, "VX900/VX900M"},
    {-1, -1},
};

constexpr SouthBridgeRow kServerWorksSouthBridges[] = {
    {0x0200, 0x0200, "OSB4"},
    {0x0201, 0x0201, "CSB5"},
    {-1, -1},
};

constexpr SouthBridgeRow kRDCSouthBridges[] = {
    {0x6030, 0x6030, "R6030"},
    {0x6031, 0x6031, "R6031"},
    {0x6035, 0x6035, "R6035"},
    {-1, -1},
};

// Zhaoxin gives every bridge an empty model.
constexpr SouthBridgeRow kZhaoxinSouthBridges[] = {
    {0x0000, 0xFFFF, ""},
    {-1, -1},
};

// The AMD table lists the same device id, but the vendor is matched first, so the family 17h steps
// do not run for this bridge.
constexpr SouthBridgeRow kHygonSouthBridges[] = {
    {0x790E, 0x790E, "LPC Bridge"},
    {-1, -1},
};

// The first entry with the bridge's vendor id ends the search, so a second entry with the same id
// would not be reached. There is no end marker; the length comes from the array size.
constexpr SouthBridgeVendor kVendors[] = {
    // vendor  vendor text          devices
    {0x0E11, "Compaq",           kCompaqSouthBridges},
    {0x1002, "ATI",              kATISouthBridges},
    {0x1022, "AMD",              kAMDSouthBridges},
    {0x1025, "ALI",              kALiSouthBridges},
    {0x10B9, "ALI",              kALiSouthBridges},
    {0x1039, "SiS",              kSiSSouthBridges},
    {0x1060, "UMC",              kUMCSouthBridges},
    {0x1078, "Cyrix",            kCyrixSouthBridges},
    {0x10DE, "NVIDIA",           kNVIDIASouthBridges},
    {0x1106, "VIA",              kVIASouthBridges},
    {0x1166, "ServerWorks",      kServerWorksSouthBridges},
    {0x17F3, "RDC",              kRDCSouthBridges},
    {0x1D17, "Zhaoxin",          kZhaoxinSouthBridges},
    {0x1D94, "Chengdu Haiguang", kHygonSouthBridges},
    {0x8086, "Intel",            kIntelSouthBridges},
};

}  // namespace

// The test decides what a, b and c mean, so a condition is best built with the header's builders.
bool SbConditionHolds(const SbCondition& c, int revision, SouthBridgeFacts* facts) {
    uint32_t v = 0;
    switch (c.test) {
        case SbTest::None:
            return true;
        case SbTest::Present:
            // Both ends are included. For a single id the builder sets the end equal to the start,
            // giving one pass; 0x05B0 to 0x05BF asks up to sixteen times and stops at the first
            // hit.
            for (int id = c.b; id <= c.c; ++id)
                if (facts->Present(c.a, id)) return true;
            return false;
        case SbTest::Revision:
            return revision >= c.b && revision <= c.c;
        case SbTest::Config:
            // A failed read makes the condition false. That matters for tests of a clear bit,
            // where the initial zero in v would otherwise match a value of 0. Bits set in value
            // but not in mask would keep the condition from ever holding.
            return facts->ReadConfig(c.a, c.b, c.c, &v) && (v & c.mask) == c.value;
        case SbTest::SystemContains:
            // strstr needs a real string, which is why the facts answer "" and not null when the
            // name is unknown.
            return std::strstr(facts->SystemProduct(), c.text) != nullptr;
        case SbTest::BoardContains:
            return std::strstr(facts->BaseboardProduct(), c.text) != nullptr;
        case SbTest::Package:
            // Unlike the two name tests this compares the whole string, and the package code in a
            // is not looked at.
            return std::strcmp(facts->Processor0Package(), c.text) == 0;
    }
    return false;
}

namespace {

// Passing the text as an argument keeps a percent sign in it from being read as a format
// directive.
void SetText(char* out, size_t size, const char* text) { FormatString(out, size, "%s", text); }

}  // namespace

const SouthBridgeVendor* SouthBridgeVendors(int* count) {
    // The table has no end marker, so a caller that walks it needs this count; null is accepted
    // when only the pointer is wanted.
    if (count) *count = static_cast<int>(sizeof kVendors / sizeof kVendors[0]);
    return kVendors;
}

// The vendor text goes first, so an unlisted device of a known vendor shows
// the vendor with its raw model.
void IdentifySouthBridgeWith(CSouthBridge* bridge, SouthBridgeFacts* facts) {
    // Returning here leaves the bridge's fields as they were.
    if (!bridge || !bridge->device || !bridge->device->GetCommonHeader() || !facts) return;
    const CPCICommonHeader* h = bridge->device->GetCommonHeader();
    const int vendorId = h->vendorID, deviceId = h->deviceID, revision = h->revision;
    for (const SouthBridgeVendor& vendor : kVendors) {
        if (vendor.vendorId != vendorId) continue;
        SetText(bridge->vendor, sizeof bridge->vendor, vendor.vendor);
        // The first matching row wins, so a narrow id range must stand before a wider one that
        // contains it. The null test covers vendors without a device table.
        for (const SouthBridgeRow* row = vendor.rows; row && row->first >= 0; ++row) {
            if (deviceId < row->first || deviceId > row->last) continue;
            // Device 0x439D under vendor 0x1002 was given "ATI" just above and becomes "AMD" here.
            if (row->vendor) SetText(bridge->vendor, sizeof bridge->vendor, row->vendor);
            SetText(bridge->model, sizeof bridge->model, row->model);
            // There is no break, since a later step must be able to overwrite an earlier one. For
            // 0x439D with revision 0x42, "SB700" becomes "SB800", then "SB850" if the strap bit is
            // set. The second condition is tested only when the first holds.
            for (const SbStep* s = row->steps; s && s->model; ++s)
                if (SbConditionHolds(s->when, revision, facts) && SbConditionHolds(s->also, revision, facts))
                    SetText(bridge->model, sizeof bridge->model, s->model);
            for (const SbStepping* s = row->steppings; s && s->revision >= 0; ++s)
                if (s->revision == revision) SetText(bridge->revision, sizeof bridge->revision, s->text);
            // It runs last because it may replace the model, as IdentifyA5xFCH does.
            if (row->special) row->special(bridge, facts);
            break;
        }
        // An unlisted device of a known vendor also ends here; an unknown vendor falls out of the
        // loop with nothing written.
        return;
    }
}

void CChipsetInterface::IdentifySouthBridge(CSouthBridge* bridge) {
    SystemSouthBridgeFacts facts;
    IdentifySouthBridgeWith(bridge, &facts);
}

// ---------------------------------------------------------------- system facts

int IsPCIDevicePresent(int vendor, int device) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    // The null list asks for the count alone. A missing PCI interface also gives 0, so callers
    // cannot tell it from an absent device.
    return pci && pci->FindDevicesByID(vendor, device, nullptr) > 0 ? 1 : 0;
}

const char* GetSystemProductName() {
    CDMIInterface* dmi = ZARVOSDK::GetInstance()->GetDMIInterface();
    // SMBIOS type 1 is the system information record, which is what makes the cast below valid;
    // the two must change together.
    const CDMIStructure* s = dmi ? dmi->FindStructure(1) : nullptr;
    return s ? static_cast<const CDMI_System*>(s)->productName : "";
}

const char* GetBaseboardProductName() {
    CDMIInterface* dmi = ZARVOSDK::GetInstance()->GetDMIInterface();
    // SMBIOS type 2 is the baseboard record, matching the cast below.
    const CDMIStructure* s = dmi ? dmi->FindStructure(2) : nullptr;
    return s ? static_cast<const CDMI_Baseboard*>(s)->product : "";
}

bool SystemSouthBridgeFacts::Present(int vendor, int device) { return IsPCIDevicePresent(vendor, device) != 0; }

bool SystemSouthBridgeFacts::ReadConfig(int device, int function, int reg, uint32_t* value) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    return pci && pci->ReadConfigDword(0, device, function, reg, value);
}

bool SystemSouthBridgeFacts::ReadDeviceConfig(int vendor, int device, int reg, uint32_t* value) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!pci) return false;
    CTList<CDevice> found;
    pci->FindDevicesByID(vendor, device, &found);
    CTListIterator<CDevice> it(&found);
    CDevice* d = it.First();
    bool ok = false;
    // An empty list gives null here and the answer stays false. The type is checked before the
    // cast because the list holds plain CDevice pointers.
    if (d && d->HasType(DEVICE_PCI)) {
        auto* p = static_cast<CPCIDevice*>(d);
        ok = pci->ReadConfigDword(p->GetBus(), p->GetDevice(), p->GetFunction(), reg, value);
    }
    // The result waits in ok so that the list is emptied after both success and failure.
    found.RemoveAll();
    return ok;
}

const char* SystemSouthBridgeFacts::SystemProduct() { return GetSystemProductName(); }
const char* SystemSouthBridgeFacts::BaseboardProduct() { return GetBaseboardProductName(); }

const char* SystemSouthBridgeFacts::Processor0Package() {
    CCPUInterface* cpu = ZARVOSDK::GetInstance()->GetCPUInterface();
    CProcessor* p = cpu ? cpu->GetProcessor(0) : nullptr;
    const char* text = p ? p->GetPackage() : nullptr;
    // The package test hands this to strcmp, so null becomes "".
    return text ? text : "";
}

bool SystemSouthBridgeFacts::BeginPortSequence() {
    HANDLE mutex = nullptr;
    // The handle is stored only on success, so a refused Begin leaves nothing to release. One
    // handle is kept, so sequences on the same object must not nest.
    if (!BeginPMSequence(&mutex)) return false;
    mutex_ = mutex;
    return true;
}

void SystemSouthBridgeFacts::EndPortSequence() {
    // Nothing here checks that a Begin succeeded; the caller keeps the pairing, as ReadFCHCode
    // does by returning early when Begin answers false.
    EndPMSequence(static_cast<HANDLE>(mutex_));
    mutex_ = nullptr;
}

// The port calls do not look at mutex_, so the caller must place them between Begin and End.
bool SystemSouthBridgeFacts::WritePort(int port, uint8_t value) { return WritePMPort(port, value); }

bool SystemSouthBridgeFacts::ReadPort(int port, uint8_t* value) { return ReadPMPort(port, value); }
