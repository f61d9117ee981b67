// What every template cut promises, for the two template fuzz targets: the
// catalogue's and the link page's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A marked section is empty or runs from its opening marker up to (not
// including) any closing marker.
bool SoundSection(const std::string& section, std::string_view open, std::string_view close);

// Checks the parts every cut of `text` has: the header is the text's start
// (up to its first zero byte) without "%e", the footer its end behind "%f",
// at most `maxBodyParts` body parts, each a sound, non-empty %3..%4 section.
void CheckCutFrame(std::string_view text, const std::string& header, const std::string& footer,
                   const std::vector<std::string>& bodyParts, size_t maxBodyParts);
