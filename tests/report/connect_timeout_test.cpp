// A connect that no peer answers is said with the time it was waited:
// "no connection within N ms" (the time-out in the unit it is named in) when
// the time-out ran out, and the time the system waited when the kernel gave
// up first. The peer is a loopback listener whose queue is full, so the
// kernel drops the connect's SYN.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "platform/win32/internet.h"
#include "platform/win32/windows.h"
#include "tests/support/child_process.h"
#include "tests/support/kernel_namespace.h"
#include "tests/support/intruder.h"

namespace {

// A loopback listener that takes no connection more: the queue of a backlog
// of 0 takes one connection, never accepted, and a second one's SYN waits
// too; after them every SYN is dropped.
class FullListener {
public:
    FullListener() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 0) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        for (int i = 0; i < 2; ++i) {
            const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (s < 0) return;
            connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
            queued_.push_back(s);
        }
        port_ = ntohs(address.sin_port);
    }
    ~FullListener() {
        for (int s : queued_) close(s);
        if (listener_ >= 0) close(listener_);
    }
    // 0 when it could not be made.
    uint16_t Port() const { return port_; }

private:
    int listener_ = -1;
    std::vector<int> queued_;
    uint16_t port_ = 0;
};

// What the layer said of a POST to `port` on the loopback under the connect
// time-out `connectMs`: its error, its line, and the time the send took by
// the test's own clock.
struct Sent {
    DWORD error = 0;
    std::string line;
    long long tookMs = 0;
};

Sent SendTo(uint16_t port, DWORD connectMs) {
    win32::InternetTimeouts t;
    t.connectMs = connectMs;
    win32::SetInternetTimeouts(t);
    HINTERNET net = InternetOpenA("KELO", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET con = InternetConnectA(net, "127.0.0.1", port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 1);
    HINTERNET req = HttpOpenRequestA(con, "POST", "zarvo//reportergen.php", nullptr, nullptr, nullptr, 0, 1);
    Sent sent;
    char body[16] = {};
    const auto start = std::chrono::steady_clock::now();
    if (req != nullptr && !HttpSendRequestA(req, nullptr, 0, body, sizeof body)) sent.error = GetLastError();
    sent.tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    DWORD socketError = 0;
    char text[256] = {};
    DWORD size = sizeof text;
    if (InternetGetLastResponseInfoA(&socketError, text, &size)) sent.line.assign(text, size);
    InternetCloseHandle(req);
    InternetCloseHandle(con);
    InternetCloseHandle(net);
    win32::SetInternetTimeouts(win32::InternetTimeouts{});
    return sent;
}

TEST(ConnectTimeout, IsSaidInTheMillisecondsItWasGiven) {
    FullListener peer;
    ASSERT_NE(peer.Port(), 0) << std::strerror(errno);
    const Sent sent = SendTo(peer.Port(), 300);
    EXPECT_EQ(sent.error, static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
    EXPECT_EQ(sent.line, "no connection within 300 ms");
}

// Inside a child of its own: a network name space whose loopback is up and
// whose kernel retries a connect's SYN once, so that it gives up after 3 s.
// False with errno when not.
bool PrivateNetworkOfOneSynRetry() { return testsupport::PrivateNetwork("ipv4/tcp_syn_retries", "1"); }

// The kernel gives up before the time-out (few SYN retries, as in many
// containers): the line says the time the system waited, below the
// time-out and no more than the send took, never the time-out itself.
TEST(ConnectTimeout, AConnectTheKernelGivesUpFirstIsSaidWithTheTimeWaited) {
    if (geteuid() != 0) GTEST_SKIP() << "the SYN retries are set in a network name space of root's";
    const DWORD bound = 30000;
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    testsupport::Child child = testsupport::Child::ForkBody([&] {
        close(fds[0]);
        if (!PrivateNetworkOfOneSynRetry())
            return testsupport::Tell(fds[1], std::string("no network name space: ") + std::strerror(errno)), 125;
        FullListener peer;
        if (peer.Port() == 0) return testsupport::Tell(fds[1], std::string("no listener: ") + std::strerror(errno)), 1;
        const Sent sent = SendTo(peer.Port(), bound);
        testsupport::Tell(fds[1], std::to_string(sent.error) + "\n" + std::to_string(sent.tookMs) + "\n" + sent.line);
        return 0;
    });
    close(fds[1]);
    std::string said;
    testsupport::ReadToEnd(fds[0], testsupport::kChildBound, &said);
    close(fds[0]);
    int code = -1;
    ASSERT_TRUE(child.Wait(testsupport::kChildBound, &code)) << child.Error();
    if (code == 125) GTEST_SKIP() << said;
    ASSERT_EQ(code, 0) << said;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(said, m, std::regex("([0-9]+)\n([0-9]+)\n(.*)"))) << said;
    EXPECT_EQ(std::stoul(m[1]), static_cast<unsigned long>(ERROR_INTERNET_CANNOT_CONNECT));
    const long long took = std::stoll(m[2]);
    const std::string line = m[3];
    std::smatch waited;
    ASSERT_TRUE(std::regex_match(line, waited, std::regex("the system gave up after ([0-9]+) ms: Connection timed out")))
        << line << " (the send took " << took << " ms)";
    const long long statedMs = std::stoll(waited[1]);
    EXPECT_LT(statedMs, static_cast<long long>(bound));
    // Measured inside the send: no more than the send took (the one to the
    // nearest, the other to the whole millisecond), and most of it.
    EXPECT_LE(statedMs, took + 1);
    EXPECT_GE(statedMs * 2, took) << line << " (the send took " << took << " ms)";
    std::printf("the kernel gave up first: \"%s\", the send took %lld ms\n", line.c_str(), took);
}

}  // namespace
