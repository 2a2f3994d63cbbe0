/*
 * Checks the pull reader that walks protobuf bytes field by field. next() reads a key and stops in
 * front of its value, and the caller then has to read or skip that value before it calls next()
 * again. The reader only borrows its bytes, so the tests keep each buffer in a named string that
 * outlives it. Inputs are written as raw bytes or built with varint(), and failures are compared
 * by the text of the exception. Much of the file is about limits: truncated input, lengths past
 * the end and varints that are too long.
 */
#include <vdr/tile/pbf_field_reader.hpp>

#include "support/protobuf_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace pbfkit;
using vdr::test::varint;

namespace {

// Takes ints because a value such as 0x96 does not fit a signed char and could not stand in a
// braced list of them. Zero bytes are kept, which a plain C string would cut off.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out.push_back(char(v));
    return out;
}

// The text of the exception the call raises, or "none".
template <typename F>
std::string failure(F&& f) {
    // Only the reader's own exceptions become text; one of another type leaves this function and
    // fails the test.
    try {
        f();
    } catch (const pbfkit::exception& e) {
        return e.what();
    }
    return "none";
}

}  // namespace

TEST(PbfFieldReader, ReadsTagWireTypeAndValue) {
    // 0x08 is tag 1 with wire type 0. The value's bytes give 0x16 + (1 << 7) = 22 + 128 = 150.
    const std::string buffer = bytes({0x08, 0x96, 0x01});
    field_reader reader{byte_view(buffer)};
    // Before the first next() there is no field: 0 is not a valid tag, and 99 lies outside the 0
    // to 7 that a key can carry.
    EXPECT_EQ(reader.tag(), 0u);
    EXPECT_EQ(reader.wireType(), 99u);
    ASSERT_TRUE(reader.next());
    EXPECT_EQ(reader.tag(), 1u);
    EXPECT_EQ(reader.wireType(), 0u);
    EXPECT_EQ(reader.readVarint(), 150u);
    EXPECT_FALSE(reader.next());
}

TEST(PbfFieldReader, EmptyBufferHasNoFields) {
    // Covers a view with no buffer behind it, then a real string of length zero; both simply end.
    field_reader reader{byte_view()};
    EXPECT_FALSE(reader.next());
    const std::string empty;
    EXPECT_FALSE(field_reader(byte_view(empty)).next());
}

TEST(PbfFieldReader, FieldKeys) {
    struct Case {
        std::uint64_t key;
        std::string error;
    };
    // The low three bits of a key are the wire type and the rest is the tag. Tags 19000 to 19999
    // are reserved in protobuf, so their neighbours 18999 and 20000 must pass. The tag is checked
    // before the wire type: 19999 with wire type 7 reports the tag. Wire types 3 and 4 are groups,
    // which the reader does not support.
    const std::vector<Case> cases = {
        {0, "invalid tag exception"},
        {7, "invalid tag exception"},  // tag 0, wire type 7
        {(1 << 3) | 0, "none"},
        {(18999u << 3) | 2, "none"},
        {19000u << 3, "invalid tag exception"},
        {(19999u << 3) | 7, "invalid tag exception"},
        {20000u << 3, "none"},
        {(5 << 3) | 1, "none"},
        {(5 << 3) | 5, "none"},
        {(5 << 3) | 3, "unknown pbf field type exception"},
        {(5 << 3) | 4, "unknown pbf field type exception"},
        {(5 << 3) | 6, "unknown pbf field type exception"},
        {(5 << 3) | 7, "unknown pbf field type exception"},
        // Only the low 32 bits of the key count.
        {(std::uint64_t(1) << 32) | (2 << 3), "none"},
    };
    for (const auto& c : cases) {
        // The buffer holds a key and no value. That is enough, as next() does not look at what
        // follows the key.
        const std::string buffer = varint(c.key);
        field_reader reader{byte_view(buffer)};
        EXPECT_EQ(failure([&] { reader.next(); }), c.error) << "key " << c.key;
        if (c.error == "none") {
            // The cast drops the high bits before the shift: (1 << 32) + 16 becomes 16, which is
            // tag 2.
            EXPECT_EQ(reader.tag(), std::uint32_t(c.key) >> 3);
            EXPECT_EQ(reader.wireType(), c.key & 7);
        }
    }
}

TEST(PbfFieldReader, VarintsDecodeAlikeWithAndWithoutTrailingBytes) {
    struct Case {
        std::string encoded;
        std::uint64_t value;
        std::string error;
    };
    const std::string ff9(9, char(0xff));
    const std::string ff10(10, char(0xff));
    // Ten bytes of seven bits would hold 70 bits, so only the lowest bit of the tenth byte fits
    // into 64. Nine 0xff bytes fill 63 bits and a final 0x01 adds bit 63, giving the maximum. A
    // tenth byte that still asks for more is an error, whatever follows it.
    const std::vector<Case> cases = {
        {bytes({0x00}), 0, "none"},
        {bytes({0x7f}), 127, "none"},
        {bytes({0x96, 0x01}), 150, "none"},
        {varint(std::uint64_t(1) << 35), std::uint64_t(1) << 35, "none"},
        {ff9 + bytes({0x01}), std::numeric_limits<std::uint64_t>::max(), "none"},
        // The tenth byte contributes bit 63 only.
        {std::string(9, char(0x80)) + bytes({0x7f}), std::uint64_t(1) << 63, "none"},
        {ff10 + bytes({0x01}), 0, "varint too long exception"},
        {bytes({0x96}), 0, "end of buffer exception"},
        {ff9, 0, "end of buffer exception"},
    };
    for (const auto& c : cases) {
        // A short buffer takes the checked path, a padded one the unchecked path.
        for (const std::string& buffer : {c.encoded, c.encoded + std::string(12, '\0')}) {
            const bool padded = buffer.size() > c.encoded.size();
            // Padding would complete a truncated varint: 0x96 followed by a zero byte is a valid
            // 22. These cases only make sense without it.
            if (padded && c.error == "end of buffer exception")
                continue;
            field_reader reader(buffer.data(), buffer.data() + buffer.size());
            std::uint64_t value = 0;
            EXPECT_EQ(failure([&] { value = reader.readVarint(); }), c.error) << c.value << " padded " << padded;
            if (c.error == "none") {
                EXPECT_EQ(value, c.value) << "padded " << padded;
            }
        }
    }
}

TEST(PbfFieldReader, ZigzagValues) {
    struct Case {
        std::uint64_t raw;
        std::int64_t value;
    };
    // Decoding is (n >> 1) ^ -(n & 1): 3 gives 1 ^ -1 = -2, and 4294967295 gives 2147483647 ^ -1 =
    // -2147483648. These results fit 32 bits, so both readers must agree on them.
    const std::vector<Case> cases = {
        {0, 0}, {1, -1}, {2, 1}, {3, -2}, {4294967294u, 2147483647}, {4294967295u, -2147483648}};
    for (const auto& c : cases) {
        const std::string buffer = varint(c.raw);
        EXPECT_EQ(field_reader(byte_view(buffer)).readSint32(), c.value);
        EXPECT_EQ(field_reader(byte_view(buffer)).readSint64(), c.value);
    }
    const std::string big = varint(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(field_reader(byte_view(big)).readSint64(), std::numeric_limits<std::int64_t>::min());
    // readSint32 takes only the low 32 bits.
    const std::string wide = varint((std::uint64_t(1) << 32) | 3);
    EXPECT_EQ(field_reader(byte_view(wide)).readSint32(), -2);
}

TEST(PbfFieldReader, BoolLooksAtTheFirstByte) {
    struct Case {
        std::string encoded;
        bool value;
    };
    // 0x80 0x00 is a zero written in two bytes. It reads as true because the first byte is not
    // zero.
    const std::vector<Case> cases = {
        {bytes({0x00}), false}, {bytes({0x01}), true}, {bytes({0x80, 0x00}), true}, {bytes({0x02}), true}};
    for (const auto& c : cases) {
        // The extra field shows where the reader stopped. Had it taken only the 0x80 of the
        // two-byte case, next() would meet 0x00, an invalid key.
        const std::string buffer = c.encoded + bytes({0x08, 0x05});
        field_reader reader{byte_view(buffer)};
        EXPECT_EQ(reader.readBool(), c.value);
        // The whole varint was consumed.
        ASSERT_TRUE(reader.next());
        EXPECT_EQ(reader.readVarint(), 5u);
    }
    const std::string empty;
    EXPECT_EQ(failure([&] { field_reader(byte_view(empty)).readBool(); }), "end of buffer exception");
}

TEST(PbfFieldReader, FixedWidthValuesAreLittleEndian) {
    // As a number this is 0x3fc00000, written lowest byte first.
    const std::string f = bytes({0x00, 0x00, 0xc0, 0x3f});  // 1.5f
    EXPECT_EQ(field_reader(byte_view(f)).readFloat(), 1.5f);
    const std::string d = bytes({0, 0, 0, 0, 0, 0, 0x04, 0xc0});  // -2.5
    EXPECT_EQ(field_reader(byte_view(d)).readDouble(), -2.5);
    // One byte short of eight; the float below is likewise one short of four. Neither may read
    // past the end.
    const std::string shortDouble = bytes({0, 0, 0, 0, 0, 0, 0x04});
    EXPECT_EQ(failure([&] { field_reader(byte_view(shortDouble)).readDouble(); }), "end of buffer exception");
    const std::string shortFloat = bytes({0, 0, 0});
    EXPECT_EQ(failure([&] { field_reader(byte_view(shortFloat)).readFloat(); }), "end of buffer exception");
}

TEST(PbfFieldReader, BytesAndStrings) {
    // Field 1 with the three bytes "abc", then field 2 with length 0. The empty field ends exactly
    // at the end of the buffer and must not count as truncated.
    const std::string buffer = bytes({0x0a, 0x03, 'a', 'b', 'c', 0x12, 0x00});
    field_reader reader{byte_view(buffer)};
    ASSERT_TRUE(reader.next());
    EXPECT_EQ(reader.readString(), "abc");
    ASSERT_TRUE(reader.next());
    const byte_view empty = reader.readBytes();
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_FALSE(reader.next());
    // The view points into the buffer: no copy.
    field_reader again{byte_view(buffer)};
    again.next();
    // Two bytes in, past the key and the length. The view is valid only as long as the buffer is.
    EXPECT_EQ(again.readBytes().data(), buffer.data() + 2);
}

TEST(PbfFieldReader, OverlongLengthFailsOnReadAndOnSkip) {
    const std::string buffer = bytes({0x0a, 0x05, 'a', 'b'});
    field_reader reader{byte_view(buffer)};
    ASSERT_TRUE(reader.next());
    // Taken before the read, so that skip() starts from the same untouched position. Length 5 with
    // two bytes left must fail both ways.
    field_reader copy = reader;
    EXPECT_EQ(failure([&] { reader.readBytes(); }), "end of buffer exception");
    EXPECT_EQ(failure([&] { copy.skip(); }), "end of buffer exception");
}

TEST(PbfFieldReader, SkipsEveryWireType) {
    // One field for each supported wire type, then field 9. A skip that is off by a single byte
    // would make the following key come out wrong, so the list of tags checks the length of each
    // skip.
    std::string buffer;
    buffer += varint((1 << 3) | 0) + varint(300);
    buffer += varint((2 << 3) | 1) + std::string(8, 'x');
    buffer += varint((3 << 3) | 2) + varint(3) + "abc";
    buffer += varint((4 << 3) | 5) + std::string(4, 'y');
    buffer += varint((9 << 3) | 0) + varint(42);
    field_reader reader{byte_view(buffer)};
    std::vector<std::uint32_t> tags;
    while (reader.next()) {
        tags.push_back(reader.tag());
        if (reader.tag() == 9) {
            EXPECT_EQ(reader.readVarint(), 42u);
        } else {
            reader.skip();
        }
    }
    EXPECT_EQ(tags, (std::vector<std::uint32_t>{1, 2, 3, 4, 9}));
    field_reader byTag{byte_view(buffer)};
    // next(9) skips fields 1 to 4 on its own. When called again it reaches the end and returns
    // false.
    ASSERT_TRUE(byTag.next(9));
    EXPECT_EQ(byTag.readVarint(), 42u);
    EXPECT_FALSE(byTag.next(9));
}

TEST(PbfFieldReader, SkippingBadVarints) {
    struct Case {
        std::string value;
        std::string error;
    };
    // Ten bytes that all ask for more are too long even when the buffer ends right there, while
    // nine of them still count as cut off. Skipping thus separates the two errors at the same
    // length as reading does.
    const std::vector<Case> cases = {
        {std::string(9, char(0xff)) + bytes({0x01}), "none"},
        {std::string(10, char(0xff)) + bytes({0x01}), "varint too long exception"},
        {std::string(10, char(0xff)), "varint too long exception"},
        {std::string(9, char(0xff)), "end of buffer exception"},
        {bytes({0x80}), "end of buffer exception"},
        {"", "end of buffer exception"},
    };
    for (const auto& c : cases) {
        const std::string buffer = bytes({0x08}) + c.value;
        field_reader reader{byte_view(buffer)};
        ASSERT_TRUE(reader.next());
        EXPECT_EQ(failure([&] { reader.skip(); }), c.error) << c.value.size();
    }
    // Wire types 1 and 5 need eight and four bytes, and only three follow the key.
    for (int wire : {1, 5}) {
        const std::string buffer = bytes({(1 << 3) | wire, 0x01, 0x02, 0x03});
        field_reader reader{byte_view(buffer)};
        ASSERT_TRUE(reader.next());
        EXPECT_EQ(failure([&] { reader.skip(); }), "end of buffer exception");
    }
}

TEST(PbfFieldReader, ReadsWithTheChosenOperationWhateverTheWireType) {
    // A varint field read as bytes: 0x02 is taken as a length, within bounds.
    const std::string buffer = bytes({0x08, 0x02, 'h', 'i'});
    // The key says varint, but the reader does not compare it with the call: readString takes 0x02
    // as the length of "hi". Only the bounds are checked, so a length of 7 with two bytes left
    // fails below.
    field_reader reader{byte_view(buffer)};
    ASSERT_TRUE(reader.next());
    EXPECT_EQ(reader.readString(), "hi");
    const std::string outOfBounds = bytes({0x08, 0x07, 'h', 'i'});
    field_reader bad{byte_view(outOfBounds)};
    ASSERT_TRUE(bad.next());
    EXPECT_EQ(failure([&] { bad.readBytes(); }), "end of buffer exception");
}

TEST(PbfFieldReader, PackedVarints) {
    // These take 1, 2, 6 and 1 bytes, so the count of 4 has to come from the ends of the varints
    // and not from the size in bytes.
    const std::string buffer = varint(1) + varint(300) + varint(std::uint64_t(1) << 40) + varint(0);
    const packed_varints packed{byte_view(buffer)};
    EXPECT_EQ(packed.count(), 4u);
    std::vector<std::uint64_t> values;
    for (auto it = packed.begin(); it != packed.end(); ++it)
        values.push_back(*it);
    EXPECT_EQ(values, (std::vector<std::uint64_t>{1, 300, std::uint64_t(1) << 40, 0}));
    EXPECT_TRUE(packed_varints().empty());
    EXPECT_EQ(packed_varints().count(), 0u);

    // A truncated last varint fails on increment and on dereference.
    const std::string truncated = varint(5) + bytes({0x80});
    const packed_varints broken{byte_view(truncated)};
    auto it = broken.begin();
    EXPECT_EQ(*it, 5u);
    // Moves past the 5 onto the lone 0x80. There is still a byte there, so the iterator is not at
    // the end, but neither reading it nor stepping over it can succeed.
    ++it;
    EXPECT_NE(it, broken.end());
    EXPECT_EQ(failure([&] { (void)*it; }), "end of buffer exception");
    EXPECT_EQ(failure([&] { ++it; }), "end of buffer exception");
    auto end = broken.end();
    // Going past the end throws and does not run out of the buffer.
    EXPECT_EQ(failure([&] { ++end; }), "end of buffer exception");
}

TEST(PbfFieldReader, ExceptionsAreNotRuntimeErrors) {
    bool caughtAsRuntimeError = false;
    bool caughtAsPbf = false;
    try {
        // The inner handler would take anything derived from std::runtime_error; the exception
        // must pass it and arrive outside as a pbfkit::exception. Code that catches
        // std::runtime_error around a read therefore does not swallow a reader failure.
        try {
            throw end_of_buffer_exception();
        } catch (const std::runtime_error&) {
            caughtAsRuntimeError = true;
        }
    } catch (const std::exception& e) {
        caughtAsPbf = dynamic_cast<const pbfkit::exception*>(&e) != nullptr;
    }
    EXPECT_FALSE(caughtAsRuntimeError);
    EXPECT_TRUE(caughtAsPbf);
}
