// Child process of the cache durability test: writes numbered resources into
// a cache database and reports each write that returned, until it is killed.
#include <vdr/storage/offline_database.hpp>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const std::string path = argv[1];
    const int first = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);

    vdr::OfflineDatabase db(path, vdr::TileServerOptions());
    for (int i = first; i < first + count; ++i) {
        vdr::Response response;
        response.data =
            std::make_shared<const std::string>(std::string(3000 + i % 97, char('a' + i % 26)) + std::to_string(i));
        const auto result = db.put(vdr::Resource::source("https://example.com/r/" + std::to_string(i)), response);
        if (result.first) {
            std::printf("done %d\n", i);
            std::fflush(stdout);
        }
    }
    return 0;
}
