# Connected parts of masks on the search's grids (64 x 64 cells of 10 pixels for the silhouette's
# parts, 256 x 256 of 2.5 pixels for the masks), by maxima over whole runs of cells.

def run_maxima(self, labels: Tensor, gaps: Tensor, dim: int) -> Tensor:
    # Each cell's largest label (0 to 8191) over its run along `dim`, runs split at the gaps
    # (1): the runs lifted apart by 8192 each, so that a running maximum forwards and one
    # backwards never cross from one run into the next (every value stays exact in floats).
    lift = torch.cumsum(gaps, dim).float() * 8192.0
    ahead = torch.cummax(labels + lift, dim)[0] - lift
    back = float(lift.max()) - lift
    return torch.flip(torch.cummax(torch.flip(ahead + back, [dim]), dim)[0], [dim]) - back

def spread(self, labels: Tensor, mask: Tensor) -> Tensor:
    # Each cell of the [H, W] 0/1 mask takes the largest label (0 to 8191) of its 8-connected
    # part. The maxima of whole runs along rows and along columns, and a step across diagonals,
    # repeated until nothing changes: a few rounds where one step a round would take as many
    # rounds as the part is long.
    h = mask.size(0)
    w = mask.size(1)
    gaps = (mask < 0.5).long()
    labels = labels * mask
    for step in range(h * w):
        previous = labels
        labels = self.run_maxima(labels, gaps, 1) * mask
        labels = self.run_maxima(labels, gaps, 0) * mask
        labels = torch.max_pool2d(labels.reshape([1, 1, h, w]), [3, 3], [1, 1], [1, 1], [1, 1], False)[0, 0] * mask
        if bool(torch.equal(previous, labels)):
            break
    return labels

def components(self, mask: Tensor) -> Tensor:
    # Labels of the 8-connected parts of a [1, 1, 64, 64] mask, each part its largest cell index.
    return self.spread(torch.arange(1, 4097).float().reshape([64, 64]), mask[0, 0])

def attached(self, body: Tensor, allowed: Tensor) -> Tensor:
    # The allowed cells reachable from the body through allowed cells (8-connected).
    return self.spread(body, torch.max(allowed, body)) > 0.5

def dilated(self, values: Tensor, reach: int) -> Tensor:
    # Whether any cell within `reach` cells on either axis of each cell of the [1, 1, H, W] 0/1
    # mask is 1, as 0/1: a square window's maximum, along rows and then along columns, by counts
    # of the ones in each window (running sums, exact in floats at these sizes), which cost the
    # same at any reach where a pooled maximum reads the whole window.
    width = values.size(3)
    sums = torch.cumsum(torch.constant_pad_nd(values, [reach + 1, reach, 0, 0], 0.0), 3)
    across = (sums[:, :, :, 2 * reach + 1:] - sums[:, :, :, :width] > 0.5).float()
    height = values.size(2)
    sums = torch.cumsum(torch.constant_pad_nd(across, [0, 0, reach + 1, reach], 0.0), 2)
    return (sums[:, :, 2 * reach + 1:, :] - sums[:, :, :height, :] > 0.5).float()

