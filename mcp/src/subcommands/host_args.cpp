/*
 * Splits the terminal host's command line at "--" into four values and the program to run, giving
 * nothing when any part is off.
 */
#include "subcommands/host_args.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

namespace bm::mcp {
namespace {

// Decimal digits with an optional leading "+"; no "-".
std::optional<std::uint16_t> whole_number(const std::string& given) {
  std::string_view text = given;
  // from_chars rejects a leading plus, so it goes first.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing into a wider type lets 65536 be refused here rather than wrap to 0 in the cast.
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<HostArgs> parse_host_args(std::span<const std::string> args) {
  auto separator = std::find(args.begin(), args.end(), "--");
  // The first "--" must sit at index 4; later ones belong to the program's arguments.
  if (separator == args.end() || separator - args.begin() != 4 || separator + 1 == args.end()) return std::nullopt;
  auto cols = whole_number(args[2]);
  auto rows = whole_number(args[3]);
  if (!cols || !rows) return std::nullopt;
  return HostArgs{args[0], args[1], *cols, *rows, {separator + 1, args.end()}};
}

}  // namespace bm::mcp
