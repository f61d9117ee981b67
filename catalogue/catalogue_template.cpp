#include "catalogue/catalogue_template.h"

#include <cstdio>

#include "catalogue/run_settings.h"
#include "support/page_style.h"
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

// Style 5, a page for every screen from a phone's to a wall's: an HTML5
// page (character set, viewport, a title of its own in each folder's
// catalogue), the pictures in a grid that wraps to the window, folder
// headings linked to the folders' own catalogues, a link up, and a small
// viewer that shows the preview large with its place ("3 / 17") and the
// camera's facts, a "RAW" link beside the name of a picture paired with a
// raw photo, next, previous, Escape, and Back in the browser's history
// to close it, the keyboard's focus kept in it while it is open (a plain
// link without script).  The texts are the sections of
// examples/gallery.htm, markers left out; a test holds the two to the same
// page.  One body part: the grid, not the template, makes the rows.
constexpr const char kGalleryHead[] =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<meta name=\"color-scheme\" content=\"light dark\">\n"
    "<title>%{title}</title>\n";

constexpr const char kGalleryBodyStart[] =
    "</head>\n"
    "<body>\n"
    "<header>\n"
    "<a class=\"up\" href=\"%{up}\" rel=\"up\">&uarr; Up</a>\n"
    "<h1>%{title}</h1>\n"
    "</header>\n"
    "<main>\n";

constexpr auto kGalleryHeaderText = JoinPageText(kGalleryHead, kPageStyleSheet, kGalleryBodyStart);
constexpr const char* kGalleryHeader = kGalleryHeaderText.data();

constexpr const char kGalleryDirectoryStart[] =
    "<section class=\"folder\">\n"
    "<h2><a href=\"%{catalogue}\">%{folder}</a></h2>\n"
    "<ul class=\"grid\">\n";

constexpr const char kGalleryDirectoryEnd[] =
    "</ul>\n"
    "</section>\n";

constexpr const char kGalleryBodyPart[] =
    "<li><a class=\"pic\" href=\"%{preview}\" data-full=\"%b\" data-exif=\"%{exif}\"><img src"
    "=\"%l\" width=\"%w\" height=\"%h\" alt=\"%d\" loading=\"lazy\"></a>\n"
    "<a class=\"name\" href=\"%b\">%{name}</a><a class=\"raw\" href=\"%{raw}\">RAW</a><span "
    "class=\"facts\">%xx%z &middot; %{size}</span><time class=\"taken\">%{taken}</time></li>\n";

constexpr const char kGalleryFooter[] =
    "</main>\n"
    "<footer><p>Pictures: %c</p></footer>\n"
    "<script>\n"
    "(function () {\n"
    "  var links = Array.prototype.slice.call(document.querySelectorAll(\"a.pic\"));\n"
    "  if (!links.length || !document.addEventListener) return;\n"
    "  var box = document.createElement(\"div\");\n"
    "  box.className = \"viewer\";\n"
    "  box.hidden = true;\n"
    "  box.setAttribute(\"role\", \"dialog\");\n"
    "  box.setAttribute(\"aria-modal\", \"true\");\n"
    "  box.setAttribute(\"aria-label\", \"Picture\");\n"
    "  box.innerHTML = '<img alt=\"\"><p class=\"about\" aria-live=\"polite\"><span class=\"c"
    "ount\"></span> ' +\n"
    "      '<span class=\"exif\"></span></p><p><button type=\"button\" data-go=\"-1\" aria-la"
    "bel=\"Previous\">&lsaquo;</button>' +\n"
    "      '<a target=\"_blank\"></a><button type=\"button\" data-go=\"1\" aria-label=\"Next"
    "\">&rsaquo;</button>' +\n"
    "      '<button type=\"button\" data-go=\"0\" aria-label=\"Close\">&times;</button></p>';"
    "\n"
    "  document.body.appendChild(box);\n"
    "  var img = box.querySelector(\"img\"), name = box.querySelector(\"p a\");\n"
    "  var count = box.querySelector(\".count\"), exif = box.querySelector(\".exif\");\n"
    "  var close = box.querySelector('[data-go=\"0\"]'), current = 0, startX = null, entry = "
    "false;\n"
    "\n"
    "  function at(i) { return (i %% links.length + links.length) %% links.length; }\n"
    "\n"
    "  function show(i) {\n"
    "    current = at(i);\n"
    "    var link = links[current], thumb = link.querySelector(\"img\");\n"
    "    img.src = link.href;\n"
    "    img.alt = thumb ? thumb.alt : \"\";\n"
    "    name.textContent = img.alt;\n"
    "    name.href = link.getAttribute(\"data-full\") || link.href;\n"
    "    count.textContent = (current + 1) + \" / \" + links.length;\n"
    "    exif.textContent = link.getAttribute(\"data-exif\") || \"\";\n"
    "    new Image().src = links[at(current + 1)].href;  // the next one, ahead\n"
    "    if (box.hidden) {\n"
    "      box.hidden = false;\n"
    "      document.documentElement.classList.add(\"viewing\");\n"
    "      // An entry of its own in the history: Back closes the viewer.\n"
    "      if (history.pushState) {\n"
    "        history.pushState({ viewer: true }, \"\");\n"
    "        entry = true;\n"
    "      }\n"
    "      close.focus();\n"
    "    }\n"
    "  }\n"
    "\n"
    "  function hide() {\n"
    "    if (box.hidden) return;\n"
    "    box.hidden = true;\n"
    "    entry = false;\n"
    "    img.removeAttribute(\"src\");\n"
    "    document.documentElement.classList.remove(\"viewing\");\n"
    "    links[current].focus();\n"
    "  }\n"
    "\n"
    "  // Closed from the page: its history entry goes too (popstate hides it).\n"
    "  function leave() {\n"
    "    if (entry) history.back();\n"
    "    else hide();\n"
    "  }\n"
    "\n"
    "  window.addEventListener(\"popstate\", hide);\n"
    "  links.forEach(function (link, i) {\n"
    "    link.addEventListener(\"click\", function (e) {\n"
    "      if (e.button || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;\n"
    "      e.preventDefault();\n"
    "      show(i);\n"
    "    });\n"
    "  });\n"
    "  box.addEventListener(\"click\", function (e) {\n"
    "    var go = e.target.getAttribute(\"data-go\");\n"
    "    if (e.target === box || go === \"0\") leave();\n"
    "    else if (go) show(current + Number(go));\n"
    "  });\n"
    "  document.addEventListener(\"keydown\", function (e) {\n"
    "    if (box.hidden) return;\n"
    "    if (e.key === \"Escape\") leave();\n"
    "    else if (e.key === \"ArrowRight\") show(current + 1);\n"
    "    else if (e.key === \"ArrowLeft\") show(current - 1);\n"
    "    else if (e.key === \"Tab\") {\n"
    "      // Focus stays in the viewer, going round its controls.\n"
    "      var all = box.querySelectorAll(\"button, a[href]\"), first = all[0], last = all[al"
    "l.length - 1];\n"
    "      var from = document.activeElement;\n"
    "      if (box.contains(from) && from !== (e.shiftKey ? first : last)) return;\n"
    "      (e.shiftKey ? last : first).focus();\n"
    "    } else return;\n"
    "    e.preventDefault();\n"
    "  });\n"
    "  box.addEventListener(\"touchstart\", function (e) { startX = e.touches[0].clientX; }, "
    "{ passive: true });\n"
    "  box.addEventListener(\"touchend\", function (e) {\n"
    "    if (startX === null) return;\n"
    "    var dx = e.changedTouches[0].clientX - startX;\n"
    "    startX = null;\n"
    "    if (Math.abs(dx) > 50) show(current + (dx < 0 ? 1 : -1));\n"
    "  });\n"
    "})();\n"
    "</script>\n"
    "</body>\n"
    "</html>\n";

// The last of the designed styles: any index beyond the table selects it, as
// it did before style 5 was added (scripts that say -s 9 keep their page).
constexpr int kLastDesignedStyle = 4;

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
    {"Style 5 - Grid for any screen - Viewer - Folder links", kGalleryHeader, "",
     kGalleryDirectoryStart, kGalleryDirectoryEnd, "", kGalleryFooter, kGalleryBodyPart, 1},
};

}  // namespace

std::string_view BuiltinStyleName(int i) {
  if (i < 0 || i >= kStyleCount) return {};
  return kStyles[i].name;
}

bool TemplateUsesTag(const CatalogueTemplate& sections, std::string_view tag) {
  for (const std::string* text : {&sections.header, &sections.rowStart, &sections.rowEnd,
                                  &sections.directoryStart, &sections.directoryEnd,
                                  &sections.footer})
    if (text->find(tag) != std::string::npos) return true;
  for (const std::string& part : sections.bodyParts)
    if (part.find(tag) != std::string::npos) return true;
  return false;
}

int LoadBuiltinStyle(const RunSettings& settings, CatalogueTemplate* sections) {
  if (!sections) return 0;
  int index = settings.styleIndex;
  if (index < 0) index = 0;
  if (index > kStyleCount - 1) index = kLastDesignedStyle;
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
