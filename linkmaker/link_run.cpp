#include "linkmaker/link_run.h"

#include "linkmaker/link_search.h"
#include "linkmaker/link_settings.h"
#include "linkmaker/link_writer.h"
#include "support/platform.h"
#include "support/run_log.h"

int RunLinkSequence(LinkSettings* settings) {
  if (!settings->outputName) {
    LogMessage("No html file to create! Give the name of the page to write.");
    return 1;
  }
  const std::string& outputName = *settings->outputName;
  if (settings->searchNames.empty()) settings->searchNames.emplace_back(kDefaultSearchName);

  LinkContext ctx;
  LinkTemplateLoad load = LoadLinkTemplate(*settings, settings->templateName, &ctx);
  if (load != LinkTemplateLoad::kLoaded && load != LinkTemplateLoad::kNoFile) return 1;
  ctx.bodyPartIndex = 0;
  ctx.linksFound = 0;

  ctx.output = OpenForWriting(outputName);
  if (!ctx.output) {
    LogMessage("Can not open output file(%s)", outputName);
    return 1;
  }
  WriteText(ctx.output, kLinkPageComment);
  WriteLinkHeader(*settings, &ctx);
  SearchLinks(settings, "", &ctx);
  WriteLinkFooter(*settings, &ctx);
  bool written = std::ferror(ctx.output) == 0;
  if (std::fclose(ctx.output) != 0) written = false;
  ctx.output = nullptr;

  if (!written) {
    LogMessage("Error writing output file(%s)", outputName);
    return 1;
  }
  if (ctx.linksFound == 0) DeleteFile(outputName);
  if (settings->verbosity < 9) LogMessage("Total Links found: %d", ctx.linksFound);
  return 0;
}

int RunVinedex(int argc, const char* const* argv, std::string_view programName, std::FILE* out) {
  std::fputs(kLinkBanner, out);
  std::fflush(out);
  if (argc < 3) {
    PrintLinkUsage(programName, out);
    return 0;
  }
  std::unique_ptr<LinkSettings> settings = InitLinkSettings();
  if (!settings) {
    std::fputs("Calloc error\n", out);
    return 1;
  }
  ParseLinkCommandLine(settings.get(), argc, argv);
  return RunLinkSequence(settings.get());
}
