// The SMBus interface: finds the machine's SMBus host controllers among the
// enumerated PCI functions, makes hidden ones visible through reversible
// commands, registers one SMBus register space per controller channel with
// the root, and offers the probes by which the memory-module reader and the
// hardware-monitor scan find the slaves that answer. Its Close puts back
// every controller setting it changed.
#pragma once

#include <cstdint>

#include "platform/win32/windows.h"
#include "sdk/core/device.h"
#include "sdk/core/interface.h"
#include "sdk/core/list.h"

class CCommand;
class CPCIDevice;
class CRegisterSpace;
class CSMBusRegisterSpace;

// A board's SMBus multiplexer: a switch in front of part of the bus whose
// channels are selected one at a time, by a chipset GPIO level or a
// super-I/O register (the board classes are in smbus_multiplexers.h). It
// remembers the channel the board was on when it was found, so that every
// probe and every read through a channel can put the board back.
//
// The switching is serialised with other programs through "Access_MUX",
// held only for one switch or one read-back, never together with the SMBus
// mutex. A holder that never lets go costs one bounded wait, not the scan.
class CMultiplexer {
public:
    // The id is (board subsystem vendor << 16) | subsystem; one channel
    // until a subclass says otherwise.
    explicit CMultiplexer(uint32_t id);
    virtual ~CMultiplexer() {}

    // The switch itself: 1 when the hardware took the channel.
    virtual int Select(uint8_t channel);
    // The channel in use: 1 with it, 0 when the hardware could not be read.
    virtual int Read(uint8_t* channel);

    // Under the mutex: channels beyond the last select the last. 0 when the
    // mutex could not be had or the switch failed.
    int SelectChannel(int channel);
    int ReadChannel(uint8_t* channel);
    // The saved channel becomes the one in use; 0 when it cannot be read.
    int SaveChannel();
    int RestoreChannel() { return SelectChannel(savedChannel); }
    int GetChannelCount() const { return channelCount; }
    uint8_t GetSavedChannel() const { return savedChannel; }

    static constexpr DWORD kMutexTimeoutMs = 2000;

    uint32_t id;
    HANDLE accessMutex = nullptr;  // "Access_MUX", the root's; null: no serialisation
    uint8_t savedChannel = 0;
    uint8_t channelCount = 1;
};

// One slave that answered a probe. Nodes live in the root's device list,
// one per (register space, multiplexer, channel, slave address).
class CSMBusDevice : public CDevice {
public:
    CSMBusDevice() : CDevice(DEVICE_SMBUS) {}

    // Each presets its outputs to 0xFF; 0 without a register space or
    // slave address. The node's multiplexer channel is selected around
    // the read.
    int ReadByte(uint32_t command, uint8_t* out);
    int ReadWord(uint32_t command, uint8_t* low, uint8_t* high);
    // Commands first, first + 1, ...: the number of bytes read.
    int ReadBytes(uint32_t firstCommand, uint8_t* buffer, int count);

    CSMBusRegisterSpace* registerSpace = nullptr;  // not owned
    CMultiplexer* multiplexer = nullptr;           // not owned
    uint8_t channel = 0;
    uint8_t slaveAddress = 0xFF;  // 0xFF: none
    // 0 after the last probe of the node found nobody. Nodes are never
    // deleted by a probe: other objects may hold them.
    int present = 1;

private:
    bool Select();
    void Deselect();
};

class CSMBusInterface : public CInterface {
public:
    // The board keys are accepted and not used.
    CSMBusInterface(int boardHash, int boardSum);
    ~CSMBusInterface() override;
    // 0 without the PCI interface; otherwise enables, finds and registers
    // the controllers and answers 1, also when there are none.
    int Init() override;
    // Restores every controller-status and preparation command, the newest
    // first.
    void Close() override;

    int EnableControllers();
    int CreateControllerSpaces();
    int CreateMemoryControllerSpaces();
    int CreateMultiplexers();

    // Clears `out` (items only) when given; the SMBus spaces of the root
    // with the controller id, appended to `out`; their number.
    int CollectControllerSpaces(uint32_t controllerId, CTList<CRegisterSpace>* out);
    CSMBusDevice* FindSMBusDevice(CSMBusRegisterSpace* space, CMultiplexer* multiplexer, uint8_t channel,
                                  uint8_t address);
    // The probes answer the number of hits and append the nodes of the
    // hits to `out` (cleared first) when given. A hit is a successful read
    // (byte, or word with `useWordRead`) at `command`.
    int ProbeAllChannels(CSMBusRegisterSpace* space, uint8_t address, CTList<CDevice>* out);
    int ProbeAddress(uint8_t address, CTList<CDevice>* out, uint8_t command, int useWordRead, int allHits);
    int ProbeAddressOnSpace(uint8_t address, CSMBusRegisterSpace* space, CTList<CDevice>* out, uint8_t command,
                            int useWordRead, int allHits);

    CTList<CMultiplexer>* GetMultiplexers() const { return multiplexers; }
    CTList<CCommand>* GetControllerCommands() const { return commands; }

    CTList<CMultiplexer>* multiplexers;  // owned with their elements
    CTList<CCommand>* commands;          // owned with their elements; not the root's

private:
    int ProbeSpace(CSMBusRegisterSpace* space, uint8_t address, CTList<CDevice>* out, uint8_t command,
                   int useWordRead, int allHits, bool settle);
    void Record(bool hit, CSMBusRegisterSpace* space, CMultiplexer* mux, uint8_t channel, uint8_t address,
                CTList<CDevice>* out);
    // Saves and applies a command and keeps it for Close.
    CCommand* Keep(CCommand* command);

    friend struct ControllerWalk;
};
