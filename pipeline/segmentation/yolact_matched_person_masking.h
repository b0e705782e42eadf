// Person masks from the instance-segmentation model "yolact": the people in a photo, each with
// the small objects they carry, as masks at the photo's size.
#pragma once

#include "pipeline/segmentation/person_mask_finding.h"
#include "platform/coreml/ml_feature_provider.h"
#include "platform/foundation/bundle.h"

#include <cstdint>
#include <vector>

namespace vx {

struct CutImage;

/// The person finder: runs "yolact" on the photo stretched to 640 × 640, keeps the person
/// detections, joins to each person the carried objects (bags, umbrella, tie, bottle, glass, cup,
/// remote, phone, book) whose box lies mostly inside theirs, draws each person's mask from the
/// prototype masks and the detections' coefficients, cuts its outline to the photo's edges
/// (`cutOutline`, in a band of a cell of the mask grid either side, on a copy of the photo at
/// most 640 pixels long), and widens it by a band of 1 % of the smaller side of the person's
/// box. On a photo whose long side is 1.75 to 4 times its short one,
/// the model runs again on the fewest squares of the photo's own scale that cover it, and a
/// person takes as their mask the square's find whose mask is mostly theirs (IoU above 0.5), so
/// the stretch does not squeeze them; a square's find that lies whole within its square, apart
/// from everyone found, is a person too (someone the squeezed photo hid beside a larger person).
///
///     YolactMatchedPersonMasking masking;                // the composition root's one instance
///     std::vector<Mask> people = co_await masking.findPersonMasks(photo);   // on a worker
///
/// Each call loads the model afresh, trying the compute units all, then CPU and GPU, then CPU
/// only; the first load and prediction that both succeed are used, and when all three fail the
/// last attempt's `ml::MLModelError` is the call's failure, unchanged. A model whose outputs are
/// missing or malformed (not multi-arrays, wrong rank, a non-square prototype grid, fewer
/// prototypes than coefficients, rows shorter than six) fails the call with a `GeneralError`
/// that says which; a photo with no pixels fails with "No pixel buffer for image".
///
/// THREAD-SAFETY: keeps no state between calls; calls may run at once on any threads, each with
/// its own model. `findPersonMasks` does all its work on the thread that awaits it.
class YolactMatchedPersonMasking final : public PersonMaskFinding {
public:
    /// The model input's size in pixels.
    const double inputWidth;
    const double inputHeight;
    /// A person detection counts only with a score above this.
    const float minimumPersonConfidence;
    /// A detection of any other class counts only with a score above this.
    const float minimumNonPersonConfidence;
    /// The column of a detection row where its mask coefficients begin.
    const int boxFeatureOffset;

    /// The settings the app uses, and the resources "yolact.mlmodelc" is loaded from (which must
    /// outlive the masker).
    explicit YolactMatchedPersonMasking(
        const foundation::Bundle& bundle = foundation::Bundle::main(), double inputWidth = 640.0,
        double inputHeight = 640.0, float minimumPersonConfidence = 0.05f,
        float minimumNonPersonConfidence = 0.3f, int boxFeatureOffset = 6);

    /// The masks of the people in `image` (extent at the origin): those the whole photo's run
    /// finds, the most confident first, then those only a square of a long photo finds, square by
    /// square along the photo.
    concurrency::Task<std::vector<Mask>> findPersonMasks(ci::CIImage image) override;

    /// The synchronous work of `findPersonMasks`, in the same order.
    std::vector<Mask> personMasks(const ci::CIImage& image) const;

    /// The masks read from a prediction's outputs, for a photo of `photoWidth` × `photoHeight`
    /// pixels: the steps after the model (decoding, matching, bitmaps, widening), without the
    /// cut to the photo's edges, for which the photo is not at hand.
    std::vector<Mask> masksFromPrediction(const ml::MLFeatureProvider& prediction,
                                          double photoWidth, double photoHeight) const;

private:
    /// One run of the model on `image` stretched to its input.
    std::vector<Mask> stretchedPersonMasks(const ci::CIImage& image) const;
    /// As `masksFromPrediction`; with `photo` (a copy of the photo), each outline is cut to
    /// the photo's edges before it is widened.
    std::vector<Mask> decodedMasks(const ml::MLFeatureProvider& prediction, double photoWidth,
                                   double photoHeight, const CutImage* photo) const;

    const foundation::Bundle& bundle_;
};

} // namespace vx
