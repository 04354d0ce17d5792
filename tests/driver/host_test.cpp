// The driver on this Linux host: its PCI configuration reads against what
// `lspci -xxxx` prints for every function, and clean failures for the
// devices the host does not offer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/qerd/handlers.h"
#include "platform/win32/windows.h"
#include "sdk/driver/kmdriver.h"
#include "tests/support/bounded_command.h"

namespace {

struct Function {
    unsigned domain, bus, dev, fn;
    std::vector<uint8_t> bytes;
};

// Parses `lspci -D -xxxx`: a header line per function, then lines of
// "offset: 16 hex bytes".
std::vector<Function> Lspci() {
    std::vector<Function> out;
    std::istringstream text(testsupport::RunBounded("lspci -D -xxxx 2>/dev/null").out);
    for (std::string row; std::getline(text, row);) {
        const char* line = row.c_str();
        unsigned d, b, dv, f, offset;
        if (sscanf(line, "%x:%x:%x.%x ", &d, &b, &dv, &f) == 4 && line[4] == ':') {
            out.push_back({d, b, dv, f, {}});
            continue;
        }
        if (out.empty() || sscanf(line, "%x:", &offset) != 1) continue;
        std::istringstream hex(strchr(line, ':') + 1);
        unsigned v;
        while (hex >> std::hex >> v) out.back().bytes.push_back(uint8_t(v));
    }
    return out;
}

bool Exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

class HostDriver : public ::testing::Test {
protected:
    void SetUp() override {
        auto host = machine::MakeHost();
        // The emulated service manager's rights; the kernel's own
        // permissions still decide what the files let us read.
        host->env.isRoot = true;
        // Named objects of our own, so parallel test processes do not wait
        // on each other's driver lock.
        host->objectNamespace = "hostdrivertest-" + std::to_string(getpid()) + "-";
        char dir[] = "/tmp/kelo-hostdriver-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        temp_ = dir;
        host->env.tempDir = temp_;
        machine::SetCurrent(std::move(host));
        win32::testing::ResetServices();
        for (int i = 0; i < DRIVER_IMAGE_COUNT; ++i) d_.imageResources[i] = 106 + i;
        int error = -1;
        ASSERT_TRUE(d_.Init((temp_ + "/").c_str(), &error, 1)) << error;
        ASSERT_TRUE(d_.Lock(&error, 2000)) << error;
    }
    void TearDown() override {
        d_.Unlock();
        d_.Shutdown(1, 1);
        win32::testing::ResetServices();
        machine::SetCurrent(nullptr);
        rmdir(temp_.c_str());
    }
    std::string temp_;
    CKMDriver d_;
};

TEST_F(HostDriver, VersionIs336) {
    int version = 0;
    ASSERT_TRUE(d_.GetDriverVersion(&version));
    EXPECT_EQ(version, 336);
}

TEST_F(HostDriver, PciConfigurationEqualsLspci) {
    std::vector<Function> functions = Lspci();
    if (functions.empty()) GTEST_SKIP() << "lspci is not installed or sees no function";
    for (const Function& f : functions) {
        if (f.domain != 0) continue;  // the configuration call reaches segment 0
        SCOPED_TRACE(testing::Message() << std::hex << f.bus << ":" << f.dev << "." << f.fn);
        ASSERT_FALSE(f.bytes.empty());
        std::vector<uint8_t> bytes(f.bytes.size(), 0);
        ASSERT_TRUE(d_.ReadPCIConfig(int(f.bus), int(f.dev), int(f.fn), 0, int(bytes.size()), bytes.data()));
        EXPECT_EQ(bytes, f.bytes);
        // The same through the emulated configuration ports, dword by dword
        // over the standard header.
        for (int reg = 0; reg < 64; reg += 4) {
            DWORD v = 0;
            ASSERT_TRUE(d_.ReadPCIConfigByPorts(int(f.bus), int(f.dev), int(f.fn), reg, &v));
            EXPECT_EQ(v, kmd::GetDword(f.bytes.data(), size_t(reg / 4))) << "register " << reg;
        }
    }
    // A location without a function reads as all ones.
    uint8_t absent[6];
    ASSERT_TRUE(d_.ReadPCIConfig(0xFE, 0x1F, 7, 0, 6, absent));
    for (uint8_t b : absent) EXPECT_EQ(b, 0xFF);
}

TEST_F(HostDriver, MissingDevicesFailCleanly) {
    if (!Exists("/dev/port")) {
        BYTE b = 0;
        EXPECT_FALSE(d_.ReadPortByte(0x80, &b));
        EXPECT_EQ(b, 0xFF);
        EXPECT_FALSE(d_.ReadIndexedByte(0x2E, 0x2F, 0x20, &b));
    }
    if (!Exists("/dev/cpu/0/msr")) {
        DWORD high, low;
        EXPECT_FALSE(d_.ReadMSR(0x1A0, &high, &low));
        EXPECT_EQ(low, 0xFFFFFFFFu);
    }
    if (!Exists("/dev/mem")) {
        DWORD v = 0;
        EXPECT_FALSE(d_.ReadPhysicalDword(0, 0xF0000, 0, &v));
        EXPECT_EQ(v, 0xFFFFFFFFu);
    }
    // Nothing on this host answers these.
    DWORD regs[4] = {0xA1, 0, 0, 0};
    EXPECT_FALSE(d_.CallSMI(regs));
    DWORD pair[2] = {};
    EXPECT_EQ(d_.GetFirstACPINode(pair), nullptr);
    uint8_t id[128];
    int count = 0;
    EXPECT_FALSE(d_.ReadIA64ProcessorId(id, &count));
}

// Without raw writes nothing is written to the host's hardware.
TEST_F(HostDriver, WritesAreRefusedWithoutRawAccess) {
    if (machine::Current().rawWritesAllowed) GTEST_SKIP() << "KELO_RAW_HARDWARE=1";
    DWORD v = 0;
    EXPECT_FALSE(d_.WritePCIConfig(0, 0, 0, 0x40, 4, &v));
    EXPECT_FALSE(d_.WriteMSR(0x199, 0, 0));
    EXPECT_FALSE(d_.WritePortByte(0x80, 0));
}

// The kernel prints its calibrated time-stamp rate as the first processor's
// delay-loop figure (kHz / 500, two places); only a constant-rate counter
// is taken at that figure.
TEST(KernelTscRate, FromTheFirstProcessorsDelayLoopFigure) {
    const char* const kFlags = "flags\t\t: fpu tsc msr constant_tsc nonstop_tsc\n";
    struct Case {
        std::string text;
        int64_t hz;
    } cases[] = {
        {std::string("processor\t: 0\n") + kFlags + "bogomips\t: 4890.81\n", 2445405000},
        {std::string(kFlags) + "bogomips\t: 4000.00\n\nprocessor\t: 1\n" + kFlags + "bogomips\t: 5000.00\n", 2000000000},
        // Only the first block counts, even when it lacks the figure.
        {std::string(kFlags) + "\n" + kFlags + "bogomips\t: 5000.00\n", 0},
        {"flags\t\t: fpu tsc msr\nbogomips\t: 4890.81\n", 0},
        {"flags\t\t: fpu tsc_known_freq constant_tsc\nbogomips\t: 4890.81\n", 0},
        {std::string(kFlags) + "bogomips\t: 4890.8\n", 0},
        {std::string(kFlags) + "bogomips\t: fast\n", 0},
        {std::string(kFlags) + "bogomips\t: 0.00\n", 0},
        // Another architecture's text.
        {"processor\t: 0\nBogoMIPS\t: 48.00\nFeatures\t: fp asimd evtstrm\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(qerd::detail::TscRateFromCpuinfo(c.text), c.hz) << c.text;
}

}  // namespace
