/*
 * Finds the physical drives of a Windows machine and builds a CDrive for those it recognises, with
 * texts, volumes, size and health sensors. Init is the entry point: Probe opens each drive number,
 * asks for its bus type and takes the NVMe, USB or ATA identify path, then a second pass reads
 * power state, volumes and SMART data. For NVMe and USB the access method that answered is kept in
 * identifyMethod, and ReadSMART picks its command by it. The power state has to be read before
 * volumes and SMART, because MayOpen decides by it. The pass-through helpers return 1 with the
 * buffer filled or 0, so callers can try them one after another.
 */
#include "sdk/storage/storage_interface.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/win32/devices.h"
#include "platform/win32/files.h"
#include "platform/win32/handles.h"
#include "platform/win32/modules.h"
#include "platform/win32/storage.h"
#include "platform/win32/sysinfo.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"

namespace {

// Size of each text buffer a CDrive owns. The longest text decoded from identify data is 40
// characters plus the terminator, so the decoders stay far inside it.
constexpr size_t kText = 512;
// The ATA and SCSI pass-through control codes demand both read and write access on the handle,
// even for commands that just read data.
constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

// ATA commands and the SMART signature in LBA mid and high.
constexpr int kAtaIdentify = 0xEC;
constexpr int kAtaSmart = 0xB0;
constexpr BYTE kSmartReadData = 0xD0;  // the SMART feature
constexpr BYTE kSmartMid = 0x4F, kSmartHigh = 0xC2;

// Controllers whose drivers answer SMART commands with garbage or hang on
// them; the SMART flag of every drive is dropped when one is present.
struct ControllerException {
    // PCI IDs, handed to FindDevicesByID in this order.
    int vendor, device;
    uint32_t exceptBoard;  // a board on which the controller behaves; 0 none
};
constexpr ControllerException kNoSmartControllers[] = {
    //  vendor  device  board that is fine
    {0x1095, 0x0680, 0},
    {0x1283, 0x8211, 0},
    {0x1106, 0x3249, 0xCCE9B6A0u},
};

// Bit 4 picks the first or second drive of a channel from the lowest bit of the index: 0 gives
// 0xA0, 1 gives 0xB0, 2 gives 0xA0 again.
BYTE DeviceHead(int index) { return BYTE(0xA0 | (index & 1) << 4); }

// The ATA registers count, LBA low, mid and high of IDENTIFY and SMART.
void AtaRegisters(int command, BYTE* count, BYTE* low, BYTE* mid, BYTE* high) {
    *count = *low = *mid = *high = 0;
    // IDENTIFY needs no LBA, so the other registers stay 0; a command that is neither of the two
    // gets four zeros.
    if (command == kAtaIdentify) *count = 1;
    if (command == kAtaSmart) {
        *count = 1;
        *low = 1;
        *mid = kSmartMid;
        *high = kSmartHigh;
    }
}

// An ATA text: `words` words from `firstWord`, each word's two bytes swapped.
void IdentifyText(const BYTE* identify, int firstWord, int words, char* out) {
    // ATA stores the first character of a pair in the high byte, so the bytes "TS" come out as
    // "ST". The caller's buffer must hold 2 * words + 1 bytes, 41 for the 20-word model.
    for (int i = 0; i < words; ++i) {
        out[2 * i] = char(identify[2 * (firstWord + i) + 1]);
        out[2 * i + 1] = char(identify[2 * (firstWord + i)]);
    }
    out[2 * words] = 0;
}

// Writes n + 1 bytes, since the fixed-width source field has no terminator of its own.
void CopyText(char* out, const BYTE* in, size_t n) {
    memcpy(out, in, n);
    out[n] = 0;
}

// Used as an all-zero test: bytes are unsigned, so the sum is 0 just when each byte is. For 512
// bytes it is at most 130560, far from overflow.
int Sum(const BYTE* p, size_t n) {
    int sum = 0;
    for (size_t i = 0; i < n; ++i) sum += p[i];
    return sum;
}

// Platform 2 is the NT family, where the \\.\PhysicalDrive names exist. A failed version call
// counts as not NT.
bool IsNT() {
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    return GetVersionExA(&v) && v.dwPlatformId == 2;
}

}  // namespace

// The trailing () zeroes the buffers, so each text is a valid empty string until a decoder fills
// it.
CDrive::CDrive(int index)
    : CCompositeDevice(DEVICE_DRIVE), index(index), model(new char[kText]()), firmware(new char[kText]()),
      serialNumber(new char[kText]()) {}

// Frees the texts, the attribute table and the volumes, which are deleted one by one before the
// list that points to them. The sensors are not deleted here; they were also handed to the root.
CDrive::~CDrive() {
    delete[] path;
    delete[] model;
    delete[] firmware;
    delete[] serialNumber;
    delete[] attributes;
    if (volumes) {
        CTListIterator<CVolume> it(volumes);
        for (CVolume* v = it.First(); v; v = it.Next()) delete v;
        delete volumes;
    }
}

CStorageInterface::CStorageInterface(int boardHash, int boardSum, int flags)
    : CInterface(INTERFACE_STORAGE), flags(flags), boardHash(boardHash), boardSum(boardSum) {}

// Deletes the list itself; AddDrive put the same drives in the root's device list as well.
CStorageInterface::~CStorageInterface() { delete drives; }

// n is a position in the list, not a PhysicalDrive number: if drive 2 is the sole one found,
// GetDrive(0) returns it. A negative n, a missing list or a position past the end gives null.
CDrive* CStorageInterface::GetDrive(int n) const {
    if (!drives || n < 0) return nullptr;
    CTListIterator<CDevice> it(drives);
    int i = 0;
    for (CDevice* d = it.First(); d; d = it.Next(), ++i)
        if (i == n) return static_cast<CDrive*>(d);
    return nullptr;
}

// The list is created with the first drive, so drives stays null on a machine where none was found
// and users have to test it. What is added here is a CDrive, which the static_casts in GetDrive
// and Init rely on.
void CStorageInterface::AddDrive(CDrive* drive) {
    if (!drives) drives = new CTList<CDevice>;
    drives->Add(drive);
    ZARVOSDK::GetInstance()->GetDevices()->Add(drive);
}

int CStorageInterface::Init() {
    // Asks with the extended structure first and falls back to the plain one if that size is
    // refused. If both calls fail the version stays 0.0.
    OSVERSIONINFOEXA ex{};
    ex.dwOSVersionInfoSize = sizeof ex;
    DWORD major = 0, minor = 0;
    if (GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex))) {
        major = ex.dwMajorVersion;
        minor = ex.dwMinorVersion;
    } else {
        OSVERSIONINFOA plain{};
        plain.dwOSVersionInfoSize = sizeof plain;
        if (GetVersionExA(&plain)) {
            major = plain.dwMajorVersion;
            minor = plain.dwMinorVersion;
        }
    }
    // True from version 5.2 on: 5.1 gives false, 5.2 and 6.0 give true. When it is false,
    // ATAPassThrough returns 0 at once and its callers go on to SMART_RCV_DRIVE_DATA.
    ataPassThrough = major > 5 || (major == 5 && minor == 2);

    // Drive numbers can have gaps, so a number that does not open is skipped and the loop runs on
    // to the limit.
    for (int index = 0; index < kMaxPhysicalDrives; ++index) Probe(index);

    CTListIterator<CDevice> it(drives);
    for (CDevice* d = drives ? it.First() : nullptr; d; d = it.Next()) {
        CDrive* drive = static_cast<CDrive*>(d);
        // Has to come first: ScanVolumes and ReadSMART both ask MayOpen, which looks at the
        // powerState set here.
        ReadPowerState(drive);
        // Clears a flag that DecodeIdentify sets during Probe, so it must run after the probing
        // loop.
        ApplyControllerExceptions(drive);
        ScanVolumes(drive);
        ReadSMART(drive);
    }
    return 1;
}

// One drive number: its descriptor, then the identify path of its bus.
void CStorageInterface::Probe(int index) {
    char name[32];
    snprintf(name, sizeof name, "\\\\.\\PhysicalDrive%d", index);
    // A number with no drive, or a process without the rights for read and write access, fails
    // here and adds nothing.
    HANDLE h = CreateFileA(name, kReadWrite, kShareReadWrite, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;

    BYTE query[storage::PropertyQuery::kSize];
    storage::PropertyQuery q;
    q.propertyId = StorageDeviceProperty;
    q.queryType = PropertyStandardQuery;
    q.Encode(query);
    BYTE answer[512] = {};
    DWORD returned = 0;
    storage::DeviceDescriptor descriptor;
    // Both the call and the decoding of the returned bytes must succeed. Otherwise the bus counts
    // as unknown and the drive goes down the ATA path in the last branch.
    bool described = DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, query, sizeof query, answer, sizeof answer,
                                     &returned, nullptr) &&
                     storage::DeviceDescriptor::Decode(answer, returned, &descriptor);
    uint32_t bus = described ? descriptor.busType : BusTypeUnknown;

    if (bus == BusTypeNvme) {
        // The drive is added before it is identified, so it stays listed under this generic name
        // even if all three methods below fail.
        CDrive* drive = new CDrive(index);
        snprintf(drive->model, kText, "NVMe Drive %d", index);
        drive->flags |= DRIVE_FLAG_SSD;
        drive->busType = int(BusTypeNvme);
        AddDrive(drive);
        // Sized for a full 4096-byte identify page. The security protocol method fills just the
        // first 512 bytes, which is enough because DecodeNVMeIdentify reads no further than byte
        // 71.
        std::vector<BYTE> identify(4096);
        if (NVMeIdentifyByProtocol(h, identify.data()))
            drive->identifyMethod = IDENTIFY_NVME_PROTOCOL;
        else if (NVMeIdentifyBySecurityProtocol(h, identify.data()))
            drive->identifyMethod = IDENTIFY_NVME_SECURITY;
        else if (NVMeIdentifyByScsiPort(h, identify.data()))
            drive->identifyMethod = IDENTIFY_NVME_SCSI_PORT;
        else
            identify.clear();
        // The buffer was emptied above when no method answered, so empty stands for failure here.
        if (!identify.empty()) DecodeNVMeIdentify(drive, identify.data());
    } else if (bus == BusTypeUsb) {
        // USB drives are listed just when the caller asked for bridge access; without the flag
        // nothing is sent to them and no CDrive is made.
        if (flags & STORAGE_FLAG_USB_BRIDGES) {
            CDrive* drive = new CDrive(index);
            snprintf(drive->model, kText, "USB Drive %d", index);
            drive->busType = int(BusTypeUsb);
            AddDrive(drive);
            BYTE identify[512];
            bool identified = false;
            // Tries the bridge command sets in enumerator order and stops at the first that
            // answers. That type is stored in identifyMethod, since ReadSMART must wrap its
            // command in the same way.
            for (int type = IDENTIFY_SAT_12; type <= IDENTIFY_BRIDGE_24 && !identified; ++type) {
                // Each try starts from a zeroed buffer, so nothing of an earlier attempt is
                // decoded.
                memset(identify, 0, sizeof identify);
                if (SATPassThrough(h, index, type, kAtaIdentify, 0, identify, sizeof identify)) {
                    drive->identifyMethod = type;
                    DecodeIdentify(drive, identify);
                    identified = true;
                }
            }
            if (!identified) {
                // The texts are read only from bytes the query returned and
                // always end within them. Without either text the drive
                // keeps its "USB Drive" name.
                char vendor[kText / 2], product[kText / 2];
                // Each text gets half of kText, so the joined name fits: 255 + a space + 255 + the
                // terminator is exactly 512 bytes.
                snprintf(vendor, sizeof vendor, "%s",
                         storage::DeviceDescriptor::Text(answer, returned, descriptor.vendorOffset).c_str());
                snprintf(product, sizeof product, "%s",
                         storage::DeviceDescriptor::Text(answer, returned, descriptor.productOffset).c_str());
                // Trimming comes before the tests below, so a field made up of spaces counts as
                // empty.
                TrimTrailingSpaces(vendor);
                TrimTrailingSpaces(product);
                if (*vendor && *product)
                    snprintf(drive->model, kText, "%s %s", vendor, product);
                else if (*vendor || *product)
                    snprintf(drive->model, kText, "%s", *vendor ? vendor : product);
            }
        }
    } else {
        BYTE identify[512] = {};
        // This branch also takes drives whose bus type could not be read. The pass-through is
        // tried first, then the older SMART control code.
        bool identified = ATAPassThrough(h, index, kAtaIdentify, 0, identify, sizeof identify) != 0;
        if (!identified) {
            BYTE in[storage::SendCmdIn::kSize];
            storage::SendCmdIn c;
            c.bufferSize = 512;
            c.regs = storage::TaskFile{0, 1, 1, kSmartMid, kSmartHigh, DeviceHead(index), BYTE(kAtaIdentify), 0};
            c.driveNumber = BYTE(index);
            c.Encode(in);
            BYTE out[storage::SendCmdOut::kIdentifySize] = {};
            DWORD got = 0;
            // A shorter answer is refused: the size must cover the header and the full 512-byte
            // sector copied below.
            if (DeviceIoControl(h, SMART_RCV_DRIVE_DATA, in, sizeof in, out, sizeof out, &got, nullptr) &&
                got == storage::SendCmdOut::kIdentifySize) {
                memcpy(identify, out + storage::SendCmdOut::kHeaderSize, sizeof identify);
                identified = true;
            }
        }
        // Unlike the NVMe and USB branches, a drive is created just after it has answered, so a
        // device that does not speak ATA is left out of the list.
        if (identified) {
            CDrive* drive = new CDrive(index);
            drive->busType = int(bus);
            AddDrive(drive);
            DecodeIdentify(drive, identify);
        }
    }
    // Closes the probing handle; the later steps each open the drive again through OpenDrive.
    CloseHandle(h);
}

// Opens the drive by its path if one is set, otherwise by its number. On 1 the caller owns the
// handle and must close it; on 0 *handle is left unchanged.
int CStorageInterface::OpenDrive(CDrive* drive, HANDLE* handle) {
    if (!IsNT()) return 0;
    char name[32];
    const char* path = drive->path;
    if (!path || !*path) {
        snprintf(name, sizeof name, "\\\\.\\PhysicalDrive%d", drive->index);
        path = name;
    }
    HANDLE h = CreateFileA(path, kReadWrite, kShareReadWrite, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    *handle = h;
    return 1;
}

// Sends one ATA command that returns up to 512 bytes, or none when size is 0. The buffer is
// written just on success, so a caller can go on to a fallback with it untouched.
int CStorageInterface::ATAPassThrough(HANDLE handle, int driveIndex, int command, int feature, BYTE* buffer, int size) {
    if (!ataPassThrough || size < 0 || size > 512) return 0;
    // One block serves as input and output: the header first, the data at kDataOffset behind it.
    std::vector<BYTE> io(storage::AtaPassThrough::kDataOffset + size_t(size));
    storage::AtaPassThrough a;
    a.flags = size > 0 ? ATA_FLAGS_DATA_IN : 0;
    a.dataLength = uint32_t(size);
    a.timeout = 2;
    a.dataOffset = storage::AtaPassThrough::kDataOffset;
    BYTE count = 0, low = 0, mid = 0, high = 0;
    // For IDENTIFY the count and LBA registers stay 0 on this path; SMART needs its signature in
    // LBA mid and high or the drive rejects it.
    if (command == kAtaSmart) AtaRegisters(command, &count, &low, &mid, &high);
    a.current = storage::TaskFile{BYTE(feature), count, low, mid, high, DeviceHead(driveIndex), BYTE(command), 0};
    a.Encode(io.data());
    DWORD returned = 0;
    if (!DeviceIoControl(handle, IOCTL_ATA_PASS_THROUGH, io.data(), DWORD(io.size()), io.data(), DWORD(io.size()),
                         &returned, nullptr))
        return 0;
    // The returned task file holds the status register: a command the
    // drive aborted gives no data.
    storage::AtaPassThrough done;
    // On return the command field holds the status, and its bit 0 is the ATA error bit.
    if (!storage::AtaPassThrough::Decode(io.data(), io.size(), &done) || (done.current.command & 0x01)) return 0;
    if (size > 0) memcpy(buffer, io.data() + storage::AtaPassThrough::kDataOffset, size_t(size));
    return 1;
}

// Wraps an ATA command in a SCSI command block that the USB bridge translates. Probe calls it with
// each type in turn, ReadSMART with the type that worked.
int CStorageInterface::SATPassThrough(HANDLE handle, int driveIndex, int bridgeType, int command, int feature,
                                      BYTE* buffer, int size) {
    // Also stops a read for a drive whose identifyMethod is not one of the bridge types.
    if (bridgeType < IDENTIFY_SAT_12 || bridgeType > IDENTIFY_BRIDGE_24 || size < 0 || size > 0x10000) return 0;
    // The 24 sense bytes take offsets 48 to 71, so they end before the data at 80.
    constexpr size_t kDataOffset = 80, kSenseOffset = 48;
    std::vector<BYTE> io(storage::ScsiPassThrough::kSize + 48 + size_t(size));
    storage::ScsiPassThrough s;
    s.senseLength = 24;
    s.dataIn = 1;
    s.dataLength = uint32_t(size);
    s.timeout = 6;
    s.dataOffset = kDataOffset;
    s.senseOffset = kSenseOffset;
    BYTE count, low, mid, high;
    AtaRegisters(command, &count, &low, &mid, &high);
    // All three layouts carry the same run of feature, count, LBA low, mid, high, device and
    // command. It starts at byte 3, 5 or 6 of the block, depending on the type.
    const BYTE f = BYTE(feature), d = DeviceHead(driveIndex), c = BYTE(command);
    if (bridgeType == IDENTIFY_SAT_12) {
        const BYTE cdb[12] = {0xA1, 0x08, 0x0E, f, count, low, mid, high, d, c, 0, 0};
        s.cdbLength = 12;
        memcpy(s.cdb, cdb, sizeof cdb);
    } else if (bridgeType == IDENTIFY_BRIDGE_DF) {
        const BYTE cdb[12] = {0xDF, 0x10, 0x00, 0x02, 0x00, f, count, low, mid, high, d, c};
        s.cdbLength = 12;
        memcpy(s.cdb, cdb, sizeof cdb);
    } else {
        // This bridge takes SMART READ DATA with count and LBA low 0.
        if (command == kAtaSmart) count = low = 0;
        const BYTE cdb[16] = {0x24, 0x24, 0x00, 0xBE, 0x01, 0x00, f, count, low, mid, high, d, c, 0, 0, 0};
        s.cdbLength = 16;
        memcpy(s.cdb, cdb, sizeof cdb);
    }
    s.Encode(io.data());
    DWORD returned = 0;
    // The driver must return exactly this many bytes, 80 + 512 = 592 for one sector. A short
    // transfer is treated as a failure.
    DWORD answer = DWORD(kDataOffset + size_t(size));
    if (!DeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH, io.data(), storage::ScsiPassThrough::kSize, io.data(), answer,
                         &returned, nullptr) ||
        returned != answer)
        return 0;
    // A bridge that does not know the command answers CHECK CONDITION.
    storage::ScsiPassThrough done;
    if (!storage::ScsiPassThrough::Decode(io.data(), io.size(), &done) || done.scsiStatus != 0) return 0;
    memcpy(buffer, io.data() + kDataOffset, size_t(size));
    return 1;
}

// Cuts the spaces in place but returns the length from before the cut: "ABC" followed by two
// spaces becomes "ABC" and gives 5. An empty text gives 0.
int CStorageInterface::TrimTrailingSpaces(char* text) {
    int length = int(strlen(text));
    for (int i = length - 1; i >= 0 && text[i] == ' '; --i) text[i] = 0;
    return length;
}

// Fills the drive from a 512-byte ATA identify sector, whichever path delivered it. The texts go
// through IdentifyText because of their swapped bytes; the numbers are plain little-endian words.
void CStorageInterface::DecodeIdentify(CDrive* drive, const BYTE* identify) {
    // Low byte first: the bytes 0xF0, 0x01 give 0x01F0.
    auto word = [&](int n) { return int(identify[2 * n] | identify[2 * n + 1] << 8); };
    IdentifyText(identify, 27, 20, drive->model);
    TrimTrailingSpaces(drive->model);
    IdentifyText(identify, 10, 10, drive->serialNumber);
    TrimTrailingSpaces(drive->serialNumber);
    IdentifyText(identify, 23, 4, drive->firmware);
    // Bit 0 of word 82 says that the drive supports SMART.
    if (word(82) & 1) drive->flags |= DRIVE_FLAG_SMART;
    drive->ataMajorVersion = 0;
    int major = word(80);
    // 0 and 0xFFFF mean that the drive does not report a version, which leaves 0.
    if (major != 0 && major != 0xFFFF) {
        // Each set bit names a supported ATA version, and the highest one wins: 0x01F0 has bits 4
        // to 8 set and gives 8.
        for (int bit = 14; bit >= 1; --bit) {
            if (major & (1 << bit)) {
                drive->ataMajorVersion = bit;
                break;
            }
        }
    }
    // The rotation word is read just for drives that report version 7 or later; for older ones it
    // is not relied on.
    if (drive->ataMajorVersion >= 7) {
        int rotation = word(217);
        // A rotation value of 1 means a non-rotating medium. Just then is the TRIM bit in word 169
        // looked at.
        if (rotation == 1) {
            drive->flags |= DRIVE_FLAG_SSD;
            if (word(169) & 1) drive->flags |= DRIVE_FLAG_TRIM;
        }
        // Larger values are revolutions per minute, such as 7200. 0, the small values and 0xFFFF
        // are not speeds, so rotationRate stays as it was.
        if (rotation > 256 && rotation != 0xFFFF) drive->rotationRate = rotation;
    }
}

// NVMe texts are plain ASCII without swapped bytes: serial number at 4 to 23, model at 24 to 63,
// firmware at 64 to 71.
void CStorageInterface::DecodeNVMeIdentify(CDrive* drive, const BYTE* identify) {
    CopyText(drive->model, identify + 24, 40);
    TrimTrailingSpaces(drive->model);
    CopyText(drive->serialNumber, identify + 4, 20);
    TrimTrailingSpaces(drive->serialNumber);
    CopyText(drive->firmware, identify + 64, 8);
}

// Asks the Windows storage driver for an identify page or a log page. The request is for 4096
// bytes whatever the caller wants, so size must not exceed that.
int CStorageInterface::NVMeProtocolQuery(HANDLE handle, uint32_t dataType, uint32_t value, BYTE* buffer,
                                         size_t size) {
    constexpr size_t kData = 4096;
    std::vector<BYTE> io(storage::ProtocolQuery::kHeaderSize + kData);
    // Some drivers want the namespace field 0 for controller data, others
    // all ones: try both.
    for (uint32_t subValue : {0u, 0xFFFFFFFFu}) {
        storage::ProtocolQuery p;
        p.propertyId = StorageAdapterProtocolSpecificProperty;
        p.queryType = PropertyStandardQuery;
        p.protocolType = ProtocolTypeNvme;
        p.dataType = dataType;
        p.requestValue = value;
        p.requestSubValue = subValue;
        // Counted from the start of the protocol-specific block, not from the start of io, which
        // is why the data is fetched at kHeaderSize below.
        p.dataOffset = 40;
        p.dataLength = kData;
        // The call writes its answer over the request, so the block is cleared and encoded anew
        // for the second try.
        std::fill(io.begin(), io.end(), 0);
        p.Encode(io.data());
        DWORD returned = 0;
        if (DeviceIoControl(handle, IOCTL_STORAGE_QUERY_PROPERTY, io.data(), DWORD(io.size()), io.data(),
                            DWORD(io.size()), &returned, nullptr)) {
            memcpy(buffer, io.data() + storage::ProtocolQuery::kHeaderSize, size);
            return 1;
        }
    }
    return 0;
}

int CStorageInterface::NVMeIdentifyByProtocol(HANDLE handle, BYTE* buffer) {
    return NVMeProtocolQuery(handle, NVMeDataTypeIdentify, 1 /* controller data */, buffer, 4096);
}

int CStorageInterface::NVMeHealthByProtocol(HANDLE handle, BYTE* buffer) {
    return NVMeProtocolQuery(handle, NVMeDataTypeLogPage, 2 /* SMART / health information */, buffer, 512);
}

// SECURITY PROTOCOL OUT then IN, protocol 0xFE: the bridge's tunnel to the
// NVMe admin queue. Byte 3 of both CDBs selects the command; the block sent
// out carries its parameters.
int CStorageInterface::NVMeSecurityTunnel(HANDLE handle, BYTE operation, const BYTE* dataOut, BYTE* buffer) {
    // The 24 sense bytes start at 44, and 44 + 24 = 68 is where the data begins.
    constexpr size_t kDataOffset = 68, kData = 512;
    BYTE io[kDataOffset + kData];
    // Sends one command of the pair through the shared io block. Each call clears it first, so
    // after the second one it holds nothing but the answer.
    auto send = [&](bool dataIn, const BYTE (&cdb)[10]) {
        storage::ScsiPassThrough s;
        s.cdbLength = 16;
        s.senseLength = 24;
        s.dataIn = dataIn ? 1 : 0;
        s.dataLength = kData;
        s.timeout = 2;
        s.dataOffset = kDataOffset;
        s.senseOffset = 44;
        memcpy(s.cdb, cdb, sizeof cdb);
        memset(io, 0, sizeof io);
        s.Encode(io);
        // Must follow the memset and Encode, which would otherwise wipe the parameter block.
        if (!dataIn) memcpy(io + kDataOffset, dataOut, kData);
        DWORD returned = 0;
        if (!DeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH, io, sizeof io, io, sizeof io, &returned, nullptr))
            return false;
        storage::ScsiPassThrough done;
        return storage::ScsiPassThrough::Decode(io, sizeof io, &done) && done.scsiStatus == 0;
    };
    const BYTE out[10] = {0xB5, 0xFE, 0x00, operation, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40};
    const BYTE in[10] = {0xA2, 0xFE, 0x00, operation, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00};
    // The order matters: the OUT command hands over the parameters and the IN command fetches the
    // result. If the first fails, the second is not sent.
    if (!send(false, out) || !send(true, in)) return 0;
    // An all-zero block counts as no answer, so that the caller goes on to its next method.
    if (Sum(io + kDataOffset, kData) == 0) return 0;
    memcpy(buffer, io + kDataOffset, kData);
    return 1;
}

// Delivers 512 bytes, not the whole 4096-byte identify page; the rest of the caller's buffer is
// not touched.
int CStorageInterface::NVMeIdentifyBySecurityProtocol(HANDLE handle, BYTE* buffer) {
    BYTE block[512] = {};
    block[0] = 1;  // Identify
    return NVMeSecurityTunnel(handle, 0x05, block, buffer);
}

int CStorageInterface::NVMeHealthBySecurityProtocol(HANDLE handle, BYTE* buffer) {
    BYTE block[512] = {};
    block[0] = 2;  // the SMART / health log of all namespaces
    memset(block + 4, 0xFF, 4);
    return NVMeSecurityTunnel(handle, 0x06, block, buffer);
}

// Finds the SCSI port the drive hangs on and opens that, for example \\.\SCSI0: for port 0. The
// caller must close the handle; INVALID_HANDLE_VALUE covers both a failed address query and a
// failed open.
HANDLE CStorageInterface::OpenScsiPort(HANDLE drive) {
    BYTE address[storage::ScsiAddress::kSize] = {};
    DWORD returned = 0;
    storage::ScsiAddress a;
    if (!DeviceIoControl(drive, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, address, sizeof address, &returned, nullptr) ||
        !storage::ScsiAddress::Decode(address, returned, &a))
        return INVALID_HANDLE_VALUE;
    char name[32];
    snprintf(name, sizeof name, "\\\\.\\SCSI%d:", a.port);
    return CreateFileA(name, kReadWrite, kShareReadWrite, nullptr, OPEN_EXISTING, 0, nullptr);
}

// The answer counts when the completion's status code (dword 3, bits 17
// to 24) is 0 and the first 512 data bytes are not all zero.
int CStorageInterface::NVMeMiniport(HANDLE handle, const uint32_t command[16], uint32_t timeout, BYTE* buffer,
                                    size_t size) {
    // Room for the larger of the two requests made here, 4096 bytes of identify data, and more;
    // size must stay within it.
    constexpr size_t kData = 8192;
    std::vector<BYTE> io(storage::NvmeMini::kHeaderSize + kData);
    storage::NvmeMini m;
    // The signature is exactly 8 characters without a terminator, and the driver recognises the
    // request by it.
    memcpy(m.signature, "NvmeMini", 8);
    m.timeout = timeout;
    m.controlCode = storage::NvmeMini::kControlCode;
    // The 28 bytes taken off are the SRB_IO_CONTROL structure at the front, so this counts the
    // header bytes that follow it.
    m.length = storage::NvmeMini::kHeaderSize - 28;
    memcpy(m.command, command, sizeof m.command);
    m.direction = 2;  // device to host
    m.queueId = 0;    // admin queue
    m.dataLength = kData;
    m.returnLength = DWORD(io.size());
    m.Encode(io.data());
    DWORD returned = 0;
    if (!DeviceIoControl(handle, IOCTL_SCSI_MINIPORT, io.data(), DWORD(io.size()), io.data(), DWORD(io.size()),
                         &returned, nullptr))
        return 0;
    storage::NvmeMini done;
    const BYTE* data = io.data() + storage::NvmeMini::kHeaderSize;
    // The shift by 17 drops bit 16, the phase tag, which is no part of the status: 0x00010000
    // gives 0 and passes, 0x00040000 gives 2 and fails.
    if (!storage::NvmeMini::Decode(io.data(), io.size(), &done) || ((done.completion[3] >> 17) & 0xFF) != 0 ||
        Sum(data, 512) == 0)
        return 0;
    memcpy(buffer, data, size);
    return 1;
}

// The request goes to the port's handle rather than the drive's. It is closed here on success and
// failure alike.
int CStorageInterface::NVMeIdentifyByScsiPort(HANDLE handle, BYTE* buffer) {
    HANDLE port = OpenScsiPort(handle);
    if (port == INVALID_HANDLE_VALUE) return 0;
    uint32_t command[16] = {};
    command[0] = 0x06;  // Identify
    command[10] = 1;    // controller data
    int ok = NVMeMiniport(port, command, 40, buffer, 4096);
    CloseHandle(port);
    return ok;
}

// Shared by the two health readers below, which differ in the handle they use, the log length in
// dword10 and the timeout.
int CStorageInterface::NVMeHealthMiniport(HANDLE handle, uint32_t dword10, uint32_t timeout, BYTE* buffer) {
    uint32_t command[16] = {};
    command[0] = 0x02;         // Get Log Page
    command[1] = 0xFFFFFFFFu;  // all namespaces
    command[10] = dword10;     // log 2 in the low byte, dwords less one from bit 16
    return NVMeMiniport(handle, command, timeout, buffer, 512);
}

// Sends the request on the drive's own handle, with no port to open. ReadSMART uses it when the
// security protocol gives no health data.
int CStorageInterface::NVMeHealthByMiniport(HANDLE handle, BYTE* buffer) {
    return NVMeHealthMiniport(handle, 2, 40, buffer);
}

int CStorageInterface::NVMeHealthByScsiPort(HANDLE handle, BYTE* buffer) {
    HANDLE port = OpenScsiPort(handle);
    if (port == INVALID_HANDLE_VALUE) return 0;
    // 0x7F in the upper half is the dword count less one: 128 dwords of 4 bytes are the 512 bytes
    // of the health log.
    int ok = NVMeHealthMiniport(port, 0x7F0002, 30, buffer);
    CloseHandle(port);
    return ok;
}

// Looks the function up at run time, so a system without it still loads the program. If the
// lookup, the open or the call fails, powerState keeps its earlier value.
void CStorageInterface::ReadPowerState(CDrive* drive) {
    HMODULE kernel = LoadLibraryA("kernel32.dll");
    if (!kernel) return;
    using PowerStateFn = BOOL (*)(HANDLE, BOOL*);
    auto getPowerState = reinterpret_cast<PowerStateFn>(GetProcAddress(kernel, "GetDevicePowerState"));
    HANDLE h = INVALID_HANDLE_VALUE;
    if (getPowerState && OpenDrive(drive, &h)) {
        BOOL on = TRUE;
        if (getPowerState(h, &on)) drive->powerState = on ? 1 : 0;
        CloseHandle(h);
    }
    FreeLibrary(kernel);
}

void CStorageInterface::ApplyControllerExceptions(CDrive* drive) {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!pci) return;
    for (const ControllerException& e : kNoSmartControllers) {
        // The first test keeps a board hash of 0 from matching the entries that have no exception.
        // The hash is compared as unsigned because 0xCCE9B6A0 is above the largest int.
        if (e.exceptBoard && uint32_t(boardHash) == e.exceptBoard) continue;
        // A fresh list for each entry, so the count below speaks for this controller alone.
        CTList<CDevice> found;
        pci->FindDevicesByID(e.vendor, e.device, &found);
        if (found.GetCount() > 0) drive->flags &= ~DRIVE_FLAG_SMART;
    }
}

// A power state other than 1, which includes one that could not be read, counts as sleeping, and
// the drive is left alone unless the flag allows it. ReadPowerState opens the drive without this
// test.
bool CStorageInterface::MayOpen(const CDrive* drive) const {
    return (flags & STORAGE_FLAG_READ_SLEEPING) || drive->powerState == 1;
}

void CStorageInterface::ScanVolumes(CDrive* drive) {
    HANDLE h = INVALID_HANDLE_VALUE;
    if (!MayOpen(drive) || !OpenDrive(drive, &h)) return;
    // Reused for the device numbers and the geometry; each answer is decoded before the next call
    // overwrites it.
    BYTE answer[storage::DiskGeometry::kSize] = {};
    DWORD returned = 0;
    storage::DeviceNumber number;
    if (DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, answer, storage::DeviceNumber::kSize, &returned,
                        nullptr) &&
        storage::DeviceNumber::Decode(answer, returned, &number)) {
        drive->deviceNumber = int(number.number);
        int spaceSensors = 0;
        // Windows does not list the volumes of a disk here, so each letter from c to y is opened
        // and its device number compared with the drive's. Letters that do not open are skipped.
        for (char letter = 'c'; letter <= 'y'; ++letter) {
            char name[16];
            snprintf(name, sizeof name, "\\\\.\\%c:", letter);
            HANDLE v = CreateFileA(name, kReadWrite, kShareReadWrite, nullptr, OPEN_EXISTING, 0, nullptr);
            if (v == INVALID_HANDLE_VALUE) continue;
            storage::DeviceNumber of;
            // Device numbers are unique just within a device type, so a CD drive could also be
            // number 0; that is why the type must be disk as well. The mounted test comes last,
            // when the volume is known to belong to this drive.
            if (DeviceIoControl(v, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, answer, storage::DeviceNumber::kSize,
                                &returned, nullptr) &&
                storage::DeviceNumber::Decode(answer, returned, &of) && of.deviceType == FILE_DEVICE_DISK &&
                int(of.number) == drive->deviceNumber &&
                DeviceIoControl(v, FSCTL_IS_VOLUME_MOUNTED, nullptr, 0, nullptr, 0, &returned, nullptr)) {
                // The volume is kept even if its space cannot be read; it then has no sensor and
                // its sizes are not set here.
                CVolume* volume = new CVolume;
                volume->letter = letter;
                char root[8];
                snprintf(root, sizeof root, "%c:\\", letter);
                DWORD perCluster = 0, perSector = 0, freeClusters = 0, totalClusters = 0;
                if (GetDiskFreeSpaceA(root, &perCluster, &perSector, &freeClusters, &totalClusters)) {
                    // Computed in double, since 32 bits overflow: 8 sectors of 512 bytes make a
                    // 4096-byte cluster, and 250,000,000 of them are 1,024,000,000,000 bytes.
                    const double cluster = double(perCluster) * double(perSector);
                    volume->totalBytes = cluster * double(totalClusters);
                    volume->freeBytes = cluster * double(freeClusters);
                    // Shows the used share in percent: with 1000 bytes in total and 250 free it
                    // reads 75. The channel counts the space sensors of this drive from 0.
                    auto* sensor = new CUtilizationSensor(spaceSensors++);
                    snprintf(sensor->name, sizeof sensor->name, "Space (%c:)", letter);
                    ZARVOSDK::GetInstance()->AddSensor(sensor);
                    // An empty or unreadable file system has no used share.
                    if (volume->totalBytes > 0)
                        sensor->SetValue(float(100.0 - volume->freeBytes * 100.0 / volume->totalBytes), 1);
                    drive->AddSensor(sensor);
                    volume->spaceSensor = sensor;
                }
                if (!drive->volumes) drive->volumes = new CTList<CVolume>;
                drive->volumes->Add(volume);
            }
            CloseHandle(v);
        }
    }
    storage::DiskGeometry g;
    // Runs even if the device number could not be read, so size and media type do not depend on
    // the volume search.
    if (DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, answer, sizeof answer, &returned, nullptr) &&
        storage::DiskGeometry::Decode(answer, returned, &g)) {
        // The first factor is a double, so the whole product is. 1024 cylinders * 255 * 63 * 512
        // bytes give 8032.5 MB, stored as 8032.
        const double mb = double(g.cylinders) * g.tracksPerCylinder * g.sectorsPerTrack * g.bytesPerSector / 1024 / 1024;
        // Only a size a 32-bit number holds; a larger or negative product
        // is not a size.
        if (mb >= 0 && mb <= 2147483647.0) drive->sizeMB = int(mb);
        // A media type that is neither of these two leaves removable as it was.
        if (g.mediaType == RemovableMedia) {
            drive->flags |= DRIVE_FLAG_REMOVABLE_MEDIA;
            drive->removable = 1;
        } else if (g.mediaType == FixedMedia) {
            drive->removable = 0;
        }
    }
    CloseHandle(h);
}

// Reads the health data over the same kind of path that identified the drive and hands it to the
// matching decoder. It returns 0 if the drive may not or cannot be opened; 1 means that it was
// opened, not that values were found.
int CStorageInterface::ReadSMART(CDrive* drive) {
    HANDLE h = INVALID_HANDLE_VALUE;
    if (!MayOpen(drive) || !OpenDrive(drive, &h)) return 0;
    BYTE data[512] = {};
    if (drive->busType == int(BusTypeUsb)) {
        if (SATPassThrough(h, drive->index, drive->identifyMethod, kAtaSmart, kSmartReadData, data, sizeof data))
            DecodeSMARTAttributes(data, nullptr, drive);
    } else if (drive->busType == int(BusTypeNvme)) {
        int ok = 0;
        // Uses the method that worked in Probe. A drive that no method identified falls to the
        // default and gets no health sensors.
        switch (drive->identifyMethod) {
        case IDENTIFY_NVME_PROTOCOL: ok = NVMeHealthByProtocol(h, data); break;
        case IDENTIFY_NVME_SECURITY: ok = NVMeHealthBySecurityProtocol(h, data) || NVMeHealthByMiniport(h, data); break;
        case IDENTIFY_NVME_SCSI_PORT: ok = NVMeHealthByScsiPort(h, data); break;
        default: break;
        }
        if (ok) DecodeNVMeHealth(data, drive);
    } else {
        // The same two steps as in Probe: the pass-through first, then the older control code,
        // which needs a complete answer.
        bool ok = ATAPassThrough(h, drive->index, kAtaSmart, kSmartReadData, data, sizeof data) != 0;
        if (!ok) {
            BYTE in[storage::SendCmdIn::kSize];
            storage::SendCmdIn c;
            c.bufferSize = 512;
            c.regs = storage::TaskFile{kSmartReadData, 1, 1, kSmartMid, kSmartHigh, DeviceHead(drive->index),
                                       BYTE(kAtaSmart), 0};
            c.driveNumber = BYTE(drive->index);
            c.Encode(in);
            BYTE out[storage::SendCmdOut::kIdentifySize] = {};
            DWORD got = 0;
            if (DeviceIoControl(h, SMART_RCV_DRIVE_DATA, in, sizeof in, out, sizeof out, &got, nullptr) &&
                got == storage::SendCmdOut::kIdentifySize) {
                memcpy(data, out + storage::SendCmdOut::kHeaderSize, sizeof data);
                ok = true;
            }
        }
        if (ok) DecodeSMARTAttributes(data, nullptr, drive);
    }
    CloseHandle(h);
    return 1;
}

namespace {

// The drive's sensor, created and registered with the root on first use.
template <class Sensor>
Sensor* DriveSensor(Sensor** field, int channel, const char* name) {
    // field points at the drive's own sensor member, so a second read updates the same sensor and
    // the root is given it just once.
    if (!*field) {
        *field = new Sensor(channel);
        snprintf((*field)->name, sizeof (*field)->name, "%s", name);
        ZARVOSDK::GetInstance()->AddSensor(*field);
    }
    return *field;
}

void SetReading(CSensor* sensor, int raw, float value) {
    sensor->raw = raw;
    sensor->SetValue(value, 1);
}

// Raw byte 0 of a temperature attribute: degrees, or tenths above 200.
void SetAttributeTemperature(CTemperatureSensor** field, int channel, const char* name, int raw0) {
    // A 0 counts as not reported and creates no sensor. Otherwise 35 reads as 35 degrees and 200
    // as 200, while 235 is taken as tenths and reads 23.5.
    if (raw0 == 0) return;
    SetReading(DriveSensor(field, channel, name), raw0, raw0 > 200 ? float(raw0 * 0.1) : float(raw0));
}

}  // namespace

// Copies the used slots of the SMART sector into the drive's table and turns the known attributes
// into sensors. The second parameter is not used, and the result is always 1.
int CStorageInterface::DecodeSMARTAttributes(const BYTE* data, const BYTE*, CDrive* drive) {
    // Slot 0 starts at byte 2, slot 1 at byte 14. Within a slot come the id, two flag bytes, the
    // current and worst values, the raw bytes from 5 and a last byte at 11.
    constexpr size_t kFirstSlot = 2, kSlotSize = 12;
    // Allocated once and reused. The count starts again at 0, so a repeated read overwrites the
    // entries instead of adding to them.
    if (!drive->attributes) drive->attributes = new stSMARTAttribute[kSMARTAttributeSlots]();
    drive->attributeCount = 0;
    for (int slot = 0; slot < kSMARTAttributeSlots; ++slot) {
        const BYTE* p = data + kFirstSlot + kSlotSize * size_t(slot);
        // Id 0 marks an empty slot. Used entries are stored without gaps, so a table position need
        // not equal the slot number.
        if (p[0] == 0) continue;
        stSMARTAttribute& a = drive->attributes[drive->attributeCount++];
        a.id = p[0];
        a.flags = storage::Get16(p + 1);
        a.current = p[3];
        a.worst = p[4];
        memcpy(a.raw, p + 5, sizeof a.raw);
        a.reserved = p[11];
        const uint32_t raw32 = storage::Get32(a.raw);
        switch (a.id) {
        case 1: drive->readErrorRateRaw = a.raw[0]; break;
        case 9: SetReading(DriveSensor(&drive->powerOnHours, 0, "Power-On-Hours"), int(raw32), float(raw32)); break;
        case 12: SetReading(DriveSensor(&drive->powerCycleCount, 1, "Power Cycle Count"), int(raw32), float(raw32)); break;
        // For temperatures just the first raw byte is used, as the bytes after it can hold other
        // values such as the lowest and highest reading.
        case 190: SetAttributeTemperature(&drive->airFlowTemperature, 2, "Air Flow", a.raw[0]); break;
        case 194: SetAttributeTemperature(&drive->assemblyTemperature, 0, "Assembly", a.raw[0]); break;
        default: break;
        }
    }
    return 1;
}

// Fills the same sensor members as the ATA attributes do, so readers of a drive need not know its
// bus. The log must hold at least 136 bytes, the end of the hours read here.
int CStorageInterface::DecodeNVMeHealth(const BYTE* log, CDrive* drive) {
    // Joins two 32-bit reads, the low half first.
    auto get64 = [&](size_t at) { return uint64_t(storage::Get32(log + at)) | uint64_t(storage::Get32(log + at + 4)) << 32; };
    // 310 kelvin give 37 degrees. A log without a temperature gives 0 - 273, and like any result
    // of 0 or below it sets no sensor.
    const int t = int(storage::Get16(log + 1)) - 273;  // composite temperature, kelvin
    if (t > 0) SetReading(DriveSensor(&drive->assemblyTemperature, 0, "Assembly"), t, float(t));
    // These counters are 16 bytes long in the log; the low 8 are read. A 0 creates no sensor.
    const uint64_t hours = get64(128), cycles = get64(112);
    if (hours != 0)
        SetReading(DriveSensor(&drive->powerOnHours, 0, "Power-On-Hours"), int(uint32_t(hours)),
                   float(double(int64_t(hours))));
    // raw keeps the low 32 bits of the counter, while the sensor value is converted from all 64.
    if (cycles != 0)
        SetReading(DriveSensor(&drive->powerCycleCount, 1, "Power Cycle Count"), int(uint32_t(cycles)),
                   float(double(int64_t(cycles))));
    return 1;
}
