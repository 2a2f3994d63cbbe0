#pragma once

namespace vdr::util {

// Where a call was written, taken as a default argument. std::source_location
// is out of reach of clang 14 with libstdc++ 12, while these builtins serve
// both compilers.
struct SourceLocation {
    const char* file = "";
    unsigned line = 0;
    const char* function = "";

    static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                            const char* function = __builtin_FUNCTION()) {
        return {file, line, function};
    }
};

}  // namespace vdr::util
