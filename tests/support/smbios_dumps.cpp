/*
 * Reads SMBIOS tables from dump files into Dump values and writes them out in the layouts that
 * different readers expect: the raw firmware-table blob, a decoder dump file, the kernel's two
 * files and a simulated machine's profile. LoadAll picks the parsing by file suffix, and
 * FromEntryPoint supplies the version and table position where there is an entry point.
 * DecoderDumpFile builds the entry point that KernelEntryPoint cuts out again. RunDecoder captures
 * the decoder's text, which ParseDecoderOutput splits into structures.
 */
#include "tests/support/smbios_dumps.h"
#include "tests/support/shell_command.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace smbios_test {
namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path + ": cannot be read");
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Little-endian: the bytes 34 12 read as 0x1234.
uint32_t Le16(const uint8_t* p) { return p[0] | p[1] << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

void Put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { Put16(p, v), Put16(p + 2, v >> 16); }
// Returns the byte that brings the sum of the range to zero modulo 256: a sum of 0xF0 gives 0x10.
// The checksum's own byte must still be zero when this runs.
uint8_t Checksum(const uint8_t* p, size_t n) {
    uint8_t sum = 0;
    for (size_t i = 0; i < n; ++i) sum = uint8_t(sum + p[i]);
    return uint8_t(-sum);
}

// Clamps to the buffer: 5 bytes at offset 8 of a 10-byte buffer give 2, and an offset past the end
// gives none.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t at, size_t n) {
    if (at > b.size()) return {};
    n = std::min(n, b.size() - at);
    return std::vector<uint8_t>(b.begin() + at, b.begin() + at + n);
}

// Version and table of an entry point followed by its table (a dump file
// at offset 0 with the table address relative to the file, or a sysfs
// entry point whose table comes separately).
bool FromEntryPoint(const std::vector<uint8_t>& ep, Dump* d, uint64_t* address, uint32_t* length) {
    if (ep.size() >= 0x18 && memcmp(ep.data(), "_SM3_", 5) == 0) {
        d->major = ep[7], d->minor = ep[8], d->revision = ep[9];
        *length = Le32(&ep[12]);
        *address = Le32(&ep[16]) | uint64_t(Le32(&ep[20])) << 32;
        return true;
    }
    // The fourth byte tells the two forms apart ('3' or '_'). This one has a 16-bit length and a
    // 32-bit address, against 32 and 64 bits above.
    if (ep.size() >= 0x1F && memcmp(ep.data(), "_SM_", 4) == 0) {
        d->major = ep[6], d->minor = ep[7], d->revision = ep[0x1E];
        *length = Le16(&ep[0x16]);
        *address = Le32(&ep[0x18]);
        return true;
    }
    // The outputs are untouched here, so a caller that goes on with a bare table keeps the Dump's
    // default version.
    return false;
}

}  // namespace

std::string DataDir() { return std::string(KELO_TESTDATA_DIR) + "/smbios"; }

std::vector<Dump> LoadAll() {
    std::vector<std::string> names;
    DIR* dir = opendir(DataDir().c_str());
    if (!dir) throw std::runtime_error(DataDir() + ": missing");
    while (dirent* e = readdir(dir)) names.push_back(e->d_name);
    closedir(dir);
    // readdir returns names in no fixed order; sorting keeps the dumps in the same order on every
    // run.
    std::sort(names.begin(), names.end());

    std::vector<Dump> dumps;
    for (const auto& name : names) {
        std::string path = DataDir() + "/" + name;
        Dump d;
        d.name = name;
        if (EndsWith(name, ".dat")) {
            std::vector<uint8_t> b = ReadFile(path);
            // The header has the layout that RawSmbiosBlob writes: version in bytes 1 to 3, table
            // length in bytes 4 to 7.
            d.major = b[1], d.minor = b[2], d.revision = b[3];
            d.table = Slice(b, 8, Le32(&b[4]));
        } else if (EndsWith(name, ".smbios_entry_point")) {
            // The table is a file of its own, x.DMI beside x.smbios_entry_point, so the address
            // and length go unused.
            std::string stem = path.substr(0, path.size() - strlen(".smbios_entry_point"));
            uint64_t address;
            uint32_t length;
            if (!FromEntryPoint(ReadFile(path), &d, &address, &length)) throw std::runtime_error(path + ": no entry point");
            d.table = ReadFile(stem + ".DMI");
        } else if (EndsWith(name, ".bin") || EndsWith(name, ".dmi")) {
            std::vector<uint8_t> b = ReadFile(path);
            uint64_t address;
            uint32_t length;
            if (FromEntryPoint(b, &d, &address, &length))
                d.table = Slice(b, address, length);  // dump file
            else
                d.table = b;  // bare table, version unknown
        } else {
            // This also passes over the .DMI halves of the pairs: the suffix test is
            // case-sensitive, so ".dmi" does not match them.
            continue;
        }
        dumps.push_back(std::move(d));
    }
    return dumps;
}

std::vector<uint8_t> RawSmbiosBlob(const Dump& d) {
    // Byte 0 stays zero. A 300-byte table makes a 308-byte blob whose length bytes are 2C 01 00
    // 00.
    std::vector<uint8_t> blob(8 + d.table.size(), 0);
    blob[1] = d.major, blob[2] = d.minor, blob[3] = d.revision;
    Put32(&blob[4], uint32_t(d.table.size()));
    std::copy(d.table.begin(), d.table.end(), blob.begin() + 8);
    return blob;
}

Dump DumpOfRawBlob(const uint8_t* blob, size_t size, const std::string& name) {
    Dump d;
    d.name = name;
    d.major = blob[1], d.minor = blob[2], d.revision = blob[3];
    // The table runs to the end of the blob; the length stored in the header is not consulted.
    d.table.assign(blob + 8, blob + size);
    return d;
}

std::string KernelEntryPoint(const Dump& d) {
    const std::vector<uint8_t> file = DecoderDumpFile(d);
    // Drops the padding between the entry point and offset 0x20, where the table starts in the
    // dump file.
    return std::string(file.begin(), file.begin() + (d.major >= 3 ? 0x18 : 0x1F));
}

void LayKernelTables(const testsupport::KernelTree& tree, const Dump& d) {
    tree.Write("/sys/firmware/dmi/tables/smbios_entry_point", KernelEntryPoint(d));
    tree.Write("/sys/firmware/dmi/tables/DMI", std::string(d.table.begin(), d.table.end()));
}

std::vector<uint8_t> DecoderDumpFile(const Dump& d) {
    // Both entry point forms (0x18 and 0x1F bytes) fit in the 0x20 bytes before the table. The
    // zero fill also leaves the checksum bytes at zero for the sums below.
    std::vector<uint8_t> f(0x20 + d.table.size(), 0);
    if (d.major >= 3) {
        memcpy(&f[0], "_SM3_", 5);
        f[6] = 0x18, f[7] = d.major, f[8] = d.minor, f[9] = d.revision, f[10] = 1;
        Put32(&f[12], uint32_t(d.table.size()));
        Put32(&f[16], 0x20);
        f[5] = Checksum(&f[0], 0x18);
    } else {
        memcpy(&f[0], "_SM_", 4);
        f[5] = 0x1F, f[6] = d.major, f[7] = d.minor;
        memcpy(&f[0x10], "_DMI_", 5);
        // The length field has 16 bits here, so this form can describe at most 65535 bytes of
        // table.
        Put16(&f[0x16], uint32_t(d.table.size()));
        Put32(&f[0x18], 0x20);
        Put16(&f[0x1C], 0xFFFF);  // structure count: not limiting
        // Version 2.7 becomes 0x27; FromEntryPoint reads this byte back as the revision.
        f[0x1E] = uint8_t(d.major << 4 | (d.minor & 0x0F));
        // The inner checksum comes first, because the outer one covers its byte too.
        f[0x15] = Checksum(&f[0x10], 0x0F);
        f[4] = Checksum(&f[0], 0x1F);
    }
    std::copy(d.table.begin(), d.table.end(), f.begin() + 0x20);
    return f;
}

TempDir::TempDir() {
    std::string pattern = (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + std::string("/kelo-dmi-XXXXXX");
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // FTW_DEPTH visits the contents before their directory, which remove can delete only once
    // empty. FTW_PHYS keeps the walk from following symbolic links out of the tree.
    nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
         FTW_DEPTH | FTW_PHYS);
}

void TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    // Subdirectories of the name are made as needed.
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        mkdir((path_ + "/" + name.substr(0, slash)).c_str(), 0700);
    std::ofstream out(path_ + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void TempDir::Write(const std::string& name, const std::string& text) const {
    Write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

const char* SourceName(Source s) {
    switch (s) {
        case Source::FirmwareTable: return "firmware table";
        case Source::Wmi: return "WMI class";
        case Source::Memory32: return "32-bit entry point";
        case Source::Memory64: return "64-bit entry point";
    }
    return "?";
}

void WriteProfile(const TempDir& dir, const std::vector<uint8_t>& rsmbBlob, Source source) {
    dir.Write("smbios.bin", rsmbBlob);
    std::string json;
    switch (source) {
        case Source::FirmwareTable:
            json = R"({"firmware": {"smbios_sources": ["firmware_table"]}})";
            break;
        case Source::Wmi:
            json = R"({"firmware": {"smbios_sources": ["wmi"]}})";
            break;
        case Source::Memory32:
            json = R"({"firmware": {"smbios_sources": []}, "memory": {"smbios_entry_point": "32"}})";
            break;
        case Source::Memory64:
            json = R"({"firmware": {"smbios_sources": []}, "memory": {"smbios_entry_point": "64"}})";
            break;
    }
    dir.Write("machine.json", json);
}

bool RunDecoder(const std::string& dumpFile, std::string* output) {
    const char* candidates[] = {"/usr/sbin/dmidecode", "/sbin/dmidecode", "/usr/bin/dmidecode"};
    const char* tool = nullptr;
    // The loop does not stop at a match, so the last executable candidate wins.
    for (const char* c : candidates)
        if (access(c, X_OK) == 0) tool = c;
    if (!tool) return false;
    // The file name is ours (a temporary directory), never outside input.
    const CommandRun run = RunCommand(std::string(tool) + " --from-dump '" + dumpFile + "' 2>&1");
    *output = run.out;
    // Only a run that could not start or passed its bound counts as failure; a decoder that exits
    // with an error still returns true, with its messages in the output.
    return run.status != -1;
}

std::vector<Printed> ParseDecoderOutput(const std::string& output) {
    std::vector<Printed> out;
    std::istringstream in(output);
    std::string line;
    Printed* current = nullptr;
    while (std::getline(in, line)) {
        unsigned handle;
        int type;
        if (sscanf(line.c_str(), "Handle 0x%x, DMI type %d,", &handle, &type) == 2) {
            out.push_back(Printed{type, handle, {}, {}});
            // push_back may move the elements, so the pointer is taken anew after each one.
            current = &out.back();
            continue;
        }
        if (line.empty()) {
            // A blank line closes the structure; text up to the next handle line belongs to none.
            current = nullptr;
            continue;
        }
        if (current) current->lines.push_back(line);
        // Only lines with exactly one leading tab become fields: "\tVersion: 1.0" gives "Version"
        // and "1.0". Deeper lines stay in lines alone.
        if (!current || line.size() < 2 || line[0] != '\t' || line[1] == '\t') continue;
        size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        // emplace does not overwrite, which keeps the first value of a repeated key.
        current->fields.emplace(line.substr(1, colon - 1), line.substr(colon + 2));
    }
    return out;
}

}  // namespace smbios_test
