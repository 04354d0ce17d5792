// The package object's getters on the processors of the public
// identification dumps, initialised as the scan does: family, model and
// stepping against the values the collection lists with each dump, the
// specification against the brand text the dump's own leaves 0x80000002 to
// 0x80000004 spell, the counts against the collection's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/core/root.h"
#include "sdk/cpu/cpu_interface.h"
#include "sdk/cpu/cpu_thread.h"
#include "sdk/cpu/processor.h"
#include "tests/support/processor_dumps.h"
#include "tests/cpu/libcpuid_expected.h"
#include "tests/support/sim_machine.h"

namespace {

// The brand text of the dump's first logical processor: the registers of
// leaves 0x80000002..4, four bytes each, lowest byte first; blanks at both
// ends dropped. Empty when the dump has no such leaves.
std::string DumpBrand(const std::string& path) {
    std::ifstream in(path);
    std::string line, text;
    int seen = 0;
    while (std::getline(in, line) && seen < 3) {
        unsigned leaf = 0, regs[4] = {};
        if (std::sscanf(line.c_str(), "CPUID %x: %x-%x-%x-%x", &leaf, &regs[0], &regs[1], &regs[2], &regs[3]) != 5)
            continue;
        if (leaf != 0x80000002u + static_cast<unsigned>(seen)) continue;
        for (unsigned r : regs)
            for (int b = 0; b < 4; ++b) text += static_cast<char>((r >> (8 * b)) & 0xFF);
        ++seen;
    }
    if (seen < 3) return {};
    text = text.substr(0, text.find('\0'));
    text.erase(std::remove(text.begin(), text.end(), '%'), text.end());
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The family of the dump's first leaf 0x80000001 (bits 11:8 plus 27:20),
// -1 when it has none. AMD's processors before the K8 number their
// generation there (the K6 family 6, the K7 family 7) one above the family
// of leaf 1, which the collection lists; the library names them by it.
int ExtendedSignatureFamily(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        unsigned leaf = 0, eax = 0;
        if (std::sscanf(line.c_str(), "CPUID %x: %x-", &leaf, &eax) == 2 && leaf == 0x80000001u)
            return static_cast<int>(((eax >> 8) & 0xF) + ((eax >> 20) & 0xFF));
    }
    return -1;
}

// Leaf 0's vendor text begins "Auth" (EBX) on AMD's processors.
bool IsAmd(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        unsigned leaf = 1, eax = 0, ebx = 0;
        if (std::sscanf(line.c_str(), "CPUID %x: %x-%x", &leaf, &eax, &ebx) == 3 && leaf == 0) return ebx == 0x68747541u;
    }
    return false;
}

std::string Trimmed(const char* s) {
    std::string t = s;
    const size_t first = t.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return t.substr(first, t.find_last_not_of(' ') - first + 1);
}

TEST(ProcessorGetters, AnswerTheDumpsOwnIdentification) {
    std::vector<std::string> files;
    cputest::ListFiles(simtest::TestData("cpuid/libcpuid"), ".test", &files);
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 100u);
    int checked = 0, branded = 0;
    // Every third dump: the families and vendors of the collection, in a
    // test that stays short.
    for (size_t i = 0; i < files.size(); i += 3) {
        const std::string& path = files[i];
        bool hybrid = false;
        cputest::ExpectedBlock(path, &hybrid);
        const cputest::LibcpuidExpected e = cputest::ReadLibcpuidExpected(path);
        if (!e.ok || hybrid || e.family < 0 || e.extFamily < 0) continue;
        SCOPED_TRACE(path);
        simtest::SimMachine sim("{}", {{"cpuid.txt", "@" + path}});
        ASSERT_TRUE(sim.Loaded()) << sim.Error();
        ZARVOSDK::DeleteInstance();
        {
            CCPUInterface cpu(0);
            ASSERT_EQ(cpu.Init(), 1);
            ASSERT_GE(cpu.GetPackageCount(), 1);
            CProcessor* p = cpu.GetProcessor(0);
            ASSERT_NE(p->GetFirstThread(), nullptr);
            EXPECT_EQ(p->GetBaseFamily(), e.family);
            EXPECT_EQ(p->GetBaseModel(), e.model);
            EXPECT_EQ(p->GetStepping(), e.stepping);
            const int ext = ExtendedSignatureFamily(path);
            const bool generation = IsAmd(path) && e.family < 0xF && ext > e.family;
            EXPECT_EQ(p->GetFamily(), generation ? ext : e.extFamily);
            EXPECT_EQ(p->GetModel(), e.extModel);
            const std::string brand = DumpBrand(path);
            if (!brand.empty()) {
                EXPECT_EQ(Trimmed(p->GetSpecification()), brand);
                ++branded;
            }
            // The getters read the package's first record, the one the
            // interface lists first for package 0.
            EXPECT_STREQ(p->GetName(), p->GetFirstThread()->name);
            EXPECT_STRNE(p->GetName(), "");
            EXPECT_GE(p->GetThreadCount(), p->GetCoreCount());
            EXPECT_GE(p->GetCoreCount(), 1);
            ++checked;
        }
        ZARVOSDK::DeleteInstance();
    }
    EXPECT_GT(checked, 100);
    EXPECT_GT(branded, 90);
    std::printf("%d dumps checked, %d with a brand text\n", checked, branded);
}

// A package with no records answers the unknown values, not a crash.
TEST(ProcessorGetters, EmptyPackageAnswersUnknown) {
    CProcessor p;
    EXPECT_EQ(p.GetFirstThread(), nullptr);
    EXPECT_STREQ(p.GetName(), "");
    EXPECT_STREQ(p.GetSpecification(), "");
    EXPECT_STREQ(p.GetPackage(), "");
    EXPECT_EQ(p.GetFamily(), -1);
    EXPECT_EQ(p.GetModel(), -1);
    EXPECT_EQ(p.GetStepping(), -1);
    EXPECT_EQ(p.GetClassCode(), -1);
    EXPECT_EQ(p.GetTechnology(), -1.0f);
    EXPECT_EQ(p.GetCoreFrequency(0), -1.0f);
    EXPECT_EQ(p.GetCoreMaxMultiplier(0), -1.0f);
    EXPECT_EQ(p.GetRatedBusFrequency(), -1.0f);
    EXPECT_EQ(p.GetStockCoreFrequency(), -1);
}

}  // namespace
