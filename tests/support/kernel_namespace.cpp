/*
 * Runs test code in forked children with private mounts, so that files can be laid out under /sys,
 * /dev or /dev/shm without changing the host's. InKernelNamespace builds the covered view, hands
 * the body a KernelTree to write with, and gets its answers back over a pipe as length-prefixed
 * strings; an exception travels as one more answer under a reserved key. InPrivateShm covers
 * /dev/shm alone and returns plain text with an exit status. In both, the parent reads the pipe
 * before it waits for the child, and one time bound covers the two steps.
 */
#include "tests/support/kernel_namespace.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/machine/sim/pci.h"
#include "tests/support/child_process.h"
#include "tests/support/profile_dir.h"
#include "tests/support/shell_command.h"

namespace testsupport {
namespace {

// Turns a failed system call into an exception with the errno text, so it has to follow that call
// before anything else sets errno. In InKernelNamespace's child the exception becomes the caller's
// *error.
void Check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + strerror(errno));
}

// Makes the folders that end in a slash, not the last name: "/sys/a/b" makes /sys and /sys/a,
// while "/sys/a/b/" makes b as well. The search starts at 1 to skip the root's own slash, and
// folders already there are accepted.
void MakeDirsOf(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string dir = path.substr(0, at);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) Check(false, "mkdir " + dir);
    }
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void Tmpfs(const std::string& at) { Check(mount("none", at.c_str(), "tmpfs", 0, "mode=0755") == 0, "tmpfs on " + at); }

// MS_REC carries along whatever is mounted below `from`; a plain bind would show the bare folders
// under those mounts.
void Bind(const std::string& from, const std::string& to) {
    Check(mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0, "bind " + from + " on " + to);
}

// The namespace of the child: /sys and /dev become empty file systems, the
// real ones stay reachable below `staging` for what is carried over.
void MakeNamespace(const std::string& staging) {
    Check(unshare(CLONE_NEWNS) == 0, "unshare");
    // A new mount namespace keeps the sharing of the old one, so without this step the mounts
    // below could spread to the host.
    Check(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "private /");
    Tmpfs(staging);
    for (const char* dir : {"/real-dev", "/real-sys"}) Check(mkdir((staging + dir).c_str(), 0755) == 0, dir);
    // The child's temporary folder is private, as the job requires of one.
    Check(mkdir((staging + "/tmp").c_str(), 0700) == 0, "/tmp");
    // Both binds must come before /sys and /dev are covered, because afterwards the real trees can
    // be reached through staging alone.
    Bind("/dev", staging + "/real-dev");
    Bind("/sys", staging + "/real-sys");

    Tmpfs("/sys");
    // The processors as they are: the host's threads are pinned by them.
    const std::string cpus = staging + "/real-sys/devices/system/cpu";
    if (Exists(cpus)) {
        MakeDirsOf("/sys/devices/system/cpu/");
        Bind(cpus, "/sys/devices/system/cpu");
    }

    Tmpfs("/dev");
    for (const char* node : {"null", "zero", "full", "random", "urandom", "tty"}) {
        const std::string real = staging + "/real-dev/" + node, mine = std::string("/dev/") + node;
        if (!Exists(real)) continue;
        // A bind mount needs an existing target, so an empty file is made for the real node to
        // cover.
        const int fd = open(mine.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
        Check(fd >= 0, "create " + mine);
        close(fd);
        Bind(real, mine);
    }
    Check(mkdir("/dev/shm", 01777) == 0, "mkdir /dev/shm");
    Check(mount("none", "/dev/shm", "tmpfs", 0, "mode=1777") == 0, "tmpfs on /dev/shm");
    Check(symlink("/proc/self/fd", "/dev/fd") == 0, "/dev/fd");
    // Points temporary files at the same folder that KernelTree::TempDir names; the setting
    // changes the child's environment, not the parent's.
    setenv("TMPDIR", (staging + "/tmp").c_str(), 1);
}

// Writes a 4-byte length in native byte order, then the bytes: "ab" takes 6 bytes. Both ends run
// on one machine, so the order agrees, and a string may hold zeros.
void PutString(std::string* out, const std::string& s) {
    const uint32_t n = uint32_t(s.size());
    out->append(reinterpret_cast<const char*>(&n), sizeof n);
    out->append(s);
}

// *at must not exceed in.size(), or the unsigned subtraction would wrap. Comparing n with what
// remains, instead of adding it to *at, keeps a huge length from overflowing.
bool GetString(const std::string& in, size_t* at, std::string* s) {
    uint32_t n;
    if (in.size() - *at < sizeof n) return false;
    memcpy(&n, in.data() + *at, sizeof n);
    *at += sizeof n;
    if (in.size() - *at < n) return false;
    s->assign(in, *at, n);
    *at += n;
    return true;
}

void WriteAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

// Shares the map with the body's own answers, so a body that used this key would be reported as
// failed.
constexpr char kErrorKey[] = "\x01error";

}  // namespace

// The added slash makes MakeDirsOf create the last name too.
void KernelTree::MakeDirs(const std::string& path) const { MakeDirsOf(path + "/"); }

void KernelTree::Write(const std::string& path, const std::string& bytes) const {
    MakeDirsOf(path);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

void KernelTree::WriteAt(const std::string& path, uint64_t offset, const std::string& bytes) const {
    MakeDirsOf(path);
    // Without O_TRUNC the bytes already in the file stay, so several calls can fill different
    // offsets of one file.
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    Check(fd >= 0, "open " + path);
    const ssize_t n = pwrite(fd, bytes.data(), bytes.size(), off_t(offset));
    close(fd);
    Check(n == ssize_t(bytes.size()), "write " + path);
}

void KernelTree::CopyTestData(const std::string& path, const std::string& relative) const {
    Write(path, TestDataBytes(relative));
}

void KernelTree::Link(const std::string& path, const std::string& target) const {
    MakeDirsOf(path);
    Check(symlink(target.c_str(), path.c_str()) == 0, "symlink " + path);
}

void LayLspciDump(const KernelTree& tree, const std::string& dumpText) {
    auto hex = [](unsigned v, const char* format) {
        char s[32];
        snprintf(s, sizeof s, format, v);
        return std::string(s);
    };
    for (const auto& f : machine::sim::ParseLspciDump(dumpText)) {
        char name[32];
        snprintf(name, sizeof name, "%04x:%02x:%02x.%x", f.at.segment, f.at.bus, f.at.device, f.at.function);
        const std::string dir = "/sys/bus/pci/devices/" + std::string(name);
        // The attributes below are cut from these bytes, so the configuration must hold at least
        // 12 of them.
        const std::vector<uint8_t>& c = f.config;
        tree.Write(dir + "/config", std::string(c.begin(), c.end()));
        // Configuration space is little-endian: bytes 86 80 give 0x8086.
        tree.Write(dir + "/vendor", hex(c[0] | c[1] << 8, "0x%04x\n"));
        tree.Write(dir + "/device", hex(c[2] | c[3] << 8, "0x%04x\n"));
        // The class code takes three bytes, lowest first: 00 00 03 at offsets 9 to 11 give
        // 0x030000.
        tree.Write(dir + "/class", hex(c[9] | c[10] << 8 | c[11] << 16, "0x%06x\n"));
        tree.Write(dir + "/revision", hex(c[8], "0x%02x\n"));
        tree.Write(dir + "/irq", "0\n");
        std::string resource;
        // A line gives the start, end and flags of one region; zeros stand for an unused one.
        for (int i = 0; i < 13; ++i) resource += "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
        tree.Write(dir + "/resource", resource);
    }
}

std::string KernelNamespaceUnavailable() {
    // Being static, the probe runs once per process and later calls get the same answer.
    static const std::string reason = [] {
        if (geteuid() != 0) return std::string("a private mount namespace needs root");
        // A child that only makes system calls: it may come from a process
        // with threads.
        Child probe = Child::ForkExec({"/bin/true"}, nullptr, [] {
            // Tries the kinds of mount MakeNamespace depends on. A refusal exits with 1 through
            // _exit, which skips the exit handlers and buffered output copied from the parent;
            // otherwise /bin/true ends with 0.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("none", "/sys", "tmpfs", 0, nullptr) != 0)
                _exit(1);
        });
        int code = -1;
        if (!probe.Wait(kChildBound, &code)) return "the namespace probe failed: " + probe.Error();
        if (code != 0) return std::string("the kernel refuses a private mount namespace with its own /sys here");
        return std::string();
    }();
    return reason;
}

bool InKernelNamespace(const std::function<void(const KernelTree&, Answers&)>& body, Answers* answers,
                       std::string* error, std::chrono::milliseconds bound) {
    const std::string staging = MakeProfileDir("kelo-kernel-ns");
    if (staging.empty()) return *error = "no temporary folder", false;
    // Removed however this is left: a case left here for its re-run too.
    // The child's mounts go with it, so by then the folder is empty again.
    struct Staging {
        const std::string& dir;
        ~Staging() { RemoveTree(dir); }
    } removed{staging};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return *error = "pipe failed", false;
    Child child = Child::ForkBody([&] {
        close(fds[0]);
        Answers mine;
        try {
            MakeNamespace(staging);
            body(KernelTree(staging + "/tmp"), mine);
        } catch (const std::exception& e) {
            mine[kErrorKey] = e.what();
        }
        std::string bytes;
        for (const auto& [key, value] : mine) {
            PutString(&bytes, key);
            PutString(&bytes, value);
        }
        WriteAll(fds[1], bytes);
        close(fds[1]);
        return 0;
    });
    // While the parent held this end open, the pipe would not reach its end even after the child
    // had exited.
    close(fds[1]);
    std::string bytes;
    const auto started = std::chrono::steady_clock::now();
    // Reading comes before waiting: a child whose answers overfill the pipe blocks in write until
    // someone reads, and would not end.
    if (child.Started()) ReadToEnd(fds[0], bound, &bytes);
    close(fds[0]);
    int code = -1;
    // Time spent reading counts against the bound: 45 s of 60 s leaves 15 s for the exit, and an
    // overrun is clamped to 0.
    const auto left = std::max(std::chrono::milliseconds(0),
                               bound - std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started));
    const bool ended = child.Wait(left, &code);
    if (!ended)
        return *error = "the namespace child ran past its " + std::to_string(bound.count()) + " ms: " + child.Error(),
               false;
    if (code != 0) return *error = "the namespace child ended with " + std::to_string(code), false;
    // Cleared this late, the caller's map stays untouched when the child overruns or ends with a
    // nonzero status.
    answers->clear();
    for (size_t at = 0; at < bytes.size();) {
        std::string key, value;
        if (!GetString(bytes, &at, &key) || !GetString(bytes, &at, &value)) return *error = "short answer", false;
        (*answers)[key] = value;
    }
    // Answers given before the exception stay in *answers beside the error entry, although the
    // call returns false.
    auto failed = answers->find(kErrorKey);
    if (failed != answers->end()) return *error = failed->second, false;
    return true;
}

bool CoverRun(bool rootsAlone) {
    return mount("kelo-run", "/run", "tmpfs", MS_NOSUID | MS_NODEV, rootsAlone ? "mode=0755" : "mode=1777") == 0;
}

PrivateShmRun InPrivateShm(const std::string& options, const std::function<int(std::string& said)>& body,
                           std::chrono::milliseconds bound) {
    PrivateShmRun run;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return run.said = "pipe failed", run;
    // Options "size=4k" give "mode=1777,size=4k"; empty options add no comma.
    const std::string data = "mode=1777" + (options.empty() ? std::string() : "," + options);
    Child child = Child::ForkBody([&] {
        close(fds[0]);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("kelo-shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, data.c_str()) != 0)
            return kNoPrivateShm;
        std::string said;
        // Stays 1 when the body throws, and the exception's text then replaces what the body had
        // said.
        int status = 1;
        try {
            status = body(said);
        } catch (const std::exception& e) {
            said = e.what();
        }
        WriteAll(fds[1], said);
        close(fds[1]);
        return status;
    });
    close(fds[1]);
    if (!child.Started()) {
        close(fds[0]);
        run.said = child.Error();
        return run;
    }
    const auto started = std::chrono::steady_clock::now();
    ReadToEnd(fds[0], bound, &run.said);
    close(fds[0]);
    const auto left = std::max(std::chrono::milliseconds(0),
                               bound - std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started));
    int code = -1, status = 0;
    if (!child.Wait(left, &code, &status)) {
        run.said += "\nthe namespace child ran past its " + std::to_string(bound.count()) + " ms: " + child.Error();
        return run;
    }
    // Exit codes end at 255, so the two ranges cannot meet: a child ended by signal 9 gives 265.
    run.status = WIFSIGNALED(status) ? 256 + WTERMSIG(status) : code;
    return run;
}

std::string CommandOutput(const std::string& command) { return RunCommand(command + " 2>/dev/null").out; }

std::string TestDataBytes(const std::string& relative) {
    std::ifstream in(std::string(KELO_TESTDATA_DIR) + "/" + relative, std::ios::binary);
    if (!in) throw std::runtime_error("no test data " + relative);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool PrivateNetwork(const char* setting, const char* value) {
    if (unshare(CLONE_NEWNET) != 0) return false;
    // A socket belongs to the network namespace it was made in, so it is opened after unshare to
    // reach the new loopback, which starts out down.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    // The first ioctl fills in the present flags, so IFF_UP is added to them and the others are
    // kept; the comma's true lets the chain go on to the second ioctl.
    const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, true) &&
                    ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0) close(fd);
    std::ofstream knob(std::string("/proc/sys/net/") + setting);
    knob << value << "\n";
    // The stream is buffered, so a value the kernel refuses shows up when close flushes it; good()
    // is asked after that.
    knob.close();
    return up && knob.good();
}

}  // namespace testsupport
