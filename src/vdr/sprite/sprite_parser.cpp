/*
 * Turns a sprite sheet image and its JSON index into separate style images. Failures that concern
 * the whole sheet, such as an undecodable image, a JSON syntax error or a root that is not an
 * object, are thrown to the caller. Problems in a single entry are only logged: a malformed member
 * falls back to its default with a warning, and an entry with unusable metrics or metadata is left
 * out. The remaining entries are cut from the decoded sheet in the order of the index.
 */
#include <vdr/sprite/sprite_parser.hpp>

#include <vdr/util/exception.hpp>
#include <vdr/util/image_decoding.hpp>
#include <vdr/util/json_error.hpp>
#include <vdr/util/json_release.hpp>
#include <vdr/util/logging.hpp>
#include <vdr/util/rapidjson.hpp>
#include <vdr/util/string.hpp>

#include <rapidjson/document.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vdr {

namespace {

using style::ImageContent;
using style::ImageStretch;
using style::ImageStretches;
using style::TextFit;

void warn(const std::string& message) {
    Logger::record(LogSeverity::Warning, LogEvent::Sprite, message);
}

// Returns only the start of a sentence; callers append what the value must be.
std::string prefix(const std::string& key, const char* member) {
    return "Invalid sprite image '" + key + "': value of '" + member + "'";
}

// Only integer literals count: 10.0 is refused like any other non-integer.
std::uint16_t readSpriteUInt16(const JsonValue& entry, const std::string& key, const char* member) {
    // A missing member gives 0 without a warning. For x and y that means the sheet's edge, while a
    // width or height of 0 is refused later by the metrics check.
    const auto it = entry.FindMember(member);
    if (it == entry.MemberEnd())
        return 0;
    const JsonValue& value = it->value;
    // IsUint must come first, as GetUint requires an unsigned value. Both -1 and 70000 end in the
    // warning and yield 0, so no value is ever truncated to 16 bits.
    if (value.IsUint() && value.GetUint() <= 65535)
        return std::uint16_t(value.GetUint());
    warn(prefix(key, member) + " must be an integer between 0 and 65535");
    return 0;
}

ImageStretches readSpriteStretches(const JsonValue& entry, const std::string& key, const char* member) {
    ImageStretches stretches;
    const auto it = entry.FindMember(member);
    if (it == entry.MemberEnd())
        return stretches;
    if (!it->value.IsArray()) {
        warn(prefix(key, member) + " must be an array");
        return stretches;
    }
    // A bad pair is dropped on its own and the rest are kept: [[0, 4], [5], [8, 12]] yields two
    // stretches and one warning. Nothing here checks their order or whether they lie inside the
    // image.
    for (const auto& pair : it->value.GetArray()) {
        // The tests run from left to right, so Size and the element accesses are reached only once
        // the value is known to be an array of two.
        if (!pair.IsArray() || pair.Size() != 2 || !pair[0].IsNumber() || !pair[1].IsNumber()) {
            warn("Invalid sprite image '" + key + "': members of '" + member + "' must be an array of two numbers");
            continue;
        }
        stretches.push_back(ImageStretch{pair[0].GetFloat(), pair[1].GetFloat()});
    }
    return stretches;
}

std::optional<TextFit> readSpriteTextFit(const JsonValue& entry, const std::string& key, const char* member) {
    const auto it = entry.FindMember(member);
    if (it == entry.MemberEnd())
        return std::nullopt;
    if (!it->value.IsString()) {
        warn(prefix(key, member) + " must be a string");
        return std::nullopt;
    }
    // Built with the explicit length, so a string with an embedded null character is compared in
    // full and cannot match by its beginning alone.
    const std::string text(it->value.GetString(), it->value.GetStringLength());
    if (text == "stretchOrShrink")
        return TextFit::stretchOrShrink;
    if (text == "stretchOnly")
        return TextFit::stretchOnly;
    if (text == "proportional")
        return TextFit::proportional;
    // An unknown name is treated like a missing member apart from the warning: the image is still
    // created, with no text fit on that axis.
    warn(prefix(key, member) + " is an invalid value '" + text + "'");
    return std::nullopt;
}

}  // namespace

std::vector<style::Image> parseSpriteSheet(const std::string& spriteID, const std::string& imageData,
                                           const std::string& jsonData) {
    // The image is decoded first, so an undecodable sheet fails the same way whatever its index holds.
    const PremultipliedRgbaImage sheet = decodeImage(imageData);

    JsonDocument doc;
    // Declared after the document, so it is destroyed first, while the document still exists. This
    // holds for the throwing paths below as well.
    const ScopedJsonRelease release(doc);
    // The iterative parser keeps its state on the heap instead of recursing, so deeply nested JSON
    // does not use up the call stack.
    doc.Parse<rapidjson::kParseIterativeFlag>(jsonData.c_str(), jsonData.size());
    if (doc.HasParseError()) {
        throw std::runtime_error("Failed to parse JSON: " + formatJsonParseError(doc));
    }
    // The member functions used below require an object, so an array or a plain value as the root
    // must be refused before them.
    if (!doc.IsObject())
        throw std::runtime_error("Sprite JSON root must be an object");

    std::vector<style::Image> images;
    // This is an upper bound, since entries may be skipped.
    images.reserve(doc.MemberCount());
    // Read-only: RapidJSON's mutable member iterators compare ambiguously in C++20.
    const JsonValue& root = doc;
    for (auto member = root.MemberBegin(); member != root.MemberEnd(); ++member) {
        const std::string key(member->name.GetString(), member->name.GetStringLength());
        // The default sprite's images keep their bare names: key "pin" stays "pin", but under
        // sprite "city" it becomes "city:pin". Duplicate keys are not merged, so each valid one
        // adds an image with the same ID.
        const std::string id = spriteID == "default" ? key : spriteID + ":" + key;
        const JsonValue& entry = member->value;
        // An entry that is not an object is passed over without a log message.
        if (!entry.IsObject())
            continue;

        const std::uint16_t x = readSpriteUInt16(entry, key, "x");
        const std::uint16_t y = readSpriteUInt16(entry, key, "y");
        const std::uint16_t width = readSpriteUInt16(entry, key, "width");
        const std::uint16_t height = readSpriteUInt16(entry, key, "height");

        // A missing or non-numeric ratio leaves 1. A numeric one is taken as it is and its range
        // is tested with the other metrics.
        double pixelRatio = 1;
        if (auto it = entry.FindMember("pixelRatio"); it != entry.MemberEnd()) {
            if (it->value.IsNumber()) {
                pixelRatio = it->value.GetDouble();
            } else {
                warn(prefix(key, "pixelRatio") + " must be a number");
            }
        }
        bool sdf = false;
        if (auto it = entry.FindMember("sdf"); it != entry.MemberEnd()) {
            if (it->value.IsBool()) {
                sdf = it->value.GetBool();
            } else {
                warn(prefix(key, "sdf") + " must be a boolean");
            }
        }
        ImageStretches stretchX = readSpriteStretches(entry, key, "stretchX");
        ImageStretches stretchY = readSpriteStretches(entry, key, "stretchY");
        // Stays empty when the member is absent or malformed, which does not prevent the image
        // from being created.
        std::optional<ImageContent> content;
        if (auto it = entry.FindMember("content"); it != entry.MemberEnd()) {
            const JsonValue& box = it->value;
            if (box.IsArray() && box.Size() == 4 && box[0].IsNumber() && box[1].IsNumber() && box[2].IsNumber() &&
                box[3].IsNumber()) {
                content = ImageContent{box[0].GetFloat(), box[1].GetFloat(), box[2].GetFloat(), box[3].GetFloat()};
            } else {
                warn(prefix(key, "content") + " must be an array of four numbers");
            }
        }
        const std::optional<TextFit> textFitWidth = readSpriteTextFit(entry, key, "textFitWidth");
        const std::optional<TextFit> textFitHeight = readSpriteTextFit(entry, key, "textFitHeight");

        const std::uint32_t sheetWidth = sheet.size.width;
        const std::uint32_t sheetHeight = sheet.size.height;
        // Sums are taken in 32 bits, so 16-bit offsets and sizes cannot wrap. On a sheet 1024
        // wide, x 960 with width 64 ends exactly at 1024 and passes, while x 1000 ends at 1064 and
        // is refused. A ratio of exactly 10 is allowed, and the negated comparison also refuses
        // NaN.
        if (pixelRatio > 10 || !(pixelRatio > 0) || width < 1 || width > 1024 || height < 1 || height > 1024 ||
            x >= sheetWidth || y >= sheetHeight || std::uint32_t(x) + width > sheetWidth ||
            std::uint32_t(y) + height > sheetHeight) {
            Logger::record(LogSeverity::Error, LogEvent::Sprite,
                           "Can't create image with invalid metrics: " + std::to_string(width) + "x" +
                               std::to_string(height) + "@" + std::to_string(x) + "," + std::to_string(y) + " in " +
                               std::to_string(sheetWidth) + "x" + std::to_string(sheetHeight) + "@" +
                               util::toString(pixelRatio) + "x sprite");
            continue;
        }

        // The copy below writes every byte, so the zero fill would be wasted.
        PremultipliedRgbaImage cut(Size{width, height},
                                   std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(width) * height * 4));
        // Relies on the metrics check above: the source rectangle lies within the sheet, and the
        // target has exactly the size being copied.
        PremultipliedRgbaImage::copy(sheet, cut, Point<std::uint32_t>(x, y), Point<std::uint32_t>(0, 0),
                                     Size{width, height});
        // Only a style image exception is confined to its entry; any other exception leaves the
        // function and fails the whole sheet.
        try {
            images.emplace_back(id, std::move(cut), float(pixelRatio), sdf, std::move(stretchX), std::move(stretchY),
                                content, textFitWidth, textFitHeight);
        } catch (const util::StyleImageException& e) {
            Logger::record(LogSeverity::Error, LogEvent::Sprite,
                           std::string("Can't create image with invalid metadata: ") + e.what());
        }
    }
    // The result may be empty when every entry was skipped; that is not treated as an error.
    return images;
}

}  // namespace vdr
