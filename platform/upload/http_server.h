// The stand-in service's HTTP/1.1 front end. One thread owns every
// connection and reads each request whole, within its time bounds, before a
// worker sees it; workers only turn complete requests into answers, which
// the same thread then writes. So a client that connects and sends nothing,
// or sends a byte at a time, holds one descriptor until its time-out and
// never a worker; when every place is taken, the one that has waited
// longest for its request is closed to make room for a new client. Every
// answer closes its connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace kelo::upload {

struct HttpRequest {
    std::string method;
    std::string path;   // the target before '?', as sent
    std::string query;  // the target after '?'
    std::string body;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain";
    std::string body;
};

// The bounds that keep slow, idle or hostile clients from holding the
// service.
struct HttpLimits {
    size_t maxHeaderBytes = 8192;   // request line and headers
    size_t maxBodyBytes = 8192;     // a longer declared Content-Length is refused from the headers
    std::chrono::milliseconds headerTime{5000};    // accept to the end of the headers
    std::chrono::milliseconds requestTime{10000};  // accept to the end of the body
    std::chrono::milliseconds writeTime{10000};    // to send an answer
    size_t maxConnections = 4096;  // beyond these, a new one takes the oldest idle one's place
    int backlog = 4096;
    int workers = 8;
};

// What the headers of a request say, or the status it is refused with.
struct HttpHead {
    int refusal = 0;  // 0, or the status of the refusal (400, 411, 413)
    HttpRequest request;  // method, path and query; the body follows the head
    size_t bodyLength = 0;
    bool expectContinue = false;
};

// Reads the request line and headers: `text` runs up to and including the
// CRLF of the last header line (the blank line excluded). A declared body
// above maxBody is refused with 413.
HttpHead ParseRequestHead(const std::string& text, size_t maxBody);

// The value of one parameter of a query ("a=1&b=2"), percent-decoded; empty
// when absent.
std::string QueryParameter(const std::string& query, const std::string& name);

class HttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    // Fills in the body of an answer the front end gives itself (400, 411,
    // 413, 431) before any handler runs.
    using RefusalBody = std::function<void(HttpResponse&)>;

    HttpServer(HttpLimits limits, Handler handler, RefusalBody refusal);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Listens on a loopback address; port 0 picks a free one. False with a
    // reason when it cannot.
    bool Bind(const std::string& host, int port, std::string& error);
    int Port() const;

    // Serves until Stop. A Stop before Serve makes Serve return at once.
    void Serve();
    // From any thread, also while Serve runs.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kelo::upload
