#pragma once

#include <vdr/gfx/types.hpp>

#include <cstdint>

namespace vdr::gfx {

struct StencilMode {
    // Kind k in 1..6 tests with the comparison 7 - k under `testMask`; 0 always
    // passes and 7 never does, both without a mask.
    enum class Test : std::int32_t {
        Always = 0,
        GreaterEqual = 1,
        NotEqual = 2,
        Greater = 3,
        LessEqual = 4,
        Equal = 5,
        Less = 6,
        Never = 7,
    };

    Test test = Test::Always;
    std::uint32_t testMask = 0;
    std::int32_t ref = 0;
    std::uint32_t mask = 0;
    StencilOpType fail = StencilOpType::Keep;
    StencilOpType depthFail = StencilOpType::Keep;
    StencilOpType pass = StencilOpType::Keep;

    static StencilMode disabled() { return {}; }
    friend bool operator==(const StencilMode&, const StencilMode&) = default;
};

}  // namespace vdr::gfx
