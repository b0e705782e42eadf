// The binary form ("bplist00"), read by libplist behind our own checks.
//
// libplist 2.2 trusts more than we do: it copies every shared reference, so a small file whose
// references fan out becomes an enormous tree; it reads dates as seconds and microseconds (losing
// precision, range and the sign of fractions); it drops lone UTF-16 surrogates, refuses negative
// 16-byte integers and cuts strings at a NUL. So the checker below walks the file first, as a
// reader of values would, and refuses what we refuse: every offset, count and size is checked
// against the file, nesting is limited, reference cycles are errors, and a budget on expanded
// nodes and bytes stops the fan-out. It also gives libplist a copy in which each date holds its
// index in a table of exact values, each fitting 16-byte integer is an 8-byte one, and each lone
// surrogate is U+FFFD.
#include "platform/foundation/internal/property_list.h"
#include "platform/foundation/internal/unicode.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace foundation::detail {

namespace {

class BinaryChecker {
public:
    explicit BinaryChecker(std::span<const std::uint8_t> bytes)
        : bytes_(bytes), copy_(bytes.begin(), bytes.end()) {}

    /// Checks the file; afterwards `copy()` is what libplist may read and `dates()` the values
    /// its date placeholders stand for.
    void check() {
        constexpr std::size_t kHeader = 8, kTrailer = 32;
        if (bytes_.size() < kHeader + kTrailer + 1)
            failPropertyList("binary property list too short");
        if (std::memcmp(bytes_.data(), "bplist00", 8) != 0)
            failPropertyList("not a bplist00 property list");
        trailerStart_ = bytes_.size() - kTrailer;
        const std::uint8_t* trailer = bytes_.data() + trailerStart_;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        const std::uint64_t objectCount = bigEndian(trailer + 8, 8);
        const std::uint64_t topObject = bigEndian(trailer + 16, 8);
        tableOffset_ = bigEndian(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            failPropertyList("invalid sizes in binary property list trailer");
        if (objectCount == 0 || topObject >= objectCount)
            failPropertyList("invalid object count or top object");
        if (tableOffset_ < kHeader || tableOffset_ > trailerStart_ ||
            objectCount > (trailerStart_ - tableOffset_) / offsetSize_)
            failPropertyList("offset table outside the file");
        objectCount_ = objectCount;
        onPath_.assign(static_cast<std::size_t>(objectCount), false);
        seen_.assign(static_cast<std::size_t>(objectCount), false);
        // Without shared containers every expanded node but the root is one reference in the
        // file, so a file of n bytes expands to fewer than n nodes; twice that is generous.
        nodeBudget_ = 2 * static_cast<std::uint64_t>(bytes_.size()) + 1024;
        byteBudget_ = (std::uint64_t{64} << 20) + 4 * static_cast<std::uint64_t>(bytes_.size());
        checkObject(topObject, 1);
        refuseOverlapsWithRewrites();
    }

    std::span<const std::uint8_t> copy() const { return copy_; }
    const std::vector<Date>& dates() const { return dates_; }

private:
    struct Extent {
        std::uint64_t start = 0, end = 0;
        bool operator<(const Extent& other) const {
            return start != other.start ? start < other.start : end < other.end;
        }
        bool operator==(const Extent&) const = default;
    };

    static std::uint64_t bigEndian(const std::uint8_t* p, std::size_t size) {
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < size; ++k)
            v = (v << 8) | p[k];
        return v;
    }

    // `count` items of `unit` bytes starting at `start` must lie before the offset table.
    void requireRange(std::uint64_t start, std::uint64_t count, std::uint64_t unit) const {
        if (start > tableOffset_ || count > (tableOffset_ - start) / unit)
            failPropertyList("object extends outside the object area");
    }

    std::uint64_t objectOffset(std::uint64_t index) const {
        const std::uint64_t offset =
            bigEndian(bytes_.data() + tableOffset_ + index * offsetSize_, offsetSize_);
        if (offset < 8 || offset >= tableOffset_)
            failPropertyList("object offset outside the object area");
        return offset;
    }

    // The element count after a marker, which may follow as an integer object; advances `at`.
    std::uint64_t readCount(std::uint8_t info, std::uint64_t& at) const {
        if (info != 0x0F)
            return info;
        requireRange(at, 1, 1);
        const std::uint8_t marker = bytes_[at];
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3)
            failPropertyList("invalid element count");
        const std::uint64_t size = std::uint64_t{1} << (marker & 0x0F);
        requireRange(at + 1, size, 1);
        const std::uint64_t count = bigEndian(bytes_.data() + at + 1, size);
        at += 1 + size;
        return count;
    }

    void spendNode() {
        if (nodeBudget_ == 0)
            failPropertyList("binary property list expands to too many objects");
        --nodeBudget_;
    }

    void spendBytes(std::uint64_t n) {
        if (n > byteBudget_)
            failPropertyList("binary property list expands to too much data");
        byteBudget_ -= n;
    }

    std::uint64_t readRef(std::uint64_t at) const {
        const std::uint64_t ref = bigEndian(bytes_.data() + at, refSize_);
        if (ref >= objectCount_)
            failPropertyList("object reference out of range");
        return ref;
    }

    // Returns whether the object is a string (for dictionary keys).
    bool checkObject(std::uint64_t index, int depth) {
        if (depth > PropertyListSerialization::kMaximumDepth)
            failPropertyList("nesting too deep");
        if (onPath_[index])
            failPropertyList("reference cycle in binary property list");
        spendNode();
        onPath_[index] = true;
        const std::uint64_t offset = objectOffset(index);
        const bool firstVisit = !seen_[index];
        seen_[index] = true;
        const Extent extent = checkObjectAt(offset, depth, firstVisit);
        if (firstVisit)
            extents_.push_back(extent);
        onPath_[index] = false;
        return (bytes_[offset] >> 4) == 0x5 || (bytes_[offset] >> 4) == 0x6;
    }

    void rewrite(const Extent& extent) { rewritten_.push_back(extent); }

    // Checks the object at `offset` and returns the bytes it covers. The copy is changed on the
    // first visit only: shared objects are met again through every reference to them.
    Extent checkObjectAt(std::uint64_t offset, int depth, bool firstVisit) {
        const std::uint8_t marker = bytes_[offset];
        const std::uint8_t kind = marker >> 4;
        const std::uint8_t info = marker & 0x0F;
        std::uint64_t at = offset + 1;
        switch (kind) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09)
                return {offset, at};
            failPropertyList("unsupported null or fill object");
        case 0x1: {
            if (info > 4)
                failPropertyList("invalid integer size");
            const std::uint64_t size = std::uint64_t{1} << info;
            requireRange(at, size, 1);
            const std::uint8_t* p = bytes_.data() + at;
            if (size == 16) {
                // Written for values past the signed 64-bit range; accept only those that fit,
                // handed to libplist as the 8-byte integer they are.
                const std::uint64_t high = bigEndian(p, 8), low = bigEndian(p + 8, 8);
                const bool fits =
                    (high == 0 && low <= static_cast<std::uint64_t>(INT64_MAX)) ||
                    (high == ~std::uint64_t{0} && low > static_cast<std::uint64_t>(INT64_MAX));
                if (!fits)
                    failPropertyList("integer out of range");
                if (firstVisit) {
                    copy_[offset] = 0x13;
                    std::memcpy(copy_.data() + at, p + 8, 8);
                    rewrite({offset, at + size});
                }
            }
            return {offset, at + size};
        }
        case 0x2:
            if (info != 2 && info != 3)
                failPropertyList("invalid real size");
            requireRange(at, std::uint64_t{1} << info, 1);
            return {offset, at + (std::uint64_t{1} << info)};
        case 0x3: {
            if (marker != 0x33)
                failPropertyList("invalid date object");
            requireRange(at, 8, 1);
            if (firstVisit) {
                if (dates_.size() >= kMaximumDatePlaceholders)
                    failPropertyList("too many dates in binary property list");
                const std::uint64_t bits = bigEndian(bytes_.data() + at, 8);
                double seconds;
                std::memcpy(&seconds, &bits, 8);
                const auto placeholder = static_cast<double>(dates_.size());
                dates_.push_back(Date::sinceReferenceDate(seconds));
                std::uint64_t placeholderBits;
                std::memcpy(&placeholderBits, &placeholder, 8);
                for (int b = 7; b >= 0; --b, placeholderBits >>= 8)
                    copy_[at + static_cast<std::uint64_t>(b)] =
                        static_cast<std::uint8_t>(placeholderBits & 0xFF);
                rewrite({offset, at + 8});
            }
            return {offset, at + 8};
        }
        case 0x4: {
            const std::uint64_t count = readCount(info, at);
            requireRange(at, count, 1);
            spendBytes(count);
            return {offset, at + count};
        }
        case 0x5: {
            const std::uint64_t count = readCount(info, at);
            requireRange(at, count, 1);
            spendBytes(count);
            for (std::uint64_t k = 0; k < count; ++k) {
                const std::uint8_t c = bytes_[at + k];
                if (c >= 0x80)
                    failPropertyList("ASCII string holds a non-ASCII byte");
                if (c == 0)
                    failPropertyList("string holds a NUL character");
            }
            return {offset, at + count};
        }
        case 0x6: {
            const std::uint64_t count = readCount(info, at);
            requireRange(at, count, 2);
            spendBytes(count * 3);
            bool changed = false;
            for (std::uint64_t k = 0; k < count; ++k) {
                const auto unit = static_cast<char32_t>(bigEndian(bytes_.data() + at + 2 * k, 2));
                if (unit == 0)
                    failPropertyList("string holds a NUL character");
                if (unit >= 0xD800 && unit <= 0xDBFF && k + 1 < count) {
                    const auto next =
                        static_cast<char32_t>(bigEndian(bytes_.data() + at + 2 * (k + 1), 2));
                    if (next >= 0xDC00 && next <= 0xDFFF) {
                        ++k;
                        continue;
                    }
                }
                // A lone surrogate cannot be UTF-8; it becomes the replacement character.
                if (unit >= 0xD800 && unit <= 0xDFFF && firstVisit) {
                    copy_[at + 2 * k] = kReplacementCharacter >> 8;
                    copy_[at + 2 * k + 1] = kReplacementCharacter & 0xFF;
                    changed = true;
                }
            }
            if (changed)
                rewrite({offset, at + 2 * count});
            return {offset, at + 2 * count};
        }
        case 0xA:
        case 0xC: {
            const std::uint64_t count = readCount(info, at);
            requireRange(at, count, refSize_);
            // Nested arrays over shared references can each claim 65,536 elements in a small
            // file; what is walked is bounded by the budget, and nothing is reserved.
            for (std::uint64_t k = 0; k < count; ++k)
                checkObject(readRef(at + k * refSize_), depth + 1);
            return {offset, at + count * refSize_};
        }
        case 0xD: {
            const std::uint64_t count = readCount(info, at);
            if (count > std::numeric_limits<std::uint64_t>::max() / 2)
                failPropertyList("invalid dictionary size");
            requireRange(at, count * 2, refSize_);
            for (std::uint64_t k = 0; k < count; ++k) {
                if (!checkObject(readRef(at + k * refSize_), depth + 1))
                    failPropertyList("dictionary key is not a string");
                checkObject(readRef(at + (count + k) * refSize_), depth + 1);
            }
            return {offset, at + 2 * count * refSize_};
        }
        default:
            failPropertyList("unsupported object type in binary property list");
        }
    }

    // A rewritten object must not share bytes with another one, which would then read
    // differently from what was checked. Writers never overlap objects.
    void refuseOverlapsWithRewrites() {
        if (rewritten_.empty())
            return;
        std::sort(extents_.begin(), extents_.end());
        extents_.erase(std::unique(extents_.begin(), extents_.end()), extents_.end());
        // The largest end among extents starting before each position.
        std::vector<std::uint64_t> endsBefore(extents_.size() + 1, 0);
        for (std::size_t k = 0; k < extents_.size(); ++k)
            endsBefore[k + 1] = std::max(endsBefore[k], extents_[k].end);
        for (const Extent& rewritten : rewritten_) {
            const auto first =
                std::lower_bound(extents_.begin(), extents_.end(), Extent{rewritten.start, 0});
            if (endsBefore[static_cast<std::size_t>(first - extents_.begin())] > rewritten.start)
                failPropertyList("objects overlap in binary property list");
            for (auto it = first; it != extents_.end() && it->start < rewritten.end; ++it)
                if (!(*it == rewritten))
                    failPropertyList("objects overlap in binary property list");
        }
    }

    std::span<const std::uint8_t> bytes_;
    Data copy_;
    std::uint64_t trailerStart_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::uint64_t objectCount_ = 0;
    std::uint64_t offsetSize_ = 1;
    std::uint64_t refSize_ = 1;
    std::vector<bool> onPath_;
    std::vector<bool> seen_;
    std::uint64_t nodeBudget_ = 0;
    std::uint64_t byteBudget_ = 0;
    std::vector<Date> dates_;
    std::vector<Extent> extents_;
    std::vector<Extent> rewritten_;
};

} // namespace

PropertyListValue readBinaryPropertyList(std::span<const std::uint8_t> bytes) {
    BinaryChecker checker(bytes);
    checker.check();
    const PlistTree tree = plistFromBinary(checker.copy());
    if (!tree.get())
        failPropertyList("binary property list refused by the reader");
    return fromPlistTree(tree, checker.dates());
}

} // namespace foundation::detail
