// The compiled-in driver behind the client: each operation carried out on a
// machine of fake facilities, and what the machine saw.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/qerd/qerd.h"
#include "platform/win32/windows.h"
#include "sdk/driver/kmdriver.h"
#include "sdk/firmware/acpi_interface.h"
#include "tests/driver/fake_machine.h"

namespace {

using drivertest::FakeMachine;

// Gives each test a fresh fake machine, installed as the current one, and a client that is already
// initialised and locked. Tests prepare the hardware through m_, call the driver through d_, and
// then look at what the fakes recorded.
class Driver : public ::testing::Test {
protected:
    // The order matters: the machine must be current before Init runs, and the image resource
    // numbers are set before it too. m_ is taken before the move, since the local pointer is empty
    // afterwards.
    void SetUp() override {
        temp_ = drivertest::MakeTempDir();
        win32::testing::ResetServices();
        auto m = drivertest::MakeFakeMachine(temp_);
        m_ = m.get();
        machine::SetCurrent(std::move(m));
        for (int i = 0; i < DRIVER_IMAGE_COUNT; ++i) d_.imageResources[i] = 106 + i;
        int error = -1;
        ASSERT_TRUE(d_.Init((temp_ + "\\").c_str(), &error, 1)) << error;
        ASSERT_TRUE(d_.Lock(&error, 1000)) << error;
    }
    // Undoes SetUp from the client outwards: the lock is released and the driver shut down while
    // the machine is still there, and the directory given to Init is removed last.
    void TearDown() override {
        d_.Unlock();
        d_.Shutdown(1, 1);
        qerd::SetAcpiNamespace(nullptr);
        win32::testing::ResetServices();
        machine::SetCurrent(nullptr);
        std::filesystem::remove_all(temp_);
    }

    std::string temp_;
    // Not owned: machine::SetCurrent holds the machine, so this pointer is good only until
    // TearDown replaces it with null.
    FakeMachine* m_ = nullptr;
    CKMDriver d_;
};

TEST_F(Driver, VersionsComeFromTheDriverAndTheMachine) {
    int version = 0, major, minor, build;
    ASSERT_TRUE(d_.GetDriverVersion(&version));
    EXPECT_EQ(version, 336);
    ASSERT_TRUE(d_.GetKernelVersion(&major, &minor, &build));
    EXPECT_EQ(major, 10);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(build, 19045);
}

TEST_F(Driver, ModelSpecificRegistersOfTheBoundProcessor) {
    // The 64-bit register comes back as two halves: the upper one is 0, the lower one 0x64000000.
    m_->fakeCpu->msrs[0x1A2] = 0x0000000064000000ull;
    DWORD high, low;
    ASSERT_TRUE(d_.ReadMSR(0x1A2, &high, &low));
    EXPECT_EQ(high, 0u);
    EXPECT_EQ(low, 0x64000000u);
    EXPECT_FALSE(d_.ReadMSR(0x1234, &high, &low)) << "a register the processor lacks";
    // A failed read still writes its output, with all bits set, so callers must go by the return
    // value.
    EXPECT_EQ(low, 0xFFFFFFFFu);

    // The upper half is passed first: 0x1 and 0x1F00 join to 0x100001F00.
    ASSERT_TRUE(d_.WriteMSR(0x199, 0x1, 0x1F00));
    EXPECT_EQ(m_->fakeCpu->writes.back(), (std::pair<uint32_t, uint64_t>{0x199, 0x100001F00ull}));

    DWORD command, data;
    // The command travels in the upper half and the data in the lower half of one register write.
    // The values read back differ from those sent (0 and 6 against 0x80000010 and 5), so a client
    // that merely echoed its input would fail.
    ASSERT_TRUE(d_.OCMailboxCommand(0x80000010, 0x5, &command, &data));
    EXPECT_EQ(m_->fakeCpu->writes.back().second, 0x8000001000000005ull);
    EXPECT_EQ(command, 0u);
    EXPECT_EQ(data, 6u);

    // With raw writes off, the mailbox call has to fail as well, because it starts with a register
    // write. Comparing the write count shows that the refusal came before the processor was
    // touched.
    m_->rawWritesAllowed = false;
    size_t writes = m_->fakeCpu->writes.size();
    EXPECT_FALSE(d_.WriteMSR(0x199, 0, 0));
    EXPECT_FALSE(d_.OCMailboxCommand(0x80000010, 0x5, &command, &data));
    EXPECT_EQ(m_->fakeCpu->writes.size(), writes) << "no write reached the processor";
}

TEST_F(Driver, PortsAndIndexedPorts) {
    m_->fakePorts->values[0x2F] = 0xD4;
    // Wider than a byte on purpose: the byte read must give only the low part, 0x34, and the word
    // read all of it.
    m_->fakePorts->values[0x61] = 0x1234;
    BYTE b;
    WORD w;
    ASSERT_TRUE(d_.ReadPortByte(0x61, &b));
    EXPECT_EQ(b, 0x34);
    ASSERT_TRUE(d_.ReadPortWord(0x61, &w));
    EXPECT_EQ(w, 0x1234);
    // An indexed read is a write of the index 0x20 to port 0x2E followed by a read of port 0x2F.
    // The tuple checked below holds the port, the width in bytes and the value.
    ASSERT_TRUE(d_.ReadIndexedByte(0x2E, 0x2F, 0x20, &b));
    EXPECT_EQ(b, 0xD4);
    EXPECT_EQ(m_->fakePorts->writes.back(), (std::tuple<uint16_t, int, uint32_t>{0x2E, 1, 0x20}));
    ASSERT_TRUE(d_.WritePortByte(0x80, 0x55));
    EXPECT_EQ(m_->fakePorts->values[0x80], 0x55u);

    m_->fakePorts->failing.insert(0x62);
    EXPECT_FALSE(d_.ReadPortByte(0x62, &b));
    EXPECT_EQ(b, 0xFF);

    // Without raw writes only the configuration address latch may be set.
    m_->rawWritesAllowed = false;
    size_t writes = m_->fakePorts->writes.size();
    EXPECT_FALSE(d_.WritePortByte(0x80, 0x66));
    // Fails although it is a read, because selecting the index needs a port write.
    EXPECT_FALSE(d_.ReadIndexedByte(0x2E, 0x2F, 0x20, &b));
    EXPECT_TRUE(d_.WritePortDword(0xCF8, 0x80000000));
    // Exactly one more write, the one to 0xCF8; the two refused calls left no trace.
    EXPECT_EQ(m_->fakePorts->writes.size(), writes + 1);
}

TEST_F(Driver, PciConfigurationReads) {
    // The last argument is the first configuration dword, with the vendor id 0x8086 in the low
    // half and the device id above it.
    auto& lpc = m_->fakePci->Add(0, 31, 0, 0x8C4E8086);
    lpc[0x44] = 0x11;
    lpc[0x45] = 0x22;
    lpc[0x46] = 0x33;
    lpc[0x47] = 0x44;
    uint8_t buf[8];
    DWORD v = 0;
    ASSERT_TRUE(d_.ReadPCIConfig(0, 31, 0, 0, 4, &v));
    EXPECT_EQ(v, 0x8C4E8086u);

    struct Case {
        const char* name;
        int device, offset, size;
        int result;
        uint8_t expect[8];
    };
    // An absent function is not an error: the read succeeds with bytes of 0xFF, just as the bus
    // answers. A range that does not fit fails and leaves the buffer alone; 0xFFE plus 4 bytes
    // ends at 0x1002, two bytes past the 4096-byte space.
    const Case cases[] = {
        //  name                           dev  off  size res  buffer afterwards
        {"two bytes of a present function", 31, 0x44, 2, 1, {0x11, 0x22, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}},
        {"two bytes of an absent function", 5, 0x44, 2, 1, {0xFF, 0xFF, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}},
        {"six bytes of an absent function", 5, 0x00, 6, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x5A, 0x5A}},
        {"beyond the function's space", 31, 0x100, 4, 0, {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}},
        {"beyond the configuration space", 31, 0xFFE, 4, 0, {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filler tells bytes that were never written from real data. All eight are compared,
        // so a read that stores more than c.size bytes is caught.
        memset(buf, 0x5A, sizeof buf);
        EXPECT_EQ(d_.ReadPCIConfig(0, c.device, 0, c.offset, c.size, buf), c.result);
        EXPECT_EQ(memcmp(buf, c.expect, 8), 0);
    }

    // The port mechanism over the same functions.
    ASSERT_TRUE(d_.ReadConfigAddressDword(0x8000F846, &v));
    // The address 0x8000F846 is the enable bit, bus 0, device 31 (31 << 11 is 0xF800), function 0
    // and offset 0x46. The bytes 11 22 33 44 at 0x44 form 0x44332211, whose upper half is 0x4433.
    EXPECT_EQ(v, 0x4433u) << "the dword at 0x44 shifted right by 16";
    EXPECT_EQ(m_->fakePorts->latch, 0u) << "0xCF8 restored";
    ASSERT_TRUE(d_.ReadPCIConfigByPorts(0, 5, 0, 0, &v));
    EXPECT_EQ(v, 0xFFFFFFFFu) << "an absent function on the bus";

    DWORD value = 0xA5A5A5A5;
    ASSERT_TRUE(d_.WritePCIConfig(0, 31, 0, 0x48, 4, &value));
    // The second element of a recorded write is its offset.
    EXPECT_EQ(std::get<1>(m_->fakePci->writes.back()), 0x48u);
    m_->rawWritesAllowed = false;
    EXPECT_FALSE(d_.WritePCIConfig(0, 31, 0, 0x48, 4, &value));
}

TEST_F(Driver, PhysicalMemoryAndWindows) {
    auto& bios = m_->fakeMemory->regions[0xF0000];
    bios.assign(0x10000, 0);
    memcpy(bios.data() + 0x10, "_SM_", 4);
    DWORD v;
    ASSERT_TRUE(d_.ReadPhysicalDword(0, 0xF0000, 0x10, &v));
    // The bytes 5F 53 4D 5F of the anchor, read as a little-endian dword at 0xF0010.
    EXPECT_EQ(v, 0x5F4D535Fu);
    uint8_t buf[32];
    EXPECT_FALSE(d_.ReadPhysicalMemory(0, 0xA0000, 32, buf)) << "no memory there";
    // 0xFFFF0 plus 32 is 0x100010, 16 bytes past the end of the region. The whole read fails; it
    // is not cut short.
    EXPECT_FALSE(d_.ReadPhysicalMemory(0, 0xFFFF0, 32, buf)) << "runs past the region";

    // MCHBAR of the host bridge (enable bit 0) and the RCBA of the LPC bridge.
    auto& host = m_->fakePci->Add(0, 0, 0, 0x01048086);
    // PutDword counts in dwords, hence the division by 4. Bit 0 of the value is the enable bit and
    // not part of the base address.
    kmd::PutDword(host.data(), 0x48 / 4, 0xFED10001);
    auto& mch = m_->fakeMemory->regions[0xFED10000];
    mch.assign(0x8000, 0);
    kmd::PutDword(mch.data(), 0x5000 / 4, 0x11111111);
    kmd::PutDword(mch.data(), 0x5004 / 4, 0x22222222);
    DWORD high, low;
    // The base is read from register 0x48 of the function at configuration address 0x80000000,
    // that is bus 0, device 0. Masking 0xFED10001 with 0xFFFF8000 drops the enable bit, and adding
    // 0x5000 gives 0xFED15000. The low half comes from there and the high half from the dword
    // after it.
    ASSERT_TRUE(d_.ReadBarMemory(0x80000000, 0x48, 0xFFFF8000, 0x5000, &high, &low));
    EXPECT_EQ(low, 0x11111111u);
    EXPECT_EQ(high, 0x22222222u);

    auto& lpc = m_->fakePci->Add(0, 31, 0, 0x8C4E8086);
    kmd::PutDword(lpc.data(), 0xF0 / 4, 0xFED1C001);
    auto& rcba = m_->fakeMemory->regions[0xFED1C000];
    rcba.assign(0x4000, 0);
    kmd::PutDword(rcba.data(), 0x3410 / 4, 0x00000C00);
    ASSERT_TRUE(d_.ReadRCBADword(0x8000F800, 0x3410, &v));
    EXPECT_EQ(v, 0xC00u);
    ASSERT_TRUE(d_.WriteRCBADword(0x8000F800, 0x3418, 0x1));
    // The base 0xFED1C000 plus 0x3418.
    EXPECT_EQ(m_->fakeMemory->writes.back().first, 0xFED1F418u);
    // The same base with the enable bit cleared: the memory behind it still exists, so only the
    // bit can make the read fail.
    kmd::PutDword(lpc.data(), 0xF0 / 4, 0xFED1C000);
    EXPECT_FALSE(d_.ReadRCBADword(0x8000F800, 0x3410, &v)) << "a disabled block";
}

TEST_F(Driver, SmnThroughTheHostBridgeRestoresTheIndex) {
    auto& host = m_->fakePci->Add(0, 0, 0, 0x14801022);
    // Register 0x60 selects the address and 0x64 holds the data. The fake keeps plain bytes, so
    // the data is set up in advance, and 0x1234 stands for an index some other user had selected.
    kmd::PutDword(host.data(), 0x60 / 4, 0x1234);
    kmd::PutDword(host.data(), 0x64 / 4, 0x000A5000);
    DWORD v = 0;
    ASSERT_TRUE(d_.ReadSMN(0x80000000, 0, 0x59800, &v));
    EXPECT_EQ(v, 0x000A5000u);
    EXPECT_EQ(kmd::GetDword(host.data(), 0x60 / 4), 0x1234u);
    // The first write must be the requested address 0x59800, low byte first. The old index is put
    // back only after the data has been read.
    EXPECT_EQ(std::get<2>(m_->fakePci->writes[0]), (std::vector<uint8_t>{0x00, 0x98, 0x05, 0x00}));

    v = 7;
    // Address 0x80000800 names device 1, which was never added. The output keeps its 7, unlike a
    // failed MSR read, which overwrites it.
    EXPECT_FALSE(d_.ReadSMN(0x80000800, 0, 0x59800, &v)) << "no such host bridge";
    EXPECT_EQ(v, 7u);
}

TEST_F(Driver, ClocksAgainstTheMachineClock) {
    // The fake time-stamp counter runs at 3.6 GHz of the machine's clock:
    // measured against that clock it is exact.
    EXPECT_EQ(d_.GetClockFrequency(0x10), 3600.0f);
    EXPECT_EQ(d_.MeasureClock(3579545.0, drivertest::kPmTimerPort, 0x10), 3600.0f);
    // Against the PM timer the result is as fine as the timer resolves:
    // one tick (279 ns) in the second of the measurement, below a float's
    // last few places.
    EXPECT_FLOAT_EQ(d_.MeasureClockWithPMTimer(3579545.0, drivertest::kPmTimerPort, 0x10), 3600.0f);
    EXPECT_FLOAT_EQ(d_.MeasureClockWithPMTimer(3579545.0, 0x0, 0x10), -1.0f) << "no timer port";
    EXPECT_FLOAT_EQ(d_.GetClockFrequency(0x1234), -1.0f) << "no such counter";
    EXPECT_FLOAT_EQ(d_.MeasureAPICTimer(3579545.0, drivertest::kPmTimerPort, 0xFEE00000), -1.0f);
}

TEST_F(Driver, SmbusThroughTheMachinesController) {
    // A slave is an array of 256 bytes indexed by register; an address without an entry in the map
    // does not answer.
    m_->fakeSmbus->slaves[0x50].assign(256, 0);
    m_->fakeSmbus->slaves[0x50][2] = 0x0C;
    BYTE data = 0;
    EXPECT_EQ(d_.SMBusICHReadByte(0xF040, 0x50, 2, 0x1E, &data), 1);
    EXPECT_EQ(data, 0x0C);
    // No slave sits at 0x51, so the result is 0 and the byte 0xFF. A result of 1 means the
    // transfer took place.
    EXPECT_EQ(d_.SMBusICHReadByte(0xF040, 0x51, 2, 0x1E, &data), 0);
    EXPECT_EQ(data, 0xFF);
    // A different controller type and base, yet the same fake bus answers.
    EXPECT_EQ(d_.SMBusNVIDIAReadByte(0x4D00, 0x50, 2, &data), 1);
    EXPECT_EQ(data, 0x0C);
    EXPECT_EQ(d_.SMBusICHWriteByte(0xF040, 0x50, 3, 0x1E, 0x77), 1);
    EXPECT_EQ(m_->fakeSmbus->slaves[0x50][3], 0x77);
    EXPECT_EQ(d_.SMBusSNBERead(0, 0, 0, 0, 0, &data), 2) << "the engine reads the memory controller itself";
    m_->rawWritesAllowed = false;
    // A refused write gives 2, which sets it apart from the 0 of a slave that does not answer; the
    // register keeps the 0x77 written before.
    EXPECT_EQ(d_.SMBusICHWriteByte(0xF040, 0x50, 3, 0x1E, 0x78), 2);
    EXPECT_EQ(m_->fakeSmbus->slaves[0x50][3], 0x77);
}

// With several adapters only the one that serves the controller is used.
TEST_F(Driver, SmbusGoesToTheAdapterOfTheController) {
    m_->fakeSmbus->slaves[0x50].assign(256, 0x11);
    m_->fakeSmbus->buses = 2;
    // Ties the fake's adapter to the base address the client passes, which is how the right one of
    // the two is found.
    m_->fakeSmbus->controllerBase = 0xF040;
    BYTE data = 0;
    EXPECT_EQ(d_.SMBusICHReadByte(0xF040, 0x50, 0, 0x1E, &data), 1);
    EXPECT_EQ(data, 0x11);
    size_t writes = m_->fakePorts->writes.size();
    // Now no adapter can be matched to the base. What remains is driving the controller through
    // its ports, which needs raw writes, so the call gives 2 and no port is written.
    m_->fakeSmbus->controllerBase = -1;
    m_->rawWritesAllowed = false;
    EXPECT_EQ(d_.SMBusICHReadByte(0xF040, 0x50, 0, 0x1E, &data), 2) << "unknown adapter, no raw access";
    EXPECT_EQ(m_->fakePorts->writes.size(), writes);
}

// On its own ports the driver leaves a controller that another agent holds
// (its in-use semaphore stays set) alone and says so.
TEST_F(Driver, SmbusControllerHeldByAnotherAgentIsNotTaken) {
    m_->fakeSmbus->buses = 2;
    // With two adapters and no known base the call cannot go through the machine's bus, so the
    // driver has to use the controller's ports, where the semaphore matters.
    m_->fakeSmbus->controllerBase = -1;
    // Bit 6 of the controller's status register is the in-use flag. The fake port keeps its value,
    // so the flag never clears however long the driver waits.
    m_->fakePorts->values[0xF040] = 0x40;
    size_t writes = m_->fakePorts->writes.size();
    BYTE data = 0;
    EXPECT_EQ(d_.SMBusICHReadByte(0xF040, 0x50, 0, 0x1E, &data), 4);
    EXPECT_EQ(data, 0xFF);
    // The read reports a held controller as 4, but the write gives a plain 0, so its caller cannot
    // tell this case from other failures.
    EXPECT_EQ(d_.SMBusICHWriteByte(0xF040, 0x50, 0, 0x1E, 0x12), 0);
    EXPECT_EQ(m_->fakePorts->writes.size(), writes) << "no register of the controller was touched";
    EXPECT_EQ(m_->fakePorts->values[0xF040], 0x40u) << "the other agent's semaphore is still set";
}

TEST_F(Driver, UnansweredCallsFail) {
    DWORD regs[4] = {0xA1, 2, 0, 0};
    EXPECT_FALSE(d_.CallSMI(regs));
    // The caller's registers are not overwritten when the call goes unanswered.
    EXPECT_EQ(regs[0], 0xA1u);
    uint8_t id[128] = {};
    int count = 0;
    EXPECT_FALSE(d_.ReadIA64ProcessorId(id, &count));
    DWORD v;
    EXPECT_FALSE(d_.ReadPCIExpressDword(0xE00F8000, 0x8C4E8086, &v)) << "no enhanced configuration window";

    // An enhanced configuration window in memory, checked by the id.
    auto& ecam = m_->fakeMemory->regions[0xE00F8000];
    ecam.assign(0x1000, 0);
    kmd::PutDword(ecam.data(), 0, 0x8C4E8086);
    kmd::PutDword(ecam.data(), 0x100 / 4, 0x0001000B);
    // The id is compared with the dword at the start of the function's 4 KiB page, 0xE00F8000,
    // while the value comes from offset 0x100 in it.
    ASSERT_TRUE(d_.ReadPCIExpressDword(0xE00F8100, 0x8C4E8086, &v));
    EXPECT_EQ(v, 0x0001000Bu);
    EXPECT_FALSE(d_.ReadPCIExpressDword(0xE00F8100, 0x12345678, &v)) << "the window holds another function";
}

// A small namespace: the root, one child that is also the end of the chain.
struct TinyNamespace : qerd::AcpiNamespace {
    // Keeps the device name so that the test can check what the client found, and hands out a
    // context that Evaluate later insists on.
    bool Root(const char* name, uint64_t* context, Node* root) override {
        deviceName = name;
        *context = 0x1122334455667788ull;
        root->handle = 0x100;
        root->links[1] = 0x200;
        root->name = 0x5F5F5F5C;  // "\___"
        return true;
    }
    // Answers a single question, the first child of the root. The child's links name 0x100, the
    // root, and its own handle 0x200, which marks the end of the chain.
    bool Related(uint64_t handle, uint32_t relation, Node* out) override {
        if (handle != 0x100 || relation != 2) return false;
        out->handle = 0x200;
        out->links[0] = 0x100;
        out->links[3] = 0x200;
        out->name = 0x5F42535F;  // "_SB_"
        return true;
    }
    // Only the child can be evaluated, and only with the context from Root, so a client that loses
    // the upper half of either 64-bit number gets no answer.
    bool Evaluate(uint64_t context, uint64_t handle, std::vector<uint8_t>* out) override {
        if (context != 0x1122334455667788ull || handle != 0x200) return false;
        *out = {0x41, 0x65, 0x6F, 0x42, 20, 0, 0, 0, 1, 0, 0, 0, 0, 0, 4, 0, 0x0F, 0, 0, 0};
        return true;
    }
    std::string deviceName;
};

TEST_F(Driver, AcpiNamespaceWalk) {
    auto ns = std::make_shared<TinyNamespace>();
    qerd::SetAcpiNamespace(ns);
    uint64_t context = 0;
    // The node is allocated for the caller; this test deletes it and the child at the end.
    CACPITreeNode* root = d_.GetFirstACPINode(&context);
    ASSERT_TRUE(root);
    EXPECT_EQ(ns->deviceName, "\\Device\\00000001");
    EXPECT_EQ(context, 0x1122334455667788ull);
    EXPECT_EQ(root->handle[0], 0x100u);
    // The node is seen here as a run of dwords: the handle comes first, so links[1] set by Root
    // appears as data[2].
    EXPECT_EQ(root->data[2], 0x200u) << "first-child link";
    EXPECT_EQ(root->data[8], 0x5F5F5F5Cu) << "name";

    CACPITreeNode* child = d_.GetNextACPINode(root, ACPI_RELATION_FIRST_CHILD);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->data[8], 0x5F42535Fu);
    // The child is the last of its chain, so the walk ends with null and not with the same node
    // again.
    EXPECT_EQ(d_.GetNextACPINode(child, ACPI_RELATION_NEXT_SIBLING), nullptr);

    CTList<CACPIMethod> values;
    ASSERT_TRUE(d_.ListACPIMethods(&context, child, &values));
    ASSERT_EQ(values.GetCount(), 1);
    EXPECT_EQ(values.GetHead()->GetElement()->value, 0x0Fu);
    // Frees the entries of the first call, so that the list is empty before it is passed in again.
    values.DeleteAll();
    EXPECT_FALSE(d_.ListACPIMethods(&context, root, &values)) << "evaluation refused";
    delete child;
    delete root;

    // Without SetupAPI the namespace cannot be found.
    win32::testing::HideExport("setupapi", "SetupDiEnumDeviceInfo");
    // A missing export must end in a null result, not in a call through a null pointer. The reset
    // below makes the export available again.
    EXPECT_EQ(d_.GetFirstACPINode(&context), nullptr);
    win32::testing::ResetModules();
}

// The FACS global lock: owned bit 1, pending bit 0.
TEST_F(Driver, AcpiGlobalLock) {
    auto& facs = m_->fakeMemory->regions[0xBFF5F000];
    // All zero means that the lock is free. The lock dword is at offset 16 of the table.
    facs.assign(64, 0);
    // A first argument of 1 takes the lock and 0 gives it back. Taking a free lock turns the two
    // bits from 0 into 2, owned with nobody waiting.
    ASSERT_TRUE(d_.EvaluateACPIMethod(1, 0, 0xBFF5F000, 0x400, 0x1043, 10));
    EXPECT_EQ(facs[16] & 3, 2);
    EXPECT_FALSE(d_.EvaluateACPIMethod(1, 0, 0xBFF5F000, 0x400, 0x1043, 10)) << "held: times out";
    EXPECT_EQ(facs[16] & 3, 3) << "and asks for it";
    ASSERT_TRUE(d_.EvaluateACPIMethod(0, 0, 0xBFF5F000, 0x400, 0x1043, 0));
    // Releasing clears the pending bit along with the owned bit, so the request that timed out
    // leaves nothing behind.
    EXPECT_EQ(facs[16] & 3, 0);
}

}  // namespace

namespace {

// The virtual device of Windows 9x, client and driver together: the
// operations whose answer is an 8-byte record reach the machine too.
TEST(DriverWindows9x, PhysicalMemoryAndMeasurementsReachTheMachine) {
    std::string temp = drivertest::MakeTempDir();
    win32::testing::ResetServices();
    auto owned = drivertest::MakeFakeMachine(temp);
    FakeMachine* m = owned.get();
    // The platform is changed before the machine becomes current and before Init, so the client
    // sees Windows 9x from the start.
    m->env.platform = machine::Platform::Win9x;
    m->env.major = 4;
    m->env.minor = 10;
    m->env.arch = machine::Arch::X86;
    machine::SetCurrent(std::move(owned));
    {
        // The inner block ends the client's life before the machine is taken away below.
        CKMDriver d;
        for (int i = 0; i < DRIVER_IMAGE_COUNT; ++i) d.imageResources[i] = 106 + i;
        int error = -1;
        ASSERT_TRUE(d.Init((temp + "\\").c_str(), &error, 1)) << error;
        ASSERT_TRUE(d.Lock(&error, 1000)) << error;

        auto& bios = m->fakeMemory->regions[0xF0000];
        bios.assign(0x10000, 0);
        memcpy(bios.data() + 0x10, "_SM_", 4);
        DWORD v = 0;
        EXPECT_TRUE(d.ReadPhysicalDword(0, 0xF0000, 0x10, &v));
        EXPECT_EQ(v, 0x5F4D535Fu);
        // Only a positive result is asked for: the point is that the answer reaches the client,
        // not how exact it is.
        EXPECT_GT(d.MeasureClockWithPIT(1.0f, 1000), 0.0f);

        // Configuration mechanism 1 reaches the first 256 bytes only: what
        // lies beyond reads as nothing, not as the start of the space again.
        auto& bridge = m->fakePci->Add(0, 0, 0, 0x71908086, 4096);
        // A marker just past the first 256 bytes, to show whether the read went further than this
        // mechanism can.
        kmd::PutDword(bridge.data(), 0x100 / 4, 0x0001000B);
        uint8_t bytes[8];
        // The eight bytes straddle the limit: 0xFC to 0xFF are real and zero, 0x100 to 0x103 are
        // out of reach and read as all ones. Wrapping round would give the id 0x71908086 there,
        // and reading on would give the marker.
        ASSERT_TRUE(d.ReadPCIConfig(0, 0, 0, 0xFC, 8, bytes));
        EXPECT_EQ(kmd::GetDword(bytes, 0), 0u);
        EXPECT_EQ(kmd::GetDword(bytes, 1), 0xFFFFFFFFu);

        d.Unlock();
        d.Shutdown(1, 1);
    }
    machine::SetCurrent(nullptr);
    std::filesystem::remove_all(temp);
}

}  // namespace
