// Register-accurate models of the SMBus host controllers. A transaction
// makes progress per access: after the start the controller reads busy
// once and then completes; a block transfer without the 32-byte buffer
// hands over one byte per byte-done acknowledgement. A slave that hangs
// keeps the controller busy until the transfer is killed.
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/machine/sim/smbus.h"

namespace machine::sim {
namespace {

// ---------------------------------------------------------------- ICH

class IchHost : public SmbusHostChip {
public:
    // The shared_ptr is moved into the base class, which keeps the bus alive for as long as this
    // chip exists; other holders of the same pointer see the same slaves.
    IchHost(uint16_t base, std::shared_ptr<SmbusBus> bus) : SmbusHostChip(std::move(bus)), base_(base) {}

    // The sum is computed as int, so a base near 0xFFFF does not wrap round to low ports. ReadByte
    // and WriteByte rely on this range when they subtract base_.
    bool Claims(uint16_t port) const override { return port >= base_ && port < base_ + 0x20; }
    uint8_t Status() const override { return status_; }
    // 0x5C covers bits 2, 3, 4 and 6, so device error, failed and a semaphore still held count as
    // unclean. Busy, done and byte done do not: a status of 0x42 is unclean through 0x40 alone,
    // and 0x02 passes.
    bool Clean() const override { return !(status_ & 0x5C); }

    // Reads have side effects here: status takes the semaphore and moves a started transaction on,
    // control rewinds the buffer, and block data advances it. Status() is the way to look without
    // disturbing anything.
    uint8_t ReadByte(uint16_t port) override {
        switch (port - base_) {
            case kStatus: {
                // The value is copied before the semaphore and completion change status_, so the
                // reader sees the state before its own read. After a start, one read returns busy
                // and the next returns done or an error.
                uint8_t v = status_;
                // The semaphore: a read that finds it free takes it.
                status_ |= kInUse;
                // The count is zero when nothing runs, when a slave hangs and while a block is
                // stepped byte by byte, so status reads complete nothing in those cases.
                if (pendingReads_ > 0 && --pendingReads_ == 0) Complete();
                return v;
            }
            case kControl:
                index_ = 0;  // reading the control register rewinds the block buffer
                return static_cast<uint8_t>(control_ & ~kStart);
            case kCommand: return command_;
            case kAddress: return address_;
            case kData0: return data0_;
            case kData1: return data1_;
            case kBlockData:
                // The index wraps after 32 bytes, so a 33rd read returns byte 0 again. Reads and
                // writes share index_, so a host that switches between them has to rewind through
                // the control register.
                if (aux_ & kBuffer) return buffer_[index_++ % 32];
                return blockByte_;
            case kAux: return aux_;
            default: return 0;
        }
    }

    // Command, address and data must be in place before the control write that carries the start
    // bit, because Start runs the bus transfer at once from whatever the registers hold.
    void WriteByte(uint16_t port, uint8_t v) override {
        switch (port - base_) {
            case kStatus: {
                // Bit 0 is masked out, so the host cannot clear busy by writing ones. The bits
                // really cleared are noted before status_ changes: with status 0xC1, writing 0x80
                // gives cleared 0x80 and leaves 0x41.
                uint8_t cleared = v & 0xFE & status_;
                status_ &= static_cast<uint8_t>(~(v & 0xFE));
                // Only an acknowledgement of a byte done that was actually set moves the block on.
                // NextByte runs after the clearing, so the byte done it may raise for the next
                // byte survives this write.
                if ((cleared & kByteDone) && stepping_) NextByte();
                break;
            }
            case kControl:
                // Kill is tested before busy, since a transaction held by a hanging slave can be
                // ended in no other way. The control value written with it is not stored.
                if (v & kKill) {
                    Kill();
                } else if (status_ & kBusy) {
                    control_ = static_cast<uint8_t>((control_ & ~kLast) | (v & kLast));  // the last-byte flag only
                } else {
                    // The start bit is not kept in control_, so it acts once per write and never
                    // reads back as set.
                    control_ = static_cast<uint8_t>(v & ~kStart);
                    if (v & kStart) Start();
                }
                break;
            case kCommand: command_ = v; break;
            case kAddress: address_ = v; break;
            case kData0: data0_ = v; break;
            case kData1: data1_ = v; break;
            case kBlockData:
                // With the buffer on, bytes land at index_, and a block write later sends from
                // buffer_[0]. The host therefore has to read the control register first, or its
                // bytes go in at the old position.
                if (aux_ & kBuffer)
                    buffer_[index_++ % 32] = v;
                else
                    blockByte_ = v;
                break;
            case kAux: aux_ = v & 0x03; break;
            default: break;
        }
    }

private:
    enum : int { kStatus = 0, kControl = 2, kCommand = 3, kAddress = 4, kData0 = 5, kData1 = 6, kBlockData = 7, kAux = 0x0D };
    static constexpr uint8_t kBusy = 0x01, kDone = 0x02, kDeviceError = 0x04, kFailed = 0x10, kInUse = 0x40,
                             kByteDone = 0x80;
    static constexpr uint8_t kKill = 0x02, kLast = 0x20, kStart = 0x40, kBuffer = 0x02;

    // The protocol sits in bits 2 to 4. Writing 0x48 starts a byte data transaction: control_
    // keeps 0x08, and 0x08 >> 2 gives 2.
    int Protocol() const { return (control_ >> 2) & 7; }
    uint8_t Slave() const { return address_ >> 1; }
    bool Reading() const { return address_ & 1; }

    // Runs the whole bus transfer now and delays only its visible end: data registers already hold
    // the answer while status still shows busy. outcome_ carries the result to Complete, which the
    // next status read calls through pendingReads_.
    void Start() {
        status_ |= kBusy;
        pendingReads_ = 1;
        outcome_ = BusResult::Ack;
        switch (Protocol()) {
            case 0:  // quick
                outcome_ = Transfer({}, 0);
                break;
            case 1:  // byte
                // A byte write sends the command register as its single byte; data 0 takes part
                // only in the answer of a byte read.
                outcome_ = Reading() ? Transfer({}, 1) : Transfer({command_}, 0);
                if (outcome_ == BusResult::Ack && Reading()) data0_ = in_[0];
                break;
            case 2:  // byte data
                outcome_ = Reading() ? Transfer({command_}, 1) : Transfer({command_, data0_}, 0);
                if (outcome_ == BusResult::Ack && Reading()) data0_ = in_[0];
                break;
            case 3:  // word data
                outcome_ = Reading() ? Transfer({command_}, 2) : Transfer({command_, data0_, data1_}, 0);
                // Indexing in_ relies on an acknowledged transfer having delivered the two bytes
                // asked for, so the data registers keep their old values on any other outcome.
                if (outcome_ == BusResult::Ack && Reading()) {
                    data0_ = in_[0];
                    data1_ = in_[1];
                }
                break;
            case 5:  // block
                StartBlock();
                break;
            default:
                // A protocol without a model puts nothing on the bus and ends as a device error
                // after the usual busy read.
                outcome_ = BusResult::Nack;
                break;
        }
        if (outcome_ == BusResult::Hang) pendingReads_ = 0;  // busy until killed
    }

    // A transfer of the bytes given to the addressed slave, its answer in
    // in_; the buffers stay from one transfer to the next, so that the byte
    // transfers of a scan allocate nothing.
    BusResult Transfer(std::initializer_list<uint8_t> bytes, int readCount) {
        out_.assign(bytes);
        in_.clear();
        return bus_->Transfer(Slave(), out_, readCount, &in_);
    }

    // Three ways out of here: the transfer is finished and Start's single busy read completes it;
    // it failed, with the reason in outcome_; or stepping_ is set and the host's byte-done
    // acknowledgements drive the rest through NextByte.
    void StartBlock() {
        SmbusBus& bus = *bus_;
        std::vector<uint8_t> in;
        if (Reading()) {
            outcome_ = bus.ReadBlock(Slave(), command_, &in);
            if (outcome_ != BusResult::Ack) return;
            // Data 0 holds the count as the slave sent it; no more than 32
            // bytes are taken.
            data0_ = static_cast<uint8_t>(in.size());
            // A slave count of 40 stays 40 in data0_ while the bytes shrink to 32, which also
            // keeps the memcpy below inside buffer_.
            if (in.size() > 32) in.resize(32);
            if (aux_ & kBuffer) {
                // Clearing first means a shorter block leaves no bytes of an earlier one behind:
                // after 5 bytes, positions 5 to 31 read as zero.
                std::memset(buffer_, 0, sizeof buffer_);
                std::memcpy(buffer_, in.data(), in.size());
                index_ = 0;
                return;
            }
            // Byte by byte: one byte per byte-done, the controller stays busy.
            pending_.assign(in.begin(), in.end());
            handed_ = 0;
            // An empty block has no byte to hand over, so no byte done is raised and pendingReads_
            // stays 1: the next status read completes the transaction like a simple one.
            if (pending_.empty()) return;
            stepping_ = true;
            // Status polls must not complete the transaction while bytes remain, so the end is
            // left to NextByte.
            pendingReads_ = 0;
            blockByte_ = pending_[0];
            status_ |= kByteDone;
            return;
        }
        int count = data0_ > 32 ? 32 : data0_;
        // With the buffer, or with at most one byte, everything to be sent is already here, so the
        // transfer runs at once. A count of 0 sends just the command and a zero count.
        if (aux_ & kBuffer || count <= 1) {
            std::vector<uint8_t> out{command_, static_cast<uint8_t>(count)};
            for (int i = 0; i < count; ++i) out.push_back((aux_ & kBuffer) ? buffer_[i] : blockByte_);
            outcome_ = bus.Transfer(Slave(), out, 0, &in);
            return;
        }
        // Byte by byte: the bytes are collected as the host hands them over;
        // the wire transfer runs when the last has come.
        pending_.assign(1, blockByte_);
        // The byte already in blockByte_ was taken as the first of the block. Raising byte done
        // asks the host for the second, and an error on the wire can show only after the last.
        stepping_ = true;
        pendingReads_ = 0;
        status_ |= kByteDone;
    }

    // Called once per acknowledged byte done. The direction is read from address_ again each time,
    // so the host must leave the address register alone until the block ends.
    void NextByte() {
        if (Reading()) {
            // Byte 0 was handed over at the start, so a block of three bytes takes three
            // acknowledgements: two bring bytes 1 and 2, the third finds handed_ at 3 and
            // completes.
            if (++handed_ < pending_.size()) {
                blockByte_ = pending_[handed_];
                status_ |= kByteDone;
                return;
            }
        } else {
            pending_.push_back(blockByte_);
            // With a count of 3, the start took the first byte and two acknowledgements add the
            // others; the second then sends command, 3 and the three bytes in one transfer.
            // Changing data 0 midway would change where the block ends.
            if (pending_.size() < data0_) {
                status_ |= kByteDone;
                return;
            }
            std::vector<uint8_t> out, in;
            out.reserve(pending_.size() + 2);
            out.push_back(command_);
            out.push_back(data0_);
            for (uint8_t b : pending_) out.push_back(b);
            outcome_ = bus_->Transfer(Slave(), out, 0, &in);
        }
        // Stepping ends before completion, so a late byte-done acknowledgement cannot enter
        // NextByte again. Complete is called directly, and the next status read shows the result
        // with no further busy read.
        stepping_ = false;
        Complete();
    }

    // Busy goes and one outcome bit comes; the semaphore is untouched, so the host still has to
    // release it by writing 0x40 to status.
    void Complete() {
        status_ = static_cast<uint8_t>(status_ & ~kBusy);
        status_ |= outcome_ == BusResult::Ack ? kDone : kDeviceError;
    }

    // Drops both ways a transaction can go on, the pending status read and the byte stepping. The
    // failed bit is set only if something was running, so a kill on an idle controller leaves
    // status as it was.
    void Kill() {
        stepping_ = false;
        pendingReads_ = 0;
        if (status_ & kBusy) status_ = static_cast<uint8_t>((status_ & ~kBusy) | kFailed);
    }

    uint16_t base_;
    uint8_t status_ = 0, control_ = 0, command_ = 0, address_ = 0, data0_ = 0, data1_ = 0, aux_ = 0;
    uint8_t buffer_[32] = {};
    unsigned index_ = 0;
    uint8_t blockByte_ = 0;
    // Status reads left until the transaction completes: 1 after an ordinary start, 0 when idle,
    // hung or stepping.
    int pendingReads_ = 0;
    BusResult outcome_ = BusResult::Ack;
    bool stepping_ = false;
    // The block being stepped: bytes still to be handed out on a read, bytes collected so far on a
    // write.
    std::vector<uint8_t> pending_;
    size_t handed_ = 0;
    std::vector<uint8_t> out_, in_;
};

// ---------------------------------------------------------------- nForce

class NvidiaHost : public SmbusHostChip {
public:
    NvidiaHost(uint16_t base, std::shared_ptr<SmbusBus> bus) : SmbusHostChip(std::move(bus)), base_(base) {}

    bool Claims(uint16_t port) const override { return port >= base_ && port < base_ + 0x40; }
    uint8_t Status() const override { return status_; }
    // The outcome bits describe the last transfer and go with the next one.
    bool Clean() const override { return pendingReads_ == 0; }

    // Reading status returns the old value and then swaps in result_, so the host sees 0 once
    // before 0x80 or 0x90.
    uint8_t ReadByte(uint16_t port) override {
        switch (port - base_) {
            case 0: return protocol_;
            case 1: {
                uint8_t v = status_;
                if (pendingReads_ > 0 && --pendingReads_ == 0) status_ = result_;
                return v;
            }
            case 2: return address_;
            case 3: return command_;
            case 4: return data_[0];
            case 5: return data_[1];
            default: return 0;
        }
    }

    void WriteByte(uint16_t port, uint8_t v) override {
        switch (port - base_) {
            case 0:
                // Writing the protocol register is itself the start, so address, command and data
                // have to be written before it.
                protocol_ = v;
                Run();
                break;
            case 1: status_ = static_cast<uint8_t>(status_ & ~v); break;
            case 2: address_ = v; break;
            case 3: command_ = v; break;
            case 4: data_[0] = v; break;
            case 5: data_[1] = v; break;
            default: break;
        }
    }

private:
    // The protocol code carries the direction, so bit 0 of the address register is simply shifted
    // away. Codes 6 and 8 write one and two data bytes, 7 and 9 read them; any other code leaves
    // the Nack and ends as 0x90.
    void Run() {
        uint8_t slave = address_ >> 1;
        std::vector<uint8_t> in;
        BusResult r = BusResult::Nack;
        // Bit 7 of the protocol register is ignored when the code is chosen, so 0x87 runs the same
        // byte read as 0x07.
        switch (protocol_ & 0x7F) {
            case 6: r = bus_->Transfer(slave, {command_, data_[0]}, 0, &in); break;
            case 7: r = bus_->Transfer(slave, {command_}, 1, &in); break;
            case 8: r = bus_->Transfer(slave, {command_, data_[0], data_[1]}, 0, &in); break;
            case 9: r = bus_->Transfer(slave, {command_}, 2, &in); break;
            default: break;
        }
        for (size_t i = 0; i < in.size() && i < 2; ++i) data_[i] = in[i];
        // The first status read still shows the transfer running.
        status_ = 0;
        // With no read pending after a hang, status stays 0 and result_ is never shown, which the
        // host sees as a transfer that does not end.
        pendingReads_ = r == BusResult::Hang ? 0 : 1;
        result_ = r == BusResult::Ack ? 0x80 : 0x90;  // done, with the no-acknowledge outcome 0x10
    }

    uint16_t base_;
    uint8_t protocol_ = 0, status_ = 0, address_ = 0, command_ = 0, data_[2] = {};
    uint8_t result_ = 0;
    int pendingReads_ = 0;
};


// ---------------------------------------------------------------- AMD-756 family

// 16-bit status at 0 (2 protocol error, 3 host busy, 4 cycle done; write one
// to clear), control at 2 (cycle type in bits 0-2, 3 start, 5 abort),
// address at 4, data at 6, command at 8.
class Amd756Host : public SmbusHostChip {
public:
    Amd756Host(uint16_t base, std::shared_ptr<SmbusBus> bus) : SmbusHostChip(std::move(bus)), base_(base) {}

    // The range equals the size of regs_, so an offset from a claimed port is a valid index
    // without further checks.
    bool Claims(uint16_t port) const override { return port >= base_ && port < base_ + 0x10; }
    uint8_t Status() const override { return static_cast<uint8_t>(status_); }
    bool Clean() const override { return !(status_ & 0x26); }

    uint8_t ReadByte(uint16_t port) override {
        int reg = port - base_;
        // Status lives in status_, not in regs_, and only a read of its low byte moves a running
        // cycle on. Reading the high byte has no side effect.
        if (reg == 0) {
            uint8_t v = static_cast<uint8_t>(status_);
            if (pendingReads_ > 0 && --pendingReads_ == 0) Complete();
            return v;
        }
        if (reg == 1) return static_cast<uint8_t>(status_ >> 8);
        return regs_[reg];
    }

    void WriteByte(uint16_t port, uint8_t v) override {
        int reg = port - base_;
        if (reg == 0 || reg == 1) {
            // The written byte is shifted to its half of the 16-bit status, so a write to offset 1
            // clears bits 8 to 15 and leaves the outcome bits in the low half alone.
            status_ = static_cast<uint16_t>(status_ & ~(uint16_t(v) << (8 * reg)));
            return;
        }
        if (reg == 2) {
            // Abort wins over a start bit in the same write. It cancels the pending completion, so
            // no later status read can add a done or error bit to the aborted cycle.
            if (v & 0x20) {  // abort
                pendingReads_ = 0;
                status_ = static_cast<uint16_t>((status_ & ~0x0008) | 0x0001);
            } else if ((v & 0x08) && !(status_ & 0x0008)) {
                regs_[2] = static_cast<uint8_t>(v & 0x07);
                Start();
                return;
            }
            // Reached for an abort, a start while busy, or a write without either bit. The two
            // action bits are dropped so that they never read back as set.
            regs_[2] = static_cast<uint8_t>(v & ~0x28);
            return;
        }
        regs_[reg] = v;
    }

private:
    // Only cycle type 2, byte data, reaches the bus; other types keep the Nack and end with the
    // protocol error bit. The answer is in the data register at once, while busy is shown for one
    // status read.
    void Start() {
        uint8_t slave = regs_[4] >> 1;
        bool read = regs_[4] & 1;
        std::vector<uint8_t> in;
        outcome_ = BusResult::Nack;
        if ((regs_[2] & 7) == 2)
            outcome_ = read ? bus_->Transfer(slave, {regs_[8]}, 1, &in) : bus_->Transfer(slave, {regs_[8], regs_[6]}, 0, &in);
        if (!in.empty()) {
            regs_[6] = in[0];
            // A byte answer fills the low half of the 16-bit data register, and the high half is
            // zeroed so that a word read does not return an older value.
            regs_[7] = 0;
        }
        status_ |= 0x0008;
        pendingReads_ = outcome_ == BusResult::Hang ? 0 : 1;
    }

    void Complete() {
        status_ = static_cast<uint16_t>(status_ & ~0x0008);
        status_ |= outcome_ == BusResult::Ack ? 0x0010 : 0x0004;
    }

    uint16_t base_;
    uint8_t regs_[0x10] = {};
    uint16_t status_ = 0;
    int pendingReads_ = 0;
    BusResult outcome_ = BusResult::Ack;
};

// ---------------------------------------------------------------- SCH

// 0 control (protocol in bits 0-2: 2 byte data; bit 4 start), 1 status
// (0 done, 1 device error, 2 bus error, 3 busy; write one to clear),
// 4 slave address, 5 command, 6 data.
class SchHost : public SmbusHostChip {
public:
    SchHost(uint16_t base, std::shared_ptr<SmbusBus> bus) : SmbusHostChip(std::move(bus)), base_(base) {}

    bool Claims(uint16_t port) const override { return port >= base_ && port < base_ + 0x40; }
    uint8_t Status() const override { return regs_[1]; }
    // 0x06 is device error and bus error. Done may stay set, and busy is not tested.
    bool Clean() const override { return !(regs_[1] & 0x06); }

    uint8_t ReadByte(uint16_t port) override {
        int reg = port - base_;
        uint8_t v = regs_[reg];
        // The old status goes back to the caller, and the same read replaces busy with done (0x01)
        // or device error (0x02): the sequence seen after a start is 0x08, then 0x01 or 0x02.
        if (reg == 1 && pendingReads_ > 0 && --pendingReads_ == 0) {
            regs_[1] = static_cast<uint8_t>((regs_[1] & ~0x08) | (outcome_ == BusResult::Ack ? 0x01 : 0x02));
        }
        return v;
    }

    void WriteByte(uint16_t port, uint8_t v) override {
        int reg = port - base_;
        if (reg == 1) {
            // The mask 0x77 leaves out bit 3, so even a write of 0xFF cannot clear busy while a
            // transfer is running.
            regs_[1] = static_cast<uint8_t>(regs_[1] & ~(v & 0x77));
            return;
        }
        if (reg == 0) {
            regs_[0] = static_cast<uint8_t>(v & ~0x10);
            // The protocol bits are stored first because Start reads them from regs_[0]. While
            // busy the new value is still stored, but no second transfer begins.
            if ((v & 0x10) && !(regs_[1] & 0x08)) Start();
            return;
        }
        regs_[reg] = v;
    }

private:
    // Bit 0 of the slave address register picks the direction, and register 6 serves as source or
    // destination. Protocols other than 2 leave the Nack without touching the bus.
    void Start() {
        uint8_t slave = regs_[4] >> 1;
        bool read = regs_[4] & 1;
        std::vector<uint8_t> in;
        outcome_ = BusResult::Nack;
        if ((regs_[0] & 7) == 2)
            outcome_ = read ? bus_->Transfer(slave, {regs_[5]}, 1, &in) : bus_->Transfer(slave, {regs_[5], regs_[6]}, 0, &in);
        if (!in.empty()) regs_[6] = in[0];
        regs_[1] |= 0x08;
        pendingReads_ = outcome_ == BusResult::Hang ? 0 : 1;
    }

    uint16_t base_;
    uint8_t regs_[0x40] = {};
    int pendingReads_ = 0;
    BusResult outcome_ = BusResult::Ack;
};

// ---------------------------------------------------------------- ALi M1563

// 0 status (0 busy, 2 device error, 7 byte done; write one to clear),
// 1 auxiliary (6: the block's last byte went), 2 control (protocol in bits
// 3-5: 2 byte data, 3 word data, 5 block; 6 start; 4 kills), 3 command,
// 4 slave address, 5 data 0 or count, 6 data 1, 7 block data. A block
// moves one byte per start.
class M1563Host : public SmbusHostChip {
public:
    M1563Host(uint16_t base, std::shared_ptr<SmbusBus> bus) : SmbusHostChip(std::move(bus)), base_(base) {}

    bool Claims(uint16_t port) const override { return port >= base_ && port < base_ + 0x10; }
    uint8_t Status() const override { return regs_[0]; }
    // 0x1C covers bits 2 to 4, which includes the device error and the 0x10 a kill leaves. Byte
    // done does not count.
    bool Clean() const override { return !(regs_[0] & 0x1C); }

    uint8_t ReadByte(uint16_t port) override {
        int reg = port - base_;
        uint8_t v = regs_[reg];
        if (reg == 0 && pendingReads_ > 0 && --pendingReads_ == 0) Complete();
        return v;
    }

    void WriteByte(uint16_t port, uint8_t v) override {
        int reg = port - base_;
        switch (reg) {
            case 0: regs_[0] = static_cast<uint8_t>(regs_[0] & ~v); return;
            // In the auxiliary register just bit 6 can be cleared, by writing a one; nothing the
            // host writes here sets a bit.
            case 1: regs_[1] = static_cast<uint8_t>(regs_[1] & ~(v & 0x40)); return;
            case 2:
                // The whole byte must equal 4 to kill; a value with bit 2 among others is handled
                // as an ordinary control write.
                if (v == 4) {  // kill
                    pendingReads_ = 0;
                    regs_[0] = static_cast<uint8_t>((regs_[0] & ~0x01) | 0x10);
                    return;
                }
                regs_[2] = static_cast<uint8_t>(v & ~0x40);
                // A start needs a controller that is not busy. With the protocol in bits 3 to 5,
                // 0x50 starts byte data, 0x58 word data and 0x68 one step of a block.
                if ((v & 0x40) && !(regs_[0] & 0x01)) Start();
                return;
            default: regs_[reg] = v; return;
        }
    }

private:
    int Protocol() const { return (regs_[2] >> 3) & 7; }

    void Start() {
        uint8_t slave = regs_[4] >> 1, cmd = regs_[3];
        bool read = regs_[4] & 1;
        std::vector<uint8_t> in;
        regs_[0] |= 0x01;
        pendingReads_ = 1;
        switch (Protocol()) {
            case 2:
                outcome_ = read ? bus_->Transfer(slave, {cmd}, 1, &in) : bus_->Transfer(slave, {cmd, regs_[5]}, 0, &in);
                if (!in.empty()) regs_[5] = in[0];
                break;
            case 3:
                outcome_ = read ? bus_->Transfer(slave, {cmd}, 2, &in) : bus_->Transfer(slave, {cmd, regs_[5], regs_[6]}, 0, &in);
                // Both registers are replaced together or not at all, so a failed word read does
                // not leave half an answer.
                if (in.size() == 2) {
                    regs_[5] = in[0];
                    regs_[6] = in[1];
                }
                break;
            case 5:
                BlockStep(slave, cmd, read);
                break;
            default:
                outcome_ = BusResult::Nack;
                break;
        }
        if (outcome_ == BusResult::Hang) pendingReads_ = 0;
    }

    // One call per start. inBlock_ ties the calls together: a read fetches the whole block from
    // the bus on the first step and hands it out afterwards, while a write gathers bytes and uses
    // the bus on the last step.
    void BlockStep(uint8_t slave, uint8_t cmd, bool read) {
        if (!inBlock_) {
            block_.clear();
            next_ = 0;
            inBlock_ = true;
            if (read) {
                outcome_ = bus_->ReadBlock(slave, cmd, &block_);
                if (outcome_ != BusResult::Ack) {
                    inBlock_ = false;
                    return;
                }
                // The count register keeps the slave's own number even when it is over 32, while
                // at most 32 bytes are handed out.
                regs_[5] = static_cast<uint8_t>(block_.size());
                if (block_.size() > 32) block_.resize(32);
            }
        }
        // Most steps put nothing on the bus, so they have to set the outcome themselves; otherwise
        // Complete would judge them by the result of some earlier transfer.
        outcome_ = BusResult::Ack;
        if (read) {
            regs_[7] = next_ < block_.size() ? block_[next_] : 0;
            // Bit 6 appears together with the last byte: for three bytes, the third start loads
            // byte 2 and finishes. An empty block gives a zero byte and finishes on its first
            // step.
            if (++next_ >= block_.size()) Finish();
        } else {
            block_.push_back(regs_[7]);
            // For a count of 3, two starts just store register 7, and the third sends cmd, 3 and
            // the three bytes. The count is read again on each step, so it must not change during
            // the block.
            if (block_.size() >= regs_[5]) {
                std::vector<uint8_t> out{cmd, regs_[5]}, in;
                for (uint8_t b : block_) out.push_back(b);
                outcome_ = bus_->Transfer(slave, out, 0, &in);
                Finish();
            }
        }
        byteStep_ = true;
    }

    void Finish() {
        inBlock_ = false;
        regs_[1] |= 0x40;
    }

    // The error is tested before the byte step, so a failed last write shows 0x04 and no byte
    // done. A byte or word transfer that succeeds sets no bit: the host sees busy go and nothing
    // take its place.
    void Complete() {
        regs_[0] = static_cast<uint8_t>(regs_[0] & ~0x01);
        if (outcome_ != BusResult::Ack) {
            regs_[0] |= 0x04;
        } else if (byteStep_) {
            regs_[0] |= 0x80;
        }
        // Cleared on each completion, so the next byte or word transfer does not report a byte
        // done of its own.
        byteStep_ = false;
    }

    uint16_t base_;
    uint8_t regs_[0x10] = {};
    int pendingReads_ = 0;
    BusResult outcome_ = BusResult::Ack;
    bool inBlock_ = false, byteStep_ = false;
    std::vector<uint8_t> block_;
    size_t next_ = 0;
};

// ---------------------------------------------------------------- ALi M7101

// 0 status (2 idle, 3 busy, 5 device error; 0xFF written resets it),
// 1 protocol (0x20 byte data), 2 start, 3 slave address, 4 data, 7 command.
class M7101Host : public SmbusHostChip {
public:
    M7101Host(uint16_t base, std::shared_ptr<SmbusBus> bus) : SmbusHostChip(std::move(bus)), base_(base) {
        // Idle is a bit that is set, not the absence of busy, so a fresh controller must begin
        // with it.
        regs_[0] = 0x04;
    }

    bool Claims(uint16_t port) const override { return port >= base_ && port < base_ + 0x20; }
    uint8_t Status() const override { return regs_[0]; }
    bool Clean() const override { return !(regs_[0] & 0xE0); }

    uint8_t ReadByte(uint16_t port) override {
        int reg = port - base_;
        uint8_t v = regs_[reg];
        // Completion assigns the whole register: 0x08 becomes 0x04 on success, or 0x24, idle
        // together with device error.
        if (reg == 0 && pendingReads_ > 0 && --pendingReads_ == 0)
            regs_[0] = static_cast<uint8_t>(outcome_ == BusResult::Ack ? 0x04 : 0x24);
        return v;
    }

    void WriteByte(uint16_t port, uint8_t v) override {
        int reg = port - base_;
        if (reg == 0) {
            // The written value is not looked at, so any write resets an idle controller and drops
            // its error bit. While busy the write has no effect, and the running transfer keeps
            // its state.
            if (!(regs_[0] & 0x08)) regs_[0] = 0x04;  // reset to idle
            return;
        }
        if (reg == 2) {
            // Any value written here starts a transfer, and the value is not stored. Protocol,
            // address, command and data must therefore be written before it.
            if (!(regs_[0] & 0x08)) Start();
            return;
        }
        regs_[reg] = v;
    }

private:
    void Start() {
        uint8_t slave = regs_[3] >> 1;
        bool read = regs_[3] & 1;
        std::vector<uint8_t> in;
        outcome_ = BusResult::Nack;
        // The protocol register must be exactly 0x20; anything else keeps the Nack and ends in
        // status 0x24.
        if (regs_[1] == 0x20)
            outcome_ = read ? bus_->Transfer(slave, {regs_[7]}, 1, &in) : bus_->Transfer(slave, {regs_[7], regs_[4]}, 0, &in);
        if (!in.empty()) regs_[4] = in[0];
        regs_[0] = 0x08;
        pendingReads_ = outcome_ == BusResult::Hang ? 0 : 1;
    }

    uint16_t base_;
    uint8_t regs_[0x20] = {};
    int pendingReads_ = 0;
    BusResult outcome_ = BusResult::Ack;
};

// ---------------------------------------------------------------- SiS

class SisHost : public SmbusHostChip {
public:
    // `data`: the first data register (8, or 0x10 on the SiS968); `chunked`:
    // blocks move eight bytes at a time through the data registers.
    SisHost(uint16_t base, std::shared_ptr<SmbusBus> bus, int data, bool chunked)
        : SmbusHostChip(std::move(bus)), base_(base), data_(data), chunked_(chunked) {}

    // The range ends 32 bytes after the first data register, enough for a whole block. That is 40
    // ports with data at 8 and 48 with data at 0x10, both within the 64 bytes of regs_.
    bool Claims(uint16_t port) const override { return port >= base_ && port < base_ + data_ + 32; }
    uint8_t Status() const override { return status_; }
    bool Clean() const override { return !(status_ & 0x06); }

    uint8_t ReadByte(uint16_t port) override {
        int reg = port - base_;
        if (reg == kStatus) {
            uint8_t v = status_;
            // Progress is tied to reads of the status register. Reading the busy register shows
            // busy_ but does not bring the end nearer.
            if (pendingReads_ > 0 && --pendingReads_ == 0) Complete();
            return v;
        }
        if (reg == kBusy) return busy_;
        return regs_[reg];
    }

    void WriteByte(uint16_t port, uint8_t v) override {
        int reg = port - base_;
        switch (reg) {
            case kStatus: {
                // Noted before the bits are cleared, since NextChunk may set the chunk bit again
                // for the next eight bytes and must run after the clearing.
                bool acked = (v & kChunk) && (status_ & kChunk);
                status_ = static_cast<uint8_t>(status_ & ~v);
                if (acked) NextChunk();
                break;
            }
            case kBusy:
                break;
            case kControl:
                // Release clears busy without setting done or an error, and cancels the pending
                // completion so that a later status read does not report the abandoned transfer.
                if (v == kRelease) {
                    busy_ = 0;  // the transfer is abandoned
                    pendingReads_ = 0;
                } else if (!busy_) {
                    Start(v);
                }
                break;
            default:
                regs_[reg] = v;
                break;
        }
    }

private:
    enum : int { kStatus = 0, kBusy = 2, kControl = 3, kAddress = 4, kCommand = 5, kCount = 7 };
    static constexpr uint8_t kDeviceError = 0x02, kDone = 0x08, kChunk = 0x10, kRelease = 0x20;

    uint8_t Slave() const { return regs_[kAddress] >> 1; }
    bool Reading() const { return regs_[kAddress] & 1; }

    // The control value itself selects the protocol and is not stored. Unknown values keep the
    // Nack and end as a device error after one busy read.
    void Start(uint8_t protocol) {
        std::vector<uint8_t> in;
        uint8_t cmd = regs_[kCommand];
        busy_ = 0x01;
        pendingReads_ = 1;
        outcome_ = BusResult::Nack;
        switch (protocol) {
            case 0x12:
                outcome_ = Reading() ? bus_->Transfer(Slave(), {cmd}, 1, &in)
                                     : bus_->Transfer(Slave(), {cmd, regs_[data_]}, 0, &in);
                break;
            case 0x13:
                outcome_ = Reading() ? bus_->Transfer(Slave(), {cmd}, 2, &in)
                                     : bus_->Transfer(Slave(), {cmd, regs_[data_], regs_[data_ + 1]}, 0, &in);
                break;
            case 0x15:
                // Blocks skip the copy below because StartBlock fills the data registers itself
                // and decides whether a status read or a chunk acknowledgement leads to the end.
                StartBlock();
                return;
            default:
                break;
        }
        for (size_t i = 0; i < in.size() && i < 2; ++i) regs_[data_ + int(i)] = in[i];
        if (outcome_ == BusResult::Hang) pendingReads_ = 0;
    }

    void StartBlock() {
        block_.clear();
        offset_ = 0;
        if (Reading()) {
            outcome_ = bus_->ReadBlock(Slave(), regs_[kCommand], &block_);
            if (outcome_ != BusResult::Ack) return;
            regs_[kCount] = static_cast<uint8_t>(block_.size());
            if (block_.size() > 32) block_.resize(32);
            if (!chunked_) {
                // The whole block goes to consecutive data registers, at most 32 from data_ on,
                // and the pending status read then completes the transfer.
                for (size_t i = 0; i < block_.size(); ++i) regs_[data_ + int(i)] = block_[i];
                return;
            }
            // From here the chunk acknowledgements drive the transfer, so status reads must not
            // complete it. The call that follows loads the first eight bytes, or completes at once
            // if the block is empty.
            pendingReads_ = 0;
            NextChunk();
            return;
        }
        // total_ is the limited count that Collect and NextChunk work towards: a register value of
        // 40 gives 32.
        total_ = regs_[kCount] > 32 ? 32 : regs_[kCount];
        if (!chunked_) {
            Collect(total_);
            Send();
            return;
        }
        pendingReads_ = 0;
        // The first chunk is in the data registers when the host starts. A block of up to eight
        // bytes is therefore sent and completed within the start write, with no busy read in
        // between.
        Collect(total_ < 8 ? total_ : 8);
        if (block_.size() < total_) {
            status_ |= kChunk;  // ready for the next eight bytes
        } else {
            Send();
            Complete();
        }
    }

    // Reading begins at the first data register each time, because the host refills the same eight
    // registers for each chunk.
    void Collect(size_t n) {
        for (size_t i = 0; i < n; ++i) block_.push_back(regs_[data_ + int(i)]);
    }

    void Send() {
        // The count sent is the number of bytes collected, so it agrees with the data even where
        // the count register held more than 32.
        std::vector<uint8_t> out{regs_[kCommand], static_cast<uint8_t>(block_.size())}, in;
        for (uint8_t b : block_) out.push_back(b);
        outcome_ = bus_->Transfer(Slave(), out, 0, &in);
    }

    // The host took (or filled) a chunk.
    void NextChunk() {
        if (Reading()) {
            // A 20-byte read hands over 8 bytes at the start, then 8 and 4 after two
            // acknowledgements; the third finds offset_ at 20 and completes. Registers past a
            // short last chunk keep bytes of the one before.
            if (offset_ >= block_.size()) {
                Complete();
                return;
            }
            for (size_t i = 0; i < 8 && offset_ < block_.size(); ++i) regs_[data_ + int(i)] = block_[offset_++];
            status_ |= kChunk;
            return;
        }
        size_t left = total_ - block_.size();
        // For a 20-byte write, the start took 8 bytes, the first acknowledgement takes 8 and the
        // second the remaining 4, after which the whole block goes out in one transfer.
        Collect(left < 8 ? left : 8);
        if (block_.size() < total_) {
            status_ |= kChunk;
            return;
        }
        Send();
        Complete();
    }

    void Complete() {
        busy_ = 0;
        status_ |= outcome_ == BusResult::Ack ? kDone : kDeviceError;
    }

    uint16_t base_;
    int data_;
    bool chunked_;
    uint8_t regs_[0x40] = {};
    uint8_t status_ = 0, busy_ = 0;
    int pendingReads_ = 0;
    BusResult outcome_ = BusResult::Ack;
    std::vector<uint8_t> block_;
    // offset_ counts the bytes handed out on a chunked read, total_ the bytes expected on a block
    // write.
    size_t offset_ = 0, total_ = 0;
};

}  // namespace

// The model classes are local to this source file, so callers get one through its factory and use
// it by the SmbusHostChip interface.
std::unique_ptr<SmbusHostChip> MakeIchHost(uint16_t base, std::shared_ptr<SmbusBus> bus) {
    return std::make_unique<IchHost>(base, std::move(bus));
}

std::unique_ptr<SmbusHostChip> MakeNvidiaHost(uint16_t base, std::shared_ptr<SmbusBus> bus) {
    return std::make_unique<NvidiaHost>(base, std::move(bus));
}

}  // namespace machine::sim

namespace machine::sim {

std::unique_ptr<SmbusHostChip> MakeSisHost(uint16_t base, std::shared_ptr<SmbusBus> bus, bool sis968) {
    // The flag decides two things together: the SiS968 has its data registers at 0x10 and moves
    // blocks whole, the others have them at 8 and move eight bytes at a time.
    return std::make_unique<SisHost>(base, std::move(bus), sis968 ? 0x10 : 8, !sis968);
}

}  // namespace machine::sim

namespace machine::sim {

std::unique_ptr<SmbusHostChip> MakeAmd756Host(uint16_t base, std::shared_ptr<SmbusBus> bus) {
    return std::make_unique<Amd756Host>(base, std::move(bus));
}

}  // namespace machine::sim

namespace machine::sim {

std::unique_ptr<SmbusHostChip> MakeSchHost(uint16_t base, std::shared_ptr<SmbusBus> bus) {
    return std::make_unique<SchHost>(base, std::move(bus));
}

}  // namespace machine::sim

namespace machine::sim {

std::unique_ptr<SmbusHostChip> MakeAliHost(uint16_t base, std::shared_ptr<SmbusBus> bus, bool m7101) {
    // The two ALi models differ in register layout and status bits, so the choice has to match the
    // port interface the driver under test expects.
    if (m7101) return std::make_unique<M7101Host>(base, std::move(bus));
    return std::make_unique<M1563Host>(base, std::move(bus));
}

}  // namespace machine::sim
