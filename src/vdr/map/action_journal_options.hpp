#pragma once

#include <cstdint>
#include <string>

namespace vdr {

// How an engine map keeps its action journal; disabled, nothing is written.
struct ActionJournalOptions {
    bool enabled = false;
    // The base directory; it must exist.
    std::string path = "/tmp/";
    // Bytes of one file.
    std::uint32_t logFileSize = 1048576;
    std::uint32_t logFileCount = 5;
    // Seconds between two "renderingStats" records.
    std::uint32_t renderingStatsReportInterval = 60;
};

}  // namespace vdr
