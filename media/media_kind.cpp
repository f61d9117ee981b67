/*
 * Matches a name's ending against one fixed table, without opening the file; the label is cut from
 * the name only once the table has accepted it.
 */
#include "media/media_kind.h"

#include <string_view>

#include "support/platform.h"

MediaKind MediaKindOfName(const std::string& name) {
  static const struct {
    const char* extension;
    MediaKind kind;
  } kKinds[] = {
      {".cr2", MediaKind::kRaw},   {".cr3", MediaKind::kRaw},    {".nef", MediaKind::kRaw},
      {".arw", MediaKind::kRaw},   {".dng", MediaKind::kRaw},    {".raf", MediaKind::kRaw},
      {".orf", MediaKind::kRaw},   {".rw2", MediaKind::kRaw},    {".mp4", MediaKind::kVideo},
      {".mov", MediaKind::kVideo}, {".m4v", MediaKind::kVideo},  {".webm", MediaKind::kVideo},
      {".mkv", MediaKind::kVideo}, {".avi", MediaKind::kVideo},  {".3gp", MediaKind::kVideo},
      {".mts", MediaKind::kVideo},
  };
  for (const auto& kind : kKinds) {
    const std::string_view extension = kind.extension;
    // The strict > leaves a bare ".mp4" without a kind, and testing the length first keeps the
    // subtraction below from wrapping.
    if (name.size() > extension.size() &&
        EqualsIgnoringCase(std::string_view(name).substr(name.size() - extension.size()),
                           extension))
      return kind.kind;
  }
  return MediaKind::kNone;
}

std::string MediaKindLabel(const std::string& name) {
  if (MediaKindOfName(name) == MediaKind::kNone) return std::string();
  // An accepted name ends in a dot and its extension, so rfind finds that dot: "a.Nef" gives
  // "Nef", then "NEF".
  std::string label = name.substr(name.rfind('.') + 1);
  for (char& c : label)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return label;
}
