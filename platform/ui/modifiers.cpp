/*
 * Supplies the out-of-line bodies of the modifier records: the text they print, the changes some
 * make to the environment, and the child nodes some add when a view is expanded. Text starts in
 * Modifier::describe, which combines name() with the arguments() of the concrete record. In the
 * other direction, contribute() receives the modifier's index and an environment, and hands its
 * views to the ExpandContext as children with a role. Of the records here, only presentations keep
 * state between expansions, so that they can notice a dismissal. The factories near the end turn
 * bindings into the closures that PresentationModifier calls.
 */
#include "platform/ui/modifiers.h"

#include "platform/ui/controls.h"
#include "platform/ui/graph.h"
#include "platform/ui/host_data.h"
#include "platform/ui/presentation.h"

#include <algorithm>

namespace ui {

namespace {

// An unset value gives an empty string, which join() skips, so a frame prints only the bounds that
// were set.
std::string optionalNumber(const char* name, const std::optional<double>& v) {
    return v ? std::string(name) + ": " + formatNumber(*v) : std::string();
}

// The separator goes in only between two non-empty parts: joining "a", "" and "b" in turn gives
// "a, b".
void join(std::string& s, const std::string& part) {
    if (part.empty())
        return;
    if (!s.empty())
        s += ", ";
    s += part;
}

// What PresentationModifier::contribute remembers from its previous run. It starts inactive, so a
// first run can't be taken for a dismissal.
struct PresentationState {
    bool active = false;
    AnyKey identity;
};

/// The node of one toolbar item: its placement, with the item's view as its child.
struct ToolbarItemImpl final : ViewImpl {
    ToolbarItemImpl(ToolbarItemPlacement p, AnyView c) : placement(p), content(std::move(c)) {}
    ToolbarItemPlacement placement;
    AnyView content;
    std::string kind() const override { return "ToolbarItem"; }
    std::string attributes() const override {
        // Indexed by the enum's integer value, so the order must follow the enumerators and a new
        // placement needs an entry here.
        static const char* const names[] = {
            "automatic", "topBarLeading",      "topBarTrailing",    "principal",
            "bottomBar", "cancellationAction", "confirmationAction"};
        return std::string("placement: ") + names[static_cast<int>(placement)];
    }
    void expand(ExpandContext& context) const override {
        context.child(NodeRole::content, 0, content);
    }
    void describeData(HostData& data, const HostDataContext&) const override {
        using P = ToolbarItemPlacement;
        data["kind"] = "toolbarItem";
        // Folds the placements into four slots. The last branch takes what the tests above leave
        // over, so automatic lands in "trailing" together with topBarTrailing and
        // confirmationAction.
        data["placement"] = placement == P::topBarLeading || placement == P::cancellationAction
                                ? "leading"
                            : placement == P::principal ? "principal"
                            : placement == P::bottomBar ? "bottom"
                                                        : "trailing";
    }
};

} // namespace

std::string describe(Visibility visibility) {
    switch (visibility) {
    case Visibility::automatic:
        return "automatic";
    case Visibility::visible:
        return "visible";
    case Visibility::hidden:
        return "hidden";
    }
    // Reached only for a value outside the enumerators above. With no default case, a compiler
    // that warns about switches can point out a newly added enumerator.
    return "?";
}

// Leaves out the parentheses when there are no arguments. A sheet that is driven by a boolean, has
// no title and is closed prints "sheet(isPresented: not presented)".
std::string Modifier::describe() const {
    std::string a = arguments();
    return a.empty() ? name() : name() + "(" + a + ")";
}

// Explicit insets win over edges and length. Otherwise an edge in the set gets the length, or 16
// when none was given, and an edge outside it gets 0. With only leading in the set and no length,
// leading is 16 and top is 0.
double PaddingModifier::inset(Edge edge) const {
    if (insets) {
        switch (edge) {
        case Edge::top:
            return insets->top;
        case Edge::leading:
            return insets->leading;
        case Edge::bottom:
            return insets->bottom;
        case Edge::trailing:
            return insets->trailing;
        }
    }
    return edges.contains(edge) ? length.value_or(16) : 0;
}

std::string PaddingModifier::arguments() const {
    if (insets)
        return "top: " + formatNumber(insets->top) + ", leading: " + formatNumber(insets->leading) +
               ", bottom: " + formatNumber(insets->bottom) +
               ", trailing: " + formatNumber(insets->trailing);
    // An unset length prints as "default" rather than as the 16 that inset() uses, so the text
    // shows that no number was given.
    std::string l = length ? formatNumber(*length) : "default";
    return edges == Edges::all() ? l : edges.describe() + ": " + l;
}

// Content inside the padding sees a smaller container. With the default 16 on both sides, a width
// of 100 becomes 68, while a width of 20 would become -12 and is held at 0.
void PaddingModifier::applyEnvironment(EnvironmentValues& e) const {
    e.containerSize.width =
        std::max(0.0, e.containerSize.width - inset(Edge::leading) - inset(Edge::trailing));
    e.containerSize.height =
        std::max(0.0, e.containerSize.height - inset(Edge::top) - inset(Edge::bottom));
}

std::string FrameModifier::arguments() const {
    std::string s;
    join(s, optionalNumber("width", bounds.width));
    join(s, optionalNumber("height", bounds.height));
    join(s, optionalNumber("minWidth", bounds.minWidth));
    join(s, optionalNumber("idealWidth", bounds.idealWidth));
    join(s, optionalNumber("maxWidth", bounds.maxWidth));
    join(s, optionalNumber("minHeight", bounds.minHeight));
    join(s, optionalNumber("idealHeight", bounds.idealHeight));
    join(s, optionalNumber("maxHeight", bounds.maxHeight));
    // Center alignment is left out of the text, so a frame with no bounds set and center alignment
    // has empty arguments.
    if (bounds.alignment != Alignment::center())
        join(s, "alignment: " + bounds.alignment.describe());
    return s;
}

// Only a fixed width or height replaces the container size. The minimum, ideal and maximum bounds
// leave it as it was, and each axis is handled on its own.
void FrameModifier::applyEnvironment(EnvironmentValues& e) const {
    if (bounds.width)
        e.containerSize.width = *bounds.width;
    if (bounds.height)
        e.containerSize.height = *bounds.height;
}

std::string OffsetModifier::arguments() const {
    return "x: " + formatNumber(x) + ", y: " + formatNumber(y);
}
std::string PositionModifier::arguments() const {
    return "x: " + formatNumber(x) + ", y: " + formatNumber(y);
}

std::string ScaleEffectModifier::arguments() const {
    // Equal factors print as one number, which is the form a uniform scale takes.
    std::string s = x == y ? formatNumber(x) : "x: " + formatNumber(x) + ", y: " + formatNumber(y);
    if (!(anchor == UnitPoint::center()))
        s += ", anchor: " + anchor.describe();
    return s;
}

std::string ShadowModifier::arguments() const {
    return "color: " + color.describe() + ", radius: " + formatNumber(radius) +
           ", x: " + formatNumber(x) + ", y: " + formatNumber(y);
}

std::string AspectRatioModifier::arguments() const {
    // Without a ratio only the mode is printed, so scaledToFit() shows as "fit".
    std::string s = ratio ? formatNumber(*ratio) + ", " : "";
    return s + (mode == ContentMode::fit ? "fit" : "fill");
}

std::string FixedSizeModifier::arguments() const {
    return std::string("horizontal: ") + (horizontal ? "true" : "false") +
           ", vertical: " + (vertical ? "true" : "false");
}

std::string BackgroundModifier::arguments() const {
    return alignment == Alignment::center() ? "" : "alignment: " + alignment.describe();
}
void BackgroundModifier::contribute(ExpandContext& context, std::size_t index,
                                    const EnvironmentValues& environment) const {
    // The background view becomes a child of its own, and it gets the environment passed to this
    // call through its options.
    ChildOptions o;
    o.environment = environment;
    context.child(NodeRole::background, index, content, o);
}

std::string BackgroundStyleModifier::arguments() const {
    std::string s = style.describe();
    if (!(ignoresSafeAreaEdges == Edges::all()))
        s += ", ignoresSafeAreaEdges: " + ignoresSafeAreaEdges.describe();
    return s;
}

std::string OverlayModifier::arguments() const {
    return alignment == Alignment::center() ? "" : "alignment: " + alignment.describe();
}
void OverlayModifier::contribute(ExpandContext& context, std::size_t index,
                                 const EnvironmentValues& environment) const {
    ChildOptions o;
    o.environment = environment;
    context.child(NodeRole::overlay, index, content, o);
}

std::string MaskModifier::arguments() const {
    return alignment == Alignment::center() ? "" : "alignment: " + alignment.describe();
}
// The child receives the mask view and the environment. The alignment is not passed along here and
// stays in the record.
void MaskModifier::contribute(ExpandContext& context, std::size_t index,
                              const EnvironmentValues& environment) const {
    ChildOptions o;
    o.environment = environment;
    context.child(NodeRole::mask, index, content, o);
}

std::string SafeAreaInsetModifier::arguments() const {
    // Indexed by the edge's integer value. The names sit at 1, 2, 4 and 8, which fits edges
    // numbered as single bits, and the empty strings fill the gaps between them.
    static const char* const edges[] = {"", "top", "leading", "", "bottom", "", "", "", "trailing"};
    std::string s = std::string("edge: ") + edges[static_cast<int>(edge)];
    if (spacing)
        s += ", spacing: " + formatNumber(*spacing);
    return s;
}
void SafeAreaInsetModifier::contribute(ExpandContext& context, std::size_t index,
                                       const EnvironmentValues& environment) const {
    ChildOptions o;
    o.environment = environment;
    context.child(NodeRole::safeAreaInset, index, content, o);
}

std::string MultilineTextAlignmentModifier::arguments() const {
    // Like the other name tables in these records, this one relies on the enum's numbering, so the
    // two must change together.
    static const char* const names[] = {"leading", "center", "trailing"};
    return names[static_cast<int>(alignment)];
}

std::string TextCaseModifier::arguments() const {
    if (!textCase)
        return "none";
    return *textCase == TextCase::uppercase ? "uppercase" : "lowercase";
}

std::string ProgressViewStyleModifier::arguments() const {
    static const char* const names[] = {"automatic", "circular", "linear"};
    return names[static_cast<int>(style)];
}

std::string AnimationModifier::arguments() const {
    return (animation ? animation->describe() : std::string("none")) +
           ", value: " + value.describe();
}

std::string TaskModifier::arguments() const {
    static const char* const names[] = {"background", "utility",       "low",
                                        "medium",     "userInitiated", "high"};
    std::string s = std::string("priority: ") + names[static_cast<int>(priority)];
    // The id goes in front of the priority. A task without an id prints only the priority.
    if (identity)
        s = "id: " + identity->describe() + ", " + s;
    return s;
}

std::string DragGestureModifier::arguments() const {
    return "minimumDistance: " + formatNumber(gesture.minimumDistance) +
           (gesture.coordinateSpace == CoordinateSpace::global ? ", global" : "");
}

std::string FocusedModifier::arguments() const {
    // Calls the closure while the text is being built, so the result shows the focus at that
    // moment. An empty closure counts as not focused.
    std::string s = isFocused && isFocused() ? "focused" : "not focused";
    // The description is filled in when focus is matched against a value, and is empty for a plain
    // boolean binding.
    if (!description.empty())
        s = "equals: " + description + ", " + s;
    return s;
}

std::string AccessibilityElementModifier::arguments() const {
    static const char* const names[] = {"ignore", "combine", "contain"};
    return std::string("children: ") + names[static_cast<int>(children)];
}

std::string TitleDisplayModeModifier::arguments() const {
    static const char* const names[] = {"automatic", "inline", "large"};
    return names[static_cast<int>(mode)];
}

// Gives only the count, because the items themselves appear as child nodes made by contribute().
std::string ToolbarModifier::arguments() const {
    return std::to_string(items.size()) + " items";
}

void ToolbarModifier::contribute(ExpandContext& context, std::size_t index,
                                 const EnvironmentValues& environment) const {
    ChildOptions o;
    o.environment = environment;
    // Each toolbar modifier owns a block of 64 child indices: the third item of modifier 2 gets 2
    // * 64 + 2 = 130. Indices stay distinct between modifiers as long as a toolbar has no more
    // than 64 items.
    for (std::size_t i = 0; i < items.size(); ++i)
        context.child(
            NodeRole::toolbarItem, index * 64 + i,
            AnyView(std::make_shared<ToolbarItemImpl>(items[i].placement, items[i].content)), o);
}

std::string ToolbarVisibilityModifier::arguments() const {
    static const char* const bars[] = {"navigationBar", "tabBar", "bottomBar"};
    // The namespace qualifier is needed because the member describe() hides the free function of
    // the same name.
    return ui::describe(visibility) + ", for: " + bars[static_cast<int>(bar)];
}

// One record class serves all four styles, so its name comes from the style instead of being
// fixed.
std::string PresentationModifier::name() const {
    switch (style) {
    case PresentationStyle::sheet:
        return "sheet";
    case PresentationStyle::fullScreenCover:
        return "fullScreenCover";
    case PresentationStyle::alert:
        return "alert";
    case PresentationStyle::confirmationDialog:
        return "confirmationDialog";
    }
    return "presentation";
}

std::string PresentationModifier::arguments() const {
    std::string s = itemBased ? "item" : "isPresented";
    s += isActive && isActive() ? ": presented" : ": not presented";
    if (title)
        s += ", title: " + title->describe();
    return s;
}

void PresentationModifier::contribute(ExpandContext& context, std::size_t index,
                                      const EnvironmentValues& environment) const {
    // A reference into storage the context holds for this modifier index, so the values written
    // below are there on the next run.
    auto& state = context.modifierState<PresentationState>(index);
    bool active = isActive();
    // The identity is read only while active. Boolean presentations set no identity closure, so
    // their key stays empty and they can't count as replaced by another item.
    AnyKey identityNow = active && identity ? identity() : AnyKey();
    // The old values must be copied before state is overwritten, since both comparisons below need
    // them. When item 1 gives way to item 2, active stays true but the keys differ, so onDismiss
    // is queued and the new content is still built.
    bool wasActive = state.active;
    AnyKey identityBefore = state.identity;
    state.active = active;
    state.identity = identityNow;
    // Going away, or replaced by a presentation of another item, is a dismissal.
    if (wasActive && (!active || !(identityBefore == identityNow)) && onDismiss)
        context.afterUpdate(onDismiss);
    // This return has to follow the state update and the dismissal check. Moved higher, it would
    // skip onDismiss and leave the state marked as active.
    if (!active)
        return;

    // Changes a copy, so isPresented and dismiss reach the presented content and not the view that
    // presents it.
    EnvironmentValues env = environment;
    env.isPresented = true;
    env.dismiss = writeDismissed;
    ChildOptions o;
    o.dismiss = writeDismissed;
    o.presentation = style;
    NodeRole role = NodeRole::sheet;
    AnyView view;
    switch (style) {
    case PresentationStyle::sheet:
    case PresentationStyle::fullScreenCover:
        role = style == PresentationStyle::sheet ? NodeRole::sheet : NodeRole::fullScreenCover;
        // content() is called only on this path, after isActive() returned true. Item
        // presentations rely on that, because their closure needs an item to be set.
        view = AnyView(std::make_shared<PresentedImpl>(style, content()));
        break;
    case PresentationStyle::alert:
    case PresentationStyle::confirmationDialog: {
        role = style == PresentationStyle::alert ? NodeRole::alert : NodeRole::confirmationDialog;
        auto impl = std::make_shared<AlertImpl>();
        impl->style = style;
        // Title and actions are optional in the record, so a missing title becomes empty text and
        // missing actions become a default AnyView.
        impl->title = title.value_or(TextContent::verbatim(""));
        impl->titleVisibility = titleVisibility;
        impl->actions = actions.value_or(AnyView());
        impl->message = message;
        view = AnyView(std::move(impl));
        // The system draws alert buttons itself.
        env.buttonStyle = nullptr;
        break;
    }
    }
    o.environment = env;
    // The identity is part of the child's key, which tells the content for one item apart from
    // that for the next.
    context.keyedChild(role, index, identityNow, view, o);
}

// Keeps the order of the list. An empty list gives empty text, so describe() prints the bare name.
std::string PresentationDetentsModifier::arguments() const {
    std::string s;
    for (const auto& d : detents)
        join(s, d.describe());
    return s;
}

std::string ScrollIndicatorsModifier::arguments() const {
    return ui::describe(visibility);
}

std::string ScrollBounceBehaviorModifier::arguments() const {
    static const char* const names[] = {"automatic", "always", "basedOnSize"};
    // The conversion to std::string is required, because two C strings can't be added with +.
    return std::string(names[static_cast<int>(behavior)]) + ", axes: " + axes.describe();
}

namespace detail {

// Each closure holds its own copy of the binding and goes through it on every call, so one record
// can report a changed value later. No identity is set, which contribute() treats as an empty key.
std::shared_ptr<const PresentationModifier>
makeBooleanPresentation(PresentationStyle style, Binding<bool> isPresented,
                        std::function<void()> onDismiss, std::function<AnyView()> content) {
    auto m = std::make_shared<PresentationModifier>();
    m->style = style;
    m->isActive = [isPresented] { return isPresented.get(); };
    m->writeDismissed = [isPresented] { isPresented.set(false); };
    m->content = std::move(content);
    m->onDismiss = std::move(onDismiss);
    return m;
}

// Sets neither content nor onDismiss. For these styles contribute() builds the node from title,
// actions and message instead, and closing one queues no callback.
std::shared_ptr<const PresentationModifier>
makeAlert(PresentationStyle style, const TextContent& title, Binding<bool> isPresented,
          Visibility titleVisibility, AnyView actions, std::optional<AnyView> message) {
    auto m = std::make_shared<PresentationModifier>();
    m->style = style;
    m->isActive = [isPresented] { return isPresented.get(); };
    m->writeDismissed = [isPresented] { isPresented.set(false); };
    m->title = title;
    m->titleVisibility = titleVisibility;
    m->actions = std::move(actions);
    m->message = std::move(message);
    return m;
}

} // namespace detail

} // namespace ui

namespace ui {
// The one instantiation of `AnyView`'s modifier methods that view.h declares extern.
template class ViewMethods<AnyView>;
} // namespace ui
