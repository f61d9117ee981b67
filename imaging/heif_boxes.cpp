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
#include "imaging/heif_boxes.h"

#include "imaging/codec_headers.h"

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
  Box pitm, iinf, iloc, idat, iprp, iref;
  int pitms = 0, iinfs = 0, ilocs = 0, idats = 0, iprps = 0, irefs = 0;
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
    if (type == kHeifHevcType || type == kHeifAv1Type) {
      HeifCodedImage image;
      image.itemId = id;
      image.type = type;
      found->coded.push_back(image);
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

// Where one item's data lie, as its 'iloc' entry says: its extents, in
// order, in the file (construction method 0) or in the idat box (1).
struct ItemPlace {
  uint32_t id = 0;
  int entries = 0;                // iloc entries found for it
  uint64_t method = 0;
  std::vector<std::pair<uint64_t, uint64_t>> extents;  // start, length
  uint64_t length = 0;            // of all extents
  const char* problem = nullptr;  // why the data cannot be read
};

// Finds the 'iloc' entry of each item of *places (sorted by id) and checks
// its extents against the file and the idat box.  Returns nullptr, or why
// no entry can be trusted (then nothing of *places is set).
const char* WalkIloc(const Source& source, const MetaBoxes& meta, std::vector<ItemPlace>* places) {
  if (meta.ilocs == 0) return "no iloc box";
  if (meta.ilocs > 1) return "more than one iloc box";
  Cursor iloc = meta.iloc.content;
  const uint64_t version = ReadNumber(&iloc, 1);
  ReadNumber(&iloc, 3);
  const uint64_t sizes = ReadNumber(&iloc, 2);
  const uint64_t offsetSize = sizes >> 12 & 0xF, lengthSize = sizes >> 8 & 0xF;
  const uint64_t baseOffsetSize = sizes >> 4 & 0xF, indexSize = version == 0 ? 0 : sizes & 0xF;
  if (!iloc.ok) return "iloc box cut short";
  if (version > 2) return "iloc version above 2";
  if (!IsFieldSize(offsetSize) || !IsFieldSize(lengthSize) || !IsFieldSize(baseOffsetSize) ||
      !IsFieldSize(indexSize))
    return "iloc field size other than 0, 4 or 8";
  // libheif 1.15 reads index_size and the extents' indexes in version 2
  // only, where the container format has them in version 1 too: with
  // index_size set in version 1 the two readings place the extents apart,
  // so neither can be trusted.
  if (version == 1 && indexSize != 0) return "iloc version 1 with index_size";
  const uint64_t itemCount = ReadNumber(&iloc, version < 2 ? 2 : 4);
  for (uint64_t item = 0; item < itemCount && iloc.ok; ++item) {
    const uint32_t id = static_cast<uint32_t>(ReadNumber(&iloc, version < 2 ? 2 : 4));
    const uint64_t method = version == 0 ? 0 : ReadNumber(&iloc, 2) & 0xF;
    // A data_reference_index other than 0 names another file; libheif
    // 1.15 reads this file whatever it says, and so does this reader.
    ReadNumber(&iloc, 2);
    const uint64_t baseOffset = ReadNumber(&iloc, baseOffsetSize);
    const uint64_t extentCount = ReadNumber(&iloc, 2);
    ItemPlace key;
    key.id = id;
    const auto at = std::lower_bound(places->begin(), places->end(), key,
                                     [](const ItemPlace& a, const ItemPlace& b) { return a.id < b.id; });
    ItemPlace* place = at != places->end() && at->id == id ? &*at : nullptr;
    const char* problem = nullptr;
    if (method == 1 && meta.idats == 0) problem = "no idat box";
    if (method == 1 && meta.idats > 1) problem = "more than one idat box";
    if (method == 2) problem = "construction method 2 (item references)";
    if (method > 2) problem = "unknown construction method";
    std::vector<std::pair<uint64_t, uint64_t>> extents;
    uint64_t total = 0;
    // Extents of no bytes (every field size 0) are all alike, offset 0
    // and length 0: one stands for all, so that a forged count of them
    // cannot keep the loop turning without reading.
    const uint64_t count = indexSize + offsetSize + lengthSize == 0 ? std::min<uint64_t>(extentCount, 1)
                                                                    : extentCount;
    for (uint64_t e = 0; e < count && iloc.ok; ++e) {
      ReadNumber(&iloc, indexSize);
      const uint64_t offset = ReadNumber(&iloc, offsetSize);
      const uint64_t length = ReadNumber(&iloc, lengthSize);
      if (!place || problem || !iloc.ok) continue;
      if (offset > UINT64_MAX - baseOffset) {
        problem = "extent offset overflows";
        continue;
      }
      const uint64_t start = baseOffset + offset;
      const uint64_t room = method == 0 ? source.length : meta.idat.content.left;
      if (start > room || length > room - start) {
        problem = method == 0 ? "extent beyond the file" : "extent beyond the idat box";
        continue;
      }
      if (extents.size() >= static_cast<size_t>(kMostItemExtents)) {
        problem = "too many extents";
        continue;
      }
      extents.emplace_back(start, length);
      total += length;  // each below the file's or the meta box's length
    }
    if (!iloc.ok) break;
    if (!place) continue;
    if (++place->entries > 1) continue;
    place->method = method;
    place->problem = problem;
    place->extents = std::move(extents);
    place->length = total;
  }
  // A cut entry: nothing it or any other entry says can be trusted.
  if (!iloc.ok) return "iloc box cut short";
  for (ItemPlace& place : *places) {
    if (place.entries == 0) place.problem = "no iloc entry";
    if (place.entries > 1) place.problem = "more than one iloc entry";
  }
  return nullptr;
}

// Copies `count` bytes of the item's data from `position` on to out,
// across its extents.  False when they are not all there or cannot be
// read.
bool ReadItem(const Source& source, const MetaBoxes& meta, const ItemPlace& place, uint64_t position,
              unsigned char* out, size_t count) {
  if (place.problem || position > place.length || count > place.length - position) return false;
  for (const auto& extent : place.extents) {
    if (count == 0) return true;
    if (position >= extent.second) {
      position -= extent.second;
      continue;
    }
    const size_t take = static_cast<size_t>(std::min<uint64_t>(count, extent.second - position));
    const uint64_t start = extent.first + position;
    if (place.method == 0) {
      if (!ReadAt(source, start, out, take)) return false;
    } else {
      std::memcpy(out, meta.idat.content.at + start, take);
    }
    out += take;
    count -= take;
    position = 0;
  }
  return count == 0;
}

// Reads the output size of each derived image from the first bytes of its
// data.
void LocateImages(const Source& source, const MetaBoxes& meta, const char* ilocProblem,
                  const std::vector<ItemPlace>& places, HeifDerivedImages* found) {
  for (HeifDerivedImage& image : found->images) {
    if (ilocProblem) {
      image.problem = ilocProblem;
      continue;
    }
    ItemPlace key;
    key.id = image.itemId;
    const ItemPlace& place = *std::lower_bound(
        places.begin(), places.end(), key, [](const ItemPlace& a, const ItemPlace& b) { return a.id < b.id; });
    if (place.problem) {
      image.problem = place.problem;
      continue;
    }
    unsigned char data[kDescriptorBytes];
    const size_t have = static_cast<size_t>(std::min<uint64_t>(place.length, kDescriptorBytes));
    if (!ReadItem(source, meta, place, 0, data, have)) {
      image.problem = "extent cannot be read";
    } else if (!ReadOutputSize(image.type, data, have, &image.width, &image.height)) {
      image.problem = "data too short for the output size";
    } else {
      image.readable = true;
    }
  }
}

// --- Coded sizes -----------------------------------------------------------------------

// One property of 'ipco' that states a coded size: its kind (the coded
// image type it configures, or 0 for any other property) and what it says
// (CodedSizeOfHvcc's or CodedSizeOfAv1c's result: 0 a size, 1 broken, 2
// none stated).
struct Property {
  uint32_t configures = 0;
  int result = 2;
  CodedSize size;
};

// The properties of 'ipco', in order (ipma's indexes count from 1, up to
// 32767: those after are never named and not read).  False when a box in
// it is cut short.
bool ReadProperties(Box ipco, std::vector<Property>* properties) {
  while (properties->size() < 0x7FFF) {
    Box box;
    const Next next = NextBox(&ipco.content, &box);
    if (next == Next::kEnd) return true;
    if (next == Next::kBroken) return false;
    Property property;
    if (box.type == FourCc("hvcC")) {
      property.configures = kHeifHevcType;
      property.result = CodedSizeOfHvcc(box.content.at, box.content.left, &property.size);
    } else if (box.type == FourCc("av1C")) {
      property.configures = kHeifAv1Type;
      property.result = CodedSizeOfAv1c(box.content.at, box.content.left, &property.size);
    }
    properties->push_back(property);
  }
  return true;
}

// The codec configurations that 'ipma' associates with each coded image:
// for each (by index into `coded`), whether every one of its type could be
// read, and the largest size.  False when the box is cut short or of an
// unknown version.
bool ReadAssociations(Box ipma, const std::vector<Property>& properties,
                      const std::vector<std::pair<uint32_t, size_t>>& codedById,
                      std::vector<HeifCodedImage>* coded, std::vector<int>* configurations) {
  Cursor* cursor = &ipma.content;
  const uint64_t version = ReadNumber(cursor, 1);
  const uint64_t flags = ReadNumber(cursor, 3);
  const uint64_t entries = ReadNumber(cursor, 4);
  if (!cursor->ok || version > 1) return false;
  for (uint64_t e = 0; e < entries; ++e) {
    const uint32_t id = static_cast<uint32_t>(ReadNumber(cursor, version < 1 ? 2 : 4));
    const uint64_t count = ReadNumber(cursor, 1);
    const auto range = std::equal_range(codedById.begin(), codedById.end(), std::make_pair(id, size_t{0}),
                                        [](const auto& a, const auto& b) { return a.first < b.first; });
    for (uint64_t a = 0; a < count; ++a) {
      const uint64_t index = ReadNumber(cursor, (flags & 1) ? 2 : 1) & ((flags & 1) ? 0x7FFF : 0x7F);
      if (!cursor->ok) return false;
      if (index == 0 || index > properties.size()) continue;
      const Property& property = properties[index - 1];
      for (auto at = range.first; at != range.second; ++at) {
        HeifCodedImage& image = (*coded)[at->second];
        if (property.configures != image.type) continue;
        int& seen = (*configurations)[at->second];
        if (property.result == 1) {
          seen = -1;  // one that cannot be read: the size is not known
        } else if (property.result == 0 && seen >= 0) {
          if (seen == 0 || property.size.width * property.size.height > image.width * image.height) {
            image.width = property.size.width;
            image.height = property.size.height;
          }
          ++seen;
        }
      }
    }
    if (!cursor->ok) return false;
  }
  return cursor->ok;
}

// Keeps in *image the larger in area of its size and `size`.
void Enlarge(HeifCodedImage* image, const CodedSize& size) {
  if (size.width * size.height > image->width * image->height) {
    image->width = size.width;
    image->height = size.height;
  }
}

// Walks the NAL units of an HEVC image's data (each after a length of
// `lengthBytes` bytes) and takes the size of each sequence parameter set
// into *image.  False when the data cannot be walked to their end, hold
// more than kMostCodedUnits units, or an SPS cannot be read.
bool WalkHevcData(const Source& source, const MetaBoxes& meta, const ItemPlace& place, size_t lengthBytes,
                  HeifCodedImage* image) {
  uint64_t at = 0;
  for (int units = 0; at < place.length; ++units) {
    if (units >= kMostCodedUnits) return false;
    unsigned char head[4 + 2];
    if (!ReadItem(source, meta, place, at, head, lengthBytes + 2)) return false;
    uint64_t length = 0;
    for (size_t i = 0; i < lengthBytes; ++i) length = length << 8 | head[i];
    at += lengthBytes;
    if (length < 2 || length > place.length - at) return false;
    if (((head[lengthBytes] >> 1) & 0x3F) == 33) {
      // An SPS states its size within its first few dozen bytes.
      unsigned char sps[256];
      const size_t take = static_cast<size_t>(std::min<uint64_t>(length, sizeof sps));
      CodedSize size;
      if (!ReadItem(source, meta, place, at, sps, take) || CodedSizeOfHevcSps(sps, take, &size) != 0)
        return false;
      Enlarge(image, size);
    }
    at += length;
  }
  return true;
}

// The same for an AV1 image's data, OBUs of the low-overhead format (each
// with its size), taking the size of each sequence header.
bool WalkAv1Data(const Source& source, const MetaBoxes& meta, const ItemPlace& place, HeifCodedImage* image) {
  uint64_t at = 0;
  for (int units = 0; at < place.length; ++units) {
    if (units >= kMostCodedUnits) return false;
    unsigned char head[2 + 8];
    const size_t have = static_cast<size_t>(std::min<uint64_t>(place.length - at, sizeof head));
    if (!ReadItem(source, meta, place, at, head, have)) return false;
    const unsigned type = (head[0] >> 3) & 0xF;
    size_t used = (head[0] & 0x04) ? 2 : 1;
    if ((head[0] & 0x02) == 0) return false;  // an OBU without a size: not of this format
    uint64_t size = 0;
    int i = 0;
    for (; i < 8; ++i) {
      if (used >= have) return false;
      const unsigned byte = head[used++];
      size |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) break;
    }
    if (i == 8) return false;
    at += used;
    if (size > place.length - at) return false;
    if (type == 1) {
      unsigned char header[256];
      const size_t take = static_cast<size_t>(std::min<uint64_t>(size, sizeof header));
      CodedSize coded;
      if (!ReadItem(source, meta, place, at, header, take) ||
          CodedSizeOfAv1SequenceHeader(header, take, &coded) != 0)
        return false;
      Enlarge(image, coded);
    }
    at += size;
  }
  return true;
}

// Works out the coded size of each coded image: its configurations (read
// from ipco through ipma), then the parameter sets in its data.
void SizeCodedImages(const Source& source, const MetaBoxes& meta, const char* ilocProblem,
                     const std::vector<ItemPlace>& places, HeifDerivedImages* found) {
  if (found->coded.empty() || meta.iprps != 1 || meta.irefs > 1) return;
  // iprp: ipco, then ipma.
  Cursor iprp = meta.iprp.content;
  Box ipco, ipma;
  int ipcos = 0, ipmas = 0;
  for (;;) {
    Box box;
    const Next next = NextBox(&iprp, &box);
    if (next == Next::kBroken) return;
    if (next == Next::kEnd) break;
    if (box.type == FourCc("ipco") && ++ipcos == 1) ipco = box;
    if (box.type == FourCc("ipma") && ++ipmas == 1) ipma = box;
  }
  if (ipcos != 1 || ipmas != 1) return;
  std::vector<Property> properties;
  if (!ReadProperties(ipco, &properties)) return;
  std::vector<std::pair<uint32_t, size_t>> byId;
  for (size_t i = 0; i < found->coded.size(); ++i) byId.emplace_back(found->coded[i].itemId, i);
  std::sort(byId.begin(), byId.end());
  std::vector<int> configurations(found->coded.size(), 0);
  if (!ReadAssociations(ipma, properties, byId, &found->coded, &configurations)) {
    for (HeifCodedImage& image : found->coded) image.width = image.height = 0;
    return;
  }
  for (size_t i = 0; i < found->coded.size(); ++i) {
    HeifCodedImage& image = found->coded[i];
    if (configurations[i] < 0 || ilocProblem) {
      image.width = image.height = 0;
      continue;
    }
    ItemPlace key;
    key.id = image.itemId;
    const ItemPlace& place = *std::lower_bound(
        places.begin(), places.end(), key, [](const ItemPlace& a, const ItemPlace& b) { return a.id < b.id; });
    bool walked = false;
    if (!place.problem && image.type == kHeifHevcType) {
      // libheif 1.15 hands libde265 the data as NAL units after lengths of
      // four bytes, whatever hvcC's lengthSizeMinusOne says.
      walked = WalkHevcData(source, meta, place, 4, &image);
    } else if (!place.problem) {
      walked = WalkAv1Data(source, meta, place, &image);
    }
    image.sized = walked && image.width >= 1 && image.height >= 1;
    if (!image.sized) image.width = image.height = 0;
  }
}

// The most references kept; a file with more has none known.
constexpr size_t kMostReferences = 65536;

// Reads the 'dimg' and 'auxl' references of 'iref'.  False when it is cut
// short, of an unknown version, or holds more than kMostReferences.
bool ReadReferences(Box iref, std::vector<HeifReference>* references) {
  Cursor* cursor = &iref.content;
  const uint64_t version = ReadNumber(cursor, 1);
  ReadNumber(cursor, 3);
  if (!cursor->ok || version > 1) return false;
  const size_t idBytes = version == 0 ? 2 : 4;
  for (;;) {
    Box box;
    const Next next = NextBox(cursor, &box);
    if (next == Next::kEnd) return true;
    if (next == Next::kBroken) return false;
    const uint32_t from = static_cast<uint32_t>(ReadNumber(&box.content, idBytes));
    const uint64_t count = ReadNumber(&box.content, 2);
    for (uint64_t i = 0; i < count; ++i) {
      const uint32_t to = static_cast<uint32_t>(ReadNumber(&box.content, idBytes));
      if (!box.content.ok) return false;
      if (box.type != kHeifDerivedReference && box.type != kHeifAuxiliaryReference) continue;
      if (references->size() >= kMostReferences) return false;
      references->push_back({box.type, from, to});
    }
    if (!box.content.ok) return false;
  }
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
    if (box.type == FourCc("iprp")) keep(&meta.iprp, &meta.iprps);
    if (box.type == FourCc("iref")) keep(&meta.iref, &meta.irefs);
  }
  if (meta.pitms == 1) found->primaryId = ReadPrimaryId(meta.pitm);
  if (meta.iinfs != 1) {
    found->problem = meta.iinfs == 0 ? "no iinf box" : "more than one iinf box";
    return 1;
  }
  if (!ReadItemTypes(meta.iinf, found)) return 1;
  // Where the data of every derived and coded image lie.
  std::vector<ItemPlace> places;
  for (const HeifDerivedImage& image : found->images) places.emplace_back().id = image.itemId;
  for (const HeifCodedImage& image : found->coded) places.emplace_back().id = image.itemId;
  std::sort(places.begin(), places.end(), [](const ItemPlace& a, const ItemPlace& b) { return a.id < b.id; });
  places.erase(std::unique(places.begin(), places.end(),
                           [](const ItemPlace& a, const ItemPlace& b) { return a.id == b.id; }),
               places.end());
  const char* ilocProblem = places.empty() ? nullptr : WalkIloc(source, meta, &places);
  LocateImages(source, meta, ilocProblem, places, found);
  // The references, without which the images decoded together are not
  // known: a file whose iref cannot be read has no known coded sizes.
  bool referencesKnown = meta.irefs == 0;
  if (meta.irefs == 1) referencesKnown = ReadReferences(meta.iref, &found->references);
  if (!referencesKnown) found->references.clear();
  if (referencesKnown) SizeCodedImages(source, meta, ilocProblem, places, found);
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
