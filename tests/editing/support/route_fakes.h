// Stand-ins shared by the editing flow's route, navigator and coordinator tests: a photo
// selection known by its identifier, a blank image of a size, and a path told by its routes'
// cases.
#pragma once

#include "editing/flow/individual_photo_path.h"
#include "pipeline/photos/image_references.h"
#include "platform/concurrency/task.h"
#include "platform/coreimage/ci_image.h"

#include <string>
#include <utility>
#include <vector>

namespace route_fakes {

class StubPhotoSelection final : public vx::PhotoSelection {
public:
    explicit StubPhotoSelection(std::string identifier) : identifier_(std::move(identifier)) {}
    concurrency::Task<ci::CIImage> load() override { co_return ci::CIImage::empty(); }
    std::string itemIdentifier() const override { return identifier_; }

private:
    std::string identifier_;
};

inline ci::CIImage imageOfSize(double width, double height) {
    return ci::CIImage::constantColor(ci::CIColor::white()).cropped({0, 0, width, height});
}

// The cases of the path's routes, in order.
inline std::vector<vx::IndividualPhotoPath::Case>
kinds(const std::vector<vx::IndividualPhotoPath>& path) {
    std::vector<vx::IndividualPhotoPath::Case> result;
    for (const auto& route : path)
        result.push_back(route.kind());
    return result;
}

} // namespace route_fakes
