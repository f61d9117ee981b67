// Raw photographs beside a JPEG picture of the same name: one entry, the
// JPEG, with a link to the raw file (%{raw}), unless --pairs separate.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/platform.h"

// How a raw photograph with a JPEG partner is catalogued (--pairs).
enum class RawPairs {
  kTogether,  // one entry, the JPEG's, linking the raw file (the default)
  kSeparate,  // an entry each, as any other pictures
};

// Pairs the pictures of one folder's listing (PicturesOf).  A raw
// photograph (MediaKindOfName kRaw) and a JPEG picture (IsPictureName:
// .jpg .jpeg .jpe) are partners when their names are equal, ASCII letters
// compared without case, up to their last '.' ("IMG_1234.CR2" and
// "img_1234.Jpg").  With kTogether each raw photograph that has a partner
// is taken out of *pictures, the others keeping their order; when a name
// has several raw photographs, only the first in the listing's order pairs
// and the rest keep entries of their own.  Returns, for every JPEG picture
// whose raw partner was taken out, its name mapped to the raw file's name
// (every JPEG of that name links the same raw file).  With kSeparate, or
// when no names pair, *pictures is unchanged and the map empty.
// REQUIRES: pictures != nullptr.
std::map<std::string, std::string> PairRawPictures(RawPairs pairs,
                                                   std::vector<ListedEntry>* pictures);
