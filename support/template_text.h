// What the two template formats share: how a template file is read and how
// its marker pairs and body parts are cut.  A marker is found by a plain
// search for its two characters; there is no escape.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Template files are read whole up to this many bytes.
constexpr size_t kMaxTemplateFileBytes = 1 << 20;

enum class TemplateFileRead {
  kRead,        // *text holds the file's bytes as stored
  kCannotOpen,  // missing, a directory, no access
  kTooLarge,    // more than kMaxTemplateFileBytes
  kReadError,   // opened, but reading failed
};

// Reads a template file by its engine name, relative to `base`.  On kRead,
// *text holds the bytes up to (not including) the first zero byte: a
// template is text.
struct BaseFolder;
TemplateFileRead ReadTemplateFile(const BaseFolder& base, std::string_view name, std::string* text);

// The text from the first `open` marker (included) up to the first `close`
// marker (not included), both searched from the start; empty when either is
// missing or the close comes first.
std::string MarkedSection(std::string_view text, std::string_view open, std::string_view close);

// The body parts: a position starts at the first byte; each pass looks up
// the first "%3" and the first "%4" at or after it; when either is missing
// the collection ends; otherwise the part runs from that "%3" (included) to
// that "%4" (not included) and the position moves just past the "%4".  A
// "%4" ahead of its "%3" gives no part (the pass only moves the position).
// At most `most` parts are collected.
std::vector<std::string> CutBodyParts(std::string_view text, size_t most);
