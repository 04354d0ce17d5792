// Drives of a simulated machine.
//
// machine.json key (optional):
//   "drives": [ {
//     "index": 0,                  the drive number (0, 1, ...); default the position in the list
//     "bus": "sata" | "ata" | "usb" | "nvme" | "scsi" | number
//                                  the storage stack's bus code (11, 3, 7, 17, 1); default "sata"
//     "vendor", "product", "revision", "serial": texts of the device descriptor
//     "removable": false,
//     "blob": "NAME.skblob"        IDENTIFY DEVICE and SMART pages as `skdump --save` writes
//                                  them (records IDFY, SMDT, SMTH, SMST); ATA and USB drives
//     "nvme_identify": "id-ctrl.bin", "nvme_smart": "smart-log.bin"
//                                  NVMe pages as `nvme id-ctrl -b` / `nvme smart-log -b` write them
//     "bridges": [4, 5, 6]         the CDB kinds a USB bridge passes to its drive: 4 ATA
//                                  PASS-THROUGH(12), 5 the DF vendor command, 6 the 24 vendor
//                                  command; default [4]
//     "port": 0,                   the host adapter's number; default the drive number
//     "power": "working" | "standby"
//     "paths": { PATH: ANSWER }    per way in, how the drive answers; ANSWER is "ok" (default),
//                                  "fail" (the request fails), "short" (one byte less than asked),
//                                  "status" (the command ends with an error status), "zero" (the
//                                  data are all zero bytes). PATH is one of "descriptor", "ata"
//                                  (ATA pass-through), "smart_rcv", "scsi" (every SCSI command),
//                                  "protocol" (the NVMe protocol query), "security" (the security
//                                  protocol tunnel), "miniport", "address" (the adapter number),
//                                  "power", "device_number". "open": "denied" | "missing" refuses the open.
//     "health_paths": { PATH: ANSWER }
//                                  how "protocol", "security" and "miniport" answer for the NVMe
//                                  SMART / health log; default as in "paths"
//     "protocol_sub_values": [0, 4294967295]
//                                  the namespace values the NVMe protocol query accepts for
//                                  Identify; default both
//     "device_number": 0,          the storage device number; default the drive number
//     "geometry": {"cylinders": 60801, "tracks": 255, "sectors": 63, "bytes": 512,
//                  "media": "fixed" | "removable" | number}
//                                  the disk geometry; without it the geometry request fails
//     "volumes": [ {               the drive's volumes
//       "letter": "d",             c to z, once on the machine
//       "device_number": N,        default the drive's; "device_type": default 7 (a disk)
//       "mounted": true,           whether a file system is mounted
//       "space": {"sectors_per_cluster": 8, "bytes_per_sector": 512,
//                 "free_clusters": N, "total_clusters": N} | "fail"
//                                  GetDiskFreeSpaceA's answer; default "fail"
//       "open": "ok" | "denied" | "missing"
//     } ]
//   } ]
// Every I/O control of a drive device is logged (SimDrives::TakeLog).
#include "platform/machine/sim/drives.h"

#include "platform/machine/drive_commands.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <numeric>
#include <stdexcept>

#include "platform/machine/sim/sim.h"

namespace machine::sim {
namespace {

enum class Answer { Ok, Fail, Short, Status, Zero };

Answer ParseAnswer(const std::string& s, const std::string& where) {
    static const std::map<std::string, Answer> kAnswers = {
        {"ok", Answer::Ok}, {"fail", Answer::Fail}, {"short", Answer::Short}, {"status", Answer::Status}, {"zero", Answer::Zero}};
    auto it = kAnswers.find(s);
    if (it == kAnswers.end()) throw std::runtime_error("machine.json: \"drives\": " + where + ": unknown answer \"" + s + "\"");
    return it->second;
}


struct Drive {
    int index = 0;
    DriveDescription description;
    std::vector<uint8_t> identify, smartData, smartThresholds;  // ATA pages (512 bytes or empty)
    uint32_t smartStatus = 0;                                   // 0 good, else threshold exceeded
    std::vector<uint8_t> nvmeIdentify, nvmeSmart;
    std::vector<int> bridges;
    int port = 0;
    bool standby = false;
    DriveOpen open = DriveOpen::Ok;
    std::map<std::string, Answer> paths, healthPaths;
    std::vector<uint32_t> subValues = {0, 0xFFFFFFFFu};
    uint32_t deviceNumber = 0;
    bool hasGeometry = false;
    DriveGeometry geometry;

    Answer PathAnswer(const char* path) const {
        auto it = paths.find(path);
        return it == paths.end() ? Answer::Ok : it->second;
    }
    // The answer of an NVMe path for the health log.
    Answer HealthAnswer(const char* path) const {
        auto it = healthPaths.find(path);
        return it == healthPaths.end() ? PathAnswer(path) : it->second;
    }
    Answer NvmeAnswer(const char* path, const uint32_t command[16]) const {
        return uint8_t(command[0]) == 0x02 ? HealthAnswer(path) : PathAnswer(path);
    }
    bool IsNvme() const { return description.busType == 17; }
};

// Fills `data` from a page as a path answers: the size delivered, or -1
// when it fails.
long Deliver(Answer a, const std::vector<uint8_t>& page, uint8_t* data, size_t size) {
    if (a == Answer::Fail || page.empty()) return -1;
    memset(data, 0, size);
    size_t n = std::min(size, page.size());
    if (a != Answer::Zero) memcpy(data, page.data(), n);
    if (a == Answer::Short) return long(size ? size - 1 : 0);
    return long(size);
}

struct Volume {
    StorageNumber number;
    bool mounted = true, hasSpace = false;
    VolumeSpace space;
    DriveOpen open = DriveOpen::Ok;
};

class SimDrivesImpl : public SimDrives {
public:
    std::map<int, Drive> drives;
    std::map<char, Volume> volumes;

    bool DeviceNumber(int index, StorageNumber* out) override {
        const Drive* d = Find(index);
        if (!d || d->PathAnswer("device_number") == Answer::Fail) return false;
        *out = StorageNumber{7, d->deviceNumber, 0};
        return true;
    }

    bool Geometry(int index, DriveGeometry* out) override {
        const Drive* d = Find(index);
        if (!d || !d->hasGeometry) return false;
        *out = d->geometry;
        return true;
    }

    DriveOpen OpenVolume(char letter) override {
        const Volume* v = FindVolume(letter);
        return v ? v->open : DriveOpen::Missing;
    }

    bool VolumeNumber(char letter, StorageNumber* out) override {
        const Volume* v = FindVolume(letter);
        if (!v) return false;
        *out = v->number;
        return true;
    }

    bool VolumeMounted(char letter) override {
        const Volume* v = FindVolume(letter);
        return v && v->mounted;
    }

    bool FreeSpace(char letter, VolumeSpace* out) override {
        const Volume* v = FindVolume(letter);
        if (!v || !v->hasSpace) return false;
        *out = v->space;
        return true;
    }

    DriveOpen Open(int index) override {
        const Drive* d = Find(index);
        return d ? d->open : DriveOpen::Missing;
    }

    bool Describe(int index, DriveDescription* out) override {
        const Drive* d = Find(index);
        if (!d || d->PathAnswer("descriptor") == Answer::Fail) return false;
        *out = d->description;
        return true;
    }

    bool AtaCommand(int index, AtaRegisters* regs, uint8_t* data, size_t size) override {
        const Drive* d = Find(index);
        if (!d || d->IsNvme() || d->description.busType == 7) return false;
        Answer a = d->PathAnswer("ata");
        if (a == Answer::Fail) return false;
        if (a == Answer::Status) {
            Abort(regs);
            return true;
        }
        long n = Execute(*d, regs, data, size, a);
        return n >= 0;
    }

    bool SmartReceive(int index, const AtaRegisters& regs, uint8_t* data, size_t size, size_t* returned) override {
        const Drive* d = Find(index);
        if (!d || d->IsNvme() || d->description.busType == 7) return false;
        Answer a = d->PathAnswer("smart_rcv");
        if (a == Answer::Fail || a == Answer::Status) return false;
        AtaRegisters r = regs;
        long n = Execute(*d, &r, data, size, a);
        if (n < 0 || (r.r[6] & 0x01)) return false;
        *returned = size_t(n);
        return true;
    }

    bool ScsiCommand(int index, const uint8_t* cdb, size_t cdbLength, bool dataIn, uint8_t* data, size_t size,
                     size_t* returned, uint8_t* status) override {
        const Drive* d = Find(index);
        if (!d) return false;
        Answer a = d->PathAnswer("scsi");
        if (a == Answer::Fail) return false;
        *status = 0;
        *returned = 0;
        if (cdb[0] == 0xB5 || cdb[0] == 0xA2) return Security(*d, cdb, dataIn, data, size, returned, status);
        AtaRegisters regs;
        int kind = int(AtaInCdb(cdb, cdbLength, &regs));
        // A USB bridge passes the kinds it knows; other controllers the
        // standard pass-through commands.
        bool passes = d->description.busType == 7 ? std::count(d->bridges.begin(), d->bridges.end(), kind) > 0
                                                  : kind == int(AtaCdb::Sat12) || kind == int(AtaCdb::Sat16);
        if (!kind || !passes || d->IsNvme() || a == Answer::Status) {
            *status = 2;  // check condition: invalid command
            return true;
        }
        if (!dataIn) return false;
        long n = Execute(*d, &regs, data, size, a);
        if (n < 0 || (regs.r[6] & 0x01)) {
            *status = 2;
            return true;
        }
        *returned = size_t(n);
        return true;
    }

    bool NvmeAdmin(int index, const uint32_t command[16], uint8_t* data, size_t size, uint32_t* status) override {
        const Drive* d = Find(index);
        if (!d || !d->IsNvme()) return false;
        Answer a = d->NvmeAnswer("protocol", command);
        if (a == Answer::Fail) return false;
        if (command[0] == 0x06 && std::count(d->subValues.begin(), d->subValues.end(), command[1]) == 0) return false;
        return Nvme(*d, a, command, data, size, status);
    }

    bool ScsiPort(int index, int* port) override {
        const Drive* d = Find(index);
        if (!d || d->PathAnswer("address") == Answer::Fail) return false;
        *port = d->port;
        return true;
    }

    bool PortExists(int port) override {
        for (const auto& [i, d] : drives)
            if (d.port == port) return true;
        return false;
    }

    bool MiniportNvme(int port, const uint32_t command[16], uint8_t* data, size_t size, uint32_t completion[4]) override {
        for (const auto& [i, d] : drives) {
            if (d.port != port || !d.IsNvme()) continue;
            Answer a = d.NvmeAnswer("miniport", command);
            if (a == Answer::Fail) return false;
            uint32_t status = 0;
            if (!Nvme(d, a, command, data, size, &status)) return false;
            completion[3] = (status & 0xFF) << 17;  // status code in bits 17-24 of dword 3
            return true;
        }
        return false;
    }

    bool PowerState(int index, bool* working) override {
        const Drive* d = Find(index);
        if (!d || d->PathAnswer("power") == Answer::Fail) return false;
        *working = !d->standby;
        return true;
    }

    void Record(const DriveCall& call) override {
        std::lock_guard<std::mutex> guard(lock_);
        log_.push_back(call);
    }

    std::vector<DriveCall> TakeLog() override {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<DriveCall> out;
        out.swap(log_);
        return out;
    }

private:
    const Volume* FindVolume(char letter) const {
        auto it = volumes.find(letter);
        return it == volumes.end() ? nullptr : &it->second;
    }

    const Drive* Find(int index) const {
        auto it = drives.find(index);
        return it == drives.end() ? nullptr : &it->second;
    }

    static void Abort(AtaRegisters* regs) {
        regs->r[0] = 0x04;  // error: command aborted
        regs->r[6] = 0x51;  // status: ready, seek complete, error
    }

    // Runs an ATA command on the drive's pages: bytes delivered, or -1.
    static long Execute(const Drive& d, AtaRegisters* regs, uint8_t* data, size_t size, Answer a) {
        uint8_t command = regs->r[6], feature = regs->r[0];
        const std::vector<uint8_t>* page = nullptr;
        if (command == 0xEC) page = &d.identify;
        if (command == 0xB0 && regs->r[3] == 0x4F && regs->r[4] == 0xC2) {
            if (feature == 0xD0) page = &d.smartData;
            if (feature == 0xD1) page = &d.smartThresholds;
            if (feature == 0xDA && size == 0) {  // RETURN STATUS: the LBA says whether a threshold is exceeded
                regs->r[3] = d.smartStatus ? 0xF4 : 0x4F;
                regs->r[4] = d.smartStatus ? 0x2C : 0xC2;
                regs->r[6] = 0x50;
                return 0;
            }
        }
        if (command == 0xE5 && size == 0) {  // CHECK POWER MODE: never spins the drive up
            regs->r[1] = d.standby ? 0x00 : 0xFF;
            regs->r[6] = 0x50;
            return 0;
        }
        if (!page || page->empty() || size == 0) {
            Abort(regs);
            return 0;
        }
        regs->r[0] = 0;
        regs->r[6] = 0x50;
        return Deliver(a, *page, data, size);
    }

    // The security protocol tunnel of NVMe bridges: SECURITY PROTOCOL OUT
    // (B5) arms it, SECURITY PROTOCOL IN (A2) gives the data of the command
    // byte 3 names: 05 the identify data, 06 the SMART / health log.
    static bool Security(const Drive& d, const uint8_t* cdb, bool dataIn, uint8_t* data, size_t size, size_t* returned,
                         uint8_t* status) {
        Answer a = cdb[3] == 0x06 ? d.HealthAnswer("security") : d.PathAnswer("security");
        if (a == Answer::Fail || !d.IsNvme()) return false;
        if (a == Answer::Status || cdb[1] != 0xFE) {
            *status = 2;
            return true;
        }
        if (cdb[0] == 0xB5) {
            *returned = dataIn ? 0 : size;
            return !dataIn;
        }
        if (!dataIn) return false;
        if (cdb[3] != 0x05 && cdb[3] != 0x06) {
            *status = 2;
            return true;
        }
        long n = Deliver(a, cdb[3] == 0x05 ? d.nvmeIdentify : d.nvmeSmart, data, size);
        if (n < 0) return false;
        *returned = size_t(n);
        return true;
    }

    static bool Nvme(const Drive& d, Answer a, const uint32_t command[16], uint8_t* data, size_t size, uint32_t* status) {
        const std::vector<uint8_t>* page = nullptr;
        uint8_t opcode = uint8_t(command[0]);
        if (opcode == 0x06 && (command[10] & 0xFF) == 1) page = &d.nvmeIdentify;
        if (opcode == 0x02 && (command[10] & 0xFF) == 2) page = &d.nvmeSmart;
        *status = 0;
        if (!page || page->empty() || a == Answer::Status) {
            *status = 0x02;  // invalid field in command
            memset(data, 0, size);
            return true;
        }
        return Deliver(a, *page, data, size) >= 0;
    }

    std::mutex lock_;
    std::vector<DriveCall> log_;
};

std::string Where(size_t i) { return "drives[" + std::to_string(i) + "]"; }

// A list of whole numbers from 0, each checked against T's range.
template <class T>
std::vector<T> Numbers(const sim::Json& v, const std::string& key) {
    if (!v.is_array()) throw std::runtime_error("machine.json: " + key + " is not a list");
    std::vector<T> out;
    for (const auto& n : v) out.push_back(static_cast<T>(ProfileCount(n, key, std::numeric_limits<T>::max())));
    return out;
}

// A member that is a number, a port or a size: from 0 to T's maximum.
template <class T>
T CountField(const sim::Json& j, const char* name, const std::string& path, T fallback) {
    if (!j.contains(name)) return fallback;
    return static_cast<T>(ProfileCount(j[name], path + "." + name, std::numeric_limits<T>::max()));
}

uint32_t BusCode(const sim::Json& v, const std::string& where) {
    if (v.is_number()) return static_cast<uint32_t>(ProfileNumber(v, "drives: " + where + ": bus", UINT32_MAX));
    static const std::map<std::string, uint32_t> kBuses = {
        {"scsi", 1}, {"ata", 3}, {"usb", 7}, {"sata", 11}, {"nvme", 17}};
    const auto* name = v.get_ptr<const std::string*>();
    auto it = name ? kBuses.find(*name) : kBuses.end();
    if (it == kBuses.end()) throw std::runtime_error("machine.json: \"drives\": " + where + ": unknown bus");
    return it->second;
}

}  // namespace

bool ParseSkBlob(const std::vector<uint8_t>& blob, SkBlob* out) {
    size_t at = 0;
    bool any = false;
    while (at + 8 <= blob.size()) {
        std::string tag(reinterpret_cast<const char*>(&blob[at]), 4);
        uint32_t length = uint32_t(blob[at + 4]) << 24 | blob[at + 5] << 16 | blob[at + 6] << 8 | blob[at + 7];
        at += 8;
        if (length > blob.size() - at) return false;
        std::vector<uint8_t> data(blob.begin() + long(at), blob.begin() + long(at + length));
        at += length;
        if (tag == "IDFY") out->identify = data;
        else if (tag == "SMDT") out->smartData = data;
        else if (tag == "SMTH") out->smartThresholds = data;
        else if (tag == "SMST") out->smartStatus = data;
        else continue;
        any = true;
    }
    return any && at == blob.size() && (out->identify.empty() || out->identify.size() == 512);
}

std::unique_ptr<DriveFacility> MakeDrives(const Profile& profile) {
    const auto& j = profile.json;
    if (!j.contains("drives")) return nullptr;
    const auto& list = j["drives"];
    if (!list.is_array()) throw std::runtime_error("machine.json: \"drives\" is not a list");
    auto facility = std::make_unique<SimDrivesImpl>();
    for (size_t i = 0; i < list.size(); ++i) {
        const auto& v = list[i];
        std::string where = "drive " + std::to_string(i);
        if (!v.is_object()) throw std::runtime_error("machine.json: \"drives\": " + where + " is not an object");
        Drive d;
        d.index = CountField(v, "index", Where(i), int(i));
        if (d.index < 0 || facility->drives.count(d.index))
            throw std::runtime_error("machine.json: \"drives\": " + where + ": bad or repeated index");
        d.description.busType = v.contains("bus") ? BusCode(v["bus"], where) : 11;
        d.description.vendor = ProfileField(v, "vendor", Where(i), "");
        d.description.product = ProfileField(v, "product", Where(i), "");
        d.description.revision = ProfileField(v, "revision", Where(i), "");
        d.description.serial = ProfileField(v, "serial", Where(i), "");
        d.description.removable = ProfileField(v, "removable", Where(i), false);
        if (v.contains("blob")) {
            SkBlob blob;
            const std::string name = ProfileName(v["blob"], Where(i) + ".blob");
            if (!ParseSkBlob(ReadProfileBytes(profile, name), &blob)) throw std::runtime_error(name + ": not a drive blob");
            d.identify = blob.identify;
            d.smartData = blob.smartData;
            d.smartThresholds = blob.smartThresholds;
            for (uint8_t b : blob.smartStatus) d.smartStatus |= b;
        }
        if (v.contains("nvme_identify"))
            d.nvmeIdentify = ReadProfileBytes(profile, ProfileName(v["nvme_identify"], Where(i) + ".nvme_identify"));
        if (v.contains("nvme_smart"))
            d.nvmeSmart = ReadProfileBytes(profile, ProfileName(v["nvme_smart"], Where(i) + ".nvme_smart"));
        d.bridges = v.contains("bridges") ? Numbers<int>(v["bridges"], Where(i) + ".bridges") : std::vector<int>{4};
        d.port = CountField(v, "port", Where(i), d.index);
        const std::string power = ProfileField(v, "power", Where(i), "working");
        if (power != "working" && power != "standby")
            throw std::runtime_error("machine.json: \"drives\": " + where + ": unknown power \"" + power + "\"");
        d.standby = power == "standby";
        if (v.contains("protocol_sub_values")) d.subValues = Numbers<uint32_t>(v["protocol_sub_values"], Where(i) + ".protocol_sub_values");
        if (v.contains("paths")) {
            const auto& paths = v["paths"];
            if (!paths.is_object()) throw std::runtime_error("machine.json: \"drives\": " + where + ": \"paths\"");
            Entries(paths);
            for (auto it = paths.begin(); it != paths.end(); ++it) {
                const std::string& answer = ProfileText(it.value(), Where(i) + ".paths." + it.key());
                if (it.key() == "open") {
                    if (answer != "denied" && answer != "missing" && answer != "ok")
                        throw std::runtime_error("machine.json: \"drives\": " + where + ": unknown open \"" + answer + "\"");
                    d.open = answer == "denied" ? DriveOpen::Denied : answer == "missing" ? DriveOpen::Missing : DriveOpen::Ok;
                    continue;
                }
                static const char* kPaths[] = {"descriptor", "ata", "smart_rcv", "scsi", "protocol", "security",
                                               "miniport", "address", "power", "device_number"};
                if (std::none_of(std::begin(kPaths), std::end(kPaths), [&](const char* p) { return it.key() == p; }))
                    throw std::runtime_error("machine.json: \"drives\": " + where + ": unknown path \"" + it.key() + "\"");
                d.paths[it.key()] = ParseAnswer(answer, where);
            }
        }
        d.deviceNumber = ProfileField(v, "device_number", Where(i), uint32_t(d.index));
        if (v.contains("geometry")) {
            const auto& g = v["geometry"];
            d.hasGeometry = true;
            d.geometry.cylinders = CountField(g, "cylinders", Where(i) + ".geometry", int64_t(0));
            d.geometry.tracksPerCylinder = ProfileField(g, "tracks", Where(i) + ".geometry", 255u);
            d.geometry.sectorsPerTrack = ProfileField(g, "sectors", Where(i) + ".geometry", 63u);
            d.geometry.bytesPerSector = ProfileField(g, "bytes", Where(i) + ".geometry", 512u);
            const auto media = g.value("media", sim::Json("fixed"));
            if (media.is_number()) d.geometry.mediaType = static_cast<uint32_t>(ProfileNumber(media, Where(i) + ".geometry.media", UINT32_MAX));
            else if (media == "fixed") d.geometry.mediaType = 12;
            else if (media == "removable") d.geometry.mediaType = 11;
            else throw std::runtime_error("machine.json: \"drives\": " + where + ": unknown media");
        }
        const auto& volumes = v.contains("volumes") ? ProfileList(v["volumes"], Where(i) + ".volumes") : sim::Json::array();
        for (size_t k = 0; k < volumes.size(); ++k) {
            const auto& vol = volumes[k];
            const std::string at = Where(i) + ".volumes[" + std::to_string(k) + "]";
            const std::string letter = ProfileField(vol, "letter", at, "");
            char c = letter.size() == 1 ? char(letter[0] | 0x20) : 0;
            if (c < 'c' || c > 'z' || facility->volumes.count(c))
                throw std::runtime_error("machine.json: \"drives\": " + where + ": bad or repeated volume letter");
            Volume volume;
            volume.number = StorageNumber{ProfileField(vol, "device_type", at, 7u), ProfileField(vol, "device_number", at, d.deviceNumber),
                                          ProfileField(vol, "partition", at, 1u)};
            volume.mounted = ProfileField(vol, "mounted", at, true);
            const std::string open = ProfileField(vol, "open", at, "ok");
            volume.open = open == "denied" ? DriveOpen::Denied : open == "missing" ? DriveOpen::Missing : DriveOpen::Ok;
            if (vol.contains("space") && vol["space"].is_object()) {
                const auto& sp = vol["space"];
                volume.hasSpace = true;
                volume.space.sectorsPerCluster = ProfileField(sp, "sectors_per_cluster", at + ".space", 8u);
                volume.space.bytesPerSector = ProfileField(sp, "bytes_per_sector", at + ".space", 512u);
                volume.space.freeClusters = ProfileField(sp, "free_clusters", at + ".space", 0u);
                volume.space.totalClusters = ProfileField(sp, "total_clusters", at + ".space", 0u);
            }
            facility->volumes[c] = volume;
        }
        if (v.contains("health_paths")) {
            const auto& paths = v["health_paths"];
            if (!paths.is_object()) throw std::runtime_error("machine.json: \"drives\": " + where + ": \"health_paths\"");
            Entries(paths);
            for (auto it = paths.begin(); it != paths.end(); ++it) {
                if (it.key() != "protocol" && it.key() != "security" && it.key() != "miniport")
                    throw std::runtime_error("machine.json: \"drives\": " + where + ": unknown health path \"" + it.key() + "\"");
                d.healthPaths[it.key()] = ParseAnswer(ProfileText(it.value(), Where(i) + ".health_paths." + it.key()), where);
            }
        }
        facility->drives[d.index] = std::move(d);
    }
    return facility;
}

}  // namespace machine::sim
