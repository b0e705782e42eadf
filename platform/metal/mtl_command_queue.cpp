/*
 * Records compute work into command buffers and runs the buffers of a queue one after another in
 * the order of their commits. An encoder gathers arguments, and each dispatch stores a copy of
 * them with its pipeline as a command in the buffer. The commit closes the buffer to further
 * commands and hands it to the queue, which a pool thread or a waiting caller drains. Encoding
 * mistakes are not thrown: the first is kept and fails the buffer when its turn comes. An encoder
 * must be ended before the commit or before another is opened.
 */
#include "platform/metal/mtl_command_queue.h"

#include "platform/concurrency/worker_pool.h"
#include "platform/metal/mtl_buffer.h"
#include "platform/metal/mtl_device.h"
#include "platform/metal/mtl_texture.h"

#include <cassert>
#include <exception>
#include <string>

namespace mtl {

namespace {

MTLError encodingError(const std::string& message) {
    return MTLError(MTLErrorCode::invalidArgument, message);
}

std::string describe(const MTLSize& size) {
    return std::to_string(size.width) + " × " + std::to_string(size.height) + " × " +
           std::to_string(size.depth);
}

// The grid in bands of threadgroup rows, spread over the pool.
void runKernel(const MTLComputePipelineState& pipeline, const MTLKernelArguments& arguments) {
    const MTLSize grid = arguments.threadsPerGrid;
    const std::size_t rows = arguments.threadsPerThreadgroup.height;
    // Rounded up so that a partial last band is kept: 100 rows in groups of 32 give 4 bands, the
    // last starting at row 96 and holding 4 rows.
    const std::size_t bands = (grid.height + rows - 1) / rows;
    const MTLKernel& kernel = pipeline.function().kernel();
    concurrency::parallelFor(bands * grid.depth, [&](std::size_t index) {
        // The index counts through the bands of one depth slice before the next: with 4 bands of
        // 32 rows, index 6 is slice 1, row 64.
        const std::size_t z = index / bands;
        const std::size_t y = (index % bands) * rows;
        // One call covers the full grid width and a single slice, so a kernel must loop over the
        // region it is given and not take it for one threadgroup.
        kernel(arguments, {{0, y, z}, {grid.width, std::min(rows, grid.height - y), 1}});
    });
}

} // namespace

// MTLCommandQueue

std::shared_ptr<MTLCommandBuffer> MTLCommandQueue::commandBuffer() {
    return std::make_shared<MTLCommandBuffer>(shared_from_this());
}

void MTLCommandQueue::enqueue(std::shared_ptr<MTLCommandBuffer> buffer) {
    {
        std::lock_guard lock(mutex_);
        committed_.push_back(std::move(buffer));
    }
    // Each commit posts a drain, and one that finds the queue empty or already being drained just
    // returns. The job holds the queue, which therefore lives until it has run.
    concurrency::WorkerPool::shared().post([queue = shared_from_this()] { queue->drain(); });
}

void MTLCommandQueue::drain() {
    std::unique_lock lock(mutex_);
    // A single drainer keeps the buffers in order. Returning here loses no work, since the active
    // drainer checks the list again under this same lock before it clears the flag.
    if (draining_)
        return;
    draining_ = true;
    while (!committed_.empty()) {
        std::shared_ptr<MTLCommandBuffer> next = std::move(committed_.front());
        committed_.pop_front();
        // The lock is dropped while a buffer runs, so that other threads can go on committing. It
        // is taken again only after the reset, which may destroy the buffer and should not do so
        // under the lock.
        lock.unlock();
        next->run();
        next.reset();
        lock.lock();
    }
    draining_ = false;
}

// MTLCommandBuffer

const std::shared_ptr<MTLDevice>& MTLCommandBuffer::device() const {
    return queue_->device();
}

std::shared_ptr<MTLComputeCommandEncoder> MTLCommandBuffer::computeCommandEncoder() {
    std::lock_guard lock(mutex_);
    if (encoderOpen_ || status_ != MTLCommandBufferStatus::NotEnqueued)
        return nullptr;
    encoderOpen_ = true;
    return std::make_shared<MTLComputeCommandEncoder>(shared_from_this());
}

void MTLCommandBuffer::encodeCommand(std::function<void()> command) {
    std::lock_guard lock(mutex_);
    if (encoderOpen_ || status_ != MTLCommandBufferStatus::NotEnqueued) {
        if (!encodingError_)
            encodingError_ = encodingError(
                "A command was encoded while an encoder was open or after the commit");
        return;
    }
    commands_.push_back(std::move(command));
}

void MTLCommandBuffer::recordEncodingError(MTLError error) {
    std::lock_guard lock(mutex_);
    // The first error wins; later ones are dropped, and run() reports the one kept here instead of
    // executing anything.
    if (!encodingError_)
        encodingError_ = std::move(error);
}

void MTLCommandBuffer::commit() {
    {
        std::lock_guard lock(mutex_);
        assert(status_ == MTLCommandBufferStatus::NotEnqueued && "command buffer committed twice");
        // Where asserts are compiled out, a second commit is ignored, so the buffer is queued only
        // once.
        if (status_ != MTLCommandBufferStatus::NotEnqueued)
            return;
        // The buffer is still queued in this case, so that a waiter wakes up with an error and
        // does not hang.
        if (encoderOpen_ && !encodingError_)
            encodingError_ = encodingError("The command buffer was committed with an open encoder");
        status_ = MTLCommandBufferStatus::Committed;
    }
    // Done after the buffer's lock is released, so this path never holds the buffer's and the
    // queue's mutex together.
    queue_->enqueue(shared_from_this());
}

void MTLCommandBuffer::waitUntilCompleted() {
    {
        std::lock_guard lock(mutex_);
        assert(status_ != MTLCommandBufferStatus::NotEnqueued &&
               "waiting on a command buffer that was never committed");
        // A buffer that was never committed returns at once where asserts are off, because nothing
        // would signal its completion.
        if (status_ == MTLCommandBufferStatus::NotEnqueued ||
            status_ == MTLCommandBufferStatus::Completed ||
            status_ == MTLCommandBufferStatus::Error)
            return;
    }
    // Run the queue here when nobody does yet, so that a pool thread waiting while the pool is
    // busy never waits for itself.
    queue_->drain();
    // The wait is still needed after draining: if another thread is the drainer, drain() returned
    // at once and this buffer may be pending or running. If this thread drained, it may also have
    // run buffers committed after this one.
    std::unique_lock lock(mutex_);
    completed_.wait(lock, [this] {
        return status_ == MTLCommandBufferStatus::Completed ||
               status_ == MTLCommandBufferStatus::Error;
    });
}

MTLCommandBufferStatus MTLCommandBuffer::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::optional<MTLError> MTLCommandBuffer::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void MTLCommandBuffer::run() {
    std::vector<std::function<void()>> commands;
    {
        std::lock_guard lock(mutex_);
        status_ = MTLCommandBufferStatus::Scheduled;
        // An encoding error fails the buffer before its first command, so none of its work is done
        // in part.
        if (encodingError_) {
            MTLError error = *encodingError_;
            commands_.clear();
            status_ = MTLCommandBufferStatus::Error;
            error_ = std::move(error);
            completed_.notify_all();
            return;
        }
        // Taking the list out lets the commands run without the lock, so status() and error() do
        // not block meanwhile.
        commands.swap(commands_);
    }
    std::optional<MTLError> failure;
    for (auto& command : commands) {
        // The first failure stops the rest, but what earlier commands wrote stays written. The
        // bad_alloc handler must come before the std::exception one, which would otherwise catch
        // it and report an internal error.
        try {
            command();
        } catch (const MTLError& error) {
            failure = error;
        } catch (const std::bad_alloc&) {
            failure = MTLError(MTLErrorCode::outOfMemory, "A command ran out of memory");
        } catch (const std::exception& error) {
            failure = MTLError(MTLErrorCode::internal, error.what());
        }
        if (failure)
            break;
    }
    // The commands hold the resources they use; let them go before anyone is told.
    commands.clear();
    finish(std::move(failure));
}

void MTLCommandBuffer::finish(std::optional<MTLError> error) {
    std::lock_guard lock(mutex_);
    // Error and status change under one lock, so a woken waiter sees both; the error goes first
    // because the status is derived from it.
    error_ = std::move(error);
    status_ = error_ ? MTLCommandBufferStatus::Error : MTLCommandBufferStatus::Completed;
    completed_.notify_all();
}

// MTLComputeCommandEncoder

bool MTLComputeCommandEncoder::usable(std::size_t index, const char* what) {
    if (ended_) {
        commandBuffer_->recordEncodingError(encodingError("The encoder was used after it ended"));
        return false;
    }
    if (index >= kMTLArgumentSlots) {
        commandBuffer_->recordEncodingError(encodingError(std::string("The ") + what + " index " +
                                                          std::to_string(index) +
                                                          " is past the last slot"));
        return false;
    }
    return true;
}

void MTLComputeCommandEncoder::setComputePipelineState(
    std::shared_ptr<MTLComputePipelineState> pipeline) {
    pipeline_ = std::move(pipeline);
}

void MTLComputeCommandEncoder::setBuffer(std::shared_ptr<MTLBuffer> buffer, std::size_t offset,
                                         std::size_t index) {
    setBuffer(std::move(buffer), offset, 0, index);
}

void MTLComputeCommandEncoder::setBuffer(std::shared_ptr<MTLBuffer> buffer, std::size_t offset,
                                         std::size_t attributeStride, std::size_t index) {
    if (!usable(index, "buffer"))
        return;
    // An offset equal to the length is accepted, and a null buffer skips the check because it
    // unbinds the slot.
    if (buffer && offset > buffer->length()) {
        commandBuffer_->recordEncodingError(encodingError(
            "The offset of the buffer at index " + std::to_string(index) + " is past its end"));
        return;
    }
    auto& slot = arguments_.buffers[index];
    // Clearing the slot drops inline bytes left by an earlier setBytes, so it holds one kind of
    // binding. The bound flag is set before the pointer is moved from.
    slot = {};
    slot.bound = buffer != nullptr;
    slot.buffer = std::move(buffer);
    slot.offset = offset;
    slot.attributeStride = attributeStride;
}

void MTLComputeCommandEncoder::setBytes(const void* bytes, std::size_t length, std::size_t index) {
    if (!usable(index, "buffer"))
        return;
    if (length > kMTLMaximumInlineBytes || (!bytes && length > 0)) {
        commandBuffer_->recordEncodingError(
            encodingError("setBytes takes at most 4096 bytes, not " + std::to_string(length)));
        return;
    }
    auto& slot = arguments_.buffers[index];
    slot = {};
    slot.bound = true;
    const auto* begin = static_cast<const std::uint8_t*>(bytes);
    // The bytes are copied now, so the caller may reuse its memory right after the call. A null
    // pointer with length 0 leaves a bound, empty slot.
    slot.inlineBytes.assign(begin, begin + length);
}

void MTLComputeCommandEncoder::setTexture(std::shared_ptr<MTLTexture> texture, std::size_t index) {
    if (!usable(index, "texture"))
        return;
    arguments_.textures[index] = std::move(texture);
}

void MTLComputeCommandEncoder::dispatchThreads(MTLSize threadsPerGrid,
                                               MTLSize threadsPerThreadgroup) {
    if (!commandBuffer_->device()->supportsFamily(MTLGPUFamily::Common3)) {
        commandBuffer_->recordEncodingError(encodingError(
            "dispatchThreads needs a device of GPU family Common 3; dispatch threadgroups"));
        return;
    }
    dispatch(threadsPerGrid, threadsPerThreadgroup);
}

void MTLComputeCommandEncoder::dispatchThreadgroups(MTLSize threadgroupsPerGrid,
                                                    MTLSize threadsPerThreadgroup) {
    MTLSize grid;
    // Checked on each axis because a wrapped product would quietly run a smaller grid. Only whole
    // groups are possible here: 4 groups of 32 make 128 threads, even if the data is 100 wide.
    if (__builtin_mul_overflow(threadgroupsPerGrid.width, threadsPerThreadgroup.width,
                               &grid.width) ||
        __builtin_mul_overflow(threadgroupsPerGrid.height, threadsPerThreadgroup.height,
                               &grid.height) ||
        __builtin_mul_overflow(threadgroupsPerGrid.depth, threadsPerThreadgroup.depth,
                               &grid.depth)) {
        commandBuffer_->recordEncodingError(encodingError(
            "The grid of " + describe(threadgroupsPerGrid) + " threadgroups is too large"));
        return;
    }
    dispatch(grid, threadsPerThreadgroup);
}

void MTLComputeCommandEncoder::dispatch(MTLSize threadsPerGrid, MTLSize threadsPerThreadgroup) {
    if (ended_) {
        commandBuffer_->recordEncodingError(encodingError("The encoder was used after it ended"));
        return;
    }
    if (!pipeline_) {
        commandBuffer_->recordEncodingError(encodingError("No compute pipeline is set"));
        return;
    }
    const MTLSize& group = threadsPerThreadgroup;
    // This product can only wrap when a side exceeds 1024, and the side checks reject that before
    // the total is compared; sides within the limit give at most 2^30.
    const std::size_t total = group.width * group.height * group.depth;
    if (group.width == 0 || group.height == 0 || group.depth == 0 || group.width > 1024 ||
        group.height > 1024 || group.depth > 1024 ||
        total > pipeline_->maxTotalThreadsPerThreadgroup()) {
        commandBuffer_->recordEncodingError(encodingError(
            "The threadgroup of " + describe(group) + " threads is past the pipeline's limit of " +
            std::to_string(pipeline_->maxTotalThreadsPerThreadgroup())));
        return;
    }
    // An empty grid is not an error and encodes nothing, but a bad pipeline or threadgroup has
    // already been reported by this point.
    if (threadsPerGrid.width == 0 || threadsPerGrid.height == 0 || threadsPerGrid.depth == 0)
        return;
    // The copy freezes the bindings for this dispatch: later set calls affect only later
    // dispatches, and the copied shared pointers keep the resources alive until the command is
    // released.
    MTLKernelArguments arguments = arguments_;
    arguments.threadsPerGrid = threadsPerGrid;
    arguments.threadsPerThreadgroup = threadsPerThreadgroup;
    // The encoder is open, so the command goes to the buffer's list directly.
    std::lock_guard lock(commandBuffer_->mutex_);
    commandBuffer_->commands_.push_back([pipeline = pipeline_, arguments = std::move(arguments)] {
        runKernel(*pipeline, arguments);
    });
}

void MTLComputeCommandEncoder::endEncoding() {
    // A repeated call must do nothing, as it would otherwise clear the open flag of a newer
    // encoder on the same buffer.
    if (ended_)
        return;
    ended_ = true;
    std::lock_guard lock(commandBuffer_->mutex_);
    commandBuffer_->encoderOpen_ = false;
}

} // namespace mtl
