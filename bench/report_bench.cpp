// kelo-bench [--machine DIR | --host | --scale] [--runs N] [--busy N] [--reporter PATH]
//
// Runs kelo-reporter on a simulated machine against the stand-in upload
// service in this process, N times, and prints per run the reporter's CPU
// time (user + system), wall time and peak resident memory, then the median,
// the 95th percentile and the maximum. Without --machine the profile is put
// together from the public dumps in tests/data: a desktop's PCI tree with its
// SMBus controller (53 functions), four memory modules behind it, a
// 16-processor identification dump and an SMBIOS table.
//
// --scale runs pairs of such machines that differ in one dimension and
// prints the CPU ratio of each pair: the 16-processor dump cloned to 64 and
// to 128 processors against itself (one model throughout; targets at most 5
// and 8), no module against four (at most 1.2), a 944-function PCI tree
// against the 53-function one (at most 1.5); then the same dump cloned to 384
// processors (target under 2 s of CPU).
//
// With --host the reporter reads this PC, and each run is paired with one
// run of the public inventory tool (`lshw -quiet -json`, output discarded)
// as the yardstick: the table shows both CPU and wall times and their
// ratios, then the medians. The job's own fixed waits (1.2 s and 10 ms of
// busy measurement per logical processor) are set aside for the targets: CPU
// beyond the busy measurements at most 0.5 of the yardstick's, wall beyond
// all fixed waits at most 1.0 of its wall at the median, and the slowest run
// (by its wall) at most 4 times the wall of the yardstick run beside it.
// bench/host.sh installs the tool. --busy N keeps N processes spinning
// beside the runs (twice the processors is the loaded case).
// The reporter runs headless (no display), so the results address is printed
// instead of a browser being started.
//
// A dump that is not in tests/data is named on standard error and fails the
// bench, as does every figure that misses the target printed beside it
// (exit status 1).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/upload/upload_service.h"

namespace fs = std::filesystem;

namespace {

const char* const kBenchKey = "6029184736501928";

// Set when a figure misses its target or a dump is missing: the exit status.
bool g_failed = false;

// The verdict printed after a figure.
const char* Verdict(bool met) {
    if (!met) g_failed = true;
    return met ? "ok" : "MISSED";
}

// A dump of tests/data the profile needs; named when it is not there.
bool Present(const fs::path& dump) {
    if (fs::exists(dump)) return true;
    std::fprintf(stderr, "kelo-bench: dump not found: %s\n", dump.string().c_str());
    g_failed = true;
    return false;
}

struct Sample {
    double cpuMs = 0, wallMs = 0, peakMB = 0;
    int exitCode = -1;
};

// What a profile is made of.
struct Shape {
    const char* cpuid;  // below tests/data/cpuid/instlatx64
    int modules;        // SPD images at 0x50 ...
    int functions;      // PCI functions: the desktop's 53, or more copies of its endpoints
    int processors;     // 0: the dump's own; more: its first processor cloned (the machine's own rule)
};

const Shape kDefaultShape{"AuthenticAMD/AuthenticAMD0B40F40_K20_GraniteRidge_03_CPUID.txt", 4, 53, 0};

// One function block of `lspci -xxx` text: its title line's address and the rest.
struct LspciBlock {
    int bus = 0, device = 0, function = 0;
    std::string title, hex;
};

std::vector<LspciBlock> ReadLspci(const fs::path& file) {
    std::ifstream in(file);
    std::vector<LspciBlock> blocks;
    std::string line;
    while (std::getline(in, line)) {
        unsigned b, d, f;
        char rest[2];
        if (std::sscanf(line.c_str(), "%2x:%2x.%1x%1s", &b, &d, &f, rest) == 4 && line.size() > 8 && line[2] == ':' &&
            line[5] == '.') {
            blocks.push_back({int(b), int(d), int(f), line.substr(7), ""});
        } else if (!blocks.empty() && !line.empty()) {
            blocks.back().hex += line + "\n";
        }
    }
    return blocks;
}

// The desktop's tree, then as many single-function copies of its first
// ordinary endpoint as make `functions`, 32 to a bus from bus 0x40 on (the
// bus scan probes every bus, so no bridge needs to lead there).
void WriteLspci(const fs::path& from, const fs::path& to, int functions) {
    std::vector<LspciBlock> blocks = ReadLspci(from);
    std::ofstream out(to);
    auto write = [&](const LspciBlock& b) {
        char address[16];
        std::snprintf(address, sizeof address, "%02x:%02x.%x", b.bus, b.device, b.function);
        out << address << b.title << "\n" << b.hex << "\n";
    };
    for (const LspciBlock& b : blocks) write(b);
    const LspciBlock* endpoint = nullptr;
    for (const LspciBlock& b : blocks)
        // Off bus 0, with header type (byte 0x0e of the first hex line) 00:
        // an ordinary single-function device.
        if (b.bus != 0 && b.function == 0 && b.hex.rfind("00:", 0) == 0 && b.hex.size() > 48 &&
            b.hex.substr(4 + 3 * 0x0e, 2) == "00") {
            endpoint = &b;
            break;
        }
    if (!endpoint) return;
    for (int i = int(blocks.size()); i < functions; ++i) {
        LspciBlock copy = *endpoint;
        const int n = i - int(blocks.size());
        copy.bus = 0x40 + n / 32;
        copy.device = n % 32;
        copy.function = 0;
        write(copy);
    }
}

std::string MakeProfile(const fs::path& dir, const Shape& shape) {
    const fs::path data = fs::path(KELO_BENCH_TESTDATA_DIR);
    fs::create_directories(dir);
    if (shape.processors > 0)
        std::ofstream(dir / "machine.json") << "{\"cpu\": {\"logical_processors\": " << shape.processors << "}}\n";
    else
        std::ofstream(dir / "machine.json") << "{}\n";
    const fs::path cpuid = data / "cpuid" / "instlatx64" / shape.cpuid;
    if (Present(cpuid)) fs::create_symlink(fs::absolute(cpuid), dir / "cpuid.txt");
    const fs::path smbios = data / "smbios" / "dmidecode-rs_abc.dat";
    if (Present(smbios)) fs::create_symlink(fs::absolute(smbios), dir / "smbios.bin");
    const fs::path tree = data / "pci" / "tree-asus-p6t6";
    if (Present(tree)) WriteLspci(tree, dir / "lspci.txt", shape.functions);
    const fs::path module = data / "spd" / "memtest86plus_DDR3-M378B5173DB0-CK0.bin";
    if (shape.modules > 0 && Present(module)) {
        fs::create_directories(dir / "spd");
        for (int i = 0; i < shape.modules; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "%02x.bin", 0x50 + i);
            fs::create_symlink(fs::absolute(module), dir / "spd" / name);
        }
    }
    return dir.string();
}

Sample Wait(pid_t pid, std::chrono::steady_clock::time_point start) {
    Sample s;
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return s;
    s.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    s.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
              (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    s.peakMB = usage.ru_maxrss / 1024.0;  // kilobytes on Linux
    s.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return s;
}

// One run of the yardstick on this PC, its output thrown away.
Sample RunYardstick() {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execlp("lshw", "lshw", "-quiet", "-json", static_cast<char*>(nullptr));
        _exit(127);
    }
    return Wait(pid, start);
}

// machine empty: the host.
Sample RunOnce(const std::string& reporter, const std::string& machine, int port) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (machine.empty()) unsetenv("KELO_MACHINE");
        else setenv("KELO_MACHINE", machine.c_str(), 1);
        setenv("KELO_UPLOAD_HOST", "127.0.0.1", 1);
        setenv("KELO_UPLOAD_PORT", std::to_string(port).c_str(), 1);
        setenv("KELO_REPORT_KEY", kBenchKey, 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        execl(reporter.c_str(), reporter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return Wait(pid, start);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The nearest-rank 95th percentile.
double P95(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t rank = (v.size() * 95 + 99) / 100;
    return v[rank > 0 ? rank - 1 : 0];
}

double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// "median M, p95 P, max X" of one figure.
std::string Spread(const std::vector<double>& v, const char* unit) {
    char text[128];
    const bool ratio = std::strcmp(unit, "x") == 0;
    std::snprintf(text, sizeof text, ratio ? "median %.2f%s, p95 %.2f%s, max %.2f%s" : "median %.1f%s, p95 %.1f%s, max %.1f%s",
                  Median(v), unit, P95(v), unit, Max(v), unit);
    return text;
}

// Processes that spin beside the runs; stopped when it goes.
class Busy {
public:
    explicit Busy(int n) {
        for (int i = 0; i < n; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile uint64_t spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Busy() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    std::vector<pid_t> pids_;
};

struct Series {
    std::vector<Sample> samples;
    std::vector<double> Cpu() const {
        std::vector<double> v;
        for (const Sample& x : samples) v.push_back(x.cpuMs);
        return v;
    }
    double MedianCpu() const { return Median(Cpu()); }
    bool AllExited() const {
        for (const Sample& x : samples)
            if (x.exitCode != 0) return false;
        return true;
    }
};

int LogicalProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// The pairs of --scale: each differs from its base in one dimension.
int RunScale(const std::string& reporter, const fs::path& work, int port, int runs) {
    struct Pair {
        const char* what;
        Shape big, base;
        double target;
    };
    const Shape def = kDefaultShape;
    const Pair pairs[] = {
        {"64 / 16 processors", {def.cpuid, 4, 53, 64}, def, 5.0},
        {"128 / 16 processors", {def.cpuid, 4, 53, 128}, def, 8.0},
        {"0 / 4 modules", {def.cpuid, 0, 53, 0}, def, 1.2},
        {"944 / 53 PCI functions", {def.cpuid, 4, 944, 0}, def, 1.5},
    };
    std::printf("%-24s  %12s  %12s  %9s  %9s  %7s  %7s\n", "pair", "cpu ms", "base cpu ms", "p95 ms", "max ms", "ratio",
                "target");
    int n = 0;
    for (const Pair& p : pairs) {
        const std::string big = MakeProfile(work / ("scale" + std::to_string(n++)), p.big);
        const std::string base = MakeProfile(work / ("scale" + std::to_string(n++)), p.base);
        // The two machines take turns, so that a change in what the PC has
        // to spare while the pair runs falls on both alike.
        Series bigRuns, baseRuns;
        for (int r = 0; r < runs; ++r) {
            bigRuns.samples.push_back(RunOnce(reporter, big, port));
            baseRuns.samples.push_back(RunOnce(reporter, base, port));
        }
        const double a = bigRuns.MedianCpu(), b = baseRuns.MedianCpu();
        const double ratio = b > 0 ? a / b : 0;
        const bool met = bigRuns.AllExited() && baseRuns.AllExited() && ratio > 0 && ratio <= p.target;
        std::printf("%-24s  %12.1f  %12.1f  %9.1f  %9.1f  %7.2f  %7.2f  %s\n", p.what, a, b, P95(bigRuns.Cpu()),
                    Max(bigRuns.Cpu()), ratio, p.target, Verdict(met));
    }
    Shape hugeShape = def;
    hugeShape.processors = 384;
    const std::string huge = MakeProfile(work / "scale384", hugeShape);
    Series hugeRuns;
    std::vector<double> hugeWall;
    for (int r = 0; r < runs; ++r) {
        hugeRuns.samples.push_back(RunOnce(reporter, huge, port));
        hugeWall.push_back(hugeRuns.samples.back().wallMs);
    }
    const double hugeCpu = hugeRuns.MedianCpu();
    std::printf("\n384 processors (the same dump): cpu %s (target median under 2000 ms) %s\n  wall %s\n",
                Spread(hugeRuns.Cpu(), " ms").c_str(), Verdict(hugeRuns.AllExited() && hugeCpu < 2000.0),
                Spread(hugeWall, " ms").c_str());
    return g_failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string machine;
    std::string reporter = KELO_BENCH_REPORTER;
    int runs = 5, busy = 0;
    bool host = false, scale = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--machine" && i + 1 < argc) machine = argv[++i];
        else if (arg == "--host") host = true;
        else if (arg == "--scale") scale = true;
        else if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--busy" && i + 1 < argc) busy = std::max(0, std::atoi(argv[++i]));
        else if (arg == "--reporter" && i + 1 < argc) reporter = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: kelo-bench [--machine DIR | --host | --scale] [--runs N] [--busy N] [--reporter PATH]\n");
            return 2;
        }
    }

    char pattern[] = "/tmp/kelo-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) return 1;
    const fs::path work = made;
    if (machine.empty() && !host) machine = MakeProfile(work / "machine", kDefaultShape);
    if (host) machine.clear();

    // Forked before the service has threads.
    Busy spinners(busy);
    if (busy > 0) std::printf("%d busy processes beside the runs\n", busy);

    kelo::upload::ServiceOptions options;
    options.port = 0;
    options.key = kBenchKey;
    options.storeDir = (work / "store").string();
    kelo::upload::UploadService service(options);
    std::string error;
    if (!service.Start(error)) {
        std::fprintf(stderr, "kelo-bench: %s\n", error.c_str());
        return 1;
    }

    if (scale) {
        std::printf("reporter %s\nscale pairs, median of %d runs each\n\n", reporter.c_str(), runs);
        int rc = RunScale(reporter, work, service.Port(), runs);
        service.Stop();
        std::error_code ec;
        fs::remove_all(work, ec);
        return rc;
    }
    std::printf("reporter %s\nmachine  %s\n\n", reporter.c_str(), host ? "this PC" : machine.c_str());
    if (host) {
        std::printf("%4s  %10s  %10s  %8s  %5s  %10s  %10s  %5s  %6s  %6s\n", "run", "cpu ms", "wall ms", "peak MB",
                    "exit", "lshw cpu", "lshw wall", "exit", "cpu x", "wall x");
    } else {
        std::printf("%4s  %10s  %10s  %10s  %5s\n", "run", "cpu ms", "wall ms", "peak MB", "exit");
    }
    std::vector<double> cpu, wall, peak, ratio, wallRatio, beyondCpu, beyondWall, yardstickCpu, yardstickWall;
    // The job's fixed waits on this PC: the settle and the driver's stop
    // (1.2 s), and the busy measurement of 10 ms on every logical processor.
    const int logical = LogicalProcessors();
    const double busyMs = 10.0 * logical, fixedWallMs = 1200.0 + busyMs;
    for (int r = 0; r < runs; ++r) {
        const Sample s = RunOnce(reporter, machine, service.Port());
        if (r == 0 && s.exitCode == 2) {
            // The reporter said why on its standard error (a setting or a
            // machine it cannot use): nothing to measure.
            std::fprintf(stderr, "kelo-bench: the reporter refused to start (status 2)\n");
            service.Stop();
            std::error_code ec;
            fs::remove_all(work, ec);
            return 2;
        }
        if (host) {
            // Paired: the yardstick right after, on the same machine state.
            const Sample y = RunYardstick();
            const double q = y.cpuMs > 0 ? s.cpuMs / y.cpuMs : 0;
            const double w = y.wallMs > 0 ? s.wallMs / y.wallMs : 0;
            std::printf("%4d  %10.1f  %10.1f  %8.1f  %5d  %10.1f  %10.1f  %5d  %6.2f  %6.2f\n", r + 1, s.cpuMs, s.wallMs,
                        s.peakMB, s.exitCode, y.cpuMs, y.wallMs, y.exitCode, q, w);
            ratio.push_back(q);
            wallRatio.push_back(w);
            yardstickCpu.push_back(y.cpuMs);
            yardstickWall.push_back(y.wallMs);
            beyondCpu.push_back(y.cpuMs > 0 ? std::max(0.0, s.cpuMs - busyMs) / y.cpuMs : 0);
            beyondWall.push_back(y.wallMs > 0 ? std::max(0.0, s.wallMs - fixedWallMs) / y.wallMs : 0);
        } else {
            std::printf("%4d  %10.1f  %10.1f  %10.1f  %5d\n", r + 1, s.cpuMs, s.wallMs, s.peakMB, s.exitCode);
        }
        cpu.push_back(s.cpuMs);
        wall.push_back(s.wallMs);
        peak.push_back(s.peakMB);
    }
    size_t stored = 0;
    for (const auto& e : fs::directory_iterator(options.storeDir)) stored += e.path().extension() == ".txt";
    if (host) {
        std::printf("\nmedian ratios reporter / lshw: cpu %.2f, wall %.2f\n", Median(ratio), Median(wallRatio));
        std::printf("beyond the fixed waits (%d logical processors: %.0f ms busy, %.0f ms wall), against lshw:\n", logical,
                    busyMs, fixedWallMs);
        std::printf("  cpu   %s (target median at most 0.50) %s\n", Spread(beyondCpu, "x").c_str(),
                    Verdict(Median(beyondCpu) <= 0.5));
        std::printf("  wall  %s (target median at most 1.00) %s\n", Spread(beyondWall, "x").c_str(),
                    Verdict(Median(beyondWall) <= 1.0));
        // The slowest run against the yardstick's run beside it.
        const size_t slowest = size_t(std::max_element(wall.begin(), wall.end()) - wall.begin());
        std::printf("  slowest run %zu: wall %.1f ms, %.1f ms beyond the waits, lshw beside it %.1f ms: %.2fx (target at "
                    "most 4.00) %s\n",
                    slowest + 1, wall[slowest], std::max(0.0, wall[slowest] - fixedWallMs), yardstickWall[slowest],
                    beyondWall[slowest], Verdict(beyondWall[slowest] <= 4.0));
        std::printf("\ncpu %s\nwall %s\npeak %s\n", Spread(cpu, " ms").c_str(), Spread(wall, " ms").c_str(),
                    Spread(peak, " MB").c_str());
        std::printf("lshw cpu %s\nlshw wall %s\n", Spread(yardstickCpu, " ms").c_str(), Spread(yardstickWall, " ms").c_str());
    } else {
        std::printf("\ncpu  %s (target median < 100) %s\n", Spread(cpu, " ms").c_str(), Verdict(Median(cpu) < 100));
        std::printf("wall %s\n", Spread(wall, " ms").c_str());
        std::printf("peak %s (target median < 30) %s\n", Spread(peak, " MB").c_str(), Verdict(Median(peak) < 30));
    }
    std::printf("reports stored: %zu of %d runs %s\n", stored, runs, Verdict(stored == size_t(runs)));
    service.Stop();
    std::error_code ec;
    fs::remove_all(work, ec);
    return g_failed ? 1 : 0;
}
