/*
 * Runs the writer's operations on a hand-built context and compares what they leave behind, byte
 * for byte, with expected text. Most tests write through a real file, so the text-mode line ends
 * are part of what is expected. A test fills the context as the catalogue walk would, passes the
 * calls to Written and checks the bytes it returns. The others check the context's fields or the
 * captured log messages. The state that links one call to the next is the context's row index,
 * which carries over from picture to picture and from one directory to the next until something
 * resets it.
 */
#include "catalogue/catalogue_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalogue/run_settings.h"
#include "support/platform.h"
#include "support/run_log.h"
#include "tests/test_support.h"

namespace {

using Parts = std::vector<std::string>;

// Runs `write` on a context whose output is a fresh file, and returns the
// bytes that reached the file.
class WriterTest : public TempDirTest {
 protected:
  // The context has an output only while `write` runs, so all writer calls whose bytes are to be
  // checked must be made inside that function. Calls in one `write` share one file, which is how
  // the row and page tests see several pictures in sequence.
  std::string Written(CatalogueContext* ctx, const std::function<void()>& write) {
    ctx->output = OpenForWriting(CurrentDirectoryBase(), "out.htm").value;
    EXPECT_NE(ctx->output, nullptr);
    write();
    // The close must come before the read: the stream buffers its output, and bytes still in the
    // buffer would be absent from what ReadFile returns.
    std::fclose(ctx->output);
    // A null output writes nothing, so a later writer call on this context cannot reach the closed
    // stream.
    ctx->output = nullptr;
    return ReadFile("out.htm");
  }
  // Each test gets a new fixture and so new settings, but within a test a change stays for the
  // cases that follow. Tests whose cases alter settings must set the field every time or use
  // settings of their own.
  RunSettings settings_;
};

// The bytes as they stand in the file: the blank before each line end belongs to the text, and the
// CR comes from text mode.
const char kComments[] =
    "<!! Vistarelle.   Version 1.0 Rev. 1> \r\n"
    "<!! (c) 2026 The Vistarelle developers. Free software.> \r\n";

}  // namespace

// One tag or one rule per case, in the default folder scope. A percentage is applied before
// truncation: %w33 of 80 is 26.4, written 26, and %x25 of 1023 is 255.75, written 255. Digits that
// are not consumed follow as text, so %w050 takes N as 50, gives 40, consumes two digits and
// leaves the last 0: "400".
TEST_F(WriterTest, ExpandTags) {
  // A section is a std::string because one case holds a zero byte, which a plain character pointer
  // could not carry past. A null setup keeps the values that the loop fills in.
  struct Case {
    const char* name;
    std::string section;
    std::string written;
    std::function<void(CatalogueContext*)> setup = nullptr;
  };
  // The huge digit run expects 800000000 before the copied digits, which is 80 * 1000000000 / 100,
  // so N is held at about that value however many digits follow. For the negative width, -5 * 50 /
  // 100 is -2.5 and becomes -2. The literal with \x1a is split in two because a hex escape would
  // otherwise take the B after it as one more digit.
  const Case cases[] = {
      {"plain text", "abc", "abc"},
      {"%%", "100%%", "100%"},
      {"an unknown tag writes nothing", "A%qB", "AB"},
      {"tags are case-sensitive", "<%B%T%D>", "<>"},
      {"markers write nothing", "%e%f%0%1%2%3%4%5%6%7%8%9", ""},
      {"a trailing lone % ends the section", "abc%", "abc"},
      {"directory name keeps its case, with the links' separator", "%a", "Sub/Deep"},
      {"picture path", "%b", "sub/a.jpg"},
      {"count", "%c", "7"},
      {"picture name", "%d", "a.jpg"},
      {"thumbnail height", "%h", "128"},
      {"thumbnail path", "%l", "sub/thumbs/a.jpg"},
      {"row break writes nothing", "<%r>", "<>"},
      {"size text", "%s", "123.4Kb"},
      {"title as it stands", "%t", "My <b>Title</b>"},
      {"thumbnail width", "%w", "80"},
      {"picture width", "%x", "1023"},
      {"picture height", "%z", "768"},
      {"%w50", "%w50", "40"},
      {"%w33 truncates", "%w33", "26"},
      {"%h150", "%h150", "192"},
      {"%x25", "%x25", "255"},
      {"%w5: one digit", "%w5", "4"},
      {"%w999", "%w999", "799"},
      {"%w0 leaves its digit", "%w0", "00"},
      {"%w050: N is 50, two digits consumed", "%w050", "400"},
      {"%w1000 consumes nothing", "%w1000", "8001000"},
      {"a suffix inside text", "W=%w50px", "W=40px"},
      {"a huge digit run", "%w12345678901234567890", "80000000012345678901234567890"},
      {"negative values, truncated toward zero", "%x %x50", "-5 -2",
       [](CatalogueContext* c) { c->pictureWidth = -5; }},
      {"CR LF becomes CR CR LF", "A\r\nB", "A\r\r\nB"},
      {"LF becomes CR LF", "A\nB", "A\r\nB"},
      {"Ctrl-Z is dropped", "A\x1a" "B", "AB"},
      {"a zero byte ends the section", std::string("A\0B", 3), "A"},
      {"names are escaped", "%d|%a",
       "a&quot;&gt;&lt;script&gt;.jpg|Tom&#39;s &amp; Jerry",
       [](CatalogueContext* c) {
         // Unescaped, the quote and the '>' would end an attribute and its tag, and the apostrophe
         // would end a value in single quotes.
         c->pictureName = "a\"><script>.jpg";
         c->directoryName = "Tom's & Jerry";
       }},
      {"link targets are percent-encoded and escaped", "<a href=\"%b\"><img src=\"%l\">",
       "<a href=\"Party %233.jpg\"><img src=\"thumbs/100%25 &amp; more%3F.jpg\">",
       [](CatalogueContext* c) {
         // In a link '#' would begin a fragment, '?' a query and '%' an escape, so these become
         // percent codes, while '&' only needs a character reference for the HTML. Neither path
         // ends with pictureName, still "a.jpg" here, so both are encoded whole, part by part.
         c->picturePath = "Party #3.jpg";
         c->thumbnailPath = "thumbs/100% & more?.jpg";
       }},
  };
  // The markup has to come out unchanged: the title is the user's own HTML, unlike the file and
  // directory names, which are escaped.
  settings_.title = "My <b>Title</b>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogueContext ctx;
    // The four sizes differ from one another, so a tag that read the wrong field would show in the
    // output.
    ctx.thumbnailWidth = 80;
    ctx.thumbnailHeight = 128;
    ctx.pictureWidth = 1023;
    ctx.pictureHeight = 768;
    ctx.pictureCount = 7;
    ctx.picturePath = "sub/a.jpg";
    ctx.thumbnailPath = "sub/thumbs/a.jpg";
    ctx.pictureName = "a.jpg";
    // ConvertSeparators is not called here and leaves this field alone anyway, so the '/' expected
    // from %a comes from the expansion itself.
    ctx.directoryName = "Sub\\Deep";
    ctx.sizeText = "123.4Kb";
    // Runs last, so that a case can replace any of the values above.
    if (c.setup) c.setup(&ctx);
    EXPECT_EQ(Written(&ctx, [&] { EXPECT_EQ(ExpandTags(settings_, &ctx, c.section), 0); }),
              c.written);
  }
}

// The named tags, in the main catalogue and in a subfolder's own one, with
// and without -m, in page sections (header, footer) and folder sections.
// Folder names and titles with markup characters, names with '#' and '%'.
TEST_F(WriterTest, NamedTags) {
  enum Where { kTop, kSub, kLine };  // main; "Trips\A<&"B" from "Trips"; "a\b" from the start
  // The place decides what %{folder}, %{title} and %{up} give, and the scope which folder a
  // section speaks of. The setup takes the settings too, because separators, title and output name
  // change the result.
  struct Case {
    const char* name;
    Where where;
    bool perDirectory;
    TagScope scope;
    std::string section;
    std::string written;
    std::function<void(RunSettings*, CatalogueContext*)> setup = nullptr;
  };
  // In the main catalogue Sub\Deep gets a link although it is not in the written list; in the
  // subfolder's catalogue "Q#1 & 100%" is in the list and is linked, while "Other" is not and
  // gives nothing. For %{name}, "a__b." gets a break after both underscores but none after the
  // final dot, as nothing follows it. A name that fails to close costs only its "%{": "%{Title}"
  // leaves "Title}".
  const Case cases[] = {
      // %{folder}
      {"folder of the main catalogue", kTop, true, TagScope::kPage, "[%{folder}]", "[]"},
      {"folder of a folder section: the directory, as %a", kTop, true, TagScope::kFolder,
       "%{folder}|%a", "Sub/Deep|Sub/Deep"},
      {"folder of a subfolder's catalogue, escaped", kSub, true, TagScope::kPage, "%{folder}",
       "Trips/A&lt;&amp;&quot;B"},
      {"folder with -d dos", kSub, true, TagScope::kPage, "%{folder}", "Trips\\A&lt;&amp;&quot;B",
       [](RunSettings* s, CatalogueContext*) { s->unixSeparators = 0; }},
      {"folder of an order-file line", kLine, true, TagScope::kPage, "%{folder}", "a/b"},
      {"folder of a folder section in a subfolder's catalogue", kSub, true, TagScope::kFolder,
       "%{folder}", "Sub/Deep"},
      {"folder without -m", kTop, false, TagScope::kFolder, "%{folder}", "Sub/Deep"},
      // %{title}
      {"title of the main catalogue, as it stands", kTop, true, TagScope::kPage, "%{title}",
       "My \"<b>&amp;</b>\" pictures"},
      {"title of a subfolder's catalogue", kSub, true, TagScope::kPage, "%{title}",
       "My \"<b>&amp;</b>\" pictures - Trips/A&lt;&amp;&quot;B"},
      {"the same in a folder section", kSub, true, TagScope::kFolder, "%{title}",
       "My \"<b>&amp;</b>\" pictures - Trips/A&lt;&amp;&quot;B"},
      {"a subfolder's title without a title", kLine, true, TagScope::kPage, "<%{title}>", "<a/b>",
       [](RunSettings* s, CatalogueContext*) { s->title.clear(); }},
      {"no title at the top", kTop, true, TagScope::kPage, "<%{title}>", "<>",
       [](RunSettings* s, CatalogueContext*) { s->title.clear(); }},
      // %{up}
      {"up from the main catalogue", kTop, true, TagScope::kPage, "[%{up}]", "[]"},
      {"up from a subfolder", kSub, true, TagScope::kPage, "%{up}", "../index.htm"},
      {"up from an order-file line a\\b: to the folder whose walk entered it", kLine, true,
       TagScope::kFolder, "%{up}", "../../index.htm"},
      {"up with -d dos", kLine, true, TagScope::kPage, "%{up}", "..\\..\\index.htm",
       [](RunSettings* s, CatalogueContext*) { s->unixSeparators = 0; }},
      {"up to a catalogue whose name holds # and %", kSub, true, TagScope::kPage, "%{up}",
       "../100%25 %231.htm",
       [](RunSettings* s, CatalogueContext*) { s->outputName = "100% #1.htm"; }},
      // %{catalogue}
      {"catalogue of a folder shown in the main catalogue", kTop, true, TagScope::kFolder,
       "%{catalogue}", "Sub/Deep/index.htm"},
      {"catalogue of the page's own folder", kTop, true, TagScope::kFolder, "[%{catalogue}]", "[]",
       [](RunSettings*, CatalogueContext* c) { c->directoryName.clear(); }},
      {"catalogue in a page section", kTop, true, TagScope::kPage, "[%{catalogue}]", "[]"},
      {"catalogue without -m", kTop, false, TagScope::kFolder, "[%{catalogue}]", "[]"},
      {"catalogue written in this run, escaped", kSub, true, TagScope::kFolder, "%{catalogue}",
       "Q%231 &amp; 100%25/index.htm",
       [](RunSettings*, CatalogueContext* c) { c->directoryName = "Q#1 & 100%"; }},
      {"catalogue not written in this run", kSub, true, TagScope::kFolder, "[%{catalogue}]", "[]",
       [](RunSettings*, CatalogueContext* c) { c->directoryName = "Other"; }},
      // %{preview}, %{taken}
      {"preview: none, the picture's link", kTop, true, TagScope::kFolder, "%{preview}|%b",
       "Sub/Deep/Party %233 100%25.jpg|Sub/Deep/Party %233 100%25.jpg"},
      {"preview of its own", kTop, true, TagScope::kFolder, "%{preview}",
       "Sub/Deep/thumbs/previews/Party %233 100%25.jpg",
       [](RunSettings*, CatalogueContext* c) {
         c->previewPath = "Sub/Deep/thumbs/previews/Party #3 100%.jpg";
       }},
      {"taken", kTop, true, TagScope::kFolder, "<%{taken}>", "<2024-07-14 18:30>"},
      {"taken unknown", kTop, true, TagScope::kFolder, "<%{taken}>", "<>",
       [](RunSettings*, CatalogueContext* c) { c->takenText.clear(); }},
      // %{exif}: the camera's facts, in their order, escaped; never a place.
      {"exif: every fact, in order", kTop, true, TagScope::kFolder, "<%{exif}>",
       "<2024-07-14 18:30 &middot; Canon EOS 5D &middot; EF24-70mm f/2.8L USM &middot; 24 mm "
       "&middot; f/2.8 &middot; 1/250 s &middot; ISO 400>",
       [](RunSettings*, CatalogueContext* c) {
         // The values are given by position, so they depend on the order of the fields in
         // ExifFacts. Make, model and camera are all filled, yet the expected text has the camera
         // once.
         c->facts = {"2024-07-14 18:30", "Canon", "Canon EOS 5D", "Canon EOS 5D",
                     "EF24-70mm f/2.8L USM", "24 mm", "f/2.8", "1/250 s", "ISO 400"};
       }},
      {"exif: the camera, not its make and model again", kTop, true, TagScope::kFolder,
       "%{exif}", "NIKON D70 &middot; ISO 200",
       [](RunSettings*, CatalogueContext* c) {
         // Make and model differ from the camera text, so either of them would be visible if it
         // were written as well.
         c->facts.make = "NIKON CORPORATION";
         c->facts.model = "D70";
         c->facts.camera = "NIKON D70";
         c->facts.iso = "ISO 200";
       }},
      {"exif: one fact, no dot", kTop, true, TagScope::kFolder, "<%{exif}>", "<f/8>",
       [](RunSettings*, CatalogueContext* c) { c->facts.aperture = "f/8"; }},
      {"exif: none known", kTop, true, TagScope::kFolder, "<%{exif}>", "<>"},
      {"exif: texts from the picture escaped", kTop, true, TagScope::kFolder, "%{exif}",
       "&lt;b&gt;&quot;Cam&quot; &amp; &#xE9;",
       [](RunSettings*, CatalogueContext* c) { c->facts.camera = "<b>\"Cam\" & \xC3\xA9"; }},
      // %{size}: decimal units; %s keeps the designed text.
      {"size in decimal units beside the designed text", kTop, true, TagScope::kFolder,
       "%{size}|%s", "1.2 MB|1.1Mb",
       [](RunSettings*, CatalogueContext* c) {
         // The two size tags read separate fields: %{size} is worked out from the bytes, 1234567 /
         // 1000000 giving "1.2 MB", while %s copies sizeText. The unlike texts show which tag
         // wrote which.
         c->fileSize = 1234567;
         c->sizeText = "1.1Mb";
       }},
      {"size of a few hundred kilobytes", kTop, true, TagScope::kFolder, "%{size}", "640 KB",
       [](RunSettings*, CatalogueContext* c) { c->fileSize = 640123; }},
      {"size of a small file", kTop, true, TagScope::kFolder, "%{size}", "512 B",
       [](RunSettings*, CatalogueContext* c) { c->fileSize = 512; }},
      // %{name}: breaks after _ - . inside the name, escaped as %d.
      {"name with break hints", kTop, true, TagScope::kFolder, "%{name}",
       "IMG_<wbr>2024-<wbr>07-<wbr>14_<wbr>long.<wbr>jpg",
       [](RunSettings*, CatalogueContext* c) { c->pictureName = "IMG_2024-07-14_long.jpg"; }},
      {"name: a last separator and a run of them", kTop, true, TagScope::kFolder, "%{name}",
       "a_<wbr>_<wbr>b.",
       [](RunSettings*, CatalogueContext* c) { c->pictureName = "a__b."; }},
      {"name escaped as %d, the hints outside the references", kTop, true, TagScope::kFolder,
       "%{name}|%d", "Party #3 100%.<wbr>jpg|Party #3 100%.jpg"},
      {"name of other characters", kTop, true, TagScope::kFolder, "%{name}",
       "&lt;&#xE9;&gt;-<wbr>&#xFFFD;&#xFFFD;.<wbr>jpg",
       [](RunSettings*, CatalogueContext* c) { c->pictureName = "<\xC3\xA9>-\xEF\xBF\xBD\xFF.jpg"; }},
      // %{raw}: the paired raw photo's link, encoded as %b; empty without one.
      {"raw: none", kTop, true, TagScope::kFolder, "[%{raw}]", "[]"},
      {"raw of its own, encoded from its name", kTop, true, TagScope::kFolder, "%{raw}|%b",
       "Sub/Deep/Party %233 100%25.CR2|Sub/Deep/Party %233 100%25.jpg",
       [](RunSettings*, CatalogueContext* c) {
         c->rawPath = "Sub/Deep/Party #3 100%.CR2";
         c->rawName = "Party #3 100%.CR2";
       }},
      {"raw whose name holds a backslash", kTop, true, TagScope::kFolder, "%{raw}",
       "Sub/Deep/a%5Cb.dng",
       [](RunSettings*, CatalogueContext* c) {
         // The path is as ConvertSeparators leaves it, with the name's own '\' already turned into
         // '/'. rawName is 7 bytes long, so the last 7 bytes of the path, "a/b.dng", are written
         // from it as "a%5Cb.dng". Encoded from the path alone, the link would lead to a file
         // b.dng in a folder a.
         c->rawPath = "Sub/Deep/a/b.dng";
         c->rawName = "a\\b.dng";
       }},
      // What is no named tag.
      {"an unknown name writes nothing", kTop, true, TagScope::kFolder, "A%{nope}B%{}C", "ABC"},
      {"no closing brace: %{ writes nothing, the rest is text", kTop, true, TagScope::kFolder,
       "%{title", "title"},
      {"upper case is no name", kTop, true, TagScope::kFolder, "%{Title}", "Title}"},
      {"a blank is no name", kTop, true, TagScope::kFolder, "%{ color: red }", " color: red }"},
      {"braces of a style sheet", kTop, true, TagScope::kFolder, "p{width:100%%}", "p{width:100%}"},
      {"a tag right after a name", kTop, true, TagScope::kFolder, "%{taken}%{taken}",
       "2024-07-14 18:302024-07-14 18:30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New settings for each case, because some setups change them and the change must not reach
    // the next case.
    RunSettings settings;
    // Holds both tags and a finished character reference, so escaping it even once would show, for
    // instance as "&amp;amp;".
    settings.title = "My \"<b>&amp;</b>\" pictures";
    settings.perDirectoryCatalogues = c.perDirectory ? 1 : 0;
    settings.outputName = "index.htm";
    CatalogueContext ctx;
    ctx.directoryName = "Sub\\Deep";
    ctx.pictureName = "Party #3 100%.jpg";
    ctx.picturePath = "Sub/Deep/Party #3 100%.jpg";
    ctx.takenText = "2024-07-14 18:30";
    // Must come before the places are built from the settings: the case with the output name "100%
    // #1.htm" expects that name in its %{up} link.
    if (c.setup) c.setup(&settings, &ctx);
    // Folders are listed by their path from the start of the run, joined with '\'. This one is the
    // subfolder's catalogue folder followed by the directory name that the "written in this run"
    // case sets.
    WrittenCatalogues written = {"Trips\\A<&\"B\\Q#1 & 100%"};
    const CataloguePlace main = MainCataloguePlace(settings, &written);
    // The last argument is the folder whose walk entered the new one, and it sets how far %{up}
    // climbs. "Trips\A<&"B" entered from "Trips" is one level down and gives "../", while "a\b"
    // entered from the start is two levels down and gives "../../".
    ctx.place = c.where == kTop   ? main
                : c.where == kSub ? SubfolderCataloguePlace(main, "Trips\\A<&\"B", "Trips")
                                  : SubfolderCataloguePlace(main, "a\\b", "");
    EXPECT_EQ(Written(&ctx, [&] { EXPECT_EQ(ExpandTags(settings, &ctx, c.section, c.scope), 0); }),
              c.written);
  }
}

// The header and the footer are page sections, the others folder sections.
TEST_F(WriterTest, SectionsOfEachScope) {
  // Without catalogues per directory %{catalogue} would be empty in the folder sections too, and
  // that half of each bracket could not tell the scopes apart.
  settings_.perDirectoryCatalogues = 1;
  settings_.outputName = "index.htm";
  CatalogueContext ctx;
  ctx.sections.header = "H[%{folder}|%{catalogue}]";
  ctx.sections.directoryStart = "D[%{folder}|%{catalogue}]";
  ctx.sections.bodyParts = {"P[%{folder}|%{catalogue}]"};
  ctx.sections.directoryEnd = "E[%{folder}|%{catalogue}]";
  ctx.sections.footer = "F[%{folder}|%{catalogue}]";
  // The catalogue's folder "Top" joined with the directory "Sub", which is what lets the folder
  // sections link to Sub/index.htm.
  WrittenCatalogues written = {"Top\\Sub"};
  ctx.place = SubfolderCataloguePlace(MainCataloguePlace(settings_, &written), "Top", "");
  // Relative to the catalogue's own folder, not to the start of the run, hence "Sub" and not
  // "Top\Sub".
  ctx.directoryName = "Sub";
  EXPECT_EQ(Written(&ctx,
                    [&] {
                      WriteHeader(settings_, &ctx);
                      WriteDirectoryStart(settings_, &ctx);
                      WriteImageEntry(settings_, &ctx);
                      WriteDirectoryEnd(settings_, &ctx);
                      WriteFooter(settings_, &ctx);
                    }),
            std::string(kComments) + "H[Top|]D[Sub|Sub/index.htm]P[Sub|Sub/index.htm]" +
                "E[Sub|Sub/index.htm]F[Top|]");
}

// Pictures named as the walk passes them on: paths joined with '\', then
// converted to the page's separator.  A name with a '\', control characters
// and bytes that are not UTF-8 still gets a link to its own bytes, and the
// page stays ASCII, so the valid name beside it is read as written.
TEST_F(WriterTest, HostileNamesWithBothSeparators) {
  const std::string directory = "\xc3\x89t\xc3\xa9\\Deep";  // "Été\Deep"
  // The first name ends its odd bytes with \xe2\x82, a three-byte sequence cut short. In the text
  // it counts as one bad character, so CR, LF, tab, DEL, \xff and this pair give six &#xFFFD; in
  // all, while the link keeps each byte as its own percent code.
  const std::string names[] = {"a\\b\r\n\t\x7f\xff\xe2\x82.jpg", "\xc3\xa9.jpg"};
  struct {
    int unixSeparators;
    std::string page;
  } cases[] = {
      {1,
       "<a href=\"%C3%89t%C3%A9/Deep/a%5Cb%0D%0A%09%7F%FF%E2%82.jpg\">"
       "<img src=\"%C3%89t%C3%A9/Deep/thumbs/a%5Cb%0D%0A%09%7F%FF%E2%82.jpg\" "
       "alt=\"a\\b&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;.jpg\"></a> "
       "&#xC9;t&#xE9;/Deep\r\n"
       "<a href=\"%C3%89t%C3%A9/Deep/%C3%A9.jpg\">"
       "<img src=\"%C3%89t%C3%A9/Deep/thumbs/%C3%A9.jpg\" alt=\"&#xE9;.jpg\"></a> "
       "&#xC9;t&#xE9;/Deep\r\n"},
      {0,
       "<a href=\"%C3%89t%C3%A9\\Deep\\a%5Cb%0D%0A%09%7F%FF%E2%82.jpg\">"
       "<img src=\"%C3%89t%C3%A9\\Deep\\thumbs\\a%5Cb%0D%0A%09%7F%FF%E2%82.jpg\" "
       "alt=\"a\\b&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;&#xFFFD;.jpg\"></a> "
       "&#xC9;t&#xE9;\\Deep\r\n"
       "<a href=\"%C3%89t%C3%A9\\Deep\\%C3%A9.jpg\">"
       "<img src=\"%C3%89t%C3%A9\\Deep\\thumbs\\%C3%A9.jpg\" alt=\"&#xE9;.jpg\"></a> "
       "&#xC9;t&#xE9;\\Deep\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unixSeparators);
    settings_.unixSeparators = c.unixSeparators;
    CatalogueContext ctx;
    // The marker %3 writes nothing, and the single body part makes each picture a row of its own.
    ctx.sections.bodyParts = {"%3<a href=\"%b\"><img src=\"%l\" alt=\"%d\"></a> %a\n"};
    ctx.directoryName = directory;
    std::string page = Written(&ctx, [&] {
      for (const std::string& name : names) {
        // The paths are set afresh for each picture, since the conversion below rewrites them in
        // place.
        ctx.picturePath = directory + "\\" + name;
        ctx.thumbnailPath = directory + "\\thumbs\\" + name;
        // Kept as found on disk. With unixSeparators 1 the conversion also turns the '\' inside
        // the name into '/', and only this field still tells that it was part of the name, so that
        // the link can hold %5C.
        ctx.pictureName = name;
        ConvertSeparators(settings_, &ctx);
        WriteImageEntry(settings_, &ctx);
      }
    });
    EXPECT_EQ(page, c.page);
  }
}

TEST_F(WriterTest, RowBreakResetsTheIndex) {
  CatalogueContext ctx;
  // Any value but 0 would do; it has to differ from what %r sets.
  ctx.bodyPartIndex = 2;
  Written(&ctx, [&] { ExpandTags(settings_, &ctx, "x%ry"); });
  EXPECT_EQ(ctx.bodyPartIndex, 0);
}

// The built-in sections hold CR LF, and text mode turns only the LF into CR LF, which gives CR CR
// LF. The two comment lines do not have the extra CR. An empty title leaves its elements in place
// with nothing between the tags.
TEST_F(WriterTest, HeaderOfTheBuiltinStyleWithoutTitle) {
  CatalogueContext ctx;
  LoadBuiltinStyle(settings_, &ctx.sections);
  EXPECT_EQ(Written(&ctx, [&] { EXPECT_EQ(WriteHeader(settings_, &ctx), 0); }),
            std::string(kComments) +
                "<title></title>\r\r\n<H1></H1>\r\r\n<table BORDER=1 VALIGN=\"MIDDLE\" >\r\r\n");
}

// Follows the order of calls for a picture: its paths and sizes are set, the size text is made,
// the separators are converted and only then is the entry written. The size text is cut, not
// rounded: 123.456 thousand bytes give "123.4Kb". WriteHeader is not called, so the expected text
// has no comment lines.
TEST_F(WriterTest, OnePictureWithStyle0) {
  // a.jpg, 1024x768, 123456 bytes, in the starting directory, with a 128x96
  // thumbnail in the default thumbnail directory.
  WriteFile("a.jpg", std::string(123456, 'j'));
  CatalogueContext ctx;
  LoadBuiltinStyle(settings_, &ctx.sections);
  std::string bytes = Written(&ctx, [&] {
    // The footer prints this count as the total, so it must be set before WriteFooter.
    ctx.pictureCount = 1;
    WriteDirectoryStart(settings_, &ctx);
    ctx.picturePath = "a.jpg";
    ctx.thumbnailPath = "thumbs\\a.jpg";
    ctx.pictureName = "a.jpg";
    ctx.pictureWidth = 1024;
    ctx.pictureHeight = 768;
    ctx.thumbnailWidth = 128;
    ctx.thumbnailHeight = 96;
    ctx.fileSize = GetFileSize(settings_, ctx.picturePath);
    FormatFileSize(settings_, ctx.fileSize, &ctx.sizeText);
    // Turns "thumbs\a.jpg" into the "thumbs/a.jpg" of the expected image tag; it has to run before
    // the entry is written.
    ConvertSeparators(settings_, &ctx);
    WriteImageEntry(settings_, &ctx);
    WriteDirectoryEnd(settings_, &ctx);
    WriteFooter(settings_, &ctx);
  });
  EXPECT_EQ(bytes,
            "</tr><tr><TH COLSPAN=3> <h3>Images for directory:  </h3>  </TH></tr>\r\n"
            " <tr>\r\r\n"
            "<td NOWRAP> <A href=\"a.jpg\"> <img src=\"thumbs/a.jpg\" WIDTH=128 HEIGHT=96 "
            "alt=\"a.jpg\" > a.jpg - 1024x768(123.4Kb)</td>\r\n"
            " </tr>\r\r\n"
            "</table > <p> Total thumbnails: 1 <p>\r\r\n");
}

TEST_F(WriterTest, RowCycle) {
  struct Case {
    const char* name;
    Parts parts;
    std::string directoryStart;
    std::string script;  // D directory start, P picture, E directory end
    std::string written;
  };
  // With three parts, "DPPEDPPE" leaves the index at 2 after the first directory, so the second
  // begins with part c, ends that row and starts another: "[Sab][cESa]". In the last case the %r
  // in part a sets the index to 0 before it goes up to 1, so the next picture still gets b. Were
  // the reset to act after the step, b would never be written.
  const Case cases[] = {
      {"count 3 with 7 pictures", {"%3a", "%3b", "%3c"}, "[", "DPPPPPPPE",
       "[SabcESabcESa]"},
      {"count 0: row start and row end only", {}, "[", "DPPPE", "[SESESE]"},
      {"count 1", {"%3a"}, "[", "DPPE", "[SaESaE]"},
      {"a row left unfinished runs on into the next directory", {"%3a", "%3b", "%3c"}, "[",
       "DPPEDPPE", "[Sab][cESa]"},
      {"a %r in the directory start begins a new row", {"%3a", "%3b", "%3c"}, "%r[",
       "DPPEDPPE", "[Sab][Sab]"},
      {"a %r in a body part acts before the index moves on", {"%3a%r", "%3b"}, "", "PPP",
       "SabESa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new context starts at index 0, and it lasts for the whole script so that the index can
    // carry over between directories.
    CatalogueContext ctx;
    // The markers write nothing, so the output is one letter for each section and can be read as a
    // trace of the calls.
    ctx.sections.rowStart = "%1S";
    ctx.sections.rowEnd = "%5E";
    ctx.sections.bodyParts = c.parts;
    ctx.sections.directoryStart = c.directoryStart;
    ctx.sections.directoryEnd = "]";
    std::string bytes = Written(&ctx, [&] {
      for (char op : c.script) {
        if (op == 'D') WriteDirectoryStart(settings_, &ctx);
        if (op == 'P') WriteImageEntry(settings_, &ctx);
        if (op == 'E') WriteDirectoryEnd(settings_, &ctx);
      }
    });
    EXPECT_EQ(bytes, c.written);
  }
}

TEST_F(WriterTest, TemplateOfMarkersOnlyWritesTheCommentLines) {
  CatalogueContext ctx;
  // An assertion that stops the test, since the bytes below mean nothing unless the sections were
  // cut from this text.
  ASSERT_EQ(CutTemplate(settings_, "%e%f", &ctx.sections), TemplateLoad::kFromFile);
  std::string bytes = Written(&ctx, [&] {
    WriteHeader(settings_, &ctx);
    for (int i = 0; i < 5; ++i) {
      ++ctx.pictureCount;
      if (i == 0) WriteDirectoryStart(settings_, &ctx);
      WriteImageEntry(settings_, &ctx);
    }
    WriteDirectoryEnd(settings_, &ctx);
    WriteFooter(settings_, &ctx);
  });
  EXPECT_EQ(bytes, kComments);
}

// Needs no temporary directory, as the conversion touches only strings.
TEST(ConvertSeparatorsTest, BothForms) {
  struct {
    int unixSeparators;
    const char* picture;
    const char* thumbnail;
    const char* preview;
    const char* raw;
  } cases[] = {
      {1, "Sub/Deep/b.jpg", "Sub/Deep/thumbs/b.jpg", "Sub/Deep/thumbs/previews/b.jpg",
       "Sub/Deep/b.NEF"},
      {0, "Sub\\Deep\\b.jpg", "Sub\\Deep\\thumbs\\b.jpg", "Sub\\Deep\\thumbs\\previews\\b.jpg",
       "Sub\\Deep\\b.NEF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unixSeparators);
    RunSettings settings;
    settings.unixSeparators = c.unixSeparators;
    CatalogueContext ctx;
    // The paths mix both separators, so each setting has something to change and something to
    // keep.
    ctx.picturePath = "Sub\\Deep/b.jpg";
    ctx.thumbnailPath = "Sub/Deep\\thumbs\\b.jpg";
    ctx.previewPath = "Sub\\Deep/thumbs\\previews/b.jpg";
    ctx.rawPath = "Sub/Deep\\b.NEF";
    ctx.directoryName = "Sub\\Deep";
    ctx.pictureName = "b.jpg";
    ConvertSeparators(settings, &ctx);
    EXPECT_EQ(ctx.picturePath, c.picture);
    EXPECT_EQ(ctx.thumbnailPath, c.thumbnail);
    EXPECT_EQ(ctx.previewPath, c.preview);
    EXPECT_EQ(ctx.rawPath, c.raw);
    EXPECT_EQ(ctx.directoryName, "Sub\\Deep");  // left alone
  }
}

// The units are decimal and the digit after the point is cut, not rounded: 1999 gives "1.9Kb", and
// 999999 stays "999.9Kb" instead of becoming 1000.0. The unit changes at exactly 1000 and 1000000.
// A negative size gives "0" without a unit. Verbosity 2 and 1 stand on either side of the logging
// limit.
TEST(FormatFileSizeTest, SizeTexts) {
  struct {
    int64_t size;
    int verbosity;
    const char* text;
    std::vector<std::string> messages;
  } cases[] = {
      {0, 5, "0b", {}},
      {999, 5, "999b", {}},
      {1000, 5, "1.0Kb", {}},
      {1050, 5, "1.0Kb", {}},
      {1999, 5, "1.9Kb", {}},
      {12045, 5, "12.0Kb", {}},
      {999999, 5, "999.9Kb", {}},
      {1000000, 5, "1.0Mb", {}},
      {2345678, 5, "2.3Mb", {}},
      {15728640, 5, "15.7Mb", {}},
      {-1, 5, "0", {}},
      {1050, 2, "1.0Kb", {}},
      {1050, 1, "1.0Kb", {"file size = 1050", "Format size = '1.0Kb'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    RunSettings settings;
    settings.verbosity = c.verbosity;
    MessageCapture log;
    // Shows that the text is replaced, not added to.
    std::string text = "stale";
    FormatFileSize(settings, c.size, &text);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(log.messages, c.messages);
  }
  RunSettings settings;
  settings.verbosity = 0;
  MessageCapture log;
  // The second message quotes the finished text, so with a null text only the first one is logged.
  FormatFileSize(settings, 512, nullptr);  // no text: only the log
  EXPECT_EQ(log.messages, std::vector<std::string>{"file size = 512"});
}

TEST_F(WriterTest, GetFileSize) {
  WriteFile("Sub/b.jpg", std::string(1234, 'b'));
  // A failure gives the size 0 at every verbosity; only the messages differ. At 6 there are none,
  // at 5 the error alone, and at 1 the error followed by the directory.
  struct {
    const char* path;
    int verbosity;
    int64_t size;
    std::vector<std::string> messages;
  } cases[] = {
      {"Sub\\b.jpg", 5, 1234, {}},
      {"sub\\B.JPG", 5, 1234, {}},  // looked up with case ignored
      {"nope.jpg", 6, 0, {}},
      {"nope.jpg", 5, 0, {"Error getting file size:'nope.jpg'"}},
      {"nope.jpg", 1, 0, {"Error getting file size:'nope.jpg'", "pwd=" + CurrentDirectory()}},
      {"Sub", 5, 0, {"Error getting file size:'Sub'"}},  // a directory has no size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " at " + std::to_string(c.verbosity));
    // Set for each case, because the fixture's settings are shared by the whole loop.
    settings_.verbosity = c.verbosity;
    MessageCapture log;
    // No base is given, so the path is looked up from the current directory, which is also the one
    // expected after "pwd=".
    EXPECT_EQ(GetFileSize(settings_, c.path), c.size);
    EXPECT_EQ(log.messages, c.messages);
  }
}
