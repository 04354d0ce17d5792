// The bus scan and the capability decoders over real configuration dumps,
// compared with what lspci prints for the same files.
// std::regex trips a false maybe-uninitialized warning of g++ 12 in sanitized builds.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "platform/machine/sim/pci.h"
#include "sdk/bus/pci_interface.h"
#include "sdk/core/iospace.h"
#include "sdk/core/root.h"
#include "tests/support/pci_machine.h"
#include "tests/support/profile_dir.h"

namespace {

using pcitest::LspciCapability;
using pcitest::LspciFunction;

// Where the simulated enhanced window lies when no host-bridge rule names one
// (the firmware's table would, on such a machine).
constexpr uint32_t kEcamBase = 0xE0000000;

// Returns the number right after the first occurrence of key, or -2 when the key is missing, so
// that a missing field shows up as a mismatch. Parsing stops at the first character that is not a
// digit: "Width x16," with the key "Width x" gives 16. If no number follows the key, stol throws.
int IntAfter(const std::string& text, const std::string& key, int base = 10) {
    size_t at = text.find(key);
    if (at == std::string::npos) return -2;
    return static_cast<int>(std::stol(text.substr(at + key.size()), nullptr, base));
}

// The order of the table matters because the search is for substrings: "Endpoint" also occurs in
// "Legacy Endpoint" and "Root Complex Integrated Endpoint", so it has to come after them. The
// numbers are the port type codes of the PCI Express capabilities register, and -1 means that no
// name matched.
int ExpressType(const std::string& text) {
    // lspci's port type names.
    static const std::pair<const char*, int> kTypes[] = {
        {"Legacy Endpoint", 1},         {"Root Complex Integrated Endpoint", 9},
        {"Root Complex Event Collector", 10}, {"Endpoint", 0},
        {"Root Port", 4},               {"Upstream Port", 5},
        {"Downstream Port", 6},         {"PCI-Express to PCI/PCI-X Bridge", 7},
        {"PCI/PCI-X to PCI-Express Bridge", 8},
    };
    for (const auto& t : kTypes)
        if (text.find(t.first) != std::string::npos) return t.second;
    return -1;
}

// Reads a width such as "16bit" as 16. "N/C", a link that is not connected, becomes -1, the value
// the decoder is expected to hold for it, while -2 stands for a missing key.
int HTWidth(const std::string& line, const std::string& key) {
    size_t at = line.find(key);
    if (at == std::string::npos) return -2;
    if (line.compare(at + key.size(), 3, "N/C") == 0) return -1;
    return static_cast<int>(std::stol(line.substr(at + key.size())));
}

// "200MHz", "1.0GHz"; -2 when lspci prints no frequency ("[e]").
int HTFrequency(const std::string& text) {
    // Both results are in MHz: "1.2GHz" gives 1 * 1000 + 2 * 100 = 1200, and "200MHz" gives 200.
    // The patterns begin with the colon and space that close the label, so the link number in
    // "Link Frequency 0:" is not taken for the value.
    std::smatch m;
    static const std::regex mhz(R"(: (\d+)MHz)"), ghz(R"(: (\d+)\.(\d)GHz)");
    if (std::regex_search(text, m, ghz)) return std::stoi(m[1]) * 1000 + std::stoi(m[2]) * 100;
    if (std::regex_search(text, m, mhz)) return std::stoi(m[1]);
    return -2;
}

// Returns the first detail line that starts with the prefix, or null. The pointer refers into the
// capability's own list, so it is good for as long as that capability exists and its list stays
// unchanged.
const std::string* Detail(const LspciCapability& c, const std::string& prefix) {
    for (const auto& d : c.details)
        if (d.rfind(prefix, 0) == 0) return &d;
    return nullptr;
}

// The lspci text picks the branch, and the cast then checks that the scan built the matching
// decoder class. Specific texts have to be tested before general ones with the same start: "Vendor
// Specific Information: Len=" before "Vendor Specific Information", and the two named
// HyperTransport interfaces before "HyperTransport:". A text without a branch is not checked here
// beyond the offset that the caller compares. A failed ASSERT leaves this function and not the
// caller.
void CompareClassic(CPCICapability* ours, const LspciCapability& theirs) {
    SCOPED_TRACE(theirs.text);
    const std::string& t = theirs.text;
    if (t.rfind("Power Management version ", 0) == 0) {
        auto* pm = dynamic_cast<CPCICaps_PM*>(ours);
        ASSERT_TRUE(pm);
        EXPECT_EQ(pm->recognised, 1);
        // The decoder keeps the version as a code that is one below the number lspci prints, so
        // version 3 is held as 2.
        EXPECT_EQ(pm->versionCode + 1, IntAfter(t, "version "));
    } else if (t.rfind("Express (v", 0) == 0) {
        auto* e = dynamic_cast<CPCICaps_PCIE*>(ours);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->version, IntAfter(t, "(v"));
        EXPECT_EQ(e->portType, ExpressType(t));
        // The slot bit has a meaning for root ports (4) and downstream ports (6), so it is not
        // compared for other port types.
        if (e->portType == 4 || e->portType == 6) {
            EXPECT_EQ(e->slotImplemented, t.find("(Slot+)") != std::string::npos ? 1 : 0);
        }
        // Not every PCI Express function has a link, so the link fields are compared when lspci
        // prints the line for them.
        if (const std::string* cap = Detail(theirs, "LnkCap:")) {
            EXPECT_EQ(e->maximumLinkWidth, IntAfter(*cap, "Width x"));
            EXPECT_EQ(e->portNumber, IntAfter(*cap, "Port #"));
        }
        if (const std::string* sta = Detail(theirs, "LnkSta:")) {
            EXPECT_EQ(e->negotiatedLinkWidth, IntAfter(*sta, "Width x"));
        }
    } else if (t == "HyperTransport: Slave or Primary Interface") {
        auto* ht = dynamic_cast<CPCICaps_HT*>(ours);
        ASSERT_TRUE(ht);
        EXPECT_EQ(ht->interfaceType, 0);
        // The slave form is 28 bytes long because it describes two links; the host form further
        // down describes one and takes 24.
        EXPECT_EQ(ht->m_length, 28);
        const std::string* c0 = Detail(theirs, "Link Config 0:");
        const std::string* c1 = Detail(theirs, "Link Config 1:");
        ASSERT_TRUE(c0 && c1);
        // The space at the start of the key matters: lspci prints the maximum width as "MLWI=" on
        // the same line, and "LWI=" alone would match inside it.
        EXPECT_EQ(ht->link0WidthIn, HTWidth(*c0, " LWI="));
        EXPECT_EQ(ht->link0WidthOut, HTWidth(*c0, " LWO="));
        EXPECT_EQ(ht->link1WidthIn, HTWidth(*c1, " LWI="));
        EXPECT_EQ(ht->link1WidthOut, HTWidth(*c1, " LWO="));
        const std::string* rev = Detail(theirs, "Revision ID:");
        ASSERT_TRUE(rev);
        EXPECT_EQ(ht->revisionMajor, IntAfter(*rev, "ID: "));
        // The minor number follows the first dot of the line and is read in base 10, so "1.03"
        // gives major 1 and minor 3.
        EXPECT_EQ(ht->revisionMinor, IntAfter(*rev, "."));
        for (int link = 0; link < 2; ++link) {
            const std::string* f = Detail(theirs, "Link Frequency " + std::to_string(link) + ":");
            ASSERT_TRUE(f);
            int mhz = HTFrequency(*f);
            // A frequency code that lspci cannot name has no number to compare with, so the link
            // is passed over.
            if (mhz != -2) {
                EXPECT_EQ(link ? ht->link1Frequency : ht->link0Frequency, mhz);
            }
        }
    } else if (t == "HyperTransport: Host or Secondary Interface") {
        auto* ht = dynamic_cast<CPCICaps_HT*>(ours);
        ASSERT_TRUE(ht);
        EXPECT_EQ(ht->interfaceType, 1);
        EXPECT_EQ(ht->m_length, 24);
        const std::string* cmd = Detail(theirs, "Command:");
        const std::string* c0 = Detail(theirs, "Link Config:");
        const std::string* rev = Detail(theirs, "Revision ID:");
        const std::string* f = Detail(theirs, "Link Frequency:");
        ASSERT_TRUE(cmd && c0 && rev && f);
        EXPECT_EQ(ht->deviceNumber, IntAfter(*cmd, "DevNum="));
        EXPECT_EQ(ht->link0WidthIn, HTWidth(*c0, " LWI="));
        EXPECT_EQ(ht->link0WidthOut, HTWidth(*c0, " LWO="));
        EXPECT_EQ(ht->revisionMajor, IntAfter(*rev, "ID: "));
        EXPECT_EQ(ht->revisionMinor, IntAfter(*rev, "."));
        if (HTFrequency(*f) != -2) {
            EXPECT_EQ(ht->link0Frequency, HTFrequency(*f));
        }
    } else if (t.rfind("HyperTransport:", 0) == 0) {
        // Other HyperTransport capability types are checked by ID alone, since they share ID 8
        // whatever their type.
        EXPECT_EQ(ours->m_id, 8);
    } else if (t.rfind("Vendor Specific Information: Len=", 0) == 0) {
        ASSERT_TRUE(dynamic_cast<CPCICaps_VD*>(ours));
        // lspci prints this length in hex, so "Len=0c" means 12 bytes.
        EXPECT_EQ(ours->m_length, IntAfter(t, "Len=", 16));
    } else if (t.rfind("Vendor Specific Information", 0) == 0) {
        EXPECT_TRUE(dynamic_cast<CPCICaps_VD*>(ours));
    } else if (t.rfind("MSI-X:", 0) == 0) {
        EXPECT_TRUE(dynamic_cast<CPCICaps_MSIX*>(ours));
    } else if (t.rfind("MSI:", 0) == 0) {
        EXPECT_TRUE(dynamic_cast<CPCICaps_MSI*>(ours));
    } else if (t.rfind("Subsystem: ", 0) == 0) {
        auto* s = dynamic_cast<CPCICaps_SVID*>(ours);
        ASSERT_TRUE(s);
        std::smatch m;
        static const std::regex ids(R"(Subsystem: ([0-9a-f]{4}):([0-9a-f]{4}))");
        ASSERT_TRUE(std::regex_search(t, m, ids));
        // The vendor ID comes first in the text and the device ID second, both in hex without a
        // prefix, hence the explicit base 16.
        EXPECT_EQ(s->subsystemVendorID, std::stoi(m[1], nullptr, 16));
        EXPECT_EQ(s->subsystemID, std::stoi(m[2], nullptr, 16));
    } else if (t.rfind("Debug port", 0) == 0) {
        EXPECT_TRUE(dynamic_cast<CPCICaps_DBG*>(ours));
    } else if (t.rfind("Vital Product Data", 0) == 0) {
        EXPECT_TRUE(dynamic_cast<CPCICaps_VPD*>(ours));
    } else if (t.rfind("PCI-X", 0) == 0) {
        EXPECT_TRUE(dynamic_cast<CPCICaps_PCIX*>(ours));
    }
}

// The counterpart of CompareClassic for the list that starts at 0x100. It is separate because the
// ID numbers and some texts mean other things there: "Vendor Specific Information" is a different
// capability with a different decoder class in each list.
void CompareExtended(CPCICapability* ours, const LspciCapability& theirs) {
    SCOPED_TRACE(theirs.text);
    const std::string& t = theirs.text;
    if (t.rfind("Vendor Specific Information: ID=", 0) == 0) {
        auto* v = dynamic_cast<CPCICaps_VendorSpecific*>(ours);
        ASSERT_TRUE(v);
        EXPECT_EQ(v->vendorSpecificID, IntAfter(t, "ID=", 16));
        EXPECT_EQ(v->m_length, IntAfter(t, "Len=", 16));
    } else if (t == "Root Complex Link") {
        auto* r = dynamic_cast<CPCICaps_RootLinkDecl*>(ours);
        ASSERT_TRUE(r);
        const std::string* desc = Detail(theirs, "Desc:");
        ASSERT_TRUE(desc);
        EXPECT_EQ(r->portNumber, IntAfter(*desc, "PortNumber=", 16));
        // The declared number of link entries is checked against the number of detail lines that
        // begin with "Link", as lspci prints one heading line for each entry.
        int links = 0;
        for (const auto& d : theirs.details)
            if (d.rfind("Link", 0) == 0) ++links;
        EXPECT_EQ(r->linkEntries, links);
    } else if (t == "Advanced Error Reporting") {
        EXPECT_TRUE(dynamic_cast<CPCICaps_AdvError*>(ours));
    } else if (t == "Virtual Channel") {
        // lspci names both kinds of virtual-channel capability (2, and 9 with
        // multi-function arbitration) alike; only 2 has a decoder class.
        if (ours->m_id == 2) {
            EXPECT_TRUE(dynamic_cast<CPCICaps_VChannel*>(ours));
        } else {
            EXPECT_EQ(ours->m_id, 9);
        }
    } else if (t.rfind("Device Serial Number", 0) == 0) {
        EXPECT_TRUE(dynamic_cast<CPCICaps_SerialNumber*>(ours));
    } else if (t.rfind("Power Budgeting", 0) == 0) {
        EXPECT_TRUE(dynamic_cast<CPCICaps_PowerBudgeting*>(ours));
    }
}

// The classes whose name in the class table is worded as pci.ids words it,
// apart from case (pci.ids writes all but the first word in lower case). The
// others are worded apart ("PCI to PCI Bridge" against "PCI bridge") and not
// compared; so are USB controllers, named by their programming interface.
constexpr int kClassesWordedAlike[] = {
    0x0180,  // Mass storage controller
    0x0200,  // Ethernet controller
    0x0280,  // Network controller
    0x0302,  // 3D controller
    0x0380,  // Display controller
    0x0600,  // Host bridge
};

std::string Lower(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 0x7F can have.
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Dumps where the scan reaches no function: each holds one function other
// than 0 (00:02.1, 6a:00.4) of a device without function 0, which the main
// pass never looks at.
const std::set<std::string> kNothingReachable = {"cap-debug-port", "cap-rcec"};

// A dump whose functions all lie in another PCI segment than the first, as a
// copy in `dir` with them in the first (the scan covers one segment, and the
// decoders do not care which); other dumps as they are.
std::string InFirstSegment(const std::string& path, const std::string& dir) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    // allOutside starts as true and would stay so for a text without a single title line, so
    // anyTitle is needed to tell that case apart.
    bool allOutside = true, anyTitle = false;
    static const std::regex title(R"(^([0-9a-f]{4}):[0-9a-f]{2}:[0-9a-f]{2}\.[0-7] )");
    static const std::regex titleWithoutSegment(R"(^[0-9a-f]{2}:[0-9a-f]{2}\.[0-7] )");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, title)) {
            anyTitle = true;
            // The match has to be read before the line is changed, because m holds iterators into
            // line and the erase below makes them invalid.
            if (m[1] == "0000") allOutside = false;
            // Drops the four segment digits and their colon: "0001:02:00.0 " becomes "02:00.0 ",
            // which is read as segment 0. Titles of segment 0000 are shortened too, but then the
            // original path is returned and the edited lines are not used.
            line.erase(0, 5);
        } else if (std::regex_search(line, titleWithoutSegment)) {
            anyTitle = true;
            allOutside = false;
        }
        lines.push_back(line);
    }
    // A dump with at least one function in segment 0 stays as it is. Merging its segments could
    // give two functions the same address.
    if (!anyTitle || !allOutside) return path;
    std::string moved = dir + "/dump";
    std::ofstream out(moved);
    for (const auto& line : lines) out << line << "\n";
    // The path of the copy is returned if writing went well so far, otherwise the original path.
    // The stream closes as the function returns, so the caller finds the file written out.
    return out ? moved : path;
}

// Copies the pointers in list order so that they can be paired by index with lspci's capabilities.
std::vector<CPCICapability*> Items(CTList<CPCICapability>* list) {
    std::vector<CPCICapability*> out;
    CTListIterator<CPCICapability> it(list);
    for (CPCICapability* c = it.First(); c; c = it.Next()) out.push_back(c);
    return out;
}

// Looks through the windows of the whole machine for an exact base and kind. A hit therefore does
// not tell which function the window came from.
bool HasWindow(bool io, uint32_t base) {
    CTListIterator<CIOSpace> it(ZARVOSDK::GetInstance()->GetIOSpaces());
    for (CIOSpace* s = it.First(); s; s = it.Next())
        if (s->GetKind() == (io ? IOSPACE_PORT : IOSPACE_MEMORY) && s->GetBase() == base) return true;
    return false;
}

// The functions the scan can reach: function 0 of a device, the further
// functions of a multi-function device, and any function of the devices the
// port pass covers; all of the first segment only.
std::set<std::string> Reachable(const std::vector<LspciFunction>& funcs, const std::string& dump) {
    std::ifstream in(dump);
    auto parsed = machine::sim::ParseLspciDump(in);
    // Bit 7 of the header type byte at 0x0E marks a multi-function device, and the bit is read
    // from function 0. If function 0 is not in the dump the answer is false, so a lone 00:02.1
    // does not count as reachable.
    auto multi = [&](const LspciFunction& f) {
        for (const auto& p : parsed)
            if (p.at.segment == 0 && p.at.bus == f.bus && p.at.device == f.device && p.at.function == 0)
                return (p.config[0x0E] & 0x80) != 0;
        return false;
    };
    std::set<std::string> out;
    for (const auto& f : funcs) {
        if (f.segment != 0) continue;
        // Devices 24 to 27 are 0x18 to 0x1b in lspci's hex notation, so 00:18.3 is expected even
        // without 00:18.0. On buses 63, 127 and 255 the same holds for any device.
        bool portPass = (f.bus == 0 && f.device >= 24 && f.device <= 27) || f.bus == 63 || f.bus == 127 || f.bus == 255;
        if (f.function == 0 || multi(f) || portPass) out.insert(f.Location());
    }
    return out;
}

// Scans one dump and compares the result with lspci in stages: first the set of functions, then
// for each function its header, bridge windows, regions and both capability lists. The enhanced
// window is settled between the scan and the comparison, because the extended lists are read
// through it.
void CheckDump(const std::string& name) {
    SCOPED_TRACE(name);
    const std::string dir = testsupport::MakeProfileDir("kelo-pci-dump");
    ASSERT_FALSE(dir.empty());
    // The destructor removes the directory on every way out, also when an ASSERT returns early. It
    // is declared before the machine, so the machine is destroyed first and the directory after
    // it.
    struct Cleanup {
        std::string dir;
        ~Cleanup() { testsupport::RemoveTree(dir); }
    } cleanup{dir};
    const std::string path = InFirstSegment(pcitest::DumpPath(name), dir);
    // lspci and the simulated machine read the same path, so a dump moved to the first segment has
    // the same addresses on both sides.
    std::vector<LspciFunction> lspci = pcitest::RunLspci(path);
    ASSERT_FALSE(lspci.empty()) << "lspci gave nothing";

    char json[64];
    std::snprintf(json, sizeof json, "{\"ecam_base\": \"0x%08X\"}", kEcamBase);
    pcitest::PciMachine m(path, json);
    ASSERT_TRUE(m.Ready()) << m.Error();
    CPCIInterface* pci = m.Interface();
    pci->ScanBus();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    // A host-bridge rule may have named the window; the simulated one follows
    // it. Without one the firmware's table would give it.
    if (CPCIExpressRegisterSpace* e = pci->GetExpressConfigSpace()) {
        m.Pci()->SetEcamBase(static_cast<uint32_t>(e->GetBase()));
    } else {
        root->GetRegisterSpaces()->Add(new CPCIExpressRegisterSpace(kEcamBase, 0));
    }
    // The scan has already run, so functions found before the window was known have to be bound to
    // it now. This has to precede the comparison of the extended lists below.
    pci->AttachExpressConfigSpace();

    std::set<std::string> found;
    CTListIterator<CDevice> it(root->GetDevices());
    for (CDevice* d = it.First(); d; d = it.Next()) {
        auto* p = dynamic_cast<CPCIDevice*>(d);
        // The root's device list is expected to hold PCI devices and nothing else after a bus
        // scan.
        ASSERT_TRUE(p);
        char text[32];
        // The format has to equal what LspciFunction::Location gives, since the two are compared
        // as strings: bus 0, device 28, function 0 is "0000:00:1c.0".
        std::snprintf(text, sizeof text, "0000:%02x:%02x.%d", p->GetBus(), p->GetDevice(), p->GetFunction());
        found.insert(text);
    }
    // Comparing whole sets catches a function the scan missed as well as one it should not have
    // reported.
    EXPECT_EQ(found, Reachable(lspci, path));
    // Checks both directions: a listed dump has to yield nothing, and a dump that is not listed
    // has to yield something, so an empty scan cannot pass unnoticed.
    EXPECT_EQ(found.empty(), kNothingReachable.count(name) == 1);

    for (const LspciFunction& f : lspci) {
        // lspci also shows functions outside the scan's reach. They were settled by the set
        // comparison above and have no device to look up.
        if (!found.count(f.Location())) continue;
        SCOPED_TRACE(f.Location());
        CPCIDevice* d = pci->FindDevice(f.bus, f.device, f.function);
        ASSERT_TRUE(d);
        CPCICommonHeader* h = d->GetCommonHeader();
        EXPECT_EQ(h->vendorID, f.vendor);
        EXPECT_EQ(h->deviceID, f.deviceId);
        // The shift binds tighter than the OR, so base class 0x06 and subclass 0x04 are compared
        // as 0x0604.
        EXPECT_EQ(h->baseClass << 8 | h->subClass, f.classCode);
        EXPECT_EQ(h->revision, f.revision);
        EXPECT_EQ(h->progIf, f.progIf);
        // The header layout is inferred from which windows lspci printed: CardBus windows mean 2,
        // bridge windows 1, neither 0.
        int layout = f.cardbusWindows ? 2 : f.bridgeWindows ? 1 : 0;
        ASSERT_TRUE(d->GetTypeHeader());
        EXPECT_EQ(d->GetTypeHeader()->GetLayout(), layout);
        if (layout == 0) {
            // lspci prints no subsystem line for a subsystem vendor of 0.
            if (f.subsystemVendor >= 0) {
                EXPECT_EQ(d->GetSubsystemVendorID(), f.subsystemVendor);
                EXPECT_EQ(d->GetSubsystemID(), f.subsystemId);
            } else {
                EXPECT_EQ(d->GetSubsystemVendorID(), 0);
            }
        }
        // Case is ignored here, since the class table and pci.ids capitalize differently.
        if (std::count(std::begin(kClassesWordedAlike), std::end(kClassesWordedAlike), f.classCode)) {
            EXPECT_FALSE(f.classText.empty());
            EXPECT_EQ(Lower(d->GetDescription()), Lower(f.classText));
        }
        if (auto* b = dynamic_cast<CPCIHeaderType1*>(d->GetTypeHeader())) {
            EXPECT_EQ(b->primaryBus, f.primaryBus);
            EXPECT_EQ(b->secondaryBus, f.secondaryBus);
            EXPECT_EQ(b->subordinateBus, f.subordinateBus);
            EXPECT_EQ(d->GetSubsystemVendorID(), 0xFFFF);
            // A range that lspci does not list is not compared, which holds for the memory and
            // prefetchable ranges below as well.
            auto io = f.bridgeRanges.find("I/O");
            if (io != f.bridgeRanges.end()) {
                // A low nibble of 1 marks 32-bit I/O addressing, where the upper registers supply
                // bits 16 to 31. The high nibble is address bits 12 to 15, so a base of 0x21 with
                // an upper half of 0 gives 0x2000. The limit covers its whole 4 KB block: 0x21
                // there gives 0x2FFF.
                bool wide = (b->ioBase & 0xF) == 1;
                EXPECT_EQ(io->second.base, uint64_t((b->ioBase & 0xF0) << 8 | (wide ? b->ioBaseUpper << 16 : 0)));
                EXPECT_EQ(io->second.limit, uint64_t((b->ioLimit & 0xF0) << 8 | 0xFFF | (wide ? b->ioLimitUpper << 16 : 0)));
            }
            auto mem = f.bridgeRanges.find("Memory");
            if (mem != f.bridgeRanges.end()) {
                // The register holds address bits 20 to 31 in its top 12 bits, so windows come in
                // steps of 1 MB: base 0xFC00 is 0xFC000000, and limit 0xFC00 is 0xFC0FFFFF.
                EXPECT_EQ(mem->second.base, uint64_t(b->memoryBase & 0xFFF0) << 16);
                EXPECT_EQ(mem->second.limit, (uint64_t(b->memoryLimit & 0xFFF0) << 16) | 0xFFFFF);
            }
            auto pf = f.bridgeRanges.find("Prefetchable memory");
            if (pf != f.bridgeRanges.end()) {
                // A low nibble of 1 means that the upper registers hold address bits 32 to 63.
                // They are widened to 64 bits before the shift, as shifting a 32-bit value by 32
                // is undefined.
                bool wide = (b->prefetchBase & 0xF) == 1;
                EXPECT_EQ(pf->second.base,
                          (uint64_t(b->prefetchBase & 0xFFF0) << 16) | (wide ? uint64_t(b->prefetchBaseUpper) << 32 : 0));
                EXPECT_EQ(pf->second.limit, (uint64_t(b->prefetchLimit & 0xFFF0) << 16) | 0xFFFFF |
                                                (wide ? uint64_t(b->prefetchLimitUpper) << 32 : 0));
            }
        }
        // In a CardBus header lspci's primary bus is compared with pciBus and its secondary bus
        // with cardbusBus.
        if (auto* c = dynamic_cast<CPCIHeaderType2*>(d->GetTypeHeader())) {
            EXPECT_EQ(c->pciBus, f.primaryBus);
            EXPECT_EQ(c->cardbusBus, f.secondaryBus);
            EXPECT_EQ(c->subordinateBus, f.subordinateBus);
        }
        // Only the low dword of a region is looked up. A base whose low dword is at most 3 passes
        // without a window: 0x400000000 has the low dword 0, and a register with no address bits
        // set adds none.
        for (const auto& r : f.regions) {
            // A 64-bit region above 4 GB is two windows, one per dword.
            EXPECT_TRUE(HasWindow(r.io, static_cast<uint32_t>(r.base)) || (r.base & 0xFFFFFFFF) <= 3)
                << (r.io ? "I/O " : "memory ") << std::hex << r.base;
        }

        // Splitting lspci's capabilities into two lists keeps their printed order, which the
        // pairing by index below depends on.
        std::vector<const LspciCapability*> classic, extended;
        for (const auto& c : f.caps) (c.extended ? extended : classic).push_back(&c);
        auto ours = Items(d->GetCapabilities());
        // The sizes have to agree before the loop, since it indexes both lists with one counter. A
        // mismatch ends the check of this dump.
        ASSERT_EQ(ours.size(), classic.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            EXPECT_EQ(ours[i]->m_offset, classic[i]->offset);
            CompareClassic(ours[i], *classic[i]);
        }
        // Without an attached window this list could not be filled, so the count also shows that
        // the function was bound to the enhanced space.
        auto ext = Items(d->GetExtendedCapabilities());
        ASSERT_EQ(ext.size(), extended.size());
        for (size_t i = 0; i < ext.size(); ++i) {
            EXPECT_EQ(ext[i]->m_offset, extended[i]->offset);
            CompareExtended(ext[i], *extended[i]);
        }
    }
}

}  // namespace

TEST(PciDumps, ScanAndCapabilitiesAgreeWithLspci) {
    auto names = pcitest::DumpNames();
    // Guards against a missing or nearly empty dump directory, with which the loop below would
    // pass without testing much.
    ASSERT_GE(names.size(), 40u);
    // A fatal failure inside CheckDump returns from that call alone, so the remaining dumps are
    // still checked.
    for (const auto& name : names) CheckDump(name);
}

TEST(PciDumps, WholeMachinesAreFoundCompletely) {
    // The machine dumps hold no function that the scan's rules cannot reach.
    for (const char* name : {"tree-asus-p6t6", "tree-fujitsu-p8010"}) {
        SCOPED_TRACE(name);
        auto lspci = pcitest::RunLspci(pcitest::DumpPath(name));
        pcitest::PciMachine m(pcitest::DumpPath(name));
        ASSERT_TRUE(m.Ready()) << m.Error();
        m.Interface()->ScanBus();
        // The counts can be equal only if the scan found as many functions as lspci lists, without
        // leaving out unreachable ones as CheckDump does.
        EXPECT_EQ(ZARVOSDK::GetInstance()->GetDevices()->GetCount(), static_cast<int>(lspci.size()));
    }
}

TEST(PciDumps, HostBridgeRegisterNamesTheEnhancedWindow) {
    // The PM965 host bridge's register 0x60 reads 0xF8000005: enabled, 64 MB.
    pcitest::PciMachine m(pcitest::DumpPath("tree-fujitsu-p8010"), "{\"ecam_base\": \"0xF8000000\"}");
    ASSERT_TRUE(m.Ready()) << m.Error();
    m.Interface()->ScanBus();
    CPCIExpressRegisterSpace* e = m.Interface()->GetExpressConfigSpace();
    ASSERT_TRUE(e);
    EXPECT_EQ(static_cast<uint32_t>(e->GetBase()), 0xF8000000u);
    // The root port at 00:1c.0 reads its root-complex link declaration and
    // the wireless card behind it its serial number through the window.
    CPCIDevice* port = m.Interface()->FindDevice(0, 0x1c, 0);
    // Each bus takes 1 MB of the window (32 devices, 8 functions, 4 KB each), so 64 MB cover buses
    // 0x00 to 0x3F. Bus 0x14 lies inside, with its device 0 at 0xF8000000 + 0x1400000 =
    // 0xF9400000.
    CPCIDevice* wlan = m.Interface()->FindDevice(0x14, 0, 0);
    ASSERT_TRUE(port && wlan);
    EXPECT_EQ(port->GetRegisterSpace(), e);
    EXPECT_TRUE(port->FindExtendedCapability(5));
    EXPECT_TRUE(wlan->FindExtendedCapability(3));
    uint32_t v = 0;
    // A read by address has to go through the window too, because offset 0x100 is beyond the
    // legacy space. For 00:1c.0 it lands at 0xF8000000 + 0xE0000 + 0x100 = 0xF80E0100. The result
    // 1 means success, and all ones would be what an absent function reads as.
    EXPECT_EQ(m.Interface()->ReadConfigDword(0, 0x1c, 0, 0x100, &v), 1);
    EXPECT_NE(v, 0xFFFFFFFFu);
}

TEST(PciDumps, WindowEnabledOverAZeroBaseKeepsTheLegacyReads) {
    // The PM965's register 0x60 (0xF8000005 in the dump) as a firmware could
    // leave it: enabled, base 0. No window can lie at address 0, so every
    // function, the PCI Express ones too, keeps reading through its legacy space.
    const std::string path = pcitest::DumpPath("tree-fujitsu-p8010");
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The dump lists bytes from the lowest address up, so 0xF8000005 appears as 05 00 00 f8. The
    // leading newline ties the match to the start of a row.
    const std::string original = "\n60: 05 00 00 f8 ";
    size_t at = text.find(original);
    ASSERT_NE(at, std::string::npos);
    ASSERT_LT(at, text.find("\n\n"));  // inside the host bridge's block
    // The new bytes read as 0x00000001: the enable bit stays set while the base and the size bits
    // are cleared. The row keeps its length, so the rest of the dump is unaffected.
    text.replace(at, original.size(), "\n60: 01 00 00 00 ");

    // lspci reads the unchanged file. The edited register affects neither the IDs nor the
    // capability lists that are compared below.
    auto lspci = pcitest::RunLspci(path);
    ASSERT_FALSE(lspci.empty()) << "lspci gave nothing";
    // No ecam_base is passed, so the simulated machine is not told of an enhanced window either.
    auto m = pcitest::PciMachine::FromText(text);
    ASSERT_TRUE(m->Ready()) << m->Error();
    CPCIInterface* pci = m->Interface();
    pci->ScanBus();
    EXPECT_FALSE(pci->GetExpressConfigSpace());
    int express = 0;
    for (const LspciFunction& f : lspci) {
        SCOPED_TRACE(f.Location());
        bool isExpress = std::any_of(f.caps.begin(), f.caps.end(),
                                     [](const LspciCapability& c) { return c.text.rfind("Express (v", 0) == 0; });
        // Adds 1 for a PCI Express function and 0 for another, for the total checked after the
        // loop.
        express += isExpress;
        CPCIDevice* d = pci->FindDevice(f.bus, f.device, f.function);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->IsExpress() != 0, isExpress);
        // PCI Express functions are included here: having the capability must not move a function
        // away from the primary space when there is no window.
        EXPECT_EQ(d->GetRegisterSpace(), pci->GetPrimarySpace());
        uint32_t id = 0;
        // The ID is read twice, through the device's own register space and by address through the
        // interface, since the two paths choose their space separately. Device 0x1234 of vendor
        // 0x8086 would read as 0x12348086.
        EXPECT_EQ(d->ReadConfigDword(0, &id), 1);
        EXPECT_EQ(id, uint32_t(f.deviceId) << 16 | uint32_t(f.vendor));
        EXPECT_EQ(pci->ReadConfigDword(f.bus, f.device, f.function, 0, &id), 1);
        EXPECT_EQ(id, uint32_t(f.deviceId) << 16 | uint32_t(f.vendor));
    }
    // Makes sure the loop really met PCI Express functions. If none were recognised in lspci's
    // output, the checks above would say nothing about them.
    EXPECT_EQ(express, 5);
}
