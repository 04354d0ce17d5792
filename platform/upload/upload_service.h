// The stand-in for the upload web service: it takes the reporter's encrypted
// report, decrypts and checks it, keeps it, answers with the results address
// and serves the results page. Bad input is answered with a non-zero status
// line and nothing is stored.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/upload/http_server.h"

namespace kelo::upload {

using ReportField = std::pair<std::string, std::string>;

// Answer status codes; 0 is success.
enum UploadStatus {
    kUploadOk = 0,
    kUploadBadSize = 1,       // empty, above 8192 bytes, or not whole 16-byte blocks
    kUploadBadPadding = 2,    // no zero padding, or not the length the text gives
    kUploadBadReport = 3,     // not a sequence of KEY-equal-VALUE-amp- pairs
    kUploadStoreFailed = 4,   // the report could not be written
    kUploadBadRequest = 5,    // wrong method, path or an HTTP-level error
    kUploadStoreFull = 6,     // the store holds as many reports or bytes as it may
};

constexpr size_t kMaxBodyBytes = 8192;

// What the store keeps at most, reports of earlier runs in it included.
constexpr size_t kDefaultMaxReports = 1000;
constexpr size_t kDefaultMaxStoreBytes = 64 * 1024 * 1024;

// Decrypts body (AES-128, ECB, no padding scheme) with the 16-digit key and
// checks the zero padding: the text ends at the first zero byte, every byte
// after it is zero, and the body is exactly the next multiple of 16 above the
// text's length. Answers kUploadOk and the text, or the failing status.
int DecryptReport(const std::string& body, const std::string& key, std::string& text);

// Splits KEY-equal-VALUE-amp-... into pairs. Values are not escaped, so a
// value may itself contain "-equal-" or "-amp-": a pair ends at the first
// "-amp-" that is followed by the end of the text or by another key (letters,
// digits, '_') and "-equal-". The first key must be "KELOReporter_version".
bool ParseReport(const std::string& text, std::vector<ReportField>& fields);

// The results page of one report, every text HTML-escaped.
std::string RenderResultsPage(const std::string& scanId, const std::vector<ReportField>& fields);

std::string HtmlEscape(const std::string& text);

struct ServiceOptions {
    std::string listenHost = "127.0.0.1";
    int port = 80;          // 0 picks a free port
    std::string key;        // 16 decimal digits
    std::string storeDir;   // SCANID.txt files go here; this account's alone, created 0700
    size_t maxReports = kDefaultMaxReports;        // past these an upload is refused (store-full)
    size_t maxStoreBytes = kDefaultMaxStoreBytes;  // the reports' texts together
    HttpLimits limits;      // the body bound is never above kMaxBodyBytes
};

// The processing of one POST body, without HTTP: the answer line and, on
// success, the scan id of the kept report.
struct UploadOutcome {
    int status = kUploadBadRequest;
    std::string answer;
    std::string scanId;
};

class UploadService {
public:
    explicit UploadService(ServiceOptions options);
    ~UploadService();
    UploadService(const UploadService&) = delete;
    UploadService& operator=(const UploadService&) = delete;

    // Opens the store and binds the address (loopback only). False with a
    // reason when it cannot: a store another account owns or may write is
    // refused.
    bool Bind(std::string& error);
    // The bound port (the chosen one when the options said 0).
    int Port() const;
    // "http://ADDR:PORT/results"
    std::string ResultsAddress() const;

    // Serves until Stop; Start runs it on a thread of its own.
    void Serve();
    bool Start(std::string& error);
    void Stop();

    UploadOutcome HandleUpload(const std::string& body);
    // The kept report's decrypted text, read from the store: the service
    // holds no copy of the reports in memory.
    std::optional<std::string> StoredText(const std::string& scanId) const;
    // Number of requests answered with a non-zero status.
    int RejectedCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kelo::upload
