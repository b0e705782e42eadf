/*
 * Covers the path from resource files to displayed text: parsing string tables, filling format
 * templates, formatting numbers by locale, and looking up keys and files in a bundle. The bundle
 * tests write their resources into a temporary directory before constructing the bundle, then read
 * them back through it. Failure is handled differently by layer: the table parser throws an error
 * naming the line, whereas a bundle treats the same broken table as absent and returns the key
 * itself.
 */
#include "platform/foundation/bundle.h"
#include "platform/foundation/number_formatter.h"
#include "platform/foundation/string_format.h"
#include "platform/foundation/string_table.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace foundation {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& path, std::string_view text) {
    // The temporary stream closes at the end of the statement, so the content is on disk before a
    // test opens a bundle on it.
    std::ofstream(path, std::ios::binary) << text;
}

TEST(StringTable, ParsesEntriesCommentsAndEscapes) {
    // The text starts with a UTF-8 byte order mark, which must not become part of the first token.
    // The "lines" and "unicode" entries share one line, so entries end at the semicolon and not at
    // the newline. The escapes \UD83D\UDE00 are a surrogate pair that must join into one code
    // point, four bytes in UTF-8.
    const auto table =
        StringTable::parse("\xEF\xBB\xBF/* Settings\n   screen */\n"
                           "\"settings\" = \"Settings\";\n"
                           "// a line comment\n"
                           "\"quote\" = \"Say \\\"hi\\\" \\\\ now\";\n"
                           "\"lines\"=\"one\\ntwo\\tthree\";"
                           "\"unicode\" = \"caf\\U00E9 \\UD83D\\UDE00\";\n"
                           "bare_key = bare.value;\n"
                           "\"same\";\n"
                           "\"settings\" = \"Preferences\"; /* a later entry wins */\n");
    EXPECT_EQ(table.lookup("settings"), "Preferences");
    EXPECT_EQ(table.lookup("quote"), "Say \"hi\" \\ now");
    EXPECT_EQ(table.lookup("lines"), "one\ntwo\tthree");
    EXPECT_EQ(table.lookup("unicode"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(table.lookup("bare_key"), "bare.value");
    EXPECT_EQ(table.lookup("same"), "same");
    // Seven entries are written, but "settings" appears twice and the later value replaces the
    // earlier one, leaving six.
    EXPECT_EQ(table.entries().size(), 6u);
}

TEST(StringTable, MissingKeyFallsBackToTheKey) {
    const auto table = StringTable::parse("\"known\" = \"Known\";");
    EXPECT_EQ(table.localizedString("known"), "Known");
    EXPECT_EQ(table.localizedString("onb_welcome_title"), "onb_welcome_title");
    EXPECT_EQ(table.lookup("onb_welcome_title"), std::nullopt);
}

TEST(StringTable, MalformedTextNamesTheLine) {
    struct Case {
        const char* text;
        const char* line;
    };
    for (const auto& c :
         {Case{"\"a\" = \"b\"\n\"c\" = \"d\";", "line 2"},
          Case{"\"a\" = \"unterminated;", "line 1"}, Case{"\n\n/* never closed", "line 3"},
          Case{"\"a\" \"b\";", "line 1"}, Case{"\"a\" = ;", "line 1"},
          Case{"\"a\" = \"\\u12G4\";", "line 1"}, Case{"\xFF\xFE\"\0a\0\"\0", "UTF-16"}}) {
        try {
            StringTable::parse(c.text);
            ADD_FAILURE() << "parsed: " << c.text;
        } catch (const StringTableError& error) {
            EXPECT_NE(std::string(error.what()).find(c.line), std::string::npos) << error.what();
        }
    }
}

// One row of the parameterized test; `name` becomes part of the test's name, where GoogleTest
// accepts no spaces or punctuation such as hyphens.
struct FormatCase {
    const char* name;
    std::string templ;
    std::vector<FormatArgument> arguments;
    std::string expected;
};

class StringFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(StringFormat, FillsConversionsWithoutInterpretingArguments) {
    EXPECT_EQ(formatString(GetParam().templ, GetParam().arguments), GetParam().expected);
}

// Templates are scanned once, so conversions inside an argument come out as plain text. A
// conversion that is unknown or has no argument left is copied unchanged. Both 4.75 and 2.5 are
// exact in binary and lie halfway, so rounding to even gives "4.8" and "2". In the width case the
// sign counts towards the three columns, which makes -7 print as "-07".
INSTANTIATE_TEST_SUITE_P(
    Cases, StringFormat,
    ::testing::Values(
        FormatCase{"object", "Version %@", {"2.1 (57)"}, "Version 2.1 (57)"},
        FormatCase{"twoObjects",
                   "%@ stars from %@ users",
                   {"4.7", "2,500,000+"},
                   "4.7 stars from 2,500,000+ users"},
        FormatCase{"positional", "%2$@ / %1$@", {"first", "second"}, "second / first"},
        FormatCase{"positionalRepeated", "%1$@%1$@", {"ab"}, "abab"},
        FormatCase{
            "integers", "%d %ld %lld %i %u", {1, -2, 3000000000LL, 4, 5}, "1 -2 3000000000 4 5"},
        FormatCase{"percentSign", "%lld%%", {150}, "150%"},
        FormatCase{"formatInArgumentStaysText",
                   "Name: %@ (%d)",
                   {"%@ %d %n %s", 7},
                   "Name: %@ %d %n %s (7)"},
        FormatCase{"missingArgumentStaysAsWritten", "%@ and %@", {"one"}, "one and %@"},
        FormatCase{"unknownConversionStaysAsWritten", "%n %p %k", {1}, "%n %p %k"},
        FormatCase{"trailingPercent", "100%", {}, "100%"},
        FormatCase{"precision", "%.1f|%f|%.0f", {4.75, 1.5, 2.5}, "4.8|1.500000|2"},
        FormatCase{"integerAsObject", "%@", {42}, "42"},
        FormatCase{"realAsObject", "%@", {12.5}, "12.5"},
        FormatCase{"stringToNumericIsInsertedAsIs", "%d", {"abc"}, "abc"},
        FormatCase{"realToInteger", "%d", {7.9}, "7"},
        FormatCase{"width", "[%3d][%-3d][%03d][%5@]", {7, 7, -7, "ab"}, "[  7][7  ][-07][   ab]"},
        FormatCase{"hex", "%x %X", {255, 255}, "ff FF"},
        FormatCase{"stringConversion", "%s", {"plain"}, "plain"},
        FormatCase{"positionZeroIsNotAPosition", "%0$@", {"x"}, "%0$@"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StringFormat, VariadicFormIsTheSame) {
    EXPECT_EQ(format("%@ has %d items, %.1f%%", std::string("Cart"), 3, 99.5),
              "Cart has 3 items, 99.5%");
}

TEST(NumberFormatter, OneFractionDigitAndGroupingFollowTheLocale) {
    struct Case {
        const char* locale;
        const char* rating;
        const char* count;
    };
    // French groups digits with U+202F, three bytes in UTF-8. The literal is split after each one
    // because a hex escape would otherwise swallow the digits that follow.
    for (const auto& c : {Case{"en_US", "4.7", "2,500,000"}, Case{"de_DE", "4,7", "2.500.000"},
                          Case{"fr_FR", "4,7",
                               "2\xE2\x80\xAF"
                               "500\xE2\x80\xAF"
                               "000"}}) {
        NumberFormatter rating{Locale(c.locale)};
        rating.setNumberStyle(NumberFormatter::Style::decimal);
        rating.setMinimumFractionDigits(1);
        rating.setMaximumFractionDigits(1);
        EXPECT_EQ(rating.string(4.7), c.rating) << c.locale;
        // Replacing the character at index 2 turns "4.7" into "4.0" and "4,7" into "4,0"; the
        // minimum of one fraction digit is what keeps the zero.
        EXPECT_EQ(rating.string(4.0), std::string(c.rating).replace(2, 1, "0")) << c.locale;

        NumberFormatter count{Locale(c.locale)};
        count.setNumberStyle(NumberFormatter::Style::decimal);
        EXPECT_EQ(count.string(std::int64_t{2500000}), c.count) << c.locale;
    }
}

TEST(NumberFormatter, PlainStyleHasNoGroupingOrFraction) {
    NumberFormatter plain{Locale("en_US")};
    EXPECT_EQ(plain.string(2500000.4), "2500000");
    plain.setNumberStyle(NumberFormatter::Style::decimal);
    // No digit limits are set here, so the decimal style's own maximum of three fraction digits
    // applies and .56789 rounds to .568.
    EXPECT_EQ(plain.string(1234.56789), "1,234.568");
}

TEST(Locale, CurrentComesFromTheEnvironment) {
    struct Case {
        const char* value;
        const char* expected;
    };
    const char* old = std::getenv("LC_ALL");
    // Copied because the pointer from getenv may not survive the setenv calls below.
    const std::string saved = old ? old : "";
    for (const auto& c : {Case{"de_DE.UTF-8", "de_DE"}, Case{"C", "en_US_POSIX"},
                          Case{"POSIX", "en_US_POSIX"}, Case{"fr_CA@euro", "fr_CA"}}) {
        ::setenv("LC_ALL", c.value, 1);
        EXPECT_EQ(Locale::current().identifier(), c.expected) << c.value;
    }
    // An unset variable is removed again rather than set to an empty string, so later tests in the
    // process see the original environment.
    if (old)
        ::setenv("LC_ALL", saved.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
}

class BundleTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no test sees another's files.
    vx::testing::TempDir dir;
};

TEST_F(BundleTest, ReadsInfoKeysAndFindsResources) {
    writeText(dir / "Info.plist",
              "<plist><dict><key>CFBundleIdentifier</key><string>app.example</string>"
              "<key>CFBundleShortVersionString</key><string>2.1</string>"
              "<key>CFBundleVersion</key><integer>57</integer></dict></plist>");
    writeText(dir / "image_embeddings.bin", "x");
    // Created as a directory, so the path lookup below must accept folders as well as regular
    // files.
    fs::create_directory(dir / "yolact.mlmodelc");
    fs::create_directory(dir / "models");
    writeText(dir / "models" / "big-lama.pt", "x");

    Bundle bundle(dir.path());
    EXPECT_EQ(bundle.bundleIdentifier(), "app.example");
    ASSERT_NE(bundle.object("CFBundleShortVersionString"), nullptr);
    EXPECT_EQ(*bundle.object("CFBundleShortVersionString"), PropertyListValue("2.1"));
    ASSERT_NE(bundle.object("CFBundleVersion"), nullptr);
    EXPECT_EQ(bundle.object("CFBundleVersion")->asString(), nullptr)
        << "a non-string stays what it is";
    EXPECT_EQ(bundle.object("NoSuchKey"), nullptr);

    EXPECT_EQ(bundle.path("image_embeddings", "bin"), dir / "image_embeddings.bin");
    EXPECT_EQ(bundle.path("yolact", "mlmodelc"), dir / "yolact.mlmodelc");
    EXPECT_EQ(bundle.path("big-lama", "pt", "models"), dir / "models" / "big-lama.pt");
    EXPECT_EQ(bundle.path("missing", "bin"), std::nullopt);
    // A name that climbs out with ".." and an absolute subdirectory must both read as absent.
    // Joining an absolute path with std::filesystem discards the left side, so "/etc" would
    // otherwise replace the bundle's folder.
    EXPECT_EQ(bundle.path("../escape", "bin"), std::nullopt);
    EXPECT_EQ(bundle.path("x", "bin", "/etc"), std::nullopt);
}

TEST_F(BundleTest, MissingOrBrokenResourcesReadAsAbsent) {
    writeText(dir / "Localizable.strings", "\"a\" = \"unterminated");
    Bundle bundle(dir.path());
    EXPECT_EQ(bundle.infoDictionary(), nullptr);
    EXPECT_EQ(bundle.bundleIdentifier(), std::nullopt);
    EXPECT_EQ(bundle.localizedString("a"), "a");

    vx::testing::TempDir other;
    // Well-formed, but the root is an array; an info dictionary needs a dictionary at the root, so
    // the result is null just as for a missing file.
    writeText(other / "Info.plist", "<plist><array/></plist>");
    EXPECT_EQ(Bundle(other.path()).infoDictionary(), nullptr);
}

TEST_F(BundleTest, LocalizedStringsComeFromTheTable) {
    writeText(dir / "Localizable.strings", "\"settings_version_format\" = \"Version %@\";");
    Bundle bundle(dir.path());
    EXPECT_EQ(format(bundle.localizedString("settings_version_format"), "2.1"), "Version 2.1");
    EXPECT_EQ(bundle.localizedString("no_such_key"), "no_such_key");
}

TEST(MainBundle, IsTheRepositoryResourcesFolder) {
    // The main bundle reads the repository's resources/ unless VESTRIX_RESOURCES says otherwise.
    if (std::getenv("VESTRIX_RESOURCES"))
        GTEST_SKIP() << "VESTRIX_RESOURCES is set";
    // The identifier, version and build number below are literals, so a change to those values in
    // the main bundle has to be repeated here.
    const Bundle& bundle = Bundle::main();
    EXPECT_EQ(bundle.bundleIdentifier(), "app.vestrix.Vestrix");
    ASSERT_NE(bundle.object("CFBundleShortVersionString"), nullptr);
    EXPECT_EQ(*bundle.object("CFBundleShortVersionString"), PropertyListValue("1.0.0"));
    ASSERT_NE(bundle.object("CFBundleVersion"), nullptr);
    EXPECT_EQ(*bundle.object("CFBundleVersion"), PropertyListValue("1"));
    EXPECT_EQ(localized("settings_version_format"), "Version %@");
    EXPECT_EQ(localizedFormat("settings_version_format", "1.0.0 (1)"), "Version 1.0.0 (1)");
    EXPECT_EQ(localized("a_key_nobody_wrote"), "a_key_nobody_wrote");
}

} // namespace
} // namespace foundation
