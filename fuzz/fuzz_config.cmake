# Initial cache of the fuzzing build (build-fuzz), used by fuzz/run_fuzz.sh:
#   cmake -S . -B build-fuzz -C fuzz/fuzz_config.cmake
# clang with libFuzzer; every library of the engine is compiled with the
# fuzzer's coverage instrumentation, AddressSanitizer and
# UndefinedBehaviorSanitizer, so the targets see into all of it.  The dialog
# is left out.  The ordinary GCC builds never read this file.
set(CMAKE_C_COMPILER clang CACHE STRING "")
set(CMAKE_CXX_COMPILER clang++ CACHE STRING "")
set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "")
set(VISTARELLE_FUZZ ON CACHE BOOL "")
set(VISTARELLE_GUI OFF CACHE BOOL "")
set(VISTARELLE_SANITIZE OFF CACHE BOOL "")
set(fuzz_flags "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer")
set(CMAKE_C_FLAGS "${fuzz_flags}" CACHE STRING "")
set(CMAKE_CXX_FLAGS "${fuzz_flags}" CACHE STRING "")
