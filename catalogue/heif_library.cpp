/*
 * Opens libheif at run time and fills a table of function pointers that the callers use in place
 * of linked calls. The first call of LoadHeifLibrary runs Load, which opens the library, has Take
 * look up one symbol after another and initialises libheif once they are all found. The outcome, a
 * full table or the text of the failure, stays in one static LoadedHeif that later calls only
 * read.
 */
#include "catalogue/heif_library.h"

#include <dlfcn.h>

#include <mutex>

namespace {

// libheif 1.x, by the name the dynamic linker would use.
constexpr char kHeifSoname[] = "libheif.so.1";

// `loaded` alone tells whether `functions` may be used: after a missing symbol the pointers before
// it are set and the rest are still null.
struct LoadedHeif {
  HeifLibrary functions{};
  bool loaded = false;
  std::string problem;
};

// Takes `name` from `handle` into *function; false when it is missing.
template <typename Function>
bool Take(void* handle, const char* name, Function* function, std::string* problem) {
  // dlsym checks the name and nothing else. The signature comes from the table's field, which
  // takes its type from libheif's header.
  void* found = ::dlsym(handle, name);
  if (!found) {
    *problem = std::string(kHeifSoname) + " has no " + name;
    return false;
  }
  *function = reinterpret_cast<Function>(found);
  return true;
}

void Load(LoadedHeif* heif) {
  // RTLD_NOW binds the library's undefined functions here, so one that cannot be resolved fails
  // the load and not a later call in the middle of a decode. RTLD_LOCAL keeps its symbols out of
  // the lookups of libraries loaded after it.
  void* handle = ::dlopen(kHeifSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    heif->problem = reason ? reason : std::string(kHeifSoname) + " cannot be loaded";
    return;
  }
  HeifLibrary& f = heif->functions;
  std::string* p = &heif->problem;
  // The chain stops at the first missing symbol, so *p names that one.
  const bool complete =
      Take(handle, "heif_init", &f.init, p) &&
      Take(handle, "heif_get_decoder_descriptors", &f.get_decoder_descriptors, p) &&
      Take(handle, "heif_decoder_descriptor_get_id_name", &f.decoder_descriptor_get_id_name, p) &&
      Take(handle, "heif_context_alloc", &f.context_alloc, p) &&
      Take(handle, "heif_context_free", &f.context_free, p) &&
      Take(handle, "heif_context_set_maximum_image_size_limit", &f.context_set_maximum_image_size_limit, p) &&
      Take(handle, "heif_context_set_max_decoding_threads", &f.context_set_max_decoding_threads, p) &&
      Take(handle, "heif_context_read_from_reader", &f.context_read_from_reader, p) &&
      Take(handle, "heif_context_get_primary_image_handle", &f.context_get_primary_image_handle, p) &&
      Take(handle, "heif_image_handle_get_width", &f.image_handle_get_width, p) &&
      Take(handle, "heif_image_handle_get_height", &f.image_handle_get_height, p) &&
      Take(handle, "heif_image_handle_release", &f.image_handle_release, p) &&
      Take(handle, "heif_image_handle_has_alpha_channel", &f.image_handle_has_alpha_channel, p) &&
      Take(handle, "heif_image_handle_get_number_of_thumbnails", &f.image_handle_get_number_of_thumbnails, p) &&
      Take(handle, "heif_image_handle_get_list_of_thumbnail_IDs", &f.image_handle_get_list_of_thumbnail_IDs, p) &&
      Take(handle, "heif_image_handle_get_thumbnail", &f.image_handle_get_thumbnail, p) &&
      Take(handle, "heif_image_handle_get_color_profile_type", &f.image_handle_get_color_profile_type, p) &&
      Take(handle, "heif_image_handle_get_raw_color_profile_size", &f.image_handle_get_raw_color_profile_size, p) &&
      Take(handle, "heif_image_handle_get_raw_color_profile", &f.image_handle_get_raw_color_profile, p) &&
      Take(handle, "heif_image_handle_get_nclx_color_profile", &f.image_handle_get_nclx_color_profile, p) &&
      Take(handle, "heif_nclx_color_profile_free", &f.nclx_color_profile_free, p) &&
      Take(handle, "heif_decoding_options_alloc", &f.decoding_options_alloc, p) &&
      Take(handle, "heif_decoding_options_free", &f.decoding_options_free, p) &&
      Take(handle, "heif_decode_image", &f.decode_image, p) &&
      Take(handle, "heif_image_get_decoding_warnings", &f.image_get_decoding_warnings, p) &&
      Take(handle, "heif_image_get_width", &f.image_get_width, p) &&
      Take(handle, "heif_image_get_height", &f.image_get_height, p) &&
      Take(handle, "heif_image_get_plane_readonly", &f.image_get_plane_readonly, p) &&
      Take(handle, "heif_image_get_bits_per_pixel_range", &f.image_get_bits_per_pixel_range, p) &&
      Take(handle, "heif_image_is_premultiplied_alpha", &f.image_is_premultiplied_alpha, p) &&
      Take(handle, "heif_image_release", &f.image_release, p);
  // A library without every function stays loaded but unused: unloading
  // it would run its destructors for nothing.
  if (!complete) return;
  // heif_init registers the decoders; libheif recommends it over
  // registering on first use.  Never undone.
  f.init(nullptr);
  heif->loaded = true;
}

}  // namespace

const HeifLibrary* LoadHeifLibrary(std::string* problem) {
  static LoadedHeif heif;
  static std::once_flag once;
  // Threads that arrive during the load wait here until it ends, and nothing writes `heif`
  // afterwards, so the reads below need no lock. A failed Load returns normally too, which uses up
  // the flag: there is no second try.
  std::call_once(once, Load, &heif);
  if (heif.loaded) return &heif.functions;
  if (problem) *problem = heif.problem;
  return nullptr;
}
