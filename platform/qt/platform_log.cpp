#include <vdr/util/logging.hpp>

#include <QDebug>
#include <QMessageLogger>
#include <QString>

namespace vdr {

void platformLog(LogSeverity severity, const std::string& text) {
    // Every severity goes out as a Qt warning; QDebug keeps its spacing and quoting.
    QMessageLogger(nullptr, 0, nullptr, "default").warning()
        << "[" << logSeverityName(severity) << "] " << QString::fromUtf8(text.data(), qsizetype(text.size()));
}

}  // namespace vdr
