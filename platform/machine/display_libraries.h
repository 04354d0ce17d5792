// The graphics vendors' display libraries as a machine has them: what the
// AMD display library and NVIDIA's library answer, per adapter or GPU, and
// the log of every call the program made into them. Neither library exists
// on the host (Linux has no such modules); a simulated machine scripts them
// in machine.json ("display_libraries", sim/display_libraries.cpp lists
// the keys). The layer's modules (platform/win32/vendor_display.cpp) answer
// from this record and append to its log.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace machine {

// One adapter as the AMD display library enumerates it.
struct AdlAdapter {
    int index = 0;  // the library's adapter index
    int bus = 0, device = 0, function = 0;
    std::string name;
    int activeStatus = 0;  // what the activity query returns (0: success)
    uint64_t memoryBytes = 0;
    bool hasCoreInfo = false;
    int computeUnits = 0, elementsPerUnit = 0, renderOutputUnits = 0;
    int temperature = 0;  // millidegrees Celsius
    int fanRpm = 0;
    int engineClock = 0, memoryClock = 0;  // 10 kHz units
    int coreVoltage = 0;                   // mV
    int activityPercent = 0;
    std::vector<std::pair<int, int>> levels;  // default levels: engine, memory (10 kHz)
    int levelCount = -1;                      // the parameters' level count; -1: levels.size()
    int power = 0;                            // the current-power query's raw value
    std::vector<int> pmlogSupport;            // supported PMLog sensor ids
    std::map<int, int> pmlog;                 // sensor id -> value
    // The shared record a PMLog start hands out, kept current by the library:
    // version, sample rate, a 64-bit time, then (id, value) pairs. A test
    // changes its values in place; its storage never moves.
    std::vector<uint32_t> shared = std::vector<uint32_t>(kSharedDwords, 0);
    static constexpr size_t kSharedDwords = 4 + 2 * 256;
};

struct AdlLibrary {
    std::string module = "atiadlxx";  // the module name the library is found under
    bool inSystemDirectory = true;    // false: beside the program, where a safe load does not look
    std::vector<AdlAdapter> adapters;
    int adapterCount = -1;            // the count query's answer; -1: adapters.size()
    std::set<std::string> missing;    // exports the module lacks
    std::map<std::string, int> status;  // export -> the status it returns instead of success
    // What the library keeps between calls.
    bool mainCreated = false;
    int contexts = 0;      // second-generation contexts created and not destroyed
    int desktopDevices = 0;
    int runningLogs = 0;   // PMLog sessions started and not stopped
    void* (*allocate)(int) = nullptr;  // the program's memory callback
};

// One GPU as NVIDIA's library enumerates it.
struct NvapiGpu {
    std::string name;
    uint32_t deviceWord = 0;     // vendor low 16 bits, device high 16 bits
    uint32_t subsystemWord = 0;  // subsystem vendor low, subsystem id high
    uint32_t revision = 0, externalDevice = 0;
    uint32_t bus = 0, slot = 0;
    int sensorCount = 1;
    int temperature = 0;
    uint32_t tachometer = 0;
    int coolerCount = 1, coolerLevel = 0;
    uint32_t voltageMicrovolts = 0;
    uint32_t currentPState = 0;
    std::vector<std::pair<uint32_t, uint32_t>> voltageTable;  // P-state id, voltage word
    std::vector<uint32_t> utilization;                        // percent by domain
    uint32_t dedicatedKB = 0, availableKB = 0;
    struct Power {
        uint32_t flags = 0, thousandths = 0, milliwatts = 0;
    };
    std::vector<Power> power;
    struct PState {
        uint32_t id = 0, kind = 0;
        std::vector<std::pair<uint32_t, uint32_t>> clocks;  // domain, kHz
    };
    std::vector<PState> pstates;
    std::map<uint32_t, uint32_t> currentClocks;  // domain -> kHz
    uint32_t memoryType = 0, memoryMaker = 0;
    struct I2cByte {
        int port = 0, address = 0, reg = 0, value = 0;
    };
    std::vector<I2cByte> i2c;  // the bytes the GPU's I2C ports answer
    uint32_t limits = 0;
    std::string version1, version2;
    std::vector<uint32_t> fans;  // rpm
    uint32_t renderOutputUnits = 0, shaderUnits = 0;
};

struct NvapiLibrary {
    std::vector<NvapiGpu> gpus;
    std::set<uint32_t> missing;          // interface ids the library does not know
    std::map<uint32_t, int> status;      // interface id -> the status it returns
    // A version-text record size the library accepts; others fail.
    uint32_t versionRecord = 0x30224;
    bool initialised = false;
};

struct DisplayLibraries {
    std::mutex lock;
    bool hasAdl = false, hasNvapi = false;
    AdlLibrary adl;
    NvapiLibrary nvapi;
    // Every call into the libraries, its arguments written out, and every
    // load of one of them with the loader's flags; not kept where nothing
    // reads it (a fuzz run makes thousands of calls per input).
    bool keepLog = true;
    std::vector<std::string> log;
};

}  // namespace machine
