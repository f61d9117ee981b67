// End-to-end cases: the built programs, run in a temporary directory with
// standard input at its end.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/command_line.h"
#include "tests/test_support.h"
#include "tools/format_gen.h"
#include "tools/media_gen.h"
#include "tools/picture_gen.h"

namespace {

// The built programs, at the paths the build gives.
std::string ProgramPath(const char* program) {
  // ADD_FAILURE marks the test as failed but does not leave the function, so an unknown name is
  // still returned and the shell then looks for it on its own path.
  const std::string name = program;
  if (name == "mosaix") return MOSAIX_PATH;
  if (name == "mosaix2") return MOSAIX2_PATH;
  ADD_FAILURE() << "no built program named " << name;
  return name;
}

// Makes one shell word of any argument: between single quotes the shell expands nothing. A quote
// inside closes the quoting, adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
// An empty argument becomes '' and still counts as one.
std::string Quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

// A status of -1 means that the pipe could not be opened or that the shell did not exit normally.
// No case expects it, so such a run cannot pass for a good one.
struct Result {
  std::string out;   // standard output
  std::string err;   // standard error
  int status = -1;   // exit status
};

// Standard error goes to a file beside the current directory, so that the
// walk never sees it.
Result RunProgram(const char* program, const std::vector<std::string>& args) {
  // The process id keeps test processes that run side by side under the same parent folder from
  // writing to one file.
  const std::string errFile = "../" + std::to_string(::getpid()) + "-mosaix-cli.stderr";
  std::string command = Quoted(ProgramPath(program));
  for (const std::string& a : args) command += " " + Quoted(a);
  // Input from /dev/null ends at the first read, so a prompt for a key cannot hold the test up.
  command += " </dev/null 2>" + Quoted(errFile);
  Result result;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  // Output is read to its end before pclose waits for the program: one that had filled the pipe
  // with nobody reading would never exit. Standard error goes to a file, so there is just this one
  // stream to drain.
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, got);
  int raw = ::pclose(pipe);
  // WEXITSTATUS means something only after a normal exit. The shell's own statuses come through
  // here as well, such as 127 for a program it did not find.
  if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  // Read after pclose, when the program has ended and the file is complete.
  result.err = ReadFile(errFile);
  std::remove(errFile.c_str());
  return result;
}

// The message of a log line "<yyyy-mm-dd hh:mm> <tag>: <message>", or the
// whole line when it has another shape, so that it shows in the failure.
std::string MessageOf(const std::string& line, const std::string& tag) {
  // In this pattern d stands for any digit and every other character for itself. sizeof counts the
  // closing zero, hence the - 1, which leaves 17 characters.
  static const char kStamp[] = "dddd-dd-dd dd:dd ";
  const size_t stampSize = sizeof kStamp - 1;
  const std::string prefix = tag + ": ";
  // Comes before the loop, which indexes the line without further checks. With the tag MOSAIX the
  // stamp and "MOSAIX: " take 17 + 8 = 25 characters; a line of exactly 25 gives an empty message.
  if (line.size() < stampSize + prefix.size()) return line;
  for (size_t i = 0; i < stampSize; ++i) {
    bool ok = kStamp[i] == 'd' ? line[i] >= '0' && line[i] <= '9' : line[i] == kStamp[i];
    if (!ok) return line;
  }
  if (line.compare(stampSize, prefix.size(), prefix) != 0) return line;
  return line.substr(stampSize + prefix.size());
}

// The messages of consecutive log lines, each ended by lineEnd.
std::vector<std::string> Messages(const std::string& lines, const std::string& tag,
                                  const std::string& lineEnd) {
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < lines.size()) {
    size_t end = lines.find(lineEnd, start);
    // A last line without its line end is still taken; `start` then lands past the end and the
    // loop stops. Text that does end with lineEnd adds no empty message after it, and empty text
    // gives no messages.
    if (end == std::string::npos) end = lines.size();
    messages.push_back(MessageOf(lines.substr(start, end - start), tag));
    start = end + lineEnd.size();
  }
  return messages;
}

// An array and not a pointer, because the Runs test takes its length with sizeof to cut the banner
// off the output.
const char kBanner[] =
    "Vistarelle.   Version 1.0 Rev. 1\n"
    "(c) 2026 The Vistarelle developers. Free software.\n";
// The whole output of --version, and the start of that of --help.
const std::string kVersion =
    std::string(kBanner) + "MIT License: see /usr/share/doc/vistarelle/copyright or LICENSE.\n";

// What "mosaix" shows without arguments and with no key to press; the
// program's name stands as @.
const char kUsage[] =
    "\n"
    "    This program will create thumbnail image files\n"
    "    from full size JPEG image files and build a HTML\n"
    "    catalogue file.\n"
    "\n"
    " @ [-options] OutCatalogueHtmlFileName.htm \n"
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
    "                           default=5\n"
    "-- Press return to continue --"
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
    "      %w             - Put width of thumbnail in html file\n"
    "-- Press return to continue --"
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
    "  @ index.htm\n"
    "  @ -m index.htmn\n"
    "  @ -t \"My Car Pictures\" index.htm\n"
    "  @ -n Yes index.htm\n"
    " NOTE:  All JPEG files must have a JPG extension.\n"
    "        And templet files always over ride styles.\n";

// Replaces each @ of kUsage, so that text can hold no @ that is meant to be shown as one.
std::string UsageOf(const std::string& program) {
  std::string out;
  for (const char* p = kUsage; *p; ++p) {
    if (*p == '@') out += program;
    else out.push_back(*p);
  }
  return out;
}

// The cases name their files by relative paths and RunProgram's child inherits the current
// directory, so test and program see the same tree.
class MosaixCliTest : public TempDirTest {};

// The value of a catalogue's attribute `name` on the element that begins
// with `start`, or "(none)".
std::string AttributeAfter(const std::string& page, const std::string& start,
                           const std::string& name) {
  // The element is taken to end at the next '>', so the search for the attribute cannot run on
  // into a later element.
  const size_t at = page.find(start);
  if (at == std::string::npos) return "(none)";
  const size_t end = page.find('>', at);
  const std::string element = page.substr(at, end - at);
  // The space before the name keeps a search for exif from matching inside data-exif.
  const size_t value = element.find(" " + name + "=\"");
  if (value == std::string::npos) return "(none)";
  // Skips the space, the name, the equals sign and the opening quote: for data-exif that is 9 + 3
  // = 12 characters. An attribute that is there but empty gives "", which callers can tell from
  // "(none)".
  const size_t from = value + name.size() + 3;
  return element.substr(from, element.find('"', from) - from);
}

// The bytes of the three rationals of GPS tag `tag` (2 latitude, 4
// longitude) in an EXIF block BuildExifBlock made in "II" order: IFD0's
// entry 0x8825 leads to the GPS IFD, whose entry leads to the values.
std::string GpsRationals(const std::vector<unsigned char>& block, uint16_t tag) {
  // Offsets inside the block count from the TIFF header, so the two readers below add these six
  // bytes to each position.
  const size_t tiff = 6;  // after "Exif\0\0"
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(block[tiff + at] | block[tiff + at + 1] << 8); };
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(u16(at)) | static_cast<uint32_t>(u16(at + 2)) << 16;
  };
  // An IFD is a 16-bit count followed by entries of 12 bytes, with the tag at byte 0 of an entry
  // and its value or offset at byte 8. For an IFD at 8, the second entry's tag is at 8 + 2 + 12 =
  // 22 and its value at 30. 0 can stand for "not found", since offset 0 is the TIFF header itself.
  auto entryValue = [&](size_t ifd, uint16_t wanted) -> uint32_t {
    for (size_t i = 0, count = u16(ifd); i < count; ++i)
      if (u16(ifd + 2 + 12 * i) == wanted) return u32(ifd + 2 + 12 * i + 8);
    return 0;
  };
  // Byte 4 of the TIFF header holds the offset of IFD0. A missing GPS entry or tag leads to an
  // empty string and not to a read at offset 0.
  const uint32_t gps = entryValue(u32(4), 0x8825);
  const uint32_t values = gps ? entryValue(gps, tag) : 0;
  if (!values) return std::string();
  // Degrees, minutes and seconds are three rationals of two 32-bit numbers each: 3 * 8 = 24 bytes.
  return std::string(reinterpret_cast<const char*>(block.data()) + tiff + values, 24);
}

}  // namespace

TEST_F(MosaixCliTest, NoArgumentsShowsTheUsageScreens) {
  for (const char* program : {"mosaix", "mosaix2"}) {
    SCOPED_TRACE(program);
    Result r = RunProgram(program, {});
    EXPECT_EQ(r.status, 0);
    // Compared whole, with both "press return" prompts: input is at its end, so the screens follow
    // each other without a pause.
    EXPECT_EQ(r.out, kBanner + UsageOf(program));
    EXPECT_FALSE(FileExists("log.txt"));  // nothing is logged on this path
  }
}

// The cases share one directory and run in turn, so each removes what it made at the end of the
// loop body.
TEST_F(MosaixCliTest, Runs) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    std::string templateText;  // written to tpl.htm when not empty
    int status;
    std::vector<std::string> messages;  // in log.txt, and the same on the console
    const char* otherFile = nullptr;    // a file made in the tree first, when given
  };
  // At verbosity 9 the totals drop out, while the line that sets the level and the error messages
  // stay. Status 1 goes with a run that could not do its work; an empty tree is no error and gives
  // 0. After -f the next word is taken as its value even when it looks like an option, so -m there
  // does not switch anything on.
  const Case cases[] = {
      {"no output name", "mosaix", {"-m"}, "", 1, {"No html file to create!"}},
      {"no output name at verbosity 9", "mosaix", {"-v", "9", "-m"}, "", 1,
       {"Setting verbose level to: 9", "No html file to create!"}},
      {"mosaix2 logs under its own tag", "mosaix2", {"-m"}, "", 1, {"No html file to create!"}},
      {"empty tree: the designed totals, nothing kept", "mosaix", {"out.htm"}, "", 0,
       {"Total Thumbs found: 0", "Total Thumbs Created: 0"}},
      {"empty tree at verbosity 9: no totals", "mosaix", {"-v", "9", "out.htm"}, "", 0,
       {"Setting verbose level to: 9"}},
      {"output in a missing folder", "mosaix", {"-v", "9", "missing/out.htm"}, "", 1,
       {"Setting verbose level to: 9", "Can not open output file(missing/out.htm)"}},
      {"template without %f", "mosaix", {"-v", "9", "out.htm"}, "A%eB", 1,
       {"Setting verbose level to: 9", "Error - No end of footer found(%f)"}},
      {"-f -m names a template, which is missing: said", "mosaix", {"-f", "-m", "out.htm"}, "", 0,
       {"Template file can not be opened, the built-in style is used(-m)", "Total Thumbs found: 0",
        "Total Thumbs Created: 0"}},
      {"a picture of another kind: the passed-over total too", "mosaix", {"out.htm"}, "", 0,
       {"Pictures of other kinds passed over in .: 1 (1 GIF)", "Total Thumbs found: 0",
        "Total Thumbs Created: 0", "Total passed over: 1 pictures of other kinds, 0 folders"},
       "a.gif"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // tpl.htm is the template's default name, so the case needs no -f to have it read.
    if (!c.templateText.empty()) WriteFile("tpl.htm", c.templateText);
    // The six bytes of the signature are all there is of this picture, and they are enough for the
    // program to count it as a GIF.
    if (c.otherFile) WriteFile(c.otherFile, "GIF89a");
    Result r = RunProgram(c.program, c.args);
    std::string tag = std::string(c.program) == "mosaix2" ? "MOSAIX2" : "MOSAIX";
    EXPECT_EQ(r.status, c.status);
    // An ASSERT, because the next line cuts the output at this length, and substr throws when the
    // output is shorter than that.
    ASSERT_EQ(r.out.substr(0, sizeof kBanner - 1), kBanner);
    EXPECT_EQ(Messages(r.out.substr(sizeof kBanner - 1), tag, "\n"), c.messages);
    // The log must hold the same messages as the console, but its lines end in "\r\n".
    EXPECT_EQ(Messages(ReadFile("log.txt"), tag, "\r\n"), c.messages);
    // Holds for the cases with status 0 too: a run that finds no picture to show leaves no
    // catalogue behind.
    EXPECT_FALSE(FileExists("out.htm"));
    // A log left here would be read as the next case's own if that run wrote none.
    std::remove("log.txt");
    std::remove("tpl.htm");
    if (c.otherFile) std::remove(c.otherFile);
  }
}

// The program loads libheif only when it meets a HEIF or AVIF picture
// (it does not link it, unlike this test): both get their thumbnails.
TEST_F(MosaixCliTest, HeifPicturesThroughTheLoadedLibrary) {
  for (FormatKind kind : {FormatKind::kHeic, FormatKind::kAvif}) {
    FormatPictureSpec recipe;
    recipe.kind = kind;
    recipe.width = 320;
    recipe.height = 240;
    std::string error;
    // The two names differ in the case of their extensions as well, so capitals and small letters
    // are both tried.
    const std::string name = kind == FormatKind::kHeic ? "IMG_0001.HEIC" : "IMG_0002.avif";
    ASSERT_EQ(WriteFormatPicture(name, recipe, &error), 0) << error;
  }
  Result r = RunProgram("mosaix", {"--thumb-size", "64", "out.htm"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* thumbnail : {"thumbs/other/IMG_0001.HEIC.jpg", "thumbs/other/IMG_0002.avif.jpg"}) {
    SCOPED_TRACE(thumbnail);
    const std::string bytes = ReadFile(thumbnail);
    ASSERT_GE(bytes.size(), 3u);
    // FF D8 FF is how a JPEG file begins: the thumbnail is a JPEG whatever the format of its
    // picture, and its name is the picture's full name with .jpg added.
    EXPECT_EQ(bytes.substr(0, 3), std::string("\xFF\xD8\xFF"));
  }
  EXPECT_NE(r.out.find("Total Thumbs Created: 2"), std::string::npos) << r.out;
}

// A raw photo beside the JPEG of the same name (case aside) is one entry,
// the JPEG's, linking the raw file, which gets no thumbnail and is not
// counted; a lone raw photo keeps its entry; --pairs separate gives each
// its own.  Style 5 shows the link as "RAW" beside the name.
TEST_F(MosaixCliTest, RawAndJpegPairs) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string entries;     // the probe template's lines; empty: style 5, see pageHas
    std::vector<std::string> pageHas;
    bool pairedRawThumb;     // thumbs/other/IMG_0001.DNG.jpg made
  };
  // Each line of `entries` is name|thumbnail|raw link, the last part empty when no raw file is
  // paired. The expected order ignores case: sorted by bytes, img_0001.Jpg would come after
  // IMG_0003.jpg. Pairing takes one entry away, so four files count as 3 pictures together and as
  // 4 separately.
  const Case cases[] = {
      {"together (the default)", {"-f", "probe.htm", "out.htm"},
       "img_0001.Jpg|thumbs/img_0001.Jpg|IMG_0001.DNG\n"
       "IMG_0002.dng|thumbs/other/IMG_0002.dng.jpg|\n"
       "IMG_0003.jpg|thumbs/IMG_0003.jpg|\n"
       "pictures 3\n",
       {}, false},
      {"--pairs together", {"--pairs", "together", "-f", "probe.htm", "out.htm"},
       "img_0001.Jpg|thumbs/img_0001.Jpg|IMG_0001.DNG\n"
       "IMG_0002.dng|thumbs/other/IMG_0002.dng.jpg|\n"
       "IMG_0003.jpg|thumbs/IMG_0003.jpg|\n"
       "pictures 3\n",
       {}, false},
      {"--pairs separate", {"--pairs=separate", "-f", "probe.htm", "out.htm"},
       "IMG_0001.DNG|thumbs/other/IMG_0001.DNG.jpg|\n"
       "img_0001.Jpg|thumbs/img_0001.Jpg|\n"
       "IMG_0002.dng|thumbs/other/IMG_0002.dng.jpg|\n"
       "IMG_0003.jpg|thumbs/IMG_0003.jpg|\n"
       "pictures 4\n",
       {}, true},
      {"style 5: RAW beside the paired JPEG's name, an empty link hidden elsewhere",
       {"-s", "5", "out.htm"}, "",
       {"<a class=\"name\" href=\"img_0001.Jpg\">img_<wbr>0001.<wbr>Jpg</a>"
        "<a class=\"raw\" href=\"IMG_0001.DNG\">RAW</a>",
        "<a class=\"name\" href=\"IMG_0002.dng\">IMG_<wbr>0002.<wbr>dng</a>"
        "<a class=\"raw\" href=\"\">RAW</a>",
        ".raw[href=\"\"] { display: none; }", "<p>Pictures: 3</p>"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The separate case makes a thumbnail of IMG_0001.DNG. Left in place, it would fail the next
    // case, which expects that there is none.
    std::filesystem::remove_all("thumbs");
    std::remove("out.htm");
    PictureSpec jpeg;
    jpeg.width = 80;
    jpeg.height = 60;
    ASSERT_EQ(WritePicture("img_0001.Jpg", jpeg), 0);
    ASSERT_EQ(WritePicture("IMG_0003.jpg", jpeg), 0);
    ASSERT_EQ(WriteRawFile("IMG_0001.DNG", RawFixture()), 0);
    ASSERT_EQ(WriteRawFile("IMG_0002.dng", RawFixture()), 0);
    // %e ends the header, %3 to %4 is the body repeated for each picture, and %f starts the footer
    // with the count. The page is thus one plain line for each entry and a total.
    WriteFile("probe.htm", "%e%3%d|%l|%{raw}\n%4%fpictures %c\n");
    Result r = RunProgram("mosaix", c.args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string page = ReadFile("out.htm");
    if (!c.entries.empty()) {
      // Carriage returns are dropped so that the page compares with expected text that has only
      // "\n".
      for (size_t at; (at = page.find('\r')) != std::string::npos;) page.erase(at, 1);
      // The inner find gives the end of the first line and the outer one the end of the second, so
      // `body` is the first character of the third line.
      const size_t body = page.find('\n', page.find('\n') + 1) + 1;  // after the comment lines
      EXPECT_EQ(page.substr(body), c.entries);
    }
    for (const std::string& part : c.pageHas) EXPECT_NE(page.find(part), std::string::npos) << part;
    EXPECT_EQ(FileExists("thumbs/other/IMG_0001.DNG.jpg"), c.pairedRawThumb);
    EXPECT_TRUE(FileExists("thumbs/other/IMG_0002.dng.jpg"));
  }
}

// Long options, taken out before the designed command line is read.
TEST_F(MosaixCliTest, LongOptions) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    bool picture;        // a.jpg in the tree
    int status;
    std::string out;     // standard output: whole, or its start when outIsPrefix
    bool outIsPrefix;
    std::string err;     // standard error, whole
    bool logged;         // log.txt written
    std::string pageHas; // in out.htm; empty: no out.htm
  };
  const std::string unknownHint =
      "mosaix: unknown option '--frobnicate'\nTry 'mosaix --help' for more information.\n";
  // The order of precedence shows here: an unknown option beats --help, and --help beats a run.
  // Where no run may happen, log.txt and out.htm must both be missing, even with a picture in the
  // tree. A word that is the value of -h or -f is not looked at as a long option, so "-- draft --"
  // ends up as the title on the page.
  const Case cases[] = {
      {"--help: banner, licence, the help text", "mosaix", {"--help"}, false, 0,
       kVersion + "\n" + HelpText("mosaix"), false, "", false, ""},
      {"--help under mosaix2's name", "mosaix2", {"--help"}, false, 0,
       kVersion + "\n" + HelpText("mosaix2"), false, "", false, ""},
      {"--help wins over the designed arguments", "mosaix", {"-m", "out.htm", "--help"}, true,
       0, kVersion + "\n" + HelpText("mosaix"), false, "", false, ""},
      {"--version: the banner and the licence", "mosaix", {"--version"}, false, 0, kVersion,
       false, "", false, ""},
      {"unknown long option: status 2, stderr only", "mosaix", {"--frobnicate", "out.htm"},
       true, 2, "", false, unknownHint, false, ""},
      {"unknown long option wins over --help", "mosaix", {"--help", "--frobnicate"}, false, 2,
       "", false, unknownHint, false, ""},
      {"only long options: the designed start without arguments", "mosaix",
       {"--all-folders"}, false, 0, kBanner + UsageOf("mosaix"), false, "", false, ""},
      {"a title like a long option is the title, and the run happens", "mosaix",
       {"-h", "-- draft --", "out.htm"}, true, 0, kBanner, true, "", true, "-- draft --"},
      {"--help as -f's value names a template", "mosaix",
       {"-h", "T1", "-f", "--help", "out.htm"}, true, 0, kBanner, true, "", true, "T1"},
      {"--all-folders beside a run", "mosaix", {"--all-folders", "-h", "T2", "out.htm"}, true,
       0, kBanner, true, "", true, "T2"},
      {"a value that cannot be used: status 2, stderr only", "mosaix",
       {"--thumb-size", "9999", "out.htm"}, true, 2, "", false,
       "mosaix: --thumb-size takes a whole number from 16 to 2048, not '9999'\n"
       "Try 'mosaix --help' for more information.\n",
       false, ""},
      {"--pairs of another word: status 2, stderr only", "mosaix",
       {"--pairs", "apart", "out.htm"}, true, 2, "", false,
       "mosaix: --pairs takes together or separate, not 'apart'\n"
       "Try 'mosaix --help' for more information.\n",
       false, ""},
      {"a box beside a run", "mosaix", {"--thumb-size=32", "-h", "T3", "out.htm"}, true, 0,
       kBanner, true, "", true, "WIDTH=32 HEIGHT=24"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // At 64x48, the box of 32 halves both sides, which gives the WIDTH=32 HEIGHT=24 that the last
    // case looks for.
    if (c.picture) {
      PictureSpec recipe;
      recipe.width = 64;
      recipe.height = 48;
      ASSERT_EQ(WritePicture("a.jpg", recipe), 0);
    }
    Result r = RunProgram(c.program, c.args);
    EXPECT_EQ(r.status, c.status);
    // In a real run log lines with the current time follow the banner, so only the start can be
    // compared.
    if (c.outIsPrefix)
      EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << r.out;
    else
      EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(FileExists("log.txt"), c.logged);
    if (c.pageHas.empty()) {
      EXPECT_FALSE(FileExists("out.htm"));
    } else {
      EXPECT_NE(ReadFile("out.htm").find(c.pageHas), std::string::npos);
    }
    // The order matters for the thumbnail folder: std::remove deletes a directory only when it is
    // empty, so its file goes first. Names that a case did not create just fail to be removed, and
    // that result is ignored.
    std::remove("log.txt");
    std::remove("out.htm");
    std::remove("a.jpg");
    std::remove("thumbs/a.jpg");
    std::remove("thumbs");
  }
}

// With standard input at a terminal but standard output a pipe, no one can
// see the "press return" prompt: the screens go straight on.  (timeout ends
// a program that waits, with status 124.)
TEST_F(MosaixCliTest, NoPauseWhenOutputIsNotATerminal) {
  // Opens the master side of a pseudo-terminal, whose other side will be the program's input.
  // O_NOCTTY keeps it from becoming the test's own controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // grantpt and unlockpt have to succeed before the other side can be opened by its name.
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  const std::string command =
      "timeout 10 " + Quoted(MOSAIX_PATH) + " <" + Quoted(terminal) + " >/dev/null";
  // `master` stays open until the program has ended: closing it earlier would hang up the terminal
  // and end a wait for a key. Nothing is ever written to it, so a program that did wait would stay
  // until the timeout.
  const int raw = std::system(command.c_str());
  ::close(master);
  ASSERT_TRUE(raw != -1 && WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  EXPECT_FALSE(FileExists("log.txt"));
}

// The camera's facts of each picture, JPEG and HEIF, reach the style-5
// page (for its viewer); the GPS position both pictures hold reaches no
// file the run writes: not the pages, not the thumbnails, not the previews.
TEST_F(MosaixCliTest, CameraFactsShownAndTheLocationNowhere) {
  PictureSpec facts;
  facts.width = 640;
  facts.height = 480;
  facts.exifTaken = "2019:03:02 10:15:00";
  facts.exifMake = "Canon";
  facts.exifModel = "Canon EOS 5D";
  facts.exifLens = "EF24-70mm f/2.8L USM";
  // Rationals are given as numerator and denominator: 28/10 must come out as f/2.8 and 1/250 as
  // 1/250 s.
  facts.exifFocalLength = {24, 1};
  facts.exifFNumber = {28, 10};
  facts.exifExposure = {1, 250};
  facts.exifIso = 400;
  facts.exifGps = true;
  facts.exifLatitude = 47.123456;
  facts.exifLongitude = -122.654321;
  // The same block goes into the HEIF picture below, so one pair of byte patterns serves to find
  // the position in both pictures.
  const std::vector<unsigned char> block = BuildExifBlock(facts);
  const std::string latitude = GpsRationals(block, 2), longitude = GpsRationals(block, 4);
  // GpsRationals returns an empty string for a missing tag, and an empty string is found in any
  // text. The searches below mean something only with all 24 bytes.
  ASSERT_EQ(latitude.size(), 24u);
  ASSERT_EQ(longitude.size(), 24u);
  ASSERT_EQ(WritePicture("camera.jpg", facts), 0);
  FormatPictureSpec heic;
  heic.kind = FormatKind::kHeic;
  heic.width = 320;
  heic.height = 240;
  heic.heifExif = block;
  std::string error;
  ASSERT_EQ(WriteFormatPicture("phone.heic", heic, &error), 0) << error;
  // The pictures themselves hold the position, as the check below expects.
  for (const char* picture : {"camera.jpg", "phone.heic"}) {
    SCOPED_TRACE(picture);
    const std::string bytes = ReadFile(picture);
    EXPECT_NE(bytes.find(latitude), std::string::npos);
    EXPECT_NE(bytes.find(longitude), std::string::npos);
  }
  // Has no EXIF facts and fits inside the preview box of 256, unlike the other two: its link is
  // expected to lead to the picture itself.
  PictureSpec plain;
  plain.width = 64;
  plain.height = 48;
  ASSERT_EQ(WritePicture("plain.jpg", plain), 0);

  Result r = RunProgram("mosaix", {"-s", "5", "--thumb-size", "128", "--hidpi", "--previews",
                                   "256", "index.htm"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string page = ReadFile("index.htm");
  // The time loses its seconds, and the make is not repeated before a model that already begins
  // with it.
  const std::string all =
      "2019-03-02 10:15 &middot; Canon EOS 5D &middot; EF24-70mm f/2.8L USM &middot; 24 mm "
      "&middot; f/2.8 &middot; 1/250 s &middot; ISO 400";
  const struct {
    const char* link;  // the start of the picture's thumbnail link
    std::string exif;
  } cases[] = {
      {"<a class=\"pic\" href=\"thumbs/previews/camera.jpg\"", all},
      {"<a class=\"pic\" href=\"thumbs/previews/other/phone.heic.jpg\"", all},
      {"<a class=\"pic\" href=\"plain.jpg\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // For plain.jpg the attribute must be there and empty; a missing one would give "(none)" and
    // fail.
    EXPECT_EQ(AttributeAfter(page, c.link, "data-exif"), c.exif);
  }

  // Counts the files looked at, so that a run that wrote little or nothing cannot pass merely
  // because there was nothing to find.
  int written = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
    if (!entry.is_regular_file()) continue;
    const std::string path = std::filesystem::relative(entry.path(), ".").generic_string();
    // The three source pictures hold or may hold what is searched for; everything else in the
    // folder comes from the run.
    if (path == "camera.jpg" || path == "phone.heic" || path == "plain.jpg") continue;
    SCOPED_TRACE(path);
    ++written;
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.find(latitude), std::string::npos);
    EXPECT_EQ(bytes.find(longitude), std::string::npos);
    // The length is given because a string built from the literal alone would stop at its first
    // zero byte. This asks for more than a missing position: no EXIF block at all may be carried
    // over.
    EXPECT_EQ(bytes.find(std::string("Exif\0\0", 6)), std::string::npos);
    // The position could also leak as text, so the starts of both decimal numbers are searched
    // for, and 47 degrees with the sign as an HTML entity and as UTF-8.
    for (const char* text : {"GPS", "47.12", "122.65", "47&deg;", "47\xC2\xB0"})
      EXPECT_EQ(bytes.find(text), std::string::npos) << text;
  }
  // The page, log.txt, thumb.sav?, three thumbnails and two previews at least.
  EXPECT_GE(written, 7);
}

// --sort orders each folder's pictures, whose dates taken disagree with
// their names; the order file still orders the folders.
TEST_F(MosaixCliTest, SortOrdersEachFoldersPictures) {
  const struct {
    const char* path;
    const char* taken;  // empty: none
  } pictures[] = {
      {"a.jpg", "2021:05:01 10:00:00"}, {"b.jpg", "2019:01:01 09:00:10"},
      {"c.jpg", ""},                    {"d.jpg", "2020:06:01 12:00:00"},
      {"e.jpg", "2019:01:01 09:00:50"},  // b's minute: by name after it
      {"Zed/p.jpg", "2022:01:01 00:00:00"}, {"Zed/q.jpg", "2017:01:01 00:00:00"},
      {"Alp/m.jpg", ""},                    {"Alp/n.jpg", "2016:01:01 00:00:00"},
  };
  for (const auto& p : pictures) {
    PictureSpec recipe;
    recipe.width = 32;
    recipe.height = 24;
    recipe.exifTaken = p.taken;
    const std::string path = p.path;
    if (path.find('/') != std::string::npos) MakeDirs(path.substr(0, path.find('/')));
    ASSERT_EQ(WritePicture(path, recipe), 0) << path;
  }
  // Zed comes before Alp, against the alphabet, so p and q ahead of m and n in every expected
  // order shows that this file was followed.
  WriteFile("dirlist.dat", "Zed\r\nAlp\r\n");
  // Pictures without a date come last in both directions: c in the top folder, m in Alp. Times are
  // compared by the minute, so b at 09:00:10 and e at 09:00:50 are equal and go by name, b before
  // e, under taken-desc as well. The rest simply turns round: d 2020, a 2021 becomes a, d.
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string order;  // the pictures' names as the page shows them
  } cases[] = {
      {"no --sort: by name", {}, "a b c d e p q m n"},
      {"--sort name", {"--sort", "name"}, "a b c d e p q m n"},
      {"--sort taken", {"--sort", "taken"}, "b e d a c q p n m"},
      {"--sort=taken-desc", {"--sort=taken-desc"}, "a d b e c p q n m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-s", "5", "--thumb-size", "16", "--no-previews"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("index.htm");
    Result r = RunProgram("mosaix", args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string page = ReadFile("index.htm");
    std::string order;
    // Reads the order from the alt texts: 6 is the length of the searched text, and the name is
    // cut at its first dot, so a.jpg gives a.
    for (size_t at = page.find(" alt=\""); at != std::string::npos;
         at = page.find(" alt=\"", at + 1)) {
      const size_t from = at + 6, end = page.find('"', from);
      const std::string alt = page.substr(from, end - from);
      if (alt.empty()) continue;  // the viewer's own picture
      order += (order.empty() ? "" : " ") + alt.substr(0, alt.find('.'));
    }
    EXPECT_EQ(order, c.order);
  }
  // Refused like the other unusable values, with status 2 and the choices named. The page of the
  // last good run is still in the folder, so index.htm says nothing about this one.
  Result bad = RunProgram("mosaix", {"--sort", "date", "index.htm"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err,
            "mosaix: --sort takes name, taken or taken-desc, not 'date'\n"
            "Try 'mosaix --help' for more information.\n");
}
