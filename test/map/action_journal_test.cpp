/*
 * Exercises the journal that records map events as one JSON object per line in numbered files,
 * where the highest number is the newest. Two tests hand journal options to a Map; the others
 * build ActionJournal::Impl directly on a map made with default options, so the files hold just
 * what the test sends. The journal or map usually lives in an inner block, because the files are
 * read after it is destroyed. JSON is checked by running the external jq tool, which has to be
 * installed.
 */
#include "map_test_support.hpp"

#include <support/event_loop.hpp>
#include <support/http_test_server.hpp>

#include <vdr/gfx/shader_id.hpp>
#include <vdr/map/action_journal_impl.hpp>
#include <vdr/map/annotation_style_source.hpp>
#include <vdr/map/map.hpp>
#include <vdr/map/map_impl.hpp>
#include <vdr/storage/client_options.hpp>
#include <vdr/storage/storage_options.hpp>
#include <vdr/style/style.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace vdr;
namespace fs = std::filesystem;

namespace {

// A missing file gives an empty list, not an error. The newlines are dropped, so the result does
// not show whether the last line ended with one.
std::vector<std::string> readLines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The temporary stream is flushed and closed at the end of the statement, so the text is on disk
// when this returns.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// Runs jq over one line; its output without the final newline.
std::string jq(const std::string& filter, const std::string& line) {
    // The line travels through a file so that its quotes need no shell escaping. The filter is
    // still put between single quotes and must not contain one. The process id keeps parallel test
    // processes apart.
    const fs::path input = fs::temp_directory_path() / ("veldra_jq_" + std::to_string(::getpid()));
    writeFile(input, line + "\n");
    const std::string command = "jq -c '" + filter + "' < " + input.string();
    std::string output;
    // popen starts a shell, so a missing jq shows up as empty output, and comparisons with a real
    // line then fail.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        ::pclose(pipe);
    }
    fs::remove(input);
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

// Gives each test its own base directory and removes it afterwards. The journal's directory below
// it is only named here, because some tests need to prepare it and others need the journal to
// create it.
class ActionJournalTest : public ::testing::Test {
protected:
    ActionJournalTest() {
        // Process id and test name together keep tests that run at the same time out of each
        // other's files.
        base = fs::temp_directory_path() / ("veldra_journal_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left if it ended without
        // reaching the destructor.
        fs::remove_all(base);
        fs::create_directories(base);
        directory = base / "action_journal";
    }
    ~ActionJournalTest() override { fs::remove_all(base); }

    // The defaults are 1 MiB per file and five files.
    ActionJournalOptions options(std::uint32_t size = 1048576, std::uint32_t count = 5) const {
        ActionJournalOptions o;
        o.enabled = true;
        // This is the parent directory; the journal adds "action_journal" to it.
        o.path = base.string();
        o.logFileSize = size;
        o.logFileCount = count;
        return o;
    }
    // The map is given the fixture's own frontend and observer, so it has to be destroyed before
    // the fixture; test bodies hold it in a local for that.
    std::unique_ptr<Map> makeMap(const ActionJournalOptions& journal = {}) {
        MapOptions mapOptions;
        return std::make_unique<Map>(frontend, observer, std::move(mapOptions), StorageOptions::Default(),
                                     ClientOptions().withName("journal-test").withVersion("2.5"), journal);
    }
    fs::path file(int index) const { return directory / ("action_journal." + std::to_string(index) + ".log"); }
    // Directory iteration has no fixed order, so the names are sorted to make them comparable. An
    // absent directory gives an empty list.
    std::vector<std::string> journalFiles() const {
        std::vector<std::string> names;
        if (fs::exists(directory))
            for (const auto& entry : fs::directory_iterator(directory))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path base;
    fs::path directory;
    vdr::test::RecordingFrontend frontend;
    vdr::test::RecordingMapObserver observer;
};

TEST_F(ActionJournalTest, LinesAreCompactJsonWithMembersInOrderAndNoQuery) {
    vdr::test::HttpTestServer server;
    server.setHandler([](const vdr::test::HttpTestServer::Request&) {
        vdr::test::HttpTestServer::Reply reply;
        // The quotes in the name check that style text is escaped again when it is written to the
        // journal.
        reply.body = R"({"version":8,"name":"Night \"blue\"","sources":{},"layers":[]})";
        return reply;
    });
    {
        // The block ends the map's life before the file is read; otherwise the final onMapDestroy
        // line would be missing.
        auto map = makeMap(options());
        map->jumpTo(CameraOptions{});
        map->getStyle().loadURL(server.url("/style.json?access_token=secret123"));
        // The error raised next must carry styleName and styleURL, which are known only once the
        // style has loaded.
        ASSERT_TRUE(vdr::test::waitFor([&] { return observer.saw("didFinishLoadingStyle"); }));
        map->impl().onStyleError(std::make_exception_ptr(std::runtime_error("bad\ttab")));
    }
    const auto lines = readLines(file(0));
    // Also protects front() and back() below from an empty list.
    ASSERT_GE(lines.size(), 6u);
    const std::regex time(R"("\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")");
    std::vector<std::string> names;
    for (const std::string& line : lines) {
        // jq -c writes no spare spaces and keeps the member order, so a line passes only if it
        // already has that form.
        EXPECT_EQ(jq(".", line), line) << "not compact JSON as jq writes it";
        EXPECT_EQ(line.find("secret123"), std::string::npos) << line;
        const std::string name = jq(".name", line);
        // jq prints strings with their quotes, which is why the names are compared with quotes
        // included.
        names.push_back(name);
        EXPECT_TRUE(std::regex_match(jq(".time", line), time)) << line;
        // keys_unsorted keeps the order of the file; plain keys would sort and hide a wrong order.
        const std::string keys = jq("keys_unsorted", line);
        // No style is loaded at this time, so the style members are left out, not written empty.
        if (name == "\"onMapCreate\"") {
            EXPECT_EQ(keys, R"(["name","time","clientName","clientVersion"])");
        } else if (name == "\"onCameraWillChange\"") {
            EXPECT_EQ(jq(".event", line), R"({"cameraMode":0})");
        } else if (name == "\"onDidFailLoadingMap\"") {
            EXPECT_EQ(keys, R"(["name","time","clientName","clientVersion","styleName","styleURL","event"])");
            EXPECT_EQ(jq(".event", line), R"({"error":"bad\ttab","code":3})");
            EXPECT_EQ(jq(".styleName", line), R"("Night \"blue\"")");
            // The URL is kept but the query with its token is cut off.
            EXPECT_EQ(jq(".styleURL", line), "\"" + server.url("/style.json") + "\"");
            EXPECT_EQ(jq(".clientName + \" \" + .clientVersion", line), R"("journal-test 2.5")");
        } else if (name == "\"onWillStartLoadingMap\"") {
            // Reading .event would give null for an absent member as well as for a null one, so
            // has() is needed to tell them apart.
            EXPECT_EQ(jq("has(\"event\")", line), "false");
        }
    }
    EXPECT_EQ(names.front(), "\"onMapCreate\"");
    EXPECT_EQ(names.back(), "\"onMapDestroy\"");
    for (const char* expected : {"\"onCameraWillChange\"", "\"onCameraDidChange\"", "\"onWillStartLoadingMap\"",
                                 "\"onDidFinishLoadingStyle\"", "\"onDidFailLoadingMap\""})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
}

TEST_F(ActionJournalTest, StartUpRenumbersOnlyItsOwnFilesAndPrunesTheOldest) {
    fs::create_directories(directory);
    writeFile(directory / "action_journal.3.log", "three\n");
    writeFile(directory / "action_journal.7.log", "seven\n");
    writeFile(directory / "notes.12.log", "notes\n");
    auto map = makeMap();
    {
        ActionJournal::Impl journal(*map, options(1048576, 5));
        // File 7 becomes file 1 and is still far below the size limit, so the new line is added to
        // it and no third file is started.
        journal.appendEvent("next");
    }
    // "notes.12.log" carries a number too but has another prefix, so it is neither renamed nor
    // counted.
    EXPECT_EQ(journalFiles(),
              (std::vector<std::string>{"action_journal.0.log", "action_journal.1.log", "notes.12.log"}));
    EXPECT_EQ(readLines(file(0)), (std::vector<std::string>{"three"}));
    EXPECT_EQ(readLines(file(1)), (std::vector<std::string>{"seven", "next"}));

    // Seven files: the two with the lowest numbers go.
    fs::remove_all(directory);
    fs::create_directories(directory);
    // Each file holds its old number, so the contents show where it went. The order must be
    // numeric: sorted as text, 11 and 20 would come before 4 and other files would be pruned.
    for (int index : {2, 4, 5, 9, 11, 20, 31})
        writeFile(directory / ("action_journal." + std::to_string(index) + ".log"), std::to_string(index) + "\n");
    { ActionJournal::Impl journal(*map, options(1048576, 5)); }
    std::vector<std::string> kept;
    for (int i = 0; i < 5; ++i)
        kept.push_back(readLines(file(i)).at(0));
    EXPECT_EQ(kept, (std::vector<std::string>{"5", "9", "11", "20", "31"}));
    EXPECT_EQ(journalFiles().size(), 5u);
}

TEST_F(ActionJournalTest, FilesRollWithoutSplittingALine) {
    auto map = makeMap();
    const std::string line(100, 'x');
    {
        ActionJournal::Impl journal(*map, options(1048576, 5));
        // Each line takes 101 bytes with its newline. 10381 lines are 1048481 bytes and fit into
        // 1048576; one more would make 1048582, so it must open the second file.
        for (int i = 0; i < 10381 + 1; ++i)
            journal.appendEvent(line);
    }
    EXPECT_EQ(readLines(file(0)).size(), 10381u);
    EXPECT_EQ(readLines(file(1)).size(), 1u);
    EXPECT_EQ(fs::file_size(file(0)), 10381u * 101);

    // Five files of two lines each; the eleventh line needs a sixth file.
    fs::remove_all(directory);
    {
        ActionJournal::Impl journal(*map, options(2 * 11, 5));
        for (int i = 0; i < 11; ++i)
            journal.appendEvent("line " + std::to_string(i) + std::string(i < 10 ? 4 : 3, '.'));
        EXPECT_EQ(journal.logFilePath(4), file(4).string());
    }
    EXPECT_EQ(journalFiles().size(), 5u);
    EXPECT_EQ(readLines(file(0)), (std::vector<std::string>{"line 2....", "line 3...."}));
    EXPECT_EQ(readLines(file(3)), (std::vector<std::string>{"line 8....", "line 9...."}));
    EXPECT_EQ(readLines(file(4)), (std::vector<std::string>{"line 10..."}));

    // A line longer than the limit still gets a file of its own.
    fs::remove_all(directory);
    {
        // "short" takes 6 of 10 bytes, so the 51-byte line moves on to file 1. That file is then
        // past its limit, and any further line would need file 2.
        ActionJournal::Impl journal(*map, options(10, 3));
        journal.appendEvent("short");
        journal.appendEvent(std::string(50, 'y'));
        journal.appendEvent("");
    }
    EXPECT_EQ(readLines(file(0)), (std::vector<std::string>{"short"}));
    EXPECT_EQ(readLines(file(1)), (std::vector<std::string>{std::string(50, 'y')}));
    // An empty event writes nothing, not even a newline, so no third file appears.
    EXPECT_FALSE(fs::exists(file(2)));
}

TEST_F(ActionJournalTest, NoOldFileIsDeletedUntilTheNewOneIsOpen) {
    auto map = makeMap();
    {
        // Every line here is 11 bytes and the limit is 12, so each needs its own file, and a third
        // line would push out the first.
        ActionJournal::Impl journal(*map, options(12, 2));
        journal.appendEvent("first line");
        journal.appendEvent("second one");
        // Nothing can be created under this name now.
        fs::create_directory(directory / "action_journal.pending");
        // The roll cannot open its new file, so this line is lost, but both older files stay with
        // their numbers unchanged.
        journal.appendEvent("third line");
    }
    EXPECT_EQ(readLines(file(0)), (std::vector<std::string>{"first line"}));
    EXPECT_EQ(readLines(file(1)), (std::vector<std::string>{"second one"}));
}

TEST_F(ActionJournalTest, TheDirectoryIsPrivateAndLinksAreNotFollowed) {
    auto map = makeMap();
    fs::create_directories(directory);
    // Starts with the directory readable by everyone, to show that an existing directory is
    // tightened and not just a new one.
    fs::permissions(directory, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    const fs::path target = base / "elsewhere.txt";
    writeFile(target, "keep\n");
    // The link takes the name of the journal's first file, so following it would append to the
    // target.
    fs::create_symlink(target, file(0));
    {
        ActionJournal::Impl journal(*map, options());
        journal.appendEvent("never into the link");
    }
    struct stat info {};
    ASSERT_EQ(::stat(directory.c_str(), &info), 0);
    // The mode must be exactly 0700, so the owner's rights are checked as well.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(readLines(target), (std::vector<std::string>{"keep"}));

    // A journal directory that is a link to somewhere else is refused.
    fs::remove_all(directory);
    const fs::path other = base / "other";
    fs::create_directories(other);
    fs::create_directory_symlink(other, directory);
    {
        ActionJournal::Impl journal(*map, options());
        journal.appendEvent("nothing");
    }
    // The refusal does not throw: the journal is built and takes events, but nothing appears
    // behind the link.
    EXPECT_TRUE(fs::is_empty(other));

    // A fresh directory is made private, and its files are the user's alone.
    fs::remove(directory);
    {
        ActionJournal::Impl journal(*map, options());
        journal.appendEvent("fresh");
    }
    ASSERT_EQ(::stat(directory.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file(0).c_str(), &info), 0);
    // The mask looks at the group and other bits only; the owner's bits are left open.
    EXPECT_EQ(info.st_mode & 0077, 0u);
}

TEST_F(ActionJournalTest, EachEventWritesItsOwnMembers) {
    auto map = makeMap();
    {
        ActionJournal::Impl journal(*map, options());
        const FontStack fonts{"Noto Sans", "Arial \"Bold\""};
        const GlyphIdRange range{256, 511};
        // The tile's own zoom 12 and the overscaled zoom 14 are written separately; the second
        // argument, 1, does not appear in the line.
        journal.onTileAction(TileAction::RequestedFromNetwork, OverscaledTileID{14, 1, {12, 2200, 1343}}, "roads");
        journal.onGlyphsLoaded(fonts, range);
        journal.onGlyphsError(fonts, range, std::make_exception_ptr(std::runtime_error("gone")));
        // An int is not a std::exception and has no message, so the line is written without an
        // "error" member.
        journal.onGlyphsError(fonts, range, std::make_exception_ptr(42));
        journal.onGlyphsRequested(fonts, range);
        // The sprite URLs lose their query here and their fragment in the next call.
        journal.onSpriteLoaded(style::Sprite("default", "https://s.test/sprite?key=abc"));
        journal.onSpriteError(style::Sprite("night", "https://s.test/night#frag"),
                              std::make_exception_ptr(std::runtime_error("404")));
        journal.onSpriteRequested(style::Sprite("default", "https://s.test/sprite"));
        journal.onShaderCompileFailed(int(gfx::ShaderId::FillShader), 1, "#define X\n");
        // Empty defines leave the member out, unlike the call above, whose newline is kept as an
        // escape.
        journal.onPreCompileShader(int(gfx::ShaderId::CircleShader), 1, "");
        journal.onStyleImageMissing("pin");
        AnnotationStyleSource source;
        journal.onSourceChanged(source);
        // This call and the next write no line; the expected list goes straight from
        // onSourceChanged to onDidFinishRenderingMap.
        journal.onCameraIsChanging();
        journal.onWillStartRenderingFrame();
        journal.onDidFinishRenderingMap(RenderMode::Partial);
        journal.onDidBecomeIdle();
    }
    const auto lines = readLines(file(0));
    std::vector<std::string> events;
    // jq yields null when a line has no event member, which is how the last two expected entries
    // come about.
    for (const auto& line : lines)
        events.push_back(jq("[.name, .event]", line));
    const std::string glyphs = R"("fonts":["Noto Sans","Arial \"Bold\""],"rangeStart":256,"rangeEnd":511)";
    const std::vector<std::string> expected{
        R"(["onTileAction",{"action":"RequestedFromNetwork","tileX":2200,"tileY":1343,"tileZ":12,"overscaledZ":14,"sourceID":"roads"}])",
        R"(["onGlyphsLoaded",{)" + glyphs + "}]",
        R"(["onGlyphsError",{)" + glyphs + R"(,"error":"gone"}])",
        R"(["onGlyphsError",{)" + glyphs + "}]",
        R"(["onGlyphsRequested",{)" + glyphs + "}]",
        R"(["onSpriteLoaded",{"id":"default","url":"https://s.test/sprite"}])",
        R"(["onSpriteError",{"id":"night","url":"https://s.test/night","error":"404"}])",
        R"(["onSpriteRequested",{"id":"default","url":"https://s.test/sprite"}])",
        R"(["onShaderCompileFailed",{"shader":"FillShader","backend":1,"defines":"#define X\n"}])",
        R"(["onPreCompileShader",{"shader":"CircleShader","backend":1}])",
        R"(["onStyleImageMissing",{"id":"pin"}])",
        R"(["onSourceChanged",{"type":"annotations","id":"org.veldra.annotations"}])",
        R"(["onDidFinishRenderingMap",null])",
        R"(["onDidBecomeIdle",null])",
    };
    // Comparing whole lists also catches extra lines and a changed order.
    EXPECT_EQ(events, expected);
}

// The journal creates its own subdirectory but not the base path, and the error leaves the Map
// constructor instead of being swallowed.
TEST_F(ActionJournalTest, AMissingBasePathFailsTheMap) {
    ActionJournalOptions journal = options();
    journal.path = (base / "does-not-exist").string();
    EXPECT_THROW(makeMap(journal), fs::filesystem_error);
}

TEST_F(ActionJournalTest, RenderingStatisticsAreReportedPerInterval) {
    auto map = makeMap();
    ActionJournalOptions o = options();
    // The interval is in seconds, as the sleep of 1100 ms below is meant to outlast it.
    o.renderingStatsReportInterval = 1;
    {
        ActionJournal::Impl journal(*map, o);
        RenderFrameStatus status;
        // These three frames fall inside the first interval, so they are collected and nothing is
        // written yet.
        for (double t : {2.0, 4.0, 9.0}) {
            status.statistics.encodingTime = t;
            status.statistics.renderingTime = t / 2;
            journal.onDidFinishRenderingFrame(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        status.statistics.encodingTime = 1;
        status.statistics.renderingTime = 0.5;
        // The first frame after the interval is counted before the report goes out: encoding gives
        // (2 + 4 + 9 + 1) / 4 = 4, rendering (1 + 2 + 4.5 + 0.5) / 4 = 2. The second one opens a
        // new interval, which ends without a report, so there is just one line.
        journal.onDidFinishRenderingFrame(status);
        journal.onDidFinishRenderingFrame(status);
    }
    const auto lines = readLines(file(0));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(jq(".name", lines[0]), "\"renderingStats\"");
    EXPECT_EQ(jq(".event | [.encodingMin, .encodingMax, .encodingAvg, .renderingMin, .renderingMax, .renderingAvg]",
                 lines[0]),
              "[1,9,4,0.5,4.5,2]");
}

}  // namespace
