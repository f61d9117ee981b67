// Fuzz target: the reader of a folder's album.md / index.md
// (catalogue/album_meta.h).  The input is the text of the file, parsed as
// both kinds, and also written as album.md into a folder of the private
// directory and read back through ReadAlbumMeta, which must give what the
// parser gives for the first kAlbumMetaFileLimit bytes.  Every value and
// paragraph is held to the contract: clean one-line UTF-8 within its limit;
// the cover relative, without a ".." part, '\', or empty or "." part.
// Seeds: fuzz/corpus/album_meta/.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/album_meta.h"
#include "fuzz/fuzz_workdir.h"
#include "support/platform.h"

namespace {

void CheckLine(const std::string& s, size_t limit) {
  FUZZ_CHECK(s.size() <= limit);
  if (s.empty()) return;
  FUZZ_CHECK(s.front() != ' ' && s.back() != ' ');
  FUZZ_CHECK(s.find("  ") == std::string::npos);
  for (unsigned char c : s) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
}

void CheckMeta(const AlbumMeta& m) {
  CheckLine(m.title, kAlbumMetaValueLimit);
  CheckLine(m.cover, kAlbumMetaValueLimit);
  CheckLine(m.date, kAlbumMetaValueLimit);
  for (const std::string& p : m.description) {
    FUZZ_CHECK(!p.empty());
    CheckLine(p, kAlbumMetaParagraphLimit);
  }
  if (!m.cover.empty()) {
    FUZZ_CHECK(m.cover.front() != '/' && m.cover.back() != '/');
    FUZZ_CHECK(m.cover.find('\\') == std::string::npos);
    const std::string path = "/" + m.cover + "/";
    FUZZ_CHECK(path.find("/../") == std::string::npos);
    FUZZ_CHECK(path.find("/./") == std::string::npos);
    FUZZ_CHECK(path.find("//") == std::string::npos);
  }
}

bool Same(const AlbumMeta& a, const AlbumMeta& b) {
  return a.title == b.title && a.cover == b.cover && a.date == b.date && a.description == b.description;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  InitFuzzTarget(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const AlbumMeta album = ParseAlbumMeta(text, AlbumMetaKind::kAlbumMd);
  CheckMeta(album);
  CheckMeta(ParseAlbumMeta(text, AlbumMetaKind::kIndexMd));

  FuzzScope scope;
  MakeDirectory(CurrentDirectoryBase(), "a");
  WriteFuzzFile("a/album.md", data, size);
  AlbumMeta read;
  AlbumMetaKind kind = AlbumMetaKind::kIndexMd;
  FUZZ_CHECK(ReadAlbumMeta(BaseFolder{CurrentDirectory()}, "a", &read, &kind) == 0);
  FUZZ_CHECK(kind == AlbumMetaKind::kAlbumMd);
  FUZZ_CHECK(Same(read, size <= kAlbumMetaFileLimit
                            ? album
                            : ParseAlbumMeta(text.substr(0, kAlbumMetaFileLimit), AlbumMetaKind::kAlbumMd)));
  return 0;
}
