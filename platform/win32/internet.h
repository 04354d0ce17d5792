// The internet calls of the layer (HTTP only, as the reporter uses them),
// carried out with libcurl. A request is performed when it is sent; its
// answer is buffered and handed out by InternetReadFile. Connect, send and
// receive are each bounded (30 s by default); redirects are never followed.
// The functions are also exported by name from the module "wininet.dll".
#pragma once

#include "platform/win32/types.h"

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1
#define INTERNET_OPEN_TYPE_PROXY 3

#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443
#define INTERNET_SERVICE_HTTP 3

#define INTERNET_FLAG_RELOAD 0x80000000u
#define INTERNET_FLAG_SECURE 0x00800000u
#define INTERNET_FLAG_NO_COOKIES 0x00080000u
#define INTERNET_FLAG_NO_AUTH 0x00040000u
#define INTERNET_FLAG_PRAGMA_NOCACHE 0x00000100u

using INTERNET_PORT = WORD;

HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR proxyBypass, DWORD flags);
HINTERNET InternetConnectA(HINTERNET internet, LPCSTR serverName, INTERNET_PORT serverPort, LPCSTR userName,
                           LPCSTR password, DWORD service, DWORD flags, DWORD_PTR context);
HINTERNET HttpOpenRequestA(HINTERNET connect, LPCSTR verb, LPCSTR objectName, LPCSTR version, LPCSTR referrer,
                           LPCSTR* acceptTypes, DWORD flags, DWORD_PTR context);
// headersLength (DWORD)-1 means: up to the terminating zero.
BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength);
BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead);
BOOL InternetCloseHandle(HINTERNET handle);

// Windows Sockets errors that a failed connect names.
#define WSAEADDRNOTAVAIL 10049L
#define WSAENETUNREACH 10051L
#define WSAETIMEDOUT 10060L
#define WSAECONNREFUSED 10061L
#define WSAEHOSTUNREACH 10065L

// What the system said of the calling thread's last failed request, beyond
// its error: the socket error of a connect that failed (WSAEADDRNOTAVAIL when
// no local port was free to connect from, WSAECONNREFUSED, ..., or the
// system's own error number where Windows Sockets has none) in *error and its
// text ("no local port is free to connect from: Cannot assign requested
// address"). *length is the buffer's size in and the text's length without
// its zero out; a short buffer gets ERROR_INSUFFICIENT_BUFFER and the size it
// needs. With nothing to say: *error 0 and an empty text.
BOOL InternetGetLastResponseInfoA(LPDWORD error, LPSTR buffer, LPDWORD length);

// The system's user agent as the browser engine answers it (exported from
// "urlmon.dll"): on a machine whose registry holds the engine's key
// HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Internet
// Settings\5.0\User Agent, "product (compatible; version; platform)" from
// the key's default value ("Mozilla/4.0" when it has none) and its values
// "Compatible" ("compatible" when absent), "Version" and "Platform" (left out
// when absent). Without the key there is no engine: E_FAIL. *size is the
// buffer's size in and the text's size with its zero out; a short buffer
// gets E_OUTOFMEMORY and the size it needs. Every option answers the same.
HRESULT ObtainUserAgentString(DWORD option, LPSTR userAgent, DWORD* size);

namespace win32 {

// Time-outs (milliseconds) given to internet handles opened from now on.
// Tests shorten them so that a stalling peer costs little real time.
struct InternetTimeouts {
    DWORD connectMs = 30000;
    DWORD sendMs = 30000;
    DWORD receiveMs = 30000;
};
void SetInternetTimeouts(const InternetTimeouts& timeouts);
InternetTimeouts GetInternetTimeouts();

// Number of internet handles currently open (for leak checks in tests).
int OpenInternetHandleCount();

// Ends the requests in progress and refuses every later one with
// ERROR_INTERNET_OPERATION_CANCELLED, as closing the process's internet
// handles under them does: a program that is ending calls it from any
// thread. A request in progress notices within a second.
void CancelInternetRequests();

}  // namespace win32
