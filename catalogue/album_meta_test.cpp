/*
 * Checks the album metadata parser on texts held in memory, then the reader that picks a metadata
 * file out of a folder on disk. Both tests walk a table of cases and trace each one by name, so a
 * failed check tells which case it belongs to. The parser's table compares whole records; the
 * reader's compares the return code, the title and the number of paragraphs, leaving the text
 * rules to the first table. The disk cases each build a folder of their own under the fixture's
 * temporary root before the reader is called.
 */
#include "catalogue/album_meta.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/platform.h"
#include "tests/test_support.h"

namespace {

// Compares field by field with EXPECT, so one failing case reports every field that differs and
// the table goes on.
void ExpectMeta(const AlbumMeta& actual, const AlbumMeta& expected) {
  EXPECT_EQ(actual.title, expected.title);
  EXPECT_EQ(actual.cover, expected.cover);
  EXPECT_EQ(actual.date, expected.date);
  EXPECT_EQ(actual.description, expected.description);
}

TEST(ParseAlbumMetaTest, Table) {
  const AlbumMetaKind album = AlbumMetaKind::kAlbumMd, index = AlbumMetaKind::kIndexMd;
  struct {
    const char* name;
    // A std::string rather than a C string, because one case holds a NUL byte: its length of 16 is
    // passed by hand, as a plain literal would end after "Cover:".
    std::string text;
    AlbumMetaKind kind;
    // Filled in the order title, cover, date, description, so reordering the fields of AlbumMeta
    // would break the table. A bare {} expects all four empty.
    AlbumMeta expected;
  } cases[] = {
      {"keys, blank line, paragraphs",
       "Title: Summer 2019\nCover: beach.jpg\nDate: 2019-08\n\nA week by the sea.\nSun, mostly.\n\n"
       "Then rain.\n",
       album, {"Summer 2019", "beach.jpg", "2019-08", {"A week by the sea. Sun, mostly.", "Then rain."}}},
      {"case of keys ignored", "TITLE: A\ncover: b.jpg\nDaTe: 2020\n", album, {"A", "b.jpg", "2020", {}}},
      {"value continued on indented lines",
       "Title: A long\n    title over\n\tthree lines\nDate: 2020\n", album,
       {"A long title over three lines", "", "2020", {}}},
      {"CRLF line ends", "Title: T\r\nCover: c.jpg\r\n\r\nOne\r\ntwo\r\n\r\nThree\r\n", album,
       {"T", "c.jpg", "", {"One two", "Three"}}},
      {"lone CR line ends", "Title: T\rDate: D\r\rText\r", album, {"T", "", "D", {"Text"}}},
      {"byte order mark", "\xEF\xBB\xBFTitle: T\n", album, {"T", "", "", {}}},
      {"missing blank line: the first other line begins the description",
       "Title: T\nThis is the story.\nOf the album.\n", album,
       {"T", "", "", {"This is the story. Of the album."}}},
      {"no keys at all", "Just words.\n\nMore words.", album, {"", "", "", {"Just words.", "More words."}}},
      {"indented first line is no continuation", "  Indented\nTitle: T\n", album,
       {"", "", "", {"Indented Title: T"}}},
      {"unknown keys passed over, with their continuations",
       "Author: Me\n  and you\nTitle: T\n", album, {"T", "", "", {}}},
      {"first of a repeated key kept", "Title: First\nTitle: Second\n", album, {"First", "", "", {}}},
      {"blanks around values trimmed", "Title:    Spaced out   \t\n", album, {"Spaced out", "", "", {}}},
      {"key must touch its colon", "Title : T\n", album, {"", "", "", {"Title : T"}}},
      {"markdown left as text", "Title: *Bold* <b>x</b>\n\n# Heading\n[link](http://x)\n", album,
       {"*Bold* <b>x</b>", "", "", {"# Heading [link](http://x)"}}},
      {"control characters dropped", "Title: A\x1b[2J\x07 B\n\nC\x01" "D\n", album,
       {"A[2J B", "", "", {"CD"}}},
      {"blank-only paragraphs dropped", "Title: T\n\n \t \n\n\nText\n\n\n", album,
       {"T", "", "", {"Text"}}},
      {"front matter fences", "---\nTitle: T\n---\nText\n", album, {"T", "", "", {"Text"}}},
      {"empty file", "", album, {}},
      {"cover below the folder", "Cover: 2019/beach.jpg\n", album, {"", "2019/beach.jpg", "", {}}},
      {"cover with . and empty parts", "Cover: ./a//b.jpg\n", album, {"", "a/b.jpg", "", {}}},
      {"absolute cover refused", "Cover: /etc/passwd\n", album, {}},
      {"cover going up refused", "Cover: a/../../b.jpg\n", album, {}},
      {"cover of .. alone refused", "Cover: ..\n", album, {}},
      {"cover with a backslash refused", "Cover: a\\b.jpg\n", album, {}},
      {"cover of only dots refused", "Cover: ./.\n", album, {}},
      {"cover with blanks around a part refused", "Cover: 2019 / beach.jpg\n", album, {}},
      {"cover with a blank after a dot part refused", std::string("Cover:\0./ a.jpg\n", 16), album, {}},
      {"cover with a blank inside a name", "Cover: my beach.jpg\n", album, {"", "my beach.jpg", "", {}}},
      {"album.md's Thumbnail is not its cover", "Thumbnail: t.jpg\n", album, {}},
      {"index.md: Title and Thumbnail", "Title: Trip\nThumbnail: t.jpg\n\nWords.\n", index,
       {"Trip", "t.jpg", "", {"Words."}}},
      {"index.md's Cover is not its cover", "Cover: c.jpg\n", index, {}},
      {"long title cut", "Title: " + std::string(1000, 'x') + "\n", album,
       {std::string(kAlbumMetaValueLimit, 'x'), "", "", {}}},
      {"long paragraph cut", std::string(3 * kAlbumMetaParagraphLimit, 'y'), album,
       {"", "", "", {std::string(kAlbumMetaParagraphLimit, 'y')}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectMeta(ParseAlbumMeta(c.text, c.kind), c.expected);
  }
}

using ReadAlbumMetaTest = TempDirTest;

// Which file is read: album.md before index.md, regular files only, no
// link followed, at most the limit read.
TEST_F(ReadAlbumMetaTest, Files) {
  // As long as the whole read limit. The over-long case puts 19 bytes before it, so the read stops
  // 19 bytes short of its end and "Lost paragraph" is out of reach. Two paragraphs remain: "Text"
  // and the run of z, cut to its own limit.
  const std::string beyond(kAlbumMetaFileLimit, 'z');
  // A real, readable target for the link case: following the link would give the title "Outside"
  // and 0 instead of -1.
  WriteFile("outside.md", "Title: Outside\n");
  struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name, text
    const char* link;                                        // album.md as a link to this
    bool fifo;                                               // album.md as a FIFO
    // What ReadAlbumMeta returns: 0 read, 1 neither file there, -1 there but not readable.
    int result;
    // Compared when the result is 0; in the other rows it merely fills the place.
    AlbumMetaKind kind;
    const char* title;
    size_t paragraphs;
  } cases[] = {
      {"album.md", {{"album.md", "Title: Album\n"}}, nullptr, false, 0, AlbumMetaKind::kAlbumMd, "Album", 0},
      {"album.md before index.md", {{"album.md", "Title: Album\n"}, {"index.md", "Title: Index\n"}},
       nullptr, false, 0, AlbumMetaKind::kAlbumMd, "Album", 0},
      {"index.md alone", {{"index.md", "Title: Index\n"}}, nullptr, false, 0, AlbumMetaKind::kIndexMd,
       "Index", 0},
      {"neither", {}, nullptr, false, 1, AlbumMetaKind::kAlbumMd, "", 0},
      {"a name of another case is not read", {{"Album.MD", "Title: Album\n"}}, nullptr, false, 1,
       AlbumMetaKind::kAlbumMd, "", 0},
      {"link out not followed, index.md not tried", {{"index.md", "Title: Index\n"}}, "../outside.md",
       false, -1, AlbumMetaKind::kAlbumMd, "", 0},
      {"dangling link", {}, "../nowhere.md", false, -1, AlbumMetaKind::kAlbumMd, "", 0},
      {"FIFO not opened", {}, nullptr, true, -1, AlbumMetaKind::kAlbumMd, "", 0},
      {"a folder in its place", {{"album.md/x", ""}}, nullptr, false, -1, AlbumMetaKind::kAlbumMd, "", 0},
      // The title after the limit is never read.
      {"over-long file", {{"album.md", "Title: Kept\n\nText\n\n" + beyond + "\n\nLost paragraph\n"}},
       nullptr, false, 0, AlbumMetaKind::kAlbumMd, "Kept", 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case (f0, f1, ...), so no file, link or FIFO of an earlier case is
    // found by a later one.
    const std::string folder = "f" + std::to_string(n++);
    MakeDirs(folder);
    for (const auto& [name, text] : c.files) WriteFile(folder + "/" + name, text);
    if (c.link) {
      // ASSERT, because without the link the case would test a folder that has no album.md. The
      // path is relative to the working directory, while the link's own text is resolved from the
      // folder that holds it.
      ASSERT_EQ(::symlink(c.link, (folder + "/album.md").c_str()), 0);
    }
    if (c.fifo) {
      // Nothing opens the other end, so a blocking open for reading would hang the test here
      // rather than fail it.
      ASSERT_EQ(::mkfifo((folder + "/album.md").c_str(), 0600), 0);
    }
    AlbumMeta meta;
    // Shows that the record is emptied even when nothing is read: the cases returning 1 or -1
    // expect an empty title.
    meta.title = "left over";
    AlbumMetaKind kind =  // the other one, so the call must set it
        c.kind == AlbumMetaKind::kAlbumMd ? AlbumMetaKind::kIndexMd : AlbumMetaKind::kAlbumMd;
    EXPECT_EQ(ReadAlbumMeta(BaseFolder{root_}, folder, &meta, &kind), c.result);
    EXPECT_EQ(meta.title, c.title);
    EXPECT_EQ(meta.description.size(), c.paragraphs);
    // The kind is set only once a file has been read, so after 1 or -1 it still holds the opposite
    // value given above.
    if (c.result == 0) {
      EXPECT_EQ(kind, c.kind);
    }
  }
  // The base folder itself.
  WriteFile("album.md", "Title: Top\n");
  AlbumMeta meta;
  // An empty folder name must give "album.md" with no leading slash. Leaving out the last argument
  // also covers the null default for the kind.
  EXPECT_EQ(ReadAlbumMeta(BaseFolder{root_}, "", &meta), 0);
  EXPECT_EQ(meta.title, "Top");
}

}  // namespace
