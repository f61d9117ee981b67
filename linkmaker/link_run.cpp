#include "linkmaker/link_run.h"

#include <string>

#include "imaging/output_refusal.h"
#include "linkmaker/link_search.h"
#include "linkmaker/link_settings.h"
#include "linkmaker/link_writer.h"
#include "support/platform.h"
#include "support/run_log.h"

namespace {

// The folder of an absolute native path and its last part.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}
std::string LastPartOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Prepares the search for a page that lies in the tree it searches: the page
// is written to `page`'s temporary file, so the search must list it where the
// finished page will be, and read it from the temporary file.
void NotePendingPage(const PendingFile& page, LinkContext* ctx) {
  ctx->pageTemporary = page.temporary;
  const IoResult<FileIdentity> folder =
      GetDirectoryIdentity(CurrentDirectoryBase(), FolderOf(page.target));
  if (folder.ok()) {
    ctx->pageFolder = folder.value;
    ctx->pageName = LastPartOf(page.target);
  }
  FileStamp earlier = GetFileStamp(CurrentDirectoryBase(), page.target, NameLookup::kExactLast);
  if (earlier.exists) ctx->earlierPage = FileIdentity{earlier.device, earlier.inode};
}

// True when the file `name` begins as every link page does (the first
// words of kLinkPageComment): a page this program wrote.
bool IsOwnLinkPage(const std::string& name) {
  const std::string_view comment(kLinkPageComment);
  const std::string_view start = comment.substr(0, comment.find('.') + 1);  // "<!! Trellisant."
  std::FILE* file = OpenForReading(CurrentDirectoryBase(), name).value;
  if (!file) return false;
  std::string read(start.size(), '\0');
  const size_t length = std::fread(read.data(), 1, read.size(), file);
  std::fclose(file);
  return length == start.size() && read == start;
}

}  // namespace

int RunLinkSequence(LinkSettings* settings) {
  if (!settings->outputName) {
    LogMessage("No html file to create! Give the name of the page to write.");
    return 1;
  }
  const std::string& outputName = *settings->outputName;
  if (settings->searchNames.empty()) settings->searchNames.emplace_back(kDefaultSearchName);

  LinkContext ctx;
  LinkTemplateLoad load = LoadLinkTemplate(*settings, settings->templateName, &ctx);
  if (load != LinkTemplateLoad::kLoaded && load != LinkTemplateLoad::kNoFile) return 1;
  ctx.bodyPartIndex = 0;
  ctx.linksFound = 0;

  // A folder, FIFO or device named as the page would be replaced by the
  // page, or block the run: it is never opened.  (An empty name is no name
  // of the current folder: it cannot be opened, below.)
  const BaseFolder here = CurrentDirectoryBase();  // vinedex runs where it is started
  // A page is never written over a picture, nor over a file that is no text
  // (the rule mosaix keeps for its catalogues).
  if (!outputName.empty() && IsPictureOutputName(outputName, here)) {
    LogMessage("Error - The output file would be written over a picture(%s)", outputName);
    return 1;
  }
  FileKind kind = outputName.empty() ? FileKind::kMissing : GetFileKind(here, outputName);
  if (kind == FileKind::kDirectory || kind == FileKind::kOther) {
    LogMessage("Error - The output file is not a plain file(%s)", outputName);
    return 1;
  }
  if (kind == FileKind::kRegular && !IsTextOutput(outputName, here)) {
    LogMessage("Error - The output file is not a page, left as it is(%s)", outputName);
    return 1;
  }
  // The page is written beside its place and renamed over it when it is
  // complete, so a run that is killed or fails leaves the earlier page whole.
  PendingFile page;
  if (!BeginPendingFile(here, outputName, NameLookup::kTyped, /*sync=*/true,
                        LinkedTarget::kWriteWhereItLeads, &page)
           .ok()) {
    LogMessage("Can not open output file(%s)", outputName);
    return 1;
  }
  // The temporary files of runs that were killed while writing there.
  RemoveStaleTemporaries(here, FolderOf(page.target));
  NotePendingPage(page, &ctx);

  ctx.output = page.file;
  WriteText(ctx.output, kLinkPageComment);
  WriteLinkHeader(*settings, &ctx);
  SearchLinks(settings, "", &ctx);
  WriteLinkFooter(*settings, &ctx);
  ctx.output = nullptr;

  if (ctx.linksFound == 0) {
    // A page without links is not kept: neither the new one nor an earlier
    // one, but a file this program did not write stays as it is.
    DiscardPendingFile(&page);
    if (GetFileKind(here, outputName) != FileKind::kRegular || IsOwnLinkPage(outputName))
      DeleteFile(here, outputName);
    else
      LogMessage("No links, and the file there was not written by this program: left as it is(%s)",
                 outputName);
  } else if (const IoStatus committed = CommitPendingFile(&page); !committed.ok()) {
    LogMessage("Error writing output file(%s): %s", outputName, committed.Reason());
    return 1;
  }
  if (settings->verbosity < 9) LogMessage("Total Links found: %d", ctx.linksFound);
  return 0;
}
