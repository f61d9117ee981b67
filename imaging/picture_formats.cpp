#include "imaging/picture_formats.h"

#include <cstdio>
#include <string>

#include "imaging/picture_readers.h"
#include "imaging/reader_support.h"
#include "support/format_text.h"
#include "support/platform.h"
#include "support/run_log.h"

namespace {

// How many bytes of a file are read to tell its format: an ftyp box lists
// its brands in its first few dozen bytes.
constexpr size_t kSniffBytes = 256;

bool IsReadersName(std::string_view name) {
  const PictureFormat format = PictureFormatOfName(name);
  return format != PictureFormat::kNone && format != PictureFormat::kJpeg;
}

// Opens `name`, reads its first bytes and checks them against the name.
// Returns 0 with *file set up (the stream at its start), 2 when it cannot be
// opened, 3 when the bytes do not fit the name; reports both, and on
// failure closes what it opened.
int OpenPicture(const BaseFolder& base, std::string_view name, CapturedLog* messages, PictureFile* file) {
  file->messages = messages;
  file->file = OpenForReading(base, name, NameLookup::kExactLast);
  if (!file->file) {
    AddMessage(messages, FormatText("can't open %s for reading\n", name));
    return 2;
  }
  file->length = FileLength(file->file);
  unsigned char head[kSniffBytes];
  const size_t got = std::fread(head, 1, sizeof head, file->file);
  file->format = PictureFormatOfBytes(head, got);
  if (std::fseek(file->file, 0, SEEK_SET) != 0 || file->length < 0) {
    ReportPictureProblem(*file, "Picture file cannot be read");
    std::fclose(file->file);
    return 3;
  }
  if (!PictureBytesFitName(name, file->format)) {
    const char* named = PictureFormatName(PictureFormatOfName(name));
    if (file->format == PictureFormat::kNone)
      ReportPictureProblem(*file, FormatText("Picture file is not %s as its name says", named));
    else
      ReportPictureProblem(*file, FormatText("Picture file is not %s as its name says, but %s", named,
                                             PictureFormatName(file->format)));
    std::fclose(file->file);
    return 3;
  }
  return 0;
}

}  // namespace

int ReadPictureSize(const BaseFolder& base, std::string_view name, int* width, int* height,
                    CapturedLog* messages) {
  if (name.empty() || !width || !height || !IsReadersName(name)) return 1;
  PictureFile file;
  const int opened = OpenPicture(base, name, messages, &file);
  if (opened != 0) return opened;
  int result = 3;
  switch (file.format) {
    case PictureFormat::kPng: result = ReadPngSize(file, width, height); break;
    case PictureFormat::kWebp: result = ReadWebpSize(file, width, height); break;
    case PictureFormat::kHeif:
    case PictureFormat::kAvif: result = ReadHeifSize(file, width, height); break;
    case PictureFormat::kJpeg:
    case PictureFormat::kNone: break;
  }
  std::fclose(file.file);
  return result;
}

int DecodePicture(const BaseFolder& base, std::string_view name, int box, DecodedPicture* picture,
                  CapturedLog* messages) {
  if (name.empty() || !picture || !IsReadersName(name)) return 1;
  *picture = DecodedPicture();
  PictureFile file;
  const int opened = OpenPicture(base, name, messages, &file);
  if (opened != 0) return opened;
  int result = 3;
  switch (file.format) {
    case PictureFormat::kPng: result = DecodePng(file, box, picture); break;
    case PictureFormat::kWebp: result = DecodeWebp(file, box, picture); break;
    case PictureFormat::kHeif:
    case PictureFormat::kAvif: result = DecodeHeif(file, box, picture); break;
    case PictureFormat::kJpeg:
    case PictureFormat::kNone: break;
  }
  std::fclose(file.file);
  if (result != 0) *picture = DecodedPicture();
  if (result == 0 && picture->extentWidth <= 0) {
    picture->extentWidth = picture->width;
    picture->extentHeight = picture->height;
  }
  return result;
}
