#include "catalogue/catalogue_writer.h"

#include <algorithm>
#include <string>

#include "catalogue/run_settings.h"
#include "support/html_text.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "support/size_text.h"

namespace {

constexpr char kCtrlZ = 26;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Digit runs longer than this count as this much: far beyond any suffix that
// is consumed, and small enough that value * N cannot overflow.
constexpr int64_t kMaxPercent = 1000000000;

// Writes a number tag with its optional percentage suffix; *i is the index
// just behind the tag letter and moves past the digits consumed.
void AppendScaled(std::string* out, int value, std::string_view section, size_t* i) {
  size_t pos = *i;
  if (pos >= section.size() || !IsDigit(section[pos])) {
    out->append(std::to_string(value));
    return;
  }
  int64_t percent = 0;
  for (size_t k = pos; k < section.size() && IsDigit(section[k]); ++k)
    percent = std::min(percent * 10 + (section[k] - '0'), kMaxPercent);
  out->append(std::to_string(static_cast<int64_t>(value) * percent / 100));
  // How much is consumed follows from N, not from the digits: "050" is N 50,
  // two digits consumed, and the third is copied as text.
  if (percent >= 1 && percent <= 9) *i = pos + 1;
  else if (percent >= 10 && percent <= 99) *i = pos + 2;
  else if (percent >= 100 && percent <= 999) *i = pos + 3;
}

void Write(CatalogueContext* ctx, std::string_view text) {
  if (ctx->output) WriteText(ctx->output, text);
}

// A folder path as pages show it: its parts joined with the separator
// chosen for the links ('/', or '\\' with -d dos).
std::string FolderPathForPage(const RunSettings& settings, std::string path) {
  const char separator = settings.unixSeparators ? '/' : '\\';
  for (char& c : path)
    if (c == '/' || c == '\\') c = separator;
  return path;
}

// A link between catalogues (parts joined with either separator) as a link
// target: the links' separator, each part encoded.
std::string CatalogueLinkTarget(const RunSettings& settings, const std::string& link) {
  return EscapeLinkTarget(FolderPathForPage(settings, link));
}

bool IsTagNameChar(char c) {
  return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-' || c == '_';
}

// The camera facts that are known, escaped, joined by a middle dot.
void AppendFacts(const ExifFacts& facts, std::string* out) {
  bool first = true;
  for (const std::string* fact : {&facts.taken, &facts.camera, &facts.lens, &facts.focalLength,
                                  &facts.aperture, &facts.exposure, &facts.iso}) {
    if (fact->empty()) continue;
    if (!first) out->append(" &middot; ");
    out->append(EscapeNameText(*fact));
    first = false;
  }
}

// A picture's name as %d writes it, with a line-break opportunity after
// each '_', '-' and '.' inside it.  Cut at those bytes, which never occur
// inside a UTF-8 sequence, so each piece is escaped as the whole would be.
void AppendBreakableName(std::string_view name, std::string* out) {
  size_t start = 0;
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] != '_' && name[i] != '-' && name[i] != '.') continue;
    out->append(EscapeNameText(name.substr(start, i + 1 - start)));
    out->append("<wbr>");
    start = i + 1;
  }
  out->append(EscapeNameText(name.substr(start)));
}

// Writes the named tag `name` (the text between "%{" and "}").
void AppendNamedTag(const RunSettings& settings, const CatalogueContext& ctx, TagScope scope,
                    std::string_view name, std::string* out) {
  const std::string& folder = scope == TagScope::kPage ? ctx.place.folder : ctx.directoryName;
  if (name == "folder") {
    out->append(EscapeNameText(FolderPathForPage(settings, folder)));
  } else if (name == "title") {
    out->append(settings.title);
    if (!ctx.place.folder.empty()) {
      if (!settings.title.empty()) out->append(" - ");
      out->append(EscapeNameText(FolderPathForPage(settings, ctx.place.folder)));
    }
  } else if (name == "up") {
    out->append(CatalogueLinkTarget(settings, ctx.place.up));
  } else if (name == "catalogue") {
    if (scope == TagScope::kFolder)
      out->append(CatalogueLinkTarget(settings, FolderCatalogueLink(ctx.place, folder)));
  } else if (name == "preview") {
    const std::string& path = ctx.previewPath.empty() ? ctx.picturePath : ctx.previewPath;
    out->append(EscapeLinkTarget(path, ctx.pictureName));
  } else if (name == "raw") {
    if (!ctx.rawPath.empty()) out->append(EscapeLinkTarget(ctx.rawPath, ctx.rawName));
  } else if (name == "taken") {
    out->append(EscapeHtml(ctx.takenText));
  } else if (name == "exif") {
    AppendFacts(ctx.facts, out);
  } else if (name == "size") {
    out->append(FormatDecimalSize(ctx.fileSize));
  } else if (name == "name") {
    AppendBreakableName(ctx.pictureName, out);
  }
  // Any other name writes nothing.
}

}  // namespace

int ExpandTags(const RunSettings& settings, CatalogueContext* ctx, std::string_view section,
               TagScope scope) {
  size_t nul = section.find('\0');
  if (nul != std::string_view::npos) section = section.substr(0, nul);

  std::string out;
  out.reserve(section.size());
  size_t i = 0;
  while (i < section.size()) {
    char c = section[i++];
    if (c != '%') {
      if (c != kCtrlZ) out.push_back(c);
      continue;
    }
    if (i >= section.size()) break;  // a lone '%' at the end writes nothing
    char tag = section[i++];
    switch (tag) {
      case '%': out.push_back('%'); break;
      case 'a': out.append(EscapeNameText(FolderPathForPage(settings, ctx->directoryName))); break;
      case 'b': out.append(EscapeLinkTarget(ctx->picturePath, ctx->pictureName)); break;
      case 'c': out.append(std::to_string(ctx->pictureCount)); break;
      case 'd': out.append(EscapeNameText(ctx->pictureName)); break;
      case 'l': out.append(EscapeLinkTarget(ctx->thumbnailPath, ctx->pictureName)); break;
      case 'r': ctx->bodyPartIndex = 0; break;
      case 's': out.append(ctx->sizeText); break;
      case 't': out.append(settings.title); break;
      case 'w': AppendScaled(&out, ctx->thumbnailWidth, section, &i); break;
      case 'h': AppendScaled(&out, ctx->thumbnailHeight, section, &i); break;
      case 'x': AppendScaled(&out, ctx->pictureWidth, section, &i); break;
      case 'z': AppendScaled(&out, ctx->pictureHeight, section, &i); break;
      case '{': {
        // A named tag when a name and a '}' follow; otherwise "%{" is an
        // unknown tag like any other, and what follows is text.
        size_t end = i;
        while (end < section.size() && IsTagNameChar(section[end])) ++end;
        if (end < section.size() && section[end] == '}') {
          AppendNamedTag(settings, *ctx, scope, section.substr(i, end - i), &out);
          i = end + 1;
        }
        break;
      }
      default: break;  // markers and unknown tags write nothing
    }
  }
  Write(ctx, out);
  return 0;
}

int WriteHeader(const RunSettings& settings, CatalogueContext* ctx) {
  std::string comments = std::string(kPageNoticeStart) + "   Version ";
  comments.append(kVersionText);
  comments.append("> \n<!! ");
  comments.append(kMakerNotice);
  comments.append("> \n");
  Write(ctx, comments);
  return ExpandTags(settings, ctx, ctx->sections.header, TagScope::kPage);
}

int WriteDirectoryStart(const RunSettings& settings, CatalogueContext* ctx) {
  return ExpandTags(settings, ctx, ctx->sections.directoryStart);
}

int WriteDirectoryEnd(const RunSettings& settings, CatalogueContext* ctx) {
  return ExpandTags(settings, ctx, ctx->sections.directoryEnd);
}

int WriteFooter(const RunSettings& settings, CatalogueContext* ctx) {
  return ExpandTags(settings, ctx, ctx->sections.footer, TagScope::kPage);
}

void WriteImageEntry(const RunSettings& settings, CatalogueContext* ctx) {
  const std::vector<std::string>& parts = ctx->sections.bodyParts;
  const int count = static_cast<int>(parts.size());
  if (ctx->bodyPartIndex == 0) ExpandTags(settings, ctx, ctx->sections.rowStart);
  // The index only ever comes from this cycle and %r, but a caller's stray
  // value must not reach outside the parts.
  if (ctx->bodyPartIndex >= 0 && ctx->bodyPartIndex < count)
    ExpandTags(settings, ctx, parts[static_cast<size_t>(ctx->bodyPartIndex)]);
  ctx->bodyPartIndex = ctx->bodyPartIndex >= 0 && ctx->bodyPartIndex < count
                           ? ctx->bodyPartIndex + 1
                           : count;
  if (ctx->bodyPartIndex >= count) {
    ctx->bodyPartIndex = 0;
    ExpandTags(settings, ctx, ctx->sections.rowEnd);
  }
}

void ConvertSeparators(const RunSettings& settings, CatalogueContext* ctx) {
  const char separator = settings.unixSeparators ? '/' : '\\';
  for (std::string* path : {&ctx->thumbnailPath, &ctx->picturePath, &ctx->previewPath, &ctx->rawPath})
    for (char& c : *path)
      if (c == '/' || c == '\\') c = separator;
}

int64_t GetFileSize(const RunSettings& settings, std::string_view path, const BaseFolder& base) {
  std::FILE* file = OpenForReading(base, path).value;
  if (!file) {
    if (settings.verbosity < 6) LogMessage("Error getting file size:'%s'", path);
    if (settings.verbosity < 2)
      LogMessage("pwd=%s", base.path.empty() ? CurrentDirectory() : base.path);
    return 0;
  }
  const IoResult<int64_t> length = FileLength(file);
  std::fclose(file);
  return length.ok() ? length.value : 0;
}

void FormatFileSize(const RunSettings& settings, int64_t size, std::string* text) {
  if (settings.verbosity < 2) LogMessage("file size = %d", size);
  if (!text) return;
  *text = FormatSizeText(size);
  if (settings.verbosity < 2) LogMessage("Format size = '%s'", *text);
}
