// A query object whose every answer the test sets; unset answers are the
// unknown values of the query interface.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/info_parser.h"

// Serves canned hardware answers through the CInfoParser getters, so code that takes a CInfoParser
// can run on values a test picks. The test fills the public fields, lists and the text map, and
// the getters read them at each call, so later changes show at once. Indexed getters look up their
// entry through a bounds check that gives null outside the list, which makes a bad index answer
// like an unset field. Text getters all end in one copy routine that decides between 1 and 0. Init
// and Scan only count their calls and report; no getter depends on them having run.
struct FakeProcessor {
    std::string name, codeName, specification, coreStepping, package;  // empty: not answered
    int stockMHz = -1;
    float coreMHz = -1.0f;
    float ratedBusMHz = -1.0f;
    bool x64 = false;
};

struct FakeModule {
    int type = -1;
    std::string manufacturer, partNumber, serialNumber, specification, format;
    int maxMHz = -1, sizeMB = -1, heightCode = -1, ranks = -1, correction = -1;
    float widthMM = -1.0f, volts = -1.0f;
};

struct FakeBattery {
    float designMWh = -1.0f, fullMWh = -1.0f;
    int wear = -1;
};

class FakeQuery : public CInfoParser {
public:
    // Returned by Scan as it stands. Scan clears the error code whatever this holds, so a result
    // other than 1 comes with error 0.
    int scanResult = 1;
    int initCalls = 0, scanCalls = 0;
    // The processor count is this list's size, so an empty list reports 0 processors, not -1.
    std::vector<FakeProcessor> processors;
    float busMHz = -1.0f;
    int memoryType = -1, memoryMB = -1, channels = -1, rcd = -1, rp = -1, ras = -1, commandRate = -1;
    float memoryMHz = -1.0f, cas = -1.0f;
    // The key is the getter's name without "Get", such as "BIOSVendor" for GetBIOSVendor. A key
    // that matches no getter is never read, and an empty value answers the same as a missing key.
    std::map<std::string, std::string> texts;  // firmware and bridge texts by getter name
    int slots = -1, used = -1, maxModuleMB = -1, maxMemoryMB = -1;
    // Not derived from the modules list, so a test sets both. With two modules and this left at
    // -1, the count getter answers -1 while GetSPDModuleType(0) still gives the first module's
    // type.
    int moduleCount = -1;
    std::vector<FakeModule> modules;
    int driveCount = -1;
    std::vector<std::string> drives;
    // Starts at 0, unlike the module and drive counts, so an untouched object reports no
    // batteries. It is also separate from the list: a count of 1 with an empty list makes the
    // capacity and wear getters answer -1 for battery 0.
    int batteryCount = 0;
    std::vector<FakeBattery> batteries;

    int Init(int* error) override { ++initCalls; if (error) *error = 0; return 1; }
    int Scan(int* error) override { ++scanCalls; if (error) *error = 0; return scanResult; }

    int GetProcessorCount() override { return static_cast<int>(processors.size()); }
    // The conditional yields a temporary string that lives until Copy returns, so the reference
    // Copy takes stays valid. The other indexed text getters rely on the same thing.
    int GetProcessorName(int cpu, char* out) override { return Copy(Cpu(cpu) ? Cpu(cpu)->name : "", out); }
    int GetProcessorCodeName(int cpu, char* out) override { return Copy(Cpu(cpu) ? Cpu(cpu)->codeName : "", out); }
    int GetProcessorCoreStepping(int cpu, char* out) override { return Copy(Cpu(cpu) ? Cpu(cpu)->coreStepping : "", out); }
    int GetProcessorSpecification(int cpu, char* out) override { return Copy(Cpu(cpu) ? Cpu(cpu)->specification : "", out); }
    int GetProcessorPackage(int cpu, char* out) override { return Copy(Cpu(cpu) ? Cpu(cpu)->package : "", out); }
    int GetProcessorStockFrequency(int cpu) override { return Cpu(cpu) ? Cpu(cpu)->stockMHz : -1; }
    float GetProcessorRatedBusFrequency(int cpu) override { return Cpu(cpu) ? Cpu(cpu)->ratedBusMHz : -1.0f; }
    // Feature number 16 alone can answer 1, and only with x64 set. Other numbers and bad indexes
    // give 0, so unknown and unsupported look alike here.
    int IsInstructionSetSupported(int cpu, int feature) override { return Cpu(cpu) && feature == 16 && Cpu(cpu)->x64; }
    // One frequency is held per processor and given for core 0; any other core answers -1.
    float GetCoreFrequency(int cpu, int core) override { return Cpu(cpu) && core == 0 ? Cpu(cpu)->coreMHz : -1.0f; }
    float GetBusFrequency() override { return busMHz; }

    int GetMemorySize() override { return memoryMB; }
    int GetMemoryType() override { return memoryType; }
    int GetMemoryChannels() override { return channels; }
    float GetMemoryFrequency() override { return memoryMHz; }
    float GetMemoryCASLatency() override { return cas; }
    int GetMemoryRCD() override { return rcd; }
    int GetMemoryRP() override { return rp; }
    int GetMemoryRAS() override { return ras; }
    int GetMemoryCommandRate() override { return commandRate; }

    int GetNorthBridgeVendor(char* out) override { return Text("NorthBridgeVendor", out); }
    int GetNorthBridgeModel(char* out) override { return Text("NorthBridgeModel", out); }
    int GetNorthBridgeRevision(char* out) override { return Text("NorthBridgeRevision", out); }
    int GetSouthBridgeVendor(char* out) override { return Text("SouthBridgeVendor", out); }
    int GetSouthBridgeModel(char* out) override { return Text("SouthBridgeModel", out); }
    int GetSouthBridgeRevision(char* out) override { return Text("SouthBridgeRevision", out); }
    int GetBIOSVendor(char* out) override { return Text("BIOSVendor", out); }
    int GetBIOSVersion(char* out) override { return Text("BIOSVersion", out); }
    int GetBIOSDate(char* out) override { return Text("BIOSDate", out); }
    int GetMainboardVendor(char* out) override { return Text("MainboardVendor", out); }
    int GetMainboardModel(char* out) override { return Text("MainboardModel", out); }
    int GetMainboardRevision(char* out) override { return Text("MainboardRevision", out); }
    int GetMainboardSerialNumber(char* out) override { return Text("MainboardSerialNumber", out); }
    int GetSystemManufacturer(char* out) override { return Text("SystemManufacturer", out); }
    int GetSystemProductName(char* out) override { return Text("SystemProductName", out); }
    int GetSystemVersion(char* out) override { return Text("SystemVersion", out); }
    int GetSystemSerialNumber(char* out) override { return Text("SystemSerialNumber", out); }
    int GetChassisManufacturer(char* out) override { return Text("ChassisManufacturer", out); }
    int GetChassisType(char* out) override { return Text("ChassisType", out); }
    int GetChassisSerialNumber(char* out) override { return Text("ChassisSerialNumber", out); }
    int GetOperatingSystemVersion(char* out) override { return Text("OperatingSystemVersion", out); }
    int GetOperatingSystemSubVersion(char* out) override { return Text("OperatingSystemSubVersion", out); }

    // Like the real getter: an output is written only when it is known.
    void GetMemorySlots(int* s, int* u, int* mask, int* maxModule, int* maxMemory) override {
        // Zero counts as unknown too: with used at 0, *u keeps what the caller put there. Callers
        // must therefore set the outputs before the call.
        if (slots > 0) *s = slots;
        if (used > 0) *u = used;
        (void)mask;
        if (maxModuleMB > 0) *maxModule = maxModuleMB;
        if (maxMemoryMB > 0) *maxMemory = maxMemoryMB;
    }

    int GetSPDModuleCount() override { return moduleCount; }
    int GetSPDModuleType(int m) override { return Mod(m) ? Mod(m)->type : -1; }
    int GetSPDModuleManufacturer(int m, char* out) override { return Copy(Mod(m) ? Mod(m)->manufacturer : "", out); }
    int GetSPDModulePartNumber(int m, char* out) override { return Copy(Mod(m) ? Mod(m)->partNumber : "", out); }
    int GetSPDModuleSerialNumber(int m, char* out) override { return Copy(Mod(m) ? Mod(m)->serialNumber : "", out); }
    int GetSPDModuleSpecification(int m, char* out) override { return Copy(Mod(m) ? Mod(m)->specification : "", out); }
    int GetSPDModuleFormat(int m, char* out) override { return Copy(Mod(m) ? Mod(m)->format : "", out); }
    int GetSPDModuleMaxFrequency(int m) override { return Mod(m) ? Mod(m)->maxMHz : -1; }
    int GetSPDModuleSize(int m) override { return Mod(m) ? Mod(m)->sizeMB : -1; }
    float GetSPDModuleWidth(int m) override { return Mod(m) ? Mod(m)->widthMM : -1.0f; }
    int GetSPDModuleHeightEncoding(int m) override { return Mod(m) ? Mod(m)->heightCode : -1; }
    float GetSPDModuleNominalVoltage(int m) override { return Mod(m) ? Mod(m)->volts : -1.0f; }
    int GetSPDModuleRankCount(int m) override { return Mod(m) ? Mod(m)->ranks : -1; }
    int GetSPDModuleCorrectionType(int m) override { return Mod(m) ? Mod(m)->correction : -1; }

    int GetDriveCount() override { return driveCount; }
    int GetDriveName(int d, char* out) override {
        // With two drives, indexes -1 and 2 both pick the empty text, so Copy returns 0 and the
        // buffer is untouched.
        return Copy(d >= 0 && d < static_cast<int>(drives.size()) ? drives[static_cast<size_t>(d)] : "", out);
    }

    int GetBatteryCount() override { return batteryCount; }
    float GetBatteryDesignCapacity(int b) override { return Bat(b) ? Bat(b)->designMWh : -1.0f; }
    float GetBatteryFullChargeCapacity(int b) override { return Bat(b) ? Bat(b)->fullMWh : -1.0f; }
    int GetBatteryWearLevel(int b) override { return Bat(b) ? Bat(b)->wear : -1; }

private:
    template <class T>
    static const T* At(const std::vector<T>& v, int i) {
        // The sign is tested before the cast to size_t, which would turn -1 into a huge index. The
        // pointer refers into the vector, so it must not be kept across a change to the list.
        return i >= 0 && i < static_cast<int>(v.size()) ? &v[static_cast<size_t>(i)] : nullptr;
    }
    const FakeProcessor* Cpu(int i) const { return At(processors, i); }
    const FakeModule* Mod(int i) const { return At(modules, i); }
    const FakeBattery* Bat(int i) const { return At(batteries, i); }

    // Text answers follow the interface: 1 and a copy of at most 511
    // characters, or 0 with the buffer left alone.
    static int Copy(const std::string& text, char* out) {
        if (text.empty()) return 0;
        // One place is kept for the terminator: with the limit of 511, a 600-character text gives
        // n = 511 and the zero goes into out[511]. The caller's buffer must hold n + 1 characters.
        const size_t n = std::min(text.size(), static_cast<size_t>(kInfoTextSize - 1));
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
        return 1;
    }
    int Text(const char* name, char* out) {
        // Uses find rather than operator[], so asking for an unset text adds no entry to the map.
        auto it = texts.find(name);
        return Copy(it == texts.end() ? "" : it->second, out);
    }
};
