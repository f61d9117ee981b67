// The link page: its state record, the link template and the writers that
// fill the template's sections with the values of the current link.
//
// Link template: HTML cut into sections by two-character markers (matched
// exactly, case counts):
//   header          start of the text up to the first "%e"        (required)
//   body parts      each from a "%3" up to the following "%4", at most 20
//   footer          behind the first "%f" to the end of the text   (required)
//   directory start from the first "%1" up to the first "%2"
//   directory end   from the first "%5" up to the first "%6"
// Text in no section is never written.  A piece whose section is empty uses
// the built-in list layout: "<ul>", one "<li> <A href=...> ... </a>" line per
// link, "</ul>", no directory sections.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/platform.h"
#include "support/template_text.h"

struct LinkSettings;

// Most body parts a template can hold; further ones are ignored.
constexpr size_t kMaxLinkBodyParts = 20;

// Largest template file accepted.
constexpr int64_t kMaxLinkTemplateBytes = kMaxTemplateFileBytes;

struct LinkTemplate {
  std::string header;
  std::string directoryStart;
  std::vector<std::string> bodyParts;  // in template order, each beginning with its "%3"
  std::string directoryEnd;
  std::string footer;
};

struct LinkContext {
  std::FILE* output = nullptr;  // the link page, written in text mode; owned by the caller
  int bodyPartIndex = 0;        // body part of the next entry; runs on over the whole page
  std::string linkPath;         // current link, relative to the start, separators for the page
  std::string linkName;         // its file name, the last part of linkPath
  std::string linkDirectory;    // its directory with '\' separators; empty for the start
  int linksFound = 0;           // links found so far in the run
  int linkCount = 0;            // "href=" occurrences in the current link's file
  int64_t fileSize = 0;         // bytes of the current link's file
  LinkTemplate sections;
  std::string sizeText;         // size text of the current link

  // The page, when it is written to a temporary file and renamed into place
  // at the end.  A page that lies in the searched tree links itself with
  // what has been written of it so far, as if it were written in place: the
  // search lists it in its folder even before it exists, and measures and
  // reads the temporary file for it.
  std::string pageTemporary;    // native path of the temporary file; empty: no such page
  std::string pageName;         // the page's name in its folder, as the search would list it
  FileIdentity pageFolder;      // that folder
  std::optional<FileIdentity> earlierPage;  // the file the page replaces, if there is one
};

// Result of loading a link template.
enum class LinkTemplateLoad {
  kLoaded = 0,       // sections cut from the file
  kNoFile = 1,       // the file cannot be opened: the built-in list layout is used
  kNoHeaderEnd = 2,  // no "%e" ("Error - Not end of header found(%e)" logged)
  kNoFooter = 3,     // no "%f" ("Error - Not end of footer found(%f)" logged)
  kTooLarge = 4,     // longer than kMaxLinkTemplateBytes (logged)
  kReadError = 5,    // the file opened but could not be read (logged)
};

// Cuts a template text into *out (emptied first).  The text ends at its
// first zero byte.  Returns kLoaded, kNoHeaderEnd or kNoFooter; on failure
// *out is left empty.  A "%4" standing before the "%3" of the same step adds
// no body part (the search goes on behind that "%4"); a closing directory
// marker before its opening one leaves that directory section empty.
LinkTemplateLoad CutLinkTemplate(std::string_view text, LinkTemplate* out);

// The template of --style 5: an HTML5 page (character set, viewport, the
// -h title in <title> and <h1>) with the style sheet of catalogue style 5,
// light and dark, one card a found page.  Cuts as kLoaded.
std::string_view LinkPageStyleTemplate();

// Reads the template file `name` (relative to the current directory, bytes as
// stored) and cuts it into ctx->sections.  Without a file, logs "No Templet
// file(%s) using default html" (verbosity below 4) and leaves the sections
// empty for the designed list, or, with settings.style 5, holds the cut
// LinkPageStyleTemplate (the result is kNoFile either way).  The failures kNoHeaderEnd, kNoFooter, kTooLarge and kReadError end a run, so
// their messages are logged at every verbosity; the sections stay empty.
LinkTemplateLoad LoadLinkTemplate(const LinkSettings& settings, std::string_view name,
                                  LinkContext* ctx);

// Write to ctx->output.  Return 0.
//   WriteLinkHeader: the header section expanded, or "<ul>" when it is empty.
//   WriteLinkEntry:  the body part at bodyPartIndex expanded (the index then
//                    moves on, back to 0 after the last part), or the built-in
//                    line when there are no body parts.
//   WriteLinkFooter: the footer section expanded, or "</ul>" when it is empty.
int WriteLinkHeader(const LinkSettings& settings, LinkContext* ctx);
int WriteLinkEntry(const LinkSettings& settings, LinkContext* ctx);
int WriteLinkFooter(const LinkSettings& settings, LinkContext* ctx);

// The expansion of a section: "%%" a percent sign; %t and %r the title, or
// else the link path; %i the title or the file name; %a the title or the
// directory; %b the link path as a link target; %n the file name; %s the size
// text; %c the link count; any other tag nothing.  A '%' that ends the
// section ends it; the byte 1A (Ctrl-Z) is dropped.  The -h title is
// written as it stands.  A title read from a page (titleIsText) is text: its '<' and '>' are written as "&lt;" and "&gt;", and where
// it lands inside a tag (an attribute: a '<' of the section is open after its
// last '>') its '"' and '\'' as "&quot;" and "&#39;" too; the character
// references it holds ("&amp;") and every other byte are kept, so a plain
// title is written as found.  Names and paths as text (%n, and %t %r %i %a without a title)
// are EscapeNameText: a plain ASCII name unchanged but for & < > " ' as
// character references, anything else as character references too.  %b, and
// the built-in line's href, is EscapeLinkTarget of linkPath and linkName: the
// name percent-encoded from linkName's own bytes ('\' included), the
// directories before it part by part, separators kept.
std::string ExpandLinkText(const LinkSettings& settings, const LinkContext& ctx,
                           std::string_view section);

// Writes ExpandLinkText of the section to ctx->output (an empty section writes
// nothing).  Returns 0.
int ExpandLinkTags(const LinkSettings& settings, LinkContext* ctx, std::string_view section);
