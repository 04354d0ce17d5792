// kelo-upload-service: the stand-in for the upload web service.
//
//   kelo-upload-service [--listen ADDR:PORT] [--key KEY | --key-file FILE] [--store DIR]
//
// Defaults are the reporter's: it listens on the upload host and port
// (KELO_UPLOAD_HOST, KELO_UPLOAD_PORT or the built-in ones) and decrypts with
// KELO_REPORT_KEY or the built-in key. Prefer --key-file or the environment
// to --key: a key on the command line shows in the process list. It listens
// on loopback only, and keeps reports in a directory of this account's alone
// (created 0700; one another account owns or may write is refused).
#include <pthread.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "app/settings.h"
#include "platform/upload/upload_service.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: kelo-upload-service [--listen ADDR:PORT] [--key KEY | --key-file FILE] [--store DIR]\n");
}

bool SplitListen(const std::string& text, std::string& host, int& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    char* end = nullptr;
    const long p = std::strtol(text.c_str() + colon + 1, &end, 10);
    if (end == nullptr || *end != '\0' || p < 0 || p > 65535) return false;
    port = static_cast<int>(p);
    return true;
}

std::string EnvOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' ? v : fallback;
}

std::string ReadKeyFile(const char* path) {
    std::ifstream in(path);
    std::string key;
    std::getline(in, key);
    while (!key.empty() && (key.back() == '\r' || key.back() == ' ')) key.pop_back();
    return key;
}

}  // namespace

int main(int argc, char** argv) {
    kelo::upload::ServiceOptions options;
    options.listenHost = EnvOr("KELO_UPLOAD_HOST", kelo::kDefaultUploadHost);
    options.port = kelo::kDefaultUploadPort;
    if (const char* port = std::getenv("KELO_UPLOAD_PORT"); port != nullptr) {
        std::string ignored;
        if (!SplitListen(std::string("x:") + port, ignored, options.port) || options.port == 0) {
            std::fprintf(stderr, "kelo-upload-service: ignoring malformed KELO_UPLOAD_PORT\n");
            options.port = kelo::kDefaultUploadPort;
        }
    }
    options.key = EnvOr("KELO_REPORT_KEY", kelo::kDefaultReportKey);
    const char* tmp = std::getenv("TMPDIR");
    options.storeDir = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/kelo-upload-reports";

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--listen" && hasValue) {
            if (!SplitListen(argv[++i], options.listenHost, options.port)) {
                std::fprintf(stderr, "kelo-upload-service: --listen wants ADDR:PORT\n");
                return 2;
            }
        } else if (arg == "--key" && hasValue) {
            options.key = argv[++i];
        } else if (arg == "--key-file" && hasValue) {
            options.key = ReadKeyFile(argv[++i]);
        } else if (arg == "--store" && hasValue) {
            options.storeDir = argv[++i];
        } else {
            Usage();
            return 2;
        }
    }
    if (!kelo::IsValidReportKey(options.key.c_str())) {
        std::fprintf(stderr, "kelo-upload-service: the key must be 16 decimal digits\n");
        return 2;
    }

    // Every connection holds a descriptor, an idle one until its time-out:
    // take as many as the account may have.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    // SIGINT and SIGTERM end the service through a thread of its own; the
    // server is not stopped from inside a signal handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    kelo::upload::UploadService service(options);
    std::string error;
    if (!service.Bind(error)) {
        std::fprintf(stderr, "kelo-upload-service: %s\n", error.c_str());
        return 1;
    }
    std::thread stopper([&service, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        service.Stop();
    });
    std::fprintf(stderr, "kelo-upload-service: listening, results at %s, reports in %s\n",
                 service.ResultsAddress().c_str(), options.storeDir.c_str());
    service.Serve();
    // Wake the stopper if the server ended on its own.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return 0;
}
