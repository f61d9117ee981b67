#include "catalogue/album_meta.h"

#include "support/clean_text.h"

namespace {

bool IsBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
}

bool IsKeyCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The key of a key line, lower-cased, and its value in *value; empty when
// the line is not one.
std::string KeyOf(std::string_view line, std::string_view* value) {
  size_t i = 0;
  while (i < line.size() && IsKeyCharacter(line[i])) ++i;
  if (i == 0 || i == line.size() || line[i] != ':') return std::string();
  std::string key(line.substr(0, i));
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  *value = line.substr(i + 1);
  return key;
}

// The cover as ParseAlbumMeta states: relative, no "..", '/'-separated,
// empty and "." parts dropped; empty when refused.
std::string CoverPath(const std::string& text) {
  if (text.empty() || text[0] == '/' || text.find('\\') != std::string::npos) return std::string();
  std::string path;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view part = std::string_view(text).substr(start, end - start);
    // ".." climbs out; a part that begins or ends with a blank is far more
    // likely a slip ("a / b.jpg") than a name, and would not show as one.
    if (part == ".." || (!part.empty() && (part.front() == ' ' || part.back() == ' ')))
      return std::string();
    if (!part.empty() && part != ".") {
      if (!path.empty()) path += '/';
      path += part;
    }
    start = end + 1;
  }
  return path;
}

}  // namespace

AlbumMeta ParseAlbumMeta(std::string_view text, AlbumMetaKind kind) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  const char* coverKey = kind == AlbumMetaKind::kAlbumMd ? "cover" : "thumbnail";
  // The raw values of the known keys, taken from their first line only.
  std::string title, cover, date;
  bool haveTitle = false, haveCover = false, haveDate = false;
  std::string* continued = nullptr;  // the value continuation lines add to
  bool inKeys = true, anyKey = false, firstLine = true;
  std::vector<std::string> paragraphs;
  std::string paragraph;

  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // LF, CR LF or a lone CR ends the line.
    start = end + (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);

    const bool wasFirst = firstLine;
    firstLine = false;
    if (inKeys) {
      // A "---" line may open the keys, and "---" or "..." close them.
      if (wasFirst && line == "---") continue;
      if (IsBlankLine(line) || (anyKey && (line == "---" || line == "..."))) {
        inKeys = false;
        continue;
      }
      if (anyKey && (line[0] == ' ' || line[0] == '\t')) {
        if (continued) {
          *continued += ' ';
          *continued += line;
        }
        continue;
      }
      std::string_view value;
      const std::string key = KeyOf(line, &value);
      if (!key.empty()) {
        anyKey = true;
        continued = nullptr;
        auto take = [&](bool* have, std::string* into) {
          if (*have) return;
          *have = true;
          *into = std::string(value);
          continued = into;
        };
        if (key == "title") take(&haveTitle, &title);
        else if (key == coverKey) take(&haveCover, &cover);
        else if (key == "date") take(&haveDate, &date);
        continue;
      }
      inKeys = false;  // the description begins on this line
    }
    if (IsBlankLine(line)) {
      if (!paragraph.empty()) paragraphs.push_back(std::move(paragraph));
      paragraph.clear();
    } else if (paragraph.size() <= kAlbumMetaParagraphLimit) {
      // Lines past a paragraph's limit would be cut away anyway.
      if (!paragraph.empty()) paragraph += '\n';
      paragraph += line;
    }
  }
  if (!paragraph.empty()) paragraphs.push_back(std::move(paragraph));

  AlbumMeta meta;
  meta.title = CleanLine(title, kAlbumMetaValueLimit);
  meta.cover = CoverPath(CleanLine(cover, kAlbumMetaValueLimit));
  meta.date = CleanLine(date, kAlbumMetaValueLimit);
  for (const std::string& p : paragraphs) {
    std::string clean = CleanLine(p, kAlbumMetaParagraphLimit);
    if (!clean.empty()) meta.description.push_back(std::move(clean));
  }
  return meta;
}

int ReadAlbumMeta(const BaseFolder& base, std::string_view folder, AlbumMeta* meta,
                  AlbumMetaKind* kind) {
  *meta = AlbumMeta{};
  const std::string prefix = folder.empty() ? std::string() : std::string(folder) + "/";
  static constexpr struct {
    const char* name;
    AlbumMetaKind kind;
  } kFiles[] = {{"album.md", AlbumMetaKind::kAlbumMd}, {"index.md", AlbumMetaKind::kIndexMd}};
  for (const auto& file : kFiles) {
    const IoResult<std::string> read = ReadFileStart(base, prefix + file.name, kAlbumMetaFileLimit);
    if (read.status.IsNotFound()) continue;
    if (!read.ok()) return -1;
    *meta = ParseAlbumMeta(read.value, file.kind);
    if (kind) *kind = file.kind;
    return 0;
  }
  return 1;
}
