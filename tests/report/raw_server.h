// A one-purpose HTTP peer on an ephemeral loopback port, for the answers the
// stand-in service never gives: a canned answer, silence, or a closed
// connection. It records each request it reads.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RawServer {
public:
    // Answer: a 200 response with the text as its body; Raw: the text is the
    // whole response; Stall: nothing is sent; Close: the connection is closed.
    enum class Mode { Answer, Raw, Stall, Close };

    RawServer(Mode mode, std::string answer = "") : m_mode(mode), m_answer(std::move(answer)) {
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
        m_thread = std::thread([this] { Run(); });
    }

    ~RawServer() {
        m_stop = true;
        m_thread.join();
        close(m_listen);
    }

    int Port() const { return m_port; }

    std::vector<std::string> Requests() {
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
            const std::string request = ReadRequest(fd);
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_requests.push_back(request);
            }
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
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};
