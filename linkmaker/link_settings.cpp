/*
 * Turns the program's arguments into LinkSettings and supplies its help texts. TakeLinkLongOptions
 * goes first: it separates the long options from the rest, which ParseLinkCommandLine then reads
 * from left to right, while ApplyLinkLongOptions carries the checked long options into the same
 * settings. Without that separation the short-option parser would take "--style=5" for an option
 * with the letter '-' and swallow the argument behind it. The parsing functions return 0 whatever
 * they find, so a bad long option shows only in the request's badValue.
 */
#include "linkmaker/link_settings.h"

#include <new>

#include "support/decimal.h"
#include "support/run_log.h"

// The result is null when the memory for the object can't be had, since the nothrow form of new is
// used; test it before use.
std::unique_ptr<LinkSettings> InitLinkSettings() {
  return std::unique_ptr<LinkSettings>(new (std::nothrow) LinkSettings());
}


namespace {

// Applies one short option at once, so order matters between options: "-v 0 -r 3" logs the depth,
// because the verbosity is already below 2 when -r is reached, while a -v placed behind -r comes
// too late for that message. `value` must not be null, as its first character is read.
void ApplyOption(LinkSettings* settings, char letter, const char* value) {
  switch (letter) {
    case 'd':
      // Only the first letter decides, in either case, so "unix" and "U" mean the same. A value
      // that begins with anything else, or an empty one, leaves the separator as it was.
      if (value[0] == 'u' || value[0] == 'U') settings->unixSeparators = 1;
      if (value[0] == 'd' || value[0] == 'D') settings->unixSeparators = 0;
      break;
    case 'f':
      settings->templateName = value;
      break;
    case 'h':
      settings->title = value;
      break;
    case 'r':
      settings->maxDepth = ReadDecimal(value);
      if (settings->verbosity < 2) LogMessage("max: %d", settings->maxDepth);
      break;
    case 'v':
      settings->verbosity = ReadDecimal(value);
      // Logged whatever the new level is, so even "-v 9" leaves this line in the log.
      LogMessage("Setting verbose level to: %d", settings->verbosity);
      break;
    default:
      break;  // an unknown letter passes over its value
  }
}

}  // namespace

// The first plain argument becomes the output name and the later ones search names, wherever
// options stand between them: in "-r 2 index.htm cat.htm" the 2 goes with -r, index.htm is the
// output and cat.htm the search name. A missing output name is not reported here, and searchNames
// stays empty when none is given, so the caller has to deal with both.
int ParseLinkCommandLine(LinkSettings* settings, int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i] ? argv[i] : "";
    if (arg[0] != '-') {
      if (!settings->outputName) {
        settings->outputName = arg;
      } else if (settings->searchNames.size() < kMaxSearchNames) {
        if (settings->verbosity < 2) LogMessage("NameToSeachFor: %s", arg);
        settings->searchNames.emplace_back(arg);
      } else {
        ++settings->ignoredSearchNames;
      }
      continue;
    }
    if (i + 1 >= argc) break;  // an option without its value is ignored
    // Only the character behind the '-' is looked at, and the next argument is the value even if
    // it begins with '-': "-r -1" sets a negative depth, and "-r5 x" hands x, not 5, to the
    // option.
    ApplyOption(settings, arg[1], argv[i + 1] ? argv[i + 1] : "");
    // Steps over the value, which would otherwise be read again as a name or an option.
    ++i;
  }
  // Reported once, after the loop, when the total is known: with three names too many there is one
  // message, not three.
  if (settings->ignoredSearchNames > 0) {
    LogMessage("More than %d names to look for: the first %d are used, %d more ignored",
               static_cast<int>(kMaxSearchNames), static_cast<int>(kMaxSearchNames),
               settings->ignoredSearchNames);
  }
  return 0;
}

// Screen 1 is the first half and any other number the second. The break falls inside the sentence
// about body parts, so the halves only read properly in order. The '%' signs are not doubled for
// printf, so the text must be written as it stands, never used as a format.
std::string LinkUsageScreen(int screen, std::string_view programName) {
  std::string name(programName);
  if (screen == 1) {
    return "\n"
           "   This program will create a html file from a list of other \n"
           "   file names.   Basicly this makes a index file for all\n"
           "   the image catalogue files.\n"
           "\n"
           " " + name + " [-options] OutLinkHtmlFile FileNameToLookFor FileNameToLookFor\n"
           "          -d dos|unix    - UNIX directory char. or dos (/) or (\\)\n"
           "                           default=/(unix)\n"
           "          -f TplHtmlFile - Thumbnail catalog Template html file to use.\n"
           "                           default=lktpl.htm\n"
           "          -h \"Title \"  - The title to put in html file\n"
           "          -r xx          - Recurse down only xx directory levels\n"
           "                           Default is 16\n"
           "          -v VerboseLevel- 0 to 9, 0 = all messages, 9 = No messages\n"
           "                           default=5\n"
           "     HTML Catalog templet file tags \n"
           "      %e             - Mark end of header \n"
           "      %1             - Mark directory start\n"
           "      %2             - Mark directory start - end\n"
           "      %3             - Mark begining of body part\n"
           "      %4             - Mark end of a body part\n"
           "                       More than one body part is posible to\n";
  }
  return "                       have rows in a html table\n"
         "      %5             - Mark directory end\n"
         "      %6             - Mark directory end - end\n"
         "      %f             - Mark begining of footer\n"
         "      %s             - Put file size in html file\n"
         "      %b             - Put Full file name in html file.\n"
         "      %n             - Put Short file name in html file.\n"
         "      %t             - Put title or Full file name in html file\n"
         "      %i             - Put title or Short file name in html file\n"
         "      %a             - Put title or directory name in html file.\n"
         "      %c             - Put link count in html file\n"
         "      %%             - A %\n"
         "     HTML templet file tags - For links html file\n"
         "      All of the above tags plus:\n"
         "      %r             - Put Title of Html file or path if not avaible.\n"
         "Examples:\n"
         "  " + name + " index.htm cat.htm\n"
         "  " + name + " index.htm *.htm\n"
         "  " + name + " -r 10 index.htm cat.htm\n"
         "  " + name + " -r 100 index.htm *.*\n";
}

int TakeLinkLongOptions(int argc, const char* const* argv, LinkLongOptionRequest* request,
                        std::vector<const char*>* designed) {
  // Every option takes the next argument with it, whatever it is.
  auto takesValue = [](const char* arg) { return arg[0] == '-'; };
  std::vector<int> kept;
  TakeLongOptions(argc, argv, {"--style="}, takesValue, request, &kept);
  // Each --style given is checked, so "--style 3 --style 5" is refused although the last value is
  // good. The values are compared as text, which refuses "05" too. The first complaint is the one
  // kept.
  for (const auto& [name, value] : request->values) {
    if (name == "--style" && value != "0" && value != "5" && request->badValue.empty())
      request->badValue = "--style takes 0 (the designed list) or 5 (an HTML5 page), not '" +
                          value + "'";
  }
  // A missing value is reported through badValue as well, so the caller has one field to test; a
  // complaint already there takes precedence.
  if (!request->missingValue.empty() && request->badValue.empty())
    request->badValue = request->missingValue + " needs a value";
  designed->clear();
  // The entries point to the same texts as argv, which must outlive the list.
  for (int i : kept) designed->push_back(argv[i]);
  return 0;
}

// With --style repeated the last one wins, and without it the style is left alone. Any value but
// "5" selects the designed list, so this relies on TakeLinkLongOptions having refused the others.
int ApplyLinkLongOptions(const LinkLongOptionRequest& request, LinkSettings* settings) {
  for (const auto& [name, value] : request.values)
    if (name == "--style") settings->style = value == "5" ? kLinkPageStyle : kLinkDesignedStyle;
  return 0;
}

// The defaults named here (depth 16, verbosity 5, lktpl.htm) are plain text, not read from
// LinkSettings, so a changed default must be changed here and in LinkUsageScreen too.
std::string LinkHelpText(std::string_view programName) {
  const std::string name(programName);
  return "Usage: " + name + " [options] OUTPUT.htm [NAME ...]\n"
         "\n"
         "Searches the current folder and the folders below it for files whose\n"
         "names match NAME (wildcards * and ?, case ignored; '*.htm' when none is\n"
         "given, which also finds .html), reads each file's HTML title, and writes\n"
         "the page OUTPUT.htm that links them all by their titles: an index of\n"
         "catalogues.  Quote the names, or the shell expands them first.\n"
         "Folders are taken in the order of their dirlist.dat, as mosaix does.\n"
         "Every message of the run is also added to log.txt in this folder.\n"
         "\n"
         "Options:\n"
         "  -h \"TITLE\"     the page's title (HTML, written as it stands): %t in a\n"
         "                 template's header, the heading of --style 5\n"
         "  -f FILE        the link template file (default lktpl.htm); without one,\n"
         "                 the built-in page of the style\n"
         "  -r N           search N folder levels below this one (default 16)\n"
         "  -d dos|unix    '\\' or '/' between folders in links (default unix)\n"
         "  -v N           verbosity, 0 (every message) to 9 (failures only); default 5\n"
         "  --style N      the built-in page, used when there is no template file:\n"
         "                   0  a plain list of the titled links (the default)\n"
         "                   5  an HTML5 page for any screen, light and dark, that\n"
         "                      looks like mosaix's style 5\n"
         "\n"
         "About the program:\n"
         "  --help         show this help and exit\n"
         "  --version      show the version and the licence, and exit\n"
         "A long option may stand wherever an option may; its value follows it or an\n"
         "'=' (--style=5).  Any other argument beginning with -- is an error.\n"
         "\n"
         "Link template tags (-f): %e ends the header, %f begins the footer,\n"
         "%3..%4 a body part (up to 20, used in turn for the links), %1..%2 is\n"
         "written before each folder the search enters and %5..%6 after it.\n"
         "In them: %b the link, %n the file name, %s its size, %c the number of\n"
         "links in the file, %t and %r the title (else the path), %i the title\n"
         "(else the file name), %a the title (else the folder), %% a '%'.\n"
         "\n"
         "Examples:\n"
         "  " + name + " --style 5 -h \"All our catalogues\" catalogues.htm index.htm\n"
         "  " + name + " -h \"Every page\" pages.htm '*.htm'\n"
         "  " + name + " -r 10 index.htm cat.htm\n"
         "\n"
         "Exit status: 0 done (also when nothing was found; no page is then kept),\n"
         "1 the page could not be made (the reason is logged), 2 a bad long option.\n";
}
