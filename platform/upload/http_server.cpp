#include "platform/upload/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kelo::upload {

namespace {

using Clock = std::chrono::steady_clock;

// After an answer the connection is shut for writing and what the client
// still sends is read and dropped for this long: closing at once with
// unread bytes would reset the connection and could destroy the answer
// before the client has read it.
constexpr std::chrono::milliseconds kLingerTime{1000};

// New connections taken per turn of the loop: the connections taken in one
// turn are read in the next before more are taken, so a burst of new ones
// cannot push out one whose request is already there.
constexpr int kAcceptsPerTurn = 256;

const char* ReasonPhrase(int status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    default: return "Error";
    }
}

std::string Serialize(const HttpResponse& r) {
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + ReasonPhrase(r.status) + "\r\n";
    out += "Content-Type: " + r.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += r.body;
    return out;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
}

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i] == '+' ? ' ' : s[i]);
        }
    }
    return out;
}

}  // namespace

HttpHead ParseRequestHead(const std::string& text, size_t maxBody) {
    HttpHead head;
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) break;
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    if (lines.empty()) {
        head.refusal = 400;
        return head;
    }
    // Request line: METHOD SP TARGET SP HTTP/1.x
    const std::string& line = lines[0];
    const size_t s1 = line.find(' ');
    const size_t s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
    if (s1 == std::string::npos || s2 == std::string::npos || line.find(' ', s2 + 1) != std::string::npos ||
        s1 == 0 ||
        (line.compare(s2 + 1, std::string::npos, "HTTP/1.1") != 0 &&
         line.compare(s2 + 1, std::string::npos, "HTTP/1.0") != 0)) {
        head.refusal = 400;
        return head;
    }
    head.request.method = line.substr(0, s1);
    const std::string target = line.substr(s1 + 1, s2 - s1 - 1);
    if (target.empty() || target.front() != '/') {
        head.refusal = 400;
        return head;
    }
    const size_t q = target.find('?');
    head.request.path = target.substr(0, q);
    if (q != std::string::npos) head.request.query = target.substr(q + 1);

    bool haveLength = false;
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t colon = lines[i].find(':');
        if (colon == std::string::npos || colon == 0) {
            head.refusal = 400;
            return head;
        }
        const std::string name = Lower(lines[i].substr(0, colon));
        const std::string value = Trim(lines[i].substr(colon + 1));
        if (name == "content-length") {
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
                head.refusal = 400;
                return head;
            }
            // Judged from its digits alone: a length of any size is
            // refused without waiting for a byte of its body.
            const std::string digits = value.substr(std::min(value.find_first_not_of('0'), value.size() - 1));
            const size_t length = digits.size() > 12 ? maxBody + 1 : std::stoull(digits);
            if (haveLength && length != head.bodyLength) {
                head.refusal = 400;
                return head;
            }
            haveLength = true;
            head.bodyLength = length;
        } else if (name == "transfer-encoding") {
            // The reporter sends a length; a body of unknown length is not taken.
            head.refusal = 411;
            return head;
        } else if (name == "expect") {
            if (Lower(value) != "100-continue") {
                head.refusal = 400;
                return head;
            }
            head.expectContinue = true;
        }
    }
    if (head.bodyLength > maxBody) head.refusal = 413;
    return head;
}

namespace {

enum class State { Reading, Working, Writing, Draining };

struct Connection {
    State state = State::Reading;
    uint64_t serial = 0;  // the order of accepting
    std::string in;
    size_t headEnd = std::string::npos;  // offset of the body once the headers are whole
    HttpHead head;
    std::string out;
    size_t written = 0;
    Clock::time_point headerDeadline;
    Clock::time_point deadline;
};

struct Job {
    int fd;
    HttpRequest request;
};

struct Done {
    int fd;
    HttpResponse response;
};

bool IsLoopback(const sockaddr* a) {
    if (a->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a);
        return (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    if (a->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
        return IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
    }
    return false;
}

}  // namespace

std::string QueryParameter(const std::string& query, const std::string& name) {
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t end = query.find('&', pos);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(pos, end - pos);
        const size_t eq = pair.find('=');
        if (PercentDecode(pair.substr(0, eq)) == name) {
            return eq == std::string::npos ? "" : PercentDecode(pair.substr(eq + 1));
        }
        pos = end + 1;
    }
    return "";
}

struct HttpServer::Impl {
    HttpLimits limits;
    Handler handler;
    RefusalBody refusal;
    int listenFd = -1;
    int wakeFd = -1;
    int port = 0;
    std::atomic<bool> stopping{false};

    std::mutex lock;
    std::condition_variable jobReady;
    std::deque<Job> jobs;
    std::deque<Done> done;

    std::map<int, Connection> connections;
    // The connections still reading their request, oldest first: when every
    // place is taken, the oldest of them makes room for a new client.
    std::map<uint64_t, int> reading;
    uint64_t nextSerial = 0;
    Clock::time_point acceptPausedUntil;

    void Wake() const {
        const uint64_t one = 1;
        ssize_t ignored = write(wakeFd, &one, sizeof(one));
        (void)ignored;
    }

    void Work() {
        while (true) {
            Job job;
            {
                std::unique_lock<std::mutex> guard(lock);
                jobReady.wait(guard, [this] { return stopping || !jobs.empty(); });
                if (stopping) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            HttpResponse response;
            try {
                response = handler(job.request);
            } catch (...) {
                response.status = 500;
                response.body.clear();
                refusal(response);
            }
            {
                std::lock_guard<std::mutex> guard(lock);
                done.push_back({job.fd, std::move(response)});
            }
            Wake();
        }
    }

    void Close(int fd) {
        auto it = connections.find(fd);
        if (it != connections.end()) {
            reading.erase(it->second.serial);
            connections.erase(it);
        }
        close(fd);
    }

    // Closes the connection that has waited longest for its request. False
    // when none is waiting.
    bool EvictOldest() {
        if (reading.empty()) return false;
        Close(reading.begin()->second);
        return true;
    }

    bool ConnectionWaiting() const {
        pollfd p{listenFd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

    void Answer(int fd, Connection& c, const HttpResponse& response) {
        reading.erase(c.serial);
        c.out = Serialize(response);
        c.written = 0;
        c.state = State::Writing;
        c.deadline = Clock::now() + limits.writeTime;
        Write(fd, c);
    }

    void Refuse(int fd, Connection& c, int status) {
        HttpResponse r;
        r.status = status;
        refusal(r);
        Answer(fd, c, r);
    }

    // Returns false when the connection was closed.
    bool Write(int fd, Connection& c) {
        while (c.written < c.out.size()) {
            const ssize_t n = send(fd, c.out.data() + c.written, c.out.size() - c.written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.written += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (n < 0 && errno == EINTR) continue;
            Close(fd);
            return false;
        }
        shutdown(fd, SHUT_WR);
        c.state = State::Draining;
        c.in.clear();
        c.deadline = Clock::now() + kLingerTime;
        return true;
    }

    void Read(int fd, Connection& c) {
        char buffer[16384];
        // A bounded number of reads per turn, so one fast sender cannot keep
        // the thread from the other connections.
        for (int turn = 0; turn < 8; ++turn) {
            const ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n == 0) {
                Close(fd);  // the client gave up (or, draining, has read its answer)
                return;
            }
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) Close(fd);
                return;
            }
            if (c.state == State::Draining) continue;
            c.in.append(buffer, static_cast<size_t>(n));
            if (!Progress(fd, c)) return;
            if (c.state != State::Reading) return;
        }
    }

    // Takes what has arrived so far further. False when the connection was
    // closed.
    bool Progress(int fd, Connection& c) {
        if (c.headEnd == std::string::npos) {
            const size_t end = c.in.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (c.in.size() > limits.maxHeaderBytes) Refuse(fd, c, 431);
                return connections.count(fd) != 0;
            }
            if (end + 4 > limits.maxHeaderBytes) {
                Refuse(fd, c, 431);
                return connections.count(fd) != 0;
            }
            c.headEnd = end + 4;
            c.head = ParseRequestHead(c.in.substr(0, end + 2), limits.maxBodyBytes);
            if (c.head.refusal != 0) {
                Refuse(fd, c, c.head.refusal);
                return connections.count(fd) != 0;
            }
            if (c.head.expectContinue && c.in.size() - c.headEnd < c.head.bodyLength) {
                static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
                if (send(fd, kContinue, sizeof(kContinue) - 1, MSG_NOSIGNAL | MSG_DONTWAIT) !=
                    static_cast<ssize_t>(sizeof(kContinue) - 1)) {
                    Close(fd);
                    return false;
                }
            }
        }
        if (c.in.size() - c.headEnd < c.head.bodyLength) return true;
        c.head.request.body = c.in.substr(c.headEnd, c.head.bodyLength);
        c.in.clear();
        c.state = State::Working;
        reading.erase(c.serial);
        {
            std::lock_guard<std::mutex> guard(lock);
            jobs.push_back({fd, std::move(c.head.request)});
        }
        jobReady.notify_one();
        return true;
    }

    // Takes new connections. Idle clients cannot keep another one out:
    // when every place (or every descriptor) is taken, the connection that
    // has waited longest for its request is closed to make room.
    void Accept() {
        for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
            if (connections.size() >= limits.maxConnections && !(ConnectionWaiting() && EvictOldest())) return;
            int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0 && (errno == EMFILE || errno == ENFILE) && EvictOldest())
                fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors with none to free: the waiting
                // connection stays in the backlog until some of ours close;
                // do not spin on it.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    acceptPausedUntil = Clock::now() + std::chrono::milliseconds(100);
                }
                return;
            }
            Connection c;
            const auto now = Clock::now();
            c.serial = nextSerial++;
            c.headerDeadline = now + limits.headerTime;
            c.deadline = now + limits.requestTime;
            reading.emplace(c.serial, fd);
            connections.emplace(fd, std::move(c));
        }
    }

    void TakeAnswers() {
        uint64_t count = 0;
        ssize_t ignored = read(wakeFd, &count, sizeof(count));
        (void)ignored;
        std::deque<Done> ready;
        {
            std::lock_guard<std::mutex> guard(lock);
            ready.swap(done);
        }
        for (auto& d : ready) {
            auto it = connections.find(d.fd);
            if (it != connections.end()) Answer(d.fd, it->second, d.response);
        }
    }

    // Closes every connection past its time; answers the time to the next
    // deadline in milliseconds.
    int Expire() {
        const auto now = Clock::now();
        auto next = now + std::chrono::seconds(1);
        if (acceptPausedUntil > now) next = std::min(next, acceptPausedUntil);
        std::vector<int> expired;
        for (auto& [fd, c] : connections) {
            if (c.state == State::Working) continue;
            auto due = c.deadline;
            if (c.state == State::Reading && c.headEnd == std::string::npos) due = std::min(due, c.headerDeadline);
            if (due <= now) expired.push_back(fd);
            else next = std::min(next, due);
        }
        for (int fd : expired) Close(fd);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
        return static_cast<int>(std::max<long long>(wait, 1));
    }

    void Loop() {
        std::vector<pollfd> fds;
        while (!stopping) {
            const int timeout = Expire();
            fds.clear();
            fds.push_back({wakeFd, POLLIN, 0});
            const bool accepting =
                (connections.size() < limits.maxConnections || !reading.empty()) && Clock::now() >= acceptPausedUntil;
            fds.push_back({listenFd, static_cast<short>(accepting ? POLLIN : 0), 0});
            for (const auto& [fd, c] : connections) {
                short events = 0;
                if (c.state == State::Reading || c.state == State::Draining) events = POLLIN;
                else if (c.state == State::Writing) events = POLLOUT;
                if (events != 0) fds.push_back({fd, events, 0});
            }
            const int n = poll(fds.data(), fds.size(), timeout);
            if (n < 0 && errno != EINTR) break;
            if (n <= 0) continue;
            if (fds[0].revents != 0) TakeAnswers();
            // What the connections sent is read before new ones are taken
            // (and may push out the oldest waiting ones).
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                auto it = connections.find(fds[i].fd);
                if (it == connections.end()) continue;
                Connection& c = it->second;
                if (c.state == State::Writing) {
                    if ((fds[i].revents & (POLLERR | POLLHUP)) != 0 && (fds[i].revents & POLLOUT) == 0) Close(fds[i].fd);
                    else Write(fds[i].fd, c);
                } else if (c.state == State::Reading || c.state == State::Draining) {
                    Read(fds[i].fd, c);
                }
            }
            if (fds[1].revents != 0) Accept();
        }
    }
};

HttpServer::HttpServer(HttpLimits limits, Handler handler, RefusalBody refusal) : m_impl(std::make_unique<Impl>()) {
    m_impl->limits = limits;
    m_impl->handler = std::move(handler);
    m_impl->refusal = std::move(refusal);
    m_impl->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HttpServer::~HttpServer() {
    Stop();
    if (m_impl->listenFd >= 0) close(m_impl->listenFd);
    if (m_impl->wakeFd >= 0) close(m_impl->wakeFd);
}

bool HttpServer::Bind(const std::string& host, int port, std::string& error) {
    Impl& d = *m_impl;
    if (d.wakeFd < 0) {
        error = std::string("cannot create an event descriptor: ") + std::strerror(errno);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        error = "cannot resolve the listen address " + host;
        return false;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    const std::string where = host + ":" + service;
    // The service keeps reports with serial numbers and takes uploads from
    // anyone who can reach it: it is a stand-in for this machine only.
    if (!IsLoopback(found->ai_addr)) {
        error = "the listen address " + host + " is not a loopback address; the service listens on loopback only";
        return false;
    }
    const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = "cannot listen on " + where + ": " + std::strerror(errno);
        return false;
    }
    // Only a quick rebind of our own port; never SO_REUSEPORT, which would
    // let a stale service with another key take some of the uploads.
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    if (bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, d.limits.backlog) != 0) {
        // Port 0 in use: every local port is taken (by connections or bound
        // sockets of any account), and no program of this PC can have one.
        const bool noPort = port == 0 && (errno == EADDRINUSE || errno == EADDRNOTAVAIL);
        error = "cannot listen on " + where + ": " + (noPort ? "no local port is free: " : "") + std::strerror(errno);
        close(fd);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof(bound);
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    d.port = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    d.listenFd = fd;
    return true;
}

int HttpServer::Port() const { return m_impl->port; }

void HttpServer::Serve() {
    Impl& d = *m_impl;
    if (d.listenFd < 0 || d.stopping) return;
    std::vector<std::thread> workers;
    for (int i = 0; i < std::max(1, d.limits.workers); ++i) workers.emplace_back([&d] { d.Work(); });
    d.Loop();
    {
        std::lock_guard<std::mutex> guard(d.lock);
        d.stopping = true;
    }
    d.jobReady.notify_all();
    for (auto& w : workers) w.join();
    for (auto& [fd, c] : d.connections) close(fd);
    d.connections.clear();
    d.reading.clear();
    d.jobs.clear();
    d.done.clear();
}

void HttpServer::Stop() {
    Impl& d = *m_impl;
    {
        std::lock_guard<std::mutex> guard(d.lock);
        d.stopping = true;
    }
    d.jobReady.notify_all();
    if (d.wakeFd >= 0) d.Wake();
}

}  // namespace kelo::upload
