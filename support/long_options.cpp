#include "support/long_options.h"

#include <algorithm>

namespace {

// When `name` (argv[*i]) is one of the options of `known` that take a value
// ("--output=" in the list): records it with its value, from behind its '='
// or from the next argument (*i moves on to it), and answers true.
bool TakeValue(int argc, const char* const* argv, const std::vector<std::string_view>& known,
               std::string_view name, int* i, LongOptionRequest* request) {
  for (std::string_view option : known) {
    if (option.empty() || option.back() != '=') continue;
    const std::string_view bare = option.substr(0, option.size() - 1);
    if (name.substr(0, option.size()) == option) {
      request->values.emplace_back(bare, name.substr(option.size()));
      return true;
    }
    if (name != bare) continue;
    if (*i + 1 < argc) {
      ++*i;
      request->values.emplace_back(bare, argv[*i] ? argv[*i] : "");
    } else if (request->missingValue.empty()) {
      request->missingValue = bare;
    }
    return true;
  }
  return false;
}

}  // namespace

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
      } else if (name.back() != '=' &&
                 std::find(known.begin(), known.end(), name) != known.end()) {
        request->names.emplace_back(name);
      } else if (TakeValue(argc, argv, known, name, &i, request)) {
        // taken with its value
      } else if (request->unknown.empty()) {
        request->unknown = arg;
      }
      continue;
    }
    designed->push_back(i);
    if (takesValue(arg) && i + 1 < argc) designed->push_back(++i);
  }
}
