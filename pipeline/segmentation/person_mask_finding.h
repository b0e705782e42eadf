// The people in a photo as masks: what the people step asks for and the person finder gives.
#pragma once

#include "platform/concurrency/task.h"
#include "platform/coreimage/cg_geometry.h"
#include "platform/coreimage/ci_image.h"

#include <vector>

namespace vx {

/// One person found in a photo.
struct Mask {
    /// At the photo's size, extent at the origin: its alpha covers the person and the objects they
    /// carry, widened by a band of 1 % of the smaller side of the person's box, and is transparent
    /// elsewhere. Its colour means nothing.
    ci::CIImage image;
    /// The person's box in the photo's pixels, bottom-left origin.
    cg::CGRect extent;
};

/// Finds the people in a photo.
///
/// THREAD-SAFETY: implementations keep no state between calls; calls may run at once on
/// several threads. They are slow (a model runs): call from a worker, never the main thread.
class PersonMaskFinding {
public:
    virtual ~PersonMaskFinding() = default;
    /// One mask per person, in the order the finder says (the default's: the most confident of
    /// the whole photo first); an empty list when nobody is found (not an error). Fails when the
    /// model cannot run.
    virtual concurrency::Task<std::vector<Mask>> findPersonMasks(ci::CIImage image) = 0;
};

} // namespace vx
