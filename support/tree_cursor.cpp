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
  bool identityKnown = false;
  bool listed = false;  // the listing of its subfolders has begun
  DirectoryIteration subfolders;
};

TreeCursor::TreeCursor(TreeRules rules, std::string start)
    : rules_(std::move(rules)), start_(std::move(start)) {}

TreeCursor::~TreeCursor() = default;

bool TreeCursor::Judge(const std::string& name, const std::string& path, TreeStep* step) {
  const bool silent = rules_.voice == TreeVoice::kSilent;
  *step = TreeStep{TreeStep::kPassedOver, path, name, stack_.back()->depth + 1};
  if (stack_.back()->depth > rules_.maxDepth) return false;
  if (!StaysInsideFolder(name)) {
    // An order file is outside input: it never leads out of the tree.
    if (!silent) LogMessage("Directory name is invalid: %s", path);
    return false;
  }
  const IoResult<FileIdentity> identity = GetDirectoryIdentity(rules_.base, path);
  if (identity.ok() && std::find(path_.begin(), path_.end(), identity.value) != path_.end()) {
    if (!silent && rules_.verbosity < 6) {
      if (rules_.voice == TreeVoice::kCatalogue)
        LogMessage("Directory already on the walk path, passed over: %s", path);
      else
        LogMessage("Directory already on the search path, not entered again: %s", path);
    }
    return false;
  }
  if (PassedOverBySkipName(path, name, rules_.skipName, rules_.allFolders)) return false;
  if (!rules_.skipFolders.empty() && identity.ok() &&
      std::find(rules_.skipFolders.begin(), rules_.skipFolders.end(), identity.value) !=
          rules_.skipFolders.end())
    return false;
  step->kind = TreeStep::kEnter;
  return true;
}

bool TreeCursor::Next(TreeStep* step) {
  auto enter = [this](const std::string& path, int depth) {
    auto frame = std::make_unique<Frame>();
    frame->path = path;
    frame->depth = depth;
    const IoResult<FileIdentity> identity = GetDirectoryIdentity(rules_.base, path);
    frame->identityKnown = identity.ok();
    if (frame->identityKnown) path_.push_back(identity.value);
    stack_.push_back(std::move(frame));
  };
  if (!started_) {
    started_ = true;
    enter(start_, 0);
    *step = TreeStep{TreeStep::kEnter, start_, std::string(), 0};
    return true;
  }
  if (pending_) {
    pending_ = false;
    if (Judge(pendingName_, pendingPath_, step)) enter(pendingPath_, step->depth);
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
      const std::string pattern = Join(frame.path, rules_.allFolders ? "*" : "*.");
      if (!silent && rules_.verbosity < 2) LogMessage(" InDir = %s", pattern);
      if (rules_.recurse) {
        const OrderFileVoice voice = rules_.voice == TreeVoice::kLinkMaker
                                         ? OrderFileVoice::kLinkMaker
                                         : OrderFileVoice::kCatalogue;
        // None of the order file's messages passes a gate of 9.
        status = OpenDirectoryOrder(&frame.subfolders, rules_.base, frame.path, pattern,
                                    rules_.orderFileName, voice, silent ? 9 : rules_.verbosity);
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
