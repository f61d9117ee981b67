#include "gui/saved_settings.h"

#include <QFile>
#include <QStandardPaths>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "catalogue/run_settings.h"
#include "support/decimal.h"
#include "support/platform.h"

namespace {

constexpr char kFileName[] = "thumb.sav";
// ReadTextLine takes a line in pieces of this size; ReadWholeLine joins them.
constexpr size_t kChunk = 4096;

// Reads one text-mode line (CR LF read as LF) whole.  Returns false at end of
// file with nothing read.
bool ReadWholeLine(std::FILE* file, std::string* line) {
  line->clear();
  std::string piece;
  while (ReadTextLine(file, kChunk, &piece)) {
    line->append(piece);
    if (piece.back() == '\n') break;
  }
  return !line->empty();
}

// The text of a line: leading CR and LF skipped, then everything before the
// first CR, LF or NUL.
std::string LineText(std::string_view raw) {
  size_t start = raw.find_first_not_of("\r\n");
  if (start == std::string_view::npos) return std::string();
  size_t end = raw.find_first_of(std::string_view("\r\n\0", 3), start);
  if (end == std::string_view::npos) end = raw.size();
  return std::string(raw.substr(start, end - start));
}


// A box size read from thumb.sav: 0 or below means none (0); any other
// value is brought into the range.
int BoxInRange(int box, const PixelRange& range) {
  if (box <= 0) return 0;
  return box < range.smallest ? range.smallest : (box > range.largest ? range.largest : box);
}

// A line as a text-mode stream writes it: ended by CR LF.
constexpr char kLineEnd[] = "\r\n";

// A text value as one line: it ends before its first CR, LF or NUL, so that
// a line break inside a value cannot move the values after it.
std::string OneLine(std::string_view text) {
  return std::string(text.substr(0, text.find_first_of(std::string_view("\r\n\0", 3)))) +
         kLineEnd;
}

std::string NumberLine(int number) { return std::to_string(number) + kLineEnd; }

}  // namespace

std::string SavedSettingsPath() {
  QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  if (dir.isEmpty()) return std::string();
  return QFile::encodeName(dir).toStdString() + "/" + kFileName;
}

int LoadSavedSettings(RunSettings* settings) {
  std::string path = SavedSettingsPath();
  if (path.empty()) return 0;
  return LoadSavedSettings(settings, path);
}

int LoadSavedSettings(RunSettings* settings, const std::string& path) {
  std::FILE* file = OpenForReading(CurrentDirectoryBase(), path).value;
  if (!file) return 0;
  std::string raw;
  // Each value is taken only when its line is there; once the file has
  // ended, every later read finds the end too.
  if (ReadWholeLine(file, &raw)) settings->title = LineText(raw);
  if (ReadWholeLine(file, &raw)) settings->outputName = LineText(raw);
  if (ReadWholeLine(file, &raw)) settings->startDirectory = LineText(raw);
  if (ReadWholeLine(file, &raw)) settings->recurse = ReadDecimal(raw);
  if (ReadWholeLine(file, &raw)) settings->forceThumbnails = ReadDecimal(raw);
  if (ReadWholeLine(file, &raw)) settings->perDirectoryCatalogues = ReadDecimal(raw);
  if (ReadWholeLine(file, &raw)) settings->templateName = LineText(raw);
  if (ReadWholeLine(file, &raw)) settings->styleIndex = ReadDecimal(raw);
  // The thumbnail settings, after the designed eight lines.
  if (ReadWholeLine(file, &raw))
    settings->thumbBox = BoxInRange(ReadDecimal(raw), kThumbBoxRange);
  if (ReadWholeLine(file, &raw)) {
    const int quality = ReadDecimal(raw);
    settings->thumbQuality = quality < 0 ? 0 : (quality > 100 ? 100 : quality);
  }
  if (ReadWholeLine(file, &raw)) settings->hidpi = ReadDecimal(raw) != 0 ? 1 : 0;
  if (ReadWholeLine(file, &raw))
    settings->previewBox = BoxInRange(ReadDecimal(raw), kPreviewBoxRange);
  if (ReadWholeLine(file, &raw)) settings->outputDirectory = LineText(raw);
  std::fclose(file);
  return 0;
}

int SaveSettings(const RunSettings& settings, std::string* reason) {
  std::string path = SavedSettingsPath();
  if (path.empty()) {
    if (reason) *reason = "no configuration folder is known";
    return -1;
  }
  if (const IoStatus made = MakeDirectories(CurrentDirectoryBase(), path.substr(0, path.rfind('/')));
      !made.ok()) {
    if (reason) *reason = made.Reason();
    return -1;
  }
  return SaveSettings(settings, path, reason);
}

std::string SavedSettingsText(const RunSettings& settings) {
  std::string text;
  text += OneLine(settings.title);
  text += OneLine(settings.outputName.value_or(std::string()));
  text += OneLine(settings.startDirectory);
  text += NumberLine(settings.recurse);
  text += NumberLine(settings.forceThumbnails);
  text += NumberLine(settings.perDirectoryCatalogues);
  text += OneLine(settings.templateName);
  text += NumberLine(settings.styleIndex);
  text += NumberLine(settings.thumbBox);
  text += NumberLine(settings.thumbQuality);
  text += NumberLine(settings.hidpi);
  text += NumberLine(settings.previewBox);
  text += OneLine(settings.outputDirectory);
  return text;
}

int SaveSettings(const RunSettings& settings, const std::string& path, std::string* reason) {
  // Only a plain file (or a new one) is replaced.
  const BaseFolder here = CurrentDirectoryBase();  // the path is absolute or the user's
  const FileKind kind = GetFileKind(here, path);
  if (kind == FileKind::kDirectory || kind == FileKind::kOther) {
    if (reason) *reason = "not a plain file";
    return -1;
  }
  // The leftovers of a program killed while it was saving.
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos)
    RemoveStaleTemporaries(here, slash == 0 ? "/" : path.substr(0, slash));
  PendingFile pending;
  if (const IoStatus begun = BeginPendingFile(here, path, NameLookup::kTyped, /*sync=*/true,
                                              LinkedTarget::kWriteWhereItLeads, &pending);
      !begun.ok()) {
    if (reason) *reason = begun.Reason();
    return -1;
  }
  // A failed write leaves the stream's error set: the commit then fails too.
  const std::string text = SavedSettingsText(settings);
  IoStatus status = WriteBytes(pending.file, text.data(), text.size());
  const IoStatus committed = CommitPendingFile(&pending);
  if (status.ok()) status = committed;
  if (!status.ok()) {
    if (reason) *reason = status.Reason();
    return -1;
  }
  return 0;
}
