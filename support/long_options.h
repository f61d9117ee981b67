// The long options of a command line ("--name"), taken out before the
// designed command line is read, so that they never reach its parser.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the long options asked for.
struct LongOptionRequest {
  bool help = false;                   // --help
  bool version = false;                // --version
  std::vector<std::string> names;      // the program's own ones (`known`), as given
  // The values of the program's own options that take one, in order, each
  // with its option's name ("--thumb-size", "256").
  std::vector<std::pair<std::string, std::string>> values;
  std::string unknown;                 // the first long option not recognised, as written
  std::string missingValue;            // the first option that takes a value but was given none
  std::string badValue;                // set by the program: why a value cannot be used
};

// Walks argv[1..argc) with the designed grammar: an argument in option
// position that begins with "--" is a long option; `takesValue(arg)` tells
// whether a designed option takes the next argument as its value, whatever
// that is (so `-h "-- draft --"` keeps its title).  --help and --version,
// and the names in `known`, are recorded in *request, any other long option
// (the first only) as unknown.  A name in `known` that ends in '='
// ("--output=") takes a value: written as "--output=DIR" or as "--output"
// followed by the next argument, whatever it is; it goes to request->values
// under the name without the '='.  Given as the last argument without one,
// it is named in request->missingValue (the first only).  A name without
// '=' takes none, and "--all-folders=x" is unknown.  *designed gets the indices of the arguments
// left for the designed parser, argv[0]'s first, in order.
void TakeLongOptions(int argc, const char* const* argv, const std::vector<std::string_view>& known,
                     bool (*takesValue)(const char* arg), LongOptionRequest* request,
                     std::vector<int>* designed);
