// File version resources of Windows images (PE files): the RT_VERSION
// resource's VS_VERSIONINFO block. Linux executables carry none; for them,
// as for every other file without one, the size query answers 0.
//
// The block handed out is the resource as stored (UTF-16 keys and texts),
// followed by room for the ANSI copies that VerQueryValueA makes of text
// values: the copy of a text at byte offset X of the block lies at X / 2 of
// that room, so copies never overlap and need no bookkeeping.
#include "platform/win32/version.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/errors.h"

namespace {

// A null path becomes an empty string. Backslashes turn into slashes, so "bin\app.exe" is opened
// as "bin/app.exe".
std::string LinuxPath(LPCSTR path) {
    std::string p = path ? path : "";
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

// Bounded reads of the image file.
class ImageFile {
public:
    explicit ImageFile(const std::string& path) : in_(path, std::ios::binary) {
        if (in_) {
            in_.seekg(0, std::ios::end);
            size_ = static_cast<uint64_t>(in_.tellg());
        }
    }
    bool Ok() const { return static_cast<bool>(in_); }
    // Succeeds only when the whole range lies inside the file. Checking offset first and then
    // comparing length with size_ - offset avoids a sum that could wrap for a huge offset taken
    // from the image.
    bool Read(uint64_t offset, void* out, size_t length) {
        if (offset > size_ || length > size_ - offset) return false;
        // A failed stream ignores seekg, so the state left by an earlier short read has to be
        // cleared first.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(static_cast<char*>(out), static_cast<std::streamsize>(length));
        return static_cast<size_t>(in_.gcount()) == length;
    }
    bool U16(uint64_t offset, uint32_t* v) {
        uint8_t b[2];
        if (!Read(offset, b, 2)) return false;
        *v = b[0] | (b[1] << 8);
        return true;
    }
    // Little-endian, put together byte by byte so the host's byte order does not matter. The top
    // byte is widened to unsigned before the shift, because 0x80 or more shifted by 24 does not
    // fit a signed int.
    bool U32(uint64_t offset, uint32_t* v) {
        uint8_t b[4];
        if (!Read(offset, b, 4)) return false;
        *v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        return true;
    }

private:
    std::ifstream in_;
    uint64_t size_ = 0;
};

struct Section {
    uint32_t va, virtualSize, rawSize, rawOffset;
};

// Maps an address in the loaded image to a file offset and requires length bytes to be stored from
// there on. With va 0x4000, rawSize 0x200 and rawOffset 0x1000, rva 0x4010 and length 16 give
// offset 0x1010.
bool RvaToOffset(const std::vector<Section>& sections, uint32_t rva, uint32_t length, uint64_t* offset) {
    for (const Section& s : sections) {
        // The larger size decides which section owns the address. Where virtualSize exceeds
        // rawSize, the tail exists only in memory, and the rawSize check below turns it down.
        uint32_t span = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
        if (rva < s.va || rva - s.va >= span) continue;
        uint32_t at = rva - s.va;
        if (at > s.rawSize || length > s.rawSize - at) return false;  // not stored in the file
        *offset = static_cast<uint64_t>(s.rawOffset) + at;
        return true;
    }
    return false;
}

constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kMaxBlock = 0xFFFF;  // wLength of the root node is 16 bits

// The RT_VERSION block of a PE image: first name, first language.
bool FindVersionBlock(const std::string& path, std::vector<uint8_t>* block) {
    // Header fields are read through f, so a truncated file ends in false. The block is resized
    // before its last checks, so callers may use its contents only when the result is true.
    ImageFile f(path);
    if (!f.Ok()) return false;
    uint8_t mz[2];
    uint32_t peOffset, signature, sectionCount, optionalSize, magic;
    if (!f.Read(0, mz, 2) || mz[0] != 'M' || mz[1] != 'Z' || !f.U32(0x3C, &peOffset)) return false;
    if (!f.U32(peOffset, &signature) || signature != 0x00004550) return false;
    // 64-bit from here on, so that a large peOffset cannot wrap the sums below.
    const uint64_t coff = static_cast<uint64_t>(peOffset) + 4;
    if (!f.U16(coff + 2, &sectionCount) || !f.U16(coff + 16, &optionalSize)) return false;
    const uint64_t optional = coff + 20;
    if (!f.U16(optional, &magic)) return false;
    uint64_t directories;
    uint32_t directoryCount;
    // The two optional-header layouts put the directory table at different offsets, with its entry
    // count in the four bytes just before it: 92 and 96, or 108 and 112.
    if (magic == 0x10B) {
        directories = optional + 96;
        if (!f.U32(optional + 92, &directoryCount)) return false;
    } else if (magic == 0x20B) {
        directories = optional + 112;
        if (!f.U32(optional + 108, &directoryCount)) return false;
    } else {
        return false;
    }
    uint32_t resourceRva, resourceSize;
    // Entries take 8 bytes and the resource directory is the third, at bytes 16 to 23. Both the
    // declared count and the optional header's size must cover it.
    if (directoryCount < 3 || directories + 24 > optional + optionalSize) return false;
    if (!f.U32(directories + 16, &resourceRva) || !f.U32(directories + 20, &resourceSize) || !resourceRva) return false;
    std::vector<Section> sections;
    const uint64_t table = optional + optionalSize;
    // The cap bounds the work when the count in the header is corrupt.
    for (uint32_t i = 0; i < sectionCount && i < 96; ++i) {
        Section s;
        uint64_t at = table + 40ull * i;
        if (!f.U32(at + 8, &s.virtualSize) || !f.U32(at + 12, &s.va) || !f.U32(at + 16, &s.rawSize) ||
            !f.U32(at + 20, &s.rawOffset))
            return false;
        sections.push_back(s);
    }
    uint64_t base;
    if (!RvaToOffset(sections, resourceRva, 16, &base)) return false;
    // Three directory levels: type, name, language. Offsets are relative to
    // the resource directory; subdirectories carry the high bit.
    uint32_t entryTarget = 0;
    uint64_t directory = base;
    for (int level = 0; level < 3; ++level) {
        uint32_t named, ids;
        if (!f.U16(directory + 12, &named) || !f.U16(directory + 14, &ids)) return false;
        bool found = false;
        for (uint32_t i = 0; i < named + ids && i < 4096; ++i) {
            uint32_t name, target;
            if (!f.U32(directory + 16 + 8ull * i, &name) || !f.U32(directory + 20 + 8ull * i, &target)) return false;
            // Only the type level is filtered: the entry must be a numeric ID equal to 16, as
            // named entries have the high bit set. The name and language levels take their first
            // entry.
            if (level == 0 && (name & 0x80000000u || name != kRtVersion)) continue;
            entryTarget = target;
            found = true;
            break;
        }
        if (!found) return false;
        bool subdirectory = entryTarget & 0x80000000u;
        // Levels 0 and 1 must lead to a subdirectory and level 2 to a data entry; otherwise one
        // structure would be read as the other.
        if (subdirectory != (level < 2)) return false;
        if ((entryTarget & 0x7FFFFFFFu) >= resourceSize) return false;
        // A target of 0x80000018 leads to base + 0x18.
        directory = base + (entryTarget & 0x7FFFFFFFu);
    }
    uint32_t dataRva, dataSize;
    if (!f.U32(directory, &dataRva) || !f.U32(directory + 4, &dataSize)) return false;
    if (dataSize < 6 || dataSize > kMaxBlock) return false;
    uint64_t dataOffset;
    // The data entry holds an image address, not an offset from the resource directory, so it goes
    // through the section table again.
    if (!RvaToOffset(sections, dataRva, dataSize, &dataOffset)) return false;
    block->resize(dataSize);
    if (!f.Read(dataOffset, block->data(), dataSize)) return false;
    // The root's own length may be smaller than the resource. The block is cut to it because
    // VerQueryValueA locates the ANSI copies from this same word, and TotalSize must be computed
    // from the same number.
    uint32_t rootLength = (*block)[0] | ((*block)[1] << 8);
    if (rootLength < 6 || rootLength > dataSize) return false;
    block->resize(rootLength);
    return true;
}

uint32_t Align4(uint32_t v) { return (v + 3) & ~3u; }

// Room for the block and the ANSI copies of its texts.
DWORD TotalSize(uint32_t blockLength) { return Align4(blockLength) + blockLength / 2 + 4; }

uint32_t Word(const uint8_t* p, uint32_t at) { return p[at] | (p[at + 1] << 8); }

// One node of the block: wLength, wValueLength, wType, szKey, value, children.
struct Node {
    uint32_t start = 0, end = 0;
    uint32_t keyAt = 0;
    uint32_t valueAt = 0, valueBytes = 0;
    bool text = false;
    uint32_t childrenAt = 0;
};

// Reads the node at `at`, which must end by limit. The minimum length of 6 also guarantees that a
// walk over siblings moves forward. For the key "VS_VERSION_INFO" at offset 0, the key starts at
// 6, its terminator is at 36 and the value at 40; a 52-byte value puts the children at 92.
bool ParseNode(const uint8_t* block, uint32_t at, uint32_t limit, Node* n) {
    if (at + 6 > limit) return false;
    uint32_t length = Word(block, at);
    if (length < 6 || length > limit - at) return false;
    n->start = at;
    n->end = at + length;
    uint32_t valueLength = Word(block, at + 2);
    n->text = Word(block, at + 4) == 1;
    n->keyAt = at + 6;
    uint32_t p = n->keyAt;
    while (p + 2 <= n->end && Word(block, p) != 0) p += 2;
    if (p + 2 > n->end) return false;  // unterminated key
    n->valueAt = Align4(p + 2);
    // Text lengths count UTF-16 units, binary lengths count bytes.
    n->valueBytes = n->text ? valueLength * 2 : valueLength;
    // valueAt is clamped first, so that the subtraction in the next check cannot wrap.
    if (n->valueAt > n->end) n->valueAt = n->end;
    if (n->valueBytes > n->end - n->valueAt) n->valueBytes = n->end - n->valueAt;
    n->childrenAt = Align4(n->valueAt + n->valueBytes);
    return true;
}

// Compares without regard to ASCII case. The terminator must follow directly, so "File" does not
// match "FileVersion".
bool KeyIs(const uint8_t* block, const Node& n, const std::string& key) {
    uint32_t p = n.keyAt;
    for (char c : key) {
        if (p + 2 > n.end) return false;
        uint32_t w = Word(block, p);
        auto lower = [](uint32_t x) { return x >= 'A' && x <= 'Z' ? x + 32 : x; };
        if (lower(w) != lower(static_cast<unsigned char>(c))) return false;
        p += 2;
    }
    return p + 2 <= n.end && Word(block, p) == 0;
}

}  // namespace

// The stat call is what tells a missing file from one without a version block. The handle carries
// no information and is set to 0.
DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
    if (handle) *handle = 0;
    struct stat st {};
    if (!path || ::stat(LinuxPath(path).c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    std::vector<uint8_t> block;
    if (!S_ISREG(st.st_mode) || !FindVersionBlock(LinuxPath(path), &block)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return 0;
    }
    return TotalSize(static_cast<uint32_t>(block.size()));
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD, DWORD length, LPVOID data) {
    std::vector<uint8_t> block;
    if (!path || !data || !FindVersionBlock(LinuxPath(path), &block)) {
        SetLastError(path ? ERROR_RESOURCE_TYPE_NOT_FOUND : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A 10-byte block needs 12 + 5 + 4 = 21 bytes: the aligned block, one byte for each two of it,
    // and spare room for a terminator.
    if (length < TotalSize(static_cast<uint32_t>(block.size()))) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memset(data, 0, length);
    std::memcpy(data, block.data(), block.size());
    return TRUE;
}

// Follows subBlock one key at a time from the root; repeated backslashes count as one, and "\" or
// an empty path names the root itself. The result points into the caller's block and lives only as
// long as that does.
BOOL VerQueryValueA(LPCVOID blockPtr, LPCSTR subBlock, LPVOID* buffer, UINT* length) {
    if (buffer) *buffer = nullptr;
    if (length) *length = 0;
    if (!blockPtr || !subBlock || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Text queries write their ANSI copy into the block despite the const, so it must be writable
    // and have the full size that the size query returned.
    auto* block = static_cast<uint8_t*>(const_cast<void*>(blockPtr));
    uint32_t limit = Word(block, 0);
    Node node;
    if (!ParseNode(block, 0, limit, &node)) return FALSE;
    std::string path = subBlock;
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '\\') ++i;
        if (i >= path.size()) break;
        size_t j = path.find('\\', i);
        std::string key = path.substr(i, j == std::string::npos ? std::string::npos : j - i);
        i = j == std::string::npos ? path.size() : j;
        bool found = false;
        // Siblings start on 4-byte boundaries. Alignment can carry `at` past node.end, which
        // simply ends the search.
        for (uint32_t at = node.childrenAt; at + 6 <= node.end;) {
            Node child;
            if (!ParseNode(block, at, node.end, &child)) break;
            if (KeyIs(block, child, key)) {
                node = child;
                found = true;
                break;
            }
            at = Align4(child.end);
        }
        if (!found) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
    }
    // A node that only groups children has no value, so naming it fails even though it exists.
    if (node.valueBytes == 0) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    if (!node.text) {
        *buffer = block + node.valueAt;
        if (length) *length = node.valueBytes;
        return TRUE;
    }
    // The ANSI copy: characters above 0xFF have no single-byte form here.
    char* copy = reinterpret_cast<char*>(block + Align4(limit) + node.valueAt / 2);
    // In a 1000-byte block, a text at offset 200 is copied to 1000 + 100 = 1100.
    uint32_t n = 0;
    for (uint32_t p = node.valueAt; p + 2 <= node.valueAt + node.valueBytes; p += 2) {
        uint32_t w = Word(block, p);
        if (w == 0) break;
        copy[n++] = static_cast<char>(w <= 0xFF ? w : '?');
    }
    copy[n] = '\0';
    *buffer = copy;
    // Text lengths include the terminator, so "1.0" reports 4.
    if (length) *length = n + 1;
    return TRUE;
}
