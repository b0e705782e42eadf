// The binary form ("bplist00"), written by libplist; dates are put in afterwards at full precision.
#include "platform/foundation/internal/property_list.h"

#include <cmath>
#include <cstring>

namespace foundation::detail {

namespace {

std::uint64_t bigEndian(const std::uint8_t* p, std::size_t size) {
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < size; ++k)
        v = (v << 8) | p[k];
    return v;
}

} // namespace

Data writeBinaryPropertyList(const PropertyListValue& value) {
    std::vector<Date> dates;
    Data bytes = plistToBinary(toPlistTree(value, dates));
    if (dates.empty())
        return bytes;

    // libplist carries dates as seconds and microseconds; the format holds the double we keep.
    // Each date object it wrote holds its index instead, replaced here by the exact value. The
    // indices are distinct, so libplist cannot have merged two dates into one object.
    constexpr std::size_t kHeader = 8, kTrailer = 32;
    if (bytes.size() < kHeader + kTrailer)
        failPropertyList("written binary property list too short");
    const std::uint8_t* trailer = bytes.data() + bytes.size() - kTrailer;
    const std::size_t offsetSize = trailer[6];
    const std::uint64_t count = bigEndian(trailer + 8, 8);
    const std::uint64_t table = bigEndian(trailer + 16 + 8, 8);
    const std::uint64_t tableEnd = bytes.size() - kTrailer;
    if (offsetSize < 1 || offsetSize > 8 || table > tableEnd ||
        count > (tableEnd - table) / offsetSize)
        failPropertyList("written binary property list is malformed");
    std::size_t patched = 0;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint64_t offset = bigEndian(bytes.data() + table + k * offsetSize, offsetSize);
        if (offset >= table || bytes[offset] != 0x33)
            continue;
        if (table - offset < 9)
            failPropertyList("written binary property list is malformed");
        std::uint8_t* p = bytes.data() + offset + 1;
        const std::uint64_t bits = bigEndian(p, 8);
        double index;
        std::memcpy(&index, &bits, 8);
        if (!(index >= 0 && index < static_cast<double>(dates.size())) ||
            std::floor(index) != index)
            failPropertyList("unexpected date in written property list");
        const double exact =
            dates[static_cast<std::size_t>(index)].timeIntervalSinceReferenceDate();
        std::uint64_t exactBits;
        std::memcpy(&exactBits, &exact, 8);
        for (int b = 7; b >= 0; --b, exactBits >>= 8)
            p[b] = static_cast<std::uint8_t>(exactBits & 0xFF);
        ++patched;
    }
    if (patched != dates.size())
        failPropertyList("written binary property list lost a date");
    return bytes;
}

} // namespace foundation::detail
