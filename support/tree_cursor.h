// The one way through a tree of folders, shared by the catalogue walk, the
// look-ahead that feeds its workers, and the link search.
//
// The cursor owns every rule about which subfolders are visited: their
// order (the order file, else the directory search), the refusal of listed
// names that climb out of their folder, the loop guard (a folder already on
// the current path, by device and inode, is never entered again), the skip
// rule (a folder whose path holds the thumbnail folder's name) and the depth
// limit.  It says what it refuses in the voice of the program that walks.
// The walker does the work of each folder between the steps it is given.
#pragma once

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "support/dir_order.h"
#include "support/listed_folders.h"
#include "support/platform.h"

// Who walks: which messages the cursor logs.
enum class TreeVoice {
  kCatalogue,  // mosaix: "Directory already on the walk path, passed over: %s"
  kLinkMaker,  // vinedex: "Directory already on the search path, not entered again: %s"
  kSilent,     // the look-ahead: nothing at all
};

struct TreeRules {
  BaseFolder base;                 // folder names are relative to it
  std::string orderFileName = "dirlist.dat";
  TreeVoice voice = TreeVoice::kCatalogue;
  int verbosity = 5;               // the gate of the messages
  bool recurse = true;             // false: the start folder alone
  bool allFolders = false;         // without an order file, subfolders whose names hold a
                                   // dot are listed too (hidden ones never); and the skip
                                   // name passes over only the folders named so
  std::string skipName;            // a folder whose path holds it (case ignored) is
                                   // passed over; empty: none is
  std::vector<FileIdentity> skipFolders;  // folders passed over silently, by identity
                                   // (an output folder inside the tree)
  int maxDepth = INT_MAX;          // subfolders of a folder deeper than this are not
                                   // visited (the start folder has depth 0)
  // The listings the cursor reads folders from, shared with whoever walks
  // beside it (the walker's own work, a look-ahead, the other walks of a
  // run); none: the cursor keeps its own.  Each folder is listed once in
  // it, however many cursors go through it.
  ListedFolders* listings = nullptr;
};

// The skip rule: whether the folder `path` (relative to the base, its own
// name `name`) is passed over for holding `skipName` (case ignored) in its
// path, or with `allFolders` for being named so.  False when skipName is
// empty.
bool PassedOverBySkipName(const std::string& path, const std::string& name,
                          const std::string& skipName, bool allFolders);

// One step of the way, in this order for each folder F:
//   kEnter F; then for each subfolder S listed in F: kSubfolder S, followed
//   either by the steps of S (from kEnter S to kLeave S) or by kPassedOver S;
//   then kLeave F.
struct TreeStep {
  enum Kind { kEnter, kSubfolder, kPassedOver, kLeave };
  Kind kind = kEnter;
  std::string path;  // the folder, relative to the base ('\' joined; "" is the start)
  std::string name;  // kSubfolder, kPassedOver: the name as listed
  int depth = 0;     // of `path`
  // kEnter: the folder's listing (in the cursor's listings; not listed when
  // the folder cannot be opened), and the native path it was listed by.
  const ListedFolder* listing = nullptr;
};

class TreeCursor {
 public:
  TreeCursor(TreeRules rules, std::string start);
  TreeCursor(const TreeCursor&) = delete;
  TreeCursor& operator=(const TreeCursor&) = delete;
  ~TreeCursor();

  // The next step; false when the walk is over.  The subfolders of a folder
  // are listed when the step after its kEnter is asked for (logging
  // " InDir = <F>\*." below verbosity 2, then the order file's messages), so
  // the walker does the folder's own work first.  A subfolder is judged when
  // the step after its kSubfolder is asked for: a name that climbs out is
  // passed over with "Directory name is invalid: %s" (whatever the
  // verbosity), a folder on the current path with the voice's loop message
  // (verbosity below 6), a folder under the skip name or listed in a folder
  // deeper than the depth limit silently; the depth limit is judged first,
  // then the name, the loop and the skip name.  In the silent voice nothing
  // is logged, the order file's messages included.
  bool Next(TreeStep* step);

  // The listings the cursor reads from (its rules' or its own).
  ListedFolders& listings() { return *listings_; }

 private:
  struct Frame;
  // Where a folder named on the way is: its native path, whether every part
  // of it is there as written, and its identity when it is a folder.
  struct Place {
    std::string native;
    bool exact = false;
    bool listable = true;  // false: its parent's listing shows it is no folder
    bool identityKnown = false;
    FileIdentity identity;
  };
  Place PlaceOf(const std::string& name, const std::string& path) const;
  const ListedFolder& ListingOf(const Frame& frame) const;
  bool Judge(const std::string& name, const std::string& path, TreeStep* step);

  TreeRules rules_;
  std::string start_;
  bool started_ = false;
  std::vector<std::unique_ptr<Frame>> stack_;
  std::vector<FileIdentity> path_;  // identities of the folders on the current path
  // A subfolder given as kSubfolder, to be judged at the next step.
  bool pending_ = false;
  std::string pendingName_, pendingPath_;
  Place pendingPlace_;
  std::unique_ptr<ListedFolders> ownListings_;
  ListedFolders* listings_ = nullptr;
};
