// kelo-bench [--machine DIR | --host] [--runs N] [--reporter PATH]
//
// Runs kelo-reporter on a simulated machine against the stand-in upload
// service in this process, N times, and prints per run the reporter's CPU
// time (user + system), wall time and peak resident memory, then the median.
// Without --machine the profile is put together from the public dumps in
// ../shared/testdata (one processor dump and one SMBIOS table).
//
// With --host the reporter reads this PC, and each run is paired with one
// run of the public inventory tool (`lshw -quiet -json`, output discarded)
// as the yardstick: the table shows both CPU times and their ratio, then
// the median ratio (target: at most 0.5). bench/host.sh installs the tool.
// The reporter runs headless (no display), so the results address is printed
// instead of a browser being started.
#include <fcntl.h>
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

struct Sample {
    double cpuMs = 0, wallMs = 0, peakMB = 0;
    int exitCode = -1;
};

std::string MakeProfile(const fs::path& dir) {
    const fs::path data = fs::path(KELO_BENCH_TESTDATA_DIR);
    fs::create_directories(dir);
    std::ofstream(dir / "machine.json") << "{}\n";
    const fs::path cpuid = data / "cpuid" / "instlatx64" / "GenuineIntel";
    if (fs::is_directory(cpuid)) {
        std::vector<fs::path> dumps;
        for (const auto& e : fs::directory_iterator(cpuid)) dumps.push_back(e.path());
        std::sort(dumps.begin(), dumps.end());
        if (!dumps.empty()) fs::create_symlink(fs::absolute(dumps.back()), dir / "cpuid.txt");
    }
    const fs::path smbios = data / "smbios" / "dmidecode-rs_abc.dat";
    if (fs::exists(smbios)) fs::create_symlink(fs::absolute(smbios), dir / "smbios.bin");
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

}  // namespace

int main(int argc, char** argv) {
    std::string machine;
    std::string reporter = KELO_BENCH_REPORTER;
    int runs = 5;
    bool host = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--machine" && i + 1 < argc) machine = argv[++i];
        else if (arg == "--host") host = true;
        else if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--reporter" && i + 1 < argc) reporter = argv[++i];
        else {
            std::fprintf(stderr, "usage: kelo-bench [--machine DIR | --host] [--runs N] [--reporter PATH]\n");
            return 2;
        }
    }

    char pattern[] = "/tmp/kelo-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) return 1;
    const fs::path work = made;
    if (machine.empty() && !host) machine = MakeProfile(work / "machine");
    if (host) machine.clear();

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

    std::printf("reporter %s\nmachine  %s\n\n", reporter.c_str(), host ? "this PC" : machine.c_str());
    if (host) {
        std::printf("%4s  %10s  %10s  %5s  %10s  %5s  %6s\n", "run", "cpu ms", "wall ms", "exit", "lshw cpu", "exit",
                    "ratio");
    } else {
        std::printf("%4s  %10s  %10s  %10s  %5s\n", "run", "cpu ms", "wall ms", "peak MB", "exit");
    }
    std::vector<double> cpu, wall, peak, ratio;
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
            std::printf("%4d  %10.1f  %10.1f  %5d  %10.1f  %5d  %6.2f\n", r + 1, s.cpuMs, s.wallMs, s.exitCode, y.cpuMs,
                        y.exitCode, q);
            ratio.push_back(q);
        } else {
            std::printf("%4d  %10.1f  %10.1f  %10.1f  %5d\n", r + 1, s.cpuMs, s.wallMs, s.peakMB, s.exitCode);
        }
        cpu.push_back(s.cpuMs);
        wall.push_back(s.wallMs);
        peak.push_back(s.peakMB);
    }
    if (host) std::printf("\nmedian cpu ratio reporter / lshw %.2f (target at most 0.50)\n", Median(ratio));
    size_t stored = 0;
    for (const auto& e : fs::directory_iterator(options.storeDir)) stored += e.path().extension() == ".txt";
    std::printf("\nmedian cpu %.1f ms (target < 100), wall %.1f ms, peak %.1f MB (target < 30)\n", Median(cpu),
                Median(wall), Median(peak));
    std::printf("reports stored: %zu of %d runs\n", stored, runs);
    service.Stop();
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
