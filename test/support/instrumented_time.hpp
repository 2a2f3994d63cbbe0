#pragma once

// ThreadSanitizer makes every memory access a call: bounds on wall-clock time
// that hold with room to spare in a plain build are scaled by this factor in
// the instrumented one, where a quadratic path is still hours away from them.
namespace vdr::test {

#if defined(__SANITIZE_THREAD__)
inline constexpr int instrumentedSlowdown = 10;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr int instrumentedSlowdown = 10;
#else
inline constexpr int instrumentedSlowdown = 1;
#endif
#else
inline constexpr int instrumentedSlowdown = 1;
#endif

}  // namespace vdr::test
