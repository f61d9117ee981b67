// Raw photographs through LibRaw, in the media helper.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <jpeglib.h>
#include <libraw/libraw.h>

#include "media/helper_readers.h"

struct RawSource {
  LibRaw raw;
  uint32_t box = 0;
  bool preview = false;        // the embedded preview is decoded
  bool jpegPreview = false;    // ... and it is a JPEG
  uint32_t width = 0, height = 0;  // what the decode gives
};

void RawSourceDeleter::operator()(RawSource* source) const { delete source; }

namespace {

// libjpeg's errors end in a longjmp back to the decoding function, which
// holds no object with a destructor.
struct JpegErrors {
  jpeg_error_mgr pub;
  jmp_buf back;
  char message[JMSG_LENGTH_MAX];
};

void JpegFailed(j_common_ptr info) {
  JpegErrors* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  longjmp(errors->back, 1);
}

void JpegQuiet(j_common_ptr, int) {}

// The largest libjpeg scale (n/8) at which the longer side stays at least
// `box`: 8 (the whole picture) for a box of 0.
int ScaleForBox(uint32_t width, uint32_t height, uint32_t box) {
  const uint32_t longer = width > height ? width : height;
  if (box == 0) return 8;
  for (int n = 1; n < 8; ++n)
    if ((static_cast<uint64_t>(longer) * n + 7) / 8 >= box) return n;
  return 8;
}

// Reads the header of the JPEG data (and with `out`, decodes the picture
// into it as RGB rows of *width x 3 bytes): *width and *height are the size
// at the scale chosen for `box`.  0 done; 1 failed, with why[] saying so.
// `out` must hold *width x *height x 3 bytes, as a first call gave them.
int DecodeJpegData(const unsigned char* data, unsigned long length, uint32_t box,
                   unsigned char* out, uint32_t* width, uint32_t* height, char* why) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = JpegFailed;
  errors.pub.emit_message = JpegQuiet;
  errors.message[0] = '\0';
  if (setjmp(errors.back)) {
    jpeg_destroy_decompress(&info);
    std::snprintf(why, JMSG_LENGTH_MAX, "%s", errors.message);
    return 1;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, const_cast<unsigned char*>(data), length);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  info.scale_num = static_cast<unsigned>(ScaleForBox(info.image_width, info.image_height, box));
  info.scale_denom = 8;
  jpeg_calc_output_dimensions(&info);
  if (!out) {
    *width = info.output_width;
    *height = info.output_height;
    jpeg_destroy_decompress(&info);
    return 0;
  }
  if (info.output_width != *width || info.output_height != *height ||
      info.output_components != 3) {
    jpeg_destroy_decompress(&info);
    std::snprintf(why, JMSG_LENGTH_MAX, "Preview changed size while decoded");
    return 1;
  }
  jpeg_start_decompress(&info);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out + static_cast<size_t>(info.output_scanline) * info.output_width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return 0;
}

// LibRaw's flip (dcraw's: bit 0 mirrors left-right, bit 1 top-bottom, bit 2
// exchanges the axes first) as an EXIF orientation.
uint32_t OrientationOfFlip(int flip) {
  static const uint32_t kOrientation[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return kOrientation[flip & 7];
}

std::string LibRawText(int code) { return libraw_strerror(code); }

std::string CleanFact(const char* text, size_t most) {
  std::string fact(text, strnlen(text, most));
  for (char& c : fact)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  while (!fact.empty() && fact.back() == ' ') fact.pop_back();
  return fact;
}

}  // namespace

std::string LocalTakenText(int64_t seconds) {
  if (seconds <= 0) return std::string();
  const std::time_t when = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&when, &local)) return std::string();
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min);
  return text;
}

void FitMediaInBox(uint32_t width, uint32_t height, uint32_t box, uint32_t* outWidth,
                   uint32_t* outHeight) {
  *outWidth = width;
  *outHeight = height;
  if (box == 0 || (width <= box && height <= box)) return;
  if (width >= height) {
    *outWidth = box;
    *outHeight = static_cast<uint32_t>((static_cast<uint64_t>(height) * box * 2 + width) / (2 * uint64_t{width}));
  } else {
    *outHeight = box;
    *outWidth = static_cast<uint32_t>((static_cast<uint64_t>(width) * box * 2 + height) / (2 * uint64_t{height}));
  }
  if (*outWidth < 1) *outWidth = 1;
  if (*outHeight < 1) *outHeight = 1;
}

int OpenRaw(const std::string& path, uint32_t box, bool sizeOnly, RawSourcePtr* source,
            MediaDeclared* declared, std::string* reason) {
  RawSourcePtr own(new RawSource);
  own->box = box;
  LibRaw& raw = own->raw;
  // The pixels come out as stored: the orientation travels beside them.
  raw.imgdata.params.user_flip = 0;
  raw.imgdata.params.half_size = 1;
  raw.imgdata.params.use_camera_wb = 1;
  int code = raw.open_file(path.c_str());
  if (code != LIBRAW_SUCCESS) {
    *reason = "Raw file cannot be read: " + LibRawText(code);
    return 1;
  }
  const libraw_image_sizes_t& sizes = raw.imgdata.sizes;
  *declared = MediaDeclared();
  declared->kind = MediaKind::kRaw;
  declared->orientation = OrientationOfFlip(sizes.flip);
  declared->fullWidth = sizes.width;
  declared->fullHeight = sizes.height;
  if (sizes.flip & 4) std::swap(declared->fullWidth, declared->fullHeight);
  declared->taken = LocalTakenText(static_cast<int64_t>(raw.imgdata.other.timestamp));
  declared->make = CleanFact(raw.imgdata.idata.make, sizeof raw.imgdata.idata.make);
  declared->model = CleanFact(raw.imgdata.idata.model, sizeof raw.imgdata.idata.model);

  if (sizeOnly) {
    declared->width = sizes.width;
    declared->height = sizes.height;
    *source = std::move(own);
    return 0;
  }
  // The embedded preview, when it reads.
  if (raw.unpack_thumb() == LIBRAW_SUCCESS) {
    const libraw_thumbnail_t& thumb = raw.imgdata.thumbnail;
    if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG && thumb.thumb && thumb.tlength > 0) {
      char why[JMSG_LENGTH_MAX] = "";
      uint32_t width = 0, height = 0;
      if (DecodeJpegData(reinterpret_cast<const unsigned char*>(thumb.thumb), thumb.tlength, box,
                         nullptr, &width, &height, why) == 0 &&
          width > 0 && height > 0) {
        own->preview = own->jpegPreview = true;
        own->width = width;
        own->height = height;
      }
    } else if (thumb.tformat == LIBRAW_THUMBNAIL_BITMAP && thumb.thumb && thumb.tcolors == 3 &&
               thumb.twidth > 0 && thumb.theight > 0 &&
               static_cast<uint64_t>(thumb.twidth) * thumb.theight * 3 <= thumb.tlength) {
      own->preview = true;
      own->width = thumb.twidth;
      own->height = thumb.theight;
    }
  }
  if (own->preview) {
    declared->embeddedPreview = true;
    declared->need = uint64_t{raw.imgdata.thumbnail.tlength} +
                     uint64_t{own->width} * own->height * 3 + (1u << 20);
  } else {
    // Half size: the raw data (16 bits a sample), the image of four 16-bit
    // channels, and the RGB output.
    own->width = (sizes.width + 1) / 2;
    own->height = (sizes.height + 1) / 2;
    const uint64_t pixels = uint64_t{own->width} * own->height;
    declared->embeddedPreview = true;  // the images are made of its own size
    declared->need = uint64_t{sizes.raw_width} * sizes.raw_height * 2 + pixels * (8 + 3) +
                     (4u << 20);
  }
  declared->width = own->width;
  declared->height = own->height;
  *source = std::move(own);
  return 0;
}

int DecodeRaw(RawSource* source, MediaPixels* pixels, std::string* reason) {
  LibRaw& raw = source->raw;
  const libraw_thumbnail_t& thumb = raw.imgdata.thumbnail;
  pixels->width = source->width;
  pixels->height = source->height;
  if (source->preview) {
    pixels->rgb.resize(static_cast<size_t>(source->width) * source->height * 3);
    if (source->jpegPreview) {
      char why[JMSG_LENGTH_MAX] = "";
      uint32_t width = source->width, height = source->height;
      if (DecodeJpegData(reinterpret_cast<const unsigned char*>(thumb.thumb), thumb.tlength,
                         source->box, pixels->rgb.data(), &width, &height, why) != 0) {
        *reason = std::string("Raw file's preview cannot be decoded: ") + why;
        return 1;
      }
    } else {
      std::memcpy(pixels->rgb.data(), thumb.thumb, pixels->rgb.size());
    }
    return 0;
  }
  int code = raw.unpack();
  if (code == LIBRAW_SUCCESS) code = raw.dcraw_process();
  if (code != LIBRAW_SUCCESS) {
    *reason = "Raw file cannot be decoded: " + LibRawText(code);
    return 1;
  }
  libraw_processed_image_t* image = raw.dcraw_make_mem_image(&code);
  if (!image) {
    *reason = "Raw file cannot be decoded: " + LibRawText(code);
    return 1;
  }
  int result = 0;
  if (image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != 8 ||
      image->width < 1 || image->height < 1 || image->width > source->width ||
      image->height > source->height) {
    *reason = "Raw file decodes to an image of another form than expected";
    result = 1;
  } else {
    pixels->width = image->width;
    pixels->height = image->height;
    pixels->rgb.assign(image->data, image->data + size_t{image->width} * image->height * 3);
  }
  LibRaw::dcraw_clear_mem(image);
  return result;
}
