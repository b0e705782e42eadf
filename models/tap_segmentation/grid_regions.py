# Regions on the 256 grid: max filters, floods grown from a seed through allowed cells (coarse to
# fine, on the window the last steps changed) and holes closed.
def dilated(self, x: Tensor, k: int) -> Tensor:
    # A k × k max filter, wide ones as a row pass and a column pass: the same maximum at 2k
    # comparisons a cell instead of k².
    if k <= 3:
        return torch.max_pool2d(x, [k, k], [1, 1], [k // 2, k // 2], [1, 1], False)
    return torch.max_pool2d(torch.max_pool2d(x, [1, k], [1, 1], [0, k // 2], [1, 1], False), [k, 1], [1, 1], [k // 2, 0], [1, 1], False)

def margin(self, window: List[int], rows: int, cols: int) -> List[int]:
    # A flood's window with 8 more cells around it, within the grid.
    return [max(window[0] - 8, 0), min(window[1] + 8, rows), max(window[2] - 8, 0), min(window[3] + 8, cols)]

def settle(self, state: Tensor, part: Tensor, window: List[int], around: List[int]) -> Tuple[Tensor, List[int]]:
    # A flood's state after 8 steps run on `around` (the window and its margin): the window's
    # cells are kept, and the next window is what changed, with 8 cells around it; an empty
    # window once nothing changed.
    y0, y1, x0, x1 = window[0], window[1], window[2], window[3]
    kept = part[:, :, y0 - around[0]:y1 - around[0], x0 - around[2]:x1 - around[2]]
    changed = torch.nonzero(kept[0, 0] != state[0, 0, y0:y1, x0:x1])
    if changed.size(0) == 0:
        return state, []
    state = state.clone()
    state[:, :, y0:y1, x0:x1] = kept
    first = torch.min(changed, 0).values
    last = torch.max(changed, 0).values
    rows = state.size(2)
    cols = state.size(3)
    return state, [max(y0 + int(first[0]) - 8, 0), min(y0 + int(last[0]) + 9, rows), max(x0 + int(first[1]) - 8, 0), min(x0 + int(last[1]) + 9, cols)]

def spread(self, region: Tensor, allowed: Tensor) -> Tensor:
    # Only on the window the last steps changed, as the heights are relaxed.
    rows = region.size(2)
    cols = region.size(3)
    window = [0, rows, 0, cols]
    steps = 0
    while steps < 4096 and len(window) > 0:
        around = self.margin(window, rows, cols)
        part = region[:, :, around[0]:around[1], around[2]:around[3]]
        partAllowed = allowed[:, :, around[0]:around[1], around[2]:around[3]]
        for k in range(8):
            part = torch.max_pool2d(part, [3, 3], [1, 1], [1, 1], [1, 1], False) * partAllowed
        steps += 8
        region, window = self.settle(region, part, window, around)
    return region

def grow(self, seed: Tensor, allowed: Tensor) -> Tensor:
    seeds = [seed]
    alloweds = [allowed]
    while alloweds[-1].size(2) > 16:
        coarseAllowed = -torch.max_pool2d(-alloweds[-1], [2, 2], [2, 2], [0, 0], [1, 1], False)
        seeds.append(torch.max_pool2d(seeds[-1], [2, 2], [2, 2], [0, 0], [1, 1], False) * coarseAllowed)
        alloweds.append(coarseAllowed)
    region = self.spread(seeds[-1], alloweds[-1])
    for level in range(len(alloweds) - 2, -1, -1):
        size = alloweds[level].size(2)
        start = torch.upsample_nearest2d(region, [size, size], None, None) * alloweds[level]
        region = self.spread(torch.max(seeds[level], start), alloweds[level])
    return region

def filled(self, region: Tensor, valid: Tensor) -> Tensor:
    # The region with its holes closed: whatever the photo's border cannot reach around it.
    open_ = (1.0 - region) * valid
    border = torch.zeros([1, 1, 256, 256])
    border[:, :, 0, :] = 1.0
    border[:, :, :, 0] = 1.0
    border[:, :, 255, :] = 1.0
    border[:, :, :, 255] = 1.0
    # The padding's edge counts as the border too.
    inner = -self.dilated(-valid, 3)
    border = torch.max(border, valid - inner) * open_
    outside = self.grow(border, open_)
    return torch.max(region, (1.0 - outside) * valid)

