#include "tools/picture_gen.h"

#include <csetjmp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// ---------------------------------------------------------------------------
// Deterministic random numbers. splitmix64 draws the picture's parameters;
// xorshift32 (one step per pixel) makes the noise.

uint64_t SplitMix(uint64_t* state) {
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A uniform double in [lo, hi).
double Uniform(uint64_t* state, double lo, double hi) {
  return lo + (hi - lo) * static_cast<double>(SplitMix(state) >> 11) * (1.0 / 9007199254740992.0);
}

const double kTwoPi = 6.283185307179586;

// Everything before the final pass works in 1/16 of a level, so that the
// smooth parts have no banding of their own.
const int kFrac = 16;
const int kBlobs = 7;
const int kRects = 6;
const int kMinLevel = 40;
const int kMaxLevel = 240;
const int kMaxRedExcess = 60;  // red never exceeds max(green, blue) by more

// Texture is value noise summed over octaves: random values on a lattice of
// the given cell size, blended with a smoothstep. Small cells give grain,
// larger ones the lumps of foliage, gravel or cloth.
const int kOctaves = 5;
const int kCell[kOctaves] = {2, 5, 11, 23, 53};
const int kMaxCell = 53;
const double kOctaveAmp[kOctaves] = {18, 20, 24, 24, 22};  // levels

struct Blob {  // a disc, soft (offset falling off towards the rim) or hard
  double cx, cy, r;
  bool hard;
  int offset[3];
};

struct Rect {  // a hard-edged flat offset
  int x0, x1, y0, y1;
  int offset[3];
};

// The state of the row generator: parameters plus pointers into storage
// owned by the caller (PictureStorage), so that it can live in the function
// that calls setjmp.
struct RowSource {
  int width, height;
  PictureColour colour;
  int markSide;  // 0 when there is no mark
  uint32_t hashSeed;
  uint32_t noise;  // xorshift32 state
  int base[3];     // per channel, 1/16 levels
  int slopeY[3];   // per channel, 1/16 levels over the full height
  int tint[3];     // per-channel weight of the texture, 256 = 1
  int octaveAmp[kOctaves];  // 1/16 levels
  int smooth[kOctaves][kMaxCell];  // smoothstep(f / cell) * 256
  double envPhaseY, envFreqY;
  Blob blobs[kBlobs];
  Rect rects[kRects];
  int* gradX;          // width*3: horizontal gradient, 1/16 levels
  int* envX;           // width: texture strength along x, 0..256
  int* lattice;        // width/2 + 2 per octave: lattice values blended along y
  int* tex;            // width: texture of the current row, 1/16 levels
  int* acc;            // width*3: the row being built, 1/16 levels
  unsigned char* row;  // width*components: the row handed to the encoder
};

struct PictureStorage {
  std::vector<int> ints;
  std::vector<unsigned char> row;
};

int ComponentsOf(PictureColour colour) {
  switch (colour) {
    case PictureColour::Gray: return 1;
    case PictureColour::Rgb: return 3;
    case PictureColour::Cmyk:
    case PictureColour::Ycck: return 4;
  }
  return 3;
}

bool SpecIsValid(const PictureSpec& recipe) {
  bool colourKnown = recipe.colour == PictureColour::Rgb || recipe.colour == PictureColour::Gray ||
                     recipe.colour == PictureColour::Cmyk || recipe.colour == PictureColour::Ycck;
  return colourKnown && recipe.width >= 1 && recipe.width <= 65500 && recipe.height >= 1 &&
         recipe.height <= 65500 && recipe.quality >= 1 && recipe.quality <= 100 && recipe.lumaH >= 1 &&
         recipe.lumaH <= 4 && recipe.lumaV >= 1 && recipe.lumaV <= 4 && recipe.restartInterval >= 0 &&
         recipe.restartInterval <= 65535 && recipe.exifOrientation >= 0 &&
         recipe.exifOrientation <= 65535 && recipe.exifTaken.size() <= 64 &&
         recipe.exifMake.size() <= 64 && recipe.exifModel.size() <= 64 &&
         recipe.exifLens.size() <= 64 && recipe.exifIso >= 0 && recipe.exifIso <= 65535 &&
         (!recipe.exifGps || (std::fabs(recipe.exifLatitude) <= 90 &&
                              std::fabs(recipe.exifLongitude) <= 180));
}

bool HasExif(const PictureSpec& r) {
  return r.exifOrientation != 0 || !r.exifTaken.empty() || !r.exifMake.empty() ||
         !r.exifModel.empty() || !r.exifLens.empty() || r.exifFocalLength.numerator != 0 ||
         r.exifFocalLength.denominator != 0 || r.exifFNumber.numerator != 0 ||
         r.exifFNumber.denominator != 0 || r.exifExposure.numerator != 0 ||
         r.exifExposure.denominator != 0 || r.exifIso != 0 || r.exifIsoSpeed != 0 || r.exifGps;
}

// A lattice value in [-1024, 1024) for cell (ix, iy) of octave o.
int LatticeValue(uint32_t seed, int o, int ix, int iy) {
  uint32_t h = seed ^ (static_cast<uint32_t>(ix) * 0x27D4EB2Du) ^ (static_cast<uint32_t>(iy) * 0x165667B1u) ^
               (static_cast<uint32_t>(o) * 0x9E3779B1u);
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return static_cast<int>(h & 2047) - 1024;
}

size_t LatticeLength(int width, int o) { return static_cast<size_t>(width / kCell[o] + 2); }

// Draws the picture's parameters from the seed and fills the per-column
// tables. REQUIRES: SpecIsValid(recipe).
void InitRowSource(const PictureSpec& recipe, PictureStorage* storage, RowSource* src) {
  const int w = recipe.width, h = recipe.height;
  src->width = w;
  src->height = h;
  src->colour = recipe.colour;
  src->markSide = recipe.mark ? (w < h ? w : h) / 4 : 0;
  if (recipe.mark && src->markSide < 1) src->markSide = 1;

  uint64_t state = 0x5DEECE66Dull ^ (static_cast<uint64_t>(recipe.seed) << 17) ^ recipe.seed;
  SplitMix(&state);
  src->noise = static_cast<uint32_t>(SplitMix(&state)) | 1u;  // xorshift must not start at 0
  src->hashSeed = static_cast<uint32_t>(SplitMix(&state));

  const double minDim = w < h ? w : h;
  // Gradients shared by the channels (light) plus per channel (colour).
  const double lightX = Uniform(&state, -45, 45), lightY = Uniform(&state, -60, 60);
  double slopeX[3];
  for (int c = 0; c < 3; ++c) {
    src->base[c] = static_cast<int>(Uniform(&state, 80, 175) * kFrac);
    slopeX[c] = (lightX + Uniform(&state, -40, 40)) * kFrac;
    src->slopeY[c] = static_cast<int>((lightY + Uniform(&state, -40, 40)) * kFrac);
    src->tint[c] = static_cast<int>(Uniform(&state, 0.7, 1.3) * 256);
  }
  for (int o = 0; o < kOctaves; ++o) {
    src->octaveAmp[o] = static_cast<int>(kOctaveAmp[o] * Uniform(&state, 0.7, 1.3) * kFrac);
    for (int f = 0; f < kCell[o]; ++f) {
      double t = static_cast<double>(f) / kCell[o];
      src->smooth[o][f] = static_cast<int>(std::lround(t * t * (3 - 2 * t) * 256));
    }
  }
  for (Blob& b : src->blobs) {
    b.cx = Uniform(&state, 0, w);
    b.cy = Uniform(&state, 0, h);
    b.r = minDim * Uniform(&state, 0.06, 0.35) + 1.0;
    b.hard = Uniform(&state, 0, 1) < 0.3;
    for (int& o : b.offset) o = static_cast<int>(Uniform(&state, -70, 70) * kFrac);
  }
  for (Rect& r : src->rects) {
    r.x0 = static_cast<int>(Uniform(&state, 0, w));
    r.x1 = r.x0 + static_cast<int>(w * Uniform(&state, 0.05, 0.3)) + 1;
    r.y0 = static_cast<int>(Uniform(&state, 0, h));
    r.y1 = r.y0 + static_cast<int>(h * Uniform(&state, 0.05, 0.4)) + 1;
    if (r.x1 > w) r.x1 = w;
    if (r.y1 > h) r.y1 = h;
    for (int& o : r.offset) o = static_cast<int>(Uniform(&state, -45, 45) * kFrac);
  }
  const double envFreqX = Uniform(&state, 0.6, 2.0), envPhaseX = Uniform(&state, 0, kTwoPi);
  src->envFreqY = Uniform(&state, 0.6, 2.0);
  src->envPhaseY = Uniform(&state, 0, kTwoPi);

  const size_t uw = static_cast<size_t>(w);
  size_t latticeTotal = 0;
  for (int o = 0; o < kOctaves; ++o) latticeTotal += LatticeLength(w, o);
  storage->ints.assign(uw * 3 + uw + latticeTotal + uw + uw * 3, 0);
  storage->row.assign(uw * ComponentsOf(recipe.colour), 0);
  int* p = storage->ints.data();
  src->gradX = p;
  src->envX = src->gradX + uw * 3;
  src->lattice = src->envX + uw;
  src->tex = src->lattice + latticeTotal;
  src->acc = src->tex + uw;
  src->row = storage->row.data();

  const double spanX = w > 1 ? w - 1 : 1;
  for (int x = 0; x < w; ++x) {
    for (int c = 0; c < 3; ++c)
      src->gradX[3 * x + c] = static_cast<int>(slopeX[c] * (x / spanX - 0.5));
    // Texture strength between about 0.3 and 1: plain areas beside busy ones.
    double env = 0.65 + 0.35 * std::sin(kTwoPi * envFreqX * x / w + envPhaseX);
    src->envX[x] = static_cast<int>(env * 256);
  }
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Fills src->tex with the value noise of row y.
void MakeTexture(RowSource* src, int y) {
  const int w = src->width;
  int* tex = src->tex;
  std::memset(tex, 0, sizeof(int) * static_cast<size_t>(w));
  int* lattice = src->lattice;
  for (int o = 0; o < kOctaves; ++o) {
    const int cell = kCell[o];
    const int n = static_cast<int>(LatticeLength(w, o));
    const int iy = y / cell;
    const int wy = src->smooth[o][y % cell];
    const int amp = src->octaveAmp[o];
    // Blend the two lattice rows around y, scaled to 1/16 levels.
    for (int i = 0; i < n; ++i) {
      int a = LatticeValue(src->hashSeed, o, i, iy);
      int b = LatticeValue(src->hashSeed, o, i, iy + 1);
      lattice[i] = ((a + (((b - a) * wy) >> 8)) * amp) >> 10;
    }
    const int* smooth = src->smooth[o];
    for (int x0 = 0, i = 0; x0 < w; x0 += cell, ++i) {
      const int a = lattice[i], d = lattice[i + 1] - a;
      const int end = x0 + cell < w ? x0 + cell : w;
      for (int x = x0; x < end; ++x) tex[x] += a + ((d * smooth[x - x0]) >> 8);
    }
    lattice += n;
  }
}

// Builds row y into src->row in the layout the encoder was set up for.
void MakeRow(RowSource* src, int y) {
  const int w = src->width;
  int* acc = src->acc;

  // Smooth part and texture.
  MakeTexture(src, y);
  int gradY[3];
  for (int c = 0; c < 3; ++c)
    gradY[c] = src->base[c] + static_cast<int>(src->slopeY[c] * (static_cast<double>(y) / src->height - 0.5));
  const int envY = static_cast<int>(
      (0.65 + 0.35 * std::sin(kTwoPi * src->envFreqY * y / src->height + src->envPhaseY)) * 256);
  const int t0 = src->tint[0], t1 = src->tint[1], t2 = src->tint[2];
  for (int x = 0; x < w; ++x) {
    const int tex = (src->tex[x] * ((src->envX[x] * envY) >> 8)) >> 8;
    const int* g = src->gradX + 3 * x;
    acc[3 * x] = gradY[0] + g[0] + ((tex * t0) >> 8);
    acc[3 * x + 1] = gradY[1] + g[1] + ((tex * t1) >> 8);
    acc[3 * x + 2] = gradY[2] + g[2] + ((tex * t2) >> 8);
  }

  // Shapes, over the span of the row they cover.
  for (const Blob& b : src->blobs) {
    double dy = y + 0.5 - b.cy;
    double r2 = b.r * b.r;
    if (dy * dy >= r2) continue;
    double half = std::sqrt(r2 - dy * dy);
    int x0 = Clamp(static_cast<int>(std::ceil(b.cx - half - 0.5)), 0, w);
    int x1 = Clamp(static_cast<int>(std::floor(b.cx + half - 0.5)) + 1, 0, w);
    if (b.hard) {
      for (int x = x0; x < x1; ++x) {
        acc[3 * x] += b.offset[0];
        acc[3 * x + 1] += b.offset[1];
        acc[3 * x + 2] += b.offset[2];
      }
      continue;
    }
    // Weight (r2 - d2) / r2 in 1/65536: 1 at the centre, 0 on the rim.
    double scale = 65536.0 / r2;
    for (int x = x0; x < x1; ++x) {
      double dx = x + 0.5 - b.cx;
      int64_t weight = static_cast<int64_t>((r2 - dx * dx - dy * dy) * scale);
      if (weight <= 0) continue;
      acc[3 * x] += static_cast<int>((b.offset[0] * weight) >> 16);
      acc[3 * x + 1] += static_cast<int>((b.offset[1] * weight) >> 16);
      acc[3 * x + 2] += static_cast<int>((b.offset[2] * weight) >> 16);
    }
  }
  for (const Rect& r : src->rects) {
    if (y < r.y0 || y >= r.y1) continue;
    for (int x = r.x0; x < r.x1; ++x) {
      acc[3 * x] += r.offset[0];
      acc[3 * x + 1] += r.offset[1];
      acc[3 * x + 2] += r.offset[2];
    }
  }

  // Noise, limits, the mark, and the encoder's layout.
  const bool markRow = y < src->markSide;
  uint32_t n = src->noise;
  unsigned char* out = src->row;
  for (int x = 0; x < w; ++x) {
    n ^= n << 13;
    n ^= n >> 17;
    n ^= n << 5;
    // Sensor-like noise: a shared part of -5..5 plus -2..2 per channel.
    int common = static_cast<int>((n >> 24) % 11) - 5;
    int r = ((acc[3 * x] + kFrac / 2) >> 4) + common + static_cast<int>(n % 5) - 2;
    int g = ((acc[3 * x + 1] + kFrac / 2) >> 4) + common + static_cast<int>((n >> 8) % 5) - 2;
    int b = ((acc[3 * x + 2] + kFrac / 2) >> 4) + common + static_cast<int>((n >> 16) % 5) - 2;
    r = Clamp(r, kMinLevel, kMaxLevel);
    g = Clamp(g, kMinLevel, kMaxLevel);
    b = Clamp(b, kMinLevel, kMaxLevel);
    int gb = g > b ? g : b;
    if (r > gb + kMaxRedExcess) r = gb + kMaxRedExcess;
    if (markRow && x < src->markSide) {
      r = 255;
      g = 0;
      b = 0;
    }
    switch (src->colour) {
      case PictureColour::Rgb:
        out[3 * x] = static_cast<unsigned char>(r);
        out[3 * x + 1] = static_cast<unsigned char>(g);
        out[3 * x + 2] = static_cast<unsigned char>(b);
        break;
      case PictureColour::Gray:
        // The mark in gray is black (r == 255 only there).
        out[x] = r == 255 ? 0 : static_cast<unsigned char>((77 * r + 150 * g + 29 * b + 128) >> 8);
        break;
      case PictureColour::Cmyk:
      case PictureColour::Ycck: {
        // Inverted CMYK as Adobe's programs store it: K' = max(R,G,B) and
        // C' = 255 * R / K', so that R = C' * K' / 255 restores the colour.
        int maxv = r > g ? r : g;
        if (b > maxv) maxv = b;  // at least kMinLevel, or 255 in the mark: never 0
        out[4 * x] = static_cast<unsigned char>((r * 255 + maxv / 2) / maxv);
        out[4 * x + 1] = static_cast<unsigned char>((g * 255 + maxv / 2) / maxv);
        out[4 * x + 2] = static_cast<unsigned char>((b * 255 + maxv / 2) / maxv);
        out[4 * x + 3] = static_cast<unsigned char>(maxv);
        break;
      }
    }
  }
  src->noise = n;
}

// One entry of an IFD being built: its value's bytes, already in the
// block's byte order.  A value of up to 4 bytes sits in the entry, a longer
// one in the data that follows the IFD.
struct ExifEntry {
  unsigned tag, type;
  uint32_t count;
  std::vector<unsigned char> value;
};

// Writes numbers in the block's byte order.
struct ExifWriter {
  bool bigEndian;
  std::vector<unsigned char>* out;
  void Put16(unsigned v) const {
    if (bigEndian) {
      out->push_back(static_cast<unsigned char>(v >> 8));
      out->push_back(static_cast<unsigned char>(v));
    } else {
      out->push_back(static_cast<unsigned char>(v));
      out->push_back(static_cast<unsigned char>(v >> 8));
    }
  }
  void Put32(uint32_t v) const {
    if (bigEndian) {
      Put16(v >> 16);
      Put16(v & 0xFFFF);
    } else {
      Put16(v & 0xFFFF);
      Put16(v >> 16);
    }
  }
};

std::vector<unsigned char> Bytes16(bool bigEndian, unsigned v) {
  std::vector<unsigned char> bytes;
  ExifWriter{bigEndian, &bytes}.Put16(v);
  return bytes;
}

std::vector<unsigned char> Bytes32(bool bigEndian, uint32_t v) {
  std::vector<unsigned char> bytes;
  ExifWriter{bigEndian, &bytes}.Put32(v);
  return bytes;
}

ExifEntry AsciiEntry(unsigned tag, const std::string& text) {
  std::vector<unsigned char> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return {tag, 2, static_cast<uint32_t>(bytes.size()), bytes};
}

ExifEntry RationalEntry(bool bigEndian, unsigned tag, const std::vector<ExifRational>& values) {
  std::vector<unsigned char> bytes;
  for (const ExifRational& r : values) {
    ExifWriter{bigEndian, &bytes}.Put32(r.numerator);
    ExifWriter{bigEndian, &bytes}.Put32(r.denominator);
  }
  return {tag, 5, static_cast<uint32_t>(values.size()), bytes};
}

bool IsSet(const ExifRational& r) { return r.numerator != 0 || r.denominator != 0; }

// The bytes an IFD of these entries takes with its data.
uint32_t IfdSize(const std::vector<ExifEntry>& entries) {
  uint32_t size = 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
  for (const ExifEntry& e : entries)
    if (e.value.size() > 4) size += static_cast<uint32_t>(e.value.size());
  return size;
}

// Writes an IFD at `offset` (from the TIFF header): its entries, no next
// IFD, then the values that do not fit in their entries.
void PutIfd(const ExifWriter& w, uint32_t offset, const std::vector<ExifEntry>& entries) {
  w.Put16(static_cast<unsigned>(entries.size()));
  uint32_t data = offset + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
  for (const ExifEntry& e : entries) {
    w.Put16(e.tag);
    w.Put16(e.type);
    w.Put32(e.count);
    if (e.value.size() > 4) {
      w.Put32(data);
      data += static_cast<uint32_t>(e.value.size());
    } else {
      std::vector<unsigned char> field = e.value;
      field.resize(4, 0);  // left-justified in the 4-byte field
      w.out->insert(w.out->end(), field.begin(), field.end());
    }
  }
  w.Put32(0);  // no next IFD
  for (const ExifEntry& e : entries)
    if (e.value.size() > 4) w.out->insert(w.out->end(), e.value.begin(), e.value.end());
}

// A position in degrees as three rationals: degrees, minutes, seconds in
// thousandths.
std::vector<ExifRational> DegreesMinutesSeconds(double position) {
  const double a = std::fabs(position);
  const uint32_t degrees = static_cast<uint32_t>(a);
  const uint32_t minutes = static_cast<uint32_t>((a - degrees) * 60);
  const double seconds = ((a - degrees) * 60 - minutes) * 60;
  return {{degrees, 1}, {minutes, 1}, {static_cast<uint32_t>(std::lround(seconds * 1000)), 1000}};
}

}  // namespace

std::vector<unsigned char> BuildExifBlock(const PictureSpec& recipe) {
  if (!HasExif(recipe)) return {};
  const bool be = recipe.exifBigEndian;
  std::vector<ExifEntry> ifd0, sub, gps;
  if (!recipe.exifMake.empty()) ifd0.push_back(AsciiEntry(0x010F, recipe.exifMake));
  if (!recipe.exifModel.empty()) ifd0.push_back(AsciiEntry(0x0110, recipe.exifModel));
  if (recipe.exifOrientation != 0)
    ifd0.push_back({0x0112, 3, 1, Bytes16(be, static_cast<unsigned>(recipe.exifOrientation))});
  if (IsSet(recipe.exifExposure)) sub.push_back(RationalEntry(be, 0x829A, {recipe.exifExposure}));
  if (IsSet(recipe.exifFNumber)) sub.push_back(RationalEntry(be, 0x829D, {recipe.exifFNumber}));
  if (recipe.exifIso != 0) sub.push_back({0x8827, 3, 1, Bytes16(be, static_cast<unsigned>(recipe.exifIso))});
  if (recipe.exifIsoSpeed != 0) sub.push_back({0x8833, 4, 1, Bytes32(be, recipe.exifIsoSpeed)});
  if (!recipe.exifTaken.empty()) sub.push_back(AsciiEntry(0x9003, recipe.exifTaken));
  if (IsSet(recipe.exifFocalLength)) sub.push_back(RationalEntry(be, 0x920A, {recipe.exifFocalLength}));
  if (!recipe.exifLens.empty()) sub.push_back(AsciiEntry(0xA434, recipe.exifLens));
  if (recipe.exifGps) {
    gps.push_back({0x0000, 1, 4, {2, 3, 0, 0}});  // GPSVersionID 2.3
    gps.push_back(AsciiEntry(0x0001, recipe.exifLatitude < 0 ? "S" : "N"));
    gps.push_back(RationalEntry(be, 0x0002, DegreesMinutesSeconds(recipe.exifLatitude)));
    gps.push_back(AsciiEntry(0x0003, recipe.exifLongitude < 0 ? "W" : "E"));
    gps.push_back(RationalEntry(be, 0x0004, DegreesMinutesSeconds(recipe.exifLongitude)));
  }
  // IFD0 right after the header, then the Exif sub-IFD, then the GPS IFD;
  // the links are in IFD0, whose size is known before their values.
  const size_t links = (sub.empty() ? 0 : 1) + (gps.empty() ? 0 : 1);
  const uint32_t ifd0Size = IfdSize(ifd0) + 12 * static_cast<uint32_t>(links);
  const uint32_t subOffset = 8 + ifd0Size;
  const uint32_t gpsOffset = subOffset + (sub.empty() ? 0 : IfdSize(sub));
  if (!sub.empty()) ifd0.push_back({0x8769, 4, 1, Bytes32(be, subOffset)});
  if (!gps.empty()) ifd0.push_back({0x8825, 4, 1, Bytes32(be, gpsOffset)});

  std::vector<unsigned char> out = {'E', 'x', 'i', 'f', 0, 0};
  const ExifWriter w{be, &out};
  out.push_back(be ? 'M' : 'I');
  out.push_back(be ? 'M' : 'I');
  w.Put16(42);
  w.Put32(8);
  PutIfd(w, 8, ifd0);
  if (!sub.empty()) PutIfd(w, subOffset, sub);
  if (!gps.empty()) PutIfd(w, gpsOffset, gps);
  return out;
}

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void OnLibraryError(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// The library's warnings would go to stderr; this code stays silent.
void OnLibraryMessage(j_common_ptr) {}

// Encodes the picture into `file`, or, when `file` is null, into a buffer
// from jpeg_mem_dest returned through *mem / *memSize (to be freed by the
// caller with free()). Returns 0, 1 when writing the file failed, 2 when the
// library rejected the settings. On failure *mem is null.
// Holds no object with a destructor: the library's errors longjmp here.
int Encode(const PictureSpec& recipe, RowSource* src, FILE* file, unsigned char** mem,
           unsigned long* memSize) {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  // Set once the destination may have grown its buffer; before that the
  // buffer jpeg_mem_dest allocated is still the one in *mem.
  volatile bool writing = false;

  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnLibraryError;
  err.pub.output_message = OnLibraryMessage;
  if (setjmp(err.jump)) {
    int code = err.pub.msg_code == JERR_FILE_WRITE ? 1 : 2;
    jpeg_destroy_compress(&cinfo);
    if (mem) {
      // Once rows are being written, jpeg_mem_dest may have replaced and
      // freed the buffer *mem points to, and the replacement is private to
      // it; only memory exhaustion can fail there, and leaking then is
      // safer than freeing a stale pointer.
      if (!writing) free(*mem);
      *mem = nullptr;
      *memSize = 0;
    }
    return code;
  }

  // Step 1: the compression object and its destination.
  jpeg_create_compress(&cinfo);
  if (file) {
    jpeg_stdio_dest(&cinfo, file);
  } else {
    *mem = nullptr;
    *memSize = 0;
    jpeg_mem_dest(&cinfo, mem, memSize);
  }

  // Step 2: the input layout, then the settings that depend on it.
  cinfo.image_width = static_cast<JDIMENSION>(recipe.width);
  cinfo.image_height = static_cast<JDIMENSION>(recipe.height);
  cinfo.input_components = ComponentsOf(recipe.colour);
  switch (recipe.colour) {
    case PictureColour::Rgb: cinfo.in_color_space = JCS_RGB; break;
    case PictureColour::Gray: cinfo.in_color_space = JCS_GRAYSCALE; break;
    case PictureColour::Cmyk:
    case PictureColour::Ycck: cinfo.in_color_space = JCS_CMYK; break;
  }
  jpeg_set_defaults(&cinfo);  // CMYK input: CMYK output with the Adobe marker
  if (recipe.colour == PictureColour::Ycck) jpeg_set_colorspace(&cinfo, JCS_YCCK);
  jpeg_set_quality(&cinfo, recipe.quality, TRUE);
  cinfo.comp_info[0].h_samp_factor = recipe.lumaH;
  cinfo.comp_info[0].v_samp_factor = recipe.lumaV;
  for (int c = 1; c < cinfo.num_components; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  cinfo.arith_code = recipe.arithmetic ? TRUE : FALSE;
  cinfo.restart_interval = static_cast<unsigned>(recipe.restartInterval);
  if (recipe.progressive) jpeg_simple_progression(&cinfo);  // after the colour space is final

  // Step 3: start; the markers written here follow JFIF/Adobe.
  jpeg_start_compress(&cinfo, TRUE);
  if (HasExif(recipe)) {
    const std::vector<unsigned char> exif = BuildExifBlock(recipe);
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
  }

  // Step 4: the rows, one at a time.
  writing = true;
  for (int y = 0; y < recipe.height; ++y) {
    MakeRow(src, y);
    JSAMPROW rows[1] = {src->row};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }

  // Step 5: finish and release.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

}  // namespace

int WritePicture(const std::string& path, const PictureSpec& recipe) {
  if (!SpecIsValid(recipe)) return 2;
  PictureStorage storage;
  RowSource src;
  InitRowSource(recipe, &storage, &src);

  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 1;
  // Only a regular file is removed after a failure: the path may name a
  // device or a pipe that must stay.
  struct stat st;
  bool regular = fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
  int code = Encode(recipe, &src, file, nullptr, nullptr);
  if (std::fclose(file) != 0 && code == 0) code = 1;
  if (code != 0 && regular) std::remove(path.c_str());
  return code;
}

int WritePictureToMemory(std::vector<unsigned char>* out, const PictureSpec& recipe) {
  out->clear();
  if (!SpecIsValid(recipe)) return 2;
  PictureStorage storage;
  RowSource src;
  InitRowSource(recipe, &storage, &src);

  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  int code = Encode(recipe, &src, nullptr, &buffer, &size);
  if (code != 0) return code;
  out->assign(buffer, buffer + size);
  free(buffer);
  return 0;
}
