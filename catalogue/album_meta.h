// A folder's own description of itself as an album: its `album.md`, or the
// `index.md` other static gallery generators read.  These files come from
// outside, so what is read is bounded and every text cleaned; nothing in
// them is rendered (Markdown stays text, escaping is the page writer's).
//
// The form: leading `Key: value` lines, keys with case ignored; a value may
// go on over lines that begin with a blank or a tab.  A blank line ends the
// keys, and the rest, the description, is plain-text paragraphs separated
// by blank lines, the lines of each joined by a space.  A line that is
// neither a key line nor a continuation also ends the keys and begins the
// description, so a file without the blank line loses nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/platform.h"

struct AlbumMeta {
  std::string title;  // "Title"; empty when not given
  // album.md's "Cover" (index.md's "Thumbnail"): a picture of the folder or
  // below, '/'-separated, relative to the folder; empty when not given or
  // refused (see ParseAlbumMeta).  Whether it exists is the caller's
  // question.
  std::string cover;
  std::string date;                      // "Date", as written
  std::vector<std::string> description;  // paragraphs, none when empty
};

// Which file the text came from: they name the cover differently.
enum class AlbumMetaKind {
  kAlbumMd,  // album.md: Title, Cover, Date
  kIndexMd,  // index.md: Title, Thumbnail (as the cover), Date
};

// The most bytes of a metadata file read (anything beyond is ignored), of a
// value, and of a paragraph of the description.
constexpr size_t kAlbumMetaFileLimit = 64 * 1024;
constexpr size_t kAlbumMetaValueLimit = 256;
constexpr size_t kAlbumMetaParagraphLimit = 4096;

// Reads the text of a metadata file.  A UTF-8 byte order mark at its start
// is passed over; lines end at LF, CRLF or a lone CR.  A key line is a key
// of letters, digits, '_' and '-' directly followed by ':'; its value is
// the rest of the line, continuations joined with a space.  Only the first
// line of each known key counts; unknown keys are passed over.  Values and
// paragraphs are cleaned as CleanLine (support/clean_text.h) does and cut
// at their limits above.  The cover is refused (left empty) when it is
// absolute (begins with '/' or '\'), has a part ".." or a part that begins
// or ends with a blank ("a / b.jpg"), holds a '\' (a separator elsewhere,
// never in a name written here), or has no name left once empty and "."
// parts are dropped; otherwise it is returned with
// those parts dropped ("./a//b.jpg" gives "a/b.jpg").  Never fails: text
// that holds nothing usable gives an empty record.
AlbumMeta ParseAlbumMeta(std::string_view text, AlbumMetaKind kind);

// Reads the metadata of the folder `folder` (relative to `base`; empty =
// base itself): its `album.md` when that is a regular file, else its
// `index.md` when that is one, each name used exactly.  A symbolic link in
// the file's place is not followed (neither file is then read), nor is a
// FIFO or device opened for a blocking read.  At most kAlbumMetaFileLimit
// bytes are read.
// Returns 0 with *meta filled from the file read (and *kind, when given,
// which one it was); 1 when the folder has neither file (*meta empty);
// -1 when a file is there but cannot be read (a link, not a regular file,
// a read error; *meta empty), in which case index.md is not tried.
// REQUIRES: meta != nullptr.
int ReadAlbumMeta(const BaseFolder& base, std::string_view folder, AlbumMeta* meta,
                  AlbumMetaKind* kind = nullptr);
