# smooth(image, known): push-pull. Halve the picture again and again, averaging only the known
# pixels (colour times weight, and the weight itself); then from the coarsest level back up,
# upsample the estimate and blend it with the level's own average where that level saw known
# pixels, with a few diffusion steps to smooth the seams of the upsampling. Known pixels come
# back unchanged.
def smooth(self, image: Tensor, known: Tensor) -> Tensor:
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
    return image * known + estimate * (1.0 - known)

