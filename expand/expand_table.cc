/*
 * Builds at compile time one block for each byte value, with the text's characters from the lowest
 * byte up and its length in the top byte, so that a short text can be stored in one copy.
 */
#include "expand/expand_table.h"

#include <bit>
#include <utility>

// A block is stored as it lies in memory: its first character in its
// lowest byte.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr expansion_block block_of(int b)
{
    auto byte = static_cast<unsigned char>(b);
    // Tested first: entry 0 is empty and would otherwise give a block of length 0.
    if (classify(byte) == byte_class::end_marker) return block_general;
    if (classify(byte) == byte_class::literal) return expansion_block{1} << 56 | byte; // itself
    std::string_view text = expansion_of(byte);
    // Too long to fit below the length, such as the 60 underscores.
    if (text.size() > block_text) return block_general;
    expansion_block block = expansion_block{text.size()} << 56;
    for (std::size_t i = 0; i < text.size(); ++i) {
        block |= expansion_block{static_cast<unsigned char>(text[i])} << (8 * i);
        if (text[i] == '\n') block |= block_lines;
    }
    return block;
}

template <std::size_t... b>
constexpr std::array<expansion_block, 256> make_block_table(std::index_sequence<b...>)
{
    return {block_of(static_cast<int>(b))...};
}

} // namespace

constexpr std::array<expansion_block, 256> block_table = make_block_table(std::make_index_sequence<256>{});
