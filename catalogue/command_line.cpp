/*
 * Turns a command line into RunSettings in two passes and produces the usage and help texts.
 * TakeLongOptions goes first: it picks out the arguments beginning with "--", applies their values
 * and leaves the rest in a new argument list, which ParseCommandLine then reads letter by letter.
 * Both passes ask TakesValue which letters take the next argument along, so they agree on what is
 * an option and what is a value. Problems with long options are collected as text in the request
 * for the caller to check, while the short options skip what they do not know. The texts are
 * constants whose program name is filled in on demand.
 */
#include "catalogue/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalogue/run_settings.h"
#include "support/decimal.h"
#include "support/run_log.h"

namespace {

// The three usage screens; $PROGRAM stands where the program's name goes.
constexpr const char* kUsageScreens[] = {
    "\n"
    "    This program will create thumbnail image files\n"
    "    from full size JPEG image files and build a HTML\n"
    "    catalogue file.\n"
    "\n"
    " $PROGRAM [-options] OutCatalogueHtmlFileName.htm \n"
    "          -t DirName     - thumbnail directory.  default=thumbs\n"
    "          -r Yes|No      - Rcurse directory. default=Yes \n"
    "          -d dos|unix    - UNIX directory char. or dos (/) or (\\)\n"
    "                           default=/(unix)\n"
    "          -f TplHtmlFile - Thumbnail catalogue Template html file to use.\n"
    "                           default=tpl.htm\n"
    "          -s Number      - Style index.  If there is no template file a style\n"
    "                           can be applyed to the default html file\n"
    "          -l DirOrderFile- File with the directory order.\n"
    "                           default=dirlist.dat\n"
    "          -h \"Title \"  - The title to put in html file\n"
    "          -n Yes|No      - Make a thumbnail all the time.\n"
    "                           Do not check date and time of file. default=No \n"
    "          -m             - Make a Html File in every subdirectory. default=No \n"
    "          -v VerboseLevel- 0 to 9, 0 = all messages, 9 = No messages\n"
    "                           default=5\n",
    "     HTML Catalogue templet file tags \n"
    "      %e             - Mark end of header \n"
    "      %1             - Mark row start\n"
    "      %2             - Mark row start - end\n"
    "      %3             - Mark begining of body part\n"
    "      %4             - Mark end of a body part\n"
    "                       More than one body part is posible to\n"
    "                       have rows in a html table\n"
    "      %5             - Mark row end\n"
    "      %6             - Mark row end - end\n"
    "      %7             - Mark directory start\n"
    "      %8             - Mark directory start - end\n"
    "      %9             - Mark directory end\n"
    "      %0             - Mark directory end - end\n"
    "      %f             - Mark begining of footer\n"
    "      %s             - Put file size in html file\n"
    "      %l             - Put thumb file name(Plus path) in html file.\n"
    "      %b             - Put Full size pic file name(Plus path) in html file.\n"
    "      %d             - Put Full size pic file name(No path) in html file.\n"
    "      %t             - Put title in html file or Full name\n"
    "      %w             - Put width of thumbnail in html file\n",
    "      %wXXX            Thumbnail width scaled to XXX%\n"
    "      %h             - Put height of thumbnail in html file\n"
    "      %hXXX            Thumbnail height scaled to XXX%\n"
    "      %x             - Put width of original jpeg in html file\n"
    "      %xXXX            Original jpeg width scaled to XXX%\n"
    "      %z             - Put height of original jpeg in html file\n"
    "      %zXXX            Original jpeg height scaled to XXX%\n"
    "      %c             - Put thumbnail count in html file\n"
    "      %a             - Put current directory name in html file\n"
    "      %r             - Make next thumb in a new row\n"
    "      %%             - Puts a % in the html file\n"
    "Examples:\n"
    "  $PROGRAM index.htm\n"
    "  $PROGRAM -m index.htmn\n"
    "  $PROGRAM -t \"My Car Pictures\" index.htm\n"
    "  $PROGRAM -n Yes index.htm\n"
    " NOTE:  All JPEG files must have a JPG extension.\n"
    "        And templet files always over ride styles.\n",
};

// The --help text, written for today; the designed usage screens above stay
// as they are for a start without arguments.
constexpr const char kHelpText[] =
    "Usage: $PROGRAM [options] OUTPUT.htm\n"
    "\n"
    "Makes a thumbnail of every picture in the current folder and the folders\n"
    "below it, and writes the HTML catalogue OUTPUT.htm that shows them.\n"
    "Pictures: JPEG (.jpg .jpeg .jpe), PNG (.png), WebP (.webp), HEIC/HEIF\n"
    "(.heic .heif) and AVIF (.avif), names in any case.  Thumbnails are JPEG\n"
    "files in the folder 'thumbs' beside the pictures ('thumbs/other' for the\n"
    "formats other than JPEG); a thumbnail is made again only when it is\n"
    "missing or older than its picture.  The pictures are only ever read.\n"
    "Every message of the run is also added to log.txt in the starting folder.\n"
    "\n"
    "Options:\n"
    "  -h \"TITLE\"     the catalogue's title (HTML, written as it stands)\n"
    "  -s N           the built-in style, used when there is no template file:\n"
    "                   0  a table of two pictures a row, with names and sizes\n"
    "                   1  the same, three pictures a row\n"
    "                   2  the same, one a row, links open in the frame 'Picture'\n"
    "                   3  a block of small thumbnails (80 x 60), six a row\n"
    "                   4  the same, links open in the frame 'Picture'\n"
    "                   5  an HTML5 page for any screen, light and dark: a grid,\n"
    "                      dates taken, folder links and a picture viewer with\n"
    "                      the camera's facts (never where a picture was taken);\n"
    "                      sharp by default: --thumb-size 256 --hidpi --previews\n"
    "                      1600 unless thumbnail or preview options are given\n"
    "  -f FILE        the template file (default tpl.htm, looked for in each\n"
    "                 folder); a template file always overrides the style\n"
    "  -m             a catalogue in every subfolder too\n"
    "  -t NAME        the thumbnail folder's name (default thumbs)\n"
    "  -r No          do not descend into subfolders (default Yes)\n"
    "  -l FILE        the folder order file (default dirlist.dat): the\n"
    "                 subfolders to walk, one a line, in that order\n"
    "  -d dos|unix    '\\' or '/' between folders in links (default unix)\n"
    "  -n Yes         make every thumbnail again, whatever its age (default No)\n"
    "  -v N           verbosity, 0 (every message) to 9 (failures only); default 5\n"
    "\n"
    "Thumbnails and previews for today's screens:\n"
    "  --thumb-size N every thumbnail fits an N x N box (16 to 2048), sharp;\n"
    "                 without it, the designed sizes (45 to 128 pixels)\n"
    "  --quality Q    JPEG quality of the thumbnails, 1 to 100 (default 15, or 82\n"
    "                 with --thumb-size)\n"
    "  --hidpi        with --thumb-size: thumbnails made at twice the box for\n"
    "                 high-density screens; pages still show them at the box\n"
    "  --previews N   a web-size preview (longer side N, 256 to 8192, quality 85)\n"
    "                 of every larger picture, in 'thumbs/previews'\n"
    "  --no-previews  no previews (style 5 makes them by default)\n"
    "\n"
    "Order and entries:\n"
    "  --sort name|taken|taken-desc\n"
    "                 each folder's pictures by name (default), or by the date\n"
    "                 taken, oldest or newest first, pictures without one last;\n"
    "                 an order file still orders the folders\n"
    "  --pairs together|separate\n"
    "                 a raw photo beside a JPEG of the same name is one entry,\n"
    "                 the JPEG's, with a link to the raw file (default), or an\n"
    "                 entry each\n"
    "\n"
    "Where the run looks and writes:\n"
    "  --output DIR   thumbnails, previews, catalogues and log.txt go into DIR,\n"
    "                 mirroring the photo tree, which is only read\n"
    "  --all-folders  also walk folders whose names hold a dot (hidden ones never)\n"
    "                 or the thumbnail folder's name (Thumbsup party; never the\n"
    "                 thumbnail folders themselves)\n"
    "\n"
    "About the program:\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and the licence, and exit\n"
    "A long option may stand wherever an option may; its value follows it or an\n"
    "'=' (--thumb-size=256).  Any other argument beginning with -- is an error.\n"
    "\n"
    "Template tags (-f): %e ends the header, %f begins the footer; %1..%2 row\n"
    "start, %3..%4 a body part (up to 20, used in turn), %5..%6 row end,\n"
    "%7..%8 folder start, %9..%0 folder end.  In them: %b the picture's link,\n"
    "%l the thumbnail's, %d the file name, %s the file size, %t the title,\n"
    "%a the folder, %c the picture count, %w %h the thumbnail's width and\n"
    "height, %x %z the picture's (%w50: half of it), %r a new row, %% a '%'.\n"
    "Named tags: %{title} the title (with the folder in a subfolder's\n"
    "catalogue), %{folder} the folder, %{up} the link to the catalogue above,\n"
    "%{catalogue} the link to the shown folder's own catalogue (-m),\n"
    "%{preview} the link to the preview (or the picture), %{taken} the date\n"
    "taken (EXIF), %{exif} the camera's facts (date, camera, lens, focal length,\n"
    "aperture, exposure, ISO; never the location), %{size} the file size in\n"
    "decimal units (1.2 MB), %{name} the file name with line breaks allowed\n"
    "after _ - and ., %{raw} the link to the raw photo paired with the JPEG\n"
    "(empty without one).  Any other named tag writes nothing.\n"
    "\n"
    "Examples:\n"
    "  $PROGRAM -m -s 5 -h \"Our holidays\" index.htm\n"
    "      a page for any screen in this folder and in every folder below\n"
    "  $PROGRAM -m -s 5 --sort taken index.htm\n"
    "      the same, sharp on phones and high-density screens (style 5's\n"
    "      defaults), each folder's pictures in the order they were taken\n"
    "  $PROGRAM -m -s 5 --output ~/www/photos index.htm\n"
    "      run in a read-only library: all that is written goes to ~/www/photos\n"
    "  $PROGRAM -h \"My Car Pictures\" index.htm\n"
    "  $PROGRAM -n Yes index.htm\n"
    "\n"
    "Exit status: 0 done (also when no picture was found), 1 the catalogue\n"
    "could not be made (the reason is logged), 2 a bad long option.\n";

// Copies the text piece by piece, putting the name in place of each placeholder. The search runs
// over the original text and not over the result, so a program name that itself held the
// placeholder would not be expanded again.
std::string WithProgramName(std::string_view text, std::string_view programName) {
  static constexpr std::string_view kPlaceholder = "$PROGRAM";
  std::string out;
  size_t start = 0;
  for (size_t at; (at = text.find(kPlaceholder, start)) != std::string_view::npos;) {
    // For "  $PROGRAM index.htm" the first round appends the two spaces, then the name, and moves
    // start to 10, just behind the eight characters of the placeholder.
    out.append(text.substr(start, at - start));
    out.append(programName);
    start = at + kPlaceholder.size();
  }
  // The tail behind the last placeholder, or the whole text when it holds none. It may be empty,
  // since start can equal the text's length but not exceed it.
  out.append(text.substr(start));
  return out;
}

// Changes the ASCII letters alone, whatever the locale, so the bytes of a UTF-8 name outside ASCII
// come through as they were.
std::string LowerCased(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The one list of letters that consume the next argument. ParseCommandLine and both walks in
// TakeLongOptions depend on it: a letter added here needs a case in ApplyOption too, or its value
// is swallowed without effect. 'm' is absent because it takes no value, and the '\0' of a lone '-'
// falls to the default.
bool TakesValue(char letter) {
  switch (letter) {
    case 't': case 'r': case 'd': case 'f': case 's':
    case 'l': case 'h': case 'n': case 'v':
      return true;
    default:
      return false;
  }
}

// Stores the value of one short option. The value must not be null, since its first character is
// read directly; it may be empty, and then value[0] is '\0', which matches none of the letters
// below, so -r, -d and -n leave their settings alone.
void ApplyOption(RunSettings* settings, char letter, const char* value) {
  switch (letter) {
    case 't':
      settings->thumbDirName = LowerCased(value);
      break;
    case 'r':
      // Works in one direction: "-r No" clears the flag, and a later "-r Yes" does not set it
      // again. -n below is one-way too, towards forcing.
      if (value[0] == 'n' || value[0] == 'N') settings->recurse = 0;
      break;
    case 'd':
      // Both directions are tested, so of several -d options the last recognised one holds. A
      // value with another first letter changes nothing.
      if (value[0] == 'u' || value[0] == 'U') settings->unixSeparators = 1;
      if (value[0] == 'd' || value[0] == 'D') settings->unixSeparators = 0;
      break;
    case 'f':
      settings->templateName = value;
      break;
    case 's':
      // The number is stored as read, with no range check at this point; the same goes for the
      // verbosity below.
      settings->styleIndex = ReadDecimal(value);
      LogMessage("Setting Style to: %d", settings->styleIndex);
      break;
    case 'l':
      settings->orderFileName = value;
      break;
    case 'h':
      settings->title = value;
      break;
    case 'n':
      if (value[0] == 'y' || value[0] == 'Y') settings->forceThumbnails = 1;
      break;
    case 'v':
      settings->verbosity = ReadDecimal(value);
      LogMessage("Setting verbose level to: %d", settings->verbosity);
      break;
    default:
      break;
  }
}

}  // namespace

// Walks the arguments once from left to right, moving on by one for a plain argument, -m or an
// unknown letter, and by two for an option with its value. Later options overwrite earlier ones
// because each is applied as it is met. A null settings or argv returns at once with nothing
// changed.
int ParseCommandLine(RunSettings* settings, int argc, char** argv) {
  if (!settings || !argv) return 0;
  int i = 1;
  while (i < argc) {
    // A null entry is read as an empty string. An empty argument does not begin with '-', so it
    // counts as a plain one and sets an empty output name.
    const char* arg = argv[i] ? argv[i] : "";
    if (arg[0] != '-') {
      // Only the last plain argument names the catalogue; the others (a
      // shell pattern that matched several files, say) are named.
      if (settings->outputName)
        LogMessage("Extra argument passed over, the last one names the catalogue: %s",
                   *settings->outputName);
      // Assigned after the log line above, which needs the old name. With "a.htm b.htm" the log
      // names a.htm and b.htm is kept.
      settings->outputName = std::string(arg);
      ++i;
      continue;
    }
    // Reading the second character is within bounds, because the first is known to be '-' and at
    // worst the terminator follows it.
    char letter = arg[1];  // '\0' for a lone '-', which no rule knows
    if (letter == 'm') {
      settings->perDirectoryCatalogues = 1;
      ++i;
    } else if (TakesValue(letter)) {
      // Leaving the loop loses nothing, as this was the last argument.
      if (i + 1 >= argc) break;  // no value left: the option is ignored
      ApplyOption(settings, letter, argv[i + 1] ? argv[i + 1] : "");
      // Steps over the value without examining it: in "-t -m index.htm" the thumbnail folder
      // becomes "-m", no catalogue per folder is switched on, and index.htm is the output name.
      i += 2;
    } else {
      // In "-q foo index.htm" only -q is dropped; foo is taken as the output name and then
      // replaced by index.htm, with a log line.
      ++i;  // unknown letter: only this argument is passed over
    }
  }
  return 0;
}

namespace {

// Reads a whole decimal number from `text` within [low, high]; false when
// the text is anything else.
bool ReadBoundedNumber(const std::string& text, int low, int high, int* value) {
  // Nine digits give at most 999999999, which fits a 32-bit int, so the sum below cannot overflow.
  // The limit counts characters, so a number padded with zeros to ten digits is refused even if
  // its value is small.
  if (text.empty() || text.size() > 9) return false;
  int number = 0;
  for (char c : text) {
    // Signs, spaces and trailing letters all end here, unlike the more lenient reading of -s and
    // -v: "256px" is refused as a whole.
    if (c < '0' || c > '9') return false;
    // "256" builds up as 2, 25, 256.
    number = number * 10 + (c - '0');
  }
  // The bounds are inclusive. The result is written after this check, so on failure the caller's
  // setting keeps its earlier value.
  if (number < low || number > high) return false;
  *value = number;
  return true;
}

// Applies one long option's value; false, with the reason in *problem,
// when it cannot be used.
bool ApplyLongValue(RunSettings* settings, const std::string& name, const std::string& value,
                    std::string* problem) {
  // Ties an option's name and limits to the setting it fills through a pointer to member, so
  // another bounded number needs just a row in the table, besides its name in TakeLongOptions'
  // list.
  struct Bounded {
    const char* name;
    int low, high;
    int RunSettings::*field;
  };
  static const Bounded kNumbers[] = {
      {"--thumb-size", kSmallestThumbBox, kLargestThumbBox, &RunSettings::thumbBox},
      {"--quality", 1, 100, &RunSettings::thumbQuality},
      {"--previews", kSmallestPreviewBox, kLargestPreviewBox, &RunSettings::previewBox},
  };
  for (const Bounded& option : kNumbers) {
    if (name != option.name) continue;
    // Reads straight into the chosen field of *settings, which stays unchanged when the text is
    // refused; "--quality 0" fails against the lower bound of 1 and gets the message below.
    if (ReadBoundedNumber(value, option.low, option.high, &(settings->*option.field))) return true;
    *problem = name + " takes a whole number from " + std::to_string(option.low) + " to " +
               std::to_string(option.high) + ", not '" + value + "'";
    return false;
  }
  if (name == "--sort") {
    static const std::pair<const char*, PictureSort> kSorts[] = {
        {"name", PictureSort::kName},
        {"taken", PictureSort::kTaken},
        {"taken-desc", PictureSort::kTakenNewest},
    };
    // The whole word must match, in lower case: "Taken" and "take" are both refused.
    for (const auto& [word, sort] : kSorts)
      if (value == word) {
        settings->pictureSort = sort;
        return true;
      }
    *problem = "--sort takes name, taken or taken-desc, not '" + value + "'";
    return false;
  }
  if (name == "--pairs") {
    if (value == "together" || value == "separate") {
      settings->rawPairs = value == "together" ? RawPairs::kTogether : RawPairs::kSeparate;
      return true;
    }
    *problem = "--pairs takes together or separate, not '" + value + "'";
    return false;
  }
  if (name == "--output") {
    // An empty folder name, as "--output=" would give, is refused here and does not replace an
    // earlier setting.
    if (!value.empty()) {
      settings->outputDirectory = value;
      return true;
    }
    *problem = "--output takes a folder name";
    return false;
  }
  // A name that no branch above handles is accepted without effect, so an option with a value that
  // is added to TakeLongOptions' list needs a branch here to do anything.
  return true;
}

}  // namespace

// The order of steps matters: explicit values come first, style 5's defaults fill what is left,
// and the check of --hidpi follows since it depends on the resulting box. request->badValue keeps
// the first problem found, because each later step tests that it is still empty. Settings applied
// before a problem stay applied, so a caller has to look at the request and not only at *settings.
int TakeLongOptions(RunSettings* settings, int argc, char** argv, LongOptionRequest* request,
                    std::vector<char*>* designed) {
  // An option letter that takes a value takes the next argument with it,
  // whatever it is, as ParseCommandLine does.
  auto takesValue = [](const char* arg) { return arg[0] == '-' && TakesValue(arg[1]); };
  // Holds indices into argv of the arguments that were not taken, in order. Both the search for
  // the style and the final list are built from it.
  std::vector<int> kept;
  TakeLongOptions(argc, argv,
                  {"--all-folders", "--hidpi", "--no-previews", "--thumb-size=", "--quality=",
                   "--previews=", "--output=", "--sort=", "--pairs="},
                  takesValue, request, &kept);
  // Kept as a local because no setting records it: it serves to detect the clash with --previews
  // and to hold back the default previews of style 5.
  bool noPreviews = false;
  for (const std::string& name : request->names) {
    if (name == "--all-folders") settings->allFolders = 1;
    if (name == "--hidpi") settings->hidpi = 1;
    if (name == "--no-previews") noPreviews = true;
  }
  bool thumbSizeGiven = false, previewsGiven = false;
  for (const auto& [name, value] : request->values) {
    // After the first bad value the remaining ones are not applied. The two flags below are still
    // updated for them, since they record what was typed and not what was accepted.
    if (request->badValue.empty()) ApplyLongValue(settings, name, value, &request->badValue);
    thumbSizeGiven = thumbSizeGiven || name == "--thumb-size";
    previewsGiven = previewsGiven || name == "--previews";
  }
  // A value that is wrong takes precedence over one that is missing, and both over the clash
  // tested next.
  if (!request->missingValue.empty() && request->badValue.empty())
    request->badValue = request->missingValue + " needs a value";
  if (noPreviews && previewsGiven && request->badValue.empty())
    request->badValue = "--previews and --no-previews cannot both be given";
  // The style is the designed parser's to read; its last -s is looked at
  // here, silently, for style 5's defaults.
  int style = 0;
  // Stops one short of the end, so a final -s without a value is ignored here just as
  // ParseCommandLine ignores it.
  for (size_t k = 0; k + 1 < kept.size(); ++k) {
    const char* arg = argv[kept[k]] ? argv[kept[k]] : "";
    if (arg[0] != '-' || !TakesValue(arg[1])) continue;
    // No break follows, so the last -s counts: "-s 5 -s 2" ends with 2 and gets no gallery
    // defaults.
    if (arg[1] == 's') style = ReadDecimal(argv[kept[k + 1]] ? argv[kept[k + 1]] : "");
    // Skips the value, so that it is not taken for an option. In "-h -s 5" the title is "-s" and
    // the style stays 0; without this step the 5 would be read as the style.
    ++k;
  }
  // --no-previews is passed as if previews had been given, which leaves the preview size
  // untouched.
  if (style == kGalleryStyle && request->badValue.empty())
    ApplyGalleryDefaults(settings, thumbSizeGiven, previewsGiven || noPreviews);
  // A box of 0 counts as no box. "-s 5 --hidpi" passes because the defaults have just set one;
  // tested earlier, it would be refused.
  if (settings->hidpi && settings->thumbBox == 0 && request->badValue.empty())
    request->badValue = "--hidpi needs --thumb-size";
  // Any former content is dropped. The list holds argv's own pointers, not copies, so the argument
  // strings must outlive it.
  designed->clear();
  for (int i : kept) designed->push_back(argv[i]);
  // The terminator is part of the vector, which is why the argument count for ParseCommandLine is
  // size() - 1.
  designed->push_back(nullptr);
  // Returned whatever was found; errors are told through the request alone.
  return 0;
}

// The density goes with the default box: a user who gives --thumb-size with style 5 gets that box
// at single density unless --hidpi is given as well. Previews are decided separately, so either
// default can apply without the other.
void ApplyGalleryDefaults(RunSettings* settings, bool thumbSizeGiven, bool previewsGiven) {
  if (!thumbSizeGiven) {
    settings->thumbBox = kGalleryThumbBox;
    settings->hidpi = 1;
  }
  if (!previewsGiven) settings->previewBox = kGalleryPreviewBox;
}

std::string UsageScreen(int screen, std::string_view programName) {
  // Stops the build when a screen is added or removed without changing the count in the header, on
  // which the range check below relies.
  static_assert(sizeof kUsageScreens / sizeof kUsageScreens[0] == kUsageScreenCount);
  // Screens are numbered from 1 and the array from 0: 3 reads the entry at index 2, while 0 and 4
  // give an empty string.
  if (screen < 1 || screen > kUsageScreenCount) return std::string();
  return WithProgramName(kUsageScreens[screen - 1], programName);
}

// Builds a new string on each call, with the name filled into the usage line and the examples
// alike.
std::string HelpText(std::string_view programName) {
  return WithProgramName(kHelpText, programName);
}
