#pragma once

#include <support/log_capture.hpp>

#include <QTemporaryFile>

#include <cstdio>
#include <memory>
#include <string>

namespace vdr::test {

// Runs SQL through the sqlite3 command-line tool, independent of our own code.
// The SQL goes in on standard input, so quotes pass unchanged.
inline std::string sqlite3(const std::string& file, const std::string& sql) {
    QTemporaryFile script;
    if (!script.open())
        return "cannot write script";
    script.write(sql.data(), qint64(sql.size()));
    script.flush();
    const std::string command = "sqlite3 '" + file + "' < '" + script.fileName().toStdString() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

}  // namespace vdr::test
