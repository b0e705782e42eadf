# Squares of the input for the networks that look at one person, and their outputs placed back
# on the mask grid (256 x 256 cells of 2.5 input pixels).

def window(self, rgb: Tensor, x0: int, y0: int, side: int) -> Tensor:
    # The square [x0, x0 + side) × [y0, y0 + side) of the input, black outside it.
    h = rgb.size(2)
    w = rgb.size(3)
    left = min(max(x0, 0), w)
    right = min(max(x0 + side, left), w)
    top = min(max(y0, 0), h)
    bottom = min(max(y0 + side, top), h)
    part = rgb[:, :, top:bottom, left:right]
    return torch.constant_pad_nd(part, [left - x0, x0 + side - right, top - y0, y0 + side - bottom], 0.0)

def halved(self, x: Tensor) -> Tensor:
    # Each 2 × 2 block's mean of [N, C, H, W], as torch.avg_pool2d gives it (the same sums in the
    # same order, halved twice exactly) in a fraction of its time on the input's planes.
    h = x.size(2) // 2 * 2
    w = x.size(3) // 2 * 2
    top = x[:, :, 0:h:2, 0:w:2] + x[:, :, 0:h:2, 1:w:2]
    return (top + x[:, :, 1:h:2, 0:w:2] + x[:, :, 1:h:2, 1:w:2]) * 0.25

def crop(self, rgb: Tensor, x0: int, y0: int, side: int) -> Tensor:
    # The square [x0, x0 + side) × [y0, y0 + side) of the input, black outside it, at 256 × 256.
    window = self.window(rgb, x0, y0, side)
    while window.size(2) >= 512:
        window = self.halved(window)
    return torch.upsample_bilinear2d(window, [256, 256], False, None, None)

def paste(self, logits: Tensor, x0: int, y0: int, side: int) -> Tensor:
    # A crop's [1, 1, 256, 256] logits on the mask grid, -20 where the crop does not reach.
    cells = max(int(round(side / 2.5)), 1)
    x = int(round(x0 / 2.5))
    y = int(round(y0 / 2.5))
    scaled = torch.upsample_bilinear2d(logits, [cells, cells], False, None, None)[0, 0]
    plane = torch.full([256, 256], -20.0)
    gx0 = max(x, 0)
    gy0 = max(y, 0)
    gx1 = min(x + cells, 256)
    gy1 = min(y + cells, 256)
    if gx1 > gx0 and gy1 > gy0:
        plane[gy0:gy1, gx0:gx1] = scaled[gy0 - y:gy1 - y, gx0 - x:gx1 - x]
    return plane

