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

inline void writeSql(const std::string& file, const std::string& sql) {
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(file.c_str(), "wb"), std::fclose);
    if (out)
        std::fwrite(sql.data(), 1, sql.size(), out.get());
}

// Bytes as the sqlite3 tool writes and reads blobs (hex(...) and X'...'), and back.
inline std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string unhex(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += char(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

}  // namespace vdr::test
