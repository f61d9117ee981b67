#include "support/long_options.h"

#include <algorithm>

void TakeLongOptions(int argc, const char* const* argv, const std::vector<std::string_view>& known,
                     bool (*takesValue)(const char* arg), LongOptionRequest* request,
                     std::vector<int>* designed) {
  designed->assign(1, 0);
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i] ? argv[i] : "";
    if (arg[0] == '-' && arg[1] == '-') {
      const std::string_view name = arg;
      if (name == "--help") {
        request->help = true;
      } else if (name == "--version") {
        request->version = true;
      } else if (std::find(known.begin(), known.end(), name) != known.end()) {
        request->names.emplace_back(name);
      } else if (request->unknown.empty()) {
        request->unknown = arg;
      }
      continue;
    }
    designed->push_back(i);
    if (takesValue(arg) && i + 1 < argc) designed->push_back(++i);
  }
}
