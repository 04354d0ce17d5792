// The PCI functions of a logical processor's node on AMD processors from the
// K8 on: each node (die) shows its north bridge or data fabric as functions
// of one PCI device at 00:18.0 + node. Function 0 carries the node id in its
// register 0x60 bits 2:0; the thread is on the node whose first APIC id,
// node id x the node's APIC id stride, equals the thread's APIC id with its
// logical-processor bits masked off.
#pragma once

#include "sdk/core/list.h"

class CCPUThread;
class CDevice;

// The stride between the first APIC ids of two nodes.
enum class NodeStride {
    CoresPerPackage,  // the thread's cores per package
    CoreIdSpan,       // 2^(leaf 0x80000008 ECX bits 15:12), given by the caller
    FirstNodeOnly,    // single-node parts: the first function 0 for APIC ids of node 0, none for others
};

// One family's node: the id of function 0 and the ids of the other functions
// that sit on the same bus and device.
struct AmdNodeSearch {
    int vendor;
    int function0;
    NodeStride stride;
    int siblings[8];  // 0 ends the list
};

// Fills `*list` once with the thread's node: the matching function 0 and the
// root's PCI devices of the sibling ids on its bus and device, in the root's
// device order. The searches are tried in order; the first whose function 0
// exists on the bus decides. The list is created when null and returned
// unchanged when it already holds devices or when the root has no PCI
// interface (null then when it never was created). `coreIdSpan` serves the
// CoreIdSpan rows; -1 lets only node 0 match. A function 0 whose register
// 0x60 cannot be read is no match.
CTList<CDevice>* FindAmdNodeDevices(CTList<CDevice>** list, const CCPUThread* thread, const AmdNodeSearch* searches,
                                    int count, int coreIdSpan);
template <int N>
CTList<CDevice>* FindAmdNodeDevices(CTList<CDevice>** list, const CCPUThread* thread,
                                    const AmdNodeSearch (&searches)[N], int coreIdSpan = -1) {
    return FindAmdNodeDevices(list, thread, searches, N, coreIdSpan);
}

// The bus multiplier of a HyperTransport link frequency code (function 0,
// register 0x88 bits 11:8, from the K8 to family 10h): the link runs at
// 200 MHz times it. -1 for a reserved code.
int HyperTransportMultiplier(int code);

// The enhanced configuration window that MSR 0xC0010058 names (bit 0
// enable, bits 47:20 base), attached to the PCI interface's Express devices
// when the interface has none yet. A window above 4 GB is left alone: the
// 32-bit spaces cannot reach it, and its low bits would name unrelated
// memory.
void AttachAmdExpressConfigSpace(CCPUThread* thread);
