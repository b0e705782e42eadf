/*
 * Checks how a photo library keeps an authorization status for each access level and how it
 * answers requests for one. Statuses and default answers are set through library_ and read back
 * directly, after reopen(), or from the settings file in the library's folder. A request for an
 * undetermined level gets the default answer or, if the host has set a handler, the host's; the
 * resulting status is stored and change observers are told. Answers and announcements may arrive
 * later, so the tests wait on futures and call flush() before counting.
 */
#include "platform/photos/authorization.h"
#include "platform/photos/photo_library.h"
#include "tests/platform/photos/photos_test_support.h"

#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace photos_test;
using ph::PHAccessLevel;
using ph::PHAuthorizationStatus;
using S = PHAuthorizationStatus;

class AuthorizationTest : public LibraryTest {
protected:
    // Asks for `level` and waits for the answer.
    PHAuthorizationStatus request(PHAccessLevel level) {
        std::promise<PHAuthorizationStatus> answer;
        auto future = answer.get_future();
        // The handler writes to a promise on this stack frame, so the wait below must outlast it.
        // A second call of the handler would throw from set_value.
        library_->requestAuthorization(level, [&](S status) { answer.set_value(status); });
        return await(future);
    }
};

class AuthorizationCounter : public ph::PHPhotoLibraryChangeObserver {
public:
    // Takes the lock because changes may be delivered on another thread than the one reading
    // count(). Changes that do not concern authorization are ignored.
    void photoLibraryDidChange(const ph::PHChange& change) override {
        std::lock_guard lock(mutex);
        if (change.authorizationChanged)
            ++changes;
    }
    int count() {
        std::lock_guard lock(mutex);
        return changes;
    }
    std::mutex mutex;
    int changes = 0;
};

TEST_F(AuthorizationTest, StatusesAreKeptPerLevelAndSurviveReopening) {
    EXPECT_EQ(library_->authorizationStatus(PHAccessLevel::readWrite), S::notDetermined);
    EXPECT_EQ(library_->authorizationStatus(PHAccessLevel::addOnly), S::notDetermined);
    // The two levels differ in each pair, so a mix-up between them shows. The last pair puts
    // addOnly back from authorized to notDetermined, which has to survive reopening like any other
    // status.
    const std::pair<S, S> pairs[] = {
        {S::limited, S::denied}, {S::restricted, S::authorized}, {S::authorized, S::notDetermined}};
    for (const auto& [readWrite, addOnly] : pairs) {
        library_->setAuthorizationStatus(PHAccessLevel::readWrite, readWrite);
        library_->setAuthorizationStatus(PHAccessLevel::addOnly, addOnly);
        reopen();
        EXPECT_EQ(library_->authorizationStatus(PHAccessLevel::readWrite), readWrite);
        EXPECT_EQ(library_->authorizationStatus(PHAccessLevel::addOnly), addOnly);
    }
}

TEST_F(AuthorizationTest, SettingsFileIsReadableAndToleratesJunk) {
    library_->setAuthorizationStatus(PHAccessLevel::readWrite, S::limited);
    library_->setDefaultAuthorizationAnswer(PHAccessLevel::addOnly, S::denied);
    std::ifstream in(libraryFolder() / "Authorization.conf");
    std::stringstream text;
    text << in.rdbuf();
    // The newline is part of the search, so the value must end there and not merely begin with the
    // expected word.
    EXPECT_NE(text.str().find("readWrite=limited\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("request.addOnly=denied\n"), std::string::npos) << text.str();

    // Closed before the file is replaced, so that reopen() has to read the new text.
    library_.reset();
    // An unknown status, a line without an equals sign, an unknown level and an empty entry
    // surround one good line, which must still be read.
    std::ofstream(libraryFolder() / "Authorization.conf", std::ios::trunc)
        << "readWrite=sort of\nnonsense\naddOnly=denied\nwriteOnly=authorized\n=\n";
    reopen();
    EXPECT_EQ(library_->authorizationStatus(PHAccessLevel::readWrite), S::notDetermined);
    EXPECT_EQ(library_->authorizationStatus(PHAccessLevel::addOnly), S::denied);
    // The replaced file has no request line, so the default answer falls back to authorized.
    EXPECT_EQ(library_->defaultAuthorizationAnswer(PHAccessLevel::readWrite), S::authorized);
}

TEST_F(AuthorizationTest, RequestWhileNotDeterminedGivesTheDefaultAnswerAndKeepsIt) {
    for (S answer : {S::authorized, S::limited, S::denied, S::restricted}) {
        SCOPED_TRACE(std::string(ph::toString(answer)));
        library_->setAuthorizationStatus(PHAccessLevel::readWrite, S::notDetermined);
        library_->setDefaultAuthorizationAnswer(PHAccessLevel::readWrite, answer);
        // The reset above is announced too; let it pass before the counter listens.
        library_->flush();
        // A new counter each round, so that its count starts from zero.
        auto counter = std::make_shared<AuthorizationCounter>();
        library_->registerChangeObserver(counter);
        EXPECT_EQ(request(PHAccessLevel::readWrite), answer);
        EXPECT_EQ(library_->authorizationStatus(PHAccessLevel::readWrite), answer);
        EXPECT_EQ(library_->authorizationStatus(PHAccessLevel::addOnly), S::notDetermined);
        library_->flush();
        EXPECT_EQ(counter->count(), 1);
        // Once determined, a request answers with the status and asks nobody.
        library_->setDefaultAuthorizationAnswer(PHAccessLevel::readWrite, S::authorized);
        // The default is now authorized, yet a level settled as denied, for example, must still
        // answer denied, with no further announcement.
        EXPECT_EQ(request(PHAccessLevel::readWrite), answer);
        library_->flush();
        EXPECT_EQ(counter->count(), 1);
    }
}

TEST_F(AuthorizationTest, HostAnswersOnceForConcurrentRequestsFromAnotherThread) {
    std::mutex mutex;
    std::vector<std::pair<PHAccessLevel, ph::PHPhotoLibrary::AuthorizationHandler>> asked;
    std::promise<void> firstQuestion;
    library_->setAuthorizationRequestHandler(
        [&](PHAccessLevel level, ph::PHPhotoLibrary::AuthorizationHandler answer) {
            std::lock_guard lock(mutex);
            // The answer is stored and not called, which keeps the question open while the second
            // request comes in.
            asked.emplace_back(level, std::move(answer));
            if (asked.size() == 1)
                firstQuestion.set_value();
        });
    std::promise<S> first, second;
    auto firstAnswer = first.get_future(), secondAnswer = second.get_future();
    library_->requestAuthorization(PHAccessLevel::addOnly, [&](S s) { first.set_value(s); });
    library_->requestAuthorization(PHAccessLevel::addOnly, [&](S s) { second.set_value(s); });
    auto question = firstQuestion.get_future();
    await(question);
    // Gives a second question, if there were one, time to arrive before the count below.
    library_->flush();
    ph::PHPhotoLibrary::AuthorizationHandler answer;
    {
        std::lock_guard lock(mutex);
        // Both requests were for addOnly, so they share one question, and its one answer must
        // reach both handlers.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].first, PHAccessLevel::addOnly);
        answer = std::move(asked[0].second);
        asked.clear();
    }
    // The answer is called from a thread of the host's own, captured by value so that the thread
    // has its own copy.
    std::thread host([answer] {
        answer(S::denied);
        answer(S::authorized); // only the first answer counts
    });
    host.join();
    EXPECT_EQ(await(firstAnswer), S::denied);
    EXPECT_EQ(await(secondAnswer), S::denied);
    EXPECT_EQ(library_->authorizationStatus(PHAccessLevel::addOnly), S::denied);
    EXPECT_EQ(library_->authorizationStatus(PHAccessLevel::readWrite), S::notDetermined);
}

TEST_F(AuthorizationTest, HostThatDropsTheQuestionLeavesTheLevelNotDetermined) {
    int questions = 0;
    // The answer handler is destroyed uncalled when this returns. The request must still complete,
    // with notDetermined, or the wait in request() would have nothing to receive.
    library_->setAuthorizationRequestHandler(
        [&](PHAccessLevel, ph::PHPhotoLibrary::AuthorizationHandler) { ++questions; });
    EXPECT_EQ(request(PHAccessLevel::readWrite), S::notDetermined);
    EXPECT_EQ(library_->authorizationStatus(PHAccessLevel::readWrite), S::notDetermined);
    EXPECT_EQ(request(PHAccessLevel::readWrite), S::notDetermined);
    EXPECT_EQ(questions, 2); // asked again, since nobody answered
    // An empty handler takes the host away again, so the default answer, authorized, applies.
    library_->setAuthorizationRequestHandler({});
    EXPECT_EQ(request(PHAccessLevel::readWrite), S::authorized);
}

TEST_F(AuthorizationTest, SettingAStatusTellsObserversOnlyWhenItChanges) {
    auto counter = std::make_shared<AuthorizationCounter>();
    library_->registerChangeObserver(counter);
    library_->setAuthorizationStatus(PHAccessLevel::readWrite, S::limited);
    library_->setAuthorizationStatus(PHAccessLevel::readWrite, S::limited);
    library_->setAuthorizationStatus(PHAccessLevel::addOnly, S::authorized);
    library_->flush();
    // Three calls but two changes: setting limited a second time announces nothing.
    EXPECT_EQ(counter->count(), 2);
}

TEST(AuthorizationNames, RoundTripAndRejectUnknown) {
    for (S status : {S::notDetermined, S::restricted, S::denied, S::authorized, S::limited})
        EXPECT_EQ(ph::authorizationStatusFromString(ph::toString(status)), status);
    // Names are matched by case: the accepted spelling begins with a small letter.
    EXPECT_FALSE(ph::authorizationStatusFromString("Authorized"));
    EXPECT_EQ(ph::accessLevelFromString("addOnly"), PHAccessLevel::addOnly);
    EXPECT_FALSE(ph::accessLevelFromString("writeOnly"));
    EXPECT_TRUE(ph::isGranted(S::limited));
    EXPECT_TRUE(ph::isGranted(S::authorized));
    EXPECT_FALSE(ph::isGranted(S::notDetermined));
    // 9 is none of the named statuses; an unknown value must count as not granted.
    EXPECT_FALSE(ph::isGranted(PHAuthorizationStatus(9)));
}

} // namespace
