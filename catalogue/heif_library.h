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
// "heif_" prefix.
struct HeifLibrary {
  decltype(&heif_init) init;
  decltype(&heif_get_decoder_descriptors) get_decoder_descriptors;
  decltype(&heif_decoder_descriptor_get_id_name) decoder_descriptor_get_id_name;
  decltype(&heif_context_alloc) context_alloc;
  decltype(&heif_context_free) context_free;
  decltype(&heif_context_set_maximum_image_size_limit) context_set_maximum_image_size_limit;
  decltype(&heif_context_set_max_decoding_threads) context_set_max_decoding_threads;
  decltype(&heif_context_read_from_reader) context_read_from_reader;
  decltype(&heif_context_get_primary_image_handle) context_get_primary_image_handle;
  decltype(&heif_image_handle_get_width) image_handle_get_width;
  decltype(&heif_image_handle_get_height) image_handle_get_height;
  decltype(&heif_image_handle_release) image_handle_release;
  decltype(&heif_image_handle_has_alpha_channel) image_handle_has_alpha_channel;
  decltype(&heif_image_handle_get_number_of_thumbnails) image_handle_get_number_of_thumbnails;
  decltype(&heif_image_handle_get_list_of_thumbnail_IDs) image_handle_get_list_of_thumbnail_IDs;
  decltype(&heif_image_handle_get_thumbnail) image_handle_get_thumbnail;
  decltype(&heif_image_handle_get_color_profile_type) image_handle_get_color_profile_type;
  decltype(&heif_image_handle_get_raw_color_profile_size) image_handle_get_raw_color_profile_size;
  decltype(&heif_image_handle_get_raw_color_profile) image_handle_get_raw_color_profile;
  decltype(&heif_image_handle_get_nclx_color_profile) image_handle_get_nclx_color_profile;
  decltype(&heif_nclx_color_profile_free) nclx_color_profile_free;
  decltype(&heif_decoding_options_alloc) decoding_options_alloc;
  decltype(&heif_decoding_options_free) decoding_options_free;
  decltype(&heif_decode_image) decode_image;
  decltype(&heif_image_get_decoding_warnings) image_get_decoding_warnings;
  decltype(&heif_image_get_width) image_get_width;
  decltype(&heif_image_get_height) image_get_height;
  decltype(&heif_image_get_plane_readonly) image_get_plane_readonly;
  decltype(&heif_image_get_bits_per_pixel_range) image_get_bits_per_pixel_range;
  decltype(&heif_image_is_premultiplied_alpha) image_is_premultiplied_alpha;
  decltype(&heif_image_release) image_release;
};

// The library, loaded and initialised (heif_init) once for the process, on
// the first call; later calls, from any thread, return the same.  nullptr
// when it cannot be loaded or lacks a function, with the reason in
// *problem (the same text at every call); the library is then never asked
// for again.  It is never unloaded: other threads may be decoding until the
// process ends.
const HeifLibrary* LoadHeifLibrary(std::string* problem);
