// Test seams of the compute layer: a machine without a device, a device that gives no command
// queue, one without the exact-grid dispatch of GPU family Common 3, and allocations that fail.
#pragma once

#include <string>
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

/// While alive, the named point fails everywhere in the process.
///
/// THREAD-SAFETY: guards may be created and destroyed on any thread; the failure is seen by every
/// thread while the guard lives. Guards nest.
class ScopedFailure {
public:
    explicit ScopedFailure(std::string_view point);
    ~ScopedFailure();
    ScopedFailure(const ScopedFailure&) = delete;
    ScopedFailure& operator=(const ScopedFailure&) = delete;

private:
    std::string point_;
};

/// True while a guard for `point` lives.
bool shouldFail(std::string_view point);

} // namespace mtl::testing
