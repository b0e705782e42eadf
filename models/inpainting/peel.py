def peel(self, current: Tensor, filled: Tensor, sources: Tensor, r: int, guess: float, steps: int, lines: Tensor, lineCost: float, mirror: bool, mirrorCost: float) -> Tensor:
    # The hole of `current` [C, H, W] (where `filled` is 0) filled again from its border inwards:
    # on each step the half of the front with the highest priority (how much of the patch is
    # known or filled, times how squarely an edge meets the front) takes the centres of the
    # sources most like the filled part of their patches, the rest (the guess) counting a little.
    c = current.size(0)
    height = current.size(1)
    width = current.size(2)
    side = 2 * r + 1
    flat = current.reshape(c, height * width)
    s = self.patchRows(flat, sources, width, r, 1)
    plainCount = sources.size(0)
    factor = torch.ones([1, plainCount])
    if mirror:
        # Each source mirrored left to right too, after the plain ones: its centre is the same.
        s = torch.cat([s, self.mirrorRows(s, side, c)], 0)
        sources = torch.cat([sources, sources])
        factor = torch.cat([factor, torch.full([1, plainCount], 1.0 + mirrorCost)], 1)
    both = torch.cat([(s * s).reshape(s.size(0), side * side, c).sum(2), s], 1)
    if lines.size(0) > 0:
        # A source lying otherwise against a line than the target costs `lineCost` per pixel
        # squared of the difference: each side is refilled from its own side, the line from
        # along it.
        sy = torch.floor(sources.float() / width)
        fs = self.sides(lines, sy, sources.float() - sy * width, float(r + 1)).t()
        both = torch.cat([both, fs, (fs * fs).sum(1, True)], 1)
    confidence = filled.clone()
    for step in range(steps):
        if bool((filled > 0.5).all()):
            break
        f4 = filled.unsqueeze(0).unsqueeze(0)
        front = (torch.max_pool2d(f4, [3, 3], [1, 1], [1, 1], [1, 1], False)[0, 0] > 0.5) & (filled < 0.5)
        trust = self.boxMean((confidence * filled).unsqueeze(0).unsqueeze(0), side, r, True, False)[0, 0]
        # The luminance gradient over filled pixels, smoothed, against the front's normal.
        lum = (current[0] * 0.299 + current[1] * 0.587 + current[2] * 0.114) * filled
        p = torch.replication_pad2d(torch.stack([lum, filled]).unsqueeze(0), [1, 1, 1, 1])[0]
        gx = p[0, 1:height + 1, 2:width + 2] - p[0, 1:height + 1, 0:width]
        gy = p[0, 2:height + 2, 1:width + 1] - p[0, 0:height, 1:width + 1]
        seen = p[1, 1:height + 1, 2:width + 2] * p[1, 1:height + 1, 0:width] * p[1, 2:height + 2, 1:width + 1] * p[1, 0:height, 1:width + 1]
        g = self.boxMean(torch.stack([gx * seen, gy * seen, seen]).unsqueeze(0), 5, 2, True, False)[0]
        gxs = g[0] / torch.clamp(g[2], min=1e-6)
        gys = g[1] / torch.clamp(g[2], min=1e-6)
        soft = self.boxMean(torch.replication_pad2d(f4, [2, 2, 2, 2]), 5, 0, True, False)
        q = torch.replication_pad2d(soft, [1, 1, 1, 1])[0, 0]
        nx = q[1:height + 1, 2:width + 2] - q[1:height + 1, 0:width]
        ny = q[2:height + 2, 1:width + 1] - q[0:height, 1:width + 1]
        edge = (gxs * ny - gys * nx).abs() / (torch.sqrt(nx * nx + ny * ny) + 1e-6)
        priority = trust * (edge / (float(edge[front].max()) + 1e-6) + 0.1)
        cut = float(priority[front].median())
        chosen = torch.nonzero((front & (priority >= cut)).flatten()).squeeze(1)
        # Masked distances to every source, as one product.
        fp = torch.replication_pad2d(torch.cat([current, filled.unsqueeze(0)], 0).unsqueeze(0), [r, r, r, r])[0]
        wp = width + 2 * r
        pflat = fp.reshape(c + 1, (height + 2 * r) * wp)
        cy = torch.floor(chosen.float() / width)
        cx = chosen.float() - cy * width
        centres = ((cy + r) * wp + (cx + r)).long()
        rows = self.patchRows(pflat, centres, wp, r, 1).reshape(chosen.size(0), side * side, c + 1)
        w = rows[:, :, c] + guess * (1.0 - rows[:, :, c])
        t = rows[:, :, 0:c]
        asked = torch.cat([w, (t * w.unsqueeze(2)).reshape(chosen.size(0), side * side * c) * -2.0], 1)
        # The target's own part of the distance, which the product leaves out: the mirrored
        # sources are weighed on the whole of it.
        own = (t * t * w.unsqueeze(2)).sum([1, 2]).unsqueeze(1)
        if lines.size(0) > 0:
            ft = self.sides(lines, cy, cx, float(r + 1)).t()
            asked = torch.cat([asked, ft * (-2.0 * lineCost), torch.full([chosen.size(0), 1], lineCost)], 1)
            own = own + (ft * ft).sum(1, True) * lineCost
        d = self.product(asked, both)
        if mirror:
            d = (d + own) * factor
        best = sources.index_select(0, d.argmin(1))
        flat = flat.clone()
        flat.index_copy_(1, chosen, flat.index_select(1, best))
        current = flat.reshape(c, height, width)
        filled = filled.flatten().index_fill(0, chosen, 1.0).reshape(height, width)
        confidence = confidence.flatten().index_copy(0, chosen, trust.flatten().index_select(0, chosen)).reshape(height, width)
    return current

