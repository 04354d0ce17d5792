#include "sdk/bus/smbus_interface.h"

#include <vector>

#include "platform/win32/time.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/smbus_engines.h"
#include "sdk/bus/smbus_regspace.h"
#include "sdk/core/command.h"
#include "sdk/core/root.h"

// ---------------------------------------------------------------- device nodes

bool CSMBusDevice::Select() {
    if (!registerSpace || slaveAddress == 0xFF) return false;
    if (multiplexer) multiplexer->SelectChannel(channel);
    return true;
}

void CSMBusDevice::Deselect() {
    if (multiplexer) multiplexer->RestoreChannel();
}

int CSMBusDevice::ReadByte(uint32_t command, uint8_t* out) {
    *out = 0xFF;
    if (!Select()) return 0;
    int ok = registerSpace->ReadByte(slaveAddress, command, out);
    Deselect();
    return ok;
}

int CSMBusDevice::ReadWord(uint32_t command, uint8_t* low, uint8_t* high) {
    *low = *high = 0xFF;
    if (!Select()) return 0;
    int ok = registerSpace->ReadWord(slaveAddress, command, low, high);
    Deselect();
    return ok;
}

int CSMBusDevice::ReadBytes(uint32_t firstCommand, uint8_t* buffer, int count) {
    if (!buffer || !Select()) return 0;
    int n = registerSpace->ReadBytes(slaveAddress, firstCommand, buffer, count);
    Deselect();
    return n;
}

// ---------------------------------------------------------------- interface

CSMBusInterface::CSMBusInterface(int, int)
    : CInterface(INTERFACE_SMBUS), multiplexers(new CTList<CMultiplexer>), commands(new CTList<CCommand>) {}

CSMBusInterface::~CSMBusInterface() {
    multiplexers->DeleteAll();
    delete multiplexers;
    commands->DeleteAll();
    delete commands;
}

int CSMBusInterface::Init() {
    if (!ZARVOSDK::GetInstance()->GetPCIInterface()) return 0;
    EnableControllers();
    CreateControllerSpaces();
    CreateMemoryControllerSpaces();
    CreateMultiplexers();
    return 1;
}

// Newest first: a controller's settings are put back while it is still
// visible, before the command that showed it hides it again.
void CSMBusInterface::Close() {
    std::vector<CCommand*> made;
    CTListIterator<CCommand> it(commands);
    for (CCommand* c = it.First(); c; c = it.Next()) made.push_back(c);
    for (auto c = made.rbegin(); c != made.rend(); ++c) (*c)->Restore();
}

CCommand* CSMBusInterface::Keep(CCommand* command) {
    commands->Add(command);
    command->Save();
    command->Apply();
    return command;
}

// The memory controllers whose engines reach the modules through
// configuration registers. Of these only the Transmeta SPD window is built;
// the Intel server memory controllers' engines are not.
int CSMBusInterface::CreateMemoryControllerSpaces() {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CPCIInterface* pci = root->GetPCIInterface();
    if (!pci || !pci->FindDevicesByID(0x1279, 0x0060, nullptr)) return 1;
    root->GetRegisterSpaces()->Add(new Transmeta_TM8000_SMBusRegisterSpace(pci->GetConfigSpace()));
    return 1;
}

// The board multiplexers are switches on particular boards; this build
// knows none, so every probe runs on the controllers' own buses.
int CSMBusInterface::CreateMultiplexers() { return 1; }

int CSMBusInterface::CollectControllerSpaces(uint32_t controllerId, CTList<CRegisterSpace>* out) {
    if (out) out->RemoveAll();
    int count = 0;
    CTListIterator<CRegisterSpace> it(ZARVOSDK::GetInstance()->GetRegisterSpaces());
    for (CRegisterSpace* s = it.First(); s; s = it.Next()) {
        if (s->GetType() != REGSPACE_SMBUS) continue;
        if (static_cast<CSMBusRegisterSpace*>(s)->GetControllerId() != controllerId) continue;
        ++count;
        if (out) out->Add(s);
    }
    return count;
}

CSMBusDevice* CSMBusInterface::FindSMBusDevice(CSMBusRegisterSpace* space, CMultiplexer* multiplexer,
                                               uint8_t channel, uint8_t address) {
    CTListIterator<CDevice> it(ZARVOSDK::GetInstance()->GetDevices());
    for (CDevice* d = it.First(); d; d = it.Next()) {
        if (!d->HasType(DEVICE_SMBUS)) continue;
        auto* node = dynamic_cast<CSMBusDevice*>(d);
        if (!node || node->registerSpace != space || node->slaveAddress != address) continue;
        if (multiplexer && (node->multiplexer != multiplexer || node->channel != channel)) continue;
        return node;
    }
    return nullptr;
}

void CSMBusInterface::Record(bool hit, CSMBusRegisterSpace* space, CMultiplexer* mux, uint8_t channel,
                             uint8_t address, CTList<CDevice>* out) {
    CSMBusDevice* node = FindSMBusDevice(space, mux, channel, address);
    if (!hit) {
        // A device that stopped answering keeps its node, marked absent:
        // the readers and sensors that found it earlier may still hold it.
        if (node) node->present = 0;
        return;
    }
    if (!node) {
        node = new CSMBusDevice;
        node->registerSpace = space;
        node->multiplexer = mux;
        node->channel = mux ? channel : 0;
        node->slaveAddress = address;
        ZARVOSDK::GetInstance()->AddDevice(node);
    }
    node->present = 1;
    if (out) out->Add(node);
}

namespace {

bool Read(CSMBusRegisterSpace* space, uint8_t address, uint8_t command, int useWordRead) {
    uint8_t a = 0, b = 0;
    return useWordRead ? space->ReadWord(address, command, &a, &b) != 0 : space->ReadByte(address, command, &a) != 0;
}

}  // namespace

int CSMBusInterface::ProbeSpace(CSMBusRegisterSpace* space, uint8_t address, CTList<CDevice>* out,
                                uint8_t command, int useWordRead, int allHits, bool settle) {
    if (multiplexers->GetCount() == 0) {
        bool hit = Read(space, address, command, useWordRead);
        Record(hit, space, nullptr, 0, address, out);
        return hit ? 1 : 0;
    }
    int hits = 0;
    CTListIterator<CMultiplexer> it(multiplexers);
    for (CMultiplexer* mux = it.First(); mux; mux = it.Next()) {
        int channels = mux->GetChannelCount();
        for (int ch = 0; ch < channels; ++ch) {
            mux->SelectChannel(ch);
            if (settle) Sleep(5);
            bool hit = Read(space, address, command, useWordRead);
            Record(hit, space, mux, static_cast<uint8_t>(ch), address, out);
            if (!hit) continue;
            ++hits;
            if (!allHits) {
                mux->RestoreChannel();
                return hits;
            }
        }
        mux->RestoreChannel();
    }
    return hits;
}

int CSMBusInterface::ProbeAddress(uint8_t address, CTList<CDevice>* out, uint8_t command, int useWordRead,
                                  int allHits) {
    if (out) out->RemoveAll();
    int hits = 0;
    CTListIterator<CRegisterSpace> it(ZARVOSDK::GetInstance()->GetRegisterSpaces());
    for (CRegisterSpace* s = it.First(); s; s = it.Next())
        if (s->GetType() == REGSPACE_SMBUS)
            hits += ProbeSpace(static_cast<CSMBusRegisterSpace*>(s), address, out, command, useWordRead, allHits, true);
    return hits;
}

int CSMBusInterface::ProbeAddressOnSpace(uint8_t address, CSMBusRegisterSpace* space, CTList<CDevice>* out,
                                         uint8_t command, int useWordRead, int allHits) {
    if (out) out->RemoveAll();
    if (!space) return 0;
    return ProbeSpace(space, address, out, command, useWordRead, allHits, true);
}

int CSMBusInterface::ProbeAllChannels(CSMBusRegisterSpace* space, uint8_t address, CTList<CDevice>* out) {
    if (out) out->RemoveAll();
    if (!space) return 0;
    if (multiplexers->GetCount() == 0) return ProbeSpace(space, address, out, 0, 0, 1, false);
    // Every channel of every multiplexer, each restored after its read.
    int hits = 0;
    CTListIterator<CMultiplexer> it(multiplexers);
    for (CMultiplexer* mux = it.First(); mux; mux = it.Next()) {
        int channels = mux->GetChannelCount();
        for (int ch = 0; ch < channels; ++ch) {
            mux->SelectChannel(ch);
            bool hit = Read(space, address, 0, 0);
            mux->RestoreChannel();
            Record(hit, space, mux, static_cast<uint8_t>(ch), address, out);
            if (hit) ++hits;
        }
    }
    return hits;
}
