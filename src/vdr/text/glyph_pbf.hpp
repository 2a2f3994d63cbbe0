#pragma once

#include <vdr/text/glyph_range.hpp>
#include <vdr/util/glyph.hpp>

#include <string>
#include <vector>

namespace vdr {

// The glyphs of a glyph range document in document order. Glyphs that break a
// size limit or lie outside the range are dropped; a malformed document throws
// the protocol-buffer reader's exceptions.
std::vector<Glyph> parseGlyphPbf(const GlyphIdRange& range, const std::string& data);

}  // namespace vdr
