# The detectors' boxes: how much two overlap, and overlapping finds merged into one. Coordinates
# are the 640 x 640 input's pixels or shares of a network's input (x right, y down).

def overlaps(self, boxes: Tensor, i: int) -> Tensor:
    # The intersection over union of box i with each of the boxes (x1, y1, x2, y2 first).
    left = torch.maximum(boxes[:, 0], boxes[i, 0])
    top = torch.maximum(boxes[:, 1], boxes[i, 1])
    right = torch.minimum(boxes[:, 2], boxes[i, 2])
    bottom = torch.minimum(boxes[:, 3], boxes[i, 3])
    shared = torch.clamp(right - left, min=0.0) * torch.clamp(bottom - top, min=0.0)
    areas = (boxes[:, 2] - boxes[:, 0]) * (boxes[:, 3] - boxes[:, 1])
    return shared / torch.clamp(areas + areas[i] - shared, min=1e-6)

def merged_finds(self, keys: Tensor, values: Tensor, scores: Tensor) -> Tensor:
    # Overlapping finds as one, the most confident first, as [M, D + 1]: each find not yet taken
    # with every other not yet taken whose key box (x1, y1, x2, y2) overlaps its own by an IoU
    # above 0.3, their values [D] averaged by score, then its own score.
    order = torch.argsort(scores, descending=True)
    keys = keys[order]
    values = values[order]
    scores = scores[order]
    taken = torch.zeros([scores.size(0)]) > 1.0
    found: List[Tensor] = []
    for i in range(scores.size(0)):
        if bool(taken[i]):
            continue
        group = (self.overlaps(keys, i) > 0.3) & ~taken
        weights = scores[group].unsqueeze(1)
        found.append(torch.cat([(values[group] * weights).sum(0) / weights.sum(), scores[i:i + 1]], 0))
        taken = taken | group
    if len(found) == 0:
        return torch.zeros([0, values.size(1) + 1])
    return torch.stack(found, 0)
