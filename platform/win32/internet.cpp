// Internet handles over libcurl. The session, the connection and the request
// are handle-table objects; the request carries out the whole HTTP exchange
// in HttpSendRequestA and keeps the answer for InternetReadFile.
#include "platform/win32/internet.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/machine/machine.h"
#include "platform/win32/errors.h"
#include "platform/win32/handles.h"
#include "platform/win32/modules.h"
#include "platform/win32/registry.h"

namespace win32 {
namespace {

// An answer beyond this is not kept: the callers read one short line, and a
// hostile peer must not make the process buffer without limit.
constexpr size_t kMaxAnswerBytes = 64 * 1024;

std::mutex g_timeoutLock;
InternetTimeouts g_timeouts;
std::atomic<int> g_openHandles{0};

class InternetObject : public KernelObject {
public:
    InternetObject() { ++g_openHandles; }
    ~InternetObject() override { --g_openHandles; }
};

class InternetSession : public InternetObject {
public:
    std::string agent;
    InternetTimeouts timeouts;
};

class InternetConnection : public InternetObject {
public:
    std::shared_ptr<InternetSession> session;
    std::string host;
    INTERNET_PORT port = 0;
};

class InternetRequest : public InternetObject {
public:
    std::shared_ptr<InternetConnection> connection;
    std::string verb;
    std::string object;
    DWORD flags = 0;
    bool sent = false;
    std::string answer;
    size_t readOffset = 0;
    bool answerCut = false;
};

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t CollectAnswer(char* data, size_t size, size_t count, void* user) {
    auto* request = static_cast<InternetRequest*>(user);
    const size_t n = size * count;
    const size_t room = kMaxAnswerBytes - std::min(kMaxAnswerBytes, request->answer.size());
    if (n > room) {
        request->answer.append(data, room);
        request->answerCut = true;
        return 0;  // ends the transfer; what fits is kept
    }
    request->answer.append(data, n);
    return n;
}

std::atomic<bool> g_cancelled{false};

// What the system said of the thread's last failed request.
struct ResponseInfo {
    DWORD error = 0;
    std::string text;
};
thread_local ResponseInfo t_response;

// The socket error and the words of a connect that failed with the system's
// `osError` (0: none was given) after `waitedMs`. A connect whose time ran
// out is said with its bound `connectMs` only when that bound ran out
// (`boundRanOut`): the kernel may give up first (a system with few SYN
// retries gives up after 3 or 7 s), and then it is said with the time
// waited.
ResponseInfo ConnectCause(long osError, bool boundRanOut, int64_t waitedMs, DWORD connectMs) {
    switch (osError) {
    case 0:
    case ETIMEDOUT:
        if (boundRanOut) return {WSAETIMEDOUT, "no connection within " + std::to_string(connectMs) + " ms"};
        if (osError == 0) return {WSAETIMEDOUT, "no connection after " + std::to_string(waitedMs) + " ms"};
        return {WSAETIMEDOUT,
                "the system gave up after " + std::to_string(waitedMs) + " ms: " + std::strerror(ETIMEDOUT)};
    case EADDRNOTAVAIL:
        // Every local port is taken (by connections or by bound sockets of
        // any account): no program of this PC can open one more.
        return {WSAEADDRNOTAVAIL, std::string("no local port is free to connect from: ") + std::strerror(EADDRNOTAVAIL)};
    case ECONNREFUSED: return {WSAECONNREFUSED, std::strerror(ECONNREFUSED)};
    case ENETUNREACH: return {WSAENETUNREACH, std::strerror(ENETUNREACH)};
    case EHOSTUNREACH: return {WSAEHOSTUNREACH, std::strerror(EHOSTUNREACH)};
    default: return {static_cast<DWORD>(osError), std::strerror(static_cast<int>(osError))};
    }
}

DWORD ErrorForCurl(CURLcode code) {
    switch (code) {
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_RECV_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_SEND_ERROR: return ERROR_INTERNET_CONNECTION_ABORTED;
    default: return ERROR_INTERNET_CONNECTION_ABORTED;
    }
}

// The receive bound: once the request has gone out whole, the answer's
// bytes must keep coming, and the bound without one ends the exchange. The
// low-speed check alone averages the rate over several seconds, so after a
// request body it would wait those out whatever the bound.
struct ReceiveWatch {
    CURL* curl;
    std::chrono::milliseconds bound;
    curl_off_t received = -1;
    std::chrono::steady_clock::time_point since;
    bool expired = false;
};

// curl asks about once a second, and at every transfer of bytes: a request
// of a job asked to end is given up at once, whatever it waits for.
int WatchReceive(void* user, curl_off_t, curl_off_t received, curl_off_t toSend, curl_off_t sent) {
    if (g_cancelled.load()) return 1;
    auto& w = *static_cast<ReceiveWatch*>(user);
    const auto now = std::chrono::steady_clock::now();
    curl_off_t transferring = 0;
    curl_easy_getinfo(w.curl, CURLINFO_PRETRANSFER_TIME_T, &transferring);
    if (transferring == 0 || sent < toSend || received != w.received) {
        w.received = received;
        w.since = now;
        return 0;
    }
    if (now - w.since < w.bound) return 0;
    w.expired = true;
    return 1;
}

std::string RequestUrl(const InternetRequest& request) {
    const InternetConnection& c = *request.connection;
    const bool secure = (request.flags & INTERNET_FLAG_SECURE) != 0;
    std::string host = c.host;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    INTERNET_PORT port = c.port;
    if (port == 0) port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    std::string url = secure ? "https://" : "http://";
    url += host + ":" + std::to_string(port);
    if (request.object.empty() || request.object.front() != '/') url += "/";
    url += request.object;
    return url;
}

// Splits the caller's header block ("Name:value" lines separated by CR LF).
curl_slist* HeaderList(const std::string& block, DWORD flags) {
    curl_slist* list = nullptr;
    size_t start = 0;
    while (start < block.size()) {
        size_t end = block.find_first_of("\r\n", start);
        if (end == std::string::npos) end = block.size();
        if (end > start) list = curl_slist_append(list, block.substr(start, end - start).c_str());
        start = end + 1;
    }
    // No "Expect: 100-continue" round trip: the body is small and the peer
    // may not answer the interim status.
    list = curl_slist_append(list, "Expect:");
    if (flags & (INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_RELOAD)) {
        list = curl_slist_append(list, "Pragma: no-cache");
        list = curl_slist_append(list, "Cache-Control: no-cache");
    }
    return list;
}

bool IsValidText(LPCSTR text) { return text != nullptr && text[0] != '\0'; }

}  // namespace

void SetInternetTimeouts(const InternetTimeouts& timeouts) {
    std::lock_guard<std::mutex> lock(g_timeoutLock);
    g_timeouts = timeouts;
}

InternetTimeouts GetInternetTimeouts() {
    std::lock_guard<std::mutex> lock(g_timeoutLock);
    return g_timeouts;
}

int OpenInternetHandleCount() { return g_openHandles.load(); }

void CancelInternetRequests() { g_cancelled = true; }

}  // namespace win32

using namespace win32;

HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR proxyBypass, DWORD flags) {
    if (accessType == INTERNET_OPEN_TYPE_PROXY && !IsValidText(proxy)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    InitCurlOnce();
    auto session = std::make_shared<InternetSession>();
    session->agent = agent != nullptr ? agent : "";
    session->timeouts = GetInternetTimeouts();
    if (const uint32_t receiveMs = machine::Current().internetReceiveTimeoutMs) session->timeouts.receiveMs = receiveMs;
    SetLastError(ERROR_SUCCESS);
    return NewHandle(session);
}

HINTERNET InternetConnectA(HINTERNET internet, LPCSTR serverName, INTERNET_PORT serverPort, LPCSTR userName,
                           LPCSTR password, DWORD service, DWORD flags, DWORD_PTR context) {
    auto session = LookupHandleAs<InternetSession>(internet);
    if (!session) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!IsValidText(serverName) || service != INTERNET_SERVICE_HTTP) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Like the system's call, this does not touch the network: the host is
    // resolved and reached when a request is sent.
    auto connection = std::make_shared<InternetConnection>();
    connection->session = session;
    connection->host = serverName;
    connection->port = serverPort;
    SetLastError(ERROR_SUCCESS);
    return NewHandle(connection);
}

HINTERNET HttpOpenRequestA(HINTERNET connect, LPCSTR verb, LPCSTR objectName, LPCSTR version, LPCSTR referrer,
                           LPCSTR* acceptTypes, DWORD flags, DWORD_PTR context) {
    auto connection = LookupHandleAs<InternetConnection>(connect);
    if (!connection) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto request = std::make_shared<InternetRequest>();
    request->connection = connection;
    request->verb = IsValidText(verb) ? verb : "GET";
    request->object = objectName != nullptr ? objectName : "";
    request->flags = flags;
    // The object goes into the request line: no blanks or control bytes.
    for (char c : request->object) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    SetLastError(ERROR_SUCCESS);
    return NewHandle(request);
}

BOOL HttpSendRequestA(HINTERNET handle, LPCSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength) {
    auto request = LookupHandleAs<InternetRequest>(handle);
    if (!request) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::string headerBlock;
    if (headers != nullptr) {
        headerBlock = headersLength == static_cast<DWORD>(-1) ? std::string(headers)
                                                               : std::string(headers, headersLength);
    }
    request->answer.clear();
    request->readOffset = 0;
    request->answerCut = false;
    request->sent = false;
    t_response = ResponseInfo{};
    if (g_cancelled.load()) {
        SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
        return FALSE;
    }

    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    const InternetTimeouts& t = request->connection->session->timeouts;
    const std::string url = RequestUrl(*request);
    curl_slist* list = HeaderList(headerBlock, request->flags);

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The loopback is never reached through a proxy.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, request->connection->session->agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.connectMs));
    // Send and receive each get their own bound; together with the connect
    // bound they cap the whole exchange, so a peer that trickles bytes
    // cannot hold the caller for longer either.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(t.connectMs) + t.sendMs + t.receiveMs);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(t.receiveMs / 1000)));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectAnswer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, request.get());
    ReceiveWatch watch{curl, std::chrono::milliseconds(t.receiveMs)};
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, WatchReceive);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (request->verb == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(optional != nullptr ? optionalLength : 0));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, optional != nullptr ? static_cast<const char*>(optional) : "");
    } else if (request->verb == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request->verb.c_str());
    }

    const auto started = std::chrono::steady_clock::now();
    const CURLcode code = curl_easy_perform(curl);
    const int64_t waitedUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    DWORD error = watch.expired ? ERROR_INTERNET_TIMEOUT : ErrorForCurl(code);
    if (code == CURLE_OPERATION_TIMEDOUT) {
        // A peer that drops the connection attempt: the time ran out before
        // any connection stood, so it is the connect that failed.
        curl_off_t connected = 0;
        if (curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK && connected == 0) {
            error = ERROR_INTERNET_CANNOT_CONNECT;
        }
    }
    if (error == ERROR_INTERNET_CANNOT_CONNECT) {
        long osError = 0;
        if (curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError) != CURLE_OK) osError = 0;
        // curl says its own bound's end and the kernel's end of the SYN
        // retries alike (a time-out, ETIMEDOUT): the time tells them apart.
        // Its timers have a millisecond's grain and may end up to one early.
        const bool boundRanOut = waitedUs + 1000 >= static_cast<int64_t>(t.connectMs) * 1000;
        t_response = ConnectCause(osError, boundRanOut, (waitedUs + 500) / 1000, t.connectMs);
    }
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);

    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && request->answerCut)) {
        request->answer.clear();
        SetLastError(error);
        return FALSE;
    }
    request->sent = true;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL InternetReadFile(HINTERNET handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead) {
    auto request = LookupHandleAs<InternetRequest>(handle);
    if (!request || bytesRead == nullptr || (buffer == nullptr && bytesToRead != 0)) {
        SetLastError(request ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *bytesRead = 0;
    if (!request->sent) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const size_t left = request->answer.size() - request->readOffset;
    const size_t n = std::min(left, static_cast<size_t>(bytesToRead));
    if (n > 0) std::memcpy(buffer, request->answer.data() + request->readOffset, n);
    request->readOffset += n;
    *bytesRead = static_cast<DWORD>(n);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL InternetCloseHandle(HINTERNET handle) {
    if (!LookupHandleAs<InternetObject>(handle) || !ReleaseHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL InternetGetLastResponseInfoA(LPDWORD error, LPSTR buffer, LPDWORD length) {
    if (error == nullptr || length == nullptr || (buffer == nullptr && *length != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string& text = t_response.text;
    *error = t_response.error;
    if (*length < text.size() + 1) {
        *length = static_cast<DWORD>(text.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    *length = static_cast<DWORD>(text.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace {

// A text value of an open key; false when it is absent or not a text.
bool TextValue(HKEY key, const char* name, std::string* text) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) return false;
    std::string value(size, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value.data()), &size) != ERROR_SUCCESS)
        return false;
    value.resize(std::min<size_t>(size, std::strlen(value.c_str())));
    *text = value;
    return true;
}

}  // namespace

HRESULT ObtainUserAgentString(DWORD, LPSTR userAgent, DWORD* size) {
    if (userAgent == nullptr || size == nullptr) return E_INVALIDARG;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\5.0\\User Agent",
                      0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return E_FAIL;
    std::string product, compatible, version, platform;
    if (!TextValue(key, "", &product) || product.empty()) product = "Mozilla/4.0";
    if (!TextValue(key, "Compatible", &compatible)) compatible = "compatible";
    std::string text = product + " (" + compatible;
    if (TextValue(key, "Version", &version)) text += "; " + version;
    if (TextValue(key, "Platform", &platform)) text += "; " + platform;
    text += ")";
    RegCloseKey(key);
    const DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (*size < needed) {
        *size = needed;
        return E_OUTOFMEMORY;
    }
    std::memcpy(userAgent, text.c_str(), needed);
    *size = needed;
    return S_OK;
}

void win32::exports::Internet(ExportTable& table) {
    //               module    name                   function                         since
    table.push_back({"wininet", "InternetOpenA", KELO_PROC(InternetOpenA), kAnyVersion});
    table.push_back({"wininet", "InternetConnectA", KELO_PROC(InternetConnectA), kAnyVersion});
    table.push_back({"wininet", "HttpOpenRequestA", KELO_PROC(HttpOpenRequestA), kAnyVersion});
    table.push_back({"wininet", "HttpSendRequestA", KELO_PROC(HttpSendRequestA), kAnyVersion});
    table.push_back({"wininet", "InternetReadFile", KELO_PROC(InternetReadFile), kAnyVersion});
    table.push_back({"wininet", "InternetCloseHandle", KELO_PROC(InternetCloseHandle), kAnyVersion});
    table.push_back({"wininet", "InternetGetLastResponseInfoA", KELO_PROC(InternetGetLastResponseInfoA), kAnyVersion});
    table.push_back({"urlmon", "ObtainUserAgentString", KELO_PROC(ObtainUserAgentString), kAnyVersion});
}
