// The mask editor's state value: tool equality, the first state, the candidates being present
// but empty versus absent, images compared as the very values the model made, and the moving
// overlay's frame when no box was found.
#include "editing/maskeditor/over_image_drawing_view_state.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vx::OverImageDrawingViewState;
using Tool = OverImageDrawingViewState::DrawingTool;
using Selection = OverImageDrawingViewState::ImageSelection;

// Each call builds a new image, and new images compare unequal even with the same pixels. A test
// that needs equal images has to call this once and copy the result.
ci::CIImage redSquare() {
    return ci::CIImage::constantColor(ci::CIColor(1, 0, 0)).cropped(cg::CGRect(0, 0, 4, 4));
}

// The numbers depend on each other: 2 pixels at 32 bits make a row of 8 bytes, and 2 rows need the
// 16 bytes passed as data. A new size means changing all of them.
cg::CGImage bitmap() {
    auto image = cg::CGImage::create(2, 2, 8, 32, 8, cg::CGColorSpace::sRGB(), {},
                                     std::vector<std::uint8_t>(16, 255));
    EXPECT_TRUE(image.has_value());
    return *image;
}

struct ToolCase {
    Tool a;
    Tool b;
    bool equal;
};

TEST(OverImageDrawingViewStateTest, ToolsAreEqualInTheSameCaseAndForDrawingTheExactSameWidth) {
    // The pair 30 and 30.000001 rules out a comparison with a tolerance: widths have to match
    // exactly.
    const ToolCase cases[] = {
        {Tool::draw(30), Tool::draw(30), true},         {Tool::draw(30), Tool::draw(7.5), false},
        {Tool::draw(30), Tool::draw(30.000001), false}, {Tool::draw(30), Tool::tap(), false},
        {Tool::draw(30), Tool::erase(), false},         {Tool::tap(), Tool::tap(), true},
        {Tool::erase(), Tool::erase(), true},           {Tool::tap(), Tool::erase(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.a << " vs " << c.b;
        // Asked both ways round, so an operator that treats its two sides differently fails here.
        EXPECT_EQ(c.b == c.a, c.equal) << c.b << " vs " << c.a;
    }
    // The width is an optional, so this one comparison checks both that it is there and that it is
    // 7.5.
    EXPECT_EQ(Tool::draw(7.5).strokeWidth(), 7.5);
    EXPECT_FALSE(Tool::tap().strokeWidth().has_value());
    EXPECT_EQ(Tool::erase().kind(), Tool::Kind::erase);
}

TEST(OverImageDrawingViewStateTest, TheFirstStateIsLoadingWithTheTapToolAndTheGivenText) {
    for (const std::string text : {"Continue", "", "Apply the change"}) {
        auto state = OverImageDrawingViewState::initial(text);
        EXPECT_TRUE(state.isLoading);
        EXPECT_FALSE(state.backgroundImage.has_value());
        EXPECT_FALSE(state.drawingHighlight.has_value());
        EXPECT_FALSE(state.hasDrawing);
        EXPECT_FALSE(state.overlayImage.has_value());
        EXPECT_FALSE(state.overlayBounds.has_value());
        EXPECT_FALSE(state.fixedOverlayImage.has_value());
        EXPECT_EQ(state.continueButtonText, text);
        EXPECT_EQ(state.selectedTool, Tool::tap());
        EXPECT_FALSE(state.selections.has_value());
    }
}

TEST(OverImageDrawingViewStateTest, CandidatesPresentButEmptyDifferFromNoCandidates) {
    auto absent = OverImageDrawingViewState::initial("Continue");
    auto empty = absent;
    // emplace() puts an empty vector into the optional. Assigning {} would leave it without a
    // value, and both states would then be the same.
    empty.selections.emplace();
    EXPECT_NE(absent, empty);
    EXPECT_EQ(empty, empty);
}

TEST(OverImageDrawingViewStateTest, ImagesCompareAsTheVeryValuesTheModelMade) {
    auto image = redSquare();
    auto base = OverImageDrawingViewState::initial("Continue");

    auto a = base;
    a.backgroundImage = image;
    auto b = base;
    b.backgroundImage = image; // a copy of the same image
    EXPECT_EQ(a, b);
    b.backgroundImage = redSquare(); // the same pixels, made again
    EXPECT_NE(a, b);
    EXPECT_NE(a, base);

    auto withFixed = base;
    withFixed.fixedOverlayImage = image;
    EXPECT_NE(withFixed, base);
    auto moving = base;
    moving.overlayImage = image;
    // The same image sits in two different fields, so equality must also depend on which field
    // holds it.
    EXPECT_NE(moving, withFixed);

    auto highlight = vx::RenderedOverlayHighlight{bitmap(), bitmap()};
    auto h1 = base;
    h1.drawingHighlight = highlight;
    auto h2 = base;
    h2.drawingHighlight = highlight;
    EXPECT_EQ(h1, h2);
    // The border bitmap is reused and only the second one is made again, so the difference must
    // come from that single bitmap.
    h2.drawingHighlight = vx::RenderedOverlayHighlight{highlight.border, bitmap()};
    EXPECT_NE(h1, h2);
}

TEST(OverImageDrawingViewStateTest, CandidatesDifferByNumberChoiceOrImage) {
    auto image = redSquare();
    // Each inequality below changes just one member of this value, so a member left out of the
    // comparison is caught by its own line.
    const Selection first{0, image, true};
    EXPECT_EQ(first, (Selection{0, image, true}));
    EXPECT_NE(first, (Selection{1, image, true}));
    EXPECT_NE(first, (Selection{0, image, false}));
    EXPECT_NE(first, (Selection{0, redSquare(), true}));

    auto a = OverImageDrawingViewState::initial("Continue");
    // Swapping the choice in the copy keeps length, numbers and images the same, so only the
    // selected flags can tell the two lists apart.
    a.selections = std::vector<Selection>{{0, image, true}, {1, image, false}};
    auto b = a;
    EXPECT_EQ(a, b);
    (*b.selections)[0].isSelected = false;
    (*b.selections)[1].isSelected = true;
    EXPECT_NE(a, b);
}

TEST(OverImageDrawingViewStateTest, EveryOtherFieldTakesPartInEquality) {
    const auto base = OverImageDrawingViewState::initial("Continue");
    // One copy for each field that the tests above leave out, each changed in that field alone. A
    // new field needs its own entry and a larger count.
    std::vector<OverImageDrawingViewState> changed(5, base);
    changed[0].isLoading = false;
    changed[1].hasDrawing = true;
    changed[2].overlayBounds = cg::CGRect(0.1, 0.2, 0.3, 0.4);
    changed[3].continueButtonText = "Done";
    changed[4].selectedTool = Tool::draw(30);
    for (const auto& state : changed)
        EXPECT_NE(state, base) << state;
}

TEST(OverImageDrawingViewStateTest, TheMovingOverlayUsesTheWholeImageWhenNoBoxWasFound) {
    auto state = OverImageDrawingViewState::initial("Continue");
    // The frame is in fractions of the image, so a width and height of 1 cover it whatever its
    // pixel size.
    EXPECT_EQ(state.overlayFrame(), cg::CGRect(0, 0, 1, 1));
    state.overlayBounds = cg::CGRect(0.25, 0.5, 0.5, 0.25);
    EXPECT_EQ(state.overlayFrame(), cg::CGRect(0.25, 0.5, 0.5, 0.25));
}

TEST(OverImageDrawingViewStateTest, AStatePrintsItsFieldsForFailures) {
    auto state = OverImageDrawingViewState::initial("Continue");
    state.selectedTool = Tool::draw(30);
    std::ostringstream out;
    out << state;
    // Searching for parts of the text leaves the order of the fields and the rest of the output
    // free to change.
    EXPECT_NE(out.str().find("selectedTool: draw(30)"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("selections: none"), std::string::npos) << out.str();
}

} // namespace
