#include "linkmaker/link_search.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "linkmaker/link_settings.h"
#include "linkmaker/link_writer.h"
#include "support/dir_order.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "support/size_text.h"

namespace {

constexpr size_t kNone = std::string_view::npos;

std::string JoinLinkPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string path(dir);
  path += '\\';
  path += name;
  return path;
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

  DirectorySearch search;
  FoundEntry entry;
  for (int status = FindFirst(pattern, SearchFilter::kPlainFiles, &search, &entry); status == 0;
       status = FindNext(&search, &entry)) {
    ++ctx->linksFound;
    ctx->linkPath = filePrefix + entry.name;
    ctx->linkDirectory = fileDir;
    ctx->linkName = entry.name;
    if (settings->verbosity < 6) LogMessage("Found Link: %s", ctx->linkPath);

    // The page itself may be among the files found: what has been written
    // of it so far is what is measured and read.
    if (ctx->output) std::fflush(ctx->output);
    ctx->fileSize = GetLinkFileSize(*settings, ctx->linkPath);
    FormatLinkFileSize(*settings, ctx->fileSize, &ctx->sizeText);
    ConvertLinkSeparators(*settings, ctx);
    ReadHtmlTitle(settings, ctx);
    WriteLinkEntry(*settings, ctx);
  }
}

void SearchDirectory(LinkSettings* settings, std::string_view dir, LinkContext* ctx,
                     std::vector<FileIdentity>* onPath) {
  for (const std::string& name : settings->searchNames) SearchFiles(settings, dir, name, ctx);

  std::string pattern = dir.empty() ? std::string("*.") : std::string(dir) + "\\*.";
  if (settings->verbosity < 2) LogMessage(" InDir = %s", pattern);

  DirectoryIteration it;
  for (int status = OpenDirectoryOrder(&it, dir, pattern, "dirlist.dat",
                                       OrderFileVoice::kLinkMaker, settings->verbosity);
       status == 0; status = NextDirectory(&it)) {
    const std::string& sub = it.currentName;
    if (sub == "." || sub == "..") continue;
    if (settings->currentDepth > settings->maxDepth) continue;

    std::string path = JoinLinkPath(dir, sub);
    FileIdentity identity;
    bool known = GetDirectoryIdentity(path, &identity);
    if (known && std::find(onPath->begin(), onPath->end(), identity) != onPath->end()) {
      if (settings->verbosity < 6)
        LogMessage("Directory already on the search path, not entered again: %s", path);
      continue;
    }

    ++settings->currentDepth;
    if (settings->verbosity < 5) LogMessage("Working on directory: %s", path);
    ExpandLinkTags(*settings, ctx, ctx->sections.directoryStart);
    if (known) onPath->push_back(identity);
    SearchDirectory(settings, path, ctx, onPath);
    if (known) onPath->pop_back();
    ExpandLinkTags(*settings, ctx, ctx->sections.directoryEnd);
    --settings->currentDepth;
  }
}

}  // namespace

int SearchLinks(LinkSettings* settings, std::string_view dir, LinkContext* ctx) {
  std::vector<FileIdentity> onPath;
  FileIdentity start;
  if (GetDirectoryIdentity(dir, &start)) onPath.push_back(start);
  SearchDirectory(settings, dir, ctx, &onPath);
  return 0;
}

int64_t GetLinkFileSize(const LinkSettings& settings, std::string_view path) {
  if (settings.verbosity < 2) LogMessage("Get Size of:(%s), %d", path, settings.currentDepth);
  std::FILE* file = OpenForReading(path);
  if (!file) {
    if (settings.verbosity < 6) LogMessage("Error getting file size:(%s)", path);
    return 0;
  }
  int64_t length = FileLength(file);
  std::fclose(file);
  return length < 0 ? 0 : length;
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
  size_t open = text.find("<title>");
  size_t close = text.find("</title>");
  if (open == kNone || close == kNone || close < open) return std::string();
  size_t start = open + std::strlen("<title>");
  if (close < start + 2) return std::string();  // one character or none: no title
  return std::string(text.substr(start, close - start));
}

int CountHtmlLinks(std::string_view text) {
  int count = 0;
  for (size_t at = text.find("href="); at != kNone; at = text.find("href=", at + 6)) ++count;
  return count;
}

int ReadHtmlTitle(LinkSettings* settings, LinkContext* ctx) {
  settings->title.clear();
  ctx->linkCount = 0;
  std::FILE* file = OpenForReading(ctx->linkPath);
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
