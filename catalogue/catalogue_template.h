// Catalogue templates: the section texts of one catalogue, cut from a
// template file by its two-character markers, or copied from one of the
// six built-in styles (0 to 4 as designed, 5 a page for every screen).
//
// Markers: %e end of header (required), %1..%2 row start, %3..%4 a body part
// (up to 20), %5..%6 row end, %7..%8 directory start, %9..%0 directory end,
// %f beginning of the footer (required).  The opening markers stay at the
// front of their sections; the writer writes nothing for them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/platform.h"
#include "support/template_text.h"

struct RunSettings;

// Most body parts a template can hold; pairs beyond are ignored.
constexpr int kMaxBodyParts = 20;
// Template files are read whole up to this many bytes.
constexpr size_t kMaxTemplateBytes = kMaxTemplateFileBytes;

struct CatalogueTemplate {
  std::string header;
  std::string rowStart;
  std::vector<std::string> bodyParts;  // bodyParts.size() is the body-part count
  std::string rowEnd;
  std::string directoryStart;
  std::string directoryEnd;
  std::string footer;
};

enum class TemplateLoad {
  kFromFile = 0,      // the template file was used
  kBuiltinStyle = 1,  // no template file could be opened: the built-in style
  kNoHeaderEnd = 2,   // the file has no %e: rejected, message logged
  kNoFooter = 3,      // the file has no %f: rejected, message logged
  kTooLarge = 4,      // the file is larger than kMaxTemplateBytes: rejected, message logged
  kReadError = 5,     // the file opened but could not be read: rejected, message logged
};

// Fills *sections from the template file `name` (relative to the current
// directory), or from built-in style settings.styleIndex when the file
// cannot be opened (silently: no template file is not an error).  The file
// is read as bytes, whole up to kMaxTemplateBytes; a zero byte ends its text.
// A rejected file leaves *sections unspecified.  The messages of a
// rejection are logged whatever the verbosity:
//   "Error - No end of header found(%e)"
//   "Error - No end of footer found(%f)"
//   "Error - Template file too large(<name>): more than 1048576 bytes"
//   "Error - Can not read template file(<name>)"
// The name is taken relative to `base` (empty: the current directory).
TemplateLoad LoadTemplate(const RunSettings& settings, std::string_view name,
                          CatalogueTemplate* sections, const BaseFolder& base = BaseFolder());

// Cuts a template text into *sections (replacing what they held); the text
// is taken up to its first zero byte.  Every marker is found by a plain
// search from the first byte, except the body parts: from a search position
// that starts at the first byte, each pass takes the first %3 and the first
// %4 at or after it; the part is the text from the %3 up to the %4 and the
// position moves past that %4.  A %4 that comes before the %3 of its pass
// adds no part and the position moves past it.  Collection stops when
// either marker is missing or kMaxBodyParts parts are held.  A pair whose
// closing marker comes before its opening marker leaves its section empty.
// Returns kFromFile, kNoHeaderEnd or kNoFooter (messages logged as above).
// Exposed for tests and fuzzing.
TemplateLoad CutTemplate(const RunSettings& settings, std::string_view text,
                         CatalogueTemplate* sections);

// Copies the built-in style selected by settings.styleIndex: 0 to 5 select
// their own style, a negative index style 0, and any index beyond 5 the
// last designed style, 4 (as before style 5 was added).
// Returns 0, also when sections is null.
int LoadBuiltinStyle(const RunSettings& settings, CatalogueTemplate* sections);

// True when a section of the template holds `tag` (a plain search, "%{taken}"
// say), so that the walk gathers only what the catalogue shows.
bool TemplateUsesTag(const CatalogueTemplate& sections, std::string_view tag);

// Name of built-in style i (0 to kStyleCount - 1), as the dialog lists it;
// empty for any other number.
std::string_view BuiltinStyleName(int i);
