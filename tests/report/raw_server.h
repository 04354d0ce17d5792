// A one-purpose HTTP peer on an ephemeral loopback port, for the answers the
// stand-in service never gives: a canned answer, silence, or a closed
// connection. It records each request it reads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"

class RawServer {
public:
    // Answer: a 200 response with the text as its body; Raw: the text is the
    // whole response; Stall: nothing is sent; Close: the connection is closed.
    enum class Mode { Answer, Raw, Stall, Close };

    // Thread: it serves on a thread of this process. Process: in a child
    // forked at once, so that this process keeps one thread and may fork
    // children that run code; the requests come back through a file they
    // share.
    enum class In { Thread, Process };

    RawServer(Mode mode, std::string answer = "", In in = In::Thread)
        : m_mode(mode), m_answer(std::move(answer)), m_in(in) {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(m_listen, 8);
        socklen_t len = sizeof(addr);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        if (m_in == In::Thread) {
            m_thread = std::thread([this] { Run(); });
            return;
        }
        m_record = memfd_create("kelo-raw-server", MFD_CLOEXEC);
        m_child = testsupport::Child::ForkBody([this] {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            Run();
            return 0;
        });
    }

    ~RawServer() {
        if (m_in == In::Thread) {
            m_stop = true;
            m_thread.join();
        } else {
            m_child.Kill();
            if (m_record >= 0) close(m_record);
        }
        close(m_listen);
    }

    // Why a server in a process of its own does not serve; empty when it does.
    std::string Error() const { return m_in == In::Process && !m_child.Started() ? m_child.Error() : ""; }

    int Port() const { return m_port; }

    std::vector<std::string> Requests() {
        if (m_in == In::Process) return Recorded();
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }

    // The body of the first request (after the blank line).
    std::string FirstBody() {
        const auto requests = Requests();
        if (requests.empty()) return "";
        const size_t split = requests[0].find("\r\n\r\n");
        return split == std::string::npos ? "" : requests[0].substr(split + 4);
    }

private:
    // The server child's record: each request as its length (32 bits) and
    // its bytes, the last one perhaps still being written.
    std::vector<std::string> Recorded() const {
        std::vector<std::string> out;
        std::string all;
        char buffer[65536];
        for (off_t at = 0;;) {
            const ssize_t n = pread(m_record, buffer, sizeof buffer, at);
            if (n <= 0) break;
            all.append(buffer, static_cast<size_t>(n));
            at += n;
        }
        for (size_t at = 0; all.size() - at >= sizeof(uint32_t);) {
            uint32_t n;
            std::memcpy(&n, all.data() + at, sizeof n);
            if (all.size() - at - sizeof n < n) break;
            out.push_back(all.substr(at + sizeof n, n));
            at += sizeof n + n;
        }
        return out;
    }

    void Record(const std::string& request) {
        if (m_in == In::Thread) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_requests.push_back(request);
            return;
        }
        const uint32_t n = static_cast<uint32_t>(request.size());
        std::string bytes(reinterpret_cast<const char*>(&n), sizeof n);
        bytes += request;
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t w = write(m_record, bytes.data() + done, bytes.size() - done);
            if (w <= 0) return;
            done += static_cast<size_t>(w);
        }
    }

    bool WaitReadable(int fd) {
        while (!m_stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }

    std::string ReadRequest(int fd) {
        std::string data;
        char buffer[4096];
        size_t expected = std::string::npos;
        while (WaitReadable(fd)) {
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            data.append(buffer, static_cast<size_t>(n));
            const size_t split = data.find("\r\n\r\n");
            if (split != std::string::npos && expected == std::string::npos) {
                size_t length = 0;
                const size_t at = data.find("Content-Length:");
                if (at != std::string::npos && at < split) length = std::strtoul(data.c_str() + at + 15, nullptr, 10);
                expected = split + 4 + length;
            }
            if (expected != std::string::npos && data.size() >= expected) break;
        }
        return data;
    }

    void Run() {
        while (WaitReadable(m_listen)) {
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            Record(ReadRequest(fd));
            if (m_mode == Mode::Answer) {
                const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                                             std::to_string(m_answer.size()) + "\r\nConnection: close\r\n\r\n" +
                                             m_answer;
                ssize_t ignored = send(fd, response.data(), response.size(), MSG_NOSIGNAL);
                (void)ignored;
            } else if (m_mode == Mode::Raw) {
                ssize_t ignored = send(fd, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
                (void)ignored;
            } else if (m_mode == Mode::Stall) {
                while (!m_stop) {
                    pollfd p{fd, POLLIN, 0};
                    if (poll(&p, 1, 20) > 0) {
                        char c;
                        if (recv(fd, &c, 1, 0) <= 0) break;  // the client gave up
                    }
                }
            }
            close(fd);
        }
    }

    Mode m_mode;
    std::string m_answer;
    In m_in;
    int m_record = -1;
    testsupport::Child m_child;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};
