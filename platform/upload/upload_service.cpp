#include "platform/upload/upload_service.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace kelo::upload {

namespace {

const char* const kPairSeparator = "-amp-";
const char* const kKeySeparator = "-equal-";

bool IsKeyChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// True when text at pos starts KEY-equal- with a non-empty plain key.
bool StartsPair(const std::string& text, size_t pos, size_t& keyEnd) {
    size_t p = pos;
    while (p < text.size() && IsKeyChar(text[p])) ++p;
    if (p == pos || text.compare(p, std::strlen(kKeySeparator), kKeySeparator) != 0) return false;
    keyEnd = p;
    return true;
}

bool IsPlainScanId(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        if (!IsKeyChar(c) && c != '-') return false;
    }
    return true;
}

std::string NewScanId() {
    unsigned char bytes[8];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) return "";
    static const char kHex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id.push_back(kHex[b >> 4]);
        id.push_back(kHex[b & 15]);
    }
    return id;
}

const char* ReasonFor(int status) {
    switch (status) {
    case kUploadBadSize: return "bad-size";
    case kUploadBadPadding: return "bad-padding";
    case kUploadBadReport: return "bad-report";
    case kUploadStoreFailed: return "store-failed";
    default: return "bad-request";
    }
}

// A rejected request still gets three fields, so the reporter takes its
// designed path for a non-zero status.
std::string RejectLine(int status) { return std::to_string(status) + " error " + ReasonFor(status); }

}  // namespace

int DecryptReport(const std::string& body, const std::string& key, std::string& text) {
    text.clear();
    if (body.empty() || body.size() > kMaxBodyBytes || body.size() % 16 != 0) return kUploadBadSize;
    if (key.size() != 16) return kUploadBadRequest;

    std::string plain(body.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return kUploadBadRequest;
    int n1 = 0;
    int n2 = 0;
    const bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n1,
                          reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size())) == 1 &&
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok || static_cast<size_t>(n1 + n2) != body.size()) return kUploadBadRequest;

    const size_t end = plain.find('\0');
    if (end == std::string::npos || end == 0) return kUploadBadPadding;
    if (plain.find_first_not_of('\0', end) != std::string::npos) return kUploadBadPadding;
    if (((end + 16) & ~static_cast<size_t>(15)) != body.size()) return kUploadBadPadding;
    text = plain.substr(0, end);
    return kUploadOk;
}

bool ParseReport(const std::string& text, std::vector<ReportField>& fields) {
    fields.clear();
    const size_t sepLen = std::strlen(kPairSeparator);
    const size_t keySepLen = std::strlen(kKeySeparator);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t keyEnd = 0;
        if (!StartsPair(text, pos, keyEnd)) return false;
        const size_t valueStart = keyEnd + keySepLen;
        size_t search = valueStart;
        size_t valueEnd = std::string::npos;
        while (true) {
            const size_t sep = text.find(kPairSeparator, search);
            if (sep == std::string::npos) return false;
            const size_t next = sep + sepLen;
            size_t ignored = 0;
            if (next == text.size() || StartsPair(text, next, ignored)) {
                valueEnd = sep;
                break;
            }
            search = sep + 1;
        }
        fields.emplace_back(text.substr(pos, keyEnd - pos), text.substr(valueStart, valueEnd - valueStart));
        pos = valueEnd + sepLen;
    }
    return !fields.empty() && fields.front().first == "KELOReporter_version";
}

std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
            // Control bytes from a hardware string are shown as a mark.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') out += "&#xFFFD;";
            else out.push_back(c);
        }
    }
    return out;
}

std::string RenderResultsPage(const std::string& scanId, const std::vector<ReportField>& fields) {
    std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Hardware report " + HtmlEscape(scanId) +
        "</title>\n<style>body{font-family:sans-serif;margin:2em}table{border-collapse:collapse}"
        "td{border:1px solid #ccc;padding:2px 8px}td:first-child{font-weight:bold}</style></head>\n<body>\n"
        "<h1>Hardware report</h1>\n<p>Scan " +
        HtmlEscape(scanId) + ", " + std::to_string(fields.size()) + " fields</p>\n<table>\n";
    for (const auto& [key, value] : fields) {
        page += "<tr><td>" + HtmlEscape(key) + "</td><td>" + HtmlEscape(value) + "</td></tr>\n";
    }
    page += "</table>\n</body></html>\n";
    return page;
}

struct UploadService::Impl {
    ServiceOptions options;
    httplib::Server server;
    int port = 0;
    std::thread thread;
    mutable std::mutex lock;
    std::map<std::string, std::string> texts;  // scan id -> decrypted text
    std::atomic<int> rejected{0};
    // The library only stops a server that is already listening: a stop that
    // comes before the serving thread has begun would be lost, and the
    // server would then run on with nobody to end it.
    std::mutex serveLock;
    bool stopRequested = false;
    bool serveStarted = false;
    std::atomic<bool> serveEnded{false};
};

UploadService::UploadService(ServiceOptions options) : m_impl(std::make_unique<Impl>()) {
    m_impl->options = std::move(options);
    httplib::Server& s = m_impl->server;
    s.set_payload_max_length(kMaxBodyBytes);
    s.set_read_timeout(10, 0);
    s.set_write_timeout(10, 0);
    s.set_keep_alive_max_count(1);
    // The library's default shares the port with any other listener
    // (SO_REUSEPORT): a stale service with another key would then take some
    // of the uploads. Only a quick rebind of our own port is allowed.
    s.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });

    // The reporter posts to this object; the doubled slash is part of it.
    s.Post(R"(/zarvo//reportergen\.php)", [this](const httplib::Request& req, httplib::Response& res) {
        const UploadOutcome outcome = HandleUpload(req.body);
        res.set_content(outcome.answer, "text/plain");
    });
    s.Get("/results", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string id = req.get_param_value("scanid");
        const std::optional<std::string> text = IsPlainScanId(id) ? StoredText(id) : std::nullopt;
        std::vector<ReportField> fields;
        if (!text || !ParseReport(*text, fields)) {
            res.status = 404;
            res.set_content("<!DOCTYPE html>\n<html><body><p>No report with this scan id.</p></body></html>\n",
                            "text/html; charset=utf-8");
            return;
        }
        res.set_content(RenderResultsPage(id, fields), "text/html; charset=utf-8");
    });
    s.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return;
        ++m_impl->rejected;
        res.set_content(RejectLine(res.status == 413 ? kUploadBadSize : kUploadBadRequest), "text/plain");
    });
}

UploadService::~UploadService() { Stop(); }

bool UploadService::Bind(std::string& error) {
    Impl& d = *m_impl;
    if (d.options.key.size() != 16) {
        error = "the key must be 16 decimal digits";
        return false;
    }
    std::error_code ec;
    if (d.options.storeDir.empty()) {
        error = "no store directory";
        return false;
    }
    std::filesystem::create_directories(d.options.storeDir, ec);
    if (!std::filesystem::is_directory(d.options.storeDir)) {
        error = "cannot create the store directory " + d.options.storeDir;
        return false;
    }
    if (d.options.port == 0) {
        d.port = d.server.bind_to_any_port(d.options.listenHost);
    } else {
        d.port = d.server.bind_to_port(d.options.listenHost, d.options.port) ? d.options.port : -1;
    }
    if (d.port <= 0) {
        error = "cannot listen on " + d.options.listenHost + ":" + std::to_string(d.options.port);
        return false;
    }
    return true;
}

int UploadService::Port() const { return m_impl->port; }

std::string UploadService::ResultsAddress() const {
    std::string host = m_impl->options.listenHost;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(m_impl->port) + "/results";
}

void UploadService::Serve() {
    Impl& d = *m_impl;
    {
        std::lock_guard<std::mutex> guard(d.serveLock);
        if (d.stopRequested) return;
        d.serveStarted = true;
    }
    d.server.listen_after_bind();
    d.serveEnded = true;
}

bool UploadService::Start(std::string& error) {
    if (!Bind(error)) return false;
    m_impl->thread = std::thread([this] { Serve(); });
    return true;
}

void UploadService::Stop() {
    if (!m_impl) return;
    Impl& d = *m_impl;
    bool started = false;
    {
        std::lock_guard<std::mutex> guard(d.serveLock);
        d.stopRequested = true;
        started = d.serveStarted;
    }
    if (started) {
        // Serving has begun or is about to listen: wait for the listening
        // state, so that the stop reaches it.
        while (!d.server.is_running() && !d.serveEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        d.server.stop();
    }
    if (d.thread.joinable()) d.thread.join();
}

UploadOutcome UploadService::HandleUpload(const std::string& body) {
    Impl& d = *m_impl;
    UploadOutcome outcome;
    std::string text;
    std::vector<ReportField> fields;
    outcome.status = DecryptReport(body, d.options.key, text);
    if (outcome.status == kUploadOk && !ParseReport(text, fields)) outcome.status = kUploadBadReport;
    if (outcome.status == kUploadOk) {
        const std::string id = NewScanId();
        const std::filesystem::path file = std::filesystem::path(d.options.storeDir) / (id + ".txt");
        const std::filesystem::path partial = std::filesystem::path(d.options.storeDir) / (id + ".part");
        bool stored = !id.empty();
        if (stored) {
            // Reports carry serial numbers: readable by the service's user
            // only. Written aside and renamed, so no half report is seen.
            std::FILE* f = std::fopen(partial.c_str(), "wbx");
            stored = f != nullptr;
            if (f != nullptr) {
                std::filesystem::permissions(partial, std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
                stored = std::fwrite(text.data(), 1, text.size(), f) == text.size();
                stored = std::fclose(f) == 0 && stored;
            }
            std::error_code ec;
            if (stored) std::filesystem::rename(partial, file, ec);
            if (!stored || ec) {
                std::filesystem::remove(partial, ec);
                stored = false;
            }
        }
        if (stored) {
            std::lock_guard<std::mutex> guard(d.lock);
            d.texts[id] = text;
            outcome.scanId = id;
            outcome.answer = "0 " + ResultsAddress() + " " + id;
            std::fprintf(stderr, "kelo-upload-service: stored report %s (%zu fields)\n", id.c_str(), fields.size());
            return outcome;
        }
        outcome.status = kUploadStoreFailed;
    }
    ++d.rejected;
    outcome.answer = RejectLine(outcome.status);
    std::fprintf(stderr, "kelo-upload-service: rejected an upload of %zu bytes: %s\n", body.size(),
                 ReasonFor(outcome.status));
    return outcome;
}

std::optional<std::string> UploadService::StoredText(const std::string& scanId) const {
    {
        std::lock_guard<std::mutex> guard(m_impl->lock);
        auto it = m_impl->texts.find(scanId);
        if (it != m_impl->texts.end()) return it->second;
    }
    // A report kept by an earlier run of the service.
    if (!IsPlainScanId(scanId)) return std::nullopt;
    std::ifstream in(std::filesystem::path(m_impl->options.storeDir) / (scanId + ".txt"), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int UploadService::RejectedCount() const { return m_impl->rejected.load(); }

}  // namespace kelo::upload
