// The Intel memory-controller readers that the host-bridge table names, one
// per chipset generation, grouped by the file that holds them. Each follows
// the reader frame of NorthBridgeReader (sdk/chipset/northbridge.h).
#pragma once

#include <cstdint>

// Declares the functions that fill a CMemoryInfo with the timings, channel count and DRAM ratio of
// one chipset generation. They share one signature, so a table can hold them and a caller can run
// whichever fits the host bridge. The server and Atom readers return no status: a timing register
// that does not read leaves its fields as they were, so the record needs its defaults before the
// call. Those readers ignore the external cache argument.
class CIOSpace;
class CNorthBridge;
class CMemoryInfo;
class CCacheDescriptor;

// Early chipsets, i430 to i875 (intel_mc_early.cpp)
void ReadI430LXMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadI430FXMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadI430VXMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadI440FXMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadI440LXMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadI440BXMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadI810MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadI815MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadI840MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadI845MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadI845EMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadI845GMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadI850MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadE7500MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadE7205MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadI852GMMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadI855PMMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadI865MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);

// Later chipsets, i915 to the 4 series (intel_mc_later.cpp)
void ReadI915MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadI945MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadI975XMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadP965MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadGM965MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadP35MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadE7520MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadE8500MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void Read5100MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);

// Processor-integrated controllers (intel_mc_integrated.cpp)
void ReadClarkdaleMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void Read2C61UncoreMultiplier(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void Read2C1CMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadSandyBridgeMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadIvyBridgeMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadHaswellMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadSkylakeMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadIceLakeMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadTigerLakeMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadTigerLakeHMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadRocketLakeMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadAlderLakeMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);

// Server processors and Atom systems-on-chip (intel_mc_server_atom.cpp)
void ReadSandyBridgeEMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
// Ratio and uncore multiplier are read even when no channel answers, unlike on Sandy Bridge-E,
// which stops there. Eight functions are probed but the count is capped, so six present ones still
// give 4 channels. Each range is announced to the driver before it is read.
void ReadIvyBridgeEMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
// The channel count is the DIMM count of the chosen bus, capped at 4. If no probe answers, timings
// are still tried on device 20 function 0.
void ReadHaswellEMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
// Timings come from the function just below the last probe that answers: a hit on 12:7 selects
// 12:6. The ratio does not depend on that; a clock value of 0x114 has multiplier 20 and reference
// 1, giving 20 * 0.5 = 10 with the text "1:20".
void ReadSkylakeXMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadAtom08C0MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
// Every message overwrites register 0xD0, so its value is saved before the first one and written
// back after the last, but only if the save itself succeeded.
void ReadAtom0BF2MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
// A failed channel message counts as one channel. The ratio also needs the bus code from the MSR:
// bus 1 with DRAM code 2 gives 6.67, "6:40". Without the driver the timings are still filled in.
void ReadBayTrailMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
// Messages go through a register space that the root keeps and later calls reuse. If none can be
// made, only the memory type is set.
void ReadBraswellMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
// Leaves the memory type alone. Each timing is a two-bit code plus 3, so it lies between 3 and 6.
void ReadUS15WMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
// Timings are stored as read, with nothing added, from the first block that answers. The ratio
// text is cut to a whole number: multiplier 25 gives 16.67 but "1:16".
void ReadApolloLakeMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
// Sets only the memory type and the ratio; timings and channel count stay untouched.
void ReadGeminiLakeMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
// What the server readers count on an uncore bus: populated DIMMs
// (Haswell-E, Broadwell-E) and channels with a DIMM (Skylake-X).
int CountHaswellEDIMMs(int bus);
// Two DIMMs on one channel count once. The bus search takes the first bus with a result above 0,
// so a bus without DIMMs must return 0.
int CountSkylakeXChannels(int bus);

// FB-DIMM server chipsets (intel_mc_fbdimm.cpp)
void ReadFBDIMMMemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
void ReadFBDIMM7300MemoryController(CNorthBridge* bridge, CMemoryInfo* record, CCacheDescriptor* externalCache);
// The window every AMB of the FB-DIMM chipsets is mapped into (AMBASE of
// 0:16.0: the high part and the 128-KiB aligned base), found again among
// the root's spaces or opened once and kept there; the module-temperature
// monitor reads the AMBs through it too.
constexpr uint32_t kAmbWindowMask = 0xFFFE0000u;
// Matches the mask: clearing the low 17 bits aligns the base to 0x20000 bytes, which holds four
// channel strides.
constexpr uint32_t kAmbWindowSize = 0x20000u;
// A channel stride holds 16 AMB strides, so AMB 3 of channel 2 starts at 0x10000 + 0x1800 =
// 0x11800.
constexpr uint32_t kAmbChannelStride = 0x8000u, kAmbStride = 0x800u;
CIOSpace* AmbWindow(uint32_t high, uint32_t base);
