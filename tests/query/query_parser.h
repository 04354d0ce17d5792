// A query object whose library aliases a test fills by hand, whose progress
// steps are recorded instead of being sent to a dialog, and which can put a
// stand-in memory-module reader in place of the real one.
#pragma once

#include <string>
#include <vector>

#include "app/local_info_parser.h"
#include "sdk/chipset/spd_interface.h"

class QueryParser : public CLocalInfoParser {
public:
    using CLocalInfoParser::m_acpi;
    using CLocalInfoParser::m_chipset;
    using CLocalInfoParser::m_cpu;
    using CLocalInfoParser::m_display;
    using CLocalInfoParser::m_dmi;
    using CLocalInfoParser::m_driver;
    using CLocalInfoParser::m_memorySize;
    using CLocalInfoParser::m_monitor;
    using CLocalInfoParser::m_pci;
    using CLocalInfoParser::m_root;
    using CLocalInfoParser::m_smbus;
    using CLocalInfoParser::m_software;
    using CLocalInfoParser::m_spd;
    using CLocalInfoParser::m_storage;

    // Steps in order: the text, or "-" for a step without text.
    static std::vector<std::string>& Steps() {
        static std::vector<std::string> steps;
        return steps;
    }

    // The stand-in reader: -1 uses the real one; n >= 0 probes every slot
    // and the seven memory-controller groups, then finds n modules of
    // moduleMB each and decodes them, calling the callback as the reader does.
    int standInModules = -1;
    int moduleMB = 1024;
    // The class code of processor 0 that the scan sees.
    int processorClass = -1;
    // What the reader was given.
    int slotCountSeen = -1;
    int boardKeySeen = -2;
    StepCallback callbackSeen = nullptr;

protected:
    void ProgressStep(const char* text) override { Steps().push_back(text ? text : "-"); }
    StepCallback SPDProgressCallback() override { return &RecordStep; }
    int FirstProcessorClassCode() override { return processorClass; }
    void ScanMemoryModules(StepCallback step) override {
        slotCountSeen = m_spd->slotCount;
        boardKeySeen = m_spd->boardKey;
        callbackSeen = step;
        if (standInModules < 0) {
            CLocalInfoParser::ScanMemoryModules(step);
            return;
        }
        for (int i = 0; i < m_spd->slotCount + 7; ++i) step(-1);
        m_spd->moduleCount = standInModules;
        for (int i = 0; i < standInModules; ++i) {
            m_spd->modules[i].index = i;
            m_spd->modules[i].sizeMB = static_cast<uint32_t>(moduleMB);
            step(-1);
        }
    }

private:
    static int RecordStep(int value) {
        Steps().push_back(value == -1 ? "-" : "?");
        return 0;
    }
};
