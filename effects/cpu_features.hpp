#pragma once
// Whether the processor running the show has AVX2. The paths that need it
// are compiled with per-function target attributes and chosen at run time,
// so one build runs on every x86-64; no other processor is asked.
namespace talvemor {

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
inline bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#else
inline bool cpu_has_avx2() { return false; }
#endif

}  // namespace talvemor
