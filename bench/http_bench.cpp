// Requests per second for 1,000 small tiles from a local nginx: through the
// online file source (and so the HTTP engine on Qt Network), and with curl
// fetching the same URLs in one process (curl --parallel), for comparison.
// Needs nginx and curl on the PATH (nginx is not a build dependency: install
// it by hand to run this); skips otherwise.
#include <vdr/storage/online_file_source.hpp>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace vdr;

namespace {

constexpr int tileCount = 1000;
// Used both to write the tiles and to check the answers, so a truncated or wrong body is counted
// as a failure.
constexpr int tileBytes = 600;

// An nginx of our own on a free port of 127.0.0.1, serving 1,000 tiles.
class LocalNginx {
public:
    // Prepares the directory, the tiles and the configuration, then starts the server and waits
    // for it. Every early return leaves running false, which is what the benchmarks test before
    // they use the server.
    LocalNginx() {
        const QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/local/sbin", "/usr/bin"});
        if (nginx.isEmpty() || !dir.isValid())
            return;
        // nginx workers started by root run as nobody: let them read the tiles.
        QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther | QFile::ExeOther);
        QDir(dir.path()).mkpath("www/tiles");
        QDir(dir.path()).mkpath("temp");
        for (int i = 0; i < tileCount; ++i) {
            QFile file(dir.filePath(QString("www/tiles/%1.pbf").arg(i)));
            file.open(QIODevice::WriteOnly);
            QByteArray bytes(tileBytes, char('a' + i % 26));
            file.write(bytes);
        }
        {
            // Listening on port 0 makes the system pick a free port. The enclosing block destroys
            // the probe, which releases the port before nginx has to bind it.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            port = probe.serverPort();
        }
        const QString temp = dir.filePath("temp");
        // With "daemon off" nginx stays the direct child of this process, so the destructor can
        // stop it. The high keepalive_requests prevents reconnects in the middle of a run, and all
        // paths point into the temporary directory, so no system directory has to be writable.
        const QString config = QString(R"(daemon off;
worker_processes 2;
pid %1/nginx.pid;
error_log %1/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 100000;
  client_body_temp_path %2; proxy_temp_path %2; fastcgi_temp_path %2; uwsgi_temp_path %2; scgi_temp_path %2;
  server { listen 127.0.0.1:%3; root %1/www; }
}
)")
                                   .arg(dir.path(), temp)
                                   .arg(port);
        QFile file(dir.filePath("nginx.conf"));
        file.open(QIODevice::WriteOnly);
        file.write(config.toUtf8());
        // Closing writes out the buffered text, which has to be on disk before nginx reads it.
        file.close();

        process.start(nginx, {"-p", dir.path(), "-c", dir.filePath("nginx.conf"), "-e", dir.filePath("error.log")});
        if (!process.waitForStarted(5000))
            return;
        // A started process is not yet a listening one, so connections are tried until one
        // succeeds. A refused connection returns at once, hence the sleep. The attempts last at
        // most 100 times 120 ms, or 12 seconds.
        for (int attempt = 0; attempt < 100 && !running; ++attempt) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, quint16(port));
            running = socket.waitForConnected(100);
            if (!running)
                QThread::msleep(20);
        }
    }

    // Asks nginx to stop, so that the master can end its workers too, and kills it only after five
    // seconds without an exit.
    ~LocalNginx() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
        }
    }

    std::string url(int tile) const {
        return "http://127.0.0.1:" + std::to_string(port) + "/tiles/" + std::to_string(tile) + ".pbf";
    }

    // Declared before the process and so destroyed after it: the files are removed once the server
    // has been stopped.
    QTemporaryDir dir;
    QProcess process;
    int port = 0;
    bool running = false;
};

LocalNginx& nginx() {
    // Started by the first benchmark that asks and shared by the later ones, so tiles are written
    // and nginx is launched once.
    static LocalNginx server;
    return server;
}

void BM_OnlineFileSource(benchmark::State& state) {
    auto& server = nginx();
    if (!server.running) {
        state.SkipWithError("nginx is not installed or did not start");
        return;
    }
    // Created outside the loop, so its setup is not timed and all iterations go through the same
    // source.
    OnlineFileSource source{StorageOptions(), ClientOptions()};
    source.setProperty("max-concurrent-requests", std::uint64_t(state.range(0)));
    std::vector<Resource> resources;
    for (int i = 0; i < tileCount; ++i)
        resources.emplace_back(Resource::Kind::Tile, server.url(i));

    std::size_t failures = 0;
    std::string firstFailure;
    for (auto _ : state) {
        // The callbacks hold references to this counter. The iteration does not end before every
        // request has answered, so none of them can run after the counter is gone.
        int answered = 0;
        std::vector<std::unique_ptr<RequestHandle>> handles;
        handles.reserve(tileCount);
        for (const auto& resource : resources) {
            handles.push_back(source.request(resource, [&](Response response) {
                if (response.error || !response.data || response.data->size() != tileBytes) {
                    // The old value is 0 only for the first failure, so just that message is kept
                    // while the count goes on.
                    if (!failures++)
                        firstFailure = response.error ? response.error->message : "wrong size";
                }
                // Failures count as answers as well, or the wait below would never end after one
                // of them.
                ++answered;
            }));
        }
        while (answered < tileCount) {
            // Answers are delivered while Qt events are processed, so this thread has to run the
            // event loop itself until all have come in.
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
    }
    if (failures)
        std::fprintf(stderr, "%zu failures, the first: %s\n", failures, firstFailure.c_str());
    if (failures)
        state.SkipWithError("some tiles failed");
    state.SetItemsProcessed(state.iterations() * tileCount);
}
// Most of the work is waiting and network traffic outside this thread, so wall-clock time is
// measured and not CPU time. The argument is the limit on concurrent requests.
BENCHMARK(BM_OnlineFileSource)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlParallel(benchmark::State& state) {
    auto& server = nginx();
    const QString curl = QStandardPaths::findExecutable("curl");
    if (!server.running || curl.isEmpty()) {
        state.SkipWithError("nginx or curl is missing");
        return;
    }
    // One config file naming every URL, so that curl fetches them in one process.
    const QString list = server.dir.filePath("curl.txt");
    {
        // The block closes the file, so the whole list is on disk before curl opens it.
        QFile file(list);
        file.open(QIODevice::WriteOnly);
        for (int i = 0; i < tileCount; ++i) {
            file.write(QByteArray("url = \"") + QByteArray::fromStdString(server.url(i)) +
                       "\"\noutput = \"/dev/null\"\n");
        }
    }
    // Without --fail curl would exit with 0 on an HTTP error, and the exit code check below would
    // miss it. -K names the list of URLs.
    const QStringList arguments{"--parallel", "--parallel-max", QString::number(state.range(0)), "-s", "--fail", "-K",
                                list};
    for (auto _ : state) {
        // Each iteration launches curl anew, so process start and first connections are part of
        // its time, spread over 1,000 tiles.
        QProcess process;
        process.start(curl, arguments);
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * tileCount);
}
BENCHMARK(BM_CurlParallel)->Arg(6)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
