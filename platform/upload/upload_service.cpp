/*
 * Turns an encrypted upload into a report file in the store and shows that file again as an HTML
 * page. An upload is decrypted, parsed, given room within the store's bounds and written under a
 * random scan id; the first step that fails sets the status in the one-line answer. A results
 * request reads the file by its id and parses the same text anew. Requests may run on several
 * workers at once, sharing the store's descriptor, the room counters under a mutex and an atomic
 * count of rejections. Bind has to succeed before Serve, because it opens the store and counts
 * what is already there.
 */
#include "platform/upload/upload_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kelo::upload {

namespace {

const char* const kPairSeparator = "-amp-";
const char* const kKeySeparator = "-equal-";

// The hyphen is left out on purpose: a run of key characters then ends exactly where "-equal-" or
// "-amp-" begins. Plain ranges keep the test independent of the locale.
bool IsKeyChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// True when text at pos starts KEY-equal- with a non-empty plain key.
bool StartsPair(const std::string& text, size_t pos, size_t& keyEnd) {
    size_t p = pos;
    while (p < text.size() && IsKeyChar(text[p])) ++p;
    // p may equal text.size() here; compare accepts that position and finds a mismatch, so text
    // that ends inside a key is refused without a bounds check. keyEnd is set only on success.
    if (p == pos || text.compare(p, std::strlen(kKeySeparator), kKeySeparator) != 0) return false;
    keyEnd = p;
    return true;
}

// Neither '/' nor '.' passes, so an id with ".txt" added names an entry directly in the store
// directory and cannot lead out of it. Ids from NewScanId fit this rule.
bool IsPlainScanId(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        if (!IsKeyChar(c) && c != '-') return false;
    }
    return true;
}

// Eight random bytes become 16 lower-case hex digits, high half first: the byte 0xa7 gives "a7".
// An empty string means that the random source failed, and the caller must not use it as a file
// name.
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
    case kUploadStoreFull: return "store-full";
    // Takes in kUploadBadRequest and whatever status has no case of its own, so the answer never
    // lacks its third field.
    default: return "bad-request";
    }
}

// A rejected request still gets three fields, so the reporter takes its
// designed path for a non-zero status.
std::string RejectLine(int status) { return std::to_string(status) + " error " + ReasonFor(status); }

// Opens the store directory, creating it 0700 when it is missing. Reports
// carry serial numbers, so the store must be this account's alone: one that
// another account owns, or may write to, is refused (whoever can write there
// can swap or read what the service keeps). Answers the directory's
// descriptor, or -1 with the reason.
int OpenStore(const std::string& dir, std::string& error) {
    std::error_code ec;
    const std::filesystem::path path(dir);
    // The error code is not looked at: if a parent is still missing, mkdir fails next and gives
    // the reason. Parents get the default mode under the umask; only the store itself is created
    // 0700.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create the store directory " + dir + ": " + std::strerror(errno);
        return -1;
    }
    // The checks below use this descriptor and not the path, so they hold for the very directory
    // that later openat calls work in, even if the path is renamed or replaced meanwhile.
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ELOOP || errno == ENOTDIR
                    ? "the store " + dir + " is not a directory (a symbolic link is not taken); give another with --store"
                    : "cannot open the store directory " + dir + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        close(fd);
        error = "cannot read the store directory " + dir;
        return -1;
    }
    if (st.st_uid != geteuid()) {
        close(fd);
        error = "the store directory " + dir + " belongs to another account (uid " + std::to_string(st.st_uid) +
                "); the service keeps reports only in a directory of its own: give one with --store";
        return -1;
    }
    // Write access for others is refused, while mere read access is narrowed further down: mode
    // 0775 ends here, 0755 goes on and becomes 0700. Narrowing a writable directory would not undo
    // what others had already put in it.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        close(fd);
        char mode[8];
        std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = "the store directory " + dir + " may be written by other accounts (mode " + mode +
                "); the service keeps reports only in a directory of its own: give one with --store";
        return -1;
    }
    // Our own, from an earlier run that left it readable: no one else lists
    // the scan ids.
    if ((st.st_mode & 0077) != 0 && fchmod(fd, 0700) != 0) {
        close(fd);
        error = "cannot narrow the store directory " + dir + " to mode 0700: " + std::strerror(errno);
        return -1;
    }
    return fd;
}

// write may take only part of the text, so the loop goes on from the bytes done. An interrupted
// call is repeated; a result of 0 counts as failure, which keeps the loop from spinning without
// progress.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else return false;
    }
    return true;
}

// Writes one report as SCANID.txt, 0600 from its first byte. It is written
// as a file without a name and linked in whole, so no half report is ever
// seen and a service that dies in the middle leaves nothing behind. Where
// the file system has no unnamed files it is written aside as SCANID.part
// and renamed; the next start removes what a death there left.
bool WriteReport(int storeFd, const std::string& id, const std::string& text) {
    const std::string name = id + ".txt";
    const std::string partial = id + ".part";
    int fd = openat(storeFd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
    const bool unnamed = fd >= 0;
    // The fallback is tried after any failure of the unnamed open, not only for lack of support.
    // O_EXCL makes it fail instead of writing into an existing file.
    if (!unnamed) fd = openat(storeFd, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, text);
    if (ok && unnamed) {
        // An unnamed file can be reached only through its open descriptor, so the link must be
        // made before close. AT_SYMLINK_FOLLOW makes linkat link the file itself and not the /proc
        // entry; an existing report of the same name makes it fail and is not replaced.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        ok = linkat(AT_FDCWD, self.c_str(), storeFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    // close stands first so that it runs even when ok is already false; the other way round, a
    // failed write would leak the descriptor.
    ok = close(fd) == 0 && ok;
    if (unnamed) return ok;
    if (ok) ok = renameat(storeFd, partial.c_str(), storeFd, name.c_str()) == 0;
    if (!ok) unlinkat(storeFd, partial.c_str(), 0);
    return ok;
}

// The name must be longer than the suffix: "a.txt" matches ".txt", but a file called just ".txt"
// does not.
bool EndsWith(const std::string& name, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return name.size() > n && name.compare(name.size() - n, n, suffix) == 0;
}

// Removes the SCANID.part files that a service which died while writing
// left in its store, and counts the reports an earlier run kept there: they
// take their share of the store's bounds.
void ReadStore(int storeFd, size_t& reports, size_t& bytes) {
    reports = bytes = 0;
    // closedir closes the descriptor it was given, so the listing works on a duplicate and storeFd
    // stays open for the service.
    const int listFd = dup(storeFd);
    if (listFd < 0) return;
    DIR* dir = fdopendir(listFd);
    if (!dir) {
        close(listFd);
        return;
    }
    // The names are gathered before anything is removed, so the directory does not change while
    // readdir walks through it.
    std::vector<std::string> entries;
    while (const dirent* e = readdir(dir)) entries.emplace_back(e->d_name);
    closedir(dir);
    for (const auto& entry : entries) {
        struct stat st {};
        // Links are not followed, and whatever is not a regular file is neither counted nor
        // removed.
        if (fstatat(storeFd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (EndsWith(entry, ".part")) {
            unlinkat(storeFd, entry.c_str(), 0);
        } else if (EndsWith(entry, ".txt")) {
            ++reports;
            // Files hold the decrypted text, so their size is the same measure that HandleUpload
            // passes to TakeRoom.
            bytes += static_cast<size_t>(st.st_size);
        }
    }
}

}  // namespace

int DecryptReport(const std::string& body, const std::string& key, std::string& text) {
    text.clear();
    // The cipher works on blocks of 16 bytes, so another length cannot be a whole report. The
    // upper bound also comes before the length is cast to int for OpenSSL.
    if (body.empty() || body.size() > kMaxBodyBytes || body.size() % 16 != 0) return kUploadBadSize;
    // AES-128 reads 16 bytes from the key pointer whatever the string's length, so a shorter key
    // must not get as far as the cipher.
    if (key.size() != 16) return kUploadBadRequest;

    std::string plain(body.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return kUploadBadRequest;
    int n1 = 0;
    int n2 = 0;
    // OpenSSL's own padding is turned off because the reports are padded with zero bytes, which
    // the checks below verify. ECB takes no initialisation vector, hence the null pointer.
    const bool ok =
        EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &n1,
                          reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size())) == 1 &&
        EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok || static_cast<size_t>(n1 + n2) != body.size()) return kUploadBadRequest;

    // The text ends at the first zero byte, and only zeros may follow it. Text that is empty or
    // has no zero after it is refused.
    const size_t end = plain.find('\0');
    if (end == std::string::npos || end == 0) return kUploadBadPadding;
    if (plain.find_first_not_of('\0', end) != std::string::npos) return kUploadBadPadding;
    // Padding is 1 to 16 zeros, never more. A text of 20 bytes gives (20 + 16) & ~15 = 32, so the
    // body must be 32 bytes; a text of exactly 16 also needs 32, with a whole block of zeros.
    if (((end + 16) & ~static_cast<size_t>(15)) != body.size()) return kUploadBadPadding;
    text = plain.substr(0, end);
    return kUploadOk;
}

// Values are not escaped, so a separator ends a value only if the text stops there or another
// KEY-equal- follows. In "cpu-equal-A-amp-B-amp-" the first "-amp-" is followed by "B-amp-", which
// starts no pair, so the value is "A-amp-B". On false, fields may hold the pairs read so far.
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
            // Each pair, the last one included, must be closed by a separator, so text cut off
            // inside a value is refused.
            if (sep == std::string::npos) return false;
            const size_t next = sep + sepLen;
            size_t ignored = 0;
            if (next == text.size() || StartsPair(text, next, ignored)) {
                valueEnd = sep;
                break;
            }
            // Moves on by one character, not by a whole separator, because two can share a hyphen:
            // in "x-amp-amp-k-equal-" the second "-amp-" starts at the last hyphen of the first,
            // and the value is "x-amp".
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
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would be
        // negative and be taken for control bytes. Line breaks are replaced too; only the tab is
        // kept.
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
    // Keys and values come from the upload, so both are escaped before they enter the page.
    for (const auto& [key, value] : fields) {
        page += "<tr><td>" + HtmlEscape(key) + "</td><td>" + HtmlEscape(value) + "</td></tr>\n";
    }
    page += "</table>\n</body></html>\n";
    return page;
}

struct UploadService::Impl {
    ServiceOptions options;
    std::unique_ptr<HttpServer> server;
    std::thread thread;
    int storeFd = -1;  // the store directory, opened once it passed its checks
    std::mutex lock;
    size_t reports = 0;  // what the store holds, or is being written
    size_t bytes = 0;
    std::chrono::steady_clock::time_point nextRejectionLine;
    size_t unsaidRejections = 0;
    // Atomic because workers and the refusal callback raise it without taking the lock.
    std::atomic<int> rejected{0};

    HttpResponse Route(UploadService& service, const HttpRequest& req);
    // Room for a report of `size` bytes, taken before it is written, so that
    // uploads on several workers at once never pass the bounds together.
    bool TakeRoom(size_t size);
    void GiveRoomBack(size_t size);
    void SayRejected(size_t size, int status);
};

bool UploadService::Impl::TakeRoom(size_t size) {
    std::lock_guard<std::mutex> guard(lock);
    // An earlier run may have left more than the bound allows, so bytes is compared first;
    // otherwise the unsigned subtraction would wrap to a huge amount of room. With a bound of 100
    // and 90 in use, a report of 10 fits and one of 11 does not.
    if (reports >= options.maxReports || bytes > options.maxStoreBytes || size > options.maxStoreBytes - bytes)
        return false;
    ++reports;
    bytes += size;
    return true;
}

// Must follow a successful TakeRoom, once and with the same size, or the unsigned counters drift
// or wrap below zero.
void UploadService::Impl::GiveRoomBack(size_t size) {
    std::lock_guard<std::mutex> guard(lock);
    --reports;
    bytes -= size;
}

// A flood of bad uploads must not flood the log: one line a second at most,
// which counts the rejections left unsaid since the one before.
void UploadService::Impl::SayRejected(size_t size, int status) {
    std::lock_guard<std::mutex> guard(lock);
    const auto now = std::chrono::steady_clock::now();
    // With rejections at 0, 0.2, 0.5 and 1.1 seconds, the first is printed, the next two are only
    // counted, and the last is printed with "2 more". Counted ones wait for a later rejection; no
    // timer prints them.
    if (now < nextRejectionLine) {
        ++unsaidRejections;
        return;
    }
    nextRejectionLine = now + std::chrono::seconds(1);
    if (unsaidRejections == 0) {
        std::fprintf(stderr, "kelo-upload-service: rejected an upload of %zu bytes: %s\n", size, ReasonFor(status));
    } else {
        std::fprintf(stderr,
                     "kelo-upload-service: rejected an upload of %zu bytes: %s (and %zu more since the last such "
                     "line)\n",
                     size, ReasonFor(status), unsaidRejections);
    }
    unsaidRejections = 0;
}

HttpResponse UploadService::Impl::Route(UploadService& service, const HttpRequest& req) {
    HttpResponse res;
    // The reporter posts to this object; the doubled slash is part of it.
    if (req.path == "/zarvo//reportergen.php" && req.method == "POST") {
        // A rejected upload still leaves with HTTP status 200; its outcome stands only in the
        // body.
        res.body = service.HandleUpload(req.body).answer;
        return res;
    }
    if (req.path == "/results" && req.method == "GET") {
        const std::string id = QueryParameter(req.query, "scanid");
        // The id is checked after percent-decoding, so an encoded slash is caught as well.
        const std::optional<std::string> text = IsPlainScanId(id) ? service.StoredText(id) : std::nullopt;
        std::vector<ReportField> fields;
        res.contentType = "text/html; charset=utf-8";
        if (!text || !ParseReport(*text, fields)) {
            res.status = 404;
            res.body = "<!DOCTYPE html>\n<html><body><p>No report with this scan id.</p></body></html>\n";
            return res;
        }
        res.body = RenderResultsPage(id, fields);
        return res;
    }
    ++rejected;
    // A known path with the wrong method gets 405, an unknown path 404.
    res.status = req.path == "/zarvo//reportergen.php" || req.path == "/results" ? 405 : 404;
    res.body = RejectLine(kUploadBadRequest);
    return res;
}

UploadService::UploadService(ServiceOptions options) : m_impl(std::make_unique<Impl>()) {
    m_impl->options = std::move(options);
    HttpLimits limits = m_impl->options.limits;
    // The front end may be set stricter than DecryptReport but not looser, so a body that is too
    // long is refused from its declared length. Both callbacks hold this, so the service must stay
    // at its address while the server lives.
    limits.maxBodyBytes = std::min(limits.maxBodyBytes, kMaxBodyBytes);
    m_impl->server = std::make_unique<HttpServer>(
        limits, [this](const HttpRequest& req) { return m_impl->Route(*this, req); },
        [this](HttpResponse& res) {
            ++m_impl->rejected;
            // 413 maps to the status DecryptReport gives for an oversized body, so the reporter
            // sees the same answer whichever of the two refuses it.
            res.body = RejectLine(res.status == 413 ? kUploadBadSize : kUploadBadRequest);
        });
}

// Stop joins only a thread made by Start. A caller that runs Serve itself must let it return
// before the service is destroyed, since requests use the descriptor closed here.
UploadService::~UploadService() {
    Stop();
    if (m_impl->storeFd >= 0) close(m_impl->storeFd);
}

bool UploadService::Bind(std::string& error) {
    Impl& d = *m_impl;
    if (d.options.key.size() != 16) {
        error = "the key must be 16 decimal digits";
        return false;
    }
    if (d.options.storeDir.empty()) {
        error = "no store directory";
        return false;
    }
    // The store is opened and counted before the server listens, so the first upload finds both
    // ready. A second Bind, say after a port was taken, keeps the open store and does not count it
    // again.
    if (d.storeFd < 0) {
        d.storeFd = OpenStore(d.options.storeDir, error);
        if (d.storeFd < 0) return false;
        std::lock_guard<std::mutex> guard(d.lock);
        ReadStore(d.storeFd, d.reports, d.bytes);
    }
    return d.server->Bind(d.options.listenHost, d.options.port, error);
}

int UploadService::Port() const { return m_impl->server->Port(); }

std::string UploadService::ResultsAddress() const {
    std::string host = m_impl->options.listenHost;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(Port()) + "/results";
}

void UploadService::Serve() { m_impl->server->Serve(); }

// Bind runs on the caller's thread, so its failure comes back as the result and no thread is
// started.
bool UploadService::Start(std::string& error) {
    if (!Bind(error)) return false;
    m_impl->thread = std::thread([this] { Serve(); });
    return true;
}

// May be called again, as the destructor does, because a joined thread is no longer joinable. It
// must not be called from the thread Start made, which would then join itself.
void UploadService::Stop() {
    if (!m_impl) return;
    m_impl->server->Stop();
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

UploadOutcome UploadService::HandleUpload(const std::string& body) {
    Impl& d = *m_impl;
    UploadOutcome outcome;
    std::string text;
    std::vector<ReportField> fields;
    outcome.status = DecryptReport(body, d.options.key, text);
    if (outcome.status == kUploadOk && !ParseReport(text, fields)) outcome.status = kUploadBadReport;
    // Room is taken last, after the report has proved readable, so a bad upload never holds a
    // share of the bounds. From here on, either the report is stored or the room is given back.
    if (outcome.status == kUploadOk && !d.TakeRoom(text.size())) outcome.status = kUploadStoreFull;
    if (outcome.status == kUploadOk) {
        const std::string id = NewScanId();
        if (!id.empty() && WriteReport(d.storeFd, id, text)) {
            outcome.scanId = id;
            outcome.answer = "0 " + ResultsAddress() + " " + id;
            std::fprintf(stderr, "kelo-upload-service: stored report %s (%zu fields)\n", id.c_str(), fields.size());
            return outcome;
        }
        d.GiveRoomBack(text.size());
        outcome.status = kUploadStoreFailed;
    }
    ++d.rejected;
    // A full store, for example, answers "6 error store-full".
    outcome.answer = RejectLine(outcome.status);
    d.SayRejected(body.size(), outcome.status);
    return outcome;
}

std::optional<std::string> UploadService::StoredText(const std::string& scanId) const {
    if (!IsPlainScanId(scanId) || m_impl->storeFd < 0) return std::nullopt;
    const int fd = openat(m_impl->storeFd, (scanId + ".txt").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t n;
    // The size test stops the reading of an oversized file soon after it passes kMaxBodyBytes. n
    // keeps the last result, so a read error gives no text at all instead of a part.
    while ((n = read(fd, buffer, sizeof(buffer))) > 0 && text.size() <= kMaxBodyBytes) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (n < 0) return std::nullopt;
    return text;
}

int UploadService::RejectedCount() const { return m_impl->rejected.load(); }

}  // namespace kelo::upload
