#pragma once

namespace vdr {

// Tells the core that the thread is polling shared state, so that the poll
// leaves the line (and the sibling hyper-thread) alone for a moment.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

}  // namespace vdr
