// The platform module's own helpers for names and folder listings: the
// case folding and name order of the directory search, and the listings of
// the folders in which names are looked up with case ignored.  Used by
// support/platform.cpp only; nothing else in the project includes this.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform_internal {

char FoldCase(char c);

// Names compared as the platforms the system was made for order them: case
// ignored, ties by bytes so the order is total.
bool NameOrder(std::string_view a, std::string_view b);

// The name with the letters A-Z in lower case.
std::string Folded(std::string_view name);

// The folder part of a native name ("." for a bare name) and its last part.
std::pair<std::string, std::string> SplitNative(const std::string& path);

inline bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The entries of the folders in which a name was looked up with case
// ignored, so that a large folder is not listed again for every name: a walk
// making thumbnails for 10000 new pictures asks for 10000 thumbnail names
// that its thumbnail folder does not hold yet.
//
// A listing serves while its folder keeps the modification and change times
// it had, so a change by anyone else lists the folder again.  The file
// system takes those times from a clock that moves in steps (a few
// milliseconds, or whole seconds on some), so a listing made in the same
// step as the folder's last change may have missed a change made right
// after it: such a listing serves once and is made again.  This module's own
// creates, renames and deletes update the listing in place, after which it
// serves on: a change by someone else in the step of one of ours, or between
// a listing and one of ours in the same step, goes unseen until the folder
// changes again.  Unseen, it can only make a name that does not exist as
// written miss a spelling that differs in case.
//
// One lock guards every listing and is held across those changes, so the
// threads of the process see each other's.
class FolderNames {
 public:
  // The entry of the folder `dir` (a native name, empty for ".") whose name
  // equals `part` with case ignored, the first in name order; empty when
  // there is none.
  std::string Find(const std::string& dir, const std::string& part) {
    const std::string folder = dir.empty() ? "." : dir;
    std::lock_guard<std::mutex> lock(mutex_);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return std::string();
    const Key key{st.st_dev, st.st_ino};
    auto found = listings_.find(key);
    if (found == listings_.end() || found->second.racy || !Current(found->second, st)) {
      if (listings_.size() >= kMostListings) listings_.clear();
      Listing listing;
      Record(st, &listing);
      listing.racy = Racy(st);
      DIR* d = ::opendir(folder.c_str());
      if (!d) return std::string();
      while (struct dirent* e = ::readdir(d)) listing.names[Folded(e->d_name)].emplace_back(e->d_name);
      ::closedir(d);
      found = listings_.insert_or_assign(key, std::move(listing)).first;
    }
    auto variants = found->second.names.find(Folded(part));
    if (variants == found->second.names.end() || variants->second.empty()) return std::string();
    return *std::min_element(variants->second.begin(), variants->second.end(), NameOrder);
  }

  // One entry that a change makes or removes: a native name.
  struct Edit {
    const std::string& path;
    bool adds;
  };

  // Runs `change`, which makes or removes the entries `edits` and returns
  // true when it did, and brings the listings of their folders up to date.
  // errno is the change's.
  bool Apply(std::initializer_list<Edit> edits, const std::function<bool()>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (listings_.empty()) return change();
    // A listing that has already missed a change by someone else goes.
    for (const Edit& edit : edits) {
      struct stat st;
      auto found = ListingOf(edit.path, &st);
      if (found != listings_.end() && !Current(found->second, st)) listings_.erase(found);
    }
    const bool changed = change();
    const int error = errno;
    for (const Edit& edit : edits) {
      struct stat st;
      auto found = ListingOf(edit.path, &st);
      if (found == listings_.end()) continue;
      if (!changed) {
        if (!Current(found->second, st)) listings_.erase(found);
        continue;
      }
      const std::string name = SplitNative(edit.path).second;
      std::vector<std::string>& variants = found->second.names[Folded(name)];
      auto same = std::find(variants.begin(), variants.end(), name);
      if (edit.adds && same == variants.end()) variants.push_back(name);
      if (!edit.adds && same != variants.end()) variants.erase(same);
      Record(st, &found->second);
      found->second.racy = false;
    }
    errno = error;
    return changed;
  }

 private:
  // Folders listed at most; beyond, every listing is dropped.
  static constexpr size_t kMostListings = 64;
  // A folder is known by its identity, whatever name it was reached by.
  using Key = std::pair<dev_t, ino_t>;
  struct Listing {
    // The folder's state: a folder made where another was removed can have
    // the removed one's identity and, in the same step of the clock, its
    // times, but hardly its size and links as well.
    timespec modified{}, changed{};
    off_t size = 0;
    nlink_t links = 0;
    bool racy = false;  // made in the same step of the clock as a change
    // Entries by their names with case folded: every spelling present.
    std::unordered_map<std::string, std::vector<std::string>> names;
  };

  static bool Current(const Listing& listing, const struct stat& st) {
    return SameTime(listing.modified, st.st_mtim) && SameTime(listing.changed, st.st_ctim) &&
           listing.size == st.st_size && listing.links == st.st_nlink;
  }

  static void Record(const struct stat& st, Listing* listing) {
    listing->modified = st.st_mtim;
    listing->changed = st.st_ctim;
    listing->size = st.st_size;
    listing->links = st.st_nlink;
  }

  // True when a folder with the times `st` may still change within the step
  // of the clock its times were taken in.  Times without a fraction of a
  // second come from a file system that keeps whole seconds (two on some).
  static bool Racy(const struct stat& st) {
    timespec now;
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return true;
    const bool wholeSeconds = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
    const int64_t step = wholeSeconds ? 2000000000 : 50000000;
    auto nanoseconds = [](const timespec& t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
    const int64_t latest = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim));
    return nanoseconds(now) < latest + step;
  }

  // The listing of the folder holding the native name `path`, if there is
  // one; the folder's state in *st.
  std::map<Key, Listing>::iterator ListingOf(const std::string& path, struct stat* st) {
    const std::string folder = SplitNative(path).first;
    if (::stat(folder.c_str(), st) != 0) return listings_.end();
    return listings_.find(Key{st->st_dev, st->st_ino});
  }

  std::mutex mutex_;
  std::map<Key, Listing> listings_;
};

// The one set of listings of the process.
FolderNames& Folders();

}  // namespace platform_internal
