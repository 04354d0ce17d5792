// A connect that no peer answers within the connect time-out is said with
// that time-out in the unit it is named in: "no connection within N ms".
// The peer is a loopback listener whose queue is full, so the kernel drops
// the connect's SYN and the time runs out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/internet.h"
#include "platform/win32/windows.h"

namespace {

TEST(ConnectTimeout, IsSaidInTheMillisecondsItWasGiven) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The queue of a backlog of 0 takes one connection, never accepted; a
    // second one's SYN waits too. After them every SYN is dropped.
    std::vector<int> queued;
    for (int i = 0; i < 2; ++i) {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(s, 0);
        connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        queued.push_back(s);
    }

    win32::InternetTimeouts t;
    t.connectMs = 300;
    win32::SetInternetTimeouts(t);
    HINTERNET net = InternetOpenA("KELO", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET con = InternetConnectA(net, "127.0.0.1", ntohs(address.sin_port), nullptr, nullptr,
                                     INTERNET_SERVICE_HTTP, 0, 1);
    HINTERNET req = HttpOpenRequestA(con, "POST", "zarvo//reportergen.php", nullptr, nullptr, nullptr, 0, 1);
    ASSERT_NE(req, nullptr);
    char body[16] = {};
    EXPECT_FALSE(HttpSendRequestA(req, nullptr, 0, body, sizeof body));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
    DWORD socketError = 0;
    char text[256] = {};
    DWORD size = sizeof text;
    EXPECT_TRUE(InternetGetLastResponseInfoA(&socketError, text, &size));
    EXPECT_EQ(std::string(text, size), "no connection within 300 ms");
    InternetCloseHandle(req);
    InternetCloseHandle(con);
    InternetCloseHandle(net);
    win32::SetInternetTimeouts(win32::InternetTimeouts{});
    for (int s : queued) close(s);
    close(listener);
}

}  // namespace
