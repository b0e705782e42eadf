// Unicode text helpers on ICU: user-perceived characters (grapheme clusters), general
// categories, trimming and replacing by character set, and UTF-8 repair.
//
// Strings are UTF-8 throughout. Functions that take text repair invalid byte sequences first,
// each one becoming U+FFFD, so that no caller can meet half a character.
#pragma once

#include "platform/foundation/character_set.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

/// The Unicode general category of a scalar (the names of the platform's enumeration).
enum class GeneralCategory {
    uppercaseLetter,
    lowercaseLetter,
    titlecaseLetter,
    modifierLetter,
    otherLetter,
    nonspacingMark,
    spacingMark,
    enclosingMark,
    decimalNumber,
    letterNumber,
    otherNumber,
    connectorPunctuation,
    dashPunctuation,
    openPunctuation,
    closePunctuation,
    initialPunctuation,
    finalPunctuation,
    otherPunctuation,
    mathSymbol,
    currencySymbol,
    modifierSymbol,
    otherSymbol,
    spaceSeparator,
    lineSeparator,
    paragraphSeparator,
    control,
    format,
    surrogate,
    privateUse,
    unassigned,
};

/// The general category of `scalar`.
GeneralCategory generalCategory(char32_t scalar);
/// True for categories L (letters), M (marks) and N (numbers).
bool isAlphanumericCategory(GeneralCategory category);

/// The value of one hexadecimal digit ("0"–"9", "a"–"f", "A"–"F"), or -1 for any other character.
inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/// True when `bytes` is well-formed UTF-8.
bool isValidUtf8(std::string_view bytes);
/// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string sanitizedUtf8(std::string_view bytes);
/// The Unicode scalars of a UTF-8 string.
std::vector<char32_t> unicodeScalars(std::string_view utf8);
/// The UTF-8 form of a sequence of scalars; invalid scalars become U+FFFD.
std::string utf8(const std::vector<char32_t>& scalars);

/// The user-perceived characters of `text`, in order (extended grapheme clusters): a letter with
/// its combining accents, a flag, or an emoji sequence joined by U+200D is one element.
std::vector<std::string> graphemeClusters(std::string_view text);
/// The number of user-perceived characters.
std::size_t graphemeCount(std::string_view text);
/// The first `count` user-perceived characters (all of `text` when it has fewer).
std::string graphemePrefix(std::string_view text, std::size_t count);

/// `text` without the scalars of `set` at its start and end.
std::string trimmingCharacters(std::string_view text, const CharacterSet& set);
/// `text` with every scalar of `set` replaced by `replacement` (one replacement per scalar, so
/// CR LF becomes two).
std::string replacingCharacters(std::string_view text, const CharacterSet& set,
                                std::string_view replacement);
/// True when every scalar of `text` is in `set` (true for the empty string).
bool consistsOf(std::string_view text, const CharacterSet& set);

} // namespace foundation
