// Fuzz target: the catalogue template cut and the tag expansion.
//
// The input is read with FuzzedDataProvider: the template text from the
// front (up to a lone backslash, so a template file is a good seed as it
// stands), then the title, the picture's names and paths, its preview and
// date taken, and the catalogue's place among the run's catalogues (its
// folder, the folder that entered it, the output name); the numbers (sizes,
// count, file size, the starting body-part index, the style, -m) come from
// the end.  The template is cut, and when it is accepted a whole
// catalogue is written to /dev/null: header, a directory of pictures through
// the row cycle, directory end, footer.  A rejected template falls back to a
// built-in style, as a run without a usable template file would.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "catalogue/catalogue_links.h"
#include "catalogue/catalogue_template.h"
#include "catalogue/catalogue_writer.h"
#include "catalogue/run_settings.h"
#include "fuzz/fuzz_workdir.h"
#include "fuzz/template_checks.h"
#include "support/platform.h"

namespace {

constexpr size_t kMaxNameBytes = 64;
constexpr int kMaxPictures = 24;  // more than 20 body parts, so the cycle wraps

void CheckCut(std::string_view text, const CatalogueTemplate& t) {
  CheckCutFrame(text, t.header, t.footer, t.bodyParts, static_cast<size_t>(kMaxBodyParts));
  FUZZ_CHECK(SoundSection(t.rowStart, "%1", "%2"));
  FUZZ_CHECK(SoundSection(t.rowEnd, "%5", "%6"));
  FUZZ_CHECK(SoundSection(t.directoryStart, "%7", "%8"));
  FUZZ_CHECK(SoundSection(t.directoryEnd, "%9", "%0"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  InitFuzzTarget(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  RunSettings settings;
  CatalogueContext ctx;
  settings.verbosity = in.ConsumeIntegralInRange(0, 9);
  settings.unixSeparators = in.ConsumeBool() ? 1 : 0;
  settings.styleIndex = in.ConsumeIntegral<int>();
  ctx.thumbnailWidth = in.ConsumeIntegral<int>();
  ctx.thumbnailHeight = in.ConsumeIntegral<int>();
  ctx.pictureWidth = in.ConsumeIntegral<int>();
  ctx.pictureHeight = in.ConsumeIntegral<int>();
  ctx.pictureCount = in.ConsumeIntegralInRange(0, INT32_MAX - kMaxPictures);
  ctx.fileSize = in.ConsumeIntegral<int64_t>();
  // The writer is given stray indexes too: they must stay inside the parts.
  ctx.bodyPartIndex = in.ConsumeIntegralInRange(-2, kMaxBodyParts + 2);
  const int pictures = in.ConsumeIntegralInRange(0, kMaxPictures);
  settings.perDirectoryCatalogues = in.ConsumeBool() ? 1 : 0;
  const bool subfolder = in.ConsumeBool();
  const bool preview = in.ConsumeBool();

  const std::string text = in.ConsumeRandomLengthString(kMaxTemplateBytes);
  settings.title = in.ConsumeRandomLengthString(kMaxNameBytes);
  ctx.directoryName = in.ConsumeRandomLengthString(kMaxNameBytes);
  const std::string pictureName = in.ConsumeRandomLengthString(kMaxNameBytes);
  const std::string directoryPart = in.ConsumeRandomLengthString(kMaxNameBytes);
  const std::string thumbDirectory = in.ConsumeRandomLengthString(kMaxNameBytes);
  ctx.takenText = in.ConsumeRandomLengthString(kMaxNameBytes);
  settings.outputName = in.ConsumeRandomLengthString(kMaxNameBytes);
  const std::string folder = in.ConsumeRandomLengthString(kMaxNameBytes);
  const std::string parent = in.ConsumeRandomLengthString(kMaxNameBytes);

  // The catalogue in the start folder, or in `folder` entered from `parent`,
  // with the directory shown already written when it is one.
  WrittenCatalogues written = {FolderKey(folder + "\\" + ctx.directoryName)};
  const CataloguePlace main = MainCataloguePlace(settings, &written);
  ctx.place = subfolder && !folder.empty() ? SubfolderCataloguePlace(main, folder, parent) : main;

  FuzzScope scope;
  const TemplateLoad load = CutTemplate(settings, text, &ctx.sections);
  FUZZ_CHECK(load == TemplateLoad::kFromFile || load == TemplateLoad::kNoHeaderEnd ||
             load == TemplateLoad::kNoFooter);
  if (load == TemplateLoad::kFromFile) {
    CheckCut(text, ctx.sections);
  } else {
    ctx.sections = CatalogueTemplate();
    FUZZ_CHECK(LoadBuiltinStyle(settings, &ctx.sections) == 0);
    FUZZ_CHECK(!ctx.sections.bodyParts.empty());
  }

  ctx.output = OpenForWriting(CurrentDirectoryBase(), "/dev/null").value;
  FUZZ_CHECK(ctx.output != nullptr);
  WriteHeader(settings, &ctx);
  WriteDirectoryStart(settings, &ctx);
  const int parts = static_cast<int>(ctx.sections.bodyParts.size());
  for (int i = 0; i < pictures; ++i) {
    ctx.pictureName = pictureName;
    ctx.picturePath = directoryPart + "\\" + pictureName;
    ctx.thumbnailPath = directoryPart + "/" + thumbDirectory + "\\" + pictureName;
    ctx.previewPath = preview ? thumbDirectory + "\\" + directoryPart + "/" + pictureName : "";
    ctx.pictureCount++;
    FormatFileSize(settings, ctx.fileSize, &ctx.sizeText);
    ConvertSeparators(settings, &ctx);
    for (const std::string* path : {&ctx.picturePath, &ctx.thumbnailPath, &ctx.previewPath})
      FUZZ_CHECK(path->find(settings.unixSeparators ? '\\' : '/') == std::string::npos);
    WriteImageEntry(settings, &ctx);
    FUZZ_CHECK(ctx.bodyPartIndex >= 0 && ctx.bodyPartIndex < (parts > 0 ? parts : 1));
  }
  WriteDirectoryEnd(settings, &ctx);
  WriteFooter(settings, &ctx);
  std::fclose(ctx.output);
  return 0;
}
