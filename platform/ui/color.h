// Colours as the views use them: the platform colour (`UIColor`, resolved through a provider for
// the interface style it is drawn in), the declarative `Color` made from it or from fixed values,
// and the shape styles (colour, gradient, material, hierarchical) that fill and foreground take.
#pragma once

#include "platform/ui/geometry.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ui {

/// sRGB components and alpha, each from 0 to 1.
struct RGBA {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    bool operator==(const RGBA&) const = default;
    /// Components given as integers over 255 (alpha as a fraction).
    static RGBA bytes(int red, int green, int blue, double alpha = 1);
    /// "rgba(168, 138, 30, 1)", components written over 255.
    std::string describe() const;
};

/// The colour scheme a view is drawn in.
enum class ColorScheme { light, dark };

/// The user-interface style of a trait collection; unspecified resolves like light.
enum class UserInterfaceStyle { unspecified, light, dark };

/// What a dynamic platform colour is resolved for.
struct TraitCollection {
    UserInterfaceStyle userInterfaceStyle = UserInterfaceStyle::unspecified;
    /// The traits of a colour scheme.
    static TraitCollection of(ColorScheme scheme);
    /// The device's traits of the moment (unspecified until a host sets them); any thread.
    static TraitCollection current();
    /// Replaces the device's traits of the moment (the host does, when the appearance changes).
    static void setCurrent(TraitCollection traits);
};

/// The platform colour: fixed, or dynamic around a provider that the platform calls with the
/// trait collection it resolves for. Immutable; copies share the provider.
///
/// THREAD-SAFETY: immutable; resolve from any thread (providers must hold no state).
class UIColor {
public:
    using Provider = std::function<RGBA(const TraitCollection&)>;
    /// Black.
    UIColor();
    /// A fixed colour.
    explicit UIColor(RGBA rgba);
    /// A dynamic colour built around `provider`.
    static UIColor dynamicProvider(Provider provider);
    /// The value for `traits`.
    RGBA resolvedColor(const TraitCollection& traits) const;
    /// True when built around a provider.
    bool isDynamic() const { return provider_ != nullptr; }

    /// The system red (255, 59, 48).
    static UIColor systemRed();
    /// The system green (52, 199, 89).
    static UIColor systemGreen();
    /// The system teal (48, 176, 199).
    static UIColor systemTeal();
    /// Text and symbols: black in light, white in dark.
    static UIColor label();
    /// Thin separators: grey at 29 % in light, 60 % in dark.
    static UIColor separator();
    /// Fully transparent black.
    static UIColor clear();
    static UIColor white();
    static UIColor black();

private:
    RGBA fixed_;
    std::shared_ptr<const Provider> provider_;
};

/// A declarative colour. Made from a platform colour, fixed sRGB components, a light/dark pair or
/// an asset-catalogue name, with an optional opacity multiplier and a name for dumps.
/// Two colours are equal when they resolve alike in both schemes and carry the same name.
class Color {
public:
    /// Black.
    Color();
    /// The declarative form of a platform colour; `name` labels it in dumps ("vxBackground").
    explicit Color(UIColor platform, std::string name = {});
    /// Fixed sRGB components.
    static Color rgb(double red, double green, double blue, double opacity = 1);
    /// A fixed colour from RGBA.
    static Color fixed(RGBA rgba, std::string name = {});
    /// A dynamic colour with a light and a dark value.
    static Color dynamic(RGBA light, RGBA dark, std::string name = {});
    /// A colour of the asset catalogue, resolved through `AssetCatalog` (black when absent).
    static Color named(std::string assetName);

    static Color clear();
    static Color black();
    static Color white();
    static Color red();
    static Color gray();
    /// The system accent colour.
    static Color accentColor();

    /// This colour with its alpha multiplied by `opacity`.
    Color opacity(double opacity) const;
    /// The value in `scheme`.
    RGBA resolve(ColorScheme scheme) const;
    /// The platform colour behind it, when made from one.
    const std::optional<UIColor>& platformColor() const { return platform_; }
    /// The name given when made (or the asset name), possibly empty.
    const std::string& name() const { return name_; }
    /// "vxAccent(light rgba(...), dark rgba(...))", or one value for fixed colours.
    std::string describe() const;
    bool operator==(const Color& other) const;

private:
    std::optional<UIColor> platform_;
    std::string name_;
    std::string assetName_;
    double opacity_ = 1;
};

/// Where named asset colours and images come from. The app registers its catalogue at start;
/// tests register what they use.
///
/// THREAD-SAFETY: register on the main thread before views use the names; reads from any thread.
class AssetCatalog {
public:
    /// The process's catalogue.
    static AssetCatalog& shared();
    /// Registers (or replaces) the colour `name`.
    void setColor(const std::string& name, UIColor color);
    /// The colour `name`, or nothing.
    std::optional<UIColor> color(const std::string& name) const;
    /// Registers an image name as present.
    void addImage(const std::string& name);
    /// Registers the image `name` with the file that holds its pixels.
    void addImage(const std::string& name, std::filesystem::path file);
    /// Registers each PNG or JPEG file directly in `folder` under its name without the extension
    /// ("Images/example1before.png" is "example1before"); returns how many. A missing folder
    /// registers nothing.
    std::size_t addImages(const std::filesystem::path& folder);
    /// True when `name` was registered.
    bool hasImage(const std::string& name) const;
    /// The file of the image `name`, when it was registered with one.
    std::optional<std::filesystem::path> imageFile(const std::string& name) const;
    /// Forgets the image `name` (tests).
    void removeImage(const std::string& name);

private:
    struct Impl;
    AssetCatalog();
    std::shared_ptr<Impl> impl_;
};

/// One stop of a gradient.
struct GradientStop {
    Color color;
    double location = 0;
    bool operator==(const GradientStop&) const = default;
};

/// A linear gradient from `startPoint` to `endPoint` through `stops`.
struct LinearGradient {
    std::vector<GradientStop> stops;
    UnitPoint startPoint = UnitPoint::top();
    UnitPoint endPoint = UnitPoint::bottom();
    /// Colours spread evenly from 0 to 1.
    static LinearGradient colors(std::vector<Color> colors, UnitPoint start, UnitPoint end);
    bool operator==(const LinearGradient&) const = default;
    std::string describe() const;
};

/// The platform's translucent materials.
enum class Material { ultraThin, thin, regular, thick, ultraThick, bar };

/// The foreground's levels: primary, secondary... resolved by the host's scheme.
enum class HierarchicalShapeStyle { primary, secondary, tertiary, quaternary };

/// What fills a shape or colours a foreground.
class ShapeStyle {
public:
    using Value = std::variant<Color, LinearGradient, Material, HierarchicalShapeStyle>;
    ShapeStyle(Color color) : value_(std::move(color)) {}
    ShapeStyle(LinearGradient gradient) : value_(std::move(gradient)) {}
    ShapeStyle(Material material) : value_(material) {}
    ShapeStyle(HierarchicalShapeStyle level) : value_(level) {}
    /// The held style.
    const Value& value() const { return value_; }
    /// The colour, when this style is one.
    const Color* color() const { return std::get_if<Color>(&value_); }
    bool operator==(const ShapeStyle&) const = default;
    std::string describe() const;

private:
    Value value_;
};

} // namespace ui
