// The definitions of the modifier methods of `ViewMethods` (declared in view.h): each wraps its
// view in one more record of modifier_records.h. Views include this (or ui.h); hosts that only
// read records include modifier_records.h.
#pragma once

#include "platform/ui/modifier_records.h"
#include "platform/ui/text_content.h"
#include "platform/ui/view.h"

#include <cassert>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace ui {

// ---------------------------------------------------------------------------------------------
// The modifier methods.

namespace detail {

// Turns the receiver of a modifier call into an AnyView. A receiver that already is one, or
// derives from it, is copied as an AnyView and not wrapped again, so the second call in a chain
// such as padding().bold() adds no extra layer.
template <typename S>
AnyView erase(const S& self) {
    if constexpr (std::is_base_of_v<AnyView, S>)
        return static_cast<const AnyView&>(self);
    else
        return AnyView(self);
}

// Builds a const record of type M and asks the erased view for a modified one. M is named by the
// caller while S and the arguments are deduced. The arguments go to M's constructor in the order
// given, so swapping two of the same type, such as x and y, still compiles but changes the result.
template <typename M, typename S, typename... A>
AnyView applyModifier(const S& self, A&&... arguments) {
    return erase(self).modified(std::make_shared<const M>(std::forward<A>(arguments)...));
}

// Works differently from applyModifier: the view is not given another record but becomes the
// content of a new CompositeModifierImpl node. The modifier's concrete type M is kept in that
// node's type.
template <typename S, typename M>
AnyView applyCompositeModifier(const S& self, M modifier) {
    return AnyView(
        std::make_shared<const CompositeModifierImpl<M>>(std::move(modifier), erase(self)));
}

// Defined in modifiers.cpp. It needs no template, since the caller has already erased its content
// to a function returning AnyView.
std::shared_ptr<const PresentationModifier>
makeBooleanPresentation(PresentationStyle style, Binding<bool> isPresented,
                        std::function<void()> onDismiss, std::function<AnyView()> content);

template <typename I, typename F>
std::shared_ptr<const PresentationModifier>
makeItemPresentation(PresentationStyle style, Binding<std::optional<I>> item,
                     std::function<void()> onDismiss, F content) {
    auto m = std::make_shared<PresentationModifier>();
    m->style = style;
    m->itemBased = true;
    m->isActive = [item] { return item.get().has_value(); };
    // Lets PresentationModifier::contribute see that one item was replaced by another while
    // isActive stayed true. Going from an item keyed 1 to one keyed 2 changes the key, so the
    // first counts as dismissed. With no item the key is empty.
    m->identity = [item] {
        auto current = item.get();
        return current ? identityOf(*current) : AnyKey();
    };
    // Dismissing clears the item itself, after which isActive reports false.
    m->writeDismissed = [item] { item.set(std::nullopt); };
    // Reads the binding again when called instead of keeping the item from an earlier call. The
    // caller must therefore make sure an item is set, which contribute() does by testing isActive
    // first. The assert states this rule in builds that keep asserts.
    m->content = [item, content] {
        auto current = item.get();
        assert(current && "item presentation content built without an item");
        return AnyView(content(*current));
    };
    m->onDismiss = std::move(onDismiss);
    return m;
}

// Serves both alerts and confirmation dialogs, and the style tells them apart. An unset message is
// passed on as unset, not as an empty view.
std::shared_ptr<const PresentationModifier>
makeAlert(PresentationStyle style, const TextContent& title, Binding<bool> isPresented,
          Visibility titleVisibility, AnyView actions, std::optional<AnyView> message);

// Runs start at once and returns the function that cancels it. A start that returns void has
// nothing to cancel, so the result is an empty std::function, which a caller must test before
// calling. Any other result type must have a cancel() method.
template <typename F>
std::function<void()> startTask(F start) {
    using H = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<H>) {
        start();
        return {};
    } else {
        // std::function needs a callable that can be copied, so the handle sits behind a
        // shared_ptr. This allows handles that can only be moved, and every copy of the returned
        // function cancels the same one.
        auto handle = std::make_shared<H>(start());
        return [handle] { handle->cancel(); };
    }
}

} // namespace detail

// An unset length is stored as unset. PaddingModifier::inset() replaces it with 16 only when the
// number is needed.
template <typename Self>
AnyView ViewMethods<Self>::padding(std::optional<double> length) const {
    return detail::applyModifier<PaddingModifier>(self(), Edges::all(), length);
}
template <typename Self>
AnyView ViewMethods<Self>::padding(Edges edges, std::optional<double> length) const {
    return detail::applyModifier<PaddingModifier>(self(), edges, length);
}
// Uses the record's explicit insets, which take priority over an edge set and length when the
// padding is read.
template <typename Self>
AnyView ViewMethods<Self>::padding(EdgeInsets insets) const {
    return detail::applyModifier<PaddingModifier>(self(), insets);
}
// Fills in only width, height and alignment, so the minimum, ideal and maximum bounds keep the
// defaults of FrameBounds. Either size may be unset, which leaves that axis of the container size
// alone.
template <typename Self>
AnyView ViewMethods<Self>::frame(std::optional<double> width, std::optional<double> height,
                                 Alignment alignment) const {
    FrameBounds bounds;
    bounds.width = width;
    bounds.height = height;
    bounds.alignment = alignment;
    return detail::applyModifier<FrameModifier>(self(), bounds);
}
template <typename Self>
AnyView ViewMethods<Self>::frame(FrameBounds bounds) const {
    return detail::applyModifier<FrameModifier>(self(), bounds);
}
template <typename Self>
AnyView ViewMethods<Self>::offset(double x, double y) const {
    return detail::applyModifier<OffsetModifier>(self(), x, y);
}
template <typename Self>
AnyView ViewMethods<Self>::position(double x, double y) const {
    return detail::applyModifier<PositionModifier>(self(), x, y);
}
template <typename Self>
AnyView ViewMethods<Self>::opacity(double value) const {
    return detail::applyModifier<OpacityModifier>(self(), value);
}
// Passes the one factor for both axes. A scale of 1.5 is stored as x 1.5 and y 1.5 and uses the
// same record as the two-factor form.
template <typename Self>
AnyView ViewMethods<Self>::scaleEffect(double scale, UnitPoint anchor) const {
    return detail::applyModifier<ScaleEffectModifier>(self(), scale, scale, anchor);
}
template <typename Self>
AnyView ViewMethods<Self>::scaleEffect(double x, double y, UnitPoint anchor) const {
    return detail::applyModifier<ScaleEffectModifier>(self(), x, y, anchor);
}
template <typename Self>
AnyView ViewMethods<Self>::rotationEffect(double degrees, UnitPoint anchor) const {
    return detail::applyModifier<RotationEffectModifier>(self(), degrees, anchor);
}
template <typename Self>
AnyView ViewMethods<Self>::shadow(Color color, double radius, double x, double y) const {
    return detail::applyModifier<ShadowModifier>(self(), std::move(color), radius, x, y);
}
template <typename Self>
AnyView ViewMethods<Self>::clipShape(Shape shape) const {
    return detail::applyModifier<ClipShapeModifier>(self(), std::move(shape));
}
template <typename Self>
AnyView ViewMethods<Self>::clipped() const {
    return detail::applyModifier<ClippedModifier>(self());
}
// The first template line belongs to the class and the second to the method, and both are needed
// to define it outside the class. The mask view is erased to AnyView so that MaskModifier itself
// needs no type parameter.
template <typename Self>
template <typename V>
AnyView ViewMethods<Self>::mask(const V& mask, Alignment alignment) const {
    return detail::applyModifier<MaskModifier>(self(), AnyView(mask), alignment);
}
template <typename Self>
AnyView ViewMethods<Self>::aspectRatio(std::optional<double> ratio, ContentMode mode) const {
    return detail::applyModifier<AspectRatioModifier>(self(), ratio, mode);
}
// Shorthand for aspectRatio with no ratio, so the record holds only the mode.
template <typename Self>
AnyView ViewMethods<Self>::scaledToFit() const {
    return aspectRatio(std::nullopt, ContentMode::fit);
}
template <typename Self>
AnyView ViewMethods<Self>::scaledToFill() const {
    return aspectRatio(std::nullopt, ContentMode::fill);
}
template <typename Self>
AnyView ViewMethods<Self>::fixedSize(bool horizontal, bool vertical) const {
    return detail::applyModifier<FixedSizeModifier>(self(), horizontal, vertical);
}
template <typename Self>
AnyView ViewMethods<Self>::layoutPriority(double value) const {
    return detail::applyModifier<LayoutPriorityModifier>(self(), value);
}
template <typename Self>
AnyView ViewMethods<Self>::zIndex(double value) const {
    return detail::applyModifier<ZIndexModifier>(self(), value);
}
template <typename Self>
AnyView ViewMethods<Self>::ignoresSafeArea(Edges edges) const {
    return detail::applyModifier<IgnoresSafeAreaModifier>(self(), edges);
}
// An unset spacing is stored as unset and then left out of the record's text. The content becomes
// a child node when the view is expanded.
template <typename Self>
template <typename V>
AnyView ViewMethods<Self>::safeAreaInset(Edge edge, std::optional<double> spacing,
                                         const V& content) const {
    return detail::applyModifier<SafeAreaInsetModifier>(self(), edge, spacing, AnyView(content));
}
template <typename Self>
AnyView ViewMethods<Self>::contentShape(Shape shape) const {
    return detail::applyModifier<ContentShapeModifier>(self(), std::move(shape));
}
template <typename Self>
AnyView ViewMethods<Self>::font(Font font) const {
    return detail::applyModifier<FontModifier>(self(), font);
}
template <typename Self>
AnyView ViewMethods<Self>::fontWeight(FontWeight weight) const {
    return detail::applyModifier<FontWeightModifier>(self(), weight);
}
// Goes through fontWeight, so there is no separate record for bold and a host has one case to
// handle.
template <typename Self>
AnyView ViewMethods<Self>::bold() const {
    return fontWeight(FontWeight::bold);
}
template <typename Self>
AnyView ViewMethods<Self>::foregroundStyle(ShapeStyle style) const {
    return detail::applyModifier<ForegroundStyleModifier>(self(), std::move(style));
}
// Wraps the color in a ShapeStyle, so colors and other styles end up in the same
// ForegroundStyleModifier record.
template <typename Self>
AnyView ViewMethods<Self>::foregroundColor(Color color) const {
    return foregroundStyle(ShapeStyle(std::move(color)));
}
template <typename Self>
AnyView ViewMethods<Self>::tint(Color color) const {
    return detail::applyModifier<TintModifier>(self(), std::move(color));
}
template <typename Self>
AnyView ViewMethods<Self>::lineLimit(std::optional<int> lines) const {
    return detail::applyModifier<LineLimitModifier>(self(), lines);
}
template <typename Self>
AnyView ViewMethods<Self>::minimumScaleFactor(double factor) const {
    return detail::applyModifier<MinimumScaleFactorModifier>(self(), factor);
}
template <typename Self>
AnyView ViewMethods<Self>::multilineTextAlignment(TextAlignment alignment) const {
    return detail::applyModifier<MultilineTextAlignmentModifier>(self(), alignment);
}
template <typename Self>
AnyView ViewMethods<Self>::tracking(double points) const {
    return detail::applyModifier<TrackingModifier>(self(), points);
}
template <typename Self>
AnyView ViewMethods<Self>::textCase(std::optional<TextCase> textCase) const {
    return detail::applyModifier<TextCaseModifier>(self(), textCase);
}
// The constraint keeps arguments that convert to ShapeStyle out of this overload. Without it, the
// template would match such an argument exactly and win over the ShapeStyle overload, which needs
// a conversion. The style would then be treated as a view.
template <typename Self>
template <typename V>
requires(!std::is_convertible_v<V, ShapeStyle>) AnyView ViewMethods<Self>::background(
    const V& content, Alignment alignment)
const {
    return detail::applyModifier<BackgroundModifier>(self(), AnyView(content), alignment);
}
// Stores the style in the record and adds no child node, unlike the overload above that takes a
// view.
template <typename Self>
AnyView ViewMethods<Self>::background(ShapeStyle style, Edges ignoresSafeAreaEdges) const {
    return detail::applyModifier<BackgroundStyleModifier>(self(), std::move(style),
                                                          ignoresSafeAreaEdges);
}
// Takes the same kind of arguments as the background overload for views, but the record adds its
// child under the overlay role.
template <typename Self>
template <typename V>
AnyView ViewMethods<Self>::overlay(const V& content, Alignment alignment) const {
    return detail::applyModifier<OverlayModifier>(self(), AnyView(content), alignment);
}
template <typename Self>
AnyView ViewMethods<Self>::disabled(bool disabled) const {
    return detail::applyModifier<DisabledModifier>(self(), disabled);
}
template <typename Self>
AnyView ViewMethods<Self>::hidden() const {
    return detail::applyModifier<HiddenModifier>(self());
}
template <typename Self>
AnyView ViewMethods<Self>::allowsHitTesting(bool enabled) const {
    return detail::applyModifier<AllowsHitTestingModifier>(self(), enabled);
}
// Erases the identity to an AnyKey, so values of different types fit in one record type. tag()
// does the same with its value but stores it in a TagModifier, so the two stay separate.
template <typename Self>
template <typename T>
AnyView ViewMethods<Self>::id(const T& identity) const {
    return detail::applyModifier<IdModifier>(self(), AnyKey::of(identity));
}
template <typename Self>
template <typename T>
AnyView ViewMethods<Self>::tag(const T& value) const {
    return detail::applyModifier<TagModifier>(self(), AnyKey::of(value));
}
// The animation may be unset, which the record prints as "none". The value is kept as an AnyKey
// next to it, so T appears nowhere in the record's type.
template <typename Self>
template <typename T>
AnyView ViewMethods<Self>::animation(std::optional<Animation> animation, const T& value) const {
    return detail::applyModifier<AnimationModifier>(self(), std::move(animation),
                                                    AnyKey::of(value));
}
template <typename Self>
AnyView ViewMethods<Self>::transaction(std::function<void(Transaction&)> change) const {
    return detail::applyModifier<TransactionModifier>(self(), std::move(change));
}
template <typename Self>
AnyView ViewMethods<Self>::transition(Transition transition) const {
    return detail::applyModifier<TransitionModifier>(self(), std::move(transition));
}
// The change is stored as a function and not run here. The description goes with it because a
// function has no text of its own.
template <typename Self>
AnyView ViewMethods<Self>::environment(std::function<void(EnvironmentValues&)> change,
                                       std::string description) const {
    return detail::applyModifier<EnvironmentModifier>(self(), std::move(change),
                                                      std::move(description));
}
// Key appears only inside Key::Value, which can't be deduced, so the caller has to name it. The
// value is copied into the closure and set when that closure is applied to an environment. The
// type name of Key serves as the description.
template <typename Self>
template <typename Key>
AnyView ViewMethods<Self>::environmentValue(typename Key::Value value) const {
    return environment([value](EnvironmentValues& e) { e.template set<Key>(value); },
                       detail::demangle(typeid(Key)));
}
// The style is stored as a shared pointer to its const base class. Its type name is taken here,
// while S is still known, and stored next to the pointer.
template <typename Self>
template <typename S>
requires std::derived_from<S, ButtonStyle> AnyView ViewMethods<Self>::buttonStyle(S style)
const {
    return detail::applyModifier<ButtonStyleModifier>(
        self(), std::shared_ptr<const ButtonStyle>(std::make_shared<const S>(std::move(style))),
        detail::demangle(typeid(S)));
}
// Follows buttonStyle step by step, with GroupBoxStyle as the base class.
template <typename Self>
template <typename S>
requires std::derived_from<S, GroupBoxStyle> AnyView ViewMethods<Self>::groupBoxStyle(S style)
const {
    return detail::applyModifier<GroupBoxStyleModifier>(
        self(), std::shared_ptr<const GroupBoxStyle>(std::make_shared<const S>(std::move(style))),
        detail::demangle(typeid(S)));
}
template <typename Self>
AnyView ViewMethods<Self>::progressViewStyle(ProgressViewStyle style) const {
    return detail::applyModifier<ProgressViewStyleModifier>(self(), style);
}
// Accepts only types that meet the CompositeModifier concept, and wraps the view in a node instead
// of adding a record.
template <typename Self>
template <typename M>
requires CompositeModifier<M> AnyView ViewMethods<Self>::modifier(M modifier)
const {
    return detail::applyCompositeModifier(self(), std::move(modifier));
}
template <typename Self>
AnyView ViewMethods<Self>::attribute(std::string name, std::string value) const {
    return detail::applyModifier<AttributeModifier>(self(), std::move(name), std::move(value));
}
template <typename Self>
AnyView ViewMethods<Self>::onAppear(std::function<void()> action) const {
    return detail::applyModifier<OnAppearModifier>(self(), std::move(action));
}
template <typename Self>
AnyView ViewMethods<Self>::onDisappear(std::function<void()> action) const {
    return detail::applyModifier<OnDisappearModifier>(self(), std::move(action));
}
// Hides T and F behind one function type on keys, so OnChangeModifier needs no type parameters.
// The value given now is stored as a key, and initial is passed on unchanged.
template <typename Self>
template <typename T, typename F>
AnyView ViewMethods<Self>::onChange(const T& value, F action, bool initial) const {
    // The action is captured by copy in a lambda that isn't mutable, so it must be callable as a
    // const object.
    std::function<void(const AnyKey&, const AnyKey&)> erased = [action](const AnyKey& oldValue,
                                                                        const AnyKey& newValue) {
        // An action that takes two values receives the old one first, then the new one; any other
        // is called without arguments. The choice is made at compile time, so the unused call need
        // not compile. Both keys must hold a T, because the pointers from get<T>() are
        // dereferenced directly.
        if constexpr (std::is_invocable_v<F&, const T&, const T&>)
            action(*oldValue.get<T>(), *newValue.get<T>());
        else
            action();
    };
    return detail::applyModifier<OnChangeModifier>(self(), AnyKey::of(value), std::move(erased),
                                                   initial);
}
// The publisher and action types stay in the record's type, unlike in onChange, where they are
// erased. Each pair of P and F therefore makes its own OnReceiveModifierImpl.
template <typename Self>
template <typename P, typename F>
AnyView ViewMethods<Self>::onReceive(P publisher, F action) const {
    return detail::applyModifier<OnReceiveModifierImpl<P, F>>(self(), std::move(publisher),
                                                              std::move(action));
}
// Nothing starts here. The record gets a closure that starts the work when called and returns the
// function to cancel it. startTask takes its argument by value, so each run works on a fresh copy
// of start. The empty key marks a task without an id.
template <typename Self>
template <typename F>
AnyView ViewMethods<Self>::task(F start, TaskPriority priority) const {
    return detail::applyModifier<TaskModifier>(
        self(), std::optional<AnyKey>(), priority,
        std::function<std::function<void()>()>([start] { return detail::startTask(start); }));
}
// Same as the form without an id, except that the id is stored as a key. A caller's id type
// therefore doesn't show in TaskModifier.
template <typename Self>
template <typename T, typename F>
AnyView ViewMethods<Self>::task(const T& id, F start, TaskPriority priority) const {
    return detail::applyModifier<TaskModifier>(
        self(), std::optional<AnyKey>(AnyKey::of(id)), priority,
        std::function<std::function<void()>()>([start] { return detail::startTask(start); }));
}
// Lets an action take the tap location or no argument at all. The record holds one function type
// that takes a Point, and the location is dropped when the action doesn't want it.
template <typename Self>
template <typename F>
AnyView ViewMethods<Self>::onTapGesture(F action, int count) const {
    std::function<void(Point)> erased = [action](Point location) {
        if constexpr (std::is_invocable_v<F&, Point>)
            action(location);
        else
            action();
    };
    return detail::applyModifier<TapGestureModifier>(self(), count, std::move(erased));
}
// Shares DragGestureModifier with simultaneousGesture; the last argument is the only difference
// between the two records.
template <typename Self>
AnyView ViewMethods<Self>::gesture(DragGesture gesture) const {
    return detail::applyModifier<DragGestureModifier>(self(), std::move(gesture), false);
}
template <typename Self>
AnyView ViewMethods<Self>::simultaneousGesture(DragGesture gesture) const {
    return detail::applyModifier<DragGestureModifier>(self(), std::move(gesture), true);
}
template <typename Self>
AnyView ViewMethods<Self>::onSubmit(std::function<void()> action) const {
    return detail::applyModifier<OnSubmitModifier>(self(), std::move(action));
}
// The record gets one closure to read the focus and one to write it, each with its own copy of the
// binding. The empty description makes its text leave out the "equals:" part.
template <typename Self>
AnyView ViewMethods<Self>::focused(Binding<bool> isFocused) const {
    return detail::applyModifier<FocusedModifier>(
        self(), std::function<bool()>([isFocused] { return isFocused.get(); }),
        std::function<void(bool)>([isFocused](bool f) { isFocused.set(f); }), std::string());
}
// Several views can share one binding, each with its own value. A view counts as focused when the
// binding holds exactly that value; an unset binding equals no value, so then none of them does.
template <typename Self>
template <typename T>
AnyView ViewMethods<Self>::focused(Binding<std::optional<T>> focus, T value) const {
    return detail::applyModifier<FocusedModifier>(
        self(), std::function<bool()>([focus, value] { return focus.get() == value; }),
        std::function<void(bool)>([focus, value](bool f) {
            // Losing focus clears the binding only if it still holds this view's value. Suppose
            // focus moves from A to B and B writes first: A's later call with false finds B there
            // and leaves it. Clearing without the test would wipe out B's focus.
            if (f)
                focus.set(value);
            else if (focus.get() == value)
                focus.set(std::nullopt);
        }),
        detail::describeValue(value));
}
// Stores the text content taken from the Text, not the Text view itself, so the record carries no
// view. The value and hint methods below do the same.
template <typename Self>
AnyView ViewMethods<Self>::accessibilityLabel(const Text& label) const {
    return detail::applyModifier<AccessibilityLabelModifier>(self(), textContentOf(label));
}
template <typename Self>
AnyView ViewMethods<Self>::accessibilityValue(const Text& value) const {
    return detail::applyModifier<AccessibilityValueModifier>(self(), textContentOf(value));
}
template <typename Self>
AnyView ViewMethods<Self>::accessibilityHint(const Text& hint) const {
    return detail::applyModifier<AccessibilityHintModifier>(self(), textContentOf(hint));
}
// Adding and removing share one record: the first set holds traits to add, the second those to
// remove. The argument order is the only thing that separates this method from
// accessibilityRemoveTraits.
template <typename Self>
AnyView ViewMethods<Self>::accessibilityAddTraits(AccessibilityTraits traits) const {
    return detail::applyModifier<AccessibilityTraitsModifier>(self(), traits,
                                                              AccessibilityTraits{});
}
template <typename Self>
AnyView ViewMethods<Self>::accessibilityRemoveTraits(AccessibilityTraits traits) const {
    return detail::applyModifier<AccessibilityTraitsModifier>(self(), AccessibilityTraits{},
                                                              traits);
}
template <typename Self>
AnyView ViewMethods<Self>::accessibilityHidden(bool hidden) const {
    return detail::applyModifier<AccessibilityHiddenModifier>(self(), hidden);
}
template <typename Self>
AnyView ViewMethods<Self>::accessibilityElement(AccessibilityChildBehavior children) const {
    return detail::applyModifier<AccessibilityElementModifier>(self(), children);
}
// The name is reduced to its text content, and the action is stored beside it without being run.
template <typename Self>
AnyView ViewMethods<Self>::accessibilityAction(const Text& name,
                                               std::function<void()> action) const {
    return detail::applyModifier<AccessibilityActionModifier>(self(), textContentOf(name),
                                                              std::move(action));
}
template <typename Self>
AnyView ViewMethods<Self>::accessibilityIdentifier(std::string identifier) const {
    return detail::applyModifier<AccessibilityIdentifierModifier>(self(), std::move(identifier));
}
template <typename Self>
AnyView ViewMethods<Self>::navigationTitle(const Text& title) const {
    return detail::applyModifier<NavigationTitleModifier>(self(), textContentOf(title));
}
template <typename Self>
AnyView ViewMethods<Self>::navigationBarTitleDisplayMode(TitleDisplayMode mode) const {
    return detail::applyModifier<TitleDisplayModeModifier>(self(), mode);
}
// The position in the vector becomes part of each item's child index when the toolbar is expanded,
// so inserting an item shifts the indices of those after it. ToolbarModifier sets aside 64 indices
// per modifier.
template <typename Self>
AnyView ViewMethods<Self>::toolbar(std::vector<ToolbarItem> items) const {
    return detail::applyModifier<ToolbarModifier>(self(), std::move(items));
}
// Despite the shared name, this overload adds a different record, which sets the visibility of one
// bar and holds no items.
template <typename Self>
AnyView ViewMethods<Self>::toolbar(Visibility visibility, ToolbarBar bar) const {
    return detail::applyModifier<ToolbarVisibilityModifier>(self(), visibility, bar);
}
template <typename Self>
AnyView ViewMethods<Self>::navigationBarHidden(bool hidden) const {
    return detail::applyModifier<NavigationBarHiddenModifier>(self(), hidden);
}
template <typename Self>
AnyView ViewMethods<Self>::navigationBarBackButtonHidden(bool hidden) const {
    return detail::applyModifier<BackButtonHiddenModifier>(self(), hidden);
}
// R can't be deduced from the arguments, so the caller names the route type. The build function is
// hidden behind one that takes an AnyKey, which lets destinations for different route types share
// a record type.
template <typename Self>
template <typename R, typename F>
AnyView ViewMethods<Self>::navigationDestination(F build) const {
    std::function<AnyView(const AnyKey&)> erased = [build](const AnyKey& route) {
        // get<R>() returns a pointer that is tested for null, and the assert states the rule that
        // only routes of type R may arrive here.
        const R* value = route.get<R>();
        assert(value && "a route of another type reached a navigation destination");
        return AnyView(build(*value));
    };
    // Created as a non-const object instead of through applyModifier, because routeInfo is set
    // after construction. It must be filled in before modified() takes the record.
    auto m = std::make_shared<NavigationDestinationModifier>(std::type_index(typeid(R)),
                                                             std::move(erased));
    m->routeInfo = &typeid(R);
    return detail::erase(self()).modified(std::move(m));
}
// Passes an empty onDismiss. PresentationModifier::contribute tests that function before queuing
// it, so closing the sheet then runs nothing.
template <typename Self>
template <typename F>
AnyView ViewMethods<Self>::sheet(Binding<bool> isPresented, F content) const {
    return sheet(isPresented, std::function<void()>(), std::move(content));
}
// The lambda turns whatever view type content returns into an AnyView, so makeBooleanPresentation
// needs no template. The content is built when the sheet is expanded while presented, not in this
// call.
template <typename Self>
template <typename F>
AnyView ViewMethods<Self>::sheet(Binding<bool> isPresented, std::function<void()> onDismiss,
                                 F content) const {
    return detail::erase(self()).modified(
        detail::makeBooleanPresentation(PresentationStyle::sheet, isPresented, std::move(onDismiss),
                                        [content] { return AnyView(content()); }));
}
// Chosen when the binding holds an optional. The content function then takes the item as its
// argument, unlike in the boolean form.
template <typename Self>
template <typename I, typename F>
AnyView ViewMethods<Self>::sheet(Binding<std::optional<I>> item, F content) const {
    return sheet(item, std::function<void()>(), std::move(content));
}
// Passes content on as it is, since makeItemPresentation does the conversion to AnyView after
// reading the item.
template <typename Self>
template <typename I, typename F>
AnyView ViewMethods<Self>::sheet(Binding<std::optional<I>> item, std::function<void()> onDismiss,
                                 F content) const {
    return detail::erase(self()).modified(detail::makeItemPresentation(
        PresentationStyle::sheet, item, std::move(onDismiss), std::move(content)));
}
// The four fullScreenCover overloads mirror those of sheet and differ only in the style they pass.
// A change to how one family handles its binding or callback probably belongs in the other too.
template <typename Self>
template <typename F>
AnyView ViewMethods<Self>::fullScreenCover(Binding<bool> isPresented, F content) const {
    return fullScreenCover(isPresented, std::function<void()>(), std::move(content));
}
template <typename Self>
template <typename F>
AnyView ViewMethods<Self>::fullScreenCover(Binding<bool> isPresented,
                                           std::function<void()> onDismiss, F content) const {
    return detail::erase(self()).modified(detail::makeBooleanPresentation(
        PresentationStyle::fullScreenCover, isPresented, std::move(onDismiss),
        [content] { return AnyView(content()); }));
}
template <typename Self>
template <typename I, typename F>
AnyView ViewMethods<Self>::fullScreenCover(Binding<std::optional<I>> item, F content) const {
    return fullScreenCover(item, std::function<void()>(), std::move(content));
}
// onDismiss also runs when the item is replaced by one with a different identity, not just when it
// is cleared.
template <typename Self>
template <typename I, typename F>
AnyView ViewMethods<Self>::fullScreenCover(Binding<std::optional<I>> item,
                                           std::function<void()> onDismiss, F content) const {
    return detail::erase(self()).modified(detail::makeItemPresentation(
        PresentationStyle::fullScreenCover, item, std::move(onDismiss), std::move(content)));
}
// The title's visibility is fixed here, whereas confirmationDialog lets the caller choose it. The
// actions are built as a view right away, not through a closure as the content of a sheet is.
template <typename Self>
template <typename A>
AnyView ViewMethods<Self>::alert(const Text& title, Binding<bool> isPresented,
                                 const A& actions) const {
    return detail::erase(self()).modified(
        detail::makeAlert(PresentationStyle::alert, textContentOf(title), isPresented,
                          Visibility::visible, AnyView(actions), std::nullopt));
}
// Differs from the form above only in supplying a message, which makes the optional in the record
// set.
template <typename Self>
template <typename A, typename M>
AnyView ViewMethods<Self>::alert(const Text& title, Binding<bool> isPresented, const A& actions,
                                 const M& message) const {
    return detail::erase(self()).modified(
        detail::makeAlert(PresentationStyle::alert, textContentOf(title), isPresented,
                          Visibility::visible, AnyView(actions), AnyView(message)));
}
// Uses the same factory as alert. The style alone decides which role and name the presentation
// gets.
template <typename Self>
template <typename A>
AnyView ViewMethods<Self>::confirmationDialog(const Text& title, Binding<bool> isPresented,
                                              Visibility titleVisibility, const A& actions) const {
    return detail::erase(self()).modified(
        detail::makeAlert(PresentationStyle::confirmationDialog, textContentOf(title), isPresented,
                          titleVisibility, AnyView(actions), std::nullopt));
}
template <typename Self>
template <typename A, typename M>
AnyView ViewMethods<Self>::confirmationDialog(const Text& title, Binding<bool> isPresented,
                                              Visibility titleVisibility, const A& actions,
                                              const M& message) const {
    return detail::erase(self()).modified(
        detail::makeAlert(PresentationStyle::confirmationDialog, textContentOf(title), isPresented,
                          titleVisibility, AnyView(actions), AnyView(message)));
}
// The detents keep the order given, and the record prints them in that order.
template <typename Self>
AnyView ViewMethods<Self>::presentationDetents(std::vector<PresentationDetent> detents) const {
    return detail::applyModifier<PresentationDetentsModifier>(self(), std::move(detents));
}
template <typename Self>
AnyView ViewMethods<Self>::interactiveDismissDisabled(bool disabled) const {
    return detail::applyModifier<InteractiveDismissDisabledModifier>(self(), disabled);
}
template <typename Self>
AnyView ViewMethods<Self>::scrollIndicators(Visibility visibility) const {
    return detail::applyModifier<ScrollIndicatorsModifier>(self(), visibility);
}
// The behavior and the axes it applies to travel in one record, so a second call adds another
// record instead of extending the first.
template <typename Self>
AnyView ViewMethods<Self>::scrollBounceBehavior(ScrollBounceBehavior behavior, Axes axes) const {
    return detail::applyModifier<ScrollBounceBehaviorModifier>(self(), behavior, axes);
}

} // namespace ui
