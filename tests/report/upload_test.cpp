// The job against peers on loopback: the stand-in upload service for the
// main path, and raw peers for every answer the failure table names. Pages
// are recorded through the shell hook instead of being opened.
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/report.h"
#include "platform/upload/upload_service.h"
#include "platform/win32/windows.h"
#include "tests/report/fake_query.h"
#include "tests/report/raw_server.h"
#include "tests/support/http_client.h"
#include "tests/support/kernel_namespace.h"
#include "tests/support/shell_command.h"
#include "tests/support/scoped_env.h"

namespace {

const char* const kTestKey = "8273649150372846";

using testsupport::ScopedEnv;

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/kelo-report-test-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Everything the reporter's job touches, pointed at a loopback port, with
// the pages it opens recorded.
class JobFixture : public ::testing::Test {
protected:
    void SetUp() override {
        win32::SetShellLaunchHook([this](const win32::ShellLaunch& launch) {
            launches.push_back(launch);
            return 42;
        });
    }

    // A peer is a real socket on a real clock: it is given the full time-outs
    // (a busy machine may keep a live peer's answer long), except a peer
    // that is meant to stay silent, which is given up on after 150 ms.
    static void ForASilentPeer(bool silent) {
        win32::InternetTimeouts t;
        if (silent) t.connectMs = t.sendMs = t.receiveMs = 150;
        win32::SetInternetTimeouts(t);
    }
    void TearDown() override {
        win32::SetShellLaunchHook(nullptr);
        win32::SetInternetTimeouts(win32::InternetTimeouts{});
        win32::testing::ResetModules();
    }

    // Runs the job with the query against port; answers the opened pages.
    std::vector<std::string> RunJob(CInfoParser& query, int port) {
        ScopedEnv host("KELO_UPLOAD_HOST", "127.0.0.1");
        ScopedEnv portVar("KELO_UPLOAD_PORT", std::to_string(port));
        ScopedEnv key("KELO_REPORT_KEY", kTestKey);
        ScopedEnv results("KELO_RESULTS_HOST", "results.test");
        const int stepsBefore = g_nProgressSteps.load();
        {
            CKeloReporterApp app;
            app.m_pInfoParser = &query;
            app.RunReport();
            app.m_pInfoParser = nullptr;
        }
        steps = g_nProgressSteps.load() - stepsBefore;
        EXPECT_EQ(win32::OpenInternetHandleCount(), 0) << "every internet handle is closed";
        std::vector<std::string> pages;
        for (const auto& l : launches) {
            EXPECT_EQ(l.kind, "ShellExecute");
            if (l.argv.size() == 2) {
                EXPECT_EQ(l.argv[0], "open");
                pages.push_back(l.argv[1]);
            }
        }
        launches.clear();
        return pages;
    }

    std::vector<win32::ShellLaunch> launches;
    int steps = 0;
};

std::string ReportOf(CInfoParser& q) {
    std::vector<char> report(REPORT_BUFFER_SIZE, '\0');
    kelo::BuildReportText(q, report.data(), REPORT_BUFFER_SIZE);
    return report.data();
}

// AES-128 in ECB mode without padding, by the public library, as the
// independent check of what the reporter sends.
std::string Aes128Ecb(const char* key, const std::string& in, bool encrypt) {
    std::string out(in.size() + 16, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key), nullptr,
                      encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                     reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

std::string Decrypt(const std::string& body) { return Aes128Ecb(kTestKey, body, false); }

void MakeSmallMachine(FakeQuery& q) {
    FakeProcessor p;
    p.name = "AMD Ryzen 7 5800X";
    p.stockMHz = 3800;
    p.x64 = true;
    q.processors = {p};
    q.memoryType = 10;
    q.texts = {{"MainboardVendor", "A&B <Boards>"}, {"OperatingSystemVersion", "Debian GNU/Linux 12 (bookworm)"}};
}

// One HTTP exchange through the layer's internet calls.
struct Exchange {
    bool sent = false;
    std::string answer;
};

Exchange Http(int port, const char* verb, const char* object, const std::string& body) {
    Exchange e;
    HINTERNET net = InternetOpenA("test", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET con = InternetConnectA(net, "127.0.0.1", static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                     INTERNET_SERVICE_HTTP, 0, 1);
    HINTERNET req = HttpOpenRequestA(con, verb, object, nullptr, nullptr, nullptr, 0, 1);
    e.sent = HttpSendRequestA(req, "Content-Type:application/x-www-form-urlencoded", static_cast<DWORD>(-1),
                              const_cast<char*>(body.data()), static_cast<DWORD>(body.size())) != 0;
    char buffer[4096];
    DWORD got = 0;
    while (e.sent && InternetReadFile(req, buffer, sizeof(buffer), &got) && got > 0) e.answer.append(buffer, got);
    InternetCloseHandle(req);
    InternetCloseHandle(con);
    InternetCloseHandle(net);
    return e;
}

// ---------------------------------------------------------------------------

TEST_F(JobFixture, UploadToStandInStoresTheReportAndOpensItsPage) {
    TempDir store;
    kelo::upload::ServiceOptions options;
    options.port = 0;
    options.key = kTestKey;
    options.storeDir = store.Path();
    kelo::upload::UploadService service(options);
    std::string error;
    ASSERT_TRUE(service.Start(error)) << error;

    FakeQuery q;
    MakeSmallMachine(q);
    const std::vector<std::string> pages = RunJob(q, service.Port());
    EXPECT_EQ(q.initCalls, 1);
    EXPECT_EQ(q.scanCalls, 1);
    EXPECT_EQ(steps, 2);
    ASSERT_EQ(pages.size(), 1u);

    const std::string prefix = service.ResultsAddress() + "?scanid=";
    ASSERT_EQ(pages[0].rfind(prefix, 0), 0u) << pages[0];
    const std::string scanId = pages[0].substr(prefix.size());
    const auto stored = service.StoredText(scanId);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, ReportOf(q));
    std::ifstream file(store.Path() + "/" + scanId + ".txt", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()), ReportOf(q));

    // The results page shows the fields, escaped.
    const std::string object = "results?scanid=" + scanId;
    const Exchange page = Http(service.Port(), "GET", object.c_str(), "");
    ASSERT_TRUE(page.sent);
    EXPECT_NE(page.answer.find("A&amp;B &lt;Boards&gt;"), std::string::npos);
    EXPECT_NE(page.answer.find("AMD Ryzen 7 5800X"), std::string::npos);
    EXPECT_EQ(page.answer.find("<Boards>"), std::string::npos);
}

// Text as the browser's DOM serialiser writes a text node.
std::string AsDomText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// The results page as a user sees it: the stored report rendered by a real
// browser (headless Chromium, a Debian package scripts/setup.sh installs),
// its DOM after every script had its chance. Every field is a table row of
// text; a value with markup stays text and runs nothing; a long value is
// shown whole.
TEST_F(JobFixture, ResultsPageRendersEveryFieldAsTextInABrowser) {
    const char* const browser = "/usr/bin/chromium";
    if (access(browser, X_OK) != 0) GTEST_SKIP() << "no " << browser << " here: scripts/setup.sh installs chromium";
    TempDir store;
    TempDir profile;
    kelo::upload::ServiceOptions options;
    options.port = 0;
    options.key = kTestKey;
    options.storeDir = store.Path();
    kelo::upload::UploadService service(options);
    std::string error;
    ASSERT_TRUE(service.Start(error)) << error;

    FakeQuery q;
    MakeSmallMachine(q);
    const std::string hostile =
        "<img src=x onerror=\"document.title='injected'\"><script>document.title='injected'</script>&amp;";
    const std::string longValue = "Debian GNU/Linux 12 (bookworm) " + std::string(420, 'w') + " end";
    q.texts["MainboardModel"] = hostile;
    q.texts["OperatingSystemVersion"] = longValue;
    const std::vector<std::string> pages = RunJob(q, service.Port());
    ASSERT_EQ(pages.size(), 1u);

    // As root the browser needs --no-sandbox; its own profile keeps it from
    // any user's.
    const std::string command = std::string("timeout 120 ") + browser +
                                " --headless --no-sandbox --disable-gpu --no-proxy-server --no-first-run"
                                " --user-data-dir=" + profile.Path() + " --dump-dom '" + pages[0] + "' 2>/dev/null";
    const CommandRun rendered = RunCommand(command, std::chrono::seconds(150));
    const std::string& dom = rendered.out;
    const int status = rendered.status;
    if (dom.find("<html") == std::string::npos) {
        GTEST_SKIP() << "headless Chromium did not start here (status " << status << "): the page is not rendered";
    }

    const std::string scanId = pages[0].substr(pages[0].find("scanid=") + 7);
    const auto stored = service.StoredText(scanId);
    ASSERT_TRUE(stored.has_value());
    std::vector<kelo::upload::ReportField> fields;
    ASSERT_TRUE(kelo::upload::ParseReport(*stored, fields));
    ASSERT_GE(fields.size(), 5u);
    for (const auto& [key, value] : fields) {
        SCOPED_TRACE(key);
        EXPECT_NE(dom.find("<tr><td>" + AsDomText(key) + "</td><td>" + AsDomText(value) + "</td></tr>"),
                  std::string::npos);
    }
    EXPECT_NE(dom.find("<td>MainboardModel</td><td>" + AsDomText(hostile) + "</td>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<td>OperatingSystemVersion</td><td>" + longValue + "</td>"), std::string::npos);
    EXPECT_EQ(dom.find("<img"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("<script"), std::string::npos) << dom;
    EXPECT_EQ(dom.find("injected</title>"), std::string::npos) << dom;
}

// The length sent is the next multiple of 16 above the text's length, the
// bytes after the text are zeros, and the request is the designed one.
TEST_F(JobFixture, BodyIsTheZeroPaddedEncryptedReport) {
    for (const size_t target : {4095u, 4096u, 8191u}) {
        SCOPED_TRACE(target);
        FakeQuery q;
        const size_t osPair = std::strlen("OperatingSystemVersion-equal--amp-");
        while (ReportOf(q).size() + 400 + 64 + osPair + 40 < target) {
            FakeProcessor p;
            p.name = std::string(400, 'n');
            q.processors.push_back(p);
        }
        const size_t base = ReportOf(q).size();
        q.texts["OperatingSystemVersion"] = std::string(target - base - osPair, 'o');
        const std::string text = ReportOf(q);
        ASSERT_EQ(text.size(), target);

        RawServer peer(RawServer::Mode::Answer, "7 x y");
        const auto pages = RunJob(q, peer.Port());
        const auto requests = peer.Requests();
        ASSERT_EQ(requests.size(), 1u);
        const std::string& request = requests[0];
        EXPECT_EQ(request.rfind("POST /zarvo//reportergen.php HTTP/1.1\r\n", 0), 0u);
        EXPECT_NE(request.find("\r\nUser-Agent: KELO\r\n"), std::string::npos);
        EXPECT_NE(request.find("\r\nContent-Type:application/x-www-form-urlencoded\r\n"), std::string::npos);
        const std::string body = peer.FirstBody();
        ASSERT_EQ(body.size(), kelo::PaddedReportLength(target));
        EXPECT_EQ(Decrypt(body), text + std::string(body.size() - text.size(), '\0'));
        EXPECT_EQ(pages, std::vector<std::string>{"https://results.test/keloreporter.odb?scanid=-1"});
    }
}

struct AnswerCase {
    const char* what;
    RawServer::Mode mode;
    std::string answer;
    std::vector<std::string> pages;
};

TEST_F(JobFixture, AnswersOfThePeer) {
    const std::string fallback = "https://results.test/keloreporter.odb?scanid=-1";
    const AnswerCase cases[] = {
        {"status 0", RawServer::Mode::Answer, "0 http://a.example/r 1234", {"http://a.example/r?scanid=1234"}},
        {"status 0, newline", RawServer::Mode::Answer, "0 https://a.example/r ab-C_9\r\n", {"https://a.example/r?scanid=ab-C_9"}},
        {"status 3", RawServer::Mode::Answer, "3 a b", {fallback}},
        {"two fields", RawServer::Mode::Answer, "0 http://a.example/r", {}},
        {"empty", RawServer::Mode::Answer, "", {}},
        {"no number", RawServer::Mode::Answer, "ok http://a.example/r 1", {}},
        {"over-long status", RawServer::Mode::Answer, "99999999999999999999 a b", {fallback}},
        {"longer than one read", RawServer::Mode::Answer, "0 http://a.example/" + std::string(150, 'p') + " 1234", {}},
        {"not http", RawServer::Mode::Answer, "0 file:///etc/passwd 1", {fallback}},
        {"script address", RawServer::Mode::Answer, "0 javascript:alert(1) 1", {fallback}},
        {"scan id with specials", RawServer::Mode::Answer, "0 http://a.example/r 1;x", {fallback}},
        {"control byte in address", RawServer::Mode::Answer, "0 http://a\x01.example/r 1", {fallback}},
        {"quote in address", RawServer::Mode::Answer, "0 http://a.example/\"r 1", {fallback}},
        {"stalls past the time-out", RawServer::Mode::Stall, "", {}},
        {"closes without answering", RawServer::Mode::Close, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ForASilentPeer(c.mode == RawServer::Mode::Stall);
        RawServer peer(c.mode, c.answer);
        FakeQuery q;
        EXPECT_EQ(RunJob(q, peer.Port()), c.pages);
        EXPECT_EQ(peer.Requests().size(), 1u);
        EXPECT_EQ(steps, 2);
    }
}

TEST_F(JobFixture, NothingIsSentWithoutScanOrInternetModule) {
    RawServer peer(RawServer::Mode::Answer, "0 http://a.example/r 1");
    {
        FakeQuery q;
        q.scanResult = 0;
        EXPECT_TRUE(RunJob(q, peer.Port()).empty());
        EXPECT_EQ(steps, 1);  // only the first step; the done message at once
    }
    win32::testing::HideModule("wininet.dll");
    {
        FakeQuery q;
        EXPECT_TRUE(RunJob(q, peer.Port()).empty());
        EXPECT_EQ(steps, 2);
    }
    win32::testing::ResetModules();
    win32::testing::HideExport("wininet", "InternetReadFile");
    {
        FakeQuery q;
        EXPECT_TRUE(RunJob(q, peer.Port()).empty());
    }
    EXPECT_TRUE(peer.Requests().empty());
}

// A redirect is not followed: its own body is the answer.
TEST_F(JobFixture, RedirectIsNotFollowed) {
    RawServer elsewhere(RawServer::Mode::Answer, "0 http://elsewhere.example/r 1");
    const std::string body = "0 http://a.example/r 77";
    RawServer peer(RawServer::Mode::Raw, "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" +
                                             std::to_string(elsewhere.Port()) + "/\r\nContent-Length: " +
                                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    FakeQuery q;
    EXPECT_EQ(RunJob(q, peer.Port()), std::vector<std::string>{"http://a.example/r?scanid=77"});
    EXPECT_TRUE(elsewhere.Requests().empty());
}

// What the internet calls report when a peer misbehaves.
TEST_F(JobFixture, InternetCallErrors) {
    int refusedPort = 0;
    {
        RawServer closed(RawServer::Mode::Close);
        refusedPort = closed.Port();
    }
    RawServer stall(RawServer::Mode::Stall);
    RawServer hangUp(RawServer::Mode::Close);
    RawServer garbage(RawServer::Mode::Raw, "this is not HTTP\r\n\r\n");
    const std::pair<int, DWORD> cases[] = {
        {refusedPort, ERROR_INTERNET_CANNOT_CONNECT},
        {stall.Port(), ERROR_INTERNET_TIMEOUT},
        {hangUp.Port(), ERROR_HTTP_INVALID_SERVER_RESPONSE},
        {garbage.Port(), ERROR_HTTP_INVALID_SERVER_RESPONSE},
    };
    for (const auto& [port, error] : cases) {
        SCOPED_TRACE(port);
        ForASilentPeer(port == stall.Port());
        HINTERNET net = InternetOpenA("KELO", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        HINTERNET con = InternetConnectA(net, "127.0.0.1", static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                         INTERNET_SERVICE_HTTP, 0, 1);
        HINTERNET req = HttpOpenRequestA(con, "POST", "zarvo//reportergen.php", nullptr, nullptr, nullptr, 0, 1);
        ASSERT_NE(req, nullptr);
        char body[16] = {};
        EXPECT_FALSE(HttpSendRequestA(req, nullptr, 0, body, sizeof(body)));
        EXPECT_EQ(GetLastError(), error);
        DWORD got = 5;
        char buffer[8];
        EXPECT_FALSE(InternetReadFile(req, buffer, sizeof(buffer), &got));  // nothing was answered
        EXPECT_EQ(got, 0u);
        EXPECT_TRUE(InternetCloseHandle(req));
        EXPECT_FALSE(InternetCloseHandle(req));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_TRUE(InternetCloseHandle(con));
        EXPECT_TRUE(InternetCloseHandle(net));
    }
    // A handle of another kind is not an internet handle.
    HINTERNET net = InternetOpenA("KELO", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    EXPECT_EQ(HttpOpenRequestA(net, "POST", "x", nullptr, nullptr, nullptr, 0, 1), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(InternetCloseHandle(net));
    EXPECT_EQ(win32::OpenInternetHandleCount(), 0);
}

TEST_F(JobFixture, RefusedConnectionOpensNothing) {
    int port = 0;
    {
        RawServer closed(RawServer::Mode::Close);
        port = closed.Port();
    }
    FakeQuery q;
    EXPECT_TRUE(RunJob(q, port).empty());
}

// ---------------------------------------------------------------------------
// The stand-in service on its own: every bad request gets a line with a
// non-zero status and leaves nothing behind.
// ---------------------------------------------------------------------------

std::string EncryptWith(const char* key, const std::string& plain) { return Aes128Ecb(key, plain, true); }

std::string Padded(const std::string& text, size_t length) { return text + std::string(length - text.size(), '\0'); }

TEST(UploadService, DecryptAndPaddingChecks) {
    const std::string text = "KELOReporter_version-equal-1.0.5.1-amp-";  // 39 characters
    struct Case {
        const char* what;
        std::string body;
        int status;
    };
    const Case cases[] = {
        {"good", EncryptWith(kTestKey, Padded(text, 48)), kelo::upload::kUploadOk},
        {"empty", "", kelo::upload::kUploadBadSize},
        {"not whole blocks", EncryptWith(kTestKey, Padded(text, 48)).substr(0, 47), kelo::upload::kUploadBadSize},
        {"above 8192", std::string(8208, 'x'), kelo::upload::kUploadBadSize},
        {"a zero block too many", EncryptWith(kTestKey, Padded(text, 64)), kelo::upload::kUploadBadPadding},
        {"no zero at all", EncryptWith(kTestKey, std::string(48, 'a')), kelo::upload::kUploadBadPadding},
        {"bytes after the zeros", EncryptWith(kTestKey, Padded(text, 47) + "z"), kelo::upload::kUploadBadPadding},
        {"other key", EncryptWith("1111111111111111", Padded(text, 48)), kelo::upload::kUploadBadPadding},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        EXPECT_EQ(kelo::upload::DecryptReport(c.body, kTestKey, out), c.status);
        if (c.status == kelo::upload::kUploadOk) {
            EXPECT_EQ(out, text);
        }
    }
}

TEST(UploadService, ParsesPairsWhoseValuesLookLikeSeparators) {
    std::vector<kelo::upload::ReportField> fields;
    ASSERT_TRUE(kelo::upload::ParseReport(
        "KELOReporter_version-equal-1.0.5.1-amp-A-equal-x-equal-y-amp-B-equal-p-amp-q-amp-C-equal--amp-", fields));
    const std::vector<kelo::upload::ReportField> expected = {
        {"KELOReporter_version", "1.0.5.1"}, {"A", "x-equal-y"}, {"B", "p-amp-q"}, {"C", ""}};
    EXPECT_EQ(fields, expected);
    for (const char* bad : {"", "A-equal-1-amp-", "KELOReporter_version-equal-1", "KELOReporter_version-equal-1-amp-junk"}) {
        EXPECT_FALSE(kelo::upload::ParseReport(bad, fields)) << bad;
    }
}

TEST(UploadService, BadRequestsGetNonZeroStatusAndStoreNothing) {
    TempDir store;
    kelo::upload::ServiceOptions options;
    options.port = 0;
    options.key = kTestKey;
    options.storeDir = store.Path();
    kelo::upload::UploadService service(options);
    std::string error;
    ASSERT_TRUE(service.Start(error)) << error;
    const std::string good = EncryptWith(kTestKey, Padded("KELOReporter_version-equal-1.0.5.1-amp-", 48));
    struct Case {
        const char* what;
        const char* verb;
        const char* object;
        std::string body;
    };
    const Case cases[] = {
        {"too long", "POST", "zarvo//reportergen.php", std::string(8192 + 16, 'x')},
        {"not blocks", "POST", "zarvo//reportergen.php", std::string(20, 'x')},
        {"not a report", "POST", "zarvo//reportergen.php", EncryptWith(kTestKey, Padded("hello", 16))},
        {"single slash", "POST", "zarvo/reportergen.php", good},
        {"get on upload", "GET", "zarvo//reportergen.php", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Exchange e = Http(service.Port(), c.verb, c.object, c.body);
        ASSERT_TRUE(e.sent);
        char* end = nullptr;
        const long status = std::strtol(e.answer.c_str(), &end, 10);
        EXPECT_NE(end, e.answer.c_str()) << e.answer;
        EXPECT_NE(status, 0) << e.answer;
    }
    EXPECT_TRUE(std::filesystem::is_empty(store.Path()));
    for (const char* id : {"results?scanid=0000000000000000", "results?scanid=..%2F..%2Fetc%2Fpasswd", "results"}) {
        const Exchange e = Http(service.Port(), "GET", id, "");
        EXPECT_EQ(e.answer.find("<table>"), std::string::npos) << id;
    }
    // And the good body is taken.
    const Exchange e = Http(service.Port(), "POST", "zarvo//reportergen.php", good);
    EXPECT_EQ(e.answer.rfind("0 " + service.ResultsAddress() + " ", 0), 0u) << e.answer;
}

}  // namespace

namespace {

// A service stopped at once after it was started must still end: the stop may
// come before the serving thread has begun to listen.
TEST(UploadService, StopRightAfterStartEnds) {
    TempDir store;
    kelo::upload::ServiceOptions options;
    options.port = 0;
    options.key = kTestKey;
    options.storeDir = store.Path();
    for (int round = 0; round < 50; ++round) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> stopped = done->get_future();
        std::thread([options, done] {
            kelo::upload::UploadService service(options);
            std::string error;
            if (service.Start(error)) service.Stop();
            done->set_value();
        }).detach();
        if (stopped.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the service did not end after round " << round;
            std::abort();  // the serving thread cannot be ended from here
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The store and the connections: what another local account or a hostile
// client can do to the service.
// ---------------------------------------------------------------------------

namespace {

using namespace std::chrono_literals;

const std::string kGoodReport = "KELOReporter_version-equal-1.0.5.1-amp-MainboardSerialNumber-equal-SN-4711-amp-";

kelo::upload::ServiceOptions OptionsFor(const std::string& store) {
    kelo::upload::ServiceOptions options;
    options.port = 0;
    options.key = kTestKey;
    options.storeDir = store;
    return options;
}

size_t StoredReports(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.path().extension() == ".txt";
    return n;
}

// Every file the service creates in the store is watched from the moment
// it appears: none may ever be readable by another account, whatever the
// umask, and each appears as the whole report under its final name, so a
// service killed at any moment leaves no half report behind.
TEST(UploadStore, PrivateFromTheFirstByte) {
    TempDir parent;
    const std::string store = parent.Path() + "/a/store";
    const mode_t oldMask = umask(0);
    kelo::upload::UploadService service(OptionsFor(store));
    std::string error;
    const bool started = service.Start(error);
    umask(oldMask);
    ASSERT_TRUE(started) << error;
    struct stat st {};
    ASSERT_EQ(stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, store.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    const int dir = open(store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::atomic<bool> stop{false};
    std::vector<unsigned> modes;
    std::vector<std::string> names;
    std::thread watcher([&] {
        alignas(inotify_event) char buffer[8192];
        while (true) {
            // Every event queued before the stop is still read.
            pollfd p{watch, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                if (stop) break;
                continue;
            }
            const ssize_t n = read(watch, buffer, sizeof(buffer));
            for (ssize_t off = 0; off < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + off);
                struct stat fs {};
                if (e->len > 0) names.emplace_back(e->name);
                if (e->len > 0 && fstatat(dir, e->name, &fs, AT_SYMLINK_NOFOLLOW) == 0) modes.push_back(fs.st_mode & 07777);
                off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    });
    const mode_t restore = umask(0);
    for (int i = 0; i < 50; ++i) {
        const std::string answer = testsupport::BodyOf(testsupport::Exchange(
            service.Port(), testsupport::PostRequest("/zarvo//reportergen.php", testsupport::EncryptedReport(kTestKey, kGoodReport)),
            60s));
        EXPECT_EQ(answer.rfind("0 ", 0), 0u) << answer;
    }
    umask(restore);
    stop = true;
    watcher.join();
    close(dir);
    close(watch);
    EXPECT_FALSE(modes.empty());
    for (unsigned m : modes) EXPECT_EQ(m, 0600u);
    EXPECT_EQ(names.size(), 50u);
    for (const auto& name : names) EXPECT_EQ(std::filesystem::path(name).extension(), ".txt") << name;
    EXPECT_EQ(StoredReports(store), 50u);
    for (const auto& e : std::filesystem::directory_iterator(store)) {
        ASSERT_EQ(stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << e.path();
    }
}

// A report that a service died writing, on a file system without unnamed
// files, is gone at the next start; what else the store holds stays.
// A report that cannot be written (the store's file system is full) is
// refused as store-failed and gives back the room it had taken: in a store
// that keeps one report, the next upload once there is room is stored, not
// refused as store-full. The store is on a small file system of a child's
// own.
TEST(UploadStore, AReportThatCannotBeWrittenGivesItsRoomBack) {
    const testsupport::PrivateShmRun run = testsupport::InPrivateShm("size=64k", [](std::string& said) {
        kelo::upload::ServiceOptions options = OptionsFor("/dev/shm/store");
        options.maxReports = 1;
        kelo::upload::UploadService service(options);
        std::string error;
        if (!service.Bind(error)) {
            said = error;
            return 2;
        }
        // Filled to the last byte.
        const char* filler = "/dev/shm/filler";
        const int fd = open(filler, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        std::vector<char> block(4096, 'x');
        while (fd >= 0 && write(fd, block.data(), block.size()) > 0) {
        }
        while (fd >= 0 && write(fd, block.data(), 1) > 0) {
        }
        if (fd >= 0) close(fd);
        const std::string body = testsupport::EncryptedReport(
            kTestKey, "KELOReporter_version-equal-1.0.5.1-amp-SystemManufacturer-equal-" + std::string(2000, 'M') +
                          "-amp-");
        const int full = service.HandleUpload(body).status;
        unlink(filler);
        const int room = service.HandleUpload(body).status;
        said = "full: " + std::to_string(full) + ", with room: " + std::to_string(room);
        return 0;
    });
    if (run.status == testsupport::kNoPrivateShm) GTEST_SKIP() << "no private mount name space here";
    ASSERT_EQ(run.status, 0) << run.said;
    EXPECT_EQ(run.said, "full: " + std::to_string(kelo::upload::kUploadStoreFailed) +
                            ", with room: " + std::to_string(kelo::upload::kUploadOk));
}

// A store bound that is no whole number from 1 up stops the service at
// once with the rule it breaks, status 2; a good one is taken (the service
// goes on to its next check, the key's). Each line ends with a bad key, so
// that a service that took a bad bound stops there too.
TEST(UploadServiceCommandLine, ABadStoreBoundIsRefused) {
    const std::string program = std::string(KELO_BINARY_DIR) + "/bin/kelo-upload-service";
    struct Case {
        const char* args;
        const char* line;
    };
    const std::string reports = "kelo-upload-service: --max-reports wants a whole number from 1 up\n";
    const std::string bytes = "kelo-upload-service: --max-bytes wants a whole number from 1 up\n";
    const std::string key = "kelo-upload-service: the key must be 16 decimal digits\n";
    const Case cases[] = {
        {"--max-reports 0", reports.c_str()},     {"--max-reports -1", reports.c_str()},
        {"--max-reports ''", reports.c_str()},    {"--max-reports 12x", reports.c_str()},
        {"--max-reports ' 5'", reports.c_str()},  {"--max-bytes 0", bytes.c_str()},
        {"--max-bytes 0x10", bytes.c_str()},      {"--max-bytes 99999999999999999999999", bytes.c_str()},
        {"--max-reports 5 --max-bytes 4096", key.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CommandRun run =
            RunCommand("env -i PATH=/usr/bin:/bin " + program + " " + c.args + " --key 12 2>&1", std::chrono::seconds(30));
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_EQ(run.out, c.line);
    }
}

TEST(UploadStore, StartRemovesPartialReports) {
    TempDir parent;
    const std::string store = parent.Path() + "/store";
    ASSERT_EQ(mkdir(store.c_str(), 0700), 0);
    std::ofstream(store + "/0123abcd.part") << "KELOReporter_version-equal-1.0";
    std::ofstream(store + "/4567cdef.txt") << kGoodReport;
    ASSERT_EQ(mkdir((store + "/kept.part").c_str(), 0700), 0);
    kelo::upload::UploadService service(OptionsFor(store));
    std::string error;
    ASSERT_TRUE(service.Start(error)) << error;
    EXPECT_FALSE(std::filesystem::exists(store + "/0123abcd.part"));
    EXPECT_TRUE(std::filesystem::exists(store + "/4567cdef.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(store + "/kept.part"));
    service.Stop();
}

// A store that another account owns or may write to is refused with the
// reason; our own one left readable by an earlier run is narrowed.
TEST(UploadStore, ForeignOrOpenStoreIsRefused) {
    TempDir parent;
    const struct passwd* nobody = getpwnam("nobody");
    struct Case {
        const char* what;
        mode_t mode;
        bool foreignOwner;
        bool symlink;
        const char* reason;  // empty: accepted
    };
    const Case cases[] = {
        {"mode 0777", 0777, false, false, "may be written by other accounts (mode 0777)"},
        {"group-writable", 0770, false, false, "may be written by other accounts (mode 0770)"},
        {"sticky but open", 01777, false, false, "may be written by other accounts (mode 1777)"},
        {"another account's, 0777", 0777, true, false, "belongs to another account"},
        {"another account's, 0700", 0700, true, false, "belongs to another account"},
        {"symbolic link", 0700, false, true, "is not a directory"},
        {"own, readable", 0755, false, false, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.foreignOwner && (geteuid() != 0 || nobody == nullptr)) continue;  // needs root to give it away
        const std::string dir = parent.Path() + "/store" + std::to_string(n++);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        if (c.foreignOwner) {
            ASSERT_EQ(chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        std::string store = dir;
        if (c.symlink) {
            store = dir + ".link";
            ASSERT_EQ(symlink(dir.c_str(), store.c_str()), 0);
        }
        kelo::upload::UploadService service(OptionsFor(store));
        std::string error;
        const bool bound = service.Bind(error);
        if (c.reason[0] == '\0') {
            EXPECT_TRUE(bound) << error;
            struct stat st {};
            ASSERT_EQ(stat(store.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        } else {
            EXPECT_FALSE(bound);
            EXPECT_NE(error.find(store), std::string::npos) << error;
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
    }
    // The program says so and ends.
    const std::string open = parent.Path() + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    const std::string command = std::string(KELO_BINARY_DIR) + "/bin/kelo-upload-service --listen 127.0.0.1:0 --store " +
                                open + " 2>&1";
    const CommandRun run = RunCommand(command);
    const std::string& output = run.out;
    EXPECT_NE(run.status, 0) << output;
    EXPECT_NE(run.status, -1) << output;
    EXPECT_NE(output.find("may be written by other accounts"), std::string::npos) << output;
}

TEST(UploadService, ListensOnLoopbackOnly) {
    TempDir store;
    for (const char* host : {"0.0.0.0", "::"}) {
        kelo::upload::ServiceOptions options = OptionsFor(store.Path());
        options.listenHost = host;
        kelo::upload::UploadService service(options);
        std::string error;
        EXPECT_FALSE(service.Bind(error)) << host;
        EXPECT_NE(error.find("loopback only"), std::string::npos) << error;
    }
    kelo::upload::ServiceOptions options = OptionsFor(store.Path());
    options.listenHost = "::1";
    kelo::upload::UploadService service(options);
    std::string error;
    if (!service.Bind(error)) {
        EXPECT_EQ(error.find("loopback only"), std::string::npos) << error;  // no IPv6 here
    }
}

// 200 clients that send a request line and then nothing are held open for
// the whole test (their header time-out is set far beyond it): 100 valid
// uploads made meanwhile are all answered and stored. Were a worker waiting
// on each idle client, none of them would be.
TEST(UploadService, IdleConnectionsDoNotHoldValidUploads) {
    TempDir store;
    kelo::upload::ServiceOptions options = OptionsFor(store.Path());
    options.limits.headerTime = options.limits.requestTime = 600s;
    kelo::upload::UploadService service(options);
    std::string error;
    ASSERT_TRUE(service.Start(error)) << error;
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        const int fd = testsupport::ConnectLoopback(service.Port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(testsupport::SendAll(fd, "POST /zarvo//reportergen.php HTTP/1.1\r\n"));
        idle.push_back(fd);
    }
    const std::string request =
        testsupport::PostRequest("/zarvo//reportergen.php", testsupport::EncryptedReport(kTestKey, kGoodReport));
    std::vector<std::string> answers(100);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < answers.size(); ++i) {
        clients.emplace_back([&, i] { answers[i] = testsupport::Exchange(service.Port(), request, 120s); });
    }
    for (auto& t : clients) t.join();
    for (const auto& a : answers) {
        EXPECT_EQ(testsupport::StatusOf(a), 200) << a;
        EXPECT_EQ(testsupport::BodyOf(a).rfind("0 ", 0), 0u) << a;
    }
    EXPECT_EQ(StoredReports(store.Path()), 100u);
    size_t stillOpen = 0;
    for (int fd : idle) {
        stillOpen += !testsupport::PeerClosed(fd);
        close(fd);
    }
    EXPECT_EQ(stillOpen, idle.size());
}

// Requests refused from their headers alone, and clients that take too long:
// each is answered or closed without the service waiting for a body.
TEST(UploadService, RefusedFromTheHeadersAndBoundedInTime) {
    TempDir store;
    kelo::upload::ServiceOptions options = OptionsFor(store.Path());
    options.limits.requestTime = 600s;  // so only a refusal from the headers can answer in time
    options.limits.headerTime = 300ms;
    kelo::upload::UploadService service(options);
    std::string error;
    ASSERT_TRUE(service.Start(error)) << error;
    const std::string head = "POST /zarvo//reportergen.php HTTP/1.1\r\nHost: x\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"declared length far too long", head + "Content-Length: 99999999999\r\n\r\n", 413, "1 error bad-size"},
        {"declared length beyond any integer", head + "Content-Length: 999999999999999999999999\r\n\r\n", 413, "1 error bad-size"},
        {"one block too long", head + "Content-Length: 8208\r\n\r\n", 413, "1 error bad-size"},
        {"two lengths", head + "Content-Length: 16\r\nContent-Length: 32\r\n\r\n", 400, "5 error bad-request"},
        {"length not a number", head + "Content-Length: 16x\r\n\r\n", 400, "5 error bad-request"},
        {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n", 411, "5 error bad-request"},
        {"headers too long", head + "X-Pad: " + std::string(9000, 'p') + "\r\n\r\n", 431, "5 error bad-request"},
        {"not HTTP", "HELLO\r\n\r\n", 400, "5 error bad-request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string answer = testsupport::Exchange(service.Port(), c.request, 60s);
        EXPECT_EQ(testsupport::StatusOf(answer), c.status) << answer;
        EXPECT_EQ(testsupport::BodyOf(answer), c.body);
    }
    // A client that waits for "100 Continue" gets it before its body.
    {
        const std::string body = testsupport::EncryptedReport(kTestKey, kGoodReport);
        const int fd = testsupport::ConnectLoopback(service.Port());
        ASSERT_TRUE(testsupport::SendAll(fd, head + "Expect: 100-continue\r\nContent-Length: " +
                                                 std::to_string(body.size()) + "\r\n\r\n"));
        char interim[64] = {};
        ASSERT_GT(recv(fd, interim, sizeof(interim) - 1, 0), 0);
        EXPECT_EQ(std::string(interim).rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u) << interim;
        ASSERT_TRUE(testsupport::SendAll(fd, body));
        EXPECT_EQ(testsupport::BodyOf(testsupport::ReadUntilClosed(fd, 60s)).rfind("0 ", 0), 0u);
        close(fd);
    }
    // Headers that do not end within their time, whether nothing follows the
    // request line or a byte at a time does, end the connection.
    {
        const int silent = testsupport::ConnectLoopback(service.Port());
        ASSERT_TRUE(testsupport::SendAll(silent, "POST /zarvo//reportergen.php HTTP/1.1\r\n"));
        EXPECT_EQ(testsupport::ReadUntilClosed(silent, 60s), "");
        EXPECT_TRUE(testsupport::PeerClosed(silent));
        close(silent);

        const int drip = testsupport::ConnectLoopback(service.Port());
        ASSERT_TRUE(testsupport::SendAll(drip, "POST /zarvo//reportergen.php HTTP/1.1\r\n"));
        bool closed = false;
        for (int i = 0; i < 6000 && !closed; ++i) {
            closed = !testsupport::SendAll(drip, "X") || testsupport::PeerClosed(drip);
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(closed);
        close(drip);
    }
    EXPECT_EQ(StoredReports(store.Path()), 1u);
}

}  // namespace
