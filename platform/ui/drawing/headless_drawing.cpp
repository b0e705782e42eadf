/*
 * Drives the canvas found on screen as a finger would, through its pointer calls. The canvas is
 * looked up afresh for each gesture, and the host updates only after the whole gesture has been
 * delivered.
 */
#include "platform/ui/drawing/headless_drawing.h"

#include "platform/ui/controls.h"

namespace pk {

std::shared_ptr<PKCanvasView> canvasOnScreen(const ui::HeadlessHost& host) {
    ui::Node& node = host.find(ui::Query::where(
        [](const ui::Node& n) { return ui::representedObject<PKCanvasView>(n) != nullptr; },
        "a drawing canvas"));
    return ui::representedObject<PKCanvasView>(node);
}

void drawStroke(ui::HeadlessHost& host, const std::vector<cg::CGPoint>& points) {
    drawStroke(*canvasOnScreen(host), points);
    host.update();
}

void tap(ui::HeadlessHost& host, cg::CGPoint point) {
    tap(*canvasOnScreen(host), point);
    host.update();
}

} // namespace pk
