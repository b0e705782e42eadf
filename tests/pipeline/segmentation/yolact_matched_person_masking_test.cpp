// Person masks over tiny models with known outputs: the stretched input, the compute-unit
// fallback, the thresholds, carried objects joined by coverage, the grown-box bitmap, the
// widening band, the order by score, and outputs that cannot be read.
#include "pipeline/inpainting/inpainter.h"
#include "pipeline/segmentation/yolact_matched_person_masking.h"
#include "platform/coreimage/ci_context.h"
#include "platform/coreimage/failure_injection.h"
#include "platform/coreml/ml_model.h"
#include "services/general_error.h"
#include "tests/platform/coreimage/image_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tools/compiled_model/compiled_model_writer.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vx::Mask;
using vx::YolactMatchedPersonMasking;

// One detection row: the box in input pixels (top-left origin), score, class and the two mask
// coefficients over the test prototypes: plane 0 is 1 everywhere, plane 1 is +1 over the left half
// of the grid and −1 over the right half.
struct Row {
    float x1, y1, x2, y2, score, classIndex, bias, leftHalf;
};

constexpr float kEverywhere = 1, kNowhere = -1;
constexpr int kCells = 80; // 640 / 80 = 8 input pixels per cell, exact in binary

std::string floats(const std::vector<Row>& rows) {
    std::ostringstream out;
    // Every number with a point, so the list is one of floats.
    out.precision(9);
    out << std::showpoint;
    for (const Row& r : rows)
        out << r.x1 << ", " << r.y1 << ", " << r.x2 << ", " << r.y2 << ", " << r.score << ", "
            << r.classIndex << ", " << r.bias << ", " << r.leftHalf << ", ";
    return out.str();
}

// A model that ignores its input and gives `rows` over the test prototypes.
std::string constantModel(const std::vector<Row>& rows) {
    const std::string detections = rows.empty()
                                       ? "torch.zeros([1, 0, 8])"
                                       : "torch.tensor([" + floats(rows) + "]).reshape([1, " +
                                             std::to_string(rows.size()) + ", 8])";
    return "def forward(self, image: Tensor) -> Tuple[Tensor, Tensor]:\n"
           "    rows = " +
           detections +
           "\n"
           "    half = (torch.arange(" +
           std::to_string(kCells) + ") < " + std::to_string(kCells / 2) +
           ").float() * 2.0 - 1.0\n"
           "    planes = torch.stack([torch.ones([" +
           std::to_string(kCells) + ", " + std::to_string(kCells) + "]), half.reshape([1, " +
           std::to_string(kCells) + "]).expand([" + std::to_string(kCells) + ", " +
           std::to_string(kCells) +
           "])])\n"
           "    return rows, planes.reshape([1, 2, " +
           std::to_string(kCells) + ", " + std::to_string(kCells) + "])\n";
}

std::string description(const std::string& computeUnits = "") {
    return R"({"inputs": [{"name": "image", "type": "image", "width": 640, "height": 640}],
               "outputs": [{"name": "var_1551", "type": "multiArray", "shape": [1, -1, -1]},
                           {"name": "var_1631", "type": "multiArray", "shape": [1, -1, -1, -1]}])" +
           computeUnits + "}";
}

// A 640 × 640 grey photo: input pixels and photo pixels are the same.
ci::CIImage grey640() {
    return ci::CIImage::constantColor({0.5, 0.5, 0.5, 1}).cropped({0, 0, 640, 640});
}

// The alpha of `mask` at photo pixel (x, y) counted from the top left, as the model's boxes are.
int alphaAt(const ci::CIImage& mask, double x, double yFromTop) {
    const double height = mask.extent().height();
    const auto pixel = ci::CIContext().createCGImage(mask, {x, height - yFromTop - 1, 1, 1});
    EXPECT_TRUE(pixel);
    return pixel ? vx::testing::pixelAt(*pixel, 0, 0)[3] : -1;
}

class PersonMaskingTest : public ::testing::Test {
protected:
    void writeModel(const std::string& source, const std::string& computeUnits = "") {
        vx::tools::writeCompiledModel(dir / "yolact.mlmodelc", "TestYolact", source,
                                      description(computeUnits));
    }

    std::vector<Mask> find(const std::vector<Row>& rows, const ci::CIImage& photo = grey640()) {
        writeModel(constantModel(rows));
        return masking.personMasks(photo);
    }

    vx::testing::TempDir dir;
    foundation::Bundle bundle{dir.path()};
    YolactMatchedPersonMasking masking{bundle};
};

TEST_F(PersonMaskingTest, SettingsAreTheAppsOwn) {
    EXPECT_EQ(masking.inputWidth, 640.0);
    EXPECT_EQ(masking.inputHeight, 640.0);
    EXPECT_EQ(masking.minimumPersonConfidence, 0.05f);
    EXPECT_EQ(masking.minimumNonPersonConfidence, 0.3f);
    EXPECT_EQ(masking.boxFeatureOffset, 6);
}

TEST_F(PersonMaskingTest, PhotoIsStretchedToTheSquareAndTheBoxScaledBack) {
    // The model reports as its person's box how far the white top-left quarter-by-half of the
    // photo reaches in its input: stretched, it is 320 columns wide and 160 rows high.
    writeModel(R"JIT(
def forward(self, image: Tensor) -> Tuple[Tensor, Tensor]:
    columns = (image[0, 0, 80, :] > 128.0).float().sum()
    rows = (image[0, 0, :, 100] > 128.0).float().sum()
    row = torch.stack([torch.zeros([]), torch.zeros([]), columns, rows, torch.full([], 0.9),
                       torch.zeros([]), torch.ones([]), torch.zeros([])])
    return row.reshape([1, 1, 8]), torch.ones([1, 2, 4, 4])
)JIT");
    const ci::CIImage white = ci::CIImage::constantColor(ci::CIColor::white());
    const ci::CIImage photo = white.cropped({0, 2250, 2000, 750})
                                  .composited(ci::CIImage::constantColor(ci::CIColor::black()))
                                  .cropped({0, 0, 4000, 3000});
    const auto masks = masking.personMasks(photo);
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_EQ(masks[0].image.extent(), cg::CGRect(0, 0, 4000, 3000));
    // The box (0, 0)–(320, 160) of the input, bottom-left origin, scaled by (4000/640, 3000/640).
    // One input pixel either way for the resampling at the white region's edge.
    EXPECT_EQ(masks[0].extent.minX(), 0);
    EXPECT_NEAR(masks[0].extent.maxY(), 3000, 1e-9);
    EXPECT_NEAR(masks[0].extent.width(), 2000, 4000.0 / 640);
    EXPECT_NEAR(masks[0].extent.height(), 750, 3000.0 / 640);
}

TEST_F(PersonMaskingTest, ComputeUnitsFallBackAndOnlyTheLastFailureIsPassedOn) {
    using Stage = ml::ScopedComputeUnitsFailure::Stage;
    const std::vector<Row> person = {{100, 100, 300, 500, 0.9f, 0, kEverywhere, 0}};
    {
        SCOPED_TRACE("the description refuses all units; CPU and GPU serve");
        writeModel(constantModel(person), R"(, "computeUnits": ["cpuAndGPU", "cpuOnly"])");
        EXPECT_EQ(masking.personMasks(grey640()).size(), 1u);
    }
    writeModel(constantModel(person));
    {
        SCOPED_TRACE("all fails to load, CPU and GPU fails to predict, CPU only serves");
        ml::ScopedComputeUnitsFailure load(Stage::load, ml::MLComputeUnits::all);
        ml::ScopedComputeUnitsFailure predict(Stage::prediction, ml::MLComputeUnits::cpuAndGPU);
        EXPECT_EQ(masking.personMasks(grey640()).size(), 1u);
    }
    {
        SCOPED_TRACE("every attempt fails: the CPU-only failure comes out unchanged");
        writeModel(constantModel(person), R"(, "computeUnits": ["cpuAndGPU", "all"])");
        ml::ScopedComputeUnitsFailure load(Stage::load, ml::MLComputeUnits::all);
        ml::ScopedComputeUnitsFailure predict(Stage::prediction, ml::MLComputeUnits::cpuAndGPU);
        try {
            masking.personMasks(grey640());
            ADD_FAILURE() << "no failure";
        } catch (const ml::MLModelError& error) {
            EXPECT_EQ(error.code(), ml::MLModelErrorCode::computeUnits) << error.what();
            EXPECT_NE(std::string(error.what()).find("cpuOnly"), std::string::npos);
        }
    }
}

TEST_F(PersonMaskingTest, MissingModelFailsEveryAttempt) {
    EXPECT_THROW(masking.personMasks(grey640()), ml::MLModelError);
}

TEST_F(PersonMaskingTest, ThresholdsAreStrictlyAbove) {
    // A handbag reaching out of the person's box shows in the mask only when it joins them.
    struct Case {
        float personScore, bagScore;
        std::size_t people;
        bool bagJoins;
    };
    const Case cases[] = {
        {0.05f, 0.9f, 0, false},
        {0.0501f, 0.9f, 1, true},
        {0.9f, 0.3f, 1, false},
        {0.9f, 0.3001f, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.personScore << " " << c.bagScore);
        const auto masks = find({{100, 100, 300, 500, c.personScore, 0, kEverywhere, 0},
                                 {200, 200, 380, 240, c.bagScore, 26, kEverywhere, 0}});
        ASSERT_EQ(masks.size(), c.people);
        if (c.people)
            EXPECT_EQ(alphaAt(masks[0].image, 360, 220), c.bagJoins ? 255 : 0);
    }
}

TEST_F(PersonMaskingTest, CarriedObjectsJoinByTheShareOfTheirBoxInsideThePerson) {
    // The person's own mask value is below one half everywhere and the object's above it, so the
    // person's box shows only when the object joins. The object is 100 pixels wide and reaches out
    // of the right side of the person's box (x 300) by (1 − coverage) × 100.
    struct Case {
        const char* what;
        float classIndex;
        double coverage;
        bool joins;
    };
    const Case cases[] = {
        {"a tie 85 % inside", 27, 0.85, false},    {"a tie 95 % inside", 27, 0.95, true},
        {"a handbag half inside", 26, 0.5, true},  {"a handbag 45 % inside", 26, 0.45, false},
        {"a book 60 % inside", 73, 0.6, true},     {"a car is never carried", 2, 0.95, false},
        {"a backpack of no area", 24, 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const float x1 = float(300 - c.coverage * 100);
        const float x2 = c.coverage == 1.0 ? x1 : x1 + 100;
        const auto masks = find({{100, 100, 300, 500, 0.9f, 0, kNowhere, 0},
                                 {x1, 200, x2, 240, 0.8f, c.classIndex, kEverywhere, 0}});
        ASSERT_EQ(masks.size(), 1u);
        EXPECT_EQ(alphaAt(masks[0].image, 150, 400), c.joins ? 255 : 0);
    }
}

TEST_F(PersonMaskingTest, OfTwoHandbagsTheBestScoringOneThatCoversEnoughJoins) {
    const Row person = {100, 100, 300, 500, 0.9f, 0, kEverywhere, 0};
    // Bag A reaches out to the right (seen at x 380 or 400), bag B to the left (seen at x 30).
    const Row bagA = {200, 200, 400, 240, 0.9f, 26, kEverywhere, 0};       // half inside
    const Row tooLittleA = {250, 200, 450, 240, 0.9f, 26, kEverywhere, 0}; // a quarter inside
    const Row bagB = {0, 300, 240, 340, 0.7f, 26, kEverywhere, 0};         // 58 % inside
    {
        SCOPED_TRACE("both cover enough: the higher score joins, alone");
        const auto masks = find({person, bagB, bagA});
        EXPECT_EQ(alphaAt(masks[0].image, 380, 220), 255);
        EXPECT_EQ(alphaAt(masks[0].image, 30, 320), 0);
    }
    {
        SCOPED_TRACE("the higher one covers too little: the next one is tried");
        const auto masks = find({person, tooLittleA, bagB});
        EXPECT_EQ(alphaAt(masks[0].image, 400, 220), 0);
        EXPECT_EQ(alphaAt(masks[0].image, 30, 320), 255);
    }
}

TEST_F(PersonMaskingTest, OneBackpackJoinsBothPeopleWhoseBoxesHoldIt) {
    // Two overlapping people; the backpack lies in both and hangs below them (seen at y 555).
    const auto masks = find({{100, 100, 300, 500, 0.9f, 0, kEverywhere, 0},
                             {250, 100, 450, 500, 0.8f, 0, kEverywhere, 0},
                             {260, 400, 290, 560, 0.6f, 24, kEverywhere, 0}});
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(alphaAt(masks[0].image, 275, 555), 255);
    EXPECT_EQ(alphaAt(masks[1].image, 275, 555), 255);
}

TEST_F(PersonMaskingTest, BitmapIsTheUnionOfTheElementsMasksInsideTheirGrownBoxes) {
    // The person's own mask value is below one half everywhere; the matched cup's is above it
    // everywhere, which covers the person's grown box too, but nothing outside the grown boxes.
    const auto masks = find({{100, 100, 300, 500, 0.9f, 0, kNowhere, 0},
                             {180, 300, 220, 340, 0.9f, 41, kEverywhere, 0}});
    ASSERT_EQ(masks.size(), 1u);
    const ci::CIImage& mask = masks[0].image;
    EXPECT_EQ(alphaAt(mask, 150, 150), 255); // the person's box, far from the cup
    EXPECT_EQ(alphaAt(mask, 315, 150), 255); // inside the 10 % growth to the right (x < 320)
    EXPECT_EQ(alphaAt(mask, 335, 150), 0);   // past the growth and the band
    EXPECT_EQ(alphaAt(mask, 150, 70), 255);  // inside the 10 % growth at the top (y ≥ 60)
    EXPECT_EQ(alphaAt(mask, 150, 45), 0);
    EXPECT_EQ(alphaAt(mask, 500, 400), 0); // far outside: transparent whatever the value
}

TEST_F(PersonMaskingTest, MaskValueComesFromThePrototypesAndTheCoefficients) {
    // Coefficients over the half planes: only the left half of the grid (x < 320) passes.
    const auto masks = find({{200, 100, 440, 500, 0.9f, 0, 0, 1}});
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_EQ(alphaAt(masks[0].image, 250, 300), 255);
    EXPECT_EQ(alphaAt(masks[0].image, 400, 300), 0);
}

TEST_F(PersonMaskingTest, PeopleComeBackByScoreAndEqualScoresInRowOrder) {
    const auto masks = find({{10, 10, 50, 50, 0.7f, 0, kEverywhere, 0},
                             {100, 10, 150, 50, 0.9f, 0, kEverywhere, 0},
                             {200, 10, 260, 50, 0.7f, 0, kEverywhere, 0},
                             {300, 10, 370, 50, 0.95f, 3, kEverywhere, 0}});
    ASSERT_EQ(masks.size(), 3u);
    EXPECT_EQ(masks[0].extent.minX(), 100);
    EXPECT_EQ(masks[1].extent.minX(), 10);
    EXPECT_EQ(masks[2].extent.minX(), 200);
    EXPECT_EQ(masks[1].extent, cg::CGRect(10, 590, 40, 40));
}

TEST_F(PersonMaskingTest, NobodyAboveTheThresholdIsAnEmptyList) {
    EXPECT_TRUE(find({}).empty());
    EXPECT_TRUE(find({{10, 10, 50, 50, 0.01f, 0, kEverywhere, 0}}).empty());
}

TEST_F(PersonMaskingTest, NoPixelBufferFailsTheCall) {
    writeModel(constantModel({}));
    ci::testing::ScopedFailure failure(ci::testing::kPixelBufferFailure);
    try {
        masking.personMasks(grey640());
        ADD_FAILURE() << "no failure";
    } catch (const vx::GeneralError& error) {
        EXPECT_EQ(error.message(), "No pixel buffer for image");
    }
    EXPECT_THROW(masking.personMasks(ci::CIImage::empty()), vx::GeneralError);
}

// The steps after the model, over arrays made here.
ml::MLDictionaryFeatureProvider prediction(std::shared_ptr<ml::MLMultiArray> detections,
                                           std::shared_ptr<ml::MLMultiArray> prototypes) {
    std::map<std::string, ml::MLFeatureValue> values;
    if (detections)
        values.emplace("var_1551", ml::MLFeatureValue::featureValueWithMultiArray(detections));
    if (prototypes)
        values.emplace("var_1631", ml::MLFeatureValue::featureValueWithMultiArray(prototypes));
    return ml::MLDictionaryFeatureProvider(std::move(values));
}

std::shared_ptr<ml::MLMultiArray> array(std::vector<std::int64_t> shape, float fill = 1) {
    auto result = ml::MLMultiArray::make(std::move(shape), ml::MLMultiArrayDataType::float32);
    std::fill_n(result->floatData(), result->count(), fill);
    return result;
}

TEST_F(PersonMaskingTest, MaskIsWidenedByABandOfOnePercentOfTheBoxsSmallerSide) {
    // A 640-cell grid on a 6400 × 6400 photo: the box (200, 50)–(400, 590) becomes 2000 × 5400
    // photo pixels, so the band is 20 pixels; the grown box ends at x 4200.
    auto detections = array({1, 1, 7});
    const float row[] = {200, 50, 400, 590, 0.9f, 0, 1};
    std::copy(std::begin(row), std::end(row), detections->floatData());
    const auto masks =
        masking.masksFromPrediction(prediction(detections, array({1, 1, 640, 640})), 6400, 6400);
    ASSERT_EQ(masks.size(), 1u);
    EXPECT_EQ(masks[0].extent, cg::CGRect(2000, 500, 2000, 5400));
    EXPECT_EQ(alphaAt(masks[0].image, 4195, 3000), 255);
    EXPECT_EQ(alphaAt(masks[0].image, 4212, 3000), 255); // in the band only
    EXPECT_EQ(alphaAt(masks[0].image, 4235, 3000), 0);
}

TEST_F(PersonMaskingTest, OutputsThatCannotBeReadFailTheCall) {
    struct Case {
        const char* what;
        ml::MLDictionaryFeatureProvider outputs;
        const char* expected;
    };
    auto buffer = ci::CVPixelBuffer::create(4, 4, ci::kCVPixelFormatType_32BGRA);
    const Case cases[] = {
        {"no prototypes", prediction(array({1, 1, 8}), nullptr), "no \"var_1631\""},
        {"no detections", prediction(nullptr, array({1, 2, 4, 4})), "no \"var_1551\""},
        {"detections as an image",
         ml::MLDictionaryFeatureProvider(
             {{"var_1551", ml::MLFeatureValue::featureValueWithPixelBuffer(*buffer)},
              {"var_1631", ml::MLFeatureValue::featureValueWithMultiArray(array({1, 2, 4, 4}))}}),
         "\"var_1551\" is not a multi-array"},
        {"prototypes of rank 3", prediction(array({1, 1, 8}), array({2, 4, 4})), "[1, P, S, S]"},
        {"detections of rank 2", prediction(array({1, 8}), array({1, 2, 4, 4})), "[1, N, L]"},
        {"a grid that is not square", prediction(array({1, 1, 8}), array({1, 2, 4, 5})),
         "not square"},
        {"fewer prototypes than coefficients", prediction(array({1, 1, 9}), array({1, 2, 4, 4})),
         "2 prototypes for 3 coefficients"},
        {"rows shorter than six", prediction(array({1, 1, 5}), array({1, 2, 4, 4})),
         "have 5 values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            masking.masksFromPrediction(c.outputs, 640, 640);
            ADD_FAILURE() << "no failure";
        } catch (const vx::GeneralError& error) {
            EXPECT_NE(error.message().find(c.expected), std::string::npos) << error.message();
        }
    }
}

TEST_F(PersonMaskingTest, ClassesNoIntegerHoldsAreNoClass) {
    auto detections = array({1, 2, 8});
    const float rows[] = {10,   10,    50, 50, 0.9f, std::numeric_limits<float>::quiet_NaN(),
                          1,    0,     10, 10, 50,   50,
                          0.9f, 1e30f, 1,  0};
    std::copy(std::begin(rows), std::end(rows), detections->floatData());
    EXPECT_TRUE(
        masking.masksFromPrediction(prediction(detections, array({1, 2, 4, 4})), 640, 640).empty());
}

} // namespace

// A dark figure standing on a plain ground: an upright ellipse `width` × `height` photo pixels
// centred at (cx, cy) from the top left, its rim softened over about two pixels as a small
// person's is by the lens. The model's mask follows the dark of its input on a grid of 160 cells.
struct SmallFigure {
    const char* name;
    int photoWidth, photoHeight;
    double cx, cy, width, height;
};

class SmallFigureTest : public PersonMaskingTest,
                        public ::testing::WithParamInterface<SmallFigure> {};

// Where the figure mixes into the ground, its share of the pixel (0 to 1).
double figureShare(const SmallFigure& f, double x, double y) {
    const double a = f.width / 2, b = f.height / 2;
    const double r = std::hypot((x - f.cx) / a, (y - f.cy) / b);
    return std::clamp((1 - r) * std::min(a, b) / 2 + 0.5, 0.0, 1.0);
}

// The mask takes the whole figure with its soft rim, both at the photo's size and at the size
// the on-device fill works on, and stops a few pixels past it.
TEST_P(SmallFigureTest, MaskTakesTheWholeRimAtThePhotosAndTheWorkingSize) {
    const SmallFigure& f = GetParam();
    const double ground = 0.6, dark = 0.1;
    const ci::CIImage photo(vx::testing::makeBitmap(
        std::size_t(f.photoWidth), std::size_t(f.photoHeight), [&](std::size_t x, std::size_t row) {
            const double share = figureShare(f, x + 0.5, row + 0.5);
            const auto value = std::uint8_t(std::lround(255 * (ground + share * (dark - ground))));
            return vx::testing::Pixel8{value, value, value, 255};
        }));
    const double sx = 640.0 / f.photoWidth, sy = 640.0 / f.photoHeight;
    const std::string box = std::to_string((f.cx - f.width / 2) * sx) + ", " +
                            std::to_string((f.cy - f.height / 2) * sy) + ", " +
                            std::to_string((f.cx + f.width / 2) * sx) + ", " +
                            std::to_string((f.cy + f.height / 2) * sy);
    writeModel("def forward(self, image: Tensor) -> Tuple[Tensor, Tensor]:\n"
               "    dark = 1.0 - image[0, 0] / 255.0\n"
               "    cells = torch.avg_pool2d(dark.reshape([1, 1, 640, 640]), [4, 4])\n"
               "    planes = torch.cat([(cells - 0.3) * 20.0, torch.zeros([1, 1, 160, 160])], 1)\n"
               "    row = torch.tensor([" +
               box + ", 0.9, 0.0, 1.0, 0.0])\n    return row.reshape([1, 1, 8]), planes\n");
    const auto masks = masking.personMasks(photo);
    ASSERT_EQ(masks.size(), 1u);
    const ci::CIImage& mask = masks[0].image;

    // Every photo pixel the figure touches is covered.
    const auto bitmap = ci::CIContext().createCGImage(mask, mask.extent());
    ASSERT_TRUE(bitmap);
    int uncovered = 0, farCovered = 0;
    for (int y = 0; y < f.photoHeight; ++y)
        for (int x = 0; x < f.photoWidth; ++x) {
            const bool covered = vx::testing::pixelAt(*bitmap, x, y)[3] > 0;
            uncovered += !covered && figureShare(f, x + 0.5, y + 0.5) > 0.5 / 255;
            // Far past the rim: a band of the figure's width.
            const double r = std::hypot((x + 0.5 - f.cx) / (f.width / 2 + f.width),
                                        (y + 0.5 - f.cy) / (f.height / 2 + f.width));
            farCovered += covered && r > 1;
        }
    EXPECT_EQ(uncovered, 0) << "photo pixels of the figure outside its mask";
    EXPECT_EQ(farCovered, 0) << "photo pixels covered far from the figure";

    // Every pixel of the fill's reduced copy that the figure tints is in the hole it gets.
    const vx::InpaintingTensors tensors = vx::prepareInpaintingTensors(photo, mask);
    const std::size_t count = std::size_t(tensors.width) * std::size_t(tensors.height);
    int tinted = 0, left = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (std::fabs(tensors.image[i] - ground) > 2.0 / 255) {
            ++tinted;
            left += tensors.mask[i] < 0.5f;
        }
    EXPECT_GT(tinted, 0);
    EXPECT_EQ(left, 0) << "of " << tinted << " tinted pixels at " << tensors.width << " x "
                       << tensors.height << " outside the hole";
}

INSTANTIATE_TEST_SUITE_P(
    Figures, SmallFigureTest,
    ::testing::Values(
        // The fill works at the photo's size.
        SmallFigure{"ASmallPhoto", 640, 480, 300, 260, 24, 70},
        // Reduced to 864 x 648: a pixel of the fill's copy spans 4.7 of the photo's.
        SmallFigure{"ALargePhoto", 4032, 3024, 1500, 1800, 60, 180},
        SmallFigure{"ATallerFigureInALargePhoto", 4032, 3024, 2500, 1400, 140, 420}),
    [](const auto& info) { return std::string(info.param.name); });
