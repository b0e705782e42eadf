/*
 * Makes the random identifiers and time stamps for records. randomUUID draws from one process-wide
 * generator behind a mutex, while the two time functions keep no state: nowMicroseconds yields the
 * count that iso8601 can format.
 */
#include "platform/backend/net/identifiers.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

namespace net {

std::string randomUUID() {
    static std::mutex mutex;
    // Seeded once, on the first call; the language makes concurrent first callers wait for it.
    static std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    std::array<unsigned char, 16> bytes;
    {
        std::lock_guard lock(mutex);
        // Two 64-bit words fill the 16 bytes, lowest byte first.
        for (std::size_t i = 0; i < bytes.size(); i += 8) {
            const std::uint64_t word = generator();
            for (std::size_t j = 0; j < 8; ++j)
                bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
        }
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0xF];
    }
    return text;
}

std::int64_t nowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string iso8601(std::int64_t microseconds) {
    std::int64_t seconds = microseconds / 1'000'000;
    std::int64_t remainder = microseconds % 1'000'000;
    // Division rounds toward zero, so times before 1970 need a borrow: -1 becomes second -1 with
    // remainder 999,999, printed as 23:59:59.999. Milliseconds are cut off, not rounded.
    if (remainder < 0) {
        remainder += 1'000'000;
        seconds -= 1;
    }
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ",
                  parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                  parts.tm_min, parts.tm_sec, static_cast<int>(remainder / 1000));
    return buffer;
}

} // namespace net
