// The segmenter with tiny models of known outputs: the load order and what stays after a failure,
// "Not loaded", masks in the decoder's order turned upright and cleaned, the tap's scaling, the
// factory's failures through the device seams, bad model resources, a failed re-prepare, and
// overlapping calls run one at a time.
#include "pipeline/segmentation/core_ml_segment_anything.h"
#include "pipeline/segmentation/segment_anything_class.h"
#include "platform/concurrency/task_handle.h"
#include "platform/concurrency/worker_pool.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreml/ml_error.h"
#include "platform/coreml/ml_model.h"
#include "platform/metal/failure_injection.h"
#include "services/general_error.h"
#include "tests/pipeline/segmentation/segmentation_fixtures.h"
#include "tests/platform/coreimage/image_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tools/compiled_model/compiled_model_writer.h"

#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace vx;
using namespace vx::testing;
using ::testing::HasSubstr;
using Stage = ml::ScopedComputeUnitsFailure::Stage;

// The encoder's embeddings are the input's mean everywhere.
const char* kEncoder = R"JIT(
def forward(self, input: Tensor) -> Tensor:
    return torch.zeros([1, 256, 64, 64]) + torch.mean(input)
)JIT";

// The sparse embeddings are the points with their labels.
const char* kPromptEncoder = R"JIT(
def forward(self, points: Tensor, labels: Tensor) -> Tuple[Tensor, Tensor]:
    return torch.cat([points, labels.unsqueeze(2)], 2), torch.zeros([1, 1, 4, 4])
)JIT";

// Four masks at 256 × 256 (±20): a disc of radius 8 around the first point, then the bands of
// rows 64 to 127, 128 to 191 and 192 to 255 (rows counted from the top of the frame).
std::string decoderSource(int scores) {
    std::string list;
    // Score i is 0.1 x (i + 1), so three scores become 0.1, 0.2 and 0.3. Rising, distinct values
    // let a test tell which score went with which mask.
    for (int i = 0; i < scores; ++i)
        list += (i ? ", " : "") + std::to_string(0.1 * (i + 1));
    // Points arrive in the 1024 x 1024 input's coordinates, and dividing by 4 brings them to the
    // 256 x 256 grid: x = 512 becomes column 128. The added 0.5 measures from cell centres, and 64
    // is the squared radius. The last step maps 0 and 1 to -20 and +20. The number of masks stays
    // four whatever the number of scores.
    return R"JIT(
def forward(self, imageEmbeddings: Tensor, imagePointEmbeddings: Tensor, sparsePromptEmbeddings: Tensor, densePromptEmbeddings: Tensor) -> Tuple[Tensor, Tensor]:
    x = float(sparsePromptEmbeddings[0, 0, 0]) / 4.0
    y = float(sparsePromptEmbeddings[0, 0, 1]) / 4.0
    columns = torch.arange(256).float().view(1, 256) + 0.5
    rows = torch.arange(256).float().view(256, 1) + 0.5
    masks = [((columns - x) * (columns - x) + (rows - y) * (rows - y) <= 64.0).float()]
    for k in range(1, 4):
        masks.append(((rows >= 64.0 * k) & (rows < 64.0 * k + 64.0)).float().expand(256, 256))
    return torch.stack(masks, 0).unsqueeze(0) * 40.0 - 20.0, torch.tensor([[)JIT" +
           list + R"JIT(]])
)JIT";
}

// The arguments are pasted into the JSON as they are, so they must already be valid fragments:
// comma-separated objects for inputs and outputs, and quoted names for the units.
std::string description(const std::string& inputs, const std::string& outputs,
                        const std::string& units) {
    return R"({"inputs": [)" + inputs + R"(], "outputs": [)" + outputs + R"(], "computeUnits": [)" +
           units + "]}";
}

std::string array(const char* name, const char* shape) {
    return std::string(R"({"name": ")") + name + R"(", "type": "multiArray", "shape": )" + shape +
           "}";
}

// A bundle with the compute library, the three tiny models and the constant tensor. The image
// encoder accepts only CPU and GPU, the others only all units: a load with any other setting
// fails.
class SegmenterBundle {
public:
    // Both parameters serve the tests of mismatched models. The score count changes the module and
    // its description together, while the masks' shape changes the description only, so it can be
    // made to disagree with what the module returns.
    explicit SegmenterBundle(int scores = 4, const char* masksShape = "[1, 4, 256, 256]") {
        copyComputeLibrary(folder.path());
        tools::writeCompiledModel(folder / "ImageEncoder.mlmodelc", "Encoder", kEncoder,
                                  description(array("input", "[1, 3, 1024, 1024]"),
                                              array("output", "[1, 256, 64, 64]"),
                                              R"("cpuAndGPU")"));
        tools::writeCompiledModel(
            folder / "PromptEncoder.mlmodelc", "Prompt", kPromptEncoder,
            description(array("points", "[1, -1, 2]") + ", " + array("labels", "[1, -1]"),
                        array("sparseEmbeddings", "[1, -1, 3]") + ", " +
                            array("denseEmbeddings", "[1, 1, 4, 4]"),
                        R"("all")"));
        const std::string scoresShape = "[1, " + std::to_string(scores) + "]";
        tools::writeCompiledModel(
            folder / "MaskDecoder.mlmodelc", "Decoder", decoderSource(scores),
            description(array("imageEmbeddings", "[1, 256, 64, 64]") + ", " +
                            array("imagePointEmbeddings", "[1, 256, 64, 64]") + ", " +
                            array("sparsePromptEmbeddings", "[1, -1, 3]") + ", " +
                            array("densePromptEmbeddings", "[1, 1, 4, 4]"),
                        array("masks", masksShape) + ", " +
                            array("iou_predictions", scoresShape.c_str()),
                        R"("all")"));
        // The tensor has the shape 1 x 256 x 64 x 64 that the decoder takes for the point
        // embeddings: 1,048,576 values of 4 bytes each, or 4,194,304 bytes. The loading tests rely
        // on one byte less being refused.
        writeTensorFile(folder / "image_embeddings.bin", 4194304);
    }

    // Must stay above the bundle, whose initialiser reads this path: members are built in the
    // order they are declared, and destroyed in reverse. The constructor's body fills the folder
    // after both exist.
    TempDir folder;
    foundation::Bundle bundle{folder.path()};
};

// Red holds the column and green the row, so the pixels differ from place to place. Both wrap at
// 256, so a wider photo repeats its pattern.
ci::CIImage photo(std::size_t width, std::size_t height) {
    return ci::CIImage(makeBitmap(width, height, [](std::size_t x, std::size_t row) {
        return Pixel8{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(row), 90, 255};
    }));
}

// The alpha of a mask at (x, row from the top).
std::uint8_t alphaAt(const cg::CGImage& mask, std::size_t x, std::size_t row) {
    return pixelAt(mask, x, row)[3];
}

// The origin is checked first because the callers index the bitmap with photo coordinates, which
// agree only when the mask starts at (0, 0).
cg::CGImage render(const ci::CIImage& mask) {
    EXPECT_EQ(mask.extent().origin, (cg::CGPoint{0, 0}));
    return *ci::CIContext().createCGImage(mask, mask.extent());
}

TEST(SegmentAnythingTest, MasksComeInTheDecodersOrderUprightAndClean) {
    SegmenterBundle resources;
    auto segmenter = SegmentAnythingFactory(resources.bundle).makeSegmentAnything();
    // Preparing loads the models and encodes the photo. A tap needs both done before it.
    concurrency::syncWait(segmenter->prepare(photo(256, 256)));
    const auto masks = concurrency::syncWait(segmenter->segment({0, 0}));
    ASSERT_EQ(masks.size(), 4u);
    for (const auto& mask : masks)
        EXPECT_EQ(mask.extent(), cg::CGRect(0, 0, 256, 256));
    // The tap at (0, 0) is the top-left corner.
    const cg::CGImage disc = render(masks[0]);
    // The disc has radius 8, so it fills just the corner it is centred on. A mask left upside down
    // would light (1, 254) instead, and a mirrored one (254, 1).
    EXPECT_EQ(alphaAt(disc, 1, 1), 255);
    EXPECT_EQ(alphaAt(disc, 1, 254), 0);
    EXPECT_EQ(alphaAt(disc, 254, 1), 0);
    // Band k holds rows 64 k to 64 k + 63 from the top.
    for (std::size_t k = 1; k < 4; ++k) {
        const cg::CGImage band = render(masks[k]);
        // The rows are the middles of the four 64-row bands, clear of their edges. Row 96 gives 96
        // / 64 = 1, so it is opaque in mask 1 alone. Row 32 gives 0 and must be clear in all three
        // masks.
        for (std::size_t row :
             {std::size_t(32), std::size_t(96), std::size_t(160), std::size_t(224)}) {
            EXPECT_EQ(alphaAt(band, 128, row), row / 64 == k ? 255 : 0)
                << "mask " << k << " row " << row;
            EXPECT_EQ(pixelAt(band, 128, row)[0], pixelAt(band, 128, row)[1]) << "not grey";
        }
    }
}

TEST(SegmentAnythingTest, ASecondPhotoScalesTheTapBySizesOfItsOwn) {
    SegmenterBundle resources;
    auto segmenter = SegmentAnythingFactory(resources.bundle).makeSegmentAnything();
    concurrency::syncWait(segmenter->prepare(photo(256, 256)));
    concurrency::syncWait(segmenter->prepare(photo(512, 256)));
    // The tap is the centre of the second photo: x = 256 of 512 is column 128 of 256, and scaled
    // back it is pixel 256 again. With the first photo's width of 256 it would land on the right
    // edge, and the disc would miss the checked pixel.
    const auto masks = concurrency::syncWait(segmenter->segment({256, 128}));
    ASSERT_EQ(masks.size(), 4u);
    EXPECT_EQ(masks[0].extent(), cg::CGRect(0, 0, 512, 256));
    const cg::CGImage disc = render(masks[0]);
    EXPECT_EQ(alphaAt(disc, 256, 128), 255);
    // The radius of 8 columns becomes 16 pixels at a width of 512, so a point 40 pixels away is
    // well outside the disc.
    EXPECT_EQ(alphaAt(disc, 256, 128 + 40), 0);
    EXPECT_EQ(alphaAt(disc, 256 + 40, 128), 0);
}

TEST(SegmentAnythingTest, FewerScoresThanMasksGiveAsManyPairsAsScores) {
    SegmenterBundle resources(3);
    // Works on the model set directly, without the segmenter around it, so the test itself keeps
    // the order: load, then encode, then decode.
    SegmentAnythingClass models(mtl::MTLCreateSystemDefaultDevice(), resources.bundle);
    models.loadModels();
    models.encode(makeColourTexture(64, 64, {1, 2, 3, 255}));
    const auto decoded = models.decodeMasks({{10, 10, 1}});
    // The decoder still returns four masks. The fourth has no score to pair with and is dropped.
    ASSERT_EQ(decoded.size(), 3u);
    // The third score is 0.1 x 3, so the pairs keep the decoder's order.
    EXPECT_FLOAT_EQ(decoded[2].second, 0.3f);
    // The mask has the width of the encoded 64 x 64 texture and not the decoder's 256.
    EXPECT_EQ(decoded[0].first->width(), 64u);
}

TEST(SegmentAnythingTest, SegmentBeforeAnyPrepareIsNotLoaded) {
    SegmenterBundle resources;
    auto segmenter = SegmentAnythingFactory(resources.bundle).makeSegmentAnything();
    EXPECT_EQ(generalErrorOf([&] {
                  concurrency::syncWait(segmenter->segment({1, 1}));
              }),
              "Not loaded");
    // The model set gives the same error by itself when it is asked to encode before its models
    // are loaded.
    SegmentAnythingClass models(mtl::MTLCreateSystemDefaultDevice(), resources.bundle);
    EXPECT_EQ(generalErrorOf([&] {
                  models.encode(makeColourTexture(4, 4, {0, 0, 0, 255}));
              }),
              "Not loaded");
}

TEST(SegmentAnythingTest, LoadingStopsAtTheFailingStepAndKeepsWhatCameBefore) {
    // The four flags tell what must remain after the failure. They follow the load order, so a
    // true flag never comes after a false one: compute library, image encoder, point embeddings,
    // prompt encoder, mask decoder.
    struct Case {
        const char* name;
        std::function<std::function<void()>(SegmenterBundle&)> breakStep; // gives an undo
        bool encoder, embeddings, prompt, decoder;
    } cases[] = {
        {"no compute library",
         [](SegmenterBundle& r) {
             std::filesystem::remove(r.folder / "image_processor_ios.metallib");
             // Nothing to undo: each case gets a bundle of its own, so the removed file is missed
             // by no other.
             return std::function<void()>([] {});
         },
         false, false, false, false},
        {"the image encoder fails to load",
         [](SegmenterBundle&) {
             // The failure must stay in force after this function returns, until the load has run,
             // so the undo function owns it. It is held by a shared pointer because std::function
             // needs a callable that can be copied, and the lambda is mutable because reset
             // changes the captured pointer.
             auto failure = std::make_shared<ml::ScopedComputeUnitsFailure>(
                 Stage::load, ml::MLComputeUnits::cpuAndGPU, "ImageEncoder");
             return std::function<void()>([failure]() mutable { failure.reset(); });
         },
         false, false, false, false},
        {"the tensor file is one byte short",
         [](SegmenterBundle& r) {
             // One byte below the 4,194,304 that the embeddings need. The image encoder comes
             // earlier in the order and is kept.
             writeTensorFile(r.folder / "image_embeddings.bin", 4194303);
             return std::function<void()>([] {});
         },
         true, false, false, false},
        {"the prompt encoder fails to load",
         [](SegmenterBundle&) {
             // Fails only the model named here. The mask decoder asks for the same units, so the
             // units alone would not tell the two apart.
             auto failure = std::make_shared<ml::ScopedComputeUnitsFailure>(
                 Stage::load, ml::MLComputeUnits::all, "PromptEncoder");
             return std::function<void()>([failure]() mutable { failure.reset(); });
         },
         true, true, false, false},
        {"the mask decoder fails to load",
         [](SegmenterBundle&) {
             auto failure = std::make_shared<ml::ScopedComputeUnitsFailure>(
                 Stage::load, ml::MLComputeUnits::all, "MaskDecoder");
             return std::function<void()>([failure]() mutable { failure.reset(); });
         },
         true, true, true, false},
    };
    for (const Case& c : cases) {
        SegmenterBundle resources;
        // Built before the step is broken, so that the failure can come only from loadModels.
        SegmentAnythingClass models(mtl::MTLCreateSystemDefaultDevice(), resources.bundle);
        auto undo = c.breakStep(resources);
        EXPECT_ANY_THROW(models.loadModels()) << c.name;
        // The injected failure ends before the flags are read, so they report what the model set
        // holds and not the effect of a failure still in force.
        undo();
        EXPECT_EQ(models.hasImageEncoder(), c.encoder) << c.name;
        EXPECT_EQ(bool(models.imagePointEmbeddings()), c.embeddings) << c.name;
        EXPECT_EQ(models.hasPromptEncoder(), c.prompt) << c.name;
        EXPECT_EQ(models.hasMaskDecoder(), c.decoder) << c.name;
    }
}

TEST(SegmentAnythingTest, AFailedPrepareOfANewSegmenterLeavesNothingToSegmentWith) {
    SegmenterBundle resources;
    auto segmenter = SegmentAnythingFactory(resources.bundle).makeSegmentAnything();
    {
        // The inner scope ends the failure before the tap below. The "Not loaded" there therefore
        // comes from the state that the failed prepare left behind.
        ml::ScopedComputeUnitsFailure failure(Stage::load, ml::MLComputeUnits::cpuAndGPU,
                                              "ImageEncoder");
        EXPECT_THROW(concurrency::syncWait(segmenter->prepare(photo(64, 64))), ml::MLModelError);
    }
    EXPECT_EQ(generalErrorOf([&] {
                  concurrency::syncWait(segmenter->segment({1, 1}));
              }),
              "Not loaded");
}

TEST(SegmentAnythingTest, AFailedRePrepareDropsTheEarlierPhotosEmbeddings) {
    // Steps of the re-prepare that can fail after the first photo was encoded.
    struct Case {
        // Each case breaks one thing. The first keeps the tensor file at its full size so that
        // only the encoder can fail, and the second leaves the encoder alone and cuts the file to
        // 100 bytes.
        const char* name;
        bool encoderFails;
        std::size_t tensorBytes;
    } cases[] = {
        {"the image encoder fails to load", true, 4194304},
        {"the tensor file turns short", false, 100},
    };
    for (const Case& c : cases) {
        SegmenterBundle resources;
        auto segmenter = SegmentAnythingFactory(resources.bundle).makeSegmentAnything();
        concurrency::syncWait(segmenter->prepare(photo(256, 256)));
        // Shows that the first photo was ready for taps, so the later refusal is the work of the
        // failed second prepare.
        EXPECT_EQ(concurrency::syncWait(segmenter->segment({10, 10})).size(), 4u);
        // Takes effect because a prepare reads the models and the tensor from the folder again,
        // even when an earlier one has already loaded them.
        writeTensorFile(resources.folder / "image_embeddings.bin", c.tensorBytes);
        {
            // The optional lets the failure be set up in one case only and still last to the end
            // of the block, past the prepare. Declared inside the if, it would be gone before the
            // prepare ran.
            std::optional<ml::ScopedComputeUnitsFailure> failure;
            if (c.encoderFails)
                failure.emplace(Stage::load, ml::MLComputeUnits::cpuAndGPU, "ImageEncoder");
            EXPECT_ANY_THROW(concurrency::syncWait(segmenter->prepare(photo(128, 64)))) << c.name;
        }
        // The old embeddings must not survive: a tap on the new photo would otherwise get masks
        // that belong to the earlier one.
        EXPECT_EQ(generalErrorOf([&] {
                      concurrency::syncWait(segmenter->segment({10, 10}));
                  }),
                  "Not loaded")
            << c.name << ": answered for the earlier photo";
    }
}

TEST(SegmentAnythingTest, TheFactoryFailsWithoutADeviceOrACommandQueue) {
    SegmenterBundle resources;
    SegmentAnythingFactory factory(resources.bundle);
    {
        // Each failure has its own scope, so the second check gets a device and reaches the
        // command queue.
        mtl::testing::ScopedFailure noDevice(mtl::testing::kNoDevice);
        EXPECT_EQ(generalErrorOf([&] { factory.makeSegmentAnything(); }), "Could not make device");
    }
    {
        mtl::testing::ScopedFailure noQueue(mtl::testing::kNoCommandQueue);
        EXPECT_EQ(generalErrorOf([&] { factory.makeSegmentAnything(); }), "No command queue");
    }
    // The same factory works again once the failures have ended, and it hands out a new segmenter
    // at each call.
    auto first = factory.makeSegmentAnything();
    auto second = factory.makeSegmentAnything();
    EXPECT_TRUE(first && second);
    EXPECT_NE(first, second);
}

TEST(SegmentAnythingTest, BadModelResourcesFailWithAClearErrorAndNoCrash) {
    struct Case {
        const char* name;
        std::function<void(SegmenterBundle&)> spoil;
        bool atPrepare;
        const char* reason;
    } cases[] = {
        {"no module in the decoder's folder",
         [](SegmenterBundle& r) {
             // The folder itself stays, so the search for the model succeeds and the failure comes
             // from opening its module.
             std::filesystem::remove(r.folder / "MaskDecoder.mlmodelc/model.ptl");
         },
         true, "MaskDecoder"},
        {"a corrupt encoder module",
         [](SegmenterBundle& r) {
             // Truncating first replaces the whole module. Without it the new bytes would not be
             // sure to be all that the file holds.
             std::ofstream(r.folder / "ImageEncoder.mlmodelc/model.ptl", std::ios::trunc)
                 << "PK garbage";
         },
         true, "ImageEncoder"},
        {"no decoder folder at all",
         [](SegmenterBundle& r) { std::filesystem::remove_all(r.folder / "MaskDecoder.mlmodelc"); },
         true, "No compiled model MaskDecoder.mlmodelc"},
    };
    for (const Case& c : cases) {
        SegmenterBundle resources;
        c.spoil(resources);
        // Stands outside the try block because making a segmenter does not touch the models. The
        // spoiled folder comes to light only in prepare.
        auto segmenter = SegmentAnythingFactory(resources.bundle).makeSegmentAnything();
        try {
            concurrency::syncWait(segmenter->prepare(photo(64, 64)));
            // Reached only when prepare returns normally, which would mean that the bad resource
            // went unnoticed.
            ADD_FAILURE() << c.name << ": prepared";
        } catch (const std::exception& error) {
            // The message must name the model or folder at fault, so that a failed load can be
            // traced to its resource.
            EXPECT_THAT(error.what(), HasSubstr(c.reason)) << c.name;
        }
    }
}

TEST(SegmentAnythingTest, ADecoderWhoseDescriptionLiesAboutItsMasksFailsTheTap) {
    // The description promises masks of three dimensions, the module gives four: the runtime
    // refuses the result before anything reads it.
    SegmenterBundle lying(4, "[1, 4, 256]");
    auto segmenter = SegmentAnythingFactory(lying.bundle).makeSegmentAnything();
    // Succeeds in spite of the wrong description, because the decoder does not run until the tap.
    concurrency::syncWait(segmenter->prepare(photo(64, 64)));
    try {
        concurrency::syncWait(segmenter->segment({1, 1}));
        ADD_FAILURE() << "segmented";
    } catch (const ml::MLModelError& error) {
        // The error names the output whose shape differs from the description.
        EXPECT_THAT(error.what(), HasSubstr("masks"));
    }
}

// A model set that takes its time and notes how many of its calls overlap.
class SlowSegmenting final : public Segmenting {
public:
    void loadModels() override { work(); }
    void encode(std::shared_ptr<mtl::MTLTexture>) override { work(); }
    std::vector<DecodedMask> decodeMasks(const std::vector<Point>&) override {
        work();
        return {{makeColourTexture(4, 4, {0, 0, 0, 255}), 0.5f}};
    }
    std::atomic<int> calls{0};
    std::atomic<int> active{0};
    std::atomic<int> mostActive{0};

private:
    // Raises the recorded maximum to the present number of active calls. When another thread
    // changes the maximum first, the failed exchange reloads the seen value and the loop checks
    // again: with now = 2 and a stored 3 it stops, so the maximum never goes down.
    void work() {
        const int now = ++active;
        int seen = mostActive;
        while (now > seen && !mostActive.compare_exchange_weak(seen, now)) {
        }
        // Keeps the call open long enough for another to overlap it. Without the pause, calls
        // could finish too quickly for a missing lock to show.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++calls;
        --active;
    }
};

class InstantTextureLoading final : public TextureLoading {
public:
    concurrency::Task<std::shared_ptr<mtl::MTLTexture>> loadTexture(ci::CIImage) override {
        // Makes prepare suspend and resume on a pool thread halfway through. The segmenter must
        // therefore keep other calls out across a suspension and not just while one thread is
        // running.
        co_await concurrency::resumeOn(concurrency::WorkerPool::shared());
        co_return makeColourTexture(4, 4, {0, 0, 0, 255});
    }
};

TEST(SegmentAnythingTest, OverlappingCallsRunOneAtATime) {
    // The test keeps a pointer of its own so that it can read the counters after the calls.
    auto models = std::make_shared<SlowSegmenting>();
    CoreMLSegmentAnything segmenter(std::make_shared<InstantTextureLoading>(), models);
    std::vector<concurrency::TaskHandle<void>> prepares;
    std::vector<concurrency::TaskHandle<std::vector<ci::CIImage>>> taps;
    for (int i = 0; i < 4; ++i) {
        // Prepares and taps are started alternately without waiting, so up to eight calls compete
        // for the one model set.
        prepares.push_back(
            concurrency::spawn(concurrency::WorkerPool::shared(), segmenter.prepare(photo(4, 4))));
        taps.push_back(
            concurrency::spawn(concurrency::WorkerPool::shared(), segmenter.segment({1, 1})));
    }
    // Each task is awaited before the counters are read, and before the segmenter that the tasks
    // use goes out of scope.
    for (auto& handle : prepares)
        concurrency::syncWait(handle);
    for (auto& handle : taps)
        EXPECT_EQ(concurrency::syncWait(handle).size(), 1u);
    // A prepare makes two calls, one to load and one to encode, and a tap makes one to decode.
    // That is three per round and 12 in all, so no call was skipped or merged with another.
    EXPECT_EQ(models->calls, 4 * 3);
    EXPECT_EQ(models->mostActive, 1) << "two calls used the model set at once";
}

} // namespace
