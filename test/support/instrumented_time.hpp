#pragma once

// ThreadSanitizer makes every memory access a call: bounds on wall-clock time
// that hold with room to spare in a plain build are scaled by this factor in
// the instrumented one, where a quadratic path is still hours away from them.
// Measures of the process itself (resident memory) say nothing there at all.
namespace vdr::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool underThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool underThreadSanitizer = true;
#else
inline constexpr bool underThreadSanitizer = false;
#endif
#else
inline constexpr bool underThreadSanitizer = false;
#endif

inline constexpr int instrumentedSlowdown = underThreadSanitizer ? 10 : 1;

}  // namespace vdr::test
