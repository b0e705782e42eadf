# The person search's faces: the face detector over the whole input, and on the crop of a head
# the person detector places. Coordinates are the 640 x 640 input's pixels (x right, y down).
# Compiled, with the other files of this folder, into one module by tools/default_models.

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
    return self.merged_finds(boxes, boxes, scores)

def has_face(self, rgb: Tensor, head: Tensor) -> bool:
    # Whether the face detector finds a face about the middle of the detector's head box (a few
    # times the head's size), on a crop of that box alone, large enough for the face detector
    # however small the person is.
    side = max(int(max(float(head[2] - head[0]), float(head[3] - head[1]))), 16)
    x0 = int(float(head[0] + head[2]) * 0.5 - side * 0.5)
    y0 = int(float(head[1] + head[3]) * 0.5 - side * 0.5)
    window = self.window(rgb, x0, y0, side)
    while window.size(2) >= 384:
        window = self.halved(window)
    out = self.faces(torch.upsample_bilinear2d(window, [192, 192], False, None, None) * 2.0 - 1.0)
    scores = torch.sigmoid(torch.clamp(out[1][0, :, 0], -100.0, 100.0))
    cx = out[0][0][:, 0] / 192.0 + self.face_anchors[:, 0]
    cy = out[0][0][:, 1] / 192.0 + self.face_anchors[:, 1]
    central = (cx > 0.25) & (cx < 0.75) & (cy > 0.25) & (cy < 0.75)
    return bool(((scores > FACE_SCORE) & central).any())

