/*
 * Tests two wrappers around an inpainter, RemoteAndLocalInpainter and InpaintingTimerDecorator,
 * over a fake that runs a callback supplied by the fixture. A test chooses the result or the error
 * by changing fixture fields before it calls erase(), which blocks until the coroutine ends.
 * Settings pass through the production adapter into a plist in a temporary folder. GoogleTest
 * builds a new fixture for each test, so settings and call counts do not carry over between tests,
 * but they do carry over between the rows of a table.
 */
#include "app/services/standard_user_defaults.h"
#include "pipeline/inpainting/inpainting_timer_decorator.h"
#include "pipeline/inpainting/remote_and_local_inpainter.h"
#include "platform/concurrency/cancellation.h"
#include "platform/concurrency/task_handle.h"
#include "platform/foundation/user_defaults.h"
#include "services/privacy_mode_store.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

// Two distinct types, so erase() can tell from the catch clause alone whose error reached the
// caller.
struct RemoteError : std::runtime_error {
    RemoteError() : std::runtime_error("the cloud failed") {}
};
struct LocalError : std::runtime_error {
    LocalError() : std::runtime_error("the device failed") {}
};

// A 4 × 3 image of one grey level. Each role in the fixtures has its own level, so isIdenticalTo
// can tell which image came back.
ci::CIImage tagImage(double value) {
    return ci::CIImage::constantColor(ci::CIColor(value, value, value)).cropped({0, 0, 4, 3});
}

// Answers every erase with `answer()` (which may throw), counting the calls.
class FakeInpainting final : public vx::Inpainting {
public:
    explicit FakeInpainting(std::function<ci::CIImage()> answer) : answer_(std::move(answer)) {}

    concurrency::Task<ci::CIImage> inpaint(ci::CIImage, ci::CIImage) override {
        // The count rises before the answer runs, so an erase that throws is counted too.
        ++calls_;
        co_return answer_();
    }
    int calls() const { return calls_; }

private:
    std::function<ci::CIImage()> answer_;
    std::atomic<int> calls_{0};
};

// Settings in a file of the test's own, behind the production adapter.
class DefaultsTest : public ::testing::Test {
protected:
    vx::testing::TempDir folder;
    // Kept apart from the adapter below so that a test can read a written value straight from the
    // store.
    std::shared_ptr<foundation::UserDefaults> store =
        std::make_shared<foundation::UserDefaults>(folder / "defaults.plist");
    std::shared_ptr<vx::UserDefaultsProtocol> defaults =
        std::make_shared<vx::StandardUserDefaults>(store);
    const ci::CIImage photo = tagImage(0.1);
    const ci::CIImage mask = tagImage(1);
};

class RemoteAndLocalInpainterTest : public DefaultsTest {
protected:
    const ci::CIImage remoteResult = tagImage(0.3);
    const ci::CIImage localResult = tagImage(0.6);
    // The lambdas below read these flags through `this` at each call, so a test can flip them
    // between erases although the chain is built only once.
    bool remoteFails = false;
    bool localFails = false;
    std::shared_ptr<FakeInpainting> remote = std::make_shared<FakeInpainting>([this] {
        if (remoteFails)
            throw RemoteError();
        return remoteResult;
    });
    std::shared_ptr<FakeInpainting> local = std::make_shared<FakeInpainting>([this] {
        if (localFails)
            throw LocalError();
        return localResult;
    });
    std::shared_ptr<vx::testing::RecordingEventLogger> events =
        std::make_shared<vx::testing::RecordingEventLogger>();
    vx::RemoteAndLocalInpainter chain{
        remote, local, events,
        std::make_shared<vx::PrivacyModeStore>(defaults, "privacyModeEnabled")};

    enum class Outcome { remote, local, localError, otherError };
    // Reduces one erase to the image or error that came out. A RemoteError or an image matching
    // neither tag ends as otherError, which no test here expects, so either one fails the test.
    Outcome erase() {
        try {
            const ci::CIImage out = concurrency::syncWait(chain.inpaint(photo, mask));
            if (out.isIdenticalTo(remoteResult))
                return Outcome::remote;
            if (out.isIdenticalTo(localResult))
                return Outcome::local;
        } catch (const LocalError&) {
            return Outcome::localError;
        } catch (...) {
        }
        return Outcome::otherError;
    }
};

TEST_F(RemoteAndLocalInpainterTest, ChoosesAndFallsBackAsPrivacyModeAndFailuresSay) {
    using O = Outcome;
    // With privacy on, neither a remote call nor an event is expected, whatever the remote flag
    // says. In the second row the cloud would have answered, yet the device's error must come out.
    const struct {
        const char* name;
        bool privacy, remoteFails, localFails;
        O outcome;
        std::vector<std::string> events;
        int remoteCalls, localCalls;
    } cases[] = {
        {"privacy on: the cloud is never asked", true, true, false, O::local, {}, 0, 1},
        {"privacy on, the device fails", true, false, true, O::localError, {}, 0, 1},
        {"the cloud answers", false, false, false, O::remote, {"remote_inpaint_succeeded"}, 1, 0},
        {"the cloud fails: the device answers",
         false,
         true,
         false,
         O::local,
         {"remote_inpaint_failed"},
         1,
         1},
        {"both fail: the device's error",
         false,
         true,
         true,
         O::localError,
         {"remote_inpaint_failed"},
         1,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes and the logger live through the whole table, so each row checks a difference.
        // Before the fourth row the cloud has already been called once, and that row expects a
        // rise of 1, not a total of 2.
        const int remoteBefore = remote->calls(), localBefore = local->calls();
        const std::size_t eventsBefore = events->events().size();
        defaults->set(c.privacy, "privacyModeEnabled");
        remoteFails = c.remoteFails;
        localFails = c.localFails;

        EXPECT_EQ(erase(), c.outcome);
        EXPECT_EQ(remote->calls() - remoteBefore, c.remoteCalls);
        EXPECT_EQ(local->calls() - localBefore, c.localCalls);
        const auto all = events->events();
        std::vector<std::string> logged;
        for (std::size_t i = eventsBefore; i < all.size(); ++i) {
            logged.push_back(all[i].name);
            EXPECT_FALSE(all[i].parameters.has_value()) << "no parameters, no remote error";
        }
        EXPECT_EQ(logged, c.events);
    }
}

TEST_F(RemoteAndLocalInpainterTest, ACancelledCloudEraseEndsTheEraseInsteadOfFallingBack) {
    // The fixture's chain already holds the first fake, so a new fake needs a new chain. The
    // lambda names its return type because a body that only throws would deduce void, which does
    // not convert to the std::function the fake takes.
    remote = std::make_shared<FakeInpainting>(
        []() -> ci::CIImage { throw concurrency::CancellationError(); });
    vx::RemoteAndLocalInpainter cancelled{
        remote, local, events,
        std::make_shared<vx::PrivacyModeStore>(defaults, "privacyModeEnabled")};
    EXPECT_THROW(concurrency::syncWait(cancelled.inpaint(photo, mask)),
                 concurrency::CancellationError);
    EXPECT_EQ(local->calls(), 0) << "nobody waits for the device's answer";
    EXPECT_TRUE(events->events().empty()) << "a cancel is not a failure of the cloud";
}

// One chain serves all three erases, so a setting read only at construction would give remote
// three times.
TEST_F(RemoteAndLocalInpainterTest, ReadsPrivacyModeAgainForEveryErase) {
    EXPECT_EQ(erase(), Outcome::remote) << "absent means off";
    defaults->set(true, "privacyModeEnabled");
    EXPECT_EQ(erase(), Outcome::local);
    defaults->set(false, "privacyModeEnabled");
    EXPECT_EQ(erase(), Outcome::remote);
    EXPECT_EQ(remote->calls(), 2);
    EXPECT_EQ(local->calls(), 1);
}

class InpaintingTimerDecoratorTest : public DefaultsTest {
protected:
    // The clock in seconds. The timer reads it through its lambda and the fake erase moves it, so
    // durations are exact and no test has to sleep.
    double now = 1'700'000'000;
    const ci::CIImage result = tagImage(0.5);
    // Runs after the clock has moved but before the erase returns or throws, to imitate a change
    // made while an erase is under way.
    std::function<void()> during = [] {};
    bool fails = false;
    std::shared_ptr<FakeInpainting> decoratee = std::make_shared<FakeInpainting>([this] {
        now += 10; // every erase takes ten seconds
        during();
        if (fails)
            throw LocalError();
        return result;
    });
    vx::InpaintingTimerDecorator timer{decoratee,
                                       std::make_shared<vx::UserDefaultsInpaintingTimeRepository>(
                                           defaults, "inpaintingTime", 20.0),
                                       [this] { return foundation::Date::since1970(now); }};

    ci::CIImage erase() { return concurrency::syncWait(timer.inpaint(photo, mask)); }
    double stored() { return store->doubleValue("inpaintingTime"); }
};

TEST_F(InpaintingTimerDecoratorTest, KeepsTheMeanOfThisEraseAndThePreviousEstimate) {
    EXPECT_TRUE(erase().isIdenticalTo(result));
    // The store starts empty, so the first erase averages with the 20 second default: (20 + 10) /
    // 2 = 15. The second averages with that result: (15 + 10) / 2 = 12.5.
    EXPECT_DOUBLE_EQ(stored(), 15.0);
    erase();
    EXPECT_DOUBLE_EQ(stored(), 12.5);
}

// Each unusable value must give (20 + 10) / 2 = 15. Taken at face value, zero would give 5, -5
// would give 2.5, and NaN would stay NaN and fail the comparison. The last row is the control: 30
// is usable, so (30 + 10) / 2 = 20.
TEST_F(InpaintingTimerDecoratorTest, CountsAnUnusableEstimateAsTwentySeconds) {
    const struct {
        const char* name;
        std::optional<foundation::PropertyListValue> value;
        double expected;
    } cases[] = {
        {"absent", std::nullopt, 15.0},
        {"zero", 0.0, 15.0},
        {"negative", -5.0, 15.0},
        {"not a number", "soon", 15.0},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 15.0},
        {"thirty seconds", 30.0, 20.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the estimate that the previous row's erase stored, so the rows do not depend
        // on each other.
        defaults->set(c.value, "inpaintingTime");
        erase();
        EXPECT_DOUBLE_EQ(stored(), c.expected);
    }
}

// The 40 appears only while the erase runs. Read afterwards it gives (40 + 10) / 2 = 25, while a
// read at the start would find nothing and lead to 15.
TEST_F(InpaintingTimerDecoratorTest, ReadsThePreviousEstimateAfterTheEraseEnds) {
    during = [this] { defaults->set(40.0, "inpaintingTime"); };
    erase();
    EXPECT_DOUBLE_EQ(stored(), 25.0);
}

TEST_F(InpaintingTimerDecoratorTest, AFailedEraseStoresNothingAndPassesItsErrorOn) {
    // Averaging in the failed erase would give (7 + 10) / 2 = 8.5, so an unchanged 7 shows that
    // nothing was stored.
    defaults->set(7.0, "inpaintingTime");
    fails = true;
    try {
        erase();
        // An erase that returned normally would skip the catch block and its check, so it is
        // reported here.
        ADD_FAILURE() << "the erase succeeded";
    } catch (const LocalError& error) {
        EXPECT_STREQ(error.what(), "the device failed");
    }
    EXPECT_DOUBLE_EQ(stored(), 7.0);
}

} // namespace
