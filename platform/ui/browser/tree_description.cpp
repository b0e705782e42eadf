/*
 * Turns a live view tree into JSON that a page can draw, and works out the operations that bring
 * the page from one such description to the next. describeTree gathers the accessibility elements
 * of the root and of the presented layers, then a Walker visits the visible nodes from the root
 * down and stores each one by id in a flat snapshot. The small converters at the top give it
 * colours, fonts, shapes, modifiers and animations as plain values. subtree folds the flat
 * snapshot back into nested JSON, and difference compares two snapshots by node id, parent and
 * serialised text. That comparison relies on ids staying with their nodes between snapshots.
 */
#include "platform/ui/browser/tree_description.h"

#include "platform/ui/controls.h"
#include "platform/ui/image.h"
#include "platform/ui/interaction.h"
#include "platform/ui/layout.h"
#include "platform/ui/navigation.h"
#include "platform/ui/presentation.h"
#include "platform/ui/text.h"

#include <cmath>
#include <set>
#include <unordered_map>

namespace ui::browser {

namespace {

using nlohmann::json;

// Lengths go out as numbers; an unbounded one as the string "inf".
json length(double value) {
    // JSON has no number for infinity, so it needs a string. The sign is not kept: minus infinity
    // also gives "inf".
    if (std::isinf(value))
        return "inf";
    // NaN has no JSON number either. It goes out as null, the same value optionalLength uses for a
    // length that was not set.
    if (std::isnan(value))
        return nullptr;
    return value;
}

// Gives three distinct answers: null when nothing was set, "inf" for unbounded, and otherwise the
// number. A reader of the JSON must tell null from 0, which is a real length.
json optionalLength(const std::optional<double>& value) {
    return value ? length(*value) : json(nullptr);
}

// Channels are clamped to 0..1 before scaling, so an out-of-range component cannot yield a byte
// outside 0..255. A red of 0.5 gives 127.5, which lround takes to 128. Alpha stays a fraction,
// printed with three significant digits.
std::string css(const RGBA& c) {
    auto byte = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "rgba(%d,%d,%d,%.3g)", byte(c.red), byte(c.green),
                  byte(c.blue), std::clamp(c.alpha, 0.0, 1.0));
    return buffer;
}

// Reduces a style to one CSS value by testing the alternatives of its variant in turn. The scheme
// is applied here, so the result holds fixed colours and must be made again when the scheme
// changes.
std::string css(const ShapeStyle& style, ColorScheme scheme) {
    const auto& value = style.value();
    if (auto color = std::get_if<Color>(&value))
        return css(color->resolve(scheme));
    if (auto gradient = std::get_if<LinearGradient>(&value)) {
        double dx = gradient->endPoint.x - gradient->startPoint.x;
        double dy = gradient->endPoint.y - gradient->startPoint.y;
        // CSS measures gradient angles clockwise from "towards the top", while y grows downwards
        // here, hence atan2(dx, -dy) and not the usual atan2(dy, dx). From (0.5, 0) to (0.5, 1),
        // dx is 0 and dy is 1, giving 180deg, top to bottom. From (0, 0.5) to (1, 0.5) it gives
        // 90deg, left to right.
        double degrees = std::atan2(dx, -dy) * 180 / M_PI;
        std::string s = "linear-gradient(" + std::to_string(degrees) + "deg";
        // Stop locations are fractions and CSS wants percentages, so 0.25 becomes "25.000000%".
        // The stops keep the order they have in the gradient.
        for (const auto& stop : gradient->stops)
            s += ", " + css(stop.color.resolve(scheme)) + " " +
                 std::to_string(stop.location * 100) + "%";
        return s + ")";
    }
    // A material becomes one flat translucent colour per scheme. Which material it is makes no
    // difference to the result.
    if (std::get_if<Material>(&value))
        return scheme == ColorScheme::dark ? "rgba(28,28,30,0.82)" : "rgba(242,242,247,0.82)";
    if (auto level = std::get_if<HierarchicalShapeStyle>(&value)) {
        // Indexed by the enum's numeric value, so the entries must stay in the enum's order and
        // cover each of its values. Index 1 in the dark scheme gives white at 0.6,
        // "rgba(255,255,255,0.6)".
        static const double alphas[] = {1, 0.6, 0.3, 0.18};
        RGBA base = scheme == ColorScheme::dark ? RGBA{1, 1, 1, 1} : RGBA{0, 0, 0, 1};
        base.alpha = alphas[static_cast<int>(*level)];
        return css(base);
    }
    return "transparent";
}

// The names come out in the fixed order of this table, whatever way the set was built, so equal
// sets give equal JSON and do not show up as a change. An empty set gives an empty array, not
// null.
json edgeList(Edges edges) {
    json list = json::array();
    for (auto [edge, name] : {std::pair{Edge::top, "top"}, std::pair{Edge::leading, "leading"},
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
    // Reached only by a value that matches none of the cases above.
    return "top";
}

// Gives a pair, horizontal name first and vertical name second. Both tables are indexed by enum
// value and must follow the order of their enums.
json alignment(const Alignment& a) {
    static const char* const horizontal[] = {"leading", "center", "trailing"};
    // Five vertical values share three names: the values 3 and 4 go out as "top" and "bottom",
    // just like 0 and 2.
    static const char* const vertical[] = {"top", "center", "bottom", "top", "bottom"};
    return json::array(
        {horizontal[static_cast<int>(a.horizontal)], vertical[static_cast<int>(a.vertical)]});
}

// The "shape" key says which other keys to expect: "radius" for rounded, "radii" for uneven, "d"
// for a path, and none for the rest. The same object serves both clip modifiers and filled shapes.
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
        // Clockwise from the top leading corner, which is the order CSS border-radius takes its
        // four values in.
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
        // Builds SVG path data with absolute commands. A move to (0, 0), a line to (10, 0) and a
        // close give "M0 0 L10 0 Z ", with each command leaving a space for the next to follow.
        std::string d;
        for (const auto& e : s.elements()) {
            // Large enough for the longest command: a curve has six numbers, and %g prints a
            // finite double in at most 13 characters.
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

// Resolves the font a node inherits to concrete numbers. Without a font in the environment, the
// body font stands in, so a size and a weight go out in either case.
json font(const EnvironmentValues& env) {
    Font f = env.font.value_or(Font::body());
    // The environment's weight wins over the weight in the font itself. Only when both are missing
    // does the headline style bring semibold, and for other styles the weight falls back to
    // regular further down.
    std::optional<FontWeight> weight = env.fontWeight ? env.fontWeight : f.weight;
    if (!weight && f.style == TextStyle::headline)
        weight = FontWeight::semibold;
    static const int weights[] = {100, 200, 300, 400, 500, 600, 700, 800, 900};
    json j;
    j["size"] = f.pointSize();
    j["weight"] = weights[static_cast<int>(weight.value_or(FontWeight::regular))];
    if (f.style)
        j["style"] = describe(*f.style);
    static const char* const designs[] = {"standard", "rounded", "serif", "monospaced"};
    // The standard design is left out, so a missing "design" key means standard.
    if (f.design != FontDesign::standard)
        j["design"] = designs[static_cast<int>(f.design)];
    return j;
}

json animation(const Animation& a) {
    static const char* const curves[] = {"ease", "linear", "ease-in", "ease-out", "ease-in-out",
                                         "spring"};
    json j;
    j["curve"] = curves[static_cast<int>(a.curve)];
    // A spring has no duration of its own here, so its response time goes out in that place. Speed
    // then divides it: 0.5 seconds at a factor of 2 gives 0.25. A factor of zero or less counts as
    // 1, which avoids dividing by zero. The delay is sent as it is, not scaled by speed.
    double duration = a.curve == AnimationCurve::spring ? a.response : a.duration;
    j["duration"] = duration / (a.speedFactor > 0 ? a.speedFactor : 1);
    j["delay"] = a.delaySeconds;
    // Repeating forever wins over a count. With neither set the key is missing, which means the
    // animation runs once through without repeats.
    if (a.repeatsForever)
        j["repeat"] = "forever";
    else if (a.repeatCount)
        j["repeat"] = *a.repeatCount;
    j["autoreverses"] = a.autoreverses;
    return j;
}

json transition(const Transition& t) {
    static const char* const kinds[] = {"identity", "opacity", "scale", "slide",
                                        "move", "offset", "combined", "asymmetric"};
    // Names sit at indexes 1, 2, 4 and 8 because an edge is a single bit, not a running number.
    // The empty strings fill the gaps between the bits.
    static const char* const edges[] = {"", "top", "leading", "", "bottom", "", "", "", "trailing"};
    json j;
    j["kind"] = kinds[static_cast<int>(t.kind)];
    if (t.kind == Transition::Kind::move)
        j["edge"] = edges[static_cast<int>(t.edge)];
    if (t.kind == Transition::Kind::offset)
        j["offset"] = json::array({t.offsetBy.x, t.offsetBy.y});
    if (t.kind == Transition::Kind::scale)
        j["scale"] = t.scaleFactor;
    // Transitions made of others nest, so each part is described by the same function, in order. A
    // transition without parts gets no "parts" key and ends the recursion.
    if (!t.parts.empty()) {
        j["parts"] = json::array();
        for (const auto& p : t.parts)
            j["parts"].push_back(transition(p));
    }
    return j;
}

// The modifiers that draw or lay out, innermost first, as the page applies them.
json modifiers(const Node& n) {
    json list = json::array();
    // Colours are resolved with this node's own scheme, since a part of the tree can have a
    // different one from the rest. A scheme change therefore alters the JSON and is later seen as
    // an update.
    const ColorScheme scheme = n.environment().colorScheme;
    for (const auto& m : n.view().modifiers()) {
        const Modifier* raw = m.get();
        json j;
        // Each modifier is matched by its dynamic type and the first match wins. Should one
        // modifier class ever derive from another in this chain, the derived one has to be tested
        // first.
        if (auto p = dynamic_cast<const PaddingModifier*>(raw)) {
            j = {{"m", "padding"},
                 {"t", p->inset(Edge::top)},
                 {"l", p->inset(Edge::leading)},
                 {"b", p->inset(Edge::bottom)},
                 {"r", p->inset(Edge::trailing)}};
        } else if (auto f = dynamic_cast<const FrameModifier*>(raw)) {
            // Each bound is null when not set, "inf" when it should take all the room there is,
            // and a number otherwise, so the page can tell a missing limit from an unbounded one.
            const auto& b = f->bounds;
            j = {{"m", "frame"},
                 {"width", optionalLength(b.width)},
                 {"height", optionalLength(b.height)},
                 {"minWidth", optionalLength(b.minWidth)},
                 {"maxWidth", optionalLength(b.maxWidth)},
                 {"minHeight", optionalLength(b.minHeight)},
                 {"maxHeight", optionalLength(b.maxHeight)},
                 {"align", alignment(b.alignment)}};
        } else if (auto o = dynamic_cast<const OffsetModifier*>(raw)) {
            j = {{"m", "offset"}, {"x", o->x}, {"y", o->y}};
        } else if (auto o = dynamic_cast<const PositionModifier*>(raw)) {
            j = {{"m", "position"}, {"x", o->x}, {"y", o->y}};
        } else if (auto o = dynamic_cast<const OpacityModifier*>(raw)) {
            j = {{"m", "opacity"}, {"value", o->value}};
        } else if (auto s = dynamic_cast<const ScaleEffectModifier*>(raw)) {
            j = {{"m", "scale"},
                 {"x", s->x},
                 {"y", s->y},
                 {"anchor", json::array({s->anchor.x, s->anchor.y})}};
        } else if (auto r = dynamic_cast<const RotationEffectModifier*>(raw)) {
            j = {{"m", "rotation"},
                 {"degrees", r->degrees},
                 {"anchor", json::array({r->anchor.x, r->anchor.y})}};
        } else if (auto s = dynamic_cast<const ShadowModifier*>(raw)) {
            j = {{"m", "shadow"},
                 {"color", css(s->color.resolve(scheme))},
                 {"radius", s->radius},
                 {"x", s->x},
                 {"y", s->y}};
        } else if (auto c = dynamic_cast<const ClipShapeModifier*>(raw)) {
            j = {{"m", "clip"}, {"shape", shape(c->shape)}};
        } else if (dynamic_cast<const ClippedModifier*>(raw)) {
            // Clipping to the bounds is sent as a clip with a plain rectangle, so the page handles
            // it in the same way as a clip to a shape.
            j = {{"m", "clip"}, {"shape", {{"shape", "rectangle"}}}};
        } else if (auto a = dynamic_cast<const AspectRatioModifier*>(raw)) {
            j = {{"m", "aspectRatio"},
                 {"ratio", optionalLength(a->ratio)},
                 {"mode", a->mode == ContentMode::fit ? "fit" : "fill"}};
        } else if (auto s = dynamic_cast<const FixedSizeModifier*>(raw)) {
            j = {{"m", "fixedSize"}, {"horizontal", s->horizontal}, {"vertical", s->vertical}};
        } else if (auto z = dynamic_cast<const ZIndexModifier*>(raw)) {
            j = {{"m", "zIndex"}, {"value", z->value}};
        } else if (auto i = dynamic_cast<const IgnoresSafeAreaModifier*>(raw)) {
            j = {{"m", "ignoresSafeArea"}, {"edges", edgeList(i->edges)}};
        } else if (auto t = dynamic_cast<const TrackingModifier*>(raw)) {
            j = {{"m", "tracking"}, {"points", t->points}};
        } else if (dynamic_cast<const HiddenModifier*>(raw)) {
            j = {{"m", "hidden"}};
        } else if (auto h = dynamic_cast<const AllowsHitTestingModifier*>(raw)) {
            j = {{"m", "hitTesting"}, {"enabled", h->enabled}};
        } else if (auto b = dynamic_cast<const BackgroundStyleModifier*>(raw)) {
            j = {{"m", "backgroundStyle"},
                 {"style", css(b->style, scheme)},
                 {"ignores", edgeList(b->ignoresSafeAreaEdges)}};
        } else if (auto b = dynamic_cast<const BackgroundModifier*>(raw)) {
            // Only the alignment is listed here. The content of the background is a child node in
            // its own right, which visit describes and marks with "layerAlign"; overlays work the
            // same way.
            j = {{"m", "background"}, {"align", alignment(b->alignment)}};
        } else if (auto o = dynamic_cast<const OverlayModifier*>(raw)) {
            j = {{"m", "overlay"}, {"align", alignment(o->alignment)}};
        } else if (auto s = dynamic_cast<const SafeAreaInsetModifier*>(raw)) {
            j = {{"m", "safeAreaInset"},
                 {"edge", edgeName(s->edge)},
                 {"spacing", optionalLength(s->spacing)}};
        } else if (auto k = dynamic_cast<const MaskModifier*>(raw)) {
            j = {{"m", "mask"}, {"align", alignment(k->alignment)}};
        } else if (auto l = dynamic_cast<const LineLimitModifier*>(raw)) {
            // A null here is a line limit explicitly lifted, which differs from having no
            // lineLimit entry at all.
            j = {{"m", "lineLimit"}, {"lines", l->lines ? json(*l->lines) : json(nullptr)}};
        } else if (auto a = dynamic_cast<const MultilineTextAlignmentModifier*>(raw)) {
            static const char* const names[] = {"left", "center", "right"};
            j = {{"m", "textAlign"}, {"value", names[static_cast<int>(a->alignment)]}};
        } else if (auto c = dynamic_cast<const TextCaseModifier*>(raw)) {
            j = {{"m", "textCase"},
                 {"value", !c->textCase                            ? "none"
                           : *c->textCase == TextCase::uppercase ? "uppercase"
                                                                 : "lowercase"}};
        } else if (auto d = dynamic_cast<const PresentationDetentsModifier*>(raw)) {
            json detents = json::array();
            for (const auto& detent : d->detents)
                detents.push_back(detent.describe());
            j = {{"m", "detents"}, {"detents", detents}};
        } else if (auto t = dynamic_cast<const TransitionModifier*>(raw)) {
            j = {{"m", "transition"}, {"transition", transition(t->transition)}};
        } else if (auto i = dynamic_cast<const AccessibilityIdentifierModifier*>(raw)) {
            j = {{"m", "identifier"}, {"value", i->identifier}};
        } else if (auto s = dynamic_cast<const ScrollIndicatorsModifier*>(raw)) {
            j = {{"m", "scrollIndicators"}, {"hidden", s->visibility == Visibility::hidden}};
        } else if (auto g = dynamic_cast<const DragGestureModifier*>(raw)) {
            j = {{"m", "drag"}, {"minimumDistance", g->gesture.minimumDistance}};
        } else if (dynamic_cast<const TapGestureModifier*>(raw)) {
            j = {{"m", "tap"}};
        } else {
            // A modifier with no branch above leaves no entry. Some of those are read elsewhere,
            // such as the navigation title and the focus state, which Walker picks up itself.
            continue;
        }
        list.push_back(std::move(j));
    }
    return list;
}

json traits(AccessibilityTraits t) {
    json list = json::array();
    // The list follows the order of this table and leaves out bits that have no name here.
    const std::pair<unsigned, const char*> names[] = {
        {AccessibilityTraits::headerBit, "header"},
        {AccessibilityTraits::selectedBit, "selected"},
        {AccessibilityTraits::buttonBit, "button"},
        {AccessibilityTraits::imageBit, "image"},
        {AccessibilityTraits::linkBit, "link"},
        {AccessibilityTraits::staticTextBit, "text"},
        {AccessibilityTraits::updatesFrequentlyBit, "updatesFrequently"}};
    for (const auto& [bit, name] : names)
        if (t.bits & bit)
            list.push_back(name);
    return list;
}

// An empty view that carries modifiers does not count as empty, since a padding or a background on
// it still takes room or draws.
bool isEmptyNode(const Node& n) {
    return n.kind() == "Empty" && n.view().modifiers().empty();
}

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

// Carries what stays the same for one walk, so that visit only passes on what differs per node. It
// holds references to the host, root, sources and snapshot and must not outlive the describeTree
// call that makes it. It is set up by aggregate initialisation, so the order of its fields must
// match the values given there.
struct Walker {
    const HeadlessHost& host;
    Node& root;
    const DescriptionSources& sources;
    TreeSnapshot& out;
    // Points into the vector of elements held by describeTree, which must not grow once these
    // pointers are taken.
    std::unordered_map<const Node*, const AccessibilityElement*> elements;
    // The one screen that gets the title and the bar state. If it is null, no node matches and
    // those keys stay out.
    const Node* topScreen = nullptr;
    bool canGoBack = false;

    // Finds out what the node is by trying the known implementation types in turn, then writes
    // "kind" and the values that belong to it. Every branch sets "kind", the last one falling back
    // to "group". Bindings are read here, so their current values become part of the snapshot.
    void primitive(const Node& n, json& j) {
        const EnvironmentValues& env = n.environment();
        const ColorScheme scheme = env.colorScheme;
        if (auto s = n.primitive<StackImpl>()) {
            static const char* const axes[] = {"vertical", "horizontal", "depth",
                                               "group",    "grid",       "gridRow"};
            j["kind"] = "stack";
            j["axis"] = axes[static_cast<int>(s->axis)];
            j["align"] = alignment(s->alignment);
            j["spacing"] = optionalLength(s->spacing);
            if (s->secondarySpacing)
                j["secondarySpacing"] = *s->secondarySpacing;
        } else if (auto t = n.primitive<TextImpl>()) {
            j["kind"] = "text";
            j["text"] = t->content.resolve(env);
            json runs = json::array();
            // Turns true as soon as one run has any styling. Plain text then goes out as "text"
            // alone, while a text with one bold word sends all its runs, the plain ones included,
            // so that they join up to the whole.
            bool styled = false;
            for (const auto& run : t->content.resolvedRuns(env)) {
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
                runs.push_back(std::move(r));
            }
            if (styled)
                j["runs"] = std::move(runs);
            if (env.lineLimit)
                j["lineLimit"] = *env.lineLimit;
            static const char* const aligns[] = {"left", "center", "right"};
            j["textAlign"] = aligns[static_cast<int>(env.multilineTextAlignment)];
            // At 1 or more there is no shrinking to allow, so the key is sent only below 1.
            if (env.minimumScaleFactor < 1)
                j["minimumScale"] = env.minimumScaleFactor;
            if (env.textCase)
                j["textCase"] = *env.textCase == TextCase::uppercase ? "uppercase" : "lowercase";
        } else if (auto i = n.primitive<ImageImpl>()) {
            j["kind"] = "image";
            const ImageData& d = i->data;
            // The trailing underscore keeps this table from hiding the member `sources`, which is
            // used a few lines further down.
            static const char* const sources_[] = {"asset", "system", "bitmap"};
            j["source"] = sources_[static_cast<int>(d.source)];
            j["name"] = d.name;
            j["resizable"] = d.resizable;
            // System images are sent by name only. For the others, the bitmap callback is optional
            // and may also find nothing; in both cases the identity and size are left out.
            if (d.source != ImageData::Source::system && sources.bitmap)
                if (auto identity = sources.bitmap(d)) {
                    j["identity"] = identity->first;
                    // The size is divided by the image's scale, so a bitmap 200 wide at scale 2
                    // gives 100. A scale of zero or less counts as 1.
                    j["pixelWidth"] = identity->second.width / (d.scale > 0 ? d.scale : 1);
                    j["pixelHeight"] = identity->second.height / (d.scale > 0 ? d.scale : 1);
                }
        } else if (auto b = n.primitive<ButtonImpl>()) {
            j["kind"] = "button";
            static const char* const roles[] = {"none", "cancel", "destructive"};
            j["buttonRole"] = roles[static_cast<int>(b->role)];
        } else if (auto t = n.primitive<ToggleImpl>()) {
            j["kind"] = "toggle";
            j["on"] = t->isOn.get();
            if (env.tint)
                j["tint"] = css(env.tint->resolve(scheme));
        } else if (auto s = n.primitive<SliderImpl>()) {
            j["kind"] = "slider";
            j["value"] = s->value.get();
            j["min"] = s->minimum;
            j["max"] = s->maximum;
            // "any" is the word an HTML range input uses for a step without fixed stops.
            j["step"] = s->step ? json(*s->step) : json("any");
            if (env.tint)
                j["tint"] = css(env.tint->resolve(scheme));
        } else if (auto f = n.primitive<TextFieldImpl>()) {
            j["kind"] = "field";
            j["value"] = f->text.get();
            j["placeholder"] = f->placeholder.resolve(env);
            j["multiline"] = f->axis == Axis::vertical;
            // The key is present only on a field bound to a focus state. The callable is tested
            // before the call because an empty one would throw if it is a std::function.
            if (auto focus = n.modifier<FocusedModifier>())
                j["focused"] = focus->isFocused && focus->isFocused();
        } else if (auto p = n.primitive<ProgressViewImpl>()) {
            j["kind"] = "progress";
            j["value"] = p->value ? json(*p->value) : json(nullptr);
            j["total"] = p->total;
            // With the automatic style, the bar is linear only when there is a value to show.
            // Without one, "value" is null and "linear" is false, unless the linear style was
            // asked for.
            j["linear"] = env.progressViewStyle == ProgressViewStyle::linear ||
                          (env.progressViewStyle == ProgressViewStyle::automatic && p->value);
            if (env.tint)
                j["tint"] = css(env.tint->resolve(scheme));
        } else if (auto s = n.primitive<ShareLinkImpl>()) {
            j["kind"] = "share";
            j["item"] = s->item;
        } else if (auto l = n.primitive<LinkImpl>()) {
            j["kind"] = "link";
            j["url"] = l->url;
        } else if (auto s = n.primitive<ScrollViewImpl>()) {
            j["kind"] = "scroll";
            j["horizontal"] = s->axes.contains(Axis::horizontal);
            j["vertical"] = s->axes.contains(Axis::vertical);
            j["indicators"] = s->showsIndicators;
        } else if (n.primitive<ScrollViewReaderImpl>()) {
            j["kind"] = "group";
            if (auto target = scrollTargetOf(n)) {
                j["scrollTo"] = target->identity.describe();
                // The count is part of the node's data, so a new scroll request to the same target
                // still changes the node's text, and difference reports an update, as long as the
                // count has moved on.
                j["scrollCount"] = target->count;
                if (target->anchor)
                    j["scrollAnchor"] = json::array({target->anchor->x, target->anchor->y});
                j["scrollAnimated"] = target->animation.has_value();
            }
        } else if (auto s = n.primitive<SpacerImpl>()) {
            j["kind"] = "spacer";
            j["min"] = optionalLength(s->minLength);
        } else if (n.primitive<DividerImpl>()) {
            j["kind"] = "divider";
        } else if (auto f = n.primitive<FillImpl>()) {
            j["kind"] = "fill";
            if (f->shape)
                j["shape"] = shape(*f->shape);
            // A stroke style takes the place of the fill: the node then has "stroke" and no
            // "fill". The line width is 1 when no stroke details are given.
            if (f->strokeStyle) {
                j["stroke"] = css(*f->strokeStyle, scheme);
                j["lineWidth"] = f->stroke ? f->stroke->lineWidth : 1;
                if (f->stroke && !f->stroke->dash.empty())
                    j["dash"] = f->stroke->dash;
            } else {
                // The colour is looked up from near to far: the shape's own fill, then the
                // foreground style it inherits, then the primary style.
                ShapeStyle style = f->fill ? *f->fill
                                           : env.foregroundStyle.value_or(
                                                 ShapeStyle(HierarchicalShapeStyle::primary));
                j["fill"] = css(style, scheme);
            }
        } else if (n.primitive<LabelImpl>()) {
            j["kind"] = "label";
        } else if (n.primitive<GroupBoxImpl>()) {
            // Described as an ordinary vertical stack, so the page needs no special kind for it.
            j["kind"] = "stack";
            j["axis"] = "vertical";
            j["align"] = json::array({"leading", "center"});
        } else if (auto p = n.primitive<PhotosPickerImpl>()) {
            j["kind"] = "picker";
            j["inline"] = p->configuration.style == PhotosPickerStyle::inlineStyle;
            if (sources.pickerContent)
                j["photos"] = sources.pickerContent(n);
        } else if (auto s = n.primitive<NavigationStackImpl>()) {
            j["kind"] = "navigation";
            (void)s;
        } else if (auto p = n.primitive<PresentedImpl>()) {
            j["kind"] = "presented";
            j["style"] = presentationName(p->style);
        } else if (auto a = n.primitive<AlertImpl>()) {
            j["kind"] = "alert";
            j["style"] = presentationName(a->style);
            j["titleHidden"] = a->titleVisibility == Visibility::hidden;
        } else if (n.primitive<RepresentableImpl>()) {
            j["kind"] = "representable";
            if (sources.representable)
                j["content"] = sources.representable(n);
        } else if (n.kind() == "ToolbarItem") {
            // Matched by its kind name, unlike the branches above that test the implementation
            // type. The placement is found by searching the attribute text, which is case
            // sensitive. Leading is tested first, and a placement with no match ends up as
            // "trailing".
            j["kind"] = "toolbarItem";
            std::string a = n.view().impl()->attributes();
            bool leading = a.find("Leading") != std::string::npos ||
                           a.find("cancellation") != std::string::npos;
            j["placement"] = leading ? "leading"
                             : a.find("principal") != std::string::npos ? "principal"
                             : a.find("bottomBar") != std::string::npos ? "bottom"
                                                                        : "trailing";
        } else if (n.primitive<ForEachImpl>()) {
            j["kind"] = "group";
        } else if (n.primitive<GeometryReaderImpl>()) {
            j["kind"] = "geometry";
        } else {
            // Composite views and other wrappers add no box of their own.
            j["kind"] = "group";
        }
    }

    // `withinElement`: the node is part of a combined element (one that reads its children as
    // one name), so assistive technology reads it through that element, not again by itself.
    void visit(const Node& n, std::uint64_t parent, bool withinElement = false) {
        // Collects the node's full description in `j`, stores it under the node's id, then goes on
        // to the visible children. Keys are mostly left out when they have nothing to say, which
        // keeps the JSON small, so the page must treat a missing key as the default.
        json j;
        j["id"] = n.id();
        j["type"] = n.kind();
        j["role"] = describe(n.role());
        primitive(n, j);
        const EnvironmentValues& env = n.environment();
        json m = modifiers(n);
        if (!m.empty())
            j["m"] = std::move(m);
        // An id counts only when it holds a value and its description is not empty; a type of void
        // marks one that was never set.
        if (!n.explicitId().describe().empty() && n.explicitId().type() != typeid(void))
            j["explicitId"] = n.explicitId().describe();
        if (env.foregroundStyle)
            j["fg"] = css(*env.foregroundStyle, env.colorScheme);
        j["font"] = font(env);
        if (!env.isEnabled)
            j["disabled"] = true;
        if (n.role() == NodeRole::navigationRoot || n.role() == NodeRole::navigationDestination) {
            j["screen"] = true;
            // Screens lower in the stack are marked as screens but get no title or bar state,
            // because the host's navigation title is asked for without naming a screen.
            if (&n == topScreen) {
                if (auto title = host.navigationTitle())
                    j["title"] = title->resolve(env);
                j["canGoBack"] = canGoBack;
                j["barHidden"] = barHidden(n);
            }
        }
        if (auto style = n.presentationStyle(); style && isPresentationRole(n.role())) {
            j["presentation"] = presentationName(*style);
            // Only a sheet starts out dismissible. A single modifier that disables it is enough to
            // turn this off, and another one set to false does not bring it back.
            bool dismissible = *style == PresentationStyle::sheet;
            for (const auto* d : n.modifiersOf<InteractiveDismissDisabledModifier>())
                dismissible = dismissible && !d->disabled;
            j["dismissible"] = dismissible;
        }
        // Roles such as this one belong to content made by a modifier of the parent, so the edge
        // has to be looked up on the parent and not on the node.
        if (n.role() == NodeRole::safeAreaInset)
            if (auto inset = makingModifier<SafeAreaInsetModifier>(n))
                j["insetEdge"] = edgeName(inset->edge);
        // Where a layer lies over or under its view: with its own size, at the alignment.
        if (n.role() == NodeRole::overlay)
            if (auto overlay = makingModifier<OverlayModifier>(n))
                j["layerAlign"] = alignment(overlay->alignment);
        if (n.role() == NodeRole::background)
            if (auto background = makingModifier<BackgroundModifier>(n))
                j["layerAlign"] = alignment(background->alignment);
        if (auto title = n.modifier<NavigationTitleModifier>())
            j["navigationTitle"] = title->title.resolve(env);
        // Accessibility as the headless host reads it, so the page is driven by the same names.
        if (auto it = elements.find(&n); it != elements.end()) {
            const AccessibilityElement& e = *it->second;
            j["a11y"] = {{"name", e.label}, {"value", e.value}, {"traits", traits(e.traits)}};
            if (!e.actions.empty())
                j["a11y"]["actions"] = e.actions;
        } else if (interaction::hiddenFromAccessibility(n) || withinElement) {
            j["a11yHidden"] = true;
        }
        // A tap or drag gesture makes any node interactive, not just the controls.
        bool interactive = n.primitive<ButtonImpl>() || n.primitive<ToggleImpl>() ||
                           n.primitive<LinkImpl>() || n.primitive<ShareLinkImpl>() ||
                           n.primitive<TextFieldImpl>() || n.primitive<SliderImpl>() ||
                           n.primitive<PhotosPickerImpl>() || n.modifier<TapGestureModifier>() ||
                           n.modifier<DragGestureModifier>();
        // Sent as a yes or no only; the reason itself stays here. The root is needed because what
        // lies elsewhere in the tree can have a part in the answer.
        if (interactive)
            j["blocked"] = !interaction::blockedReason(root, n).empty();
        // A container that is one element (its children combined or ignored) speaks for them,
        // and so does a switch for its label (the page's own input carries the name).
        const bool combines =
            elements.count(&n) && (n.primitive<ToggleImpl>() ||
                                   (!interactive && !n.primitive<TextImpl>() &&
                                    !n.primitive<ImageImpl>() && !n.primitive<ProgressViewImpl>() &&
                                    !n.primitive<RepresentableImpl>()));

        DescribedNode described;
        described.parent = parent;
        described.data = j;
        // The text that difference compares. It is taken before the animation and transition are
        // added to `data`, so attaching those does not by itself make a node look changed. Object
        // keys are sorted by the JSON library's default, so equal content gives equal text.
        described.own = j.dump();
        // The animation goes with the message that carries the change, not with the node.
        if (const auto& change = n.lastChange();
            change && n.lastChangeUpdate() > sources.sinceUpdate) {
            // Only a change newer than the caller's last update counts. With sinceUpdate at 5, a
            // change from update 5 has been dealt with and one from update 6 is attached.
            if (change->animation)
                described.data["anim"] = animation(*change->animation);
            if (change->transition)
                described.data["transition"] = transition(*change->transition);
        }
        // The same filter decides which ids are listed and which nodes are visited, so a listed
        // child also has an entry in the snapshot. A child that turns invisible drops out with its
        // whole subtree, and difference then sees it as removed.
        std::vector<const Node*> shown;
        for (const Node* c : n.children()) {
            if (!c->isVisible() || isEmptyNode(*c))
                continue;
            shown.push_back(c);
            described.children.push_back(c->id());
        }
        // The description is moved away here, so it must not be used below this line. That is why
        // the children to visit are kept in `shown`.
        out.nodes[n.id()] = std::move(described);
        for (const Node* c : shown)
            visit(*c, n.id(), combines);
    }

    // The parent's modifier that made the content `n`: a parent's modifiers of one kind make
    // their contents in order, so the k-th child of that role belongs to the k-th modifier.
    template <typename M>
    static const M* makingModifier(const Node& n) {
        const Node* parent = n.parent();
        if (!parent)
            return nullptr;
        // For the second overlay of a view, one sibling with the same role comes before it, so the
        // ordinal is 1 and it gets the second overlay modifier. All children are counted, the
        // invisible ones too, or the numbers would slip when one of them is hidden.
        std::size_t ordinal = 0;
        for (const Node* c : parent->children()) {
            if (c == &n)
                break;
            if (c->role() == n.role())
                ++ordinal;
        }
        auto made = parent->modifiersOf<M>();
        // Null when there are more contents of this role than modifiers of type M; callers then
        // leave their key out.
        return ordinal < made.size() ? made[ordinal] : nullptr;
    }

    // Searches the screen's subtree, since a view deep inside the screen may be the one that hides
    // the bar. One request to hide is enough, ends the search, and is not undone by another that
    // asks to show.
    bool barHidden(const Node& screen) const {
        bool hidden = false;
        std::vector<const Node*> stack{&screen};
        while (!stack.empty() && !hidden) {
            const Node* n = stack.back();
            stack.pop_back();
            for (const auto* m : n->modifiersOf<NavigationBarHiddenModifier>())
                hidden = hidden || m->hidden;
            for (const auto* m : n->modifiersOf<ToolbarVisibilityModifier>())
                hidden = hidden || (m->bar == ToolbarBar::navigationBar &&
                                    m->visibility == Visibility::hidden);
            // Presented content and nested navigation stacks are not entered: what they hide is
            // not this screen's bar. The test is on the children only, so the starting screen
            // itself is searched in any case.
            for (const Node* c : n->children())
                if (c->isVisible() && !isPresentationRole(c->role()) &&
                    !c->primitive<NavigationStackImpl>())
                    stack.push_back(c);
        }
        return hidden;
    }
};

void collectElements(const Node& layer, std::vector<AccessibilityElement>& out) {
    auto elements = interaction::accessibilityElements(layer);
    out.insert(out.end(), elements.begin(), elements.end());
}

} // namespace

// Takes one consistent picture of the host's tree. The elements are collected first, because visit
// needs to look up each node's accessibility data while it goes.
TreeSnapshot describeTree(const HeadlessHost& host, const DescriptionSources& sources) {
    TreeSnapshot snapshot;
    // An empty snapshot comes back if nothing has been built yet. This has to be tested before
    // host.root() is used, which gives a reference and so needs a root to exist.
    if (!const_cast<HeadlessHost&>(host).graph().root())
        return snapshot;
    Node& root = host.root();
    // Every layer's elements: the root's and each presented layer's.
    std::vector<AccessibilityElement> elements;
    std::vector<const Node*> layers{&root};
    std::vector<const Node*> stack{&root};
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        // A presented layer is noted and also searched further, so a sheet opened from within
        // another sheet is found as well. Invisible branches are skipped, just as visit skips
        // them.
        for (const Node* c : n->children()) {
            if (!c->isVisible())
                continue;
            if (isPresentationRole(c->role()))
                layers.push_back(c);
            stack.push_back(c);
        }
    }
    // All elements must be in the vector before their addresses go into the walker's map, since
    // growing the vector would move them.
    for (const Node* layer : layers)
        collectElements(*layer, elements);

    Walker walker{host, root, sources, snapshot, {}, interaction::topScreen(root),
                  interaction::canGoBack(root)};
    // emplace keeps the first entry, so if two layers report the same node, the one from the layer
    // found first is used.
    for (const auto& e : elements)
        walker.elements.emplace(e.node, &e);
    snapshot.root = root.id();
    // The parent id 0 stands for "no parent", which difference relies on when it tests a node's
    // parent.
    walker.visit(root, 0);
    return snapshot;
}

// Gives callers outside the same JSON that visit puts in a node's "transition" key.
nlohmann::json transitionData(const Transition& t) {
    return transition(t);
}

// Gives callers outside the same JSON that visit puts in a node's "anim" key.
nlohmann::json animationData(const Animation& a) {
    return animation(a);
}

// Nests the flat snapshot below one id, for messages that send whole new parts of the tree. It
// uses `data` and not `own`, so pending animations and transitions go along. An unknown id gives
// null, and a leaf gets an empty "children" array.
nlohmann::json subtree(const TreeSnapshot& snapshot, std::uint64_t id) {
    auto it = snapshot.nodes.find(id);
    if (it == snapshot.nodes.end())
        return nullptr;
    json j = it->second.data;
    json children = json::array();
    for (auto child : it->second.children)
        children.push_back(subtree(snapshot, child));
    j["children"] = std::move(children);
    return j;
}

// Lists the operations in the order the page must apply them: removals, insertions, then updates
// and reorders. When nothing has changed, the list is empty.
nlohmann::json difference(const TreeSnapshot& before, const TreeSnapshot& after) {
    json ops = json::array();
    // With a different root there is nothing to build on, so the whole new tree is sent as one
    // operation.
    if (before.root != after.root) {
        ops.push_back({{"op", "root"}, {"node", subtree(after, after.root)}});
        return ops;
    }
    // Removals: the topmost removed nodes (their subtrees go with them).
    for (const auto& [id, node] : before.nodes) {
        if (after.nodes.count(id))
            continue;
        // If A holds B, B holds C, and both B and C are gone, only B is listed: C's parent is
        // missing too, so it is skipped.
        if (node.parent && !after.nodes.count(node.parent))
            continue;
        // A node moved under another parent is removed and inserted again.
        ops.push_back({{"op", "remove"}, {"id", id}});
    }
    for (const auto& [id, node] : before.nodes) {
        auto now = after.nodes.find(id);
        // A moved node needs its own removal only if its old parent is still there. If that parent
        // is gone, the node left the page together with it.
        if (now != after.nodes.end() && now->second.parent != node.parent &&
            after.nodes.count(node.parent))
            ops.push_back({{"op", "remove"}, {"id", id}});
    }
    // Insertions in tree order, each with its parent and place; then own changes and reorders.
    json changes = json::array();
    std::vector<std::uint64_t> stack{after.root};
    while (!stack.empty()) {
        std::uint64_t id = stack.back();
        stack.pop_back();
        const DescribedNode& node = after.nodes.at(id);
        auto old = before.nodes.find(id);
        // Compares the text without animations but sends the data with them. An update covers this
        // node alone; its children are handled by the other operations.
        if (old != before.nodes.end() && old->second.own != node.own)
            changes.push_back({{"op", "update"}, {"id", id}, {"node", node.data}});
        bool reordered = false;
        if (old != before.nodes.end()) {
            // Compares the order of the children that stayed. From [1, 2, 3] to [3, 1, 4], the old
            // order gives [1, 3] and the new one [3, 1], so it is a reorder. From [1, 2] to [1, 4,
            // 2] both give [1, 2], and the insertion alone is enough.
            std::vector<std::uint64_t> kept;
            for (auto c : old->second.children)
                if (after.nodes.count(c) && after.nodes.at(c).parent == id)
                    kept.push_back(c);
            std::vector<std::uint64_t> keptNow;
            for (auto c : node.children)
                if (std::find(kept.begin(), kept.end(), c) != kept.end())
                    keptNow.push_back(c);
            reordered = kept != keptNow;
        }
        for (std::size_t index = 0; index < node.children.size(); ++index) {
            std::uint64_t child = node.children[index];
            auto previous = before.nodes.find(child);
            // A child that came from another parent counts as new here, which pairs with the
            // removal made for it above.
            bool isNew = old == before.nodes.end() || previous == before.nodes.end() ||
                         previous->second.parent != id;
            // The index is the place in the final list of children. Going upwards, each insertion
            // finds the new siblings before it already in place: from [1, 2] to [1, 4, 2], node 4
            // goes in at index 1. Removals have to come first, or children that are gone would
            // shift these places.
            if (old != before.nodes.end() && isNew)
                ops.push_back({{"op", "insert"},
                               {"parent", id},
                               {"index", index},
                               {"node", subtree(after, child)}});
        }
        if (reordered)
            changes.push_back({{"op", "order"}, {"id", id}, {"children", node.children}});
        // Only nodes that existed before can hold changes below them.
        if (old != before.nodes.end())
            for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
                // A new or moved child was already sent whole by its insertion, so going into it
                // would send its content twice. Children are pushed last to first, so that the
                // stack hands them back in tree order.
                auto previous = before.nodes.find(*it);
                if (previous != before.nodes.end() && previous->second.parent == id)
                    stack.push_back(*it);
            }
    }
    // These come last because an "order" operation names all the children, including those just
    // inserted, which have to exist by then.
    for (auto& c : changes)
        ops.push_back(std::move(c));
    return ops;
}

} // namespace ui::browser
