// The on-device erase: the photo and mask reduced to the model's working size, run through the
// lite-interpreter model "inpainting.ptl", and the result pasted back into the photo.
#pragma once

#include "pipeline/inpainting/inpainting.h"
#include "pipeline/inpainting/inpainting_file_fetcher.h"
#include "pipeline/inpainting/torch/torch_module.h"
#include "pipeline/storage/file_repository.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vx {

/// The model's inputs for one erase: planar RGB and mask floats at width × height.
struct InpaintingTensors {
    /// 3 × width × height floats: red, green and blue planes.
    std::vector<float> image;
    /// width × height floats, 1 where masked.
    std::vector<float> mask;
    /// The working width, a multiple of 8.
    std::int32_t width = 0;
    /// The working height, a multiple of 8.
    std::int32_t height = 0;
};

/// The steps of an erase before the model: the working size, the photo and the mask rendered at
/// it, and their packing. Throws GeneralError "Could not convert CIImage to CGImage" or "Could not
/// create buffers".
InpaintingTensors prepareInpaintingTensors(const ci::CIImage& image, const ci::CIImage& mask);

/// The steps after the model: `bytes` (width × height RGB) as an image, scaled to the photo's size
/// and pasted into `image` through the mask's edge band. Throws GeneralError "Could not convert
/// to image".
ci::CIImage finishInpainting(std::vector<std::uint8_t> bytes, std::int32_t width,
                             std::int32_t height, const ci::CIImage& image,
                             const ci::CIImage& mask);

/// The on-device `Inpainting`. It keeps nothing between erases: every erase packs its own
/// buffers, loads its own module from the file (waiting for the download when the file is
/// missing) and releases both when it ends.
///
/// THREAD-SAFETY: any number of erases may run at once, from any thread; each runs on the shared
/// worker pool and occupies one of its threads while the model runs.
class Inpainter final : public Inpainting {
public:
    /// An inpainter finding the model through `fullPathFinder` and waiting for it through
    /// `fileFetcher`.
    Inpainter(std::shared_ptr<FileFullPath> fullPathFinder,
              std::shared_ptr<InpaintingFileFetcher> fileFetcher);

    /// The photo with the masked region filled, at the photo's extent. Fails with a GeneralError
    /// or with the model download's error.
    concurrency::Task<ci::CIImage> inpaint(ci::CIImage image, ci::CIImage mask) override;

    /// A new module for "inpainting.ptl" in the Library folder, once the download (not quiet) has
    /// ended. Fails with the path's error, the download's error or GeneralError "No such module".
    concurrency::Task<std::unique_ptr<TorchModule>> loadModule();

private:
    const std::shared_ptr<FileFullPath> fullPathFinder_;
    const std::shared_ptr<InpaintingFileFetcher> fileFetcher_;
};

} // namespace vx
