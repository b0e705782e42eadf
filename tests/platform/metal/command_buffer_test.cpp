// Command buffers and compute encoders: what kernels see, the order they run in, and how
// failures end a batch.
#include "platform/concurrency/worker_pool.h"
#include "platform/metal/failure_injection.h"
#include "platform/metal/mtl_command_queue.h"
#include "platform/metal/mtl_device.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <numeric>
#include <thread>

namespace {

using namespace mtl;

// Counts, in an R32Float texture, how often each position of the grid ran; positions past the
// texture are counted apart (as a kernel that checks its bounds would skip them).
void countingKernel(const MTLKernelArguments& args, const MTLRegion& threads) {
    // Texture 0 and buffer 1 must match the slots that the encoding tests bind.
    MTLTexture& counts = args.writableTexture(0);
    // The grid may be handed out in parts to several threads, and they share this one counter, so
    // it has to be atomic. The int in the buffer is viewed as an atomic of the same type.
    auto* outside = reinterpret_cast<std::atomic<int>*>(args.buffer(1, sizeof(int)).data);
    // The origin is added in, so x and y are positions in the whole grid and not within this part.
    // Depth is ignored, since the tests dispatch only one layer.
    for (std::size_t y = threads.origin.y; y < threads.origin.y + threads.size.height; ++y)
        for (std::size_t x = threads.origin.x; x < threads.origin.x + threads.size.width; ++x) {
            // Checked before the write below, which would otherwise land outside the texture.
            if (x >= counts.width() || y >= counts.height()) {
                outside->fetch_add(1);
                continue;
            }
            // The row offset is taken in bytes, before the cast to float, because a row may be
            // longer than its texels need.
            reinterpret_cast<float*>(counts.contents() + y * counts.bytesPerRow())[x] += 1;
        }
}

// out[i] = in[i × stride] × scale, reading the parameters by value and the stride as bound.
void stridedKernel(const MTLKernelArguments& args, const MTLRegion& threads) {
    const float scale = args.parameters<float>(0);
    const MTLKernelBuffer in = args.buffer(1);
    const MTLKernelBuffer out = args.buffer(2);
    for (std::size_t x = threads.origin.x; x < threads.origin.x + threads.size.width; ++x) {
        float value;
        // Copied byte by byte since the stride is free and need not land on an address fit for a
        // float. With a stride of 8, position 3 reads bytes 24 to 27.
        std::memcpy(&value, in.data + x * in.attributeStride, 4);
        // The output is packed tightly; only the input follows a stride.
        reinterpret_cast<float*>(out.data)[x] = value * scale;
    }
}

// The message matters: a later test looks for this text in the error of the command buffer.
void throwingKernel(const MTLKernelArguments&, const MTLRegion&) {
    throw std::runtime_error("the kernel broke");
}

class CommandBufferTest : public ::testing::Test {
protected:
    // Runs before each test, so registering a name again must be harmless. The names are given
    // twice, here and in the library file, and must agree.
    void SetUp() override {
        registerComputeKernel("test_counting", countingKernel);
        registerComputeKernel("test_strided", stridedKernel);
        registerComputeKernel("test_throwing", throwingKernel);
        // The same counting function under a limit of 64 threads per group, for the test that asks
        // for a larger group.
        registerComputeKernel("test_small_groups", countingKernel, 64);
        const auto path = folder / "test.metallib";
        // The stream closes at the end of this statement, so the file is complete before the
        // library is loaded from it.
        std::ofstream(path) << R"({"format": "compute-library", "version": 1, "functions":
            ["test_counting", "test_strided", "test_throwing", "test_small_groups"]})";
        library = device->newLibraryWithURL(path);
    }

    std::shared_ptr<MTLComputePipelineState> pipeline(const std::string& name) {
        return device->newComputePipelineStateWithFunction(library->newFunctionWithName(name));
    }

    std::shared_ptr<MTLTexture> countsTexture(std::size_t width, std::size_t height) {
        auto descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
            MTLPixelFormat::R32Float, width, height, false);
        // Write usage is asked for because the counting kernel takes the texture as writable.
        descriptor.usage = MTLTextureUsageShaderRead | MTLTextureUsageShaderWrite;
        return device->newTextureWithDescriptor(descriptor);
    }

    // Runs one counting dispatch over a width × height texture; gives the number of positions
    // that fell outside, and checks every texel ran exactly once.
    int countOnce(std::size_t width, std::size_t height, bool exactGrid) {
        // Texture and buffer are new for each call, and the checks below rely on both starting at
        // zero.
        auto counts = countsTexture(width, height);
        auto outside = device->newBufferWithLength(sizeof(int), MTLResourceStorageModeShared);
        auto commands = queue->commandBuffer();
        auto encoder = commands->computeCommandEncoder();
        auto counting = pipeline("test_counting");
        encoder->setComputePipelineState(counting);
        encoder->setTexture(counts, 0);
        encoder->setBuffer(outside, 0, 1);
        // The largest group the pipeline allows: with a width of 32 and a limit of 1024, h is 1024
        // / 32 = 32.
        const std::size_t w = counting->threadExecutionWidth();
        const std::size_t h = counting->maxTotalThreadsPerThreadgroup() / w;
        // An exact grid names the threads themselves, while the other form names whole groups and
        // rounds up. For 100 × 70 that is (100 + 31) / 32 = 4 and (70 + 31) / 32 = 3 groups.
        if (exactGrid)
            encoder->dispatchThreads({width, height, 1}, {w, h, 1});
        else
            encoder->dispatchThreadgroups({(width + w - 1) / w, (height + h - 1) / h, 1},
                                          {w, h, 1});
        // Must come before the commit, as a buffer committed with an open encoder ends in an
        // error.
        encoder->endEncoding();
        commands->commit();
        // The results are read only after this wait; before it the kernels may still be writing.
        commands->waitUntilCompleted();
        EXPECT_EQ(commands->status(), MTLCommandBufferStatus::Completed);
        std::vector<float> ran(width * height);
        counts->getBytes(ran.data(), width * 4, MTLRegionMake2D(0, 0, width, height), 0);
        // A 0 would mean a skipped position and a 2 one that ran twice.
        EXPECT_TRUE(std::all_of(ran.begin(), ran.end(), [](float n) { return n == 1; }));
        return *static_cast<int*>(outside->contents());
    }

    vx::testing::TempDir folder;
    std::shared_ptr<MTLDevice> device = MTLCreateSystemDefaultDevice();
    // Made from device, so device has to be declared first. The library has to wait for SetUp,
    // which writes its file.
    std::shared_ptr<MTLCommandQueue> queue = device->newCommandQueue();
    std::shared_ptr<MTLLibrary> library;
};

TEST_F(CommandBufferTest, ExactGridsRunEachThreadOnceAndThreadgroupsReachPastTheGrid) {
    EXPECT_EQ(countOnce(100, 70, true), 0);
    // 4 × 3 groups of 32 × 32 cover 128 × 96.
    EXPECT_EQ(countOnce(100, 70, false), 128 * 96 - 100 * 70);
    // A single thread in a group far larger than the grid must still run once and not reach
    // outside.
    EXPECT_EQ(countOnce(1, 1, true), 0);
}

TEST_F(CommandBufferTest, BytesAreTakenWhenSetAndBuffersWithTheirOffsetAndStride) {
    // The wanted values sit at the even places with -1 between them. A stride of 8 bytes skips the
    // fillers; read as packed floats, the results would start 10, -10, 20.
    std::vector<float> source = {1, -1, 2, -1, 3, -1, 4, -1};
    auto in =
        device->newBufferWithBytes(source.data(), source.size() * 4, MTLResourceStorageModeShared);
    auto out = device->newBufferWithLength(16, MTLResourceStorageModeShared);
    auto commands = queue->commandBuffer();
    auto encoder = commands->computeCommandEncoder();
    encoder->setComputePipelineState(pipeline("test_strided"));
    float scale = 10;
    encoder->setBytes(&scale, sizeof scale, 0);
    scale = 1000; // too late: the encoder copied the bytes
    encoder->setBuffer(in, 0, 8, 1);
    encoder->setBuffer(out, 0, 2);
    encoder->dispatchThreads({4, 1, 1}, {4, 1, 1});
    encoder->endEncoding();
    // Encoding alone does not hand the buffer to the queue; that happens at the commit.
    EXPECT_EQ(commands->status(), MTLCommandBufferStatus::NotEnqueued);
    commands->commit();
    commands->waitUntilCompleted();
    ASSERT_EQ(commands->status(), MTLCommandBufferStatus::Completed);
    const float* result = static_cast<const float*>(out->contents());
    EXPECT_EQ(std::vector<float>(result, result + 4), (std::vector<float>{10, 20, 30, 40}));
}

TEST_F(CommandBufferTest, EncodingMistakesFailTheBufferWithTheirReason) {
    struct Case {
        const char* name;
        std::function<void(MTLComputeCommandEncoder&)> encode;
        const char* reason;
    };
    auto counts = countsTexture(8, 8);
    // Each case makes one mistake on a fresh encoder and names part of the expected message. The
    // group of 32 × 4 asks for 128 threads where 64 are allowed, and 4097 bytes is one more than
    // setBytes takes.
    const Case cases[] = {
        {"no pipeline",
         [](auto& e) {
             e.dispatchThreads({8, 8, 1}, {8, 8, 1});
         },
         "No compute pipeline"},
        {"group past the limit",
         [&](auto& e) {
             e.setComputePipelineState(pipeline("test_small_groups"));
             e.dispatchThreads({8, 8, 1}, {32, 4, 1});
         },
         "past the pipeline's limit of 64"},
        {"slot past the last", [&](auto& e) { e.setTexture(counts, 31); }, "past the last slot"},
        {"too many bytes",
         [&](auto& e) {
             std::vector<std::uint8_t> bytes(4097);
             e.setBytes(bytes.data(), bytes.size(), 0);
         },
         "at most 4096"},
    };
    for (const Case& c : cases) {
        auto commands = queue->commandBuffer();
        auto encoder = commands->computeCommandEncoder();
        c.encode(*encoder);
        // The encoder is closed even after a mistake, so that the buffer does not fail for being
        // committed with an encoder open.
        encoder->endEncoding();
        commands->commit();
        commands->waitUntilCompleted();
        EXPECT_EQ(commands->status(), MTLCommandBufferStatus::Error) << c.name;
        // Stops here when there is no error, because the next line dereferences it.
        ASSERT_TRUE(commands->error()) << c.name;
        EXPECT_NE(std::string(commands->error()->what()).find(c.reason), std::string::npos)
            << c.name << ": " << commands->error()->what();
    }
}

TEST_F(CommandBufferTest, ExactGridsNeedCommon3) {
    // Named so that it stays in force through encoding, commit and wait, and ends with the test.
    mtl::testing::ScopedFailure old(mtl::testing::kNoGPUFamilyCommon3);
    auto commands = queue->commandBuffer();
    auto encoder = commands->computeCommandEncoder();
    encoder->setComputePipelineState(pipeline("test_counting"));
    encoder->dispatchThreads({8, 8, 1}, {8, 8, 1});
    encoder->endEncoding();
    commands->commit();
    commands->waitUntilCompleted();
    EXPECT_EQ(commands->status(), MTLCommandBufferStatus::Error);
}

TEST_F(CommandBufferTest, AFailingKernelStopsTheBatchAndLaterBuffersStillRun) {
    auto counts = countsTexture(4, 4);
    auto outside = device->newBufferWithLength(4, MTLResourceStorageModeShared);
    auto failing = queue->commandBuffer();
    auto encoder = failing->computeCommandEncoder();
    encoder->setComputePipelineState(pipeline("test_throwing"));
    encoder->dispatchThreads({4, 4, 1}, {4, 4, 1});
    encoder->setComputePipelineState(pipeline("test_counting"));
    encoder->setTexture(counts, 0);
    encoder->setBuffer(outside, 0, 1);
    // Encoded after the throwing dispatch in the same encoder, so it must be dropped when the
    // first one fails.
    encoder->dispatchThreads({4, 4, 1}, {4, 4, 1});
    encoder->endEncoding();
    failing->commit();
    failing->waitUntilCompleted();
    EXPECT_EQ(failing->status(), MTLCommandBufferStatus::Error);
    // An ordinary exception from a kernel becomes an error with the internal code, keeping its
    // message.
    EXPECT_EQ(failing->error()->code(), MTLErrorCode::internal);
    EXPECT_STREQ(failing->error()->what(), "the kernel broke");
    // Starts at -1 so that a read which wrote nothing cannot pass for the untouched 0.
    float first = -1;
    counts->getBytes(&first, 4, MTLRegionMake2D(0, 0, 1, 1), 0);
    EXPECT_EQ(first, 0) << "the dispatch after the failure ran";

    // Uses the same queue again, which must not stay blocked by the failed buffer.
    EXPECT_EQ(countOnce(4, 4, true), 0);
}

TEST_F(CommandBufferTest, ABufferCommittedWithAnOpenEncoderFails) {
    auto commands = queue->commandBuffer();
    auto encoder = commands->computeCommandEncoder();
    EXPECT_FALSE(commands->computeCommandEncoder()) << "a second encoder while one is open";
    commands->commit();
    commands->waitUntilCompleted();
    EXPECT_EQ(commands->status(), MTLCommandBufferStatus::Error);
}

TEST_F(CommandBufferTest, BuffersOfOneQueueRunInCommitOrder) {
    std::vector<int> order;
    std::mutex mutex;
    std::vector<std::shared_ptr<MTLCommandBuffer>> buffers;
    for (int i = 0; i < 20; ++i) {
        auto commands = queue->commandBuffer();
        // i is captured by value, as the command may run after the loop has moved on. The short
        // sleep lets later commits pile up behind it, so that buffers running side by side would
        // show up as a wrong order.
        commands->encodeCommand([&, i] {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::lock_guard lock(mutex);
            order.push_back(i);
        });
        commands->commit();
        buffers.push_back(commands);
    }
    buffers.back()->waitUntilCompleted();
    // After these waits no command can still touch order, so it is read below without the lock.
    for (auto& commands : buffers)
        commands->waitUntilCompleted();
    std::vector<int> expected(20);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(order, expected);
}

TEST_F(CommandBufferTest, WaitingOnEveryPoolThreadAtOnceDoesNotDeadlock) {
    auto& pool = concurrency::WorkerPool::shared();
    // Twice as many tasks as threads, so the pool can be filled with waiting tasks while more are
    // queued. If a command needed a free pool thread to run, none might be left.
    const std::size_t waiters = pool.threadCount() * 2;
    std::atomic<std::size_t> finished{0};
    std::promise<void> allDone;
    for (std::size_t i = 0; i < waiters; ++i)
        pool.post([&] {
            // A queue for each task keeps the buffers from waiting in line behind one another.
            auto ownQueue = device->newCommandQueue();
            auto commands = ownQueue->commandBuffer();
            // Lives on the task's stack and is set through a reference, which holds because the
            // task waits for completion before it returns.
            std::atomic<bool> ran{false};
            commands->encodeCommand([&] { ran = true; });
            commands->commit();
            commands->waitUntilCompleted();
            EXPECT_TRUE(ran);
            // fetch_add gives the value before the addition, so exactly one task sees the full
            // count. A promise may be fulfilled only once.
            if (finished.fetch_add(1) + 1 == waiters)
                allDone.set_value();
        });
    // The time limit turns a hang into a failed expectation.
    EXPECT_EQ(allDone.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

} // namespace
