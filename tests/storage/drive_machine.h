// Simulated machines with drives for the storage tests: a profile of
// machine.json plus drive pages, made current, with a fresh root whose
// storage interface is created (and so initialised) on demand.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/machine/drive_commands.h"
#include "platform/machine/sim/drives.h"
#include "platform/win32/storage.h"
#include "sdk/core/root.h"
#include "sdk/storage/storage_interface.h"
#include "tests/support/sim_machine.h"

namespace drivetest {

inline std::string DrivesDir() { return simtest::TestData("drives"); }

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A blob of the public set with some IDENTIFY words replaced, written back
// in the blob layout (IDFY then the other records).
inline std::string PatchedBlob(const std::string& name, const std::map<int, uint16_t>& words) {
    machine::sim::SkBlob blob;
    machine::sim::ParseSkBlob(ReadBytes(DrivesDir() + "/" + name + ".skblob"), &blob);
    for (const auto& [w, v] : words) {
        blob.identify[2 * w] = uint8_t(v);
        blob.identify[2 * w + 1] = uint8_t(v >> 8);
    }
    std::string out;
    auto add = [&](const char* tag, const std::vector<uint8_t>& data) {
        if (data.empty()) return;
        out.append(tag, 4);
        for (int s = 24; s >= 0; s -= 8) out.push_back(char(data.size() >> s));
        out.append(data.begin(), data.end());
    };
    add("IDFY", blob.identify);
    add("SMDT", blob.smartData);
    add("SMTH", blob.smartThresholds);
    add("SMST", blob.smartStatus);
    return out;
}

// An NVMe Identify Controller page with the given texts at their offsets.
inline std::string NvmeIdentify(const std::string& serial, const std::string& model, const std::string& firmware) {
    std::string page(4096, '\0');
    auto put = [&](size_t at, size_t width, const std::string& text) {
        std::string padded = text;
        padded.resize(width, ' ');
        page.replace(at, width, padded);
    };
    page[0] = 0x4D;  // PCI vendor id
    page[1] = 0x14;
    put(4, 20, serial);
    put(24, 40, model);
    put(64, 8, firmware);
    return page;
}

class DriveMachine {
public:
    // drivesJson: the "drives" list of machine.json; files: as SimMachine's.
    DriveMachine(const std::string& drivesJson, const std::map<std::string, std::string>& files = {},
                 const std::string& environment = "")
        : sim_("{\"drives\": " + drivesJson + (environment.empty() ? "" : ", \"environment\": " + environment) + "}",
               files) {}

    bool Loaded() const { return sim_.Loaded(); }
    std::string Error() const { return sim_.Error(); }

    // Creates the root's storage interface (its Init enumerates the drives).
    CStorageInterface* Scan(int flags = 0, int boardHash = 0) {
        ZARVOSDK* root = ZARVOSDK::GetInstance();
        root->CreateStorageInterface(boardHash, 0, flags);
        return root->GetStorageInterface();
    }

    machine::sim::SimDrives* Drives() const {
        return dynamic_cast<machine::sim::SimDrives*>(machine::Current().drives.get());
    }
    std::vector<machine::DriveCall> TakeLog() const { return Drives()->TakeLog(); }
    // The calls of the enumeration, before the first drive's volume or health step.
    std::vector<machine::DriveCall> IdentifyLog() const;

private:
    simtest::SimMachine sim_;
};

// Whether a call belongs to the volume scan or the SMART / health read:
// the volume and geometry controls, SMART READ DATA in any wrapping, and
// the NVMe SMART / health log.
inline bool IsVolumeOrHealthCall(const machine::DriveCall& c) {
    const std::vector<uint8_t>& in = c.input;
    switch (c.code) {
    case IOCTL_STORAGE_GET_DEVICE_NUMBER:
    case IOCTL_DISK_GET_DRIVE_GEOMETRY:
    case FSCTL_IS_VOLUME_MOUNTED: return true;
    case IOCTL_ATA_PASS_THROUGH: return in.size() >= 40 && in[32] == 0xD0 && in[38] == 0xB0;
    case SMART_RCV_DRIVE_DATA: return in.size() >= 12 && in[4] == 0xD0 && in[10] == 0xB0;
    case IOCTL_STORAGE_QUERY_PROPERTY: return in.size() >= 16 && storage::Get32(&in[12]) == NVMeDataTypeLogPage;
    case IOCTL_SCSI_MINIPORT: return in.size() >= 56 && storage::Get32(&in[52]) == 0x02;
    case IOCTL_SCSI_PASS_THROUGH: {
        if (in.size() < 44) return false;
        const uint8_t* cdb = &in[28];
        if (cdb[0] == 0xB5 || cdb[0] == 0xA2) return cdb[3] == 0x06;
        machine::AtaRegisters regs;
        return machine::AtaInCdb(cdb, in[6], &regs) != machine::AtaCdb::None && regs.r[6] == 0xB0 && regs.r[0] == 0xD0;
    }
    default: return false;
    }
}

inline std::vector<machine::DriveCall> DriveMachine::IdentifyLog() const {
    std::vector<machine::DriveCall> log = TakeLog();
    for (size_t i = 0; i < log.size(); ++i)
        if (IsVolumeOrHealthCall(log[i])) {
            log.resize(i);
            break;
        }
    return log;
}

// The calls of one control code, in order.
inline std::vector<machine::DriveCall> CallsOf(const std::vector<machine::DriveCall>& log, uint32_t code) {
    std::vector<machine::DriveCall> out;
    for (const auto& c : log)
        if (c.code == code) out.push_back(c);
    return out;
}

}  // namespace drivetest
