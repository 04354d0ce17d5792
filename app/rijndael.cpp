#include "app/rijndael.h"

#include <array>
#include <cstring>
#include <stdexcept>

namespace {

// ---------------------------------------------------------------------------
// Tables, computed at compile time from the algorithm's definition: the
// S-box is the multiplicative inverse in GF(2^8) modulo x^8+x^4+x^3+x+1
// followed by the affine map with constant 0x63; the round tables fold
// SubBytes and MixColumns (column 02 01 01 03) into one look-up per byte.
// ---------------------------------------------------------------------------

constexpr uint8_t GfMul2(uint8_t a) {
    return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
}

constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b) {
        if (b & 1) product ^= a;
        a = GfMul2(a);
        b >>= 1;
    }
    return product;
}

constexpr uint8_t RotL8(uint8_t v, int n) {
    return static_cast<uint8_t>((v << n) | (v >> (8 - n)));
}

// The inverse is found through powers of the generator 3: with
// exp[i] = 3^i and log[exp[i]] = i, the inverse of x is exp[255 - log[x]].
// That is a few hundred steps, where a search for each inverse would take
// millions and exceed what a compiler evaluates at compile time.
constexpr std::array<uint8_t, 256> MakeSBox() {
    std::array<uint8_t, 256> power{};
    std::array<uint8_t, 256> log{};
    uint8_t v = 1;
    for (int i = 0; i < 255; ++i) {
        power[i] = v;
        log[v] = static_cast<uint8_t>(i);
        v = static_cast<uint8_t>(v ^ GfMul2(v));  // v * 3
    }
    std::array<uint8_t, 256> box{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t inverse = x == 0 ? 0 : power[(255 - log[x]) % 255];
        box[x] = static_cast<uint8_t>(inverse ^ RotL8(inverse, 1) ^ RotL8(inverse, 2) ^
                                      RotL8(inverse, 3) ^ RotL8(inverse, 4) ^ 0x63);
    }
    return box;
}

constexpr std::array<uint8_t, 256> kSBox = MakeSBox();

// Round table n holds, for every input byte, the MixColumns column of the
// substituted byte placed in row n, as a big-endian column word (row 0 in
// the top byte). Tn is T0 rotated right by 8n bits.
constexpr std::array<uint32_t, 256> MakeRoundTable(int n) {
    std::array<uint32_t, 256> table{};
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = kSBox[x];
        const uint32_t t0 = (static_cast<uint32_t>(GfMul(s, 2)) << 24) | (static_cast<uint32_t>(s) << 16) |
                            (static_cast<uint32_t>(s) << 8) | static_cast<uint32_t>(GfMul(s, 3));
        table[x] = n == 0 ? t0 : ((t0 >> (8 * n)) | (t0 << (32 - 8 * n)));
    }
    return table;
}

constexpr std::array<uint32_t, 256> kT0 = MakeRoundTable(0);
constexpr std::array<uint32_t, 256> kT1 = MakeRoundTable(1);
constexpr std::array<uint32_t, 256> kT2 = MakeRoundTable(2);
constexpr std::array<uint32_t, 256> kT3 = MakeRoundTable(3);

// Round constants x^(i-1) in GF(2^8); the longest schedule (16-byte key,
// 32-byte block: 120 words in steps of 4) needs 29 of them.
constexpr std::array<uint8_t, 30> MakeRoundConstants() {
    std::array<uint8_t, 30> rc{};
    uint8_t v = 1;
    for (auto& r : rc) {
        r = v;
        v = GfMul2(v);
    }
    return rc;
}

constexpr std::array<uint8_t, 30> kRcon = MakeRoundConstants();

static_assert(kSBox[0x00] == 0x63 && kSBox[0x01] == 0x7C && kSBox[0x53] == 0xED);
static_assert(kT0[0x00] == 0xC66363A5u);
static_assert(kRcon[9] == 0x36);

uint32_t SubWord(uint32_t w) {
    return (static_cast<uint32_t>(kSBox[w >> 24]) << 24) | (static_cast<uint32_t>(kSBox[(w >> 16) & 0xFF]) << 16) |
           (static_cast<uint32_t>(kSBox[(w >> 8) & 0xFF]) << 8) | kSBox[w & 0xFF];
}

uint32_t LoadBigEndian(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void StoreBigEndian(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// ShiftRows offsets of rows 1, 2 and 3 by block size: 4 and 6 columns shift
// by 1, 2, 3; 8 columns by 1, 3, 4.
struct RowShift {
    int c1, c2, c3;
};

RowShift RowShiftFor(int columns) {
    return columns == 8 ? RowShift{1, 3, 4} : RowShift{1, 2, 3};
}

[[noreturn]] void Fail(const char* text) { throw std::runtime_error(text); }

}  // namespace

CRijndael::CRijndael() = default;

CRijndael::~CRijndael() {
    // The round keys are derived from the report key; do not leave them on
    // the stack after the object is gone.
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(m_encryptKeys);
    for (size_t i = 0; i < sizeof(m_encryptKeys); ++i) p[i] = 0;
}

void CRijndael::ExpandKey(const char* key, const char* chain, int keyLength, int blockSize) {
    if (key == nullptr) Fail("Empty key");
    if (keyLength != 16 && keyLength != 24 && keyLength != 32) Fail("Incorrect key length");
    if (blockSize != 16 && blockSize != 24 && blockSize != 32) Fail("Incorrect block length");

    m_initialised = false;
    m_keyLength = keyLength;
    m_blockSize = blockSize;
    m_rounds = 6 + (keyLength > blockSize ? keyLength : blockSize) / 4;

    std::memset(m_initialChain, 0, sizeof(m_initialChain));
    if (chain != nullptr) std::memcpy(m_initialChain, chain, static_cast<size_t>(blockSize));
    std::memcpy(m_chain, m_initialChain, sizeof(m_chain));

    const int keyWords = keyLength / 4;
    const int columns = blockSize / 4;
    const int totalWords = (m_rounds + 1) * columns;
    uint32_t w[(MAX_ROUNDS + 1) * (MAX_BLOCK_SIZE / 4)] = {};
    for (int i = 0; i < keyWords; ++i) w[i] = LoadBigEndian(reinterpret_cast<const uint8_t*>(key) + 4 * i);
    for (int i = keyWords; i < totalWords; ++i) {
        uint32_t temp = w[i - 1];
        if (i % keyWords == 0) {
            temp = SubWord((temp << 8) | (temp >> 24)) ^ (static_cast<uint32_t>(kRcon[i / keyWords - 1]) << 24);
        } else if (keyWords > 6 && i % keyWords == 4) {
            temp = SubWord(temp);
        }
        w[i] = w[i - keyWords] ^ temp;
    }

    std::memset(m_encryptKeys, 0, sizeof(m_encryptKeys));
    for (int i = 0; i < totalWords; ++i) m_encryptKeys[i / columns][i % columns] = w[i];
    std::memset(w, 0, sizeof(w));
    m_initialised = true;
}

void CRijndael::EncryptBlock128(const uint8_t* in, uint8_t* out) {
    if (!m_initialised) Fail("Object not Initialized");
    const uint32_t* k = m_encryptKeys[0];
    uint32_t s0 = LoadBigEndian(in) ^ k[0];
    uint32_t s1 = LoadBigEndian(in + 4) ^ k[1];
    uint32_t s2 = LoadBigEndian(in + 8) ^ k[2];
    uint32_t s3 = LoadBigEndian(in + 12) ^ k[3];
    for (int r = 1; r < m_rounds; ++r) {
        k = m_encryptKeys[r];
        const uint32_t t0 = kT0[s0 >> 24] ^ kT1[(s1 >> 16) & 0xFF] ^ kT2[(s2 >> 8) & 0xFF] ^ kT3[s3 & 0xFF] ^ k[0];
        const uint32_t t1 = kT0[s1 >> 24] ^ kT1[(s2 >> 16) & 0xFF] ^ kT2[(s3 >> 8) & 0xFF] ^ kT3[s0 & 0xFF] ^ k[1];
        const uint32_t t2 = kT0[s2 >> 24] ^ kT1[(s3 >> 16) & 0xFF] ^ kT2[(s0 >> 8) & 0xFF] ^ kT3[s1 & 0xFF] ^ k[2];
        const uint32_t t3 = kT0[s3 >> 24] ^ kT1[(s0 >> 16) & 0xFF] ^ kT2[(s1 >> 8) & 0xFF] ^ kT3[s2 & 0xFF] ^ k[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // The last round has no MixColumns: S-box bytes only.
    k = m_encryptKeys[m_rounds];
    const uint32_t s[4] = {s0, s1, s2, s3};
    for (int c = 0; c < 4; ++c) {
        const uint32_t v = (static_cast<uint32_t>(kSBox[s[c] >> 24]) << 24) |
                           (static_cast<uint32_t>(kSBox[(s[(c + 1) & 3] >> 16) & 0xFF]) << 16) |
                           (static_cast<uint32_t>(kSBox[(s[(c + 2) & 3] >> 8) & 0xFF]) << 8) |
                           kSBox[s[(c + 3) & 3] & 0xFF];
        StoreBigEndian(out + 4 * c, v ^ k[c]);
    }
}

void CRijndael::EncryptBlockGeneric(const uint8_t* in, uint8_t* out) {
    if (!m_initialised) Fail("Object not Initialized");
    if (m_blockSize == 16) {
        EncryptBlock128(in, out);
        return;
    }
    const int columns = m_blockSize / 4;
    const RowShift shift = RowShiftFor(columns);
    uint32_t s[MAX_BLOCK_SIZE / 4];
    uint32_t t[MAX_BLOCK_SIZE / 4];
    for (int c = 0; c < columns; ++c) s[c] = LoadBigEndian(in + 4 * c) ^ m_encryptKeys[0][c];
    for (int r = 1; r < m_rounds; ++r) {
        for (int c = 0; c < columns; ++c) {
            t[c] = kT0[s[c] >> 24] ^ kT1[(s[(c + shift.c1) % columns] >> 16) & 0xFF] ^
                   kT2[(s[(c + shift.c2) % columns] >> 8) & 0xFF] ^ kT3[s[(c + shift.c3) % columns] & 0xFF] ^
                   m_encryptKeys[r][c];
        }
        std::memcpy(s, t, sizeof(uint32_t) * static_cast<size_t>(columns));
    }
    for (int c = 0; c < columns; ++c) {
        const uint32_t v = (static_cast<uint32_t>(kSBox[s[c] >> 24]) << 24) |
                           (static_cast<uint32_t>(kSBox[(s[(c + shift.c1) % columns] >> 16) & 0xFF]) << 16) |
                           (static_cast<uint32_t>(kSBox[(s[(c + shift.c2) % columns] >> 8) & 0xFF]) << 8) |
                           kSBox[s[(c + shift.c3) % columns] & 0xFF];
        StoreBigEndian(out + 4 * c, v ^ m_encryptKeys[m_rounds][c]);
    }
}

void CRijndael::EncryptData(const uint8_t* in, uint8_t* out, unsigned length, int mode) {
    if (!m_initialised) Fail("Object not Initialized");
    const unsigned block = static_cast<unsigned>(m_blockSize);
    if (length == 0 || length % block != 0) Fail("Data not multiple of Block Size");

    for (unsigned offset = 0; offset < length; offset += block) {
        const uint8_t* src = in + offset;
        uint8_t* dst = out + offset;
        if (mode == CBC) {
            XorBlock(m_chain, src);
            EncryptBlockGeneric(m_chain, dst);
            std::memcpy(m_chain, dst, block);
        } else if (mode == CFB) {
            uint8_t stream[MAX_BLOCK_SIZE];
            EncryptBlockGeneric(m_chain, stream);
            for (unsigned i = 0; i < block; ++i) dst[i] = static_cast<uint8_t>(stream[i] ^ src[i]);
            std::memcpy(m_chain, dst, block);
        } else {
            EncryptBlockGeneric(src, dst);
        }
    }
}

void CRijndael::XorBlock(uint8_t* a, const uint8_t* b) {
    if (!m_initialised) Fail("Object not Initialized");
    for (int i = 0; i < m_blockSize; ++i) a[i] ^= b[i];
}
