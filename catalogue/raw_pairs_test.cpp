// Raw photographs paired with the JPEG picture of the same name.
#include "catalogue/raw_pairs.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Runs PairRawPictures on a table of listings and compares both of its results, the entries left
// in the vector and the map returned.
TEST(PairRawPicturesTest, Pairs) {
  using Partners = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    RawPairs pairs;
    std::vector<std::string> listed;  // the folder's pictures, in listing order
    std::vector<std::string> kept;    // the entries left, in order
    // JPEG name to raw name, empty where nothing may pair.
    Partners partners;
  };
  // Stems decide each case: "a.b.jpg" and "a.b.orf" share "a.b", while "a.raf" has "a" and
  // "a.c.jpg" has "a.c", so neither finds a partner.
  const Case cases[] = {
      {"a pair of any case: the JPEG alone, linking the raw file", RawPairs::kTogether,
       {"img_1234.Cr2", "IMG_1234.jpg", "zz.jpg"}, {"IMG_1234.jpg", "zz.jpg"},
       {{"IMG_1234.jpg", "img_1234.Cr2"}}},
      {"every JPEG extension pairs", RawPairs::kTogether,
       {"a.JPEG", "a.NEF", "b.arw", "b.jpe", "c.jpg", "c.RW2"}, {"a.JPEG", "b.jpe", "c.jpg"},
       {{"a.JPEG", "a.NEF"}, {"b.jpe", "b.arw"}, {"c.jpg", "c.RW2"}}},
      {"separate: unchanged", RawPairs::kSeparate, {"a.cr2", "a.jpg"}, {"a.cr2", "a.jpg"}, {}},
      {"a lone raw file keeps its entry", RawPairs::kTogether, {"a.dng", "b.jpg"},
       {"a.dng", "b.jpg"}, {}},
      {"a raw file beside a picture of another kind keeps its entry", RawPairs::kTogether,
       {"a.cr3", "a.png", "a.HEIC"}, {"a.cr3", "a.png", "a.HEIC"}, {}},
      {"a video beside a JPEG keeps its entry", RawPairs::kTogether, {"a.jpg", "a.mp4"},
       {"a.jpg", "a.mp4"}, {}},
      {"names equal only up to the extension's dot", RawPairs::kTogether,
       {"a.b.jpg", "a.b.orf", "a.raf", "a.c.jpg"}, {"a.b.jpg", "a.raf", "a.c.jpg"},
       {{"a.b.jpg", "a.b.orf"}}},
      {"two raw files of one name: the first pairs, the other stays", RawPairs::kTogether,
       {"a.CR2", "a.dng", "a.jpg"}, {"a.dng", "a.jpg"}, {{"a.jpg", "a.CR2"}}},
      {"two JPEGs of one name both link the raw file", RawPairs::kTogether,
       {"a.dng", "a.jpeg", "a.jpg"}, {"a.jpeg", "a.jpg"},
       {{"a.jpeg", "a.dng"}, {"a.jpg", "a.dng"}}},
      {"letters beyond ASCII are compared as they are", RawPairs::kTogether,
       {"\xC3\x89t\xC3\xA9.jpg", "\xC3\xA9t\xC3\xA9.dng"},
       {"\xC3\x89t\xC3\xA9.jpg", "\xC3\xA9t\xC3\xA9.dng"}, {}},
      {"no pictures", RawPairs::kTogether, {}, {}, {}},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure reported in this round of the loop.
    SCOPED_TRACE(c.name);
    std::vector<ListedEntry> pictures;
    for (const std::string& name : c.listed) {
      ListedEntry entry;
      entry.name = name;
      entry.kind = FileKind::kRegular;
      entry.stamp.size = static_cast<int64_t>(name.size());  // kept with its entry
      pictures.push_back(entry);
    }
    // The vector is changed in place, so the loop below reads what pairing left.
    const Partners partners = PairRawPictures(c.pairs, &pictures);
    std::vector<std::string> kept;
    for (const ListedEntry& entry : pictures) {
      kept.push_back(entry.name);
      // The size was set to the name's length, 5 for "a.jpg", so a mismatch means a name and its
      // stamp were parted while entries moved.
      EXPECT_EQ(entry.stamp.size, static_cast<int64_t>(entry.name.size()));
    }
    // Comparing vectors checks the order too, not just which names are left.
    EXPECT_EQ(kept, c.kept);
    // Whole maps are compared, so an extra pair fails as a missing one does.
    EXPECT_EQ(partners, c.partners);
  }
}

}  // namespace
