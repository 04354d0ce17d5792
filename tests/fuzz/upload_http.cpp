// The stand-in service's upload handling: its HTTP front end's reading of a
// request head, then what the service does with the request: the report's
// decryption and padding check, the pairs, the results page and its query.
// The input is the request as it comes off the socket.
//
// A body that does not decrypt cleanly is also taken as report text,
// zero-padded and encrypted with the key the way the reporter does, so the
// path past the padding check is reached as often as the refusal: that
// text must come back out unchanged.
#include <openssl/evp.h>

#include "platform/upload/upload_service.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kelo::upload;

namespace {

const std::string kKey = "0123456789012345";

std::string Encrypt(const std::string& text) {
    std::string plain = text;
    plain.resize((text.size() + 16) & ~size_t{15}, '\0');
    std::string out(plain.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0, n2 = 0;
    const bool ok =
        ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(kKey.data()),
                                  nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) fuzz::FuzzFail("OpenSSL refused to encrypt");
    return out;
}

void Report(const std::string& text) {
    std::vector<ReportField> fields;
    if (!ParseReport(text, fields)) return;
    if (fields.empty() || fields[0].first != "KELOReporter_version") fuzz::FuzzFail("a report without its first key");
    const std::string page = RenderResultsPage("0123456789abcdef", fields);
    (void)page;
}

void Upload(const std::string& body) {
    std::string text;
    if (DecryptReport(body, kKey, text) == kUploadOk) Report(text);
    const std::string asText = body.substr(0, body.find('\0'));
    if (asText.empty() || asText.size() >= kMaxBodyBytes) return;
    if (DecryptReport(Encrypt(asText), kKey, text) != kUploadOk || text != asText)
        fuzz::FuzzFail("a report the reporter would send did not decrypt to its text");
    Report(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    const HttpLimits limits;
    const size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos || end + 4 > limits.maxHeaderBytes) return 0;  // 431, or waiting for more
    const HttpHead head = ParseRequestHead(in.substr(0, end + 2), limits.maxBodyBytes);
    if (head.refusal != 0) {
        if (head.refusal != 400 && head.refusal != 411 && head.refusal != 413) fuzz::FuzzFail("odd refusal");
        return 0;
    }
    if (head.bodyLength > limits.maxBodyBytes) fuzz::FuzzFail("a body above the bound was taken");
    if (in.size() - (end + 4) < head.bodyLength) return 0;  // waiting for the rest of the body
    const std::string body = in.substr(end + 4, head.bodyLength);
    if (head.request.method == "POST" && head.request.path == "/zarvo//reportergen.php") Upload(body);
    if (head.request.method == "GET" && head.request.path == "/results") {
        const std::string id = QueryParameter(head.request.query, "scanid");
        (void)id;
    }
    return 0;
}
