/*
 * Splits, measures, trims and rewrites UTF-8 text by grapheme cluster or by scalar, using ICU for
 * cluster boundaries and general categories. The cluster, trimming and replacing functions first
 * wrap their input in a repaired view, and the byte offsets they compute refer to that view, not
 * to the caller's bytes. The scalar loops share one pattern: the decoder moves an index forward
 * and the caller uses the distance moved. That index must advance even over invalid bytes, or the
 * repair loops would not end.
 */
#include "platform/foundation/text.h"

#include "platform/foundation/internal/unicode.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

namespace foundation {

namespace {

// Grapheme boundaries as byte offsets into valid UTF-8 (UText keeps ICU on the UTF-8 indexes).
std::vector<std::size_t> graphemeBoundaries(std::string_view valid) {
    // The leading 0 means that n clusters give n + 1 boundaries, and empty text gives just {0}.
    // The callers rely on this when they subtract one from the size.
    std::vector<std::size_t> boundaries{0};
    if (valid.empty())
        return boundaries;
    // One iterator per thread: making one is costly and an iterator is not thread-safe.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        // This runs once per thread. If creation fails, the pointer stays null for the life of the
        // thread, and its calls use the fallback below.
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    UErrorCode status = U_ZERO_ERROR;
    // The UText refers to the caller's bytes instead of copying them, so they must stay in place
    // while the boundaries are read. The iterator outlives this call, which is why new text is set
    // before each walk.
    UText* text =
        utext_openUTF8(nullptr, valid.data(), static_cast<int64_t>(valid.size()), &status);
    if (iterator && U_SUCCESS(status)) {
        iterator->setText(text, status);
        if (U_SUCCESS(status)) {
            for (int32_t at = iterator->next(); at != icu::BreakIterator::DONE;
                 at = iterator->next())
                boundaries.push_back(static_cast<std::size_t>(at));
        }
    }
    utext_close(text);
    // A complete walk ends exactly at the size of the text. Any other last boundary means that ICU
    // failed or stopped early, so partial results are thrown away before the fallback starts again
    // from 0.
    if (boundaries.back() != valid.size()) {
        // ICU unavailable: fall back to one scalar per character rather than failing.
        boundaries.assign(1, 0);
        std::size_t i = 0;
        char32_t c;
        while (i < valid.size()) {
            detail::decodeUtf8(valid, i, c);
            boundaries.push_back(i);
        }
    }
    return boundaries;
}

// The text as valid UTF-8, copying only when it needs repair.
struct ValidText {
    // After a repair `view` points into this object's own `storage`, so a copied view would still
    // refer to the source object.
    ValidText(const ValidText&) = delete;
    ValidText& operator=(const ValidText&) = delete;
    // For valid input `storage` stays empty and `view` refers to the caller's bytes, which must
    // then outlive this object.
    explicit ValidText(std::string_view bytes) {
        if (detail::isValidUtf8(bytes))
            view = bytes;
        else
            view = storage = sanitizedUtf8(bytes);
    }
    std::string storage;
    std::string_view view;
};

} // namespace

// Maps ICU's constants one by one, so the order of our enumeration need not match ICU's. Whatever
// is not listed falls to `unassigned`.
GeneralCategory generalCategory(char32_t scalar) {
    switch (u_charType(static_cast<UChar32>(scalar))) {
    case U_UPPERCASE_LETTER:
        return GeneralCategory::uppercaseLetter;
    case U_LOWERCASE_LETTER:
        return GeneralCategory::lowercaseLetter;
    case U_TITLECASE_LETTER:
        return GeneralCategory::titlecaseLetter;
    case U_MODIFIER_LETTER:
        return GeneralCategory::modifierLetter;
    case U_OTHER_LETTER:
        return GeneralCategory::otherLetter;
    case U_NON_SPACING_MARK:
        return GeneralCategory::nonspacingMark;
    case U_COMBINING_SPACING_MARK:
        return GeneralCategory::spacingMark;
    case U_ENCLOSING_MARK:
        return GeneralCategory::enclosingMark;
    case U_DECIMAL_DIGIT_NUMBER:
        return GeneralCategory::decimalNumber;
    case U_LETTER_NUMBER:
        return GeneralCategory::letterNumber;
    case U_OTHER_NUMBER:
        return GeneralCategory::otherNumber;
    case U_CONNECTOR_PUNCTUATION:
        return GeneralCategory::connectorPunctuation;
    case U_DASH_PUNCTUATION:
        return GeneralCategory::dashPunctuation;
    case U_START_PUNCTUATION:
        return GeneralCategory::openPunctuation;
    case U_END_PUNCTUATION:
        return GeneralCategory::closePunctuation;
    case U_INITIAL_PUNCTUATION:
        return GeneralCategory::initialPunctuation;
    case U_FINAL_PUNCTUATION:
        return GeneralCategory::finalPunctuation;
    case U_OTHER_PUNCTUATION:
        return GeneralCategory::otherPunctuation;
    case U_MATH_SYMBOL:
        return GeneralCategory::mathSymbol;
    case U_CURRENCY_SYMBOL:
        return GeneralCategory::currencySymbol;
    case U_MODIFIER_SYMBOL:
        return GeneralCategory::modifierSymbol;
    case U_OTHER_SYMBOL:
        return GeneralCategory::otherSymbol;
    case U_SPACE_SEPARATOR:
        return GeneralCategory::spaceSeparator;
    case U_LINE_SEPARATOR:
        return GeneralCategory::lineSeparator;
    case U_PARAGRAPH_SEPARATOR:
        return GeneralCategory::paragraphSeparator;
    case U_CONTROL_CHAR:
        return GeneralCategory::control;
    case U_FORMAT_CHAR:
        return GeneralCategory::format;
    case U_SURROGATE:
        return GeneralCategory::surrogate;
    case U_PRIVATE_USE_CHAR:
        return GeneralCategory::privateUse;
    default:
        return GeneralCategory::unassigned;
    }
}

bool isAlphanumericCategory(GeneralCategory category) {
    // Depends on the declaration order of the enumeration: the five letter, three mark and three
    // number categories come first, ending with `otherNumber`. Inserting or moving an enumerator
    // there changes the result.
    return category <= GeneralCategory::otherNumber;
}

bool isValidUtf8(std::string_view bytes) {
    return detail::isValidUtf8(bytes);
}

std::string sanitizedUtf8(std::string_view bytes) {
    std::string out;
    // Only a first estimate: U+FFFD takes three bytes, so a repaired string can be longer than its
    // input.
    out.reserve(bytes.size());
    std::size_t i = 0;
    char32_t c;
    while (i < bytes.size()) {
        if (detail::decodeUtf8(bytes, i, c))
            detail::appendUtf8(out, c);
        else
            detail::appendUtf8(out, detail::kReplacementCharacter);
    }
    return out;
}

std::vector<char32_t> unicodeScalars(std::string_view utf8Text) {
    std::vector<char32_t> scalars;
    std::size_t i = 0;
    char32_t c;
    while (i < utf8Text.size())
        scalars.push_back(detail::decodeUtf8(utf8Text, i, c) ? c : detail::kReplacementCharacter);
    return scalars;
}

std::string utf8(const std::vector<char32_t>& scalars) {
    std::string out;
    for (char32_t c : scalars) {
        // Surrogates and values above 0x10FFFF have no valid UTF-8 form, so they are replaced
        // before encoding.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = detail::kReplacementCharacter;
        detail::appendUtf8(out, c);
    }
    return out;
}

std::vector<std::string> graphemeClusters(std::string_view text) {
    const ValidText valid(text);
    const auto boundaries = graphemeBoundaries(valid.view);
    std::vector<std::string> clusters;
    clusters.reserve(boundaries.size() - 1);
    for (std::size_t k = 1; k < boundaries.size(); ++k)
        clusters.emplace_back(
            valid.view.substr(boundaries[k - 1], boundaries[k] - boundaries[k - 1]));
    return clusters;
}

std::size_t graphemeCount(std::string_view text) {
    const ValidText valid(text);
    return graphemeBoundaries(valid.view).size() - 1;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    const ValidText valid(text);
    const auto boundaries = graphemeBoundaries(valid.view);
    // `boundaries[count]` is the end of the first `count` clusters. For "abc" the boundaries are
    // 0, 1, 2, 3: a count of 2 ends at 2, 0 gives the empty string, and 4 is past the list and
    // takes the whole text.
    const std::size_t end = count < boundaries.size() ? boundaries[count] : valid.view.size();
    return std::string(valid.view.substr(0, end));
}

std::string trimmingCharacters(std::string_view text, const CharacterSet& set) {
    const ValidText valid(text);
    const std::string_view s = valid.view;
    std::size_t start = 0;
    char32_t c;
    while (start < s.size()) {
        std::size_t next = start;
        detail::decodeUtf8(s, next, c);
        if (!set.contains(c))
            break;
        start = next;
    }
    // Scan forwards for the end of the last scalar outside the set.
    std::size_t end = start;
    // With spaces in the set, " a b " has start 1; the scan sets end to 2 after "a" and to 4 after
    // "b", and the last space leaves it there, giving "a b". Inner spaces survive because a later
    // scalar moves the end past them. If the whole text is in the set, end stays equal to start
    // and the result is empty.
    std::size_t i = start;
    while (i < s.size()) {
        detail::decodeUtf8(s, i, c);
        if (!set.contains(c))
            end = i;
    }
    return std::string(s.substr(start, end - start));
}

std::string replacingCharacters(std::string_view text, const CharacterSet& set,
                                std::string_view replacement) {
    const ValidText valid(text);
    std::string out;
    out.reserve(valid.view.size());
    std::size_t i = 0;
    char32_t c;
    while (i < valid.view.size()) {
        // Remembering where the scalar began lets its bytes be copied as they are, without
        // encoding it again. The replacement goes only to the output, so it is never matched
        // against the set.
        const std::size_t start = i;
        detail::decodeUtf8(valid.view, i, c);
        if (set.contains(c))
            out.append(replacement);
        else
            out.append(valid.view.substr(start, i - start));
    }
    return out;
}

bool consistsOf(std::string_view text, const CharacterSet& set) {
    // Invalid sequences arrive here as U+FFFD, so such text passes only if the set contains that
    // scalar.
    for (char32_t c : unicodeScalars(text))
        if (!set.contains(c))
            return false;
    return true;
}

} // namespace foundation
