#pragma once

#include <cstddef>
#include <string>

namespace vdr::test {

// What a long-running host could leak, counted for the whole process.
struct ProcessResources {
    std::size_t threads = 0;
    std::size_t fileDescriptors = 0;
    // Of them, sockets.
    std::size_t sockets = 0;
    long qobjects = 0;
    std::size_t heap = 0;
    std::size_t residentBytes = 0;

    static ProcessResources now();
    std::string describe() const;
};

// Counts QObjects made and destroyed while the first one lives; only one may
// live at a time. Objects older than it do not count.
class QObjectCounter {
public:
    QObjectCounter();
    ~QObjectCounter();
    QObjectCounter(const QObjectCounter&) = delete;
    QObjectCounter& operator=(const QObjectCounter&) = delete;

    // Made minus destroyed since the counter started.
    static long live();
};

// How many rounds a soak test runs: its short form, unless the environment
// variable VELDRA_SOAK_SCALE multiplies it for a run by hand.
int soakRounds(int shortForm);

}  // namespace vdr::test
