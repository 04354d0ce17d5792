// kelo-upload-bench [--idle N] [--uploads N] [--runs N]
//
// The stand-in upload service under idle and hostile clients: N idle
// connections (default 200) each send a request line and then nothing and
// stay open, while N valid uploads (default 100) are made at once. Prints
// per run the slowest and the median answer time of the uploads, how many
// were answered within 1 s (the target) and stored, how many idle
// connections the service still holds, and how long a request declaring a
// Content-Length of 99999999999 waits for its refusal. Exits with status 1
// when an upload missed the target.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/upload/upload_service.h"
#include "tests/support/http_client.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const char* const kBenchKey = "6029184736501928";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    int idleCount = 200;
    int uploads = 100;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--idle") == 0) idleCount = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--uploads") == 0) uploads = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    }
    // Both ends of every connection live in this process.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    char pattern[] = "/tmp/kelo-upload-bench-XXXXXX";
    const std::string store = mkdtemp(pattern);
    kelo::upload::ServiceOptions options;
    options.port = 0;
    options.key = kBenchKey;
    options.storeDir = store;
    kelo::upload::UploadService service(options);
    std::string error;
    if (!service.Start(error)) {
        std::fprintf(stderr, "kelo-upload-bench: %s\n", error.c_str());
        return 1;
    }
    const std::string report = "KELOReporter_version-equal-1.0.5.1-amp-MainboardSerialNumber-equal-SN-4711-amp-";
    const std::string request =
        testsupport::PostRequest("/zarvo//reportergen.php", testsupport::EncryptedReport(kBenchKey, report));

    std::printf("%d idle connections, %d uploads at once\n", idleCount, uploads);
    bool missed = false;
    std::printf("run  slowest ms  median ms  within 1 s  stored  idle held  refusal ms\n");
    for (int run = 1; run <= runs; ++run) {
        std::vector<int> idle;
        for (int i = 0; i < idleCount; ++i) {
            const int fd = testsupport::ConnectLoopback(service.Port());
            if (fd >= 0 && testsupport::SendAll(fd, "POST /zarvo//reportergen.php HTTP/1.1\r\n")) idle.push_back(fd);
        }
        const size_t before = std::distance(fs::directory_iterator(store), fs::directory_iterator{});
        std::vector<double> times(static_cast<size_t>(uploads), 1e9);
        std::vector<int> good(static_cast<size_t>(uploads), 0);
        std::vector<std::thread> clients;
        for (int i = 0; i < uploads; ++i) {
            clients.emplace_back([&, i] {
                const auto start = Clock::now();
                const std::string answer = testsupport::Exchange(service.Port(), request, 60s);
                times[static_cast<size_t>(i)] = Ms(Clock::now() - start);
                good[static_cast<size_t>(i)] = testsupport::BodyOf(answer).rfind("0 ", 0) == 0;
            });
        }
        for (auto& t : clients) t.join();
        const size_t stored = std::distance(fs::directory_iterator(store), fs::directory_iterator{}) - before;

        const auto refusalStart = Clock::now();
        const std::string refused = testsupport::Exchange(
            service.Port(), "POST /zarvo//reportergen.php HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 60s);
        const double refusalMs = Ms(Clock::now() - refusalStart);

        size_t held = 0;
        for (int fd : idle) {
            held += !testsupport::PeerClosed(fd);
            close(fd);
        }
        std::vector<double> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        int within = 0;
        for (size_t i = 0; i < times.size(); ++i) within += good[i] && times[i] <= 1000.0;
        missed = missed || within != uploads;
        std::printf("%3d  %10.1f  %9.1f  %6d/%-3d  %6zu  %9zu  %10.1f%s\n", run, sorted.empty() ? 0.0 : sorted.back(),
                    sorted.empty() ? 0.0 : sorted[sorted.size() / 2], within, uploads, stored, held, refusalMs,
                    testsupport::StatusOf(refused) == 413 ? "" : "  (no 413)");
    }
    service.Stop();
    fs::remove_all(store);
    return missed ? 1 : 0;
}
