// The reader of heif_boxes.h.
//
// The layouts, as libheif 1.15 reads them (box.cc, heif_context.cc) and as
// the container format sets them out:
//   box        size(32) type(32), then largesize(64) when size is 1; size 0
//              runs to the end of the enclosing box or of the file
//   full box   a box, then version(8) flags(24)
//   meta       full box of boxes
//   pitm       full box: item_ID, 16 bits in version 0, 32 bits in version 1
//   iinf       full box: entry_count, 16 bits in version 0, 32 bits else;
//              then boxes (libheif reads every one, whatever the count says)
//   infe       full box; versions 2 and 3: item_ID (16 bits in 2, 32 in 3),
//              item_protection_index(16), item_type(32), then names
//   iloc       full box: offset_size(4) length_size(4) base_offset_size(4)
//              index_size(4) (reserved in version 0); item_count, 16 bits in
//              versions 0 and 1, 32 bits in 2; each item: item_ID (16 bits
//              in 0 and 1, 32 in 2), in versions 1 and 2 reserved(12)
//              construction_method(4), data_reference_index(16),
//              base_offset(base_offset_size * 8), extent_count(16); each
//              extent: in versions 1 and 2 an item_reference_index of
//              index_size bytes when index_size is not 0, then
//              extent_offset(offset_size * 8), extent_length(length_size * 8)
//   idat       a box whose content is the data of construction method 1
//   grid data  version(8) flags(8) rows_minus_one(8) columns_minus_one(8)
//              output_width output_height, 16 bits each, or 32 when flags & 1
//   iovl data  version(8) flags(8) canvas_fill_value(16) x 4
//              output_width output_height, 16 bits each, or 32 when flags & 1
//              (then the offsets of the layers)
#include "catalogue/heif_boxes.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr uint32_t FourCc(const char (&code)[5]) {
  return static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// The first bytes of a derived image's data that are read: an overlay's
// output size ends at its 18th byte, a grid's at its 12th.
constexpr size_t kDescriptorBytes = 64;

// Where the file's bytes come from: memory, or an open file.
struct Source {
  const unsigned char* bytes = nullptr;  // the whole file, or nullptr
  std::FILE* file = nullptr;
  uint64_t length = 0;
};

// Copies `count` bytes at `offset` of the file to out.  False when any of
// them lies beyond the file or cannot be read.
bool ReadAt(const Source& source, uint64_t offset, unsigned char* out, size_t count) {
  if (offset > source.length || count > source.length - offset) return false;
  if (count == 0) return true;
  if (source.bytes) {
    std::memcpy(out, source.bytes + offset, count);
    return true;
  }
  if (offset > static_cast<uint64_t>(LONG_MAX)) return false;
  if (std::fseek(source.file, static_cast<long>(offset), SEEK_SET) != 0) return false;
  return std::fread(out, 1, count, source.file) == count;
}

// Bytes in memory read from the front, big-endian.  A read that would pass
// the end gives 0 and leaves the cursor failed, with nothing left.
struct Cursor {
  const unsigned char* at = nullptr;
  size_t left = 0;
  bool ok = true;
};

// The next `bytes` (0 to 8) bytes as a number.
uint64_t ReadNumber(Cursor* cursor, size_t bytes) {
  if (!cursor->ok || bytes > cursor->left) {
    cursor->ok = false;
    cursor->left = 0;
    return 0;
  }
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value = value << 8 | cursor->at[i];
  cursor->at += bytes;
  cursor->left -= bytes;
  return value;
}

// A box in memory: its type and its content after the header.
struct Box {
  uint32_t type = 0;
  Cursor content;
};

enum class Next { kBox, kEnd, kBroken };

// The box at the cursor, which then moves past it: kBox; kEnd when no
// bytes are left; kBroken when the header is cut short or states a size
// smaller than itself or larger than the bytes left.
Next NextBox(Cursor* cursor, Box* box) {
  if (cursor->ok && cursor->left == 0) return Next::kEnd;
  Cursor header = *cursor;
  uint64_t size = ReadNumber(&header, 4);
  box->type = static_cast<uint32_t>(ReadNumber(&header, 4));
  size_t headerSize = 8;
  if (size == 1) {
    size = ReadNumber(&header, 8);
    headerSize = 16;
  } else if (size == 0) {
    size = cursor->left;
  }
  if (!header.ok || size < headerSize || size > cursor->left) return Next::kBroken;
  box->content = {cursor->at + headerSize, static_cast<size_t>(size) - headerSize, true};
  cursor->at += size;
  cursor->left -= static_cast<size_t>(size);
  return Next::kBox;
}

// The top-level meta box of the file: where its content begins and how
// long it is.  Returns 0 when there is exactly one; 1, with *problem set,
// when there is none or more than one, or it is larger than
// kMostHeifMetaBytes.  The walk ends, as libheif's does, at trailing bytes
// too short for a header and at a box that runs past the end of the file.
int FindMeta(const Source& source, uint64_t* contentAt, uint64_t* contentLength, const char** problem) {
  bool found = false;
  uint64_t at = 0;
  while (at < source.length) {
    const uint64_t left = source.length - at;
    unsigned char head[16];
    if (left < 8 || !ReadAt(source, at, head, 8)) break;
    Cursor cursor{head, 8, true};
    uint64_t size = ReadNumber(&cursor, 4);
    const uint32_t type = static_cast<uint32_t>(ReadNumber(&cursor, 4));
    uint64_t headerSize = 8;
    if (size == 1) {
      if (left < 16 || !ReadAt(source, at + 8, head + 8, 8)) break;
      cursor = {head + 8, 8, true};
      size = ReadNumber(&cursor, 8);
      headerSize = 16;
    } else if (size == 0) {
      size = left;
    }
    if (size < headerSize || size > left) break;
    if (type == FourCc("meta")) {
      if (found) {
        *problem = "more than one meta box";
        return 1;
      }
      found = true;
      *contentAt = at + headerSize;
      *contentLength = size - headerSize;
    }
    at += size;
  }
  if (!found) {
    *problem = "no meta box";
    return 1;
  }
  if (*contentLength > kMostHeifMetaBytes) {
    *problem = "meta box larger than 16 MiB";
    return 1;
  }
  return 0;
}

// The boxes of the meta box that are read: the first of each kind, and
// whether there was more than one.
struct MetaBoxes {
  Box pitm, iinf, iloc, idat;
  int pitms = 0, iinfs = 0, ilocs = 0, idats = 0;
};

// The output size that a grid's or an overlay's data state.  False when
// the data are too short for it.
bool ReadOutputSize(uint32_t type, const unsigned char* data, size_t length, uint32_t* width,
                    uint32_t* height) {
  Cursor cursor{data, length, true};
  ReadNumber(&cursor, 1);  // version
  const size_t field = (ReadNumber(&cursor, 1) & 1) ? 4 : 2;
  ReadNumber(&cursor, type == kHeifGridType ? 2 : 8);  // rows and columns, or the fill colour
  *width = static_cast<uint32_t>(ReadNumber(&cursor, field));
  *height = static_cast<uint32_t>(ReadNumber(&cursor, field));
  return cursor.ok;
}

// Reads the 'infe' entries of `iinf` into found->images.  False, with
// found->problem set, when the box or one of its entries is cut short, or
// an entry's version is above 3 (what its fields mean is not known).
bool ReadItemTypes(Box iinf, HeifDerivedImages* found) {
  Cursor* cursor = &iinf.content;
  const uint64_t version = ReadNumber(cursor, 1);
  ReadNumber(cursor, 3);
  // The entry count is read past and not trusted: every entry box is read.
  ReadNumber(cursor, version == 0 ? 2 : 4);
  if (!cursor->ok) {
    found->problem = "iinf box cut short";
    return false;
  }
  for (;;) {
    Box entry;
    const Next next = NextBox(cursor, &entry);
    if (next == Next::kEnd) return true;
    if (next == Next::kBroken) {
      found->problem = "box in iinf cut short";
      return false;
    }
    if (entry.type != FourCc("infe")) continue;
    Cursor* fields = &entry.content;
    const uint64_t entryVersion = ReadNumber(fields, 1);
    ReadNumber(fields, 3);
    if (fields->ok && entryVersion < 2) continue;  // no item type before version 2
    if (entryVersion > 3) {
      found->problem = "infe version above 3";
      return false;
    }
    const uint32_t id = static_cast<uint32_t>(ReadNumber(fields, entryVersion == 2 ? 2 : 4));
    ReadNumber(fields, 2);  // item_protection_index
    const uint32_t type = static_cast<uint32_t>(ReadNumber(fields, 4));
    if (!fields->ok) {
      found->problem = "infe box cut short";
      return false;
    }
    if (type == kHeifGridType || type == kHeifOverlayType) {
      HeifDerivedImage image;
      image.itemId = id;
      image.type = type;
      found->images.push_back(image);
    }
  }
}

// The item of 'pitm', or 0.
uint32_t ReadPrimaryId(Box pitm) {
  Cursor* cursor = &pitm.content;
  const uint64_t version = ReadNumber(cursor, 1);
  ReadNumber(cursor, 3);
  if (version > 1) return 0;
  const uint64_t id = ReadNumber(cursor, version == 0 ? 2 : 4);
  return cursor->ok ? static_cast<uint32_t>(id) : 0;
}

bool IsFieldSize(uint64_t size) { return size == 0 || size == 4 || size == 8; }

// Marks every image not yet located unreadable for `problem`.
void MarkUnlocated(HeifDerivedImages* found, const std::vector<char>& located, const char* problem) {
  for (size_t i = 0; i < found->images.size(); ++i) {
    if (!located[i]) {
      found->images[i].readable = false;
      found->images[i].problem = problem;
    }
  }
}

// Finds each derived image's data through 'iloc' and reads the output size
// from its first bytes.
void LocateImages(const Source& source, const MetaBoxes& meta, HeifDerivedImages* found) {
  std::vector<char> located(found->images.size(), 0);
  if (meta.ilocs == 0) {
    MarkUnlocated(found, located, "no iloc box");
    return;
  }
  if (meta.ilocs > 1) {
    MarkUnlocated(found, located, "more than one iloc box");
    return;
  }
  // The images by item ID, so that each entry finds its own quickly (a
  // forged file may hold many of both).
  std::vector<std::pair<uint32_t, size_t>> byId;
  byId.reserve(found->images.size());
  for (size_t i = 0; i < found->images.size(); ++i) byId.emplace_back(found->images[i].itemId, i);
  std::sort(byId.begin(), byId.end());

  Cursor iloc = meta.iloc.content;
  const uint64_t version = ReadNumber(&iloc, 1);
  ReadNumber(&iloc, 3);
  const uint64_t sizes = ReadNumber(&iloc, 2);
  const uint64_t offsetSize = sizes >> 12 & 0xF, lengthSize = sizes >> 8 & 0xF;
  const uint64_t baseOffsetSize = sizes >> 4 & 0xF, indexSize = version == 0 ? 0 : sizes & 0xF;
  if (!iloc.ok) {
    MarkUnlocated(found, located, "iloc box cut short");
    return;
  }
  if (version > 2) {
    MarkUnlocated(found, located, "iloc version above 2");
    return;
  }
  if (!IsFieldSize(offsetSize) || !IsFieldSize(lengthSize) || !IsFieldSize(baseOffsetSize) ||
      !IsFieldSize(indexSize)) {
    MarkUnlocated(found, located, "iloc field size other than 0, 4 or 8");
    return;
  }
  // libheif 1.15 reads index_size and the extents' indexes in version 2
  // only, where the container format has them in version 1 too: with
  // index_size set in version 1 the two readings place the extents apart,
  // so neither can be trusted.
  if (version == 1 && indexSize != 0) {
    MarkUnlocated(found, located, "iloc version 1 with index_size");
    return;
  }
  const uint64_t itemCount = ReadNumber(&iloc, version < 2 ? 2 : 4);
  for (uint64_t item = 0; item < itemCount && iloc.ok; ++item) {
    const uint32_t id = static_cast<uint32_t>(ReadNumber(&iloc, version < 2 ? 2 : 4));
    const uint64_t method = version == 0 ? 0 : ReadNumber(&iloc, 2) & 0xF;
    // A data_reference_index other than 0 names another file; libheif
    // 1.15 reads this file whatever it says, and so does this reader.
    ReadNumber(&iloc, 2);
    const uint64_t baseOffset = ReadNumber(&iloc, baseOffsetSize);
    const uint64_t extentCount = ReadNumber(&iloc, 2);
    const auto range = std::equal_range(byId.begin(), byId.end(), std::make_pair(id, size_t{0}),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
    const bool wanted = range.first != range.second;

    // The first kDescriptorBytes of the item's data, extents joined; every
    // extent must lie whole inside the file or the idat box.
    unsigned char data[kDescriptorBytes];
    size_t have = 0;
    const char* problem = nullptr;
    if (method == 1 && meta.idats == 0) problem = "no idat box";
    if (method == 1 && meta.idats > 1) problem = "more than one idat box";
    if (method == 2) problem = "construction method 2 (item references)";
    if (method > 2) problem = "unknown construction method";
    // Extents of no bytes (every field size 0) are all alike, offset 0
    // and length 0: one stands for all, so that a forged count of them
    // cannot keep the loop turning without reading.
    const uint64_t extents = indexSize + offsetSize + lengthSize == 0 ? std::min<uint64_t>(extentCount, 1)
                                                                      : extentCount;
    for (uint64_t e = 0; e < extents && iloc.ok; ++e) {
      ReadNumber(&iloc, indexSize);
      const uint64_t offset = ReadNumber(&iloc, offsetSize);
      const uint64_t length = ReadNumber(&iloc, lengthSize);
      if (!wanted || problem || !iloc.ok) continue;
      if (offset > UINT64_MAX - baseOffset) {
        problem = "extent offset overflows";
        continue;
      }
      const uint64_t start = baseOffset + offset;
      const size_t take = static_cast<size_t>(std::min<uint64_t>(length, kDescriptorBytes - have));
      if (method == 0) {
        if (start > source.length || length > source.length - start) {
          problem = "extent beyond the file";
        } else if (!ReadAt(source, start, data + have, take)) {
          problem = "extent cannot be read";
        }
      } else {
        const uint64_t idatLength = meta.idat.content.left;
        if (start > idatLength || length > idatLength - start) {
          problem = "extent beyond the idat box";
        } else if (take > 0) {
          std::memcpy(data + have, meta.idat.content.at + start, take);
        }
      }
      if (!problem) have += take;
    }
    if (!iloc.ok) break;
    if (!wanted) continue;
    for (auto at = range.first; at != range.second; ++at) {
      HeifDerivedImage& image = found->images[at->second];
      if (located[at->second]) {
        image.readable = false;
        image.problem = "more than one iloc entry";
        continue;
      }
      located[at->second] = 1;
      if (problem) {
        image.problem = problem;
      } else if (!ReadOutputSize(image.type, data, have, &image.width, &image.height)) {
        image.problem = "data too short for the output size";
      } else {
        image.readable = true;
      }
    }
  }
  if (!iloc.ok) {
    // A cut entry: nothing it or any other entry says can be trusted.
    std::fill(located.begin(), located.end(), 0);
    MarkUnlocated(found, located, "iloc box cut short");
    return;
  }
  MarkUnlocated(found, located, "no iloc entry");
}

// Reads the derived images from the meta box's content.
int ReadMeta(const Source& source, Cursor content, HeifDerivedImages* found) {
  ReadNumber(&content, 4);  // version and flags
  if (!content.ok) {
    found->problem = "meta box cut short";
    return 1;
  }
  MetaBoxes meta;
  for (;;) {
    Box box;
    const Next next = NextBox(&content, &box);
    if (next == Next::kEnd) break;
    if (next == Next::kBroken) {
      found->problem = "box in meta cut short";
      return 1;
    }
    const auto keep = [&box](Box* first, int* count) {
      if (++*count == 1) *first = box;
    };
    if (box.type == FourCc("pitm")) keep(&meta.pitm, &meta.pitms);
    if (box.type == FourCc("iinf")) keep(&meta.iinf, &meta.iinfs);
    if (box.type == FourCc("iloc")) keep(&meta.iloc, &meta.ilocs);
    if (box.type == FourCc("idat")) keep(&meta.idat, &meta.idats);
  }
  if (meta.pitms == 1) found->primaryId = ReadPrimaryId(meta.pitm);
  if (meta.iinfs != 1) {
    found->problem = meta.iinfs == 0 ? "no iinf box" : "more than one iinf box";
    return 1;
  }
  if (!ReadItemTypes(meta.iinf, found)) return 1;
  if (!found->images.empty()) LocateImages(source, meta, found);
  return 0;
}

// Reads the meta box of the file and what it says.
int ReadBoxes(const Source& source, HeifDerivedImages* found) {
  uint64_t contentAt = 0, contentLength = 0;
  if (FindMeta(source, &contentAt, &contentLength, &found->problem) != 0) return 1;
  if (source.bytes)
    return ReadMeta(source, {source.bytes + contentAt, static_cast<size_t>(contentLength), true}, found);
  std::vector<unsigned char> content(static_cast<size_t>(contentLength));
  if (!ReadAt(source, contentAt, content.data(), content.size())) {
    found->problem = "meta box cannot be read";
    return 1;
  }
  return ReadMeta(source, {content.data(), content.size(), true}, found);
}

// ReadBoxes, with its outcome as heif_boxes.h promises it: on failure only
// the problem, and no exception.
int ReadFromSource(const Source& source, HeifDerivedImages* found) {
  *found = HeifDerivedImages{};
  const char* problem = "insufficient memory";
  try {
    if (ReadBoxes(source, found) == 0) return 0;
    problem = found->problem;
  } catch (const std::bad_alloc&) {
  }
  *found = HeifDerivedImages{};
  found->problem = problem;
  return 1;
}

}  // namespace

int ReadHeifDerivedImages(const unsigned char* bytes, size_t length, HeifDerivedImages* found) {
  Source source;
  source.bytes = bytes;
  source.length = bytes ? length : 0;
  static const unsigned char kNone = 0;
  if (!source.bytes) source.bytes = &kNone;
  return ReadFromSource(source, found);
}

int ReadHeifDerivedImagesOfFile(std::FILE* file, int64_t length, HeifDerivedImages* found) {
  Source source;
  source.file = file;
  source.length = length > 0 ? static_cast<uint64_t>(length) : 0;
  const long position = std::ftell(file);
  const int result = ReadFromSource(source, found);
  if (position >= 0) std::fseek(file, position, SEEK_SET);
  return result;
}
