// This PC: BAR reads served from the kernel's resource files (on a fixture
// tree laid out as /sys/bus/pci/devices), and the display interface on the
// real bus.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/machine/host/host.h"
#include "tests/display/display_machine.h"
#include "tests/support/profile_dir.h"

namespace {

// Memory that answers every address with 0xAB, to tell whether a read went
// past the BAR files.
class EverythingMemory : public machine::MemoryFacility {
public:
    bool Read(uint64_t, void* buffer, size_t length) override {
        memset(buffer, 0xAB, length);
        return true;
    }
    bool Write(uint64_t, const void*, size_t) override { return true; }
};

void WriteFile(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    fclose(f);
}

// A function with a 16 MiB register BAR at 0xF6000000 whose file holds
// registers at 0 and 0x1000, a prefetchable BAR at 0xE0000000 whose file is
// missing (the kernel refused it), and an I/O BAR.
std::string FixtureTree() {
    const std::string root = testsupport::MakeProfileDir("kelo-display-sysfs");
    const std::string fn = root + "/0000:01:00.0";
    mkdir(fn.c_str(), 0755);
    WriteFile(fn + "/resource",
              "0x00000000f6000000 0x00000000f6ffffff 0x0000000000040200\n"
              "0x00000000e0000000 0x00000000efffffff 0x000000000014220c\n"
              "0x000000000000dc00 0x000000000000dc7f 0x0000000000040101\n"
              "0x0000000000000000 0x0000000000000000 0x0000000000000000\n");
    const int fd = open((fn + "/resource0").c_str(), O_CREAT | O_RDWR, 0644);
    if (fd >= 0) {
        const uint8_t boot[8] = {0xA1, 0x00, 0x20, 0x0A, 0x88, 0x77, 0x66, 0x55};
        const uint8_t therm[4] = {0x41, 0, 0, 0};
        (void)!pwrite(fd, boot, sizeof boot, 0);
        (void)!pwrite(fd, therm, sizeof therm, 0x1000);
        (void)!ftruncate(fd, 0x1000000);
        close(fd);
    }
    return root;
}

TEST(DisplayHost, BarReadsComeFromTheResourceFiles) {
    const std::string root = FixtureTree();
    auto memory = machine::host::WithPciBarFiles(std::make_unique<EverythingMemory>(), root);
    uint32_t v = 0;
    ASSERT_TRUE(memory->Read(0xF6000000, &v, 4));
    EXPECT_EQ(v, 0x0A2000A1u);
    uint64_t q = 0;
    ASSERT_TRUE(memory->Read(0xF6000000, &q, 8));
    EXPECT_EQ(q, 0x556677880A2000A1ull);
    uint8_t b = 0;
    ASSERT_TRUE(memory->Read(0xF6000002, &b, 1));  // from an aligned dword
    EXPECT_EQ(b, 0x20);
    ASSERT_TRUE(memory->Read(0xF6001000, &v, 4));
    EXPECT_EQ(v, 0x41u);
    // A read over the BAR's end, a refused mapping and a write fail; they
    // never reach the other memory.
    EXPECT_FALSE(memory->Read(0xF6FFFFFE, &v, 4));
    EXPECT_FALSE(memory->Read(0xE0000000, &v, 4));
    EXPECT_FALSE(memory->Write(0xF6000000, &v, 4));
    // Outside every BAR the other memory answers, the I/O BAR included.
    ASSERT_TRUE(memory->Read(0xDC00, &v, 4));
    EXPECT_EQ(v, 0xABABABABu);
    testsupport::RemoveTree(root);
}

TEST(DisplayHost, NoBarFilesLeavesTheMemoryAsItWas) {
    auto inner = std::make_unique<EverythingMemory>();
    machine::MemoryFacility* raw = inner.get();
    auto memory = machine::host::WithPciBarFiles(std::move(inner), "/nonexistent");
    EXPECT_EQ(memory.get(), raw);
}

// On this PC: one adapter per display function of the bus (a virtual
// machine may have none); Init answers 1 either way and the scan goes on.
TEST(DisplayHost, InitOnThisPcKeepsTheInterface) {
    pcitest::HostPciScan host;
    ASSERT_TRUE(host.Ready()) << host.Error();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    CTList<CDevice> functions;
    const int displays = root->GetPCIInterface()->FindDevicesByClass(3, -1, &functions);
    ASSERT_EQ(root->CreateDisplayInterface(1), 1);
    ASSERT_NE(root->GetDisplayInterface(), nullptr);
    EXPECT_EQ(root->GetDisplayInterface()->GetAdapterCount(), displays);
}

// Linux has neither vendor's display library: the loader finds none, so
// the interface keeps no library API, whatever its options ask.
TEST(DisplayHost, ThisPcHasNoVendorDisplayLibrary) {
    pcitest::HostPciScan host;
    ASSERT_TRUE(host.Ready()) << host.Error();
    for (const char* name : {"atiadlxx.dll", "atiadlxy.dll", "nvapi.dll"}) {
        EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
        EXPECT_EQ(LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr) << name;
    }
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    ASSERT_EQ(root->CreateDisplayInterface(DISPLAY_FLAG_VENDOR_LIBRARIES), 1);
    CTListIterator<CDisplayAPI> it(root->GetDisplayInterface()->GetDisplayAPIs());
    for (CDisplayAPI* api = it.First(); api; api = it.Next()) {
        EXPECT_NE(api->GetID(), DISPLAYAPI_ADL);
        EXPECT_NE(api->GetID(), DISPLAYAPI_NVAPI);
    }
    for (CDisplayAPI* api : {NewADLDisplayAPI(), NewNVAPIDisplayAPI()}) {
        EXPECT_EQ(api->Init(), 0) << api->GetName();
        delete api;
    }
}

}  // namespace
