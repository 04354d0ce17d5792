// The SMBus host-controller engines of the chipsets' south bridges, each a
// CSMBusRegisterSpace on the controller's port window. Rooms:
//   smbus_intel.cpp   the ICH protocol and the Intel (and ServerWorks) engines
//   smbus_via.cpp     VIA and Zhaoxin (ICH protocol, own status-clear value)
//   smbus_amd.cpp     ATI SB and AMD FCH (ICH protocol), AMD-756 family
//   smbus_sis.cpp     SiS and SiS968
//   smbus_ali.cpp     ALi M1563 family and M7101
//   smbus_nvidia.cpp  NVIDIA nForce
//   smbus_nuvoton.cpp the master inside the Nuvoton NCT6797 super-I/O
// and the engines that a memory controller drives through its configuration
// registers instead of a port window:
//   smbus_transmeta.cpp the SPD window of the Transmeta TM8000
//   smbus_intel_mc.cpp  the Intel server memory controllers
#pragma once

#include <cstdint>

#include "sdk/bus/smbus_regspace.h"

// The port protocol of the ICH host controller, shared by the engines whose
// controller has its register block (offsets from the window's base):
//   0 host status: bit 0 busy, 1 done, 2 device error, 3 bus collision,
//     4 failed, 6 in use (the semaphore: a read that finds it clear sets it),
//     7 byte done; write 1 to clear
//   2 host control: bits 2-4 protocol, 0x20 last byte, 0x40 start
//   3 command, 4 transmit slave address, 5 data 0 (or block count),
//   6 data 1, 7 block data, 0x0D auxiliary control (bit 1: 32-byte buffer)
// `clear` is the value written to the host status before a transaction.
class CICHProtocol {
public:
    CICHProtocol(CSMBusRegisterSpace* engine, uint8_t clear, int polls) : engine(engine), clear(clear), polls(polls) {}

    // Byte transfers offer the transaction to the driver first.
    int ReadByte(uint8_t slave, uint32_t command, uint8_t* out);
    int WriteByte(uint8_t slave, uint32_t command, uint8_t value);
    int ReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high);
    int WriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high);
    // Byte by byte through the block data register; the bytes transferred.
    int ReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer);
    int WriteBlock(uint8_t slave, uint32_t command, const uint8_t* buffer, int length);
    // The end of a byte-by-byte block write whose first `acknowledged`
    // bytes the controller took: the bytes sent, `length` only when the
    // whole transfer ended without an error.
    int EndBlockWrite(int acknowledged, int length);

    // Waits for the in-use semaphore; false (nothing touched) when another
    // agent keeps it.
    bool Acquire();
    // Releases the semaphore and clears the error bits; ends every transfer
    // that acquired it.
    void Finish();
    uint8_t Status();
    bool In(int reg, uint8_t* v);
    bool Out(int reg, uint8_t v);
    // Sleeps 1 ms between reads while any of `bits` is set (or, with
    // `untilSet`, until one is set), at most `limit` times; false on time-out.
    bool Poll(uint8_t bits, bool untilSet, int limit, uint8_t* status, bool sleepFirst = false);

    // The SPD page convention around a transfer of `span` bytes: identifies
    // an SPD slave met for the first time, selects the page when it must (a
    // byte write of 0 at command 0 to 0x36 or 0x37, or the page into a DDR5
    // hub's register 11) and gives the command to use; false when the
    // transfer must fail at once.
    bool PageFor(CSPDPageSelect& pages, uint8_t slave, uint32_t command, int span, uint32_t* reduced);
    int PagedReadByte(CSPDPageSelect& pages, uint8_t slave, uint32_t command, uint8_t* out);
    int PagedReadWord(CSPDPageSelect& pages, uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high);
    int PagedWriteByte(CSPDPageSelect& pages, uint8_t slave, uint32_t command, uint8_t value);
    int PagedWriteWord(CSPDPageSelect& pages, uint8_t slave, uint32_t command, uint8_t low, uint8_t high);

    CSMBusRegisterSpace* engine;
    uint8_t clear;
    int polls;
};

// An engine whose controller speaks the ICH protocol as it stands: every
// transfer goes straight to the protocol with the controller's status-clear
// value.
class CICHEngine : public CSMBusRegisterSpace {
public:
    CICHEngine(CIOSpace* parent, uint8_t clearValue) : CSMBusRegisterSpace(parent), clearValue(clearValue) {}
    int HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) override;
    int HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) override;
    int HostReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer) override;
    int HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) override;
    int HostWriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high) override;
    int HostWriteBlock(uint8_t slave, uint32_t command, const uint8_t* buffer, int length) override;
    int pollCount = 200;
    uint8_t clearValue;

protected:
    CICHProtocol Protocol() { return CICHProtocol(this, clearValue, 1000); }
};

// ---------------------------------------------------------------- Intel

class Intel_ICH1_SMBusRegisterSpace : public CSMBusRegisterSpace {
public:
    explicit Intel_ICH1_SMBusRegisterSpace(CIOSpace* parent) : CSMBusRegisterSpace(parent) {}
    int HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) override;
    int HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) override;
    int HostReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer) override;
    int HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) override;
    int HostWriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high) override;
    int HostWriteBlock(uint8_t slave, uint32_t command, const uint8_t* buffer, int length) override;
    int pollCount = 1000;
};

// The ICH4 engine moves blocks through its 32-byte buffer when the
// controller has one.
class Intel_ICH4_SMBusRegisterSpace : public CICHEngine {
public:
    explicit Intel_ICH4_SMBusRegisterSpace(CIOSpace* parent) : CICHEngine(parent, 0xBF) {}
    int HostReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer) override;
    int HostWriteBlock(uint8_t slave, uint32_t command, const uint8_t* buffer, int length) override;
};

// The ICH4 engine with memory-module SPD pages and the 32-byte block buffer.
class Intel_Z170_SMBusRegisterSpace : public Intel_ICH4_SMBusRegisterSpace {
public:
    explicit Intel_Z170_SMBusRegisterSpace(CIOSpace* parent) : Intel_ICH4_SMBusRegisterSpace(parent) {}
    int HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) override;
    int HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) override;
    int HostReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer) override;
    int HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) override;
    int HostWriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high) override;
    void Prepare() override { pages.Forget(); }
    CSPDPageSelect pages;
};

// The SCH controller: 0 control, 1 status, 4 slave address, 5 command,
// 6 data; a byte read only.
class Intel_SCH_SMBusRegisterSpace : public CSMBusRegisterSpace {
public:
    explicit Intel_SCH_SMBusRegisterSpace(CIOSpace* parent) : CSMBusRegisterSpace(parent) {}
    int HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) override;
    int pollCount = 1000;
};

// ---------------------------------------------------------------- VIA, Zhaoxin

class VIA_VT82_SMBusRegisterSpace : public CICHEngine {
public:
    VIA_VT82_SMBusRegisterSpace(CIOSpace* parent, uint8_t clearValue) : CICHEngine(parent, clearValue) {}
};

// Pages on byte reads only; the remembered page is kept from one request to
// the next (no Prepare).
class Zhaoxin_KX_SMBusRegisterSpace : public VIA_VT82_SMBusRegisterSpace {
public:
    explicit Zhaoxin_KX_SMBusRegisterSpace(CIOSpace* parent) : VIA_VT82_SMBusRegisterSpace(parent, 0x9F) {}
    int HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) override;
    CSPDPageSelect pages;
};

// ---------------------------------------------------------------- ATI, AMD

class ATI_SB_SMBusRegisterSpace : public CICHEngine {
public:
    explicit ATI_SB_SMBusRegisterSpace(CIOSpace* parent) : CICHEngine(parent, 0x1E) {}
};

class AMD_FCH_SMBusRegisterSpace : public ATI_SB_SMBusRegisterSpace {
public:
    explicit AMD_FCH_SMBusRegisterSpace(CIOSpace* parent) : ATI_SB_SMBusRegisterSpace(parent) {}
    int HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) override;
    int HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) override;
    int HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) override;
    int HostWriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high) override;
    void Prepare() override { pages.Forget(); }
    CSPDPageSelect pages;
};

// The AMD-756 family: 16-bit registers 0 status, 2 control, 4 slave address,
// 6 data, and the 8-bit command at 8; a byte read only.
class AMD_AM755_SMBusRegisterSpace : public CSMBusRegisterSpace {
public:
    explicit AMD_AM755_SMBusRegisterSpace(CIOSpace* parent) : CSMBusRegisterSpace(parent) {}
    int HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) override;
    int pollCount = 200;
};

// ---------------------------------------------------------------- NVIDIA

// 0 protocol (writing it starts the transaction), 1 status (bit 7 done),
// 2 slave address, 3 command, 4 data 0, 5 data 1.
class nVidia_SMBusRegisterSpace : public CSMBusRegisterSpace {
public:
    explicit nVidia_SMBusRegisterSpace(CIOSpace* parent) : CSMBusRegisterSpace(parent) {}
    int HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) override;
    int HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) override;
    int HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) override;
    int HostWriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high) override;
    int pollCount = 200;

private:
    int Transfer(uint8_t protocol, uint8_t address, uint32_t command, uint8_t* d0, uint8_t* d1, bool read);
};

// ---------------------------------------------------------------- SiS

// 0 status (bits 1-2 errors, 3 done, 4 the next block chunk is ready; write
// back to acknowledge), 2 busy (bits 0-1), 3 control (0x12 byte data, 0x13
// word data, 0x15 block; 0x20 releases a busy controller), 4 slave address,
// 5 command, 7 block count; data and block bytes from 8 (eight bytes per
// chunk), or from 0x10 on the SiS968 (the whole block at once).
class SiS_SMBusRegisterSpace : public CSMBusRegisterSpace {
public:
    explicit SiS_SMBusRegisterSpace(CIOSpace* parent) : SiS_SMBusRegisterSpace(parent, 8) {}
    int HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) override;
    int HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) override;
    int HostReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer) override;
    int HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) override;
    int HostWriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high) override;
    int HostWriteBlock(uint8_t slave, uint32_t command, const uint8_t* buffer, int length) override;
    int pollCount = 200;

protected:
    SiS_SMBusRegisterSpace(CIOSpace* parent, int dataRegister) : CSMBusRegisterSpace(parent), data(dataRegister) {}
    // Before every transfer: a busy controller is released once (false when
    // it stays busy), and the status is acknowledged.
    bool Claim();
    // Waits for done, an error or (with `chunks`) a ready chunk; false on time-out.
    bool Wait(uint8_t* status, bool chunks);
    int Single(uint8_t address, uint32_t command, uint8_t protocol, uint8_t* d0, uint8_t* d1, bool read);
    uint8_t In(int reg);
    void Out(int reg, uint8_t v);
    int data;  // the first data register
    bool releaseAtStart = true;  // writes 0x20 to the busy register before each transfer
};

class SiS968_SMBusRegisterSpace : public SiS_SMBusRegisterSpace {
public:
    explicit SiS968_SMBusRegisterSpace(CIOSpace* parent) : SiS_SMBusRegisterSpace(parent, 0x10) {
        releaseAtStart = false;
    }
    int HostReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer) override;
    int HostWriteBlock(uint8_t slave, uint32_t command, const uint8_t* buffer, int length) override;
};

// ---------------------------------------------------------------- ALi

// M1563: 0 status (0 busy, 2-4 errors, 7 block byte done), 1 auxiliary,
// 2 control (protocol in bits 3-5, 6 start), 3 command, 4 slave address,
// 5 data 0 or block count, 6 data 1, 7 block data.
class ALI_M1563_SMBusRegisterSpace : public CSMBusRegisterSpace {
public:
    explicit ALI_M1563_SMBusRegisterSpace(CIOSpace* parent) : CSMBusRegisterSpace(parent) {}
    int HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) override;
    int HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) override;
    int HostReadBlock(uint8_t slave, uint32_t command, uint8_t* buffer) override;
    int HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) override;
    int HostWriteWord(uint8_t slave, uint32_t command, uint8_t low, uint8_t high) override;
    int HostWriteBlock(uint8_t slave, uint32_t command, const uint8_t* buffer, int length) override;
    int pollCount = 200;

private:
    uint8_t In(int reg);
    void Out(int reg, uint8_t v);
    bool WaitIdle(uint8_t* status);
    bool ClearErrors();
    int Single(uint8_t address, uint32_t command, bool word, uint8_t* d0, uint8_t* d1, bool read);
    // A read with `in`, else a write of `length` bytes from `out`.
    int Block(uint8_t address, uint32_t command, uint8_t* in, const uint8_t* out, int length);
};

// M7101: 0 status (2 idle, 3 busy, 4 to be acknowledged, 5-7 errors),
// 1 protocol (0x20 byte data), 2 start (written 0xFF), 3 slave address,
// 4 data, 7 command; byte transfers only.
class ALI_M7101_SMBusRegisterSpace : public CSMBusRegisterSpace {
public:
    explicit ALI_M7101_SMBusRegisterSpace(CIOSpace* parent) : CSMBusRegisterSpace(parent) {}
    int HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) override;
    int HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) override;
    int pollCount = 200;

private:
    int Transfer(uint8_t address, uint32_t command, uint8_t* data, bool read);
};

// ---------------------------------------------------------------- Transmeta

// The TM8000 memory controller shows the first 64 SPD bytes of slots 0-3
// (slaves 0x50-0x53) at configuration registers 0x50 on of bus 0, device 0,
// functions 1-4; read through the driver's port-based configuration read.
class Transmeta_TM8000_SMBusRegisterSpace : public CSMBusRegisterSpace {
public:
    explicit Transmeta_TM8000_SMBusRegisterSpace(CRegisterSpace* configSpace)
        : CSMBusRegisterSpace(nullptr), configSpace(configSpace) {}
    int HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) override;
    CRegisterSpace* configSpace;  // the PCI interface's; not owned
};

// ---------------------------------------------------------------- Intel memory controllers

// The SMBus engine of an Intel server memory controller, programmed through
// 32-bit configuration registers of one memory-controller function:
// `functionAddress` is 0x80000000 | bus << 16 | device << 11 | function << 8
// | the low byte the engine names (its status register on the 5000X and
// E8500). `configSpace` is the PCI interface's legacy space (REGSPACE_PCI)
// or an enhanced one (REGSPACE_PCIE); with any other every access fails.
class CIntelMCSMBusRegisterSpace : public CSMBusRegisterSpace {
public:
    CIntelMCSMBusRegisterSpace(CRegisterSpace* configSpace, uint32_t functionAddress)
        : CSMBusRegisterSpace(nullptr), configSpace(configSpace), functionAddress(functionAddress) {}

    int pollCount = 2000;
    CRegisterSpace* configSpace;  // not owned
    uint32_t functionAddress;

protected:
    bool ReadConfig(int reg, uint32_t* value);
    bool WriteConfig(int reg, uint32_t value);
};

// The 5000X memory controller (also the 5100 and 7300): per channel a 16-bit
// status (bit 12 busy, 13 error, 14 write done, 15 read data valid, data in
// 7:0) and a 32-bit command register (31:28 device type 0xA, 26:24 module,
// 23:16 command, 15:8 write data, bit 0 write; bit 27 starts the
// transaction). The slave is the module number 0-7.
class Intel_5000X_SMBusRegisterSpace : public CIntelMCSMBusRegisterSpace {
public:
    Intel_5000X_SMBusRegisterSpace(CRegisterSpace* configSpace, uint32_t functionAddress, int commandRegister)
        : CIntelMCSMBusRegisterSpace(configSpace, functionAddress),
          statusRegister(static_cast<int>(functionAddress & 0xFF)),
          commandRegister(commandRegister) {}
    int HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) override;
    int HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) override;

    int statusRegister;
    int commandRegister;

protected:
    uint16_t Status();
    // Reads the status while every bit of `whileSet` is set and none of
    // `untilAny`, sleeping `sleepMs` between reads, at most pollCount times;
    // false when the limit runs out.
    bool Poll(uint16_t whileSet, uint16_t untilAny, int sleepMs, uint16_t* status);
    // The start bit, retried until the engine shows it busy with none of
    // `refused` set; false when it never does.
    bool Start(uint16_t refused);
    bool separateStart = true;  // the E8500 starts on the command write itself
    int writeSleepMs = 10;
};

// The E8500 chipset: the 5000X registers with the command register right
// after the status, started by the command write.
class Intel_E8500_SMBusRegisterSpace : public Intel_5000X_SMBusRegisterSpace {
public:
    Intel_E8500_SMBusRegisterSpace(CRegisterSpace* configSpace, uint32_t functionAddress)
        : Intel_5000X_SMBusRegisterSpace(configSpace, functionAddress, static_cast<int>(functionAddress & 0xFF) + 4) {
        separateStart = false;
        writeSleepMs = 0;
    }
};

// The Sandy Bridge-EP memory controller: a block of three registers per
// channel, status at B (bit 31 done, 30 write done, 29 error, 28 busy, data
// in 15:0), command at B + 4 (bit 31 starts, 29 word, 27 write, 26:24 device
// number, 23:16 command, 15:0 write data) and configuration at B + 8 (31:28
// device type, bit 27 the clock override that a hung bus is freed with).
// The slave's bits 6:3 are its device type; only the module thermal sensors
// (0x3), SPD EEPROMs (0xA) and 0xB are served.
class Intel_SNBE_SMBusRegisterSpace : public CIntelMCSMBusRegisterSpace {
public:
    Intel_SNBE_SMBusRegisterSpace(CRegisterSpace* configSpace, uint32_t functionAddress, int block)
        : CIntelMCSMBusRegisterSpace(configSpace, functionAddress), block(block) {}
    int HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) override;
    int HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) override;
    int HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) override;

    int block;

protected:
    // By 7-bit slave address, with no type check: the page selects reach
    // 0x36/0x37 through them.
    int ReadByteAt(uint8_t slave, uint32_t command, uint8_t* out);  // the driver first
    int EngineReadByte(uint8_t slave, uint32_t command, uint8_t* out);
    int ReadWordAt(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high);
    int WriteByteAt(uint8_t slave, uint32_t command, uint8_t value);

private:
    // A read started by `command`: the poll, one recovery when it ends
    // without data, and the status it ended with.
    bool RunRead(uint32_t commandValue, uint32_t* status);
    // The status poll: 1 when the transfer ended, 0 when the polls ran out,
    // -1 when a read of the status failed.
    int WaitRead(int limit, uint32_t* status);
};

// The Haswell-EP and Broadwell-EP controllers: the Sandy Bridge-EP engine
// with memory-module SPD pages.
class Intel_HSWE_SMBusRegisterSpace : public Intel_SNBE_SMBusRegisterSpace {
public:
    Intel_HSWE_SMBusRegisterSpace(CRegisterSpace* configSpace, uint32_t functionAddress, int block)
        : Intel_SNBE_SMBusRegisterSpace(configSpace, functionAddress, block) {}
    int HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) override;
    int HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) override;
    int HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) override;
    void Prepare() override { pages.Forget(); }
    CSPDPageSelect pages;

private:
    bool PageFor(uint8_t slave, uint32_t command, int span, uint32_t* reduced);
};

// The Skylake-SP controller: status (bit 0 busy, 1 error, 2 read data
// valid, 3 write done), command (bit 29 the clock override, 20 kept as the
// firmware set it, 19 starts, 17 word, 15 write, 14:8 slave, 7:0 command)
// and data (read data in 15:0, write data in 23:16) registers per channel,
// with memory-module SPD pages.
class Intel_SKLX_SMBusRegisterSpace : public CIntelMCSMBusRegisterSpace {
public:
    Intel_SKLX_SMBusRegisterSpace(CRegisterSpace* configSpace, uint32_t functionAddress, int statusRegister,
                                  int commandRegister, int dataRegister)
        : CIntelMCSMBusRegisterSpace(configSpace, functionAddress),
          statusRegister(statusRegister),
          commandRegister(commandRegister),
          dataRegister(dataRegister) {}
    int HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) override;
    int HostReadWord(uint8_t slave, uint32_t command, uint8_t* low, uint8_t* high) override;
    int HostWriteByte(uint8_t slave, uint32_t command, uint8_t value) override;
    void Prepare() override { pages.Forget(); }

    int statusRegister, commandRegister, dataRegister;
    CSPDPageSelect pages;

private:
    bool PageFor(uint8_t slave, uint32_t command, int span, uint32_t* reduced);
    int ReadByteAt(uint8_t slave, uint32_t command, uint8_t* out);  // the driver first
    // The engine's read of a byte or (with `word`) a word into `data`.
    int EngineRead(uint8_t slave, uint32_t command, bool word, uint32_t* data);
    int WriteByteAt(uint8_t slave, uint32_t command, uint8_t value);
    bool WaitStatus(int limit, uint32_t doneBits, uint32_t* status);
};

// ---------------------------------------------------------------- Nuvoton

// The SMBus master of the NCT6797 super-I/O (logical device 0x0B, base in
// CR62/CR63), on its port window:
//   0x00 data, 0x02 (cleared), 0x03 command, 0x04 control (0x80 starts),
//   0x05 slave address, 0x06 protocol (7: read byte), 0x09 status (0 when
//   done; 0xFF written clears it), 0x0E state (bit 0: ready)
// Byte reads only; every other transfer fails as the base's.
class Nuvoton_6797_SMBusRegisterSpace : public CSMBusRegisterSpace {
public:
    explicit Nuvoton_6797_SMBusRegisterSpace(CIOSpace* parent) : CSMBusRegisterSpace(parent) {}
    int HostReadByte(uint8_t slave, uint32_t command, uint8_t* out) override;
    // 1-ms polls of the state before a transaction and of the status after it.
    int pollLimit = 500;

private:
    template <class Condition>
    bool Poll(Condition holds);
};
