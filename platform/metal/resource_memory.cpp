#include "platform/metal/resource_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <vector>

namespace mtl::internal {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// A mapped block has room for its start to move to a huge-page boundary: at least two pages.
constexpr std::size_t kSmallestMapping = 2 * kHugePage;

// A mapping of its own, `mapped` bytes from `region`, used from the huge-page boundary `start`.
struct Block {
    void* region = nullptr;
    std::size_t mapped = 0;
    void* start = nullptr;
};

std::optional<Block> mapBlock(std::size_t mapped) {
    void* region =
        mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED)
        return std::nullopt;
    const auto at = reinterpret_cast<std::uintptr_t>(region);
    const std::uintptr_t aligned = (at + kHugePage - 1) / kHugePage * kHugePage;
    madvise(reinterpret_cast<void*>(aligned), mapped - (aligned - at), MADV_HUGEPAGE);
    return Block{region, mapped, reinterpret_cast<void*>(aligned)};
}

} // namespace

struct ResourceMemory::State {
    explicit State(std::size_t limit) : idleLimit(limit) {
        idle.reserve(limit / kSmallestMapping + 1);
    }
    ~State() {
        for (const Block& block : idle)
            munmap(block.region, block.mapped);
    }

    // A block taken back from its last owner: kept for reuse while it fits the limit, after
    // the oldest idle blocks that stand in its way are unmapped. Runs in a deleter, so it
    // allocates nothing: the list's room was reserved for the most blocks the limit admits.
    void give(const Block& block, std::size_t length) noexcept {
        madvise(block.start, length, MADV_FREE);
        std::lock_guard lock(mutex);
        if (block.mapped > idleLimit) {
            munmap(block.region, block.mapped);
            return;
        }
        while (idleBytes + block.mapped > idleLimit) {
            munmap(idle.front().region, idle.front().mapped);
            idleBytes -= idle.front().mapped;
            idle.erase(idle.begin());
        }
        idle.push_back(block);
        idleBytes += block.mapped;
    }

    // The most recently idle block of this mapped size, its pages likeliest still in cache.
    std::optional<Block> take(std::size_t mapped) {
        std::lock_guard lock(mutex);
        for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
            if (it->mapped != mapped)
                continue;
            const Block block = *it;
            idle.erase(std::next(it).base());
            idleBytes -= block.mapped;
            return block;
        }
        return std::nullopt;
    }

    mutable std::mutex mutex;
    std::vector<Block> idle; // oldest first
    std::size_t idleBytes = 0;
    const std::size_t idleLimit;
};

ResourceMemory::ResourceMemory(std::size_t idleLimit)
    : state_(std::make_shared<State>(idleLimit)) {}

ResourceMemory& ResourceMemory::shared() {
    static auto* memory = new ResourceMemory(std::size_t(256) << 20);
    return *memory;
}

std::shared_ptr<void> ResourceMemory::allocateZeroed(std::size_t length) {
    if (length < kHugePage) {
        void* memory = std::calloc(length, 1);
        if (!memory)
            return nullptr;
        return std::shared_ptr<void>(memory, std::free);
    }
    // Room for the start to move up to the next huge-page boundary.
    if (length > SIZE_MAX - 2 * kHugePage)
        return nullptr;
    const std::size_t mapped = (length + 2 * kHugePage - 1) / kHugePage * kHugePage;
    std::optional<Block> block = state_->take(mapped);
    if (block)
        std::memset(block->start, 0, length);
    else
        block = mapBlock(mapped);
    if (!block)
        return nullptr;
    try {
        return std::shared_ptr<void>(block->start, [state = state_, kept = *block, length](void*) {
            state->give(kept, length);
        });
    } catch (const std::bad_alloc&) {
        return nullptr; // the deleter has given the block back
    }
}

std::size_t ResourceMemory::idleBytes() const {
    std::lock_guard lock(state_->mutex);
    return state_->idleBytes;
}

} // namespace mtl::internal
