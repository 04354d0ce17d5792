// The ACPI namespace through the driver: searches over a simulated tree,
// evaluation, the limits that end a walk over answers that never end, and
// the global lock in the FACS.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "platform/qerd/qerd.h"
#include "sdk/core/root.h"
#include "sdk/driver/kmdriver.h"
#include "sdk/firmware/acpi_interface.h"
#include "tests/support/sim_machine.h"

namespace {

// Twelve nodes lie below the root. The two _TMP objects have different values so that a test can
// tell which one a search reached, and "_TM" is one character short to exercise the padding of
// names.
const char kTree[] = R"({"acpi_namespace": {"children": [
    {"name": "_SB_", "children": [
        {"name": "PCI0", "children": [
            {"name": "LPCB", "children": [{"name": "EC0_", "children": [{"name": "_TMP", "value": 3050}]}]}]},
        {"name": "ATKD", "children": [{"name": "WMBD", "values": [1, 2, 3]}]}]},
    {"name": "_TZ_", "children": [
        {"name": "TZ00", "children": [{"name": "_TMP", "value": 3010}, {"name": "_CRT", "value": 3732}]},
        {"name": "_TM", "value": 1}]}]}})";

// The buffer holds the four characters and a terminator; the return value is copied out of it
// before it goes out of scope.
std::string NameOf(const CACPITreeNode* n) {
    char text[5];
    CACPIInterface::NameToString(n->name, text);
    return text;
}

// Members are built in order and destroyed in reverse, so the machine outlives the interface and
// the list. `acpi` is constructed before the constructor's body starts the driver, and Init() is
// not called on it; the namespace calls work without it.
struct Fixture {
    explicit Fixture(const std::string& json) : sim(json) {
        EXPECT_TRUE(sim.Loaded()) << sim.Error();
        EXPECT_TRUE(sim.StartDriver()) << sim.Error();
    }
    // The list does not delete its nodes by itself here, so what the searches tracked is deleted
    // while the machine still exists.
    ~Fixture() { nodes.DeleteAll(); }
    simtest::SimMachine sim;
    CACPIInterface acpi{0, 0, 0x7FFFFFFF};
    CTList<CACPITreeNode> nodes;
};

TEST(AcpiNamespace, SearchesAndEvaluation) {
    Fixture f(kTree);
    CACPITreeNode* root = f.acpi.GetRootNode();
    ASSERT_NE(root, nullptr);
    // The root node belongs to the caller; tracking it hands it to the fixture's cleanup together
    // with the nodes found later.
    CACPIInterface::TrackNode(root, &f.nodes);
    EXPECT_EQ(NameOf(root), "\\___");

    CACPITreeNode* tz = f.acpi.FindChildNode(root, "_TZ_", &f.nodes);
    ASSERT_NE(tz, nullptr);
    EXPECT_EQ(f.acpi.FindChildNode(root, "PCI0", &f.nodes), nullptr) << "a grandchild is no child";

    // Depth first: the embedded controller's _TMP comes before the thermal zone's.
    CACPITreeNode* tmp = f.acpi.FindNode(root, "_TMP", &f.nodes);
    ASSERT_NE(tmp, nullptr);
    // Holds the results of one evaluation at a time. DeleteAll() between uses frees them, so that
    // the next count and head belong to the next object alone.
    CTList<CACPIMethod> values;
    ASSERT_TRUE(f.acpi.EvaluateObject(tmp, &values));
    ASSERT_EQ(values.GetCount(), 1);
    EXPECT_EQ(values.GetHead()->GetElement()->type, 0);
    EXPECT_EQ(values.GetHead()->GetElement()->value, 3050u);
    values.DeleteAll();

    // Starting at _TZ_ confines the walk to that subtree, so it yields 3010 and not the 3050 that
    // comes first from the root.
    CACPITreeNode* zoneTmp = f.acpi.FindNode(tz, "_TMP", &f.nodes);
    ASSERT_NE(zoneTmp, nullptr);
    ASSERT_TRUE(f.acpi.EvaluateObject(zoneTmp, &values));
    EXPECT_EQ(values.GetHead()->GetElement()->value, 3010u);
    values.DeleteAll();

    CACPITreeNode* wmbd = f.acpi.FindNode(root, "WMBD", &f.nodes);
    ASSERT_NE(wmbd, nullptr);
    ASSERT_TRUE(f.acpi.EvaluateObject(wmbd, &values));
    // An object with several values gives one list entry for each.
    EXPECT_EQ(values.GetCount(), 3);
    values.DeleteAll();
    EXPECT_FALSE(f.acpi.EvaluateObject(tz, &values)) << "a scope has no value";
    // A failed evaluation must leave nothing behind in the list.
    EXPECT_EQ(values.GetCount(), 0);
}

TEST(AcpiNamespace, NamesMatchExactlyOverFourCharacters) {
    Fixture f(kTree);
    CACPITreeNode* root = f.acpi.GetRootNode();
    ASSERT_NE(root, nullptr);
    CACPIInterface::TrackNode(root, &f.nodes);
    CACPITreeNode* padded = f.acpi.FindNode(root, "_TM_", &f.nodes);
    ASSERT_NE(padded, nullptr) << "\"_TM\" is stored padded";
    // Only the stored name is padded, not the text searched for: "_TM" does not find the node that
    // "_TM_" finds. The next two lines show that a longer text is not cut to four characters,
    // which would find _TMP, and that case matters.
    EXPECT_EQ(f.acpi.FindNode(root, "_TM", &f.nodes), nullptr);
    EXPECT_EQ(f.acpi.FindNode(root, "_TMPX", &f.nodes), nullptr);
    EXPECT_EQ(f.acpi.FindNode(root, "_tmp", &f.nodes), nullptr);
}

TEST(AcpiNamespace, WithoutANameTheWalkCollectsEveryNode) {
    Fixture f(kTree);
    // Held apart from the list, because tracking the root would raise the count below from 12 to
    // 13.
    std::unique_ptr<CACPITreeNode> root(f.acpi.GetRootNode());
    ASSERT_NE(root, nullptr);
    // A null name matches no node, so the result is null while the nodes visited pile up in the
    // list.
    EXPECT_EQ(f.acpi.FindNode(root.get(), nullptr, &f.nodes), nullptr);
    EXPECT_EQ(f.nodes.GetCount(), 12);  // every node below the root
    f.nodes.DeleteAll();
    EXPECT_EQ(f.acpi.FindChildNode(root.get(), nullptr, &f.nodes), nullptr);
    // Only _SB_ and _TZ_ are direct children of the root.
    EXPECT_EQ(f.nodes.GetCount(), 2);
}

// Builds 250 children, N000 to N249, more than a child search looks at. The names have exactly
// four characters, so padding plays no part.
TEST(AcpiNamespace, AChildSearchExaminesTheFirstChildAnd200Siblings) {
    std::string json = R"({"acpi_namespace": {"children": [)";
    for (int i = 0; i < 250; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "N%03d", i);
        json += std::string(i ? "," : "") + R"({"name": ")" + name + R"("})";
    }
    json += "]}}";
    Fixture f(json);
    CACPITreeNode* root = f.acpi.GetRootNode();
    ASSERT_NE(root, nullptr);
    CACPIInterface::TrackNode(root, &f.nodes);
    // Counting from N000, the first child plus 200 siblings ends at N200; N201 is the first one
    // out of reach.
    EXPECT_NE(f.acpi.FindChildNode(root, "N200", &f.nodes), nullptr);
    EXPECT_EQ(f.acpi.FindChildNode(root, "N201", &f.nodes), nullptr);
    EXPECT_NE(f.acpi.FindNode(root, "N249", &f.nodes), nullptr) << "the subtree search has no sibling limit";
}

// Answers that never end: a sibling ring that does not pass the first child
// again, and a first child that is its own parent.
struct EndlessNamespace : qerd::AcpiNamespace {
    // Chooses the shape of the answers: false gives the sibling ring, true the endless chain of
    // children.
    bool selfChild = false;
    // Counts the calls of Related(), so the test can tell an early stop from one that used up the
    // node budget.
    int requests = 0;
    bool Root(const char*, uint64_t* context, Node* root) override {
        *context = 1;
        root->handle = 0x10;
        root->links[1] = 0x20;
        // Read as little-endian bytes, this is the root's name, a backslash and three underscores.
        root->name = 0x5F5F5F5C;
        return true;
    }
    // Relation 2 is answered as the first child and relation 3 as the next sibling. Returning
    // false means that there is no such node.
    bool Related(uint64_t handle, uint32_t relation, Node* out) override {
        ++requests;
        if (selfChild) {
            // In the chain no node has a sibling. The child's handle is its parent's plus 0x10, so
            // handles do not repeat and a check for nodes seen before cannot end the walk; only a
            // limit on depth can.
            if (relation != 2) return false;
            out->handle = handle + 0x10;  // ever deeper
            out->links[0] = handle;
            out->name = 0x41414141;
            return true;
        }
        // Only the root has a child in the ring, so the depth stays at one.
        if (relation == 2 && handle == 0x10) {
            *out = Node{0x20, {0x10, 0, 0x30, 0}, 0x31535241};
            return true;
        }
        // The ring closes at 0x30 and does not come back to 0x20, so comparing each sibling with
        // the first child alone would loop for good.
        if (relation == 3 && handle >= 0x20) {
            // 0x20 -> 0x30 -> 0x40 -> 0x30 -> 0x40 ...
            uint64_t next = handle == 0x40 ? 0x30 : handle + 0x10;
            *out = Node{next, {0x10, 0, 0, 0}, 0x42424242};
            return true;
        }
        return false;
    }
    bool Evaluate(uint64_t, uint64_t, std::vector<uint8_t>*) override { return false; }
};

TEST(AcpiNamespace, EndlessAnswersEnd) {
    for (bool selfChild : {false, true}) {
        SCOPED_TRACE(selfChild ? "endless depth" : "sibling ring");
        // Shared ownership lets the test read `requests` while the driver's side uses the same
        // object.
        auto ns = std::make_shared<EndlessNamespace>();
        ns->selfChild = selfChild;
        Fixture f("{}");
        // Installed after the fixture has set up its machine, whose empty description supplies no
        // namespace of its own.
        qerd::SetAcpiNamespace(ns);
        CACPITreeNode* root = f.acpi.GetRootNode();
        ASSERT_NE(root, nullptr);
        CACPIInterface::TrackNode(root, &f.nodes);
        EXPECT_EQ(f.acpi.FindNode(root, "NONE", &f.nodes), nullptr);
        // The one extra node is the root, which the test tracked itself before the search.
        EXPECT_LE(f.nodes.GetCount(), CACPIInterface::kNodeBudget + 1);
        // The ring ends where a node comes round again, the chain at the
        // depth limit: neither spends the budget.
        EXPECT_LE(ns->requests, 2 * CACPIInterface::kMaxDepth + 2);
        EXPECT_EQ(f.acpi.FindChildNode(root, "NONE", &f.nodes), nullptr);
        // The namespace is global state; without this reset the endless answers would still be
        // installed after the iteration.
        qerd::SetAcpiNamespace(nullptr);
    }
}

// A machine without a namespace (the host's is the kernel's own): every
// operation fails.
TEST(AcpiNamespace, WithoutANamespaceEveryOperationFails) {
    Fixture f("{}");
    EXPECT_EQ(f.acpi.GetRootNode(), nullptr);
    // A default node stands in for a real one, since GetRootNode() has none to give.
    CACPITreeNode node;
    EXPECT_EQ(f.acpi.FindChildNode(&node, "_TMP", &f.nodes), nullptr);
    EXPECT_EQ(f.acpi.FindNode(&node, "_TMP", &f.nodes), nullptr);
    CTList<CACPIMethod> values;
    EXPECT_FALSE(f.acpi.EvaluateObject(&node, &values));
}

TEST(AcpiNamespace, WithoutADriverEveryOperationFails) {
    // The tree is there but StartDriver() is not called, so the failures below come from the
    // missing driver alone.
    simtest::SimMachine sim(kTree);
    ASSERT_TRUE(sim.Loaded());
    CACPIInterface acpi(0, 0, 0x7FFFFFFF);
    EXPECT_EQ(acpi.GetRootNode(), nullptr);
    CACPITreeNode node;
    CTList<CACPITreeNode> nodes;
    EXPECT_EQ(acpi.FindNode(&node, nullptr, &nodes), nullptr);
    EXPECT_EQ(acpi.GetRelatedNode(&node, ACPI_RELATION_FIRST_CHILD), nullptr);
    EXPECT_EQ(nodes.GetCount(), 0);
}

// ---------------------------------------------------------------- global lock

std::string Le(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A revision 2 table of 116 bytes, which the length and revision rule accepts. The timer port at
// 76 stays zero, so these tests run without a PM timer.
std::string Fadt(uint32_t facs) {
    std::string t(116, '\0');
    t.replace(0, 4, "FACP");
    t.replace(4, 4, Le(116));
    t[8] = 2;
    t.replace(36, 4, Le(facs));
    t.replace(56, 4, Le(0x400));
    return t;
}

// The lock dword at offset 16 starts at zero, meaning neither owned nor pending.
std::string Facs() {
    std::string t(64, '\0');
    t.replace(0, 4, "FACS");
    t.replace(4, 4, Le(64));
    return t;
}

// Reads the simulated memory directly, not through the interface under test. The lock sits 16
// bytes into the FACS: bit 0 is pending, bit 1 owned. The top byte is widened before its shift so
// that it cannot reach the sign bit of an int.
uint32_t LockDword(machine::Machine& m, uint64_t facs) {
    uint8_t b[4] = {};
    EXPECT_TRUE(m.memory->Read(facs + 16, b, 4));
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

TEST(AcpiGlobalLock, AcquiredAndReleasedInTheFacs) {
    simtest::SimMachine sim(R"({"memory": {"acpi_facs": true}})",
                            {{"acpi/facp.dat", Fadt(0x7FFE0000)}, {"acpi/facs.dat", Facs()}});
    ASSERT_TRUE(sim.Loaded() && sim.StartDriver()) << sim.Error();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    ASSERT_TRUE(root->CreateACPIInterface(0, 0, 0x7FFFFFFF));
    CACPIInterface* acpi = root->GetACPIInterface();
    ASSERT_EQ(acpi->facsAddress, 0x7FFE0000u);
    ASSERT_TRUE(acpi->AcquireGlobalLock(100));
    EXPECT_EQ(LockDword(sim.Machine(), 0x7FFE0000) & 3, 2u) << "owned";
    EXPECT_FALSE(acpi->AcquireGlobalLock(10)) << "held: the second request waits and gives up";
    acpi->ReleaseGlobalLock();
    // The mask covers both bits, so a pending bit left by the request that gave up would fail here
    // as well as an owned bit.
    EXPECT_EQ(LockDword(sim.Machine(), 0x7FFE0000) & 3, 0u);
}

TEST(AcpiGlobalLock, AFacsAddressOfZeroIsNoLock) {
    // Memory at physical 0 holds a FACS-like dword that must stay untouched.
    simtest::SimMachine sim(R"({"memory": {"regions": [{"base": 0, "size": 4096}]}})",
                            {{"acpi/facp.dat", Fadt(0)}});
    ASSERT_TRUE(sim.Loaded() && sim.StartDriver()) << sim.Error();
    ZARVOSDK* root = ZARVOSDK::GetInstance();
    ASSERT_TRUE(root->CreateACPIInterface(0, 0, 0x7FFFFFFF));
    CACPIInterface* acpi = root->GetACPIInterface();
    // Zero was read from the table, unlike the 0xFFFFFFFF of an unknown FACS, and both must refuse
    // the lock.
    EXPECT_EQ(acpi->facsAddress, 0u);
    EXPECT_FALSE(acpi->AcquireGlobalLock(100));
    // A release without a lock held must not write to memory either, which the next line checks at
    // physical 16 to 19.
    acpi->ReleaseGlobalLock();
    EXPECT_EQ(LockDword(sim.Machine(), 0), 0u);
}

TEST(AcpiGlobalLock, UnknownFacsIsNoLock) {
    simtest::SimMachine sim("{}");
    ASSERT_TRUE(sim.Loaded() && sim.StartDriver()) << sim.Error();
    CACPIInterface acpi(0, 0, 0x7FFFFFFF);
    // Init() succeeds although the machine supplies no tables; only the addresses stay unknown.
    ASSERT_TRUE(acpi.Init());
    EXPECT_EQ(acpi.facsAddress, 0xFFFFFFFFu);
    EXPECT_FALSE(acpi.AcquireGlobalLock(100));
}

}  // namespace

namespace {

// Without a tracking list the search keeps only what it returns (the
// sanitizer build finds a leak otherwise).
TEST(AcpiNamespace, WithoutATrackingListOnlyTheHitIsKept) {
    Fixture f(kTree);
    std::unique_ptr<CACPITreeNode> root(f.acpi.GetRootNode());
    ASSERT_NE(root, nullptr);
    // The caller owns the returned node, hence the unique_ptr; the other nodes fetched on the way
    // are the search's to delete.
    std::unique_ptr<CACPITreeNode> hit(f.acpi.FindNode(root.get(), "_CRT", nullptr));
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(NameOf(hit.get()), "_CRT");
    std::unique_ptr<CACPITreeNode> child(f.acpi.FindChildNode(root.get(), "_TZ_", nullptr));
    ASSERT_NE(child, nullptr);
    // With no hit there is nothing to return, so the search has to free all it fetched.
    EXPECT_EQ(f.acpi.FindNode(root.get(), "NONE", nullptr), nullptr);
    EXPECT_EQ(f.acpi.FindChildNode(root.get(), "NONE", nullptr), nullptr);
}

}  // namespace
