// Test seams of the compute layer: a machine without a device, a device that gives no command
// queue, one without the exact-grid dispatch of GPU family Common 3, and allocations that fail.
#pragma once

#include "platform/coreimage/failure_injection.h"

#include <string_view>

namespace mtl::testing {

/// `MTLCreateSystemDefaultDevice` gives nothing.
inline constexpr std::string_view kNoDevice = "device";
/// `MTLDevice::newCommandQueue` gives nothing.
inline constexpr std::string_view kNoCommandQueue = "commandQueue";
/// Devices report no support for GPU family Common 3 (so no exact-grid dispatch).
inline constexpr std::string_view kNoGPUFamilyCommon3 = "gpuFamilyCommon3";
/// New buffers and textures cannot be allocated.
inline constexpr std::string_view kNoAllocation = "allocation";

/// The image layer's failure points serve the compute layer too: one registry, so a test can fail
/// a render and a device together. While a guard lives, its point fails everywhere in the process.
using ci::testing::ScopedFailure;
/// True while a guard for `point` lives.
using ci::testing::shouldFail;

} // namespace mtl::testing
