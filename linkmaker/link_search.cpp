#include "linkmaker/link_search.h"

#include <algorithm>
#include <vector>

#include "linkmaker/link_settings.h"
#include "linkmaker/link_writer.h"
#include "support/dir_order.h"
#include "support/tree_cursor.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "support/size_text.h"

namespace {

constexpr size_t kNone = std::string_view::npos;

// The first place at or after `from` where `part` stands in `text`, the
// letters A-Z compared with case ignored; kNone when there is none.
size_t FindIgnoringCase(std::string_view text, std::string_view part, size_t from) {
  for (size_t at = from; at + part.size() <= text.size(); ++at)
    if (EqualsIgnoringCase(text.substr(at, part.size()), part)) return at;
  return kNone;
}

std::string JoinLinkPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string path(dir);
  path += '\\';
  path += name;
  return path;
}

// True when `fileDir` (an engine name, empty for the start) is the folder the
// page is written into.
bool IsPageFolder(const LinkContext& ctx, std::string_view fileDir) {
  if (ctx.pageTemporary.empty() || ctx.pageName.empty()) return false;
  const IoResult<FileIdentity> folder = GetDirectoryIdentity(CurrentDirectoryBase(), fileDir);
  return folder.ok() && folder.value == ctx.pageFolder;
}

// The page is written to a hidden temporary file, so on a first run the
// search does not find it in its folder: it is put among the found files
// where the search would have listed it.  On later runs it is there already.
void ListPendingPage(const LinkContext& ctx, std::string_view namePattern,
                     std::vector<FoundEntry>* entries) {
  const std::string& name = ctx.pageName;
  if (name[0] == '.' || !MatchesNamePattern(namePattern, name, NameMatch::kShortNameToo))
    return;  // hidden: never listed; else matched as SearchFiles matches
  for (const FoundEntry& entry : *entries)
    if (entry.name == name) return;
  auto at = std::lower_bound(
      entries->begin(), entries->end(), name,
      [](const FoundEntry& entry, const std::string& n) {
        return ComesBeforeInNameOrder(entry.name, n);
      });
  FoundEntry page;
  page.name = name;
  entries->insert(at, page);
}

// True when the found file `path` is the page: its own name in its folder,
// or another name of the file it replaces (a link or a second hard link).
bool IsPendingPage(const LinkContext& ctx, bool inPageFolder, const std::string& name,
                   const std::string& path) {
  if (ctx.pageTemporary.empty()) return false;
  if (inPageFolder && name == ctx.pageName) return true;
  if (!ctx.earlierPage) return false;
  FileStamp stamp = GetFileStamp(CurrentDirectoryBase(), path, NameLookup::kExactLast);
  return stamp.exists && FileIdentity{stamp.device, stamp.inode} == *ctx.earlierPage;
}

// GetLinkFileSize of the file `path`, its messages naming it `shown`: the
// page's temporary file is measured under the page's own name.
int64_t MeasureFile(const LinkSettings& settings, std::string_view shown, std::string_view path,
                    NameLookup lookup) {
  if (settings.verbosity < 2) LogMessage("Get Size of:(%s), %d", shown, settings.currentDepth);
  std::FILE* file = OpenForReading(CurrentDirectoryBase(), path, lookup).value;
  if (!file) {
    if (settings.verbosity < 6) LogMessage("Error getting file size:(%s)", shown);
    return 0;
  }
  const IoResult<int64_t> length = FileLength(file);
  std::fclose(file);
  return length.ok() ? length.value : 0;
}

// ReadHtmlTitle of the file `path`.
int ReadTitleFrom(LinkSettings* settings, LinkContext* ctx, std::string_view path,
                  NameLookup lookup) {
  settings->title.clear();
  settings->titleIsText = true;  // from now on a found page's title
  ctx->linkCount = 0;
  std::FILE* file = OpenForReading(CurrentDirectoryBase(), path, lookup).value;
  if (!file) return 1;
  settings->readArea.resize(kLinkReadBytes);
  size_t got = std::fread(settings->readArea.data(), 1, kLinkReadBytes, file);
  std::fclose(file);

  std::string_view text(settings->readArea.data(), got);
  size_t zero = text.find('\0');
  if (zero != kNone) text = text.substr(0, zero);
  ctx->linkCount = CountHtmlLinks(text);
  settings->title = FindHtmlTitle(text);
  return 0;
}

// Writes the entries of every file that `searchName` matches in `dir`.
void SearchFiles(LinkSettings* settings, std::string_view dir, const std::string& searchName,
                 LinkContext* ctx) {
  std::string pattern = JoinLinkPath(dir, searchName);
  if (settings->verbosity < 2) LogMessage("Files we are looking for: %s", pattern);

  // The search returns bare names; a search name that holds a directory part
  // ("sub\cat.htm") finds its files in that directory, so the link path
  // keeps the part.
  size_t cut = pattern.find_last_of("\\/");
  std::string fileDir = cut == kNone ? std::string() : pattern.substr(0, cut);
  std::string filePrefix = cut == kNone ? std::string() : pattern.substr(0, cut + 1);

  std::vector<FoundEntry> entries;
  DirectorySearch search;
  FoundEntry entry;
  // Search names match short names too: "*.htm" finds "page.html".
  for (bool found = FindFirst(CurrentDirectoryBase(), pattern, SearchFilter::kPlainFiles, &search,
                             &entry, NameMatch::kShortNameToo);
       found; found = FindNext(&search, &entry))
    entries.push_back(entry);
  const bool inPageFolder = IsPageFolder(*ctx, fileDir);
  if (inPageFolder)
    ListPendingPage(*ctx, cut == kNone ? std::string_view(pattern)
                                       : std::string_view(pattern).substr(cut + 1),
                    &entries);

  for (const FoundEntry& found : entries) {
    // A name holding a backslash cannot be told from a path of two parts: it
    // would be measured and read as another file.
    if (found.name.find('\\') != std::string::npos) {
      LogMessage("File name can not be used, passed over: %s", filePrefix + found.name);
      continue;
    }
    ++ctx->linksFound;
    ctx->linkPath = filePrefix + found.name;
    ctx->linkDirectory = fileDir;
    ctx->linkName = found.name;
    if (settings->verbosity < 6) LogMessage("Found Link: %s", ctx->linkPath);

    // The page itself may be among the files found: what has been written
    // of it so far is what is measured and read.
    if (ctx->output) std::fflush(ctx->output);
    const bool page = IsPendingPage(*ctx, inPageFolder, found.name, ctx->linkPath);
    ctx->fileSize = page ? MeasureFile(*settings, ctx->linkPath, ctx->pageTemporary,
                                       NameLookup::kExactLast)
                         : GetLinkFileSize(*settings, ctx->linkPath);
    FormatLinkFileSize(*settings, ctx->fileSize, &ctx->sizeText);
    ConvertLinkSeparators(*settings, ctx);
    if (page)
      ReadTitleFrom(settings, ctx, ctx->pageTemporary, NameLookup::kExactLast);
    else
      ReadHtmlTitle(settings, ctx);
    WriteLinkEntry(*settings, ctx);
  }
}

}  // namespace

int SearchLinks(LinkSettings* settings, std::string_view dir, LinkContext* ctx) {
  TreeRules rules;
  rules.voice = TreeVoice::kLinkMaker;
  rules.verbosity = settings->verbosity;
  rules.maxDepth = settings->maxDepth;
  TreeCursor cursor(rules, std::string(dir));
  TreeStep step;
  while (cursor.Next(&step)) {
    const bool start = step.depth == 0;
    switch (step.kind) {
      case TreeStep::kEnter:
        if (!start) {
          ++settings->currentDepth;
          if (settings->verbosity < 5) LogMessage("Working on directory: %s", step.path);
          ExpandLinkTags(*settings, ctx, ctx->sections.directoryStart);
        }
        for (const std::string& name : settings->searchNames)
          SearchFiles(settings, step.path, name, ctx);
        break;
      case TreeStep::kLeave:
        if (!start) {
          ExpandLinkTags(*settings, ctx, ctx->sections.directoryEnd);
          --settings->currentDepth;
        }
        break;
      case TreeStep::kSubfolder:
      case TreeStep::kPassedOver:
        break;
    }
  }
  return 0;
}

int64_t GetLinkFileSize(const LinkSettings& settings, std::string_view path) {
  return MeasureFile(settings, path, path, NameLookup::kTyped);
}

int FormatLinkFileSize(const LinkSettings& settings, int64_t size, std::string* text) {
  if (settings.verbosity < 2) LogMessage("file size = %d", size);
  if (!text) return 0;
  *text = FormatSizeText(size);
  if (size >= 1000 && settings.verbosity < 2) LogMessage("Format size = '%s'", *text);
  return 0;
}

int ConvertLinkSeparators(const LinkSettings& settings, LinkContext* ctx) {
  char separator = settings.unixSeparators == 1 ? '/' : '\\';
  for (char& c : ctx->linkPath)
    if (c == '/' || c == '\\') c = separator;
  return 0;
}

std::string FindHtmlTitle(std::string_view text) {
  // The first "<title" (any case) whose name ends at '>' or white space;
  // attributes run to the next '>' outside quotes ("<titlefoo>" and
  // "<title/>" are other tags).
  constexpr std::string_view kOpen = "<title";
  constexpr std::string_view kClose = "</title>";
  size_t start = kNone;
  for (size_t at = FindIgnoringCase(text, kOpen, 0); at != kNone;
       at = FindIgnoringCase(text, kOpen, at + 1)) {
    size_t after = at + kOpen.size();
    if (after >= text.size()) break;
    char c = text[after];
    if (c == '>') {
      start = after + 1;
      break;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      char quote = 0;
      for (size_t end = after; end < text.size() && start == kNone; ++end) {
        if (quote) {
          if (text[end] == quote) quote = 0;
        } else if (text[end] == '"' || text[end] == '\'') {
          quote = text[end];
        } else if (text[end] == '>') {
          start = end + 1;
        }
      }
      break;
    }
  }
  if (start == kNone) return std::string();
  size_t close = FindIgnoringCase(text, kClose, start);
  if (close == kNone || close < start + 2) return std::string();  // one character or none
  return std::string(text.substr(start, close - start));
}

int CountHtmlLinks(std::string_view text) {
  int count = 0;
  for (size_t at = text.find("href="); at != kNone; at = text.find("href=", at + 6)) ++count;
  return count;
}

int ReadHtmlTitle(LinkSettings* settings, LinkContext* ctx) {
  return ReadTitleFrom(settings, ctx, ctx->linkPath, NameLookup::kTyped);
}
