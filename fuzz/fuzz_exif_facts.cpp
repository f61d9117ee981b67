// Fuzz target: the reader of a picture's camera facts
// (imaging/exif_facts.h) on arbitrary bytes, taken three ways: as an EXIF
// APP1 payload, as a bare TIFF structure, and as the EXIF block of a HEIF
// file.  Each reading is held to the contract: every text clean (well-formed
// UTF-8, no control character, no blank at either end, none doubled) and
// within kExifTextLimit; each number in its shown form; the camera made of
// the make and model; the date the one ExifTakenTime reads.  A payload and
// the same structure without its "Exif\0\0" give the same facts.
// Seeds: the EXIF payloads of `picturegen --exif-block-only`, made at build
// time (fuzz/CMakeLists.txt), with every fact, in both byte orders, with a
// GPS IFD.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_workdir.h"
#include "imaging/exif_facts.h"
#include "imaging/exif_orientation.h"

namespace {

bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }
bool EndsWith(const std::string& s, const char* p) {
  const size_t n = std::strlen(p);
  return s.size() >= n && s.compare(s.size() - n, n, p) == 0;
}

// Digits with at most one '.' and one digit after it, as the numbers show.
bool IsShownNumber(const std::string& s) {
  if (s.empty() || s[0] < '0' || s[0] > '9') return false;
  const size_t dot = s.find('.');
  for (size_t i = 0; i < s.size(); ++i)
    if (i != dot && (s[i] < '0' || s[i] > '9')) return false;
  return dot == std::string::npos || dot + 2 == s.size();
}

void CheckText(const std::string& s) {
  FUZZ_CHECK(s.size() <= kExifTextLimit);
  if (s.empty()) return;
  FUZZ_CHECK(s.front() != ' ' && s.back() != ' ');
  FUZZ_CHECK(s.find("  ") == std::string::npos);
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    FUZZ_CHECK(c >= 0x20 && c != 0x7F);
    size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    FUZZ_CHECK(c < 0x80 || (c >= 0xC2 && c <= 0xF4));
    FUZZ_CHECK(i + length <= s.size());
    for (size_t k = 1; k < length; ++k) FUZZ_CHECK((static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80);
    if (c == 0xC2) FUZZ_CHECK(static_cast<unsigned char>(s[i + 1]) >= 0xA0);  // no C1 control
    i += length;
  }
}

void CheckFacts(const ExifFacts& f) {
  for (const std::string* s : {&f.make, &f.model, &f.lens}) CheckText(*s);
  FUZZ_CHECK(f.taken.empty() || f.taken.size() == 16);
  if (f.make.empty())
    FUZZ_CHECK(f.camera == f.model);
  else if (f.model.empty())
    FUZZ_CHECK(f.camera == f.make);
  else
    FUZZ_CHECK(f.camera == f.model || f.camera == f.make + " " + f.model);
  if (!f.focalLength.empty()) {
    FUZZ_CHECK(EndsWith(f.focalLength, " mm"));
    FUZZ_CHECK(IsShownNumber(f.focalLength.substr(0, f.focalLength.size() - 3)));
  }
  if (!f.aperture.empty()) {
    FUZZ_CHECK(StartsWith(f.aperture, "f/"));
    FUZZ_CHECK(IsShownNumber(f.aperture.substr(2)));
  }
  if (!f.exposure.empty()) {
    FUZZ_CHECK(EndsWith(f.exposure, " s"));
    std::string n = f.exposure.substr(0, f.exposure.size() - 2);
    if (StartsWith(n, "1/")) n = n.substr(2);
    FUZZ_CHECK(IsShownNumber(n));
  }
  if (!f.iso.empty()) {
    FUZZ_CHECK(StartsWith(f.iso, "ISO "));
    FUZZ_CHECK(IsShownNumber(f.iso.substr(4)) && f.iso.find('.') == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  InitFuzzTarget(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ExifFacts app1 = ExifFactsOfApp1(data, size);
  CheckFacts(app1);
  FUZZ_CHECK(app1.taken == ExifTakenTime(data, size));
  if (IsExifBlock(data, size)) FUZZ_CHECK(ExifFactsOfTiff(data + 6, size - 6) == app1);
  CheckFacts(ExifFactsOfTiff(data, size));
  CheckFacts(ExifFactsOfHeifBlock(data, size));
  return 0;
}
