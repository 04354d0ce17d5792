#include "sdk/bus/smbus_interface.h"

#include <vector>

#include "platform/win32/time.h"
#include "sdk/bus/lpc_config_modes.h"
#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/smbus_engines.h"
#include "sdk/bus/smbus_multiplexers.h"
#include "sdk/bus/smbus_regspace.h"
#include "sdk/core/command.h"
#include "sdk/core/iospace.h"
#include "sdk/core/regspace.h"
#include "sdk/core/root.h"

// ---------------------------------------------------------------- device nodes

// A channel that could not be selected is read only when it is the one the
// board stays on: any other read would reach the saved channel's devices.
bool CSMBusDevice::Select() {
    if (!registerSpace || slaveAddress == 0xFF) return false;
    if (multiplexer && !multiplexer->SelectChannel(channel) && channel != multiplexer->GetSavedChannel()) return false;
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

// ---------------------------------------------------------------- memory controllers

namespace {

enum class MCEngine { I5000X, E8500, SNBE, HSWE, SKLX };

// One engine channel: the 5000X and E8500 name their status and command
// registers, Sandy Bridge-EP and Haswell-EP their register block (in
// `status`), Skylake-SP its status, command and data registers.
struct MCChannel {
    int status;
    int command = 0;
    int data = 0;
};

// The memory-controller functions whose SMBus engine drives the modules.
// An engine whose status word reads all ones (`probe`) is not there: the
// 5000-series controllers have a second channel only on some parts.
struct MCEngineRow {
    std::vector<uint16_t> devices;  // vendor 0x8086
    MCEngine engine;
    std::vector<MCChannel> channels;
    bool probe = false;
    bool functionZeroOnly = false;
};
const std::vector<MCEngineRow>& MCEngineRows() {
    static const std::vector<MCEngineRow> rows = {
        // devices                                        engine            channels                                       probe fn 0
        {{0x25F5, 0x25F6, 0x360F, 0x3610, 0x4035, 0x4036}, MCEngine::I5000X, {{0x74, 0x78}, {0x76, 0x7C}},                   true, true},
        {{0x2621},                                         MCEngine::E8500,  {{0x80, 0x84}},                                 true},
        {{0x2B02},                                         MCEngine::I5000X, {{0x84, 0x80}},                                 true},
        {{0x0E68, 0x0EA8, 0x3CA8},                         MCEngine::SNBE,   {{0x180}, {0x190}}},
        {{0x2F68, 0x2FA8, 0x6F68, 0x6FA8},                 MCEngine::HSWE,   {{0x180}, {0x190}}},
        {{0x2085},                                         MCEngine::SKLX,   {{0xA8, 0x9C, 0xB4}, {0xAC, 0xA0, 0xB8}, {0xB0, 0xA4, 0xBC}}},
    };
    return rows;
}

// `address` carries the low byte of the channel's status register, which
// the 5000X and E8500 engines take their status register from.
CSMBusRegisterSpace* MakeMCEngine(MCEngine engine, CRegisterSpace* config, uint32_t address, const MCChannel& ch) {
    switch (engine) {
        case MCEngine::I5000X: return new Intel_5000X_SMBusRegisterSpace(config, address, ch.command);
        case MCEngine::E8500: return new Intel_E8500_SMBusRegisterSpace(config, address);
        case MCEngine::SNBE: return new Intel_SNBE_SMBusRegisterSpace(config, address, ch.status);
        case MCEngine::HSWE: return new Intel_HSWE_SMBusRegisterSpace(config, address, ch.status);
        case MCEngine::SKLX: return new Intel_SKLX_SMBusRegisterSpace(config, address, ch.status, ch.command, ch.data);
    }
    return nullptr;
}

}  // namespace

// The memory controllers whose engines reach the modules through
// configuration registers, on the PCI interface's legacy space.
int CSMBusInterface::CreateMemoryControllerSpaces() {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CPCIInterface* pci = root->GetPCIInterface();
    if (!pci) return 1;
    if (pci->FindDevicesByID(0x1279, 0x0060, nullptr))
        root->GetRegisterSpaces()->Add(new Transmeta_TM8000_SMBusRegisterSpace(pci->GetConfigSpace()));
    CRegisterSpace* config = pci->GetConfigSpace();
    CTListIterator<CDevice> it(root->GetDevices());
    for (CDevice* d = it.First(); d; d = it.Next()) {
        if (!d->HasType(DEVICE_PCI)) continue;
        auto* f = static_cast<CPCIDevice*>(d);
        if (f->GetVendorID() != 0x8086) continue;
        for (const MCEngineRow& row : MCEngineRows()) {
            bool listed = false;
            for (uint16_t id : row.devices) listed = listed || id == f->GetDeviceID();
            if (!listed || (row.functionZeroOnly && f->GetFunction() != 0)) continue;
            const uint32_t address = 0x80000000u | uint32_t(f->GetBus()) << 16 | uint32_t(f->GetDevice()) << 11 |
                                     uint32_t(f->GetFunction()) << 8;
            for (const MCChannel& ch : row.channels) {
                uint32_t word = 0;
                if (row.probe && (!f->ReadConfigDword(ch.status, &word) || (word & 0xFFFF) == 0xFFFF)) continue;
                CSMBusRegisterSpace* engine = MakeMCEngine(row.engine, config, address | uint32_t(ch.status & 0xFF), ch);
                engine->SetControllerId(0x80860000u | f->GetDeviceID());
                root->GetRegisterSpaces()->Add(engine);
            }
        }
    }
    return 1;
}

// ---------------------------------------------------------------- multiplexers

namespace {

// The first function with these ids, or null.
CPCIDevice* Bridge(CPCIInterface* pci, int vendor, int device) {
    CTList<CDevice> found;
    if (!pci->FindDevicesByID(vendor, device, &found)) return nullptr;
    return static_cast<CPCIDevice*>(found.GetHead()->GetElement());
}

bool Subsystem(CPCIDevice* bridge, int vendor, int id) {
    return bridge->GetSubsystemVendorID() == vendor && bridge->GetSubsystemID() == id;
}

// The GPIO window of an ICH LPC bridge: the base in register 0x48, decoded
// while bit 4 of register 0x4C is set. A base of 0 gives none: the level
// register at 0x38 would then be a port of the DMA controller.
CPortIOSpace* GpioWindow(CPCIDevice* bridge, uint32_t size) {
    uint32_t base = 0, control = 0;
    if (!bridge->ReadConfigDword(0x48, &base) || !bridge->ReadConfigDword(0x4C, &control)) return nullptr;
    base &= 0xFFC0;
    if (!(control & 0x10) || base == 0) return nullptr;
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    if (auto* found = dynamic_cast<CPortIOSpace*>(root->FindIOSpace(0, static_cast<int>(base), IOSPACE_PORT)))
        return found;
    auto* window = new CPortIOSpace(base, size);
    root->GetIOSpaces()->Add(window);
    return window;
}

// The super-I/O configuration ports at 0x2E, the root's or made and handed
// to the root.
CLPCRegisterSpace* ConfigurationPorts() {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    if (auto* found = dynamic_cast<CLPCRegisterSpace*>(root->FindRegisterSpace(0, 0x2E, REGSPACE_LPC))) return found;
    CIOSpace* window = root->FindIOSpace(0, 0x2E, IOSPACE_PORT);
    if (!window) {
        window = new CPortIOSpace(0x2E, 0xFFFFFFFFu);
        root->GetIOSpaces()->Add(window);
    }
    auto* space = new CLPCRegisterSpace(window, 0, 1);
    root->GetRegisterSpaces()->Add(space);
    return space;
}

}  // namespace

// The boards whose memory-module bus is split behind a switch, by their
// LPC bridge and its subsystem ids. A multiplexer whose channel cannot be
// read is no use to a probe and is not kept.
int CSMBusInterface::CreateMultiplexers() {
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!pci) return 1;
    auto keep = [this](CMultiplexer* mux) {
        if (mux->SaveChannel())
            multiplexers->Add(mux);
        else
            delete mux;
    };
    if (CPCIDevice* bridge = Bridge(pci, 0x8086, 0x1130); bridge && Subsystem(bridge, 0x1043, 0x8027))
        keep(new Asus_ASB100_SMBusMultiplexer_Type_2(new Winbond_LPCIO_ConfigMode(ConfigurationPorts())));
    if (CPCIDevice* bridge = Bridge(pci, 0x8086, 0x27B8)) {
        if (CPortIOSpace* gpio = GpioWindow(bridge, 0x3C)) {
            if (Subsystem(bridge, 0x1043, 0x8179)) keep(new Asus_P5W_SMBusMultiplexer(gpio));
            if (Subsystem(bridge, 0x1043, 0x8190)) keep(new Asus_P5M2_SMBusMultiplexer(gpio));
        }
    }
    if (CPCIDevice* bridge = Bridge(pci, 0x8086, 0x2810)) GpioWindow(bridge, 0x40);
    if (CPCIDevice* bridge = Bridge(pci, 0x8086, 0x3A16)) {
        if (CPortIOSpace* gpio = GpioWindow(bridge, 0x40)) {
            if (Subsystem(bridge, 0x8086, 0x34DA) || Subsystem(bridge, 0x8086, 0x34DC))
                keep(new Intel_S5500BC_SMBusMultiplexer(gpio));
            if (Subsystem(bridge, 0x3842, 0x101A)) keep(new EVGA_ICH10R_SMBusMultiplexer(gpio));
        }
    }
    return 1;
}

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
            if (!mux->SelectChannel(ch) && ch != mux->GetSavedChannel()) continue;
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
            if (!mux->SelectChannel(ch) && ch != mux->GetSavedChannel()) continue;
            bool hit = Read(space, address, 0, 0);
            mux->RestoreChannel();
            Record(hit, space, mux, static_cast<uint8_t>(ch), address, out);
            if (hit) ++hits;
        }
    }
    return hits;
}
