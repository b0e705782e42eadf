// The sample photos fetched by scripts/install-deps.sh (public domain / CC0 photos from Debian's
// scikit-image package, and two photos of people from its OpenCV samples). Tests that need one
// skip when the photos were not fetched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vx::testing {

/// The path of a sample photo ("rocket.jpg", "astronaut.png", "camera.png", "coffee.png",
/// "chelsea.png", "coins.png", "horse.png", "messi5.jpg", "basketball1.png", "apple.jpg",
/// "orange.jpg", "butterfly.jpg", "HappyFish.jpg", "squirrel_cls.jpg", "smarties.png", "box.png",
/// ...), or nothing when the photos are not on this machine.
std::optional<std::filesystem::path> samplePhoto(const std::string& name);

} // namespace vx::testing

/// Binds `var` to the sample photo's path or skips the current test.
#define VX_REQUIRE_SAMPLE_PHOTO(var, name)                                                         \
    auto var##_optional = ::vx::testing::samplePhoto(name);                                        \
    if (!var##_optional)                                                                           \
        GTEST_SKIP() << "sample photo " << (name) << " not fetched";                               \
    const std::filesystem::path var = *var##_optional
