/*
 * Turns requests, declarations, failures and picture headers into payload bytes and back. The
 * encoders append fields with the Put functions; the parsers take them in the same order through
 * one PayloadReader and ask only at the end whether everything was read. The order of calls is
 * therefore the format: a field added or moved in an encoder must be added or moved in its parser
 * too.
 */
#include "media/media_protocol.h"

namespace {

// Shifting, rather than copying memory, fixes the order whatever the machine: 1600 (0x640) goes
// out as 40 06 00 00.
void PutU32(std::vector<unsigned char>* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void PutU64(std::vector<unsigned char>* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Texts longer than `most` are cut: a sender never makes a frame the
// receiver would refuse.
void PutText(std::vector<unsigned char>* out, const std::string& text, uint32_t most) {
  const uint32_t length = text.size() > most ? most : static_cast<uint32_t>(text.size());
  PutU32(out, length);
  out->insert(out->end(), text.begin(), text.begin() + length);
}

// Reads numbers and texts from a payload, never past its end; once a read
// fails every later one fails too.
struct PayloadReader {
  const unsigned char* at;
  size_t left;
  bool ok = true;

  uint64_t Number(int bytes) {
    // The length is tested before any byte is touched. A failed read gives 0 and leaves the
    // position alone, so parsers can read on without checking each field.
    if (!ok || left < static_cast<size_t>(bytes)) {
      ok = false;
      return 0;
    }
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t{at[i]} << (8 * i);
    at += bytes;
    left -= static_cast<size_t>(bytes);
    return value;
  }
  uint32_t U32() { return static_cast<uint32_t>(Number(4)); }
  uint64_t U64() { return Number(8); }
  std::string Text(uint32_t most) {
    const uint32_t length = U32();
    // The length comes from the other side, so it is held against both the bound and the bytes
    // left before the string is made; comparing instead of adding to a position cannot overflow.
    if (!ok || length > most || length > left) {
      ok = false;
      return std::string();
    }
    std::string text(reinterpret_cast<const char*>(at), length);
    at += length;
    left -= length;
    return text;
  }
  // Bytes left over count as failure, which catches a sender whose fields differ from the
  // reader's.
  bool Done() const { return ok && left == 0; }
};

}  // namespace

void AppendFrame(MediaTag tag, const std::vector<unsigned char>& payload,
                 std::vector<unsigned char>* out) {
  // Earlier contents of *out stay, so frames can be gathered in one buffer. The length must fit 32
  // bits.
  out->push_back(static_cast<unsigned char>(tag));
  PutU32(out, static_cast<uint32_t>(payload.size()));
  out->insert(out->end(), payload.begin(), payload.end());
}

std::vector<unsigned char> EncodeRequest(const MediaRequest& request) {
  std::vector<unsigned char> out;
  PutU32(&out, static_cast<uint32_t>(request.mode));
  PutU32(&out, request.box);
  PutU32(&out, request.sizeOnly ? 1 : 0);
  PutText(&out, request.path, kMostMediaPathBytes);
  return out;
}

bool ParseRequest(const unsigned char* payload, size_t length, MediaRequest* out) {
  PayloadReader in{payload, length};
  // Any number is accepted as a mode here; refusing an unknown one is left to whoever serves the
  // request.
  out->mode = static_cast<MediaMode>(in.U32());
  out->box = in.U32();
  const uint32_t sizeOnly = in.U32();
  out->sizeOnly = sizeOnly == 1;
  out->path = in.Text(kMostMediaPathBytes);
  // A zero byte would end the path early wherever it is used as a C string, naming another file
  // than the one checked.
  return in.Done() && sizeOnly <= 1 && !out->path.empty() && out->path.find('\0') == std::string::npos;
}

std::vector<unsigned char> EncodeDeclared(const MediaDeclared& d) {
  std::vector<unsigned char> out;
  PutU32(&out, static_cast<uint32_t>(d.kind));
  PutU32(&out, d.fullWidth);
  PutU32(&out, d.fullHeight);
  PutU32(&out, d.width);
  PutU32(&out, d.height);
  PutU32(&out, d.orientation);
  PutU64(&out, d.need);
  PutU64(&out, d.durationMs);
  PutU32(&out, d.embeddedPreview ? 1 : 0);
  PutText(&out, d.taken, kMostMediaTextBytes);
  PutText(&out, d.make, kMostMediaTextBytes);
  PutText(&out, d.model, kMostMediaTextBytes);
  return out;
}

bool ParseDeclared(const unsigned char* payload, size_t length, MediaDeclared* out) {
  PayloadReader in{payload, length};
  out->kind = static_cast<MediaKind>(in.U32());
  out->fullWidth = in.U32();
  out->fullHeight = in.U32();
  out->width = in.U32();
  out->height = in.U32();
  out->orientation = in.U32();
  out->need = in.U64();
  out->durationMs = in.U64();
  const uint32_t embedded = in.U32();
  out->embeddedPreview = embedded == 1;
  out->taken = in.Text(kMostMediaTextBytes);
  out->make = in.Text(kMostMediaTextBytes);
  out->model = in.Text(kMostMediaTextBytes);
  // The flag must be exactly 0 or 1. Kind, sides and orientation are not judged here but in
  // DeclaredIsSane.
  return in.Done() && embedded <= 1;
}

std::vector<unsigned char> EncodeFailure(const std::string& reason) {
  std::vector<unsigned char> out;
  PutText(&out, reason, kMostMediaTextBytes);
  return out;
}

bool ParseFailure(const unsigned char* payload, size_t length, std::string* reason) {
  PayloadReader in{payload, length};
  *reason = in.Text(kMostMediaTextBytes);
  return in.Done();
}

// Gives the 8 bytes before the rows only; the sender writes the rows after them and counts them in
// the frame's length.
std::vector<unsigned char> EncodePixelsHeader(uint32_t width, uint32_t height) {
  std::vector<unsigned char> out;
  PutU32(&out, width);
  PutU32(&out, height);
  return out;
}

bool ParsePixelsHeader(const unsigned char* payload, size_t length, uint32_t* width,
                       uint32_t* height) {
  PayloadReader in{payload, length};
  *width = in.U32();
  *height = in.U32();
  return in.Done();
}

bool DeclaredIsSane(const MediaDeclared& d) {
  auto side = [](uint32_t v) { return v >= 1 && v <= static_cast<uint32_t>(kMostMediaSide); };
  return (d.kind == MediaKind::kRaw || d.kind == MediaKind::kVideo) && side(d.fullWidth) &&
         side(d.fullHeight) && side(d.width) && side(d.height) && d.orientation >= 1 &&
         d.orientation <= 8;
}
