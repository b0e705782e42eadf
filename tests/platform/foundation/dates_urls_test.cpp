/*
 * Table-driven GoogleTest cases pin down how foundation's dates, time zones, URLs,
 * percent-encoding, UUIDs and process information behave. Where a test has a table, a loop runs
 * each row through the code under test and adds the row's own text or zone to the failure message.
 * Several date and time zone tests share one fixed instant, kMoment, and get their named zones
 * through zone(). The URL and percent-encoding tests meet in the mail link test, which encodes
 * values, builds a link and parses it back. Two of the process information tests change state
 * outside the program's own objects, a temporary file and an environment variable, and remove it
 * at the end.
 */
#include "platform/foundation/date_formatter.h"
#include "platform/foundation/process_info.h"
#include "platform/foundation/url.h"
#include "platform/foundation/uuid.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/utsname.h>

namespace foundation {
namespace {

// 3 March 2024, 08:35:09.250 UTC.
const Date kMoment = Date::since1970(1709454909.25);

// An unknown name is recorded as a non-fatal failure and UTC takes its place, so the caller still
// gets a usable zone and the remaining rows of a table run.
TimeZone zone(const char* name) {
    auto found = TimeZone::named(name);
    EXPECT_TRUE(found) << name;
    return found.value_or(TimeZone::utc());
}

// One instant is written in five zones. Kolkata adds 5:30 to 08:35:09 and gives 14:05:09, while St
// John's takes off 3:30 and gives 05:05:09. Berlin is only one hour ahead because summer time has
// not begun on 3 March.
TEST(DateFormatter, ExifDateAndOffsetTextsInAFixedLocale) {
    struct Case {
        TimeZone zone;
        const char* date;
        const char* offset;
    };
    const Case cases[] = {
        {zone("Asia/Kolkata"), "2024:03:03 14:05:09", "+05:30"},
        {TimeZone::utc(), "2024:03:03 08:35:09", "+00:00"},
        {zone("Europe/Berlin"), "2024:03:03 09:35:09", "+01:00"},
        {zone("America/St_Johns"), "2024:03:03 05:05:09", "-03:30"},
        {TimeZone::fixed(-5 * 3600), "2024:03:03 03:35:09", "-05:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateFormatter("yyyy:MM:dd HH:mm:ss", Locale::posix(), c.zone).string(kMoment),
                  c.date)
            << c.zone.identifier();
        // The lower-case pattern writes a zero offset as "+00:00". The upper-case "XXX" would
        // write "Z" there, which the UTC row would not accept.
        EXPECT_EQ(DateFormatter("xxx", Locale::posix(), c.zone).string(kMoment), c.offset)
            << c.zone.identifier();
    }
    // The quarter second in kMoment comes out as 250 milliseconds. A whole-second instant could
    // not show that the fraction survives.
    EXPECT_EQ(DateFormatter("SSS", Locale::posix(), TimeZone::utc()).string(kMoment), "250");
}

TEST(DateFormatter, CalendarIsGregorianEvenWhereTheLocaleUsesAnother) {
    // Thai uses the Buddhist calendar by default (year 2567 here).
    EXPECT_EQ(DateFormatter("yyyy", Locale("th_TH"), TimeZone::utc()).string(kMoment), "2024");
}

// The pattern has no field for fractions, so the text for kMoment parses to the whole second
// 1709454909 and not to 1709454909.25. The text carries no zone either: 14:05:09 is taken in the
// formatter's own zone, +05:30, which makes it 08:35:09 UTC.
TEST(DateFormatter, ParsesWhatItWrites) {
    const DateFormatter formatter("yyyy:MM:dd HH:mm:ss", Locale::posix(), zone("Asia/Kolkata"));
    EXPECT_EQ(formatter.date("2024:03:03 14:05:09"), Date::since1970(1709454909));
    // Parsing must use up both the whole pattern and the whole text. Missing seconds, trailing
    // words and a month of 13 each give nullopt; the month does not roll over into January of the
    // next year.
    EXPECT_EQ(formatter.date("2024:03:03 14:05"), std::nullopt);
    EXPECT_EQ(formatter.date("2024:03:03 14:05:09 and more"), std::nullopt);
    EXPECT_EQ(formatter.date("2024:13:03 14:05:09"), std::nullopt);
}

TEST(TimeZone, FixedOffsetsAndUnknownNames) {
    // 19800 seconds is 5 * 3600 + 30 * 60, hence the "+05:30" in the identifier.
    EXPECT_EQ(TimeZone::fixed(19800).identifier(), "GMT+05:30");
    EXPECT_EQ(TimeZone::fixed(19800).secondsFromGMT(kMoment), 19800);
    EXPECT_EQ(TimeZone::fixed(0).secondsFromGMT(kMoment), 0);
    EXPECT_EQ(TimeZone::named("Nowhere/Special"), std::nullopt);
    // The instant is noon UTC on 1 July 2024, when Berlin is two hours ahead. The offset therefore
    // has to be worked out for the date passed in, not once for the zone.
    EXPECT_EQ(zone("Europe/Berlin").secondsFromGMT(Date::since1970(1719835200)), 7200)
        << "summer time";
}

TEST(Dates, ReferenceDateAnd1970) {
    // 978307200 is midnight UTC on 1 January 2001, the reference date, so the two scales differ by
    // exactly that many seconds.
    EXPECT_EQ(Date::since1970(978307200).timeIntervalSinceReferenceDate(), 0.0);
    EXPECT_EQ(Date::sinceReferenceDate(10).timeIntervalSince1970(), 978307210.0);
    EXPECT_EQ(Date::since1970(30).timeIntervalSince(Date::since1970(10)), 20.0);
    EXPECT_EQ(Date::since1970(10).addingTimeInterval(20.5), Date::since1970(30.5));
    const Date now = Date::now();
    // The trip through a time point may round, so the check allows a small difference. A double
    // holding about 1.7e9 seconds has steps of roughly 2.4e-7, well under the 1e-5 allowed.
    EXPECT_LT(std::abs(Date::fromTimePoint(now.timePoint()).timeIntervalSince(now)), 1e-5);
    // 1.7e9 falls in November 2023, so this also needs the machine's clock to be set later than
    // that.
    EXPECT_GT(now.timeIntervalSince1970(), 1.7e9);
}

struct UrlCase {
    const char* text;
    const char* scheme;
    std::optional<std::string> host;
    std::optional<int> port;
    const char* path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

TEST(URL, ParsesItsParts) {
    const UrlCase cases[] = {
        {"https://example.com:8080/a%20b/c?x=1&y=2#top", "https", "example.com", 8080, "/a b/c",
         "x=1&y=2", "top"},
        {"mailto:support@example.com?subject=Vestrix%20Feedback&body=Hi", "mailto", std::nullopt,
         std::nullopt, "support@example.com", "subject=Vestrix%20Feedback&body=Hi", std::nullopt},
        {"googlegmail://co?to=a@b.com&subject=S", "googlegmail", "co", std::nullopt, "",
         "to=a@b.com&subject=S", std::nullopt},
        {"ms-outlook://compose?to=a@b.com", "ms-outlook", "compose", std::nullopt, "", "to=a@b.com",
         std::nullopt},
        {"ymail://mail/compose?to=x", "ymail", "mail", std::nullopt, "/compose", "to=x",
         std::nullopt},
        {"file:///tmp/a%20b", "file", "", std::nullopt, "/tmp/a b", std::nullopt, std::nullopt},
        {"http://user:pw@[::1]:80/", "http", "[::1]", 80, "/", std::nullopt, std::nullopt},
        {"relative/path?q", "", std::nullopt, std::nullopt, "relative/path", "q", std::nullopt},
        {"https://example.com?", "https", "example.com", std::nullopt, "", "", std::nullopt},
        {"https://example.com#", "https", "example.com", std::nullopt, "", std::nullopt, ""},
        {"file://host/a", "file", "host", std::nullopt, "/a", std::nullopt, std::nullopt},
        {"//cdn.example.com:81/x", "", "cdn.example.com", 81, "/x", std::nullopt, std::nullopt},
        // The authority as curl reads it: host escapes decoded, IPv4 in any numeric form dotted,
        // an IPv6 zone kept.
        {"http://ex%41mple.com/", "http", "exAmple.com", std::nullopt, "/", std::nullopt,
         std::nullopt},
        {"http://0x7f.1:9/", "http", "127.0.0.1", 9, "/", std::nullopt, std::nullopt},
        {"http://[fe80::1%25eth0]:8/", "http", "[fe80::1%eth0]", 8, "/", std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto url = URL::parse(c.text);
        // This has to be an ASSERT, since the lines below dereference the result. It ends the
        // test, so the rows after a refused one are not checked.
        ASSERT_TRUE(url) << c.text;
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
        EXPECT_EQ(url->port(), c.port) << c.text;
        EXPECT_EQ(url->path(), c.path) << c.text;
        EXPECT_EQ(url->query(), c.query) << c.text;
        EXPECT_EQ(url->fragment(), c.fragment) << c.text;
    }
}

TEST(URL, RefusesWhatAUrlCannotHold) {
    // The rows cover raw spaces, line breaks, quotes, backslashes and non-ASCII bytes, a second
    // '#', a '%' without two hex digits, an unclosed bracket or one outside the host, and ports
    // that are not numbers or exceed 65535. The last row names a user but no host.
    for (const char* text : {"", "has space", "https://example.com/\xC3\xA9", "a#b#c", "bad%zz",
                             "bad%4", "http://[::1", "http://host:99999/", "http://host:8x/",
                             "quote\"d", "back\\slash", "http://a/[x]", "line\nbreak",
                             // Hosts curl refuses.
                             "http://[::g]/", "http://a!b/", "http://a$b.com/", "http://u@/"})
        EXPECT_EQ(URL::parse(text), std::nullopt) << text;
}

// fileURL() takes a plain path, not an encoded one. Each UTF-8 byte outside the allowed set is
// escaped on its own, so the two bytes C3 A9 become "%C3%A9", while the slashes stay. path()
// undoes this and returns the input.
TEST(URL, FileUrlsEncodeTheirPath) {
    const URL url = URL::fileURL("/tmp/Application Support/r\xC3\xA9sult.heic");
    EXPECT_TRUE(url.isFileURL());
    EXPECT_EQ(url.absoluteString(), "file:///tmp/Application%20Support/r%C3%A9sult.heic");
    EXPECT_EQ(url.path(), "/tmp/Application Support/r\xC3\xA9sult.heic");
}

TEST(PercentEncoding, QuerySetWithoutTheFourSeparators) {
    // These four characters are legal in a query, so the standard set leaves them alone. Inside a
    // single value they must be escaped, or an '&' in the value would start a new parameter.
    const CharacterSet allowed = CharacterSet::urlQueryAllowed().removing("&=+?");
    struct Case {
        const char* text;
        const char* encoded;
    };
    for (const auto& c :
         {Case{"Vestrix Feedback", "Vestrix%20Feedback"}, Case{"a&b=c+d?e", "a%26b%3Dc%2Bd%3Fe"},
          Case{"line\nbreak\r", "line%0Abreak%0D"}, Case{"-._~!$'()*,;:@/", "-._~!$'()*,;:@/"},
          Case{"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf%C3%A9%20%F0%9F%98%80"},
          Case{"100% #1 [x]", "100%25%20%231%20%5Bx%5D"}, Case{"", ""}}) {
        EXPECT_EQ(addingPercentEncoding(c.text, allowed), c.encoded) << c.text;
        EXPECT_EQ(removingPercentEncoding(c.encoded), c.text);
    }
    EXPECT_EQ(addingPercentEncoding("a&b", CharacterSet::urlQueryAllowed()), "a&b");
    EXPECT_EQ(removingPercentEncoding("%zz"), std::nullopt);
    // C3 opens a two-byte UTF-8 sequence. The escape itself is well formed, but the decoded bytes
    // are not valid text, so the result is nullopt and not a broken string.
    EXPECT_EQ(removingPercentEncoding("%C3"), std::nullopt) << "half a character";
}

TEST(PercentEncoding, AMailLinkKeepsItsBodyWhole) {
    const CharacterSet allowed = CharacterSet::urlQueryAllowed().removing("&=+?");
    const std::string body =
        "Here is my feedback for Vestrix: \n\n\n\n---\nApp version: 1.0 (1)&x=y?z+w";
    const std::string link =
        "mailto:support@example.com?subject=" + addingPercentEncoding("Vestrix Feedback", allowed) +
        "&body=" + addingPercentEncoding(body, allowed);
    const auto url = URL::parse(link);
    ASSERT_TRUE(url);
    const std::string query = url->query().value_or("");
    // The body holds an '&' of its own, so a count of one shows that it was escaped and only the
    // separator before "body=" is left. The cut below relies on that separator; the 6 is the
    // length of "&body=".
    ASSERT_EQ(std::count(query.begin(), query.end(), '&'), 1) << query;
    const std::string encodedBody = query.substr(query.find("&body=") + 6);
    EXPECT_EQ(removingPercentEncoding(encodedBody), body);
}

TEST(UUID, RandomVersionFourInUpperCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string text = UUID::random().uuidString();
        // 32 hex digits and four dashes make 36 characters. The fixed positions read below depend
        // on this length, so a wrong size ends the test.
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[8], '-');
        // Position 14 opens the third group and holds the version. Position 19 opens the fourth,
        // where the variant fixes the top two bits to 10, leaving only 8, 9, A or B.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UUID, ParsesEitherCaseAndRefusesMalformedText) {
    const auto id = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(UUID::parse(id->uuidString()), id);
    // The refused texts lack the dashes, hold a 'G', have an underscore where a dash belongs, or
    // run one digit too long.
    for (const char* bad :
         {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
          "E621E1F8-C36C-495A-93FC_0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0"})
        EXPECT_EQ(UUID::parse(bad), std::nullopt) << bad;
    EXPECT_EQ(UUID().uuidString(), "00000000-0000-0000-0000-000000000000");
}

TEST(ProcessInfo, FixedFieldsAreReadWithinTheirBounds) {
    const char full[6] = {'x', '8', '6', '_', '6', '4'}; // no NUL: all six bytes, nothing beyond
    EXPECT_EQ(decodeFixedTextField(full, sizeof full), "x86_64");
    const char shortField[8] = {'a', 'r', 'm', '\0', 'j', 'u', 'n', 'k'};
    EXPECT_EQ(decodeFixedTextField(shortField, sizeof shortField), "arm");
    const char invalid[4] = {'a', '\xFF', 'b', '\0'};
    // FF can never occur in UTF-8, so it turns into the replacement character U+FFFD, bytes EF BF
    // BD. The expected literal is split because a 'b' directly after "\xBD" would be read as
    // another hex digit of the escape.
    EXPECT_EQ(decodeFixedTextField(invalid, sizeof invalid), "a\xEF\xBF\xBD"
                                                             "b");
    EXPECT_FALSE(ProcessInfo::machineIdentifier().empty());
    EXPECT_FALSE(ProcessInfo::systemVersion().empty());
    EXPECT_EQ(ProcessInfo::systemName(), "Linux");
}

// PRETTY_NAME wins, with either kind of quotes. Without it, NAME is used, followed by VERSION_ID
// if there is one. When no name can be found, because the value is empty or the file is empty or
// absent, the kernel's name and release from uname stand in.
TEST(ProcessInfo, SystemDescriptionNamesTheSystemFromOsRelease) {
    struct Case {
        const char* contents; // nullptr: no file
        std::string description;
    };
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    const std::string kernel = std::string(names.sysname) + " " + names.release;
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Fedora Linux 40'\n", "Fedora Linux 40"},
        {"NAME=Arch\nVERSION_ID=2024.01\n", "Arch 2024.01"},
        {"NAME=Gentoo\n", "Gentoo"},
        {"PRETTY_NAME=\"\"\nID=x\n", kernel},
        {"", kernel},
        {nullptr, kernel},
    };
    const std::string path = ::testing::TempDir() + "/os-release-under-test";
    for (const Case& c : cases) {
        // The file from the row before must go first, or the row without a file would read the old
        // contents.
        std::remove(path.c_str());
        // The stream is a temporary that closes at the end of its statement, so the contents are
        // written out before systemDescription() opens the file.
        if (c.contents)
            std::ofstream(path) << c.contents;
        EXPECT_EQ(ProcessInfo::systemDescription(path), c.description)
            << (c.contents ? c.contents : "(no file)");
    }
    std::remove(path.c_str());
}

TEST(ProcessInfo, ReadsTheEnvironment) {
    ::setenv("VX_FOUNDATION_TEST_VARIABLE", "iPhone15,2", 1);
    EXPECT_EQ(ProcessInfo::environmentValue("VX_FOUNDATION_TEST_VARIABLE"), "iPhone15,2");
    EXPECT_EQ(ProcessInfo::environment().at("VX_FOUNDATION_TEST_VARIABLE"), "iPhone15,2");
    ::unsetenv("VX_FOUNDATION_TEST_VARIABLE");
    // The same lookup found the value a moment ago, so a nullopt here shows that the environment
    // is read on each call and not remembered.
    EXPECT_EQ(ProcessInfo::environmentValue("VX_FOUNDATION_TEST_VARIABLE"), std::nullopt);
}

} // namespace
} // namespace foundation
