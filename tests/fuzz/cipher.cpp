// The report cipher against OpenSSL's AES, in every mode both offer: ECB,
// CBC and CFB (the full-block feedback, CFB-128), with 128-, 192- and
// 256-bit keys and a 16-byte block; also the one-block paths on their own.
// First byte: mode (bits 0-1) and key length (bits 2-3); then the key, the
// chain block and the data (whole blocks; the rest is dropped).
#include <openssl/evp.h>

#include "app/rijndael.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const EVP_CIPHER* OpenSslCipher(int mode, int keyLength) {
    switch (mode * 100 + keyLength) {
    case 16: return EVP_aes_128_ecb();
    case 24: return EVP_aes_192_ecb();
    case 32: return EVP_aes_256_ecb();
    case 116: return EVP_aes_128_cbc();
    case 124: return EVP_aes_192_cbc();
    case 132: return EVP_aes_256_cbc();
    case 216: return EVP_aes_128_cfb128();
    case 224: return EVP_aes_192_cfb128();
    case 232: return EVP_aes_256_cfb128();
    }
    return nullptr;
}

std::vector<uint8_t> OpenSsl(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv,
                             const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(in.size() + 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    const bool ok = ctx && EVP_EncryptInit_ex(ctx, cipher, nullptr, key, iv) == 1 &&
                    EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    EVP_EncryptUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) fuzz::FuzzFail("OpenSSL refused");
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Bytes in(data, size);
    const uint8_t choice = in.Byte();
    const int mode = (choice & 3) % 3;  // CRijndael::ECB, CBC, CFB
    static constexpr int kKeyLengths[4] = {16, 24, 32, 16};
    const int keyLength = kKeyLengths[(choice >> 2) & 3];
    std::vector<uint8_t> key = in.Take(static_cast<size_t>(keyLength));
    key.resize(static_cast<size_t>(keyLength), 0);
    std::vector<uint8_t> chain = in.Take(16);
    chain.resize(16, 0);
    std::vector<uint8_t> plain = in.Rest();
    plain.resize(plain.size() & ~size_t{15});
    if (plain.empty()) plain.assign(16, 0);

    CRijndael cipher;
    cipher.ExpandKey(reinterpret_cast<const char*>(key.data()), reinterpret_cast<const char*>(chain.data()), keyLength,
                     16);
    std::vector<uint8_t> ours(plain.size());
    cipher.EncryptData(plain.data(), ours.data(), static_cast<unsigned>(plain.size()), mode);
    const std::vector<uint8_t> theirs =
        OpenSsl(OpenSslCipher(mode, keyLength), key.data(), mode == 0 ? nullptr : chain.data(), plain);
    if (ours != theirs) fuzz::FuzzFail("the cipher differs from OpenSSL");

    // The one-block paths: the generic rounds and the table rounds agree
    // with each other and with OpenSSL's ECB on the first block.
    uint8_t generic[16], tables[16];
    cipher.EncryptBlockGeneric(plain.data(), generic);
    cipher.EncryptBlock128(plain.data(), tables);
    if (std::memcmp(generic, tables, 16) != 0) fuzz::FuzzFail("the two block paths differ");
    const std::vector<uint8_t> block(plain.begin(), plain.begin() + 16);
    const std::vector<uint8_t> ecb = OpenSsl(OpenSslCipher(0, keyLength), key.data(), nullptr, block);
    if (std::memcmp(generic, ecb.data(), 16) != 0) fuzz::FuzzFail("a block differs from OpenSSL");
    return 0;
}
