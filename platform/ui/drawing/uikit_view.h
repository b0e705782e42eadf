// The few UIKit view objects the drawing canvas is made of and dressed with: a view tree with
// frames, tags and layers, image views that show a bitmap or a Core Image image, layer
// animations recorded by key, and the tap recogniser that a canvas runs beside its strokes.
// Nothing here draws pixels: hosts read the tree and show it their own way.
//
//     auto view = std::make_shared<ui::UIImageView>(ui::UIImage::withCIImage(photo));
//     view->tag = 9910;
//     container->addSubview(view);
//     container->sendSubviewToBack(*view);
//     assert(container->viewWithTag(9910) == view);
//
// THREAD-SAFETY: main thread only, like UIKit.
#pragma once

#include "platform/coreimage/cg_geometry.h"
#include "platform/coreimage/cg_image.h"
#include "platform/coreimage/ci_image.h"
#include "platform/ui/color.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {

/// Timing curves of layer animations.
enum class CAMediaTimingFunctionName { linear, easeIn, easeOut, easeInEaseOut, defaultTiming };

/// A layer animation of one numeric property, as the compositor would run it.
struct CABasicAnimation {
    /// The animated property ("opacity").
    std::string keyPath;
    double fromValue = 0;
    double toValue = 0;
    /// Seconds for one run from `fromValue` to `toValue`.
    double duration = 0.25;
    /// Runs back to `fromValue` after each run.
    bool autoreverses = false;
    /// How many runs; infinity for no end.
    double repeatCount = 1;
    CAMediaTimingFunctionName timingFunction = CAMediaTimingFunctionName::defaultTiming;
    bool operator==(const CABasicAnimation&) const = default;
};

/// A view's layer: its resting opacity and its running animations by key.
class CALayer {
public:
    /// The resting opacity (what shows when no animation runs).
    double opacity = 1;

    /// Adds `animation` under `key`, replacing one already there.
    void addAnimation(CABasicAnimation animation, const std::string& key);
    /// The animation under `key`, or null.
    const CABasicAnimation* animationForKey(const std::string& key) const;
    /// Removes the animation under `key`, when there is one.
    void removeAnimationForKey(const std::string& key);
    /// The keys of the running animations, sorted.
    std::vector<std::string> animationKeys() const;
    /// How many times an animation was added so far (tests tell a restart from a kept one).
    int addedAnimationCount() const { return addedAnimationCount_; }

private:
    std::map<std::string, CABasicAnimation> animations_;
    int addedAnimationCount_ = 0;
};

/// How an image view lays its image into its frame.
enum class UIViewContentMode { scaleToFill, scaleAspectFit, scaleAspectFill };

/// An image as an image view holds it: a bitmap, or a Core Image recipe rendered when shown.
struct UIImage {
    std::optional<cg::CGImage> cgImage;
    std::optional<ci::CIImage> ciImage;
    static UIImage withCGImage(cg::CGImage image) { return UIImage{std::move(image), {}}; }
    static UIImage withCIImage(ci::CIImage image) { return UIImage{{}, std::move(image)}; }
    /// The image's size in points (scale 1).
    cg::CGSize size() const;
};

class UIView;

/// A gesture recogniser's delegate.
class UIGestureRecognizerDelegate {
public:
    virtual ~UIGestureRecognizerDelegate() = default;
    /// Whether the recogniser may recognise while the view's own gestures (a canvas's strokes)
    /// do; when it answers false, a tap inside a stroke gesture is not recognised.
    virtual bool shouldRecognizeSimultaneously() { return false; }
};

/// A single-tap recogniser. The view it is added to tells it of each finished tap.
class UITapGestureRecognizer {
public:
    /// Called with the recogniser when a tap is recognised.
    explicit UITapGestureRecognizer(std::function<void(UITapGestureRecognizer&)> action)
        : action_(std::move(action)) {}

    /// Whether a recognised tap cancels the touches the view saw (true in UIKit by default).
    bool cancelsTouchesInView = true;
    /// Asked before a tap is recognised; held weakly.
    std::weak_ptr<UIGestureRecognizerDelegate> delegate;

    /// The tap's location in `view`'s coordinate space (bounds coordinates).
    cg::CGPoint locationIn(const UIView& view) const;
    /// The view the recogniser is attached to, or null.
    UIView* view() const { return view_; }

    /// For views: a tap ended at `location` in the view's bounds coordinates. Runs the action.
    void recognise(UIView& view, cg::CGPoint location);

private:
    friend class UIView;
    std::function<void(UITapGestureRecognizer&)> action_;
    UIView* view_ = nullptr;
    UIView* tappedView_ = nullptr;
    cg::CGPoint location_;
};

/// A view: a frame in its superview, bounds (origin at the scroll position), a tag, subviews
/// back to front, a layer and a few appearance flags.
class UIView : public std::enable_shared_from_this<UIView> {
public:
    UIView() = default;
    explicit UIView(cg::CGRect frame);
    virtual ~UIView() = default;
    UIView(const UIView&) = delete;
    UIView& operator=(const UIView&) = delete;

    /// Where the view lies in its superview.
    cg::CGRect frame() const { return frame_; }
    /// Moves and sizes the view; its bounds keep their origin and take the new size.
    virtual void setFrame(cg::CGRect frame);
    /// The view's own coordinate space: origin at the scroll position, size of the frame.
    virtual cg::CGRect bounds() const { return {0, 0, frame_.width(), frame_.height()}; }

    /// The number views are told apart by (0 for none).
    int tag = 0;
    std::optional<UIColor> backgroundColor;
    bool isOpaque = true;
    UserInterfaceStyle overrideUserInterfaceStyle = UserInterfaceStyle::unspecified;

    CALayer& layer() { return layer_; }
    const CALayer& layer() const { return layer_; }

    /// The subviews, back to front.
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
    /// The view this one lies in, or null.
    UIView* superview() const { return superview_; }
    /// Adds `view` in front of the others (taking it out of its old superview first).
    void addSubview(const std::shared_ptr<UIView>& view);
    /// Takes the view out of its superview.
    void removeFromSuperview();
    /// Puts the subview behind its siblings / in front of them.
    void sendSubviewToBack(const UIView& view);
    void bringSubviewToFront(const UIView& view);
    /// This view, when its tag is `tag`, else the first of its descendants with that tag, or null.
    std::shared_ptr<UIView> viewWithTag(int tag);

    /// Keeps the keyboard and edit-menu focus (a flag here).
    bool becomeFirstResponder();
    bool isFirstResponder() const { return isFirstResponder_; }

    /// Adds a recogniser that the view feeds its taps to.
    void addGestureRecognizer(std::shared_ptr<UITapGestureRecognizer> recognizer);
    const std::vector<std::shared_ptr<UITapGestureRecognizer>>& gestureRecognizers() const {
        return recognizers_;
    }

protected:
    cg::CGRect frame_;

private:
    std::vector<std::shared_ptr<UIView>> subviews_;
    UIView* superview_ = nullptr;
    CALayer layer_;
    bool isFirstResponder_ = false;
    std::vector<std::shared_ptr<UITapGestureRecognizer>> recognizers_;
};

/// A view that shows one image.
class UIImageView final : public UIView {
public:
    UIImageView() = default;
    explicit UIImageView(std::optional<UIImage> image) : image(std::move(image)) {}
    std::optional<UIImage> image;
    UIViewContentMode contentMode = UIViewContentMode::scaleToFill;
};

} // namespace ui
