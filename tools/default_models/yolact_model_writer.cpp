#include "tools/default_models/yolact_model_writer.h"

#include "tools/default_models/tflite_converter.h"

#include <stdexcept>

namespace vx::tools {

namespace {

// The search, in the 640 × 640 input's pixels (x right, y down). Components of the silhouette are
// found on a 64 × 64 grid (10 pixels a cell); the masks live on the 256 × 256 grid of the
// segmenter (2.5 pixels a cell).
const char* kSearchSource = R"JIT(
def overlaps(self, boxes: Tensor, i: int) -> Tensor:
    # The intersection over union of box i with each of the boxes (x1, y1, x2, y2 first).
    left = torch.maximum(boxes[:, 0], boxes[i, 0])
    top = torch.maximum(boxes[:, 1], boxes[i, 1])
    right = torch.minimum(boxes[:, 2], boxes[i, 2])
    bottom = torch.minimum(boxes[:, 3], boxes[i, 3])
    shared = torch.clamp(right - left, min=0.0) * torch.clamp(bottom - top, min=0.0)
    areas = (boxes[:, 2] - boxes[:, 0]) * (boxes[:, 3] - boxes[:, 1])
    return shared / torch.clamp(areas + areas[i] - shared, min=1e-6)

def face_boxes(self, rgb: Tensor) -> Tensor:
    # The faces as [F, 5]: x1, y1, x2, y2, score; overlapping detections averaged by score.
    small = torch.upsample_bilinear2d(torch.avg_pool2d(rgb, [3, 3], [3, 3], [0, 0], False, True), [192, 192], False, None, None)
    out = self.faces(small * 2.0 - 1.0)
    raw = out[0][0]
    scores = torch.sigmoid(torch.clamp(out[1][0, :, 0], -100.0, 100.0))
    keep = scores > FACE_SCORE
    raw = raw[keep]
    anchors = self.face_anchors[keep]
    scores = scores[keep]
    cx = raw[:, 0] / 192.0 + anchors[:, 0]
    cy = raw[:, 1] / 192.0 + anchors[:, 1]
    w = raw[:, 2] / 192.0
    h = raw[:, 3] / 192.0
    boxes = torch.stack([cx - 0.5 * w, cy - 0.5 * h, cx + 0.5 * w, cy + 0.5 * h], 1) * 640.0
    order = torch.argsort(scores, descending=True)
    boxes = boxes[order]
    scores = scores[order]
    taken = torch.zeros([scores.size(0)]) > 1.0
    found: List[Tensor] = []
    for i in range(scores.size(0)):
        if bool(taken[i]):
            continue
        overlap = self.overlaps(boxes, i)
        group = (overlap > 0.3) & ~taken
        weights = scores[group].unsqueeze(1)
        merged = (boxes[group] * weights).sum(0) / weights.sum()
        found.append(torch.cat([merged, scores[i:i + 1]], 0))
        taken = taken | group
    if len(found) == 0:
        return torch.zeros([0, 5])
    return torch.stack(found, 0)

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

def crop(self, rgb: Tensor, x0: int, y0: int, side: int) -> Tensor:
    # The square [x0, x0 + side) × [y0, y0 + side) of the input, black outside it, at 256 × 256.
    window = self.window(rgb, x0, y0, side)
    while window.size(2) >= 512:
        window = torch.avg_pool2d(window, [2, 2], [2, 2], [0, 0], False, True)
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

def candidates(self, labels: Tensor, faces: Tensor) -> List[Tensor]:
    # Who may be a person, as [x1, y1, x2, y2, face score]: each part of the silhouette, split
    # between the faces it holds; and each face outside the silhouette with a body below it.
    found: List[Tensor] = []
    owners: List[int] = []
    for f in range(faces.size(0)):
        x1 = int(max(min(float(faces[f, 0]) / 10.0, 63.0), 0.0))
        x2 = int(max(min(float(faces[f, 2]) / 10.0, 63.0), 0.0))
        y1 = int(max(min(float(faces[f, 1]) / 10.0, 63.0), 0.0))
        y2 = int(max(min(float(faces[f, 3]) / 10.0, 63.0), 0.0))
        region = labels[y1:y2 + 1, x1:x2 + 1]
        inside = region[region > 0.0]
        owner = 0
        if inside.numel() * 4 >= region.numel():
            values, inverse, counts = torch._unique2(inside, True, False, True)
            owner = int(values[int(torch.argmax(counts))])
        owners.append(owner)
    parts = torch._unique2(labels[labels > 0.0], True, False, False)[0]
    for p in range(parts.size(0)):
        label = float(parts[p])
        cells = labels == label
        if int(cells.sum()) < MIN_CELLS:
            continue
        rows = torch.nonzero(cells.any(1)).reshape([-1])
        columns = torch.nonzero(cells.any(0)).reshape([-1])
        top = float(rows[0]) * 10.0
        bottom = float(rows[-1]) * 10.0 + 10.0
        left = float(columns[0]) * 10.0
        right = float(columns[-1]) * 10.0 + 10.0
        mine: List[int] = []
        for f in range(faces.size(0)):
            if owners[f] == int(label):
                mine.append(f)
        if len(mine) == 0:
            found.append(torch.tensor([left, top, right, bottom, 0.0]))
            continue
        centres = torch.tensor([float(faces[f, 0] + faces[f, 2]) * 0.5 for f in mine])
        order = torch.argsort(centres)
        for k in range(len(mine)):
            f = mine[int(order[k])]
            lo = left
            hi = right
            if k > 0:
                lo = max(left, 0.5 * float(centres[order[k]] + centres[order[k - 1]]))
            if k + 1 < len(mine):
                hi = min(right, 0.5 * float(centres[order[k]] + centres[order[k + 1]]))
            # The body reaches further down than the silhouette may show (legs in the dark).
            reach = float(faces[f, 1]) + 11.0 * float(faces[f, 3] - faces[f, 1])
            found.append(torch.tensor([lo, min(top, float(faces[f, 1])), hi, max(bottom, min(reach, 640.0)), float(faces[f, 4])]))
    for f in range(faces.size(0)):
        if owners[f] == 0:
            w = float(faces[f, 2] - faces[f, 0])
            h = float(faces[f, 3] - faces[f, 1])
            cx = float(faces[f, 0] + faces[f, 2]) * 0.5
            found.append(torch.tensor([max(cx - 1.8 * w, 0.0), max(float(faces[f, 1]) - 0.6 * h, 0.0), min(cx + 1.8 * w, 640.0), min(float(faces[f, 1]) + 11.0 * h, 640.0), float(faces[f, 4])]))
    return found

def consider(self, rgb: Tensor, candidate: Tensor, silhouette_logits: Tensor, people: List[Tensor], boxes: List[Tensor], scores: List[float], looks: Dict[str, Tensor]):
    # Runs the body model on the candidate's crop; keeps them as a person when a face or the
    # body model says so, unless they are someone already kept.
    w = float(candidate[2] - candidate[0])
    h = float(candidate[3] - candidate[1])
    side = int(max(max(w, h) * 1.25, 64.0))
    x0 = int(float(candidate[0] + candidate[2]) * 0.5 - side * 0.5)
    y0 = int(float(candidate[1] + candidate[3]) * 0.5 - side * 0.5)
    body = self.body(self.crop(rgb, x0, y0, side))
    # The landmarks of this crop, for the outline of the person kept from it.
    looks[str(x0) + "," + str(y0) + "," + str(side)] = body[0]
    presence = float(body[1].reshape([-1])[0])
    face = float(candidate[4])
    plane = self.paste(torch.clamp(body[2], -20.0, 20.0), x0, y0, side)
    # The body model sees the whole crop; only what lies near this candidate is theirs.
    grid = torch.arange(256).float() * 2.5 + 1.25
    mx = 0.25 * w
    my = 0.25 * h
    near = ((grid >= float(candidate[1]) - my) & (grid < float(candidate[3]) + my)).reshape([256, 1]) & ((grid >= float(candidate[0]) - mx) & (grid < float(candidate[2]) + mx)).reshape([1, 256])
    plane = torch.where(near, plane, torch.full([256, 256], -20.0))
    if face <= 0.0:
        # Without a face, the body model must see a person and outline about what the
        # silhouette holds there (a cat or a cup fills the silhouette, never the body).
        if presence < BODY_PRESENCE:
            return
        bx0 = int(float(candidate[0]) / 2.5)
        by0 = int(float(candidate[1]) / 2.5)
        bx1 = int(float(candidate[2]) / 2.5) + 1
        by1 = int(float(candidate[3]) / 2.5) + 1
        outlined = plane[by0:by1, bx0:bx1] > 0.0
        segmented = silhouette_logits[by0:by1, bx0:bx1] > 0.0
        union = float((outlined | segmented).sum())
        if union <= 0.0 or float((outlined & segmented).sum()) < BODY_AGREEMENT * union:
            return
    if int((plane > 0.0).sum()) < MIN_CELLS:
        return
    self.keep(plane, candidate, max(presence, face), people, boxes, scores)

def keep(self, plane: Tensor, candidate: Tensor, score: float, people: List[Tensor], boxes: List[Tensor], scores: List[float]):
    # The same person found twice (a face and their silhouette): the better find stays.
    mine = plane > 0.0
    duplicate = False
    for k in range(len(people)):
        other = people[k] > 0.0
        shared = float((mine & other).sum())
        smaller = float(min(int(mine.sum()), int(other.sum())))
        if smaller > 0.0 and shared > 0.5 * smaller:
            duplicate = True
            if score > scores[k]:
                people[k] = plane
                boxes[k] = candidate
                scores[k] = score
    if not duplicate and len(people) < PEOPLE:
        people.append(plane)
        boxes.append(candidate)
        scores.append(score)

def attached(self, body: Tensor, allowed: Tensor) -> Tensor:
    # The allowed cells reachable from the body through allowed cells (8-connected).
    return self.spread(body, torch.max(allowed, body)) > 0.5

def dilated(self, values: Tensor, reach: int) -> Tensor:
    # The largest value within `reach` cells on either axis of each cell of [1, 1, H, W]: a square
    # window's maximum, taken along rows and then along columns.
    across = torch.max_pool2d(values, [1, 2 * reach + 1], [1, 1], [0, reach], [1, 1], False)
    return torch.max_pool2d(across, [2 * reach + 1, 1], [1, 1], [reach, 0], [1, 1], False)

def box(self, values: Tensor) -> Tensor:
    return torch.avg_pool2d(values, [2 * GUIDE_RADIUS + 1, 2 * GUIDE_RADIUS + 1], [1, 1], [GUIDE_RADIUS, GUIDE_RADIUS], False, False)

def snapped(self, logits: Tensor, grey: Tensor, sure: float, level: float) -> Tensor:
    # The networks' outlines are soft and coarse: a guided filter on the photo's grey moves the
    # edge onto the photo's own, and the level is raised because the mask is widened afterwards.
    # Where the network is sure (above `sure`), the filter never takes cells away: a dark shoe
    # on a dark floor has no edge to snap to.
    p = torch.sigmoid(logits).reshape([1, 1, 256, 256])
    mean_i = self.box(grey)
    mean_p = self.box(p)
    a = (self.box(grey * p) - mean_i * mean_p) / (self.box(grey * grey) - mean_i * mean_i + GUIDE_EPSILON)
    b = mean_p - a * mean_i
    q = torch.clamp(self.box(a) * grey + self.box(b), 1e-6, 1.0 - 1e-6)
    guided = torch.log(q / (1.0 - q))[0, 0]
    return torch.where(logits > sure, torch.maximum(logits, guided), guided) - level

def person_finds(self, rgb: Tensor, corners: List[List[int]], side: int) -> List[Tensor]:
    # The people the person detector finds in each square [x0, x0 + side) × [y0, y0 + side) of
    # the input, the squares run together as one batch.
    windows: List[Tensor] = []
    for corner in corners:
        window = rgb[:, :, corner[1]:corner[1] + side, corner[0]:corner[0] + side]
        while window.size(2) >= 448:
            window = torch.avg_pool2d(window, [2, 2], [2, 2], [0, 0], False, True)
        windows.append(torch.upsample_bilinear2d(window, [224, 224], False, None, None))
    out = self.persons(torch.cat(windows, 0) * 2.0 - 1.0)
    found: List[Tensor] = []
    for b in range(len(corners)):
        found.append(self.square_finds(out[0][b], out[1][b], corners[b][0], corners[b][1], side))
    return found

def square_finds(self, raw: Tensor, logits: Tensor, x0: int, y0: int, side: int) -> Tensor:
    # The detector's finds in one square, as [P, 8] in the input's pixels: the hips' centre x,
    # y, the body's reach (the radius of a circle round the body), the head's box and the score;
    # overlapping finds averaged by score.
    scores = torch.sigmoid(torch.clamp(logits[:, 0], -100.0, 100.0))
    keep = scores > PERSON_SCORE
    raw = raw[keep]
    anchors = self.person_anchors[keep]
    scores = scores[keep]
    if scores.size(0) == 0:
        return torch.zeros([0, 8])
    # Each find: a head box, then the hips' centre and a point on the body's circle.
    cx = raw[:, 0] / 224.0 + anchors[:, 0]
    cy = raw[:, 1] / 224.0 + anchors[:, 1]
    w = raw[:, 2] / 224.0
    h = raw[:, 3] / 224.0
    heads = torch.stack([cx - 0.5 * w, cy - 0.5 * h, cx + 0.5 * w, cy + 0.5 * h], 1)
    hx = raw[:, 4] / 224.0 + anchors[:, 0]
    hy = raw[:, 5] / 224.0 + anchors[:, 1]
    rx = raw[:, 6] / 224.0 + anchors[:, 0] - hx
    ry = raw[:, 7] / 224.0 + anchors[:, 1] - hy
    bodies = torch.stack([hx, hy, torch.sqrt(rx * rx + ry * ry), heads[:, 0], heads[:, 1], heads[:, 2], heads[:, 3]], 1)
    order = torch.argsort(scores, descending=True)
    heads = heads[order]
    bodies = bodies[order]
    scores = scores[order]
    taken = torch.zeros([scores.size(0)]) > 1.0
    found: List[Tensor] = []
    for i in range(scores.size(0)):
        if bool(taken[i]):
            continue
        overlap = self.overlaps(heads, i)
        group = (overlap > 0.3) & ~taken
        weights = scores[group].unsqueeze(1)
        merged = (bodies[group] * weights).sum(0) / weights.sum()
        place = torch.tensor([float(x0), float(y0), 0.0, float(x0), float(y0), float(x0), float(y0)]) + merged * float(side)
        found.append(torch.cat([place, scores[i:i + 1]], 0))
        taken = taken | group
    return torch.stack(found, 0)

def detected_candidates(self, rgb: Tensor) -> List[Tensor]:
    # The person detector over the whole input and over overlapping squares of two finer scales
    # (a person a tenth of the input's height is a quarter of a small square), each find as the
    # square round their body (side twice its reach, as the body model's crop expects) with the
    # score and the head's box; the same body found in several squares once, at its best score.
    finds = self.person_finds(rgb, [[0, 0]], 640)
    finds += self.person_finds(rgb, [[0, 0], [256, 0], [0, 256], [256, 256]], 384)
    finds += self.person_finds(rgb, [[0, 0], [192, 0], [384, 0], [0, 192], [192, 192], [384, 192], [0, 384], [192, 384], [384, 384]], 256)
    every = torch.cat(finds, 0)
    if every.size(0) == 0:
        return []
    every = every[torch.argsort(every[:, 7], descending=True)]
    squares = torch.stack([every[:, 0] - every[:, 2], every[:, 1] - every[:, 2], every[:, 0] + every[:, 2], every[:, 1] + every[:, 2]], 1)
    taken = torch.zeros([every.size(0)]) > 1.0
    found: List[Tensor] = []
    for i in range(every.size(0)):
        if bool(taken[i]):
            continue
        overlap = self.overlaps(squares, i)
        taken = taken | (overlap > 0.5)
        found.append(torch.cat([squares[i], every[i, 7:8], every[i, 3:7]], 0))
    return found

def has_face(self, rgb: Tensor, head: Tensor) -> bool:
    # Whether the face detector finds a face about the middle of the detector's head box (a few
    # times the head's size), on a crop of that box alone, large enough for the face detector
    # however small the person is.
    side = max(int(max(float(head[2] - head[0]), float(head[3] - head[1]))), 16)
    x0 = int(float(head[0] + head[2]) * 0.5 - side * 0.5)
    y0 = int(float(head[1] + head[3]) * 0.5 - side * 0.5)
    window = self.window(rgb, x0, y0, side)
    while window.size(2) >= 384:
        window = torch.avg_pool2d(window, [2, 2], [2, 2], [0, 0], False, True)
    out = self.faces(torch.upsample_bilinear2d(window, [192, 192], False, None, None) * 2.0 - 1.0)
    scores = torch.sigmoid(torch.clamp(out[1][0, :, 0], -100.0, 100.0))
    cx = out[0][0][:, 0] / 192.0 + self.face_anchors[:, 0]
    cy = out[0][0][:, 1] / 192.0 + self.face_anchors[:, 1]
    central = (cx > 0.25) & (cx < 0.75) & (cy > 0.25) & (cy < 0.75)
    return bool(((scores > FACE_SCORE) & central).any())

def small_find(self, box: Tensor) -> bool:
    # Whether a kept find is the person detector's small person (their box carries the head's).
    return box.size(0) > 5 and float(box[2] - box[0]) <= SMALL_SIDE

def consider_detected(self, rgb: Tensor, candidate: Tensor, people: List[Tensor], boxes: List[Tensor], scores: List[float]):
    # A find of the person detector is a person when the body model sees one in its crop and a
    # face lies where the detector puts the head. A large one only where nobody is found yet:
    # the other searches outline larger people better, but on a busy ground (gravel, a
    # counter) the whole input's segmenter can miss someone a third of its height.
    cx = float(candidate[0] + candidate[2]) * 0.5
    cy = float(candidate[1] + candidate[3]) * 0.5
    large = float(candidate[2] - candidate[0]) > SMALL_SIDE
    if large and len(people) > 0:
        grid = torch.arange(256).float() * 2.5 + 1.25
        square = ((grid >= float(candidate[1])) & (grid < float(candidate[3]))).reshape([256, 1]) & ((grid >= float(candidate[0])) & (grid < float(candidate[2]))).reshape([1, 256])
        if bool(((torch.stack(people, 0).max(0).values > 0.0) & square).any()):
            return
    side = int(max(float(candidate[2] - candidate[0]) * 1.25, 64.0))
    x0 = int(cx - side * 0.5)
    y0 = int(cy - side * 0.5)
    window = self.crop(rgb, x0, y0, side)
    body = self.body(window)
    presence = float(body[1].reshape([-1])[0])
    if presence < BODY_PRESENCE:
        return
    # The segmenter, on the crop where the person fills it as it was trained to see people, must
    # outline about what the body model does (a rocket's nose passes the body model's presence).
    seen = torch.clamp(self.silhouette(window)[0], 1e-6, 1.0 - 1e-6)
    seen_logits = self.paste(torch.log(seen / (1.0 - seen)), x0, y0, side)
    segmented = seen_logits > 0.0
    plane = self.paste(torch.clamp(body[2], -20.0, 20.0), x0, y0, side)
    outlined = plane > 0.0
    union = float((outlined | segmented).sum())
    if union <= 0.0 or float((outlined & segmented).sum()) < BODY_AGREEMENT * union:
        return
    # The body model and the segmenter both outline a rocket's nose as a person; a face where
    # the detector puts the head tells them apart, and for someone seen from behind the body
    # model's joint heatmaps: their strongest peak is far weaker on the nose.
    if float(body[3].max()) < BODY_HEAT and not self.has_face(rgb, candidate[5:9]):
        return
    if int(outlined.sum()) < MIN_CELLS:
        return
    # Small in the input, the body model's outline is soft and thin; the segmenter's on the
    # same crop is fuller. The person is both.
    plane = torch.maximum(plane, seen_logits)
    mine = plane > 0.0
    for k in range(len(people)):
        other = people[k] > 0.0
        shared = float((mine & other).sum())
        if large and shared > 0.0:
            return
        if shared > 0.6 * float(other.sum()) and int(mine.sum()) > int(other.sum()):
            # A part of them found before (the whole photo's segmenter sees a small person in
            # part): this find outlines them whole.
            people[k] = plane
            boxes[k] = candidate
            scores[k] = max(scores[k], presence)
            return
        if shared > 0.2 * float(mine.sum()):
            return
    self.keep(plane, candidate, presence, people, boxes, scores)

def outlined(self, rgb: Tensor, candidate: Tensor, plane: Tensor, looks: Dict[str, Tensor]) -> Tuple[Tensor, Tensor, Tensor]:
    # A kept person's outline by the larger body model, on crops placed as it was trained: centred
    # on the hips and as large as the alignment landmarks of the body model's first look say
    # (the candidate's crop leaves a tall person small and off-centre). Its outline holds what
    # is in their hands (a ball) more often; the mean over two crop sizes is steadier. Also the
    # least logit any crop gives a cell away from its edges and the input's: where one look
    # refuses what the other takes, the mean is unsure, yet the refusal is often right (a chair
    # seat one crop joins to the body and the other parts from it). And the cells above and near
    # their hands when the hands are together, where what they hold lies.
    w = float(candidate[2] - candidate[0])
    h = float(candidate[3] - candidate[1])
    side = int(max(max(w, h) * 1.25, 64.0))
    x0 = int(float(candidate[0] + candidate[2]) * 0.5 - side * 0.5)
    y0 = int(float(candidate[1] + candidate[3]) * 0.5 - side * 0.5)
    key = str(x0) + "," + str(y0) + "," + str(side)
    if key in looks:
        points = looks[key].reshape([-1, 5])
    else:
        points = self.body(self.crop(rgb, x0, y0, side))[0].reshape([-1, 5])
    step = side / 256.0
    cx = x0 + float(points[33, 0]) * step
    cy = y0 + float(points[33, 1]) * step
    reach = (float(points[34, 0] - points[33, 0]) ** 2 + float(points[34, 1] - points[33, 1]) ** 2) ** 0.5 * step
    # A body half out of sight or landmarks gone astray: the first outline stays.
    if not (reach >= 16.0 and reach <= 0.6 * side and abs(cx - x0 - 0.5 * side) < side and abs(cy - y0 - 0.5 * side) < side):
        return plane, plane, torch.zeros([256, 256]) > 1.0
    total = torch.zeros([256, 256])
    seen = torch.zeros([256, 256])
    least = torch.full([256, 256], 20.0)
    # Near a crop's edge the network sees a body cut off, and refuses it.
    inside = REFUSAL_MARGIN
    interior = torch.constant_pad_nd(torch.full([1, 1, 256 - 2 * inside, 256 - 2 * inside], 20.0), [inside, inside, inside, inside], -20.0)
    for scale in [OUTLINE_SCALES]:
        again = int(2.0 * reach * scale)
        ax0 = int(cx - 0.5 * again)
        ay0 = int(cy - 0.5 * again)
        body = self.outline(self.crop(rgb, ax0, ay0, again))
        found = self.paste(torch.clamp(body[2], -20.0, 20.0), ax0, ay0, again)
        covered = (found > -19.5).float()
        least = torch.where(self.paste(interior, ax0, ay0, again) > 0.0, torch.minimum(least, found), least)
        total = total + torch.sigmoid(found) * covered
        seen = seen + covered
    mean = torch.clamp(total / torch.clamp(seen, min=1.0), 1e-6, 1.0 - 1e-6)
    grid = torch.arange(256).float() * 2.5 + 1.25
    mx = 0.25 * w
    my = 0.25 * h
    near = ((grid >= float(candidate[1]) - my) & (grid < float(candidate[3]) + my)).reshape([256, 1]) & ((grid >= float(candidate[0]) - mx) & (grid < float(candidate[2]) + mx)).reshape([1, 256])
    # A crop past the input's edge is black there: a body cut by the photo's edge is refused too.
    edge = EDGE_CELLS
    within = torch.constant_pad_nd(torch.ones([256 - 2 * edge, 256 - 2 * edge]), [edge, edge, edge, edge], 0.0) > 0.5
    outside = torch.full([256, 256], -20.0)
    least = torch.where(within & near, least, torch.where(near, torch.full([256, 256], 20.0), outside))
    # The wrists' landmarks; hands far apart hold nothing up together.
    hx = x0 + 0.5 * float(points[15, 0] + points[16, 0]) * step
    hy = y0 + min(float(points[15, 1]), float(points[16, 1])) * step
    across = HELD_REACH * reach
    gx = grid.reshape([1, 256])
    gy = grid.reshape([256, 1])
    apart = ((float(points[15, 0] - points[16, 0]) ** 2 + float(points[15, 1] - points[16, 1]) ** 2) ** 0.5) * step
    held = torch.zeros([256, 256]) > 1.0
    if apart < across:
        held = (gy < hy) & ((gx - hx) ** 2 + (gy - hy) ** 2 < across * across)
    return torch.where(near & (seen > 0.0), torch.log(mean / (1.0 - mean)), outside), least, held

def forward(self, image: Tensor) -> Tuple[Tensor, Tensor]:
    rgb = image / 255.0
    small = torch.upsample_bilinear2d(torch.avg_pool2d(rgb, [2, 2], [2, 2], [0, 0], False, True), [256, 256], False, None, None)
    silhouette = torch.clamp(self.silhouette(small)[0], 1e-6, 1.0 - 1e-6)
    silhouette_logits = torch.log(silhouette / (1.0 - silhouette))[0, 0]
    coarse = (torch.avg_pool2d(silhouette, [4, 4], [4, 4], [0, 0], False, True) > 0.5).float()
    faces = self.face_boxes(rgb)
    people: List[Tensor] = []
    boxes: List[Tensor] = []
    scores: List[float] = []
    looks: Dict[str, Tensor] = {}
    for candidate in self.candidates(self.components(coarse), faces):
        self.consider(rgb, candidate, silhouette_logits, people, boxes, scores, looks)
    # Who the silhouette holds beyond the bodies found (someone from behind beside a person
    # whose face was found): each such part is a candidate of its own.
    if len(people) > 0:
        bodies = torch.stack(people, 0).max(0).values > 0.0
        covered = self.dilated(bodies.float().reshape([1, 1, 256, 256]), 4)
        rest = coarse * (torch.avg_pool2d(covered, [4, 4], [4, 4], [0, 0], False, True) < 0.5).float()
        for candidate in self.candidates(self.components(rest), torch.zeros([0, 5])):
            self.consider(rgb, candidate, silhouette_logits, people, boxes, scores, looks)
    # People too small for the segmenter and the face detector: the person detector's finds.
    # Small finds first, so that a large one never takes the place of a person outlined closer.
    detected = self.detected_candidates(rgb)
    for large in [False, True]:
        for candidate in detected:
            if (float(candidate[2] - candidate[0]) > SMALL_SIDE) == large:
                self.consider_detected(rgb, candidate, people, boxes, scores)
    if len(people) == 0:
        return torch.zeros([1, 0, 6 + PEOPLE]), torch.full([1, PEOPLE, 256, 256], -20.0)
    refusals: List[Tensor] = []
    helds: List[Tensor] = []
    for k in range(len(people)):
        refusals.append(people[k])
        helds.append(torch.zeros([256, 256]) > 1.0)
        # A small person's outline is already their crop's own (body and segmenter joined).
        if not self.small_find(boxes[k]):
            people[k], refusals[k], helds[k] = self.outlined(rgb, boxes[k], people[k], looks)
    # Each cell of the silhouette goes to the person whose body holds it most, within their box
    # grown by a tenth; their mask is their body and their share of the silhouette.
    grid = torch.arange(256).float() * 2.5 + 1.25
    affinity: List[Tensor] = []
    for k in range(len(people)):
        box = boxes[k]
        mx = 0.1 * float(box[2] - box[0])
        my = 0.1 * float(box[3] - box[1])
        within = ((grid >= float(box[1]) - my) & (grid < float(box[3]) + my)).float().reshape([256, 1]) * ((grid >= float(box[0]) - mx) & (grid < float(box[2]) + mx)).float().reshape([1, 256])
        affinity.append(torch.sigmoid(people[k]) + 0.5 * within)
    affinities = torch.stack(affinity, 0)
    best = torch.argmax(affinities, 0)
    owned = affinities.max(0).values > 0.25
    planes = torch.full([PEOPLE, 256, 256], -20.0)
    grey = 0.299 * small[:, 0:1] + 0.587 * small[:, 1:2] + 0.114 * small[:, 2:3]
    rows: List[Tensor] = []
    for k in range(len(people)):
        # What the silhouette adds (a helmet, a camera in the hands) must touch the body.
        box = boxes[k]
        reach = int(max(float(box[2] - box[0]), float(box[3] - box[1])) * 0.25 / 2.5)
        touching = self.dilated((people[k] > 0.0).float().reshape([1, 1, 256, 256]), reach)[0, 0] > 0.5
        mine = owned & (best == k)
        added = torch.where(touching, silhouette_logits, torch.full([256, 256], -20.0))
        if float(box[4]) <= 0.0:
            # Found without a face, they are seen from behind or the side: what the segmenter
            # adds beside them that their body clearly refuses, on the mean or on any one look,
            # stands by them (a chair), and what they hold is mostly hidden or outlined with
            # their body.
            refused = torch.minimum(people[k], refusals[k]) < -BODY_REFUSAL
            added = torch.where(refused, torch.full([256, 256], -20.0), added)
        added = torch.where(self.attached((people[k] > 0.0).float(), (added > 0.0).float()), added, torch.full([256, 256], -20.0))
        plane = torch.where(mine, torch.maximum(people[k], added), torch.full([256, 256], -20.0))
        # The snap's window is a good part of a small person: their limbs would go with it.
        # Someone found without a face keeps the plain snap and level: what the networks are sure
        # of beside them is as likely a chair as their back.
        if not self.small_find(box):
            faced = float(box[4]) > 0.0
            before = plane
            plane = self.snapped(plane, grey, SNAP_SURE if faced else 100.0, MASK_LEVEL if faced else FACELESS_LEVEL)
            # A ball held up against a wall of its own grey has no edge to snap to: the body
            # network outlines its top softly (0.3 to 0.6), and the raised level would take it.
            # What it outlines above the hands, joined to the snapped outline, stays.
            if faced:
                kept = helds[k] & (before > HELD_FLOOR)
                kept = self.attached((plane > 0.0).float(), kept.float()) & kept
                plane = torch.where(kept, torch.clamp(plane, min=HELD_LEVEL), plane)
        cells = plane > 0.0
        if int(cells.sum()) < MIN_CELLS:
            continue
        slot = len(rows)
        planes[slot] = plane
        ys = torch.nonzero(cells.any(1)).reshape([-1])
        xs = torch.nonzero(cells.any(0)).reshape([-1])
        coefficients = torch.zeros([PEOPLE])
        coefficients[slot] = 1.0
        rows.append(torch.cat([torch.tensor([float(xs[0]) * 2.5, float(ys[0]) * 2.5, float(xs[-1]) * 2.5 + 2.5, float(ys[-1]) * 2.5 + 2.5, scores[k], 0.0]), coefficients], 0))
    if len(rows) == 0:
        return torch.zeros([1, 0, 6 + PEOPLE]), planes.unsqueeze(0)
    return torch.stack(rows, 0).unsqueeze(0), planes.unsqueeze(0)
)JIT";

void replaceAll(std::string& text, const std::string& name, const std::string& value) {
    for (std::size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
}

} // namespace

std::vector<double> faceAnchors() {
    std::vector<double> anchors;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            anchors.push_back((x + 0.5) / 48.0);
            anchors.push_back((y + 0.5) / 48.0);
        }
    return anchors;
}

std::vector<double> personAnchors() {
    // Two anchors a cell at strides 8 and 16, and the three layers of stride 32 together six.
    const std::pair<int, int> layers[] = {{28, 2}, {14, 2}, {7, 6}};
    std::vector<double> anchors;
    for (const auto& [cells, each] : layers)
        for (int y = 0; y < cells; ++y)
            for (int x = 0; x < cells; ++x)
                for (int k = 0; k < each; ++k) {
                    anchors.push_back((x + 0.5) / cells);
                    anchors.push_back((y + 0.5) / cells);
                }
    return anchors;
}

std::string yolactSource(const PersonNetworks& networks, std::vector<ModelConstant>& constants) {
    std::string source;
    const std::pair<const TfliteModel*, const char*> parts[] = {
        {&networks.silhouette, "silhouette"},
        {&networks.faces, "faces"},
        {&networks.body, "body"},
        {&networks.outline, "outline"},
        {&networks.persons, "persons"}};
    for (const auto& [model, name] : parts) {
        ConvertedNetwork network = convertTfliteNetwork(*model, name);
        source += network.source;
        for (ModelConstant& constant : network.constants)
            constants.push_back(std::move(constant));
    }
    ModelConstant anchors{"face_anchors", {48 * 48, 2}, faceAnchors()};
    anchors.float32 = true;
    constants.push_back(std::move(anchors));
    ModelConstant personAnchorConstant{"person_anchors", {2254, 2}, personAnchors()};
    personAnchorConstant.float32 = true;
    constants.push_back(std::move(personAnchorConstant));
    std::string search = kSearchSource;
    replaceAll(search, "FACE_SCORE", "0.6");
    replaceAll(search, "BODY_PRESENCE", "0.9");
    replaceAll(search, "PERSON_SCORE", "0.5");
    replaceAll(search, "SMALL_SIDE", "320.0");
    replaceAll(search, "BODY_AGREEMENT", "0.25");
    // The body model's strongest joint heatmap peak: 0.98 and more on small people, at most 0.65
    // on the rocket's nose.
    replaceAll(search, "BODY_HEAT", "0.8");
    replaceAll(search, "MIN_CELLS", "12");
    replaceAll(search, "GUIDE_RADIUS", "2");
    replaceAll(search, "GUIDE_EPSILON", "0.04");
    replaceAll(search, "FACELESS_LEVEL", "1.0");
    replaceAll(search, "MASK_LEVEL", "0.75");
    replaceAll(search, "SNAP_SURE", "4.0");
    replaceAll(search, "OUTLINE_SCALES", "1.25, 1.5");
    replaceAll(search, "BODY_REFUSAL", "2.0");
    replaceAll(search, "REFUSAL_MARGIN", "38");
    replaceAll(search, "EDGE_CELLS", "12");
    replaceAll(search, "HELD_REACH", "0.6");
    replaceAll(search, "HELD_FLOOR", "-1.5");
    replaceAll(search, "HELD_LEVEL", "0.5");
    replaceAll(search, "PEOPLE", std::to_string(kMaximumPeople));
    return source + search;
}

std::string yolactDescription() {
    const std::string people = std::to_string(kMaximumPeople);
    const std::string grid = std::to_string(kPrototypeGridSize);
    return R"({
  "_comment": "The default person model: learned person segmentation, face detection and body segmentation (MediaPipe's selfie segmentation, full-range face detection and lite and full pose landmark networks, Apache-2.0, from their npm packages) converted into TorchScript by the build. Person i's mask is prototype plane i.",
  "inputs": [{"name": "image", "type": "image", "width": 640, "height": 640, "colorLayout": "RGB"}],
  "outputs": [
    {"name": "var_1551", "type": "multiArray", "shape": [1, -1, )" +
           std::to_string(6 + kMaximumPeople) + R"(]},
    {"name": "var_1631", "type": "multiArray", "shape": [1, )" +
           people + ", " + grid + ", " + grid + R"(]}
  ]
}
)";
}

void writeDefaultYolactModel(const PersonNetworks& networks, const std::filesystem::path& folder) {
    std::vector<ModelConstant> constants;
    const std::string source = yolactSource(networks, constants);
    writeCompiledModel(folder, "LearnedPersonFinder", source, yolactDescription(), constants);
}

} // namespace vx::tools
