// A small LZ byte compressor for blocks of history lines: literal runs of up to 128
// bytes and back-references of 4 to 131 bytes up to 64 KiB back.
#pragma once
#include <string>
#include <string_view>

namespace bm::agent {

std::string compress_block(std::string_view input);
// Stops quietly at a token that runs past the input or reaches before the output.
std::string decompress_block(std::string_view input);

}  // namespace bm::agent
