#pragma once

#include <vdr/actor/actor_handle.hpp>
#include <vdr/actor/scheduler.hpp>
#include <vdr/tile/tile.hpp>
#include <vdr/tile/tile_create_params.hpp>
#include <vdr/tile/tile_draw_data.hpp>
#include <vdr/tile/tile_fetcher.hpp>
#include <vdr/tile/tile_observer.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace vdr {

class Tileset;

// The render snapshot of a raster or raster-dem tile: its one bucket serves
// every layer.
template <typename BucketT>
class ImageTileDrawData final : public TileDrawData {
public:
    explicit ImageTileDrawData(std::shared_ptr<BucketT> bucket_) : bucket(std::move(bucket_)) {}

    Bucket* getBucket(const style::Layer::Impl&) const override { return bucket.get(); }
    void upload(gfx::UploadPass& pass) override {
        if (bucket)
            bucket->upload(pass);
    }

    const std::shared_ptr<BucketT> bucket;
};

// What raster and raster-dem tiles share: bytes come through a fetcher, a
// decode worker on the pool turns them into a bucket, and its replies come
// back through the tile's own mailbox. Lives on the thread that made it.
template <typename BucketT, typename WorkerT>
class RasterTileBase : public Tile {
public:
    ~RasterTileBase() override {
        RasterTileBase::cancel();
        // The bucket may own graphics resources: its last reference goes on the render thread.
        if (bucket && scheduler.scheduler)
            scheduler.scheduler->queueRenderJob(scheduler.tag, [released = std::move(bucket)] {});
        fetcher_.reset();
        workerMailbox->close();
        worker_.reset();
        mailbox->close();
    }

    std::unique_ptr<TileDrawData> createRenderSnapshot() override {
        return std::make_unique<ImageTileDrawData<BucketT>>(bucket);
    }
    void setNeed(TileNeed need) override { fetcher_->setNeed(need); }
    void setRefreshParams(const TileRefreshParams& params) override { fetcher_->setRefreshParams(params); }
    void cancel() override {
        obsolete.store(true);
        if (fetcher_)
            fetcher_->stop();
        if (pending) {
            reportTileAction(TileAction::Cancelled);
            pending = false;
        }
        mailbox->markClosed();
    }
    bool updateLayerProperties(const std::shared_ptr<const LayerPropertySnapshot>&) override {
        return bucket != nullptr;
    }
    void setMask(TileMask&& mask) override {
        if (bucket)
            bucket->setMask(std::move(mask));
    }

    // Fetcher hooks; no data stands for a response without content.
    void setData(std::shared_ptr<const std::string> data) {
        if (obsolete.load())
            return;
        ++correlationID_;
        if (!pending)
            reportTileAction(TileAction::StartParse);
        pending = true;
        requestParse(std::move(data), correlationID_);
    }
    void setError(std::exception_ptr error) {
        loaded = true;
        observer.onTileError(*this, std::move(error));
    }

    // Worker replies. An older reply still replaces the bucket; only the
    // latest ends the pending state.
    void onParsed(std::shared_ptr<BucketT> bucket_, std::uint64_t correlationID) {
        if (obsolete.load())
            return;
        bucket = std::move(bucket_);
        loaded = true;
        if (correlationID == correlationID_) {
            pending = false;
            reportTileAction(TileAction::EndParse);
        }
        renderable = bucket != nullptr;
        observer.onTileChanged(*this);
    }
    // Errors reach the observer even after cancellation.
    void onError(std::exception_ptr error, std::uint64_t correlationID) {
        loaded = true;
        if (correlationID == correlationID_) {
            pending = false;
            reportTileAction(TileAction::Error);
        }
        observer.onTileError(*this, std::move(error));
    }

    const std::shared_ptr<BucketT>& getBucket() const { return bucket; }
    std::uint64_t correlationID() const { return correlationID_; }
    const TileFetcher& fetcher() const { return *fetcher_; }

protected:
    RasterTileBase(Kind kind_, const OverscaledTileID& id_, std::string sourceID_, const TileCreateParams& parameters,
                   TileStatusObserver* observer_)
        : Tile(kind_, id_, std::move(sourceID_), observer_),
          scheduler(parameters.workerScheduler),
          mailbox(makeActorMailbox(*Scheduler::current())),
          workerMailbox(makeActorMailbox()),
          worker_(std::make_unique<WorkerT>(ActorHandle<RasterTileBase>(*this, mailbox))),
          workerRef(*worker_, workerMailbox) {
        if (scheduler.scheduler)
            workerMailbox->open(scheduler);
    }

    // Called last by the concrete constructors: a file source may answer
    // before its request returns, and the answer needs the whole tile.
    // Throws std::out_of_range for a tile set without URL templates.
    void startFetching(const TileCreateParams& parameters, const Tileset& tileset) {
        fetcher_ = std::make_unique<TileFetcher>(
            *this, id, parameters, tileset,
            TileFetcher::Hooks{[this](std::shared_ptr<const std::string> data) { setData(std::move(data)); },
                               [this](std::exception_ptr error) { setError(std::move(error)); }});
    }

    virtual void requestParse(std::shared_ptr<const std::string> data, std::uint64_t correlationID) = 0;
    const ActorHandle<WorkerT>& worker() const { return workerRef; }

    std::shared_ptr<BucketT> bucket;

private:
    std::unique_ptr<TileFetcher> fetcher_;
    TaggedScheduler scheduler;
    std::shared_ptr<ActorMailbox> mailbox;
    std::shared_ptr<ActorMailbox> workerMailbox;
    std::unique_ptr<WorkerT> worker_;
    ActorHandle<WorkerT> workerRef;
    std::uint64_t correlationID_ = 0;
    std::atomic<bool> obsolete{false};
};

// The reply of either decode worker: no data makes an empty tile; whatever
// decoding or building the bucket throws becomes the error reply.
template <typename BucketT, typename WorkerT, typename MakeBucket>
void replyWithBucket(const ActorHandle<RasterTileBase<BucketT, WorkerT>>& tile,
                     const std::shared_ptr<const std::string>& data, std::uint64_t correlationID,
                     MakeBucket&& makeBucket) {
    using TileT = RasterTileBase<BucketT, WorkerT>;
    std::shared_ptr<BucketT> bucket;
    if (data) {
        try {
            bucket = makeBucket(*data);
        } catch (...) {
            tile.invoke(&TileT::onError, std::current_exception(), correlationID);
            return;
        }
    }
    tile.invoke(&TileT::onParsed, std::move(bucket), correlationID);
}

}  // namespace vdr
