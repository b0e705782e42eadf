// Drawing through the headless host the way a finger does: find the canvas on screen and feed it
// a stroke or a tap, then let the host evaluate what the canvas's delegate changed.
//
//     ui::HeadlessHost host(ui::AnyView(EditorScreen{model}));
//     pk::drawStroke(host, {{40, 60}, {80, 62}, {120, 70}});  // visible canvas coordinates
//     host.drain();
//
// THREAD-SAFETY: main thread only, like the host.
#pragma once

#include "platform/ui/drawing/pk_canvas_view.h"
#include "platform/ui/headless_host.h"

#include <memory>
#include <vector>

namespace pk {

/// The canvas hosted in the front layer of `host`; throws `ui::HostError` when there is none.
std::shared_ptr<PKCanvasView> canvasOnScreen(const ui::HeadlessHost& host);
/// One finger stroke along `points` on the canvas on screen, then an update of the host.
void drawStroke(ui::HeadlessHost& host, const std::vector<cg::CGPoint>& points);
/// One finger tap at `point` on the canvas on screen, then an update of the host.
void tap(ui::HeadlessHost& host, cg::CGPoint point);

} // namespace pk
