/*
 * Hands a routine to Qt to run when QCoreApplication is destroyed.
 */
#include <vdr/util/application_exit.hpp>

#include <QCoreApplication>

namespace vdr::util {

void runAtApplicationExit(void (*routine)()) {
    qAddPostRoutine(routine);
}

}  // namespace vdr::util
