// The scan of this PC against what lspci lists for it.
// std::regex trips a false maybe-uninitialized warning of g++ 12 in sanitized builds.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/machine/machine.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/root.h"
#include "tests/support/bounded_command.h"
#include "tests/support/pci_machine.h"

namespace {

// "bb:dd.f cccc: vvvv:dddd (rev rr)" per function of segment 0.
std::set<std::string> LspciHost() {
    std::set<std::string> out;
    std::istringstream text(testsupport::RunBounded("lspci -n 2>/dev/null").out);
    // Anchored at the line start, so a line that carries a domain prefix, such as 10000:e1:00.0,
    // does not match and is skipped.
    static const std::regex re(R"(^([0-9a-f]{2}:[0-9a-f]{2}\.[0-7]) ([0-9a-f]{4}): ([0-9a-f]{4}:[0-9a-f]{4})(?: \(rev ([0-9a-f]{2})\))?)");
    for (std::string line; std::getline(text, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, re)) continue;
        // lspci leaves out "(rev ..)" when the revision is zero, while the scan side prints a zero
        // revision as 00.
        std::string rev = m[4].matched ? m[4].str() : "00";
        out.insert(m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + rev);
    }
    return out;
}

TEST(PciHost, ScanFindsTheFunctionsLspciShows) {
    std::set<std::string> expected = LspciHost();
    // A missing lspci also ends here: its error text is discarded and no line matches.
    if (expected.empty()) GTEST_SKIP() << "lspci lists nothing here";
    pcitest::HostPciScan host;
    ASSERT_TRUE(host.Ready()) << host.Error();
    ZARVOSDK* root = ZARVOSDK::GetInstance();

    std::set<std::string> found;
    CTListIterator<CDevice> it(root->GetDevices());
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* p = dynamic_cast<CPCIDevice*>(d);
        if (!p) continue;
        const CPCICommonHeader* h = p->GetCommonHeader();
        char text[64];
        // Compared as text, so padding, lowercase hex and field order must equal what LspciHost
        // builds: bus 0, device 31, function 3 begins "00:1f.3", followed by class, IDs and
        // revision, as in "0c05 8086:283e 02".
        std::snprintf(text, sizeof text, "%02x:%02x.%d %02x%02x %04x:%04x %02x", p->GetBus(), p->GetDevice(),
                      p->GetFunction(), h->baseClass, h->subClass, h->vendorID, h->deviceID, h->revision);
        found.insert(text);
    }
    // Fails on a missing function as well as on an extra one; a function listed twice goes
    // unnoticed, because the set merges equal strings.
    EXPECT_EQ(found, expected);
}

}  // namespace
