// The block cipher against the published AES vectors, against OpenSSL on
// random data, and, for the 24- and 32-byte Rijndael blocks that no common
// library offers, against a plain byte-by-byte model written here.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/rijndael.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads two digits per byte and ignores an odd last digit. An empty string gives an empty vector,
// which Encrypt turns into a null chain.
Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Lower case with the high half first, as the vectors below are written, so results can be
// compared as strings and a mismatch prints readably.
std::string ToHex(const Bytes& b) {
    static const char kHex[] = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s.push_back(kHex[v >> 4]);
        s.push_back(kHex[v & 15]);
    }
    return s;
}

// Uses a new cipher for each call, so the chain starts at the given value every time. The chain
// must be blockSize bytes long or empty, and plain a whole number of blocks.
Bytes Encrypt(const Bytes& key, const Bytes& chain, int blockSize, const Bytes& plain, int mode) {
    CRijndael cipher;
    // data() of an empty vector may or may not be null, so the missing chain is passed as an
    // explicit null.
    cipher.ExpandKey(reinterpret_cast<const char*>(key.data()), chain.empty() ? nullptr : reinterpret_cast<const char*>(chain.data()),
                     static_cast<int>(key.size()), blockSize);
    // The cipher adds no padding, so the output is as long as the input.
    Bytes out(plain.size());
    cipher.EncryptData(plain.data(), out.data(), static_cast<unsigned>(plain.size()), mode);
    return out;
}

// ---------------------------------------------------------------------------
// Published vectors: FIPS-197 appendix C and SP 800-38A appendix F.
// ---------------------------------------------------------------------------

const std::string kSp80038aPlain =
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710";
const std::string kSp80038aIv = "000102030405060708090a0b0c0d0e0f";

// Key, chain, plain and cipher are hex strings. An empty chain marks a case that runs without one,
// as the ECB rows do.
struct VectorCase {
    const char* name;
    std::string key;
    std::string chain;
    int mode;
    std::string plain;
    std::string cipher;
};

// Other tests pick rows by index: 0 and 2 check the reference model, 3 the in-place test. Add new
// rows at the end, or those tests compare against the wrong data.
const VectorCase kVectors[] = {
    // name               key                                   chain        mode  plain / cipher
    {"FIPS-197 C.1", "000102030405060708090a0b0c0d0e0f", "", CRijndael::ECB, "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"FIPS-197 C.2", "000102030405060708090a0b0c0d0e0f1011121314151617", "", CRijndael::ECB,
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"FIPS-197 C.3", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "", CRijndael::ECB,
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"SP 800-38A F.1.1 ECB-AES128", "2b7e151628aed2a6abf7158809cf4f3c", "", CRijndael::ECB, kSp80038aPlain,
     "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
     "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
    {"SP 800-38A F.1.3 ECB-AES192", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "", CRijndael::ECB,
     kSp80038aPlain,
     "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
     "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e"},
    {"SP 800-38A F.1.5 ECB-AES256", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "",
     CRijndael::ECB, kSp80038aPlain,
     "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
     "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    {"SP 800-38A F.2.1 CBC-AES128", "2b7e151628aed2a6abf7158809cf4f3c", kSp80038aIv, CRijndael::CBC, kSp80038aPlain,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"SP 800-38A F.3.13 CFB128-AES128", "2b7e151628aed2a6abf7158809cf4f3c", kSp80038aIv, CRijndael::CFB,
     kSp80038aPlain,
     "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
     "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
};

TEST(Rijndael, PublishedAesVectors) {
    for (const auto& c : kVectors) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToHex(Encrypt(FromHex(c.key), FromHex(c.chain), 16, FromHex(c.plain), c.mode)), c.cipher);
    }
}

// CBC and CFB carry the running chain over from one call to the next: the
// four blocks of the SP 800-38A example sent one call each give the same.
TEST(Rijndael, ChainCarriesOverBetweenCalls) {
    for (const auto& c : kVectors) {
        // ECB carries nothing from block to block, so splitting the calls would prove nothing
        // there.
        if (c.mode == CRijndael::ECB) continue;
        SCOPED_TRACE(c.name);
        const Bytes key = FromHex(c.key);
        const Bytes chain = FromHex(c.chain);
        const Bytes plain = FromHex(c.plain);
        CRijndael cipher;
        // The fixed key length of 16 fits the CBC and CFB rows of the table, which both use
        // AES-128. A chained row with a longer key would need key.size() here.
        cipher.ExpandKey(reinterpret_cast<const char*>(key.data()), reinterpret_cast<const char*>(chain.data()), 16, 16);
        Bytes out(plain.size());
        // From the second call on, the result is right only if the cipher kept the ciphertext of
        // the block before. If it went back to the initial chain, the second block would already
        // differ.
        for (size_t off = 0; off < plain.size(); off += 16) cipher.EncryptData(plain.data() + off, out.data() + off, 16, c.mode);
        EXPECT_EQ(ToHex(out), c.cipher);
        // A new key schedule starts the chain again.
        cipher.ExpandKey(reinterpret_cast<const char*>(key.data()), reinterpret_cast<const char*>(chain.data()), 16, 16);
        Bytes again(plain.size());
        // All four blocks in one call. Had the chain of the last call above survived the new key
        // schedule, the first block would come out wrong.
        cipher.EncryptData(plain.data(), again.data(), static_cast<unsigned>(plain.size()), c.mode);
        EXPECT_EQ(ToHex(again), c.cipher);
    }
}

TEST(Rijndael, EcbInPlaceAndRepeatable) {
    const Bytes key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
    Bytes buffer = FromHex(kSp80038aPlain);
    CRijndael cipher;
    cipher.ExpandKey(reinterpret_cast<const char*>(key.data()), nullptr, 16, 16);
    // Input and output are the same buffer, so each block must be taken in before its place is
    // overwritten.
    cipher.EncryptData(buffer.data(), buffer.data(), static_cast<unsigned>(buffer.size()), CRijndael::ECB);
    EXPECT_EQ(ToHex(buffer), kVectors[3].cipher);
    // ECB has no state: the same block again gives the same ciphertext, and
    // any mode number other than CBC and CFB is ECB.
    Bytes block = FromHex(kSp80038aPlain.substr(0, 32));
    // Mode 7 stands for the unknown mode numbers. The 32 hex digits taken above are the first
    // 16-byte block, so the result must be the first 32 digits of row 3.
    cipher.EncryptData(block.data(), block.data(), 16, 7);
    EXPECT_EQ(ToHex(block), kVectors[3].cipher.substr(0, 32));
}

// ---------------------------------------------------------------------------
// OpenSSL on random data, every key length and mode of 16-byte blocks.
// ---------------------------------------------------------------------------

const EVP_CIPHER* OpenSslCipher(size_t keyLength, int mode) {
    // A length other than 16 or 24 counts as 32, and a mode other than CBC or CFB as ECB. CFB has
    // to be the cfb128 variant, which feeds back whole blocks; the 8-bit and 1-bit variants give
    // other ciphertext.
    switch (keyLength) {
    case 16: return mode == CRijndael::CBC ? EVP_aes_128_cbc() : mode == CRijndael::CFB ? EVP_aes_128_cfb128() : EVP_aes_128_ecb();
    case 24: return mode == CRijndael::CBC ? EVP_aes_192_cbc() : mode == CRijndael::CFB ? EVP_aes_192_cfb128() : EVP_aes_192_ecb();
    default: return mode == CRijndael::CBC ? EVP_aes_256_cbc() : mode == CRijndael::CFB ? EVP_aes_256_cfb128() : EVP_aes_256_ecb();
    }
}

Bytes OpenSslEncrypt(const Bytes& key, const Bytes& iv, const Bytes& plain, int mode) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(plain.size() + 16);
    int n1 = 0, n2 = 0;
    EVP_EncryptInit_ex(ctx, OpenSslCipher(key.size(), mode), nullptr, key.data(), mode == CRijndael::ECB ? nullptr : iv.data());
    // With padding on, OpenSSL would append a whole block to input that is already block-aligned,
    // and the lengths would no longer match.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n1, plain.data(), static_cast<int>(plain.size()));
    // Without padding and with whole blocks there is nothing left to write, so n2 stays 0 and the
    // resize below cuts off the spare 16 bytes.
    EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

// Keeps the low byte of each generator output. The standard fixes the sequence of mt19937, so a
// seed gives the same bytes on every platform.
Bytes RandomBytes(std::mt19937& rng, size_t n) {
    Bytes b(n);
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    return b;
}

TEST(Rijndael, MatchesOpenSslOnRandomData) {
    std::mt19937 rng(2024);
    for (size_t keyLength : {16u, 24u, 32u}) {
        for (int mode : {CRijndael::ECB, CRijndael::CBC, CRijndael::CFB}) {
            for (int round = 0; round < 8; ++round) {
                SCOPED_TRACE("key " + std::to_string(keyLength) + " mode " + std::to_string(mode));
                const Bytes key = RandomBytes(rng, keyLength);
                const Bytes iv = RandomBytes(rng, 16);
                // From 1 to 20 whole blocks, 16 to 320 bytes, so both single blocks and longer
                // chains occur.
                const Bytes plain = RandomBytes(rng, 16 * (1 + rng() % 20));
                // Stops at the first difference; the trace names key length and mode, and the
                // fixed seed lets the failure be repeated.
                ASSERT_EQ(ToHex(Encrypt(key, iv, 16, plain, mode)), ToHex(OpenSslEncrypt(key, iv, plain, mode)));
            }
        }
    }
}

// ---------------------------------------------------------------------------
// An independent Rijndael model: byte state, S-box from exponent and
// logarithm tables of the generator 3, MixColumns by xtime, the row shifts
// of the original proposal. Slow and plain on purpose.
// ---------------------------------------------------------------------------

class ReferenceRijndael {
public:
    // Fills exp_ with the powers of 3 and log_ with their exponents, then derives the S-box from
    // them. The 255 powers are all different, so log_ gets an entry for every value but 0.
    ReferenceRijndael() {
        uint8_t x = 1;
        for (int i = 0; i < 255; ++i) {
            exp_[i] = x;
            log_[x] = static_cast<uint8_t>(i);
            x = static_cast<uint8_t>(x ^ Xtime(x));  // x * 3
        }
        for (int a = 0; a < 256; ++a) {
            // The inverse of 3^n is 3^(255 - n). The remainder is needed for a = 1, whose
            // logarithm 0 would otherwise lead to entry 255, which is not filled. Zero has no
            // inverse and stays 0.
            const uint8_t inv = a == 0 ? 0 : exp_[(255 - log_[a]) % 255];
            uint8_t s = 0x63;
            // Each output bit is the xor of five bits of the inverse and one of 0x63. For a = 1
            // the inverse is 1, which sets bits 0 to 4, and 0x63 ^ 0x1F gives 0x7C.
            for (int bit = 0; bit < 8; ++bit) {
                const int v = ((inv >> bit) & 1) ^ ((inv >> ((bit + 4) % 8)) & 1) ^ ((inv >> ((bit + 5) % 8)) & 1) ^
                              ((inv >> ((bit + 6) % 8)) & 1) ^ ((inv >> ((bit + 7) % 8)) & 1);
                s = static_cast<uint8_t>(s ^ (v << bit));
            }
            sbox_[a] = s;
        }
    }

    // The lengths of key and in choose the variant; both must be 16, 24 or 32 bytes. The key
    // schedule is built anew for each block, so nothing is kept between calls.
    Bytes EncryptBlock(const Bytes& key, const Bytes& in) const {
        const int nb = static_cast<int>(in.size()) / 4;
        const int nk = static_cast<int>(key.size()) / 4;
        // The longer of key and block decides the rounds: 10 for 16 and 16 bytes, 12 when the
        // longer is 24, 14 when it is 32.
        const int nr = 6 + std::max(nb, nk);
        // Key expansion over bytes, word i at w[4i .. 4i+3].
        Bytes w(static_cast<size_t>(4 * nb * (nr + 1)));
        std::copy(key.begin(), key.end(), w.begin());
        uint8_t rcon = 1;
        for (int i = nk; i < nb * (nr + 1); ++i) {
            uint8_t t[4];
            for (int j = 0; j < 4; ++j) t[j] = w[static_cast<size_t>(4 * (i - 1) + j)];
            if (i % nk == 0) {
                // Kept aside because t[0] is overwritten first, while the rotated word needs the
                // old value in t[3].
                const uint8_t first = t[0];
                t[0] = static_cast<uint8_t>(sbox_[t[1]] ^ rcon);
                t[1] = sbox_[t[2]];
                t[2] = sbox_[t[3]];
                t[3] = sbox_[first];
                // The round constant doubles in the field at each use, so after 0x80 comes 0x1B.
                // Wide blocks with short keys need many more constants than AES does, and this
                // yields them without a table.
                rcon = Xtime(rcon);
            } else if (nk > 6 && i % nk == 4) {
                // Only keys of 8 words get here: they have one more substitution halfway through
                // each group, without rotation or round constant.
                for (auto& v : t) v = sbox_[v];
            }
            for (int j = 0; j < 4; ++j) w[static_cast<size_t>(4 * i + j)] = static_cast<uint8_t>(w[static_cast<size_t>(4 * (i - nk) + j)] ^ t[j]);
        }
        // Row shifts for blocks of 16, 24 and 32 bytes. The widest one moves rows 2 and 3 by 3 and
        // 4 columns, which a cipher written only for AES would get wrong.
        const int shifts[3][4] = {{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 3, 4}};
        const int* shift = shifts[nb == 4 ? 0 : nb == 6 ? 1 : 2];
        Bytes s = in;  // s[4c + r]: row r, column c
        auto addKey = [&](int round) {
            for (int i = 0; i < 4 * nb; ++i) s[static_cast<size_t>(i)] ^= w[static_cast<size_t>(4 * nb * round + i)];
        };
        addKey(0);
        for (int round = 1; round <= nr; ++round) {
            for (auto& v : s) v = sbox_[v];
            // The rows are rotated from s into a copy, since moving them in place would overwrite
            // bytes still to be read. Row 0 does not move and is right from the copy.
            Bytes shifted = s;
            for (int r = 1; r < 4; ++r) {
                // Rotates row r to the left. With 8 columns, row 3 and c = 6, the byte comes from
                // column (6 + 4) % 8 = 2.
                for (int c = 0; c < nb; ++c) shifted[static_cast<size_t>(4 * c + r)] = s[static_cast<size_t>(4 * ((c + shift[r]) % nb) + r)];
            }
            s = shifted;
            // The last round has no MixColumns step.
            if (round != nr) {
                for (int c = 0; c < nb; ++c) {
                    uint8_t* col = &s[static_cast<size_t>(4 * c)];
                    const uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
                    const uint8_t all = a0 ^ a1 ^ a2 ^ a3;
                    // Equals the usual 2*a0 ^ 3*a1 ^ a2 ^ a3: a0 ^ all leaves a1 ^ a2 ^ a3, and
                    // Xtime(a0 ^ a1) adds 2*a0 ^ 2*a1. The copies above are needed as col changes
                    // line by line.
                    col[0] = static_cast<uint8_t>(a0 ^ all ^ Xtime(a0 ^ a1));
                    col[1] = static_cast<uint8_t>(a1 ^ all ^ Xtime(a1 ^ a2));
                    col[2] = static_cast<uint8_t>(a2 ^ all ^ Xtime(a2 ^ a3));
                    col[3] = static_cast<uint8_t>(a3 ^ all ^ Xtime(a3 ^ a0));
                }
            }
            addKey(round);
        }
        return s;
    }

private:
    // Doubles a in the AES field. When the top bit is shifted out, 0x1B is xored in, so 0x80
    // becomes 0x1B, while 0x57 simply becomes 0xAE.
    static uint8_t Xtime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }
    uint8_t exp_[256] = {};
    uint8_t log_[256] = {};
    uint8_t sbox_[256] = {};
};

// Ties the model to published results before the wide-block test relies on it. Row 2 has a 32-byte
// key and so also runs the extra substitution of the key schedule.
TEST(Rijndael, ReferenceModelReproducesFips197) {
    const ReferenceRijndael model;
    EXPECT_EQ(ToHex(model.EncryptBlock(FromHex(kVectors[0].key), FromHex(kVectors[0].plain))), kVectors[0].cipher);
    EXPECT_EQ(ToHex(model.EncryptBlock(FromHex(kVectors[2].key), FromHex(kVectors[2].plain))), kVectors[2].cipher);
}

TEST(Rijndael, WideBlocksMatchReferenceModel) {
    const ReferenceRijndael model;
    std::mt19937 rng(7);
    // Size 16 is included so that the model and the cipher also meet where OpenSSL has checked the
    // cipher.
    for (int blockSize : {16, 24, 32}) {
        for (size_t keyLength : {16u, 24u, 32u}) {
            SCOPED_TRACE("block " + std::to_string(blockSize) + " key " + std::to_string(keyLength));
            const Bytes key = RandomBytes(rng, keyLength);
            const Bytes chain = RandomBytes(rng, static_cast<size_t>(blockSize));
            // Three blocks, so the chained modes pass their chain on twice.
            const Bytes plain = RandomBytes(rng, static_cast<size_t>(blockSize) * 3);
            // ECB block by block.
            Bytes expectEcb;
            for (size_t off = 0; off < plain.size(); off += static_cast<size_t>(blockSize)) {
                // Cut out as a vector of its own, because the model reads the block size from its
                // length.
                const Bytes block(plain.begin() + static_cast<long>(off), plain.begin() + static_cast<long>(off) + blockSize);
                const Bytes e = model.EncryptBlock(key, block);
                expectEcb.insert(expectEcb.end(), e.begin(), e.end());
            }
            EXPECT_EQ(ToHex(Encrypt(key, chain, blockSize, plain, CRijndael::ECB)), ToHex(expectEcb));
            // CBC and CFB over the model's block function.
            Bytes run = chain, expectCbc, expectCfb;
            for (size_t off = 0; off < plain.size(); off += static_cast<size_t>(blockSize)) {
                // CBC: the plaintext is xored into the chain before encryption, and the ciphertext
                // becomes the next chain value.
                for (int i = 0; i < blockSize; ++i) run[static_cast<size_t>(i)] ^= plain[off + static_cast<size_t>(i)];
                run = model.EncryptBlock(key, run);
                expectCbc.insert(expectCbc.end(), run.begin(), run.end());
            }
            // The CBC loop has left its last ciphertext in run, so CFB must start from the initial
            // chain again.
            run = chain;
            for (size_t off = 0; off < plain.size(); off += static_cast<size_t>(blockSize)) {
                // CFB: the chain value is encrypted first and the plaintext xored into the result.
                // That ciphertext is the next chain value, so the plaintext itself never enters
                // the block function.
                Bytes stream = model.EncryptBlock(key, run);
                for (int i = 0; i < blockSize; ++i) stream[static_cast<size_t>(i)] ^= plain[off + static_cast<size_t>(i)];
                run = stream;
                expectCfb.insert(expectCfb.end(), run.begin(), run.end());
            }
            EXPECT_EQ(ToHex(Encrypt(key, chain, blockSize, plain, CRijndael::CBC)), ToHex(expectCbc));
            EXPECT_EQ(ToHex(Encrypt(key, chain, blockSize, plain, CRijndael::CFB)), ToHex(expectCfb));
        }
    }
}

// ---------------------------------------------------------------------------
// Misuse: each call's error text, with the order of its checks.
// ---------------------------------------------------------------------------

std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    // An empty text means that nothing was thrown. No row below expects an empty text, so a call
    // that wrongly succeeds fails its comparison.
    return "";
}

TEST(Rijndael, ErrorTextsAndTheirOrder) {
    const char key[33] = "0123456789012345678901234567890";
    uint8_t block[32] = {};
    uint8_t out[48] = {};
    // Must never be given a key: the four "before key" rows share it by reference and expect it to
    // be uninitialised.
    CRijndael fresh;
    struct ErrorCase {
        const char* what;
        std::function<void()> call;
        const char* text;
    };
    // Rows with two mistakes fix the order of the checks: a null key is reported before bad
    // lengths, and a bad key length before a bad block size. Length 0 is an error too, though it
    // is a multiple of any block size.
    const ErrorCase cases[] = {
        {"null key", [&] { CRijndael c; c.ExpandKey(nullptr, nullptr, 20, 20); }, "Empty key"},
        {"key length 20, block fine", [&] { CRijndael c; c.ExpandKey(key, nullptr, 20, 16); }, "Incorrect key length"},
        {"key length 20, block 20 too", [&] { CRijndael c; c.ExpandKey(key, nullptr, 20, 20); }, "Incorrect key length"},
        {"block size 20", [&] { CRijndael c; c.ExpandKey(key, nullptr, 16, 20); }, "Incorrect block length"},
        {"block before key", [&] { fresh.EncryptBlockGeneric(block, out); }, "Object not Initialized"},
        {"128 path before key", [&] { fresh.EncryptBlock128(block, out); }, "Object not Initialized"},
        {"xor before key", [&] { fresh.XorBlock(block, block); }, "Object not Initialized"},
        // Not initialised is tested before the length.
        {"data before key, bad length", [&] { fresh.EncryptData(block, out, 15, CRijndael::ECB); }, "Object not Initialized"},
        {"length 15", [&] { CRijndael c; c.ExpandKey(key, nullptr, 16, 16); c.EncryptData(block, out, 15, 0); },
         "Data not multiple of Block Size"},
        {"length 0", [&] { CRijndael c; c.ExpandKey(key, nullptr, 16, 16); c.EncryptData(block, out, 0, 0); },
         "Data not multiple of Block Size"},
        {"length 16 on 32-byte blocks", [&] { CRijndael c; c.ExpandKey(key, nullptr, 16, 32); c.EncryptData(block, out, 16, 1); },
         "Data not multiple of Block Size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ErrorOf(c.call), c.text);
    }
}

// A length error leaves the output untouched: nothing is encrypted partly.
TEST(Rijndael, LengthErrorWritesNothing) {
    const char key[17] = "0123456789012345";
    CRijndael cipher;
    cipher.ExpandKey(key, nullptr, 16, 16);
    uint8_t in[40] = {1, 2, 3};
    uint8_t out[40] = {};
    // 40 bytes are two whole blocks and 8 bytes more. A cipher that noticed the remainder only at
    // the end would already have written 32 bytes to out.
    EXPECT_THROW(cipher.EncryptData(in, out, 40, CRijndael::CBC), std::runtime_error);
    for (uint8_t v : out) ASSERT_EQ(v, 0);
}

}  // namespace
