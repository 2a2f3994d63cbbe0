/*
 * Runs the file and asset sources against real files in temporary directories and checks the
 * single answer that each request gives. A test builds a small tree, fetchOne sends a request and
 * waits for the callback, and check compares the response with an Expect. The file source takes
 * paths as given, while the asset source must stay inside its root directory. Tests of relative
 * paths change the working directory of the whole process, so they have to put it back before they
 * end.
 */
#include <support/storage_test_support.hpp>

#include <vdr/storage/asset_file_source.hpp>
#include <vdr/storage/local_file_source.hpp>

#include <gtest/gtest.h>

#include <filesystem>

using namespace vdr;
using namespace vdr::test;
using Reason = Response::Error::Reason;

namespace {

// A case names either data or a reason. check dereferences reason whenever data is absent, so one
// of the two must be set. Data of "" expects an answer that is present but empty.
struct Expect {
    // A constructor rather than an aggregate: the cases leave out what they don't expect.
    Expect(std::optional<std::string> data_ = std::nullopt, std::optional<Reason> reason_ = std::nullopt,
           std::string message_ = {})
        : data(std::move(data_)), reason(reason_), message(std::move(message_)) {}
    std::optional<std::string> data;
    std::optional<Reason> reason;
    std::string message;
};

Response fetchOne(FileSource& source, Resource resource) {
    Collector collector;
    // The handle has to live until the answer is in, since destroying it cancels the delivery, as
    // DestroyedHandleDropsTheAnswer shows.
    auto handle = source.request(resource, collector.callback());
    EXPECT_TRUE(collector.waitForCount(1)) << resource.url;
    // The first answer has arrived by now; the extra wait gives a wrong second one the chance to
    // show up in the count below.
    settle(10);
    EXPECT_EQ(collector.responses.size(), 1u);
    // The callback must run on the thread that made the request. at() throws when no answer came,
    // so a timeout is reported as a failure and does not read past the end.
    EXPECT_EQ(collector.threads.at(0), std::this_thread::get_id());
    return collector.responses.at(0);
}

void check(const Response& response, const Expect& expect, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(response.noContent);
    // Answers from disk carry no modification time, expiry or etag, for successes and errors
    // alike.
    EXPECT_FALSE(response.modified || response.expires || response.etag);
    if (expect.data) {
        // The streamed message is evaluated only when the check fails, which is exactly when error
        // is set.
        EXPECT_FALSE(response.error) << response.error->message;
        // A failed ASSERT returns from check but not from the test that called it, so the
        // remaining cases still run.
        ASSERT_TRUE(response.data);
        EXPECT_EQ(*response.data, *expect.data);
    } else {
        ASSERT_TRUE(response.error);
        EXPECT_EQ(response.error->reason, *expect.reason);
        EXPECT_EQ(response.error->message, expect.message);
        EXPECT_FALSE(response.data);
    }
}

}  // namespace

TEST(LocalFileSource, ReadsFiles) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    writeFile(root + "/a.json", "0123456789");
    writeFile(root + "/my file.json", "spaced");
    writeFile(root + "/empty", "");
    std::filesystem::create_directory(root + "/sub");

    LocalFileSource source{StorageOptions(), ClientOptions()};
    EXPECT_TRUE(source.canRequest(Resource::style("file:///x")));
    EXPECT_FALSE(source.canRequest(Resource::style("asset://x")));
    // The scheme has to stand at the start of the URL; finding it further in is not enough.
    EXPECT_FALSE(source.canRequest(Resource::style("http://x/file://")));

    struct Case {
        std::string url;
        std::optional<DataRange> range;
        Expect expect;
    };
    // Both ends of a range are included, so 2 to 5 of "0123456789" gives the four bytes "2345".
    // Percent escapes are decoded before the file is looked up, an empty file is a success with
    // empty data, and a directory counts as not found. A URL of the wrong scheme still gets its
    // answer through the callback, as an error.
    const Case cases[] = {
        {"file://" + root + "/a.json", std::nullopt, {"0123456789"}},
        {"file://" + root + "/a.json", DataRange(2, 5), {"2345"}},
        {"file://" + root + "/my%20file.json", std::nullopt, {"spaced"}},
        {"file://" + root + "/empty", std::nullopt, {""}},
        {"file://" + root + "/sub", std::nullopt, {std::nullopt, Reason::NotFound, ""}},
        {"file://" + root + "/missing", std::nullopt, {std::nullopt, Reason::NotFound, ""}},
        // stat fails with ENOTDIR, then the file cannot be opened.
        {"file://" + root + "/a.json/x",
         std::nullopt,
         {std::nullopt, Reason::Other, "Cannot read file " + root + "/a.json/x"}},
        {"http://host/a.json", std::nullopt, {std::nullopt, Reason::Other, "Invalid file URL"}},
    };
    for (const auto& c : cases) {
        auto resource = Resource::style(c.url);
        resource.dataRange = c.range;
        check(fetchOne(source, resource), c.expect, c.url);
    }
}

TEST(LocalFileSource, RelativePathsUseTheWorkingDirectory) {
    QTemporaryDir dir;
    const auto previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    // Written through a relative path too, so the file and the request both depend on the
    // directory set above.
    writeFile("rel.json", "relative");
    LocalFileSource source{StorageOptions(), ClientOptions()};
    check(fetchOne(source, Resource::style("file://rel.json")), {"relative"}, "relative");
    // Put back before the QTemporaryDir is destroyed, or later tests would start in a directory
    // that no longer exists.
    QDir::setCurrent(previous);
}

TEST(LocalFileSource, DestroyedHandleDropsTheAnswer) {
    QTemporaryDir dir;
    const auto path = dir.filePath("a").toStdString();
    writeFile(path, "x");
    LocalFileSource source{StorageOptions(), ClientOptions()};
    // Pausing first keeps the answer from arriving before the handle is gone. Without it the test
    // would depend on which thread is faster.
    source.pause();
    Collector collector;
    auto handle = source.request(Resource::style("file://" + path), collector.callback());
    handle.reset();
    source.resume();
    settle(100);
    EXPECT_TRUE(collector.responses.empty());
}

TEST(AssetFileSource, ReadsUnderTheRoot) {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    std::filesystem::create_directories(root + "/assets/styles");
    writeFile(root + "/assets/styles/a.json", "style");
    writeFile(root + "/assets/my asset.png", "png");
    // This file really exists next to the root, so "not found" for it below proves that the path
    // was refused and not merely missing.
    writeFile(root + "/secret", "outside");

    AssetFileSource source{StorageOptions().withAssetPath(root + "/assets"), ClientOptions()};
    EXPECT_TRUE(source.canRequest(Resource::style("asset://x")));
    EXPECT_FALSE(source.canRequest(Resource::style("file://x")));

    struct Case {
        std::string url;
        Expect expect;
    };
    const Expect notFound{std::nullopt, Reason::NotFound, ""};
    // Escapes are decoded before the root is checked, so %2e%2e%2f is treated like ../ and
    // refused. The %00 row names an existing file up to the zero byte, and must not be shortened
    // to it. An absolute path after the scheme is looked up below the root, which is why
    // /styles/a.json is found while /etc/passwd and the full path of the outside file are not.
    const Case cases[] = {
        {"asset://styles/a.json", {"style"}},
        {"asset:///styles/a.json", {"style"}},  // the doubled slash is harmless
        {"asset://my%20asset.png", {"png"}},
        {"asset://missing.json", notFound},
        {"asset://styles", notFound},
        // Paths that leave the root are refused as not found.
        {"asset://../secret", notFound},
        {"asset://styles/../../secret", notFound},
        {"asset://%2e%2e%2fsecret", notFound},
        {"asset://..%2Fsecret", notFound},
        {"asset://styles/a.json%00.png", notFound},
        {"asset:///etc/passwd", notFound},
        {"asset://" + root + "/secret", notFound},
        {"file://" + root + "/secret", {std::nullopt, Reason::Other, "Invalid asset URL"}},
    };
    for (const auto& c : cases)
        check(fetchOne(source, Resource::style(c.url)), c.expect, c.url);

    // A link inside the root that points out of it is refused too.
    std::filesystem::create_symlink(root + "/secret", root + "/assets/link");
    // The source was built before the link existed, so the link has to be resolved when the
    // request is made.
    check(fetchOne(source, Resource::style("asset://link")), notFound, "symlink");
}

TEST(AssetFileSource, DefaultRootIsTheWorkingDirectory) {
    QTemporaryDir dir;
    const auto previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    std::filesystem::create_directory("styles");
    writeFile("styles/a.json", "here");
    {
        // Built only after the working directory has changed, because the root is settled at
        // construction. The block destroys the source before the directory is switched back.
        AssetFileSource source{StorageOptions(), ClientOptions()};
        check(fetchOne(source, Resource::style("asset://styles/a.json")), {"here"}, "default root");
    }
    QDir::setCurrent(previous);
}

TEST(AssetFileSource, RootIsFixedWhenBuilt) {
    QTemporaryDir first, second;
    writeFile(first.filePath("a").toStdString(), "first");
    writeFile(second.filePath("a").toStdString(), "second");
    AssetFileSource source{StorageOptions().withAssetPath(first.path().toStdString()), ClientOptions()};
    // The new options are stored and reported, but the root stays. Both directories hold a file
    // "a" with different text, so the answer tells which root was read.
    source.setResourceOptions(StorageOptions().withAssetPath(second.path().toStdString()));
    EXPECT_EQ(source.getResourceOptions().assetPath(), second.path().toStdString());
    check(fetchOne(source, Resource::style("asset://a")), {"first"}, "fixed root");
}
