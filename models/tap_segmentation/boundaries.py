# Colour edges and, for every cell, the weakest edge a path from the tap must cross to reach it.
def edges(self, colour: Tensor, valid: Tensor) -> Tensor:
    kx = torch.tensor([[[[-1.0, 0.0, 1.0], [-2.0, 0.0, 2.0], [-1.0, 0.0, 1.0]]]]).repeat(3, 1, 1, 1) / 8.0
    ky = torch.tensor([[[[-1.0, -2.0, -1.0], [0.0, 0.0, 0.0], [1.0, 2.0, 1.0]]]]).repeat(3, 1, 1, 1) / 8.0
    padded = torch.replication_pad2d(colour, [1, 1, 1, 1])
    gx = torch.conv2d(padded, kx, None, [1, 1], [0, 0], [1, 1], 3)
    gy = torch.conv2d(padded, ky, None, [1, 1], [0, 0], [1, 1], 3)
    strength = torch.sqrt(torch.sum(gx * gx + gy * gy, 1, True))
    return torch.where(valid > 0.5, strength, torch.full_like(strength, 1000.0))

def relax(self, edges: Tensor, seed: Tensor, base: Tensor, height: Tensor) -> Tensor:
    # Relaxed negated, so that a step is one max filter: -max(e, min(h)) = min(-e, max(-h)).
    fixed = seed > 0.5
    negBase = -base
    negEdges = -edges
    lowered = -height
    # A change spreads one cell a step: the next 8 steps change nothing farther than 8 cells from
    # what the last 8 changed. They run on that window with 8 more cells around it, whose own
    # values, cut off from their outside, are wrong by then and are not kept.
    rows = lowered.size(2)
    cols = lowered.size(3)
    window = [0, rows, 0, cols]
    steps = 0
    while steps < 4096 and len(window) > 0:
        around = self.margin(window, rows, cols)
        part = lowered[:, :, around[0]:around[1], around[2]:around[3]]
        partFixed = fixed[:, :, around[0]:around[1], around[2]:around[3]]
        partBase = negBase[:, :, around[0]:around[1], around[2]:around[3]]
        partEdges = negEdges[:, :, around[0]:around[1], around[2]:around[3]]
        for k in range(8):
            part = torch.where(partFixed, partBase, torch.minimum(partEdges, torch.max_pool2d(part, [3, 3], [1, 1], [1, 1], [1, 1], False)))
        steps += 8
        lowered, window = self.settle(lowered, part, window, around)
    return -lowered

def barrier(self, edges: Tensor, seed: Tensor) -> Tensor:
    # For every cell, the weakest edge a path from the tap must cross to reach it (the highest
    # edge strength along the best path): the regions below each height nest, and each is
    # bounded by edges at least that strong. Solved coarse to fine: a coarse cell's edge is the
    # strongest of its four, so a coarse answer bounds the fine one from above and the fine
    # relaxation only has to settle locally. A coarse cell holding the tap starts at its strongest
    # edge, which still bounds every fine cell in it.
    edgeLevels = [edges]
    seedLevels = [seed]
    while edgeLevels[-1].size(2) > 32:
        edgeLevels.append(torch.max_pool2d(edgeLevels[-1], [2, 2], [2, 2], [0, 0], [1, 1], False))
        seedLevels.append(torch.max_pool2d(seedLevels[-1], [2, 2], [2, 2], [0, 0], [1, 1], False))
    coarsest = edgeLevels[-1]
    height = self.relax(coarsest, seedLevels[-1], coarsest, torch.where(seedLevels[-1] > 0.5, coarsest, torch.full_like(coarsest, 1e6)))
    for level in range(len(edgeLevels) - 2, -1, -1):
        size = edgeLevels[level].size(2)
        start = torch.upsample_nearest2d(height, [size, size], None, None)
        base = torch.zeros_like(edges) if level == 0 else edgeLevels[level]
        height = self.relax(edgeLevels[level], seedLevels[level], base, torch.maximum(start, edgeLevels[level]))
    return height

