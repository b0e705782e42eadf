#include "tools/inpainting_model/lite_model_writer.h"

#include <c10/util/Exception.h>
#include <stdexcept>
#include <torch/csrc/jit/api/module.h>

namespace vx::tools {

void writeLiteModel(const std::string& name, const std::string& source, const std::string& path) {
    try {
        torch::jit::Module module(name);
        module.define(source);
        module._save_for_mobile(path);
    } catch (const c10::Error& error) {
        throw std::runtime_error(error.what_without_backtrace());
    }
}

const std::string& defaultFillSource() {
    // image: {1, 3, H, W} in [0, 1]; mask: {1, 1, H, W}, 1 where the fill goes.
    //
    // Push: halve the picture again and again, averaging only the known pixels (colour times
    // weight, and the weight itself). Pull: from the coarsest level back up, upsample the estimate
    // and blend it with the level's own average where that level saw known pixels, then let a few
    // diffusion steps smooth the seams of the upsampling. Known pixels come back unchanged.
    static const std::string source = R"JIT(
def forward(self, image: Tensor, mask: Tensor) -> Tensor:
    known = (mask < 0.5).float()
    colour = image * known
    weight = known
    colours = [colour]
    weights = [weight]
    while colour.size(2) > 1 or colour.size(3) > 1:
        colour = torch.avg_pool2d(colour, [2, 2], [2, 2], [0, 0], True, False)
        weight = torch.avg_pool2d(weight, [2, 2], [2, 2], [0, 0], True, False)
        colours.append(colour)
        weights.append(weight)
    levels = len(colours)
    estimate = colours[levels - 1] / torch.clamp(weights[levels - 1], min=1e-6)
    for level in range(levels - 2, -1, -1):
        colour = colours[level]
        weight = weights[level]
        estimate = torch.upsample_bilinear2d(estimate, [colour.size(2), colour.size(3)], False, None, None)
        confidence = torch.clamp(weight * 2.0, 0.0, 1.0)
        seen = colour / torch.clamp(weight, min=1e-6)
        for step in range(4):
            smoothed = torch.avg_pool2d(estimate, [3, 3], [1, 1], [1, 1], False, False)
            estimate = confidence * seen + (1.0 - confidence) * smoothed
    filled = image * known + estimate * (1.0 - known)
    return torch.clamp(filled, 0.0, 1.0)
)JIT";
    return source;
}

} // namespace vx::tools
