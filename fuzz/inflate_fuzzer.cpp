// zlib and gzip streams: our own inflate must give what zlib's gives, or
// fail with zlib's message, with and without an output limit.
#include <vdr/util/compression.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

struct Outcome {
    bool accepted;
    std::string bytes;
};

template <typename Inflate>
Outcome run(Inflate inflate) {
    try {
        return {true, inflate()};
    } catch (const std::runtime_error& e) {
        return {false, e.what()};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const std::size_t limit : {std::numeric_limits<std::size_t>::max(), size * 2}) {
        const Outcome zlib = run([&] { return vdr::util::zlibDecompress(input, 47, limit); });
        const Outcome ours = run([&] { return vdr::util::decompress(input, 47, limit); });
        if (zlib.accepted != ours.accepted || zlib.bytes != ours.bytes)
            std::abort();
    }
    return 0;
}
