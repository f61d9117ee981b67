// Fuzz target: the directory order file reader.
//
// The input is a whole dirlist.dat, written to d/dirlist.dat in the private
// directory and iterated as the walk (catalogue voice) and the link search
// (link maker voice) iterate it, both at verbosity 0 so every trace message
// is formatted with the names read.  Both must give the same names, each as
// the format allows: two characters at least, at most kOrderLineChars, no
// CR or LF behind its first character; and the file is closed at the end.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_workdir.h"
#include "support/dir_order.h"
#include "support/platform.h"

namespace {

std::vector<std::string> Names(OrderFileVoice voice, size_t inputSize) {
  std::vector<std::string> names;
  DirectoryIteration it;
  for (int s = OpenDirectoryOrder(&it, CurrentDirectoryBase(), "d", "d\\*.", "dirlist.dat", voice, 0); s == 0;
       s = NextDirectory(&it)) {
    names.push_back(it.currentName);
    // Every name takes at least two bytes of the file.
    FUZZ_CHECK(names.size() <= inputSize / 2 + 1);
  }
  FUZZ_CHECK(it.orderFile == nullptr);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  InitFuzzTarget(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzScope scope;
  static bool made = false;
  if (!made) {
    FUZZ_CHECK(MakeDirectory(CurrentDirectoryBase(), "d").ok());
    made = true;
  }
  WriteFuzzFile("d/dirlist.dat", data, size);

  const std::vector<std::string> names = Names(OrderFileVoice::kCatalogue, size);
  for (const std::string& name : names) {
    FUZZ_CHECK(name.size() >= 2);
    FUZZ_CHECK(name.size() <= kOrderLineChars);
    FUZZ_CHECK(name.find_first_of("\r\n", 1) == std::string::npos);
  }
  FUZZ_CHECK(Names(OrderFileVoice::kLinkMaker, size) == names);
  return 0;
}
