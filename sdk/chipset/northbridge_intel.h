// Intel host bridges: the identification table (one row per PCI device id)
// and the one interpreter that applies a row to a bridge. The table names
// the chipset or the processor's host bridge, its steppings by revision id,
// whether the chipset drives a board-level cache, and which
// memory-controller reader decodes it.
#pragma once

#include <cstdint>

#include "sdk/chipset/northbridge.h"

// A stepping of a chipset: the revision id it has, its text, and for a few
// revisions that are parts of their own a model text and a reader that
// replace the row's.
struct IntelStepping {
    int revision;             // -1 ends a list
    const char* stepping;
    const char* model;        // null: the row's model stays
    NorthBridgeReader reader; // null: the row's reader runs
};

// When a row's second model text replaces its first.
enum IntelModelRule : uint8_t {
    kModelFixed,             // always the first text
    kModelFromRevision,      // the second from revision id `ruleValue` on
    kModelWithRegisterBits,  // the second when any bit of `ruleMask` is set in register `ruleValue`
    kModelWithDevice,        // the second when an Intel device with id `ruleValue` exists
    kModelWhenDDR,           // after the row's own reader: the second when it found DDR memory
};

// What the row's reader needs besides the bridge and the record.
enum IntelReaderSetup : uint8_t {
    kReaderPlain,
    kReaderWithCache,  // a fresh board-cache descriptor, kept when the reader sizes it
    kReaderDevice6,    // the i865/i875 memory-controller device switched on first, and back at the close
};

struct IntelHostBridgeRow {
    uint16_t device;
    const char* model;                   // null: the "ID%04X" text stays
    const IntelStepping* steppings;      // null: none known
    NorthBridgeReader reader;            // null: named only
    IntelReaderSetup setup = kReaderPlain;
    int memoryType = -1;                 // written for a few chipsets without a reader
    IntelModelRule rule = kModelFixed;
    uint32_t ruleValue = 0;
    const char* altModel = nullptr;
    uint32_t ruleMask = 0;
};

// The table and its length, and the row of a device id (null when unknown).
const IntelHostBridgeRow* IntelHostBridges(int* count);
const IntelHostBridgeRow* FindIntelHostBridge(int deviceId);

// Applies one row to a bridge of the interface: model, stepping, the
// memory type of the row, then the reader. Exposed so that the interpreter
// can be shown on rows of its own.
void ApplyIntelHostBridgeRow(CChipsetInterface* chipset, CNorthBridge* bridge, const IntelHostBridgeRow& row);

// The i865/i875 memory-controller device (0:6.0) is switched by bit 1 of
// host-bridge register 0xF4.
int IsI865Device6Enabled(CNorthBridge* bridge);
// Writes the bit, waits 100 ms and answers whether it now reads as wanted.
int SetI865Device6Enabled(CNorthBridge* bridge, int enable);
// Puts back the state the interface recorded at its first identification.
void RestoreI865Device6(CChipsetInterface* chipset, CNorthBridge* bridge);
