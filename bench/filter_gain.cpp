// What the progressive scan filter saves: decodes progressive pictures at
// scale 1/8 with and without it and prints the share of entropy-coded bytes
// left out and the decode times.  Figures, never a pass/fail test; but the
// exit status is 1 when a filtered decode gives other pixels than the
// unfiltered one.
//   filter_gain [--width N] [--height N] [--pictures N] [FILE.jpg ...]
// Without files, generates the pictures (4:2:0 and 4:4:4 in turn).
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imaging/scan_filter.h"
#include "tools/picture_gen.h"

namespace {

// For each picture, main times one unfiltered and one filtered decode into separate buffers and
// compares the buffers byte for byte. Planning comes first and has its own clock, so its cost
// stays out of the filtered time. Both decodes go through TimeDecode to the same DecodeEighth,
// where only a null or non-null plan picks the data source. A libjpeg error leaves the library by
// a long jump back into DecodeEighth, which turns it into a false result.
struct Errors {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// Must not return, since libjpeg does not expect to go on after a fatal error. The cast from the
// library's error pointer holds only while pub is the first member of Errors.
void ErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1); }
void Quiet(j_common_ptr) {}

struct Job {
  const unsigned char* data;
  size_t size;
  const ScanFilterPlan* plan;  // null: unfiltered, libjpeg's memory source
  ScanFilterSource source;
  Errors errors;
  jpeg_decompress_struct decoder;
  unsigned char* pixels;       // room for the whole scaled picture
  size_t room;
};

bool DecodeEighth(Job* job) {
  job->decoder.err = jpeg_std_error(&job->errors.pub);
  job->errors.pub.error_exit = ErrorExit;
  job->errors.pub.output_message = Quiet;
  // Set before the decoder is created, because creation can already fail and would otherwise jump
  // to an unset buffer.
  if (setjmp(job->errors.jump)) {
    jpeg_destroy_decompress(&job->decoder);
    return false;
  }
  jpeg_create_decompress(&job->decoder);
  if (job->plan)
    AttachScanFilterSource(&job->decoder, &job->source, job->data, job->plan, 0);
  else
    jpeg_mem_src(&job->decoder, job->data, static_cast<unsigned long>(job->size));
  jpeg_read_header(&job->decoder, TRUE);
  // These settings belong between the header and the start: reading the header resets them to
  // defaults, and starting fixes the output size. A 4000 x 3000 picture comes out as 500 x 375.
  job->decoder.scale_num = 1;
  job->decoder.scale_denom = 8;
  job->decoder.out_color_space = JCS_RGB;
  // Block smoothing estimates coefficients that no scan has delivered. With scans left out on
  // purpose it could step in and change the pixels, spoiling the comparison.
  if (job->plan && job->plan->filtered) job->decoder.do_block_smoothing = FALSE;
  jpeg_start_decompress(&job->decoder);
  size_t stride = static_cast<size_t>(job->decoder.output_width) * 3;
  // Tested before the first row is written, as nothing later bounds the writes. At 500 x 375 the
  // stride is 1500 bytes and the need 562500.
  if (stride * job->decoder.output_height > job->room) {
    jpeg_destroy_decompress(&job->decoder);
    return false;
  }
  // libjpeg advances output_scanline with each row read, which both moves the row pointer and ends
  // the loop.
  while (job->decoder.output_scanline < job->decoder.output_height) {
    JSAMPROW row = job->pixels + stride * job->decoder.output_scanline;
    jpeg_read_scanlines(&job->decoder, &row, 1);
  }
  jpeg_finish_decompress(&job->decoder);
  jpeg_destroy_decompress(&job->decoder);
  return true;
}

// Best of three runs, in seconds; the pixels of the last one stay in *pixels.
double TimeDecode(const std::vector<unsigned char>& bytes, const ScanFilterPlan* plan,
                  std::vector<unsigned char>* pixels, bool* ok) {
  double best = 1e9;
  *ok = true;
  for (int run = 0; run < 3; ++run) {
    // A new zeroed job for each run, so no decoder or source state carries over. One failed run
    // leaves *ok false.
    Job job{};
    job.data = bytes.data();
    job.size = bytes.size();
    job.plan = plan;
    job.pixels = pixels->data();
    job.room = pixels->size();
    auto start = std::chrono::steady_clock::now();
    if (!DecodeEighth(&job)) *ok = false;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  return best;
}

// Appends to *out, so the caller passes an empty vector. An empty file gives true and no bytes.
bool ReadWhole(const char* path, std::vector<unsigned char>* out) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  unsigned char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out->insert(out->end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 4000, height = 3000, pictures = 6;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    // An option counts only when a value follows; otherwise it falls through and is taken as a
    // file name.
    if (!std::strcmp(argv[i], "--width") && i + 1 < argc) {
      width = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--height") && i + 1 < argc) {
      height = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--pictures") && i + 1 < argc) {
      pictures = std::atoi(argv[++i]);
    } else {
      files.push_back(argv[i]);
    }
  }
  if (!files.empty()) pictures = static_cast<int>(files.size());

  size_t entropy = 0, dropped = 0;
  double plainTotal = 0, filteredTotal = 0, planTotal = 0;
  int differing = 0;
  std::printf("%-28s %9s %8s %10s %10s %7s\n", "picture", "bytes", "skipped", "unfiltered",
              "filtered", "gain");
  for (int i = 0; i < pictures; ++i) {
    std::vector<unsigned char> bytes;
    std::string name;
    if (!files.empty()) {
      name = files[i];
      if (!ReadWhole(files[i].c_str(), &bytes)) {
        std::fprintf(stderr, "filter_gain: cannot read %s\n", files[i].c_str());
        return 2;
      }
    } else {
      PictureSpec recipe;
      recipe.width = width;
      recipe.height = height;
      recipe.progressive = true;
      recipe.quality = 90;
      recipe.seed = static_cast<unsigned>(i + 1);
      recipe.lumaH = recipe.lumaV = (i % 2 == 0) ? 2 : 1;
      name = std::to_string(width) + "x" + std::to_string(height) + (i % 2 == 0 ? " 4:2:0" : " 4:4:4") +
             " #" + std::to_string(i + 1);
      if (WritePictureToMemory(&bytes, recipe) != 0) {
        std::fprintf(stderr, "filter_gain: cannot generate a picture\n");
        return 2;
      }
    }
    auto start = std::chrono::steady_clock::now();
    ScanFilterPlan plan;
    PlanEighthScaleFilter(bytes.data(), bytes.size(), &plan);
    planTotal += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Both buffers start zeroed and equally long, so bytes past the picture match and whole
    // vectors can be compared.
    std::vector<unsigned char> plainPixels(static_cast<size_t>(width / 8 + 2) * (height / 8 + 2) * 3 + (1 << 20));
    std::vector<unsigned char> filteredPixels(plainPixels.size());
    bool plainOk = false, filteredOk = false;
    double plain = TimeDecode(bytes, nullptr, &plainPixels, &plainOk);
    double filtered = TimeDecode(bytes, &plan, &filteredPixels, &filteredOk);
    if (plainOk != filteredOk || plainPixels != filteredPixels) ++differing;
    entropy += plan.entropyBytes;
    dropped += plan.droppedBytes;
    plainTotal += plain;
    filteredTotal += filtered;
    std::printf("%-28s %9zu %7.1f%% %9.1fms %9.1fms %6.2fx\n", name.c_str(), bytes.size(),
                plan.entropyBytes ? 100.0 * plan.droppedBytes / plan.entropyBytes : 0.0, plain * 1000,
                filtered * 1000, filtered > 0 ? plain / filtered : 0.0);
  }
  // Ratios of sums, so large pictures weigh more: 50 of 100 bytes and 90 of 900 give 14.0%, not
  // the 30% mean.
  std::printf("all: %.1f%% of the entropy-coded bytes skipped; decode %.2fx faster "
              "(%.0f ms -> %.0f ms, planning %.1f ms); pixels %s\n",
              entropy ? 100.0 * dropped / entropy : 0.0, filteredTotal > 0 ? plainTotal / filteredTotal : 0.0,
              plainTotal * 1000, filteredTotal * 1000, planTotal * 1000,
              differing ? "DIFFER" : "identical");
  return differing ? 1 : 0;
}
