// Views as data for the hosts. Each view record describes itself: a primitive gives its node's
// kind and attributes (`ViewImpl::describeData`), a modifier what it draws or lays out
// (`Modifier::describeData`), so a host reads a node without asking what type each record is.
// The browser host sends this data to its page as it is. The functions below give the UI's
// values their data form: lengths ("inf" when unbounded), colours and styles in CSS, edges,
// alignments, shapes, fonts, animations and transitions.
//
// THREAD-SAFETY: main thread only (descriptions read live nodes).
#pragma once

#include "platform/ui/animation.h"
#include "platform/ui/color.h"
#include "platform/ui/environment.h"
#include "platform/ui/geometry.h"
#include "platform/ui/modifier_records.h"
#include "platform/ui/shape.h"
#include "platform/ui/view.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

namespace ui {

class Node;
struct ImageData;

/// What a description asks its host for: data the host keeps outside the tree. Each is optional;
/// without it the description leaves that part out.
struct HostDataSources {
    /// The content identity of a bitmap image (nothing when the host cannot draw it), with its
    /// pixel size.
    std::function<std::optional<std::pair<std::string, Size>>(const ImageData&)> bitmap;
    /// What the picker at `node` shows, merged into its description: "photos"
    /// ([{"id", "name", "date", "version"}...]) and, when the library cannot be read,
    /// "unavailable" (why, for the person).
    std::function<HostData(const Node& node)> pickerContent;
    /// What a hosted platform object at `node` shows (a canvas, a share sheet), or null.
    std::function<HostData(const Node& node)> representable;
};

/// Where a record describes itself: the node it is on (its environment included) and the
/// host's sources.
struct HostDataContext {
    const Node& node;
    const HostDataSources& sources;
};

namespace host_data {

/// A length as a number; an unbounded one as "inf", an undefined one as null.
HostData length(double value);
/// `length` of a value, or null without one.
HostData optionalLength(const std::optional<double>& value);
/// "rgba(r,g,b,a)".
std::string css(const RGBA& color);
/// A style as CSS (a colour, a linear gradient, a material or a hierarchical level).
std::string css(const ShapeStyle& style, ColorScheme scheme);
/// ["top", "leading", ...] of the edges in `edges`.
HostData edgeList(Edges edges);
/// "top", "leading", "bottom" or "trailing".
const char* edgeName(Edge edge);
/// [horizontal, vertical]: ["leading", "top"], ["center", "center"]...
HostData alignment(const Alignment& alignment);
/// {"shape": "rounded", "radius": 8}, {"shape": "path", "d": "M0 0 L1 1 "}...
HostData shape(const Shape& shape);
/// The font of `environment`: {"size", "weight", "style", "design"}.
HostData font(const EnvironmentValues& environment);
/// An animation as the page runs it: curve, duration, delay, repeat, autoreverses.
HostData animation(const Animation& animation);
/// A transition as the page runs it: its kind, with edge, offset, scale or parts.
HostData transition(const Transition& transition);
/// "sheet", "cover", "alert" or "dialog".
const char* presentationName(PresentationStyle style);

} // namespace host_data

} // namespace ui
