// I/O spaces and register spaces on a simulated machine, through the driver
// client and the simulated port space with its chip models.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include "platform/win32/windows.h"
#include "sdk/core/iospace.h"
#include "sdk/core/regspace.h"
#include "sdk/core/root.h"
#include "sdk/core/timer.h"
#include "sdk/driver/kmdriver.h"
#include "platform/machine/sim/chips.h"
#include "tests/support/foreign_holder.h"
#include "tests/support/sim_machine.h"

namespace {

// A super-I/O chip at 0x2E/0x2F behind the 0x87 0x87 key (0xAA leaves),
// logical devices selected by register 7 for registers 0x30 and up; a
// power-management block at 0x800 with a bank register at 0x7F whose high
// nibble holds other controls; plain bytes at 0x80.
constexpr const char* kMachine = R"({
  "time_scale": 100,
  "memory": {"regions": [{"base": "0xFED10000", "hex": "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19"}]},
  "ports": {"acpi_pm_timer": "0x808", "values": {"0x80": "0x5A"}},
  "chips": [
    {"kind": "indexed", "index_port": "0x2E", "unlock": ["0x87", "0x87"], "lock": ["0xAA"],
     "registers": {"0x20": "0xC8", "0x21": "0x03", "0x07": "0x00"},
     "bank_register": "0x07", "bank_mask": "0xFF", "banked": [["0x30", "0xFF"]],
     "banks": {"0x0B": {"0x30": "0x01", "0x60": "0x02", "0x61": "0x90"}}},
    {"kind": "block", "base": "0x800", "size": 128,
     "registers": {"0x04": "0x11", "0x7F": "0xA0"},
     "bank_register": "0x7F", "banked": [["0x40", "0x4F"]],
     "banks": {"0": {"0x40": "0x10"}, "3": {"0x40": "0x33"}}}
  ]
})";

class RegisterSpaces : public ::testing::Test {
protected:
    void SetUp() override {
        sim_ = std::make_unique<simtest::SimMachine>(kMachine);
        ASSERT_TRUE(sim_->Loaded()) << sim_->Error();
        ASSERT_TRUE(sim_->StartDriver()) << sim_->Error();
        root_ = ZARVOSDK::GetInstance();
    }
    void TearDown() override { sim_.reset(); }

    // A window registered with the root, found again when it exists.
    CIOSpace* Ports(uint32_t base, uint32_t size) {
        CIOSpace* w = root_->FindIOSpace(0, static_cast<int>(base), IOSPACE_PORT);
        if (!w) {
            w = new CPortIOSpace(base, size);
            root_->GetIOSpaces()->Add(w);
        }
        return w;
    }
    template <class T>
    T* Register(T* space) {
        root_->GetRegisterSpaces()->Add(space);
        return space;
    }
    uint8_t RawPort(uint16_t port) {
        uint32_t v = 0;
        EXPECT_TRUE(sim_->Machine().ports->Read(port, 1, &v));
        return static_cast<uint8_t>(v);
    }

    std::unique_ptr<simtest::SimMachine> sim_;
    ZARVOSDK* root_ = nullptr;
};

TEST_F(RegisterSpaces, PortWindowsReachBasePlusOffset) {
    CIOSpace* w = Ports(0x7E, 4);
    EXPECT_EQ(Ports(0x7E, 4), w);  // the second reader finds the first window
    uint8_t b = 0;
    ASSERT_EQ(w->Read8(2, &b), 1);
    EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(w->Write8(2, 0x77), 1);
    EXPECT_EQ(RawPort(0x80), 0x77);
    uint32_t high = 1, low = 2;
    EXPECT_EQ(w->Read64(0, &high, &low), 0);  // ports have no 64-bit read
    EXPECT_EQ(high, 1u);
    EXPECT_EQ(low, 2u);
    // A super-I/O window at 0x2E: offset 1 is the data port 0x2F.
    CIOSpace* sio = Ports(0x2E, 2);
    EXPECT_EQ(sio->Write8(0, 0x87), 1);
    EXPECT_EQ(sio->Write8(0, 0x87), 1);
    EXPECT_EQ(sio->Write8(0, 0x20), 1);
    ASSERT_EQ(sio->Read8(1, &b), 1);
    EXPECT_EQ(b, 0xC8);
}

TEST_F(RegisterSpaces, WithoutADriverNothingIsTouched) {
    CIOSpace* w = Ports(0x80, 1);
    root_->SetDriver(nullptr);
    uint8_t b = 0x42;
    uint16_t h = 0x4242;
    uint32_t d = 0x42424242, hi = 7, lo = 8;
    EXPECT_EQ(w->Read8(0, &b), 0);
    EXPECT_EQ(w->Read16(0, &h), 0);
    EXPECT_EQ(w->Read32(0, &d), 0);
    EXPECT_EQ(w->Write8(0, 1), 0);
    EXPECT_EQ(b, 0x42);
    EXPECT_EQ(h, 0x4242);
    EXPECT_EQ(d, 0x42424242u);
    CMemoryIOSpace mem(0, 0xF0000, 0x10000);
    EXPECT_EQ(mem.Read64(0, &hi, &lo), 0);
    EXPECT_EQ(mem.Read8(0, &b), 0);
    EXPECT_EQ(hi, 7u);
    EXPECT_EQ(b, 0x42);
    CLPCRegisterSpace lpc(Ports(0x2E, 2), 0, 1);
    EXPECT_EQ(lpc.ReadByte(0x20, &b), 0);
    EXPECT_EQ(b, 0x42);
    root_->SetDriver(sim_->Driver());
    EXPECT_EQ(RawPort(0x80), 0x5A);
}

TEST_F(RegisterSpaces, MemoryWindowsReadAndAreReadOnly) {
    CMemoryIOSpace mem(0, 0xFED10000, 0x1000);
    EXPECT_EQ(mem.kind, IOSPACE_MEMORY);
    uint32_t high = 0, low = 0, d = 0;
    uint8_t b = 0;
    ASSERT_EQ(mem.Read64(0x10, &high, &low), 1);
    EXPECT_EQ(low, 0x13121110u);
    EXPECT_EQ(high, 0x17161514u);  // the dword at +0x14 goes to the first output
    ASSERT_EQ(mem.Read32(4, &d), 1);
    EXPECT_EQ(d, 0x07060504u);
    ASSERT_EQ(mem.Read8(0x15, &b), 1);  // four bytes are read, the first kept
    EXPECT_EQ(b, 0x15);
    d = 0xDEADBEEF;
    EXPECT_EQ(mem.Read32(0x800, &d), 0) << "unmapped physical memory";
    EXPECT_EQ(d, 0xDEADBEEFu);
    uint16_t h = 0x1234;
    EXPECT_EQ(mem.Read16(0, &h), 0);
    EXPECT_EQ(h, 0x1234);
    EXPECT_EQ(mem.Write8(0, 1), 0);
    EXPECT_EQ(mem.Write16(0, 1), 0);
    EXPECT_EQ(mem.Write32(0, 1), 0);
}

TEST_F(RegisterSpaces, LpcSpaceUnlocksReadsAndWritesTheChip) {
    auto* lpc = Register(new CLPCRegisterSpace(Ports(0x2E, 2), 0, 1));
    EXPECT_EQ(lpc->type, REGSPACE_LPC);
    EXPECT_EQ(lpc->timeout, 2000);
    EXPECT_NE(lpc->accessMutex, nullptr);
    EXPECT_EQ(lpc->GetIndexPort(), 0x2E);
    EXPECT_EQ(lpc->GetDataPort(), 0x2F);
    EXPECT_EQ(root_->FindRegisterSpace(0, 0x2E, REGSPACE_LPC), lpc);

    uint8_t b = 0;
    ASSERT_EQ(lpc->ReadByte(0x20, &b), 1);
    EXPECT_EQ(b, 0xFF) << "the chip answers nothing before its key";
    ASSERT_TRUE(lpc->Lock());
    EXPECT_EQ(lpc->WriteBasePort(0x87), 1);
    EXPECT_EQ(lpc->WriteBasePort(0, 0x87), 1);
    EXPECT_EQ(lpc->ReadByte(0x120, &b), 1);  // index & 0xFF
    EXPECT_EQ(b, 0xC8);
    EXPECT_EQ(lpc->ReadBasePort(&b), 1);
    EXPECT_EQ(b, 0x20) << "the index port reads back the index";
    // Select logical device 0x0B and read its base address.
    EXPECT_EQ(lpc->WriteByte(0x07, 0x0B), 1);
    EXPECT_EQ(lpc->ReadByte(0x60, &b), 1);
    EXPECT_EQ(b, 0x02);
    EXPECT_EQ(lpc->WriteByte(0x30, 0x00), 1);
    EXPECT_EQ(lpc->WriteBasePort(0xAA), 1);
    lpc->Unlock();
    EXPECT_EQ(lpc->ReadByte(0x30, &b), 1);
    EXPECT_EQ(b, 0xFF) << "locked again";

    // Only the operation nibble counts; unknown operations answer 0.
    lpc->WriteBasePort(0x87);
    lpc->WriteBasePort(0x87);
    CLPCRequest r;
    r.code = REQUEST_READ_DWORD;
    r.index = 0x21;
    EXPECT_EQ(lpc->Execute(&r), 1);
    EXPECT_EQ(r.value, 0x03);
    r.code = 0x13;
    r.value = 99;
    EXPECT_EQ(lpc->Execute(&r), 0);
    EXPECT_EQ(r.value, 99);
    r.code = -1;
    EXPECT_EQ(lpc->Execute(&r), 0);
    lpc->WriteBasePort(0xAA);
}

TEST_F(RegisterSpaces, PmioSpaceReadsItsBlock) {
    auto* pmio = Register(new PMIO_RegisterSpace(Ports(0x800, 0x80)));
    EXPECT_EQ(pmio->type, REGSPACE_PMIO);
    EXPECT_EQ(pmio->accessMutex, nullptr);
    uint8_t b = 0;
    EXPECT_EQ(pmio->ReadRegister(0x104, &b), 1);
    EXPECT_EQ(b, 0x11);
    EXPECT_EQ(pmio->WriteRegister(0x05, 0x1AB), 1);
    EXPECT_EQ(RawPort(0x805), 0xAB);
    EXPECT_EQ(pmio->ReadByte(0x05, &b), 1);  // byte requests through Process
    EXPECT_EQ(b, 0xAB);
    CPMIORequest r;
    r.code = REQUEST_WRITE_WORD;
    r.index = 0x06;
    r.value = 0x5C;
    EXPECT_EQ(pmio->Execute(&r), 1);
    EXPECT_EQ(RawPort(0x806), 0x5C);
}

TEST_F(RegisterSpaces, BankedSpaceSelectsTheLowNibbleOnly) {
    auto* banked = Register(new Banked_PMIO_RegisterSpace(Ports(0x800, 0x80), 0x7F));
    EXPECT_EQ(banked->type, REGSPACE_BANKED_PMIO);
    uint8_t b = 0;
    struct {
        int bank;
        uint8_t expectedValue;
        uint8_t expectedBankRegister;
    } cases[] = {
        // bank    register 0x40   bank register afterwards
        {0x13,     0x33,           0xA3},  // high nibble kept, low nibble 3
        {-1,       0x33,           0xA3},  // -1 keeps the bank
        {0xFF,     0x33,           0xA3},  // so does 0xFF (-1 as a byte)
        {0,        0x10,           0xA0},
        {5,        0xFF,           0xA5},  // an empty bank
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bank);
        EXPECT_EQ(banked->ReadRegister(c.bank, 0x40, &b), 1);
        EXPECT_EQ(b, c.expectedValue);
        EXPECT_EQ(RawPort(0x87F), c.expectedBankRegister);
    }
    // What went over the bus: a read-modify-write of the bank register, then
    // the register; with bank -1 the register alone.
    auto* ports = dynamic_cast<machine::sim::SimPortSpace*>(sim_->Machine().ports.get());
    ASSERT_NE(ports, nullptr);
    ports->SetLogging(true);
    EXPECT_EQ(banked->ReadRegister(0x13, 0x40, &b), 1);
    EXPECT_EQ(banked->ReadRegister(-1, 0x40, &b), 1);
    auto log = ports->TakeLog();
    ports->SetLogging(false);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_TRUE(log[0].port == 0x87F && !log[0].write && log[0].value == 0xA5);
    EXPECT_TRUE(log[1].port == 0x87F && log[1].write && log[1].value == 0xA3);
    EXPECT_TRUE(log[2].port == 0x840 && !log[2].write && log[2].value == 0x33);
    EXPECT_TRUE(log[3].port == 0x840 && !log[3].write);

    EXPECT_EQ(banked->WriteBanked(3, 0x41, 0x77), 1);
    EXPECT_EQ(banked->ReadBanked(3, 0x41, &b), 1);
    EXPECT_EQ(b, 0x77);
    EXPECT_EQ(banked->ReadBanked(0, 0x41, &b), 1);
    EXPECT_EQ(b, 0xFF);
    CPMIORequest r;
    r.code = REQUEST_READ_BYTE;
    r.index = 0x40;
    EXPECT_EQ(banked->Execute(&r), 0) << "requests are not supported";
}

TEST_F(RegisterSpaces, ParentlessSpacesAnswerMinusOne) {
    auto* space = Register(new CRegisterSpace(nullptr, REGSPACE_SIDEBAND, 0, 0));
    EXPECT_EQ(space->GetBase(), -1);
    EXPECT_EQ(space->GetAddressHigh(), -1);
    EXPECT_EQ(space->GetSize(), -1);
    EXPECT_EQ(root_->FindRegisterSpace(-1, -1, REGSPACE_SIDEBAND), space);
    CLPCRequest r;
    r.code = REQUEST_READ_BYTE;
    EXPECT_EQ(space->Execute(&r), 0) << "the base handles no request";
    EXPECT_EQ(space->Lock(), 1) << "no mutex: nothing to wait for";
    space->Unlock();
}

TEST_F(RegisterSpaces, AccessMutexTimesOutAndAbandonedCountsAsAcquired) {
    auto* lpc = Register(new CLPCRegisterSpace(Ports(0x2E, 2), 0, 1));
    ASSERT_NE(lpc->accessMutex, nullptr);
    EXPECT_EQ(root_->FindAccessMutex(ACCESS_MUTEX_ISABUS), lpc->accessMutex);
    auto* second = Register(new CLPCRegisterSpace(Ports(0x4E, 2), 0, 1));
    EXPECT_EQ(second->accessMutex, lpc->accessMutex) << "the root's handle is shared";

    // Another program holds the mutex: a child process of this test.
    testsupport::ForeignHolder holder("Global\\Access_ISABUS.HTP.Method");
    ASSERT_TRUE(holder.holding) << holder.error;
    uint64_t before = sim_->Machine().clock->NowNs();
    uint8_t b = 0x42;
    EXPECT_EQ(lpc->ReadByte(0x20, &b), 0);
    EXPECT_GE(sim_->Machine().clock->NowNs() - before, 2000ull * 1000 * 1000) << "waits its 2000 ms";
    EXPECT_EQ(b, 0x42);
    EXPECT_EQ(lpc->Lock(), 0);
    holder.Abandon();  // the child ends without releasing it
    ASSERT_EQ(holder.error, "");

    lpc->WriteBasePort(0x87);
    lpc->WriteBasePort(0x87);
    EXPECT_EQ(lpc->ReadByte(0x20, &b), 1) << "an abandoned mutex is acquired";
    EXPECT_EQ(b, 0xC8);
    EXPECT_EQ(lpc->ReadByte(0x21, &b), 1);
    EXPECT_EQ(b, 0x03);
    // The mutex is recursive for its holder: a sequence under Lock still runs requests.
    ASSERT_EQ(lpc->Lock(), 1);
    EXPECT_EQ(second->ReadByte(0x20, &b), 1);
    lpc->Unlock();
    lpc->WriteBasePort(0xAA);
}

TEST_F(RegisterSpaces, AcpiTimerCountsAtItsRateAcrossWraps) {
    CACPITimer* timer = new CACPITimer(0x808);
    root_->GetTimers()->Add(timer);
    EXPECT_EQ(root_->FindACPITimer(), timer);
    machine::Clock& clock = *sim_->Machine().clock;
    uint64_t t0a = clock.NowNs();
    int64_t first = timer->Read();
    uint64_t t0b = clock.NowNs();
    ASSERT_GE(first, 0);
    EXPECT_LE(first, 0xFFFFFF);
    int64_t last = first;
    // Ten seconds of virtual time, read twice a second: two wraps and more.
    uint64_t t1a = 0, t1b = 0;
    for (int i = 0; i < 20; ++i) {
        clock.SleepNs(500ull * 1000 * 1000);
        t1a = clock.NowNs();
        int64_t now = timer->Read();
        t1b = clock.NowNs();
        ASSERT_GT(now, last);
        last = now;
    }
    EXPECT_GT(last, 0xFFFFFF * 2);
    // Each timer read is the one read of the clock between two of the
    // test's: the count is the timer's ticks between those two instants.
    EXPECT_EQ(t0b - t0a, 2 * machine::Clock::kReadStepNs);
    EXPECT_EQ(t1b - t1a, 2 * machine::Clock::kReadStepNs);
    auto ticks = [](uint64_t ns) { return static_cast<int64_t>(static_cast<unsigned __int128>(ns) * 3579545 / 1000000000); };
    EXPECT_EQ(last - first, ticks(t1a + machine::Clock::kReadStepNs) - ticks(t0a + machine::Clock::kReadStepNs));
}

}  // namespace

namespace {

// Without a key in machine.json the timer sits where the profile's own fixed
// ACPI table puts it; the rest of the port space floats.
TEST(SimulatedPorts, TimerFromTheFirmwareTableAndFloatingPorts) {
    struct {
        const char* board;
        uint16_t port;
    } cases[] = {
        {"notebook_lenovo_thinkpad-t430_5D07D6C60103", 0x408},
        {"desktop_asus_prime-z690-p_71656898DEBA", 0x1808},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.board);
        simtest::SimMachine sim("{}", {{"acpi/facp.dat", simtest::FromFile(simtest::TestData(std::string("acpi/") + c.board + "/facp.dat"))}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        machine::PortFacility& ports = *sim.Machine().ports;
        uint32_t a = 0, b = 0, floating = 0;
        // A fresh machine's clock starts at zero; the first read is at 0,
        // the second 1 ms and one read step later: 3583 ticks of 3579545 Hz.
        ASSERT_TRUE(ports.Read(c.port, 4, &a));
        sim.Machine().clock->SleepNs(1000 * 1000);
        ASSERT_TRUE(ports.Read(c.port, 4, &b));
        EXPECT_EQ(a, 0u);
        EXPECT_EQ(b, 3583u);
        EXPECT_TRUE(ports.Write(c.port, 4, 0));  // read-only: dropped
        ASSERT_TRUE(ports.Read(0x1234, 2, &floating));
        EXPECT_EQ(floating, 0xFFFFu);
    }
}

}  // namespace
