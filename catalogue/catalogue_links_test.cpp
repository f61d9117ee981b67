#include "catalogue/catalogue_links.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "catalogue/catalogue_run.h"
#include "catalogue/run_settings.h"
#include "tests/test_support.h"
#include "tools/picture_gen.h"

namespace {

// HTML character references and percent escapes undone, as a browser reads
// a link target.
std::string LinkTarget(std::string value) {
  static const std::pair<const char*, const char*> kReferences[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [reference, c] : kReferences)
    for (size_t at; (at = value.find(reference)) != std::string::npos;)
      value.replace(at, std::string(reference).size(), c);
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::string decoded;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 2 < value.size() && hex(value[i + 1]) >= 0 &&
        hex(value[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex(value[i + 1]) * 16 + hex(value[i + 2])));
      i += 2;
    } else {
      decoded.push_back(value[i] == '\\' ? '/' : value[i]);  // a separator, as browsers take it
    }
  }
  return decoded;
}

// Every href and src of a page.
std::vector<std::string> Links(const std::string& page) {
  std::vector<std::string> links;
  static const std::regex kLink(R"re(\b(?:href|src)="([^"]*)")re");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), kLink); it != std::sregex_iterator();
       ++it)
    links.push_back((*it)[1].str());
  return links;
}

std::string Title(const std::string& page) {
  const size_t start = page.find("<title>");
  const size_t end = page.find("</title>");
  if (start == std::string::npos || end == std::string::npos) return "(none)";
  return page.substr(start + 7, end - start - 7);
}

}  // namespace

TEST(CatalogueLinksTest, FolderKeys) {
  struct {
    const char* path;
    const char* key;
  } cases[] = {
      {"", ""},          {"a", "a"},           {"a\\b", "a\\b"},     {"a/b", "a\\b"},
      {"a/./b", "a\\b"}, {"./a//b\\", "a\\b"}, {".", ""},            {"a b\\c#%", "a b\\c#%"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FolderKey(c.path), c.key);
  }
}

// The link up goes as many levels as the line that listed the folder went
// down, to the catalogue of the folder that listed it.
TEST(CatalogueLinksTest, Places) {
  struct {
    const char* sub;
    const char* parent;
    bool perDirectory;
    const char* up;
  } cases[] = {
      {"a", "", true, "..\\index.htm"},
      {"a\\b", "a", true, "..\\index.htm"},
      {"a\\b", "", true, "..\\..\\index.htm"},       // the line "a\b" in the start folder
      {"x\\a/b", "x", true, "..\\..\\index.htm"},    // the line "a/b" in x
      {"x\\a/./b", "x", true, "..\\..\\index.htm"},  // "." goes nowhere
      {"a", "", false, ""},                          // without -m there is nothing to go up to
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sub) + " from " + c.parent);
    RunSettings settings;
    settings.outputName = "index.htm";
    settings.perDirectoryCatalogues = c.perDirectory ? 1 : 0;
    WrittenCatalogues written;
    const CataloguePlace main = MainCataloguePlace(settings, &written);
    EXPECT_EQ(main.folder, "");
    EXPECT_EQ(main.up, "");
    EXPECT_EQ(main.catalogueName, c.perDirectory ? "index.htm" : "");
    const CataloguePlace place = SubfolderCataloguePlace(main, c.sub, c.parent);
    EXPECT_EQ(place.folder, c.sub);
    EXPECT_EQ(place.up, c.up);
    EXPECT_EQ(place.written, &written);
    NoteCatalogueWritten(place);
    NoteCatalogueWritten(main);  // the main catalogue is no folder's own
    EXPECT_EQ(written, WrittenCatalogues{FolderKey(c.sub)});
  }
}

// The main catalogue, written first, links every folder it shows; the
// others link the folders whose catalogue has been written.  No catalogue
// links its own folder, and without -m none links any.
TEST(CatalogueLinksTest, FolderCatalogueLinks) {
  for (bool perDirectory : {true, false}) {
    SCOPED_TRACE(perDirectory);
    RunSettings settings;
    settings.outputName = "cat #1.htm";
    settings.perDirectoryCatalogues = perDirectory ? 1 : 0;
    WrittenCatalogues written;
    const CataloguePlace main = MainCataloguePlace(settings, &written);
    const CataloguePlace x = SubfolderCataloguePlace(main, "x", "");
    const std::string yLink = perDirectory ? "y\\cat #1.htm" : "";
    EXPECT_EQ(FolderCatalogueLink(main, "x\\y"), perDirectory ? "x\\y\\cat #1.htm" : "");
    EXPECT_EQ(FolderCatalogueLink(main, ""), "");
    EXPECT_EQ(FolderCatalogueLink(x, "y"), "");  // not written yet
    NoteCatalogueWritten(SubfolderCataloguePlace(main, "x/./y", "x"));
    EXPECT_EQ(FolderCatalogueLink(x, "y"), yLink);
    EXPECT_EQ(FolderCatalogueLink(x, "./y"), perDirectory ? "./y\\cat #1.htm" : "");
    EXPECT_EQ(FolderCatalogueLink(x, ""), "");
    EXPECT_EQ(FolderCatalogueLink(x, "z"), "");
    CataloguePlace unrecorded = x;
    unrecorded.written = nullptr;
    EXPECT_EQ(FolderCatalogueLink(unrecorded, "y"), "");
  }
}

class GalleryRunTest : public TempDirTest {};

// A run with style 5 over a nested tree: the folder order file of the start
// lists "Album" and the line "Album\Beach" (so Beach is entered from the
// start, and Album's own order file keeps Album's walk out of Beach), a
// folder whose name needs escaping, and a folder without pictures.  Every
// link and picture source of every catalogue written reaches an existing
// file, each catalogue has a title of its own, and the links between
// catalogues go where the tags say.
TEST_F(GalleryRunTest, EveryLinkReachesAFile) {
  struct Picture {
    const char* path;
    const char* taken;
  };
  const Picture pictures[] = {
      {"top.jpg", "2024:07:14 18:30:05"},
      {"Trips/t1.jpg", ""},
      {"Trips/Sea/s.jpg", "2023:01:02 03:04:05"},
      {"Album/a.jpg", ""},
      {"Album/Beach/b.jpg", ""},
      {"Album/Beach/Cove/c.jpg", ""},
      {"A <&> #1%/x #2%.jpg", ""},
  };
  struct {
    const char* name;
    bool perDirectory;
    int unixSeparators;
    std::map<std::string, std::string> titles;  // catalogue -> its title
  } cases[] = {
      {"with -m",
       true,
       1,
       {{"index.htm", "Trips &amp; more"},
        {"Trips/index.htm", "Trips &amp; more - Trips"},
        {"Trips/Sea/index.htm", "Trips &amp; more - Trips/Sea"},
        {"Album/index.htm", "Trips &amp; more - Album"},
        {"Album/Beach/index.htm", "Trips &amp; more - Album/Beach"},
        {"Album/Beach/Cove/index.htm", "Trips &amp; more - Album/Beach/Cove"},
        {"A <&> #1%/index.htm", "Trips &amp; more - A &lt;&amp;&gt; #1%"}}},
      {"with -m -d dos",
       true,
       0,
       {{"index.htm", "Trips &amp; more"},
        {"Trips/index.htm", "Trips &amp; more - Trips"},
        {"Trips/Sea/index.htm", "Trips &amp; more - Trips\\Sea"},
        {"Album/index.htm", "Trips &amp; more - Album"},
        {"Album/Beach/index.htm", "Trips &amp; more - Album\\Beach"},
        {"Album/Beach/Cove/index.htm", "Trips &amp; more - Album\\Beach\\Cove"},
        {"A <&> #1%/index.htm", "Trips &amp; more - A &lt;&amp;&gt; #1%"}}},
      {"without -m", false, 1, {{"index.htm", "Trips &amp; more"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Picture& p : pictures) {
      PictureSpec recipe{.width = 160, .height = 120, .exifTaken = p.taken};
      const std::string path = p.path;
      if (path.rfind('/') != std::string::npos) MakeDirs(path.substr(0, path.rfind('/')));
      ASSERT_EQ(WritePicture(path, recipe), 0) << path;
    }
    MakeDirs("Empty");
    WriteFile("dirlist.dat", "Trips\r\nAlbum\r\nAlbum\\Beach\r\nEmpty\r\nA <&> #1%\r\n");
    WriteFile("Album/dirlist.dat", "\r\n");  // an empty list: no subfolder

    RunSettings settings;
    settings.styleCount = kStyleCount;
    settings.styleIndex = 5;
    settings.verbosity = 9;
    settings.title = "Trips &amp; more";
    settings.outputName = "index.htm";
    settings.perDirectoryCatalogues = c.perDirectory ? 1 : 0;
    settings.unixSeparators = c.unixSeparators;
    {
      MessageCapture log;
      ASSERT_EQ(RunCatalogueSequence(&settings, false), CatalogueRun::kDone);
    }

    // Exactly the catalogues expected, the folder without pictures none.
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("."))
      if (entry.path().filename() == "index.htm")
        found.insert(std::filesystem::relative(entry.path(), ".").generic_string());
    std::set<std::string> expected;
    for (const auto& [catalogue, title] : c.titles) expected.insert(catalogue);
    EXPECT_EQ(found, expected);

    std::map<std::string, std::vector<std::string>> linksOf;
    for (const auto& [catalogue, title] : c.titles) {
      SCOPED_TRACE(catalogue);
      const std::string page = ReadFile(catalogue);
      EXPECT_EQ(Title(page), title);
      const std::filesystem::path folder = std::filesystem::path(catalogue).parent_path();
      const std::vector<std::string> links = Links(page);
      EXPECT_FALSE(links.empty());
      for (const std::string& link : links) {
        // An empty link is the page itself: a folder heading without a
        // catalogue of its own, the link up from the main catalogue.
        if (link.empty()) continue;
        const std::string target = LinkTarget(link);
        EXPECT_EQ(target.find(':'), std::string::npos) << link;
        EXPECT_NE(target[0], '/') << link;
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / target)) << link << " -> " << target;
        linksOf[catalogue].push_back(target);
      }
    }
    EXPECT_NE(ReadFile("index.htm").find("<time class=\"taken\">2024-07-14 18:30</time>"),
              std::string::npos);

    auto links = [&](const std::string& catalogue) {
      return std::set<std::string>(linksOf[catalogue].begin(), linksOf[catalogue].end());
    };
    auto hasLink = [&](const std::string& catalogue, const std::string& target) {
      return links(catalogue).count(target) == 1;
    };
    if (c.perDirectory) {
      // Up: from Album\Beach, entered through the start's line
      // "Album\Beach", to the main catalogue, not to Album's; from Cove to
      // Beach's; from Sea to Trips'.
      EXPECT_TRUE(hasLink("Album/Beach/index.htm", "../../index.htm"));
      EXPECT_FALSE(hasLink("Album/Beach/index.htm", "../index.htm"));
      EXPECT_TRUE(hasLink("Album/Beach/Cove/index.htm", "../index.htm"));
      EXPECT_TRUE(hasLink("Trips/Sea/index.htm", "../index.htm"));
      // Down: the folders' own catalogues from the headings.
      for (const char* sub : {"Trips/index.htm", "Trips/Sea/index.htm", "Album/index.htm",
                              "Album/Beach/index.htm", "Album/Beach/Cove/index.htm",
                              "A <&> #1%/index.htm"})
        EXPECT_TRUE(hasLink("index.htm", sub)) << sub;
      EXPECT_TRUE(hasLink("Album/Beach/index.htm", "Cove/index.htm"));
      EXPECT_TRUE(hasLink("Trips/index.htm", "Sea/index.htm"));
    } else {
      for (const std::string& target : links("index.htm"))
        EXPECT_EQ(target.find("index.htm"), std::string::npos) << target;
    }

    // The next case starts afresh.
    for (const auto& entry : std::filesystem::directory_iterator("."))
      std::filesystem::remove_all(entry.path());
  }
}
