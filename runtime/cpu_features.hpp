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
//   TALVEMOR_HAVE_AVX512 512-bit AVX-512 intrinsics (F, BW, VL and VBMI's
//                       byte permutes), x86 only, the same way: functions
//                       carry TALVEMOR_AVX512 and run only when
//                       cpu_has_avx512() says so.
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
#define TALVEMOR_HAVE_SSE2 1
#if defined(__GNUC__) || defined(__clang__)
#define TALVEMOR_HAVE_AVX2 1
// MinGW's GCC keeps the Windows stack at 16 bytes and does not realign it
// for spilled 64-byte vectors.
#if defined(__MINGW32__)
#define TALVEMOR_HAVE_AVX512 0
#else
#define TALVEMOR_HAVE_AVX512 1
#endif
#else
#define TALVEMOR_HAVE_AVX2 0
#define TALVEMOR_HAVE_AVX512 0
#endif
#elif defined(__EMSCRIPTEN__) && defined(__SSE2__)
#define TALVEMOR_HAVE_SSE2 1
#define TALVEMOR_HAVE_AVX2 0
#define TALVEMOR_HAVE_AVX512 0
#else
#define TALVEMOR_HAVE_SSE2 0
#define TALVEMOR_HAVE_AVX2 0
#define TALVEMOR_HAVE_AVX512 0
#endif

#if TALVEMOR_HAVE_AVX2
#include <immintrin.h>
#define TALVEMOR_AVX2 __attribute__((target("avx2")))
#define TALVEMOR_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vl,avx512vbmi")))
#elif TALVEMOR_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace talvemor {

#if TALVEMOR_HAVE_AVX2
inline bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
inline bool cpu_has_avx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
  return has;
}
#else
inline bool cpu_has_avx2() { return false; }
inline bool cpu_has_avx512() { return false; }
#endif

}  // namespace talvemor
