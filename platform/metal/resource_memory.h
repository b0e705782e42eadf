// The memory behind the device's buffers and textures, and the cache that lets a large block
// serve the next resource of its size instead of going back to the kernel.
#pragma once

#include <cstddef>
#include <memory>

namespace mtl::internal {

/// Zeroed memory for resources. Blocks under 2 MiB come from the heap. Larger ones (a photo's
/// texture, a tap's three photo-sized masks, 48 MB each at 12 megapixels) are mapped on their own
/// with huge pages; when the last owner lets go, one waits, idle, for a later request of the same
/// mapped size, up to `idleLimit` bytes in all (the oldest are unmapped first). A recycled block
/// is zeroed again before it is handed out. Taking fresh pages costs the kernel a fault and a
/// zeroing pass per page, and on a virtual machine often a trip to the host as well: measured, it
/// took longer than the kernels that fill the pages.
///
/// Idle blocks are marked free-able (`MADV_FREE`): under memory pressure the kernel takes their
/// pages without asking; otherwise they are written again without a fault.
///
///     ResourceMemory& memory = ResourceMemory::shared();
///     std::shared_ptr<void> bytes = memory.allocateZeroed(48 << 20); // nullptr: no memory
///
/// THREAD-SAFETY: every method may be called from any thread, and a block may be released on any
/// thread; a block keeps the cache it returns to alive.
class ResourceMemory {
public:
    /// A cache keeping at most `idleLimit` bytes of idle blocks.
    explicit ResourceMemory(std::size_t idleLimit);
    ResourceMemory(const ResourceMemory&) = delete;
    ResourceMemory& operator=(const ResourceMemory&) = delete;

    /// The device's cache (256 MiB idle at most); never destroyed, as resources held by static
    /// objects may outlive every other static.
    static ResourceMemory& shared();

    /// `length` zeroed bytes, aligned for any texel; nothing when the memory cannot be had.
    std::shared_ptr<void> allocateZeroed(std::size_t length);
    /// The bytes of the blocks now waiting for reuse.
    std::size_t idleBytes() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace mtl::internal
