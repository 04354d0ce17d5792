// Whole numbers of machine.json at the edges of their types: a registry
// value above 32 bits is refused, never cut to its low bits; an unsigned
// number above 2^63 is judged as the number it is, never read as the
// negative one of its bits (a key whose range takes -1 would take it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/windows.h"
#include "tests/foundation/machine_scope.h"

using foundation::MachineScope;

namespace {

TEST(ProfileNumbers, AreRefusedBeyondTheirTypeNeverCut) {
    struct Case {
        const char* json;
        const char* reason;  // part of the refusal
    };
    const Case cases[] = {
        // machine.json                                                              refusal names
        {R"({"environment": {"registry": {"SOFTWARE\\Kelo": {"V": 4294967296}}}})", "registry value"},
        {R"({"environment": {"registry": {"SOFTWARE\\Kelo": {"V": 18446744073709551615}}}})", "registry value"},
        {R"({"cpu": {"cache_kb": 18446744073709551615}})", "cpu.cache_kb"},
        {R"({"cpu": {"cache_kb": 9223372036854775808}})", "cpu.cache_kb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        MachineScope m(c.json);
        EXPECT_EQ(m.Get(), nullptr);
        EXPECT_NE(m.Error().find(c.reason), std::string::npos) << m.Error();
    }
}

// The largest 32-bit value is a REG_DWORD of all ones.
TEST(ProfileNumbers, TheLargestRegistryValueIsKept) {
    MachineScope m(R"({"environment": {"registry": {"SOFTWARE\\Kelo": {"V": 4294967295}}}})");
    ASSERT_NE(m.Get(), nullptr) << m.Error();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Kelo", 0, KEY_QUERY_VALUE, &key), ERROR_SUCCESS);
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value, 0xFFFFFFFFu);
}

}  // namespace
