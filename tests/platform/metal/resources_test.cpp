// Devices, buffers, textures, libraries, the texture loader and Core Image over textures.
#include "platform/coreimage/ci_context.h"
#include "platform/metal/ci_image_from_texture.h"
#include "platform/metal/failure_injection.h"
#include "platform/metal/mtk_texture_loader.h"
#include "platform/metal/mtl_command_queue.h"
#include "platform/metal/mtl_device.h"
#include "tests/support/temp_dir.h"

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <gtest/gtest.h>

namespace {

using namespace mtl;

// ASSERT_TRUE works only in functions returning void, so a missing device is recorded here as a
// failure and the null pointer still goes back to the caller.
std::shared_ptr<MTLDevice> device() {
    auto made = MTLCreateSystemDefaultDevice();
    EXPECT_TRUE(made);
    return made;
}

TEST(DeviceTest, TheSeamsTakeAwayTheDeviceTheQueueAndCommon3) {
    // Compares the pointers, so both calls must give the same object and not merely equal devices.
    EXPECT_EQ(MTLCreateSystemDefaultDevice(), MTLCreateSystemDefaultDevice());
    EXPECT_TRUE(device()->supportsFamily(MTLGPUFamily::Common3));
    EXPECT_TRUE(device()->newCommandQueue());
    {
        // The failure lasts until the end of its block. Each one has braces of its own, or the
        // missing device would also break the checks after it.
        mtl::testing::ScopedFailure noDevice(mtl::testing::kNoDevice);
        EXPECT_FALSE(MTLCreateSystemDefaultDevice());
    }
    {
        mtl::testing::ScopedFailure noQueue(mtl::testing::kNoCommandQueue);
        EXPECT_FALSE(device()->newCommandQueue());
    }
    {
        mtl::testing::ScopedFailure old(mtl::testing::kNoGPUFamilyCommon3);
        EXPECT_FALSE(device()->supportsFamily(MTLGPUFamily::Common3));
        // The injected failure takes away Common3 alone; the family below it is still reported.
        EXPECT_TRUE(device()->supportsFamily(MTLGPUFamily::Common2));
    }
    EXPECT_TRUE(MTLCreateSystemDefaultDevice());
}

TEST(BufferTest, NewBuffersAreZeroedAndRefuseImpossibleLengths) {
    auto buffer = device()->newBufferWithLength(4096, MTLResourceStorageModeShared);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->length(), 4096u);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer->contents());
    EXPECT_TRUE(std::all_of(bytes, bytes + 4096, [](std::uint8_t b) { return b == 0; }));
    EXPECT_FALSE(device()->newBufferWithLength(0, MTLResourceStorageModeShared));
    // The length is one byte past the device's own limit, so the check follows that limit whatever
    // its value.
    EXPECT_FALSE(device()->newBufferWithLength(device()->maxBufferLength() + 1,
                                               MTLResourceStorageModeShared));
    // Declared last because it holds until the end of the test, and the buffer at the top has to
    // be allocated normally. The 16 bytes asked for next are within every limit, so only the
    // injected failure can refuse them.
    mtl::testing::ScopedFailure noMemory(mtl::testing::kNoAllocation);
    EXPECT_FALSE(device()->newBufferWithLength(16, MTLResourceStorageModeShared));
}

TEST(BufferTest, NoCopyBufferSharesTheBytesAndCallsTheDeallocatorOnce) {
    std::vector<float> values(64, 1.5f);
    // The deallocator captures these by reference, so they are declared outside the block in which
    // the buffer and texture live.
    int calls = 0;
    void* released = nullptr;
    {
        // 64 floats of 4 bytes make the 256 bytes that the deallocator must be told about.
        auto buffer = device()->newBufferWithBytesNoCopy(values.data(), values.size() * 4,
                                                         MTLResourceStorageModeShared,
                                                         [&](void* pointer, std::size_t length) {
                                                             ++calls;
                                                             released = pointer;
                                                             EXPECT_EQ(length, 256u);
                                                         });
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->contents(), values.data());
        // Written through the buffer and read from the vector: a buffer that had copied the bytes
        // would leave 1.5 there.
        static_cast<float*>(buffer->contents())[3] = 7.0f;
        EXPECT_EQ(values[3], 7.0f);
        // A texture over it keeps the buffer alive after the caller lets go.
        auto texture = buffer->newTextureWithDescriptor(
            MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(MTLPixelFormat::R32Float, 8, 8,
                                                                     false),
            0, 32);
        ASSERT_TRUE(texture);
        // Drops the caller's only reference. The deallocator must not run yet, since the texture
        // still reads the same bytes.
        buffer.reset();
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(reinterpret_cast<float*>(texture->contents())[3], 7.0f);
    }
    // The texture went at the end of the block and took the last hold on the buffer with it, so
    // the deallocator has now run, once.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(released, values.data());
    EXPECT_FALSE(
        device()->newBufferWithBytesNoCopy(nullptr, 16, MTLResourceStorageModeShared, nullptr));
}

TEST(TextureTest, TexturesOverABufferMustFitInIt) {
    auto buffer = device()->newBufferWithLength(1024, MTLResourceStorageModeShared);
    ASSERT_TRUE(buffer);
    // A case fits when offset + (height - 1) × bytesPerRow + width × 4 is at most 1024. The last
    // row needs only its own texels, not a full stride, which is why 8 × 8 with 128-byte rows
    // passes although 8 × 128 would fill the buffer exactly.
    struct Case {
        std::size_t width, height, offset, bytesPerRow;
        bool made;
    } cases[] = {
        {16, 16, 0, 64, true},   // exactly the buffer
        {16, 16, 4, 64, false},  // one texel past the end
        {8, 8, 0, 128, true},    // rows with a gap: 7 × 128 + 32 = 928 bytes
        {8, 9, 0, 128, false},   // 8 × 128 + 32 = 1056 bytes
        {16, 1, 0, 60, false},   // rows shorter than the width
        {4, 4, 0, 18, false},    // rows not a whole number of texels
        {0, 4, 0, 16, false},    // no texels
        {4, 4, 2048, 16, false}, // offset past the end
    };
    for (const Case& c : cases) {
        auto descriptor = MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
            MTLPixelFormat::R32Float, c.width, c.height, false);
        // The conversion from shared_ptr to bool is explicit, so it is spelled out to compare with
        // the expected flag.
        EXPECT_EQ(bool(buffer->newTextureWithDescriptor(descriptor, c.offset, c.bytesPerRow)),
                  c.made)
            << c.width << " × " << c.height << " at " << c.offset << ", " << c.bytesPerRow;
    }
    // Starts 256 bytes in and ends at 256 + 7 × 64 + 32 = 736, well inside the 1024 bytes. The
    // rows are twice as long as their texels, so the stride reported below must be the one passed
    // in and not width × 4.
    auto texture =
        buffer->newTextureWithDescriptor(MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
                                             MTLPixelFormat::R32Float, 8, 8, false),
                                         256, 64);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->contents(), static_cast<std::uint8_t*>(buffer->contents()) + 256);
    EXPECT_EQ(texture->bufferBytesPerRow(), 64u);
    // The texture gives back the very buffer it was made from, not another object over the same
    // bytes.
    EXPECT_EQ(texture->buffer(), buffer);
}

TEST(TextureTest, DescriptorsPastTheLimitsMakeNoTexture) {
    using D = MTLTextureDescriptor;
    // 16384 is the widest texture accepted and the next check goes one past it. A height of 1
    // keeps the memory needed to 64 KiB, so size in bytes plays no part.
    EXPECT_TRUE(device()->newTextureWithDescriptor(
        D::texture2DDescriptorWithPixelFormat(MTLPixelFormat::BGRA8Unorm, 16384, 1, false)));
    EXPECT_FALSE(device()->newTextureWithDescriptor(
        D::texture2DDescriptorWithPixelFormat(MTLPixelFormat::BGRA8Unorm, 16385, 1, false)));
    // Size and format are accepted elsewhere in these tests; asking for mipmaps is what gets this
    // one refused.
    EXPECT_FALSE(device()->newTextureWithDescriptor(
        D::texture2DDescriptorWithPixelFormat(MTLPixelFormat::R32Float, 64, 64, true)));
    // The size is fine here, so the format alone is the reason for the refusal.
    EXPECT_FALSE(device()->newTextureWithDescriptor(
        D::texture2DDescriptorWithPixelFormat(MTLPixelFormat::Invalid, 4, 4, false)));
}

TEST(TextureTest, RegionsCopyInAndOutAndRefuseRegionsOutside) {
    auto texture =
        device()->newTextureWithDescriptor(MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
            MTLPixelFormat::R32Float, 4, 3, false));
    ASSERT_TRUE(texture);
    const float in[4] = {1, 2, 3, 4};
    // Writes 1 and 2 to columns 1 and 2 of row 2. The region is two texels wide, so the 3 and 4 in
    // the source are not copied although the source row is given as 16 bytes.
    texture->replaceRegion(MTLRegionMake2D(1, 2, 2, 1), 0, in, 16);
    float out[12] = {};
    texture->getBytes(out, 16, MTLRegionMake2D(0, 0, 4, 3), 0);
    // Row 2, column 1 of a texture 4 wide is index 2 × 4 + 1 = 9. Index 8, to the left of the
    // region, keeps the zero of a new texture.
    EXPECT_EQ(out[9], 1);
    EXPECT_EQ(out[10], 2);
    EXPECT_EQ(out[8], 0);
    // Columns 3 and 4 are asked for, and the last column is 3. Unlike a refused creation, which
    // gives null, a bad copy throws.
    EXPECT_THROW(texture->getBytes(out, 16, MTLRegionMake2D(3, 0, 2, 1), 0), MTLError);
    // The region is inside the texture, but two texels need 8 bytes and the row is given as 4.
    EXPECT_THROW(texture->getBytes(out, 4, MTLRegionMake2D(0, 0, 2, 1), 0), MTLError);
}

// A library file in a temporary folder.
std::filesystem::path writeFile(const vx::testing::TempDir& folder, const std::string& text) {
    // The name is the same on each call, so a later text replaces the earlier one in that folder.
    const auto path = folder / "kernels.metallib";
    // The stream is a temporary, closed and flushed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path) << text;
    return path;
}

TEST(LibraryTest, FunctionsNeedBothTheFilesNameAndARegisteredKernel) {
    // The 256 given here is what the pipeline must report below as its thread limit.
    registerComputeKernel(
        "library_test_kernel", [](const MTLKernelArguments&, const MTLRegion&) {}, 256);
    // Registered but not listed in the file, the opposite of library_test_missing, which is listed
    // but not registered. Neither half is enough to get a function.
    registerComputeKernel("library_test_unlisted",
                          [](const MTLKernelArguments&, const MTLRegion&) {});
    vx::testing::TempDir folder;
    auto library =
        device()->newLibraryWithURL(writeFile(folder, R"({"format": "compute-library", "version": 1,
                    "functions": ["library_test_kernel", "library_test_missing"]})"));
    ASSERT_TRUE(library);
    auto function = library->newFunctionWithName("library_test_kernel");
    ASSERT_TRUE(function);
    auto pipeline = device()->newComputePipelineStateWithFunction(function);
    EXPECT_EQ(pipeline->threadExecutionWidth(), 32u);
    EXPECT_EQ(pipeline->maxTotalThreadsPerThreadgroup(), 256u);
    EXPECT_FALSE(library->newFunctionWithName("library_test_missing"));
    EXPECT_FALSE(library->newFunctionWithName("library_test_unlisted"));
}

TEST(LibraryTest, MissingAndCorruptFilesFailWithTheirCode) {
    vx::testing::TempDir folder;
    // Caught by hand rather than with EXPECT_THROW, because the error's code has to be checked as
    // well as its type.
    try {
        device()->newLibraryWithURL(folder / "absent.metallib");
        ADD_FAILURE() << "a missing file loaded";
    } catch (const MTLError& error) {
        EXPECT_EQ(error.code(), MTLErrorCode::fileNotFound);
    }
    // The binary text is split after its hex escape, since the E that follows would otherwise be
    // read as another hex digit. Three of the JSON texts are a valid library with a single thing
    // wrong: the format, the version, or a function name that is a number.
    for (const std::string& text :
         {std::string("\x7f"
                      "ELF\x02\x01",
                      6),
          std::string("{\"format\": \"compute-library\"}"),
          std::string(R"({"format": "other", "version": 1, "functions": []})"),
          std::string(R"({"format": "compute-library", "version": 2, "functions": []})"),
          std::string(R"({"format": "compute-library", "version": 1, "functions": [3]})"),
          std::string(R"([1, 2])"), std::string()}) {
        try {
            device()->newLibraryWithURL(writeFile(folder, text));
            ADD_FAILURE() << "loaded: " << text;
        } catch (const MTLError& error) {
            EXPECT_EQ(error.code(), MTLErrorCode::invalidFile) << text;
        }
    }
}

std::optional<cg::CGImage> bitmap(std::size_t width, std::size_t height, cg::CGBitmapInfo info,
                                  std::size_t bitsPerPixel) {
    const std::size_t bytesPerPixel = bitsPerPixel / 8;
    std::vector<std::uint8_t> bytes(width * height * bytesPerPixel);
    // Consecutive bytes run 1, 8, 15, 22 and on, wrapping at 256. As 7 is odd, no value returns
    // within 256 bytes, so a swapped channel or shifted row shows up.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return cg::CGImage::create(width, height, 8, bitsPerPixel, width * bytesPerPixel,
                               cg::CGColorSpace::sRGB(), info, std::move(bytes));
}

TEST(TextureLoaderTest, BitmapsBecomeTexturesRowForRow) {
    mtk::MTKTextureLoader loader(device());
    const auto rgba = bitmap(5, 3, {cg::CGImageAlphaInfo::premultipliedLast}, 32);
    auto texture = loader.newTextureWithCGImage(
        *rgba, {.textureStorageMode = MTLStorageMode::Shared, .textureUsage = std::nullopt});
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->pixelFormat(), MTLPixelFormat::RGBA8Unorm);
    EXPECT_EQ(texture->storageMode(), MTLStorageMode::Shared);
    EXPECT_EQ(texture->width(), 5u);
    // Compared row by row, each side by its own stride, because the texture's rows may be longer
    // than the 5 × 4 = 20 bytes of texels.
    for (std::size_t y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(texture->contents() + y * texture->bytesPerRow(), rgba->row(y), 20),
                  0);

    // Alpha first in a little-endian 32-bit word lies last in memory, so the bytes run blue,
    // green, red, alpha.
    const auto bgra = bitmap(
        2, 2, {cg::CGImageAlphaInfo::premultipliedFirst, cg::CGImageByteOrderInfo::order32Little},
        32);
    EXPECT_EQ(loader.newTextureWithCGImage(*bgra, {})->pixelFormat(), MTLPixelFormat::BGRA8Unorm);

    const auto rgb = bitmap(2, 1, {cg::CGImageAlphaInfo::none}, 24);
    auto opaque = loader.newTextureWithCGImage(*rgb, {});
    // An ASSERT, because the reads below count on four bytes to a texel.
    ASSERT_EQ(opaque->pixelFormat(), MTLPixelFormat::RGBA8Unorm);
    // Skips the first texel. The second comes from source bytes 3 to 5, so three-byte pixels have
    // to be spread out to four, with the added alpha opaque.
    const std::uint8_t* texel = opaque->contents() + 4;
    EXPECT_EQ(texel[0], rgb->row(0)[3]);
    EXPECT_EQ(texel[2], rgb->row(0)[5]);
    EXPECT_EQ(texel[3], 255);
}

TEST(TextureLoaderTest, CompletionDeliversTheTextureOrTheError) {
    mtk::MTKTextureLoader loader(device());
    // The second width is one past the limit, so the same call has to fail there. Both values are
    // written as size_t so that the list has one element type.
    for (std::size_t width : {std::size_t(4), std::size_t(16385)}) {
        std::promise<std::pair<std::shared_ptr<MTLTexture>, std::exception_ptr>> done;
        loader.newTextureWithCGImage(
            *bitmap(width, 1, {}, 32), {},
            [&](std::shared_ptr<MTLTexture> texture, std::exception_ptr e) {
                done.set_value({std::move(texture), e});
            });
        // Waits for the handler, which writes to the local promise, so the promise outlives that
        // write whether the handler runs within the call or later.
        auto [texture, error] = done.get_future().get();
        // Exactly one of the two is set: a texture for width 4, an error for 16385.
        EXPECT_EQ(bool(texture), width == 4);
        EXPECT_EQ(bool(error), width != 4);
        if (error)
            EXPECT_THROW(std::rethrow_exception(error), MTLError);
    }
}

TEST(CIImageFromTextureTest, TextureRowZeroIsTheImagesBottomRow) {
    auto texture =
        device()->newTextureWithDescriptor(MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
            MTLPixelFormat::R32Float, 2, 2, false));
    const float values[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    // Rows of two floats are 8 bytes: row 0 gets 0.25 and 0.5, row 1 gets 0.75 and 1.0.
    texture->replaceRegion(MTLRegionMake2D(0, 0, 2, 2), 0, values, 8);
    auto image = ciImageFromTexture(texture);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->extent(), cg::CGRect(0, 0, 2, 2));
    // 2 × 2 pixels of four floats each; a rendered row is 2 × 16 = 32 bytes.
    float rendered[16] = {};
    ASSERT_TRUE(ci::CIContext().render(*image, rendered, 32, {0, 0, 2, 2}, ci::CIFormat::RGBAf,
                                       std::nullopt));
    // The render's top row is the image's top row: texture row 1.
    EXPECT_FLOAT_EQ(rendered[0], 0.75f);
    // Index 8 starts the second rendered row, the image's bottom one, which is texture row 0.
    EXPECT_FLOAT_EQ(rendered[8], 0.25f);
    // The single channel is rendered as red only: green stays 0 and alpha is 1.
    EXPECT_FLOAT_EQ(rendered[1], 0.0f);
    EXPECT_FLOAT_EQ(rendered[3], 1.0f);
}

} // namespace
