// This PC: the direct-I/O APIs serve exactly the NVIDIA, AMD, Intel and
// ASPEED display functions of the real bus, with register windows and video
// BIOS reads through the host's BAR files and /dev/mem. A virtual machine
// may have no such adapter; then no direct-I/O API is kept.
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
    CDisplayAPI* intel = FindAPI(display, DISPLAYAPI_INTEL_IO);
    CDisplayAPI* aspeed = FindAPI(display, DISPLAYAPI_ASPEED_IO);
    int nvidiaAdapters = 0, atiAdapters = 0, intelAdapters = 0, aspeedAdapters = 0;
    for (int i = 0; i < display->GetAdapterCount(); ++i) {
        CDisplayAdapter* a = display->GetAdapter(i);
        CPCIDevice* pci = a->GetPCIDevice();
        const bool isNvidia = pci && pci->GetVendorID() == 0x10DE;
        const bool isAti = pci && a->GetVendorID() == 0x1002 && pci->GetFunction() == 0;
        nvidiaAdapters += isNvidia;
        atiAdapters += isAti;
        EXPECT_EQ(nvidia && a->FindAPIEntry(nvidia), isNvidia) << i;
        EXPECT_EQ(ati && a->FindAPIEntry(ati), isAti) << i;
        const bool isIntel = a->GetVendorID() == 0x8086, isASpeed = a->GetVendorID() == 0x1A03;
        intelAdapters += isIntel;
        aspeedAdapters += isASpeed;
        EXPECT_EQ(intel && a->FindAPIEntry(intel), isIntel) << i;
        EXPECT_EQ(aspeed && a->FindAPIEntry(aspeed), isASpeed) << i;
        // The reference clocks are set for every adapter taken, from the
        // BIOS where it can be read, else the 27 MHz crystal.
        if (isAti) {
            EXPECT_GT(a->coreReferenceClock, 0);
        }
    }
    EXPECT_EQ(nvidia != nullptr, nvidiaAdapters > 0);
    EXPECT_EQ(ati != nullptr, atiAdapters > 0);
    EXPECT_EQ(intel != nullptr, intelAdapters > 0);
    EXPECT_EQ(aspeed != nullptr, aspeedAdapters > 0);
    // A reading on this PC goes through the host's MCHBAR window and MSR
    // file; whatever it gives, it gives without a crash.
    if (intel)
        for (int i = 0; i < display->GetAdapterCount(); ++i) {
            float mhz = -1.0f, spare = -1.0f, celsius = -1.0f;
            intel->GetGraphicsClock(display->GetAdapter(i), -1, &mhz, &spare, &spare);
            intel->GetTemperature(display->GetAdapter(i), 0, &celsius);
        }
}

}  // namespace
