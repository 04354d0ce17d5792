// The graphics vendors' display libraries as modules of the layer: the AMD
// display library ("atiadlxx", on some systems "atiadlxy") with its named
// exports, and NVIDIA's library ("nvapi") with its single export that maps
// an interface id to a function. They exist only where the machine has them
// (a simulated machine's "display_libraries"); the host has neither, so
// loading them fails there as on a system without the vendor's driver.
//
// The program reaches the functions only through GetProcAddress (and the
// NVIDIA query); this header gives their types and the records they fill.
// Records are byte layouts, little-endian, at fixed offsets; an address
// inside a record takes one pointer slot of 8 bytes (PutPointer /
// GetPointer), whatever the program's pointer width.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32/types.h"

namespace vendorlib {

constexpr size_t kPointerSlot = 8;
void PutPointer(uint8_t* at, const void* pointer);
const void* GetPointer(const uint8_t* at);

}  // namespace vendorlib

// ---------------------------------------------------------------- AMD display library
namespace adl {

constexpr int kOk = 0;
constexpr int kError = -1;
constexpr int kErrorNotInitialised = -2;
constexpr int kErrorInvalidParameter = -3;

using MallocCallback = void* (*)(int size);
using Context = void*;
using DesktopDevice = void*;

using MainControlCreateFn = int (*)(MallocCallback, int enumConnected);
using MainControlDestroyFn = int (*)();
using NumberOfAdaptersFn = int (*)(int* count);
using AdapterInfoFn = int (*)(uint8_t* records, int size);
using AdapterActiveFn = int (*)(int index, int* active);
using MemoryInfoFn = int (*)(int index, uint8_t* record);
using Main2ControlCreateFn = int (*)(MallocCallback, int enumConnected, Context* context);
using Main2ControlDestroyFn = int (*)(Context);
using PMLogSupportFn = int (*)(Context, int index, uint8_t* support);
using PMLogStartFn = int (*)(Context, int index, const uint8_t* request, uint8_t* output, DesktopDevice device);
using PMLogStopFn = int (*)(Context, int index, DesktopDevice device);
using DesktopDeviceCreateFn = int (*)(Context, int index, DesktopDevice* device);
using DesktopDeviceDestroyFn = int (*)(Context, DesktopDevice device);
using PMLogDataFn = int (*)(Context, int index, uint8_t* data);
using CoreInfoFn = int (*)(Context, int index, uint8_t* record);
using TemperatureFn = int (*)(int index, int thermalController, uint8_t* record);
using FanSpeedFn = int (*)(int index, int thermalController, uint8_t* record);
using CurrentActivityFn = int (*)(int index, uint8_t* record);
using ODParametersFn = int (*)(int index, uint8_t* record);
using ODPerformanceLevelsFn = int (*)(int index, int defaults, uint8_t* record);
using CurrentPowerFn = int (*)(Context, int index, int powerType, int* value);

// Adapter information, one record per adapter.
constexpr size_t kAdapterInfoSize = 1572;
constexpr size_t kInfoIndex = 4, kInfoBus = 264, kInfoDevice = 268, kInfoFunction = 272, kInfoName = 280;
constexpr size_t kInfoNameSize = 256;
// Sized records: the caller writes the size at 0.
constexpr size_t kActivitySize = 40;  // engine 4, memory 8 (10 kHz), core mV 12, percent 16
constexpr size_t kActivityEngine = 4, kActivityMemory = 8, kActivityVoltage = 12, kActivityPercent = 16;
constexpr size_t kTemperatureSize = 8;  // millidegrees at 4
constexpr size_t kTemperatureValue = 4;
constexpr size_t kFanSpeedSize = 16;  // speed type at 4, speed at 8
constexpr size_t kFanSpeedType = 4, kFanSpeedValue = 8;
constexpr int kFanSpeedRpm = 2;
constexpr size_t kODParametersSize = 56;  // level count at 4
constexpr size_t kODParameterLevels = 4;
// Performance levels: size = levels x 12 + 8; level l's engine clock at
// 8 + 12 l, its memory clock at 12 + 12 l (10 kHz units).
constexpr size_t ODLevelsSize(int levels) { return static_cast<size_t>(levels) * 12 + 8; }
constexpr size_t ODLevelEngine(int level) { return 8 + 12 * static_cast<size_t>(level); }
constexpr size_t ODLevelMemory(int level) { return 12 + 12 * static_cast<size_t>(level); }
constexpr size_t kMemoryInfoSize = 16;  // memory bytes (64 bits) at 0
constexpr size_t kCoreInfoSize = 32;    // compute units 4, elements per unit 8, render outputs 16
constexpr size_t kCoreComputeUnits = 4, kCoreElementsPerUnit = 8, kCoreRenderOutputs = 16;
// PMLog: the support record lists up to 256 16-bit sensor ids, ending with
// 0; the start request carries the same list and the sample rate at 512;
// the output gives the shared record's address in its pointer slot at 0.
constexpr size_t kPMLogSupportSize = 576;
constexpr int kPMLogSlots = 256;
constexpr size_t kPMLogRequestSize = 576, kPMLogRequestRate = 512;
constexpr size_t kPMLogOutputSize = vendorlib::kPointerSlot;
// The shared record: (id, value) pairs of 32 bits from dword 4 on, ending
// at id 0; at most 256 pairs.
constexpr size_t kPMLogSharedFirstPair = 4;  // dwords
constexpr int kPMLogSharedPairs = 256;
// The data record: sensor n's support flag at dword 2n + 1, its value at
// dword 2n + 2, for n below 256.
constexpr size_t kPMLogDataSize = 2052;

}  // namespace adl

// ---------------------------------------------------------------- NVIDIA library
namespace nvapi {

constexpr int kOk = 0;
constexpr int kError = -1;
constexpr int kInvalidArgument = -5;
constexpr int kNvidiaDeviceNotFound = -6;
constexpr int kInvalidHandle = -8;
constexpr int kIncompatibleStructVersion = -9;
constexpr int kNotSupported = -104;

using GpuHandle = void*;
constexpr int kMaxGpus = 64;
constexpr size_t kNameSize = 64;

using QueryInterfaceFn = void* (*)(uint32_t id);

// The interface ids the program asks for.
enum InterfaceId : uint32_t {
    kInitialize = 0x0150E828,
    kUnload = 0xD22BDD7E,
    kEnumGpus = 0xE5AC921F,
    kFullName = 0xCEEE8E9F,
    kPciIdentifiers = 0x2DDFB66E,
    kBusNumber = 0x1BE0B8E5,
    kSlotNumber = 0x2A0A350F,
    kThermalSettings = 0xE3640A56,
    kTachometer = 0x5F608315,
    kCoolerSettings = 0xDA141340,
    kVoltageStatus = 0x465F9BCF,
    kCurrentPState = 0x927DA4F6,
    kPStateVoltages = 0xBA94C56E,
    kUtilization = 0x60DED2ED,
    kMemoryInfo = 0x07F9B368,
    kPowerStatus = 0xEDCF624E,
    kPStateInfo = 0x1EA54A3B,
    kCurrentClocks = 0xDCB616C3,
    kMemoryType = 0x57F7CAAC,
    kMemoryMaker = 0x42AEA16A,
    kI2C = 0x2FDE12C5,
    kPerformanceLimits = 0x3D358A0C,
    kVersionTexts = 0x22D54523,
    kFanStatus = 0x35AED5E8,
    kRenderOutputUnits = 0xFDC129FA,
    kShaderUnits = 0xC7026A87,
};

using InitializeFn = int (*)();
using UnloadFn = int (*)();
using EnumGpusFn = int (*)(GpuHandle handles[kMaxGpus], uint32_t* count);
using FullNameFn = int (*)(GpuHandle, char name[kNameSize]);
using PciIdentifiersFn = int (*)(GpuHandle, uint32_t* deviceWord, uint32_t* subsystemWord, uint32_t* revision,
                                 uint32_t* externalDevice);
using NumberFn = int (*)(GpuHandle, uint32_t* out);  // bus, slot, tachometer, P-state, memory type/maker, units
using IndexedRecordFn = int (*)(GpuHandle, uint32_t index, uint8_t* record);  // thermal, cooler, P-state info
using RecordFn = int (*)(GpuHandle, uint8_t* record);

// A versioned record starts with its version word: size | version << 16.
constexpr uint32_t Version(uint32_t size, uint32_t version) { return size | version << 16; }
constexpr size_t RecordSize(uint32_t versionWord) { return versionWord & 0xFFFF; }

constexpr uint32_t kThermalVersion = 0x20044;  // count at 4, first sensor's current temperature at 20
constexpr size_t kThermalCount = 4, kThermalCurrent = 20;
constexpr uint32_t kThermalAllSensors = 15;
constexpr uint32_t kCoolerVersion = 0x40558;  // count at 4, first cooler's level at 32
constexpr size_t kCoolerCount = 4, kCoolerLevel = 32;
constexpr uint32_t kCoolerAll = 7;
constexpr uint32_t kVoltageStatusVersion = 0x1004C;  // microvolts at 40
constexpr size_t kVoltageStatusValue = 40;
constexpr uint32_t kPStateVoltagesVersion = 0x32494;  // count at 8; 584-byte entries from 20
constexpr size_t kPStateVoltagesCount = 8, kPStateVoltagesFirst = 20, kPStateVoltagesEntry = 584;
constexpr size_t kPStateVoltagesId = 0, kPStateVoltagesWord = 400;
constexpr int kPStateVoltagesMax = 16;
constexpr uint32_t kUtilizationVersion = 0x10048;  // domain d's percent at 12 + 8 d
constexpr int kUtilizationDomains = 8;
constexpr size_t UtilizationPercent(int domain) { return 12 + 8 * static_cast<size_t>(domain); }
constexpr uint32_t kMemoryInfoVersion = 0x30020;  // dedicated KB at 4, available dedicated KB at 20
constexpr size_t kMemoryDedicated = 4, kMemoryAvailable = 20;
constexpr uint32_t kPowerStatusVersion = 0x10048;  // count byte at 4; 16-byte entries from 8
constexpr size_t kPowerCount = 4, kPowerFirst = 8, kPowerEntry = 16;
constexpr size_t kPowerFlags = 4, kPowerThousandths = 8, kPowerMilliwatts = 12;
constexpr int kPowerMax = 4;
constexpr uint32_t kPStateInfoVersion = 0x22A74;  // counts at 4, 8, 12; 904-byte entries from 20
constexpr size_t kPStateCount = 4, kPStateCurrent = 8, kPStateClockCount = 12, kPStateFirst = 20;
constexpr size_t kPStateEntry = 904, kPStateId = 0, kPStateKind = 4, kPStateClocks = 8, kPStateClockEntry = 28;
constexpr size_t kPStateClockDomain = 0, kPStateClockKHz = 8;
constexpr int kPStatesMax = 12, kPStateClocksMax = 32;
constexpr uint32_t kPStateInfoAll = 0xFFFFFFFFu;
constexpr uint32_t kCurrentClocksVersion = 0x30108;  // domain d: presence at 8 + 8 d (bit 0), kHz at 12 + 8 d
constexpr int kClockDomains = 32;
constexpr size_t ClockPresent(int domain) { return 8 + 8 * static_cast<size_t>(domain); }
constexpr size_t ClockKHz(int domain) { return 12 + 8 * static_cast<size_t>(domain); }
// An I2C transaction: display mask 4, DDC-port flag 8, device address
// (already shifted) 9, port id 10, port-id flag 11, register-address size 12,
// data size 16, speed 20, speed in kHz 24, then the register-address buffer
// and the data buffer in pointer slots at 28 and 36.
constexpr uint32_t kI2CVersion = 0x3002C;
constexpr size_t kI2CMask = 4, kI2CDdcPort = 8, kI2CAddress = 9, kI2CPortId = 10, kI2CPortIdSet = 11;
constexpr size_t kI2CRegisterSize = 12, kI2CDataSize = 16, kI2CSpeed = 20, kI2CSpeedKHz = 24;
constexpr size_t kI2CRegisterBuffer = 28, kI2CDataBuffer = 36;
constexpr uint32_t kI2CSpeedDefault = 0x23;
constexpr uint32_t kLimitsVersion = 0x10550;  // limit flags at 16
constexpr size_t kLimitsFlags = 16;
// The two version texts, 16 characters each at 4 and 20; the record sizes
// the library may accept, tried in this order.
constexpr uint32_t kVersionTextsVersions[] = {0x30224, 0x30224, 0x2002C, 0x10014};
constexpr size_t kVersionText1 = 4, kVersionText2 = 20, kVersionTextSize = 16;
constexpr uint32_t kFanStatusVersion = 0x106A8;  // count byte at 4; 52-byte entries from 40, rpm at +4
constexpr size_t kFanCount = 4, kFanFirst = 40, kFanEntry = 52, kFanRpm = 4;
constexpr int kFansMax = 32;

}  // namespace nvapi

namespace win32::vendor {
// For the module table (modules.cpp): whether the machine has the vendor
// module of this (normalised) name, and whether it lies in the system
// directory; a load or release of one is written to the libraries' log.
bool HasModule(const char* name, bool* inSystemDirectory);
bool ExportMissing(const char* module, const char* name);
void NoteLoaderCall(const char* call, const char* module, DWORD flags);
}  // namespace win32::vendor
