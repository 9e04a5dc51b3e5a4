#pragma once
// Which vector forms this build has, and whether the processor running it
// can take them. The one place the kernels ask; everything else builds the
// plain forms for any target.
//
//   TALVEMOR_HAVE_SSE2  128-bit SSE2 intrinsics: x86 with SSE2, and
//                       WebAssembly built with -msimd128 -msse2, where the
//                       compiler maps them onto the target's own vectors.
//   TALVEMOR_HAVE_AVX2  256-bit AVX2 intrinsics, x86 only. Each function
//                       that uses them carries TALVEMOR_AVX2 itself, and
//                       only a true cpu_has_avx2() lets it run, so one build
//                       runs on every x86 processor with SSE2.
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
#define TALVEMOR_HAVE_SSE2 1
#if defined(__GNUC__) || defined(__clang__)
#define TALVEMOR_HAVE_AVX2 1
#else
#define TALVEMOR_HAVE_AVX2 0
#endif
#elif defined(__EMSCRIPTEN__) && defined(__SSE2__)
#define TALVEMOR_HAVE_SSE2 1
#define TALVEMOR_HAVE_AVX2 0
#else
#define TALVEMOR_HAVE_SSE2 0
#define TALVEMOR_HAVE_AVX2 0
#endif

#if TALVEMOR_HAVE_AVX2
#include <immintrin.h>
#define TALVEMOR_AVX2 __attribute__((target("avx2")))
#elif TALVEMOR_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace talvemor {

#if TALVEMOR_HAVE_AVX2
inline bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#else
inline bool cpu_has_avx2() { return false; }
#endif

}  // namespace talvemor
