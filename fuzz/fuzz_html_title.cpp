// Fuzz target: the title and link-count reader of searched HTML files.
//
// The input is a whole file.  FindHtmlTitle and CountHtmlLinks read it as a
// text; ReadHtmlTitle reads it from disk (f.htm in the private directory) as
// the search does, and must find the same title and count in the part it
// examines (the first kLinkReadBytes bytes, up to the first zero byte).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_workdir.h"
#include "linkmaker/link_search.h"
#include "linkmaker/link_settings.h"
#include "linkmaker/link_writer.h"
#include "support/platform.h"

namespace {

// True when `title` stands in `text` right after a '>' and right before a
// "</title>" in any case.
bool StandsBetweenTags(std::string_view text, const std::string& title) {
  for (size_t at = text.find(title); at != std::string_view::npos;
       at = text.find(title, at + 1)) {
    size_t end = at + title.size();
    if (at > 0 && text[at - 1] == '>' && end + 8 <= text.size() &&
        EqualsIgnoringCase(text.substr(end, 8), "</title>"))
      return true;
  }
  return false;
}

void CheckTitle(std::string_view text, const std::string& title, int links) {
  if (!title.empty()) {
    FUZZ_CHECK(title.size() >= 2);
    FUZZ_CHECK(!ContainsIgnoringCase(title, "</title>"));
    FUZZ_CHECK(ContainsIgnoringCase(text, "<title"));
    FUZZ_CHECK(StandsBetweenTags(text, title));
  }
  FUZZ_CHECK(links >= 0);
  FUZZ_CHECK(static_cast<size_t>(links) <= text.size() / 5);
  FUZZ_CHECK((links == 0) == (text.find("href=") == std::string_view::npos));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  InitFuzzTarget(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  const std::string title = FindHtmlTitle(whole);
  const int links = CountHtmlLinks(whole);
  CheckTitle(whole, title, links);

  std::string_view examined = whole.substr(0, kLinkReadBytes);
  examined = examined.substr(0, examined.find('\0'));

  FuzzScope scope;
  WriteFuzzFile("f.htm", data, size);
  // One record for the whole run, as the search keeps one: its read area
  // is used again for every file.
  static auto settings = InitLinkSettings();
  FUZZ_CHECK(settings != nullptr);
  settings->title = "stale";
  LinkContext ctx;
  ctx.linkPath = "f.htm";
  ctx.linkCount = -1;
  FUZZ_CHECK(ReadHtmlTitle(settings.get(), &ctx) == 0);
  FUZZ_CHECK(settings->title == FindHtmlTitle(examined));
  FUZZ_CHECK(ctx.linkCount == CountHtmlLinks(examined));
  CheckTitle(examined, settings->title, ctx.linkCount);
  return 0;
}
