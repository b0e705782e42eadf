// The device's resource memory: large blocks are recycled, zeroed again, within the idle limit.
#include "platform/metal/mtl_device.h"
#include "platform/metal/resource_memory.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using mtl::internal::ResourceMemory;

// The size_t cast comes before the shift, so products such as 64 * kMiB are computed in size_t
// rather than int.
constexpr std::size_t kMiB = std::size_t(1) << 20;

bool allZero(const void* memory, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(memory);
    return std::all_of(bytes, bytes + length, [](std::uint8_t b) { return b == 0; });
}

TEST(ResourceMemoryTest, ALargeBlockComesBackZeroedForTheNextRequestOfItsSize) {
    ResourceMemory memory(64 * kMiB);
    // The 12 odd bytes keep the length from being a whole number of MiB, so the block is mapped
    // larger than asked for.
    const std::size_t length = 8 * kMiB + 12;
    auto first = memory.allocateZeroed(length);
    ASSERT_TRUE(first);
    ASSERT_TRUE(allZero(first.get(), length));
    // Dirties the whole block, so that one handed out again without being cleared fails the check
    // below.
    std::memset(first.get(), 0xAB, length);
    void* const at = first.get();
    first.reset();
    // Strictly greater, because idle bytes count the block as mapped and not the length requested.
    EXPECT_GT(memory.idleBytes(), length);

    auto again = memory.allocateZeroed(length);
    ASSERT_TRUE(again);
    EXPECT_EQ(again.get(), at);
    EXPECT_EQ(memory.idleBytes(), 0u);
    EXPECT_TRUE(allZero(again.get(), length));

    // Another size maps a block of its own, zeroed too.
    auto other = memory.allocateZeroed(24 * kMiB);
    ASSERT_TRUE(other);
    EXPECT_NE(other.get(), at);
    EXPECT_TRUE(allZero(other.get(), 24 * kMiB));
}

TEST(ResourceMemoryTest, IdleBlocksStayWithinTheLimitTheOldestGoingFirst) {
    ResourceMemory memory(16 * kMiB);
    const std::size_t length = 4 * kMiB; // mapped with its alignment room: 6 MiB
    std::vector<std::shared_ptr<void>> blocks;
    // All four are held at once, so that no request can be served with a block released a moment
    // before.
    for (int i = 0; i < 4; ++i)
        blocks.push_back(memory.allocateZeroed(length));
    void* const newest = blocks.back().get();
    // Released oldest first: four blocks of 6 MiB would make 24 MiB, so at most two, 12 MiB, can
    // stay under the limit.
    for (auto& block : blocks)
        block.reset();
    EXPECT_LE(memory.idleBytes(), 16 * kMiB);
    EXPECT_GT(memory.idleBytes(), 0u);
    // The last released is the one kept first in line.
    EXPECT_EQ(memory.allocateZeroed(length).get(), newest);

    // A block past the limit is never kept.
    const std::size_t before = memory.idleBytes();
    // The block goes back at once; an unchanged count shows that it was not kept and that no idle
    // block was dropped for it.
    memory.allocateZeroed(32 * kMiB).reset();
    EXPECT_EQ(memory.idleBytes(), before);
}

TEST(ResourceMemoryTest, SmallBlocksAndBlocksOutlivingTheirCacheAreSafe) {
    auto memory = std::make_unique<ResourceMemory>(64 * kMiB);
    auto small = memory->allocateZeroed(1000);
    ASSERT_TRUE(small);
    EXPECT_TRUE(allZero(small.get(), 1000));
    EXPECT_EQ(memory->idleBytes(), 0u);
    auto large = memory->allocateZeroed(4 * kMiB);
    ASSERT_TRUE(large);
    // The cache goes while both blocks are still held; the write that follows needs the large one
    // to be still mapped.
    memory.reset();
    std::memset(large.get(), 1, 4 * kMiB);
    large.reset(); // back to a cache nobody else holds: unmapped with it
    // With 2 MiB of alignment room added, this length would wrap around to just under 1 MiB, so
    // the request has to come back null.
    EXPECT_FALSE(ResourceMemory(kMiB).allocateZeroed(SIZE_MAX - kMiB));
}

TEST(ResourceMemoryTest, ThreadsTakingAndReleasingBlocksEachGetZeroedMemory) {
    ResourceMemory memory(32 * kMiB);
    std::vector<std::thread> threads;
    // One slot for each thread, read only after the joins, so the counts need no lock.
    std::vector<int> dirty(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Lengths cycle through 4, 5 and 6 MiB. In round 0 the threads ask for 4, 5, 6 and
                // 4, so the first and last compete for one size.
                const std::size_t length = (4 + (round + t) % 3) * kMiB;
                auto block = memory.allocateZeroed(length);
                if (!block || !allZero(block.get(), length))
                    ++dirty[t];
                else
                    std::memset(block.get(), 0x5A, length);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(dirty, std::vector<int>(4, 0));
    EXPECT_LE(memory.idleBytes(), 32 * kMiB);
}

TEST(ResourceMemoryTest, APhotoSizedTextureMadeAfterAnotherIsZeroed) {
    auto device = mtl::MTLCreateSystemDefaultDevice();
    ASSERT_TRUE(device);
    auto descriptor = mtl::MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
        mtl::MTLPixelFormat::R32Float, 2048, 1536, false);
    const std::size_t length = 2048 * 1536 * 4;
    // Each round's texture is released at the end of the round, full of 0x7F, so the second round
    // would show leftovers if its memory were recycled without clearing.
    for (int round = 0; round < 2; ++round) {
        auto texture = device->newTextureWithDescriptor(descriptor);
        ASSERT_TRUE(texture);
        EXPECT_TRUE(allZero(texture->contents(), length)) << "round " << round;
        std::memset(texture->contents(), 0x7F, length);
    }
}

} // namespace
