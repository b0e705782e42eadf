#include "platform/coreml/torch/torch_program.h"

// The lite interpreter's own headers and ATen's: the whole C++ front end (torch/torch.h) is not
// needed to load and run a module, and takes several times as long to compile.
#include <ATen/Parallel.h>
#include <ATen/ops/from_blob.h>
#include <algorithm>
#include <c10/core/CPUAllocator.h>
#include <c10/core/InferenceMode.h>
#include <c10/core/impl/alloc_cpu.h>
#include <c10/util/Exception.h>
#include <exception>
#include <mutex>
#include <omp.h>
#include <sched.h>
#include <stdexcept>
#include <torch/csrc/jit/mobile/import.h>
#include <torch/csrc/jit/mobile/module.h>
#include <unordered_map>

namespace ml {

struct TorchProgram::Impl {
    torch::jit::mobile::Module module;
};

namespace {

// The runtime's message without its backtrace, on one line.
std::string messageOf(const std::exception& error) {
    std::string message = error.what();
    if (const auto* torchError = dynamic_cast<const c10::Error*>(&error))
        message = torchError->what_without_backtrace();
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    for (char& c : message)
        if (c == '\n' || c == '\r')
            c = ' ';
    return message;
}

// Tensor memory freed while a call runs is kept for the tensors asked for after it, and given
// back to the system once no call runs: a search's networks ask for the same few sizes run after
// run, and memory fresh from the system is cleared page by page as it is first touched (a few
// hundredths of a search). Every tensor of the process comes from here once a module is loaded.
class ReusedMemory final : public c10::Allocator {
public:
    static ReusedMemory& shared() {
        static ReusedMemory* memory = [] {
            auto* made = new ReusedMemory; // lives as long as the tensors it gave
            c10::SetCPUAllocator(made, /*priority=*/1);
            return made;
        }();
        return *memory;
    }

    c10::DataPtr allocate(std::size_t bytes) const override {
        void* data = bytes == 0 ? nullptr : take(bytes);
        return {data, data, &release, c10::Device(c10::DeviceType::CPU)};
    }
    c10::DeleterFnPtr raw_deleter() const override { return &release; }

    // While one of these lives, freed memory is kept.
    class Scope {
    public:
        Scope() { shared().enter(); }
        ~Scope() { shared().leave(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

private:
    // Each block's size sits in a header before its data, which keeps the data's alignment.
    static constexpr std::size_t kHeader = 64;
    // Kept memory beyond this is given back at once.
    static constexpr std::size_t kMostKept = std::size_t(64) << 20;

    void* take(std::size_t bytes) const {
        {
            std::lock_guard lock(mutex_);
            auto found = kept_.find(bytes);
            if (found != kept_.end() && !found->second.empty()) {
                void* data = found->second.back();
                found->second.pop_back();
                keptBytes_ -= bytes;
                return data;
            }
        }
        auto* block = static_cast<unsigned char*>(c10::alloc_cpu(bytes + kHeader));
        *reinterpret_cast<std::size_t*>(block) = bytes;
        return block + kHeader;
    }

    static void release(void* data) {
        if (!data)
            return;
        ReusedMemory& memory = shared();
        auto* block = static_cast<unsigned char*>(data) - kHeader;
        const std::size_t bytes = *reinterpret_cast<std::size_t*>(block);
        {
            std::lock_guard lock(memory.mutex_);
            if (memory.calls_ > 0 && memory.keptBytes_ + bytes <= kMostKept) {
                memory.kept_[bytes].push_back(data);
                memory.keptBytes_ += bytes;
                return;
            }
        }
        c10::free_cpu(block);
    }

    void enter() {
        std::lock_guard lock(mutex_);
        ++calls_;
    }
    void leave() {
        std::unordered_map<std::size_t, std::vector<void*>> given;
        {
            std::lock_guard lock(mutex_);
            if (--calls_ > 0)
                return;
            given.swap(kept_);
            keptBytes_ = 0;
        }
        for (auto& [bytes, blocks] : given)
            for (void* data : blocks)
                c10::free_cpu(static_cast<unsigned char*>(data) - kHeader);
    }

    mutable std::mutex mutex_;
    mutable std::unordered_map<std::size_t, std::vector<void*>> kept_;
    mutable std::size_t keptBytes_ = 0;
    int calls_ = 0;
};

// At most this many threads run one call's operators. The packed kernels' helper threads spin
// while they wait, so several processes each taking every core (a test suite run in parallel, a
// busy desktop) slow one another many times over; two threads take most of the gain on the small
// networks the models run, and keep that harm bounded.
constexpr int kMaximumCallThreads = 2;

// How many cores this process may run on (its CPU affinity, not the machine's), up to the most
// one call takes.
int availableCoreCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return 1;
    return std::clamp(CPU_COUNT(&set), 1, kMaximumCallThreads);
}

// The packed kernels' thread pool is the runtime's one, shared by every caller: it is sized to
// what the call asks, under a lock, since resizing it rebuilds its threads. Calls that ask for
// the same size (most do) leave it alone.
void sizeKernelPool(int threads) {
    static std::mutex guard;
    static int size = 0;
    std::lock_guard lock(guard);
    if (size == threads)
        return;
    // Sets the calling thread's operator threads too; the caller sets them again after.
    at::set_num_threads(threads);
    size = threads;
}

// The module's operators run on the calling thread alone, or on as many threads as the process
// has cores, for the call: the app's work already spreads over the worker pool, and more threads
// than cores only fight it (on a busy machine a small model ran a hundred times slower with the
// runtime's own count). The thread's own setting comes back afterwards, for whatever else runs
// there.
class CallThreads {
public:
    explicit CallThreads(int threads) : previous_(at::get_num_threads()) {
        sizeKernelPool(threads);
        omp_set_num_threads(threads);
    }
    ~CallThreads() { omp_set_num_threads(previous_); }
    CallThreads(const CallThreads&) = delete;
    CallThreads& operator=(const CallThreads&) = delete;

private:
    int previous_;
};

// The runtime's threads for the call, no more than the CPUs this process may run on: the runtime
// counts the machine's cores, and on a machine that gives the app two of sixteen its seven threads
// take turns on the two and each operator waits for the slowest. The setting comes back after.
class ThreadsWithinAffinity {
public:
    ThreadsWithinAffinity() : previous_(at::get_num_threads()) {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0 &&
            CPU_COUNT(&allowed) < previous_)
            omp_set_num_threads(CPU_COUNT(&allowed));
    }
    ~ThreadsWithinAffinity() { omp_set_num_threads(previous_); }
    ThreadsWithinAffinity(const ThreadsWithinAffinity&) = delete;
    ThreadsWithinAffinity& operator=(const ThreadsWithinAffinity&) = delete;

private:
    int previous_;
};

TensorResult resultOf(const c10::IValue& value, std::optional<std::string> name,
                      const std::vector<c10::IValue>& inputs, const RunOptions& options) {
    if (!value.isTensor())
        throw std::runtime_error("the module gave a " + value.tagKind() +
                                 " where a tensor belongs");
    at::Tensor tensor = value.toTensor();
    TensorResult result;
    result.name = std::move(name);
    result.elementType = c10::toString(tensor.scalar_type());
    if (!tensor.device().is_cpu())
        throw std::runtime_error("the module gave a tensor outside main memory");
    result.shape.assign(tensor.sizes().begin(), tensor.sizes().end());
    if (tensor.scalar_type() == at::kFloat) {
        // Contiguous so that the caller may read it flat; usually this is the tensor itself.
        if (options.contiguousOutputs)
            tensor = tensor.contiguous();
        // An output over an input's memory would dangle once the caller's buffer goes.
        for (const c10::IValue& input : inputs)
            if (tensor.is_alias_of(input.toTensor())) {
                tensor = tensor.clone();
                break;
            }
        result.strides.assign(tensor.strides().begin(), tensor.strides().end());
        result.data = tensor.numel() > 0 ? tensor.data_ptr<float>() : nullptr;
        result.owner = std::make_shared<at::Tensor>(std::move(tensor));
    }
    return result;
}

} // namespace

TorchProgram::TorchProgram(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TorchProgram::~TorchProgram() = default;

std::unique_ptr<TorchProgram> TorchProgram::load(const std::string& path) {
    try {
        ReusedMemory::shared();
        auto impl = std::make_unique<Impl>(Impl{torch::jit::_load_for_mobile(path)});
        return std::unique_ptr<TorchProgram>(new TorchProgram(std::move(impl)));
    } catch (const std::exception& error) {
        throw std::runtime_error(messageOf(error));
    }
}

namespace {

std::vector<c10::IValue> inputsOf(const std::vector<TensorArgument>& arguments) {
    std::vector<c10::IValue> inputs;
    inputs.reserve(arguments.size());
    for (const TensorArgument& argument : arguments)
        inputs.emplace_back(at::from_blob(argument.data, argument.shape, argument.strides,
                                          at::TensorOptions(at::kFloat)));
    return inputs;
}

// Runs `read` over the module's output under inference mode and the threads `options` ask for,
// with every failure as a std::runtime_error of the runtime's message.
template <typename Read>
auto call(torch::jit::mobile::Module& module, const std::vector<TensorArgument>& arguments,
          const RunOptions& options, Read read, const std::string& method = "forward") {
    try {
        ReusedMemory::Scope reuse;
        std::vector<c10::IValue> inputs = inputsOf(arguments);
        c10::InferenceMode guard(true);
        std::optional<CallThreads> threads;
        std::optional<ThreadsWithinAffinity> runtimeThreads;
        if (options.singleThreaded)
            threads.emplace(options.availableCores ? availableCoreCount() : 1);
        else
            runtimeThreads.emplace();
        const c10::IValue output =
            method == "forward" ? module.forward(inputs) : module.get_method(method)(inputs);
        return read(output, inputs);
    } catch (const std::runtime_error&) {
        throw;
    } catch (const std::exception& error) {
        throw std::runtime_error(messageOf(error));
    }
}

// Every tensor of a tuple, a list or a dictionary, or the one tensor.
std::vector<TensorResult> resultsOf(const c10::IValue& output,
                                    const std::vector<c10::IValue>& inputs,
                                    const RunOptions& options) {
    std::vector<TensorResult> results;
    if (output.isTuple()) {
        for (const c10::IValue& element : output.toTupleRef().elements())
            results.push_back(resultOf(element, std::nullopt, inputs, options));
    } else if (output.isList()) {
        for (const c10::IValue& element : output.toListRef())
            results.push_back(resultOf(element, std::nullopt, inputs, options));
    } else if (output.isGenericDict()) {
        for (const auto& entry : output.toGenericDict()) {
            if (!entry.key().isString())
                throw std::runtime_error("the module gave a dictionary with keys "
                                         "that are not names");
            results.push_back(resultOf(entry.value(), entry.key().toStringRef(), inputs, options));
        }
    } else {
        results.push_back(resultOf(output, std::nullopt, inputs, options));
    }
    return results;
}

} // namespace

std::vector<TensorResult> TorchProgram::runMethod(const std::string& method,
                                                  const std::vector<TensorArgument>& arguments,
                                                  const RunOptions& options) {
    return call(
        impl_->module, arguments, options,
        [&](const c10::IValue& output, const std::vector<c10::IValue>& inputs) {
            return resultsOf(output, inputs, options);
        },
        method);
}

std::vector<TensorResult> TorchProgram::run(const std::vector<TensorArgument>& arguments,
                                            const RunOptions& options) {
    return call(impl_->module, arguments, options,
                [&](const c10::IValue& output, const std::vector<c10::IValue>& inputs) {
                    return resultsOf(output, inputs, options);
                });
}

TensorResult TorchProgram::runForTensor(const std::vector<TensorArgument>& arguments,
                                        const RunOptions& options) {
    return call(impl_->module, arguments, options,
                [&](const c10::IValue& output, const std::vector<c10::IValue>& inputs) {
                    // The runtime's own error for anything but a tensor.
                    return resultOf(output.toTensor(), std::nullopt, inputs, options);
                });
}

} // namespace ml
