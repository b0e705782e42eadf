// Controls: buttons with their styles, toggles, sliders, text fields, progress indicators, share
// and URL links, group boxes with their styles, the photo picker, and hosted platform objects
// (a view controller made once per place, such as the activity sheet).
#pragma once

#include "platform/ui/node.h"
#include "platform/ui/text.h"
#include "platform/ui/view.h"

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <vector>

namespace ui {

/// What a button does, as alerts and dialogs show it.
enum class ButtonRole { none, cancel, destructive };
/// "none", "cancel", "destructive".
std::string describe(ButtonRole role);

/// What a button style draws from.
struct ButtonStyleConfiguration {
    /// The button's label.
    AnyView label;
    /// True while the user holds the button down.
    bool isPressed = false;
    ButtonRole role = ButtonRole::none;
};

/// Draws buttons. `makeBody` runs inside the button's evaluation, so `ui::environment()` answers
/// the button's environment (`isEnabled` tells a disabled button).
class ButtonStyle {
public:
    virtual ~ButtonStyle() = default;
    virtual AnyView makeBody(const ButtonStyleConfiguration& configuration) const = 0;
};

/// The label as it is.
struct PlainButtonStyle final : ButtonStyle {
    AnyView makeBody(const ButtonStyleConfiguration& c) const override { return c.label; }
};

/// The primitive behind `Button`; the style's body is its child with the role label.
struct ButtonImpl final : ViewImpl {
    AnyView label;
    ButtonRole role = ButtonRole::none;
    std::function<void()> action;
    std::string kind() const override { return "Button"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string attributes() const override;
    void expand(ExpandContext& context) const override;
};

/// A button's pressed flag, kept with its node.
struct ButtonState : detail::SlotBase {
    bool isPressed = false;
};

/// A button running `action` when tapped.
class Button : public AnyView {
public:
    Button(AnyView label, std::function<void()> action);
    Button(AnyView label, ButtonRole role, std::function<void()> action);
    /// A button labelled with the localised text of `key`.
    Button(const char* key, std::function<void()> action);
    Button(const char* key, ButtonRole role, std::function<void()> action);
    Button(const std::string& key, std::function<void()> action);
    Button(const std::string& key, ButtonRole role, std::function<void()> action);
};

/// The primitive behind `Toggle`.
struct ToggleImpl final : ViewImpl {
    AnyView label;
    Binding<bool> isOn;
    std::string kind() const override { return "Toggle"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string attributes() const override;
    void expand(ExpandContext& context) const override;
};
/// A switch bound to `isOn`.
AnyView Toggle(AnyView label, Binding<bool> isOn);
AnyView Toggle(const char* key, Binding<bool> isOn);

/// The primitive behind `Slider`.
struct SliderImpl final : ViewImpl {
    Binding<double> value;
    double minimum = 0;
    double maximum = 1;
    std::optional<double> step;
    std::function<void(bool editing)> onEditingChanged;
    std::string kind() const override { return "Slider"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string attributes() const override;
    void expand(ExpandContext&) const override {}
    /// `proposed` clamped to the range and snapped to the step.
    double constrain(double proposed) const;
};
/// A slider over [minimum, maximum], snapping to `step` when given.
AnyView Slider(Binding<double> value, double minimum = 0, double maximum = 1,
               std::optional<double> step = {},
               std::function<void(bool editing)> onEditingChanged = {});

/// The primitive behind `TextField`.
struct TextFieldImpl final : ViewImpl {
    TextContent placeholder;
    Binding<std::string> text;
    Axis axis = Axis::horizontal;
    std::string kind() const override { return "TextField"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string attributes() const override;
    void expand(ExpandContext&) const override {}
};
/// A text field editing `text`, showing `placeholder` while empty.
AnyView TextField(const Text& placeholder, Binding<std::string> text, Axis axis = Axis::horizontal);

/// The primitive behind `ProgressView`.
struct ProgressViewImpl final : ViewImpl {
    std::optional<double> value;
    double total = 1;
    std::optional<AnyView> label;
    std::string kind() const override { return "ProgressView"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string attributes() const override;
    void expand(ExpandContext& context) const override;
};
/// An indeterminate progress indicator.
AnyView ProgressView();
/// An indeterminate progress indicator with a label.
AnyView ProgressView(AnyView label);
/// A determinate progress indicator.
AnyView ProgressView(double value, double total = 1);

/// The primitive behind `ShareLink`: tapping records a share request with the host.
struct ShareLinkImpl final : ViewImpl {
    std::string item;
    std::optional<TextContent> subject;
    std::optional<TextContent> message;
    AnyView label;
    std::string kind() const override { return "ShareLink"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string attributes() const override;
    void expand(ExpandContext& context) const override;
};
AnyView ShareLink(std::string item, std::optional<Text> subject, std::optional<Text> message,
                  AnyView label);

/// The primitive behind `Link`: tapping opens the URL through the environment's `openURL`.
struct LinkImpl final : ViewImpl {
    AnyView label;
    std::string url;
    std::string kind() const override { return "Link"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string attributes() const override { return "url: \"" + url + "\""; }
    void expand(ExpandContext& context) const override;
};
AnyView Link(AnyView label, std::string url);

/// What a group-box style draws from.
struct GroupBoxStyleConfiguration {
    /// The label (the empty view when the box has none).
    AnyView label;
    AnyView content;
};

/// Draws group boxes; `makeBody` runs inside the box's evaluation.
class GroupBoxStyle {
public:
    virtual ~GroupBoxStyle() = default;
    virtual AnyView makeBody(const GroupBoxStyleConfiguration& configuration) const = 0;
};

/// The platform look: label over content on a rounded secondary background.
struct DefaultGroupBoxStyle final : GroupBoxStyle {
    AnyView makeBody(const GroupBoxStyleConfiguration& c) const override;
};

/// The primitive behind `GroupBox`.
struct GroupBoxImpl final : ViewImpl {
    AnyView label;
    AnyView content;
    std::string kind() const override { return "GroupBox"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    void expand(ExpandContext& context) const override;
};
AnyView GroupBox(AnyView content);
AnyView GroupBox(AnyView label, AnyView content);

/// What the photo picker offers.
enum class PhotosPickerFilter { any, images, videos, livePhotos };
/// How a picked item's data is handed over.
enum class PhotosPickerItemEncoding { automatic, current, compatible };
/// How the picker is drawn.
enum class PhotosPickerStyle { presentation, inlineStyle, compact };

/// The photo picker's configuration.
struct PhotosPickerConfiguration {
    PhotosPickerFilter filter = PhotosPickerFilter::any;
    PhotosPickerItemEncoding preferredItemEncoding = PhotosPickerItemEncoding::automatic;
    /// "shared" for the system photo library.
    std::string photoLibrary = "shared";
    PhotosPickerStyle style = PhotosPickerStyle::presentation;
    /// The disabled capabilities, as the platform's bit set (8: selection actions).
    unsigned disabledCapabilities = 0;
    /// Edges whose accessories are hidden.
    Edges hiddenAccessoryEdges = Edges::none();
    bool operator==(const PhotosPickerConfiguration&) const = default;
};

/// The primitive behind `PhotosPicker`: a binding of at most one item of a type it does not
/// know (the photo layer's picker item); hosts pick through `select`.
struct PhotosPickerImpl final : ViewImpl {
    PhotosPickerConfiguration configuration;
    AnyView label;
    std::type_index itemType = typeid(void);
    /// Writes the item (a `std::any` holding the binding's item type) into the binding; throws
    /// std::invalid_argument for an item of another type.
    std::function<void(const std::any&)> select;
    std::function<bool()> hasSelection;
    std::string kind() const override { return "PhotosPicker"; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::string attributes() const override;
    void expand(ExpandContext& context) const override;
};

/// The inline photo picker bound to at most one `Item`.
template <typename Item>
class PhotosPicker : public AnyView {
public:
    PhotosPicker(Binding<std::optional<Item>> selection, AnyView label,
                 PhotosPickerConfiguration configuration = {})
        : AnyView(make(selection, label, configuration)), selection_(selection),
          label_(std::move(label)), configuration_(configuration) {}

    PhotosPicker matching(PhotosPickerFilter filter) const {
        return with([&](auto& c) { c.filter = filter; });
    }
    PhotosPicker preferredItemEncoding(PhotosPickerItemEncoding e) const {
        return with([&](auto& c) { c.preferredItemEncoding = e; });
    }
    PhotosPicker photoLibrary(std::string library) const {
        return with([&](auto& c) { c.photoLibrary = library; });
    }
    PhotosPicker photosPickerStyle(PhotosPickerStyle s) const {
        return with([&](auto& c) { c.style = s; });
    }
    PhotosPicker photosPickerDisabledCapabilities(unsigned bits) const {
        return with([&](auto& c) { c.disabledCapabilities = bits; });
    }
    PhotosPicker photosPickerAccessoryVisibility(Visibility v, Edges edges) const {
        return with([&](auto& c) {
            c.hiddenAccessoryEdges = v == Visibility::hidden ? edges : Edges::none();
        });
    }

private:
    template <typename F>
    PhotosPicker with(F change) const {
        auto c = configuration_;
        change(c);
        return PhotosPicker(selection_, label_, c);
    }
    static AnyView make(Binding<std::optional<Item>> selection, AnyView label,
                        PhotosPickerConfiguration configuration) {
        auto impl = std::make_shared<PhotosPickerImpl>();
        impl->configuration = configuration;
        impl->label = std::move(label);
        impl->itemType = typeid(Item);
        impl->select = [selection](const std::any& item) {
            if (!item.has_value()) {
                selection.set(std::nullopt);
                return;
            }
            const Item* typed = std::any_cast<Item>(&item);
            if (!typed)
                throw std::invalid_argument("PhotosPicker: the item is not of the binding's type");
            selection.set(*typed);
        };
        impl->hasSelection = [selection] { return selection.get().has_value(); };
        return AnyView(std::move(impl));
    }
    Binding<std::optional<Item>> selection_;
    AnyView label_;
    PhotosPickerConfiguration configuration_;
};

struct RepresentedObject;

/// A platform object hosted in the tree (a view controller, a canvas view): made once per place
/// by `make`, then given to `update` on every evaluation. Hosts read it with
/// `representedObject<T>(node)`. A hosted view also lies in a host view that layout sizes to the
/// node's laid-out size (`layOutHostedViews`).
struct RepresentableImpl final : ViewImpl {
    std::string name;
    std::function<std::shared_ptr<void>()> make;
    std::function<void(const std::shared_ptr<void>&)> update;
    /// For a view: sizes its host view (and the view) to `size`; true when the size changed.
    std::function<bool(RepresentedObject&, Size)> layOut;
    std::type_index objectType = typeid(void);
    std::string kind() const override { return name; }
    void describeData(HostData& data, const HostDataContext& context) const override;
    std::type_index identityType() const override { return objectType; }
    void expand(ExpandContext& context) const override;
};

/// The object made for a representable node.
struct RepresentedObject : detail::SlotBase {
    std::shared_ptr<void> object;
    std::type_index type = typeid(void);
    /// The view a hosted view lies in, sized by layout; null for an object that is no view.
    std::shared_ptr<void> hostView;
    /// The size layout gave the hosted view last.
    std::optional<Size> laidOutSize;
};

namespace detail {
// A view type (one of the platform's views, with subviews and a frame in its superview).
template <typename T>
concept HostableView = requires(T& view, std::shared_ptr<T> shared) {
    view.superview();
    view.addSubview(shared);
    view.setFrame(view.frame());
    view.bounds();
};
} // namespace detail

/// A hosted object of type T named `name` in dumps.
template <typename T>
AnyView Representable(std::string name, std::function<std::shared_ptr<T>()> make,
                      std::function<void(T&)> update = {}) {
    auto impl = std::make_shared<RepresentableImpl>();
    impl->name = std::move(name);
    impl->objectType = typeid(T);
    impl->make = [make] { return std::static_pointer_cast<void>(make()); };
    if (update)
        impl->update = [update](const std::shared_ptr<void>& object) {
            update(*static_cast<T*>(object.get()));
        };
    if constexpr (detail::HostableView<T>) {
        impl->layOut = [](RepresentedObject& state, Size size) {
            using Base = std::remove_pointer_t<decltype(std::declval<T&>().superview())>;
            auto view = std::static_pointer_cast<T>(state.object);
            auto host = std::static_pointer_cast<Base>(state.hostView);
            if (!host) {
                host = std::make_shared<Base>();
                host->addSubview(view);
                state.hostView = host;
            }
            if (state.laidOutSize && *state.laidOutSize == size)
                return false;
            state.laidOutSize = size;
            using Rect = decltype(host->frame());
            host->setFrame(Rect(0, 0, size.width, size.height));
            view->setFrame(host->bounds());
            return true;
        };
    }
    return AnyView(std::move(impl));
}

/// The object hosted at `node`, when it is a representable of type T.
template <typename T>
std::shared_ptr<T> representedObject(const Node& node) {
    auto state = node.primitiveState<RepresentedObject>();
    if (!state || state->type != typeid(T))
        return nullptr;
    return std::static_pointer_cast<T>(state->object);
}

} // namespace ui
