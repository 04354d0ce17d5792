// Real SMBIOS tables from the shared test data, in the four shapes they were
// shipped in, turned into simulated machines and into the dump files that
// the public decoder reads, plus a reader of that decoder's output.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/kernel_namespace.h"

namespace smbios_test {

struct Dump {
    std::string name;              // file name the table came from
    uint8_t major = 3, minor = 0;  // SMBIOS version (3.0 when the source did not say)
    uint8_t revision = 0;          // DMI revision byte of the firmware-table header
    std::vector<uint8_t> table;    // the structure table alone
};

// The shared SMBIOS test-data folder.
std::string DataDir();
// Every table of the folder, one per machine.
std::vector<Dump> LoadAll();

// The table as the firmware-table call returns it for 'RSMB', and back (a
// blob of at least the 8-byte header).
std::vector<uint8_t> RawSmbiosBlob(const Dump& d);
Dump DumpOfRawBlob(const uint8_t* blob, size_t size, const std::string& name = "");
// A dump file for `dmidecode --from-dump`: an entry point matching the
// version (SMBIOS 3 or 2.x) whose table address is 0x20, then the table.
std::vector<uint8_t> DecoderDumpFile(const Dump& d);
// That entry point alone, as the kernel serves it in
// /sys/firmware/dmi/tables/smbios_entry_point.
std::string KernelEntryPoint(const Dump& d);

// The table and its entry point where the kernel serves them, in a private
// name space's tree.
void LayKernelTables(const testsupport::KernelTree& tree, const Dump& d);

// A fresh directory under the temporary directory, removed by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    void Write(const std::string& name, const std::string& text) const;

private:
    std::string path_;
};

// Which source of a simulated machine holds the table.
enum class Source { FirmwareTable, Wmi, Memory32, Memory64 };
const char* SourceName(Source s);
// Writes a profile holding the table behind the chosen source alone.
void WriteProfile(const TempDir& dir, const std::vector<uint8_t>& rsmbBlob, Source source);

// One structure as the public decoder printed it: "Key: value" lines of its
// first indentation level (the first of a repeated key), and every line below
// the handle line as printed.
struct Printed {
    int type = -1;
    unsigned handle = 0;
    std::map<std::string, std::string> fields;
    std::vector<std::string> lines;
    bool Has(const std::string& key) const { return fields.count(key) != 0; }
    std::string Get(const std::string& key) const {
        auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    }
};
// Runs `dmidecode --from-dump FILE` (false when the tool is missing).
bool RunDecoder(const std::string& dumpFile, std::string* output);
std::vector<Printed> ParseDecoderOutput(const std::string& output);

}  // namespace smbios_test
