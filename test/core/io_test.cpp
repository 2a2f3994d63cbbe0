/*
 * Exercises file reading, ranged reading, deletion and the absolute-path test, for the most part
 * on real files in a temporary directory. The fixture's write creates a file and returns its path,
 * so one expression can create and read it, while path only builds a name. A failed read is
 * reported as an empty optional, but a failed delete throws.
 */
#include <vdr/util/exception.hpp>
#include <vdr/util/io.hpp>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>

using namespace vdr;

namespace {

class Files : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }
    // The stream is a temporary, closed at the end of its statement, so the file is complete
    // before its path is returned. Binary mode keeps line endings and zero bytes as given.
    std::string write(const std::string& name, const std::string& data) const {
        std::ofstream(path(name), std::ios::binary) << data;
        return path(name);
    }
    // Deleted with its contents along with the fixture. Each test gets a new fixture, so names
    // such as big can recur.
    QTemporaryDir dir;
};

// The largest offset: for 0..kMax, last - first + 1 wraps round to 0.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

}  // namespace

TEST_F(Files, ReadsWholeFiles) {
    // The length is explicit because of the zero byte, which would otherwise end the string after
    // a.
    const std::string binary("a\0b\r\n\xff", 6);
    EXPECT_EQ(util::readFile(write("binary", binary)), binary);
    EXPECT_EQ(util::readFile(write("empty", "")), std::string());
    const std::string big(3 << 20, 'q');
    EXPECT_EQ(util::readFile(write("big", big)), big);
    EXPECT_EQ(util::readFile(path("missing")), std::nullopt);
    EXPECT_EQ(util::readFile(dir.path().toStdString()), std::nullopt);
}

TEST_F(Files, ReadsFilesWhoseSizeIsNotTheirLength) {
    // Kernel files report no size but have bytes; a big file holds exactly its bytes.
    const auto status = util::readFile("/proc/self/status");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Name:"), std::string::npos);
    const auto big = util::readFile(write("big", std::string(5 << 20, 'z')));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), std::size_t(5 << 20));
    // Bounds the spare capacity: a buffer doubled to 8 MiB for these 5 MiB would fail.
    EXPECT_LT(big->capacity(), std::size_t(6 << 20));
}

TEST_F(Files, ReadsOnlyTheBytesOfARangeThatExist) {
    const std::string file = write("ten", "0123456789");
    // Both ends are inclusive: 2..4 gives three bytes and 5..5 gives one.
    const struct {
        std::uint64_t first, last;
        std::optional<std::string> expected;
    } cases[] = {
        {0, 9, "0123456789"},    {2, 4, "234"},        {5, 5, "5"}, {8, 11, "89"},  // past the end: no zero padding
        {9, kMax, "9"},                                                             // an open-ended range cannot wrap
        {0, kMax, "0123456789"}, {10, 20, ""},                                      // wholly past the end
        {kMax, kMax, ""},        {5, 4, std::nullopt},  // inverted: refused, never a huge allocation
        {kMax, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(util::readFile(file, util::ByteRange{c.first, c.last}), c.expected) << c.first << ".." << c.last;
    }
    // A missing file gives nullopt, whereas a range past the end of an existing file gives an
    // empty string.
    EXPECT_EQ(util::readFile(path("missing"), util::ByteRange{0, 1}), std::nullopt);
}

TEST_F(Files, DeletesFiles) {
    const std::string file = write("doomed", "x");
    util::deleteFile(file);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_NO_THROW(util::deleteFile(file));  // already gone
    EXPECT_NO_THROW(util::deleteFile(path("never/there")));
}

TEST_F(Files, DeleteFailureIsAnIOException) {
    const std::string folder = path("full");
    std::filesystem::create_directory(folder);
    // The entry inside is what makes the deletion fail with ENOTEMPTY.
    write("full/inside", "x");
    try {
        util::deleteFile(folder);
        FAIL() << "a non-empty directory was deleted";
    } catch (const util::IOException& e) {
        EXPECT_EQ(e.code, ENOTEMPTY);
        EXPECT_EQ(std::string(e.what()), "Could not delete file " + folder + ": " + std::strerror(ENOTEMPTY));
        const std::runtime_error& base = e;  // callers catch it as a runtime error
        EXPECT_NE(std::string(base.what()).find("Could not delete file "), std::string::npos);
    }
    EXPECT_TRUE(std::filesystem::exists(folder + "/inside"));
}

TEST(IOException, DescribesErrnoAtConstruction) {
    errno = EACCES;
    const util::IOException e(EACCES, "Could not open x");
    EXPECT_EQ(e.code, EACCES);
    EXPECT_EQ(std::string(e.what()), std::string("Could not open x: ") + std::strerror(EACCES));
}

TEST(IsAbsolutePath, LooksAtTheFirstCharacter) {
    EXPECT_TRUE(util::isAbsolutePath("/tmp/a.mbtiles"));
    EXPECT_TRUE(util::isAbsolutePath("/"));
    EXPECT_FALSE(util::isAbsolutePath("tiles/a.mbtiles"));
    EXPECT_FALSE(util::isAbsolutePath("./a"));
    // An empty path has no first character, so the call throws rather than answering false.
    EXPECT_THROW(util::isAbsolutePath(""), std::out_of_range);
}
