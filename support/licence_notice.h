// The line that names the programs' licence, printed by --version (and by
// --help after the banner).  The banner's own notice, which the pages'
// comment lines repeat, stays as it is.
#pragma once

inline constexpr char kLicenceNotice[] =
    "MIT License: see /usr/share/doc/vistarelle/copyright or LICENSE.\n";
