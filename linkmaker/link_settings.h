// The link maker's one settings record, its command line and its usage
// screens.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/long_options.h"

// Most names the command line can give to look for; the rest are ignored
// (with one message).
constexpr size_t kMaxSearchNames = 200;

// The search name used when the command line gives none.
inline constexpr const char kDefaultSearchName[] = "*.htm";

struct LinkSettings {
  // Shared read area of ReadHtmlTitle: the head of the file being read.
  // Holds nothing that outlives one read.
  std::vector<char> readArea;
  // The current title: the -h value until the first found file is read,
  // afterwards the title of the file read last (empty when it had none).
  // The -h value is HTML already: written as it stands.
  std::string title;
  // Whether `title` was read from a found page: text, not markup, so its
  // '<' and '>' are written as character references (see ExpandLinkText).
  bool titleIsText = false;
  std::string templateName = "lktpl.htm";   // -f
  std::optional<std::string> outputName;    // first positional argument
  std::vector<std::string> searchNames;     // later positional arguments, in order
  int ignoredSearchNames = 0;               // positional arguments beyond kMaxSearchNames
  int unixSeparators = 1;                   // -d: 1 '/' in link paths, 0 '\'
  int maxDepth = 16;                        // -r: enter a subdirectory while currentDepth <= maxDepth
  int currentDepth = 0;                     // depth of the directory being searched
  int verbosity = 5;                        // -v: a message of threshold N is logged when verbosity < N
  int style = 0;                            // --style: 0 the designed list, 5 the page for today's screens
};

// The values --style takes: the designed built-in list and the HTML5 page.
constexpr int kLinkDesignedStyle = 0;
constexpr int kLinkPageStyle = 5;

// Allocates the record with its defaults.  Returns nullptr when it cannot be
// allocated; the caller prints "Calloc error" and ends with status 1.
std::unique_ptr<LinkSettings> InitLinkSettings();

// Reads argv[1] .. argv[argc - 1] into *settings:
//  - an argument not beginning with '-' is positional: the first is the
//    output name, every later one a search name (logged "NameToSeachFor: %s"
//    at verbosity below 2); beyond kMaxSearchNames they are counted in
//    ignoredSearchNames and one message says so;
//  - an argument beginning with '-' is an option whose letter is its second
//    character (case counts, the rest is ignored); every option, an unknown
//    letter and a lone '-' included, takes the next argument as its value,
//    whatever it is; an option that is the last argument is ignored.
//      -d u|U / d|D   unixSeparators 1 / 0 (another word changes nothing)
//      -f name        templateName
//      -h text        title
//      -r number      maxDepth ("max: %d" at verbosity below 2)
//      -v number      verbosity ("Setting verbose level to: %d", always)
// A message's gate is the verbosity in force when its argument is read.
// Returns 0.
int ParseLinkCommandLine(LinkSettings* settings, int argc, const char* const* argv);

// What the long options of a command line ask for.
using LinkLongOptionRequest = LongOptionRequest;

// The pass that runs before ParseLinkCommandLine: takes the long options (an
// argument beginning with "--") out of the command line, so that they never
// reach the designed parser.  Only arguments in option position count: as
// in ParseLinkCommandLine, every option takes the next argument as its
// value whatever it is, so "-h '-- draft --'" keeps its title.  --help,
// --version and --style N (or --style=N) are recognised; any other argument
// beginning with "--" ("--" alone included) is named in request->unknown,
// the first one only.  A --style value other than 0 or 5, or a --style
// without one, is named in request->badValue (the first only).
// *designed receives argv[0] and every argument not taken, in order.
// REQUIRES: request and designed are not null; argc >= 1.  Returns 0.
int TakeLinkLongOptions(int argc, const char* const* argv, LinkLongOptionRequest* request,
                        std::vector<const char*>* designed);

// Copies what the long options of `request` set into *settings: the last
// --style value (already checked by TakeLinkLongOptions).  Returns 0.
int ApplyLinkLongOptions(const LinkLongOptionRequest& request, LinkSettings* settings);

// The --help text: what the program does, its options (designed and long),
// the template tags and examples, for today; the usage screens stay as
// designed for a start without arguments.
std::string LinkHelpText(std::string_view programName);

// The text of usage screen 1 or 2 (without the pause line); the program
// shows them for a start without arguments, with kLinkUsagePausePrompt
// between them.
std::string LinkUsageScreen(int screen, std::string_view programName);
constexpr const char kLinkUsagePausePrompt[] = "-- Press return to continue --";
