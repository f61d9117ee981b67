// Fuzz target: the thumb.sav reader of the dialog.
//
// The input is a whole thumb.sav, read into a record that starts from the
// defaults.  Held to: every text value is one line (no CR, LF or NUL, and it
// does not begin with a line end), and what was read survives the lines a
// save writes and a second read unchanged (an absent output name comes back as the empty one,
// which the dialog treats alike).
#include <cstdint>
#include <string>

#include "catalogue/run_settings.h"
#include "fuzz/fuzz_workdir.h"
#include "gui/saved_settings.h"

namespace {

bool OneLineText(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  InitFuzzTarget(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScope scope;
  WriteFuzzFile("thumb.sav", data, size);

  auto settings = InitSettings();
  FUZZ_CHECK(settings != nullptr);
  FUZZ_CHECK(LoadSavedSettings(settings.get(), "thumb.sav") == 0);
  for (const std::string* text : {&settings->title, &settings->startDirectory, &settings->templateName})
    FUZZ_CHECK(OneLineText(*text));
  if (settings->outputName) FUZZ_CHECK(OneLineText(*settings->outputName));

  // The lines SaveSettings writes (the file itself is written through the
  // platform's pending files, tested elsewhere; a write, a flush to the disk
  // and a rename for every input would leave the reader little time).
  const std::string text = SavedSettingsText(*settings);
  WriteFuzzFile("again.sav", reinterpret_cast<const uint8_t*>(text.data()), text.size());
  auto again = InitSettings();
  FUZZ_CHECK(again != nullptr);
  again->title = "stale";
  FUZZ_CHECK(LoadSavedSettings(again.get(), "again.sav") == 0);
  FUZZ_CHECK(again->title == settings->title);
  FUZZ_CHECK(again->outputName.value_or("") == settings->outputName.value_or(""));
  FUZZ_CHECK(again->startDirectory == settings->startDirectory);
  FUZZ_CHECK(again->recurse == settings->recurse);
  FUZZ_CHECK(again->forceThumbnails == settings->forceThumbnails);
  FUZZ_CHECK(again->perDirectoryCatalogues == settings->perDirectoryCatalogues);
  FUZZ_CHECK(again->templateName == settings->templateName);
  FUZZ_CHECK(again->styleIndex == settings->styleIndex);
  return 0;
}
