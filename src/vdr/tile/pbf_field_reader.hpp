#pragma once

#include <vdr/tile/pbf_exception.hpp>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

namespace pbfkit {

static_assert(std::endian::native == std::endian::little, "fixed-width fields are read as little-endian memory");

// A borrowed range of bytes; the owner keeps them alive.
class byte_view {
public:
    constexpr byte_view() = default;
    constexpr byte_view(const char* data, std::size_t size) : data_(data), size_(size) {}
    byte_view(const std::string& bytes) : data_(bytes.data()), size_(bytes.size()) {}

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const char* begin() const { return data_; }
    const char* end() const { return data_ + size_; }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

namespace detail {

constexpr int maxVarintLength = 10;

// Decodes the varint at *pos and moves *pos past it.
inline std::uint64_t decodeVarint(const char** pos, const char* end) {
    const auto* p = reinterpret_cast<const std::int8_t*>(*pos);
    const auto* e = reinterpret_cast<const std::int8_t*>(end);
    if (p != e && *p >= 0) {
        *pos += 1;
        return std::uint64_t(*p);
    }
    std::uint64_t value = 0;
    if (e - p >= maxVarintLength) {
        // Enough bytes for the longest varint: no end checks needed.
        std::int64_t b;
        // clang-format off
        do {
            b = *p++; value = std::uint64_t(b & 0x7f); if (b >= 0) break;
            b = *p++; value |= std::uint64_t(b & 0x7f) << 7; if (b >= 0) break;
            b = *p++; value |= std::uint64_t(b & 0x7f) << 14; if (b >= 0) break;
            b = *p++; value |= std::uint64_t(b & 0x7f) << 21; if (b >= 0) break;
            b = *p++; value |= std::uint64_t(b & 0x7f) << 28; if (b >= 0) break;
            b = *p++; value |= std::uint64_t(b & 0x7f) << 35; if (b >= 0) break;
            b = *p++; value |= std::uint64_t(b & 0x7f) << 42; if (b >= 0) break;
            b = *p++; value |= std::uint64_t(b & 0x7f) << 49; if (b >= 0) break;
            b = *p++; value |= std::uint64_t(b & 0x7f) << 56; if (b >= 0) break;
            // The tenth byte only has room for bit 63.
            b = *p++; value |= std::uint64_t(b & 0x01) << 63; if (b >= 0) break;
            throw varint_too_long_exception();
        } while (false);
        // clang-format on
    } else {
        int shift = 0;
        for (;;) {
            if (p == e)
                throw end_of_buffer_exception();
            const std::int8_t b = *p++;
            value |= std::uint64_t(b & (shift == 63 ? 0x01 : 0x7f)) << shift;
            if (b >= 0)
                break;
            shift += 7;
            if (shift > 63)
                throw varint_too_long_exception();
        }
    }
    *pos = reinterpret_cast<const char*>(p);
    return value;
}

// Moves *pos past the varint at it without decoding it.
inline void skipVarint(const char** pos, const char* end) {
    const char* p = *pos;
    const auto remaining = end - p;
    const auto limit = remaining < maxVarintLength ? remaining : maxVarintLength;
    for (std::ptrdiff_t i = 0; i < limit; ++i) {
        if (static_cast<std::int8_t>(p[i]) >= 0) {
            *pos = p + i + 1;
            return;
        }
    }
    if (remaining < maxVarintLength)
        throw end_of_buffer_exception();
    throw varint_too_long_exception();
}

}  // namespace detail

// A pull reader over the fields of one message in a borrowed buffer. A plain
// value: a copy is an independent cursor over the same bytes.
class field_reader {
public:
    static constexpr std::uint32_t noWireType = 99;

    field_reader() = default;
    field_reader(const char* begin, const char* end) : data_(begin), end_(end) {}
    explicit field_reader(byte_view view) : data_(view.data()), end_(view.data() + view.size()) {}

    std::uint32_t tag() const { return tag_; }
    std::uint32_t wireType() const { return wireType_; }

    // Moves to the next field; false at the end of the buffer. The value must
    // be read or skipped before the next call.
    bool next() {
        if (data_ == end_)
            return false;
        const auto key = std::uint32_t(detail::decodeVarint(&data_, end_));
        // Tag 0 and tags 19000-19999 (reserved by the wire format) are invalid.
        if (key < 8 || (key >= 152000 && key <= 159999))
            throw invalid_tag_exception();
        tag_ = key >> 3;
        wireType_ = key & 7;
        switch (wireType_) {
            case 0:
            case 1:
            case 2:
            case 5:
                return true;
            default:
                throw unknown_pbf_wire_type_exception();
        }
    }

    // Moves to the next field with the given tag, skipping all others.
    bool next(std::uint32_t tag) {
        while (next()) {
            if (tag_ == tag)
                return true;
            skip();
        }
        return false;
    }

    void skip() {
        switch (wireType_) {
            case 0:
                detail::skipVarint(&data_, end_);
                break;
            case 1:
                skipBytes(8);
                break;
            case 2:
                skipBytes(std::uint32_t(detail::decodeVarint(&data_, end_)));
                break;
            case 5:
                skipBytes(4);
                break;
            default:
                throw unknown_pbf_wire_type_exception();
        }
    }

    void skipBytes(std::size_t count) {
        if (std::size_t(end_ - data_) < count)
            throw end_of_buffer_exception();
        data_ += count;
    }

    std::uint64_t readVarint() { return detail::decodeVarint(&data_, end_); }

    std::int32_t readSint32() {
        const auto v = std::uint32_t(readVarint());
        return std::int32_t((v >> 1) ^ (0u - (v & 1u)));
    }

    std::int64_t readSint64() {
        const auto v = readVarint();
        return std::int64_t((v >> 1) ^ (0ull - (v & 1ull)));
    }

    // Any non-zero first byte is true, so an over-long zero reads as true.
    bool readBool() {
        if (data_ == end_)
            throw end_of_buffer_exception();
        const bool value = *data_ != 0;
        detail::skipVarint(&data_, end_);
        return value;
    }

    float readFloat() { return readFixed<float>(); }
    double readDouble() { return readFixed<double>(); }

    byte_view readBytes() {
        const auto length = std::uint32_t(detail::decodeVarint(&data_, end_));
        if (std::size_t(end_ - data_) < length)
            throw end_of_buffer_exception();
        const byte_view view(data_, length);
        data_ += length;
        return view;
    }

    std::string readString() {
        const byte_view view = readBytes();
        return std::string(view.data(), view.size());
    }

private:
    template <typename T>
    T readFixed() {
        if (std::size_t(end_ - data_) < sizeof(T))
            throw end_of_buffer_exception();
        T value;
        std::memcpy(&value, data_, sizeof(T));
        data_ += sizeof(T);
        return value;
    }

    const char* data_ = nullptr;
    const char* end_ = nullptr;
    std::uint32_t wireType_ = noWireType;
    std::uint32_t tag_ = 0;
};

// The varints of one packed repeated field, decoded as they are visited.
class packed_varints {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::uint64_t;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::uint64_t;

        iterator() = default;
        iterator(const char* pos, const char* end) : pos_(pos), end_(end) {}

        std::uint64_t operator*() const {
            const char* p = pos_;
            const std::uint64_t value = detail::decodeVarint(&p, end_);
            next_ = p;
            return value;
        }
        // After a dereference the end of the varint is already known.
        iterator& operator++() {
            if (next_) {
                pos_ = next_;
                next_ = nullptr;
                return *this;
            }
            if (pos_ == end_)
                throw end_of_buffer_exception();
            detail::skipVarint(&pos_, end_);
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.pos_ == b.pos_; }

    private:
        const char* pos_ = nullptr;
        const char* end_ = nullptr;
        mutable const char* next_ = nullptr;
    };

    packed_varints() = default;
    explicit packed_varints(byte_view view) : begin_(view.data()), end_(view.data() + view.size()) {}

    iterator begin() const { return {begin_, end_}; }
    iterator end() const { return {end_, end_}; }
    bool empty() const { return begin_ == end_; }

    // Each varint ends in exactly one byte with the high bit clear.
    std::size_t count() const {
        std::size_t n = 0;
        for (const char* p = begin_; p != end_; ++p) {
            if (static_cast<std::int8_t>(*p) >= 0)
                ++n;
        }
        return n;
    }

private:
    const char* begin_ = nullptr;
    const char* end_ = nullptr;
};

}  // namespace pbfkit
