// Where one catalogue stands among the catalogues of its run, and the links
// between them, for the tags that name a catalogue's folder and move
// between the folders' own catalogues (-m): %{folder}, %{up}, %{catalogue}
// and %{title} (see ExpandTags).
//
// A run writes its main catalogue in the folder where it started and, with
// -m, the own catalogue of every subfolder its walk enters, under the same
// output name, once the walk has left that subfolder (so the main catalogue
// is written before all the others, and every subfolder's catalogue after
// those of the subfolders its walk entered).  Links are relative to the
// folder of the catalogue that holds them, as the links to its pictures are.
#pragma once

#include <set>
#include <string>
#include <string_view>

struct RunSettings;

// The folders of a run whose own catalogue has been written, each as
// FolderKey gives it.
using WrittenCatalogues = std::set<std::string>;

struct CataloguePlace {
  // The catalogue's folder relative to where the run started, as the walk
  // named it (parts joined with '\', or '/' where an order file wrote one);
  // empty for the main catalogue.
  std::string folder;
  // The link from this catalogue to the catalogue of the folder whose walk
  // entered `folder` (for the order-file line "a\b" in the start folder,
  // the main catalogue: "..\..\index.htm"), parts joined with '\'; empty
  // for the main catalogue and without -m.
  std::string up;
  // The name of every folder's own catalogue: the output name as entered,
  // with -m; empty when folders get none.
  std::string catalogueName;
  // The run's record of the folders whose own catalogue has been written
  // (NoteCatalogueWritten).  None: nothing is known to be written.
  WrittenCatalogues* written = nullptr;
};

// A folder path in one form whatever way the walk reached it: its parts
// joined with '\', without empty parts and "." ("a/./b\\" -> "a\b").
std::string FolderKey(std::string_view path);

// The place of a run's main catalogue, recording into `written` (which must
// outlive the run's catalogues).
CataloguePlace MainCataloguePlace(const RunSettings& settings, WrittenCatalogues* written);

// The place of the own catalogue of folder `sub`, which the walk entered
// from folder `parent` (both relative to where the run started, as the walk
// named them; `sub` is `parent` joined with the order-file line or name
// that listed it), in the run whose main catalogue is at `main`.
// REQUIRES: sub is not empty.
CataloguePlace SubfolderCataloguePlace(const CataloguePlace& main, std::string_view sub,
                                       std::string_view parent);

// The link from the catalogue at `place` to the own catalogue of
// `directory` (a folder relative to place.folder, as the walk names it in
// the catalogue: ctx->directoryName), parts joined with '\'; empty when it
// has none.  The catalogue's own folder (the empty directory) gets no link:
// it is the page itself.  The main catalogue, written before all the
// others, links every other folder it shows, since the walk that shows a
// folder's pictures goes on to write that folder's catalogue (with -m);
// any other catalogue links the folders whose catalogue the run has
// written.
std::string FolderCatalogueLink(const CataloguePlace& place, std::string_view directory);

// Records that the catalogue at `place` has been written with pictures in
// it.  Nothing for the main catalogue or without a record.
void NoteCatalogueWritten(const CataloguePlace& place);
