// Stand-ins shared by the people step's tests: a 400 × 300 photo, people as boxes on it, and a
// person finder that answers at once or holds its answer until the test opens it.
#pragma once

#include "pipeline/photos/image_references.h"
#include "pipeline/segmentation/person_mask_finding.h"
#include "platform/concurrency/task.h"
#include "platform/coreimage/ci_image.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace people_fakes {

inline ci::CIImage solid(double width, double height, ci::CIColor colour = {0.3, 0.5, 0.7, 1}) {
    return ci::CIImage::constantColor(colour).cropped({0, 0, width, height});
}

// A person whose mask is opaque over `box` of the photo (400 × 300 unless given).
inline vx::Mask personAt(cg::CGRect box, double photoWidth = 400, double photoHeight = 300) {
    return vx::Mask{ci::CIImage::constantColor(ci::CIColor::white())
                        .cropped(box)
                        .composited(solid(photoWidth, photoHeight, ci::CIColor::clear())),
                    box};
}

class FakePhoto final : public vx::PhotoSelection {
public:
    concurrency::Task<ci::CIImage> load() override {
        ++loads;
        if (failFrom > 0 && loads >= failFrom)
            throw std::runtime_error("Could not load transferable");
        co_return solid(400, 300);
    }
    std::string itemIdentifier() const override { return "photo-1"; }
    std::atomic<int> loads{0};
    int failFrom = 0; // the load number from which loads fail; 0 never
};

// Answers at once, or, while `gated`, only once `open` is called (blocking its worker, as the
// real finder's synchronous work would).
class FakeFinder final : public vx::PersonMaskFinding {
public:
    explicit FakeFinder(bool gated = false) : gated(gated) {}

    concurrency::Task<std::vector<vx::Mask>> findPersonMasks(ci::CIImage) override {
        ++calls;
        if (gated) {
            std::unique_lock lock(mutex_);
            opened_.wait(lock, [this] { return isOpen_; });
        }
        if (fail)
            throw std::runtime_error("No pixel buffer for image");
        co_return masks;
    }
    void open() {
        std::lock_guard lock(mutex_);
        isOpen_ = true;
        opened_.notify_all();
    }
    std::vector<vx::Mask> masks;
    bool fail = false;
    bool gated = false;
    std::atomic<int> calls{0};

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool isOpen_ = false;
};

} // namespace people_fakes
