// Storage I/O controls of the drive devices ("\\.\PhysicalDriveN",
// "\\.\SCSIn:") and the records they carry. Each record is a little-endian
// byte layout at the offsets of the 32-bit Windows program; the library
// builds its requests with these codecs and the layer reads them with the
// same ones, so both sides agree on every byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win32/types.h"
#include "platform/win32/handles.h"

#define IOCTL_STORAGE_QUERY_PROPERTY 0x002D1400u
#define IOCTL_ATA_PASS_THROUGH 0x0004D02Cu
#define IOCTL_SCSI_PASS_THROUGH 0x0004D004u
#define IOCTL_SCSI_MINIPORT 0x0004D008u
#define IOCTL_SCSI_GET_ADDRESS 0x00041018u
#define SMART_RCV_DRIVE_DATA 0x0007C088u
#define IOCTL_STORAGE_GET_DEVICE_NUMBER 0x002D1080u
#define IOCTL_DISK_GET_DRIVE_GEOMETRY 0x00070000u
#define FSCTL_IS_VOLUME_MOUNTED 0x00090028u

#define FILE_DEVICE_DISK 7u
#define RemovableMedia 11u
#define FixedMedia 12u

#define StorageDeviceProperty 0u
#define StorageAdapterProtocolSpecificProperty 49u
#define PropertyStandardQuery 0u

#define BusTypeUnknown 0u
#define BusTypeAta 3u
#define BusTypeUsb 7u
#define BusTypeSata 11u
#define BusTypeNvme 17u

#define ATA_FLAGS_DATA_IN 0x02u
#define ProtocolTypeNvme 3u
#define NVMeDataTypeIdentify 1u
#define NVMeDataTypeLogPage 2u

// Answers whether the drive is in its working power state (*on nonzero).
BOOL GetDevicePowerState(HANDLE device, BOOL* on);
// The size and free space of the volume whose root is `root` ("c:\\").
BOOL GetDiskFreeSpaceA(const char* root, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                       DWORD* totalClusters);

namespace storage {

inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
inline void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// STORAGE_PROPERTY_QUERY: u32 PropertyId at 0, u32 QueryType at 4.
struct PropertyQuery {
    static constexpr size_t kSize = 12;
    uint32_t propertyId = 0, queryType = 0;
    void Encode(uint8_t* p) const;
    static bool Decode(const uint8_t* p, size_t size, PropertyQuery* out);
};

// STORAGE_DEVICE_DESCRIPTOR: u32 Version 0, u32 Size 4, u8 DeviceType 8,
// u8 modifier 9, u8 RemovableMedia 10, u8 CommandQueueing 11, u32 offsets
// of the vendor (12), product (16), revision (20) and serial (24) texts,
// u32 BusType 28, u32 RawPropertiesLength 32; the texts follow from 36 on.
struct DeviceDescriptor {
    static constexpr size_t kHeaderSize = 36;
    uint32_t size = 0;
    uint8_t deviceType = 0, removable = 0;
    uint32_t vendorOffset = 0, productOffset = 0, revisionOffset = 0, serialOffset = 0;
    uint32_t busType = 0;
    // Writes the header and the nonempty texts (each terminated) into
    // [p, p + capacity); answers the bytes written (the answer's length).
    // Size is the full record's length even when capacity cuts it short.
    static size_t Encode(uint8_t* p, size_t capacity, uint32_t busType, bool removable, const std::string& vendor,
                         const std::string& product, const std::string& revision, const std::string& serial);
    // Reads the header of an answer of `returned` bytes; false when the
    // header itself is incomplete.
    static bool Decode(const uint8_t* p, size_t returned, DeviceDescriptor* out);
    // The text at `offset` of an answer of `returned` bytes: bounded by
    // what came back, never by the record's own Size, and empty when the
    // offset is 0 or lies outside the answer.
    static std::string Text(const uint8_t* p, size_t returned, uint32_t offset);
};

// The eight task-file registers of an ATA command (IDEREGS order).
struct TaskFile {
    uint8_t feature = 0, count = 0, lbaLow = 0, lbaMid = 0, lbaHigh = 0, device = 0, command = 0, reserved = 0;
    void Encode(uint8_t* p) const;
    static TaskFile Decode(const uint8_t* p);
    bool operator==(const TaskFile& o) const;
};

// ATA_PASS_THROUGH_EX (40 bytes; the data follow at DataBufferOffset):
// u16 Length 0, u16 AtaFlags 2, u8 PathId 4, TargetId 5, Lun 6, u32
// DataTransferLength 8, u32 TimeOutValue 12, u32 DataBufferOffset 20,
// PreviousTaskFile 24, CurrentTaskFile 32.
struct AtaPassThrough {
    static constexpr size_t kSize = 40;
    static constexpr size_t kDataOffset = 44;  // the library's buffer layout
    uint16_t length = kSize, flags = 0;
    uint32_t dataLength = 0, timeout = 0, dataOffset = 0;
    TaskFile previous, current;
    void Encode(uint8_t* p) const;
    static bool Decode(const uint8_t* p, size_t size, AtaPassThrough* out);
};

// SENDCMDINPARAMS (the legacy SMART request): u32 cBufferSize 0, IDEREGS 4,
// u8 bDriveNumber 12; 32 bytes before the (unused) input buffer.
struct SendCmdIn {
    static constexpr size_t kSize = 32;
    uint32_t bufferSize = 0;
    TaskFile regs;
    uint8_t driveNumber = 0;
    void Encode(uint8_t* p) const;
    static bool Decode(const uint8_t* p, size_t size, SendCmdIn* out);
};

// SENDCMDOUTPARAMS: u32 cBufferSize 0, DRIVERSTATUS 4 (u8 bDriverError,
// u8 bIDEError), data from 16; the identify answer is 16 + 512 = 528 bytes.
struct SendCmdOut {
    static constexpr size_t kHeaderSize = 16;
    static constexpr size_t kIdentifySize = kHeaderSize + 512;
    uint32_t bufferSize = 0;
    uint8_t driverError = 0, ideError = 0;
    void Encode(uint8_t* p) const;
};

// SCSI_PASS_THROUGH (44 bytes): u16 Length 0, u8 ScsiStatus 2, PathId 3,
// TargetId 4, Lun 5, CdbLength 6, SenseInfoLength 7, DataIn 8, u32
// DataTransferLength 12, u32 TimeOutValue 16, u32 DataBufferOffset 20, u32
// SenseInfoOffset 24, Cdb[16] 28.
struct ScsiPassThrough {
    static constexpr size_t kSize = 44;
    uint16_t length = kSize;
    uint8_t scsiStatus = 0, cdbLength = 0, senseLength = 0, dataIn = 0;
    uint32_t dataLength = 0, timeout = 0, dataOffset = 0, senseOffset = 0;
    uint8_t cdb[16] = {};
    void Encode(uint8_t* p) const;
    static bool Decode(const uint8_t* p, size_t size, ScsiPassThrough* out);
};

// The protocol-specific property query: PropertyId 0, QueryType 4, then
// STORAGE_PROTOCOL_SPECIFIC_DATA from 8: ProtocolType 8, DataType 12,
// RequestValue 16, RequestSubValue 20, ProtocolDataOffset 24 (from byte 8),
// ProtocolDataLength 28, FixedProtocolReturnData 32, three more sub-values
// 36-47; the data follow at 8 + ProtocolDataOffset (48).
struct ProtocolQuery {
    static constexpr size_t kHeaderSize = 48;
    static constexpr size_t kSpecificBase = 8;
    uint32_t propertyId = StorageAdapterProtocolSpecificProperty, queryType = 0;
    uint32_t protocolType = 0, dataType = 0, requestValue = 0, requestSubValue = 0;
    uint32_t dataOffset = 0, dataLength = 0, fixedReturn = 0;
    void Encode(uint8_t* p) const;
    static bool Decode(const uint8_t* p, size_t size, ProtocolQuery* out);
};

// STORAGE_DEVICE_NUMBER: u32 DeviceType 0, u32 DeviceNumber 4, u32
// PartitionNumber 8.
struct DeviceNumber {
    static constexpr size_t kSize = 12;
    uint32_t deviceType = 0, number = 0, partition = 0;
    void Encode(uint8_t* p) const;
    static bool Decode(const uint8_t* p, size_t size, DeviceNumber* out);
};

// DISK_GEOMETRY: i64 Cylinders 0, u32 MediaType 8, u32 TracksPerCylinder
// 12, u32 SectorsPerTrack 16, u32 BytesPerSector 20.
struct DiskGeometry {
    static constexpr size_t kSize = 24;
    int64_t cylinders = 0;
    uint32_t mediaType = 0, tracksPerCylinder = 0, sectorsPerTrack = 0, bytesPerSector = 0;
    void Encode(uint8_t* p) const;
    static bool Decode(const uint8_t* p, size_t size, DiskGeometry* out);
};

// SCSI_ADDRESS: u32 Length 0, u8 PortNumber 4, PathId 5, TargetId 6, Lun 7.
struct ScsiAddress {
    static constexpr size_t kSize = 8;
    uint8_t port = 0, path = 0, target = 0, lun = 0;
    void Encode(uint8_t* p) const;
    static bool Decode(const uint8_t* p, size_t size, ScsiAddress* out);
};

// The "NvmeMini" miniport pass-through: SRB_IO_CONTROL (u32 HeaderLength 0,
// Signature[8] 4, u32 Timeout 12, u32 ControlCode 16, u32 ReturnCode 20,
// u32 Length 24), six vendor dwords 28, sixteen command dwords 52, four
// completion dwords 116, u32 Direction 132, QueueId 136, DataBufferLen 140,
// MetaDataLen 144, ReturnBufferLen 148; the data from 152.
struct NvmeMini {
    static constexpr size_t kHeaderSize = 152;
    static constexpr uint32_t kControlCode = 0xE0002000u;
    uint32_t headerLength = 28, timeout = 0, controlCode = 0, returnCode = 0, length = 0;
    char signature[8] = {};
    uint32_t command[16] = {};
    uint32_t completion[4] = {};
    uint32_t direction = 0, queueId = 0, dataLength = 0, metaDataLength = 0, returnLength = 0;
    void Encode(uint8_t* p) const;
    static bool Decode(const uint8_t* p, size_t size, NvmeMini* out);
    bool SignatureIs(const char* text) const;
};

}  // namespace storage
