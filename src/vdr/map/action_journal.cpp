/*
 * Writes map events as JSON, one object per line, into a numbered set of size-limited files. The
 * observer callbacks turn their arguments into members and pass them to log, which adds a header
 * read from the map on the calling thread and schedules the rest on a sequenced worker. There the
 * line is built and appendEvent writes it under the mutex, moving to another file when the current
 * one is full. The constructor renumbers files left by earlier runs and continues the newest, and
 * the destructor drains the worker before closing the file.
 */
#include <vdr/map/action_journal.hpp>

#include <vdr/actor/scheduler.hpp>
#include <vdr/gfx/render_statistics.hpp>
#include <vdr/gfx/shader_id.hpp>
#include <vdr/map/action_journal_impl.hpp>
#include <vdr/map/map.hpp>
#include <vdr/storage/client_options.hpp>
#include <vdr/style/sources/source.hpp>
#include <vdr/style/style.hpp>
#include <vdr/util/chrono.hpp>
#include <vdr/util/enum.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/math.hpp>
#include <vdr/util/unique_id.hpp>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <regex>

namespace fs = std::filesystem;

namespace vdr {

namespace {

constexpr const char* journalName = "action_journal";
// Not of the journal's own name pattern, so a crash leaves it to be overwritten, never picked up.
constexpr const char* pendingName = "action_journal.pending";

// The query (and fragment) may carry an access key: never written.
std::string withoutQuery(const std::string& url) {
    // With neither character present the position is npos and substr returns the whole string;
    // "style.json?k=1" becomes "style.json".
    return url.substr(0, url.find_first_of("?#"));
}

// An exception_ptr can be inspected only by rethrowing it. Null and anything not derived from
// std::exception give an empty text.
std::string errorText(const std::exception_ptr& error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return {};
}

// Kept apart from errorText because an exception may have an empty what(): the callers then still
// write an "error" member, which an empty text alone could not decide.
bool isException(const std::exception_ptr& error) {
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception&) {
        return true;
    } catch (...) {
    }
    return false;
}

template <typename Writer>
void writeValue(Writer& writer, const ActionJournal::Impl::Value& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int64_t>) {
                writer.Int64(v);
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                writer.Uint64(v);
            } else if constexpr (std::is_same_v<T, double>) {
                writer.Double(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                writer.String(v.data(), rapidjson::SizeType(v.size()));
            } else {
                // The remaining alternative is a list of strings, such as a font stack. A new
                // alternative in Value needs its own branch above unless it can be iterated as
                // strings.
                writer.StartArray();
                for (const std::string& s : v)
                    writer.String(s.data(), rapidjson::SizeType(s.size()));
                writer.EndArray();
            }
        },
        value);
}

ActionJournal::Impl::Members glyphMembers(const FontStack& fonts, const GlyphIdRange& range) {
    return {{"fonts", fonts}, {"rangeStart", std::uint64_t(range.first)}, {"rangeEnd", std::uint64_t(range.last)}};
}

ActionJournal::Impl::Members shaderMembers(int shaderID, int backendType) {
    // The backend passes through unsigned before it is widened, so -1 would be written as
    // 4294967295 and not as a 64-bit value.
    return {{"shader", std::string(shaderIdName(gfx::ShaderId(shaderID)))},
            {"backend", std::uint64_t(static_cast<unsigned>(backendType))}};
}

}  // namespace

ActionJournal::ActionJournal(const Map& map, const ActionJournalOptions& options)
    : impl(std::make_unique<Impl>(map, options)) {
    // The event needs impl, and log reads the map's client options and style, so the map must
    // already be able to answer these calls.
    impl->log("onMapCreate");
}

ActionJournal::~ActionJournal() {
    // log still reads the map here, so the map has to outlive the journal. The reset that follows
    // waits until this last event has been handled.
    impl->log("onMapDestroy");
    impl.reset();
}

MapObserver& ActionJournal::observer() {
    return *impl;
}

ActionJournal::Impl::Impl(const Map& map_, const ActionJournalOptions& options_)
    : map(map_),
      options(options_),
      // Throws the file-system error for a missing base path.
      directory((fs::canonical(options.path) / journalName).string()),
      worker(Scheduler::sequenced()),
      tag(util::nextUniqueId()) {
    lastFrameTime = util::monotonicSeconds();
    timeLeft = options.renderingStatsReportInterval;
    resetStatistics();

    std::error_code ec;
    // Ordered by index, so the first entry is the oldest file; the trimming and renumbering below
    // rely on it.
    std::map<std::uint32_t, fs::path> found;
    // Nothing is created at this point: without a directory there is nothing to scan, and openFile
    // makes it later.
    if (directoryIsPrivate(false)) {
        // Only the journal's own names: other files in the directory are not ours to move.
        static const std::regex pattern("action_journal\\.([0-9]+)\\.log");
        for (const auto& entry : fs::directory_iterator(directory, ec)) {
            if (!entry.is_regular_file(ec) || entry.is_symlink(ec))
                continue;
            const std::string name = entry.path().filename().string();
            std::smatch match;
            if (!std::regex_match(name, match, pattern))
                continue;
            const std::string digits = match[1].str();
            // Ten digits are enough for the largest accepted index and cannot overflow
            // std::stoull, which would throw on a longer number.
            if (digits.size() > 10)
                continue;
            const unsigned long long index = std::stoull(digits);
            // Ten digits can still exceed the range: 9999999999 is dropped here, before the
            // narrowing to 32 bits below.
            if (index > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
                continue;
            found.emplace(std::uint32_t(index), entry.path());
        }
    }
    // Removes the oldest files until the limit holds; a limit of 0 removes them all.
    while (found.size() > options.logFileCount && !found.empty()) {
        fs::remove(found.begin()->second, ec);
        found.erase(found.begin());
    }
    std::uint32_t next = 0;
    for (const auto& [index, path] : found) {
        // Closes the gaps: 2, 5, 7 become 0, 1, 2. Going upwards, the new number is never above
        // the old one, so no file that still waits for its turn is overwritten.
        const fs::path target = logFilePath(next);
        if (path != target)
            fs::rename(path, target, ec);
        ++next;
    }
    // Continues in the newest file, or in file 0 when none was found.
    currentIndex = next == 0 ? 0 : next - 1;

    // Opened for appending, so lines of an earlier run stay. A failure does not stop the map:
    // appendEvent tries to get a file again at the next event.
    if (!openFile(currentIndex, false))
        logMessage(LogSeverity::Error, LogEvent::General, "Failed to open Action Journal file");
}

ActionJournal::Impl::~Impl() {
    // Queued tasks hold a pointer to this object, so they must finish first. Waiting with the
    // mutex held would deadlock, since appendEvent takes it on the worker.
    worker->waitForEmpty(tag);
    std::lock_guard lock(mutex);
    closeFile();
}

void ActionJournal::Impl::resetStatistics() {
    // The starting values are the far ends of the range, so the first frame replaces both. They
    // are finite because rapidjson's writer rejects infinities by default.
    encodingMin = renderingMin = std::numeric_limits<double>::max();
    encodingMax = renderingMax = -std::numeric_limits<double>::max();
    encodingSum = renderingSum = 0;
    frameCount = 0;
}

std::string ActionJournal::Impl::logFilePath(std::uint32_t index) const {
    return directory + "/" + journalName + "." + std::to_string(index) + ".log";
}

// Returns true only for a real directory owned by the effective user with mode 0700. With create
// set, a missing one is made first; without it, a missing one just gives false.
bool ActionJournal::Impl::directoryIsPrivate(bool create) const {
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0) {
        if (!create || errno != ENOENT)
            return false;
        std::error_code ec;
        fs::create_directories(fs::path(directory).parent_path(), ec);
        // EEXIST is accepted because another process may have made the directory in between. The
        // second lstat then fetches what is really there for the checks below.
        if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (::lstat(directory.c_str(), &info) != 0)
            return false;
    }
    // A link, or a directory of another user, could steer the files elsewhere or let others read them.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    // Wider rights on an existing directory are narrowed, for example 0755 to 0700, and if that
    // fails the directory is not used.
    if ((info.st_mode & 0777) != 0700 && ::chmod(directory.c_str(), 0700) != 0)
        return false;
    return true;
}

int ActionJournal::Impl::openPath(const std::string& path, bool truncate) const {
    // O_NOFOLLOW makes the open fail when the file name itself is a link, and O_CLOEXEC keeps the
    // descriptor out of programs the process starts.
    int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    // Truncating starts an empty file for a roll; appending puts each write after the lines
    // already there.
    flags |= truncate ? O_TRUNC : O_APPEND;
    return ::open(path.c_str(), flags, 0600);
}

void ActionJournal::Impl::closeFile() {
    if (file >= 0)
        ::close(file);
    // -1 marks that no file is open, so a second call does nothing and appendEvent knows to roll.
    file = -1;
}

// The new file is opened and checked before the old one is closed, so on failure the current file,
// index and size stay as they were.
bool ActionJournal::Impl::openFile(std::uint32_t index, bool truncate) {
    if (!directoryIsPrivate(true))
        return false;
    const int fd = openPath(logFilePath(index), truncate);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    closeFile();
    file = fd;
    currentIndex = index;
    // Lines from an earlier run count towards the size limit.
    currentSize = std::uint64_t(info.st_size);
    return true;
}

void ActionJournal::Impl::appendEvent(const std::string& line) {
    if (line.empty())
        return;
    std::lock_guard lock(mutex);
    // The extra byte is the newline. With a limit of 100 and 90 bytes used, a line of 9 characters
    // still fits and one of 10 rolls.
    const std::uint64_t length = line.size() + 1;
    if (file >= 0 && currentSize + length <= options.logFileSize) {
        currentSize += length;
        write(line);
        return;
    }
    // Also reached when no file is open, so each event is a new attempt after a failure. If that
    // fails too, the event is dropped.
    roll();
    if (file < 0)
        return;
    // A line longer than the limit is written whole and has the new file to itself until the next
    // event rolls again.
    currentSize = length;
    write(line);
}

// Leaves file at -1 on every failing path, which the caller checks. Must run with the mutex held,
// as it changes the file and the index.
void ActionJournal::Impl::roll() {
    closeFile();
    std::uint32_t next = currentIndex + 1;
    // While there are unused numbers the next one is taken, and leftover content under that name
    // is truncated.
    if (next < options.logFileCount) {
        if (directoryIsPrivate(true)) {
            file = openPath(logFilePath(next), true);
            if (file >= 0)
                currentIndex = next;
        }
        return;
    }

    // The new file is opened before any old one is deleted, so a failure loses no history.
    if (!directoryIsPrivate(true))
        return;
    const std::string pending = directory + "/" + pendingName;
    const int fd = openPath(pending, true);
    if (fd < 0)
        return;
    std::error_code ec;
    fs::remove(logFilePath(0), ec);
    std::uint32_t moved = 0;
    // With three files, 0 is deleted, 1 becomes 0, 2 becomes 1 and the pending file becomes 2.
    // Missing numbers are skipped, so the files end up without gaps.
    for (std::uint32_t j = 1; j < options.logFileCount; ++j) {
        const std::string from = logFilePath(j);
        if (!fs::exists(fs::symlink_status(from, ec)))
            continue;
        fs::rename(from, logFilePath(moved), ec);
        ++moved;
    }
    // The open descriptor follows the file through the rename, so there is no need to open it
    // again under its final name.
    if (::rename(pending.c_str(), logFilePath(moved).c_str()) != 0) {
        ::close(fd);
        return;
    }
    file = fd;
    currentIndex = moved;
}

void ActionJournal::Impl::write(const std::string& line) {
    std::string text = line;
    text += '\n';
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // write may take only part of the data, so the loop goes on from where it stopped. An
        // interrupted call is repeated; any other error gives up the rest of this line.
        const ssize_t written = ::write(file, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        left -= std::size_t(written);
    }
}

// The time, client and style are read here and not on the worker, so they describe the moment of
// the event and the map is not touched from another thread. Empty header fields are left out.
void ActionJournal::Impl::log(const char* name, Members members) {
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    const ClientOptions client = map.getClientOptions();
    const style::Style& style = map.getStyle();

    Members header;
    header.emplace_back("time", util::formatIsoTimeMillis(now));
    if (!client.name().empty())
        header.emplace_back("clientName", client.name());
    if (!client.version().empty())
        header.emplace_back("clientVersion", client.version());
    if (const std::string styleName = style.getName(); !styleName.empty())
        header.emplace_back("styleName", styleName);
    if (const std::string styleURL = withoutQuery(style.getURL()); !styleURL.empty())
        header.emplace_back("styleURL", styleURL);

    // The sequenced scheduler keeps the lines in the order of the events. The task owns copies of
    // its data, and the tag lets the destructor wait for it.
    worker->schedule(tag,
                     [this, eventName = std::string(name), header = std::move(header), members = std::move(members)] {
                         rapidjson::StringBuffer buffer;
                         rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
                         writer.StartObject();
                         writer.Key("name");
                         writer.String(eventName.data(), rapidjson::SizeType(eventName.size()));
                         for (const auto& [key, value] : header) {
                             writer.Key(key.data(), rapidjson::SizeType(key.size()));
                             writeValue(writer, value);
                         }
                         // Events without members have no "event" object at all, rather than an
                         // empty one.
                         if (!members.empty()) {
                             writer.Key("event");
                             writer.StartObject();
                             for (const auto& [key, value] : members) {
                                 writer.Key(key.data(), rapidjson::SizeType(key.size()));
                                 writeValue(writer, value);
                             }
                             writer.EndObject();
                         }
                         writer.EndObject();
                         // The writer escapes line breaks inside strings, so an event stays on one
                         // line of the file.
                         appendEvent(std::string(buffer.GetString(), buffer.GetSize()));
                     });
}

void ActionJournal::Impl::onCameraWillChange(CameraChangeMode mode) {
    log("onCameraWillChange", {{"cameraMode", std::int64_t(mode)}});
}

void ActionJournal::Impl::onCameraDidChange(CameraChangeMode mode) {
    log("onCameraDidChange", {{"cameraMode", std::int64_t(mode)}});
}

void ActionJournal::Impl::onWillStartLoadingMap() {
    log("onWillStartLoadingMap");
}

void ActionJournal::Impl::onDidFinishLoadingMap() {
    log("onDidFinishLoadingMap");
}

void ActionJournal::Impl::onDidFailLoadingMap(MapLoadError error, const std::string& message) {
    // The message is written under "error" and the enum's number under "code".
    log("onDidFailLoadingMap", {{"error", message}, {"code", std::int64_t(error)}});
}

// Gathers timings per frame and logs a summary once the report interval has run out. The first
// interval counts from construction, where lastFrameTime is set.
void ActionJournal::Impl::onDidFinishRenderingFrame(const RenderFrameStatus& status) {
    const double now = util::monotonicSeconds();
    const double elapsed = now - lastFrameTime;
    lastFrameTime = now;

    const double encoding = status.statistics.encodingTime;
    const double rendering = status.statistics.renderingTime;
    encodingMin = std::min(encodingMin, encoding);
    encodingMax = std::max(encodingMax, encoding);
    encodingSum += encoding;
    renderingMin = std::min(renderingMin, rendering);
    renderingMax = std::max(renderingMax, rendering);
    renderingSum += rendering;
    frameCount++;

    timeLeft -= elapsed;
    // The tolerance absorbs rounding left by repeated subtraction, which could otherwise delay the
    // report by a frame. With an interval of 1 s and frames 0.4 s apart, 0.6 and 0.2 remain, then
    // -0.2 reports.
    if (timeLeft > 1e-9)
        return;
    // Starts a full interval again; time beyond the old one is not carried over.
    timeLeft = options.renderingStatsReportInterval;
    // frameCount is at least 1 here because this frame has been counted, so the averages never
    // divide by zero. The values are copied into the members before the reset below.
    log("renderingStats", {{"encodingMin", encodingMin},
                           {"encodingMax", encodingMax},
                           {"encodingAvg", encodingSum / frameCount},
                           {"renderingMin", renderingMin},
                           {"renderingMax", renderingMax},
                           {"renderingAvg", renderingSum / frameCount}});
    resetStatistics();
}

void ActionJournal::Impl::onWillStartRenderingMap() {
    log("onWillStartRenderingMap");
}

void ActionJournal::Impl::onDidFinishRenderingMap(RenderMode) {
    log("onDidFinishRenderingMap");
}

void ActionJournal::Impl::onDidFinishLoadingStyle() {
    log("onDidFinishLoadingStyle");
}

void ActionJournal::Impl::onSourceChanged(style::Source& source) {
    // Type and id are turned into strings now, so the queued task does not depend on the source
    // still existing.
    log("onSourceChanged",
        {{"type", std::string(style::Enum<style::SourceType>::toString(source.getType()))}, {"id", source.getID()}});
}

void ActionJournal::Impl::onDidBecomeIdle() {
    log("onDidBecomeIdle");
}

void ActionJournal::Impl::onStyleImageMissing(const std::string& id) {
    log("onStyleImageMissing", {{"id", id}});
}

void ActionJournal::Impl::onRegisterShaders(gfx::ShaderRegistry&) {
    log("onRegisterShaders");
}

// The unnamed last argument, the shader's defines, is left out here and written only when
// compilation fails.
void ActionJournal::Impl::onPreCompileShader(int shaderID, int backendType, const std::string&) {
    log("onPreCompileShader", shaderMembers(shaderID, backendType));
}

void ActionJournal::Impl::onPostCompileShader(int shaderID, int backendType, const std::string&) {
    log("onPostCompileShader", shaderMembers(shaderID, backendType));
}

void ActionJournal::Impl::onShaderCompileFailed(int shaderID, int backendType, const std::string& defines) {
    auto members = shaderMembers(shaderID, backendType);
    members.emplace_back("defines", defines);
    log("onShaderCompileFailed", std::move(members));
}

void ActionJournal::Impl::onGlyphsLoaded(const FontStack& fonts, const GlyphIdRange& range) {
    log("onGlyphsLoaded", glyphMembers(fonts, range));
}

void ActionJournal::Impl::onGlyphsError(const FontStack& fonts, const GlyphIdRange& range, std::exception_ptr error) {
    auto members = glyphMembers(fonts, range);
    // Without a standard exception the event is still logged, just without an "error" member.
    if (isException(error))
        members.emplace_back("error", errorText(error));
    log("onGlyphsError", std::move(members));
}

void ActionJournal::Impl::onGlyphsRequested(const FontStack& fonts, const GlyphIdRange& range) {
    log("onGlyphsRequested", glyphMembers(fonts, range));
}

void ActionJournal::Impl::onTileAction(TileAction action, const OverscaledTileID& id, const std::string& sourceID) {
    // The tile's world copy is not written, so the same tile in two copies gives equal members.
    log("onTileAction", {{"action", std::string(tileActionName(action))},
                         {"tileX", std::uint64_t(id.canonical.x)},
                         {"tileY", std::uint64_t(id.canonical.y)},
                         {"tileZ", std::uint64_t(id.canonical.z)},
                         {"overscaledZ", std::uint64_t(id.overscaledZ)},
                         {"sourceID", sourceID}});
}

void ActionJournal::Impl::onSpriteLoaded(const style::Sprite& sprite) {
    // Sprite addresses lose their query in all three sprite events, as the style's does in the
    // header.
    log("onSpriteLoaded", {{"id", sprite.id}, {"url", withoutQuery(sprite.url)}});
}

void ActionJournal::Impl::onSpriteError(const style::Sprite& sprite, std::exception_ptr error) {
    Members members{{"id", sprite.id}, {"url", withoutQuery(sprite.url)}};
    if (isException(error))
        members.emplace_back("error", errorText(error));
    log("onSpriteError", std::move(members));
}

void ActionJournal::Impl::onSpriteRequested(const style::Sprite& sprite) {
    log("onSpriteRequested", {{"id", sprite.id}, {"url", withoutQuery(sprite.url)}});
}

}  // namespace vdr
