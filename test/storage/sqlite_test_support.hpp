/*
 * Helpers for the storage tests: an older database schema with sample rows, SQL run through the
 * sqlite3 tool, a raw file writer and hex conversion. They use no code of the storage library, so
 * tests can prepare and inspect files independently of it. The sqlite3 helper reports failures in
 * the text it returns, so they surface when a test compares that text.
 */
#pragma once

#include <support/log_capture.hpp>

#include <QTemporaryFile>

#include <cstdio>
#include <memory>
#include <string>

namespace vdr::test {

// Schema of versions 2 to 5: the current tables without must_revalidate.
inline const char* const legacySchema =
    "CREATE TABLE resources (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, url TEXT NOT NULL, kind INTEGER NOT "
    "NULL, expires INTEGER, modified INTEGER, etag TEXT, data BLOB, compressed INTEGER NOT NULL DEFAULT 0, accessed "
    "INTEGER NOT NULL, UNIQUE (url));"
    "CREATE TABLE tiles (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, url_template TEXT NOT NULL, pixel_ratio "
    "INTEGER NOT NULL, z INTEGER NOT NULL, x INTEGER NOT NULL, y INTEGER NOT NULL, expires INTEGER, modified INTEGER, "
    "etag TEXT, data BLOB, compressed INTEGER NOT NULL DEFAULT 0, accessed INTEGER NOT NULL, UNIQUE (url_template, "
    "pixel_ratio, z, x, y));"
    "CREATE TABLE regions (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, definition TEXT NOT NULL, description "
    "BLOB);"
    "CREATE TABLE region_resources (region_id INTEGER NOT NULL REFERENCES regions(id) ON DELETE CASCADE, "
    "resource_id INTEGER NOT NULL REFERENCES resources(id), UNIQUE (region_id, resource_id));"
    "CREATE TABLE region_tiles (region_id INTEGER NOT NULL REFERENCES regions(id) ON DELETE CASCADE, tile_id "
    "INTEGER NOT NULL REFERENCES tiles(id), UNIQUE (region_id, tile_id));"
    "INSERT INTO resources (url, kind, accessed) VALUES ('https://example.com/style.json', 1, 1);"
    "INSERT INTO tiles (url_template, pixel_ratio, z, x, y, accessed) VALUES ('https://t/{z}/{x}/{y}', 1, 0, 0, 0, "
    "1);";

// Runs SQL through the sqlite3 command-line tool, independent of our own code.
// The SQL goes in on standard input, so quotes pass unchanged.
inline std::string sqlite3(const std::string& file, const std::string& sql) {
    QTemporaryFile script;
    if (!script.open())
        return "cannot write script";
    script.write(sql.data(), qint64(sql.size()));
    // The shell opens the script by name, so buffered text has to reach the file first.
    script.flush();
    // Error messages are merged into the output, so failing SQL shows up in the returned text. The
    // names stand in single quotes and therefore must not contain one.
    const std::string command = "sqlite3 '" + file + "' < '" + script.fileName().toStdString() + "' 2>&1";
    // The deleter closes the pipe and waits for the tool to end. If popen fails, the loop is
    // skipped and the result is empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get()))
        out += buffer;
    // Only line breaks at the end go: "1\n2\n" becomes "1\n2".
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Replaces the content of the file. If it cannot be opened, nothing is written and no error is
// reported.
inline void writeSql(const std::string& file, const std::string& sql) {
    std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(file.c_str(), "wb"), std::fclose);
    if (out)
        std::fwrite(sql.data(), 1, sql.size(), out.get());
}

// Bytes as the sqlite3 tool writes and reads blobs (hex(...) and X'...'), and back.
inline std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes above 127 from giving a negative index: 0xff gives 15 and 15,
    // so "FF".
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string unhex(const std::string& text) {
    std::string bytes;
    // Takes two digits at a time, so "4F" becomes the byte 79. A single digit left at the end is
    // ignored.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes += char(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

}  // namespace vdr::test
