// A scan of a job that was asked to end (an end signal came while it ran)
// waits neither the second in which the monitoring passes settle nor for
// its refresh: on a simulated machine, in its time, the scan's end follows
// its last step at once. The signal is a real one, taken by the job's own
// watcher thread, so the case runs in a child of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "app/end_signals.h"
#include "platform/machine/machine.h"
#include "platform/win32/windows.h"
#include "sdk/core/root.h"
#include "tests/query/query_parser.h"
#include "tests/support/child_process.h"
#include "tests/support/smbios_dumps.h"

namespace {

// Notes the machine's time of the scan's last step.
class EndingParser : public QueryParser {
public:
    ULONGLONG endAt = 0;

protected:
    void ProgressStep(const char* text) override {
        QueryParser::ProgressStep(text);
        if (text != nullptr && std::strcmp(text, "End") == 0) endAt = GetTickCount64();
    }
};

// The machine's milliseconds from the scan's last step to its end, -1 when
// it did not scan; `signalled`: after an end signal.
long long AfterTheLastStep(bool signalled) {
    if (signalled) {
        kelo::BlockEndSignals();
        kelo::WatchEndSignals(nullptr);
        kill(getpid(), SIGTERM);
        for (int i = 0; i < 10000 && kelo::EndSignal() == 0; ++i) usleep(1000);
        if (kelo::EndSignal() == 0) return -1;
    }
    smbios_test::TempDir profile;
    smbios_test::TempDir temp;
    profile.Write("machine.json", "{\"temp_dir\": \"" + temp.Path() + "\"}");
    std::string error;
    machine::SetCurrent(machine::LoadProfile(profile.Path(), &error));
    long long took = -1;
    {
        EndingParser q;
        int code = 0;
        if (q.Init(&code) && q.Scan(&code) == 1) took = static_cast<long long>(GetTickCount64() - q.endAt);
        q.Close();
    }
    ZARVOSDK::DeleteInstance();
    machine::SetCurrent(nullptr);
    return took;
}

TEST(EndingScan, SkipsTheSettleAndTheRefresh) {
    for (const bool signalled : {false, true}) {
        SCOPED_TRACE(signalled ? "after an end signal" : "without one");
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        testsupport::Child child = testsupport::Child::ForkBody([&] {
            close(fds[0]);
            const std::string took = std::to_string(AfterTheLastStep(signalled));
            return write(fds[1], took.data(), took.size()) == static_cast<ssize_t>(took.size()) ? 0 : 1;
        });
        close(fds[1]);
        ASSERT_TRUE(child.Started()) << child.Error();
        std::string said;
        EXPECT_TRUE(testsupport::ReadToEnd(fds[0], testsupport::kChildBound, &said));
        close(fds[0]);
        int code = -1;
        ASSERT_TRUE(child.Wait(testsupport::kChildBound, &code)) << child.Error();
        ASSERT_EQ(code, 0);
        const long long took = std::stoll(said.empty() ? "-1" : said);
        ASSERT_GE(took, 0) << "the scan did not run";
        // Without a signal the scan waits its second; with one, not at all.
        if (signalled)
            EXPECT_LT(took, 1000) << took;
        else
            EXPECT_GE(took, 1000) << took;
    }
}

}  // namespace
