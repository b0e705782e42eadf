/*
 * Builds multi-arrays in two ways, from storage the array allocates itself and over a caller's
 * block with explicit strides, then compares linear and coordinate access with the raw memory
 * underneath. Ownership is followed through to the end: a deallocator passed at creation runs
 * once, either when the last shared reference goes or when creation is refused with an exception.
 */
#include "platform/coreml/ml_error.h"
#include "platform/coreml/ml_multi_array.h"

#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

namespace {

using ml::MLMultiArray;
using ml::MLMultiArrayDataType;

TEST(MLMultiArrayTest, AllocatedArrayIsZeroedWithRowMajorStrides) {
    auto array = MLMultiArray::make({1, 3, 4, 5}, MLMultiArrayDataType::float32);
    EXPECT_EQ(array->shape(), (std::vector<std::int64_t>{1, 3, 4, 5}));
    // Each stride is the product of the sizes to its right: 3 × 4 × 5 = 60, 4 × 5 = 20, 5, then 1.
    EXPECT_EQ(array->strides(), (std::vector<std::int64_t>{60, 20, 5, 1}));
    EXPECT_EQ(array->count(), 60);
    EXPECT_TRUE(array->isContiguous());
    for (std::int64_t i = 0; i < array->count(); ++i)
        ASSERT_EQ((*array)[i], 0.0f);
    array->set({0, 2, 3, 4}, 7.5f);
    // Coordinates {0, 2, 3, 4} land at 2 × 20 + 3 × 5 + 4 = 59, the last element.
    EXPECT_EQ(array->floatData()[59], 7.5f);
    EXPECT_EQ(array->at({0, 2, 3, 4}), 7.5f);
}

TEST(MLMultiArrayTest, ArrayOverMemoryReadsThroughItsStridesWithoutACopy) {
    // A 2 × 3 view, transposed, of a 3 × 2 row-major block.
    std::vector<float> block = {0, 1, 2, 3, 4, 5};
    // Strides {1, 2} put element (r, c) at offset r + 2c, so (1, 2) reads block[5] and (0, 1)
    // reads block[2].
    auto array = MLMultiArray::makeWithDataPointer(block.data(), {2, 3},
                                                   MLMultiArrayDataType::float32, {1, 2});
    EXPECT_EQ(array->dataPointer(), block.data());
    EXPECT_FALSE(array->isContiguous());
    EXPECT_EQ(array->at({1, 2}), 5.0f);
    EXPECT_EQ(array->at({0, 1}), 2.0f);
    // Linear order follows the shape, not the memory.
    std::vector<float> linear;
    for (std::int64_t i = 0; i < array->count(); ++i)
        linear.push_back((*array)[i]);
    EXPECT_EQ(linear, (std::vector<float>{0, 2, 4, 1, 3, 5}));
    // Element (0, 2) sits at offset 4, so a write to the block after creation must show through
    // the array.
    block[4] = 40;
    EXPECT_EQ(array->at({0, 2}), 40.0f);
}

TEST(MLMultiArrayTest, DeallocatorRunsOnceWithThePointerWhenTheLastReferenceGoes) {
    std::vector<float> block(8);
    // The deallocator captures both locals by reference, so they are declared before the array and
    // outlive it.
    int calls = 0;
    void* released = nullptr;
    auto array = MLMultiArray::makeWithDataPointer(
        block.data(), {2, 4}, MLMultiArrayDataType::float32,
        MLMultiArray::contiguousStrides(std::vector<std::int64_t>{2, 4}), [&](void* bytes) {
            ++calls;
            released = bytes;
        });
    auto copy = array;
    array.reset();
    EXPECT_EQ(calls, 0);
    copy.reset();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(released, block.data());
}

TEST(MLMultiArrayTest, RefusedShapesThrowAndStillReleaseTheMemory) {
    struct Case {
        const char* what;
        std::vector<std::int64_t> shape, strides;
    };
    // The two overflow cases differ: the fourth overflows when its sizes are multiplied, while the
    // last has only 4 elements but its furthest offset is INT64_MAX + 1.
    const Case cases[] = {
        {"a negative size", {2, -1}, {1, 1}},
        {"a stride per dimension", {2, 3}, {1}},
        {"a negative stride", {2, 3}, {3, -1}},
        {"a count past 64 bits", {INT64_MAX / 2, 4}, {4, 1}},
        {"an extent past 64 bits", {2, 2}, {INT64_MAX, 1}},
    };
    float element = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int releases = 0;
        try {
            (void)MLMultiArray::makeWithDataPointer(&element, c.shape,
                                                    MLMultiArrayDataType::float32, c.strides,
                                                    [&](void*) { ++releases; });
            ADD_FAILURE() << "accepted";
        } catch (const ml::MLModelError& error) {
            EXPECT_EQ(error.code(), ml::MLModelErrorCode::featureType);
            EXPECT_NE(std::string(error.what()).find("multi-array"), std::string::npos);
        }
        // Checked after the catch because the memory is handed over even when creation throws; the
        // counter restarts for each case.
        EXPECT_EQ(releases, 1);
    }
    EXPECT_THROW(
        (void)MLMultiArray::make({1 << 30, 1 << 30, 1 << 30}, MLMultiArrayDataType::float32),
        ml::MLModelError);
}

} // namespace
