/*
 * Checks how one stored flag becomes the onboarding's stage. The repository reads the flag when
 * it's created and publishes the stage; marking the introduction seen writes the flag and
 * publishes again what the store then reads. Most cases run over an in-memory store whose writes
 * are counted and can be dropped, with a recorder that lists the stages received. The last case
 * uses a real settings file to carry the flag from one run to the next.
 */
#include "app/services/standard_user_defaults.h"
#include "onboarding/onboarding_stage_repository.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace vx {
namespace {

using ::testing::ElementsAre;

// A settings store that can be told to drop writes, as a full disk or a locked store would.
class MemoryUserDefaults final : public UserDefaultsProtocol {
public:
    void set(const std::optional<foundation::PropertyListValue>& value,
             const std::string& key) override {
        ++writes;
        // Counted above even when dropped, so `writes` is the number of attempts. The caller isn't
        // told that nothing was stored.
        if (dropsWrites)
            return;
        if (value)
            values.insert_or_assign(key, *value);
        else
            values.erase(key);
    }
    // Only boolValue() consults the stored values; the other typed reads give fixed answers.
    double doubleValue(const std::string&) override { return 0; }
    std::int64_t integer(const std::string&) override { return 0; }
    bool boolValue(const std::string& key) override {
        auto found = values.find(key);
        // A missing key reads as false. The conversion is the real store's own, so a string such
        // as `nonsense` gives the same result here as there.
        return found != values.end() && foundation::UserDefaults::boolFrom(found->second);
    }
    std::optional<std::string> string(const std::string&) override { return std::nullopt; }

    std::map<std::string, foundation::PropertyListValue> values;
    bool dropsWrites = false;
    int writes = 0;
};

struct StageRecorder {
    explicit StageRecorder(UserDefaultsOnboardingRepository& repository) {
        repository.onboardingStage()
            .sink([this](OnboardingStage stage) { stages.push_back(stage); })
            .store(bag);
    }
    std::vector<OnboardingStage> stages;
    // Declared last, so it's destroyed first and the subscription ends while `stages` still
    // exists.
    std::vector<combine::AnyCancellable> bag;
};

TEST(OnboardingStageRepository, InitialStageFollowsTheStoredFlag) {
    struct Case {
        std::optional<foundation::PropertyListValue> stored;
        OnboardingStage expected;
    };
    const Case cases[] = {
        {std::nullopt, OnboardingStage::introduction},
        {foundation::PropertyListValue(false), OnboardingStage::introduction},
        {foundation::PropertyListValue(true), OnboardingStage::complete},
        // A value of another type reads the way the settings store converts it.
        {foundation::PropertyListValue("nonsense"), OnboardingStage::introduction},
    };
    for (const auto& c : cases) {
        auto defaults = std::make_shared<MemoryUserDefaults>();
        // Placed in the map directly; going through set() would raise the write count expected to
        // stay at 0.
        if (c.stored)
            defaults->values.insert_or_assign("onboarding_seen_introduction", *c.stored);
        UserDefaultsOnboardingRepository repository(defaults);
        StageRecorder recorder(repository);
        EXPECT_THAT(recorder.stages, ElementsAre(c.expected));
        EXPECT_EQ(repository.localOnboardingStage.value(), c.expected);
        EXPECT_EQ(defaults->writes, 0) << "creating the repository writes nothing";
    }
}

TEST(OnboardingStageRepository, MarkingSeenPublishesCompleteEveryTimeAndAnnounces) {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    UserDefaultsOnboardingRepository repository(defaults);
    StageRecorder recorder(repository);
    int announcements = 0;
    // The result must be kept, because the subscription ends when it's destroyed.
    auto willChange = repository.objectWillChange().sink([&] { ++announcements; });

    repository.markIntroductionSeen();
    EXPECT_THAT(recorder.stages,
                ElementsAre(OnboardingStage::introduction, OnboardingStage::complete));
    EXPECT_TRUE(defaults->boolValue("onboarding_seen_introduction"));

    repository.markIntroductionSeen();
    EXPECT_THAT(recorder.stages, ElementsAre(OnboardingStage::introduction,
                                             OnboardingStage::complete, OnboardingStage::complete));
    EXPECT_EQ(defaults->writes, 2);
    EXPECT_EQ(announcements, 2);
}

TEST(OnboardingStageRepository, PublisherIsCachedAndLateSubscribersStartWithTheCurrentStage) {
    UserDefaultsOnboardingRepository repository(std::make_shared<MemoryUserDefaults>());
    EXPECT_EQ(&repository.onboardingStage(), &repository.onboardingStage());

    repository.markIntroductionSeen();
    // Subscribing after the change yields the current stage alone, without the introduction stage
    // before it.
    StageRecorder late(repository);
    EXPECT_THAT(late.stages, ElementsAre(OnboardingStage::complete));
}

TEST(OnboardingStageRepository, WriteThatDoesNotStickKeepsTheOnboardingUp) {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    defaults->dropsWrites = true;
    UserDefaultsOnboardingRepository repository(defaults);
    StageRecorder recorder(repository);

    // The flag still reads false after the lost write, so introduction is published a second time
    // instead of a complete that the next run would contradict.
    repository.markIntroductionSeen();
    EXPECT_THAT(recorder.stages,
                ElementsAre(OnboardingStage::introduction, OnboardingStage::introduction));
}

TEST(OnboardingStageRepository, CompletionSurvivesIntoTheNextRun) {
    vx::testing::TempDir folder;
    const auto file = folder / "settings.plist";
    {
        // The block ends the first store and repository before the file is opened again, so the
        // second run can know of the completion only from disk.
        auto defaults = std::make_shared<StandardUserDefaults>(
            std::make_shared<foundation::UserDefaults>(file));
        UserDefaultsOnboardingRepository repository(defaults);
        EXPECT_EQ(repository.localOnboardingStage.value(), OnboardingStage::introduction);
        repository.markIntroductionSeen();
    }
    auto defaults =
        std::make_shared<StandardUserDefaults>(std::make_shared<foundation::UserDefaults>(file));
    UserDefaultsOnboardingRepository nextRun(defaults);
    StageRecorder recorder(nextRun);
    EXPECT_THAT(recorder.stages, ElementsAre(OnboardingStage::complete));
}

} // namespace
} // namespace vx
