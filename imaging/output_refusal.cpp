/*
 * Decides whether a page may replace the file an output name points to. IsPictureOutputName goes
 * by the extension first and opens the file only when that settles nothing, while IsTextOutput
 * goes by content alone. No state is kept between calls.
 */
#include "imaging/output_refusal.h"

#include <cstdio>
#include <cstring>

#include "imaging/picture_kind.h"
#include "support/platform.h"

std::string OtherPictureKind(const std::string& name) {
  static const char* const kKinds[][2] = {
      {".gif", "GIF"},   {".tif", "TIFF"},  {".tiff", "TIFF"},
      {".bmp", "BMP"},   {".dng", "DNG"},   {".cr2", "CR2"},   {".cr3", "CR3"},
      {".nef", "NEF"},   {".arw", "ARW"},   {".orf", "ORF"},   {".rw2", "RW2"},
      {".raf", "RAF"},
  };
  for (const auto& kind : kKinds) {
    const std::string_view extension = kind[0];
    // Strictly longer, so a bare ".gif" has no kind and the subtraction cannot wrap; "a.gif" is
    // compared from offset 1.
    if (name.size() > extension.size() &&
        EqualsIgnoringCase(std::string_view(name).substr(name.size() - extension.size()), extension))
      return kind[1];
  }
  return std::string();
}

bool IsPictureOutputName(std::string_view outputName, const BaseFolder& base) {
  // Without this cut, "dir/.gif" would pass the length test in OtherPictureKind and count as a
  // GIF.
  const size_t slash = outputName.find_last_of("/\\");
  const std::string_view last =
      slash == std::string_view::npos ? outputName : outputName.substr(slash + 1);
  if (PictureFormatOfName(last) != PictureFormat::kNone ||
      !OtherPictureKind(std::string(last)).empty())
    return true;
  // A picture under another name, known by its first bytes.
  std::FILE* file = OpenForReading(base, outputName).value;
  // An existing file that cannot be opened ends here too, so false does not prove the name is
  // free.
  if (!file) return false;
  unsigned char start[64];
  const size_t length = std::fread(start, 1, sizeof start, file);
  std::fclose(file);
  return PictureFormatOfBytes(start, length) != PictureFormat::kNone;
}

bool IsTextOutput(std::string_view outputName, const BaseFolder& base) {
  std::FILE* file = OpenForReading(base, outputName).value;
  if (!file) return true;
  unsigned char start[kTextCheckBytes];
  const size_t length = std::fread(start, 1, sizeof start, file);
  std::fclose(file);
  // An empty file skips the loop and counts as text.
  for (size_t i = 0; i < length; ++i) {
    // Unsigned matters: as a negative char, a UTF-8 byte such as 0xC3 would fall below 0x20 and be
    // refused.
    const unsigned char c = start[i];
    // Tab, line feed, vertical tab, form feed and carriage return are text.
    if (c < 0x20 && (c < '\t' || c > '\r')) return false;
  }
  return true;
}
