// The one module that asks the operating system anything.
//
// The engine names files the way the system always has: relative to a base
// folder, parts joined with '\' (a '/' is accepted too).  Every call that
// takes a name takes its base folder with it; a call that means the
// process's current directory passes CurrentDirectoryBase(), so it says so.
// This module turns such names into POSIX paths, looks names up with case
// ignored, searches directories in the DOS manner and gives file times in the
// DOS packed form.  Nothing else in the project calls POSIX or <filesystem>.
//
// Results, the same throughout:
//   - an operation that can fail returns an IoStatus, or an IoResult<T> when
//     it gives a value: the reason of a failure travels with it, so it is
//     always the reason of that call.  errno is read here and nowhere else;
//   - a question (is it a folder, what kind of file, which stamp, where a
//     link leads) returns its answer, and a name that cannot be examined is
//     answered as missing (false, FileKind::kMissing, a stamp that does not
//     exist, an empty path);
//   - a directory search and a line reader return true with the next item
//     and false when there is none more.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// The outcome of an operation: success, or the system's reason for failing.
struct IoStatus {
  int error = 0;  // the system's error number (an errno value); 0 on success

  bool ok() const { return error == 0; }
  // True when the failure is that there is no such file or folder (ENOENT).
  bool IsNotFound() const;
  // The reason as the system words it ("No space left on device"); empty
  // on success.
  std::string Reason() const;
};

// An operation's value together with its outcome.  `value` holds what the
// operation gives only when status.ok(); otherwise it is T's empty value
// (nullptr, 0, "").
template <class T>
struct IoResult {
  T value{};
  IoStatus status;

  bool ok() const { return status.ok(); }
};

// The folder relative engine names are taken from.  A run names its
// starting folder here once (an absolute native path, as CurrentDirectory
// gives it) and hands it to every call, so nothing depends on the process's
// current directory, which a run never changes: a base folder is a value
// that any thread can use.  Absolute native paths were chosen over an open
// directory descriptor because every name also goes through the
// case-ignoring lookup, which works on paths.  The empty path: the process's
// current directory, read by the system at each call (see below).
struct BaseFolder {
  std::string path;
};

// The base folder that is the process's current directory: relative names
// stay relative, and the system resolves them against the current directory
// of the moment.  The programs' option parsing and the tests name files
// this way; a run names its starting folder instead.
inline BaseFolder CurrentDirectoryBase() { return BaseFolder{}; }

// Turns an engine name into a POSIX path: a relative name becomes a path
// under base.path (the base is used as it is).  Every '\' becomes '/'.  A name
// that exists as written is returned as it is; otherwise each component that
// does not exist as written is replaced by the first entry of its directory
// (in name order) that matches it with case ignored.  A component that
// matches nothing is kept as written, so a new file can be created under it.
// The listing of a folder searched this way is kept while the folder stays
// unchanged, and follows the files this module creates, renames and deletes.
// How the last part of a name is looked up.  Names a person typed (order
// files, template, output and thumbnail-folder names) are looked up with case
// ignored, as above.  A name the directory search returned, or one built from
// it (a picture's thumbnail), is used exactly: on Linux `photo.jpg` and
// `PHOTO.JPG` are two pictures with two thumbnails, and the thumbnail of one
// must never be found under the name of the other.  Its folder part is still
// looked up with case ignored, since folders may come from an order file.
enum class NameLookup {
  kTyped,
  kExactLast,
};
std::string ToNativePath(const BaseFolder& base, std::string_view name,
                         NameLookup lookup = NameLookup::kTyped);

// Opens a file by an engine name, relative to `base`.  Writing and appending
// create the file; writing empties it.  On success the value is the open
// stream, which the caller closes.  On failure the value is nullptr and the
// status says why; a directory is never opened (EISDIR), nor is the empty
// name (ENOENT).  Text-mode line ends are the business of WriteText and
// ReadTextLine; the stream itself is binary.
//
// Reading opens regular files only: a FIFO or a device named where a file is
// expected (`-f fifo.htm`) would block the run forever, so it is refused
// without ever being opened for a blocking read (EINVAL).
IoResult<std::FILE*> OpenForReading(const BaseFolder& base, std::string_view name,
                                    NameLookup lookup = NameLookup::kTyped);
IoResult<std::FILE*> OpenForWriting(const BaseFolder& base, std::string_view name);
// Appending opens (or creates) a regular file only, never through a
// symbolic link and never by a blocking open: a link as the last part of the
// name fails (ELOOP), a FIFO, device or directory is refused (EINVAL,
// EISDIR; a FIFO without a reader fails with ENXIO before that).
IoResult<std::FILE*> OpenForAppending(const BaseFolder& base, std::string_view name);
// Creates a file that must not exist yet (exclusive create): fails with
// EEXIST when the name is taken, or with the reason the file cannot be made.
IoResult<std::FILE*> CreateNewFile(const BaseFolder& base, std::string_view name);

// Writes text as a text-mode stream does: every LF becomes CR LF, a CR is
// written unchanged.  Ok when every byte was handed to the stream; otherwise
// the reason of the first write that fell short (EIO when the system gave
// none; EBADF for a null stream).  Like fwrite, a buffered stream may report
// a failure only at its flush or close.
IoStatus WriteText(std::FILE* file, std::string_view text);

// Writes `size` bytes as they are.  Ok when all were handed to the stream;
// otherwise the reason of that write (EIO when the system gave none; EBADF
// for a null stream).
IoStatus WriteBytes(std::FILE* file, const void* data, size_t size);

// Closes a stream this module opened, writing out what it still buffers.
// Ok when all of it was written and the stream closed; otherwise the reason
// (a full disk shows here for a small write).  The stream is closed in every
// case; a null stream fails with EBADF.
IoStatus CloseFile(std::FILE* file);

// Reads one line as fgets() on a text-mode stream with a buffer of
// maxChars + 1 bytes does: CR LF is read as LF, and at most maxChars
// characters are taken, the LF included (the rest of a longer line is read by
// the next call).  On success *line holds what was read and true is returned;
// at end of file with nothing read, or when the stream cannot be read
// further, false (ferror tells the two apart).
bool ReadTextLine(std::FILE* file, size_t maxChars, std::string* line);

// Length in bytes of an open file; fails when it cannot be told (EBADF for
// a null stream).
IoResult<int64_t> FileLength(std::FILE* file);

// Reads the start of a small file from outside (a folder's album.md): at
// most `maxBytes` bytes of the regular file `name`, relative to `base`, its
// last part used exactly.  A symbolic link in its place is never followed,
// and a FIFO or device is never opened for a blocking read.
// On success the value holds the file's first bytes (all of it when it is
// no longer than maxBytes; the rest is not read).  When there is no such
// file the status IsNotFound(); when the name is a link (ELOOP), not a
// regular file (EINVAL) or cannot be read, the status says so.  The value
// is empty on failure.
IoResult<std::string> ReadFileStart(const BaseFolder& base, std::string_view name,
                                    size_t maxBytes);

// DOS packed date and time: local time, two-second resolution.
//   date: bits 15-9 year - 1980, 8-5 month, 4-0 day
//   time: bits 15-11 hour, 10-5 minute, 4-0 seconds / 2
struct DosTime {
  uint16_t date = 0;
  uint16_t time = 0;
};

// Which file or directory a name leads to.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What tells whether a file changed between two looks at it: which file the
// name leads to (device and inode, after the name lookup with case ignored),
// its size and its modification and status-change times to the nanosecond.
// A file replaced by a rename, rewritten, or given other rights has another
// stamp.  A name that leads to no file has the stamp {exists = false}.
struct FileStamp {
  bool exists = false;
  uint64_t device = 0, inode = 0;
  int64_t size = 0;
  int64_t modified = 0, changed = 0;  // nanoseconds since the epoch
  bool operator==(const FileStamp&) const = default;
};
FileStamp GetFileStamp(const BaseFolder& base, std::string_view name,
                       NameLookup lookup = NameLookup::kTyped);

// Converts a POSIX time; times before 1980 count as 1980-01-01 00:00.
DosTime ToDosTime(std::time_t when);

// Last-write time of an open file; fails when the file cannot be examined
// (EBADF for a null stream).
IoResult<DosTime> GetDosFileTime(std::FILE* file);

// Directory and file operations by engine name, relative to `base`.
//   MakeDirectory:   ok when `name` is a folder after the call, made now or
//                    found already (with case ignored); fails with ENOTDIR
//                    when a file of another kind has the name, or with the
//                    reason the folder cannot be made.
//   RenameFile:      ok when done (an existing target is replaced).
//   DeleteFile:      ok when removed; IsNotFound() when there was no such
//                    file.  Only regular files (or links to them) are
//                    removed: a folder fails with EISDIR, anything else
//                    with EINVAL, so an output named /dev/null is never
//                    deleted for want of content.
IoStatus MakeDirectory(const BaseFolder& base, std::string_view name);
// Makes the folder `name` and every missing folder above it ('/' or '\'
// separated, relative to `base` or absolute).  Ok when it is a folder after;
// otherwise the reason the first missing one could not be made.
IoStatus MakeDirectories(const BaseFolder& base, std::string_view name);
// The relative path ('/' separated, "." for the same folder) that leads
// from folder `from` to `to`, both absolute and resolved (RealFolderPath).
std::string RelativeFolderPath(std::string_view from, std::string_view to);
IoStatus RenameFile(const BaseFolder& base, std::string_view from, std::string_view to);
IoStatus DeleteFile(const BaseFolder& base, std::string_view name,
                    NameLookup lookup = NameLookup::kTyped);

// True when the last part of `name` (after the name lookup) is itself a
// symbolic link, whatever it leads to (a link to nothing included).
bool IsSymbolicLink(const BaseFolder& base, std::string_view name,
                    NameLookup lookup = NameLookup::kTyped);

// The absolute path of the file `name` leads to, every link resolved (the
// last part too); empty when it cannot be resolved (a link to nothing).
std::string RealFilePath(const BaseFolder& base, std::string_view name,
                         NameLookup lookup = NameLookup::kTyped);

// `name` ('/' or '\' separated; relative names from the process's current
// directory, as a browser reads a name typed in it) as an absolute path with "." and ".." worked out on the text alone, links
// left as they are: the path a browser works links out from when a page is
// opened by that name.  Empty when the current directory cannot be read.
std::string LexicalAbsolutePath(std::string_view name);

// What kind of file a name leads to (links followed).
enum class FileKind { kMissing, kRegular, kDirectory, kOther };
FileKind GetFileKind(const BaseFolder& base, std::string_view name,
                     NameLookup lookup = NameLookup::kTyped);

// --- Files written whole or not at all -------------------------------------------
//
// A page or a thumbnail is written under a hidden temporary name in the
// folder of the file it becomes, ".<name>.~<pid>-<n>.tmp", and renamed over
// that file only once it is complete, so an interrupted run, a full disk or
// a second run at the same time never leaves a file cut short: the earlier
// file stays as it was.  The writer holds an exclusive lock (flock) on its
// temporary file until it is renamed or removed, and the process id in the
// name tells whose it is, so RemoveStaleTemporaries can tell the leftovers of
// a killed run from the files of a run that is still writing.  Temporary
// files are remembered, so that InstallInterruptCleanup's handler removes
// them when the run is interrupted.
struct PendingFile {
  std::FILE* file = nullptr;  // written by the caller; binary stream
  std::string target;         // native path of the file it becomes
  std::string temporary;      // native path of the temporary file
  int slot = -1;              // where the interrupt handler finds it
  bool sync = false;          // flushed to the disk before the rename
  int mode = -1;              // permission bits to give it (an earlier file's)
  bool refuseLink = false;    // LinkedTarget::kRefuse: never renamed over a link
};

// What a pending file does when its name leads to a symbolic link.
//   kWriteWhereItLeads: the file is written where the link points, and the
//     link stays (a page the user named through a link).
//   kRefuse: for a file that must never be written through a link (a
//     thumbnail or preview, whose place a link could lead onto a photo):
//     nothing is made and BeginPendingFile fails with ELOOP; CommitPendingFile
//     refuses too (ELOOP) when a link has taken the target's place in the
//     meantime, the link and what it leads to untouched.
enum class LinkedTarget { kWriteWhereItLeads, kRefuse };

// Creates the temporary file of `name`, relative to `base`.  A name that
// leads to an existing link is treated as `links` says; an existing file's
// permission bits are kept.  With `sync`, CommitPendingFile flushes the data
// to the disk before the rename (pages; thumbnails can be made again).
// Ok with pending->file open; otherwise the reason the file cannot be made,
// nothing left behind and pending->file null.
// REQUIRES: `name` does not lead to an existing directory or other
// non-regular file (the caller refuses those with its own message).
IoStatus BeginPendingFile(const BaseFolder& base, std::string_view name, NameLookup lookup,
                          bool sync, LinkedTarget links, PendingFile* pending);

// Closes the temporary file and renames it over its target.  When `keep` is
// given and the target is that file (same device and inode: a thumbnail
// folder that is a link back to the pictures), nothing is replaced.  Ok when
// the target now holds what was written.  On any failure (a write, the
// flush, the close, the rename, or `keep`) the status gives the reason
// (EEXIST for `keep`, ELOOP for a link that took the place of a kRefuse
// target, EBADF when nothing was pending), the temporary file is removed and
// the target is as it was.  pending->file is null after, in every case.
IoStatus CommitPendingFile(PendingFile* pending, const FileIdentity* keep = nullptr);

// Closes and removes the temporary file; the target stays as it was.
void DiscardPendingFile(PendingFile* pending);

// Removes, in folder `dir`, the temporary files of this kind that no live
// writer holds: the leftovers of a run that was killed.  Files of this
// process and files another process still holds locked are left alone, and
// nothing that does not have the temporary files' name form is touched.
// Returns how many were removed (0 when the folder cannot be read).
int RemoveStaleTemporaries(const BaseFolder& base, std::string_view dir);

// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove every
// temporary file of the process still open, then end the process by the
// same signal with its default action (so the exit status tells it).
void InstallInterruptCleanup();

// Ignores SIGPIPE: a write to a pipe nobody reads any more (`mosaix ... |
// head`) then fails with EPIPE, as any failed write does, instead of ending
// the process on the spot with its temporary files left behind.
void IgnoreBrokenPipes();

// Asks the C library to keep the memory a decode frees for the next decode
// instead of handing it back to the system at once.  A progressive picture
// of 12 megapixels has its decoder take some 36 MB of coefficients, which
// the library clears; blocks that large are otherwise mapped afresh for
// every picture and handed back after it, and the system's clearing of the
// new pages cost as much again as the library's.  Blocks larger than the
// C library allows below its mapping threshold (32 MB) are still mapped.
// Call once, before any thread starts.
void KeepFreedMemoryForReuse();

// The absolute path of the folder `name` (relative to `base`) with every
// link resolved, as the current directory would read once in it; empty when
// it is no folder that can be resolved.
std::string RealFolderPath(const BaseFolder& base, std::string_view name);

// The absolute path the folder `name` (relative to `base`) would have once
// made, every link of its existing part resolved, without making or changing
// anything ("new/.." is the folder it is named from, though "new" does not
// exist); empty when the existing part cannot be resolved.
std::string FolderPathToBe(const BaseFolder& base, std::string_view name);

// True when `dir` (a folder) is the folder `other` or one of its ancestors,
// both after every link is resolved; false when either cannot be resolved.
bool IsSameOrAncestorDirectory(const BaseFolder& base, std::string_view dir,
                               std::string_view other);

// The process's current directory as an absolute POSIX path; empty when it
// cannot be read.
std::string CurrentDirectory();

// True when the name (after ToNativePath) is an existing directory.
bool IsDirectory(const BaseFolder& base, std::string_view name);

// Identity of a directory (the empty name: the base folder itself), to
// notice a directory that is already on the current walk path (a symbolic
// link loop).  Fails when the name cannot be examined, or with ENOTDIR when
// it is no directory.
IoResult<FileIdentity> GetDirectoryIdentity(const BaseFolder& base, std::string_view name);

// --- Directory search, find-first/find-next over one directory --------------

enum : unsigned {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
};

enum class SearchFilter {
  kPlainFiles,            // regular files only; no directories, no hidden files
  kFilesAndDirectories,   // directories too ('.' and '..' included), no hidden ones
};

// How a name pattern meets a name.  kWholeName: the pattern matches the whole
// name.  kShortNameToo: as well, a pattern whose extension (the part after
// its last '.') is exactly three characters matches a name whose last
// extension is longer and begins with those three, as the original platforms
// matched the 8.3 short name too ("*.htm" finds "page.html", not
// "page.htm.bak").  Only the link search asks for it: for pictures "*.jpg"
// must not find "photo.jpg_original".
enum class NameMatch { kWholeName, kShortNameToo };

struct FoundEntry {
  std::string name;
  unsigned attributes = 0;
  DosTime time;
  int64_t size = 0;
};

// The state of one search: every matching entry, read at FindFirst, in name
// order with case ignored (ties by byte order), so results are the same on
// every run and every machine.
struct DirectorySearch {
  std::vector<FoundEntry> entries;
  size_t next = 0;
};

// Starts a search.  The pattern is a directory part and a name pattern, such
// as "photos\*.jpg" or "*." for the current directory.  In the name pattern
// '*' and '?' match as usual over the whole name with case ignored; a pattern
// ending in '.' also matches names without a dot (so "*." finds names without
// a dot, '.' and '..' among them), and one ending in ".*" also matches names
// without a dot ("*.*" finds everything); `match` adds the short-name rule
// above.  Symbolic links are followed.
// The directory part is relative to `base`.  Returns true with the first
// entry in *found, or false when nothing matches (a directory that is
// missing or cannot be read included).
bool FindFirst(const BaseFolder& base, std::string_view pattern, SearchFilter filter,
               DirectorySearch* search, FoundEntry* found,
               NameMatch match = NameMatch::kWholeName);
// Returns true with the next entry in *found, or false when the search is
// exhausted.
bool FindNext(DirectorySearch* search, FoundEntry* found);

// The order of FindFirst's results: true when name `a` comes before `b`
// (letters A-Z compared with case ignored, then the shorter name first, ties
// by bytes).
bool ComesBeforeInNameOrder(std::string_view a, std::string_view b);

// The name-pattern match of FindFirst, exposed for its tests.
bool MatchesNamePattern(std::string_view pattern, std::string_view name,
                        NameMatch match = NameMatch::kWholeName);

// True when the two texts are equal with the letters A-Z compared without
// regard to case; and a case-ignoring substring test.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool ContainsIgnoringCase(std::string_view text, std::string_view part);

// --- Console -----------------------------------------------------------------

// True when standard input is a terminal and input is ready on it.  When
// standard input is not a terminal nothing is ever waiting.
bool ConsoleKeyWaiting();
// Reads one character from standard input, unbuffered; -1 at end of input.
int ConsoleReadChar();
// True when standard input and standard output are both terminals: only
// then is someone there to answer a "press return" pause.
bool StandardStreamsAreTerminals();

// --- Processors ----------------------------------------------------------------

// How many processors this process may run on: the processors of its CPU
// affinity mask (as `nproc` counts them, so `taskset -c 0` gives 1), never
// more than the machine has; at least 1.
int UsableProcessors();

// --- Time ----------------------------------------------------------------------

// The current local time formatted by strftime in the C locale, at most 60
// characters.
std::string FormatLocalTime(const char* pattern);

// --- Memory --------------------------------------------------------------------

// The machine's physical memory in bytes (all of it, not what is free); 0
// when the system does not tell.
uint64_t PhysicalMemoryBytes();

// --- Folder listings with what a stat tells --------------------------------------

// One entry of a folder's listing: its name as stored, and what one stat of
// it (links followed) tells.  A link that leads nowhere has kind kMissing
// and a stamp {exists = false}.
struct ListedEntry {
  std::string name;
  FileKind kind = FileKind::kMissing;
  FileStamp stamp;
};

// Lists the folder at the native path `dir` (absolute, or relative to the
// current directory; used exactly): every entry, "." and ".." and hidden
// names included, in the order of the directory search (case ignored, ties
// by bytes), each measured by one stat relative to the open folder.
// Returns true with *entries filled; false with *entries empty when the
// folder cannot be opened.
// REQUIRES: entries != nullptr.
bool ListFolder(const std::string& dir, std::vector<ListedEntry>* entries);

// --- Helper processes ----------------------------------------------------------
//
// A program of ours started beside the run (the media helper), that the
// parent talks to through one socket pair: the child's standard input and
// output are the socket, its standard error is /dev/null, and it inherits
// no other descriptor of the parent's (they are all close-on-exec, and the
// helper closes what it may have inherited besides).  Writes to a child
// that has gone fail instead of raising SIGPIPE.

struct HelperProcess {
  int pid = -1;
  int channel = -1;  // the parent's end of the socket pair
};

// Starts `program` (an absolute path) with `arguments` (argv[1] on).
// Returns 0 with *child filled; -1 when it cannot be started, with *why
// (when given) telling the reason.
int StartHelperProcess(const std::string& program, const std::vector<std::string>& arguments,
                       HelperProcess* child, std::string* why);

// Writes all `length` bytes to the child.  0 written; -1 the child is gone
// or the write failed.
int WriteToHelper(const HelperProcess& child, const void* data, size_t length);

// Reads exactly `length` bytes from the child, waiting until
// `deadlineMs` (MonotonicMilliseconds) at most.  0 read; 1 the deadline
// passed first; -1 the child closed its end (or died) or the read failed.
int ReadFromHelper(const HelperProcess& child, void* data, size_t length, uint64_t deadlineMs);

// How a child ended.
struct HelperEnd {
  bool exited = false;  // the child ended on its own, with `status`
  int status = 0;
  int signal = 0;       // killed by this signal (0: not by a signal)
};

// Kills the child (SIGKILL), waits for it and closes the channel; *child is
// reset.  *end (when given) tells how it ended, which is by the signal
// unless it had ended before.  Does nothing for a child never started.
void KillHelperProcess(HelperProcess* child, HelperEnd* end);

// Closes the channel and waits for the child to end on its own (a helper
// ends at the end of its input), for `graceMs` at most, then kills it.
// *child is reset; *end (when given) tells how it ended.
void EndHelperProcess(HelperProcess* child, int graceMs, HelperEnd* end);

// A clock for deadlines, in milliseconds, that never goes back.
uint64_t MonotonicMilliseconds();

// The folder of the running program (/proc/self/exe), as an absolute native
// path without a trailing '/'; empty when the system does not tell.
std::string ProgramFolder();

// True when a regular file at this native path may be run by this process.
bool IsRunnableFile(const std::string& path);
