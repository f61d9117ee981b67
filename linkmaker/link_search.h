// The link search: the files named by the search names in a tree, each
// measured, its HTML title and links read, and its entry written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct LinkSettings;
struct LinkContext;

// Most bytes of a found file that are examined for its title and links.
constexpr size_t kLinkReadBytes = 200000;

// Searches directory `dir` (the empty text for the current directory; parts
// joined with '\') and the subdirectories below it.  In each directory, for
// every search name in order, every plain file it matches (case ignored, in
// name order; short names too, so "*.htm" finds "page.html", see NameMatch)
// gets one entry: linksFound counts it, the current-link fields
// and settings->title are filled, and WriteLinkEntry writes it.  Then each
// subdirectory (in the order of the directory's dirlist.dat, or of the
// directory search) is entered while currentDepth <= maxDepth, wrapped in the
// directory-start and directory-end sections; so files are found down to
// maxDepth + 1 levels below the start, and a negative limit keeps the search
// in the start directory.  A directory that is already on the current search
// path (a symbolic link back to an ancestor) is not entered again, and an
// order-file name that leads out of its directory ("..\x", "/etc") is passed
// over with "Directory name is invalid: %s" (logged at every verbosity).
// The output is flushed before every found file is read, so a page that lies
// in the searched tree is linked with what has been written of it so far.
// When the page is written to a temporary file (ctx->pageTemporary), it is
// listed in its folder (ctx->pageFolder) under ctx->pageName wherever a
// search name matches that name, even before it exists; for it, and for any
// other name of ctx->earlierPage, the temporary file is measured and read.
// Returns 0.
int SearchLinks(LinkSettings* settings, std::string_view dir, LinkContext* ctx);

// Length of the file in bytes, or 0 when it cannot be opened (logged
// "Error getting file size:(%s)" at verbosity below 6).
int64_t GetLinkFileSize(const LinkSettings& settings, std::string_view path);

// Fills *text, when given, with the size text of `size` (512b, 12.3Kb,
// 2.3Mb; "0" for a negative size).  Returns 0.
int FormatLinkFileSize(const LinkSettings& settings, int64_t size, std::string* text);

// Rewrites every '/' and '\' of ctx->linkPath as '/' when
// settings.unixSeparators is 1, as '\' when it is 0.  Returns 0.
int ConvertLinkSeparators(const LinkSettings& settings, LinkContext* ctx);

// Reads the first kLinkReadBytes of the file ctx->linkPath (the text ends at
// its first zero byte).  settings->title becomes the text between the first
// opening title tag (any case, attributes allowed: "<TITLE>", "<title
// lang=en>"; the name ends at '>' or white space, so not "<titlefoo>") and
// the first "</title>" (any case) behind it, taken as it stands, when it is
// at least two characters long, else empty; ctx->linkCount becomes the
// number of "href=" (lower case; after each one the search goes on six
// characters behind its start).  Returns 0, or 1 when the file cannot be
// opened (the title is then empty and the count 0).
int ReadHtmlTitle(LinkSettings* settings, LinkContext* ctx);

// The title and link count of a text, as ReadHtmlTitle finds them; exposed
// for tests.
std::string FindHtmlTitle(std::string_view text);
int CountHtmlLinks(std::string_view text);
