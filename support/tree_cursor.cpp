#include "support/tree_cursor.h"

#include <algorithm>
#include <utility>

#include "support/run_log.h"

namespace {

std::string Join(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "\\" + name;
}

}  // namespace

bool PassedOverBySkipName(const std::string& path, const std::string& name,
                          const std::string& skipName, bool allFolders) {
  if (skipName.empty()) return false;
  if (!allFolders) return ContainsIgnoringCase(path, skipName);
  const size_t slash = name.find_last_of("/\\");
  return EqualsIgnoringCase(slash == std::string::npos ? name : name.substr(slash + 1), skipName);
}

// A folder on the current path and the listing of its subfolders.
struct TreeCursor::Frame {
  std::string path;
  int depth = 0;
  std::string native;  // where it is listed from
  bool exact = false;  // every part of `path` is there as written
  bool listable = true;  // false: known to be no folder, never listed
  bool identityKnown = false;
  bool listed = false;  // the listing of its subfolders has begun
  DirectoryIteration subfolders;
};

TreeCursor::TreeCursor(TreeRules rules, std::string start)
    : rules_(std::move(rules)), start_(std::move(start)) {
  listings_ = rules_.listings;
  if (!listings_) {
    ownListings_ = std::make_unique<ListedFolders>();
    listings_ = ownListings_.get();
  }
}

TreeCursor::~TreeCursor() = default;

namespace {

std::string JoinNative(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// The engine name `path` under the base as written: '\' as '/', anchored.
std::string TypedNative(const BaseFolder& base, const std::string& path) {
  std::string native = path;
  std::replace(native.begin(), native.end(), '\\', '/');
  if (base.path.empty() || (!native.empty() && native[0] == '/')) return native;
  return JoinNative(base.path, native);
}

}  // namespace

const ListedFolder& TreeCursor::ListingOf(const Frame& frame) const {
  static const ListedFolder kNothing;
  return frame.listable ? listings_->Get(frame.native) : kNothing;
}

TreeCursor::Place TreeCursor::PlaceOf(const std::string& name, const std::string& path) const {
  Place place;
  const Frame& parent = *stack_.back();
  if (IsSinglePart(name)) {
    if (!parent.exact || !parent.listable) {
      // Only the last part of a name is looked up with case ignored: below a
      // folder found so, nothing is there.
      place.native = TypedNative(rules_.base, path);
      place.listable = false;
      return place;
    }
    const ListedEntry* entry = ListingOf(parent).Find(name);
    place.native = JoinNative(parent.native, entry ? entry->name : name);
    place.exact = entry && entry->name == name && entry->kind != FileKind::kMissing;
    if (entry && entry->kind == FileKind::kDirectory) {
      place.identityKnown = true;
      place.identity = FileIdentity{entry->stamp.device, entry->stamp.inode};
    }
    // A name its folder does not hold as a folder (an order file's line
    // naming nothing, say) is not listed: nothing is there to find, and the
    // listings keep nothing for it.
    place.listable = entry && entry->kind == FileKind::kDirectory;
    return place;
  }
  // A name of several parts (from an order file) is looked up part by part.
  place.native = ToNativePath(rules_.base, path);
  const IoResult<FileIdentity> identity = GetDirectoryIdentity(rules_.base, path);
  place.identityKnown = identity.ok();
  if (place.identityKnown) place.identity = identity.value;
  const std::string typed = TypedNative(rules_.base, path);
  place.exact = place.native == typed && GetFileKind(CurrentDirectoryBase(), typed) != FileKind::kMissing;
  return place;
}

bool TreeCursor::Judge(const std::string& name, const std::string& path, TreeStep* step) {
  const bool silent = rules_.voice == TreeVoice::kSilent;
  *step = TreeStep{TreeStep::kPassedOver, path, name, stack_.back()->depth + 1};
  if (stack_.back()->depth > rules_.maxDepth) return false;
  if (!StaysInsideFolder(name)) {
    // An order file is outside input: it never leads out of the tree.
    if (!silent) LogMessage("Directory name is invalid: %s", path);
    return false;
  }
  pendingPlace_ = PlaceOf(name, path);
  const Place& place = pendingPlace_;
  if (place.identityKnown && std::find(path_.begin(), path_.end(), place.identity) != path_.end()) {
    if (!silent && rules_.verbosity < 6) {
      if (rules_.voice == TreeVoice::kCatalogue)
        LogMessage("Directory already on the walk path, passed over: %s", path);
      else
        LogMessage("Directory already on the search path, not entered again: %s", path);
    }
    return false;
  }
  if (PassedOverBySkipName(path, name, rules_.skipName, rules_.allFolders)) return false;
  if (!rules_.skipFolders.empty() && place.identityKnown &&
      std::find(rules_.skipFolders.begin(), rules_.skipFolders.end(), place.identity) !=
          rules_.skipFolders.end())
    return false;
  step->kind = TreeStep::kEnter;
  return true;
}

bool TreeCursor::Next(TreeStep* step) {
  auto enter = [this](const std::string& path, int depth, const Place& place, TreeStep* step) {
    auto frame = std::make_unique<Frame>();
    frame->path = path;
    frame->depth = depth;
    frame->native = place.native;
    frame->exact = place.exact;
    frame->listable = place.listable;
    frame->identityKnown = place.identityKnown;
    if (frame->identityKnown) path_.push_back(place.identity);
    step->listing = &ListingOf(*frame);
    stack_.push_back(std::move(frame));
  };
  if (!started_) {
    started_ = true;
    Place place;
    place.native = start_.empty() ? rules_.base.path : ToNativePath(rules_.base, start_);
    place.exact = true;
    const IoResult<FileIdentity> identity = GetDirectoryIdentity(rules_.base, start_);
    place.identityKnown = identity.ok();
    if (place.identityKnown) place.identity = identity.value;
    *step = TreeStep{TreeStep::kEnter, start_, std::string(), 0};
    enter(start_, 0, place, step);
    return true;
  }
  if (pending_) {
    pending_ = false;
    if (Judge(pendingName_, pendingPath_, step))
      enter(pendingPath_, step->depth, pendingPlace_, step);
    return true;
  }
  const bool silent = rules_.voice == TreeVoice::kSilent;
  while (!stack_.empty()) {
    Frame& frame = *stack_.back();
    int status = -1;
    if (!frame.listed) {
      frame.listed = true;
      // "*." lists the names without a dot, as the directory search always
      // has; "*" every name but the hidden ones.
      const std::string namePattern = rules_.allFolders ? "*" : "*.";
      const std::string pattern = Join(frame.path, namePattern);
      if (!silent && rules_.verbosity < 2) LogMessage(" InDir = %s", pattern);
      if (rules_.recurse) {
        const OrderFileVoice voice = rules_.voice == TreeVoice::kLinkMaker
                                         ? OrderFileVoice::kLinkMaker
                                         : OrderFileVoice::kCatalogue;
        // None of the order file's messages passes a gate of 9.
        const int verbosity = silent ? 9 : rules_.verbosity;
        if (IsSinglePart(rules_.orderFileName)) {
          // The folder's one listing gives its order file and its subfolders.
          const ListedFolder& listing = ListingOf(frame);
          std::string orderFile;
          if (frame.exact)
            if (const ListedEntry* entry = listing.Find(rules_.orderFileName))
              orderFile = JoinNative(frame.native, entry->name);
          std::vector<std::string> subfolders;
          for (const ListedEntry& entry : listing.entries) {
            const bool dotEntry = entry.name == "." || entry.name == "..";
            if (entry.kind != FileKind::kDirectory || (entry.name[0] == '.' && !dotEntry) ||
                !MatchesNamePattern(namePattern, entry.name))
              continue;
            subfolders.push_back(entry.name);
          }
          status = OpenListedDirectoryOrder(&frame.subfolders, frame.path, orderFile,
                                            std::move(subfolders), rules_.orderFileName, voice,
                                            verbosity);
        } else {
          status = OpenDirectoryOrder(&frame.subfolders, rules_.base, frame.path, pattern,
                                      rules_.orderFileName, voice, verbosity);
        }
      }
    } else {
      status = NextDirectory(&frame.subfolders);
    }
    while (status == 0 && (frame.subfolders.currentName == "." ||
                           frame.subfolders.currentName == ".."))
      status = NextDirectory(&frame.subfolders);
    if (status == 0) {
      pending_ = true;
      pendingName_ = frame.subfolders.currentName;
      pendingPath_ = Join(frame.path, pendingName_);
      *step = TreeStep{TreeStep::kSubfolder, pendingPath_, pendingName_, frame.depth + 1};
      return true;
    }
    *step = TreeStep{TreeStep::kLeave, frame.path, std::string(), frame.depth};
    if (frame.identityKnown) path_.pop_back();
    stack_.pop_back();
    return true;
  }
  return false;
}
