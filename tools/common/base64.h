// Base64 (RFC 4648, the standard alphabet, with padding), for bytes that a
// text document carries: a plug-in's chunks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sbhost {

std::string base64_encode(const std::vector<unsigned char>& bytes);

// The bytes, or nullopt for a text that is not canonical base64: a length
// that is not a multiple of 4, a character outside the alphabet, padding
// anywhere but at the end, or bits left over in the last character, which
// would let two texts stand for one chunk.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

}  // namespace sbhost
