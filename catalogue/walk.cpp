#include "catalogue/walk.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogue/image_settings.h"
#include "catalogue/run_progress.h"
#include "catalogue/run_settings.h"
#include "catalogue/work_pool.h"
#include "imaging/colour_profile.h"
#include "imaging/exif_facts.h"
#include "imaging/exif_orientation.h"
#include "imaging/picture_formats.h"
#include "imaging/thumbnail.h"
#include "media/media_decoder.h"
#include "support/dir_order.h"
#include "support/tree_cursor.h"
#include "support/platform.h"
#include "support/run_log.h"

namespace {

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "\\" + name;
}

// A name holding a backslash cannot be told apart from a path of two parts: the
// walk would read, measure and link another file than the one found.
bool IsUsableName(const std::string& name) { return name.find('\\') == std::string::npos; }

}  // namespace

int CompareFileTimes(const BaseFolder& base, int verbosity, std::string_view picture,
                     std::string_view thumbnail, CapturedLog* messages) {
  if (verbosity < 2) AddMessage(messages, FormatText("Get Size of:(%s)", picture));
  std::FILE* pictureFile = OpenForReading(base, picture, NameLookup::kExactLast).value;
  if (!pictureFile) return 1;
  std::FILE* thumbnailFile = OpenForReading(base, thumbnail, NameLookup::kExactLast).value;
  if (!thumbnailFile) {
    std::fclose(pictureFile);
    return 1;
  }
  const IoResult<DosTime> pictureTimed = GetDosFileTime(pictureFile);
  const IoResult<DosTime> thumbnailTimed = GetDosFileTime(thumbnailFile);
  std::fclose(pictureFile);
  std::fclose(thumbnailFile);
  if (!pictureTimed.ok() || !thumbnailTimed.ok()) return 1;
  const DosTime pictureTime = pictureTimed.value, thumbnailTime = thumbnailTimed.value;

  // The fields from year down to seconds/2 are packed from the high bits
  // down, so comparing date:time as one unsigned number compares them field
  // by field in that order.
  uint32_t pictureStamp = (uint32_t{pictureTime.date} << 16) | pictureTime.time;
  uint32_t thumbnailStamp = (uint32_t{thumbnailTime.date} << 16) | thumbnailTime.time;
  if (pictureStamp > thumbnailStamp) return 1;
  if (pictureStamp < thumbnailStamp) return -1;
  return 0;
}

namespace {

// The freshness test of CompareFileTimes from two stamps of files that are
// known to open: their DOS times compared.
int CompareStampTimes(const FileStamp& picture, const FileStamp& thumbnail) {
  auto stamp = [](const FileStamp& file) {
    int64_t seconds = file.modified / 1000000000;
    if (file.modified % 1000000000 < 0) --seconds;  // floor, for times before 1970
    const DosTime time = ToDosTime(static_cast<std::time_t>(seconds));
    return (uint32_t{time.date} << 16) | time.time;
  };
  const uint32_t pictureStamp = stamp(picture), thumbnailStamp = stamp(thumbnail);
  if (pictureStamp > thumbnailStamp) return 1;
  if (pictureStamp < thumbnailStamp) return -1;
  return 0;
}

// --- What the walk learns about one picture from its files ----------------------
//
// Everything the walk needs from a picture's files: its size, the freshness
// test, and the thumbnail made in memory (or the size of the fresh one), with
// what each step would have logged.  A worker gathers it ahead of the walk;
// the walk applies it when it reaches the picture, logging what was kept and
// writing the thumbnail, so that every file, line and counter is what a walk
// that did each step itself, in its own order, would give.
struct PictureFacts {
  // What to gather.
  BaseFolder base;  // the names below are relative to it
  std::string picture, thumb;
  PictureFormat format = PictureFormat::kJpeg;
  int verbosity = 5;
  bool force = false;
  ThumbnailPlan plan;
  PreviewPlan previewPlan;
  std::string preview;  // where the preview is kept; empty without previews

  // The files as they were before anything was read from them: facts
  // gathered ahead are used only when they are all still so.
  FileStamp pictureStamp, thumbStamp, previewStamp;

  CapturedLog sizeLog;  // ReadJpegSize of the picture
  int sizeResult = 0;
  int width = 0, height = 0, orientation = 1;
  bool readTaken = false;  // the catalogue shows the date taken
  std::string taken;       // ReadPictureTaken of the picture, when asked for
  bool readFacts = false;  // the catalogue shows the camera facts (%{exif})
  ExifFacts facts;         // ReadPictureFacts (HEIF: of libheif's EXIF block), when asked for

  CapturedLog freshnessLog;  // CompareFileTimes
  int freshness = 0;
  bool make = false;  // a thumbnail is made (not fresh, not as the settings ask, or forced)

  CapturedLog makeLog;  // MakeThumbnailImage or MakeSizedImages
  int makeResult = 0;
  ThumbnailImage image;

  CapturedLog measureLog;  // ReadJpegMark of a fresh thumbnail
  int measureResult = 0;
  int thumbWidth = 0, thumbHeight = 0;

  // The preview: needed when the picture is larger than its box; made when
  // it is missing, older than the picture, made with other settings, or
  // forced.
  bool previewNeeded = false;
  bool makePreview = false;
  CapturedLog previewLog;
  int previewResult = 0;
  SizedImage previewImage;

  PoolTask task;
};

// Where a picture's thumbnail and preview are kept, relative to the base: in
// the thumbnail folder (and its previews subfolder) under the picture's own
// name for a JPEG picture; for another format, in their "other" subfolders
// under the picture's name with ".jpg" added (IMG_0001.HEIC.jpg), where no
// JPEG picture's thumbnail can be (a folder named "other" is no picture).
struct KeptNames {
  std::string thumb, preview;
};
KeptNames KeptNamesOf(const RunSettings& settings, const std::string& dir,
                      const std::string& name) {
  const std::string thumbDir = Join(dir, settings.thumbDirName);
  const std::string previewDir = Join(thumbDir, kPreviewFolderName);
  if (PictureFormatOfName(name) == PictureFormat::kJpeg)
    return {Join(thumbDir, name), Join(previewDir, name)};
  return {Join(Join(thumbDir, kOtherFolderName), name + ".jpg"),
          Join(Join(previewDir, kOtherFolderName), name + ".jpg")};
}

// Pictures a browser cannot show: HEIF, and raw photographs.
bool ShowsOnlyThroughPreview(const std::string& name) {
  return PictureFormatOfName(name) == PictureFormat::kHeif ||
         MediaKindOfName(name) == MediaKind::kRaw;
}

std::unique_ptr<PictureFacts> NewFacts(const RunScope& scope, const std::string& dir,
                                       const ListedEntry& entry, bool linksPreviews) {
  const std::string& name = entry.name;
  const RunSettings& settings = *scope.settings;
  auto facts = std::make_unique<PictureFacts>();
  facts->base = scope.base;
  facts->pictureStamp = entry.stamp;
  facts->picture = Join(dir, name);
  facts->format = PictureFormatOfName(name);
  const KeptNames kept = KeptNamesOf(settings, dir, name);
  facts->thumb = WrittenName(scope, kept.thumb);
  facts->verbosity = settings.verbosity;
  facts->force = settings.forceThumbnails != 0;
  facts->plan = PlanThumbnail(settings);
  facts->previewPlan = PlanPreview(settings);
  if (facts->format != PictureFormat::kJpeg) {
    // Made from the decoded picture, not by the designed passes: known by
    // their mark at the designed sizes too.
    if (facts->plan.mark.empty())
      facts->plan.mark = std::string(kMarkPrefix) + "thumbnail: designed sizes, quality " +
                         std::to_string(facts->plan.quality);
    // Browsers cannot show HEIF pictures or raw photographs: pages that link
    // previews get one of every such picture.
    if (ShowsOnlyThroughPreview(name) && facts->previewPlan.box == 0 && linksPreviews)
      facts->previewPlan = PlanPreviewOfBox(kHeifPreviewBox);
  }
  if (facts->previewPlan.box > 0) facts->preview = WrittenName(scope, kept.preview);
  return facts;
}

// Whether a file named `image` (relative to `base`) must be made again
// although it is not older than the picture: it cannot be read, or it
// carries another mark than `mark`.
bool MarkDiffers(const BaseFolder& base, const std::string& image, const std::string& mark) {
  CapturedLog dropped;
  int width = 0, height = 0;
  std::string found;
  return ReadJpegMark(base, image, &width, &height, &found, &dropped) != 0 || found != mark;
}

// The thumbnail in a box, and the preview when it is to be made too, from
// one decode of the picture.
void MakeBoxImages(PictureFacts* f) {
  std::vector<SizedTarget> targets(1);
  targets[0].box = f->plan.box;
  targets[0].quality = f->plan.quality;
  targets[0].mark = f->plan.mark;
  if (f->makePreview) {
    targets.emplace_back();
    targets[1].box = f->previewPlan.box;
    targets[1].quality = kPreviewQuality;
    targets[1].mark = f->previewPlan.mark;
  }
  std::vector<SizedImage> images;
  f->makeResult = MakeSizedImages(f->base, f->picture, targets, &images, true, &f->makeLog);
  if (!images.empty()) {
    f->image.sized = images[0].width > 0;
    f->image.width = images[0].width;
    f->image.height = images[0].height;
    f->image.jpeg = std::move(images[0].jpeg);
  }
  if (f->makePreview && images.size() > 1) {
    f->previewImage = std::move(images[1]);
    f->previewResult = f->makeResult;
  }
}

// The nclx colour primaries of Display P3.
constexpr int kDisplayP3Primaries = 12;

// The thumbnail and the preview that are to be made of a picture of another
// format than JPEG, from one decode: its pixels upright, in sRGB, resampled.
// At the designed sizes the thumbnail fits the box of the designed size of
// the picture as shown.
void MakeDecodedImages(PictureFacts* f) {
  std::vector<SizedTarget> targets;
  if (f->make) {
    SizedTarget thumb;
    thumb.box = f->plan.box;
    if (thumb.box == 0) {
      int width = 0, height = 0;
      DesignedThumbnailSize(f->width, f->height, &width, &height);
      thumb.box = std::max(1, std::max(width, height));
    }
    thumb.quality = f->plan.quality;
    thumb.mark = f->plan.mark;
    targets.push_back(thumb);
  }
  if (f->makePreview) {
    SizedTarget preview;
    preview.box = f->previewPlan.box;
    preview.quality = kPreviewQuality;
    preview.mark = f->previewPlan.mark;
    targets.push_back(preview);
  }
  int box = 0;
  for (const SizedTarget& target : targets) box = std::max(box, target.box);
  // Messages go with the thumbnail, or with the preview when it is made alone.
  CapturedLog* log = f->make ? &f->makeLog : &f->previewLog;
  DecodedPicture decoded;
  std::vector<SizedImage> images;
  int result = IsMediaName(f->picture) ? DecodeMedia(f->base, f->picture, box, &decoded, log)
                                        : DecodePicture(f->base, f->picture, box, &decoded, log);
  if (result == 0) {
    // A HEIF picture in Display P3 may say so by its nclx box alone.
    if (decoded.icc.empty() && decoded.nclxPrimaries == kDisplayP3Primaries) {
      static const std::vector<unsigned char> displayP3 = DisplayP3Profile();
      decoded.icc = displayP3;
    }
    if (!decoded.icc.empty())
      ConvertToSrgb(decoded.icc.data(), decoded.icc.size(), decoded.rgb.data(),
                    decoded.rgb.size() / 3);
    // A picture decoded reduced makes the images of its full size; an
    // embedded thumbnail those of its own.
    if (decoded.embeddedThumbnail)
      result = EncodeSizedImages(decoded.rgb.data(), decoded.width, decoded.height, targets,
                                 &images, log);
    else
      result = EncodeReducedImages(decoded.rgb.data(), decoded.width, decoded.height,
                                   decoded.extentWidth, decoded.extentHeight, decoded.fullWidth,
                                   decoded.fullHeight, targets, &images, log);
  }
  size_t next = 0;
  if (f->make) {
    f->makeResult = result == 0 ? 0 : 1;
    if (result == 0) {
      f->image.sized = true;
      f->image.width = images[0].width;
      f->image.height = images[0].height;
      f->image.jpeg = std::move(images[0].jpeg);
    }
    ++next;
  }
  if (f->makePreview) {
    f->previewResult = result == 0 ? 0 : 1;
    if (result == 0) f->previewImage = std::move(images[next]);
  }
}

// The camera facts of a picture: from its EXIF block, a JPEG picture's or
// the one libheif hands over for HEIF and AVIF; none for other formats.
// Silent: a picture that cannot be read is reported by its size's reading.
ExifFacts ReadFactsOf(const BaseFolder& base, const std::string& picture, PictureFormat format) {
  if (format == PictureFormat::kJpeg) return ReadPictureFacts(base, picture);
  if (format != PictureFormat::kHeif && format != PictureFormat::kAvif) return ExifFacts{};
  CapturedLog dropped;
  std::vector<unsigned char> block;
  if (!ReadHeifExifBlock(base, picture, &block, &dropped)) return ExifFacts{};
  return ExifFactsOfHeifBlock(block.data(), block.size());
}

// The date taken of a picture ("YYYY-MM-DD HH:MM"), as the page shows it;
// empty when it has none.  Silent, as ReadFactsOf.
std::string TakenOf(const BaseFolder& base, const std::string& picture) {
  const PictureFormat format = PictureFormatOfName(picture);
  if (format == PictureFormat::kJpeg) return ReadPictureTaken(base, picture);
  return ReadFactsOf(base, picture, format).taken;
}

// Puts `names`, the pictures of folder `dir` in name order, in the order
// `sort` asks for.  kName changes nothing; by date taken, pictures without
// a date (a name IsUsableName refuses is not read) come after those with
// one, and pictures of one date (to the minute), as those without, keep
// their name order.
void SortPictures(const BaseFolder& base, const std::string& dir, PictureSort sort,
                  std::vector<ListedEntry>* names) {
  if (sort == PictureSort::kName || names->size() < 2) return;
  std::vector<std::pair<std::string, ListedEntry>> keyed;  // date taken, entry
  keyed.reserve(names->size());
  for (ListedEntry& entry : *names) {
    std::string taken =
        IsUsableName(entry.name) ? TakenOf(base, Join(dir, entry.name)) : std::string();
    keyed.emplace_back(std::move(taken), std::move(entry));
  }
  const bool newest = sort == PictureSort::kTakenNewest;
  std::stable_sort(keyed.begin(), keyed.end(), [newest](const auto& a, const auto& b) {
    if (a.first.empty() || b.first.empty()) return !a.first.empty() && b.first.empty();
    return newest ? a.first > b.first : a.first < b.first;
  });
  for (size_t i = 0; i < keyed.size(); ++i) (*names)[i] = std::move(keyed[i].second);
}

// Reads what the walk needs from the files; writes nothing and logs nothing
// (it is kept).  Runs on a worker or on the walk's own thread.
void GatherFacts(PictureFacts* f) {
  f->thumbStamp = GetFileStamp(f->base, f->thumb, NameLookup::kExactLast);
  if (!f->preview.empty())
    f->previewStamp = GetFileStamp(f->base, f->preview, NameLookup::kExactLast);
  const bool jpeg = f->format == PictureFormat::kJpeg;
  if (jpeg)
    f->sizeResult =
        ReadJpegSize(f->base, f->picture, &f->width, &f->height, &f->orientation, &f->sizeLog);
  else if (IsMediaName(f->picture))  // raw photographs and videos, through the media helper
    f->sizeResult = ReadMediaSize(f->base, f->picture, &f->width, &f->height,
                                  f->readTaken ? &f->taken : nullptr, &f->sizeLog);
  else  // the size as shown: turned already
    f->sizeResult = ReadPictureSize(f->base, f->picture, &f->width, &f->height, &f->sizeLog);
  if (f->readFacts) {
    f->facts = ReadFactsOf(f->base, f->picture, f->format);
    if (f->readTaken) f->taken = f->facts.taken;
  } else if (f->readTaken && jpeg) {
    f->taken = ReadPictureTaken(f->base, f->picture);
  }
  // The freshness test from the stamps when both files are known to open:
  // the picture has been read, the thumbnail is read below when fresh (and
  // tested again by opening both when it cannot be).  No thumbnail: made.
  bool byStamps = false;
  if (!f->thumbStamp.exists) {
    if (f->verbosity < 2) AddMessage(&f->freshnessLog, FormatText("Get Size of:(%s)", f->picture));
    f->freshness = 1;
  } else if (f->sizeResult == 0 && f->pictureStamp.exists) {
    if (f->verbosity < 2) AddMessage(&f->freshnessLog, FormatText("Get Size of:(%s)", f->picture));
    f->freshness = CompareStampTimes(f->pictureStamp, f->thumbStamp);
    byStamps = true;
  } else {
    f->freshness =
        CompareFileTimes(f->base, f->verbosity, f->picture, f->thumb, &f->freshnessLog);
  }
  f->make = f->freshness > 0 || f->force;
  std::string mark;
  if (!f->make) {
    f->measureResult = ReadJpegMark(f->base, f->thumb, &f->thumbWidth, &f->thumbHeight, &mark,
                                    &f->measureLog);
    if (f->measureResult != 0 && byStamps) {
      CapturedLog said;  // said above already
      f->freshness = CompareFileTimes(f->base, 9, f->picture, f->thumb, &said);
      f->make = f->freshness > 0;
    }
  }
  if (!f->make) {
    // A thumbnail that is not what the settings ask for is made again, and
    // one that cannot be read too when its picture can.
    if (f->measureResult != 0 ? f->sizeResult == 0
                              : !ThumbnailMatches(f->plan, mark, f->thumbWidth, f->thumbHeight,
                                                  f->sizeResult == 0, f->width, f->height))
      f->make = true;
  }

  if (f->previewPlan.box > 0 && f->sizeResult == 0)
    f->previewNeeded = std::max(f->width, f->height) > f->previewPlan.box ||
                       ShowsOnlyThroughPreview(f->picture);
  if (f->previewNeeded) {
    // The picture has been read; a preview that cannot be read differs.
    f->makePreview = f->force || !f->previewStamp.exists ||
                     CompareStampTimes(f->pictureStamp, f->previewStamp) > 0 ||
                     MarkDiffers(f->base, f->preview, f->previewPlan.mark);
  }

  if (!jpeg) {
    if (f->make || f->makePreview) MakeDecodedImages(f);
  } else if (f->make && f->plan.box > 0) {
    MakeBoxImages(f);  // the preview too, from the same decode
  } else if (f->make) {
    ThumbnailOptions options;
    options.quality = f->plan.quality;
    options.mark = f->plan.mark;
    f->makeResult = MakeThumbnailImage(f->base, f->picture, &f->image, options, &f->makeLog);
  }
  if (f->makePreview && f->previewImage.jpeg.empty() && f->previewResult == 0) {
    std::vector<SizedTarget> targets(1);
    targets[0].box = f->previewPlan.box;
    targets[0].quality = kPreviewQuality;
    targets[0].mark = f->previewPlan.mark;
    std::vector<SizedImage> images;
    f->previewResult =
        MakeSizedImages(f->base, f->picture, targets, &images, true, &f->previewLog);
    if (!images.empty()) f->previewImage = std::move(images[0]);
  }
}

// The size of the thumbnail a write could not replace, if there is one;
// 0 x 0 otherwise.  Reads silently: the failure has been reported.
void MeasureKeptThumbnail(const BaseFolder& base, const std::string& thumb,
                          CatalogueContext* ctx) {
  CapturedLog dropped;
  int width = 0, height = 0;
  ReadJpegSize(base, thumb, &width, &height, nullptr, &dropped);
  ctx->thumbnailWidth = width;
  ctx->thumbnailHeight = height;
}

// The walk's steps for one picture, from its facts: the picture's size, the
// freshness test, then the thumbnail made (written here) and counted, or the
// fresh one measured.  With `thumbsRefused` (a thumbnail folder that is the
// picture's folder or above it) only the picture's size is taken: no
// thumbnail is written or read, and the entry shows none.
void ApplyFacts(RunSettings* settings, CatalogueContext* ctx, const PictureFacts& f,
                bool thumbsRefused, const std::string& previewLink) {
  const BaseFolder& base = f.base;
  // The picture's size as viewers show it: a picture stored sideways (EXIF
  // orientation 5 to 8) has its width and height exchanged.
  ReplayLog(f.sizeLog, f.picture);
  ctx->takenText = f.taken;
  ctx->facts = f.facts;
  if (f.sizeResult == 0) {
    ctx->pictureWidth = f.width;
    ctx->pictureHeight = f.height;
    if (f.orientation >= 5) std::swap(ctx->pictureWidth, ctx->pictureHeight);
  }
  ctx->previewPath.clear();
  if (thumbsRefused) {
    ctx->thumbnailWidth = 0;
    ctx->thumbnailHeight = 0;
    return;
  }
  ReplayLog(f.freshnessLog);
  if (f.make) {
    if (settings->verbosity < 6) LogMessage("Creating thumb %s -> %s ", f.picture, f.thumb);
    ReplayLog(f.makeLog, f.picture);
    int result = f.makeResult;
    if (f.image.sized) {
      ctx->thumbnailWidth = f.image.width;
      ctx->thumbnailHeight = f.image.height;
    }
    if (!f.image.jpeg.empty()) {
      const FileIdentity picture{f.pictureStamp.device, f.pictureStamp.inode};
      // A designed thumbnail made before is known by its size, so that
      // switching to a box and back replaces it.
      OwnPlace own;
      own.designedToo = true;
      own.pictureKnown = f.sizeResult == 0;
      own.pictureWidth = f.width;
      own.pictureHeight = f.height;
      std::string reason;
      const int written = WriteOwnThumbnailImage(
          base, f.thumb, f.image, f.pictureStamp.exists ? &picture : nullptr, own, &reason, nullptr);
      if (written == 0) {
        settings->thumbnailsCreated++;
      } else if (written == 2) {
        // Whatever is there is not ours to replace, nor a thumbnail to show.
        result = 1;
        LogMessage("Thumbnail not written: %s (%s, left as it is)", f.thumb, reason);
        settings->filesLeftAlone++;
        ctx->thumbnailWidth = 0;
        ctx->thumbnailHeight = 0;
      } else {
        // Not written: the entry shows the thumbnail that is still there,
        // and the run ends with a failure.
        result = 1;
        settings->thumbnailFailures++;
        LogMessage("Thumbnail not written: %s (%s)", f.thumb,
                   reason.empty() ? std::string("unknown reason") : reason);
        MeasureKeptThumbnail(base, f.thumb, ctx);
      }
    }
    if (settings->verbosity < 2) LogMessage("CHTF: mkthumb: %d", result);
  } else {
    if (settings->verbosity < 6) LogMessage("Using thumbnail: %s", f.thumb);
    ReplayLog(f.measureLog, f.thumb);
    if (f.measureResult == 0) {
      ctx->thumbnailWidth = f.thumbWidth;
      ctx->thumbnailHeight = f.thumbHeight;
    }
    if (settings->verbosity < 2) LogMessage("GetJpgSize: %d", f.measureResult);
  }
  // Made at twice the box for high-density screens, shown at the box.
  if (f.plan.pageBox > 0 && f.plan.box != f.plan.pageBox) {
    if (f.sizeResult == 0) {
      FitInBox(ctx->pictureWidth, ctx->pictureHeight, f.plan.pageBox, &ctx->thumbnailWidth,
               &ctx->thumbnailHeight);
    } else {
      ctx->thumbnailWidth = (ctx->thumbnailWidth + 1) / 2;
      ctx->thumbnailHeight = (ctx->thumbnailHeight + 1) / 2;
    }
  }

  if (!f.previewNeeded) return;
  bool kept = true;
  if (f.makePreview) {
    if (settings->verbosity < 6) LogMessage("Creating preview %s -> %s", f.picture, f.preview);
    ReplayLog(f.previewLog, f.picture);
    if (!f.previewImage.jpeg.empty()) {
      ThumbnailImage image;
      image.jpeg = f.previewImage.jpeg;
      const FileIdentity picture{f.pictureStamp.device, f.pictureStamp.inode};
      std::string reason;
      const int written = WriteOwnThumbnailImage(base, f.preview, image,
                                                 f.pictureStamp.exists ? &picture : nullptr,
                                                 OwnPlace(), &reason, nullptr);
      if (written == 0) {
        settings->previewsCreated++;
      } else if (written == 2) {
        LogMessage("Preview not written: %s (%s, left as it is)", f.preview, reason);
        settings->filesLeftAlone++;
        return;  // and never linked
      } else {
        LogMessage("Preview not written: %s (%s)", f.preview,
                   reason.empty() ? std::string("unknown reason") : reason);
      }
    }
    kept = GetFileKind(base, f.preview, NameLookup::kExactLast) == FileKind::kRegular;
  }
  // Pages link the preview only when there is one to show.
  if (kept) ctx->previewPath = previewLink;
}

// --- Work ahead of the walk -----------------------------------------------------

}  // namespace

std::string WrittenName(const RunScope& scope, const std::string& name) {
  if (!scope.apart) return name;
  std::string path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty()) return scope.output.path;
  return scope.output.path == "/" ? "/" + path : scope.output.path + "/" + path;
}

TreeRules CatalogueTreeRules(const BaseFolder& base, const RunSettings& settings, TreeVoice voice) {
  TreeRules rules;
  rules.base = base;
  rules.orderFileName = settings.orderFileName;
  rules.voice = voice;
  rules.verbosity = settings.verbosity;
  rules.recurse = settings.recurse != 0;
  rules.skipName = settings.thumbDirName;
  rules.allFolders = settings.allFolders != 0;
  // An output folder inside the photo tree is never walked as photos.
  if (!settings.outputDirectory.empty()) {
    const IoResult<FileIdentity> output =
        GetDirectoryIdentity(CurrentDirectoryBase(), settings.outputDirectory);
    if (output.ok()) rules.skipFolders.push_back(output.value);
  }
  return rules;
}

namespace {

// The order in which a walk will reach the pictures of its tree: the walk's
// own tree cursor run ahead of it, silently, listing each folder's pictures
// without touching anything.  The catalogues of subdirectories, walks of
// their own, are not foreseen.
class PicturePredictor {
 public:
  PicturePredictor(const RunScope& scope, const std::string& start, ListedFolders* listings)
      : base_(scope.base),
        sort_(scope.settings->pictureSort),
        pairs_(scope.settings->rawPairs),
        cursor_(SilentRules(scope, listings), start) {}

  // The next picture, as the directory and name the walk will build its
  // paths from; false when there is none.
  bool Next(std::string* dir, ListedEntry* picture) {
    while (nextPicture_ >= pictures_.size()) {
      TreeStep step;
      if (!cursor_.Next(&step)) return false;
      if (step.kind != TreeStep::kEnter) continue;
      dir_ = step.path;
      pictures_.clear();
      nextPicture_ = 0;
      std::vector<ListedEntry> listed = PicturesOf(*step.listing);
      PairRawPictures(pairs_, &listed);  // a paired raw photo has no entry of its own
      for (ListedEntry& entry : listed)
        if (IsUsableName(entry.name)) pictures_.push_back(std::move(entry));
      SortPictures(base_, dir_, sort_, &pictures_);
    }
    *dir = dir_;
    *picture = pictures_[nextPicture_++];
    return true;
  }

 private:
  BaseFolder base_;
  PictureSort sort_;
  RawPairs pairs_;
  static TreeRules SilentRules(const RunScope& scope, ListedFolders* listings) {
    TreeRules rules = CatalogueTreeRules(scope.base, *scope.settings, TreeVoice::kSilent);
    rules.listings = listings;
    return rules;
  }

  TreeCursor cursor_;
  std::string dir_;
  std::vector<ListedEntry> pictures_;
  size_t nextPicture_ = 0;
};

// The pictures one walk has handed to the workers ahead of itself, in the
// order it is expected to reach them: a window of at most `capacity`.
struct Lookahead {
  WalkWork* work = nullptr;
  int priority = 0;     // a walk inside another goes first
  size_t capacity = 0;  // 0: nothing is gathered ahead
  std::unique_ptr<PicturePredictor> predictor;
  std::deque<std::unique_ptr<PictureFacts>> window;
};

// State of one walk of a tree: its scope, its catalogue and its work ahead
// (the way through the tree is the cursor's).
struct WalkState {
  const RunScope& scope;
  RunSettings* settings;
  CatalogueContext* ctx;
  const SubdirectoryWalked& walked;  // may be empty
  Lookahead ahead;
  bool readTaken = false;  // the catalogue shows %{taken}: pictures' dates are read
  bool readFacts = false;  // the catalogue shows %{exif}: pictures' camera facts are read
  bool linksPreviews = false;  // the catalogue links previews (%{preview}): HEIF pictures get one
};

// Hands the next foreseen pictures to the workers until the window is full.
void FillWindow(WalkState* state) {
  Lookahead& ahead = state->ahead;
  std::string dir;
  ListedEntry picture;
  while (ahead.window.size() < ahead.capacity && ahead.predictor->Next(&dir, &picture)) {
    auto facts = NewFacts(state->scope, dir, picture, state->linksPreviews);
    PictureFacts* f = facts.get();
    f->task.priority = ahead.priority;
    f->readTaken = state->readTaken;
    f->readFacts = state->readFacts;
    f->task.work = [f] { GatherFacts(f); };
    ahead.work->pool->Submit(&f->task);
    ahead.window.push_back(std::move(facts));
    WalkFigures& figures = ahead.work->figures;
    figures.window = std::max(figures.window, static_cast<int>(ahead.window.size()));
    figures.mostInFlight = std::max(figures.mostInFlight, ++ahead.work->inFlight);
  }
}

// Takes back every picture of the window before `end`, gathered or not.
void Withdraw(Lookahead* ahead, size_t end) {
  for (size_t i = 0; i < end; ++i) {
    ahead->work->pool->Withdraw(&ahead->window.front()->task);
    ahead->window.pop_front();
    ahead->work->inFlight--;
    ahead->work->figures.withdrawn++;
  }
}

// The facts of the picture the walk has reached: from the window when they
// were gathered ahead and its files have not changed since, otherwise
// gathered now.
std::unique_ptr<PictureFacts> FactsFor(WalkState* state, const std::string& dir,
                                       const ListedEntry& entry) {
  const std::string& name = entry.name;
  const std::string picture = Join(dir, name);
  const std::string thumb =
      WrittenName(state->scope, KeptNamesOf(*state->settings, dir, name).thumb);
  Lookahead& ahead = state->ahead;
  std::unique_ptr<PictureFacts> facts;
  size_t at = 0;
  while (at < ahead.window.size() &&
         !(ahead.window[at]->picture == picture && ahead.window[at]->thumb == thumb))
    ++at;
  if (at < ahead.window.size()) {
    // Pictures foreseen before this one were not reached after all.
    Withdraw(&ahead, at);
    ahead.work->pool->Wait(&ahead.window.front()->task);
    facts = std::move(ahead.window.front());
    ahead.window.pop_front();
    ahead.work->inFlight--;
    FillWindow(state);
    const BaseFolder& base = state->scope.base;
    if (GetFileStamp(base, picture, NameLookup::kExactLast) == facts->pictureStamp &&
        GetFileStamp(base, thumb, NameLookup::kExactLast) == facts->thumbStamp &&
        (facts->preview.empty() ||
         GetFileStamp(base, facts->preview, NameLookup::kExactLast) == facts->previewStamp)) {
      ahead.work->figures.usedAhead++;
      return facts;
    }
    ahead.work->figures.gatheredAgain++;
  } else if (ahead.work) {
    ahead.work->figures.gatheredByWalk++;
  }
  facts = NewFacts(state->scope, dir, entry, state->linksPreviews);
  facts->readTaken = state->readTaken;
  facts->readFacts = state->readFacts;
  GatherFacts(facts.get());
  return facts;
}


// True when the thumbnail folder `thumbDir` is a symbolic link to a folder
// of the photo tree that the walk catalogues (one whose path below the tree
// holds no thumbnail folder name): thumbnails made there would stand among
// its pictures, and over those of the same names.
bool LeadsToPictureFolder(const RunScope& scope, const std::string& thumbDir) {
  const BaseFolder& base = scope.base;
  if (!IsSymbolicLink(base, thumbDir)) return false;
  const std::string real = RealFolderPath(base, thumbDir);
  const std::string& tree = scope.treeRoot.empty() ? base.path : scope.treeRoot;
  if (real.empty() || tree.empty() ||
      !IsSameOrAncestorDirectory(CurrentDirectoryBase(), tree, real))
    return false;
  return !ContainsIgnoringCase(RelativeFolderPath(RealFolderPath(CurrentDirectoryBase(), tree), real),
                               scope.settings->thumbDirName);
}

// The pictures of folder `dir`: each one's thumbnail made or measured and
// its entry written, in the directory-start and directory-end sections.
// `folder` is the folder's one listing, that the cursor, the look-ahead and
// SayPassedOver read too.
void WalkFiles(WalkState* state, const std::string& dir, const ListedFolder& folder) {
  RunSettings* settings = state->settings;
  CatalogueContext* ctx = state->ctx;
  const BaseFolder& base = state->scope.base;
  std::string picturePattern = Join(dir, "*.jpg");
  ctx->directoryName = dir;
  if (settings->verbosity < 3) LogMessage("Looking for: %s", picturePattern);

  int foundHere = 0;
  bool thumbsRefused = false;
  bool otherFolders = false;  // the subfolders for other formats are made
  // Every file: the pictures among them (JPEG, PNG, WebP, HEIF, AVIF), in
  // name order or the order --sort asks for.
  std::vector<ListedEntry> pictures = PicturesOf(folder);
  // A raw photo beside its JPEG is no entry of its own: the JPEG's links it.
  const std::map<std::string, std::string> rawPartners =
      PairRawPictures(settings->rawPairs, &pictures);
  SortPictures(base, dir, settings->pictureSort, &pictures);
  for (const ListedEntry& entry : pictures) {
    const std::string& name = entry.name;
    if (StopRequested(*settings)) break;
    if (!IsUsableName(name)) {
      LogMessage("Picture name can not be used, passed over: %s", Join(dir, name));
      continue;
    }
    const std::string thumbDir = Join(dir, settings->thumbDirName);
    const std::string writtenThumbDir = WrittenName(state->scope, thumbDir);
    const std::string previewDir = Join(thumbDir, kPreviewFolderName);
    if (foundHere == 0) {
      if (state->scope.apart) {
        MakeDirectories(base, writtenThumbDir);
      } else if (!folder.Find(settings->thumbDirName)) {
        MakeDirectory(base, thumbDir);
        // The folder's listing holds what the walk made in it.
        state->ahead.work->listings.NoteFolderMade(folder.native, settings->thumbDirName);
      }
      // A thumbnail folder that is a link to this folder or one above it
      // would put every thumbnail over a picture.
      thumbsRefused = IsSameOrAncestorDirectory(base, writtenThumbDir, dir);
      if (thumbsRefused) {
        LogMessage("Thumbnail directory leads back to the pictures, no thumbnails made in it: %s",
                   writtenThumbDir);
      } else if (LeadsToPictureFolder(state->scope, writtenThumbDir)) {
        thumbsRefused = true;
        settings->filesLeftAlone++;
        LogMessage("Thumbnail directory is a link to a folder of pictures, no thumbnails made in "
                   "it: %s",
                   writtenThumbDir);
      } else {
        if (settings->previewBox > 0) MakeDirectory(base, WrittenName(state->scope, previewDir));
        if (state->scope.mainWalk) {  // the folders' own catalogues come after it
          RemoveStaleTemporaries(base, writtenThumbDir);
          if (settings->previewBox > 0)
            RemoveStaleTemporaries(base, WrittenName(state->scope, previewDir));
        }
      }
    }
    if (!thumbsRefused && !otherFolders &&
        PictureFormatOfName(name) != PictureFormat::kJpeg) {
      otherFolders = true;
      std::vector<std::string> folders = {Join(thumbDir, kOtherFolderName)};
      if (settings->previewBox > 0 || state->linksPreviews)
        folders.push_back(Join(previewDir, kOtherFolderName));
      if (state->linksPreviews && settings->previewBox == 0)
        MakeDirectory(base, WrittenName(state->scope, previewDir));
      for (const std::string& folder : folders) {
        MakeDirectory(base, WrittenName(state->scope, folder));
        if (state->scope.mainWalk) RemoveStaleTemporaries(base, WrittenName(state->scope, folder));
      }
    }
    ctx->pictureCount++;
    settings->picturesFound++;
    if (++foundHere == 1) WriteDirectoryStart(*settings, ctx);

    const std::string picture = Join(dir, name);
    const KeptNames kept = KeptNamesOf(*settings, dir, name);
    ctx->thumbnailPath = kept.thumb;
    // With an output folder apart, links reach the pictures from there.
    ctx->picturePath =
        state->scope.apart ? Join(state->scope.pictureLinks, picture) : picture;
    ctx->pictureName = name;
    const auto raw = rawPartners.find(name);
    ctx->rawName = raw == rawPartners.end() ? std::string() : raw->second;
    ctx->rawPath = ctx->rawName.empty() ? std::string()
                   : state->scope.apart ? Join(state->scope.pictureLinks, Join(dir, ctx->rawName))
                                        : Join(dir, ctx->rawName);
    if (settings->verbosity < 4) LogMessage("  %s", picture);

    std::unique_ptr<PictureFacts> facts = FactsFor(state, dir, entry);
    ApplyFacts(settings, ctx, *facts, thumbsRefused, kept.preview);
    // A page never links a thumbnail that is not there (a picture that
    // cannot be read, a thumbnail that could not be written): the entry of
    // such a picture is named in the log and links the picture alone.  A
    // fresh thumbnail that was read is there.
    const bool thumbRead = !facts->make && facts->measureResult == 0;
    if (!thumbsRefused && !thumbRead &&
        GetFileKind(base, facts->thumb, NameLookup::kExactLast) != FileKind::kRegular) {
      LogMessage("Picture without a thumbnail, its entry links the picture alone: %s", picture);
      ctx->thumbnailPath = ctx->picturePath;
    }

    // A picture that was read has the size its listing gives.
    ctx->fileSize = facts->sizeResult == 0 && facts->pictureStamp.exists
                        ? facts->pictureStamp.size
                        : GetFileSize(*settings, picture, base);
    FormatFileSize(*settings, ctx->fileSize, &ctx->sizeText);
    ConvertSeparators(*settings, ctx);
    WriteImageEntry(*settings, ctx);
    NotePictureDone(state->scope.progress);
  }
  if (foundHere > 0) WriteDirectoryEnd(*settings, ctx);
}

}  // namespace

namespace {

// A folder's name with the letters A-Z in lower case: names that differ
// only so are one folder to an order file.
std::string FoldedName(std::string name) {
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

std::string ListOf(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

// Says what the walk passes over in folder `dir`, so that nothing is left
// out in silence: subfolders whose names hold a dot (the directory search
// does not return them) or that an order file does not list, and pictures
// of kinds the catalogue does not take.  Hidden names are never said.  Adds
// to the run's counts.
void SayPassedOver(WalkState* state, const std::string& dir, const ListedFolder& folder,
                   const std::vector<FoundEntry>& listing) {
  RunSettings* settings = state->settings;
  const BaseFolder& base = state->scope.base;
  const std::string orderFile = Join(dir, settings->orderFileName);
  bool ordered = false;
  if (settings->recurse) {
    if (IsSinglePart(settings->orderFileName)) {
      const ListedEntry* entry = folder.Find(settings->orderFileName);
      ordered = folder.opened && entry && entry->kind == FileKind::kRegular;
    } else {
      ordered = GetFileKind(base, orderFile) == FileKind::kRegular;
    }
  }
  // The subfolders that may be passed over, by their names with case folded:
  // what is kept of an order file is bounded by the folder, whatever its size.
  std::vector<std::string> candidates;
  std::unordered_map<std::string, size_t> byFolded;
  std::vector<bool> listed;
  std::vector<std::string> dotted, unlisted, thumbNamed;
  std::map<std::string, int> kinds;
  int pictures = 0;
  for (const FoundEntry& entry : listing) {
    const std::string& name = entry.name;
    if (!(entry.attributes & kAttrDirectory)) {
      // Raw photographs and videos are catalogued, not passed over.
      const std::string kind = IsCataloguedName(name) ? std::string() : OtherPictureKind(name);
      if (!kind.empty()) {
        kinds[kind]++;
        pictures++;
      }
      continue;
    }
    // The thumbnail folders themselves are passed over in silence.
    if (name == "." || name == ".." || !settings->recurse ||
        EqualsIgnoringCase(name, settings->thumbDirName))
      continue;
    if (ordered) {
      byFolded.emplace(FoldedName(name), candidates.size());
      candidates.push_back(name);
    } else if (!settings->allFolders && name.find('.') != std::string::npos) {
      dotted.push_back(name);
    } else if (PassedOverBySkipName(Join(dir, name), name, settings->thumbDirName,
                                    settings->allFolders != 0)) {
      thumbNamed.push_back(name);
    }
  }
  if (ordered) {
    // The order file is read as a stream: a line is only looked up.
    listed.assign(candidates.size(), false);
    DirectoryIteration it;
    for (int s = OpenDirectoryOrder(&it, base, dir, Join(dir, "*."), settings->orderFileName,
                                    OrderFileVoice::kCatalogue, 9);
         s == 0; s = NextDirectory(&it)) {
      const auto found = byFolded.find(FoldedName(it.currentName));
      if (found != byFolded.end()) listed[found->second] = true;
    }
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (!listed[i])
        unlisted.push_back(candidates[i]);
      else if (PassedOverBySkipName(Join(dir, candidates[i]), candidates[i],
                                    settings->thumbDirName, settings->allFolders != 0))
        thumbNamed.push_back(candidates[i]);
    }
  }
  const std::string where = dir.empty() ? std::string(".") : dir;
  if (settings->verbosity < 6) {
    if (!dotted.empty())
      LogMessage("Folders with a dot in their name passed over in %s: %s (walked with "
                 "--all-folders, or when %s lists them)",
                 where, ListOf(dotted), settings->orderFileName);
    if (!unlisted.empty())
      LogMessage("Folders not listed in %s passed over: %s", orderFile, ListOf(unlisted));
    if (!thumbNamed.empty())
      LogMessage("Folders with %s in their name passed over in %s: %s (walked with "
                 "--all-folders)",
                 settings->thumbDirName, where, ListOf(thumbNamed));
    if (pictures > 0) {
      std::vector<std::string> counts;
      for (const auto& [kind, count] : kinds) counts.push_back(std::to_string(count) + " " + kind);
      LogMessage("Pictures of other kinds passed over in %s: %d (%s)", where, pictures,
                 ListOf(counts));
    }
  }
  settings->passedOverFolders +=
      static_cast<int>(dotted.size() + unlisted.size() + thumbNamed.size());
  settings->passedOverPictures += pictures;
}

// The tree from `start`: the pictures of each folder the cursor enters, with
// the walk's own lines around each subfolder, and each subfolder walked
// reported for its own catalogue.
void WalkTree(WalkState* state, const std::string& start) {
  RunSettings* settings = state->settings;
  TreeRules rules = CatalogueTreeRules(state->scope.base, *settings, TreeVoice::kCatalogue);
  rules.listings = &state->ahead.work->listings;
  TreeCursor cursor(std::move(rules), start);
  TreeStep step;
  std::vector<std::string> entered;  // the folders on the way down, by depth
  while (!StopRequested(*settings) && cursor.Next(&step)) {
    switch (step.kind) {
      case TreeStep::kEnter: {
        entered.resize(static_cast<size_t>(step.depth));
        entered.push_back(step.path);
        NoteFolder(state->scope.progress, state->scope.base, step.path);
        // The folder's one listing serves its pictures, its subfolders and
        // what is passed over.
        WalkFiles(state, step.path, *step.listing);
        if (state->scope.mainWalk)
          SayPassedOver(state, step.path, *step.listing, SearchedEntries(*step.listing));
        break;
      }
      case TreeStep::kSubfolder:
        settings->recursionLevel++;
        if (settings->verbosity < 4) LogMessage("CHTF: CurRecLev: %d", settings->recursionLevel);
        if (settings->verbosity < 5) LogMessage("Working on directory: %s", step.path);
        break;
      case TreeStep::kPassedOver:
        settings->recursionLevel--;
        break;
      case TreeStep::kLeave:
        if (step.depth == 0) break;
        if (state->walked && settings->perDirectoryCatalogues && !StopRequested(*settings) &&
            !PassedOverBySkipName(step.path, step.path, settings->thumbDirName,
                                  settings->allFolders != 0))
          state->walked(step.path, entered[static_cast<size_t>(step.depth) - 1]);
        settings->recursionLevel--;
        break;
    }
  }
}

}  // namespace

bool IsPictureName(std::string_view name) {
  for (std::string_view extension : {".jpg", ".jpeg", ".jpe"})
    if (name.size() > extension.size() &&
        EqualsIgnoringCase(name.substr(name.size() - extension.size()), extension))
      return true;
  return false;
}

std::vector<ListedEntry> PicturesOf(const ListedFolder& listing) {
  std::vector<ListedEntry> pictures;
  for (const ListedEntry& entry : listing.entries)
    if (entry.kind == FileKind::kRegular && entry.name[0] != '.' && IsCataloguedName(entry.name))
      pictures.push_back(entry);
  return pictures;
}

std::vector<FoundEntry> SearchedEntries(const ListedFolder& listing) {
  std::vector<FoundEntry> found;
  for (const ListedEntry& entry : listing.entries) {
    const bool dotEntry = entry.name == "." || entry.name == "..";
    if (entry.name[0] == '.' && !dotEntry) continue;  // hidden
    if (entry.kind != FileKind::kDirectory && (entry.kind != FileKind::kRegular || dotEntry))
      continue;
    FoundEntry e;
    e.name = entry.name;
    e.attributes = entry.kind == FileKind::kDirectory ? kAttrDirectory : kAttrArchive;
    e.time = ToDosTime(static_cast<std::time_t>(entry.stamp.modified / 1000000000));
    e.size = entry.stamp.size;
    found.push_back(std::move(e));
  }
  return found;
}

bool IsCataloguedName(std::string_view name) {
  return PictureFormatOfName(name) != PictureFormat::kNone || IsMediaName(name);
}

bool IsUsableThumbDirName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

WalkWork::WalkWork() = default;
WalkWork::~WalkWork() = default;

std::unique_ptr<WalkWork> StartWalkWork(int workers) {
  auto work = std::make_unique<WalkWork>();
  if (workers <= 0) workers = UsableProcessors();
  work->figures.workers = workers;
  if (workers > 1) work->pool = std::make_unique<WorkerPool>(workers);
  return work;
}

WalkFigures FinishWalkWork(std::unique_ptr<WalkWork> work) {
  if (!work) return WalkFigures();
  work->pool.reset();  // joins the workers
  return work->figures;
}

int WalkDirectory(const RunScope& scope, const std::string& dir, CatalogueContext* ctx,
                  const SubdirectoryWalked& walked) {
  RunSettings* settings = scope.settings;
  if (!IsUsableThumbDirName(settings->thumbDirName)) return 1;
  // A walk without a run's work (a test's) does everything on its own thread.
  std::unique_ptr<WalkWork> own;
  WalkWork* work = scope.work;
  if (!work) {
    own = std::make_unique<WalkWork>();
    own->figures.workers = 1;
    work = own.get();
  }

  WalkState state{scope, settings, ctx, walked, {}};
  state.readTaken = TemplateUsesTag(ctx->sections, "%{taken}");
  state.readFacts = TemplateUsesTag(ctx->sections, "%{exif}");
  state.linksPreviews = TemplateUsesTag(ctx->sections, "%{preview}");
  state.ahead.work = work;
  state.ahead.priority = work->depth;
  if (work->pool) {
    // Enough to keep every worker busy across the end of a folder.
    state.ahead.capacity =
        static_cast<size_t>(kWalkWindowPerWorker) * static_cast<size_t>(work->pool->threads());
    state.ahead.predictor = std::make_unique<PicturePredictor>(scope, dir, &work->listings);
    FillWindow(&state);
  }
  work->depth++;
  WalkTree(&state, dir);
  work->depth--;
  if (state.ahead.capacity > 0) Withdraw(&state.ahead, state.ahead.window.size());
  return 0;
}
