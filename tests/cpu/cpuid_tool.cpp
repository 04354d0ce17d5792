/*
 * Turns CPUID leaves into the text layout the `cpuid` tool reads, has the tool name them, and
 * picks its output apart for comparison with our own names. Dumps become raw text one at a time,
 * then a single tool run takes the whole list through a temporary file. Results are matched to
 * dumps by position alone, so the counts must agree before a name is handed out. The stepping
 * helpers work on plain strings and need no tool.
 */
#include "tests/cpu/cpuid_tool.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unistd.h>

#include "tests/support/shell_command.h"
#include "tests/support/sim_machine.h"

namespace cputest {

bool CpuidToolInstalled() { return access(kCpuidTool, X_OK) == 0; }

std::string RawLeaves(machine::CpuFacility& cpu) {
    std::string raw;
    auto add = [&](uint32_t leaf, uint32_t subleaf) {
        machine::CpuidRegs r;
        // A leaf or subleaf that gets no answer leaves no line, rather than a line of zeros.
        if (!cpu.Cpuid(0, leaf, subleaf, &r)) return;
        char line[128];
        std::snprintf(line, sizeof line, "   0x%08x 0x%02x: eax=0x%08x ebx=0x%08x ecx=0x%08x edx=0x%08x\n", leaf,
                      subleaf, r.eax, r.ebx, r.ecx, r.edx);
        raw += line;
    };
    machine::CpuidRegs top, extended;
    cpu.Cpuid(0, 0, 0, &top);
    cpu.Cpuid(0, 0x80000000u, 0, &extended);
    const std::set<uint32_t> withSubleaves = {4, 7, 0xB, 0xD, 0xF, 0x10, 0x12, 0x14, 0x17, 0x18, 0x1A, 0x1D, 0x1F, 0x20};
    // With a highest basic leaf of 0xD, leaves 0 to 0xD are asked: 4, 7, 0xB and 0xD eight times,
    // the other ten once, so at most 42 lines.
    for (uint32_t leaf = 0; leaf <= std::min<uint32_t>(top.eax, 0x40); ++leaf)
        for (uint32_t sub = 0; sub < (withSubleaves.count(leaf) ? 8u : 1u); ++sub) add(leaf, sub);
    if (extended.eax >= 0x80000000u)
        for (uint32_t leaf = 0x80000000u; leaf <= std::min<uint32_t>(extended.eax, 0x80000028u); ++leaf) add(leaf, 0);
    return raw;
}

std::string RawLeavesOfDump(const std::string& path) {
    simtest::SimMachine sim("{}", {{"cpuid.txt", simtest::FromFile(path)}});
    if (!sim.Loaded() || !sim.Machine().cpu) return "";
    return RawLeaves(*sim.Machine().cpu);
}

namespace {

// The text after `label` on each line that holds it, in order.
std::vector<std::string> Labelled(const std::string& out, const std::string& label) {
    std::vector<std::string> found;
    for (size_t at = 0; (at = out.find(label, at)) != std::string::npos; at += label.size()) {
        const size_t end = out.find('\n', at);
        // The last line may lack a newline; its text then runs to the end of the output.
        found.push_back(out.substr(at + label.size(), end == std::string::npos ? std::string::npos : end - at - label.size()));
    }
    return found;
}

}  // namespace

bool RunCpuidTool(const std::vector<std::string>& raws, std::vector<CpuidNames>* names, std::string* error) {
    // Cleared first and filled only after the last check, so a failed run leaves the list empty.
    names->clear();
    if (!CpuidToolInstalled()) {
        *error = std::string(kCpuidTool) + " is not installed";
        return false;
    }
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char folder[] = "/tmp/kelo-cpuid-XXXXXX";
    if (!mkdtemp(folder)) {
        *error = "no temporary folder";
        return false;
    }
    const std::string file = std::string(folder) + "/dumps.raw";
    FILE* f = std::fopen(file.c_str(), "w");
    if (!f) {
        rmdir(folder);
        *error = "cannot write " + file;
        return false;
    }
    // The numbered header starts a new processor for the tool, which keeps the dumps apart in one
    // file.
    for (size_t i = 0; i < raws.size(); ++i) std::fprintf(f, "CPU %zu:\n%s", i, raws[i].c_str());
    // Closing flushes the buffered text, which the tool must find on disk.
    std::fclose(f);
    const CommandRun run = RunCommand(std::string(kCpuidTool) + " -f " + file + " 2>/dev/null");
    // Cleanup comes before the status check so that a failed run leaves nothing behind; rmdir
    // needs the folder empty, hence the file first.
    std::remove(file.c_str());
    rmdir(folder);
    if (run.status != 0) {
        *error = "cpuid could not read the dumps (status " + std::to_string(run.status) + ")";
        return false;
    }
    const std::vector<std::string> synth = Labelled(run.out, "   (synth) = ");
    const std::vector<std::string> simple = Labelled(run.out, "   (simple synth)  = ");
    // One absent line would shift each later name onto the wrong dump, so a differing count
    // rejects the whole run.
    if (synth.size() != raws.size() || simple.size() != raws.size()) {
        *error = "cpuid named " + std::to_string(synth.size()) + " of " + std::to_string(raws.size()) + " dumps";
        return false;
    }
    for (size_t i = 0; i < raws.size(); ++i) names->push_back({synth[i], simple[i]});
    return true;
}

std::set<std::string> Alternatives(const std::string& text) {
    std::set<std::string> out;
    size_t start = 0;
    for (size_t slash; (slash = text.find('/', start)) != std::string::npos; start = slash + 1)
        out.insert(text.substr(start, slash - start));
    // The piece after the last slash, or the whole text when there is none; empty text thus gives
    // one empty alternative, not an empty set.
    out.insert(text.substr(start));
    return out;
}

bool Within(const std::set<std::string>& a, const std::set<std::string>& b) {
    return std::all_of(a.begin(), a.end(), [&](const std::string& x) { return b.count(x) == 1; });
}

bool SteppingsAgree(const std::string& ours, const std::string& theirs) {
    const std::set<std::string> a = Alternatives(ours), b = Alternatives(theirs);
    // Sharing an alternative is not enough: "A0/B0" and "B0/C0" disagree, as neither holds the
    // other.
    return Within(a, b) || Within(b, a);
}

std::string CpuidStepping(const std::string& synthesized) {
    const size_t close = synthesized.rfind(')');
    const size_t open = close == std::string::npos ? std::string::npos : synthesized.rfind('(', close);
    if (open == std::string::npos) return "";
    const std::string inner = synthesized.substr(open + 1, close - open - 1);
    const size_t space = inner.rfind(' ');
    const std::string word = inner.substr(space == std::string::npos ? 0 : space + 1);
    // One alternative of another shape rejects the whole word: "Lake-P/H" fails at its first
    // piece, while "B0/B1" passes.
    for (const std::string& a : Alternatives(word))
        if (a.size() != 2 || !std::isupper(static_cast<unsigned char>(a[0])) ||
            !std::isdigit(static_cast<unsigned char>(a[1])))
            return "";
    return word;
}

}  // namespace cputest
