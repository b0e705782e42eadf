// User properties: the setter's order and untouched values, and the manager that keeps
// "photo_permissions" equal to the photo-permission state on both analytics services.
#include "app/services/firebase_user_property_setter.h"
#include "platform/photos/photo_library.h"
#include "shell/user_property_manager.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>

namespace vx {
namespace {

using ::testing::ElementsAre;
using testing::RecordedCall;
using testing::RecordingAnalyticsClients;
using Status = ph::PHAuthorizationStatus;

// The two calls one property makes, product side first.
std::vector<RecordedCall> propertySet(const std::string& name, const std::string& value) {
    return {RecordedCall{"product.setPersonProperties", "", AnalyticsParameters{{name, value}},
                         std::nullopt},
            RecordedCall{"backend.setUserProperty", name, std::nullopt, value}};
}

TEST(FirebaseUserPropertySetterTest, SetsTheProductSideFirstWithNameAndValueUntouched) {
    RecordingAnalyticsClients clients;
    const std::string longValue(50, 'x');
    FirebaseUserPropertySetter().setStringProperty(longValue, "user intent");
    EXPECT_EQ(clients.calls(), propertySet("user intent", longValue));
}

class UserPropertyManagerTest : public ::testing::Test {
protected:
    UserPropertyManagerTest()
        : library(std::make_shared<ph::PHPhotoLibrary>(dir / "PhotoLibrary")),
          permissions(PhotoKitPhotoPermissionStatePublishing::make(library)) {}

    std::vector<RecordedCall> callsSince(std::size_t start) const {
        const auto all = clients.calls();
        return {all.begin() + static_cast<std::ptrdiff_t>(start), all.end()};
    }

    RecordingAnalyticsClients clients;
    vx::testing::TempDir dir;
    std::shared_ptr<ph::PHPhotoLibrary> library;
    std::shared_ptr<PhotoKitPhotoPermissionStatePublishing> permissions;
};

TEST_F(UserPropertyManagerTest, SetsTheCurrentStateAtOnceAndEveryStateAfterIt) {
    auto manager = std::make_optional<UserPropertyManager>(
        std::make_shared<FirebaseUserPropertySetter>(), *permissions);
    // Not asked yet.
    EXPECT_EQ(clients.calls(), propertySet("photo_permissions", "unknown"));

    library->setAuthorizationStatus(ph::PHAccessLevel::readWrite, Status::limited);
    library->flush();
    EXPECT_EQ(callsSince(2), propertySet("photo_permissions", "limited"));

    // A change that leaves the state as it was is sent again.
    library->setAuthorizationStatus(ph::PHAccessLevel::addOnly, Status::authorized);
    library->flush();
    EXPECT_EQ(callsSince(4), propertySet("photo_permissions", "limited"));

    // Dropped: the property stays at the last value sent.
    manager.reset();
    library->setAuthorizationStatus(ph::PHAccessLevel::readWrite, Status::denied);
    library->flush();
    EXPECT_EQ(clients.calls().size(), 6u);
}

} // namespace
} // namespace vx
