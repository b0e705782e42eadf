// An erased photo the user has not saved yet, and the interface of the one-slot store that keeps
// it across launches so that it can be offered again.
#pragma once

#include "platform/concurrency/task.h"
#include "platform/coreimage/ci_image.h"
#include "platform/coreimage/image_properties.h"
#include "platform/foundation/date.h"

#include <optional>
#include <string>

namespace vx {

/// One kept result: the erased image with what the save needs later.
struct PendingResult {
    /// The photo-library local identifier of the photo that was erased.
    std::string photoId;
    /// The erased result.
    ci::CIImage image;
    /// The erased photo's image properties, handed on to the save.
    cg::ImageProperties metadata = cg::ImageProperties::object();
    /// When the result was kept.
    foundation::Date createdAt;

    /// The identity of a presented result: two pending results are the same one when they were
    /// kept at the same moment.
    foundation::Date id() const { return createdAt; }
};

/// The store of the kept result. Callers await each operation.
class PendingResultStoring {
public:
    virtual ~PendingResultStoring() = default;
    /// Replaces whatever is stored by `result`; fails with a file-system or encoding error.
    virtual concurrency::Task<void> savePending(PendingResult result) = 0;
    /// The stored result when there is a valid one; nothing otherwise. Never fails.
    virtual concurrency::Task<std::optional<PendingResult>> loadPending() = 0;
    /// Empties the slot. Never fails.
    virtual concurrency::Task<void> removePending() = 0;
};

} // namespace vx
