/*
 * Marks the ASPEED adapters in the SDK's display list as served by this API and fills in what the
 * PCI ids alone tell: a kind where none is set yet, and a name for ids in the table.
 */
#include "sdk/display/aspeed_io.h"

#include "sdk/core/root.h"
#include "sdk/core/utils.h"
#include "sdk/display/display_adapter.h"
#include "sdk/display/display_interface.h"

namespace {

constexpr int kASpeedVendor = 0x1A03;

// Names by PCI device id; the other chips keep the name their discovery gave.
struct ASpeedModelRow {
    int device;
    const char* name;
};
constexpr ASpeedModelRow kASpeedModels[] = {
    // device  name
    {0x2000, "ASpeed AST1000/2000"},
};

}  // namespace

ASpeed_DirectIO_DisplayAPI::ASpeed_DirectIO_DisplayAPI() : CDisplayAPI(DISPLAYAPI_ASPEED_IO) {
    FormatString(name, sizeof name, "%s", "ASpeed I/O");
}

int ASpeed_DirectIO_DisplayAPI::Init() {
    CDisplayInterface* display = ZARVOSDK::GetInstance()->GetDisplayInterface();
    if (!display) return 0;
    int found = 0;
    CTListIterator<CDevice> it(display->adapters);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        // The cast is unchecked, so it relies on display->adapters holding nothing but
        // CDisplayAdapter objects.
        auto* adapter = static_cast<CDisplayAdapter*>(d);
        if (adapter->GetVendorID() != kASpeedVendor) continue;
        adapter->AddAPI(this, -1);
        // -1 stands for a kind not yet set; one already given is kept.
        if (adapter->kind == -1) adapter->kind = static_cast<int>(ADAPTER_ASPEED);
        for (const ASpeedModelRow& row : kASpeedModels)
            if (row.device == adapter->GetDeviceID()) adapter->SetName(row.name);
        found = 1;
    }
    return found;
}

CDisplayAPI* NewASpeedDirectIODisplayAPI() { return new ASpeed_DirectIO_DisplayAPI; }
