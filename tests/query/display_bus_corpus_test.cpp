// The display bus interface on real configuration dumps, compared with what
// lspci prints for the same files: the first AGP or PCI Express capability of
// the first display controller decides.
#include <gtest/gtest.h>

#include <string>

#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"
#include "tests/query/query_parser.h"
#include "tests/support/pci_machine.h"

namespace {

constexpr int kNoLink = -100;

// kind and value as lspci describes the first display controller on
// segment 0; {-1, -1} when it has neither capability or AGP is off.
std::pair<int, int> FromLspci(const std::vector<pcitest::LspciFunction>& functions, bool* any) {
    *any = false;
    for (const auto& f : functions) {
        if (f.segment != 0 || (f.classCode >> 8) != 3) continue;
        *any = true;
        for (const auto& c : f.caps) {
            if (c.extended) continue;
            if (c.text.rfind("AGP", 0) == 0) {
                for (const auto& d : c.details) {
                    if (d.find("Command:") == std::string::npos) continue;
                    if (d.find(" AGP+") == std::string::npos) return {-1, -1};
                    size_t at = d.find("Rate=x");
                    return {3, at == std::string::npos ? -1 : std::stoi(d.substr(at + 6))};
                }
                return {-1, -1};
            }
            if (c.text.rfind("Express", 0) == 0) {
                for (const auto& d : c.details) {
                    size_t at = d.find("LnkSta:");
                    if (at == std::string::npos) continue;
                    size_t w = d.find("Width x", at);
                    return {4, w == std::string::npos ? -1 : std::stoi(d.substr(w + 7))};
                }
                // An integrated endpoint has no link registers: no width to compare.
                return {4, kNoLink};
            }
        }
        return {-1, -1};
    }
    return {-1, -1};
}

TEST(QueryDisplayBusCorpus, MatchesLspciOnRealDumps) {
    int compared = 0;
    for (const auto& name : pcitest::DumpNames()) {
        SCOPED_TRACE(name);
        const std::string path = pcitest::DumpPath(name);
        const auto functions = pcitest::RunLspci(path);
        if (functions.empty()) continue;
        bool any = false;
        const auto expected = FromLspci(functions, &any);
        if (!any) continue;
        pcitest::PciMachine machine(path);
        ASSERT_TRUE(machine.Ready()) << machine.Error();
        machine.Interface()->ScanBus();  // as the scan does after creating the interface
        QueryParser q;
        q.m_root = ZARVOSDK::GetInstance();
        q.m_pci = machine.Interface();
        int kind = 0, value = 0;
        EXPECT_EQ(q.GetDisplayBusInterface(&kind, &value), 1);
        EXPECT_EQ(kind, expected.first);
        if (expected.second == kNoLink)
            EXPECT_LE(value, 0);
        else
            EXPECT_EQ(value, expected.second);
        q.m_pci = nullptr;
        q.m_root = nullptr;
        ++compared;
    }
    if (compared == 0) GTEST_SKIP() << "lspci is not available";
    EXPECT_GE(compared, 5);
}

}  // namespace
