# What the matches vote into the hole, and the seamless border: colours held within the
# surroundings, local means held to a coarser result, the border's lone highlights steadied.
def within(self, area: Tensor, hIndex: Tensor, low: Tensor, high: Tensor) -> Tensor:
    # The hole's colours kept between the darkest and the lightest known around it.
    rows = area.index_select(0, hIndex)
    rows[:, 0:3] = torch.max(torch.min(rows[:, 0:3], high), low)
    area.index_copy_(0, hIndex, rows)
    return area

def anchor(self, area: Tensor, guide: Tensor, hole: Tensor, hIndex: Tensor, radius: int, low: Tensor, high: Tensor) -> Tensor:
    # The hole's colour moved so that its local means (over the hole's own pixels, within
    # `radius`; 0: the whole hole) are those of `guide`, a coarser result: that set the layout,
    # this adds the detail. Coherent copies would otherwise drift to the shade of wherever they
    # come from.
    ah = guide.size(1)
    aw = guide.size(2)
    out = area.clone()
    if radius == 0:
        # The mean brightness over the whole hole alone, the same shift in every channel: the
        # smooth guess's hue is a blend of everything around the hole (red and grey give lilac),
        # and moving real copies towards it tints them with colours the photo does not have.
        held = guide.reshape(3, ah * aw).t().index_select(0, hIndex)
        out[:, 0:3] += (held - area.index_select(0, hIndex)[:, 0:3]).mean() * hole.reshape(ah * aw, 1)
        return self.within(out, hIndex, low, high)
    colour = area.t()[0:3].reshape(1, 3, ah, aw)
    side = 2 * radius + 1
    both = self.boxMean(torch.cat([(guide.unsqueeze(0) - colour) * hole, hole], 1), side, radius, True, False)
    shift = (both[:, 0:3] / torch.clamp(both[:, 3:4], min=1e-6))[0].reshape(3, ah * aw).t().index_select(0, hIndex)
    out[:, 0:3].index_add_(0, hIndex, shift)
    return self.within(out, hIndex, low, high)

def steady(self, area: Tensor, rIndex: Tensor, there: Tensor, ah: int, aw: int, radius: int) -> Tensor:
    # The known colours along the hole's border with the lone highlights and shadows among them
    # (a bright rim the mask left, a specular dot) put back in line: where it differs clearly, a
    # pixel takes the middle of itself, what its copy would put there and the median of the
    # border within `radius`. The seamless blend takes the hole's light from these, and one
    # stray bright pixel there would glow into the hole.
    n = rIndex.size(0)
    side = 2 * radius + 1
    pw = aw + 2 * radius
    grid = torch.full([(ah + 2 * radius) * pw, 3], float("nan"))
    ry = torch.floor(rIndex.float() / aw)
    rx = rIndex.float() - ry * aw
    at = ((ry + float(radius)) * float(pw) + rx + float(radius)).long()
    own = area.index_select(0, rIndex)[:, 0:3]
    grid.index_copy_(0, at, own)
    # Only a pixel more than 0.05 off its copy can move that far: the middle lies between the two.
    copied = there[:, 0:3]
    asked = torch.nonzero((own - copied).abs().max(1)[0] > 0.05).squeeze(1)
    if asked.size(0) == 0:
        return own
    offsets = (torch.arange(side).unsqueeze(1) * pw + torch.arange(side).unsqueeze(0)).flatten() - (radius * pw + radius)
    window = grid.index_select(0, (at.index_select(0, asked).unsqueeze(1) + offsets.unsqueeze(0)).flatten()).view(asked.size(0), side * side, 3)
    around = window.nanmedian(1)[0]
    # Clearly: against how much the border varies there, so that texture along it stays as it is.
    spread = (window - around.unsqueeze(1)).abs().nanmedian(1)[0]
    mine = own.index_select(0, asked)
    theirs = copied.index_select(0, asked)
    middle = torch.max(torch.min(mine, theirs), torch.min(torch.max(mine, theirs), around))
    off = ((middle - mine).abs() > torch.clamp(spread * 3.0, min=0.05)).any(1, True)
    return own.index_copy(0, asked, torch.where(off, middle, mine))

def blend(self, low: Tensor, high: Tensor, area: Tensor, known: Tensor, flat: Tensor, field: Tensor, raw: Tensor, near: Tensor, dy: Tensor, dx: Tensor, shifts: Tensor, mirrorShifts: Tensor, ay0: int, ax0: int, height: int, width: int) -> Tuple[Tensor, Tensor]:
    # The border made seamless: on the known pixels next to the hole, what the matches would put
    # there against what is there; that difference spread smoothly over the hole (push-pull) and
    # added to it. Also the area with those known pixels held steady, for the gradient-domain solve.
    ah = known.size(0)
    aw = known.size(1)
    ring = (torch.max_pool2d((1.0 - known).unsqueeze(0).unsqueeze(0), [3, 3], [1, 1], [1, 1], [1, 1], False)[0, 0] > 0.5) & (known > 0.5)
    rIndex = torch.nonzero(ring.flatten()).squeeze(1)
    ry = torch.floor(rIndex.float() / aw)
    rx = rIndex.float() - ry * aw
    qy = ry.unsqueeze(0) - dy.unsqueeze(1)
    qx = rx.unsqueeze(0) - dx.unsqueeze(1)
    inside = ((qy + ay0 >= 0) & (qy + ay0 < height) & (qx + ax0 >= 0) & (qx + ax0 < width) & (qy >= 0) & (qy < ah) & (qx >= 0) & (qx < aw)).float()
    cover = (torch.clamp(qy, 0.0, ah - 1.0) * aw + torch.clamp(qx, 0.0, aw - 1.0)).long()
    inside = inside * near.flatten().index_select(0, cover.flatten()).view(cover.shape).float()
    there = self.vote(flat, field, raw, cover, shifts, mirrorShifts, inside)
    mismatch = torch.zeros([ah * aw, 3])
    steadyRows = self.steady(area, rIndex, there, ah, aw, 6)
    mismatch.index_copy_(0, rIndex, steadyRows - there[:, 0:3])
    ringMask = torch.zeros([ah * aw])
    ringMask.index_fill_(0, rIndex, 1.0)
    spread = self.smooth(mismatch.t().reshape(1, 3, ah, aw), ringMask.reshape(1, 1, ah, aw))[0]
    out = area.clone()
    out[:, 0:3] = area[:, 0:3] + spread.reshape(3, ah * aw).t() * (known < 0.5).flatten().float().unsqueeze(1)
    out = self.within(out, torch.nonzero((known < 0.5).flatten()).squeeze(1), low, high)
    border = out.clone()
    rows = border.index_select(0, rIndex)
    rows[:, 0:3] = steadyRows
    border.index_copy_(0, rIndex, rows)
    return out, border

