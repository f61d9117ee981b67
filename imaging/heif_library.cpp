#include "imaging/heif_library.h"

#include <dlfcn.h>

#include <mutex>

namespace {

// libheif 1.x, by the name the dynamic linker would use.
constexpr char kHeifSoname[] = "libheif.so.1";

struct LoadedHeif {
  HeifLibrary functions{};
  bool loaded = false;
  std::string problem;
};

// Takes `name` from `handle` into *function; false when it is missing.
template <typename Function>
bool Take(void* handle, const char* name, Function* function, std::string* problem) {
  void* found = ::dlsym(handle, name);
  if (!found) {
    *problem = std::string(kHeifSoname) + " has no " + name;
    return false;
  }
  *function = reinterpret_cast<Function>(found);
  return true;
}

void Load(LoadedHeif* heif) {
  void* handle = ::dlopen(kHeifSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = ::dlerror();
    heif->problem = reason ? reason : std::string(kHeifSoname) + " cannot be loaded";
    return;
  }
  HeifLibrary& f = heif->functions;
  bool complete = true;
#define VISTARELLE_TAKE_HEIF(name) \
  complete = complete && Take(handle, "heif_" #name, &f.name, &heif->problem);
  VISTARELLE_HEIF_FUNCTIONS(VISTARELLE_TAKE_HEIF)
#undef VISTARELLE_TAKE_HEIF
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
  std::call_once(once, Load, &heif);
  if (heif.loaded) return &heif.functions;
  if (problem) *problem = heif.problem;
  return nullptr;
}
