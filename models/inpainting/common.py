# Helpers of every stage: box filters, the repeatable hash, products as convolutions, the
# luminance gradients.
def boxMean(self, x: Tensor, k: int, p: int, ceil: bool, includePad: bool) -> Tensor:
    # avg_pool2d over k x k at stride 1 as two passes, along the rows and then the columns: the
    # same means for a fraction of the work on the larger windows.
    rows = torch.avg_pool2d(x, [1, k], [1, 1], [0, p], ceil, includePad)
    return torch.avg_pool2d(rows, [k, 1], [1, 1], [p, 0], ceil, includePad)

def boxMax(self, x: Tensor, k: int, p: int) -> Tensor:
    # max_pool2d over k x k at stride 1, the same as two passes along the rows and the columns.
    rows = torch.max_pool2d(x, [1, k], [1, 1], [0, p], [1, 1], False)
    return torch.max_pool2d(rows, [k, 1], [1, 1], [p, 0], [1, 1], False)

def scramble(self, x: Tensor) -> Tensor:
    # A 32-bit integer hash. Integer tensors meet only tensors here: their arithmetic with plain
    # numbers takes a slow path in the runtime.
    multiplier = torch.full([1], 73244475).long()
    low = torch.full([1], 4294967295).long()
    x = ((x >> 16) ^ x) * multiplier & low
    x = ((x >> 16) ^ x) * multiplier & low
    return (x >> 16) ^ x

def uniform(self, base: Tensor, seed: int) -> Tensor:
    # Repeatable numbers in [0, 1), one per element of `base` (hashed indices), for `seed`.
    x = self.scramble(base ^ torch.full([1], seed * 2654435 + 1013904).long())
    return (x >> 8).float() / 16777216.0

def product(self, a: Tensor, b: Tensor) -> Tensor:
    # a [n, k] times b [m, k] transposed: [n, m]. The dilation keeps the runtime on its fast
    # convolution when it runs on one thread.
    k = a.size(1)
    m = b.size(0)
    out = torch.conv2d(b.t().reshape(1, k, m, 1), a.reshape(a.size(0), k, 1, 1), None, [1, 1], [0, 0], [2, 2], 1)
    return out.reshape(a.size(0), m)

def gradients(self, image: Tensor) -> Tensor:
    # [1, 3, H, W] -> [1, 2, H, W]: the absolute central differences of the luminance.
    lum = image[:, 0:1] * 0.299 + image[:, 1:2] * 0.587 + image[:, 2:3] * 0.114
    p = torch.replication_pad2d(lum, [1, 1, 1, 1])
    h = lum.size(2)
    w = lum.size(3)
    gx = (p[:, :, 1:h + 1, 2:w + 2] - p[:, :, 1:h + 1, 0:w]).abs()
    gy = (p[:, :, 2:h + 2, 1:w + 1] - p[:, :, 0:h, 1:w + 1]).abs()
    return torch.cat([gx, gy], 1)

