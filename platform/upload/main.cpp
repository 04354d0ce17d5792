// kelo-upload-service: the stand-in for the upload web service.
//
//   kelo-upload-service [--listen ADDR:PORT] [--key KEY | --key-file FILE] [--store DIR]
//                       [--parent PID] [--remove-store] [--max-reports N] [--max-bytes N]
//
// Defaults are the reporter's: it listens on the upload host and port
// (KELO_UPLOAD_HOST, KELO_UPLOAD_PORT or the built-in ones) and decrypts with
// KELO_REPORT_KEY or the built-in key. Prefer --key-file or the environment
// to --key: a key on the command line shows in the process list. It listens
// on loopback only, and keeps reports in a directory of this account's alone
// (created 0700; one another account owns or may write is refused).
// --parent PID ends the service with its parent process PID, however that
// one ends (a script killed with SIGKILL included); --remove-store removes
// the store with everything in it when the service ends. The store keeps at
// most --max-reports reports (1000) of at most --max-bytes bytes together
// (64 MiB), those an earlier run left in it included; past either an upload
// is refused with status 6, store-full.
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/settings.h"
#include "platform/upload/upload_service.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: kelo-upload-service [--listen ADDR:PORT] [--key KEY | --key-file FILE] [--store DIR]\n"
                 "                           [--parent PID] [--remove-store] [--max-reports N] [--max-bytes N]\n");
}

bool SplitListen(const std::string& text, std::string& host, int& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    // The reporter's rule for its port setting, so the two agree; on the
    // command line 0 also asks for any free port (the address it got is
    // printed).
    const char* number = text.c_str() + colon + 1;
    if (std::strcmp(number, "0") == 0) {
        port = 0;
        return true;
    }
    return kelo::ParsePortSetting(number, port);
}

// A bound of the store: a whole number from 1 up.
bool ParseBound(const char* text, size_t& bound) {
    if (text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*end != '\0' || errno == ERANGE || value == 0 || value > SIZE_MAX) return false;
    bound = static_cast<size_t>(value);
    return true;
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
    // The reporter's settings, read by the same rules: a malformed one stops
    // the service with the rule it breaks, never with its value.
    kelo::ReportSettings settings;
    std::string problem;
    if (!kelo::ReadReportSettings(settings, problem)) {
        std::fprintf(stderr, "kelo-upload-service: %s\n", problem.c_str());
        return 2;
    }
    kelo::upload::ServiceOptions options;
    options.listenHost = settings.uploadHost;
    if (options.listenHost.size() > 2 && options.listenHost.front() == '[') {
        options.listenHost = options.listenHost.substr(1, options.listenHost.size() - 2);
    }
    options.port = settings.uploadPort;
    options.key = settings.key;
    const char* tmp = std::getenv("TMPDIR");
    options.storeDir = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/kelo-upload-reports";
    pid_t parent = 0;
    bool removeStore = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--listen" && hasValue) {
            if (!SplitListen(argv[++i], options.listenHost, options.port)) {
                std::fprintf(stderr,
                             "kelo-upload-service: --listen wants ADDR:PORT, the port from 1 to 65535 or 0 for "
                             "any free one\n");
                return 2;
            }
        } else if (arg == "--key" && hasValue) {
            options.key = argv[++i];
        } else if (arg == "--key-file" && hasValue) {
            options.key = ReadKeyFile(argv[++i]);
        } else if (arg == "--store" && hasValue) {
            options.storeDir = argv[++i];
        } else if (arg == "--parent" && hasValue) {
            char* end = nullptr;
            const long pid = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || pid <= 1) {
                std::fprintf(stderr, "kelo-upload-service: --parent wants the process id of the parent\n");
                return 2;
            }
            parent = static_cast<pid_t>(pid);
        } else if ((arg == "--max-reports" || arg == "--max-bytes") && hasValue) {
            if (!ParseBound(argv[++i], arg == "--max-reports" ? options.maxReports : options.maxStoreBytes)) {
                std::fprintf(stderr, "kelo-upload-service: %s wants a whole number from 1 up\n", arg.c_str());
                return 2;
            }
        } else if (arg == "--remove-store") {
            removeStore = true;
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

    // SIGINT, SIGTERM and SIGHUP end the service through a thread of its
    // own; the server is not stopped from inside a signal handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // The parent's end sends SIGTERM, which the stopper below takes. A
    // parent that ended before the request was made is seen by its pid: the
    // orphan has another parent already.
    if (parent != 0 && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)) {
        std::fprintf(stderr, "kelo-upload-service: its parent process %d has ended\n", static_cast<int>(parent));
        return 1;
    }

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
    if (removeStore) {
        std::error_code ec;
        std::filesystem::remove_all(options.storeDir, ec);
    }
    return 0;
}
