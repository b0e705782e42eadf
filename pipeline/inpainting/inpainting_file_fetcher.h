// The promise that the on-device model file is present: callers get a task that ends when it is.
#pragma once

#include "platform/concurrency/task_handle.h"

namespace vx {

/// The name of the on-device model file in the user Library folder.
inline constexpr const char* kInpaintingModelFileName = "inpainting.ptl";

/// Makes sure the model file exists, downloading it when it is missing.
///
/// THREAD-SAFETY: implementations are called from the main thread and from worker threads.
class InpaintingFileFetcher {
public:
    virtual ~InpaintingFileFetcher() = default;
    /// Returns at once a task that ends without a value when the file is present, or fails with
    /// the download's error. A quiet caller is one that does not wait (the launch-time prefetch).
    virtual concurrency::TaskHandle<void> fetchModelFile(bool quietly) = 0;
};

} // namespace vx
