# People too small for the segmenter and the face detector: the person detector's finds over the
# whole input and over overlapping squares, each checked by the body network, the crop's
# segmenter and a face or the body network's joints.

def person_finds(self, rgb: Tensor, corners: List[List[int]], side: int) -> List[Tensor]:
    # The people the person detector finds in each square [x0, x0 + side) × [y0, y0 + side) of
    # the input, the squares run together as one batch.
    windows: List[Tensor] = []
    for corner in corners:
        window = rgb[:, :, corner[1]:corner[1] + side, corner[0]:corner[0] + side]
        while window.size(2) >= 448:
            window = self.halved(window)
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
    merged = self.merged_finds(heads, bodies, scores)
    place = torch.tensor([float(x0), float(y0), 0.0, float(x0), float(y0), float(x0), float(y0)])
    return torch.cat([place + merged[:, 0:7] * float(side), merged[:, 7:8]], 1)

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
    # same crop is fuller. The person is both, where the segmenter's lies by the body's outline:
    # it outlines everyone on the crop, the body model only the person it is centred on.
    reach = max(2, int(SEGMENTER_REACH * side / 2.5))
    by_body = self.dilated(outlined.float().reshape([1, 1, 256, 256]), reach)[0, 0] > 0.5
    seen_all = torch.maximum(plane, seen_logits) > 0.0
    plane = torch.maximum(plane, torch.where(by_body, seen_logits, torch.full([256, 256], -20.0)))
    for k in range(len(people)):
        other = people[k] > 0.0
        # Beside another of the detector's finds, each is their own outline; beside someone the
        # whole input's search found, all the crop's segmenter sees counts (a find on part of
        # them, their hands and camera, outlines little of them on its own).
        mine = plane > 0.0
        if not self.small_find(boxes[k]):
            mine = seen_all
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

