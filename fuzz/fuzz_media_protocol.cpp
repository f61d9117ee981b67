// Fuzz target: the frames a media helper sends back, as the parent reads
// them (media/media_protocol.h), and a request as the helper reads it.
//
// The input is a stream of frames (tag, 4-byte length, payload), read as
// the parent reads a helper's answers: each payload is handed to the parser
// of its tag, reading from a buffer of exactly the payload's size, so a
// read past its end is caught.  What parses must encode back to the very
// bytes read (a declaration, a failure, a pixels header), and a
// declaration found sane must keep every bound the parent relies on.  The
// whole input is also read as one request payload.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/media_protocol.h"

namespace {

void Check(bool promise) {
  if (!promise) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::vector<unsigned char> whole(data, data + size);
    MediaRequest request;
    if (ParseRequest(whole.data(), whole.size(), &request)) {
      Check(!request.path.empty() && request.path.size() <= kMostMediaPathBytes);
      Check(EncodeRequest(request) == whole);
    }
  }
  size_t at = 0;
  while (size - at >= 5) {
    const unsigned char tag = data[at];
    uint32_t length = 0;
    std::memcpy(&length, data + at + 1, 4);  // little endian on the machines we fuzz on
    at += 5;
    if (length > size - at || length > kMostMediaFixedPayload) break;
    // A copy of exactly the payload, so that a read past it is seen.
    std::vector<unsigned char> payload(data + at, data + at + length);
    at += length;
    switch (static_cast<MediaTag>(tag)) {
      case MediaTag::kDeclared: {
        MediaDeclared declared;
        if (!ParseDeclared(payload.data(), payload.size(), &declared)) break;
        Check(EncodeDeclared(declared) == payload);
        Check(declared.taken.size() <= kMostMediaTextBytes &&
              declared.make.size() <= kMostMediaTextBytes &&
              declared.model.size() <= kMostMediaTextBytes);
        if (DeclaredIsSane(declared)) {
          Check(declared.width >= 1 && declared.height >= 1);
          Check(declared.width <= uint32_t(kMostMediaSide) &&
                declared.height <= uint32_t(kMostMediaSide));
          Check(declared.orientation >= 1 && declared.orientation <= 8);
        }
        break;
      }
      case MediaTag::kFailure: {
        std::string reason;
        if (ParseFailure(payload.data(), payload.size(), &reason))
          Check(EncodeFailure(reason) == payload);
        break;
      }
      case MediaTag::kPixels: {
        uint32_t width = 0, height = 0;
        if (ParsePixelsHeader(payload.data(), payload.size(), &width, &height))
          Check(EncodePixelsHeader(width, height) == payload);
        break;
      }
      default:
        break;
    }
  }
  return 0;
}
