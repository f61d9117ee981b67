// How sharp the sized images are: for a sweep of source sizes around a box
// (1600 for previews, 256 for --thumb-size thumbnails), each picture's
// image as MakeSizedImages makes it, and what every DCT scale the decoder
// could use would give, against a reference: the picture decoded whole and
// resampled by the same Lanczos-3 to the same size.  Beside them, the
// images of the peers that run_bench.sh made into the folder (lossless PNG,
// from vipsthumbnail and GraphicsMagick), when present.  Figures, never a
// pass/fail test.
//   preview_sharpness --make DIR      writes the sweep's pictures into DIR
//   preview_sharpness DIR             measures them
// Picture names: p<box>_<longer side>.jpg; a peer's image of one is
// <peer>/p<box>_<longer side>.png under DIR.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/picture_formats.h"
#include "imaging/resample.h"
#include "imaging/thumbnail.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "tools/picture_gen.h"

namespace {

struct Sweep {
  int box;
  int quality;             // of the JPEG images: the previews' 85, --thumb-size's 82
  std::vector<int> sides;  // longer sides of the pictures (4:3)
};
// The pictures are 4:3 (their sides multiples of 4), so every program's
// image is exactly box x 3/4 box, however it rounds.
const Sweep kSweeps[] = {
    {1600, 85, {1700, 2000, 2400, 2800, 3300, 3600, 4000, 4200, 4480, 4800, 5600, 6000, 6400, 8000}},
    {256, 82, {400, 600, 800, 1000, 1400, 2000, 2400, 3000, 4000, 6000}},
};

std::string Name(int box, int side) {
  return "p" + std::to_string(box) + "_" + std::to_string(side);
}

struct Errors {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
void ErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1); }
void Quiet(j_common_ptr) {}

struct Decoded {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

struct DecodeJob {
  const std::vector<unsigned char>* bytes;
  unsigned denom;
  Errors errors;
  jpeg_decompress_struct decoder;
};

// Decodes JPEG bytes at 1/denom to RGB into *out; false on an error.
bool DecodeAt(DecodeJob* job, Decoded* out) {
  job->decoder.err = jpeg_std_error(&job->errors.pub);
  job->errors.pub.error_exit = ErrorExit;
  job->errors.pub.output_message = Quiet;
  if (setjmp(job->errors.jump)) {
    jpeg_destroy_decompress(&job->decoder);
    return false;
  }
  jpeg_create_decompress(&job->decoder);
  jpeg_mem_src(&job->decoder, job->bytes->data(), static_cast<unsigned long>(job->bytes->size()));
  jpeg_read_header(&job->decoder, TRUE);
  job->decoder.scale_num = 1;
  job->decoder.scale_denom = job->denom;
  job->decoder.out_color_space = JCS_RGB;
  jpeg_start_decompress(&job->decoder);
  out->width = static_cast<int>(job->decoder.output_width);
  out->height = static_cast<int>(job->decoder.output_height);
  out->rgb.resize(static_cast<size_t>(out->width) * out->height * 3);
  while (job->decoder.output_scanline < job->decoder.output_height) {
    JSAMPROW row = &out->rgb[static_cast<size_t>(job->decoder.output_scanline) * out->width * 3];
    jpeg_read_scanlines(&job->decoder, &row, 1);
  }
  jpeg_finish_decompress(&job->decoder);
  jpeg_destroy_decompress(&job->decoder);
  return true;
}

bool Decode(const std::vector<unsigned char>& bytes, unsigned denom, Decoded* out) {
  DecodeJob job{};
  job.bytes = &bytes;
  job.denom = denom;
  return DecodeAt(&job, out);
}

// The picture decoded at 1/denom and resampled to width x height.
bool Resampled(const std::vector<unsigned char>& bytes, int sourceWidth, int sourceHeight,
               unsigned denom, int width, int height, Decoded* out) {
  Decoded scaled;
  if (!Decode(bytes, denom, &scaled)) return false;
  RgbView view;
  view.pixels = scaled.rgb.data();
  view.width = scaled.width;
  view.height = scaled.height;
  view.stride = static_cast<size_t>(scaled.width) * 3;
  out->width = width;
  out->height = height;
  out->rgb.assign(static_cast<size_t>(width) * height * 3, 0);
  return ResampleLanczos3(view, static_cast<double>(sourceWidth) / denom,
                          static_cast<double>(sourceHeight) / denom, out->rgb.data(), width,
                          height);
}

double Psnr(const Decoded& a, const Decoded& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    const double d = static_cast<double>(a.rgb[i]) - b.rgb[i];
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.rgb.size());
  return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::vector<unsigned char> ReadAll(const std::string& path) {
  std::vector<unsigned char> bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  unsigned char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(file);
  return bytes;
}

// A peer's image of a picture (`kind` "png", lossless, or "jpg", at the
// sweep's quality), when run_bench.sh made one.
bool PeerImage(const std::string& dir, const char* peer, const std::string& name,
               const char* kind, Decoded* out) {
  const std::string path = dir + "/" + peer + "/" + name + "." + kind;
  if (std::strcmp(kind, "jpg") == 0) {
    const std::vector<unsigned char> bytes = ReadAll(path);
    return !bytes.empty() && Decode(bytes, 1, out);
  }
  DecodedPicture picture;
  CapturedLog dropped;
  if (DecodePicture(BaseFolder(), path, 1 << 20, &picture,
                    &dropped) != 0)
    return false;
  out->width = picture.width;
  out->height = picture.height;
  out->rgb = std::move(picture.rgb);
  return true;
}

int MakePictures(const std::string& dir) {
  for (const Sweep& sweep : kSweeps)
    for (int side : sweep.sides) {
      PictureSpec recipe;
      recipe.width = side;
      recipe.height = side * 3 / 4;
      recipe.quality = 92;
      recipe.seed = static_cast<unsigned>(side);
      const std::string path = dir + "/" + Name(sweep.box, side) + ".jpg";
      if (WritePicture(path, recipe) != 0) {
        std::fprintf(stderr, "preview_sharpness: cannot write %s\n", path.c_str());
        return 1;
      }
      std::printf("%s\n", path.c_str());
    }
  return 0;
}

int Measure(const std::string& dir) {
  std::printf("PSNR (dB) against the picture decoded whole and resampled by Lanczos-3 to the "
              "same size; the time of decode and resampling in ms (best of 3)\n");
  for (const Sweep& sweep : kSweeps) {
    std::printf("\nbox %d: source, then for every scale that keeps the image's size: PSNR, ms, "
                "k = decoded / image; mosaix's scale: PSNR before and after its JPEG (quality %d), "
                "ms for the whole image; the peers' images, PNG and JPEG (the same quality)\n",
                sweep.box, sweep.quality);
    for (int side : sweep.sides) {
      const std::string name = Name(sweep.box, side);
      const std::vector<unsigned char> bytes = ReadAll(dir + "/" + name + ".jpg");
      Decoded full;
      if (bytes.empty() || !Decode(bytes, 1, &full)) {
        std::printf("  %s: missing (run with --make first)\n", name.c_str());
        continue;
      }
      int width = 0, height = 0;
      FitInBox(full.width, full.height, sweep.box, &width, &height);
      Decoded reference;
      Resampled(bytes, full.width, full.height, 1, width, height, &reference);
      std::printf("  %5d x %-5d", full.width, full.height);
      for (unsigned denom = 8; denom >= 1; denom /= 2) {
        if (full.width < width * static_cast<int>(denom) ||
            full.height < height * static_cast<int>(denom))
          continue;
        Decoded image;
        double best = 1e9;
        for (int run = 0; run < 3; ++run) {
          const auto start = std::chrono::steady_clock::now();
          Resampled(bytes, full.width, full.height, denom, width, height, &image);
          best = std::min(best, Seconds(start));
        }
        std::printf("  1/%u: %5.2f %5.0f (k %.2f)", denom, Psnr(image, reference), best * 1000,
                    static_cast<double>(full.width) / denom / width);
      }
      // The thumbnail maker's own scale, before its image is encoded.
      const int scale = SizedDecodingScale(full.width, full.height, sweep.box);
      Decoded own;
      Resampled(bytes, full.width, full.height, static_cast<unsigned>(scale), width, height, &own);
      std::printf("   mosaix 1/%d: %5.2f", scale, Psnr(own, reference));
      // What the thumbnail maker makes of it, its JPEG at quality 95.
      std::vector<SizedTarget> targets(1);
      targets[0].box = sweep.box;
      targets[0].quality = sweep.quality;
      std::vector<SizedImage> images;
      CapturedLog dropped;
      double best = 1e9;
      for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        MakeSizedImages(BaseFolder(), dir + "/" + name + ".jpg", targets, &images, true,
                        &dropped);
        best = std::min(best, Seconds(start));
      }
      Decoded made;
      if (!images.empty() && Decode(images[0].jpeg, 1, &made))
        std::printf(", JPEG %5.2f, %4.0f ms", Psnr(made, reference), best * 1000);
      for (const char* peer : {"vipsthumbnail", "gm"}) {
        std::printf("   %s", peer);
        for (const char* kind : {"png", "jpg"}) {
          Decoded theirs;
          if (!PeerImage(dir, peer, name, kind, &theirs))
            std::printf(" -");
          else if (theirs.width == width && theirs.height == height)
            std::printf(" %5.2f", Psnr(theirs, reference));
          else
            std::printf(" %dx%d", theirs.width, theirs.height);
        }
      }
      std::printf("\n");
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--make") == 0) return MakePictures(argv[2]);
  if (argc == 2) return Measure(argv[1]);
  std::fprintf(stderr, "usage: preview_sharpness [--make] DIR\n");
  return 2;
}
