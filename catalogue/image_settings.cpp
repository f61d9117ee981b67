/*
 * Turns the run's settings into a plan for the thumbnail and one for the preview, and decides
 * whether a thumbnail on disk fits its plan. The mark joins the two: it spells out box and
 * quality, so a change of either makes the comparison in ThumbnailMatches fail.
 */
#include "catalogue/image_settings.h"

#include "catalogue/run_settings.h"
#include "imaging/thumbnail.h"

ThumbnailPlan PlanThumbnail(const RunSettings& settings) {
  ThumbnailPlan plan;
  if (settings.thumbBox > 0) {
    plan.pageBox = settings.thumbBox;
    plan.box = settings.hidpi ? 2 * settings.thumbBox : settings.thumbBox;
    plan.quality = settings.thumbQuality > 0 ? settings.thumbQuality : kBoxThumbQuality;
    // The mark holds the doubled box: a thumbBox of 160 with hidpi gives "box 320" while pageBox
    // stays 160.
    plan.mark = std::string(kMarkPrefix) + "thumbnail: box " + std::to_string(plan.box) +
                ", quality " + std::to_string(plan.quality);
  } else if (settings.thumbQuality > 0 && settings.thumbQuality != kDesignedThumbQuality) {
    plan.quality = settings.thumbQuality;
    plan.mark = std::string(kMarkPrefix) + "thumbnail: designed sizes, quality " +
                std::to_string(plan.quality);
  }
  return plan;
}

PreviewPlan PlanPreviewOfBox(int box) {
  PreviewPlan plan;
  plan.box = box;
  plan.mark = std::string(kMarkPrefix) + "preview: box " + std::to_string(plan.box) +
              ", quality " + std::to_string(kPreviewQuality);
  return plan;
}

PreviewPlan PlanPreview(const RunSettings& settings) {
  return settings.previewBox > 0 ? PlanPreviewOfBox(settings.previewBox) : PreviewPlan();
}

bool ThumbnailMatches(const ThumbnailPlan& plan, const std::string& mark, int thumbWidth,
                      int thumbHeight, bool pictureKnown, int pictureWidth, int pictureHeight) {
  if (!plan.mark.empty()) return mark == plan.mark;
  // Going back to the designed sizes remakes marked thumbnails, even those whose size happens to
  // fit.
  if (IsOurMark(mark)) return false;
  if (!pictureKnown) return true;
  int width = 0, height = 0;
  DesignedThumbnailSize(pictureWidth, pictureHeight, &width, &height);
  return (thumbWidth == width && thumbHeight == height) ||
         (thumbWidth == height && thumbHeight == width);
}
