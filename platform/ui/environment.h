// The environment: values that flow down the view tree from the host and from modifiers (colour
// scheme, reduce motion, enabled, fonts, styles, the URL opener, the review request...), read by
// views inside their body through `ui::environment()`.
#pragma once

#include "platform/foundation/string_format.h"
#include "platform/ui/animation.h"
#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace ui {

class ButtonStyle;
class GroupBoxStyle;

/// One argument of a localised format.
using FormatArgument = foundation::FormatArgument;

/// Turns a localisation key and its format arguments into display text.
using Localizer = std::function<std::string(const std::string& key,
                                            const std::vector<FormatArgument>& arguments)>;

/// The default localiser: the key is the format itself, filled with the arguments (what the
/// platform shows for a key that the string table lacks).
std::string localizeByKey(const std::string& key, const std::vector<FormatArgument>& arguments);

/// Alignment of multi-line text.
enum class TextAlignment { leading, center, trailing };
/// Case transformation of text.
enum class TextCase { uppercase, lowercase };
/// Built-in progress indicator styles.
enum class ProgressViewStyle { automatic, circular, linear };

/// Everything a view can read from its surroundings. Hosts set the first group; modifiers change
/// the rest for their subtree.
struct EnvironmentValues {
    // From the host.
    ColorScheme colorScheme = ColorScheme::light;
    bool reduceMotion = false;
    /// Opens a URL (default: `Application::shared().open`).
    std::function<void(const std::string& url)> openURL;
    /// Asks for the platform's rating prompt.
    std::function<void()> requestReview;
    /// Display text for localisation keys.
    Localizer localizer = localizeByKey;
    /// The size offered to a geometry reader when no fixed frame says otherwise.
    Size containerSize{390, 844};
    EdgeInsets safeAreaInsets{47, 0, 34, 0};

    // Changed by modifiers.
    bool isEnabled = true;
    /// Inside presented content: dismisses that presentation.
    std::function<void()> dismiss;
    /// True inside presented content.
    bool isPresented = false;
    std::optional<Font> font;
    std::optional<FontWeight> fontWeight;
    std::optional<ShapeStyle> foregroundStyle;
    std::optional<Color> tint;
    std::optional<int> lineLimit;
    double minimumScaleFactor = 1;
    TextAlignment multilineTextAlignment = TextAlignment::leading;
    std::optional<TextCase> textCase;
    std::shared_ptr<const ButtonStyle> buttonStyle;
    std::shared_ptr<const GroupBoxStyle> groupBoxStyle;
    ProgressViewStyle progressViewStyle = ProgressViewStyle::automatic;
    /// Submit handlers of text fields in the subtree, innermost last.
    std::vector<std::function<void()>> onSubmit;
    /// The transaction of the change being evaluated.
    Transaction transaction;

    /// Display text for `key` with `arguments`, through `localizer`.
    std::string localized(const std::string& key,
                          const std::vector<FormatArgument>& arguments = {}) const;

    /// A custom value; `Key` names it with `using Value = ...;` and `static Value defaultValue()`.
    template <typename Key>
    typename Key::Value get() const {
        auto it = custom_.find(typeid(Key));
        if (it == custom_.end())
            return Key::defaultValue();
        return std::any_cast<typename Key::Value>(it->second);
    }
    /// Sets a custom value for the subtree.
    template <typename Key>
    void set(typename Key::Value value) {
        custom_[typeid(Key)] = std::move(value);
    }

private:
    std::map<std::type_index, std::any> custom_;
};

/// The environment of the view whose body, modifier body or style is being evaluated on this
/// thread; outside an evaluation, the defaults. Read it inside `body()` and capture what closures
/// need: a closure that runs later (a button action) sees the defaults.
const EnvironmentValues& environment();

} // namespace ui
