// The example program refuses arguments it cannot use before it draws anything.
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

struct BadArguments {
    const char* name;
    QStringList arguments;
    const char* message;
};

class RenderToolArguments : public testing::TestWithParam<BadArguments> {};

TEST_P(RenderToolArguments, AreRefusedWithAMessage) {
    QProcess tool;
    tool.start(QStringLiteral(VELDRA_RENDER_TOOL), GetParam().arguments);
    ASSERT_TRUE(tool.waitForFinished(60000));
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tool.exitCode(), 2);
    EXPECT_TRUE(tool.readAllStandardError().contains(GetParam().message));
}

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
                    BadArguments{
                        "LatitudeBeyondThePole", {"--center", "95,10"}, "the latitude must be from -90 to 90"}),
    [](const testing::TestParamInfo<BadArguments>& info) { return info.param.name; });

}  // namespace
