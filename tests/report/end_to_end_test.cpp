// kelo-reporter as a user runs it: a simulated machine, the stand-in service
// on loopback, no display. The stored report must be the one the reporter
// built, and the address it prints the one the service answered.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/upload/upload_service.h"
#include "tests/report/raw_server.h"
#include "tests/support/child_process.h"
#include "tests/support/shell_command.h"

namespace fs = std::filesystem;

namespace {

const char* const kKey = "3141592653589793";

struct RunResult {
    int exitCode = -1;
    std::string out;
};

// Runs the program with extra environment, headless and with no terminal
// on its input, for at most limit; as the account `uid` when it is not -1.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& env, std::chrono::seconds limit,
                     uid_t uid = static_cast<uid_t>(-1)) {
    RunResult r;
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return r;
    // The environment is made before the fork: the child only makes system
    // calls until it runs the program.
    const std::vector<std::string> environment =
        testsupport::ChildEnvironment({"DISPLAY=", "WAYLAND_DISPLAY=", "KELO_UPLOAD_HOST=", "KELO_UPLOAD_PORT="}, env);
    testsupport::Child child = testsupport::Child::ForkExec({program}, &environment, [&] {
        const int nothing = open("/dev/null", O_RDONLY);
        if (nothing >= 0) dup2(nothing, 0);
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        if (uid != static_cast<uid_t>(-1) && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
            _exit(126);
    });
    close(pipeFds[1]);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    testsupport::ReadToEnd(pipeFds[0], limit, &r.out);
    close(pipeFds[0]);
    const auto left = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                  deadline - std::chrono::steady_clock::now()));
    int code = -1;
    if (!child.Wait(left, &code)) {
        r.out += "\n[killed after the time limit: " + child.Error() + "]";
        return r;
    }
    r.exitCode = code;
    return r;
}

// "Section" / "\tField: value" lines of the public decoder's text, first
// occurrence of each section.
using DecoderText = std::map<std::pair<std::string, std::string>, std::string>;

DecoderText ReadDecoderText(const fs::path& file) {
    DecoderText out;
    std::ifstream in(file);
    std::string line, section;
    std::set<std::string> seen;
    bool first = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '\t' && line.rfind("Handle ", 0) != 0) {
            section = line;
            first = seen.insert(section).second;
        } else if (first && line.size() > 1 && line[0] == '\t' && line[1] != '\t') {
            const size_t colon = line.find(": ");
            if (colon != std::string::npos) out[{section, line.substr(1, colon - 1)}] = line.substr(colon + 2);
        }
    }
    return out;
}

// The stand-in service's settings: a free loopback port, the reports in
// `work`/store.
kelo::upload::ServiceOptions StandInOptions(const fs::path& work, const char* key = kKey) {
    kelo::upload::ServiceOptions options;
    options.port = 0;
    options.key = key;
    options.storeDir = (work / "store").string();
    return options;
}

TEST(EndToEnd, ReporterOnSimulatedMachineUploadsToStandIn) {
    char pattern[] = "/tmp/kelo-e2e-XXXXXX";
    const fs::path work = mkdtemp(pattern);
    const fs::path data = fs::path(KELO_TESTDATA_DIR);
    const fs::path machine = work / "machine";
    fs::create_directories(machine);
    std::ofstream(machine / "machine.json") << "{}\n";
    fs::create_symlink(data / "smbios" / "dmidecode-rs_abc.dat", machine / "smbios.bin");

    const kelo::upload::ServiceOptions options = StandInOptions(work);
    kelo::upload::UploadService service(options);
    std::string error;
    ASSERT_TRUE(service.Start(error)) << error;

    const RunResult run = RunProgram(std::string(KELO_BINARY_DIR) + "/bin/kelo-reporter",
                                     {"KELO_MACHINE=" + machine.string(), "KELO_UPLOAD_HOST=127.0.0.1",
                                      "KELO_UPLOAD_PORT=" + std::to_string(service.Port()),
                                      // A sanitized reporter carries its own list of
                                      // third-party caches: none is given here.
                                      std::string("KELO_REPORT_KEY=") + kKey},
                                     std::chrono::seconds(60));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    // The key never shows in what the reporter prints.
    EXPECT_EQ(run.out.find(kKey), std::string::npos);

    std::vector<fs::path> stored;
    for (const auto& e : fs::directory_iterator(options.storeDir)) stored.push_back(e.path());
    ASSERT_EQ(stored.size(), 1u) << run.out;
    const std::string scanId = stored[0].stem().string();
    const auto text = service.StoredText(scanId);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->rfind("KELOReporter_version-equal-1.0.5.1-amp-NbProcessors-equal-", 0), 0u) << *text;
    std::vector<kelo::upload::ReportField> fields;
    ASSERT_TRUE(kelo::upload::ParseReport(*text, fields)) << *text;
    std::map<std::string, std::string> report(fields.begin(), fields.end());
    EXPECT_EQ(report.count("MemoryType"), 1u);

    // The firmware texts arrive as the public decoder reads the same table;
    // a text it shows as "Not Specified" is absent from the report.
    const DecoderText decoder = ReadDecoderText(data / "smbios" / "dmidecode-rs_abc.dmidecode.txt");
    struct FieldCase {
        const char* section;
        const char* field;
        const char* key;
    };
    const FieldCase cases[] = {
        // decoder section          field            report key
        {"BIOS Information", "Vendor", "BIOSVendor"},
        {"BIOS Information", "Version", "BIOSVersion"},
        {"BIOS Information", "Release Date", "BIOSDate"},
        {"System Information", "Manufacturer", "SystemManufacturer"},
        {"System Information", "Product Name", "SystemProductName"},
        {"System Information", "Version", "SystemVersion"},
        {"System Information", "Serial Number", "SystemSerialNumber"},
        {"Base Board Information", "Manufacturer", "MainboardVendor"},
        {"Base Board Information", "Product Name", "MainboardModel"},
        {"Base Board Information", "Version", "MainboardRevision"},
        {"Base Board Information", "Serial Number", "MainboardSerialNumber"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto it = decoder.find({c.section, c.field});
        ASSERT_NE(it, decoder.end());
        if (it->second == "Not Specified") {
            EXPECT_EQ(report.count(c.key), 0u);
        } else {
            EXPECT_EQ(report[c.key], it->second);
        }
    }
    EXPECT_NE(run.out.find(service.ResultsAddress() + "?scanid=" + scanId), std::string::npos) << run.out;

    service.Stop();
    fs::remove_all(work);
}

// A profile directory with an empty machine.json and nothing else: enough
// for the job to reach the upload.
fs::path EmptyMachine(const fs::path& work) {
    const fs::path machine = work / "machine";
    fs::create_directories(machine);
    std::ofstream(machine / "machine.json") << "{}\n";
    return machine;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Every way an upload can fail ends with one line that names the step and
// the address tried, and a non-zero exit status; nothing is stored. The
// cases run side by side, as the peer that never answers takes the whole
// receive time-out.
TEST(EndToEnd, FailedUploadsSaySoAndExitNonZero) {
    char pattern[] = "/tmp/kelo-e2e-fail-XXXXXX";
    const fs::path work = mkdtemp(pattern);

    int refusedPort = 0;
    {
        RawServer closed(RawServer::Mode::Close);
        refusedPort = closed.Port();
    }
    RawServer silent(RawServer::Mode::Stall);
    RawServer hangUp(RawServer::Mode::Close);
    RawServer garbage(RawServer::Mode::Answer, "this is no answer");
    RawServer notHttp(RawServer::Mode::Raw, "SSH-2.0-OpenSSH\r\n");
    // The stand-in with another key cannot decrypt the report and says so.
    const kelo::upload::ServiceOptions options = StandInOptions(work, "1111222233334444");
    kelo::upload::UploadService service(options);
    std::string error;
    ASSERT_TRUE(service.Start(error)) << error;

    struct FailureCase {
        const char* what;
        std::string host;
        int port;
        std::string says;  // in the one line on standard error
        bool silentPeer;   // the peer is meant never to answer
    };
    const FailureCase cases[] = {
        // what                  host                     port              what the line says                 silent
        {"refused port", "127.0.0.1", refusedPort, "connect to http://127.0.0.1:" + std::to_string(refusedPort), false},
        {"unknown name", "no-such-host.invalid", 80, "connect to http://no-such-host.invalid:80/", false},
        {"never answers", "127.0.0.1", silent.Port(), "receive from http://127.0.0.1:" + std::to_string(silent.Port()),
         true},
        {"hangs up", "127.0.0.1", hangUp.Port(), "receive from http://127.0.0.1:" + std::to_string(hangUp.Port()),
         false},
        {"not HTTP", "127.0.0.1", notHttp.Port(), "http://127.0.0.1:" + std::to_string(notHttp.Port()), false},
        {"unreadable answer", "127.0.0.1", garbage.Port(), "the answer from http://127.0.0.1:", false},
        {"refused report", "127.0.0.1", service.Port(), "refused the report: status 2", false},
    };
    std::vector<std::future<RunResult>> runs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const FailureCase& c = cases[i];
        // Each run its own temporary folder: runs side by side would
        // otherwise install and remove one driver file under each other.
        const fs::path own = work / ("machine-" + std::to_string(i));
        fs::create_directories(own);
        // A peer is a real socket on a real clock, so the live ones get the
        // full time-outs (a busy machine may keep an answer long); the one
        // meant to stay silent is given up on after 300 ms, by the
        // machine's internet settings.
        std::ofstream(own / "machine.json") << "{\"temp_dir\": \"" << (work / ("temp-" + std::to_string(i))).string()
                                            << "\""
                                            << (c.silentPeer ? ", \"internet\": {\"receive_timeout_ms\": 300}" : "")
                                            << "}\n";
        runs.push_back(std::async(std::launch::async, [&c, machine = own] {
            return RunProgram(std::string(KELO_BINARY_DIR) + "/bin/kelo-reporter",
                              {"KELO_MACHINE=" + machine.string(), "KELO_UPLOAD_HOST=" + c.host,
                               "KELO_UPLOAD_PORT=" + std::to_string(c.port), std::string("KELO_REPORT_KEY=") + kKey,
                               "KELO_RESULTS_HOST=results.test"},
                              std::chrono::seconds(120));
        }));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const FailureCase& c = cases[i];
        SCOPED_TRACE(c.what);
        const RunResult run = runs[i].get();
        EXPECT_EQ(run.exitCode, 1) << run.out;
        std::vector<std::string> said;
        for (const auto& line : Lines(run.out)) {
            if (line.rfind("kelo-reporter: ", 0) == 0) said.push_back(line);
        }
        ASSERT_EQ(said.size(), 1u) << run.out;
        EXPECT_NE(said[0].find(c.says), std::string::npos) << said[0];
        EXPECT_EQ(run.out.find(kKey), std::string::npos);
        // Only the refused report has an answer that asks for a page: the
        // fallback one.
        const bool page = run.out.find("https://results.test/keloreporter.odb?scanid=-1") != std::string::npos;
        EXPECT_EQ(page, c.port == service.Port()) << run.out;
    }
    EXPECT_EQ(service.RejectedCount(), 1);
    EXPECT_TRUE(!fs::exists(options.storeDir) || fs::is_empty(options.storeDir));
    service.Stop();
    fs::remove_all(work);
}

// What cannot be used stops the program before its window opens: one line
// with the reason and status 2, never an abort.
TEST(EndToEnd, BadSettingsAndMachinesStopWithStatusTwo) {
    char pattern[] = "/tmp/kelo-e2e-bad-XXXXXX";
    const fs::path work = mkdtemp(pattern);
    const fs::path machine = EmptyMachine(work);
    const fs::path plainFile = work / "plain";
    std::ofstream(plainFile) << "x";
    auto profile = [&work](const char* name, const char* json) {
        const fs::path dir = work / name;
        fs::create_directories(dir);
        std::ofstream(dir / "machine.json") << json;
        return dir.string();
    };
    struct StartCase {
        const char* what;
        std::vector<std::string> env;
        const char* says;
    };
    const std::string good = "KELO_MACHINE=" + machine.string();
    const StartCase cases[] = {
        {"port letters", {good, "KELO_UPLOAD_PORT=abc"}, "KELO_UPLOAD_PORT must be"},
        {"port 0", {good, "KELO_UPLOAD_PORT=0"}, "KELO_UPLOAD_PORT must be"},
        {"port 99999", {good, "KELO_UPLOAD_PORT=99999"}, "KELO_UPLOAD_PORT must be"},
        {"key letters", {good, "KELO_REPORT_KEY=12345678abcdefgh"}, "KELO_REPORT_KEY must be"},
        {"host", {good, "KELO_UPLOAD_HOST=a/b"}, "KELO_UPLOAD_HOST must be"},
        {"missing directory", {"KELO_MACHINE=" + (work / "none").string()}, "not a directory"},
        {"plain file", {"KELO_MACHINE=" + plainFile.string()}, "not a directory"},
        {"garbage", {"KELO_MACHINE=" + profile("garbage", "{ not json")}, "machine.json"},
        {"array", {"KELO_MACHINE=" + profile("array", "[]")}, "not an object"},
        {"platform", {"KELO_MACHINE=" + profile("os2", R"({"environment":{"platform":"OS/2"}})")}, "platform"},
        {"huge major", {"KELO_MACHINE=" + profile("major", R"({"environment":{"major":1e300}})")}, "major"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> env = c.env;
        // A refusal is at once: the cases' bounds add up below ctest's limit.
        const RunResult run =
            RunProgram(std::string(KELO_BINARY_DIR) + "/bin/kelo-reporter", env, std::chrono::seconds(15));
        EXPECT_EQ(run.exitCode, 2) << run.out;
        const auto lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out;
        EXPECT_EQ(lines[0].rfind("kelo-reporter: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("12345678abcdefgh"), std::string::npos);
    }
    fs::remove_all(work);
}

std::string ReadBytes(const fs::path& file, size_t most = std::string::npos) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.substr(0, most);
}

// A simulated machine that cannot be read as it stands stops the job before
// the scan: one line naming the file and the fault, status 2, and nothing
// reaches the service.
TEST(EndToEnd, BrokenMachinesStopBeforeTheScan) {
    char pattern[] = "/tmp/kelo-e2e-broken-XXXXXX";
    const fs::path work = mkdtemp(pattern);
    const fs::path data = fs::path(KELO_TESTDATA_DIR);
    const kelo::upload::ServiceOptions options = StandInOptions(work);
    kelo::upload::UploadService service(options);
    std::string error;
    ASSERT_TRUE(service.Start(error)) << error;

    const std::string cpuid = ReadBytes(data / "cpuid/instlatx64/GenuineIntel/GenuineIntel00306F2_HaswellE2_CPUID.txt");
    const std::string spd = ReadBytes(data / "spd/memtest86plus_DDR3-M378B5173DB0-CK0.bin");
    const std::string facp = ReadBytes(data / "acpi/desktop_asrock_b450m-pro4_9CDD2E1ABE37/facp.dat");
    const std::string dump = ReadBytes(data / "smbios/fwupd_tables.dump");
    const std::string rsmb = ReadBytes(data / "smbios/dmidecode-rs_abc.dat");
    struct BrokenCase {
        const char* what;
        std::map<std::string, std::string> files;  // name in the machine -> bytes
        const char* says;                          // in the one line
    };
    const BrokenCase cases[] = {
        {"unknown key", {{"machine.json", R"({"enviroment": {}})"}}, "machine.json: unknown key enviroment"},
        {"unknown nested key", {{"machine.json", R"({"cpu": {"tsc_mhzz": 3000}})"}}, "machine.json: unknown key cpu.tsc_mhzz"},
        {"unknown key in a list", {{"machine.json", R"({"drives": [{"bus": "sata", "portt": 1}]})"}},
         "machine.json: unknown key drives[0].portt"},
        {"unsigned far below zero", {{"machine.json", R"({"environment": {"product_type": -1e308}})"}},
         "machine.json: environment.product_type must be a whole number"},
        {"drive number far out", {{"machine.json", R"({"drives": [{"geometry": {"cylinders": 1e308}}]})"}},
         "machine.json: drives[0].geometry.cylinders must be a whole number"},
        {"signed far out", {{"machine.json", R"({"cpu": {"bus_width": -1e308}})"}},
         "machine.json: cpu.bus_width must be a whole number"},
        // A value of the wrong type, named by its key.
        {"number where a text", {{"machine.json", R"({"drives": [{"bus": "sata", "vendor": 5}]})"}},
         "machine.json: drives[0].vendor must be a text"},
        {"text where a flag", {{"machine.json", R"({"drives": [{"bus": "sata", "removable": "yes"}]})"}},
         "machine.json: drives[0].removable must be true or false"},
        {"text where a number", {{"machine.json", R"({"display_libraries": {"adl": {"adapters": [{"index": "x"}]}}})"}},
         "machine.json: display_libraries.adl.adapters[0].index must be a whole number"},
        {"time scale below zero", {{"machine.json", R"({"time_scale": -1})"}}, "machine.json: time_scale must be a number from"},
        {"time scale zero", {{"machine.json", R"({"time_scale": 0})"}}, "machine.json: time_scale must be a number from"},
        {"time scale far out", {{"machine.json", R"({"time_scale": 1e308})"}}, "machine.json: time_scale must be a number from"},
        {"lspci -nn", {{"lspci.txt", "00:00.0 Host bridge [0600]: Intel Corporation Device [8086:591f] (rev 05)\n"}},
         "lspci.txt: function 0000:00:00.0 has no hex line"},
        {"text that is no dump", {{"lspci.txt", "no devices here\n"}}, "lspci.txt: no function header"},
        {"empty lspci", {{"lspci.txt", ""}}, "lspci.txt: no function header"},
        {"cpuid without leaves", {{"cpuid.txt", "CPU#0\nnothing read\n"}}, "cpuid.txt: no leaf line"},
        {"smbios header too long", {{"smbios.bin", rsmb.substr(0, rsmb.size() - 1)}},
         "smbios.bin: the header's table length 1071 disagrees with the 1070 bytes"},
        {"smbios dump cut", {{"smbios.bin", dump.substr(0, dump.size() - 16)}},
         "smbios.bin: the entry point's table"},
        {"kernel table cut",
         {{"smbios_entry_point", ReadBytes(data / "smbios/fwupd_tables.smbios_entry_point")},
          {"DMI", ReadBytes(data / "smbios/fwupd_tables.DMI", 100)}},
         "DMI: 100 bytes where smbios_entry_point says"},
        {"kernel table alone", {{"DMI", ReadBytes(data / "smbios/fwupd_tables.DMI")}}, "DMI: the table without"},
        {"acpi table cut", {{"acpi/facp.dat", facp.substr(0, 100)}},
         "acpi/facp.dat: 100 bytes, shorter than the table's own length"},
        {"spd name in 0x", {{"lspci.txt", ReadBytes(data / "pci/tree-asus-p6t6")}, {"spd/0x50.bin", spd}},
         "spd/0x50.bin: the name is no slave address"},
        {"spd stray file", {{"lspci.txt", ReadBytes(data / "pci/tree-asus-p6t6")}, {"spd/notes.txt", "x"}},
         "spd/notes.txt: the name is no slave address"},
        {"modules without a controller", {{"cpuid.txt", cpuid}, {"spd/50.bin", spd}},
         "spd/: the memory modules need an SMBus controller"},
        {"unknown controller", {{"machine.json", R"({"smbus": {"controller": "1234:5678"}})"}, {"spd/50.bin", spd}},
         "machine.json: smbus.controller: no model of an SMBus controller \"1234:5678\""},
        {"controller beside a tree",
         {{"machine.json", R"({"smbus": {"controller": "8086:a2a3"}})"}, {"lspci.txt", ReadBytes(data / "pci/tree-asus-p6t6")}},
         "machine.json: smbus.controller: the machine's controllers are those of its lspci.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path machine = work / "machine" / c.what;
        fs::create_directories(machine);
        for (const auto& [name, bytes] : c.files) {
            fs::create_directories((machine / name).parent_path());
            std::ofstream(machine / name, std::ios::binary) << bytes;
        }
        const RunResult run = RunProgram(std::string(KELO_BINARY_DIR) + "/bin/kelo-reporter",
                                         {"KELO_MACHINE=" + machine.string(), "KELO_UPLOAD_HOST=127.0.0.1",
                                          "KELO_UPLOAD_PORT=" + std::to_string(service.Port()),
                                          std::string("KELO_REPORT_KEY=") + kKey},
                                         // A refusal is at once: the bounds add up below ctest's limit.
                                         std::chrono::seconds(15));
        EXPECT_EQ(run.exitCode, 2) << run.out;
        const auto lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 1u) << run.out;
        EXPECT_NE(lines[0].find(c.says), std::string::npos) << lines[0];
    }
    EXPECT_TRUE(!fs::exists(options.storeDir) || fs::is_empty(options.storeDir));
    fs::remove_all(work);
}

// A machine without lspci.txt has no PCI functions: one whose modules name
// their SMBus controller reads them through it and reports no bridge.
TEST(EndToEnd, MachineWithoutPciTreeNamesNoBridge) {
    char pattern[] = "/tmp/kelo-e2e-nopci-XXXXXX";
    const fs::path work = mkdtemp(pattern);
    const fs::path data = fs::path(KELO_TESTDATA_DIR);
    const kelo::upload::ServiceOptions options = StandInOptions(work);
    kelo::upload::UploadService service(options);
    std::string error;
    ASSERT_TRUE(service.Start(error)) << error;
    const fs::path machine = work / "machine";
    fs::create_directories(machine / "spd");
    std::ofstream(machine / "machine.json") << R"({"smbus": {"controller": "8086:A2A3"}})";
    fs::copy_file(data / "cpuid/instlatx64/AuthenticAMD/AuthenticAMD0800F11_K17_Zen_CPUID15_TR.txt",
                  machine / "cpuid.txt");
    fs::copy_file(data / "spd/memtest86plus_DDR3-M378B5173DB0-CK0.bin", machine / "spd/50.bin");

    const RunResult run = RunProgram(std::string(KELO_BINARY_DIR) + "/bin/kelo-reporter",
                                     {"KELO_MACHINE=" + machine.string(), "KELO_UPLOAD_HOST=127.0.0.1",
                                      "KELO_UPLOAD_PORT=" + std::to_string(service.Port()),
                                      std::string("KELO_REPORT_KEY=") + kKey},
                                     std::chrono::seconds(60));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    std::vector<fs::path> stored;
    for (const auto& e : fs::directory_iterator(options.storeDir)) stored.push_back(e.path());
    ASSERT_EQ(stored.size(), 1u) << run.out;
    const auto text = service.StoredText(stored[0].stem().string());
    ASSERT_TRUE(text.has_value());
    std::vector<kelo::upload::ReportField> fields;
    ASSERT_TRUE(kelo::upload::ParseReport(*text, fields)) << *text;
    std::map<std::string, std::string> report(fields.begin(), fields.end());
    for (const auto& [name, value] : report) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.rfind("Northbridge", 0), std::string::npos) << value;
        EXPECT_EQ(name.rfind("Southbridge", 0), std::string::npos) << value;
    }
    EXPECT_EQ(report["NbSPDModules"], "1") << *text;
    fs::remove_all(work);
}

// A port that another program holds: it listens and never accepts, so a
// connection made to it waits in its backlog, where a look finds it.
class ForeignListener {
public:
    explicit ForeignListener(int port) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        m_held = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(m_fd, 8) == 0;
    }
    ~ForeignListener() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Held() const { return m_held; }
    bool WasConnected() const {
        pollfd p{m_fd, POLLIN, 0};
        return m_held && poll(&p, 1, 0) > 0;
    }

private:
    int m_fd = -1;
    bool m_held = false;
};

// scripts/run.sh on the programs of this tree, with no terminal: its own
// service gets the report even with another program on the port the script
// used to take, its page comes out as text, the dead address does not, and
// the private folder is gone afterwards. A service that does not start
// stops the script before the reporter runs.
TEST(EndToEnd, RunScriptUploadsOnlyToItsOwnService) {
    if (geteuid() != 0) GTEST_SKIP() << "run.sh starts the reporter through sudo when not root";
    char pattern[] = "/tmp/kelo-e2e-run-XXXXXX";
    const fs::path work = mkdtemp(pattern);
    const fs::path machine = EmptyMachine(work);
    fs::create_symlink(fs::path(KELO_TESTDATA_DIR) / "smbios" / "dmidecode-rs_abc.dat", machine / "smbios.bin");
    const fs::path temp = work / "tmp";
    fs::create_directories(temp);
    const ForeignListener foreign(18080);

    const std::string script = std::string(KELO_SOURCE_DIR) + "/scripts/run.sh";
    const std::vector<std::string> env = {"KELO_RUN_PROGRAMS=" + std::string(KELO_BINARY_DIR) + "/bin",
                                          "KELO_MACHINE=" + machine.string(), std::string("KELO_REPORT_KEY=") + kKey,
                                          "TMPDIR=" + temp.string()};
    const RunResult run = RunProgram(script, env, std::chrono::seconds(120));
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("kelo-upload-service: stored report "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n  KELOReporter_version: 1.0.5.1\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n  SystemManufacturer: "), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Open this address"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(kKey), std::string::npos);
    if (foreign.Held()) {
        EXPECT_FALSE(foreign.WasConnected()) << run.out;
    } else {
        std::printf("port 18080 is held by another program here: what reaches it is not seen\n");
    }
    EXPECT_TRUE(fs::is_empty(temp));

    // A setting the service refuses is the reporter's too: its line, status 2.
    std::vector<std::string> badKey = env;
    badKey[2] = "KELO_REPORT_KEY=12";
    const RunResult failed = RunProgram(script, badKey, std::chrono::seconds(60));
    EXPECT_EQ(failed.exitCode, 2) << failed.out;
    EXPECT_EQ(failed.out, "kelo-reporter: KELO_REPORT_KEY must be exactly 16 decimal digits\n");
    EXPECT_TRUE(fs::is_empty(temp));
    fs::remove_all(work);
}

// Without root the host's hardware access cannot start: one line that says
// the scan needs root and how to get it, status 1, and no upload.
TEST(EndToEnd, ReporterWithoutRootSaysItNeedsRoot) {
    char pattern[] = "/tmp/kelo-e2e-user-XXXXXX";
    const fs::path work = mkdtemp(pattern);
    fs::permissions(work, fs::perms::all | fs::perms::sticky_bit);  // shared, as /tmp is
    RawServer listener(RawServer::Mode::Answer, "0 http://127.0.0.1/results 1");
    // As root the test runs the reporter as the unprivileged "nobody".
    const uid_t account = geteuid() == 0 ? 65534 : static_cast<uid_t>(-1);
    const RunResult run = RunProgram(std::string(KELO_BINARY_DIR) + "/bin/kelo-reporter",
                                     {"KELO_UPLOAD_HOST=127.0.0.1", "KELO_UPLOAD_PORT=" + std::to_string(listener.Port()),
                                      std::string("KELO_REPORT_KEY=") + kKey, "TMPDIR=" + work.string(),
                                      "HOME=" + work.string()},
                                     std::chrono::seconds(120), account);
    EXPECT_EQ(run.exitCode, 1) << run.out;
    std::vector<std::string> said;
    for (const auto& line : Lines(run.out)) {
        if (line.rfind("kelo-reporter: ", 0) == 0) said.push_back(line);
    }
    ASSERT_EQ(said.size(), 1u) << run.out;
    EXPECT_EQ(said[0], "kelo-reporter: the hardware scan needs root: only root may start the hardware driver; run it "
                       "again with sudo");
    EXPECT_TRUE(listener.Requests().empty());
    fs::remove_all(work);
}

// scripts/run.sh then scripts/test.sh: the first configures build/ with no
// compiler named, the second names g++; the second keeps the tree and
// rebuilds nothing the first built.
TEST(EndToEnd, RunScriptAndTestScriptShareOneTree) {
    char pattern[] = "/tmp/kelo-e2e-tree-XXXXXX";
    const fs::path work = mkdtemp(pattern);
    const fs::path tree = work / "build";
    const std::string build = "cd " + std::string(KELO_SOURCE_DIR) + " && KELO_JOBS=1 KELO_BUILD_TARGETS=kelo_settings ";
    const std::string quiet = " scripts/build.sh " + tree.string() + " >" + (work / "log").string() + " 2>&1";
    // A one-target build: far below its bound.
    ASSERT_EQ(RunCommand(build + "env -u CC -u CXX" + quiet, std::chrono::seconds(120)).status, 0);
    const fs::path object = tree / "CMakeFiles" / "kelo_settings.dir" / "app" / "settings.cpp.o";
    ASSERT_TRUE(fs::exists(object));
    const auto objectTime = fs::last_write_time(object);
    ASSERT_EQ(RunCommand(build + "CC=gcc CXX=g++" + quiet, std::chrono::seconds(120)).status, 0);
    EXPECT_EQ(fs::last_write_time(object), objectTime) << "the second command built the library again";
    std::ifstream cache(tree / "CMakeCache.txt");
    std::string line, compiler;
    while (std::getline(cache, line)) {
        if (line.rfind("CMAKE_CXX_COMPILER:", 0) == 0) compiler = line.substr(line.find('=') + 1);
    }
    EXPECT_EQ(fs::path(compiler).filename(), "g++") << compiler;
    fs::remove_all(work);
}

}  // namespace
