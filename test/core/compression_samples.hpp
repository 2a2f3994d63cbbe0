#pragma once

#include <vdr/util/io.hpp>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace vdr::test {

// Bytes no encoder makes shorter, the same for the same seed.
inline std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (auto& c : data)
        c = static_cast<char>(random() & 0xff);
    return data;
}

// Pieces of random bytes, runs, a small alphabet and copies of what came
// before from near and far, so that every length and distance code turns up.
inline std::string mixed(std::size_t size, std::mt19937& random) {
    std::string data;
    while (data.size() < size) {
        const std::size_t piece = 1 + random() % 600;
        switch (random() % 4) {
            case 0:
                for (std::size_t i = 0; i < piece; ++i)
                    data += char(random() & 0xff);
                break;
            case 1:
                data.append(piece, char(random() & 0xff));
                break;
            case 2:
                for (std::size_t i = 0; i < piece; ++i)
                    data += char('a' + random() % 3);
                break;
            default:
                if (!data.empty()) {
                    const std::size_t from = data.size() - 1 - random() % std::min<std::size_t>(data.size(), 40000);
                    for (std::size_t i = 0; i < piece; ++i)
                        data += data[from + i % (data.size() - from)];
                }
                break;
        }
    }
    data.resize(size);
    return data;
}

// The real vector tiles of the fixtures, gzipped as the archive stores them, in name order.
inline std::vector<std::string> gzippedTiles() {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(VELDRA_FIXTURES "/core/compression/tiles"))
        paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> files;
    for (const auto& path : paths)
        files.push_back(vdr::util::readFile(path.string()).value_or(""));
    return files;
}

}  // namespace vdr::test
