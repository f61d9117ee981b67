/*
 * Folds raw photographs into the JPEG entries of the same stem, in three passes over one listing.
 * The first gathers the JPEG stems, so a raw file listed before its JPEG still pairs; the second
 * takes out the first raw file of each such stem; the third maps the JPEG names to the raw files
 * taken.
 */
#include "catalogue/raw_pairs.h"

#include <set>

#include "catalogue/walk.h"
#include "media/media_kind.h"

namespace {

// The name before its last '.', ASCII letters in lower case.
std::string StemKey(const std::string& name) {
  // Without a '.', rfind gives npos and the whole name is the stem.
  std::string stem = name.substr(0, name.rfind('.'));
  for (char& c : stem)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return stem;
}

bool IsRawName(const std::string& name) { return MediaKindOfName(name) == MediaKind::kRaw; }

}  // namespace

std::map<std::string, std::string> PairRawPictures(RawPairs pairs,
                                                   std::vector<ListedEntry>* pictures) {
  std::map<std::string, std::string> partners;
  if (pairs != RawPairs::kTogether) return partners;
  std::set<std::string> jpegStems;
  for (const ListedEntry& entry : *pictures)
    if (IsPictureName(entry.name)) jpegStems.insert(StemKey(entry.name));
  if (jpegStems.empty()) return partners;

  std::map<std::string, std::string> rawOfStem;  // the first raw file of each paired name
  std::vector<ListedEntry> kept;
  kept.reserve(pictures->size());
  for (ListedEntry& entry : *pictures) {
    if (IsRawName(entry.name)) {
      const std::string stem = StemKey(entry.name);
      // The emplace fails when the stem already has its raw file, so a second one falls through
      // and is kept.
      if (jpegStems.count(stem) && rawOfStem.emplace(stem, entry.name).second) continue;
    }
    kept.push_back(std::move(entry));
  }
  for (const ListedEntry& entry : kept)
    if (IsPictureName(entry.name)) {
      auto raw = rawOfStem.find(StemKey(entry.name));
      if (raw != rawOfStem.end()) partners[entry.name] = raw->second;
    }
  *pictures = std::move(kept);
  return partners;
}
