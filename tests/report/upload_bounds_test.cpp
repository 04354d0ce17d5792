// The stand-in service against other local accounts: what it keeps stays
// within its bounds however many reports they upload, a full store refuses
// an upload with an answer the reporter reports as a refusal, and idle
// connections cannot hold off another client's upload. Each attack is made
// by an unprivileged child of the test in a private mount namespace.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "platform/upload/upload_service.h"
#include "tests/support/http_client.h"
#include "tests/support/intruder.h"
#include "tests/support/service_process.h"
#include "tests/support/shell_command.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELO_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KELO_TEST_SANITIZED 1
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string Binary(const char* name) { return std::string(KELO_BINARY_DIR) + "/bin/" + name; }

class Work {
public:
    Work() {
        char pattern[] = "/tmp/kelo-bounds-XXXXXX";
        root_ = mkdtemp(pattern);
    }
    ~Work() { fs::remove_all(root_); }
    const fs::path& Root() const { return root_; }

private:
    fs::path root_;
};

struct StoreTotals {
    size_t reports = 0;
    size_t bytes = 0;
};

StoreTotals TotalsOf(const fs::path& store) {
    StoreTotals t;
    for (const auto& e : fs::directory_iterator(store)) {
        if (e.path().extension() != ".txt") continue;
        ++t.reports;
        t.bytes += static_cast<size_t>(fs::file_size(e.path()));
    }
    return t;
}

// A report text of `size` bytes that the service takes.
std::string ReportOfSize(size_t size, int n) {
    std::string text = "KELOReporter_version-equal-1.0.5.1-amp-MainboardSerialNumber-equal-FLOOD" + std::to_string(n) +
                       "-amp-Padding-equal-";
    text += std::string(size - std::min(size, text.size() + 5), 'p') + "-amp-";
    return text;
}

// Four accounts' processes upload valid reports (the built-in key is no
// secret) as fast as they can, each until the service has refused it 20
// times as full (or it has made more uploads than the store may keep). The store ends at its bound and not past it, on disk and
// in the service's memory; the reporter's next job is told so and ends 1.
TEST(UploadBounds, StoreStaysWithinItsBoundsUnderFourFloodingProcesses) {
    const std::string unavailable = testsupport::IntruderUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    struct Case {
        const char* what;
        std::vector<std::string> options;
        size_t reportSize;
        size_t earlier;  // reports an earlier run left in the store
        size_t maxReports;
        size_t maxBytes;
    };
    const Case cases[] = {
        {"the defaults: 1000 reports", {}, 8000, 0, kelo::upload::kDefaultMaxReports,
         kelo::upload::kDefaultMaxStoreBytes},
        {"a byte bound: 12 reports of 8000 bytes", {"--max-bytes", "96100"}, 8000, 0,
         kelo::upload::kDefaultMaxReports, 96100},
        {"an earlier run's reports count", {"--max-reports", "10"}, 200, 4, 10, kelo::upload::kDefaultMaxStoreBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Work work;
        const fs::path store = work.Root() / "store";
        ASSERT_TRUE(fs::create_directory(store));
        fs::permissions(store, fs::perms::owner_all);
        for (size_t i = 0; i < c.earlier; ++i)
            std::ofstream(store / ("earlier" + std::to_string(i) + ".txt")) << ReportOfSize(c.reportSize, -1);
        const auto started = std::chrono::steady_clock::now();
        testsupport::ServiceProcess service(store.string(), (work.Root() / "service.log").string(), "", c.options);
        ASSERT_GT(service.Port(), 0) << service.Error();
        const long startPeak = service.PeakKiB();
        const size_t expected = std::min(c.maxReports - c.earlier, c.maxBytes / c.reportSize - c.earlier);

        std::vector<std::unique_ptr<testsupport::Intruder>> flooders;
        for (int f = 0; f < 4; ++f) {
            flooders.push_back(std::make_unique<testsupport::Intruder>([&, f](int out, int stop) {
                int full = 0;
                const int most = static_cast<int>(c.maxReports) + 20;
                for (int n = 0; full < 20 && n < most && !testsupport::StopAsked(stop); ++n) {
                    const std::string body = testsupport::BodyOf(testsupport::Exchange(
                        service.Port(),
                        testsupport::PostRequest("/zarvo//reportergen.php",
                                                 testsupport::EncryptedReport(kelo::kDefaultReportKey,
                                                                              ReportOfSize(c.reportSize, f * 100000 + n))),
                        10s));
                    const bool refused = body == "6 error store-full";
                    full += refused;
                    if (!testsupport::Tell(out, body.rfind("0 ", 0) == 0 ? "S" : refused ? "F" : "X")) return;
                }
            }));
        }
        size_t stored = 0;
        for (auto& f : flooders) {
            const std::string& said = f->WaitForEnd(120s);
            EXPECT_EQ(f->Stop(), 0);
            EXPECT_EQ(std::count(said.begin(), said.end(), 'F'), 20) << said.substr(0, 200);
            EXPECT_EQ(std::count(said.begin(), said.end(), 'X'), 0) << said.substr(0, 200);
            stored += static_cast<size_t>(std::count(said.begin(), said.end(), 'S'));
        }
        EXPECT_EQ(stored, expected);
        const StoreTotals totals = TotalsOf(store);
        EXPECT_EQ(totals.reports, c.earlier + expected);
        EXPECT_LE(totals.reports, c.maxReports);
        EXPECT_LE(totals.bytes, c.maxBytes);
        const long peak = service.PeakKiB();
        std::printf("%s: %zu reports, %zu bytes on disk; the service held at most %ld KiB (%ld KiB when it started)\n",
                    c.what, totals.reports, totals.bytes, peak, startPeak);
#ifndef KELO_TEST_SANITIZED
        // The service keeps no copy of the reports in memory: it grew by far
        // less than the 8 MB the largest case stores.
        EXPECT_LT(peak - startPeak, 6 * 1024) << "KiB";
#endif

        // Root's job against the full store: refused, said, status 1.
        const fs::path machine = work.Root() / "machine";
        fs::create_directories(machine);
        std::ofstream(machine / "machine.json") << "{}\n";
        const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u KELO_REPORT_KEY KELO_MACHINE=" +
                                    machine.string() + " TMPDIR=" + work.Root().string() +
                                    " KELO_UPLOAD_HOST=127.0.0.1 KELO_UPLOAD_PORT=" + std::to_string(service.Port()) +
                                    " " + Binary("kelo-reporter") + " </dev/null 2>&1";
        const CommandRun job = RunCommand(command);
        EXPECT_EQ(job.status, 1) << job.out;
        EXPECT_NE(job.out.find("kelo-reporter: the upload service at http://127.0.0.1:" + std::to_string(service.Port()) +
                           "/zarvo//reportergen.php refused the report: status 6 error store-full\n"),
                  std::string::npos)
            << job.out;
        EXPECT_EQ(TotalsOf(store).reports, c.earlier + expected);

        // Over 80 refusals, said in at most one line a second.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
        std::ifstream log(work.Root() / "service.log");
        long lines = 0;
        for (std::string line; std::getline(log, line);) lines += line.find(": rejected an upload") != std::string::npos;
        EXPECT_GE(lines, 1);
        EXPECT_LE(lines, seconds + 1);
    }
}

// 9000 connections of another account that send nothing, held far longer
// than the test (the header time-out is ten minutes): an upload made
// meanwhile is still answered and stored. The oldest idle connection makes
// room for it; were it to wait for a place, it would wait out the time-out.
TEST(UploadBounds, IdleConnectionsOfAnotherAccountDoNotHoldOffAnUpload) {
    const std::string unavailable = testsupport::IntruderUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max < 9500) GTEST_SKIP() << "the descriptor limit is below 9500";

    Work work;
    kelo::upload::ServiceOptions options;
    options.port = 0;
    options.key = "8273649150372846";
    options.storeDir = (work.Root() / "store").string();
    options.limits.headerTime = options.limits.requestTime = 600s;
    // In a process of its own, so that this one may fork the idler.
    testsupport::ServiceProcess service(options);
    ASSERT_NE(service.Port(), 0) << service.Error();

    const int port = service.Port();
    testsupport::Intruder idler([port](int out, int stop) {
        std::vector<int> held;
        for (int i = 0; i < 9000; ++i) {
            const int fd = testsupport::ConnectLoopback(port);
            if (fd < 0) break;
            held.push_back(fd);
        }
        testsupport::Tell(out, held.size() == 9000 ? "OK" : "NO");
        char c;
        while (read(stop, &c, 1) > 0) {
        }
    });
    ASSERT_EQ(idler.WaitFor(2, 120s), "OK");

    const std::string answer = testsupport::Exchange(
        port,
        testsupport::PostRequest("/zarvo//reportergen.php",
                                 testsupport::EncryptedReport(options.key.c_str(),
                                                              "KELOReporter_version-equal-1.0.5.1-amp-")),
        60s);
    EXPECT_EQ(testsupport::BodyOf(answer).rfind("0 http://127.0.0.1:" + std::to_string(port) + "/results ", 0), 0u)
        << answer;
    EXPECT_EQ(idler.Stop(), 0);
    EXPECT_EQ(TotalsOf(options.storeDir).reports, 1u);
}

}  // namespace
