/*
 * Passes on two paths under the bundle's resource folder, the images to the shared catalogue
 * first, then the containers file.
 */
#include "shell/system_resources.h"

#include "platform/cloudkit/container.h"
#include "platform/ui/color.h"

namespace vx {

void registerSystemResources(const foundation::Bundle& bundle) {
    ui::AssetCatalog::shared().addImages(bundle.resourcePath() / "Images");
    ck::Container::configure(bundle.resourcePath() / "CloudKitContainers.json");
}

} // namespace vx
