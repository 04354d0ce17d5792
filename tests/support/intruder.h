// Another local account at work beside a test: a child process that makes
// a private mount namespace with a /tmp of its own, drops to the account
// "nobody" (uid and gid 65534, no groups, as many descriptors as the hard
// limit allows) and runs a body. The body tells the test what it saw
// through `out` and watches `stop`, which reads end-of-file once the test
// has had enough.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

#include "tests/support/child_process.h"

namespace testsupport {

constexpr uid_t kNobody = 65534;

// Why no intruder can be made here (not root, or the kernel refuses a
// private mount namespace); empty when one can.
std::string IntruderUnavailable();

// For a body: true once the test has asked it to stop.
bool StopAsked(int stop);
// For a body: writes what it has to say; false when the test is gone.
bool Tell(int out, const std::string& bytes);

class Intruder {
public:
    using Body = std::function<void(int out, int stop)>;
    // With `otherAccount` false the body keeps this account and name space:
    // a watcher of what only the account itself (root) may read, such as
    // another process's environment.
    explicit Intruder(const Body& body, bool otherAccount = true);
    ~Intruder();
    Intruder(const Intruder&) = delete;
    Intruder& operator=(const Intruder&) = delete;

    // Reads what the body said until `bytes` bytes have come, the body has
    // ended or `limit` has passed; answers everything read so far.
    const std::string& WaitFor(size_t bytes, std::chrono::milliseconds limit);
    // Reads what the body says until it has ended by itself, or `limit`.
    const std::string& WaitForEnd(std::chrono::milliseconds limit) { return WaitFor(static_cast<size_t>(-1), limit); }
    // Asks the body to stop, reads what it says until it ends and waits for
    // the child: its exit status, 0 when the body ran to its end (125 when
    // it could not become the other account), 128 + a signal that killed it.
    int Stop(std::chrono::milliseconds limit = std::chrono::seconds(60));
    const std::string& Said() const { return said_; }

private:
    Child child_;
    int out_ = -1;
    int stop_ = -1;
    int status_ = -1;
    std::string said_;
};

}  // namespace testsupport
