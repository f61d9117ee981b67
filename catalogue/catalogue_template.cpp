#include "catalogue/catalogue_template.h"

#include <cstdio>

#include "catalogue/run_settings.h"
#include "support/platform.h"
#include "support/run_log.h"

namespace {

struct BuiltinStyle {
  const char* name;
  const char* header;
  const char* rowStart;
  const char* directoryStart;
  const char* directoryEnd;
  const char* rowEnd;
  const char* footer;
  const char* bodyPart;  // every body part of a style is the same text
  int bodyPartCount;
};

// Styles 0 to 2 share everything but their body parts, and so do 3 and 4.
// The CR LF pairs are part of the texts: written in text mode they become
// CR CR LF in the catalogue, as they always have.
constexpr const char* kTableHeader =
    "<title>%t</title>\r\n<H1>%t</H1>\r\n<table BORDER=1 VALIGN=\"MIDDLE\" >\r\n";
constexpr const char* kBlockHeader =
    "<title>%t</title>\r\n<H1>%t</H1>\r\n"
    "<table BORDER=0 CELLSPACING=0 CELLPADDING=0 VALIGN=\"MIDDLE\" >\r\n";
constexpr const char* kRowStart = " <tr>\r\n";
constexpr const char* kRowEnd = " </tr>\r\n";
constexpr const char* kTableDirectoryStart =
    "</tr><tr><TH COLSPAN=3> <h3>Images for directory: %a </h3> %r </TH></tr>\n";
constexpr const char* kTableDirectoryEnd = " </tr>\r\n";
constexpr const char* kFooter = "</table > <p> Total thumbnails: %c <p>\r\n";

constexpr const char* kNamedBodyPart =
    "<td NOWRAP> <A href=\"%b\"> <img src=\"%l\" WIDTH=%w HEIGHT=%h alt=\"%b\" > "
    "%d - %xx%z(%s)</td>\n";
constexpr const char* kNamedFramedBodyPart =
    "<td NOWRAP> <A href=\"%b\" TARGET=\"Picture\"> <img src=\"%l\" WIDTH=%w HEIGHT=%h "
    "alt=\"%b\" > %d - %xx%z(%s)</td>\n";
constexpr const char* kBlockBodyPart =
    "<td NOWRAP> <A href=\"%b\" ><img src=\"%l\" WIDTH=80 HEIGHT=60 alt=\"%b\" ></td>\n";
constexpr const char* kBlockFramedBodyPart =
    "<td NOWRAP> <A href=\"%b\" TARGET=\"Picture\"><img src=\"%l\" WIDTH=80 HEIGHT=60 "
    "alt=\"%b\" ></td>\n";

constexpr BuiltinStyle kStyles[kStyleCount] = {
    {"Style 0 - 2xX path in file name or Use a Templet file", kTableHeader, kRowStart,
     kTableDirectoryStart, kTableDirectoryEnd, kRowEnd, kFooter, kNamedBodyPart, 2},
    {"Style 1 - 3xX path in file name", kTableHeader, kRowStart, kTableDirectoryStart,
     kTableDirectoryEnd, kRowEnd, kFooter, kNamedBodyPart, 3},
    {"Style 2 - 1xX Short file name with Frames", kTableHeader, kRowStart,
     kTableDirectoryStart, kTableDirectoryEnd, kRowEnd, kFooter, kNamedFramedBodyPart, 1},
    {"Style 3 - 6xX No file name each thumb 80x60 - One big block", kBlockHeader, kRowStart,
     "", "", kRowEnd, kFooter, kBlockBodyPart, 6},
    {"Style 4 - 6xX No file name - One big block - With frames", kBlockHeader, kRowStart, "",
     "", kRowEnd, kFooter, kBlockFramedBodyPart, 6},
};

}  // namespace

std::string_view BuiltinStyleName(int i) {
  if (i < 0 || i >= kStyleCount) return {};
  return kStyles[i].name;
}

int LoadBuiltinStyle(const RunSettings& settings, CatalogueTemplate* sections) {
  if (!sections) return 0;
  int index = settings.styleIndex;
  if (index < 0) index = 0;
  if (index > kStyleCount - 1) index = kStyleCount - 1;
  const BuiltinStyle& style = kStyles[index];
  sections->header = style.header;
  sections->rowStart = style.rowStart;
  sections->directoryStart = style.directoryStart;
  sections->directoryEnd = style.directoryEnd;
  sections->rowEnd = style.rowEnd;
  sections->footer = style.footer;
  sections->bodyParts.assign(static_cast<size_t>(style.bodyPartCount), style.bodyPart);
  return 0;
}

TemplateLoad CutTemplate(const RunSettings& /*settings*/, std::string_view text,
                         CatalogueTemplate* sections) {
  *sections = CatalogueTemplate();
  // The template is a C text in its nature: a zero byte ends it.
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);

  // A rejected template ends the run, so its message is never gated.
  size_t headerEnd = text.find("%e");
  if (headerEnd == std::string_view::npos) {
    LogMessage("Error - No end of header found(%%e)");
    return TemplateLoad::kNoHeaderEnd;
  }
  sections->header = std::string(text.substr(0, headerEnd));

  sections->bodyParts = CutBodyParts(text, static_cast<size_t>(kMaxBodyParts));

  size_t footerStart = text.find("%f");
  if (footerStart == std::string_view::npos) {
    LogMessage("Error - No end of footer found(%%f)");
    return TemplateLoad::kNoFooter;
  }
  sections->footer = std::string(text.substr(footerStart + 2));
  sections->rowStart = MarkedSection(text, "%1", "%2");
  sections->rowEnd = MarkedSection(text, "%5", "%6");
  sections->directoryStart = MarkedSection(text, "%7", "%8");
  sections->directoryEnd = MarkedSection(text, "%9", "%0");
  return TemplateLoad::kFromFile;
}

TemplateLoad LoadTemplate(const RunSettings& settings, std::string_view name,
                          CatalogueTemplate* sections, const BaseFolder& base) {
  std::string text;
  switch (ReadTemplateFile(base, name, &text)) {
    case TemplateFileRead::kRead:
      break;
    case TemplateFileRead::kCannotOpen:
      *sections = CatalogueTemplate();
      LoadBuiltinStyle(settings, sections);
      return TemplateLoad::kBuiltinStyle;
    case TemplateFileRead::kReadError:
      LogMessage("Error - Can not read template file(%s)", name);
      return TemplateLoad::kReadError;
    case TemplateFileRead::kTooLarge:
      LogMessage("Error - Template file too large(%s): more than %d bytes", name,
                 static_cast<int>(kMaxTemplateBytes));
      return TemplateLoad::kTooLarge;
  }
  return CutTemplate(settings, text, sections);
}
