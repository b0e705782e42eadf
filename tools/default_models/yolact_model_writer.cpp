#include "tools/default_models/yolact_model_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

namespace vx::tools {

namespace {

// The cascade as the model's constants: per stump its three rectangles (x, y, width, height,
// weight; an absent third one has weight 0) and (threshold, left, right); per stage the range of
// its stumps and its threshold.
std::vector<ModelConstant> constantsOf(const HaarCascade& cascade, const std::string& prefix) {
    ModelConstant rects{prefix + "_rects", {0, 3, 5}, {}};
    ModelConstant stumps{prefix + "_stumps", {0, 3}, {}};
    ModelConstant ranges{prefix + "_ranges", {std::int64_t(cascade.stages.size()), 2}, {}, true};
    ModelConstant thresholds{prefix + "_thresholds", {std::int64_t(cascade.stages.size())}, {}};
    std::int64_t count = 0;
    for (const HaarStage& stage : cascade.stages) {
        ranges.values.push_back(double(count));
        ranges.values.push_back(double(stage.stumps.size()));
        thresholds.values.push_back(stage.threshold);
        for (const HaarStump& stump : stage.stumps) {
            for (std::size_t r = 0; r < 3; ++r) {
                const HaarRect rect = r < stump.rects.size() ? stump.rects[r] : HaarRect{};
                rects.values.insert(rects.values.end(),
                                    {double(rect.x), double(rect.y), double(rect.width),
                                     double(rect.height), rect.weight});
            }
            stumps.values.insert(stumps.values.end(), {stump.threshold, stump.left, stump.right});
            ++count;
        }
    }
    rects.shape[0] = count;
    stumps.shape[0] = count;
    return {rects, stumps, ranges, thresholds};
}

// The shape a person's mask should have, in face units (x from the face's centre, y from its
// top, downward, both in face heights and widths): the head, a neck, and the shoulders and body
// below; positive inside, as a distance clipped to ±0.3.
double personShape(double x, double y) {
    const auto ellipse = [&](double cx, double cy, double ax, double ay) {
        const double r = std::hypot((x - cx) / ax, (y - cy) / ay);
        return (1 - r) * std::min(ax, ay);
    };
    const double head = ellipse(0, 0.2, 0.62, 0.95); // hair above the face box
    const double neck = ellipse(0, 1.3, 0.33, 0.45);
    const double body = ellipse(0, 3.9, 1.3, 2.7);
    return std::clamp(std::max({head, neck, body}), -0.3, 0.3);
}

constexpr int kDegree = 4;

// The first stages see every window of a scale, so they are written out as whole-map arithmetic
// on shifted views of the integral image (no gathering); later stages see only the few windows
// left and gather their corners.
constexpr std::size_t kDenseStages = 3;

// A number as a TorchScript float literal.
std::string literal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    std::string result = text;
    if (result.find_first_of(".en") == std::string::npos)
        result += ".0";
    return result;
}

// The method dense_<name>(ii, inverse, rows, columns, step) → the windows (rows × columns, every
// `step` pixels) that pass the cascade's first stages.
std::string denseStagesSource(const HaarCascade& cascade, const std::string& name) {
    std::string code = "def dense_" + name +
                       "(self, ii: Tensor, inverse: Tensor, rows: int, columns: int, step: int) -> "
                       "Tensor:\n"
                       "    H = (rows - 1) * step + 1\n"
                       "    W = (columns - 1) * step + 1\n"
                       "    alive = torch.ones([rows, columns]) > 0.5\n";
    for (std::size_t s = 0; s < std::min(kDenseStages, cascade.stages.size()); ++s) {
        const HaarStage& stage = cascade.stages[s];
        code += "    votes = torch.zeros([rows, columns])\n";
        for (const HaarStump& stump : stage.stumps) {
            // The rectangle sums as signed corners of the integral image, equal corners merged.
            std::map<std::pair<int, int>, double> corners;
            for (const HaarRect& r : stump.rects) {
                corners[{r.y, r.x}] += r.weight;
                corners[{r.y, r.x + r.width}] -= r.weight;
                corners[{r.y + r.height, r.x}] -= r.weight;
                corners[{r.y + r.height, r.x + r.width}] += r.weight;
            }
            std::string sum;
            for (const auto& [at, weight] : corners) {
                if (weight == 0)
                    continue;
                const std::string y = std::to_string(at.first), x = std::to_string(at.second);
                sum += (sum.empty() ? "" : " + ") + literal(weight) + " * ii[" + y + ":" + y +
                       " + H:step, " + x + ":" + x + " + W:step]";
            }
            if (sum.empty())
                sum = "torch.zeros([rows, columns])";
            code += "    f = (" + sum + ") * inverse\n";
            code += "    votes = votes + (f < " + literal(stump.threshold) + ").float() * " +
                    literal(stump.left - stump.right) + " + " + literal(stump.right) + "\n";
        }
        code += "    alive = alive & (votes >= " + literal(stage.threshold) + ")\n";
    }
    code += "    return alive\n\n";
    return code;
}

} // namespace

std::vector<double> personShapeCoefficients() {
    // Least squares over a grid covering the person's box, by the normal equations.
    std::vector<std::pair<int, int>> monomials;
    for (int i = 0; i <= kDegree; ++i)
        for (int j = 0; i + j <= kDegree; ++j)
            monomials.emplace_back(i, j);
    const std::size_t n = monomials.size();
    std::vector<std::vector<double>> normal(n, std::vector<double>(n + 1, 0.0));
    for (int yi = -30; yi < 140; ++yi)
        for (int xi = -34; xi <= 34; ++xi) {
            const double x = xi * 0.05, y = yi * 0.05;
            const double u = x / 1.5, v = (y - 3.1) / 3.6;
            std::vector<double> features;
            for (const auto& [i, j] : monomials)
                features.push_back(std::pow(u, i) * std::pow(v, j));
            const double target = personShape(x, y);
            // The head counts more: a smooth quartic otherwise gives it up for the body.
            const double weight = y < 1.6 ? 8.0 : 1.0;
            for (std::size_t a = 0; a < n; ++a) {
                normal[a][n] += weight * features[a] * target;
                for (std::size_t b = 0; b < n; ++b)
                    normal[a][b] += weight * features[a] * features[b];
            }
        }
    for (std::size_t column = 0; column < n; ++column) {
        std::size_t pivot = column;
        for (std::size_t row = column + 1; row < n; ++row)
            if (std::fabs(normal[row][column]) > std::fabs(normal[pivot][column]))
                pivot = row;
        std::swap(normal[column], normal[pivot]);
        for (std::size_t row = 0; row < n; ++row) {
            if (row == column)
                continue;
            const double factor = normal[row][column] / normal[column][column];
            for (std::size_t k = column; k <= n; ++k)
                normal[row][k] -= factor * normal[column][k];
        }
    }
    std::vector<double> coefficients(n);
    for (std::size_t a = 0; a < n; ++a)
        coefficients[a] = normal[a][n] / normal[a][a];
    return coefficients;
}

std::string yolactSource(const HaarCascade& frontal, const HaarCascade& profile) {
    std::string source = R"JIT(
def gray_of(self, image: Tensor) -> Tensor:
    # The luma of 8-bit RGB as OpenCV's colour conversion rounds it.
    planes = image[0].double()
    return torch.floor((planes[0] * 4899.0 + planes[1] * 9617.0 + planes[2] * 1868.0 + 8192.0) / 16384.0)

def scan(self, gray: Tensor, factor: float, which: int, rects: Tensor, stumps: Tensor, ranges: Tensor, thresholds: Tensor, window_w: int, window_h: int) -> Tensor:
    # Every window of one scale of the pyramid through the cascade; windows leave at the first
    # stage they fail, so the later stages only see the few that look like faces.
    height = gray.size(0)
    width = gray.size(1)
    scaled_w = int(round(width / factor))
    scaled_h = int(round(height / factor))
    scaled = torch.upsample_bilinear2d(gray.reshape([1, 1, height, width]), [scaled_h, scaled_w], False, None, None)
    scaled = torch.round(scaled[0, 0])
    ii = torch.constant_pad_nd(torch.cumsum(torch.cumsum(scaled, 0), 1), [1, 0, 1, 0], 0.0)
    ii_sq = torch.constant_pad_nd(torch.cumsum(torch.cumsum(scaled * scaled, 0), 1), [1, 0, 1, 0], 0.0)
    step = 2
    if factor > 2.0:
        step = 1
    rows = (scaled_h - window_h) // step + 1
    columns = (scaled_w - window_w) // step + 1
    H = (rows - 1) * step + 1
    W = (columns - 1) * step + 1
    # The variance of each window inside a one-pixel margin normalises its features (in double:
    # it is a difference of large sums).
    near = 1
    far_y = window_h - 1
    far_x = window_w - 1
    total = ii[near:near + H:step, near:near + W:step] - ii[near:near + H:step, far_x:far_x + W:step] - ii[far_y:far_y + H:step, near:near + W:step] + ii[far_y:far_y + H:step, far_x:far_x + W:step]
    total_sq = ii_sq[near:near + H:step, near:near + W:step] - ii_sq[near:near + H:step, far_x:far_x + W:step] - ii_sq[far_y:far_y + H:step, near:near + W:step] + ii_sq[far_y:far_y + H:step, far_x:far_x + W:step]
    area = float((window_w - 2) * (window_h - 2))
    spread = area * total_sq - total * total
    norm = torch.where(spread > 0.0, torch.sqrt(torch.clamp(spread, min=0.0)), torch.ones_like(spread))
    inverse = (1.0 / norm).float()
    features = ii.float()
    if which == 0:
        alive_map = self.dense_frontal(features, inverse, rows, columns, step)
    else:
        alive_map = self.dense_profile(features, inverse, rows, columns, step)
    stride = scaled_w + 1
    grid = (torch.arange(0, rows) * step * stride).reshape([-1, 1]) + (torch.arange(0, columns) * step).reshape([1, -1])
    alive = grid[alive_map]
    alive_inverse = inverse[alive_map]
    flat = features.reshape([-1])
    signs = torch.tensor([1.0, -1.0, -1.0, 1.0])
    rx = rects[:, :, 0]
    ry = rects[:, :, 1]
    rw = rects[:, :, 2]
    rh = rects[:, :, 3]
    offsets = torch.stack([ry * stride + rx, ry * stride + rx + rw, (ry + rh) * stride + rx, (ry + rh) * stride + rx + rw], 2).long()
    weights = rects[:, :, 4].float()
    cuts = stumps.float()
    for stage in range(DENSE_STAGES, ranges.size(0)):
        if alive.numel() == 0:
            break
        start = int(ranges[stage, 0])
        count = int(ranges[stage, 1])
        values = flat[alive.reshape([-1, 1, 1, 1]) + offsets[start:start + count].unsqueeze(0)]
        sums = (values * signs).sum(3)
        feature = (sums * weights[start:start + count].unsqueeze(0)).sum(2) * alive_inverse.reshape([-1, 1])
        stage_stumps = cuts[start:start + count]
        votes = torch.where(feature < stage_stumps[:, 0].unsqueeze(0), stage_stumps[:, 1].unsqueeze(0), stage_stumps[:, 2].unsqueeze(0)).sum(1)
        keep = votes >= float(thresholds[stage])
        alive = alive[keep]
        alive_inverse = alive_inverse[keep]
    y = torch.div(alive, stride, rounding_mode="floor")
    x = alive - y * stride
    size_w = torch.full([alive.numel()], float(round(window_w * factor))).double()
    size_h = torch.full([alive.numel()], float(round(window_h * factor))).double()
    return torch.stack([torch.round(x.double() * factor), torch.round(y.double() * factor), size_w, size_h], 1)

def group(self, hits: Tensor) -> Tensor:
    # Overlapping hits of similar size are one face; a face needs more than MIN_NEIGHBOURS of
    # them; a face inside a larger, better supported one goes.
    if hits.size(0) > MAX_HITS:
        hits = hits[:MAX_HITS]
    n = hits.size(0)
    if n == 0:
        return torch.zeros([0, 5]).double()
    x = hits[:, 0]
    y = hits[:, 1]
    w = hits[:, 2]
    h = hits[:, 3]
    delta = 0.2 * (torch.minimum(w.reshape([-1, 1]), w.reshape([1, -1])) + torch.minimum(h.reshape([-1, 1]), h.reshape([1, -1]))) * 0.5
    similar = (torch.abs(x.reshape([-1, 1]) - x.reshape([1, -1])) <= delta) & (torch.abs(y.reshape([-1, 1]) - y.reshape([1, -1])) <= delta) & (torch.abs((x + w).reshape([-1, 1]) - (x + w).reshape([1, -1])) <= delta) & (torch.abs((y + h).reshape([-1, 1]) - (y + h).reshape([1, -1])) <= delta)
    labels = torch.arange(n)
    others = torch.full([n, n], n).long()
    changed = True
    while changed:
        spread = torch.where(similar, labels.reshape([1, -1]).expand([n, n]), others).min(1).values
        changed = bool((spread != labels).any())
        labels = spread
    counts = torch.zeros([n]).double().index_add(0, labels, torch.ones([n]).double())
    sums = torch.zeros([n, 4]).double().index_add(0, labels, hits)
    present = counts > MIN_NEIGHBOURS
    support = counts[present]
    means = torch.round(sums[present] / support.reshape([-1, 1]))
    mx = means[:, 0]
    my = means[:, 1]
    mw = means[:, 2]
    mh = means[:, 3]
    dx = torch.round(mw * 0.2)
    dy = torch.round(mh * 0.2)
    k = means.size(0)
    inside = (mx.reshape([-1, 1]) >= (mx - dx).reshape([1, -1])) & (my.reshape([-1, 1]) >= (my - dy).reshape([1, -1])) & ((mx + mw).reshape([-1, 1]) <= (mx + mw + dx).reshape([1, -1])) & ((my + mh).reshape([-1, 1]) <= (my + mh + dy).reshape([1, -1]))
    stronger = (support.reshape([1, -1]) > torch.clamp(support, min=3.0).reshape([-1, 1])) | (support.reshape([-1, 1]) < 3.0)
    covered = (inside & stronger & ~(torch.eye(k) > 0.5)).any(1)
    return torch.cat([means, support.reshape([-1, 1])], 1)[~covered]

def detect(self, gray: Tensor, which: int, rects: Tensor, stumps: Tensor, ranges: Tensor, thresholds: Tensor, window_w: int, window_h: int) -> Tensor:
    # The scale pyramid: the photo shrinks by SCALE_STEP each time while the window stays.
    height = gray.size(0)
    width = gray.size(1)
    hits: List[Tensor] = []
    factor = 1.0
    while int(round(width / factor)) - window_w > 0 and int(round(height / factor)) - window_h > 0:
        if round(window_w * factor) >= MIN_FACE and round(window_h * factor) >= MIN_FACE:
            hits.append(self.scan(gray, factor, which, rects, stumps, ranges, thresholds, window_w, window_h))
        factor = factor * SCALE_STEP
    if len(hits) == 0:
        return torch.zeros([0, 5]).double()
    return self.group(torch.cat(hits, 0))

def merge(self, faces: Tensor) -> Tensor:
    # One face per person across the three detectors: the best supported first, and any face
    # overlapping a kept one by more than a third of the smaller goes.
    order = torch.argsort(faces[:, 4], descending=True)
    faces = faces[order]
    kept: List[Tensor] = []
    for i in range(faces.size(0)):
        face = faces[i]
        overlapping = False
        for other in kept:
            left = torch.maximum(face[0], other[0])
            top = torch.maximum(face[1], other[1])
            right = torch.minimum(face[0] + face[2], other[0] + other[2])
            bottom = torch.minimum(face[1] + face[3], other[1] + other[3])
            shared = torch.clamp(right - left, min=0.0) * torch.clamp(bottom - top, min=0.0)
            smaller = torch.minimum(face[2] * face[3], other[2] * other[3])
            if bool(shared > smaller / 3.0):
                overlapping = True
        if not overlapping:
            kept.append(face)
    if len(kept) == 0:
        return torch.zeros([0, 5]).double()
    return torch.stack(kept, 0)

def expansion(self, scale: Tensor, offset: Tensor) -> Tensor:
    # [k, 5, 5]: entry (i, p) is the coefficient of t^p in (scale t + offset)^i.
    entries: List[Tensor] = []
    for i in range(5):
        for p in range(5):
            if p <= i:
                entries.append(float(self.binomials[i, p]) * torch.pow(scale, float(p)) * torch.pow(offset, float(i - p)))
            else:
                entries.append(torch.zeros_like(scale))
    return torch.stack(entries, 1).reshape([scale.size(0), 5, 5])

def people(self, faces: Tensor, width: float, height: float) -> Tensor:
    # Each face widened into a person: head, shoulders and body below it, clipped to the photo;
    # the support squashed into a score; the mask coefficients of the person's shape.
    fx = faces[:, 0]
    fy = faces[:, 1]
    fw = faces[:, 2]
    fh = faces[:, 3]
    support = faces[:, 4]
    x1 = torch.clamp(fx - 0.9 * fw, 0.0, width)
    x2 = torch.clamp(fx + 1.9 * fw, 0.0, width)
    y1 = torch.clamp(fy - 0.3 * fh, 0.0, height)
    y2 = torch.clamp(fy + 6.6 * fh, 0.0, height)
    score = support / (support + 5.0)
    classes = torch.zeros_like(score)
    # The shape is a quartic in u = (x - centre) / (1.5 w), v = (y - top - 3.1 h) / (3.6 h); the
    # grid's X = x / (width / 2) - 1 and Y = y / (height / 2) - 1, so u and v are affine in them.
    centre = fx + 0.5 * fw
    u_scale = (width / 2.0) / (1.5 * fw)
    u_offset = (width / 2.0 - centre) / (1.5 * fw)
    v_scale = (height / 2.0) / (3.6 * fh)
    v_offset = (height / 2.0 - fy - 3.1 * fh) / (3.6 * fh)
    shape = self.shape.unsqueeze(0).expand([faces.size(0), 5, 5])
    grid = torch.matmul(torch.matmul(self.expansion(u_scale, u_offset).transpose(1, 2), shape), self.expansion(v_scale, v_offset))
    coefficients = grid.reshape([faces.size(0), 25]).index_select(1, self.monomials)
    rows = torch.cat([torch.stack([x1, y1, x2, y2, score, classes], 1), coefficients], 1)
    return rows.float().reshape([1, faces.size(0), 6 + BASIS])

def prototypes(self, width: float, height: float) -> Tensor:
    # The monomials X^i Y^j (i + j <= 4) at the centres of the grid's cells, X and Y in [-1, 1].
    cells = torch.arange(GRID).double() + 0.5
    X = (cells * (width / GRID) / (width / 2.0) - 1.0).reshape([1, GRID])
    Y = (cells * (height / GRID) / (height / 2.0) - 1.0).reshape([GRID, 1])
    planes: List[Tensor] = []
    for i in range(5):
        for j in range(5 - i):
            planes.append(torch.pow(X, float(i)) * torch.pow(Y, float(j)))
    return torch.stack(planes, 0).float().reshape([1, BASIS, GRID, GRID])

def forward(self, image: Tensor) -> Tuple[Tensor, Tensor]:
    gray = self.gray_of(image)
    width = float(gray.size(1))
    height = float(gray.size(0))
    frontal = self.detect(gray, 0, self.frontal_rects, self.frontal_stumps, self.frontal_ranges, self.frontal_thresholds, FRONTAL_W, FRONTAL_H)
    profile = self.detect(gray, 1, self.profile_rects, self.profile_stumps, self.profile_ranges, self.profile_thresholds, PROFILE_W, PROFILE_H)
    # Faces turned the other way: the profile cascade on the mirrored photo.
    mirrored = self.detect(torch.flip(gray, [1]), 1, self.profile_rects, self.profile_stumps, self.profile_ranges, self.profile_thresholds, PROFILE_W, PROFILE_H)
    mirrored = torch.stack([width - mirrored[:, 0] - mirrored[:, 2], mirrored[:, 1], mirrored[:, 2], mirrored[:, 3], mirrored[:, 4]], 1)
    faces = self.merge(torch.cat([frontal, profile, mirrored], 0))
    return self.people(faces, width, height), self.prototypes(width, height)
)JIT";
    const auto replace = [&](const std::string& name, const std::string& value) {
        for (std::size_t at = source.find(name); at != std::string::npos;
             at = source.find(name, at + value.size()))
            source.replace(at, name.size(), value);
    };
    replace("DENSE_STAGES", std::to_string(kDenseStages));
    replace("MIN_NEIGHBOURS", "4.0");
    replace("MAX_HITS", "4096");
    replace("MIN_FACE", "36.0");
    replace("SCALE_STEP", "1.1");
    replace("BASIS", std::to_string(kPersonMaskBasisSize));
    replace("GRID", std::to_string(kPrototypeGridSize));
    replace("FRONTAL_W", std::to_string(frontal.windowWidth));
    replace("FRONTAL_H", std::to_string(frontal.windowHeight));
    replace("PROFILE_W", std::to_string(profile.windowWidth));
    replace("PROFILE_H", std::to_string(profile.windowHeight));
    return denseStagesSource(frontal, "frontal") + denseStagesSource(profile, "profile") + source;
}

std::vector<ModelConstant> yolactConstants(const HaarCascade& frontal, const HaarCascade& profile) {
    std::vector<ModelConstant> constants = constantsOf(frontal, "frontal");
    for (ModelConstant& constant : constantsOf(profile, "profile"))
        constants.push_back(std::move(constant));
    // The shape as a 5 × 5 matrix over (u power, v power), zero past degree 4.
    ModelConstant shape{"shape", {5, 5}, std::vector<double>(25, 0.0)};
    ModelConstant monomials{"monomials", {kPersonMaskBasisSize}, {}, true};
    const std::vector<double> coefficients = personShapeCoefficients();
    std::size_t next = 0;
    for (int i = 0; i <= 4; ++i)
        for (int j = 0; i + j <= 4; ++j) {
            shape.values[std::size_t(i * 5 + j)] = coefficients[next++];
            monomials.values.push_back(double(i * 5 + j));
        }
    ModelConstant binomials{"binomials", {5, 5}, std::vector<double>(25, 0.0)};
    for (int n = 0; n <= 4; ++n)
        for (int k = 0; k <= n; ++k)
            binomials.values[std::size_t(n * 5 + k)] =
                std::round(std::tgamma(n + 1) / (std::tgamma(k + 1) * std::tgamma(n - k + 1)));
    constants.push_back(shape);
    constants.push_back(monomials);
    constants.push_back(binomials);
    return constants;
}

std::string yolactDescription() {
    const std::string basis = std::to_string(kPersonMaskBasisSize);
    const std::string grid = std::to_string(kPrototypeGridSize);
    return R"({
  "_comment": "The default person model: OpenCV's frontal and profile face cascades compiled into tensor operations, each face widened into a person. Classical, not learned; an exported instance-segmentation model with the same features can take its place.",
  "inputs": [{"name": "image", "type": "image", "width": 640, "height": 640, "colorLayout": "RGB"}],
  "outputs": [
    {"name": "var_1551", "type": "multiArray", "shape": [1, -1, )" +
           std::to_string(6 + kPersonMaskBasisSize) + R"(]},
    {"name": "var_1631", "type": "multiArray", "shape": [1, )" +
           basis + ", " + grid + ", " + grid + R"(]}
  ]
}
)";
}

void writeDefaultYolactModel(const HaarCascade& frontal, const HaarCascade& profile,
                             const std::filesystem::path& folder) {
    writeCompiledModel(folder, "ClassicalPersonFinder", yolactSource(frontal, profile),
                       yolactDescription(), yolactConstants(frontal, profile));
}

} // namespace vx::tools
