// Command queues, command buffers and compute encoders: work is recorded into a command buffer,
// committed, and run in commit order per queue on the shared worker pool.
#pragma once

#include "platform/metal/mtl_error.h"
#include "platform/metal/mtl_library.h"
#include "platform/metal/mtl_types.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace mtl {

class MTLBuffer;
class MTLCommandBuffer;
class MTLComputeCommandEncoder;
class MTLDevice;
class MTLTexture;

/// A queue of command buffers of one device. Buffers committed to one queue run one after
/// another in commit order; buffers of different queues may run at once.
///
/// THREAD-SAFETY: every method may be called from any thread.
class MTLCommandQueue : public std::enable_shared_from_this<MTLCommandQueue> {
public:
    explicit MTLCommandQueue(std::shared_ptr<MTLDevice> device) : device_(std::move(device)) {}
    MTLCommandQueue(const MTLCommandQueue&) = delete;
    MTLCommandQueue& operator=(const MTLCommandQueue&) = delete;

    /// The device it belongs to.
    const std::shared_ptr<MTLDevice>& device() const { return device_; }
    /// A new, empty command buffer of this queue.
    std::shared_ptr<MTLCommandBuffer> commandBuffer();

private:
    friend class MTLCommandBuffer;
    void enqueue(std::shared_ptr<MTLCommandBuffer> buffer);
    // Runs committed buffers in order until none is left, unless another thread already does.
    void drain();

    std::shared_ptr<MTLDevice> device_;
    std::mutex mutex_;
    std::deque<std::shared_ptr<MTLCommandBuffer>> committed_;
    bool draining_ = false;
};

/// One batch of recorded work. Record with encoders (one open at a time), `commit`, then
/// `waitUntilCompleted`; a failing command (a kernel's exception, a dispatch the encoder refused)
/// ends the batch with status Error and `error()` saying why, and the later commands do not run.
///
///     auto commands = queue->commandBuffer();
///     auto encoder = commands->computeCommandEncoder();
///     encoder->setComputePipelineState(pipeline);
///     encoder->setTexture(texture, 0);
///     encoder->dispatchThreads({w, h, 1}, {32, 32, 1});
///     encoder->endEncoding();
///     commands->commit();
///     commands->waitUntilCompleted();
///     if (commands->status() == mtl::MTLCommandBufferStatus::Error) ... commands->error() ...
///
/// THREAD-SAFETY: recorded from one thread at a time; `commit` once. `status`, `error` and
/// `waitUntilCompleted` may be called from any thread. Waiting from a pool thread is safe: a
/// waiter whose queue is idle runs the committed work itself.
class MTLCommandBuffer : public std::enable_shared_from_this<MTLCommandBuffer> {
public:
    explicit MTLCommandBuffer(std::shared_ptr<MTLCommandQueue> queue) : queue_(std::move(queue)) {}
    MTLCommandBuffer(const MTLCommandBuffer&) = delete;
    MTLCommandBuffer& operator=(const MTLCommandBuffer&) = delete;

    /// The queue and device it belongs to.
    const std::shared_ptr<MTLCommandQueue>& commandQueue() const { return queue_; }
    const std::shared_ptr<MTLDevice>& device() const;

    /// A compute encoder recording into this buffer; nothing while another encoder is open or
    /// after `commit`.
    std::shared_ptr<MTLComputeCommandEncoder> computeCommandEncoder();

    /// Hands the recorded work to the queue. An encoder still open fails the buffer.
    void commit();
    /// Returns when the buffer has completed or failed. Waiting before `commit` is a programmer
    /// error and returns at once.
    void waitUntilCompleted();

    /// Where the buffer is in its life.
    MTLCommandBufferStatus status() const;
    /// Why the buffer failed (status Error), or nothing.
    std::optional<MTLError> error() const;

    /// For encoders and filters: appends a command run when the buffer runs, in order. Fails the
    /// buffer instead when an encoder is open or the buffer was committed.
    void encodeCommand(std::function<void()> command);
    /// For encoders: fails the buffer with `error` when it runs (the first such error wins).
    void recordEncodingError(MTLError error);

private:
    friend class MTLCommandQueue;
    friend class MTLComputeCommandEncoder;
    void run();
    void finish(std::optional<MTLError> error);

    std::shared_ptr<MTLCommandQueue> queue_;
    mutable std::mutex mutex_;
    std::condition_variable completed_;
    MTLCommandBufferStatus status_ = MTLCommandBufferStatus::NotEnqueued;
    std::optional<MTLError> error_;
    std::optional<MTLError> encodingError_;
    std::vector<std::function<void()>> commands_;
    bool encoderOpen_ = false;
};

/// Records compute dispatches into a command buffer: set the pipeline and the arguments, then
/// dispatch; each dispatch takes the arguments as they are at that moment.
///
/// Mistakes Metal's validation would stop (no pipeline, an index past the slots, too many bytes
/// by value, a threadgroup past the pipeline's limit, an exact grid on a device without Common 3)
/// fail the command buffer with an `MTLError` that names them.
///
/// THREAD-SAFETY: one thread at a time, while its command buffer is being recorded.
class MTLComputeCommandEncoder {
public:
    explicit MTLComputeCommandEncoder(std::shared_ptr<MTLCommandBuffer> commandBuffer)
        : commandBuffer_(std::move(commandBuffer)) {}
    MTLComputeCommandEncoder(const MTLComputeCommandEncoder&) = delete;
    MTLComputeCommandEncoder& operator=(const MTLComputeCommandEncoder&) = delete;

    void setComputePipelineState(std::shared_ptr<MTLComputePipelineState> pipeline);
    /// Binds `buffer` from `offset` at buffer index `index` (nullptr unbinds).
    void setBuffer(std::shared_ptr<MTLBuffer> buffer, std::size_t offset, std::size_t index);
    /// As above, with the stride between the elements the kernel reads.
    void setBuffer(std::shared_ptr<MTLBuffer> buffer, std::size_t offset,
                   std::size_t attributeStride, std::size_t index);
    /// Passes a copy of `length` bytes by value at buffer index `index`.
    void setBytes(const void* bytes, std::size_t length, std::size_t index);
    /// Binds `texture` at texture index `index` (nullptr unbinds).
    void setTexture(std::shared_ptr<MTLTexture> texture, std::size_t index);

    /// Runs the pipeline over exactly `threadsPerGrid` threads (needs GPU family Common 3).
    void dispatchThreads(MTLSize threadsPerGrid, MTLSize threadsPerThreadgroup);
    /// Runs the pipeline over whole threadgroups.
    void dispatchThreadgroups(MTLSize threadgroupsPerGrid, MTLSize threadsPerThreadgroup);
    /// Ends recording; the command buffer may then take another encoder or be committed.
    void endEncoding();

private:
    void dispatch(MTLSize threadsPerGrid, MTLSize threadsPerThreadgroup);
    bool usable(std::size_t index, const char* what);

    std::shared_ptr<MTLCommandBuffer> commandBuffer_;
    std::shared_ptr<MTLComputePipelineState> pipeline_;
    MTLKernelArguments arguments_;
    bool ended_ = false;
};

} // namespace mtl
