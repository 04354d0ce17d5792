// This PC: the direct-I/O APIs serve exactly the NVIDIA and AMD display
// functions of the real bus, with register windows and video BIOS reads
// through the host's BAR files and /dev/mem. A virtual machine may have no
// such adapter; then neither API is kept.
#include <gtest/gtest.h>

#include "sdk/bus/pci_device.h"
#include "tests/display/display_machine.h"

namespace {

CDisplayAPI* FindAPI(CDisplayInterface* display, int id) {
    CTListIterator<CDisplayAPI> it(display->GetDisplayAPIs());
    for (CDisplayAPI* api = it.First(); api; api = it.Next())
        if (api->GetID() == id) return api;
    return nullptr;
}

TEST(DirectIOHost, TheApisServeTheAdaptersOfTheirVendorOnThisPc) {
    pcitest::HostPciScan host;
    ASSERT_TRUE(host.Ready()) << host.Error();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    ASSERT_EQ(root->CreateDisplayInterface(0), 1);
    CDisplayInterface* display = root->GetDisplayInterface();
    ASSERT_NE(display, nullptr);
    CDisplayAPI* nvidia = FindAPI(display, DISPLAYAPI_NVIDIA_IO);
    CDisplayAPI* ati = FindAPI(display, DISPLAYAPI_ATI_IO);
    int nvidiaAdapters = 0, atiAdapters = 0;
    for (int i = 0; i < display->GetAdapterCount(); ++i) {
        CDisplayAdapter* a = display->GetAdapter(i);
        CPCIDevice* pci = a->GetPCIDevice();
        const bool isNvidia = pci && pci->GetVendorID() == 0x10DE;
        const bool isAti = pci && a->GetVendorID() == 0x1002 && pci->GetFunction() == 0;
        nvidiaAdapters += isNvidia;
        atiAdapters += isAti;
        EXPECT_EQ(nvidia && a->FindAPIEntry(nvidia), isNvidia) << i;
        EXPECT_EQ(ati && a->FindAPIEntry(ati), isAti) << i;
        // The reference clocks are set for every adapter taken, from the
        // BIOS where it can be read, else the 27 MHz crystal.
        if (isAti) {
            EXPECT_GT(a->coreReferenceClock, 0);
        }
    }
    EXPECT_EQ(nvidia != nullptr, nvidiaAdapters > 0);
    EXPECT_EQ(ati != nullptr, atiAdapters > 0);
}

}  // namespace
