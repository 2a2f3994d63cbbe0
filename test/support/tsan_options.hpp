#pragma once

// ThreadSanitizer reads its defaults from this hook, so every suite run, by
// ctest or by hand, takes the suppressions for Qt's own synchronisation.
// Included by the test entry points; defined only in the VELDRA_TSAN build.
#ifdef VELDRA_TSAN_SUPPRESSIONS
extern "C" const char* __tsan_default_options() {
    return "suppressions=" VELDRA_TSAN_SUPPRESSIONS ":ignore_noninstrumented_modules=1:second_deadlock_stack=1";
}
#endif
