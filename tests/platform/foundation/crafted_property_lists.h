// Hostile property lists made in the test, for the readers' and the settings file's tests.
#pragma once

#include "platform/foundation/property_list.h"

#include <cstdint>
#include <fstream>
#include <sys/resource.h>

namespace foundation::testing {

/// A binary property list of about 137 KB: 512 arrays, each nested in the one before and each
/// claiming 65,536 elements. The claims are met by overlapping the arrays' reference lists (every
/// array's list runs over the arrays after it and into a shared zero fill), so a reader that trusts
/// the counts reserves space for 512 × 65,536 values before finding the first bad reference.
inline Data nestedArraysClaimingSharedElements() {
    constexpr int kArrays = 512;
    constexpr std::uint32_t kClaimed = 65536;
    constexpr std::size_t kRefSize = 2, kOffsetSize = 3;
    Data out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::size_t> offsets;
    for (int k = 0; k < kArrays; ++k) {
        offsets.push_back(out.size());
        // Array marker with a 4-byte count, then its first reference: the next array (the last
        // one refers to the Boolean after the fill).
        const int next = k + 1;
        out.insert(out.end(),
                   {0xAF, 0x12, 0x00, 0x01, 0x00, 0x00, static_cast<std::uint8_t>(next >> 8),
                    static_cast<std::uint8_t>(next)});
    }
    // The last array's references must lie inside the object area.
    const std::size_t lastRefs = offsets.back() + 6;
    out.resize(lastRefs + kClaimed * kRefSize, 0x00);
    offsets.push_back(out.size());
    out.push_back(0x09);
    const std::size_t table = out.size();
    for (std::size_t offset : offsets)
        for (std::size_t b = kOffsetSize; b-- > 0;)
            out.push_back(static_cast<std::uint8_t>(offset >> (8 * b)));
    Data trailer(32, 0);
    trailer[6] = kOffsetSize;
    trailer[7] = kRefSize;
    const std::uint64_t count = offsets.size();
    for (int b = 0; b < 8; ++b) {
        trailer[8 + b] = static_cast<std::uint8_t>(count >> (8 * (7 - b)));
        trailer[24 + b] = static_cast<std::uint8_t>(std::uint64_t{table} >> (8 * (7 - b)));
    }
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VX_TEST_SANITIZED 1
#endif
#endif

/// Whether `limitAddressSpace` can work here: sanitizers reserve terabytes of address space.
#ifdef VX_TEST_SANITIZED
inline constexpr bool kCanLimitAddressSpace = false;
#else
inline constexpr bool kCanLimitAddressSpace = true;
#endif

/// Caps this process's address space at what it uses now plus `extra` bytes, so that a large
/// allocation fails as it would on a small device. For a forked child (a death test) only.
inline void limitAddressSpace(std::uint64_t extra) {
    std::uint64_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = pages * 4096 + extra;
    const rlimit value{limit, limit};
    setrlimit(RLIMIT_AS, &value);
}

} // namespace foundation::testing
