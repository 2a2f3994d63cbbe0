// The example program refuses arguments it cannot use before it draws anything,
// and ends with an error for a style it cannot draw.
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// One row of the table: name becomes the test's suffix, so it must be unique and made of letters
// and digits, and message is a part of what the program must print to standard error.
struct BadArguments {
    const char* name;
    QStringList arguments;
    const char* message;
};

class RenderToolArguments : public testing::TestWithParam<BadArguments> {};

// The exit status is checked as well as the code, because the code means something only after a
// normal exit. Refused arguments end with 2, a failed rendering with 1.
TEST_P(RenderToolArguments, AreRefusedWithAMessage) {
    QProcess tool;
    tool.start(QStringLiteral(VELDRA_RENDER_TOOL), GetParam().arguments);
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 2);
    EXPECT_TRUE(tool.readAllStandardError().contains(GetParam().message));
}

// The rows go from text that is no number, through a wrong count of numbers, to numbers out of
// range. "0x10" is a width of 0 and a height of 10, not a hexadecimal number, and "1e12x10" parses
// but is beyond the largest side.
INSTANTIATE_TEST_SUITE_P(
    Table, RenderToolArguments,
    testing::Values(BadArguments{"StrayFile", {"map.png"}, "unexpected argument map.png"},
                    BadArguments{"ZoomNotANumber", {"--zoom", "abc"}, "take numbers"},
                    BadArguments{"CentreNotANumber", {"--center", "north,10"}, "take numbers"},
                    BadArguments{"PitchInfinite", {"--pitch", "inf"}, "take numbers"},
                    BadArguments{"SizeMissingHeight", {"--size", "10x"}, "take numbers"},
                    BadArguments{"CentreWithOneNumber", {"--center", "10"}, "--center takes LAT,LON"},
                    BadArguments{"ZeroSize", {"--size", "0x10"}, "must be positive"},
                    BadArguments{"NegativeRatio", {"--ratio", "-1"}, "must be positive"},
                    BadArguments{"SizeBeyondAnInt", {"--size", "1e12x10"}, "must be from 1 to 1048576 pixels a side"},
                    BadArguments{"RatioBelowAPixel", {"--ratio", "1e-6"}, "must be from 1 to 1048576 pixels a side"},
                    BadArguments{
                        "LatitudeBeyondThePole", {"--center", "95,10"}, "the latitude must be from -90 to 90"}),
    [](const testing::TestParamInfo<BadArguments>& info) { return info.param.name; });

// Beyond the GL's largest framebuffer (llvmpipe: 16384) the program says so
// instead of drawing into an incomplete one and failing to write the file.
TEST(RenderTool, RefusesAPictureLargerThanTheGlDraws) {
    QTemporaryDir directory;
    QProcess tool;
    // 17000x10 at ratio 2 makes 34000x20 pixels, which is within the 1048576 a side that the
    // argument check allows, so the refusal has to come from the GL's own limit.
    tool.start(QStringLiteral(VELDRA_RENDER_TOOL),
               {"--size", "17000x10", "--ratio", "2", "--output", directory.filePath("map.png")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    // Reading drains the channel, so the text is kept for both the skip and the message check.
    const QByteArray error = tool.readAllStandardError();
    if (error.contains("no OpenGL ES 3.0 context"))
        GTEST_SKIP() << "no OpenGL ES display: " << error.constData();
    EXPECT_EQ(tool.exitCode(), 2);
    EXPECT_TRUE(error.contains("a picture of 34000x20 pixels is larger than this GL draws (at most ")) << error.constData();
    EXPECT_FALSE(QFile::exists(directory.filePath("map.png")));
}

TEST(RenderTool, EndsWithAnErrorForAStyleThatDoesNotParse) {
    QTemporaryDir directory;
    // The first text is JSON cut off before its end; the second is valid JSON but an array where a
    // style is an object.
    for (const QByteArray& text : {QByteArray(R"({"version": 8, "sources": {}, "layers": [)"), QByteArray("[]")}) {
        QFile style(directory.filePath("style.json"));
        // Both rounds use the same path, so Truncate is needed to clear the first text before the
        // second is written.
        ASSERT_TRUE(style.open(QIODevice::WriteOnly | QIODevice::Truncate));
        style.write(text);
        style.close();
        QProcess tool;
        tool.start(QStringLiteral(VELDRA_RENDER_TOOL),
                   {"--style", style.fileName(), "--output", directory.filePath("map.png")});
        // A program that waited for ever on a style that never loads would fail here after 30
        // seconds.
        ASSERT_TRUE(tool.waitForFinished(30000)) << "the program did not end: " << text.constData();
        EXPECT_EQ(tool.exitCode(), 1);
        EXPECT_TRUE(tool.readAllStandardError().contains("rendering failed: Failed to parse style"));
        EXPECT_FALSE(QFile::exists(directory.filePath("map.png")));
    }
}

}  // namespace
