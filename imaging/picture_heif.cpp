// The HEIF and AVIF reader of picture_formats.h, through libheif, which is
// loaded when the first such picture is read (heif_library.h).
//
// libheif reads the file through a reader over the stream the caller opened
// (so names stay with the platform module and the file is not copied), and
// reports every error as a value.  It turns the image by its irot and imir
// properties and crops it by clap itself (heif_decode_image with its
// default options), so no EXIF orientation is applied here.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include <libheif/heif.h>

#include "imaging/decoder_budget.h"
#include "imaging/heif_boxes.h"
#include "imaging/heif_library.h"
#include "imaging/picture_readers.h"
#include "imaging/reader_support.h"
#include "support/format_text.h"

namespace {

// The side limit set for each file (see OpenHeif): its declared size and
// this margin, and never below the least limit.
constexpr int kHeifCodedMargin = 64;
constexpr int kLeastHeifSideLimit = 1024;

// libheif's reader callbacks over the open stream.
struct HeifStream {
  std::FILE* file;
  int64_t length;
};

int64_t StreamPosition(void* userdata) {
  return std::ftell(static_cast<HeifStream*>(userdata)->file);
}

int StreamRead(void* data, size_t size, void* userdata) {
  return std::fread(data, 1, size, static_cast<HeifStream*>(userdata)->file) == size ? 0 : -1;
}

int StreamSeek(int64_t position, void* userdata) {
  return std::fseek(static_cast<HeifStream*>(userdata)->file, static_cast<long>(position), SEEK_SET) == 0 ? 0 : -1;
}

heif_reader_grow_status StreamWait(int64_t size, void* userdata) {
  return size <= static_cast<HeifStream*>(userdata)->length ? heif_reader_grow_status_size_reached
                                                            : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader kStreamReader = {1, StreamPosition, StreamRead, StreamSeek, StreamWait};

// The loaded library (heif_library.h).  Every function here but OpenHeif
// runs on a file OpenHeif opened, so after the library was loaded.
const HeifLibrary& Heif() { return *LoadHeifLibrary(nullptr); }

// The AV1 decoder libheif is asked for: libaom's, when libheif has it.
// libheif 1.15 prefers dav1d, which writes on standard error itself about
// broken data ("Error parsing OBU data", "Unknown OBU type ...") and about
// an image item of no bytes that libheif hands it ("Input validation check
// ... failed in dav1d_send_data!"), whose buffer libheif then leaks; libaom
// reports the same files as errors only.  libheif takes a decoder named
// here only for the images it can decode (libde265 stays the HEVC
// decoder).  nullptr: libheif's choice.
//
// Two kinds of message still reach standard error without passing here,
// written by the decoders themselves: libde265's about a broken HEVC
// parameter set ("SPS error: ..."), and dav1d's about the alpha plane of
// an AVIF picture, which libheif 1.15 decodes with its default decoder
// whatever the options name.  Neither ends the process; every error
// libheif reports comes to the sink.
const char* Av1DecoderName() {
  static const char* const name = []() -> const char* {
    const heif_decoder_descriptor* decoders[16];
    const int count = Heif().get_decoder_descriptors(heif_compression_AV1, decoders, 16);
    for (int i = 0; i < count && i < 16; ++i) {
      const char* id = Heif().decoder_descriptor_get_id_name(decoders[i]);
      if (id && std::strcmp(id, "aom") == 0) return "aom";
    }
    return nullptr;
  }();
  return name;
}

bool Failed(const PictureFile& file, const heif_error& error) {
  if (error.code == heif_error_Ok) return false;
  ReportPictureProblem(file, FormatText("libheif: %s", error.message ? error.message : "error"));
  return true;
}

// An open file: its context and its primary image.
struct HeifFile {
  HeifStream stream{};
  heif_context* context = nullptr;
  heif_image_handle* primary = nullptr;
  heif_item_id primaryId = 0;
  int width = 0, height = 0;  // of the primary image, upright
  int sideLimit = kMostHeifSide;  // the limit on each side given to libheif
  HeifDerivedImages boxes;        // as heif_boxes.h reads them
};

void CloseHeif(HeifFile* heif) {
  if (heif->primary) Heif().image_handle_release(heif->primary);
  if (heif->context) Heif().context_free(heif->context);
  heif->primary = nullptr;
  heif->context = nullptr;
}

// Checks the output size each grid and overlay image of the file states
// (heif_boxes.h) against the primary image's declared size, width x height:
// each side at least 1, at most (width + kHeifCodedMargin) x (height +
// kHeifCodedMargin) pixels in all, whichever way it is turned (room for a
// codec's padding and for tiles, as the side limit has), and within the
// pixels the file's bytes may hold (ClaimFitsFile).  False, reported, when
// one does not, and when they cannot be read.
//
// libheif has read the same boxes already, so a file whose boxes are not
// read here may be a real one that this reader takes otherwise.  But a grid
// whose data cannot be found is just where a forged size would hide, and
// libheif would put its canvas together at whatever size it finds: so a
// derived image whose data are not read here, and a file whose item list
// is not (which may or may not have derived images), are refused.  A file
// whose item list holds neither a grid nor an overlay goes on whatever its
// other boxes hold: libheif makes no canvas of a stated size for it.
bool DerivedImagesFit(const PictureFile& file, int width, int height, HeifDerivedImages* boxes) {
  HeifDerivedImages& found = *boxes;
  if (ReadHeifDerivedImagesOfFile(file.file, file.length, &found) != 0) {
    ReportPictureProblem(file, FormatText("HEIF item list cannot be read: %s", found.problem));
    return false;
  }
  const uint64_t most = (static_cast<uint64_t>(width) + kHeifCodedMargin) *
                        (static_cast<uint64_t>(height) + kHeifCodedMargin);
  for (const HeifDerivedImage& image : found.images) {
    const std::string item = FormatText("HEIF %s item %s", image.type == kHeifGridType ? "grid" : "overlay",
                                        std::to_string(image.itemId));
    if (!image.readable) {
      ReportPictureProblem(file, FormatText("%s cannot be checked: %s", item, image.problem));
      return false;
    }
    const std::string stated = std::to_string(image.width) + " x " + std::to_string(image.height);
    if (image.width < 1 || image.height < 1) {
      ReportPictureProblem(file, FormatText("%s states %s pixels", item, stated));
      return false;
    }
    if (static_cast<uint64_t>(image.width) * image.height > most) {
      ReportPictureProblem(file, FormatText("%s states %s pixels, beyond the %d x %d the primary image declares",
                                            item, stated, width, height));
      return false;
    }
    // Both sides are now below 2^31: width and height are at most
    // kMostHeifSide, so the area is below 2^31 and so is each side.
    if (!ClaimFitsFile(file, static_cast<int>(image.width), static_cast<int>(image.height))) return false;
  }
  return true;
}

// Checks the coded images that a decode of item `id`, declared width x
// height, would decode: the item itself when it is coded, the inputs of a
// grid or overlay (its 'dimg' references: the tiles), and the same of each
// auxiliary image of it (its alpha).  The decoder allocates its frames at
// the size their codec headers state (heif_boxes.h), so each is held to
// the area the declared size allows a grid: (width + kHeifCodedMargin) x
// (height + kHeifCodedMargin); and the file's bytes must hold its pixels
// (ClaimFitsFile).  A coded image whose size is not known (its headers
// cannot be read, or an AVIF picture's configuration holds no sequence
// header and its data cannot be walked) may be as large as libheif's side
// limit allows on both sides.  *area is then the most pixels one of them
// may decode to, and at least width x height.  False, reported, when a
// stated size does not fit.
bool CodedImagesFit(const PictureFile& file, const HeifFile& heif, heif_item_id id, int width, int height,
                    uint64_t* area) {
  const HeifDerivedImages& boxes = heif.boxes;
  const uint64_t most = (static_cast<uint64_t>(width) + kHeifCodedMargin) *
                        (static_cast<uint64_t>(height) + kHeifCodedMargin);
  const uint64_t worst = static_cast<uint64_t>(heif.sideLimit) * static_cast<uint64_t>(heif.sideLimit);
  // The item and its auxiliary images, then what they are derived from.
  std::vector<uint32_t> decoded = {id};
  for (const HeifReference& reference : boxes.references)
    if (reference.type == kHeifAuxiliaryReference && reference.to == id) decoded.push_back(reference.from);
  std::sort(decoded.begin(), decoded.end());
  std::vector<uint32_t> inputs;
  for (const HeifReference& reference : boxes.references)
    if (reference.type == kHeifDerivedReference &&
        std::binary_search(decoded.begin(), decoded.end(), reference.from))
      inputs.push_back(reference.to);
  decoded.insert(decoded.end(), inputs.begin(), inputs.end());
  std::sort(decoded.begin(), decoded.end());
  decoded.erase(std::unique(decoded.begin(), decoded.end()), decoded.end());

  *area = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  for (const HeifCodedImage& image : boxes.coded) {
    if (!std::binary_search(decoded.begin(), decoded.end(), image.itemId)) continue;
    if (!image.sized) {
      *area = std::max(*area, worst);
      continue;
    }
    if (image.width * image.height > most) {
      ReportPictureProblem(file, FormatText("HEIF image item %s is coded at %s x %s pixels, beyond the %d x %d "
                                            "the image declares",
                                            std::to_string(image.itemId), std::to_string(image.width),
                                            std::to_string(image.height), width, height));
      return false;
    }
    // Both sides are now below 2^31 (as in DerivedImagesFit).
    if (!ClaimFitsFile(file, static_cast<int>(image.width), static_cast<int>(image.height))) return false;
    *area = std::max(*area, image.width * image.height);
  }
  return true;
}

// Reads the file's boxes and finds its primary image, with libheif's limit
// on each side; then checks the claimed size, and the sizes its grid and
// overlay images state, against the file.  False, reported, on failure;
// CloseHeif releases what was got either way.
bool OpenHeif(const PictureFile& file, HeifFile* heif) {
  std::string problem;
  if (!LoadHeifLibrary(&problem)) {
    ReportPictureProblem(file, FormatText("libheif cannot be used: %s", problem));
    return false;
  }
  heif->stream = {file.file, file.length};
  heif->context = Heif().context_alloc();
  if (!heif->context) {
    ReportPictureProblem(file, "libheif: Insufficient memory");
    return false;
  }
  Heif().context_set_maximum_image_size_limit(heif->context, kMostHeifSide);
  // The walk runs one decode per worker; tiles of a grid image are decoded
  // on the worker's own thread.
  Heif().context_set_max_decoding_threads(heif->context, 0);
  if (std::fseek(file.file, 0, SEEK_SET) != 0) {
    ReportPictureProblem(file, "HEIF file cannot be read");
    return false;
  }
  if (Failed(file, Heif().context_read_from_reader(heif->context, &kStreamReader, &heif->stream, nullptr)) ||
      Failed(file, Heif().context_get_primary_image_handle(heif->context, &heif->primary)))
    return false;
  heif->width = Heif().image_handle_get_width(heif->primary);
  heif->height = Heif().image_handle_get_height(heif->primary);
  if (heif->width < 1 || heif->height < 1) {
    ReportPictureProblem(file, "HEIF primary image has no size");
    return false;
  }
  // A grid image is put together at the size its grid data states, which a
  // forged file can make far larger than the size it declares here (one of
  // 953 bytes had libheif take 2 GiB): libheif refuses an image with a side
  // beyond its limit, so the limit comes down to the declared size, with
  // room for what real files code beyond it (a codec's padding to its block
  // size, cropped by clap; grid tiles of 512 larger than a small picture).
  // The limit is on each side, so a thin declared size (32768 x 1) still
  // lets a grid state 32768 x 32768: DerivedImagesFit bounds the area.
  heif->sideLimit = std::min(kMostHeifSide, std::max(kLeastHeifSideLimit, std::max(heif->width, heif->height) +
                                                                              kHeifCodedMargin));
  Heif().context_set_maximum_image_size_limit(heif->context, heif->sideLimit);
  if (Failed(file, Heif().context_get_primary_image_ID(heif->context, &heif->primaryId))) return false;
  uint64_t area = 0;
  return ClaimFitsFile(file, heif->width, heif->height) &&
         DerivedImagesFit(file, heif->width, heif->height, &heif->boxes) &&
         CodedImagesFit(file, *heif, heif->primaryId, heif->width, heif->height, &area);
}

// The smallest thumbnail of the primary image at least 2 * box on its
// longer side with the primary's proportions (within one thumbnail pixel),
// or nullptr, and its item in *id.  The caller releases it.
heif_image_handle* UsableThumbnail(const HeifFile& heif, int box, heif_item_id* id) {
  if (box <= 0) return nullptr;
  const int count = Heif().image_handle_get_number_of_thumbnails(heif.primary);
  if (count <= 0) return nullptr;
  std::vector<heif_item_id> ids(static_cast<size_t>(count));
  const int listed = Heif().image_handle_get_list_of_thumbnail_IDs(heif.primary, ids.data(), count);
  heif_image_handle* best = nullptr;
  int64_t bestPixels = 0;
  for (int i = 0; i < listed && i < count; ++i) {
    heif_image_handle* thumbnail = nullptr;
    if (Heif().image_handle_get_thumbnail(heif.primary, ids[static_cast<size_t>(i)], &thumbnail).code !=
        heif_error_Ok)
      continue;
    const int64_t tw = Heif().image_handle_get_width(thumbnail), th = Heif().image_handle_get_height(thumbnail);
    const int64_t pw = heif.width, ph = heif.height;
    const int64_t longer = tw > th ? tw : th;
    const int64_t skew = tw * ph - th * pw;
    const bool usable = tw >= 1 && th >= 1 && longer >= 2 * static_cast<int64_t>(box) &&
                        (skew < 0 ? -skew : skew) <= (pw > ph ? pw : ph) && tw <= pw && th <= ph;
    if (usable && (!best || tw * th < bestPixels)) {
      if (best) Heif().image_handle_release(best);
      best = thumbnail;
      *id = ids[static_cast<size_t>(i)];
      bestPixels = tw * th;
    } else {
      Heif().image_handle_release(thumbnail);
    }
  }
  return best;
}

// The colour of `handle` into *picture: a raw ICC profile ('prof' or
// 'rICC') as it is, or the primaries of an nclx box.
void TakeColour(const heif_image_handle* handle, DecodedPicture* picture) {
  const heif_color_profile_type type = Heif().image_handle_get_color_profile_type(handle);
  if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
    const size_t size = Heif().image_handle_get_raw_color_profile_size(handle);
    std::vector<unsigned char> icc(size);
    if (size > 0 && Heif().image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok)
      picture->icc = std::move(icc);
    return;
  }
  heif_color_profile_nclx* nclx = nullptr;
  if (Heif().image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx)
    picture->nclxPrimaries = static_cast<int>(nclx->color_primaries);
  Heif().nclx_color_profile_free(nclx);
}

// Decodes `handle` to 8-bit interleaved RGB or RGBA and packs it into
// *picture as RGB over white.  False, reported, on failure.
bool DecodeHandle(const PictureFile& file, const heif_image_handle* handle, DecodedPicture* picture) {
  const bool alpha = Heif().image_handle_has_alpha_channel(handle) != 0;
  heif_decoding_options* options = Heif().decoding_options_alloc();
  if (!options) {
    ReportPictureProblem(file, "libheif: Insufficient memory");
    return false;
  }
  options->convert_hdr_to_8bit = 1;
  options->decoder_id = Av1DecoderName();
  heif_image* image = nullptr;
  const heif_error decoded = Heif().decode_image(handle, &image, heif_colorspace_RGB,
                                               alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                               options);
  Heif().decoding_options_free(options);
  if (Failed(file, decoded)) return false;

  bool ok = true;
  // libheif 1.15 fills every warning from the index asked for, whatever
  // room it is given, into one message buffer that each fills anew: so the
  // count first, then the last warning alone, whose message stays valid.
  const int warnings = Heif().image_get_decoding_warnings(image, 0, nullptr, 0);
  if (warnings > 0) {
    heif_error warning{heif_error_Ok, heif_suberror_Unspecified, nullptr};
    if (Heif().image_get_decoding_warnings(image, warnings - 1, &warning, 1) == 1)
      ReportPictureProblem(file, FormatText("libheif warning: %s", warning.message ? warning.message : ""));
  }
  const int w = Heif().image_get_width(image, heif_channel_interleaved);
  const int h = Heif().image_get_height(image, heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane = Heif().image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  const int channels = alpha ? 4 : 3;
  // The image must be what was asked for and what the header claimed.
  if (!plane || w != Heif().image_handle_get_width(handle) || h != Heif().image_handle_get_height(handle) ||
      Heif().image_get_bits_per_pixel_range(image, heif_channel_interleaved) != 8 ||
      stride < static_cast<int64_t>(w) * channels) {
    ReportPictureProblem(file, "HEIF image decoded to an unexpected layout");
    ok = false;
  }
  if (ok) ok = ResizeBuffer(file, &picture->rgb, static_cast<size_t>(w) * static_cast<size_t>(h) * 3, w, h);
  if (ok) {
    const bool premultiplied = alpha && Heif().image_is_premultiplied_alpha(image) != 0;
    for (int y = 0; y < h; ++y) {
      const uint8_t* in = plane + static_cast<size_t>(y) * static_cast<size_t>(stride);
      unsigned char* out = picture->rgb.data() + static_cast<size_t>(y) * w * 3;
      if (!alpha) {
        std::memcpy(out, in, static_cast<size_t>(w) * 3);
        continue;
      }
      for (int x = 0; x < w; ++x) {
        if (premultiplied)
          ComposePremultipliedPixel(in + 4 * x, out + 3 * x);
        else
          ComposePixel(in + 4 * x, out + 3 * x);
      }
    }
    picture->width = w;
    picture->height = h;
  }
  Heif().image_release(image);
  return ok;
}

}  // namespace

int ReadHeifSize(const PictureFile& file, int* width, int* height) {
  HeifFile heif;
  const bool ok = OpenHeif(file, &heif);
  if (ok) {
    *width = heif.width;
    *height = heif.height;
  }
  CloseHeif(&heif);
  return ok ? 0 : 3;
}

int DecodeHeif(const PictureFile& file, int box, DecodedPicture* picture) {
  HeifFile heif;
  if (!OpenHeif(file, &heif)) {
    CloseHeif(&heif);
    return 3;
  }
  heif_item_id chosenId = heif.primaryId;
  heif_image_handle* thumbnail = UsableThumbnail(heif, box, &chosenId);
  const heif_image_handle* chosen = thumbnail ? thumbnail : heif.primary;
  const int w = Heif().image_handle_get_width(chosen), h = Heif().image_handle_get_height(chosen);
  // The most pixels the decode may take, by the coded sizes of what it
  // decodes (the primary image's were checked when the file was opened).
  uint64_t area = 0;
  bool ok = CodedImagesFit(file, heif, chosenId, w, h, &area);
  const uint64_t need = PictureMemoryNeed(file.format, area, static_cast<uint64_t>(file.length), false);
  if (ok && area > static_cast<uint64_t>(w) * static_cast<uint64_t>(h) && need > kPictureMemoryLimit) {
    constexpr uint64_t kMiB = 1024 * 1024;
    ReportPictureProblem(file, FormatText("Picture of %d x %d pixels may decode to %s pixels, which need %d MiB, "
                                          "more than %d MiB",
                                          w, h, std::to_string(area), static_cast<long long>((need + kMiB - 1) / kMiB),
                                          static_cast<long long>(kPictureMemoryLimit / kMiB)));
    ok = false;
  }
  if (ok) ok = NeedFitsLimit(file, w, h, need);
  if (ok) {
    DecoderBudget* budget = SharedDecoderBudget();
    const uint64_t reserved = ReserveDecoderMemory(budget, need);
    ok = DecodeHandle(file, chosen, picture);
    ReleaseDecoderMemory(budget, reserved);
  }
  if (ok) {
    // A thumbnail without a colour box of its own has the primary's.
    TakeColour(chosen, picture);
    if (thumbnail && picture->icc.empty() && picture->nclxPrimaries == 0) TakeColour(heif.primary, picture);
    picture->fullWidth = heif.width;
    picture->fullHeight = heif.height;
    picture->embeddedThumbnail = thumbnail != nullptr;
  }
  if (thumbnail) Heif().image_handle_release(thumbnail);
  CloseHeif(&heif);
  return ok ? 0 : 3;
}
