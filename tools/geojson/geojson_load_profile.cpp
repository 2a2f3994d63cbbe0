// Loads a GeoJSON file as a GeoJSON source does (text, parse, tile provider)
// and prints the time of each step; run under heaptrack to see where the heap
// goes. geojson_load_profile FILE [cluster]
#include <vdr/actor/scheduler.hpp>
#include <vdr/style/conversion/geojson.hpp>
#include <vdr/style/sources/geojson_source_options.hpp>
#include <vdr/style/sources/geojson_tile_provider.hpp>
#include <vdr/util/io.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [cluster]\n", argv[0]);
        return 2;
    }
    using Clock = std::chrono::steady_clock;
    auto options = std::make_shared<vdr::style::GeoJSONSourceOptions>();
    // Clustering is switched on only by exactly this word. A different second argument is ignored.
    options->cluster = argc > 2 && std::strcmp(argv[2], "cluster") == 0;

    const auto start = Clock::now();
    // Without a value from readFile the parse goes ahead on an empty text.
    auto text = std::make_shared<const std::string>(vdr::util::readFile(argv[1]).value_or(std::string()));
    const auto read = Clock::now();
    std::shared_ptr<vdr::style::GeoJSONTileProvider> provider;
    Clock::time_point parsed;
    {
        // The inner scope ends the life of the parsed document before the built time is taken, so
        // freeing what is left of it counts towards the provider step.
        vdr::style::conversion::ConversionError error;
        auto geoJSON = vdr::style::conversion::parseGeoJSON(*text, error);
        parsed = Clock::now();
        if (!geoJSON) {
            std::fprintf(stderr, "%s\n", error.message.c_str());
            return 1;
        }
        // Moved, so that the document passes on without a copy that would raise the heap peak.
        provider = vdr::style::GeoJSONTileProvider::create(std::move(*geoJSON), vdr::Scheduler::sequenced(), options);
    }
    const auto built = Clock::now();
    auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    // The total starts after the file has been read: read 5, parse 40 and provider 60 ms print a
    // total of 100 ms.
    std::printf("bytes %zu read %.0f ms parse %.0f ms provider %.0f ms total %.0f ms\n", text->size(), ms(read - start),
                ms(parsed - read), ms(built - parsed), ms(built - read));
    return 0;
}
