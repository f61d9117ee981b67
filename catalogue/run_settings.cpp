#include "catalogue/run_settings.h"

#include <new>

std::unique_ptr<RunSettings> InitSettings() {
  // The defaults are the member initialisers; only the allocation can fail,
  // and that is reported to the caller rather than thrown.
  return std::unique_ptr<RunSettings>(new (std::nothrow) RunSettings());
}
