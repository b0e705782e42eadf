/*
 * Colour values travel from a fixed RGBA or a provider function, through UIColor, into Color,
 * which adds a name and an opacity factor. Nothing is computed when a Color is made: resolve()
 * turns the requested scheme into traits, asks the platform colour or the shared asset catalogue
 * for a value, then scales its alpha. Dumps and equality go through resolve() too, so they see
 * what the catalogue holds at that moment. Gradients and shape styles build their text from the
 * describe() of the colours they hold. The process-wide state is the atomic interface style and
 * the mutex-guarded catalogue; resolving a Color uses the scheme passed in, not the atomic style.
 */
#include "platform/ui/color.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>

namespace ui {

// Dividing by 255.0 keeps the fraction: 59 becomes about 0.231, where integer division would give
// 0. Components are not clamped.
RGBA RGBA::bytes(int red, int green, int blue, double alpha) {
    return RGBA{red / 255.0, green / 255.0, blue / 255.0, alpha};
}

std::string RGBA::describe() const {
    // Rounds to thousandths of a byte, so a component made from 59 prints as 59 even if the
    // division and multiplication leave a tiny floating-point error.
    auto byte = [](double c) { return formatNumber(std::round(c * 255 * 1000) / 1000); };
    return "rgba(" + byte(red) + ", " + byte(green) + ", " + byte(blue) + ", " +
           formatNumber(alpha) + ")";
}

TraitCollection TraitCollection::of(ColorScheme scheme) {
    return TraitCollection{scheme == ColorScheme::dark ? UserInterfaceStyle::dark
                                                       : UserInterfaceStyle::light};
}

namespace {
// Read from any thread by code that stamps the appearance; written by the host.
std::atomic<UserInterfaceStyle> currentInterfaceStyle{UserInterfaceStyle::unspecified};
} // namespace

TraitCollection TraitCollection::current() {
    // Relaxed order is enough because the style is the whole message; a reader must not assume
    // that other data written before setCurrent() is visible too.
    return TraitCollection{currentInterfaceStyle.load(std::memory_order_relaxed)};
}

void TraitCollection::setCurrent(TraitCollection traits) {
    currentInterfaceStyle.store(traits.userInterfaceStyle, std::memory_order_relaxed);
}

UIColor::UIColor() = default;
UIColor::UIColor(RGBA rgba) : fixed_(rgba) {}

UIColor UIColor::dynamicProvider(Provider provider) {
    UIColor c;
    // Copies of the colour share this one const function. fixed_ keeps its default and is ignored
    // once provider_ is set.
    c.provider_ = std::make_shared<const Provider>(std::move(provider));
    return c;
}

RGBA UIColor::resolvedColor(const TraitCollection& traits) const {
    return provider_ ? (*provider_)(traits) : fixed_;
}

UIColor UIColor::systemRed() {
    return UIColor(RGBA::bytes(255, 59, 48));
}
UIColor UIColor::systemGreen() {
    return UIColor(RGBA::bytes(52, 199, 89));
}
UIColor UIColor::systemTeal() {
    return UIColor(RGBA::bytes(48, 176, 199));
}
UIColor UIColor::label() {
    return dynamicProvider([](const TraitCollection& traits) {
        // Only dark is tested, so unspecified takes the light value.
        return traits.userInterfaceStyle == UserInterfaceStyle::dark ? RGBA{1, 1, 1, 1}
                                                                     : RGBA{0, 0, 0, 1};
    });
}
UIColor UIColor::separator() {
    return dynamicProvider([](const TraitCollection& traits) {
        return traits.userInterfaceStyle == UserInterfaceStyle::dark
                   ? RGBA::bytes(84, 84, 88, 0.6)
                   : RGBA::bytes(60, 60, 67, 0.29);
    });
}
UIColor UIColor::clear() {
    return UIColor(RGBA{0, 0, 0, 0});
}
UIColor UIColor::white() {
    return UIColor(RGBA{1, 1, 1, 1});
}
UIColor UIColor::black() {
    return UIColor(RGBA{0, 0, 0, 1});
}

// The name stays empty, so Color() and Color::black() resolve alike but do not compare equal.
Color::Color() : platform_(UIColor::black()) {}
Color::Color(UIColor platform, std::string name)
    : platform_(std::move(platform)), name_(std::move(name)) {}

Color Color::rgb(double red, double green, double blue, double opacity) {
    return Color(UIColor(RGBA{red, green, blue, opacity}));
}
Color Color::fixed(RGBA rgba, std::string name) {
    return Color(UIColor(rgba), std::move(name));
}
Color Color::dynamic(RGBA light, RGBA dark, std::string name) {
    return Color(UIColor::dynamicProvider([light, dark](const TraitCollection& t) {
                     return t.userInterfaceStyle == UserInterfaceStyle::dark ? dark : light;
                 }),
                 std::move(name));
}
Color Color::named(std::string assetName) {
    Color c;
    // An empty platform_ is what sends resolve() to the catalogue. The lookup happens on each
    // resolve, so a colour registered or replaced later is picked up by existing Color objects.
    c.platform_.reset();
    c.name_ = assetName;
    c.assetName_ = std::move(assetName);
    return c;
}
Color Color::clear() {
    return Color(UIColor::clear(), "clear");
}
Color Color::black() {
    return Color(UIColor::black(), "black");
}
Color Color::white() {
    return Color(UIColor::white(), "white");
}
Color Color::red() {
    return Color(UIColor::systemRed(), "red");
}
Color Color::gray() {
    return Color(UIColor(RGBA::bytes(142, 142, 147)), "gray");
}
Color Color::accentColor() {
    return Color(UIColor(RGBA::bytes(0, 122, 255)), "accentColor");
}

Color Color::opacity(double opacity) const {
    Color c = *this;
    // Factors accumulate: opacity(0.5) twice gives 0.25. The platform colour is left untouched, so
    // platformColor() does not reflect the factor.
    c.opacity_ *= opacity;
    return c;
}

RGBA Color::resolve(ColorScheme scheme) const {
    // Starts as opaque black, which is the result when the asset name is not registered.
    RGBA value;
    if (platform_) {
        value = platform_->resolvedColor(TraitCollection::of(scheme));
    } else if (auto asset = AssetCatalog::shared().color(assetName_)) {
        value = asset->resolvedColor(TraitCollection::of(scheme));
    }
    // Scales the alpha the colour already has: the dark separator at 0.6 with a factor of 0.5
    // resolves to 0.3.
    value.alpha *= opacity_;
    return value;
}

std::string Color::describe() const {
    RGBA light = resolve(ColorScheme::light);
    RGBA dark = resolve(ColorScheme::dark);
    std::string values = light == dark ? light.describe()
                                       : "light " + light.describe() + ", dark " + dark.describe();
    std::string s = name_.empty() ? values : name_ + "(" + values + ")";
    return s;
}

bool Color::operator==(const Color& other) const {
    // The name is compared first, which spares the resolves when it differs. Opacity counts
    // through the resolved alpha, and components must match exactly, with no tolerance.
    return name_ == other.name_ &&
           resolve(ColorScheme::light) == other.resolve(ColorScheme::light) &&
           resolve(ColorScheme::dark) == other.resolve(ColorScheme::dark);
}

// One mutex guards both maps. It is not recursive, so a method holding it must not call another
// that locks.
struct AssetCatalog::Impl {
    mutable std::mutex mutex;
    std::map<std::string, UIColor> colors;
    /// Registered images, with their files when given.
    std::map<std::string, std::optional<std::filesystem::path>> images;
};

AssetCatalog::AssetCatalog() : impl_(std::make_shared<Impl>()) {}

AssetCatalog& AssetCatalog::shared() {
    // Allocated once and never deleted, so the catalogue stays usable while other static objects
    // are destroyed at exit.
    static AssetCatalog* catalog = new AssetCatalog();
    return *catalog;
}

void AssetCatalog::setColor(const std::string& name, UIColor color) {
    std::lock_guard lock(impl_->mutex);
    impl_->colors[name] = std::move(color);
}

std::optional<UIColor> AssetCatalog::color(const std::string& name) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->colors.find(name);
    if (it == impl_->colors.end())
        return std::nullopt;
    return it->second;
}

void AssetCatalog::addImage(const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    // try_emplace leaves an existing entry alone, so registering a bare name does not drop a file
    // recorded earlier. The overload with a file does replace it.
    impl_->images.try_emplace(name);
}

void AssetCatalog::addImage(const std::string& name, std::filesystem::path file) {
    std::lock_guard lock(impl_->mutex);
    impl_->images[name] = std::move(file);
}

std::size_t AssetCatalog::addImages(const std::filesystem::path& folder) {
    std::error_code error;
    std::size_t added = 0;
    // The error_code forms keep filesystem failures from throwing: a folder that cannot be opened
    // ends the loop at once with 0.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::path& file = it->path();
        std::string extension = file.extension().string();
        for (char& c : extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (extension != ".png" && extension != ".jpg" && extension != ".jpeg")
            continue;
        // A failed query skips just this entry; the increment that follows resets the error when
        // it succeeds, so the walk goes on.
        if (!it->is_regular_file(error))
            continue;
        // Takes the lock per file, so readers are not blocked during the directory walk. The count
        // is of files: a.png and a.jpg add 2 but share the entry "a".
        addImage(file.stem().string(), file);
        ++added;
    }
    return added;
}

bool AssetCatalog::hasImage(const std::string& name) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->images.count(name) != 0;
}

std::optional<std::filesystem::path> AssetCatalog::imageFile(const std::string& name) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->images.find(name);
    // Nothing comes back both for an unknown name and for one registered without a file;
    // hasImage() tells them apart.
    return it == impl_->images.end() ? std::nullopt : it->second;
}

void AssetCatalog::removeImage(const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    impl_->images.erase(name);
}

LinearGradient LinearGradient::colors(std::vector<Color> colors, UnitPoint start, UnitPoint end) {
    LinearGradient g;
    g.startPoint = start;
    g.endPoint = end;
    // Three colours land at 0, 0.5 and 1. A single colour is put at 0 explicitly, since 0/0 would
    // give NaN and make the gradient unequal to itself. An empty list gives no stops.
    for (std::size_t i = 0; i < colors.size(); ++i)
        g.stops.push_back(GradientStop{
            colors[i], colors.size() == 1 ? 0.0 : double(i) / double(colors.size() - 1)});
    return g;
}

std::string LinearGradient::describe() const {
    std::string s = "linearGradient(";
    for (std::size_t i = 0; i < stops.size(); ++i) {
        if (i)
            s += ", ";
        s += stops[i].color.describe() + " at " + formatNumber(stops[i].location);
    }
    return s + "; " + startPoint.describe() + " to " + endPoint.describe() + ")";
}

std::string ShapeStyle::describe() const {
    struct Visitor {
        std::string operator()(const Color& c) const { return c.describe(); }
        std::string operator()(const LinearGradient& g) const { return g.describe(); }
        std::string operator()(Material m) const {
            // Indexed by the enum's value, so the order must follow Material, and a new enumerator
            // needs an entry here.
            static const char* const names[] = {"ultraThinMaterial",  "thinMaterial",
                                                "regularMaterial",    "thickMaterial",
                                                "ultraThickMaterial", "bar"};
            return names[static_cast<int>(m)];
        }
        std::string operator()(HierarchicalShapeStyle h) const {
            static const char* const names[] = {"primary", "secondary", "tertiary", "quaternary"};
            return names[static_cast<int>(h)];
        }
    };
    return std::visit(Visitor{}, value_);
}

} // namespace ui
