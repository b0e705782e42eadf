// Sets of Unicode scalars: the platform's named sets (alphanumerics, white space, newlines, the
// characters allowed in each part of a URL) and set algebra over them.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace foundation {

/// An immutable set of Unicode scalars, held as sorted, disjoint, non-adjacent ranges.
///
/// THREAD-SAFETY: a value type; the named sets are built once, thread-safely, and shared.
class CharacterSet {
public:
    /// The empty set.
    CharacterSet() = default;
    /// The scalars of a UTF-8 string.
    static CharacterSet characters(std::string_view utf8);
    /// The scalars from `first` to `last`, both included.
    static CharacterSet range(char32_t first, char32_t last);

    /// Unicode general categories L, M and N: letters, marks and numbers.
    static const CharacterSet& alphanumerics();
    /// U+000A to U+000D, U+0085, U+2028 and U+2029.
    static const CharacterSet& newlines();
    /// General category Zs and U+0009.
    static const CharacterSet& whitespaces();
    /// `whitespaces`, `newlines` and general category Z.
    static const CharacterSet& whitespacesAndNewlines();
    /// Characters left as they are in a URL query: !$&'()*+,-./0-9:;=?@A-Z_a-z~
    static const CharacterSet& urlQueryAllowed();
    /// Characters left as they are in a URL path: !$&'()*+,-./0-9:=@A-Z_a-z~
    static const CharacterSet& urlPathAllowed();
    /// Characters left as they are in a URL host: !$&'()*+,-.0-9:;=A-Z[]_a-z~
    static const CharacterSet& urlHostAllowed();
    /// Characters left as they are in a URL fragment (the same as a query).
    static const CharacterSet& urlFragmentAllowed();

    /// True when `scalar` is in the set.
    bool contains(char32_t scalar) const;
    /// The union with `other`.
    CharacterSet inserting(const CharacterSet& other) const;
    /// The union with the scalars of a UTF-8 string.
    CharacterSet inserting(std::string_view utf8) const { return inserting(characters(utf8)); }
    /// This set without the scalars of `other`.
    CharacterSet removing(const CharacterSet& other) const;
    /// This set without the scalars of a UTF-8 string.
    CharacterSet removing(std::string_view utf8) const { return removing(characters(utf8)); }
    /// Every scalar (U+0000 to U+10FFFF) not in this set.
    CharacterSet inverted() const;

    /// The ranges, sorted; for tests and diagnostics.
    const std::vector<std::pair<char32_t, char32_t>>& ranges() const { return ranges_; }

    friend bool operator==(const CharacterSet&, const CharacterSet&) = default;

private:
    explicit CharacterSet(std::vector<std::pair<char32_t, char32_t>> ranges);
    std::vector<std::pair<char32_t, char32_t>> ranges_;
};

} // namespace foundation
