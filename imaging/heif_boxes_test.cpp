#include "imaging/heif_boxes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "tools/format_gen.h"

namespace {

using Bytes = std::vector<unsigned char>;

// --- Box writers ---------------------------------------------------------------------

// `value` big-endian in `bytes` bytes (0 to 8).
Bytes Number(uint64_t value, int bytes) {
  Bytes b;
  for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<unsigned char>(value >> (8 * i)));
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Type(const char* code) { return Bytes(code, code + 4); }

// A box whose 32-bit size is the real one, or `size` when given.
Bytes MakeBox(const char* type, const Bytes& content, int64_t size = -1) {
  return Cat({Number(size >= 0 ? static_cast<uint64_t>(size) : content.size() + 8, 4), Type(type), content});
}

// A box of size 1 and a 64-bit largesize: the real one, or `size`.
Bytes LargeBox(const char* type, const Bytes& content, uint64_t size = 0) {
  return Cat({Number(1, 4), Type(type), Number(size ? size : content.size() + 16, 8), content});
}

// A full box's version and flags.
Bytes Full(int version, uint32_t flags = 0) { return Cat({Number(version, 1), Number(flags, 3)}); }

Bytes Meta(std::initializer_list<Bytes> children) {
  Bytes content = Full(0);
  for (const Bytes& child : children) content.insert(content.end(), child.begin(), child.end());
  return MakeBox("meta", content);
}

Bytes Pitm(int version, uint32_t id) { return MakeBox("pitm", Cat({Full(version), Number(id, version == 0 ? 2 : 4)})); }

// An item info entry: versions 0 and 1 without an item type, 2 with a
// 16-bit item ID, 3 and later with a 32-bit one; an empty item name.
Bytes Infe(int version, uint32_t id, const char* type = "hvc1") {
  if (version < 2) return MakeBox("infe", Cat({Full(version), Number(id, 2), Number(0, 2), {0, 0, 0}}));
  return MakeBox("infe", Cat({Full(version), Number(id, version == 2 ? 2 : 4), Number(0, 2), Type(type), {0}}));
}

// An item info box whose entry count is the number of entries, or `count`.
Bytes Iinf(int version, std::initializer_list<Bytes> entries, int64_t count = -1) {
  Bytes content = Cat({Full(version), Number(count >= 0 ? static_cast<uint64_t>(count) : entries.size(),
                                             version == 0 ? 2 : 4)});
  for (const Bytes& entry : entries) content.insert(content.end(), entry.begin(), entry.end());
  return MakeBox("iinf", content);
}

// A grid (1, "grid") and its tile (2, "hvc1"), infe version 2.
Bytes GridItems() { return Iinf(0, {Infe(2, 1, "grid"), Infe(2, 2, "hvc1")}); }

struct Extent {
  uint64_t offset, length;
};

struct IlocItem {
  uint32_t id;
  int method;  // written in versions 1 and 2
  uint64_t base;
  std::vector<Extent> extents;
  int64_t extentCount = -1;  // the extent count written; -1: the real one
};

struct IlocLayout {
  int version = 1;
  int offsetSize = 4, lengthSize = 4, baseOffsetSize = 4, indexSize = 0;
  int64_t count = -1;  // the item count written; -1: the real one
};

Bytes Iloc(const IlocLayout& l, const std::vector<IlocItem>& items) {
  const int idSize = l.version < 2 ? 2 : 4;
  Bytes content = Cat({Full(l.version), Number(l.offsetSize << 4 | l.lengthSize, 1),
                       Number(l.baseOffsetSize << 4 | l.indexSize, 1),
                       Number(l.count >= 0 ? static_cast<uint64_t>(l.count) : items.size(), idSize)});
  for (const IlocItem& item : items) {
    Bytes entry = Number(item.id, idSize);
    if (l.version >= 1) entry = Cat({entry, Number(item.method, 2)});
    entry = Cat({entry, Number(0, 2), Number(item.base, l.baseOffsetSize), 
                   Number(item.extentCount >= 0 ? static_cast<uint64_t>(item.extentCount) : item.extents.size(), 2)});
    for (const Extent& e : item.extents) {
      if (l.version >= 1) entry = Cat({entry, Number(7, l.indexSize)});
      entry = Cat({entry, Number(e.offset, l.offsetSize), Number(e.length, l.lengthSize)});
    }
    content.insert(content.end(), entry.begin(), entry.end());
  }
  return MakeBox("iloc", content);
}

// A grid's data: one row of two tiles, the output size in 16 bits, or in
// 32 bits with flags 1.
Bytes Grid(uint32_t width, uint32_t height, bool wide = false) {
  const int field = wide ? 4 : 2;
  return Cat({{0, static_cast<unsigned char>(wide ? 1 : 0), 0, 1}, Number(width, field), Number(height, field)});
}

// An overlay's data: a fill colour, the output size, and `layers` offsets.
Bytes Overlay(uint32_t width, uint32_t height, bool wide = false, int layers = 1) {
  const int field = wide ? 4 : 2;
  Bytes data = Cat({{0, static_cast<unsigned char>(wide ? 1 : 0)}, Number(0xFFFF, 2), Number(0, 2), Number(0, 2),
                    Number(0xFFFF, 2), Number(width, field), Number(height, field)});
  for (int i = 0; i < layers; ++i) data = Cat({data, Number(16 * i, field), Number(0, field)});
  return data;
}

Bytes Ftyp() { return MakeBox("ftyp", Cat({Type("heic"), Number(0, 4), Type("mif1")})); }

// ftyp (20 bytes), an mdat box holding `data` from kDataAt on, then the
// meta box.
constexpr uint64_t kDataAt = 28;
Bytes File(const Bytes& meta, const Bytes& data = {}) { return Cat({Ftyp(), MakeBox("mdat", data), meta}); }

Bytes Cut(const Bytes& bytes, size_t length) { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(length)); }

// The usual file: primary item 1, a grid whose 8 bytes of data lie in idat
// (iloc version 1, construction method 1), and its tile in the mdat box.
Bytes GridInIdat(const Bytes& data) {
  return File(Meta({Pitm(0, 1), GridItems(),
                    Iloc({}, {{1, 1, 0, {{0, data.size()}}}, {2, 0, 0, {{kDataAt, 4}}}}),
                    MakeBox("idat", data)}),
              Bytes(4, 0xAA));
}

// --- The table ---------------------------------------------------------------------

struct Want {
  uint32_t id;
  uint32_t type;
  bool readable;
  uint32_t width, height;
  const char* problem;
};

constexpr uint32_t G = kHeifGridType, O = kHeifOverlayType;

struct Case {
  const char* name;
  Bytes bytes;
  int result;
  const char* problem;  // found.problem
  uint32_t primary;
  std::vector<Want> images;
};

std::vector<Case> Cases() {
  const Bytes grid = Grid(4032, 3024);
  const Bytes gridInIdat = GridInIdat(grid);
  const Bytes tile = Bytes(4, 0xAA);
  const Bytes hugeFree = MakeBox("free", Bytes(kMostHeifMetaBytes, 0));
  return {
      // --- Read: the output sizes -------------------------------------------------
      {"grid, 16-bit size, in idat (iloc 1, method 1)", gridInIdat, 0, "", 1, {{1, G, true, 4032, 3024, ""}}},
      {"grid, 32-bit size (flags 1)", GridInIdat(Grid(70000, 3, true)), 0, "", 1, {{1, G, true, 70000, 3, ""}}},
      {"overlay, 16-bit size",
       File(Meta({Pitm(0, 1), Iinf(0, {Infe(2, 1, "iovl")}), Iloc({}, {{1, 1, 0, {{0, 18}}}}),
                  MakeBox("idat", Overlay(640, 480))})),
       0, "", 1, {{1, O, true, 640, 480, ""}}},
      {"overlay, 32-bit size (flags 1)",
       File(Meta({Pitm(0, 1), Iinf(0, {Infe(2, 1, "iovl")}), Iloc({}, {{1, 1, 0, {{0, 26}}}}),
                  MakeBox("idat", Overlay(100000, 2, true))})),
       0, "", 1, {{1, O, true, 100000, 2, ""}}},
      // 2 + 8 + 4 + 40 * 4 bytes: more than are read, the size among the first.
      {"overlay of 40 layers, longer than the bytes read",
       File(Meta({Pitm(0, 1), Iinf(0, {Infe(2, 1, "iovl")}), Iloc({}, {{1, 1, 0, {{0, 174}}}}),
                  MakeBox("idat", Overlay(800, 600, false, 40))})),
       0, "", 1, {{1, O, true, 800, 600, ""}}},
      {"grid in the file (iloc 0: no construction method)",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({0, 4, 4, 0, 0}, {{1, 0, 0, {{kDataAt, 8}}}})}), grid), 0, "", 1,
       {{1, G, true, 4032, 3024, ""}}},
      {"grid in the file, base offset and extent offset (iloc 1, method 0)",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({}, {{1, 0, kDataAt, {{5, 8}}}})}), Cat({Bytes(5, 0xEE), grid})),
       0, "", 1, {{1, G, true, 4032, 3024, ""}}},
      {"64-bit offsets, lengths and base offset",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({1, 8, 8, 8, 0}, {{1, 0, kDataAt - 2, {{2, 8}}}})}), grid), 0, "",
       1, {{1, G, true, 4032, 3024, ""}}},
      {"iloc 2 with 32-bit IDs and indexes, infe 3, pitm 1",
       File(Meta({Pitm(1, 70000), Iinf(1, {Infe(3, 70000, "grid"), Infe(3, 70001)}),
                  Iloc({2, 4, 4, 0, 4}, {{70001, 0, 0, {{kDataAt, 4}}}, {70000, 1, 0, {{0, 8}}}}),
                  MakeBox("idat", grid)}),
            tile),
       0, "", 70000, {{70000, G, true, 4032, 3024, ""}}},
      {"grid in two extents, joined",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({}, {{1, 0, 0, {{kDataAt, 3}, {kDataAt + 8, 5}}}})}),
            Cat({Cut(grid, 3), Bytes(5, 0xEE), Bytes(grid.begin() + 3, grid.end())})),
       0, "", 1, {{1, G, true, 4032, 3024, ""}}},
      {"a grid and an overlay, in the order of their entries",
       File(Meta({Pitm(0, 5), Iinf(0, {Infe(2, 5, "iovl"), Infe(2, 3, "grid")}),
                  Iloc({}, {{3, 1, 0, {{0, 8}}}, {5, 1, 0, {{8, 18}}}}), MakeBox("idat", Cat({grid, Overlay(9, 7)}))})),
       0, "", 5, {{5, O, true, 9, 7, ""}, {3, G, true, 4032, 3024, ""}}},
      // --- Read: what the item list holds ------------------------------------------------
      {"no grid or overlay: iloc is not needed",
       File(Meta({Pitm(0, 1), Iinf(0, {Infe(2, 1, "hvc1"), Infe(2, 2, "Exif")})})), 0, "", 1, {}},
      {"infe 0 and 1 have no item type",
       File(Meta({Pitm(0, 3), Iinf(0, {Infe(0, 1), Infe(1, 2), Infe(2, 3, "grid")}),
                  Iloc({}, {{3, 1, 0, {{0, 8}}}}), MakeBox("idat", grid)})),
       0, "", 3, {{3, G, true, 4032, 3024, ""}}},
      {"iinf's entry count is not trusted (7 for 2)",
       File(Meta({Pitm(0, 1), Iinf(0, {Infe(2, 1, "grid"), Infe(2, 2)}, 7), Iloc({}, {{1, 1, 0, {{0, 8}}}}),
                  MakeBox("idat", grid)})),
       0, "", 1, {{1, G, true, 4032, 3024, ""}}},
      {"iinf's entries are read even when it counts 0",
       File(Meta({Pitm(0, 1), Iinf(1, {Infe(2, 1, "grid")}, 0), Iloc({}, {{1, 1, 0, {{0, 8}}}}),
                  MakeBox("idat", grid)})),
       0, "", 1, {{1, G, true, 4032, 3024, ""}}},
      {"no pitm: primary 0", File(Meta({GridItems(), Iloc({}, {{1, 1, 0, {{0, 8}}}}), MakeBox("idat", grid)})), 0,
       "", 0, {{1, G, true, 4032, 3024, ""}}},
      {"pitm cut short: primary 0",
       File(Meta({MakeBox("pitm", Full(0)), GridItems(), Iloc({}, {{1, 1, 0, {{0, 8}}}}), MakeBox("idat", grid)})),
       0, "", 0, {{1, G, true, 4032, 3024, ""}}},
      // --- Read: box sizes ------------------------------------------------------------
      {"64-bit largesize meta box",
       File(LargeBox("meta", Cat({Full(0), Pitm(0, 1), GridItems(), Iloc({}, {{1, 1, 0, {{0, 8}}}}),
                                  MakeBox("idat", grid)}))),
       0, "", 1, {{1, G, true, 4032, 3024, ""}}},
      {"meta box of size 0 runs to the end of the file",
       File(MakeBox("meta", Cat({Full(0), Pitm(0, 1), GridItems(), Iloc({}, {{1, 1, 0, {{0, 8}}}}),
                                 MakeBox("idat", grid)}),
                    0)),
       0, "", 1, {{1, G, true, 4032, 3024, ""}}},
      {"idat of size 0 runs to the end of the meta box",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({}, {{1, 1, 0, {{0, 8}}}}), MakeBox("idat", grid, 0)})), 0, "", 1,
       {{1, G, true, 4032, 3024, ""}}},
      {"a top-level box after meta runs past the file (a cut mdat)",
       Cat({Ftyp(), Meta({Pitm(0, 1), GridItems(), Iloc({}, {{1, 1, 0, {{0, 8}}}}), MakeBox("idat", grid)}),
            MakeBox("mdat", tile, 1000)}),
       0, "", 1, {{1, G, true, 4032, 3024, ""}}},
      {"64-bit largesize top-level box before meta",
       Cat({Ftyp(), LargeBox("mdat", tile),
            Meta({Pitm(0, 1), GridItems(), Iloc({}, {{1, 1, 0, {{0, 8}}}}), MakeBox("idat", grid)})}),
       0, "", 1, {{1, G, true, 4032, 3024, ""}}},
      // --- Derived images whose data cannot be read -----------------------------------------
      {"construction method 2",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({}, {{1, 2, 0, {{0, 8}}}}), MakeBox("idat", grid)})), 0, "", 1,
       {{1, G, false, 0, 0, "construction method 2 (item references)"}}},
      {"construction method 5",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({}, {{1, 5, 0, {{0, 8}}}}), MakeBox("idat", grid)})), 0, "", 1,
       {{1, G, false, 0, 0, "unknown construction method"}}},
      {"method 1 without an idat box", File(Meta({Pitm(0, 1), GridItems(), Iloc({}, {{1, 1, 0, {{0, 8}}}})})), 0,
       "", 1, {{1, G, false, 0, 0, "no idat box"}}},
      {"two idat boxes",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({}, {{1, 1, 0, {{0, 8}}}}), MakeBox("idat", grid),
                  MakeBox("idat", Grid(9, 9))})),
       0, "", 1, {{1, G, false, 0, 0, "more than one idat box"}}},
      {"extent past the end of the file",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({}, {{1, 0, 0, {{kDataAt, 4000}}}})}), grid), 0, "", 1,
       {{1, G, false, 0, 0, "extent beyond the file"}}},
      {"extent that starts past the end of the file",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({}, {{1, 0, 0, {{0xFFFFFF00, 8}}}})}), grid), 0, "", 1,
       {{1, G, false, 0, 0, "extent beyond the file"}}},
      // An idat extent that runs 4 bytes into the next box: libheif 1.15
      // reads a few bytes past idat's content.
      {"extent past the end of idat",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({}, {{1, 1, 0, {{4, 8}}}}), MakeBox("idat", grid),
                  MakeBox("free", Bytes(8, 0x40))})),
       0, "", 1, {{1, G, false, 0, 0, "extent beyond the idat box"}}},
      {"a later extent past the end of the file",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({}, {{1, 0, 0, {{kDataAt, 8}, {kDataAt, 1u << 30}}}})}), grid),
       0, "", 1, {{1, G, false, 0, 0, "extent beyond the file"}}},
      {"base offset and extent offset overflow 64 bits",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({1, 8, 8, 8, 0}, {{1, 0, ~0ULL - 8, {{kDataAt + 9, 8}}}})}), grid),
       0, "", 1, {{1, G, false, 0, 0, "extent offset overflows"}}},
      {"extent lengths without bytes (length_size 0)",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({1, 4, 0, 4, 0}, {{1, 1, 0, {{0, 8}}}}), MakeBox("idat", grid)})), 0,
       "", 1, {{1, G, false, 0, 0, "data too short for the output size"}}},
      {"grid of 7 bytes",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({}, {{1, 1, 0, {{0, 7}}}}), MakeBox("idat", grid)})), 0, "", 1,
       {{1, G, false, 0, 0, "data too short for the output size"}}},
      {"32-bit grid of 8 bytes", GridInIdat(Cut(Grid(70000, 3, true), 8)), 0, "", 1,
       {{1, G, false, 0, 0, "data too short for the output size"}}},
      {"overlay of 13 bytes",
       File(Meta({Pitm(0, 1), Iinf(0, {Infe(2, 1, "iovl")}), Iloc({}, {{1, 1, 0, {{0, 13}}}}),
                  MakeBox("idat", Overlay(640, 480))})),
       0, "", 1, {{1, O, false, 0, 0, "data too short for the output size"}}},
      {"no iloc entry for the grid",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({}, {{2, 0, 0, {{kDataAt, 4}}}})}), tile), 0, "", 1,
       {{1, G, false, 0, 0, "no iloc entry"}}},
      {"no iloc box", File(Meta({Pitm(0, 1), GridItems(), MakeBox("idat", grid)})), 0, "", 1,
       {{1, G, false, 0, 0, "no iloc box"}}},
      {"two iloc boxes",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({}, {{1, 1, 0, {{0, 8}}}}), Iloc({}, {{1, 1, 0, {{0, 8}}}}),
                  MakeBox("idat", grid)})),
       0, "", 1, {{1, G, false, 0, 0, "more than one iloc box"}}},
      {"two iloc entries for the grid",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({}, {{1, 1, 0, {{0, 8}}}, {1, 1, 0, {{0, 8}}}}),
                  MakeBox("idat", grid)})),
       0, "", 1, {{1, G, false, 4032, 3024, "more than one iloc entry"}}},
      {"iloc version 3",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({3, 4, 4, 4, 0}, {{1, 1, 0, {{0, 8}}}}), MakeBox("idat", grid)})), 0,
       "", 1, {{1, G, false, 0, 0, "iloc version above 2"}}},
      {"iloc offset_size 2",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({1, 2, 4, 4, 0}, {{1, 1, 0, {{0, 8}}}}), MakeBox("idat", grid)})), 0,
       "", 1, {{1, G, false, 0, 0, "iloc field size other than 0, 4 or 8"}}},
      {"iloc version 1 with index_size 4",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({1, 4, 4, 4, 4}, {{1, 1, 0, {{0, 8}}}}), MakeBox("idat", grid)})), 0,
       "", 1, {{1, G, false, 0, 0, "iloc version 1 with index_size"}}},
      {"iloc counts more items than it holds",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({1, 4, 4, 4, 0, 3}, {{1, 1, 0, {{0, 8}}}}), MakeBox("idat", grid)})),
       0, "", 1, {{1, G, false, 0, 0, "iloc box cut short"}}},
      {"iloc entry counts more extents than it holds",
       File(Meta({Pitm(0, 1), GridItems(), Iloc({}, {{1, 1, 0, {{0, 8}}, 3}}), MakeBox("idat", grid)})), 0, "", 1,
       {{1, G, false, 0, 0, "iloc box cut short"}}},
      // --- The item list cannot be read --------------------------------------------------
      {"no meta box", File({}, grid), 1, "no meta box", 0, {}},
      {"two meta boxes", Cat({gridInIdat, Meta({Pitm(0, 1), GridItems()})}), 1, "more than one meta box", 0, {}},
      {"file cut inside the meta box", Cut(gridInIdat, gridInIdat.size() - 3), 1, "no meta box", 0, {}},
      {"meta box size past the end of the file",
       File(MakeBox("meta", Cat({Full(0), Pitm(0, 1), GridItems()}), 4000)), 1, "no meta box", 0, {}},
      {"top-level largesize past the end of the file, before meta",
       Cat({Ftyp(), LargeBox("mdat", tile, ~0ULL), Meta({Pitm(0, 1), GridItems()})}), 1, "no meta box", 0, {}},
      {"meta box larger than 16 MiB", File(Meta({Pitm(0, 1), GridItems(), hugeFree})), 1,
       "meta box larger than 16 MiB", 0, {}},
      {"meta box without version and flags", File(MakeBox("meta", {0, 0})), 1, "meta box cut short", 0, {}},
      {"box in meta runs past the meta box",
       File(Meta({Pitm(0, 1), MakeBox("iinf", Cat({Full(0), Number(0, 2)}), 400)})), 1, "box in meta cut short", 0,
       {}},
      {"box header cut short at the end of meta", File(Meta({Pitm(0, 1), GridItems(), {0, 0, 0, 9}})), 1,
       "box in meta cut short", 0, {}},
      {"largesize smaller than its header",
       File(Meta({Pitm(0, 1), GridItems(), LargeBox("free", {}, 8)})), 1, "box in meta cut short", 0, {}},
      {"largesize that would wrap around",
       File(Meta({Pitm(0, 1), GridItems(), LargeBox("free", Bytes(8, 0), ~0ULL)})), 1, "box in meta cut short", 0,
       {}},
      {"size smaller than the header", File(Meta({Pitm(0, 1), GridItems(), MakeBox("free", {}, 4)})), 1,
       "box in meta cut short", 0, {}},
      {"no iinf box", File(Meta({Pitm(0, 1), Iloc({}, {}), MakeBox("idat", grid)})), 1, "no iinf box", 0, {}},
      {"two iinf boxes", File(Meta({Pitm(0, 1), GridItems(), GridItems()})), 1, "more than one iinf box", 0, {}},
      {"iinf without its entry count", File(Meta({Pitm(0, 1), MakeBox("iinf", Cat({Full(1), Number(0, 2)}))})), 1,
       "iinf box cut short", 0, {}},
      {"box in iinf runs past the iinf box",
       File(Meta({Pitm(0, 1), MakeBox("iinf", Cat({Full(0), Number(1, 2), MakeBox("infe", Full(2), 40)}))})), 1,
       "box in iinf cut short", 0, {}},
      {"infe cut before its item type",
       File(Meta({Pitm(0, 1), MakeBox("iinf", Cat({Full(0), Number(1, 2),
                                                  MakeBox("infe", Cat({Full(2), Number(1, 2), Number(0, 2)}))}))})),
       1, "infe box cut short", 0, {}},
      {"infe version 4", File(Meta({Pitm(0, 1), Iinf(0, {Infe(4, 1, "grid")})})), 1, "infe version above 3", 0, {}},
  };
}

// Writes the bytes to a temporary file, its position left at `position`.
std::FILE* TemporaryFile(const Bytes& bytes, long position) {
  std::FILE* file = std::tmpfile();
  if (!file) return nullptr;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    std::fclose(file);
    return nullptr;
  }
  std::fseek(file, position, SEEK_SET);
  return file;
}

void ExpectFound(const Case& c, int result, const HeifDerivedImages& found) {
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(std::string(found.problem), c.problem);
  EXPECT_EQ(found.primaryId, c.primary);
  ASSERT_EQ(found.images.size(), c.images.size());
  for (size_t i = 0; i < c.images.size(); ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    const HeifDerivedImage& got = found.images[i];
    const Want& want = c.images[i];
    EXPECT_EQ(got.itemId, want.id);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.readable, want.readable);
    EXPECT_EQ(std::string(got.problem), want.problem);
    // A size is promised only where the data were read.
    if (want.readable) {
      EXPECT_EQ(got.width, want.width);
      EXPECT_EQ(got.height, want.height);
    }
  }
}

TEST(HeifBoxesTest, ReadsTheOutputSizesOfDerivedImages) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    {
      SCOPED_TRACE("from memory");
      HeifDerivedImages found;
      const int result = ReadHeifDerivedImages(c.bytes.data(), c.bytes.size(), &found);
      ExpectFound(c, result, found);
    }
    {
      // The same through an open file, whose position is put back.
      SCOPED_TRACE("from a file");
      const long position = static_cast<long>(c.bytes.size() / 2);
      std::FILE* file = TemporaryFile(c.bytes, position);
      ASSERT_NE(file, nullptr);
      HeifDerivedImages found;
      const int result = ReadHeifDerivedImagesOfFile(file, static_cast<int64_t>(c.bytes.size()), &found);
      EXPECT_EQ(std::ftell(file), position);
      std::fclose(file);
      ExpectFound(c, result, found);
    }
  }
}

TEST(HeifBoxesTest, ReadsNothingBeyondTheLengthGiven) {
  // The file's length as the caller states it bounds the reads, whatever
  // the bytes after it: every cut of a readable file either reads the same
  // or is refused, and none is read past its end (AddressSanitizer watches
  // the copies; each cut is a buffer of its own).
  const Bytes whole =
      File(Meta({Pitm(0, 1), GridItems(), Iloc({}, {{1, 0, 0, {{kDataAt, 8}}}})}), Grid(4032, 3024));
  for (size_t length = 0; length <= whole.size(); ++length) {
    SCOPED_TRACE(length);
    const Bytes cut = Cut(whole, length);
    HeifDerivedImages found;
    const int result = ReadHeifDerivedImages(cut.empty() ? nullptr : cut.data(), cut.size(), &found);
    if (length == whole.size()) {
      ASSERT_EQ(result, 0);
      ASSERT_EQ(found.images.size(), 1u);
      EXPECT_TRUE(found.images[0].readable);
    } else {
      // The meta box is last: any cut leaves it running past the end.
      EXPECT_EQ(result, 1);
      EXPECT_TRUE(found.images.empty());
    }
    std::FILE* file = TemporaryFile(whole, 0);
    ASSERT_NE(file, nullptr);
    HeifDerivedImages fromFile;
    EXPECT_EQ(ReadHeifDerivedImagesOfFile(file, static_cast<int64_t>(length), &fromFile), result);
    std::fclose(file);
  }
}

// The coded sizes of real files, as libheif writes them with x265 and
// aom: HEIC with an SPS in hvcC (a picture with a side below 64 as a grid
// of one 64 x 64 tile, whose 'dimg' reference names the tile), AVIF with av1C of no
// configOBUs and the sequence header in the coded data (with alpha an
// auxiliary image, named by 'auxl').  Then the same files with their
// headers broken: the coded size is no longer known.
TEST(HeifBoxesTest, ReadsTheCodedSizesOfRealFiles) {
  const auto make = [](FormatKind kind, int width, int height, bool alpha, int thumbnail) {
    FormatPictureSpec recipe;
    recipe.kind = kind;
    recipe.width = width;
    recipe.height = height;
    recipe.alpha = alpha;
    recipe.thumbnailBox = thumbnail;
    Bytes bytes;
    EXPECT_EQ(MakeFormatPicture(&bytes, recipe), 0);
    return bytes;
  };
  const auto patched = [](Bytes bytes, const char* after, size_t offset, unsigned char value) {
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find(after);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) bytes[at + offset] = value;
    return bytes;
  };
  const Bytes heic = make(FormatKind::kHeic, 200, 120, false, 0);
  const Bytes avif = make(FormatKind::kAvif, 200, 120, false, 0);
  struct Want {
    uint32_t type;
    bool sized;
    uint64_t width, height;
  };
  struct {
    const char* name;
    Bytes bytes;
    std::vector<Want> coded;  // in the order of the infe entries
    size_t references;        // dimg and auxl
  } cases[] = {
      // x265 codes whole blocks of 16: 208 x 128, cropped by the SPS's
      // conformance window.
      {"heic", heic, {{kHeifHevcType, true, 208, 128}}, 0},
      {"heic, a grid of one tile", make(FormatKind::kHeic, 48, 40, false, 0), {{kHeifHevcType, true, 64, 64}}, 1},
      // The thumbnail, 32 x 19, is a grid of one tile too.
      {"heic with a thumbnail", make(FormatKind::kHeic, 200, 120, false, 32),
       {{kHeifHevcType, true, 208, 128}, {kHeifHevcType, true, 64, 64}}, 1},
      {"avif", avif, {{kHeifAv1Type, true, 200, 120}}, 0},
      {"avif with alpha", make(FormatKind::kAvif, 200, 120, true, 0),
       {{kHeifAv1Type, true, 200, 120}, {kHeifAv1Type, true, 200, 120}}, 1},
      // hvcC's first NAL unit (the VPS) made longer than the box: cut short.
      {"heic, hvcC cut", patched(heic, "hvcC", 4 + 22 + 1 + 3, 0xFF), {{kHeifHevcType, false, 0, 0}}, 0},
      // The coded data's first OBU loses its size field: not walked.
      {"avif, data not walked", patched(avif, "mdat", 4, 0x10), {{kHeifAv1Type, false, 0, 0}}, 0},
      // The property association box renamed: the configurations are
      // not known.
      {"avif, no ipma", patched(avif, "ipma", 0, 'X'), {{kHeifAv1Type, false, 0, 0}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeifDerivedImages found;
    ASSERT_EQ(ReadHeifDerivedImages(c.bytes.data(), c.bytes.size(), &found), 0) << found.problem;
    ASSERT_EQ(found.coded.size(), c.coded.size());
    for (size_t i = 0; i < c.coded.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(found.coded[i].type, c.coded[i].type);
      EXPECT_EQ(found.coded[i].sized, c.coded[i].sized);
      EXPECT_EQ(found.coded[i].width, c.coded[i].width);
      EXPECT_EQ(found.coded[i].height, c.coded[i].height);
    }
    EXPECT_EQ(found.references.size(), c.references);
  }
}

}  // namespace
