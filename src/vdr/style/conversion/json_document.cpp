/*
 * Parses JSON text into a document under a nesting limit and hands the result to a converter.
 * withJsonDocument drives the whole path: parseJsonDocument lets the document populate itself from
 * a generator, the generator runs the reader, and the reader's events pass through a
 * depth-counting handler on their way into the document. A failure comes back as the reader's
 * ParseResult and is turned into text by formatJsonDocumentError.
 */
#include <vdr/style/conversion/json_document.hpp>

#include <vdr/util/conversion.hpp>
#include <vdr/util/json_convertible.hpp>
#include <vdr/util/json_error.hpp>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace vdr::style::conversion {

namespace {

// Forwards the reader's events to the document, counting the open arrays and
// objects; returning false stops the parse.
class DepthLimitedHandler {
public:
    DepthLimitedHandler(JsonDocument& document, std::uint32_t maxDepth) : document_(document), maxDepth_(maxDepth) {}

    bool Null() { return document_.Null(); }
    bool Bool(bool b) { return document_.Bool(b); }
    bool Int(int i) { return document_.Int(i); }
    bool Uint(unsigned i) { return document_.Uint(i); }
    bool Int64(std::int64_t i) { return document_.Int64(i); }
    bool Uint64(std::uint64_t i) { return document_.Uint64(i); }
    bool Double(double d) { return document_.Double(d); }
    bool RawNumber(const char* s, rapidjson::SizeType length, bool copy) {
        return document_.RawNumber(s, length, copy);
    }
    bool String(const char* s, rapidjson::SizeType length, bool copy) { return document_.String(s, length, copy); }
    bool Key(const char* s, rapidjson::SizeType length, bool copy) { return document_.Key(s, length, copy); }
    // The count rises before the document sees the event, so a refused level is never stored. With
    // a limit of 2, the third bracket of [[[ makes the depth 3 and stops the reader.
    bool StartObject() { return ++depth_ <= maxDepth_ && document_.StartObject(); }
    bool EndObject(rapidjson::SizeType count) {
        // Leaving a level gives it back, so siblings do not add up: [[],[]] peaks at 2.
        --depth_;
        return document_.EndObject(count);
    }
    bool StartArray() { return ++depth_ <= maxDepth_ && document_.StartArray(); }
    bool EndArray(rapidjson::SizeType count) {
        --depth_;
        return document_.EndArray(count);
    }

private:
    JsonDocument& document_;
    const std::uint32_t maxDepth_;
    std::uint32_t depth_ = 0;
};

// The document's Populate keeps its value stack in order (and frees a partial
// parse); this generator runs the reader into it.
struct ReaderGenerator {
    std::string_view json;
    std::uint32_t maxDepth;
    rapidjson::ParseResult result;

    bool operator()(JsonDocument& document) {
        // The size is passed because a string_view need not end in a null character.
        rapidjson::MemoryStream stream(json.data(), json.size());
        DepthLimitedHandler handler(document, maxDepth);
        rapidjson::GenericReader<rapidjson::UTF8<char>, rapidjson::UTF8<char>, JsonAllocator> reader;
        // The iterative flag keeps the open levels on the reader's own stack, so deep input does
        // not use up the call stack.
        result = reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler);
        // On false, Populate leaves the document's value as it was.
        return !result.IsError();
    }
};

}  // namespace

rapidjson::ParseResult parseJsonDocument(JsonDocument& document, std::string_view json, std::uint32_t maxDepth) {
    // Populate returns the document, so the generator carries the parse result out.
    ReaderGenerator generator{json, maxDepth, {}};
    document.Populate(generator);
    return generator.result;
}

std::string formatJsonDocumentError(const rapidjson::ParseResult& result, std::uint32_t maxDepth) {
    // The document's own handlers never stop the reader: a stop is the depth limit.
    if (result.Code() == rapidjson::kParseErrorTermination) {
        return "JSON nests deeper than " + std::to_string(maxDepth) + " levels at offset " +
               std::to_string(result.Offset());
    }
    return formatJsonParseError(result);
}

bool withJsonDocument(std::string_view json, ConversionError& error,
                      const std::function<void(const ConvertibleValue&)>& convert) {
    JsonDocument document;
    const auto result = parseJsonDocument(document, json, maxConversionDepth);
    if (result.IsError()) {
        error.message = formatJsonDocumentError(result, maxConversionDepth);
        return false;
    }
    // The document is a local, so the callback must finish with it before returning. The true
    // below says only that the JSON parsed, not that the conversion succeeded.
    convert(makeJsonConvertible(document));
    return true;
}

}  // namespace vdr::style::conversion
