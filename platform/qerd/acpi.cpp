// The driver's ACPI operations: the namespace walk and evaluation (through
// the namespace the machine offers, if any) and the firmware's global lock
// in the FACS.
#include <cstring>
#include <mutex>

#include "platform/qerd/handlers.h"
#include "platform/qerd/qerd.h"

namespace qerd {
namespace {

std::mutex gNamespaceLock;
std::shared_ptr<AcpiNamespace> gNamespace;

std::shared_ptr<AcpiNamespace> Namespace(const machine::Machine& m) {
    std::lock_guard<std::mutex> guard(gNamespaceLock);
    return gNamespace ? gNamespace : m.acpiNamespace;
}

}  // namespace

void SetAcpiNamespace(std::shared_ptr<AcpiNamespace> ns) {
    std::lock_guard<std::mutex> guard(gNamespaceLock);
    gNamespace = std::move(ns);
}

namespace detail {
namespace {

constexpr uint32_t kAllOnes = 0xFFFFFFFF;

void PutNode(Call& c, size_t at, const AcpiNamespace::Node& n) {
    c.Out(at, uint32_t(n.handle));
    c.Out(at + 1, uint32_t(n.handle >> 32));
    for (size_t i = 0; i < 4; ++i) {
        c.Out(at + 2 + 2 * i, uint32_t(n.links[i]));
        c.Out(at + 3 + 2 * i, uint32_t(n.links[i] >> 32));
    }
    c.Out(at + 10, n.name);
}

void PutNoNode(Call& c, size_t at) {
    for (size_t i = 0; i < kmd::kAcpiNodeDwords; ++i) c.Out(at + i, kAllOnes);
}

}  // namespace

bool AcpiFirstNode(Call& c) {
    if (c.In(2) != kmd::kAcpiFirstNodeTag) return c.Fail(kBadParameter);
    const char* text = static_cast<const char*>(kmd::PointerFrom(c.In(0), c.In(1)));
    if (!text) return c.Fail(kBadParameter);
    char name[512];
    size_t n = strnlen(text, sizeof name - 1);
    memcpy(name, text, n);
    name[n] = 0;
    auto ns = Namespace(c.m);
    if (!ns) return c.Fail(kNotSupported);
    uint64_t context = 0;
    AcpiNamespace::Node root;
    if (!ns->Root(name, &context, &root)) {
        c.Out(0, 0);
        c.Out(1, 0);
        PutNoNode(c, 2);
        return true;
    }
    c.Out(0, uint32_t(context));
    c.Out(1, uint32_t(context >> 32));
    PutNode(c, 2, root);
    return true;
}

bool AcpiNextNode(Call& c) {
    auto ns = Namespace(c.m);
    if (!ns) return c.Fail(kNotSupported);
    uint64_t handle = uint64_t(c.In(1)) << 32 | c.In(0);
    AcpiNamespace::Node node;
    if (!ns->Related(handle, c.In(2), &node))
        PutNoNode(c, 0);
    else
        PutNode(c, 0, node);
    return true;
}

bool AcpiList(Call& c) {
    auto ns = Namespace(c.m);
    if (!ns) return c.Fail(kNotSupported);
    uint64_t context = uint64_t(c.In(1)) << 32 | c.In(0);
    uint64_t handle = uint64_t(c.In(3)) << 32 | c.In(2);
    void* dest = kmd::PointerFrom(c.In(4), c.In(5));
    uint32_t size = c.In(6);
    if (!dest || size < 12 || size > (1u << 16)) return c.Fail(kBadParameter);
    std::vector<uint8_t> output;
    if (!ns->Evaluate(context, handle, &output)) {
        c.Out(0, 1);
        return true;
    }
    // An answer longer than the caller's buffer is cut to it; an empty one
    // leaves the buffer as it was.
    if (!output.empty()) memcpy(dest, output.data(), output.size() < size ? output.size() : size);
    c.Out(0, 0);
    return true;
}

// The ACPI global lock: the dword at FACS + 16, bit 1 owned, bit 0 pending.
// Operation 1 acquires (waiting up to the given milliseconds), 0 releases.
bool AcpiEvaluate(Call& c) {
    uint64_t lockAddress = uint64_t(c.In(1)) + 16;
    uint32_t operation = c.In(3) & 0xFFFF, waitMs = c.In(3) >> 16;
    c.Out(0, 0);
    if (c.In(1) == 0 || !c.m.memory || !c.m.rawWritesAllowed) return true;
    auto read = [&](uint32_t* v) {
        uint8_t b[4];
        if (!c.m.memory->Read(lockAddress, b, 4)) return false;
        *v = kmd::GetDword(b, 0);
        return true;
    };
    auto write = [&](uint32_t v) {
        uint8_t b[4];
        kmd::PutDword(b, 0, v);
        return c.m.memory->Write(lockAddress, b, 4);
    };
    uint32_t v;
    if (operation == 0) {
        if (read(&v) && write(v & ~3u)) c.Out(0, 1);
        return true;
    }
    if (operation != 1) return true;
    for (uint32_t waited = 0;; ++waited) {
        if (!read(&v)) return true;
        if (!(v & 2)) {
            if (write((v & ~3u) | 2)) c.Out(0, 1);
            return true;
        }
        if (!(v & 1)) write(v | 1);  // ask the firmware to hand it over
        if (waited >= waitMs) return true;
        c.m.clock->SleepNs(1'000'000);
    }
}

}  // namespace detail
}  // namespace qerd
