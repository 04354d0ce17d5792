// The Zen family objects' platform side: the system management network
// (SMN) behind the host bridge, the SMU mailboxes on it, the enhanced
// configuration space and the node's data fabric, and the temperature pass
// over each root complex (node Tctl and the core rail's SVI2 telemetry).
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/win32/windows.h"
#include "sdk/bus/amd_node_access.h"
#include "sdk/bus/pci_device.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/bus/pci_regspace.h"
#include "sdk/bus/special_regspaces.h"
#include "sdk/core/codes.h"
#include "sdk/core/iospace.h"
#include "sdk/core/regspace.h"
#include "sdk/core/root.h"
#include "sdk/core/sensor.h"
#include "sdk/core/utils.h"
#include "sdk/cpu/amd_nodes.h"
#include "sdk/cpu/amd_zen.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/fidvid.h"
#include "sdk/cpu/msr.h"
#include "sdk/driver/kmdriver.h"

const SMUMailbox SMU_MAILBOX_1 = {0x3B10528, 0x3B10564, 0x3B10598};
const SMUMailbox SMU_MAILBOX_2 = {0x3B10528, 0x3B10564, 0x3B10998};
const SMUMailbox SMU_MAILBOX_3 = {0x3B10530, 0x3B1057C, 0x3B109C4};

namespace {

constexpr int Bits(uint32_t word, int high, int low) { return RegisterField(word, high, low); }

// ------------------------------------------------------------- SMU
constexpr int kSmuPolls = 100;
constexpr uint32_t kSmuBusy = 0;
constexpr uint32_t kSmuRefused = 0xFE;  // unknown or rejected message
constexpr uint32_t kSmuGetVersion = 0x2;
constexpr uint32_t kSmuGetLimits = 0x36;
constexpr uint32_t kSmuGetLimitsLater = 0x23;
constexpr uint32_t kSmuGetTctlOffset = 0x3A;
constexpr uint32_t kSmuQuery47 = 0x47;
constexpr int kSmuLockMs = 1000;

// Every Zen object alive, so that a record can see what another record of
// its package learnt of a mailbox that never answers.
std::mutex gZenObjectsLock;
std::vector<CZenInfos*> gZenObjects;

// ------------------------------------------------------------- spaces
constexpr int kPortCD0 = 0xCD0;
constexpr int kDataFabricVendorDevice0 = 0x1460;     // function 0
constexpr int kDataFabricFunction3 = 0x1463;

// ------------------------------------------------------------- temperatures
constexpr int kTemperatureLockMs = 100;
constexpr uint32_t kTctl = 0x59800;            // bits 31:21 current Tctl in 1/8 degree
constexpr uint32_t kTctlRangeSelect = 1u << 19;  // readings run 49 degrees high
constexpr float kTctlRangeOffset = 49.0f;
constexpr uint32_t kSvi2Control = 0x5A008;     // bit 0: plane 0 telemetry, bit 1: plane 1
constexpr uint32_t kSvi2Plane0 = 0x5A00C;
constexpr uint32_t kSvi2Plane1 = 0x5A010;
constexpr uint32_t kSvi2SecondRail = 0x5A014;  // read on package type 7 (SP3r2)
constexpr int kMaxNodeSensors = 4;
constexpr int kRoleProcessorPackage = 6;        // temperature role
constexpr int kCoreVoltageSlot = 11, kCoreCurrentSlot = 15;

template <typename T>
T* NewNamedSensor(int channel, int role, const char* name) {
    auto* s = new T(channel);
    s->code |= static_cast<uint32_t>(role) << SENSOR_ROLE_SHIFT;
    std::snprintf(s->name, sizeof s->name, "%s", name);
    return s;
}

}  // namespace

CZenInfos::CZenInfos(CPU_CLASS code, const ZenPlatformRules& rules) : CCPUInfos(LEVEL_FAMILY, code), rules_(rules) {
    std::lock_guard<std::mutex> lock(gZenObjectsLock);
    gZenObjects.push_back(this);
}

CZenInfos::~CZenInfos() {
    std::lock_guard<std::mutex> lock(gZenObjectsLock);
    gZenObjects.erase(std::remove(gZenObjects.begin(), gZenObjects.end(), this), gZenObjects.end());
}

// ------------------------------------------------------------- SMN and SMU

int CZenInfos::ReadSMNRegister(uint32_t address, uint32_t* value) { return ReadSmnThroughHostBridge(address, value); }
int CZenInfos::WriteSMNRegister(uint32_t address, uint32_t value) { return WriteSmnThroughHostBridge(address, value); }

bool CZenInfos::MailboxSilent(const SMUMailbox& mailbox) {
    std::lock_guard<std::mutex> lock(gZenObjectsLock);
    for (const CZenInfos* other : gZenObjects) {
        if (other->package_ != package_) continue;
        for (uint32_t silent : other->silentMailboxes_)
            if (silent == mailbox.arguments) return true;
    }
    return false;
}

int CZenInfos::SendSMUMessage(const SMUMailbox& mailbox, uint32_t message, uint32_t args[6]) {
    if (MailboxSilent(mailbox)) return 0;
    uint32_t response = 0;
    ReadSMNRegister(mailbox.response, &response);
    // A request that could not be written completely is never started: the
    // SMU would run the message on stale arguments.
    if (!WriteSMNRegister(mailbox.response, 0)) return 0;
    for (uint32_t i = 0; i < 6; ++i)
        if (!WriteSMNRegister(mailbox.arguments + 4 * i, args[i])) return 0;
    if (!WriteSMNRegister(mailbox.message, message)) return 0;

    for (int poll = 0; poll < kSmuPolls; ++poll) {
        Sleep(1);
        response = kSmuBusy;
        if (!ReadSMNRegister(mailbox.response, &response)) continue;  // unreadable counts as busy
        if (response == kSmuBusy) continue;
        if (response == kSmuRefused) return 0;
        // An answer word that cannot be read is no answer: the request
        // fails and args keep what they carried in.
        uint32_t answer[6];
        for (uint32_t i = 0; i < 6; ++i)
            if (!ReadSMNRegister(mailbox.arguments + 4 * i, &answer[i])) return 0;
        for (uint32_t i = 0; i < 6; ++i) args[i] = answer[i];
        return 1;
    }
    // Silent through every poll: the other records of this package would
    // each wait as long for nothing.
    std::lock_guard<std::mutex> lock(gZenObjectsLock);
    for (uint32_t& slot : silentMailboxes_)
        if (!slot) {
            slot = mailbox.arguments;
            break;
        }
    return 0;
}

void CZenInfos::QuerySMU(CCPUThread* thread) {
    package_ = thread->apicPackageShift >= 0 ? thread->apicId >> thread->apicPackageShift : 0;
    const ZenSmuRow* row = nullptr;
    for (int i = 0; i < rules_.smuCount && !row; ++i) {
        const ZenSmuRow& r = rules_.smu[i];
        if ((r.family < 0 || r.family == thread->family) && r.modelGroup == (thread->model & 0xF0)) row = &r;
    }
    CPCIInterface* pci = ZARVOSDK::GetInstance()->GetPCIInterface();
    if (!row || !pci || !pci->Lock(kSmuLockMs)) return;
    for (uint32_t message : row->messages) {
        if (!message) break;
        uint32_t args[6] = {0, 0, 0, 0, 0, 0};
        if (!SendSMUMessage(*row->mailbox, message, args)) continue;
        switch (message) {
            case kSmuGetVersion: smuVersion = args[0]; break;
            case kSmuGetLimits:
            case kSmuGetLimitsLater:
                smuLimits = args[0];
                thread->tdp = static_cast<float>(Bits(args[0], 31, 16));
                thread->tjMax = static_cast<float>(Bits(args[0], 15, 0));
                break;
            case kSmuGetTctlOffset:
                smuOffsetAnswer = static_cast<int>(args[0]);
                if (smuOffsetAnswer >= 0) tctlOffset = static_cast<float>(smuOffsetAnswer);
                break;
            case kSmuQuery47:
                smuAnswer47[0] = args[0];
                smuAnswer47[1] = args[1];
                break;
        }
    }
    pci->Unlock();
}

// ------------------------------------------------------------- spaces

void CZenInfos::FindPlatformSpaces(CCPUThread* thread) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    AttachAmdExpressConfigSpace(thread);

    if (rules_.portCD0Space && !portCD0Space) {
        portCD0Space = root->FindRegisterSpace(0, kPortCD0, REGSPACE_LPC);
        if (!portCD0Space) {
            auto* window = new CPortIOSpace(kPortCD0, 256);
            root->GetIOSpaces()->Add(window);
            portCD0Space = new CLPCRegisterSpace(window, 0, 1);
            root->GetRegisterSpaces()->Add(portCD0Space);
        }
    }

    CTList<CDevice>* nodeDevices = GetNodeDevices(thread);
    if (!nodeDevices) return;
    CTListIterator<CDevice> it(nodeDevices);
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* p = static_cast<CPCIDevice*>(d);
        if (p->GetDeviceID() != kDataFabricFunction3) continue;
        // Shared with the memory-controller readers: the first object of a
        // node creates the space and its enabling command, later ones find it.
        if (CRegisterSpace* space = GetNodeExtendedSpace(p->GetBus(), p->GetDevice())) dataFabricSpace = space;
    }
}

CTList<CDevice>* CZenInfos::GetNodeDevices(CCPUThread* thread) {
    const int v = rules_.pciVendor;
    const AmdNodeSearch dataFabric[] = {
        // vendor function 0                 stride                       functions 1 to 7
        {  v,     kDataFabricVendorDevice0,  NodeStride::CoresPerPackage, {0x1461, 0x1462, 0x1463, 0x1464, 0x1465, 0x1466, 0x1467}},
    };
    return FindAmdNodeDevices(&deviceList, thread, dataFabric);
}

// ------------------------------------------------------------- temperatures

// SVI2 telemetry word: bits 24:16 the voltage code (6.25 mV steps down from
// 3.15 V), bits 7:0 the current in 1/255 of the rail's 265 A range. A value
// that is not above 0 is no reading and is not stored.
void CZenInfos::ReadCoreRail(CCPUThread* thread, uint32_t bridge) {
    CKMDriver* driver = ZARVOSDK::GetInstance()->GetDriver();
    auto apply = [&](uint32_t t) {
        const float volts = 3.15f - 0.00625f * static_cast<float>(Bits(t, 24, 16));
        const float amperes = static_cast<float>(Bits(t, 7, 0)) * 265.0f / 255.0f;
        struct {
            int slot;
            float value;
        } readings[] = {{kCoreVoltageSlot, volts}, {kCoreCurrentSlot, amperes}};
        for (const auto& r : readings) {
            if (!(r.value > 0)) continue;
            CSensor*& s = thread->PackageSensor(r.slot);
            if (!s) {
                s = r.slot == kCoreVoltageSlot ? static_cast<CSensor*>(NewNamedSensor<CVoltageSensor>(1, 0, "CPU VDD"))
                                               : NewNamedSensor<CCurrentSensor>(0, 0, "CPU");
                ZARVOSDK::GetInstance()->AddSensor(s);
            }
            s->SetValue(r.value, 1);
        }
    };
    DWORD control = 0, t = 0;
    if (!driver->ReadSMN(bridge, 0, kSvi2Control, &control)) return;
    uint32_t plane = 0;
    if (!rules_.svi2PlaneSelect) plane = kSvi2Plane0;
    else if (control & 1) plane = kSvi2Plane0;
    else if (control & 2) plane = kSvi2Plane1;
    // The Dhyana's plane word is read whatever the control word says; only
    // a nonzero current byte makes it a reading.
    if (plane && driver->ReadSMN(bridge, 0, plane, &t) && t && (rules_.svi2PlaneSelect || Bits(t, 7, 0))) apply(t);
    if (packageType == 7 && driver->ReadSMN(bridge, 0, kSvi2SecondRail, &t) && t && Bits(t, 7, 0)) apply(t);
}

float CZenInfos::UpdateTemperatures(CCPUThread* thread) {
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CPCIInterface* pci = root->GetPCIInterface();
    CKMDriver* driver = root->GetDriver();
    if (thread->smtId != 0 || thread->coreNumber != 0 || !pci || !driver) return -1.0f;

    CTList<CDevice> bridges;
    for (int i = 0; i < rules_.rootComplexCount && !bridges.GetCount(); ++i)
        pci->FindDevicesByID(rules_.rootComplexes[i].vendor, rules_.rootComplexes[i].device, &bridges);
    if (!bridges.GetCount() || !pci->Lock(kTemperatureLockMs)) {
        bridges.RemoveAll();
        return -1.0f;
    }

    float result = -1.0f;
    int i = 0;
    CTListIterator<CDevice> it(&bridges);
    for (CDevice* d = it.First(); d; d = it.Next(), ++i) {
        const uint32_t bridge = SmnBridgeAddress(static_cast<CPCIDevice*>(d));
        if (i == 0 && ZenDecodesPowerStates(thread)) ReadCoreRail(thread, bridge);

        DWORD t = 0;
        if (i >= thread->nodesPerProcessor || i >= kMaxNodeSensors || !driver->ReadSMN(bridge, 0, kTctl, &t) || !t)
            continue;
        CSensor*& slot = thread->PackageSensor(i + 1);
        if (!slot) {
            char name[32];
            std::snprintf(name, sizeof name, "Package (Node %d)", i);
            auto* created = NewNamedSensor<CTemperatureSensor>(i + 1, kRoleProcessorPackage, name);
            // Fixed for the sensor's life: the range bit of the first
            // reading decides, even if the firmware flips it later.
            created->offset = -tctlOffset - ((t & kTctlRangeSelect) ? kTctlRangeOffset : 0.0f);
            root->AddSensor(created);
            slot = created;
        }
        auto* sensor = dynamic_cast<CTemperatureSensor*>(slot);
        if (!sensor) continue;
        sensor->raw = static_cast<int>(t >> 21);
        if (sensor->raw > 0) {
            sensor->SetValue(static_cast<float>(sensor->raw) * 0.125f + sensor->offset, 1);
            result = sensor->GetValue();
            if (rules_.thermalFlag && thread->tjMax > 0)
                thread->packageThermalStatus = sensor->GetValue() >= thread->tjMax ? 1 : 0;
        }
        if (rules_.thermalFlag) {
            sensor->flags &= ~SENSOR_FLAG_ALARM;
            if (thread->packageThermalStatus == 1) sensor->flags |= SENSOR_FLAG_ALARM;
        }
    }
    pci->Unlock();
    bridges.RemoveAll();
    return result;
}
