// The host back ends against files laid out as the kernel lays them out: a
// child process makes a private mount namespace, covers /sys and /dev with
// empty file systems of its own (keeping the real processors' topology and
// the character devices a program needs), the test lays its files there and
// runs the back end, and what it read comes back to the parent as named
// answers. Everything the child writes lives in those mounts and in a
// temporary folder of its own, and vanishes with it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace testsupport {

// Why no such namespace can be made here (not root, or the kernel refuses
// one); empty when it can.
std::string KernelNamespaceUnavailable();

// Inside the child: writes files below the covered paths.
class KernelTree {
public:
    explicit KernelTree(std::string tempDir) : temp_(std::move(tempDir)) {}
    // A folder private to the child, for the layer's temporary files.
    const std::string& TempDir() const { return temp_; }
    // Writes `bytes` to `path`, making its folders first.
    void Write(const std::string& path, const std::string& bytes) const;
    // Writes `bytes` at `offset` of `path` (a sparse file: the rest reads as
    // zeros), making the file and its folders when needed.
    void WriteAt(const std::string& path, uint64_t offset, const std::string& bytes) const;
    // A copy of a file below tests/data.
    void CopyTestData(const std::string& path, const std::string& relative) const;
    // A symbolic link at `path` to `target`, making its folders first.
    void Link(const std::string& path, const std::string& target) const;
    void MakeDirs(const std::string& path) const;

private:
    std::string temp_;
};

// The functions of an lspci dump (`lspci -x` text) as the kernel's
// /sys/bus/pci/devices: each one's configuration file and the identity
// attributes lspci reads beside it.
void LayLspciDump(const KernelTree& tree, const std::string& dumpText);

using Answers = std::map<std::string, std::string>;

// Runs `body` in a child process inside a fresh private mount namespace and
// returns what it put in its answers. False, with the reason in *error, when
// the namespace could not be made, `body` threw, the child died, or it had
// not ended within `bound` (then killed, *error saying what it was doing).
// The child is forked to run code, so this process must have one thread.
bool InKernelNamespace(const std::function<void(const KernelTree&, Answers&)>& body, Answers* answers,
                       std::string* error, std::chrono::milliseconds bound = std::chrono::seconds(60));

// What a child in a private /dev/shm answered: its exit status (256 + the
// signal for one that a signal ended; kNoPrivateShm when no such name space
// can be made here) and what it said.
struct PrivateShmRun {
    int status = -1;
    std::string said;
};
constexpr int kNoPrivateShm = 125;

// Runs `body` in a child process with a private mount namespace whose
// /dev/shm is a fresh file system of its own (tmpfs, mode 1777 as a PC's is,
// `options` such as "size=4k" beside it); the child exits with what `body`
// answers. Nothing else of the child's view changes. A child that has not
// ended within `bound` is killed: status -1, `said` ending with what it was
// doing.
PrivateShmRun InPrivateShm(const std::string& options, const std::function<int(std::string& said)>& body,
                           std::chrono::milliseconds bound = std::chrono::seconds(30));

// Inside a private mount namespace (InPrivateShm's body): /run becomes a
// fresh tmpfs, root's alone (0755: root's lock pages go to /run/kelo) or
// open to all (1777: no place for them, and they stay in /dev/shm). False,
// with errno, when it cannot be mounted.
bool CoverRun(bool rootsAlone);

// The output of a shell command run where the caller runs (inside the
// namespace: tools reading the laid-out files); stderr is dropped.
std::string CommandOutput(const std::string& command);

// The bytes of a file below tests/data.
std::string TestDataBytes(const std::string& relative);

// Inside a child of its own: moves it into a fresh network name space whose
// loopback is up and whose kernel setting `setting` (a file below
// /proc/sys/net, "ipv4/tcp_syn_retries") holds `value`. False with errno
// when not.
bool PrivateNetwork(const char* setting, const char* value);

}  // namespace testsupport
