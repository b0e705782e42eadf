/*
 * Streams a file through OpenSSL's SHA-256 in fixed-size pieces, so memory use does not grow with
 * the file, and writes the result as hexadecimal text. Failures leave as exceptions, and the two
 * owning pointers release the file and the context on each path.
 */
#include "pipeline/inpainting/file_digest.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <openssl/evp.h>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace vx {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Keeps the path and the system error code together in the exception.
[[noreturn]] void fail(const std::filesystem::path& file, int error) {
    throw std::filesystem::filesystem_error("cannot read the file to digest", file,
                                            std::error_code(error, std::generic_category()));
}

} // namespace

std::string sha256OfFile(const std::filesystem::path& file) {
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
    if (!in)
        fail(file, errno);
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
    std::vector<unsigned char> buffer(1 << 16);
    // A read shorter than the buffer means end of file or an error, and ferror tells them apart. A
    // file of 150,000 bytes arrives as 65,536, 65,536 and 18,928 bytes; one of exactly 65,536
    // needs a second, empty read to end the loop.
    for (;;) {
        const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), in.get());
        if (count > 0 && EVP_DigestUpdate(context.get(), buffer.data(), count) != 1)
            throw std::runtime_error("SHA-256 failed");
        if (count < buffer.size()) {
            if (std::ferror(in.get()))
                fail(file, EIO);
            break;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw std::runtime_error("SHA-256 failed");
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    // The high half of the byte comes first: 0xA7 becomes "a7". The 32 bytes of SHA-256 give 64
    // digits.
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

} // namespace vx
