/*
 * Maintains a tree in which a parent shares ownership of its subviews and a child points back with
 * a raw superview pointer, so both sides must change together. The subview list runs from back to
 * front, and tag searches follow that order. A tap is stored in its recogniser before the action
 * runs, and the action can convert the location by climbing the superview links. Layer animations
 * are only recorded by key.
 */
#include "platform/ui/drawing/uikit_view.h"

#include <algorithm>
#include <cassert>

namespace ui {

void CALayer::addAnimation(CABasicAnimation animation, const std::string& key) {
    animations_[key] = std::move(animation);
    // Counts replacements too, and removal never lowers it.
    ++addedAnimationCount_;
}

const CABasicAnimation* CALayer::animationForKey(const std::string& key) const {
    auto found = animations_.find(key);
    return found == animations_.end() ? nullptr : &found->second;
}

void CALayer::removeAnimationForKey(const std::string& key) {
    animations_.erase(key);
}

std::vector<std::string> CALayer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, animation] : animations_)
        keys.push_back(key);
    return keys;
}

cg::CGSize UIImage::size() const {
    if (cgImage)
        return {double(cgImage->width()), double(cgImage->height())};
    // An infinite or null extent has no usable size, so it falls through to zero.
    if (ciImage && !ciImage->extent().isInfinite() && !ciImage->extent().isNull())
        return ciImage->extent().size;
    return {};
}

cg::CGPoint UITapGestureRecognizer::locationIn(const UIView& view) const {
    // Only the tapped view and itself are asked about; other views would need a conversion
    // through the tree that nothing here calls for.
    if (&view == tappedView_)
        return location_;
    cg::CGPoint p = location_;
    // Each step trades the view's scroll origin for its place in the superview: with frame origin
    // (20, 30) and bounds origin (0, 100), a tap at (5, 110) becomes (25, 40).
    for (const UIView* v = tappedView_; v && v != &view; v = v->superview()) {
        p.x += v->frame().minX() - v->bounds().minX();
        p.y += v->frame().minY() - v->bounds().minY();
    }
    return p;
}

void UITapGestureRecognizer::recognise(UIView& view, cg::CGPoint location) {
    tappedView_ = &view;
    location_ = location;
    if (action_)
        action_(*this);
}

UIView::UIView(cg::CGRect frame) : frame_(frame) {}

void UIView::setFrame(cg::CGRect frame) {
    frame_ = frame;
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
    assert(view && view.get() != this && "a view cannot hold itself");
    // Leaving the old parent first keeps the view in one list only; adding it again to the same
    // parent brings it to the front.
    view->removeFromSuperview();
    view->superview_ = this;
    subviews_.push_back(view);
}

void UIView::removeFromSuperview() {
    if (!superview_)
        return;
    auto& siblings = superview_->subviews_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [this](const auto& v) { return v.get() == this; }),
                   siblings.end());
    superview_ = nullptr;
}

void UIView::sendSubviewToBack(const UIView& view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(),
                           [&](const auto& v) { return v.get() == &view; });
    if (it != subviews_.end())
        std::rotate(subviews_.begin(), it, it + 1);
}

void UIView::bringSubviewToFront(const UIView& view) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(),
                           [&](const auto& v) { return v.get() == &view; });
    if (it != subviews_.end())
        std::rotate(it, it + 1, subviews_.end());
}

std::shared_ptr<UIView> UIView::viewWithTag(int wanted) {
    if (tag == wanted)
        return shared_from_this();
    // Depth first, so a match deep inside a rear subview wins over a front sibling.
    for (const auto& subview : subviews_)
        if (auto found = subview->viewWithTag(wanted))
            return found;
    return nullptr;
}

bool UIView::becomeFirstResponder() {
    isFirstResponder_ = true;
    return true;
}

void UIView::addGestureRecognizer(std::shared_ptr<UITapGestureRecognizer> recognizer) {
    assert(recognizer && "a recogniser to add");
    // Set before the move below, which leaves the pointer empty.
    recognizer->view_ = this;
    recognizers_.push_back(std::move(recognizer));
}

} // namespace ui
