// UIKit objects the screens configure or host: the navigation-bar appearance (set once for the
// whole app), the activity (share) sheet with its items and item sources, and link metadata.
#pragma once

#include "platform/ui/color.h"

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ui {

/// The look of navigation bars.
struct NavigationBarAppearance {
    bool opaqueBackground = false;
    std::optional<UIColor> backgroundColor;
    std::optional<UIColor> shadowColor;
    /// Title attributes; the key "foregroundColor" colours the text.
    std::map<std::string, UIColor> titleTextAttributes;
    std::map<std::string, UIColor> largeTitleTextAttributes;
    /// An opaque background in the system colour.
    void configureWithOpaqueBackground() { opaqueBackground = true; }
};

/// The global appearance of every navigation bar.
///
/// THREAD-SAFETY: written once at start on the main thread; read from any thread.
class NavigationBarAppearanceProxy {
public:
    static NavigationBarAppearanceProxy& shared();
    void setStandardAppearance(NavigationBarAppearance a);
    void setScrollEdgeAppearance(NavigationBarAppearance a);
    void setCompactAppearance(NavigationBarAppearance a);
    std::optional<NavigationBarAppearance> standardAppearance() const;
    std::optional<NavigationBarAppearance> scrollEdgeAppearance() const;
    std::optional<NavigationBarAppearance> compactAppearance() const;
    /// Forgets all three (tests).
    void reset();

private:
    NavigationBarAppearanceProxy() = default;
    mutable std::mutex mutex_;
    std::optional<NavigationBarAppearance> standard_, scrollEdge_, compact_;
};

/// What a share sheet shows in its header.
struct LinkMetadata {
    std::string title;
    /// The icon's item provider (an opaque handle to an image).
    std::shared_ptr<const void> iconProvider;
    /// The original URL (a file URL's path is shown under the title).
    std::string originalURL;
};

/// An item that answers the share sheet's questions itself.
class ActivityItemSource {
public:
    virtual ~ActivityItemSource() = default;
    virtual std::any placeholderItem() const = 0;
    virtual std::any item(const std::string& activityType) const = 0;
    virtual std::optional<LinkMetadata> linkMetadata() const { return std::nullopt; }
};

/// The system share sheet: its items (values of any kind, or `shared_ptr<ActivityItemSource>`)
/// and the app's own activities. Hosted with `Representable`.
class ActivityViewController {
public:
    ActivityViewController(std::vector<std::any> activityItems,
                           std::vector<std::any> applicationActivities = {})
        : activityItems_(std::move(activityItems)),
          applicationActivities_(std::move(applicationActivities)) {}
    const std::vector<std::any>& activityItems() const { return activityItems_; }
    const std::vector<std::any>& applicationActivities() const { return applicationActivities_; }

private:
    std::vector<std::any> activityItems_;
    std::vector<std::any> applicationActivities_;
};

} // namespace ui
