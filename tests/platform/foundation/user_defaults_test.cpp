/*
 * These tests write settings through UserDefaults and read them back, either from the same
 * instance or from a second one opened on the same path, which shows what reached the disk. A
 * table fixes how each kind of stored value reads as a double, an integer, a bool and a string.
 * Other tests put a file in place first, to see how XML and unreadable content are taken when the
 * instance is made. Each test gets its own temporary folder from its fixture, so the tests share
 * no settings.
 */
#include "platform/foundation/file_manager.h"
#include "platform/foundation/user_defaults.h"
#include "tests/platform/foundation/crafted_property_lists.h"
#include "tests/platform/foundation/scoped_environment.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include <vector>

namespace foundation {
namespace {

namespace fs = std::filesystem;

// Reads the bytes unchanged up to the end of the stream, marked by the default-built iterator. A
// file that cannot be opened gives an empty string.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the bytes can be read on the next line. It makes no folders: the parent must exist, or
// nothing is written and no error is raised.
void writeText(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// One stored value with the four readings it must give. The name becomes part of the test name, so
// it may hold only letters, digits and underscores.
struct ConversionCase {
    const char* name;
    PropertyListValue stored;
    double asDouble;
    std::int64_t asInteger;
    bool asBool;
    // Empty where the value has no string reading, as for dates, data and containers.
    std::optional<std::string> asString;
};

class UserDefaultsConversions : public ::testing::TestWithParam<ConversionCase> {
protected:
    vx::testing::TempDir dir;
};

TEST_P(UserDefaultsConversions, ReadsAsThePlatformDoes) {
    const auto& c = GetParam();
    UserDefaults defaults(dir / "settings.plist");
    // The same instance is read right after the set, so this covers conversion and not the file.
    defaults.set(c.stored, "key");
    EXPECT_EQ(defaults.doubleValue("key"), c.asDouble);
    EXPECT_EQ(defaults.integer("key"), c.asInteger);
    EXPECT_EQ(defaults.boolValue("key"), c.asBool);
    EXPECT_EQ(defaults.string("key"), c.asString);
}

// Numbers beyond the 64-bit range stop at these limits, so 1e30 reads as kMax and -1e30 as kMin. A
// plain cast of such a double would be undefined.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

// Fractions are cut toward zero: 12.5 gives 12 and -2.75 gives -2. A string gives the number it
// starts with after any spaces, so " 3.7 seconds" reads as 3.7, 3 and true. Words such as YES and
// true are true as a bool yet 0 as a number, while "abc" is false and 0.
INSTANTIATE_TEST_SUITE_P(
    Table, UserDefaultsConversions,
    ::testing::Values(
        ConversionCase{"boolTrue", true, 1.0, 1, true, "1"},
        ConversionCase{"boolFalse", false, 0.0, 0, false, "0"},
        ConversionCase{"integer", 42, 42.0, 42, true, "42"},
        ConversionCase{"integerZero", 0, 0.0, 0, false, "0"},
        ConversionCase{"negativeInteger", -3, -3.0, -3, true, "-3"},
        ConversionCase{"real", 12.5, 12.5, 12, true, "12.5"},
        ConversionCase{"wholeReal", 15.0, 15.0, 15, true, "15"},
        ConversionCase{"negativeReal", -2.75, -2.75, -2, true, "-2.75"},
        ConversionCase{"hugeReal", 1e30, 1e30, kMax, true, "1e+30"},
        ConversionCase{"hugeNegativeReal", -1e30, -1e30, kMin, true, "-1e+30"},
        ConversionCase{"stringYES", "YES", 0.0, 0, true, "YES"},
        ConversionCase{"stringyes", "yes", 0.0, 0, true, "yes"},
        ConversionCase{"stringTrue", "true", 0.0, 0, true, "true"},
        ConversionCase{"stringOne", "1", 1.0, 1, true, "1"},
        ConversionCase{"stringNo", "NO", 0.0, 0, false, "NO"},
        ConversionCase{"stringZero", "0", 0.0, 0, false, "0"},
        ConversionCase{"stringNumber", " 3.7 seconds", 3.7, 3, true, " 3.7 seconds"},
        ConversionCase{"stringNegative", "-8", -8.0, -8, true, "-8"},
        ConversionCase{"stringWords", "abc", 0.0, 0, false, "abc"},
        ConversionCase{"stringOverflow", "99999999999999999999", 1e20, kMax, true,
                       "99999999999999999999"},
        ConversionCase{"date", Date::sinceReferenceDate(5), 0.0, 0, false, std::nullopt},
        ConversionCase{"data", Data{1, 2}, 0.0, 0, false, std::nullopt},
        ConversionCase{"array", PropertyListValue::Array{1}, 0.0, 0, false, std::nullopt},
        ConversionCase{"dictionary", PropertyListValue::Dictionary{{"a", 1}}, 0.0, 0, false,
                       std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class UserDefaultsTest : public ::testing::Test {
protected:
    vx::testing::TempDir dir;
    // Built from dir, which must therefore be declared before it. The tests that go straight to
    // set do not make these folders first, so saving has to work without their help.
    fs::path file = dir / "Library" / "Preferences" / "app.plist";
};

TEST_F(UserDefaultsTest, AbsentKeysReadAsZeroFalseAndNothing) {
    UserDefaults defaults(file);
    EXPECT_EQ(defaults.doubleValue("missing"), 0.0);
    EXPECT_EQ(defaults.integer("missing"), 0);
    EXPECT_FALSE(defaults.boolValue("missing"));
    EXPECT_EQ(defaults.string("missing"), std::nullopt);
    // Only string and object tell a missing key from a stored zero, as the number and bool
    // readings are the same for both.
    EXPECT_EQ(defaults.object("missing"), std::nullopt);
    EXPECT_FALSE(fs::exists(file)) << "reading must not create the file";
}

TEST_F(UserDefaultsTest, SettingNothingRemovesTheKey) {
    UserDefaults defaults(file);
    defaults.set(12.5, "inpaintingTime");
    defaults.set("text", "other");
    // An empty optional removes the key and leaves the others alone.
    defaults.set(std::nullopt, "inpaintingTime");
    EXPECT_EQ(defaults.doubleValue("inpaintingTime"), 0.0);
    EXPECT_EQ(defaults.string("inpaintingTime"), std::nullopt);
    EXPECT_EQ(defaults.string("other"), "text");
    // A second instance shows that the removal was saved too, while the first one is still alive.
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.object("inpaintingTime"), std::nullopt);
    EXPECT_EQ(reopened.string("other"), "text");
}

TEST_F(UserDefaultsTest, ValuesSurviveANewInstanceInBinaryForm) {
    {
        // The block ends this instance, so what is read afterwards can come only from the file.
        UserDefaults defaults(file);
        defaults.set(true, "privacyModeEnabled");
        // The fraction .25 is exact in binary, so the value can be compared for equality after the
        // round trip.
        defaults.set(1709474709.25, "lastReviewRequestSecondsSince1970");
        defaults.set("new_today", "saveMethod");
        defaults.set(Date::sinceReferenceDate(100.5), "when");
    }
    // A binary property list starts with these eight bytes: the format name and a two-digit
    // version.
    EXPECT_EQ(fileText(file).substr(0, 8), "bplist00");
    UserDefaults reopened(file);
    EXPECT_TRUE(reopened.boolValue("privacyModeEnabled"));
    EXPECT_EQ(reopened.doubleValue("lastReviewRequestSecondsSince1970"), 1709474709.25);
    EXPECT_EQ(reopened.string("saveMethod"), "new_today");
    EXPECT_EQ(reopened.object("when"), PropertyListValue(Date::sinceReferenceDate(100.5)));
    EXPECT_EQ(reopened.dictionaryRepresentation().size(), 4u);
}

TEST_F(UserDefaultsTest, ReadsAnXmlFileWrittenByHand) {
    fs::create_directories(file.parent_path());
    // There is no XML declaration or document type here, and the plist element alone must be
    // enough. The string YES then goes through the same bool conversion as in the table.
    writeText(
        file,
        "<plist><dict><key>onboarding_seen_introduction</key><string>YES</string></dict></plist>");
    UserDefaults defaults(file);
    EXPECT_TRUE(defaults.boolValue("onboarding_seen_introduction"));
}

TEST_F(UserDefaultsTest, CorruptFileIsSetAsideAndReadingStartsEmpty) {
    // The first case has the right header but no valid content after it. The last begins with a
    // zero byte, so its length is given; without it the string would end before the first byte.
    const std::string cases[] = {
        "bplist00 this is not really a property list at all, only garbage bytes",
        "<plist><array><integer>1</integer></array></plist>", // valid, but not a dictionary
        std::string("\0\1\2\3", 4),
    };
    for (const auto& garbage : cases) {
        // Clears the previous round. A .corrupt file left from it would let the existence check
        // pass even if this round set nothing aside.
        fs::remove_all(dir.path() / "Library");
        fs::create_directories(file.parent_path());
        writeText(file, garbage);
        UserDefaults defaults(file);
        EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
        // The suffix is added to the full name, giving app.plist.corrupt beside the original.
        const fs::path aside = file.string() + ".corrupt";
        ASSERT_TRUE(fs::exists(aside));
        EXPECT_EQ(fileText(aside), garbage);
        // Setting the file aside frees its path, so a new value can be saved there and read by a
        // fresh instance.
        defaults.set(3, "count");
        EXPECT_EQ(UserDefaults(file).integer("count"), 3);
    }
}

TEST_F(UserDefaultsTest, HostileBinaryFileIsSetAsideWithinAMemoryLimit) {
    const Data hostile = testing::nestedArraysClaimingSharedElements();
    // Called twice, because loading moves the file away and each load needs a new one in place.
    const auto place = [&] {
        fs::remove_all(dir.path() / "Library");
        fs::create_directories(file.parent_path());
        writeText(file,
                  std::string_view(reinterpret_cast<const char*>(hostile.data()), hostile.size()));
    };
    const fs::path aside = file.string() + ".corrupt";
    place();
    // The first load runs without a limit, so this much is checked even where the limited part has
    // to be skipped.
    EXPECT_TRUE(UserDefaults(file).dictionaryRepresentation().empty());
    EXPECT_TRUE(fs::exists(aside));
    if (!testing::kCanLimitAddressSpace)
        GTEST_SKIP() << "no address-space limit under a sanitizer";
    place();
    // The limit of 256 << 20 bytes, or 256 MiB, would stay on for the tests that follow, so it is
    // set in a child process. Expectations failing there would not reach this process, which is
    // why the result travels as the exit code.
    EXPECT_EXIT(
        {
            testing::limitAddressSpace(256u << 20);
            UserDefaults defaults(file);
            std::_Exit(defaults.dictionaryRepresentation().empty() && fs::exists(aside) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(UserDefaultsTest, ValueThatCannotBeStoredIsRefusedAndNothingChanges) {
    UserDefaults defaults(file);
    defaults.set("kept", "key");
    // These bytes are not valid UTF-8. The throw must leave the earlier value both in memory and
    // on disk, as the next two lines check.
    EXPECT_THROW(defaults.set("\xFF\xFE", "key"), PropertyListError);
    EXPECT_EQ(defaults.string("key"), "kept");
    EXPECT_EQ(UserDefaults(file).string("key"), "kept");
}

TEST_F(UserDefaultsTest, ConcurrentSetsAndReadsFromSeveralThreadsAllLand) {
    UserDefaults defaults(file);
    constexpr int kThreads = 8, kRounds = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, t] {
            const std::string key = "thread" + std::to_string(t);
            for (int round = 0; round < kRounds; ++round) {
                defaults.set(round, key);
                EXPECT_EQ(defaults.integer(key), round);
                // Reads of other threads' keys never see a torn value.
                const auto other = defaults.object("thread" + std::to_string((t + 1) % kThreads));
                // The neighbour may not have stored its first value yet, so an absent key is fine
                // here.
                if (other)
                    EXPECT_NE(other->asInteger(), nullptr);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Each thread writes only its own key, so the last round, 39, must be there for all eight. A
    // save that missed another thread's value would show here as a lower number.
    UserDefaults reopened(file);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(reopened.integer("thread" + std::to_string(t)), kRounds - 1);
}

TEST_F(UserDefaultsTest, StandardFileLivesInThePreferencesOfTheDataFolder) {
    // Both guards are named so that they last until the end of the test; as unnamed temporaries
    // they would be gone before the path is asked for.
    vx::testing::ScopedEnvironment home("VESTRIX_HOME", dir.path().string());
    vx::testing::ScopedEnvironment resources("VESTRIX_RESOURCES", std::nullopt);
    EXPECT_EQ(UserDefaults::standardFilePath(),
              dir / "Library" / "Preferences" / "app.vestrix.Vestrix.plist");
}

} // namespace
} // namespace foundation
