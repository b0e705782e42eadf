#include "app/design/ci_image_view.h"

#include "platform/coreimage/ci_context.h"
#include "services/general_error.h"

#include <memory>

namespace vx {

ui::AnyView CIImageView::body() const {
    const ci::CIContext context;
    std::optional<cg::CGImage> bitmap = context.createCGImage(ciImage, ciImage.extent());
    if (!bitmap) {
        // The report is all there is; the view has nothing to show.
        GeneralError::report("Could not convert CIImage to CGImage");
        return ui::EmptyView();
    }
    return ui::Image::bitmap(std::make_shared<const cg::CGImage>(std::move(*bitmap)), 1,
                             ui::ImageOrientation::up, ui::TextContent::verbatim(""))
        .resizable(ui::ResizingMode::stretch);
}

} // namespace vx
