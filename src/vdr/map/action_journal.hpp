#pragma once

#include <vdr/map/action_journal_options.hpp>

#include <memory>

namespace vdr {

class Map;
class MapObserver;

// A record of one map's events, one JSON object a line, in a few rolling
// files. Events are taken on the map thread and written by a sequenced
// worker, so the map thread never waits for the disk.
class ActionJournal {
public:
    class Impl;

    // Throws the file-system error when the base path does not exist.
    ActionJournal(const Map& map, const ActionJournalOptions& options);
    // Writes "onMapDestroy" and waits until every queued line is on disk.
    ~ActionJournal();
    ActionJournal(const ActionJournal&) = delete;
    ActionJournal& operator=(const ActionJournal&) = delete;

    MapObserver& observer();

private:
    std::unique_ptr<Impl> impl;
};

}  // namespace vdr
