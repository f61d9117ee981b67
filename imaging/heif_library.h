// libheif, loaded the first time a HEIF or AVIF picture is read.
//
// libheif brings its codecs with it (libde265, libx265, libaom, libdav1d and
// what they need), and loading them took about 5 ms of CPU at every start
// of the program (mosaix in an empty folder: 12.7 ms, 7.5 ms without them),
// when most runs read no HEIF picture at all.  So the thumbnail library
// does not link libheif: it opens it by its soname on first use and takes
// the functions it calls from it, with the types of libheif's own header.
#pragma once

#include <string>

#include <libheif/heif.h>

// The functions the HEIF reader calls, each by its libheif name without the
// "heif_" prefix: the one list from which the record below and its loading
// are both made.
#define VISTARELLE_HEIF_FUNCTIONS(X)        \
  X(init)                                   \
  X(get_decoder_descriptors)                \
  X(decoder_descriptor_get_id_name)         \
  X(context_alloc)                          \
  X(context_free)                           \
  X(context_set_maximum_image_size_limit)   \
  X(context_set_max_decoding_threads)       \
  X(context_read_from_reader)               \
  X(context_get_primary_image_handle)       \
  X(context_get_primary_image_ID)           \
  X(image_handle_get_width)                 \
  X(image_handle_get_height)                \
  X(image_handle_release)                   \
  X(image_handle_has_alpha_channel)         \
  X(image_handle_get_number_of_thumbnails)  \
  X(image_handle_get_list_of_thumbnail_IDs) \
  X(image_handle_get_thumbnail)             \
  X(image_handle_get_color_profile_type)    \
  X(image_handle_get_raw_color_profile_size) \
  X(image_handle_get_raw_color_profile)     \
  X(image_handle_get_nclx_color_profile)    \
  X(nclx_color_profile_free)                \
  X(decoding_options_alloc)                 \
  X(decoding_options_free)                  \
  X(decode_image)                           \
  X(image_get_decoding_warnings)            \
  X(image_get_width)                        \
  X(image_get_height)                       \
  X(image_get_plane_readonly)               \
  X(image_get_bits_per_pixel_range)         \
  X(image_is_premultiplied_alpha)           \
  X(image_release)

// Each function of the list, with the type libheif's header gives it.
struct HeifLibrary {
#define VISTARELLE_HEIF_FIELD(name) decltype(&heif_##name) name;
  VISTARELLE_HEIF_FUNCTIONS(VISTARELLE_HEIF_FIELD)
#undef VISTARELLE_HEIF_FIELD
};

// The library, loaded and initialised (heif_init) once for the process, on
// the first call; later calls, from any thread, return the same.  nullptr
// when it cannot be loaded or lacks a function, with the reason in
// *problem (the same text at every call); the library is then never asked
// for again.  It is never unloaded: other threads may be decoding until the
// process ends.
const HeifLibrary* LoadHeifLibrary(std::string* problem);
