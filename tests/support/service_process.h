// The stand-in upload service as a process of its own beside a test, so the
// test's process keeps one thread and may fork children that run code. It
// listens on a free loopback port, takes the key through a file of the
// test's (never the command line), and says what it says into a log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/upload/upload_service.h"
#include "tests/support/child_process.h"

namespace testsupport {

class ServiceProcess {
public:
    // `key` empty: the service's own (the reporter's built-in key). `extra`
    // are further arguments (--max-reports N ...). Waits, within its bound,
    // for the line that names the port.
    ServiceProcess(const std::string& store, const std::string& log, const std::string& key = "",
                   const std::vector<std::string>& extra = {});
    // The service of `options` (limits the command line does not set), run
    // in a child forked before it starts its threads.
    explicit ServiceProcess(const kelo::upload::ServiceOptions& options);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // The port, 0 when the service did not come up (Error() says why).
    int Port() const { return port_; }
    pid_t Pid() const { return child_.Pid(); }
    const std::string& Error() const { return error_; }
    // Everything it has said so far.
    std::string Said() const;
    // The reports in its store, by scan id.
    std::map<std::string, std::string> Stored() const;
    // The most memory the service has held, in KiB (-1 when gone).
    long PeakKiB() const;
    // Ends it (SIGTERM, then SIGKILL past the bound): its exit code.
    int Stop(std::chrono::milliseconds bound = std::chrono::seconds(30));

private:
    std::string store_, log_, keyFile_, error_;
    Child child_;
    int port_ = 0;
    int control_ = -1;  // the forked service ends when this closes
};

}  // namespace testsupport
