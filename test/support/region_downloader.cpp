// Child process of the download resume test: runs the download of one region
// of a cache database and reports every status, until it completes or is killed.
#include <vdr/offline/offline_region_download.hpp>
#include <vdr/storage/database_file_source.hpp>
#include <vdr/storage/storage_options.hpp>

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class Reporter final : public vdr::RegionDownloadObserver {
public:
    void onStatus(vdr::OfflineRegionStatus status) override {
        const bool active = status.downloadState == vdr::OfflineRegionDownloadState::Active;
        std::printf("status %s %llu %llu %llu %llu\n", active ? "active" : "inactive",
                    static_cast<unsigned long long>(status.completedResourceCount),
                    static_cast<unsigned long long>(status.requiredResourceCount),
                    static_cast<unsigned long long>(status.completedTileCount),
                    static_cast<unsigned long long>(status.requiredTileCount));
        // Output to a pipe is block-buffered, so without the flush a killed process would lose
        // statuses it had already printed.
        std::fflush(stdout);
        // An inactive status ends the run. The queued call executes in the application's event
        // loop, so it works from whichever thread reports, and also when the status arrives before
        // exec() starts, where a direct quit() would have no effect.
        if (!active)
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    vdr::registerOfflineRegionDownload();
    vdr::StorageOptions options;
    options.withCachePath(argv[1]);
    vdr::DatabaseFileSource source(options, vdr::ClientOptions());
    vdr::OfflineRegion region;
    // Only the id is filled in; text that is not a number gives 0.
    region.id = std::atoll(argv[2]);
    // The observer is attached before the download is activated, so that the first statuses are
    // not missed.
    source.setRegionObserver(region, std::make_unique<Reporter>());
    source.setRegionDownloadState(region, vdr::OfflineRegionDownloadState::Active);
    return app.exec();
}
