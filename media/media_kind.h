// Which files the media helper reads, by their names.
#pragma once

#include <string>

#include "media/media_protocol.h"

// The kind a file name says: raw photographs (.cr2 .cr3 .nef .arw .dng .raf
// .orf .rw2) and videos (.mp4 .mov .m4v .webm .mkv .avi .3gp .mts), any
// case, after at least one other character; kNone for any other name
// ("clip.mp4_part", ".mp4").
MediaKind MediaKindOfName(const std::string& name);

// The kind's short name for messages and the passed-over report of a run
// without the helper: the extension in capitals ("CR2", "MP4"); empty for
// kNone.
std::string MediaKindLabel(const std::string& name);
