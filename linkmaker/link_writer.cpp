#include "linkmaker/link_writer.h"

#include "linkmaker/link_settings.h"
#include "support/html_text.h"
#include "support/page_style.h"
#include "support/platform.h"
#include "support/run_log.h"

namespace {

constexpr size_t kNone = std::string_view::npos;

// A title read from a page is text: its '<' and '>' become character
// references, and in an attribute (`inTag`) its quotes too; the references it
// holds already, and every other byte, are kept.
std::string TitleText(const std::string& title, bool inTag) {
  if (title.find_first_of(inTag ? "<>\"'" : "<>") == std::string::npos) return title;
  std::string out;
  for (char c : title) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += inTag ? "&quot;" : "\""; break;
      case '\'': out += inTag ? "&#39;" : "'"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Whether text written after `page` lands inside a tag (an attribute): a '<'
// is open after the last '>'.
bool InsideTag(const std::string& page) {
  const size_t open = page.find_last_of('<');
  if (open == std::string::npos) return false;
  const size_t close = page.find_last_of('>');
  return close == std::string::npos || close < open;
}

// The text of the current link: its title, or when the title is empty a name
// or path.
std::string TitleOr(const LinkSettings& settings, const std::string& fallback,
                    bool inTag = false) {
  if (!settings.title.empty())
    return settings.titleIsText ? TitleText(settings.title, inTag) : settings.title;
  return EscapeNameText(fallback);
}

// The current link's path as a link target: its name encoded from linkName,
// whose '\' the separators of the path no longer tell apart.
std::string LinkTarget(const LinkContext& ctx) {
  return EscapeLinkTarget(ctx.linkPath, ctx.linkName);
}

// --style 5: an HTML5 page with catalogue style 5's look, the found pages
// as a grid of cards (title, file name and size).  A link template, cut
// like a file; the -h title stands in the header, where %t has no link yet.
constexpr char kPageHead[] =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<meta name=\"color-scheme\" content=\"light dark\">\n"
    "<title>%t</title>\n";
constexpr char kPageBody[] =
    "</head>\n"
    "<body>\n"
    "<header>\n"
    "<h1>%t</h1>\n"
    "</header>\n"
    "<main>\n"
    "<ul class=\"grid\">\n"
    "%e"
    "%3<li><a class=\"name\" href=\"%b\">%r</a>"
    "<span class=\"facts\">%n &middot; %s</span></li>\n%4"
    "%f"
    "</ul>\n"
    "</main>\n"
    "</body>\n"
    "</html>\n";
constexpr auto kPageTemplate = JoinPageText(kPageHead, kPageStyleSheet, kPageBody);

}  // namespace

std::string_view LinkPageStyleTemplate() { return kPageTemplate.data(); }

LinkTemplateLoad CutLinkTemplate(std::string_view text, LinkTemplate* out) {
  *out = LinkTemplate();
  size_t zero = text.find('\0');
  if (zero != kNone) text = text.substr(0, zero);

  size_t headerEnd = text.find("%e");
  if (headerEnd == kNone) return LinkTemplateLoad::kNoHeaderEnd;
  size_t footerMark = text.find("%f");
  if (footerMark == kNone) return LinkTemplateLoad::kNoFooter;

  out->header = std::string(text.substr(0, headerEnd));
  out->bodyParts = CutBodyParts(text, kMaxLinkBodyParts);
  out->footer = std::string(text.substr(footerMark + 2));
  out->directoryStart = MarkedSection(text, "%1", "%2");
  out->directoryEnd = MarkedSection(text, "%5", "%6");
  return LinkTemplateLoad::kLoaded;
}

LinkTemplateLoad LoadLinkTemplate(const LinkSettings& settings, std::string_view name,
                                  LinkContext* ctx) {
  ctx->sections = LinkTemplate();
  std::string text;
  switch (ReadTemplateFile(CurrentDirectoryBase(), name, &text)) {
    case TemplateFileRead::kRead:
      break;
    case TemplateFileRead::kCannotOpen:
      if (settings.verbosity < 4) LogMessage("No Templet file(%s) using default html", name);
      if (settings.style == kLinkPageStyle) CutLinkTemplate(LinkPageStyleTemplate(), &ctx->sections);
      return LinkTemplateLoad::kNoFile;
    case TemplateFileRead::kTooLarge:
      LogMessage("Templet file(%s) is larger than %d bytes: not used", name,
                 static_cast<int>(kMaxLinkTemplateBytes));
      return LinkTemplateLoad::kTooLarge;
    case TemplateFileRead::kReadError:
      LogMessage("Error - Can not read templet file(%s)", name);
      return LinkTemplateLoad::kReadError;
  }

  LinkTemplateLoad result = CutLinkTemplate(text, &ctx->sections);
  if (result == LinkTemplateLoad::kNoHeaderEnd)
    LogMessage("Error - Not end of header found(%s)", "%e");
  if (result == LinkTemplateLoad::kNoFooter)
    LogMessage("Error - Not end of footer found(%s)", "%f");
  return result;
}

std::string ExpandLinkText(const LinkSettings& settings, const LinkContext& ctx,
                           std::string_view section) {
  std::string out;
  out.reserve(section.size());
  for (size_t i = 0; i < section.size(); ++i) {
    char c = section[i];
    if (c == '\x1a') continue;
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= section.size()) break;  // a '%' at the end ends the section
    char tag = section[++i];
    switch (tag) {
      case '%': out.push_back('%'); break;
      case 't':
      case 'r': out += TitleOr(settings, ctx.linkPath, InsideTag(out)); break;
      case 'i': out += TitleOr(settings, ctx.linkName, InsideTag(out)); break;
      case 'a': out += TitleOr(settings, ctx.linkDirectory, InsideTag(out)); break;
      case 'b': out += LinkTarget(ctx); break;
      case 'n': out += EscapeNameText(ctx.linkName); break;
      case 's': out += ctx.sizeText; break;
      case 'c': out += std::to_string(ctx.linkCount); break;
      default: break;  // every other tag, the section markers included, writes nothing
    }
  }
  return out;
}

int ExpandLinkTags(const LinkSettings& settings, LinkContext* ctx, std::string_view section) {
  if (section.empty()) return 0;
  WriteText(ctx->output, ExpandLinkText(settings, *ctx, section));
  return 0;
}

int WriteLinkHeader(const LinkSettings& settings, LinkContext* ctx) {
  if (ctx->sections.header.empty()) {
    WriteText(ctx->output, "<ul>");
    return 0;
  }
  return ExpandLinkTags(settings, ctx, ctx->sections.header);
}

int WriteLinkEntry(const LinkSettings& settings, LinkContext* ctx) {
  const std::vector<std::string>& parts = ctx->sections.bodyParts;
  if (parts.empty()) {
    std::string line = "<li> <A href=\"" + LinkTarget(*ctx) + "\"> " +
                       TitleOr(settings, ctx->linkPath) + " </a>\n";
    WriteText(ctx->output, line);
    return 0;
  }
  if (ctx->bodyPartIndex < 0 || static_cast<size_t>(ctx->bodyPartIndex) >= parts.size())
    ctx->bodyPartIndex = 0;
  ExpandLinkTags(settings, ctx, parts[static_cast<size_t>(ctx->bodyPartIndex)]);
  if (static_cast<size_t>(++ctx->bodyPartIndex) >= parts.size()) ctx->bodyPartIndex = 0;
  return 0;
}

int WriteLinkFooter(const LinkSettings& settings, LinkContext* ctx) {
  if (ctx->sections.footer.empty()) {
    WriteText(ctx->output, "</ul>");
    return 0;
  }
  return ExpandLinkTags(settings, ctx, ctx->sections.footer);
}
