// Core ML's multi-array: a strided block of float32 numbers that model inputs are made of and
// model outputs arrive in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace ml {

/// The element types a multi-array can hold. Only float32 is used by the models here.
enum class MLMultiArrayDataType {
    float32,
};

/// A multi-dimensional array of float32 values with a shape and strides (in elements).
///
/// Either allocated (zeroed, row-major strides) or laid over memory the caller owns, without a
/// copy: the memory must then stay valid until the deallocator runs, which happens exactly once,
/// when the last reference to the array goes away. Model outputs are arrays of the second kind
/// whose deallocator releases the runtime's tensor.
///
///     std::vector<float> planes(3 * 1024 * 1024);
///     auto input = ml::MLMultiArray::makeWithDataPointer(
///         planes.data(), {1, 3, 1024, 1024}, ml::MLMultiArrayDataType::float32,
///         ml::MLMultiArray::contiguousStrides({1, 3, 1024, 1024}));     // no copy, no hook
///     float first = (*input)[0];
///
/// Shapes and strides are checked when the array is made: a negative size or stride, a stride
/// list of another length, or an element count or extent that does not fit in 64 bits throws
/// `MLModelError` (featureType) and the memory is not touched.
///
/// THREAD-SAFETY: the shape and strides never change; readers on several threads are fine;
/// writers must not overlap readers of the same elements.
class MLMultiArray {
public:
    using Deallocator = std::function<void(void* bytes)>;

    /// A zeroed array of `shape` with row-major strides.
    static std::shared_ptr<MLMultiArray> make(std::vector<std::int64_t> shape,
                                              MLMultiArrayDataType dataType);
    /// An array over `dataPointer` without copying. `deallocator`, when given, runs once with
    /// `dataPointer` when the array goes away.
    static std::shared_ptr<MLMultiArray> makeWithDataPointer(void* dataPointer,
                                                             std::vector<std::int64_t> shape,
                                                             MLMultiArrayDataType dataType,
                                                             std::vector<std::int64_t> strides,
                                                             Deallocator deallocator = {});
    /// Row-major strides of `shape` (the last dimension has stride 1).
    static std::vector<std::int64_t> contiguousStrides(std::span<const std::int64_t> shape);

    ~MLMultiArray();
    MLMultiArray(const MLMultiArray&) = delete;
    MLMultiArray& operator=(const MLMultiArray&) = delete;

    /// The sizes of the dimensions.
    const std::vector<std::int64_t>& shape() const { return shape_; }
    /// The distance in elements between neighbours along each dimension.
    const std::vector<std::int64_t>& strides() const { return strides_; }
    /// The element type.
    MLMultiArrayDataType dataType() const { return dataType_; }
    /// The number of elements (the product of the shape).
    std::int64_t count() const { return count_; }
    /// The first element.
    void* dataPointer() const { return data_; }
    /// The first element as float32.
    float* floatData() const { return static_cast<float*>(data_); }
    /// True when the strides are the row-major ones of the shape.
    bool isContiguous() const;

    /// The element at `index` (one coordinate per dimension, each within its size).
    float at(std::span<const std::int64_t> index) const { return floatData()[offset(index)]; }
    float at(std::initializer_list<std::int64_t> index) const {
        return at(std::span<const std::int64_t>(index.begin(), index.size()));
    }
    /// Sets the element at `index`.
    void set(std::span<const std::int64_t> index, float value) {
        floatData()[offset(index)] = value;
    }
    void set(std::initializer_list<std::int64_t> index, float value) {
        set(std::span<const std::int64_t>(index.begin(), index.size()), value);
    }
    /// The element at `linearIndex` in row-major order of the shape (whatever the strides).
    float operator[](std::int64_t linearIndex) const;

private:
    MLMultiArray() = default;
    std::int64_t offset(std::span<const std::int64_t> index) const;

    void* data_ = nullptr;
    std::vector<std::int64_t> shape_;
    std::vector<std::int64_t> strides_;
    std::int64_t count_ = 0;
    MLMultiArrayDataType dataType_ = MLMultiArrayDataType::float32;
    Deallocator deallocator_;
    std::unique_ptr<float[]> owned_;
};

} // namespace ml
