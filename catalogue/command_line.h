// The command line and usage screens of mosaix (and mosaix2).
#pragma once

#include <string_view>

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

// Shows the three usage screens on standard output, with programName where
// the program's name stands.  Keys already waiting at the console are
// discarded first; after each of the first two screens it prints
// "-- Press return to continue --" and waits for one character (at end of
// input it goes on at once).  Returns 0.
int PrintUsage(std::string_view programName);

