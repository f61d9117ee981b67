#include "imaging/resample.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The weights are fixed-point numbers of kWeightBits fraction bits; those of
// one output pixel sum to exactly kWeightOne.
constexpr int kWeightBits = 14;
constexpr int kWeightOne = 1 << kWeightBits;

// The vertical pass leaves its sums with kMiddleBits fraction bits in 16-bit
// numbers: the filter's negative lobes let a sum go a little below 0 and
// above 255 (Lanczos-3 weights add up to less than 1.3 in magnitude, so
// within -80..335), which 16 bits hold at 6 fraction bits with room to spare
// (up to 511).  The horizontal pass then sums those at kWeightBits more.
constexpr int kMiddleBits = 6;
constexpr int kFinalBits = kWeightBits + kMiddleBits;

// Memory from malloc, freed when its holder goes.  Resampling works on
// pictures of many megabytes: a failed allocation is a result (false), not
// an exception.
struct FreeMemory {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Buffer = std::unique_ptr<T[], FreeMemory>;

template <typename T>
Buffer<T> Allocate(size_t count) {
  return Buffer<T>(static_cast<T*>(std::malloc((count > 0 ? count : 1) * sizeof(T))));
}

// The Lanczos-3 kernel: sinc(x) sinc(x / 3) for |x| < 3, 0 beyond.
double Lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-12) return 1.0;
  if (x >= 3.0) return 0.0;
  const double px = M_PI * x;
  return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The weights of one axis: output pixel o takes count[o] source pixels from
// first[o] on, with weights[o * taps ...].
struct Axis {
  int taps = 0;  // room for weights per output pixel
  Buffer<int> first;
  Buffer<int> count;
  Buffer<int16_t> weights;
};

// Works out the weights of an axis of `source` pixels, of which the
// picture covers `extent`, resampled to `target` pixels.  Source pixel i
// spans [i, i + 1) and output pixel o the part of the extent from
// o * scale to (o + 1) * scale; the kernel is centred on the output pixel's
// centre and stretched by the scale when shrinking.  Taps past either end
// are clamped to the edge pixel, and weights of zero at the ends are left
// out.  False when memory cannot be had.
bool PlanAxis(int source, double extent, int target, Axis* axis) {
  const double scale = extent / target;
  const double stretch = scale > 1.0 ? scale : 1.0;
  const double support = 3.0 * stretch;
  // The pixels whose centres lie within the support of a centre (from
  // floor(centre - support - 0.5) to ceil(centre + support - 0.5), at most
  // 2 x support + 3 of them), clamped into the source: never more than the
  // source has either.
  const double most = std::ceil(2.0 * support) + 3.0;
  axis->taps = most < source ? static_cast<int>(most) : source;
  axis->first = Allocate<int>(static_cast<size_t>(target));
  axis->count = Allocate<int>(static_cast<size_t>(target));
  axis->weights = Allocate<int16_t>(static_cast<size_t>(target) * axis->taps);
  Buffer<double> sums = Allocate<double>(static_cast<size_t>(axis->taps));
  if (!axis->first || !axis->count || !axis->weights || !sums) return false;

  for (int o = 0; o < target; ++o) {
    const double centre = (o + 0.5) * scale;
    // Source pixels i with |i + 0.5 - centre| < support.
    const long lo = static_cast<long>(std::floor(centre - support - 0.5));
    const long hi = static_cast<long>(std::ceil(centre + support - 0.5));
    const long firstClamped = lo < 0 ? 0 : (lo > source - 1 ? source - 1 : lo);
    const long lastClamped = hi < 0 ? 0 : (hi > source - 1 ? source - 1 : hi);
    const int n = static_cast<int>(lastClamped - firstClamped + 1);
    if (n > axis->taps) return false;  // not reached: the bound above holds
    for (int k = 0; k < n; ++k) sums[k] = 0.0;
    double total = 0.0;
    for (long i = lo; i <= hi; ++i) {
      const double w = Lanczos3((i + 0.5 - centre) / stretch);
      if (w == 0.0) continue;
      const long c = i < 0 ? 0 : (i > source - 1 ? source - 1 : i);
      sums[c - firstClamped] += w;
      total += w;
    }
    // Fixed point, summing to exactly kWeightOne: what rounding gained or
    // lost goes to the largest weight.
    int16_t* weights = &axis->weights[static_cast<size_t>(o) * axis->taps];
    int sum = 0, largest = 0;
    for (int k = 0; k < n; ++k) {
      const long q = std::lround(sums[k] / total * kWeightOne);
      weights[k] = static_cast<int16_t>(q);
      sum += weights[k];
      if (weights[k] > weights[largest]) largest = k;
    }
    weights[largest] = static_cast<int16_t>(weights[largest] + kWeightOne - sum);
    // Zero weights at either end take no work.
    int from = 0, to = n;
    while (to - from > 1 && weights[from] == 0) ++from;
    while (to - from > 1 && weights[to - 1] == 0) --to;
    if (from > 0)
      std::memmove(weights, weights + from, static_cast<size_t>(to - from) * sizeof(int16_t));
    axis->first[o] = static_cast<int>(firstClamped) + from;
    axis->count[o] = to - from;
  }
  return true;
}

// One output row of the vertical pass: the weighted sum of count source
// rows from `first` on, over all `samples` samples of a row, with
// kMiddleBits fraction bits.  `sums` is scratch of `samples` entries.
void VerticalRow(const RgbView& source, int first, int count, const int16_t* weights,
                 int samples, int32_t* __restrict sums, int16_t* __restrict middle) {
  const unsigned char* __restrict row = source.pixels + static_cast<size_t>(first) * source.stride;
  const int32_t w0 = weights[0];
  for (int i = 0; i < samples; ++i) sums[i] = w0 * row[i];
  for (int k = 1; k < count; ++k) {
    const unsigned char* __restrict next =
        source.pixels + static_cast<size_t>(first + k) * source.stride;
    const int16_t w = weights[k];
    for (int i = 0; i < samples; ++i)
      sums[i] += static_cast<int32_t>(w) * static_cast<int16_t>(next[i]);
  }
  constexpr int shift = kWeightBits - kMiddleBits;
  for (int i = 0; i < samples; ++i)
    middle[i] = static_cast<int16_t>((sums[i] + (1 << (shift - 1))) >> shift);
}

unsigned char Clamp(int32_t value) {
  return static_cast<unsigned char>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// One output row of the horizontal pass, from a row of the vertical pass.
void HorizontalRow(const int16_t* __restrict middle, const Axis& axis, int width,
                   unsigned char* __restrict out) {
  constexpr int32_t half = 1 << (kFinalBits - 1);
  for (int x = 0; x < width; ++x) {
    const int16_t* __restrict weights = &axis.weights[static_cast<size_t>(x) * axis.taps];
    const int16_t* __restrict in = middle + 3 * static_cast<size_t>(axis.first[x]);
    const int count = axis.count[x];
    int32_t r = half, g = half, b = half;
    for (int k = 0; k < count; ++k) {
      const int32_t w = weights[k];
      r += w * in[3 * k];
      g += w * in[3 * k + 1];
      b += w * in[3 * k + 2];
    }
    out[3 * x] = Clamp(r >> kFinalBits);
    out[3 * x + 1] = Clamp(g >> kFinalBits);
    out[3 * x + 2] = Clamp(b >> kFinalBits);
  }
}

}  // namespace

bool ResampleLanczos3(const RgbView& source, double extentWidth, double extentHeight,
                      unsigned char* target, int targetWidth, int targetHeight) {
  if (!source.pixels || !target || source.width < 1 || source.height < 1 || targetWidth < 1 ||
      targetHeight < 1 || source.stride < static_cast<size_t>(source.width) * 3)
    return false;
  // The extent lies within the last pixel of each side (and is a number).
  if (!(extentWidth > source.width - 1 && extentWidth <= source.width) ||
      !(extentHeight > source.height - 1 && extentHeight <= source.height))
    return false;
  const size_t targetRow = static_cast<size_t>(targetWidth) * 3;
  if (targetWidth == source.width && targetHeight == source.height &&
      extentWidth == source.width && extentHeight == source.height) {
    for (int y = 0; y < targetHeight; ++y)
      std::memcpy(target + y * targetRow, source.pixels + y * source.stride, targetRow);
    return true;
  }

  Axis columns, rows;
  if (!PlanAxis(source.width, extentWidth, targetWidth, &columns) ||
      !PlanAxis(source.height, extentHeight, targetHeight, &rows))
    return false;
  // Rows first: each output row is summed from whole source rows (a pass
  // the compiler runs on several samples at once), then shrunk across.  The
  // other order would run the slower horizontal pass on every source row.
  const int samples = source.width * 3;
  Buffer<int32_t> sums = Allocate<int32_t>(static_cast<size_t>(samples));
  Buffer<int16_t> middle = Allocate<int16_t>(static_cast<size_t>(samples));
  if (!sums || !middle) return false;
  for (int y = 0; y < targetHeight; ++y) {
    VerticalRow(source, rows.first[y], rows.count[y],
                &rows.weights[static_cast<size_t>(y) * rows.taps], samples, sums.get(),
                middle.get());
    HorizontalRow(middle.get(), columns, targetWidth, target + y * targetRow);
  }
  return true;
}
