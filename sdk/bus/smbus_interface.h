// The SMBus interface: finds the machine's SMBus host controllers among the
// enumerated PCI functions, makes hidden ones visible through reversible
// commands, registers one SMBus register space per controller channel with
// the root, and offers the probes by which the memory-module reader and the
// hardware-monitor scan find the slaves that answer. Its Close puts back
// every controller setting it changed.
#pragma once

#include <cstdint>

#include "sdk/core/device.h"
#include "sdk/core/interface.h"
#include "sdk/core/list.h"

class CCommand;
class CPCIDevice;
class CRegisterSpace;
class CSMBusRegisterSpace;

// A board's SMBus multiplexer: a switch in front of part of the bus whose
// channels are selected one at a time.
class CMultiplexer {
public:
    virtual ~CMultiplexer() {}
    virtual int GetChannelCount() = 0;
    virtual int SelectChannel(int channel) = 0;
    // Back to the channel recorded by SaveChannel.
    virtual int RestoreChannel() = 0;
    virtual int SaveChannel() = 0;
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
