// Storage records as little-endian byte layouts.
#include "platform/win32/storage.h"

#include <algorithm>
#include <cstring>

namespace storage {

// Translates drive control requests and answers between plain structs and the bytes in a caller's
// buffer, one field at a time at fixed offsets, so neither host byte order nor struct padding
// reaches the buffer. Encoders take no size, except the device descriptor's, so the caller must
// supply room for the whole record or header. Decoders that take a length return false for a null
// or short buffer before touching the output, and otherwise copy values without judging them.
// Records that embed ATA registers pass those eight bytes to TaskFile. An offset changed in one
// direction must change in the other too.
void PropertyQuery::Encode(uint8_t* p) const {
    memset(p, 0, kSize);
    Put32(p, propertyId);
    Put32(p + 4, queryType);
}

bool PropertyQuery::Decode(const uint8_t* p, size_t size, PropertyQuery* out) {
    // Eight bytes cover both fields, so a query without the last four of its kSize bytes is still
    // accepted.
    if (!p || size < 8) return false;
    out->propertyId = Get32(p);
    out->queryType = Get32(p + 4);
    return true;
}

// The record is built whole in a local buffer and only then cut to capacity, so offsets and Size
// do not depend on the caller's room. With vendor "ATA" and product "DISK", the texts start at 40
// and 44 and Size is 49; a capacity of 44 returns 44 bytes that still say 49.
size_t DeviceDescriptor::Encode(uint8_t* p, size_t capacity, uint32_t busType, bool removable,
                                const std::string& vendor, const std::string& product, const std::string& revision,
                                const std::string& serial) {
    uint8_t record[1024] = {};
    size_t at = kHeaderSize + 4;  // RawDeviceProperties[1], rounded to a dword
    uint32_t offsets[4] = {};
    const std::string* texts[4] = {&vendor, &product, &revision, &serial};
    for (int i = 0; i < 4; ++i) {
        // An empty text keeps offset 0, which Text reads as absent, and takes no space.
        if (texts[i]->empty()) continue;
        size_t n = std::min(texts[i]->size(), sizeof record - at - 1);
        if (n == 0) break;
        offsets[i] = uint32_t(at);
        memcpy(record + at, texts[i]->data(), n);
        // The extra byte is the terminator, already zero from the buffer's initialisation.
        at += n + 1;
    }
    Put32(record, 40);  // Version: the header's size
    Put32(record + 4, uint32_t(at));
    record[10] = removable ? 1 : 0;
    for (int i = 0; i < 4; ++i) Put32(record + 12 + 4 * i, offsets[i]);
    Put32(record + 28, busType);
    size_t n = std::min(at, capacity);
    memcpy(p, record, n);
    return n;
}

bool DeviceDescriptor::Decode(const uint8_t* p, size_t returned, DeviceDescriptor* out) {
    // The last field read, the bus type, ends at byte 32; the raw properties length after it is
    // not needed.
    if (!p || returned < 32) return false;
    out->size = Get32(p + 4);
    out->deviceType = p[8];
    out->removable = p[10];
    out->vendorOffset = Get32(p + 12);
    out->productOffset = Get32(p + 16);
    out->revisionOffset = Get32(p + 20);
    out->serialOffset = Get32(p + 24);
    out->busType = Get32(p + 28);
    return true;
}

// A text cut off before its terminator yields the bytes that arrived: "DISK" at offset 44 in an
// answer of 47 bytes gives "DIS".
std::string DeviceDescriptor::Text(const uint8_t* p, size_t returned, uint32_t offset) {
    if (!p || offset == 0 || offset >= returned) return std::string();
    const uint8_t* begin = p + offset;
    const uint8_t* end = static_cast<const uint8_t*>(memchr(begin, 0, returned - offset));
    return std::string(reinterpret_cast<const char*>(begin), end ? size_t(end - begin) : returned - offset);
}

void TaskFile::Encode(uint8_t* p) const {
    // This list fixes the byte order on the wire, independent of how the members are declared.
    const uint8_t r[8] = {feature, count, lbaLow, lbaMid, lbaHigh, device, command, reserved};
    memcpy(p, r, 8);
}

// Takes no length: the caller must have checked that eight bytes are readable at p.
TaskFile TaskFile::Decode(const uint8_t* p) {
    TaskFile t;
    t.feature = p[0];
    t.count = p[1];
    t.lbaLow = p[2];
    t.lbaMid = p[3];
    t.lbaHigh = p[4];
    t.device = p[5];
    t.command = p[6];
    t.reserved = p[7];
    return t;
}

bool TaskFile::operator==(const TaskFile& o) const {
    return feature == o.feature && count == o.count && lbaLow == o.lbaLow && lbaMid == o.lbaMid &&
           lbaHigh == o.lbaHigh && device == o.device && command == o.command && reserved == o.reserved;
}

void AtaPassThrough::Encode(uint8_t* p) const {
    // Clearing first leaves the address bytes 4 to 6 and the gap at 16 to 19 zero, as no field
    // here fills them.
    memset(p, 0, kSize);
    Put16(p, length);
    Put16(p + 2, flags);
    Put32(p + 8, dataLength);
    Put32(p + 12, timeout);
    Put32(p + 20, dataOffset);
    previous.Encode(p + 24);
    current.Encode(p + 32);
}

bool AtaPassThrough::Decode(const uint8_t* p, size_t size, AtaPassThrough* out) {
    if (!p || size < kSize) return false;
    out->length = Get16(p);
    out->flags = Get16(p + 2);
    out->dataLength = Get32(p + 8);
    out->timeout = Get32(p + 12);
    out->dataOffset = Get32(p + 20);
    out->previous = TaskFile::Decode(p + 24);
    out->current = TaskFile::Decode(p + 32);
    return true;
}

void SendCmdIn::Encode(uint8_t* p) const {
    memset(p, 0, kSize);
    Put32(p, bufferSize);
    regs.Encode(p + 4);
    p[12] = driveNumber;
}

bool SendCmdIn::Decode(const uint8_t* p, size_t size, SendCmdIn* out) {
    // The drive number at byte 12 is the last field read, so 13 bytes are enough and the rest of
    // the 32 may be absent.
    if (!p || size < 13) return false;
    out->bufferSize = Get32(p);
    out->regs = TaskFile::Decode(p + 4);
    out->driveNumber = p[12];
    return true;
}

void SendCmdOut::Encode(uint8_t* p) const {
    // Only the 16 header bytes are cleared, so data already placed behind them survives.
    memset(p, 0, kHeaderSize);
    Put32(p, bufferSize);
    p[4] = driverError;
    p[5] = ideError;
}

void ScsiPassThrough::Encode(uint8_t* p) const {
    memset(p, 0, kSize);
    Put16(p, length);
    p[2] = scsiStatus;
    p[6] = cdbLength;
    p[7] = senseLength;
    p[8] = dataIn;
    Put32(p + 12, dataLength);
    Put32(p + 16, timeout);
    Put32(p + 20, dataOffset);
    Put32(p + 24, senseOffset);
    // All 16 command bytes are copied whatever cdbLength says.
    memcpy(p + 28, cdb, 16);
}

bool ScsiPassThrough::Decode(const uint8_t* p, size_t size, ScsiPassThrough* out) {
    if (!p || size < kSize) return false;
    out->length = Get16(p);
    out->scsiStatus = p[2];
    out->cdbLength = p[6];
    out->senseLength = p[7];
    out->dataIn = p[8];
    out->dataLength = Get32(p + 12);
    out->timeout = Get32(p + 16);
    out->dataOffset = Get32(p + 20);
    out->senseOffset = Get32(p + 24);
    memcpy(out->cdb, p + 28, 16);
    return true;
}

void ProtocolQuery::Encode(uint8_t* p) const {
    memset(p, 0, kHeaderSize);
    // Position in this list is the layout: entry i lands at byte 4 * i, so dataOffset, entry 6,
    // goes to 24. The nine entries end at 36, and the sub-values up to 48 stay zero.
    const uint32_t v[] = {propertyId, queryType,  protocolType, dataType,   requestValue,
                          requestSubValue, dataOffset, dataLength,   fixedReturn};
    for (size_t i = 0; i < sizeof v / sizeof v[0]; ++i) Put32(p + 4 * i, v[i]);
}

bool ProtocolQuery::Decode(const uint8_t* p, size_t size, ProtocolQuery* out) {
    if (!p || size < kHeaderSize) return false;
    // Must keep the same order as the list in Encode, since the index alone decides which field
    // receives which dword.
    uint32_t* v[] = {&out->propertyId,      &out->queryType,  &out->protocolType, &out->dataType, &out->requestValue,
                     &out->requestSubValue, &out->dataOffset, &out->dataLength,   &out->fixedReturn};
    for (size_t i = 0; i < sizeof v / sizeof v[0]; ++i) *v[i] = Get32(p + 4 * i);
    return true;
}

// The three dwords fill all 12 bytes, so no clearing is needed.
void DeviceNumber::Encode(uint8_t* p) const {
    Put32(p, deviceType);
    Put32(p + 4, number);
    Put32(p + 8, partition);
}

bool DeviceNumber::Decode(const uint8_t* p, size_t size, DeviceNumber* out) {
    if (!p || size < kSize) return false;
    out->deviceType = Get32(p);
    out->number = Get32(p + 4);
    out->partition = Get32(p + 8);
    return true;
}

void DiskGeometry::Encode(uint8_t* p) const {
    // The low half goes first; 0x100000002 cylinders become 2 here and 1 in the next dword. Going
    // through unsigned keeps the bit pattern of a negative count.
    Put32(p, uint32_t(uint64_t(cylinders)));
    Put32(p + 4, uint32_t(uint64_t(cylinders) >> 32));
    Put32(p + 8, mediaType);
    Put32(p + 12, tracksPerCylinder);
    Put32(p + 16, sectorsPerTrack);
    Put32(p + 20, bytesPerSector);
}

bool DiskGeometry::Decode(const uint8_t* p, size_t size, DiskGeometry* out) {
    if (!p || size < kSize) return false;
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    out->cylinders = int64_t(uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32);
    out->mediaType = Get32(p + 8);
    out->tracksPerCylinder = Get32(p + 12);
    out->sectorsPerTrack = Get32(p + 16);
    out->bytesPerSector = Get32(p + 20);
    return true;
}

void ScsiAddress::Encode(uint8_t* p) const {
    // The length field is written as a constant and Decode does not read it back.
    Put32(p, kSize);
    p[4] = port;
    p[5] = path;
    p[6] = target;
    p[7] = lun;
}

bool ScsiAddress::Decode(const uint8_t* p, size_t size, ScsiAddress* out) {
    if (!p || size < kSize) return false;
    out->port = p[4];
    out->path = p[5];
    out->target = p[6];
    out->lun = p[7];
    return true;
}

void NvmeMini::Encode(uint8_t* p) const {
    // The six vendor dwords at 28 to 51 have no member, so this clearing is what sets them to
    // zero.
    memset(p, 0, kHeaderSize);
    Put32(p, headerLength);
    memcpy(p + 4, signature, 8);
    Put32(p + 12, timeout);
    Put32(p + 16, controlCode);
    Put32(p + 20, returnCode);
    Put32(p + 24, length);
    // Sixteen dwords from 52 end at 116, exactly where the four completion dwords begin; those end
    // at 132, the direction's offset.
    for (int i = 0; i < 16; ++i) Put32(p + 52 + 4 * i, command[i]);
    for (int i = 0; i < 4; ++i) Put32(p + 116 + 4 * i, completion[i]);
    Put32(p + 132, direction);
    Put32(p + 136, queueId);
    Put32(p + 140, dataLength);
    Put32(p + 144, metaDataLength);
    Put32(p + 148, returnLength);
}

bool NvmeMini::Decode(const uint8_t* p, size_t size, NvmeMini* out) {
    if (!p || size < kHeaderSize) return false;
    out->headerLength = Get32(p);
    // The signature is eight raw bytes and may have no terminator, so it must not be handled as a
    // C string without a bound.
    memcpy(out->signature, p + 4, 8);
    out->timeout = Get32(p + 12);
    out->controlCode = Get32(p + 16);
    out->returnCode = Get32(p + 20);
    out->length = Get32(p + 24);
    for (int i = 0; i < 16; ++i) out->command[i] = Get32(p + 52 + 4 * i);
    for (int i = 0; i < 4; ++i) out->completion[i] = Get32(p + 116 + 4 * i);
    out->direction = Get32(p + 132);
    out->queueId = Get32(p + 136);
    out->dataLength = Get32(p + 140);
    out->metaDataLength = Get32(p + 144);
    out->returnLength = Get32(p + 148);
    return true;
}

// The bound of 8 lets a signature that fills the whole array match. A shorter text matches only if
// the signature has a zero byte where the text ends.
bool NvmeMini::SignatureIs(const char* text) const { return strncmp(signature, text, 8) == 0; }

}  // namespace storage
