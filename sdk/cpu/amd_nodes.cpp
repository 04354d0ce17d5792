/*
 * Collects the PCI devices of one thread's processor node into a list the caller keeps between
 * calls, so that list doubles as a cache. MatchNode picks function 0 by comparing APIC ids, then
 * IsSibling filters the root's devices around it. The link frequency look-up and the attachment of
 * the Express window work independently of that list.
 */
#include "sdk/cpu/amd_nodes.h"

#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/codes.h"
#include "sdk/core/root.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid.h"
#include "sdk/cpu/msr.h"

namespace {

constexpr int kNodeIdRegister = 0x60;  // function 0, bits 2:0
constexpr int kMmioConfigurationBase = static_cast<int>(0xC0010058u);

// HyperTransport link frequency code -> bus multiplier of 200 MHz.
struct LinkRow {
    int code, multiplier;
};
constexpr LinkRow kLinkFrequencies[] = {
    // code multiplier
    {0, 1},  {2, 2},  {4, 3},  {5, 4},   {6, 5},   {7, 6},   {8, 7},
    {9, 8},  {10, 9}, {11, 10}, {12, 11}, {13, 12}, {14, 13},
};

bool IsSibling(const AmdNodeSearch& search, const CPCIDevice* node, CPCIDevice* p) {
    if (p->GetVendorID() != search.vendor || p->GetBus() != node->GetBus() || p->GetDevice() != node->GetDevice())
        return false;
    for (int id : search.siblings) {
        if (!id) break;
        if (p->GetDeviceID() == id) return true;
    }
    return false;
}

// The function 0 of the thread's node among `candidates`, or null.
CPCIDevice* MatchNode(const AmdNodeSearch& search, CTList<CDevice>* candidates, const CCPUThread* thread, int span) {
    // The logical-processor bits of the APIC id: enough bits for the
    // logical processors of one package.
    int k = 0;
    while ((1 << k) < thread->logicalPerPackage && k < 8) ++k;
    // With 6 logical processors the loop stops at k = 3, as 8 is the first power of two not below
    // 6; the mask is 0xF8 and APIC id 0x0B becomes 8. A count of 0 or 1 keeps all eight bits.
    const int masked = thread->apicId & ((0xFF << k) & 0xFF);
    CTListIterator<CDevice> it(candidates);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* f0 = static_cast<CPCIDevice*>(d);
        if (search.stride == NodeStride::FirstNodeOnly) return masked == 0 ? f0 : nullptr;
        uint32_t v = 0;
        if (!f0->ReadConfigDword(kNodeIdRegister, &v)) continue;
        const int node = RegisterField(v, 2, 0);
        // With a stride of 8, a masked id of 8 belongs to node 1.
        const int stride = search.stride == NodeStride::CoreIdSpan ? span : thread->coresPerPackage;
        if (masked == node * stride) return f0;
    }
    return nullptr;
}

}  // namespace

CTList<CDevice>* FindAmdNodeDevices(CTList<CDevice>** list, const CCPUThread* thread, const AmdNodeSearch* searches,
                                    int count, int coreIdSpan) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CPCIInterface* pci = root->GetPCIInterface();
    if (!pci) return *list;
    if (!*list) *list = new CTList<CDevice>;
    // A list left empty by an earlier call does not stop here, so the search runs again.
    if ((*list)->GetCount()) return *list;

    for (int i = 0; i < count; ++i) {
        const AmdNodeSearch& search = searches[i];
        CTList<CDevice> candidates;
        pci->FindDevicesByID(search.vendor, search.function0, &candidates);
        const bool present = candidates.GetCount() > 0;
        CPCIDevice* node = present ? MatchNode(search, &candidates, thread, coreIdSpan) : nullptr;
        // The node pointer is used after this, so emptying the list must leave the devices
        // themselves alive.
        candidates.RemoveAll();
        if (node) {
            (*list)->Add(node);
            CTListIterator<CDevice> all(root->GetDevices());
            // The type test comes first because the downcast holds only for PCI devices.
            for (CDevice* o = all.First(); o; o = all.Next())
                if ((o->GetType() & DEVICE_PCI) && IsSibling(search, node, static_cast<CPCIDevice*>(o))) (*list)->Add(o);
        }
        if (present) break;
    }
    return *list;
}

// Code 5 gives 4, a link of 800 MHz; codes 1 and 3 have no row and give -1.
int HyperTransportMultiplier(int code) {
    for (const LinkRow& row : kLinkFrequencies)
        if (row.code == code) return row.multiplier;
    return -1;
}

void AttachAmdExpressConfigSpace(CCPUThread* thread) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    MSR_Register* mmio = thread->GetMSR(kMmioConfigurationBase);
    // Enabled and below 4 GiB: the window the register spaces can reach.
    if (!mmio || !(mmio->low & 1) || mmio->high != 0 || !pci) return;
    // Clears the enable bit with the rest of the low 20 bits: 0xE0000001 becomes 0xE0000000.
    pci->AttachExpressConfigSpaceAt(mmio->low & 0xFFF00000u);
}
