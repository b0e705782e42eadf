/*
 * Builds sets of Unicode scalars as lists of inclusive ranges and combines them. The private
 * constructor normalises the list it is given, and the binary search in contains, the gap walk in
 * inverted and the comparison of two sets all depend on that order. Set operations leave their
 * operands alone and return a new set. The named sets are made on first use, from ICU's general
 * categories, from literal ranges or from one another.
 */
#include "platform/foundation/character_set.h"

#include "platform/foundation/internal/unicode.h"

#include <algorithm>
#include <unicode/uchar.h>
#include <unicode/uniset.h>

namespace foundation {

namespace {

constexpr char32_t kLastScalar = 0x10FFFF;

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

// Sorts and merges overlapping or adjacent ranges.
Ranges normalised(Ranges ranges) {
    // After sorting by start, a range can only touch the last one kept, so one pass is enough.
    // {5-9}, {1-3}, {4-4} sorts to 1-3, 4-4, 5-9 and merges into the single range 1-9.
    std::sort(ranges.begin(), ranges.end());
    Ranges out;
    for (const auto& r : ranges) {
        // The + 1 joins neighbours that do not overlap. The maximum is needed for a range inside
        // the previous one: 1-10 followed by 2-3 must still end at 10.
        if (!out.empty() && r.first <= out.back().second + 1)
            out.back().second = std::max(out.back().second, r.second);
        else
            out.push_back(r);
    }
    return out;
}

// ICU's range ends are inclusive, as they are here, so they carry over unchanged.
Ranges fromIcu(const icu::UnicodeSet& set) {
    Ranges ranges;
    for (int32_t i = 0; i < set.getRangeCount(); ++i)
        ranges.emplace_back(static_cast<char32_t>(set.getRangeStart(i)),
                            static_cast<char32_t>(set.getRangeEnd(i)));
    return ranges;
}

// `mask` is a combination of ICU's U_GC_ bits. A failure in ICU gives an empty list, not an
// exception.
Ranges categories(std::uint32_t mask) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeSet set;
    set.applyIntPropertyValue(UCHAR_GENERAL_CATEGORY_MASK, static_cast<int32_t>(mask), status);
    return U_SUCCESS(status) ? fromIcu(set) : Ranges{};
}

} // namespace

CharacterSet::CharacterSet(Ranges ranges) : ranges_(normalised(std::move(ranges))) {}

CharacterSet CharacterSet::characters(std::string_view utf8) {
    Ranges ranges;
    std::size_t i = 0;
    char32_t c;
    // The loop has no step of its own: decodeUtf8 moves i forward. What it reports as undecodable
    // adds nothing to the set.
    while (i < utf8.size())
        if (detail::decodeUtf8(utf8, i, c))
            ranges.emplace_back(c, c);
    return CharacterSet(std::move(ranges));
}

// A reversed range, or one that starts past U+10FFFF, gives the empty set; an end past it is cut
// back.
CharacterSet CharacterSet::range(char32_t first, char32_t last) {
    if (first > last || first > kLastScalar)
        return CharacterSet();
    return CharacterSet(Ranges{{first, std::min(last, kLastScalar)}});
}

const CharacterSet& CharacterSet::alphanumerics() {
    static const CharacterSet set(categories(U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK));
    return set;
}

const CharacterSet& CharacterSet::newlines() {
    static const CharacterSet set(Ranges{{0x0A, 0x0D}, {0x85, 0x85}, {0x2028, 0x2029}});
    return set;
}

const CharacterSet& CharacterSet::whitespaces() {
    // The tab is a control character, not a space separator, so category Zs does not bring it in.
    static const CharacterSet set =
        CharacterSet(categories(U_GC_ZS_MASK)).inserting(range(0x09, 0x09));
    return set;
}

const CharacterSet& CharacterSet::whitespacesAndNewlines() {
    // Category Z covers U+2028 and U+2029 but not the control characters among the line breaks,
    // which come from newlines().
    static const CharacterSet set =
        CharacterSet(categories(U_GC_Z_MASK)).inserting(whitespaces()).inserting(newlines());
    return set;
}

const CharacterSet& CharacterSet::urlQueryAllowed() {
    static const CharacterSet set = characters("!$&'()*+,-./:;=?@_~")
                                        .inserting(range('0', '9'))
                                        .inserting(range('A', 'Z'))
                                        .inserting(range('a', 'z'));
    return set;
}

const CharacterSet& CharacterSet::urlPathAllowed() {
    static const CharacterSet set = urlQueryAllowed().removing(";?");
    return set;
}

const CharacterSet& CharacterSet::urlHostAllowed() {
    // Square brackets enclose IPv6 addresses in a URL's host.
    static const CharacterSet set = urlQueryAllowed().removing("/?@").inserting("[]");
    return set;
}

const CharacterSet& CharacterSet::urlFragmentAllowed() {
    return urlQueryAllowed();
}

bool CharacterSet::contains(char32_t scalar) const {
    // Finds the first range starting after the scalar; the one before it is the sole candidate.
    // With 0x30-0x39 and 0x41-0x5A, 0x3A steps back to the first range and fails against its end,
    // 0x39.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), scalar,
                               [](char32_t value, const auto& r) { return value < r.first; });
    if (it == ranges_.begin())
        return false;
    --it;
    return scalar <= it->second;
}

CharacterSet CharacterSet::inserting(const CharacterSet& other) const {
    Ranges all = ranges_;
    all.insert(all.end(), other.ranges_.begin(), other.ranges_.end());
    return CharacterSet(std::move(all));
}

CharacterSet CharacterSet::inverted() const {
    Ranges out;
    // The lowest scalar not yet dealt with. For the single range 0x30-0x39 the gaps are 0-0x2F and
    // 0x3A-0x10FFFF.
    char32_t next = 0;
    for (const auto& r : ranges_) {
        if (r.first > next)
            out.emplace_back(next, r.first - 1);
        next = r.second + 1;
    }
    // A last range ending at U+10FFFF leaves next one past the limit, and there is no tail to add.
    // An empty set arrives here with next at 0 and yields the full range.
    if (next <= kLastScalar)
        out.emplace_back(next, kLastScalar);
    return CharacterSet(std::move(out));
}

CharacterSet CharacterSet::removing(const CharacterSet& other) const {
    // A \ B = A ∩ ¬B, computed by walking both sorted range lists.
    const Ranges complement = other.inverted().ranges_;
    Ranges out;
    std::size_t i = 0, j = 0;
    while (i < ranges_.size() && j < complement.size()) {
        const char32_t lo = std::max(ranges_[i].first, complement[j].first);
        const char32_t hi = std::min(ranges_[i].second, complement[j].second);
        if (lo <= hi)
            out.emplace_back(lo, hi);
        // Moves past whichever range ends first, since the other may still overlap what follows.
        // On equal ends j moves, and the next turn finds no overlap and moves i.
        if (ranges_[i].second < complement[j].second)
            ++i;
        else
            ++j;
    }
    return CharacterSet(std::move(out));
}

} // namespace foundation
