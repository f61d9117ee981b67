// What the settings ask of a picture's thumbnail and preview, and whether an
// image already on disk is what they ask: the marks that thumbnails and
// previews made with chosen settings carry, and the rule that keeps or
// remakes them.
#pragma once

#include <string>

#include "imaging/thumbnail.h"

struct RunSettings;

// The quality of the designed thumbnails, and the defaults of the others.
constexpr int kDesignedThumbQuality = 15;
constexpr int kBoxThumbQuality = 82;
constexpr int kPreviewQuality = 85;

// The thumbnail the settings ask for.
struct ThumbnailPlan {
  int box = 0;       // pixels of the box the image is made in (twice the page's with
                     // --hidpi); 0: the designed sizes
  int pageBox = 0;   // the box the page shows it in (%w/%h); 0: the image's own size
  int quality = kDesignedThumbQuality;
  std::string mark;  // carried as the image's comment; empty for the designed thumbnail
};
ThumbnailPlan PlanThumbnail(const RunSettings& settings);

// The preview the settings ask for: none when previewBox is 0.
struct PreviewPlan {
  int box = 0;  // 0: no previews
  std::string mark;
};
PreviewPlan PlanPreview(const RunSettings& settings);
// The preview of a box, whatever the settings (a HEIF picture's).
PreviewPlan PlanPreviewOfBox(int box);

// The longer side of the previews of HEIF pictures when the settings ask for
// none: browsers cannot show HEIF, so a page that links previews gets these.
constexpr int kHeifPreviewBox = 2048;

// The subfolder of the thumbnail folder that holds the previews.
constexpr const char* kPreviewFolderName = "previews";
// The subfolder of the thumbnail and preview folders that holds those of
// pictures in other formats than JPEG.
constexpr const char* kOtherFolderName = "other";

// Whether a thumbnail on disk is the one `plan` asks for.  `mark` is its
// comment, thumbWidth x thumbHeight its size; pictureWidth x pictureHeight
// is the picture's header size as stored (not turned), pictureKnown false
// when it could not be read.
//   - Asked with a mark: kept only when it carries exactly that mark.
//   - The designed thumbnail: kept when it carries no mark of ours and its
//     size is the designed one of the picture, or that size turned (made
//     before orientation was honoured).  When the picture's size is not
//     known, any unmarked thumbnail is kept, as before.
bool ThumbnailMatches(const ThumbnailPlan& plan, const std::string& mark, int thumbWidth,
                      int thumbHeight, bool pictureKnown, int pictureWidth, int pictureHeight);
