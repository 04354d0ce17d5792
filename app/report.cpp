// The job of the worker thread: scan, report, encryption, upload, results page.
#include "app/report.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "app/end_signals.h"
#include "app/info_parser.h"
#include "app/local_info_parser.h"
#include "app/rijndael.h"
#include "app/settings.h"
#include "platform/win32/windows.h"

namespace kelo {

namespace {

// Memory-type codes of the query answers and their report texts.
struct MemoryTypeName {
    int code;
    const char* text;
};

constexpr MemoryTypeName kMemoryTypeNames[] = {
    // code  text
    {2, "RDRAM"},
    {3, "EDO"},
    {4, "FPG"},
    {5, "SDRAM"},
    {6, "DDR"},
    {7, "DDR2"},
    {8, "FB-DDR2"},
    {9, "DDR3"},
    {10, "DDR4"},
    {11, "DDR5"},
};

const char* MemoryTypeText(int code) {
    for (const auto& row : kMemoryTypeNames) {
        if (row.code == code) return row.text;
    }
    return "";
}

const char* CorrectionTypeText(int code) {
    switch (code) {
    case 0: return "None";
    case 1: return "Parity";
    case 2: return "ECC";
    default: return "";
    }
}

// Writes the pairs of one report; every key and value goes through the
// job's fixed-size buffers, so an over-long library text is cut there and
// never overruns anything.
class ReportWriter {
public:
    ReportWriter(char* report, int capacity) : m_report(report), m_capacity(capacity) {}

    void Text(const char* key, const char* value) {
        CKeloReporterApp::AppendReportField(key, value, m_report, m_capacity);
    }

    template <class... Args>
    void Format(const char* key, const char* format, Args... args) {
        char value[REPORT_VALUE_SIZE];
        std::snprintf(value, sizeof(value), format, args...);
        Text(key, value);
    }

    // Indexed key: "Processor%d_Name" with the index.
    const char* Key(const char* pattern, int index) {
        std::snprintf(m_key, sizeof(m_key), pattern, index);
        return m_key;
    }

    // A text getter's answer, written when it answered nonzero.
    template <class Getter>
    void TextIf(const char* key, Getter getter) {
        char value[REPORT_VALUE_SIZE] = {};
        if (getter(value) != 0) {
            value[sizeof(value) - 1] = '\0';
            Text(key, value);
        }
    }

    void IntIf(const char* key, const char* format, int v) {
        if (v != -1) Format(key, format, v);
    }

    void FloatIf(const char* key, const char* format, float v) {
        if (v > 0.0f) Format(key, format, static_cast<double>(v));
    }

private:
    char* m_report;
    int m_capacity;
    char m_key[REPORT_KEY_SIZE] = {};
};

}  // namespace

void BuildReportText(CInfoParser& q, char* report, int capacity) {
    ReportWriter w(report, capacity);
    w.Text("KELOReporter_version", "1.0.5.1");

    const int processors = q.GetProcessorCount();
    w.Format("NbProcessors", "%d", processors);
    for (int i = 0; i < processors; ++i) {
        w.TextIf(w.Key("Processor%d_Name", i), [&](char* out) { return q.GetProcessorName(i, out); });
        w.TextIf(w.Key("Processor%d_CodeName", i), [&](char* out) { return q.GetProcessorCodeName(i, out); });
        w.TextIf(w.Key("Processor%d_Specification", i),
                 [&](char* out) { return q.GetProcessorSpecification(i, out); });
        w.TextIf(w.Key("Processor%d_CoreStepping", i),
                 [&](char* out) { return q.GetProcessorCoreStepping(i, out); });
        w.TextIf(w.Key("Processor%d_Package", i), [&](char* out) { return q.GetProcessorPackage(i, out); });
        w.IntIf(w.Key("Processor%d_StockCoreFrequency", i), "%d MHz", q.GetProcessorStockFrequency(i));
        w.FloatIf(w.Key("Processor%d_CurrentCoreFrequency", i), "%.1f MHz", q.GetCoreFrequency(i, 0));
        w.FloatIf(w.Key("Processor%d_RatedBusFrequency", i), "%.1f MHz", q.GetProcessorRatedBusFrequency(i));
        // 16 is the x86-64 feature id.
        w.Text(w.Key("Processor%d_Is_X64_Supported", i), q.IsInstructionSetSupported(i, 16) != 0 ? "yes" : "no");
    }

    w.FloatIf("BusFrequency", "%.1f MHz", q.GetBusFrequency());
    w.Text("MemoryType", MemoryTypeText(q.GetMemoryType()));
    w.IntIf("MemorySize", "%d MBytes", q.GetMemorySize());
    w.IntIf("MemoryChannels", "%d", q.GetMemoryChannels());
    w.FloatIf("MemoryFrequency", "%.1f MHz", q.GetMemoryFrequency());
    w.FloatIf("Memory_CL", "%.1f clocks", q.GetMemoryCASLatency());
    w.IntIf("Memory_tRCD", "%d clocks", q.GetMemoryRCD());
    w.IntIf("Memory_tRP", "%d clocks", q.GetMemoryRP());
    w.IntIf("Memory_tRAS", "%d clocks", q.GetMemoryRAS());
    w.IntIf("Memory_CR", "%dT", q.GetMemoryCommandRate());

    w.TextIf("NorthbridgeVendor", [&](char* out) { return q.GetNorthBridgeVendor(out); });
    w.TextIf("NorthbridgeModel", [&](char* out) { return q.GetNorthBridgeModel(out); });
    w.TextIf("NorthbridgeRevision", [&](char* out) { return q.GetNorthBridgeRevision(out); });
    w.TextIf("SouthbridgeVendor", [&](char* out) { return q.GetSouthBridgeVendor(out); });
    w.TextIf("SouthbridgeModel", [&](char* out) { return q.GetSouthBridgeModel(out); });
    w.TextIf("SouthbridgeRevision", [&](char* out) { return q.GetSouthBridgeRevision(out); });
    w.TextIf("MainboardVendor", [&](char* out) { return q.GetMainboardVendor(out); });
    w.TextIf("MainboardModel", [&](char* out) { return q.GetMainboardModel(out); });
    w.TextIf("MainboardRevision", [&](char* out) { return q.GetMainboardRevision(out); });
    w.TextIf("MainboardSerialNumber", [&](char* out) { return q.GetMainboardSerialNumber(out); });
    w.TextIf("SystemManufacturer", [&](char* out) { return q.GetSystemManufacturer(out); });
    w.TextIf("SystemProductName", [&](char* out) { return q.GetSystemProductName(out); });
    w.TextIf("SystemVersion", [&](char* out) { return q.GetSystemVersion(out); });
    w.TextIf("SystemSerialNumber", [&](char* out) { return q.GetSystemSerialNumber(out); });
    w.TextIf("BIOSVendor", [&](char* out) { return q.GetBIOSVendor(out); });
    w.TextIf("BIOSVersion", [&](char* out) { return q.GetBIOSVersion(out); });
    w.TextIf("BIOSDate", [&](char* out) { return q.GetBIOSDate(out); });
    w.TextIf("ChassisManufacturer", [&](char* out) { return q.GetChassisManufacturer(out); });
    w.TextIf("ChassisType", [&](char* out) { return q.GetChassisType(out); });
    w.TextIf("ChassisSerialNumber", [&](char* out) { return q.GetChassisSerialNumber(out); });

    // The getter writes only the outputs it knows.
    int slots = -1, used = -1, mask = -1, maxModuleMB = -1, maxMemoryMB = -1;
    q.GetMemorySlots(&slots, &used, &mask, &maxModuleMB, &maxMemoryMB);
    w.IntIf("NbMemorySlots", "%d", slots);
    w.IntIf("NbUsedMemorySlots", "%d", used);
    w.IntIf("MaxMemoryModuleSize", "%d MBytes", maxModuleMB);
    if (maxMemoryMB != -1) {
        // The array's stated capacity is often lower than what its slots can
        // take with the largest module; the larger of the two is reported.
        int64_t maxMemory = maxMemoryMB;
        if (slots != -1 && maxModuleMB != -1) {
            const int64_t bySlots = static_cast<int64_t>(slots) * maxModuleMB;
            if (bySlots > maxMemory) maxMemory = bySlots;
        }
        w.Format("MaxMemorySize", "%" PRId64 " MBytes", maxMemory);
    }

    const int modules = q.GetSPDModuleCount();
    if (modules > 0) {
        w.Format("NbSPDModules", "%d", modules);
        for (int j = 0; j < modules; ++j) {
            w.Text(w.Key("SPDModule%d_Type", j), MemoryTypeText(q.GetSPDModuleType(j)));
            w.TextIf(w.Key("SPDModule%d_Manufacturer", j),
                     [&](char* out) { return q.GetSPDModuleManufacturer(j, out); });
            w.TextIf(w.Key("SPDModule%d_PartNumber", j), [&](char* out) { return q.GetSPDModulePartNumber(j, out); });
            w.TextIf(w.Key("SPDModule%d_SerialNumber", j),
                     [&](char* out) { return q.GetSPDModuleSerialNumber(j, out); });
            w.TextIf(w.Key("SPDModule%d_Specification", j),
                     [&](char* out) { return q.GetSPDModuleSpecification(j, out); });
            w.TextIf(w.Key("SPDModule%d_Format", j), [&](char* out) { return q.GetSPDModuleFormat(j, out); });
            w.IntIf(w.Key("SPDModule%d_MaxFrequency", j), "%d MHz", q.GetSPDModuleMaxFrequency(j));
            w.IntIf(w.Key("SPDModule%d_Size", j), "%d MBytes", q.GetSPDModuleSize(j));
            w.FloatIf(w.Key("SPDModule%d_ModuleWidth", j), "%.1f mm", q.GetSPDModuleWidth(j));
            w.IntIf(w.Key("SPDModule%d_ModuleHeightEncoding", j), "%d", q.GetSPDModuleHeightEncoding(j));
            w.FloatIf(w.Key("SPDModule%d_NominalVoltage", j), "%.2f V", q.GetSPDModuleNominalVoltage(j));
            w.IntIf(w.Key("SPDModule%d_NumberOfRanks", j), "%d", q.GetSPDModuleRankCount(j));
            w.Text(w.Key("SPDModule%d_CorrectionType", j), CorrectionTypeText(q.GetSPDModuleCorrectionType(j)));
        }
    }

    const int drives = q.GetDriveCount();
    if (drives > 0) {
        w.Format("NbHDDs", "%d", drives);
        for (int d = 0; d < drives; ++d) {
            w.TextIf(w.Key("HDD%d_Name", d), [&](char* out) { return q.GetDriveName(d, out); });
        }
    }

    const int batteries = q.GetBatteryCount();
    if (batteries > 0) {
        w.Format("NbBatteries", "%d", batteries);
        for (int b = 0; b < batteries; ++b) {
            w.FloatIf(w.Key("Battery%d_DesignCapacity", b), "%.1f mWh", q.GetBatteryDesignCapacity(b));
            w.FloatIf(w.Key("Battery%d_FullChargeCapacity", b), "%.1f mWh", q.GetBatteryFullChargeCapacity(b));
            w.IntIf(w.Key("Battery%d_WearLevel", b), "%d", q.GetBatteryWearLevel(b));
        }
    }

    w.TextIf("OperatingSystemVersion", [&](char* out) { return q.GetOperatingSystemVersion(out); });
    w.TextIf("OperatingSystemSubVersion", [&](char* out) { return q.GetOperatingSystemSubVersion(out); });
}

unsigned PaddedReportLength(size_t textLength) {
    return static_cast<unsigned>((textLength + 16) & ~static_cast<size_t>(15));
}

namespace {

bool IsAnswerSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads "%d %s %s" the way the service writes it, without the undefined
// behaviour of scanf on an out-of-range number: an over-long status
// saturates and so counts as non-zero.
bool ParseAnswer(const char* text, long& status, std::string& address, std::string& scanId) {
    const char* p = text;
    while (IsAnswerSpace(*p)) ++p;
    const char* digits = p;
    if (*digits == '+' || *digits == '-') ++digits;
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return false;
    char* end = nullptr;
    status = std::strtol(p, &end, 10);
    p = end;
    auto token = [&p](std::string& out) {
        while (IsAnswerSpace(*p)) ++p;
        const char* start = p;
        while (*p != '\0' && !IsAnswerSpace(*p) && p - start < 255) ++p;
        out.assign(start, static_cast<size_t>(p - start));
        return !out.empty();
    };
    return token(address) && token(scanId);
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// The answer comes from a peer over plain HTTP and is handed to a browser:
// only a plain http(s) address is accepted, printable ASCII without blanks
// or quotes, with something after the scheme.
bool IsOpenableAddress(const std::string& address) {
    size_t rest = 0;
    if (StartsWithNoCase(address, "http://")) rest = 7;
    else if (StartsWithNoCase(address, "https://")) rest = 8;
    else return false;
    if (address.size() <= rest) return false;
    for (char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '"') return false;
    }
    return true;
}

bool IsPlainScanId(const std::string& id) {
    if (id.empty()) return false;
    for (char c : id) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string FallbackResultsPage(const ReportSettings& settings, int scanId) {
    // Built whole: the longest host the settings accept does not fit a
    // fixed buffer, and a page cut before its scan id must not be opened.
    return "https://" + settings.resultsHost + "/keloreporter.odb?scanid=" + std::to_string(scanId);
}

std::string ResultsPageForAnswer(const char* answer, const ReportSettings& settings) {
    long status = 0;
    std::string address;
    std::string scanId;
    if (answer == nullptr || !ParseAnswer(answer, status, address, scanId)) return std::string();
    if (status != 0 || !IsOpenableAddress(address) || !IsPlainScanId(scanId)) {
        return FallbackResultsPage(settings, -1);
    }
    char page[REPORT_ANSWER_SIZE];
    const int n = std::snprintf(page, sizeof(page), "%s?scanid=%s", address.c_str(), scanId.c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof(page)) return FallbackResultsPage(settings, -1);
    return page;
}

namespace {

using InternetOpenAFn = HINTERNET (*)(LPCSTR, DWORD, LPCSTR, LPCSTR, DWORD);
using InternetConnectAFn = HINTERNET (*)(HINTERNET, LPCSTR, INTERNET_PORT, LPCSTR, LPCSTR, DWORD, DWORD, DWORD_PTR);
using HttpOpenRequestAFn = HINTERNET (*)(HINTERNET, LPCSTR, LPCSTR, LPCSTR, LPCSTR, LPCSTR*, DWORD, DWORD_PTR);
using HttpSendRequestAFn = BOOL (*)(HINTERNET, LPCSTR, DWORD, LPVOID, DWORD);
using InternetReadFileFn = BOOL (*)(HINTERNET, LPVOID, DWORD, LPDWORD);
using InternetCloseHandleFn = BOOL (*)(HINTERNET);
using InternetGetLastResponseInfoAFn = BOOL (*)(LPDWORD, LPSTR, LPDWORD);

struct InternetCalls {
    InternetOpenAFn open = nullptr;
    HttpOpenRequestAFn openRequest = nullptr;
    InternetConnectAFn connect = nullptr;
    HttpSendRequestAFn send = nullptr;
    InternetCloseHandleFn close = nullptr;
    InternetReadFileFn read = nullptr;
    InternetGetLastResponseInfoAFn responseInfo = nullptr;  // may be missing
};

template <class Fn>
bool Lookup(HMODULE module, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(GetProcAddress(module, name));
    return out != nullptr;
}

// What failed in the upload, said the way the user reads it: the step text
// the window shows and one line naming the step and the address tried.
struct UploadFailure {
    const char* stepText = nullptr;
    std::string line;
};

// Why a request could not be sent or answered, by the layer's error code.
struct InternetErrorText {
    DWORD error;
    const char* step;
    const char* reason;
};

constexpr InternetErrorText kInternetErrorTexts[] = {
    // error                              step            reason
    {ERROR_INTERNET_NAME_NOT_RESOLVED, "connect to", "the host name does not resolve"},
    {ERROR_INTERNET_CANNOT_CONNECT, "connect to", "refused or unreachable"},
    {ERROR_INTERNET_CONNECTION_ABORTED, "send to", "the connection broke"},
    {ERROR_INTERNET_TIMEOUT, "receive from", "no answer within the time-out"},
    {ERROR_INTERNET_CONNECTION_RESET, "receive from", "the connection was reset"},
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, "receive from", "the answer is not HTTP"},
};

std::string UploadAddress(const ReportSettings& settings) {
    return "http://" + settings.uploadHost + ":" + std::to_string(settings.uploadPort) + "/zarvo//reportergen.php";
}

UploadFailure Failed(const char* stepText, const std::string& what, const ReportSettings& settings,
                     const std::string& why) {
    UploadFailure f;
    f.stepText = stepText;
    f.line = "upload failed: " + what + " " + UploadAddress(settings) + ": " + why;
    return f;
}

// A peer's text in a message: printable ASCII only, so an answer cannot
// move the cursor or rewrite the terminal.
std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u >= 0x20 && u < 0x7F ? c : '?');
    }
    return out;
}

// What the system said of the failed request beyond its error (a connect's
// cause), and its socket error; empty when it said nothing.
std::string ResponseInfo(const InternetCalls& net, DWORD* socketError) {
    *socketError = 0;
    char text[512] = {};
    DWORD length = sizeof text;
    if (net.responseInfo == nullptr || !net.responseInfo(socketError, text, &length)) return std::string();
    return Printable(std::string(text, std::min<size_t>(length, sizeof text - 1)));
}

UploadFailure SendFailed(DWORD error, const ReportSettings& settings, const InternetCalls& net) {
    DWORD socketError = 0;
    const std::string cause = ResponseInfo(net, &socketError);
    for (const auto& row : kInternetErrorTexts) {
        if (row.error != error) continue;
        // A connect that found no local port free was neither refused nor
        // unreachable: the cause is the whole reason.
        if (socketError == WSAEADDRNOTAVAIL) return Failed("Upload failed", row.step, settings, cause);
        return Failed("Upload failed", row.step, settings,
                      cause.empty() ? std::string(row.reason) : std::string(row.reason) + " (" + cause + ")");
    }
    return Failed("Upload failed", "send to", settings, "error " + std::to_string(error));
}

// Builds, encrypts and posts the report on an open request, then reads the
// answer and opens the page it names. Answers what failed, if anything.
std::optional<UploadFailure> SendReport(const InternetCalls& net, HINTERNET request, CInfoParser& query,
                                        const ReportSettings& settings) {
    std::unique_ptr<char[]> report(new char[REPORT_BUFFER_SIZE]());
    BuildReportText(query, report.get(), REPORT_BUFFER_SIZE);
    const unsigned length = PaddedReportLength(std::strlen(report.get()));

    try {
        // The chain block is not used in ECB mode; it is all zeros.
        const char chain[16] = {};
        CRijndael cipher;
        cipher.ExpandKey(settings.key, chain, 16, 16);
        auto* bytes = reinterpret_cast<uint8_t*>(report.get());
        cipher.EncryptData(bytes, bytes, length, CRijndael::ECB);
    } catch (const std::exception&) {
        // Fixed, valid sizes and a validated key: this cannot happen; never
        // send a clear-text report if it does.
        return UploadFailure{"Upload failed", "upload failed: the report could not be encrypted"};
    }

    if (!net.send(request, "Content-Type:application/x-www-form-urlencoded", static_cast<DWORD>(-1), report.get(),
                  length)) {
        return SendFailed(GetLastError(), settings, net);
    }
    report.reset();

    char answer[REPORT_ANSWER_SIZE] = {};
    DWORD got = 0;
    if (!net.read(request, answer, REPORT_ANSWER_READ, &got)) {
        return Failed("Upload failed", "receive from", settings, "the answer could not be read");
    }
    if (got == 0) return Failed("Upload failed", "receive from", settings, "the answer is empty");
    answer[got] = '\0';
    // An answer that goes on past the one read would be parsed cut off, so a
    // truncated address or scan id would be opened: take it as unreadable.
    char more = 0;
    DWORD extra = 0;
    if (got == REPORT_ANSWER_READ && net.read(request, &more, 1, &extra) && extra != 0) {
        return Failed("Upload failed", "the answer from", settings, "it is longer than one line of an answer");
    }

    const std::string page = ResultsPageForAnswer(answer, settings);
    if (page.empty()) {
        return Failed("Upload failed", "the answer from", settings,
                      "it is not \"STATUS ADDRESS SCANID\": \"" + Printable(answer) + "\"");
    }
    CKeloReporterApp::OpenURL(page.c_str(), SW_SHOW);
    const long status = std::strtol(answer, nullptr, 10);
    if (status != 0) {
        // The service took the request and said no; its own words follow
        // the status.
        std::string said = answer;
        while (!said.empty() && IsAnswerSpace(said.back())) said.pop_back();
        UploadFailure f;
        f.stepText = "Report refused";
        f.line = "the upload service at " + UploadAddress(settings) + " refused the report: status " +
                 Printable(said);
        return f;
    }
    return std::nullopt;
}

// Steps from loading the internet module to unloading it. Every handle
// opened here is closed before it returns, in reverse order of opening.
std::optional<UploadFailure> UploadReport(CInfoParser& query) {
    HMODULE module = LoadLibraryA("wininet.dll");
    if (module == nullptr) return UploadFailure{"Upload failed", "upload failed: the internet module is missing"};
    InternetCalls net;
    const bool complete = Lookup(module, "InternetOpenA", net.open) &&
                          Lookup(module, "HttpOpenRequestA", net.openRequest) &&
                          Lookup(module, "InternetConnectA", net.connect) &&
                          Lookup(module, "HttpSendRequestA", net.send) &&
                          Lookup(module, "InternetCloseHandle", net.close) &&
                          Lookup(module, "InternetReadFile", net.read);
    Lookup(module, "InternetGetLastResponseInfoA", net.responseInfo);
    std::optional<UploadFailure> failure;
    if (!complete) {
        failure = UploadFailure{"Upload failed", "upload failed: the internet module lacks a call"};
    } else {
        ReportSettings settings;
        std::string problem;
        HINTERNET internet = nullptr;
        if (!ReadReportSettings(settings, problem)) {
            // The program checks its settings before it starts; one that
            // changed since is still not replaced by a default.
            failure = UploadFailure{"Upload failed", "upload failed: " + problem};
        } else if ((internet = net.open("KELO", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0)) == nullptr) {
            failure = UploadFailure{"Upload failed", "upload failed: no internet session could be opened"};
        } else {
            HINTERNET connection = net.connect(internet, settings.uploadHost.c_str(),
                                               static_cast<INTERNET_PORT>(settings.uploadPort), nullptr, nullptr,
                                               INTERNET_SERVICE_HTTP, 0, 1);
            if (connection == nullptr) {
                failure = SendFailed(GetLastError(), settings, net);
            } else {
                HINTERNET request = net.openRequest(connection, "POST", "zarvo//reportergen.php", nullptr, nullptr,
                                                    nullptr, 0x800C0100u, 1);
                if (request == nullptr) {
                    failure = SendFailed(GetLastError(), settings, net);
                } else {
                    failure = SendReport(net, request, query, settings);
                    net.close(request);
                }
                net.close(connection);
            }
            net.close(internet);
        }
    }
    FreeLibrary(module);
    return failure;
}

// What stopped the hardware driver, in the user's words: the error of the
// driver's start (Init) or, when it started, of the scan's version test.
// Each names what the user can mend: the folder without room, the
// simulated machine's settings under which its image is refused (a Windows
// version without the native system call makes the client choose the 32-bit
// image on x64), or the setting that makes it answer another version.
std::string DriverFailure(int initError, int scanError) {
    constexpr int kDiskFull = 112;           // ERROR_DISK_FULL
    constexpr int kInvalidImageHash = 577;   // ERROR_INVALID_IMAGE_HASH: an image of another Windows generation
    if (initError == kDiskFull) {
        std::string name = win32::TempDirectoryRoom();
        if (name.empty()) name = "the temporary folder";
        std::string line = "the hardware driver's file could not be written: no space left in ";
        line += name;
        return line;
    }
    if (initError == static_cast<int>(ERROR_BAD_EXE_FORMAT) || initError == kInvalidImageHash) {
        const std::string settings = win32::DriverImageSettings();
        return "the hardware driver did not start: this system refuses the image of it that the program chose" +
               (settings.empty() ? std::string() : " (" + settings + ")");
    }
    const std::string version = win32::DriverVersionSetting();
    if (initError == 0 && scanError == 1 && !version.empty())
        return "the hardware driver answers another version than this program's " + std::to_string(CLocalInfoParser::kDriverVersion) +
               " (" + version + ")";
    // What stopped the open of a lock, as the layer said it (a folder of
    // lock pages without room, a name that another account took first), is
    // the whole reason: nobody holds a lock that could not be made. The
    // driver's own lock stops its start; the scan's lock, the scan of a
    // driver that started.
    const std::string problem = win32::LastNamedObjectProblem();
    if (!problem.empty())
        return (initError != 0 ? "the hardware driver did not start: " : "the hardware lock could not be taken: ") +
               problem;
    return "the hardware driver did not start, or another program holds the hardware lock";
}

}  // namespace

std::string ScanFailureLine(int initError, int scanError, bool mayLoadDrivers) {
    // The driver's start refused for want of rights is the one failure the
    // user mends at once: the hardware access is root's alone. It is said
    // also when the layer explained the refusal (a lock's name that another
    // account took first, which root's lock folder does not share); a job
    // that has root is told what it is.
    if (initError == static_cast<int>(ERROR_ACCESS_DENIED) && !mayLoadDrivers) {
        const std::string problem = win32::LastNamedObjectProblem();
        return "the hardware scan needs root: only root may start the hardware driver; run it again with sudo" +
               (problem.empty() ? std::string() : " (" + problem + ")");
    }
    return "the hardware scan failed: " + DriverFailure(initError, scanError);
}

}  // namespace kelo

void CKeloReporterApp::RunReport() {
    ReportProgressStep(0);
    CInfoParser* query = m_pInfoParser;
    int error = 0;
    if (query != nullptr && query->Init(&error) == 0 && error == CInfoParser::kTempFolderUnusable) {
        FailJob("Scan failed", "the hardware driver has no folder: " + win32::TempDirectoryProblem() +
                                   "; nothing was scanned or uploaded");
        ReportDone();
        return;
    }
    // A job asked to end (a signal) scans and uploads nothing more; what it
    // has started is released as at every end.
    if (kelo::EndSignal() != 0) {
        ReportDone();
        return;
    }
    const int initError = error;
    if (query == nullptr || query->Scan(&error) == 0) {
        if (kelo::EndSignal() != 0) {
            ReportDone();
            return;
        }
        FailJob("Scan failed", kelo::ScanFailureLine(initError, error, win32::MayLoadDrivers()));
        ReportDone();
        return;
    }
    if (kelo::EndSignal() != 0) {
        ReportDone();
        return;
    }
    // An upload that a signal cut short is no failure of the job's.
    if (const auto failure = kelo::UploadReport(*query); failure && kelo::EndSignal() == 0)
        FailJob(failure->stepText, failure->line);
    ReportProgressStep(0);
    ReportDone();
}

void CKeloReporterApp::FailJob(const char* stepText, const std::string& line) {
    m_nJobResult = 1;
    win32::WriteConsoleLine(stderr, "kelo-reporter: " + line);
    ReportFailure(stepText);
}

void CKeloReporterApp::AppendReportField(const char* key, const char* value, char* report, int capacity) {
    if (key == nullptr || value == nullptr || report == nullptr || capacity <= 0) return;
    char pair[REPORT_VALUE_SIZE];
    const int n = std::snprintf(pair, sizeof(pair), "%s-equal-%s-amp-", key, value);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(pair)) return;
    const size_t used = strnlen(report, static_cast<size_t>(capacity));
    if (used + static_cast<size_t>(n) >= static_cast<size_t>(capacity)) return;
    std::memcpy(report + used, pair, static_cast<size_t>(n) + 1);
}

namespace {

// Neither the shell nor a registered browser took the page: the user still
// gets its address.
int NothingOpened(const char* address, int result) {
    win32::WriteConsoleLine(stdout, std::string("Open this address in a web browser: ") + address);
    return result;
}

// The registered command is a command line, and it may hand its address to a
// shell ("sh -c ..."): only an address made of bytes no shell acts on is put
// into it. Letters, digits and the URL marks below cover the results pages.
bool IsInertInCommand(const char* address) {
    for (const char* p = address; *p != '\0'; ++p) {
        const char c = *p;
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        std::strchr("-._~:/?#[]@%+=,", c) != nullptr;
        if (!ok) return false;
    }
    return true;
}

}  // namespace

int CKeloReporterApp::OpenURL(const char* address, int showCommand) {
    const auto shellResult = static_cast<int>(reinterpret_cast<INT_PTR>(
        ShellExecuteA(nullptr, "open", address, nullptr, nullptr, showCommand)));
    if (shellResult > 32) return shellResult;
    if (!IsInertInCommand(address)) return NothingOpened(address, shellResult);

    char className[MAX_PATH] = {};
    if (ReadRegistryDefault(HKEY_CLASSES_ROOT, ".htm", className) != 0) return NothingOpened(address, shellResult);
    char commandKey[MAX_PATH + 32];
    std::snprintf(commandKey, sizeof(commandKey), "%s\\shell\\open\\command", className);
    char command[MAX_PATH] = {};
    if (ReadRegistryDefault(HKEY_CLASSES_ROOT, commandKey, command) != 0) return NothingOpened(address, shellResult);

    // The registered command names the address as "%1" (quoted or not): the
    // address goes there, so cut the command before it.
    if (char* quoted = std::strstr(command, "\"%1\""); quoted != nullptr) {
        *quoted = '\0';
    } else if (char* bare = std::strstr(command, "%1"); bare != nullptr) {
        *bare = '\0';
    }
    char commandLine[2 * MAX_PATH];
    const int n = std::snprintf(commandLine, sizeof(commandLine), "%s %s", command, address);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(commandLine)) return NothingOpened(address, shellResult);
    const int result = static_cast<int>(WinExec(commandLine, static_cast<UINT>(showCommand)));
    return result > 31 ? result : NothingOpened(address, result);
}

int CKeloReporterApp::ReadRegistryDefault(HKEY root, const char* subKey, char* out) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return 1;
    char value[MAX_PATH] = {};
    LONG size = sizeof(value);
    const LONG status = RegQueryValueA(key, nullptr, value, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return 1;
    value[sizeof(value) - 1] = '\0';
    std::memcpy(out, value, std::strlen(value) + 1);
    return 0;
}
