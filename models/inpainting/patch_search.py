# The patch search: the patches' coordinates on their main axes, the table of sources, and
# PatchMatch's propagation and random search (or every target against every source).
def patchRows(self, flat: Tensor, centres: Tensor, width: int, r: int, spread: int) -> Tensor:
    # The patches of `flat` [C, H * W] around `centres` (patches wholly inside), one row each:
    # [n, samples * C], the channels of a sample together.
    rows: List[Tensor] = []
    for a in range(-r, r + 1, spread):
        for b in range(-r, r + 1, spread):
            rows.append(flat.index_select(1, centres + (a * width + b)))
    x = torch.stack(rows)
    return x.permute(2, 0, 1).reshape(centres.size(0), x.size(0) * x.size(1))

def mirrorRows(self, rows: Tensor, n: int, c: int) -> Tensor:
    # Patch rows as patchRows gives them ([count, n * n * c]) flipped left to right.
    flipped = rows.reshape(rows.size(0), n, n, c).index_select(2, torch.arange(n - 1, -1, -1))
    return flipped.reshape(rows.size(0), n * n * c)

def basis(self, planes: Tensor, sources: Tensor, r: int, spread: int, dims: int, seed: int, mirror: bool) -> Tuple[Tensor, float]:
    # The main axes of a sample of the known patches: convolution weights [dims, C, n, n] that
    # give a patch's coordinates on them, and the variance those hold.
    c = planes.size(0)
    width = planes.size(2)
    flat = planes.reshape(c, planes.size(1) * width)
    count = sources.size(0)
    m = min(count, 512)
    pick = torch.floor(self.uniform(torch.arange(m), seed) * count).long().clamp(0, count - 1)
    x = self.patchRows(flat, sources.index_select(0, pick), width, r, spread)
    if mirror:
        # The mirrored patches too: they are sources as well, and the axes must hold them as well
        # as the patches themselves.
        x = torch.cat([x, self.mirrorRows(x, (2 * r) // spread + 1, c)], 0)
        m = x.size(0)
    x = x - x.mean(0, True)
    xt = x.t().contiguous()
    total = x.size(1)
    dims = min(dims, total)
    n = (2 * r) // spread + 1
    if total <= 4 * dims + 64:
        evals, evecs = torch.linalg_eigh(self.product(xt, xt) / float(m))
        top = evecs[:, total - dims:total].t()
        held = float(evals[total - dims:total].clamp(min=0.0).sum())
        return top.reshape(dims, n, n, c).permute(0, 3, 1, 2).contiguous(), held
    # Large patches: the leading axes by a few rounds of subspace iteration from a repeatable
    # start, then the eigenvectors within that subspace. The whole covariance's eigenvectors cost
    # most of a level's time, and only the subspace matters: distances do not change when the
    # axes turn within it.
    wide = dims + 8
    q = self.uniform(torch.arange(total * wide), seed + 1).reshape(total, wide) - 0.5
    for round in range(4):
        y = self.product(x, q.t().contiguous())
        q = torch.linalg_qr(self.product(xt, y.t().contiguous()), "reduced")[0]
    y = self.product(x, q.t().contiguous()).t().contiguous()
    evals, evecs = torch.linalg_eigh(self.product(y, y) / float(m))
    top = self.product(evecs[:, wide - dims:wide].t().contiguous(), q)
    held = float(evals[wide - dims:wide].clamp(min=0.0).sum())
    return top.reshape(dims, n, n, c).permute(0, 3, 1, 2).contiguous(), held

def sides(self, lines: Tensor, ys: Tensor, xs: Tensor, reach: float) -> Tensor:
    # [L, n]: each point's signed distance from each line, held within `reach` of it: points
    # further off count only for their side.
    return (lines[:, 0:1] * xs.unsqueeze(0) + lines[:, 1:2] * ys.unsqueeze(0) - lines[:, 2:3]).clamp(-reach, reach)

def describe(self, planes: Tensor, weight: Tensor, spread: int, y0: int, y1: int, x0: int, x1: int, r: int, oy: int, ox: int, scale: float, lines: Tensor, lineWeight: float) -> Tensor:
    # One row per pixel of rows y0..y1 and columns x0..x1 of `planes` (ends excluded): the
    # patch's coordinates on the basis, then its place in the picture (the planes' origin lies
    # at oy, ox), scaled, then where it lies against each of `lines`. Patches reaching past the
    # picture's edge repeat it.
    height = planes.size(1)
    width = planes.size(2)
    a0 = max(y0 - r, 0)
    a1 = min(y1 + r, height)
    b0 = max(x0 - r, 0)
    b1 = min(x1 + r, width)
    padded = torch.replication_pad2d(planes[:, a0:a1, b0:b1].unsqueeze(0), [r - (x0 - b0), r - (b1 - x1), r - (y0 - a0), r - (a1 - y1)])
    out = torch.conv2d(padded, weight, None, [1, 1], [0, 0], [spread, spread], 1)[0]
    h = y1 - y0
    w = x1 - x0
    ys = torch.arange(h).float() + float(y0 + oy)
    xs = torch.arange(w).float() + float(x0 + ox)
    pos = torch.stack([ys.unsqueeze(1).expand(h, w), xs.unsqueeze(0).expand(h, w)]) * scale
    rows = torch.cat([out, pos], 0).reshape(out.size(0) + 2, h * w)
    if lines.size(0) > 0:
        gy = ys.unsqueeze(1).expand(h, w).flatten()
        gx = xs.unsqueeze(0).expand(h, w).flatten()
        rows = torch.cat([rows, self.sides(lines, gy, gx, float(r + 1)) * lineWeight], 0)
    return rows.t().contiguous()

def plain(self, matches: Tensor, count: int) -> Tensor:
    # Matches at `count` and above are the source `count` lower, mirrored left to right.
    return torch.where(matches >= float(count), matches - float(count), matches)

def follow(self, matches: Tensor, move: Tensor, mirrorMove: Tensor, count: int) -> Tensor:
    # Where a neighbour's match points for this pixel: a step `move` away in its source, or the
    # step turned round left to right when that source is mirrored.
    return matches + torch.where(matches >= float(count), mirrorMove, move)

def improve(self, table: Tensor, valid: Tensor, safe: Tensor, wanted: Tensor, coherence: float, mirrorCost: float, expected: Tensor, field: Tensor, cost: Tensor, raw: Tensor, candidates: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
    # candidates [m, T]: sources (indices into `table`, floats holding integers) for each target;
    # one outside the table or whose patch is not wholly known never wins. expected [4, T]: what
    # the four neighbours' matches propose; each that agrees lowers a candidate's cost.
    last = float(valid.size(0) - 1)
    for row in range(candidates.size(0)):
        c = candidates[row]
        ci = c.clamp(0.0, last).long()
        ok = (c >= 0.0) & (c <= last) & valid.index_select(0, ci)
        ci = torch.where(ok, ci, safe)
        diff = table.index_select(0, ci)
        diff.sub_(wanted)
        diff.mul_(diff)
        d = diff.sum(1)
        agree = (c.unsqueeze(0) == expected).sum(0)
        total = d * (1.0 - coherence * 0.25 * agree.float())
        # Light falls from one side: a mirrored source wins only when clearly better.
        total = torch.where(c >= float(valid.size(0) // 2), total * (1.0 + mirrorCost), total)
        total.masked_fill_(ok.logical_not(), 1e30)
        better = total < cost
        field = torch.where(better, c, field)
        cost = torch.where(better, total, cost)
        raw = torch.where(better, d, raw)
    return field, cost, raw

def exhaustive(self, table: Tensor, sources: Tensor, wanted: Tensor, mirrorCost: float) -> Tensor:
    # Every target against every source, in chunks of targets: the nearest source of each.
    s = table.index_select(0, sources)
    factor = torch.where(sources >= table.size(0) // 2, torch.full([1], 1.0 + mirrorCost), torch.ones([1])).unsqueeze(0)
    norms = (wanted * wanted).sum(1, True)
    s = torch.cat([s, (s * s).sum(1, True)], 1)
    w = torch.cat([wanted * -2.0, torch.ones([wanted.size(0), 1])], 1)
    count = wanted.size(0)
    field = torch.zeros([count])
    sf = sources.float()
    chunk = max(1, 1000000 // max(1, sources.size(0)))
    for begin in range(0, count, chunk):
        end = min(begin + chunk, count)
        field[begin:end] = sf.index_select(0, ((self.product(w[begin:end], s) + norms[begin:end]) * factor).argmin(1))
    return field

def vote(self, flat: Tensor, field: Tensor, raw: Tensor, cover: Tensor, shifts: Tensor, mirrorShifts: Tensor, inside: Tensor) -> Tensor:
    # What the best of the patches over each pixel copies there (rows of `flat`): cover [P, n]
    # their centres, shifts [P] where the pixel lies in each (in source units), inside [P, n] 1
    # where a centre takes part.
    p = cover.size(0)
    n = cover.size(1)
    score = raw.index_select(0, cover.flatten()).view(p, n).masked_fill(inside < 0.5, 1e30)
    which = score.argmin(0)
    centre = cover.gather(0, which.unsqueeze(0)).squeeze(0)
    matches = field.index_select(0, centre)
    source = self.plain(matches, flat.size(0)) + torch.where(matches >= float(flat.size(0)), mirrorShifts.index_select(0, which), shifts.index_select(0, which))
    return flat.index_select(0, source.clamp(0.0, flat.size(0) - 1.0).long())

