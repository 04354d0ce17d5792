// CRijndael: the Rijndael block cipher, encryption only. Key and block sizes
// of 16, 24 or 32 bytes; with a 16-byte block it is AES. The reporter uses it
// with a 16-byte key and block in ECB mode to encrypt the report before the
// upload. Misuse throws std::runtime_error with one of the fixed texts.
#pragma once

#include <cstdint>

class CRijndael {
public:
    enum { ECB = 0, CBC = 1, CFB = 2 };
    enum { MAX_BLOCK_SIZE = 32, MAX_ROUNDS = 14 };

    CRijndael();
    virtual ~CRijndael();

    // Key schedule. chain holds blockSize bytes and becomes both the initial
    // and the running chain block. The key length is checked before the
    // block size.
    void ExpandKey(const char* key, const char* chain, int keyLength = 16, int blockSize = 16);

    // One block of the configured size.
    void EncryptBlockGeneric(const uint8_t* in, uint8_t* out);
    // One 16-byte block through the four round tables.
    void EncryptBlock128(const uint8_t* in, uint8_t* out);

    // length bytes, a non-zero multiple of the block size. mode CBC, CFB, or
    // anything else for ECB; in and out may be the same buffer in ECB mode.
    void EncryptData(const uint8_t* in, uint8_t* out, unsigned length, int mode = ECB);

    // a ^= b over one block.
    void XorBlock(uint8_t* a, const uint8_t* b);

private:
    bool m_initialised = false;
    uint32_t m_encryptKeys[MAX_ROUNDS + 1][MAX_BLOCK_SIZE / 4] = {};
    int m_keyLength = 0;
    int m_blockSize = 0;
    int m_rounds = 0;
    uint8_t m_initialChain[MAX_BLOCK_SIZE] = {};
    uint8_t m_chain[MAX_BLOCK_SIZE] = {};
};
