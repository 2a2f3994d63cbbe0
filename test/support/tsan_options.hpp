#pragma once

// ThreadSanitizer reads its defaults from this hook, so every suite run, by
// ctest or by hand, takes the suppressions for Qt's own synchronisation.
// Included by the test entry points; defined only in the VELDRA_TSAN build.
#ifdef VELDRA_TSAN_SUPPRESSIONS
#include <cstdlib>

extern "C" const char* __tsan_default_options() {
    return "suppressions=" VELDRA_TSAN_SUPPRESSIONS ":ignore_noninstrumented_modules=1:second_deadlock_stack=1";
}

namespace {

// The programs a suite starts (the example tools, the exit host) are built
// with the sanitizer too and have no such hook: they take the same options
// through the environment, unless the caller chose options of its own.
[[maybe_unused]] const bool tsanOptionsForChildren = [] {
    return setenv("TSAN_OPTIONS", __tsan_default_options(), 0) == 0;
}();

}  // namespace
#endif
