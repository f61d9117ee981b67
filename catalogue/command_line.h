// The command line and usage screens of mosaix (and mosaix2).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/long_options.h"

struct RunSettings;

// Reads the arguments after the program name into *settings.
//
//   - An argument not beginning with '-' is the output name; the last wins,
//     and each one it replaces is logged whatever the verbosity ("Extra
//     argument passed over, the last one names the catalogue: %s").
//   - Otherwise only the second character, the option letter, counts
//     (case-sensitive; "-mx" is -m).  -t -r -d -f -s -l -h -n -v take the
//     next argument as their value, whatever it is (also "-m"); as the last
//     argument they are ignored.  -m takes no value.  Any other letter, or a
//     lone '-', is passed over alone, so a word behind it is examined on its
//     own.
//   - -t lower-cases its value (ASCII); -r n.../N... turns recursion off;
//     -d u.../U... gives '/', d.../D... '\'; -n y.../Y... forces thumbnails;
//     -s and -v read a decimal number as strtol does (no digits read as 0,
//     out of int range clamped) and log "Setting Style to: %d" and
//     "Setting verbose level to: %d" whatever the verbosity.
// Values are copied into *settings; argv is not modified.  Returns 0.
int ParseCommandLine(RunSettings* settings, int argc, char** argv);

// What the long options of a command line ask for, beside the settings: a
// LongOptionRequest (support/long_options.h).

// The pass that runs before ParseCommandLine: takes the long options (an
// argument beginning with "--") out of the command line, so that they never
// reach the designed parser.  Only arguments in option position count: it
// walks argv with ParseCommandLine's grammar, so the value of -t -r -d -f -s
// -l -h -n -v stays a value whatever it is ("-h '-- draft --'" is a title).
//   --help         request->help
//   --version      request->version
//   --all-folders  settings->allFolders = 1
//   --hidpi        settings->hidpi = 1
//   --thumb-size N, --quality Q, --previews N (a whole number each, within
//                  its bounds), --output DIR, --sort name|taken|taken-desc,
//                  --pairs together|separate:
//                  their settings; a value they cannot take is named in
//                  request->badValue, and so are --hidpi without a box,
//                  --previews beside --no-previews, and a value missing
//   --no-previews  no previews, also where style 5 would make them
// When the last -s of the designed command line (read as ParseCommandLine
// reads it, silently) is 5, ApplyGalleryDefaults follows, told whether
// --thumb-size was given and whether --previews or --no-previews was.
// Any other argument beginning with "--" ("--" alone included) is named in
// request->unknown, the first one only.  Nothing is logged or printed.
// *designed receives argv[0] and every argument not taken, in order, ending
// with a null pointer (as argv does), ready for ParseCommandLine(settings,
// designed->size() - 1, designed->data()).
// REQUIRES: settings, request and designed are not null; argc >= 1.
// Returns 0.
int TakeLongOptions(RunSettings* settings, int argc, char** argv, LongOptionRequest* request,
                    std::vector<char*>* designed);

// Style 5's defaults where the user chose none: without --thumb-size, a
// box of kGalleryThumbBox at twice the density (as --thumb-size 256
// --hidpi); without --previews or --no-previews, previews of
// kGalleryPreviewBox.  What was given stays as it is.
// REQUIRES: settings is not null.
void ApplyGalleryDefaults(RunSettings* settings, bool thumbSizeGiven, bool previewsGiven);


// How many usage screens there are, and the line shown after each one but
// the last, where the program waits for return at a terminal.
constexpr int kUsageScreenCount = 3;
constexpr const char kUsagePausePrompt[] = "-- Press return to continue --";

// The text of usage screen 1 to kUsageScreenCount (without the pause line),
// with programName where the program's name stands; empty for any other
// number.  The program shows them for a start without arguments.
std::string UsageScreen(int screen, std::string_view programName);

// The --help text, with programName where the program's name stands: what
// the program does and with which pictures, every option (the styles one a
// line, the long options grouped), the template tags, examples and the exit
// status.  The designed usage screens (UsageScreen) are not part of it.
std::string HelpText(std::string_view programName);

