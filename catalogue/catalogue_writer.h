// The catalogue writer: the state of one catalogue being written and the
// operations that write its sections with the value tags expanded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "catalogue/catalogue_links.h"
#include "catalogue/catalogue_template.h"
#include "imaging/exif_facts.h"

struct RunSettings;

// What every catalogue begins with: the first words of its first comment
// line (WriteHeader).  A file that does not begin so was not written here.
inline constexpr char kPageNoticeStart[] = "<!! Vistarelle.";

struct CatalogueContext {
  std::FILE* output = nullptr;  // opened and closed by the caller; written in text mode
  int bodyPartIndex = 0;        // body part of the next picture; 0 begins a new row
  std::string thumbnailPath;    // relative to the catalogue's starting directory
  std::string picturePath;
  std::string pictureName;      // the last part of both paths, as the search returned it
  std::string previewPath;      // the picture's preview, as thumbnailPath; empty: none (the picture)
  std::string rawPath;          // the raw photo paired with the picture, as picturePath; empty: none
  std::string rawName;          // the last part of rawPath, as the search returned it
  int thumbnailWidth = 0;
  int thumbnailHeight = 0;
  int pictureWidth = 0;
  int pictureHeight = 0;
  int pictureCount = 0;         // pictures counted so far in this catalogue
  int64_t fileSize = 0;         // bytes of the current picture
  std::string directoryName;    // the directory being walked; empty for the start
  CatalogueTemplate sections;
  std::string sizeText;
  std::string takenText;        // the picture's date taken, "YYYY-MM-DD HH:MM"; empty: unknown
  ExifFacts facts;              // the picture's camera facts (read when a section shows %{exif})
  CataloguePlace place;         // where this catalogue stands among the run's catalogues
};

// Every writer below writes to ctx->output in text mode (each LF as CR LF,
// a CR unchanged); write errors are left in the stream's error state for
// the caller to notice.  A null output writes nothing.

// The two comment lines "<!! Vistarelle.   Version 1.0 Rev. 1> " and
// "<!! (c) 2026 The Vistarelle developers. Free software.> ", then the
// header.  The header and the footer are expanded as page sections, the
// others as folder sections (TagScope).  Returns 0.
int WriteHeader(const RunSettings& settings, CatalogueContext* ctx);
// The directory-start, directory-end and footer sections.  Return 0.
int WriteDirectoryStart(const RunSettings& settings, CatalogueContext* ctx);
int WriteDirectoryEnd(const RunSettings& settings, CatalogueContext* ctx);
int WriteFooter(const RunSettings& settings, CatalogueContext* ctx);
// The row cycle: row start when the index is 0, the body part at the index,
// then the index goes up by one and, when it reaches the body-part count,
// back to 0 with the row end.  Each step sees the index as a %r in an
// earlier step left it.  With no body parts every picture writes the row
// start and the row end.
void WriteImageEntry(const RunSettings& settings, CatalogueContext* ctx);

// Which folder the tags %{folder} and %{catalogue} of a section speak of.
enum class TagScope {
  kPage,    // the header and the footer: the catalogue's own folder
  kFolder,  // every other section: the directory being walked (ctx->directoryName)
};

// Writes a section with its value tags replaced.  The section ends at its
// end or at a zero byte; a byte 26 (Ctrl-Z) in it is dropped.  Tags:
//   %% a '%'                    %a directory name (escaped)
//   %b picture path (link)      %l thumbnail path (link)
//   %d picture name (escaped)   %c picture count
//   %s size text                %t settings.title, as it stands
//   %w %h thumbnail width/height, %x %z picture width/height, in decimal
//   %r nothing; the next picture begins a new row (bodyPartIndex = 0)
//   % and anything else (the markers %e %f %0-%9 included): nothing
// Named tags, a '%', a '{', a name of lower-case letters, digits, '-' and
// '_', and a '}':
//   %{folder}    in a page section, the catalogue's folder relative to where
//                the run started (ctx->place.folder; empty at the start), in
//                a folder section the directory being walked (as %a); with
//                the links' separator, escaped
//   %{title}     settings.title as it stands, with " - " and the catalogue's
//                folder (escaped, the links' separator) after it in a
//                subfolder's own catalogue; the folder alone without a title
//   %{up}        link to the catalogue of the folder whose walk entered this
//                one (ctx->place.up); empty in the main catalogue
//   %{catalogue} in a folder section, link to the directory's own catalogue
//                (FolderCatalogueLink); empty for the catalogue's own folder,
//                without one, and in a page section
//   %{preview}   link to the picture's preview (ctx->previewPath), or to the
//                picture (as %b) when it has none
//   %{taken}     the picture's date taken (ctx->takenText), escaped
//   %{exif}      the picture's camera facts (ctx->facts) that are known, in
//                this order: date taken, camera, lens, focal length,
//                aperture, exposure, ISO; each escaped, joined by
//                " &middot; " ("2024-07-14 18:30 &middot; Canon EOS 5D
//                &middot; f/2.8"); empty when none is known.  Where the
//                picture was taken is no fact of the record: never written
//   %{size}      the picture's size (ctx->fileSize) in decimal units,
//                FormatDecimalSize: "1.2 MB", "640 KB"
//   %{name}      the picture's name (escaped, as %d) with "<wbr>" after
//                each '_', '-' and '.' that has a character after it, so
//                that a long name breaks there rather than inside a word
//   %{raw}       link to the raw photo paired with the picture (ctx->rawPath,
//                its last part ctx->rawName, as %b); empty when it has none
// Any other name writes nothing.  A "%{" that does not begin a named tag
// (no '}' right after the name) is an unknown tag as designed: it writes
// nothing and the characters after it are copied as text.
// A '%' that ends the section writes nothing.  "Escaped" is EscapeNameText:
// a plain ASCII name as it stands but for & < > " ', anything else as
// character references.  "Link" is EscapeLinkTarget of the path and
// pictureName: the path's last pictureName.size() bytes are the name, and
// are percent-encoded from pictureName's own bytes ('\' included), so a '\'
// in the name that ConvertSeparators turned into a separator still reaches
// the file; the directories before it are encoded part by part, separators
// kept.  A path that does not end with the name is encoded whole, part by
// part.  %w %h %x %z take a percentage suffix: when digits follow the letter,
// N is their value, the number written is value * N / 100 (truncated toward
// zero), and 1, 2 or 3 digits are consumed for N of 1-9, 10-99, 100-999, none
// otherwise; digits not consumed are copied as text (width 80: %w50 -> 40,
// %w0 -> 00, %w050 -> 400, %w1000 -> 8001000).  Links of the named tags
// (%{up}, %{catalogue}) are written with the links' separator, each part
// encoded as EscapeLinkTarget does.  Returns 0.
int ExpandTags(const RunSettings& settings, CatalogueContext* ctx, std::string_view section,
               TagScope scope = TagScope::kFolder);

// Rewrites every '/' and '\' of the thumbnail, picture, preview and raw paths
// for the HTML: '/' when settings.unixSeparators is 1, '\' when 0.  The
// directory name and picture name are left alone.
void ConvertSeparators(const RunSettings& settings, CatalogueContext* ctx);

// Length of a file in bytes.  When it cannot be opened, returns 0 and logs
// "Error getting file size:'<path>'" (verbosity below 6) and "pwd=<dir>"
// (verbosity below 2).
// The path is taken relative to `base`, whose path is the "pwd" logged (the
// current directory when it is empty).
int64_t GetFileSize(const RunSettings& settings, std::string_view path,
                    const BaseFolder& base = BaseFolder());

// Sets *text to the size text of a size (FormatSizeText).  At verbosity
// below 2 logs "file size = %d" first and "Format size = '<text>'" after.
// A null text only logs.
void FormatFileSize(const RunSettings& settings, int64_t size, std::string* text);
