/*
 * Turns SMBus reads and writes into requests and carries them out through the Host functions that
 * a controller subclass overrides. The public calls fill a CSMBusRequest through Run and pass it
 * to Execute; Process decodes such a request, prepares the controller, calls the Host function and
 * leaves the result in the request's value. CSPDPageSelect is separate bookkeeping for slaves 0x50
 * to 0x57: Plan tells which page must be selected before a command, and the other methods keep its
 * picture of the modules and their pages up to date.
 */
#include "sdk/bus/smbus_regspace.h"

#include "sdk/core/iospace.h"
#include "sdk/core/root.h"

CSMBusRegisterSpace::CSMBusRegisterSpace(CIOSpace* parent)
    : CRegisterSpace(parent, REGSPACE_SMBUS, ACCESS_MUTEX_SMBUS, 2000) {}

// Defaults for a controller without the transfer. Byte and word calls fail with 0; block calls
// give -1, which Process hands on in the request's value while itself answering 1.
int CSMBusRegisterSpace::HostReadByte(uint8_t, uint32_t, uint8_t*) { return 0; }
int CSMBusRegisterSpace::HostReadWord(uint8_t, uint32_t, uint8_t*, uint8_t*) { return 0; }
int CSMBusRegisterSpace::HostReadBlock(uint8_t, uint32_t, uint8_t*) { return -1; }
int CSMBusRegisterSpace::HostWriteByte(uint8_t, uint32_t, uint8_t) { return 0; }
int CSMBusRegisterSpace::HostWriteWord(uint8_t, uint32_t, uint8_t, uint8_t) { return 0; }
int CSMBusRegisterSpace::HostWriteBlock(uint8_t, uint32_t, const uint8_t*, int) { return -1; }

CKMDriver* CSMBusRegisterSpace::PortDriver() const {
    // Null sends the caller down its ordinary path through the parent, as the nForce HostReadByte
    // does.
    if (!parent || parent->GetKind() != IOSPACE_PORT) return nullptr;
    return ZARVOSDK::GetInstance()->GetDriver();
}

int CSMBusRegisterSpace::Process(CIORequest* request) {
    if (!request || request->GetKind() != REQUEST_KIND_SMBUS) return 0;
    auto* r = static_cast<CSMBusRequest*>(request);
    uint8_t slave = r->address;
    uint32_t command = static_cast<uint32_t>(r->index);
    switch (r->code) {
        case REQUEST_READ_BYTE: {
            Prepare();
            uint8_t b = 0;
            int ok = HostReadByte(slave, command, &b);
            // Only the low byte is replaced, and a failed read leaves the value as it was.
            if (ok) r->value = (r->value & ~0xFF) | b;
            return ok;
        }
        case REQUEST_WRITE_BYTE:
            Prepare();
            return HostWriteByte(slave, command, static_cast<uint8_t>(r->value));
        case REQUEST_READ_WORD: {
            Prepare();
            uint8_t lo = 0, hi = 0;
            int ok = HostReadWord(slave, command, &lo, &hi);
            // The low byte comes first on the bus: lo 0x34 and hi 0x12 give 0x1234 in the low 16
            // bits.
            if (ok) r->value = (r->value & ~0xFFFF) | (hi << 8) | lo;
            return ok;
        }
        case REQUEST_WRITE_WORD:
            Prepare();
            return HostWriteWord(slave, command, static_cast<uint8_t>(r->value), static_cast<uint8_t>(r->value >> 8));
        case REQUEST_READ_BYTES:
        case REQUEST_WRITE_BYTES: {
            Prepare();
            // The value carries the wanted count in and the number of successful bytes out. A null
            // buffer or a negative count transfers nothing and reports 0.
            int count = r->value, done = 0;
            if (!r->data) count = 0;
            for (int i = 0; i < count; ++i) {
                uint32_t c = command + static_cast<uint32_t>(i);
                // A failed byte does not end the loop. With four wanted and the second failing,
                // the result is 3 and the later bytes still sit at their own offsets, so a short
                // count does not mean a shorter prefix.
                if (r->code == REQUEST_READ_BYTES ? HostReadByte(slave, c, r->data + i)
                                                  : HostWriteByte(slave, c, r->data[i]))
                    ++done;
            }
            r->value = done;
            return 1;
        }
        case REQUEST_READ_BLOCK:
            if (!r->data) return 0;
            Prepare();
            // The answer is 1 even when the block transfer failed; the outcome has to be taken
            // from the value.
            r->value = HostReadBlock(slave, command, r->data);
            return 1;
        case REQUEST_WRITE_BLOCK:
            // The value is the block length here, and a bad one is refused before the controller
            // is prepared.
            if (!r->data || r->value < 0 || r->value > kSMBusBlockMax) return 0;
            Prepare();
            r->value = HostWriteBlock(slave, command, r->data, r->value);
            return 1;
        default:
            return 0;
    }
}

namespace {

int Run(CSMBusRegisterSpace* space, int code, uint8_t slave, uint32_t command, int value, uint8_t* data,
        CSMBusRequest* out) {
    out->code = code;
    out->address = slave;
    out->index = static_cast<int>(command);
    out->value = value;
    out->data = data;
    return space->Execute(out);
}

}  // namespace

int CSMBusRegisterSpace::ReadByte(uint8_t slave, uint32_t command, uint8_t* out) {
    CSMBusRequest r;
    // On failure the caller's byte is not touched; a null `out` merely tests whether the slave
    // answers.
    if (!Run(this, REQUEST_READ_BYTE, slave, command, 0, nullptr, &r)) return 0;
    if (out) *out = static_cast<uint8_t>(r.value);
    return 1;
}

int CSMBusRegisterSpace::ReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) {
    CSMBusRequest r;
    if (!Run(this, REQUEST_READ_WORD, slave, command, 0, nullptr, &r)) return 0;
    if (low) *low = static_cast<uint8_t>(r.value);
    if (high) *high = static_cast<uint8_t>(r.value >> 8);
    return 1;
}

int CSMBusRegisterSpace::ReadBytes(uint8_t slave, uint32_t firstCommand, uint8_t* buffer, int count) {
    CSMBusRequest r;
    if (!buffer || !Run(this, REQUEST_READ_BYTES, slave, firstCommand, count, buffer, &r)) return 0;
    return r.value;
}

int CSMBusRegisterSpace::ReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer) {
    CSMBusRequest r;
    // 0 when the request was not carried out, a null buffer included; otherwise whatever
    // HostReadBlock returned, which can be -1.
    if (!Run(this, REQUEST_READ_BLOCK, slave, command, 0, buffer, &r)) return 0;
    return r.value;
}

int CSMBusRegisterSpace::WriteByte(uint8_t slave, uint32_t command, uint8_t value) {
    CSMBusRequest r;
    return Run(this, REQUEST_WRITE_BYTE, slave, command, value, nullptr, &r);
}

// ---------------------------------------------------------------- SPD pages

namespace {

bool IsSPDSlave(uint8_t slave) { return slave >= 0x50 && slave <= 0x57; }

// SPD byte 2 of the memory types whose EEPROM has 512 bytes in two pages:
// DDR4, DDR4E, LPDDR3, LPDDR4, LPDDR4X. (DDR5 hubs page through a register
// of their own and never answer 0x36/0x37.)
bool PagingType(uint8_t type) { return type == 0x0C || type == 0x0E || type == 0x0F || type == 0x10 || type == 0x11; }

}  // namespace

// The low three bits map 0x50 to 0x57 onto slots 0 to 7. The range is tested first because another
// address, such as 0x18, would also land in slot 0.
bool CSPDPageSelect::NeedsIdentity(uint8_t slave) const {
    // On a bus known to carry paging EEPROMs there is no hub (DDR4 and DDR5
    // never share a bus), and the selected page could hide the EEPROM's
    // first bytes.
    return IsSPDSlave(slave) && !pages_ && kind_[slave & 7] == Kind::Unknown;
}

void CSPDPageSelect::Identify(uint8_t slave, bool ok, uint8_t low, uint8_t high) {
    // A slave that did not answer stays unknown and is asked again later.
    if (!IsSPDSlave(slave) || !ok) return;
    // Any other pair that was read counts as an EEPROM, and NeedsIdentity then stops asking about
    // that slave.
    kind_[slave & 7] = low == 0x51 && high == 0x18 ? Kind::Hub : Kind::Eeprom;
}

bool CSPDPageSelect::IsHub(uint8_t slave) const { return IsSPDSlave(slave) && kind_[slave & 7] == Kind::Hub; }

void CSPDPageSelect::HubSelected(uint8_t slave, int page) {
    if (IsSPDSlave(slave)) hubPage_[slave & 7] = page;
}

void CSPDPageSelect::Forget() {
    // -1 matches no page, so the next Plan asks for a selection again wherever paging applies.
    // What is known about the modules themselves, kind_ and pages_, is kept.
    page_ = -1;
    for (int& p : hubPage_) p = -1;
}

bool CSPDPageSelect::Plan(uint8_t slave, uint32_t command, int span, Step* step) {
    *step = Step();
    if (!IsSPDSlave(slave)) {
        if (command > 0xFF) return false;
        step->command = command;
        return true;
    }
    if (IsHub(slave)) {
        // The hub's memory, 128 bytes a page; a page ends the sequential
        // read (the hub's pointer wraps within it).
        if (command > 0x3FF || ((command & 0x7F) + static_cast<uint32_t>(span)) > 0x80) return false;
        // Command 0x185 is page 3 and is sent as 0x85. A span may end exactly at the page's edge:
        // offset 0x7E with span 2 passes the test above, span 3 does not. The step only requests
        // the page; HubSelected records it.
        int page = static_cast<int>(command >> 7);
        step->command = 0x80 | (command & 0x7F);
        if (hubPage_[slave & 7] != page) step->hubPage = page;
        return true;
    }
    if (command > 0x1FF) return false;
    int page = command > 0xFF ? 1 : 0;
    // Asking for the upper page says that the module pages.
    if (page == 1) pages_ = true;
    // Command 0x1A5 is sent as 0xA5 on page 1. Until pages_ is set no page step is requested;
    // afterwards going back to page 0 needs one too, as page_ is shared by all EEPROMs on the bus.
    step->command = command & 0xFF;
    if (pages_ && page != page_) step->eepromPage = page;
    return true;
}

void CSPDPageSelect::Observe(uint8_t slave, uint32_t reduced, int page, uint8_t value) {
    // Learns paging from ordinary reads: 0x0C at byte 2 of page 0 sets pages_. The same reduced
    // command on page 1 is a different byte and is ignored.
    if (IsSPDSlave(slave) && !IsHub(slave) && page == 0 && reduced == 2 && PagingType(value)) pages_ = true;
}
