/*
 * Gives an inking tool a width its ink accepts, drawing on one per-ink table of limits and one of
 * defaults.
 */
#include "platform/ui/drawing/pk_tool.h"

#include <algorithm>
#include <cmath>

namespace pk {

PKInkingTool::PKInkingTool(PKInk::InkType inkType, ui::UIColor color, double width)
    : ink(inkType, std::move(color)), width(defaultWidth(inkType)) {
    const PKWidthRange range = validWidthRange(inkType);
    // NaN or infinity leaves the default set in the initialiser list, since clamping would let NaN
    // through. A pencil asked for 40 gets 15.
    if (std::isfinite(width))
        this->width = std::clamp(width, range.minimum, range.maximum);
}

PKWidthRange PKInkingTool::validWidthRange(PKInk::InkType inkType) {
    switch (inkType) {
    case PKInk::InkType::pen:
        return {0.5, 30};
    case PKInk::InkType::pencil:
        return {0.5, 15};
    case PKInk::InkType::marker:
        return {2, 120};
    }
    return {0.5, 30};
}

double PKInkingTool::defaultWidth(PKInk::InkType inkType) {
    switch (inkType) {
    case PKInk::InkType::pen:
        return 4;
    case PKInk::InkType::pencil:
        return 2;
    case PKInk::InkType::marker:
        return 15;
    }
    return 4;
}

} // namespace pk
