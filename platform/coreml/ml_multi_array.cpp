/*
 * Makes strided float32 arrays, either in zeroed memory of their own or over a block the caller
 * hands in, and turns indices into element offsets. Both factories check the shape before they
 * create the array, so the readers use the stored shape and strides without checking them again.
 * What differs is the ending: the array frees its own block itself, while a caller's block is
 * given back through the deallocator.
 */
#include "platform/coreml/ml_multi_array.h"

#include "platform/coreml/ml_error.h"
#include "platform/coreml/ml_model_description.h"

#include <cassert>
#include <cstring>

namespace ml {

namespace {

[[noreturn]] void refuseShape(const std::string& why) {
    throw MLModelError(MLModelErrorCode::featureType, "Cannot make a multi-array: " + why);
}

// The element count of `shape`, refusing negative sizes and counts past 64 bits.
std::int64_t checkedCount(const std::vector<std::int64_t>& shape) {
    // Starting from 1 gives an empty shape one element, as for a scalar.
    std::int64_t count = 1;
    for (std::int64_t size : shape) {
        if (size < 0)
            refuseShape("the shape " + shapeText(shape) + " has a negative size");
        // Dividing tests for overflow without causing it. A zero size is skipped, since it cannot
        // be a divisor.
        if (size != 0 && count > INT64_MAX / size)
            refuseShape("the shape " + shapeText(shape) + " has too many elements");
        count *= size;
    }
    return count;
}

} // namespace

std::vector<std::int64_t> MLMultiArray::contiguousStrides(std::span<const std::int64_t> shape) {
    std::vector<std::int64_t> strides(shape.size(), 1);
    std::int64_t stride = 1;
    // Each stride is the product of the sizes after it: {1, 3, 4, 5} gives {60, 20, 5, 1}. A zero
    // size leaves the running product as it is, so {2, 0, 3} gives {3, 3, 1}.
    for (std::size_t i = shape.size(); i-- > 0;) {
        strides[i] = stride;
        if (shape[i] > 0 && stride <= INT64_MAX / shape[i])
            stride *= shape[i];
    }
    return strides;
}

std::shared_ptr<MLMultiArray> MLMultiArray::make(std::vector<std::int64_t> shape,
                                                 MLMultiArrayDataType dataType) {
    const std::int64_t count = checkedCount(shape);
    if (std::uint64_t(count) > SIZE_MAX / sizeof(float))
        refuseShape("the shape " + shapeText(shape) + " does not fit in memory");
    std::shared_ptr<MLMultiArray> array(new MLMultiArray());
    // The array form of make_unique zeroes the floats. An array without elements still gets one.
    array->owned_ = std::make_unique<float[]>(std::size_t(count > 0 ? count : 1));
    array->data_ = array->owned_.get();
    // The strides must be computed before the next line moves the shape away.
    array->strides_ = contiguousStrides(shape);
    array->shape_ = std::move(shape);
    array->count_ = count;
    array->dataType_ = dataType;
    return array;
}

std::shared_ptr<MLMultiArray> MLMultiArray::makeWithDataPointer(void* dataPointer,
                                                                std::vector<std::int64_t> shape,
                                                                MLMultiArrayDataType dataType,
                                                                std::vector<std::int64_t> strides,
                                                                Deallocator deallocator) {
    // The hook owns the memory from here on, also when the shape is refused.
    struct Release {
        void* data;
        Deallocator& hook;
        bool armed = true;
        ~Release() {
            // Runs when a check below throws, or when creating the array fails.
            if (armed && hook)
                hook(data);
        }
    } release{dataPointer, deallocator};
    const std::int64_t count = checkedCount(shape);
    if (strides.size() != shape.size())
        refuseShape("the strides " + shapeText(strides) + " do not fit the shape " +
                    shapeText(shape));
    // The furthest element must be addressable, without overflow.
    std::int64_t extent = 0;
    // Sums the offset of the last element: shape {2, 3} with strides {4, 1} reaches 1*4 + 2*1 = 6.
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (strides[i] < 0)
            refuseShape("the strides " + shapeText(strides) + " have a negative stride");
        if (shape[i] == 0)
            continue;
        // A zero stride is accepted, repeating the same elements along that dimension, but must
        // not become the divisor.
        if (strides[i] != 0 && shape[i] - 1 > (INT64_MAX - extent) / strides[i])
            refuseShape("the strides " + shapeText(strides) + " reach past 64 bits");
        extent += (shape[i] - 1) * strides[i];
    }
    // A null pointer is accepted when there are no elements to read.
    if (count > 0 && dataPointer == nullptr)
        refuseShape("no memory was given for " + shapeText(shape));
    std::shared_ptr<MLMultiArray> array(new MLMultiArray());
    array->data_ = dataPointer;
    array->shape_ = std::move(shape);
    array->strides_ = std::move(strides);
    array->count_ = count;
    array->dataType_ = dataType;
    array->deallocator_ = std::move(deallocator);
    // The array's destructor now runs the hook, so the guard must not run it a second time.
    release.armed = false;
    return array;
}

MLMultiArray::~MLMultiArray() {
    // Empty for arrays from `make`, whose memory `owned_` frees.
    if (deallocator_)
        deallocator_(data_);
}

bool MLMultiArray::isContiguous() const {
    const auto expected = contiguousStrides(shape_);
    // The stride of a dimension of size 1 is never stepped along, so any value passes: shape {1,
    // 3} with strides {99, 1} is contiguous.
    for (std::size_t i = 0; i < shape_.size(); ++i)
        if (shape_[i] > 1 && strides_[i] != expected[i])
            return false;
    return true;
}

std::int64_t MLMultiArray::offset(std::span<const std::int64_t> index) const {
    assert(index.size() == shape_.size() &&
           "a multi-array index needs one coordinate per dimension");
    std::int64_t result = 0;
    for (std::size_t i = 0; i < index.size(); ++i) {
        assert(index[i] >= 0 && index[i] < shape_[i] && "a multi-array index is out of range");
        result += index[i] * strides_[i];
    }
    return result;
}

float MLMultiArray::operator[](std::int64_t linearIndex) const {
    assert(linearIndex >= 0 && linearIndex < count_ && "a multi-array index is out of range");
    std::int64_t offset = 0;
    // Peels coordinates off from the last dimension. With shape {2, 3} and strides {4, 1}, index 5
    // gives 5 % 3 = 2, then 5 / 3 = 1, so the offset is 2*1 + 1*4 = 6. An index within the count
    // implies that no size is zero, which the division needs.
    for (std::size_t i = shape_.size(); i-- > 0;) {
        offset += (linearIndex % shape_[i]) * strides_[i];
        linearIndex /= shape_[i];
    }
    return floatData()[offset];
}

} // namespace ml
