// The layer's firmware-table calls over a simulated machine: the size
// protocol, the providers, and ACPI tables served by signature.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/windows.h"
#include "tests/support/dmi_structures.h"
#include "tests/support/dmi_machine.h"

using namespace dmi_test;
using smbios_test::SimulatedDmi;

namespace {

// The first letter sits in the highest byte, so 0x52 leads as the R of RSMB. Table signatures are
// packed the other way round, see Signature.
constexpr DWORD kRSMB = 0x52534D42, kACPI = 0x41435049, kFIRM = 0x4649524D;

// Only the signature and the 32-bit length at offset 4 are filled in, low byte first: 276 is 0x114
// and is stored as 14 01 00 00. The length must be at least 8, or these writes run past the
// buffer.
Bytes AcpiTable(const char* signature, size_t length) {
    Bytes t(length, 0);
    memcpy(t.data(), signature, 4);
    for (int i = 0; i < 4; ++i) t[4 + i] = uint8_t(length >> (8 * i));
    return t;
}

// Packs the letters as a little-endian load of the table's first four bytes would, so "FACP" gives
// 0x50434146. The last letter is widened as unsigned because its shift reaches the sign bit.
DWORD Signature(const char* s) { return s[0] | s[1] << 8 | s[2] << 16 | DWORD(uint8_t(s[3])) << 24; }

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(FirmwareTables, SizeQueryThenCopy) {
    Bytes blob = RawBlob(Baseboard("Maker"));
    SimulatedDmi sim({{"machine.json", Text("{}")}, {"smbios.bin", blob}}, false);

    UINT size = GetSystemFirmwareTable(kRSMB, 0, nullptr, 0);
    EXPECT_EQ(size, blob.size());
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // One byte short is the closest failing size. The 0xAA fill makes even a partial copy visible.
    Bytes small(size - 1, 0xAA);
    EXPECT_EQ(GetSystemFirmwareTable(kRSMB, 0, small.data(), DWORD(small.size())), size);
    EXPECT_EQ(small, Bytes(size - 1, 0xAA));  // nothing copied
    Bytes out(size);
    EXPECT_EQ(GetSystemFirmwareTable(kRSMB, 0, out.data(), size), size);
    EXPECT_EQ(out, blob);

    DWORD ids[4] = {};
    // The result counts bytes, not tables: 4 is one DWORD, the single id 0.
    EXPECT_EQ(EnumSystemFirmwareTables(kRSMB, ids, sizeof ids), 4u);
    EXPECT_EQ(ids[0], 0u);

    // Providers the system lacks, and the source behind the WMI class, are not tables.
    for (DWORD provider : {DWORD(0x574D4953), DWORD(0x12345678)}) {
        EXPECT_EQ(GetSystemFirmwareTable(provider, 0, nullptr, 0), 0u);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
    }
    // Here the provider is known but has nothing at this id, which is reported as a different
    // error from an unknown provider.
    EXPECT_EQ(GetSystemFirmwareTable(kFIRM, 0xC0000, nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_FOUND));
}

TEST(FirmwareTables, AcpiTablesBySignature) {
    Bytes facp = AcpiTable("FACP", 276), ssdt1 = AcpiTable("SSDT", 64), ssdt2 = AcpiTable("SSDT", 80);
    SimulatedDmi sim({{"machine.json", Text(R"({"firmware": {"acpi": "tables"}})")},
                      {"tables/facp.dat", facp},
                      {"tables/ssdt1.dat", ssdt1},
                      {"tables/ssdt2.dat", ssdt2}},
                     false);

    DWORD ids[8] = {};
    UINT bytes = EnumSystemFirmwareTables(kACPI, ids, sizeof ids);
    // Three ids of 4 bytes. Tables that share a signature are each listed, so SSDT appears twice.
    ASSERT_EQ(bytes, 12u);
    EXPECT_EQ(ids[0], Signature("FACP"));
    EXPECT_EQ(ids[1], Signature("SSDT"));
    EXPECT_EQ(ids[2], Signature("SSDT"));
    EXPECT_EQ(GetSystemFirmwareTable(kACPI, Signature("FACP"), nullptr, 0), 276u);
    // 64 is the length of ssdt1; the 80 bytes of ssdt2 would show that the wrong table was picked.
    EXPECT_EQ(GetSystemFirmwareTable(kACPI, Signature("SSDT"), nullptr, 0), 64u);  // the first of its signature
    EXPECT_EQ(GetSystemFirmwareTable(kACPI, Signature("DSDT"), nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_FOUND));
    EXPECT_EQ(GetSystemFirmwareTable(kRSMB, 0, nullptr, 0), 0u);  // this machine has no SMBIOS table
}

}  // namespace
