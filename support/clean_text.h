// Text from outside (EXIF tags, album files) made fit to show on one line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// `raw` as one clean line of at most `maxBytes` bytes of UTF-8:
//  - bytes that are not part of a well-formed UTF-8 character (stray
//    continuation bytes, cut sequences, overlong forms, surrogates, code
//    points above U+10FFFF) are dropped;
//  - control characters (U+0000 to U+001F, U+007F to U+009F) are dropped,
//    except tab, line feed and carriage return, which count as blanks;
//  - every run of blanks becomes one space, and blanks at either end go;
//  - the text is cut before the first character that would take it past
//    `maxBytes`, never inside a character, and a blank left at the cut goes.
// The result may be empty.  Nothing is escaped: that is the writer's job.
std::string CleanLine(std::string_view raw, size_t maxBytes);
