#include <vdr/util/io.hpp>

#include <vdr/util/exception.hpp>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vdr::util {

std::optional<std::string> readFile(const std::string& path, const std::optional<ByteRange>& range) {
    std::ifstream file(path, std::ios::binary);
    std::error_code error;
    // A directory opens like a file but has no bytes to give.
    if (!file.good() || std::filesystem::is_directory(path, error)) {
        return std::nullopt;
    }
    if (!range) {
        // Sized from the file up front: a stream buffer grows by doubling and
        // would hold up to twice a large file's bytes.
        const auto expected = std::filesystem::file_size(path, error);
        std::string data(error ? 0 : static_cast<std::size_t>(expected), '\0');
        file.read(data.data(), static_cast<std::streamsize>(data.size()));
        data.resize(static_cast<std::size_t>(file.gcount()));
        if (file.bad()) {
            return std::nullopt;
        }
        if (file) {
            // Whatever is there beyond the size seen, as from a pipe or a growing file.
            std::ostringstream rest;
            rest << file.rdbuf();
            data += std::move(rest).str();
        }
        if (file.bad()) {
            return std::nullopt;
        }
        return data;
    }

    // Ranges come from archive directories: an inverted one is refused rather
    // than wrapped into a huge count, and nothing past the end is made up.
    const auto [first, last] = *range;
    if (first > last) {
        return std::nullopt;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    if (end < 0) {
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(end);
    if (first >= size) {
        return std::string();
    }
    const std::uint64_t count = std::min(last, size - 1) - first + 1;
    std::string data(count, '\0');
    file.seekg(static_cast<std::streamoff>(first));
    file.read(data.data(), static_cast<std::streamsize>(count));
    data.resize(static_cast<std::size_t>(file.gcount()));
    if (file.bad()) {
        return std::nullopt;
    }
    return data;
}

void deleteFile(const std::string& path) {
    if (std::remove(path.c_str()) == 0 || errno == ENOENT) {
        return;
    }
    const int error = errno;
    std::string text = "Could not delete file " + path;
    errno = error;  // the message describes this error, whatever building the text did
    throw IOException(error, text);
}

bool isAbsolutePath(const std::string& path) {
    return path.at(0) == '/';
}

}  // namespace vdr::util
