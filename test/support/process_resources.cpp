/*
 * Takes snapshots of what the process holds by reading /proc, the allocator's statistics and a
 * live QObject count. That count is a process-wide atomic moved by two functions that
 * QObjectCounter puts in Qt's hook table, and now() copies it into the snapshot. A counter
 * therefore has to be constructed before the QObject figure means anything, while the other
 * figures need no setup.
 */
#include "support/process_resources.hpp"

#include <QObject>
#include <QtGlobal>

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

// Qt's hook table for tools that track objects; exported by QtCore, declared
// only in a private header.
extern quintptr Q_CORE_EXPORT qtHookData[];

namespace vdr::test {

namespace {

// The hook table's slots, as Qt numbers them.
constexpr int addQObjectHook = 3;
constexpr int removeQObjectHook = 4;

// Relaxed ordering is enough: objects may come and go on several threads, but no other data is
// published through this number.
std::atomic<long> liveQObjects{0};
quintptr previousAdd = 0;
quintptr previousRemove = 0;

// Passes the object on to the hook that was installed before, so another tool using the table
// keeps seeing every object.
void onAdd(QObject* object) {
    liveQObjects.fetch_add(1, std::memory_order_relaxed);
    if (previousAdd)
        reinterpret_cast<void (*)(QObject*)>(previousAdd)(object);
}

void onRemove(QObject* object) {
    liveQObjects.fetch_sub(1, std::memory_order_relaxed);
    if (previousRemove)
        reinterpret_cast<void (*)(QObject*)>(previousRemove)(object);
}

// Counts directory entries, skipping "." and "..", and gives 0 when the directory cannot be
// opened.
std::size_t entriesOf(const char* path) {
    std::size_t count = 0;
    if (DIR* dir = opendir(path)) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                ++count;
        }
        closedir(dir);
    }
    return count;
}

std::size_t socketsOpen() {
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        char target[64];
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            // readlink() does not terminate its result, so the view takes the returned length. A
            // target longer than 63 bytes is cut at the end, which leaves the "socket:" prefix
            // intact.
            const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
            if (length > 0 && std::string_view(target, std::size_t(length)).starts_with("socket:"))
                ++count;
        }
        closedir(dir);
    }
    return count;
}

}  // namespace

ProcessResources ProcessResources::now() {
    ProcessResources resources;
    resources.threads = entriesOf("/proc/self/task");
    // Less the one the directory listing itself holds open.
    resources.fileDescriptors = entriesOf("/proc/self/fd") - 1;
    resources.sockets = socketsOpen();
    resources.qobjects = QObjectCounter::live();
    const struct mallinfo2 info = mallinfo2();
    // Bytes in use inside the allocator's arenas plus the blocks it mapped separately; large
    // allocations appear only in the second term.
    resources.heap = info.uordblks + info.hblkhd;
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    // The first two fields are total and resident size in pages, so 3 resident pages of 4096 bytes
    // give 12288.
    statm >> pages >> resident;
    resources.residentBytes = resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return resources;
}

std::string ProcessResources::describe() const {
    std::ostringstream out;
    out << threads << " threads, " << fileDescriptors << " descriptors (" << sockets << " sockets), " << qobjects
        << " QObjects, " << heap / 1024 << " KiB heap, " << residentBytes / 1024 << " KiB resident";
    return out.str();
}

QObjectCounter::QObjectCounter() {
    liveQObjects = 0;
    // The old hooks are saved before being overwritten, both for chaining and for the destructor
    // to put back.
    previousAdd = qtHookData[addQObjectHook];
    previousRemove = qtHookData[removeQObjectHook];
    qtHookData[addQObjectHook] = reinterpret_cast<quintptr>(&onAdd);
    qtHookData[removeQObjectHook] = reinterpret_cast<quintptr>(&onRemove);
}

QObjectCounter::~QObjectCounter() {
    qtHookData[addQObjectHook] = previousAdd;
    qtHookData[removeQObjectHook] = previousRemove;
}

long QObjectCounter::live() {
    return liveQObjects.load(std::memory_order_relaxed);
}

int soakRounds(int shortForm) {
    // An unset or non-numeric variable reads as 0 and keeps the short form; with 5, a short form
    // of 20 becomes 100.
    const int scale = std::atoi(qgetenv("VELDRA_SOAK_SCALE").constData());
    return scale > 1 ? shortForm * scale : shortForm;
}

}  // namespace vdr::test
