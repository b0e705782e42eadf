/*
 * Turns modifiers and primitive views into JSON-like records that a page can draw from. The
 * helpers in host_data convert lengths, colours, shapes, fonts, animations and transitions into
 * plain numbers, strings and arrays, and the describeData overrides assemble those into one record
 * per modifier or view. A modifier replaces the whole record with an object tagged "m", while a
 * primitive adds keys, "kind" among them, to the record it is handed. The context supplies the
 * node, whose environment gives the colour scheme and text settings, and optional source hooks
 * that are tested before they are called. Many names come from string tables indexed by an enum's
 * numeric value, so reordering or extending such an enum means changing its table too.
 */
#include "platform/ui/host_data.h"

#include "platform/ui/controls.h"
#include "platform/ui/image.h"
#include "platform/ui/layout.h"
#include "platform/ui/navigation.h"
#include "platform/ui/node.h"
#include "platform/ui/presentation.h"
#include "platform/ui/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ui {

namespace host_data {

using json = HostData;

// Lengths go out as numbers; an unbounded one as the string "inf".
json length(double value) {
    // JSON has no number for infinity, hence the string. Both signs of infinity take this branch.
    if (std::isinf(value))
        return "inf";
    // NaN becomes null, which is also what optionalLength sends for an absent length, so the
    // receiver cannot tell the two apart.
    if (std::isnan(value))
        return nullptr;
    return value;
}

// The test is for presence, not for zero: a length of 0 goes out as 0, and an empty optional as
// null. Callers can therefore keep the key in the record even when nothing was set.
json optionalLength(const std::optional<double>& value) {
    return value ? length(*value) : json(nullptr);
}

// Colour channels become integers from 0 to 255 while alpha stays a fraction with three
// significant digits, as CSS expects. For example, red 0.5 gives 127.5, which rounds to 128, and
// an alpha of one third prints as 0.333.
std::string css(const RGBA& c) {
    // Clamping comes before scaling, so a channel of 1.2 ends up as 255 and a negative one as 0.
    auto byte = [](double v) {
        return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "rgba(%d,%d,%d,%.3g)", byte(c.red), byte(c.green),
                  byte(c.blue), std::clamp(c.alpha, 0.0, 1.0));
    return buffer;
}

// Tries each kind of style in turn and returns a CSS value for the given scheme. A gradient comes
// back as a CSS image rather than a colour, so whoever applies the string has to accept both
// forms.
std::string css(const ShapeStyle& style, ColorScheme scheme) {
    const auto& value = style.value();
    if (auto color = std::get_if<Color>(&value))
        return css(color->resolve(scheme));
    if (auto gradient = std::get_if<LinearGradient>(&value)) {
        double dx = gradient->endPoint.x - gradient->startPoint.x;
        double dy = gradient->endPoint.y - gradient->startPoint.y;
        // CSS measures gradient angles clockwise from straight up, while y grows downwards here,
        // hence the swapped arguments and the negated dy. Start (0,0) to end (0,1) gives
        // atan2(0,-1), or 180deg, which runs downwards; (0,0) to (1,0) gives 90deg, towards the
        // right. Only the direction between the two points is kept, not their distance.
        double degrees = std::atan2(dx, -dy) * 180 / M_PI;
        std::string s = "linear-gradient(" + std::to_string(degrees) + "deg";
        // Stop locations are fractions, so 0.25 becomes "25.000000%". Stops are written in the
        // order they are stored, each resolved for the scheme.
        for (const auto& stop : gradient->stops)
            s += ", " + css(stop.color.resolve(scheme)) + " " +
                 std::to_string(stop.location * 100) + "%";
        return s + ")";
    }
    // A material is reduced to one translucent colour per scheme; which material it is makes no
    // difference to the result.
    if (std::get_if<Material>(&value))
        return scheme == ColorScheme::dark ? "rgba(28,28,30,0.82)" : "rgba(242,242,247,0.82)";
    // A hierarchical level is the scheme's base colour, white on dark and black on light, with its
    // alpha lowered. The level's numeric value picks the alpha: value 1 in the dark scheme gives
    // rgba(255,255,255,0.6).
    if (auto level = std::get_if<HierarchicalShapeStyle>(&value)) {
        static const double alphas[] = {1, 0.6, 0.3, 0.18};
        RGBA base = scheme == ColorScheme::dark ? RGBA{1, 1, 1, 1} : RGBA{0, 0, 0, 1};
        base.alpha = alphas[static_cast<int>(*level)];
        return css(base);
    }
    // Reached when the style holds none of the alternatives tested above.
    return "transparent";
}

// The names come out in the fixed order top, leading, bottom, trailing, however the set was built.
// An empty set gives an empty array, not null.
json edgeList(Edges edges) {
    json list = json::array();
    for (auto [edge, name] :
         {std::pair{Edge::top, "top"}, std::pair{Edge::leading, "leading"},
          std::pair{Edge::bottom, "bottom"}, std::pair{Edge::trailing, "trailing"}})
        if (edges.contains(edge))
            list.push_back(name);
    return list;
}

const char* edgeName(Edge edge) {
    switch (edge) {
    case Edge::top:
        return "top";
    case Edge::leading:
        return "leading";
    case Edge::bottom:
        return "bottom";
    case Edge::trailing:
        return "trailing";
    }
    // Fallback for an Edge value that matches none of the four cases.
    return "top";
}

// The result is a pair with the horizontal name first and the vertical name second.
json alignment(const Alignment& a) {
    static const char* const horizontal[] = {"leading", "center", "trailing"};
    // Five vertical values fold into three names: values 3 and 4 are sent as plain "top" and
    // "bottom", so the receiver cannot distinguish them from values 0 and 2.
    static const char* const vertical[] = {"top", "center", "bottom", "top", "bottom"};
    return json::array(
        {horizontal[static_cast<int>(a.horizontal)], vertical[static_cast<int>(a.vertical)]});
}

// The "shape" key says which other keys to expect: "radius" for rounded, "radii" for uneven, "d"
// for path, and none for the rest.
json shape(const Shape& s) {
    json j;
    switch (s.kind()) {
    case Shape::Kind::rectangle:
        j["shape"] = "rectangle";
        break;
    case Shape::Kind::roundedRectangle:
        j["shape"] = "rounded";
        j["radius"] = s.cornerRadius();
        break;
    case Shape::Kind::unevenRoundedRectangle:
        j["shape"] = "uneven";
        // The radii run clockwise from the top leading corner, the same order CSS border-radius
        // uses, so the order must not change.
        j["radii"] = json::array({s.radii().topLeading, s.radii().topTrailing,
                                  s.radii().bottomTrailing, s.radii().bottomLeading});
        break;
    case Shape::Kind::capsule:
        j["shape"] = "capsule";
        break;
    case Shape::Kind::circle:
        j["shape"] = "circle";
        break;
    case Shape::Kind::ellipse:
        j["shape"] = "ellipse";
        break;
    case Shape::Kind::path: {
        j["shape"] = "path";
        // Builds SVG path data, one command per element, with the trailing space separating it
        // from the next. A path without elements gives an empty string. Coordinates keep six
        // significant digits, so 1234.567 is written as 1234.57.
        std::string d;
        for (const auto& e : s.elements()) {
            // Large enough for the longest command, a cubic curve with six numbers. It is not
            // initialised, so each element kind needs a case that fills it before it is appended
            // below.
            char buffer[160];
            switch (e.kind) {
            case PathElement::Kind::move:
                std::snprintf(buffer, sizeof buffer, "M%g %g ", e.to.x, e.to.y);
                break;
            case PathElement::Kind::line:
                std::snprintf(buffer, sizeof buffer, "L%g %g ", e.to.x, e.to.y);
                break;
            case PathElement::Kind::quadCurve:
                std::snprintf(buffer, sizeof buffer, "Q%g %g %g %g ", e.control1.x, e.control1.y,
                              e.to.x, e.to.y);
                break;
            case PathElement::Kind::curve:
                std::snprintf(buffer, sizeof buffer, "C%g %g %g %g %g %g ", e.control1.x,
                              e.control1.y, e.control2.x, e.control2.y, e.to.x, e.to.y);
                break;
            case PathElement::Kind::close:
                std::snprintf(buffer, sizeof buffer, "Z ");
                break;
            }
            d += buffer;
        }
        j["d"] = d;
        break;
    }
    }
    return j;
}

// Weight is settled in order: the environment's own weight, then the font's, then semibold for the
// headline style, then regular. Without a font in the environment the body font is used.
json font(const EnvironmentValues& env) {
    Font f = env.font.value_or(Font::body());
    std::optional<FontWeight> weight = env.fontWeight ? env.fontWeight : f.weight;
    // An empty style compares unequal to headline, so a font without a text style falls through to
    // regular.
    if (!weight && f.style == TextStyle::headline)
        weight = FontWeight::semibold;
    // Maps the weight's numeric value to the CSS scale; value 3, for instance, gives 400.
    static const int weights[] = {100, 200, 300, 400, 500, 600, 700, 800, 900};
    json j;
    j["size"] = f.pointSize();
    j["weight"] = weights[static_cast<int>(weight.value_or(FontWeight::regular))];
    if (f.style)
        j["style"] = describe(*f.style);
    static const char* const designs[] = {"standard", "rounded", "serif", "monospaced"};
    // A missing "design" key stands for the standard design.
    if (f.design != FontDesign::standard)
        j["design"] = designs[static_cast<int>(f.design)];
    return j;
}

// Flattens an animation into a CSS-like curve name and timing values.
json animation(const Animation& a) {
    static const char* const curves[] = {"ease",     "linear",      "ease-in",
                                         "ease-out", "ease-in-out", "spring"};
    json j;
    j["curve"] = curves[static_cast<int>(a.curve)];
    // A spring has its response sent as the duration; the other curves use their own duration.
    double duration = a.curve == AnimationCurve::spring ? a.response : a.duration;
    // The speed factor shortens the duration: 0.5 at speed 2 is sent as 0.25. A factor of zero or
    // less counts as 1, which avoids dividing by zero. The delay below is not scaled.
    j["duration"] = duration / (a.speedFactor > 0 ? a.speedFactor : 1);
    j["delay"] = a.delaySeconds;
    // "repeat" is the string "forever", a number, or absent. Repeating forever wins over a count
    // if both are set.
    if (a.repeatsForever)
        j["repeat"] = "forever";
    else if (a.repeatCount)
        j["repeat"] = *a.repeatCount;
    j["autoreverses"] = a.autoreverses;
    return j;
}

// Extra keys depend on the kind: "edge" for move, "offset" for offset, "scale" for scale. Nested
// transitions are written by the same function.
json transition(const Transition& t) {
    static const char* const kinds[] = {"identity", "opacity", "scale",    "slide",
                                        "move",     "offset",  "combined", "asymmetric"};
    // Indexed by the Edge value itself, whose single edges are 1, 2, 4 and 8. The empty strings
    // only pad the indices in between, so trailing sits at index 8.
    static const char* const edges[] = {"", "top", "leading", "", "bottom", "", "", "", "trailing"};
    json j;
    j["kind"] = kinds[static_cast<int>(t.kind)];
    if (t.kind == Transition::Kind::move)
        j["edge"] = edges[static_cast<int>(t.edge)];
    if (t.kind == Transition::Kind::offset)
        j["offset"] = json::array({t.offsetBy.x, t.offsetBy.y});
    if (t.kind == Transition::Kind::scale)
        j["scale"] = t.scaleFactor;
    // Recurses into each part in stored order, which the receiver needs where position tells the
    // parts apart. A transition without parts ends the recursion and sends no "parts" key.
    if (!t.parts.empty()) {
        j["parts"] = json::array();
        for (const auto& p : t.parts)
            j["parts"].push_back(transition(p));
    }
    return j;
}

// Gives the short names used by both PresentedImpl and AlertImpl, so the two describe a style
// alike. A value outside the enum falls back to "sheet".
const char* presentationName(PresentationStyle style) {
    switch (style) {
    case PresentationStyle::sheet:
        return "sheet";
    case PresentationStyle::fullScreenCover:
        return "cover";
    case PresentationStyle::alert:
        return "alert";
    case PresentationStyle::confirmationDialog:
        return "dialog";
    }
    return "sheet";
}

} // namespace host_data

using namespace host_data;
using json = HostData;

namespace {

// Reads the scheme from the node being described, so colours follow that node's environment rather
// than one global setting.
ColorScheme schemeOf(const HostDataContext& context) {
    return context.node.environment().colorScheme;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Modifiers: what they draw or lay out, as the page applies them.

void PaddingModifier::describeData(HostData& data, const HostDataContext&) const {
    // "l" and "r" carry the leading and trailing insets.
    data = {{"m", "padding"},
            {"t", inset(Edge::top)},
            {"l", inset(Edge::leading)},
            {"b", inset(Edge::bottom)},
            {"r", inset(Edge::trailing)}};
}

// All six sizes are always present. With only an infinite maxWidth set, "maxWidth" is "inf" and
// the other five are null, so the receiver can tell unbounded from unset.
void FrameModifier::describeData(HostData& data, const HostDataContext&) const {
    const auto& b = bounds;
    data = {{"m", "frame"},
            {"width", optionalLength(b.width)},
            {"height", optionalLength(b.height)},
            {"minWidth", optionalLength(b.minWidth)},
            {"maxWidth", optionalLength(b.maxWidth)},
            {"minHeight", optionalLength(b.minHeight)},
            {"maxHeight", optionalLength(b.maxHeight)},
            {"align", alignment(b.alignment)}};
}

void OffsetModifier::describeData(HostData& data, const HostDataContext&) const {
    data = {{"m", "offset"}, {"x", x}, {"y", y}};
}

void PositionModifier::describeData(HostData& data, const HostDataContext&) const {
    data = {{"m", "position"}, {"x", x}, {"y", y}};
}

void OpacityModifier::describeData(HostData& data, const HostDataContext&) const {
    data = {{"m", "opacity"}, {"value", value}};
}

void ScaleEffectModifier::describeData(HostData& data, const HostDataContext&) const {
    // The anchor goes out as an [x, y] pair, as it does for rotation below.
    data = {{"m", "scale"}, {"x", x}, {"y", y}, {"anchor", json::array({anchor.x, anchor.y})}};
}

void RotationEffectModifier::describeData(HostData& data, const HostDataContext&) const {
    data = {{"m", "rotation"}, {"degrees", degrees}, {"anchor", json::array({anchor.x, anchor.y})}};
}

void ShadowModifier::describeData(HostData& data, const HostDataContext& context) const {
    // The colour is resolved to a concrete value here, so a change of scheme requires describing
    // the modifier again.
    data = {{"m", "shadow"},
            {"color", css(color.resolve(schemeOf(context)))},
            {"radius", radius},
            {"x", x},
            {"y", y}};
}

void ClipShapeModifier::describeData(HostData& data, const HostDataContext&) const {
    // The host_data:: qualifier is needed because the member named shape hides the function. The
    // same holds for alignment and transition in later modifiers.
    data = {{"m", "clip"}, {"shape", host_data::shape(shape)}};
}

void ClippedModifier::describeData(HostData& data, const HostDataContext&) const {
    // Uses the same "clip" record as ClipShapeModifier with a plain rectangle, so one handler
    // covers both.
    data = {{"m", "clip"}, {"shape", {{"shape", "rectangle"}}}};
}

void AspectRatioModifier::describeData(HostData& data, const HostDataContext&) const {
    // A null ratio means that none was given, leaving only the mode.
    data = {{"m", "aspectRatio"},
            {"ratio", optionalLength(ratio)},
            {"mode", mode == ContentMode::fit ? "fit" : "fill"}};
}

void FixedSizeModifier::describeData(HostData& data, const HostDataContext&) const {
    data = {{"m", "fixedSize"}, {"horizontal", horizontal}, {"vertical", vertical}};
}

void LayoutPriorityModifier::describeData(HostData& data, const HostDataContext&) const {
    data = {{"m", "layoutPriority"}, {"value", value}};
}

void ZIndexModifier::describeData(HostData& data, const HostDataContext&) const {
    data = {{"m", "zIndex"}, {"value", value}};
}

void IgnoresSafeAreaModifier::describeData(HostData& data, const HostDataContext&) const {
    data = {{"m", "ignoresSafeArea"}, {"edges", edgeList(edges)}};
}

void TrackingModifier::describeData(HostData& data, const HostDataContext&) const {
    data = {{"m", "tracking"}, {"points", points}};
}

void HiddenModifier::describeData(HostData& data, const HostDataContext&) const {
    data = {{"m", "hidden"}};
}

void AllowsHitTestingModifier::describeData(HostData& data, const HostDataContext&) const {
    data = {{"m", "hitTesting"}, {"enabled", enabled}};
}

void BackgroundStyleModifier::describeData(HostData& data, const HostDataContext& context) const {
    // "style" may be a gradient as well as a colour, since it comes from the ShapeStyle overload
    // of css.
    data = {{"m", "backgroundStyle"},
            {"style", css(style, schemeOf(context))},
            {"ignores", edgeList(ignoresSafeAreaEdges)}};
}

void BackgroundModifier::describeData(HostData& data, const HostDataContext&) const {
    // Only the alignment is recorded; the background's content is not part of this record. Overlay
    // and mask work the same way.
    data = {{"m", "background"}, {"align", host_data::alignment(alignment)}};
}

void OverlayModifier::describeData(HostData& data, const HostDataContext&) const {
    data = {{"m", "overlay"}, {"align", host_data::alignment(alignment)}};
}

void SafeAreaInsetModifier::describeData(HostData& data, const HostDataContext&) const {
    data = {{"m", "safeAreaInset"}, {"edge", edgeName(edge)}, {"spacing", optionalLength(spacing)}};
}

void MaskModifier::describeData(HostData& data, const HostDataContext&) const {
    data = {{"m", "mask"}, {"align", host_data::alignment(alignment)}};
}

void LineLimitModifier::describeData(HostData& data, const HostDataContext&) const {
    // Having no limit is stated as null here, whereas TextImpl leaves its "lineLimit" key out.
    data = {{"m", "lineLimit"}, {"lines", lines ? json(*lines) : json(nullptr)}};
}

void MultilineTextAlignmentModifier::describeData(HostData& data, const HostDataContext&) const {
    // TextImpl holds the same table for its "textAlign" key, so the two must change together.
    static const char* const names[] = {"left", "center", "right"};
    data = {{"m", "textAlign"}, {"value", names[static_cast<int>(alignment)]}};
}

void TextCaseModifier::describeData(HostData& data, const HostDataContext&) const {
    // An unset case is sent as "none", so the record still says that the modifier is there.
    // TextImpl omits its key instead.
    data = {{"m", "textCase"},
            {"value", !textCase                          ? "none"
                      : *textCase == TextCase::uppercase ? "uppercase"
                                                         : "lowercase"}};
}

void PresentationDetentsModifier::describeData(HostData& data, const HostDataContext&) const {
    // Each detent supplies its own description, and the stored order is kept.
    json list = json::array();
    for (const auto& detent : detents)
        list.push_back(detent.describe());
    data = {{"m", "detents"}, {"detents", list}};
}

void TransitionModifier::describeData(HostData& data, const HostDataContext&) const {
    data = {{"m", "transition"}, {"transition", host_data::transition(transition)}};
}

void AccessibilityIdentifierModifier::describeData(HostData& data, const HostDataContext&) const {
    data = {{"m", "identifier"}, {"value", identifier}};
}

void ScrollIndicatorsModifier::describeData(HostData& data, const HostDataContext&) const {
    // Only an explicit hidden counts; every other visibility value is sent as false.
    data = {{"m", "scrollIndicators"}, {"hidden", visibility == Visibility::hidden}};
}

void DragGestureModifier::describeData(HostData& data, const HostDataContext&) const {
    data = {{"m", "drag"}, {"minimumDistance", gesture.minimumDistance}};
}

void TapGestureModifier::describeData(HostData& data, const HostDataContext&) const {
    data = {{"m", "tap"}};
}

// ---------------------------------------------------------------------------------------------
// Primitives: their node's kind and attributes.

void ViewImpl::describeData(HostData& data, const HostDataContext&) const {
    // Composite views and other wrappers add no box of their own.
    data["kind"] = "group";
}

// One class covers several containers, told apart only by "axis", which also names groups and
// grids. "spacing" is always sent, null when unset, while "secondarySpacing" appears only if it
// has a value.
void StackImpl::describeData(HostData& data, const HostDataContext&) const {
    static const char* const axes[] = {"vertical", "horizontal", "depth",
                                       "group",    "grid",       "gridRow"};
    data["kind"] = "stack";
    data["axis"] = axes[static_cast<int>(axis)];
    data["align"] = host_data::alignment(alignment);
    data["spacing"] = optionalLength(spacing);
    if (secondarySpacing)
        data["secondarySpacing"] = *secondarySpacing;
}

// Sends the resolved string in "text" and adds "runs" only if at least one run carries styling.
// Runs "Hi " and a strong "Bob" produce two entries, the second with strong set to true; the same
// text without styling produces no "runs" key.
void TextImpl::describeData(HostData& data, const HostDataContext& context) const {
    const EnvironmentValues& env = context.node.environment();
    const ColorScheme scheme = env.colorScheme;
    data["kind"] = "text";
    data["text"] = content.resolve(env);
    json runs = json::array();
    // Records whether any run had a style. The chained assignments below set it and the run's own
    // key in one step.
    bool styled = false;
    for (const auto& run : content.resolvedRuns(env)) {
        json r = {{"text", run.text}};
        if (run.strong)
            r["strong"] = styled = true;
        if (run.emphasis)
            r["emphasis"] = styled = true;
        if (run.code)
            r["code"] = styled = true;
        if (run.underline)
            r["underline"] = styled = true;
        if (run.link) {
            r["link"] = *run.link;
            styled = true;
        }
        if (run.foreground) {
            r["color"] = css(run.foreground->resolve(scheme));
            styled = true;
        }
        if (run.background) {
            r["background"] = css(run.background->resolve(scheme));
            styled = true;
        }
        // Unstyled runs are added too, since a receiver drawing from "runs" needs the plain text
        // between the styled pieces.
        runs.push_back(std::move(r));
    }
    if (styled)
        data["runs"] = std::move(runs);
    // The remaining text settings come from the environment. Limit, scale and case are left out
    // when they have no effect, while alignment is always sent.
    if (env.lineLimit)
        data["lineLimit"] = *env.lineLimit;
    static const char* const aligns[] = {"left", "center", "right"};
    data["textAlign"] = aligns[static_cast<int>(env.multilineTextAlignment)];
    if (env.minimumScaleFactor < 1)
        data["minimumScale"] = env.minimumScaleFactor;
    if (env.textCase)
        data["textCase"] = *env.textCase == TextCase::uppercase ? "uppercase" : "lowercase";
}

// The record parameter is called j here because the member named data holds the image itself.
void ImageImpl::describeData(HostData& j, const HostDataContext& context) const {
    j["kind"] = "image";
    const ImageData& d = data;
    static const char* const sources[] = {"asset", "system", "bitmap"};
    j["source"] = sources[static_cast<int>(d.source)];
    j["name"] = d.name;
    j["resizable"] = d.resizable;
    // System images skip the bitmap lookup. For the others the identity and size keys appear only
    // if the hook is set and returns a result, so the receiver must cope without them.
    if (d.source != ImageData::Source::system && context.sources.bitmap)
        if (auto identity = context.sources.bitmap(d)) {
            j["identity"] = identity->first;
            // Despite the key's name, the size is divided by the image's scale: a bitmap 300 wide
            // at scale 3 is sent as 100. A scale of zero or less counts as 1.
            j["pixelWidth"] = identity->second.width / (d.scale > 0 ? d.scale : 1);
            j["pixelHeight"] = identity->second.height / (d.scale > 0 ? d.scale : 1);
        }
}

void ButtonImpl::describeData(HostData& data, const HostDataContext&) const {
    data["kind"] = "button";
    static const char* const roles[] = {"none", "cancel", "destructive"};
    data["buttonRole"] = roles[static_cast<int>(role)];
}

void ToggleImpl::describeData(HostData& data, const HostDataContext& context) const {
    const EnvironmentValues& env = context.node.environment();
    data["kind"] = "toggle";
    // Reads the current value at the time of the call; a later change shows only once the toggle
    // is described again.
    data["on"] = isOn.get();
    if (env.tint)
        data["tint"] = css(env.tint->resolve(env.colorScheme));
}

void SliderImpl::describeData(HostData& data, const HostDataContext& context) const {
    const EnvironmentValues& env = context.node.environment();
    data["kind"] = "slider";
    data["value"] = value.get();
    data["min"] = minimum;
    data["max"] = maximum;
    // "any" is the value an HTML range input takes for a continuous slider, so an absent step can
    // be passed straight on.
    data["step"] = step ? json(*step) : json("any");
    if (env.tint)
        data["tint"] = css(env.tint->resolve(env.colorScheme));
}

void TextFieldImpl::describeData(HostData& data, const HostDataContext& context) const {
    data["kind"] = "field";
    data["value"] = text.get();
    data["placeholder"] = placeholder.resolve(context.node.environment());
    data["multiline"] = axis == Axis::vertical;
    // The "focused" key exists only when the node has a FocusedModifier. The callback is checked
    // before the call because it may be empty, in which case the field is reported as not focused.
    if (auto focus = context.node.modifier<FocusedModifier>())
        data["focused"] = focus->isFocused && focus->isFocused();
}

void ProgressViewImpl::describeData(HostData& data, const HostDataContext& context) const {
    const EnvironmentValues& env = context.node.environment();
    data["kind"] = "progress";
    // Null marks progress without a known value; 0 is a real value and is sent as such.
    data["value"] = value ? json(*value) : json(nullptr);
    data["total"] = total;
    // The automatic style is linear only when there is a value, so a view at 0 is linear while one
    // with no value is not. An explicit linear style applies either way.
    data["linear"] = env.progressViewStyle == ProgressViewStyle::linear ||
                     (env.progressViewStyle == ProgressViewStyle::automatic && value);
    if (env.tint)
        data["tint"] = css(env.tint->resolve(env.colorScheme));
}

void ShareLinkImpl::describeData(HostData& data, const HostDataContext&) const {
    data["kind"] = "share";
    data["item"] = item;
}

void LinkImpl::describeData(HostData& data, const HostDataContext&) const {
    data["kind"] = "link";
    data["url"] = url;
}

void ScrollViewImpl::describeData(HostData& data, const HostDataContext&) const {
    data["kind"] = "scroll";
    data["horizontal"] = axes.contains(Axis::horizontal);
    data["vertical"] = axes.contains(Axis::vertical);
    data["indicators"] = showsIndicators;
}

// Goes out as a plain group, with scroll keys added only while the node has a target. The count
// travels beside the identity, so two requests for the same identity with different counts still
// give different records.
void ScrollViewReaderImpl::describeData(HostData& data, const HostDataContext& context) const {
    data["kind"] = "group";
    if (auto target = scrollTargetOf(context.node)) {
        data["scrollTo"] = target->identity.describe();
        data["scrollCount"] = target->count;
        if (target->anchor)
            data["scrollAnchor"] = json::array({target->anchor->x, target->anchor->y});
        data["scrollAnimated"] = target->animation.has_value();
    }
}

void SpacerImpl::describeData(HostData& data, const HostDataContext&) const {
    data["kind"] = "spacer";
    // Null means no minimum was given, which is distinct from a minimum of 0.
    data["min"] = optionalLength(minLength);
}

void DividerImpl::describeData(HostData& data, const HostDataContext&) const {
    data["kind"] = "divider";
}

// A record holds either "stroke" or "fill", never both, and a stroke style takes precedence.
// "shape" is left out when no shape is set.
void FillImpl::describeData(HostData& data, const HostDataContext& context) const {
    const EnvironmentValues& env = context.node.environment();
    const ColorScheme scheme = env.colorScheme;
    data["kind"] = "fill";
    if (shape)
        data["shape"] = host_data::shape(*shape);
    if (strokeStyle) {
        data["stroke"] = css(*strokeStyle, scheme);
        // The style alone is enough to stroke: without stroke settings the line is 1 wide and has
        // no dash.
        data["lineWidth"] = stroke ? stroke->lineWidth : 1;
        if (stroke && !stroke->dash.empty())
            data["dash"] = stroke->dash;
    } else {
        // The view's own fill comes first, then the environment's foreground style, then primary.
        ShapeStyle style =
            fill ? *fill
                 : env.foregroundStyle.value_or(ShapeStyle(HierarchicalShapeStyle::primary));
        data["fill"] = css(style, scheme);
    }
}

void LabelImpl::describeData(HostData& data, const HostDataContext&) const {
    data["kind"] = "label";
}

// Described as a vertical stack so the receiver needs no separate kind. Unlike StackImpl it sends
// no "spacing" key at all.
void GroupBoxImpl::describeData(HostData& data, const HostDataContext&) const {
    data["kind"] = "stack";
    data["axis"] = "vertical";
    data["align"] = json::array({"leading", "center"});
}

void PhotosPickerImpl::describeData(HostData& data, const HostDataContext& context) const {
    data["kind"] = "picker";
    data["inline"] = configuration.style == PhotosPickerStyle::inlineStyle;
    // The hook's keys are merged last, so one named "kind" or "inline" would replace the value set
    // above.
    if (context.sources.pickerContent)
        data.update(context.sources.pickerContent(context.node));
}

void NavigationStackImpl::describeData(HostData& data, const HostDataContext&) const {
    data["kind"] = "navigation";
}

void PresentedImpl::describeData(HostData& data, const HostDataContext&) const {
    data["kind"] = "presented";
    data["style"] = presentationName(style);
}

// The same view serves alerts and confirmation dialogs: "kind" is "alert" for both, and "style"
// tells them apart.
void AlertImpl::describeData(HostData& data, const HostDataContext&) const {
    data["kind"] = "alert";
    data["style"] = presentationName(style);
    data["titleHidden"] = titleVisibility == Visibility::hidden;
}

void RepresentableImpl::describeData(HostData& data, const HostDataContext& context) const {
    data["kind"] = "representable";
    // Without the hook there is no "content" key, and the receiver gets only the kind.
    if (context.sources.representable)
        data["content"] = context.sources.representable(context.node);
}

void GeometryReaderImpl::describeData(HostData& data, const HostDataContext&) const {
    data["kind"] = "geometry";
}

} // namespace ui
