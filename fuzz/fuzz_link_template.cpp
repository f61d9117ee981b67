// Fuzz target: the link template cut and its tag expansion.
//
// The input is read with FuzzedDataProvider: the template text from the
// front (up to a lone backslash, so a template file is a good seed as it
// stands), then the title and the link's name and directory; the numbers
// (link count, file size, entries, separators) come from the end.  The
// template is cut; the page is then written to /dev/null as the search
// writes it: header, entries, some of them inside a directory's start and
// end sections, footer.  A rejected template leaves the sections empty and
// the built-in list layout is written, as the run would not get that far
// but the writers must cope with empty sections anyway.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_workdir.h"
#include "fuzz/template_checks.h"
#include "linkmaker/link_search.h"
#include "linkmaker/link_settings.h"
#include "linkmaker/link_writer.h"
#include "support/platform.h"

namespace {

constexpr size_t kMaxNameBytes = 64;
constexpr int kMaxLinks = 24;  // more than 20 body parts, so the cycle wraps

void CheckCut(std::string_view text, LinkTemplateLoad load, const LinkTemplate& t) {
  if (load != LinkTemplateLoad::kLoaded) {
    // A rejected template leaves nothing behind.
    FUZZ_CHECK(t.header.empty() && t.directoryStart.empty() && t.bodyParts.empty() &&
               t.directoryEnd.empty() && t.footer.empty());
    return;
  }
  CheckCutFrame(text, t.header, t.footer, t.bodyParts, kMaxLinkBodyParts);
  FUZZ_CHECK(SoundSection(t.directoryStart, "%1", "%2"));
  FUZZ_CHECK(SoundSection(t.directoryEnd, "%5", "%6"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  InitFuzzTarget(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  auto settings = InitLinkSettings();
  FUZZ_CHECK(settings != nullptr);
  LinkContext ctx;
  settings->verbosity = in.ConsumeIntegralInRange(0, 9);
  settings->unixSeparators = in.ConsumeBool() ? 1 : 0;
  ctx.linkCount = in.ConsumeIntegral<int>();
  ctx.fileSize = in.ConsumeIntegral<int64_t>();
  // Stray indexes too: the writer must stay inside the parts.
  ctx.bodyPartIndex = in.ConsumeIntegralInRange(-2, static_cast<int>(kMaxLinkBodyParts) + 2);
  const int links = in.ConsumeIntegralInRange(0, kMaxLinks);
  const int directoryEvery = in.ConsumeIntegralInRange(1, 8);
  const bool titled = in.ConsumeBool();

  const std::string text = in.ConsumeRandomLengthString(static_cast<size_t>(kMaxLinkTemplateBytes));
  const std::string pageTitle = in.ConsumeRandomLengthString(kMaxNameBytes);
  const std::string linkTitle = in.ConsumeRandomLengthString(kMaxNameBytes);
  const std::string name = in.ConsumeRandomLengthString(kMaxNameBytes);
  const std::string directory = in.ConsumeRandomLengthString(kMaxNameBytes);

  FuzzScope scope;
  const LinkTemplateLoad load = CutLinkTemplate(text, &ctx.sections);
  FUZZ_CHECK(load == LinkTemplateLoad::kLoaded || load == LinkTemplateLoad::kNoHeaderEnd ||
             load == LinkTemplateLoad::kNoFooter);
  CheckCut(text, load, ctx.sections);

  ctx.output = OpenForWriting(CurrentDirectoryBase(), "/dev/null").value;
  FUZZ_CHECK(ctx.output != nullptr);
  settings->title = pageTitle;
  WriteLinkHeader(*settings, &ctx);
  const size_t parts = ctx.sections.bodyParts.size();
  bool inDirectory = false;
  for (int i = 0; i < links; ++i) {
    if (i % directoryEvery == 0) {
      if (inDirectory) ExpandLinkTags(*settings, &ctx, ctx.sections.directoryEnd);
      ExpandLinkTags(*settings, &ctx, ctx.sections.directoryStart);
      inDirectory = true;
    }
    ++ctx.linksFound;
    ctx.linkName = name;
    ctx.linkDirectory = directory;
    ctx.linkPath = directory.empty() ? name : directory + "\\" + name;
    FormatLinkFileSize(*settings, ctx.fileSize, &ctx.sizeText);
    ConvertLinkSeparators(*settings, &ctx);
    FUZZ_CHECK(ctx.linkPath.find(settings->unixSeparators ? '\\' : '/') == std::string::npos);
    settings->title = titled ? linkTitle : std::string();
    WriteLinkEntry(*settings, &ctx);
    if (parts > 0)
      FUZZ_CHECK(ctx.bodyPartIndex >= 0 && static_cast<size_t>(ctx.bodyPartIndex) < parts);
  }
  if (inDirectory) ExpandLinkTags(*settings, &ctx, ctx.sections.directoryEnd);
  WriteLinkFooter(*settings, &ctx);
  std::fclose(ctx.output);
  return 0;
}
