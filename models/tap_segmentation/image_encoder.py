# The image encoder: the normalised input back to sRGB, the padding found by its exact zeros,
# colour as CIELAB (D65) on the 256 grid and smoothing that ignores the padding (normalised
# averages), folded into the [1, 256, 64, 64] embedding with the person segmenter's view.
# `self.silhouette` is that segmenter, converted by the build from its TensorFlow Lite network.

def labf(self, t: Tensor) -> Tensor:
    return torch.where(t > 0.008856, torch.pow(torch.clamp(t, min=0.008856), 1.0 / 3.0), 7.787 * t + 16.0 / 116.0)

def lab(self, rgb: Tensor) -> Tensor:
    linear = torch.where(rgb <= 0.04045, rgb / 12.92, torch.pow((torch.clamp(rgb, min=0.0) + 0.055) / 1.055, 2.4))
    r = linear[:, 0:1]
    g = linear[:, 1:2]
    b = linear[:, 2:3]
    x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047
    y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883
    fx = self.labf(x)
    fy = self.labf(y)
    fz = self.labf(z)
    return torch.cat([116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)], 1)

def smooth(self, values: Tensor, weight: Tensor, size: int) -> Tensor:
    pad = size // 2
    total = torch.avg_pool2d(values * weight, [size, size], [1, 1], [pad, pad], False, True)
    share = torch.avg_pool2d(weight, [size, size], [1, 1], [pad, pad], False, True)
    return total / torch.clamp(share, min=1e-6)

def forward(self, input: Tensor) -> Tensor:
    mean = torch.tensor([0.485, 0.456, 0.406]).view(1, 3, 1, 1)
    std = torch.tensor([0.229, 0.224, 0.225]).view(1, 3, 1, 1)
    inside = (torch.sum(torch.abs(input), 1, True) > 0.0).float()
    rgb = torch.clamp(input * std + mean, 0.0, 1.0) * inside
    coverage = torch.avg_pool2d(inside, [4, 4], [4, 4], [0, 0], False, True)
    cellRgb = torch.avg_pool2d(rgb, [4, 4], [4, 4], [0, 0], False, True) / torch.clamp(coverage, min=1e-6)
    valid = (coverage > 0.5).float()
    colour = self.lab(cellRgb) * valid
    fine = self.smooth(self.smooth(colour, valid, 3), valid, 3)
    coarse = self.smooth(self.smooth(colour, valid, 7), valid, 7)
    lightness = colour[:, 0:1]
    mean5 = self.smooth(lightness, valid, 5)
    square5 = self.smooth(lightness * lightness, valid, 5)
    deviation = torch.sqrt(torch.clamp(square5 - mean5 * mean5, min=0.0)) * valid
    kx = torch.tensor([[[[-1.0, 0.0, 1.0], [-2.0, 0.0, 2.0], [-1.0, 0.0, 1.0]]]]) / 8.0
    ky = torch.tensor([[[[-1.0, -2.0, -1.0], [0.0, 0.0, 0.0], [1.0, 2.0, 1.0]]]]) / 8.0
    padded = torch.replication_pad2d(fine[:, 0:1], [1, 1, 1, 1])
    gx = torch.conv2d(padded, kx, None, [1, 1], [0, 0], [1, 1], 1)
    gy = torch.conv2d(padded, ky, None, [1, 1], [0, 0], [1, 1], 1)
    gradient = torch.sqrt(gx * gx + gy * gy) * valid
    maps = torch.cat([colour, fine, coarse, deviation, gradient, valid], 1)
    folded = torch.pixel_unshuffle(maps, 4)
    gridCoverage = torch.avg_pool2d(valid, [4, 4], [4, 4], [0, 0], False, True)
    gridColour = torch.avg_pool2d(colour, [4, 4], [4, 4], [0, 0], False, True) / torch.clamp(gridCoverage, min=1e-6)
    gridDeviation = torch.avg_pool2d(deviation, [4, 4], [4, 4], [0, 0], False, True) / torch.clamp(gridCoverage, min=1e-6)
    # The person segmenter's view: logits of "a person here" on the 256 grid.
    person = torch.clamp(self.silhouette(torch.avg_pool2d(rgb, [4, 4], [4, 4], [0, 0], False, True))[0], 1e-6, 1.0 - 1e-6)
    personLogits = torch.log(person / (1.0 - person)) * valid
    # Each cell's darkest pixel, as the lightness of its channels' least values: a line thinner
    # than a cell, which the cell's mean blurs, keeps its contrast there. Taken before the colour
    # conversion, which then runs on the grid only.
    darkestRgb = -torch.max_pool2d(-(rgb + 2.0 * (1.0 - inside)), [4, 4], [4, 4], [0, 0], [1, 1], False)
    darkestLightness = self.lab(torch.clamp(darkestRgb, 0.0, 1.0))[:, 0:1] * valid
    return torch.cat([folded, gridColour, gridDeviation, gridCoverage, torch.zeros([1, 3, 64, 64]), torch.pixel_unshuffle(personLogits, 4), torch.pixel_unshuffle(darkestLightness, 4), torch.zeros([1, 24, 64, 64])], 1)
