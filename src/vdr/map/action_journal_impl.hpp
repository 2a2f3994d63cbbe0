/*
 * Declares the worker-side half of the journal: observer callbacks become named records that log()
 * queues, and the write side appends them to the current file. Work passes from the map thread to
 * the scheduler and from there to appendEvent, write and roll, which share the file descriptor,
 * index and size. Values are captured when an event arrives, because the map may have moved on by
 * the time the line is written.
 */
#pragma once

#include <vdr/map/action_journal.hpp>
#include <vdr/map/map_observer.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vdr {

// A forward declaration is enough here, since a shared_ptr member does not need the complete type.
class Scheduler;

// The journal's observer and its files. Events are captured on the map
// thread; the file, its index and its size belong to the worker, under the mutex.
class ActionJournal::Impl final : public MapObserver {
public:
    using Value = std::variant<std::int64_t, std::uint64_t, double, std::string, std::vector<std::string>>;
    using Members = std::vector<std::pair<std::string, Value>>;

    // The map is kept by reference and must outlive this object, while the options are copied and
    // may go away after the call.
    Impl(const Map& map, const ActionJournalOptions& options);
    ~Impl() override;

    // Captures the header now and queues the line.
    void log(const char* name, Members members = {});

    std::string logFilePath(std::uint32_t index) const;
    bool openFile(std::uint32_t index, bool truncate);
    void appendEvent(const std::string& line);

    void onCameraWillChange(CameraChangeMode mode) override;
    void onCameraDidChange(CameraChangeMode mode) override;
    void onWillStartLoadingMap() override;
    void onDidFinishLoadingMap() override;
    void onDidFailLoadingMap(MapLoadError error, const std::string& message) override;
    void onDidFinishRenderingFrame(const RenderFrameStatus& status) override;
    void onWillStartRenderingMap() override;
    void onDidFinishRenderingMap(RenderMode mode) override;
    void onDidFinishLoadingStyle() override;
    void onSourceChanged(style::Source& source) override;
    void onDidBecomeIdle() override;
    void onStyleImageMissing(const std::string& id) override;
    void onRegisterShaders(gfx::ShaderRegistry& registry) override;
    void onPreCompileShader(int shaderID, int backendType, const std::string& defines) override;
    void onPostCompileShader(int shaderID, int backendType, const std::string& defines) override;
    void onShaderCompileFailed(int shaderID, int backendType, const std::string& defines) override;
    void onGlyphsLoaded(const FontStack& fonts, const GlyphIdRange& range) override;
    void onGlyphsError(const FontStack& fonts, const GlyphIdRange& range, std::exception_ptr error) override;
    void onGlyphsRequested(const FontStack& fonts, const GlyphIdRange& range) override;
    void onTileAction(TileAction action, const OverscaledTileID& id, const std::string& sourceID) override;
    void onSpriteLoaded(const style::Sprite& sprite) override;
    void onSpriteError(const style::Sprite& sprite, std::exception_ptr error) override;
    void onSpriteRequested(const style::Sprite& sprite) override;

private:
    void closeFile();
    // Opens without following a link; -1 on failure.
    int openPath(const std::string& path, bool truncate) const;
    // The directory is ours alone: a real directory of this user, mode 0700.
    bool directoryIsPrivate(bool create) const;
    void roll();
    void write(const std::string& line);

    // This reference and the const fields below are never rebound or changed after construction.
    const Map& map;
    const ActionJournalOptions options;
    std::string directory;
    std::shared_ptr<Scheduler> worker;
    const std::uint64_t tag;
    std::mutex mutex;
    // -1 means that no file is open, the same value openPath gives on failure.
    int file = -1;
    std::uint32_t currentIndex = 0;
    // Wider than the 32-bit logFileSize, so adding a line to a size near that limit cannot wrap
    // around.
    std::uint64_t currentSize = 0;

    // Running figures replace a list of frames: times of 4, 6 and 11 need only minimum 4, maximum
    // 11, sum 21 and count 3. While frameCount is 0, the zeros are start values and not
    // measurements.
    double lastFrameTime = 0;
    double timeLeft = 0;
    double encodingMin = 0;
    double encodingMax = 0;
    double encodingSum = 0;
    double renderingMin = 0;
    double renderingMax = 0;
    double renderingSum = 0;
    std::uint32_t frameCount = 0;
    void resetStatistics();
};

}  // namespace vdr
