#pragma once
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace bm::mcp {

// Where a subcommand reads and writes: standard input as a descriptor (the MCP
// servers read it in blocks), the two output streams so tests can read them.
struct Io {
  int in_fd;
  std::ostream& out;
  std::ostream& err;
};

struct Invocation {
  std::span<const std::string> args;  // what the row hands on
  const Io& io;
};

// A subcommand's body; its result is the exit status. A row without one names a
// subcommand whose body is not part of this build.
using Handler = int (*)(const Invocation&);

// What a row hands to its handler.
enum class Handed {
  rest,             // the arguments after the subcommand's name
  after_word,       // the arguments after the name and its second word ("workflow run ...")
  nothing,          // no arguments
  whole_list,       // every argument, the subcommand's name included
  data_dir,         // the data folder as the one argument
  prebuild_folder,  // argument 2, else the current folder ("." when it cannot be read)
  host,             // the rest, which must parse as the terminal host's command line
};

// What the entry does around the handler.
enum Prep : unsigned {
  kNoPrep = 0,
  kCloses = 1,    // a long-running mode: inherited descriptors 3-511 are closed first
  kCacheOff = 2,  // the process cache is switched off before the handler
  kMailWait = 4,  // outstanding mail changes are waited for after it
};

enum class Status {
  handler,      // the handler's result is the exit status
  always_zero,  // the process ends with 0 whatever the handler returns
};

struct Subcommand {
  std::string_view name;
  std::string_view word;  // the second argument the row needs exactly, or empty
  Handed handed;
  unsigned prep;
  Handler handler;
  Status status;
};

// The companion's subcommands, one row each.
std::span<const Subcommand> subcommands();

// The row the arguments select: argument 1 compared byte for byte (and argument 2
// for rows with a word), or none.
const Subcommand* find_subcommand(std::span<const Subcommand> table, std::span<const std::string> args);

// The row's label in messages: its name, and its word after a blank.
std::string subcommand_label(const Subcommand& row);

}  // namespace bm::mcp
