/*
 * Runs the upload service in a child process, either by executing its binary and polling its log
 * for the port, or by forking a body that hosts the service and sends the port back through a
 * pipe. Both constructors record a failure in error_ and leave port_ at 0. Which way was taken
 * decides how Stop ends the child: an open control_ is closed, otherwise SIGTERM is sent.
 */
#include "tests/support/service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

// Reads the whole file afresh on each call, so a growing log is seen as it stands; a file that
// cannot be opened gives an empty text.
std::string TextOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

ServiceProcess::ServiceProcess(const std::string& store, const std::string& log, const std::string& key,
                               const std::vector<std::string>& extra)
    : store_(store), log_(log) {
    std::vector<std::string> argv = {std::string(KELO_BINARY_DIR) + "/bin/kelo-upload-service",
                                     "--listen",
                                     "127.0.0.1:0",
                                     "--store",
                                     store,
                                     "--parent",
                                     std::to_string(getpid())};
    if (!key.empty()) {
        keyFile_ = log + ".key";
        const int fd = open(keyFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || write(fd, key.data(), key.size()) != ssize_t(key.size())) error_ = "cannot write " + keyFile_;
        if (fd >= 0) close(fd);
        argv.insert(argv.end(), {"--key-file", keyFile_});
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    // This process's environment without the settings the service reads.
    const std::vector<std::string> env = ChildEnvironment({"KELO_REPORT_KEY=", "KELO_UPLOAD_"});
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        error_ = "cannot write " + log;
        return;
    }
    // The copies dup2 makes do not inherit close-on-exec, so descriptors 0, 1 and 2 survive the
    // exec while `out` itself closes there.
    child_ = Child::ForkExec(argv, &env, [out] {
        const int nothing = open("/dev/null", O_RDONLY);
        if (nothing >= 0) dup2(nothing, 0);
        dup2(out, 1);
        dup2(out, 2);
    });
    close(out);
    if (!child_.Started()) {
        error_ = child_.Error();
        return;
    }
    // Its first line names the port; the line is the event waited for.
    const std::regex listening(R"(listening, results at http://127\.0\.0\.1:(\d+)/results)");
    const auto deadline = std::chrono::steady_clock::now() + kChildBound;
    // The pause doubles from 1 ms up to 50 ms: 1, 2, 4, 8, 16, 32, 50, 50.
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(50))) {
        std::smatch m;
        const std::string text = TextOf(log);
        // The pattern runs on to "/results" after the digits, so a half-written line cannot yield
        // a shortened port.
        if (std::regex_search(text, m, listening)) {
            port_ = std::stoi(m[1]);
            return;
        }
        // With WNOHANG, 0 means the child is still running.
        if (waitpid(child_.Pid(), nullptr, WNOHANG) != 0) {
            error_ = "the service ended before it listened: " + text;
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            error_ = "the service did not listen within its bound: " + DescribeProcess(child_.Pid());
            return;
        }
        std::this_thread::sleep_for(pause);
    }
}

ServiceProcess::ServiceProcess(const kelo::upload::ServiceOptions& options) : store_(options.storeDir) {
    // `answer` carries the port or an error to the parent; `control` carries no data, its end of
    // file being the signal to stop.
    int answer[2], control[2];
    if (pipe2(answer, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    if (pipe2(control, O_CLOEXEC) != 0) {
        close(answer[0]);
        close(answer[1]);
        error_ = "pipe failed";
        return;
    }
    child_ = Child::ForkBody([&] {
        close(answer[0]);
        // If the child kept this write end, its own read of `control` would never reach end of
        // file.
        close(control[1]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        kelo::upload::UploadService service(options);
        std::string error;
        const std::string said = service.Start(error) ? std::to_string(service.Port()) : "error " + error;
        (void)!write(answer[1], said.data(), said.size());
        close(answer[1]);
        // Blocks until the parent's end closes; an interrupted read is retried.
        for (char c;;) {
            const ssize_t n = read(control[0], &c, 1);
            if (n == 0 || (n < 0 && errno != EINTR)) break;
        }
        service.Stop();
        return 0;
    });
    // The parent's write end must go before the read below, which otherwise would not see the end
    // of the answer.
    close(answer[1]);
    close(control[0]);
    control_ = control[1];
    std::string said;
    // Digits alone are a port: "41873" sets port_ to 41873, while a text starting with "error "
    // goes into the message.
    if (child_.Started() && ReadToEnd(answer[0], kChildBound, &said) && !said.empty() &&
        said.find_first_not_of("0123456789") == std::string::npos)
        port_ = std::stoi(said);
    else
        error_ = child_.Started() ? "the service did not start: " + (said.empty() ? DescribeProcess(child_.Pid()) : said)
                                  : child_.Error();
    close(answer[0]);
}

ServiceProcess::~ServiceProcess() {
    // The service is stopped before its key file is removed.
    Stop();
    if (!keyFile_.empty()) unlink(keyFile_.c_str());
}

std::string ServiceProcess::Said() const { return TextOf(log_); }

std::map<std::string, std::string> ServiceProcess::Stored() const {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // The error code keeps a store that cannot be opened from throwing; the map is then empty. A
    // report "abc.txt" gets the key "abc".
    for (const auto& e : std::filesystem::directory_iterator(store_, ec))
        if (e.path().extension() == ".txt") out[e.path().stem().string()] = TextOf(e.path().string());
    return out;
}

long ServiceProcess::PeakKiB() const {
    if (!child_.Started()) return -1;
    std::ifstream status("/proc/" + std::to_string(child_.Pid()) + "/status");
    std::string line;
    // For "VmHWM:    5120 kB", stol skips the blanks after the label and stops at the unit, giving
    // 5120.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

int ServiceProcess::Stop(std::chrono::milliseconds bound) {
    if (control_ >= 0) {
        close(control_);
        // Cleared so that a later call does not close a descriptor number that may since have been
        // reused.
        control_ = -1;
    } else if (child_.Started()) {
        kill(child_.Pid(), SIGTERM);
    }
    if (!child_.Started()) return -1;
    // Stays the result when Wait fails without setting a code.
    int code = -1;
    if (!child_.Wait(bound, &code)) error_ = child_.Error();
    return code;
}

}  // namespace testsupport
