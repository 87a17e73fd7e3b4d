/*
 * Maps known programs to the files or folders that their arguments say they would write.
 * file_tool_writes picks a rule by program name; the rule sets options aside, chooses the operands
 * that are written and passes them to add_write, or records a folder when the line does not show
 * the file names. Recognized forms that just print, list or test record nothing. Results gather in
 * the shared context, whose current folder is also the usual fallback target.
 */
#include "git/shell_tool_writes.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "git/shell_command.h"
#include "git/tool_targets.h"
#include "system/text.h"

namespace bm::git {
namespace {

bool one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool has_arg(const std::vector<std::string>& args, std::string_view word) {
  return std::find(args.begin(), args.end(), word) != args.end();
}

bool short_cluster(std::string_view a) { return a.starts_with('-') && !a.starts_with("--"); }

void record_cwd(std::string_view verb, ShellScanContext& context) {
  if (context.cwd) context.writes.push_back({std::string(verb), *context.cwd});
}

// A folder named by an option, else the current one.
void record_folder(std::string_view verb, const std::optional<std::string>& word, ShellScanContext& context) {
  // An option whose folder cannot be resolved is treated like an absent one: the current folder is
  // recorded, if known.
  std::optional<std::string> folder = word ? resolve_word_path(*word, context) : std::nullopt;
  if (!folder) folder = context.cwd;
  if (folder) context.writes.push_back({std::string(verb), *folder});
}

// Starts from the plain operands and narrows them by the program's syntax. "mv a b" keeps both,
// since a disappears and b is written.
void operand_targets(std::string_view name, const std::vector<std::string>& args, bool via_xargs,
                     ShellScanContext& context) {
  std::vector<std::string> targets = shell_operands(args);
  // The first operand is the mode or owner, not a file: "chmod 644 a" records a.
  if (one_of(name, {"chmod", "chown", "chgrp"}) && !targets.empty()) targets.erase(targets.begin());
  if (name == "truncate") {
    // The size after -s would pass for a file, so the words after it are used: "truncate -s 0 log"
    // records log and not 0.
    auto size = std::find(args.begin(), args.end(), "-s");
    if (size != args.end() && size + 1 != args.end()) {
      targets.clear();
      for (auto it = size + 2; it < args.end(); ++it)
        if (it->empty() || !it->starts_with('-')) targets.push_back(*it);
    }
  }
  // "-t DIR" puts the destination ahead of the sources: "cp -t out a b" records just out.
  auto t = std::find(args.begin(), args.end(), "-t");
  if (t != args.end() && t + 1 != args.end()) {
    targets = {*(t + 1)};
  } else if (one_of(name, {"cp", "ln", "install", "rsync"}) && t == args.end()) {
    // Without -t the last operand is the destination, so "cp a b out" records out; a single
    // operand names none.
    if (targets.size() >= 2)
      targets = {targets.back()};
    else
      targets.clear();
  }
  // The names come from the input of xargs and are not on the line, so the current folder stands
  // in for them.
  if (targets.empty() && via_xargs) {
    record_cwd(name, context);
    return;
  }
  for (const auto& w : targets) add_write(name, w, context);
}

// A second slash tells a path from a switch: "/q" is a switch, "/tmp/x" an operand.
bool is_windows_switch(std::string_view a) {
  return a == "/" || (a.starts_with('/') && a.find('/', 1) == std::string_view::npos);
}

std::vector<std::string> windows_operands(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const auto& a : args)
    if (!a.starts_with('-') && !is_windows_switch(a)) out.push_back(a);
  return out;
}

void compressor_writes(std::string_view name, const std::vector<std::string>& args, ShellScanContext& context) {
  // With -c, also inside a cluster such as "-dc", the result goes to standard output and no file
  // is replaced.
  for (const auto& a : args)
    if (a == "--stdout" || a == "-c" || (short_cluster(a) && a.find('c') != std::string::npos)) return;
  for (const auto& w : shell_operands(args))
    if (w != "-") add_write(name, w, context);
}

void tar_writes(const std::vector<std::string>& args, ShellScanContext& context) {
  std::string first_cluster;
  // tar accepts its first cluster without a dash, so "xzf" and "-xzf" both give "xzf" here.
  if (!args.empty() && !args.front().starts_with("--")) {
    std::string_view a = args.front();
    while (a.starts_with('-')) a.remove_prefix(1);
    first_cluster = a;
  }
  std::vector<std::string> clusters;
  for (const auto& a : args)
    if (short_cluster(a)) clusters.push_back(a.substr(1));
  clusters.push_back(first_cluster);
  auto cluster_has = [&](std::string_view letters) {
    return std::any_of(clusters.begin(), clusters.end(),
                       [&](const std::string& c) { return c.find_first_of(letters) != std::string::npos; });
  };
  bool extract = has_arg(args, "--get") || has_arg(args, "--extract") || cluster_has("x");
  bool create = has_arg(args, "--create") || has_arg(args, "--append") || cluster_has("cru");
  if (extract) {
    if (cluster_has("O") || has_arg(args, "--to-stdout")) return;
    // The names inside the archive are not on the line, so the folder that receives them is
    // recorded.
    record_folder("tar x", option_value(args, 'C', "--directory"), context);
    return;
  }
  if (!create) return;
  auto archive = option_value(args, 'f', "--file");
  // In "czf out.tgz src" no dashed word carries f, so option_value finds none and the word after
  // the cluster is taken. args.front() exists here because first_cluster is not empty.
  if (!archive && first_cluster.find('f') != std::string::npos && !args.front().starts_with('-') && args.size() > 1)
    archive = args[1];
  if (archive && *archive != "-") add_write("tar c", *archive, context);
}

void unzip_writes(const std::vector<std::string>& args, ShellScanContext& context) {
  // These letters list, test or print the archive instead of unpacking it.
  for (const auto& a : args)
    if (short_cluster(a) && a != "-d" && a.find_first_of("ltpZ") != std::string::npos) return;
  record_folder("unzip", option_value(args, 'd', ""), context);
}

// Separates options, script and files. "sed -i s/a/b/ f" leaves two operands; as no -e or -f gave
// the script, the first is dropped and f is recorded. Without -i or --in-place nothing is
// recorded.
void sed_writes(const std::vector<std::string>& args, bool via_xargs, ShellScanContext& context) {
  std::vector<std::string> operands;
  bool in_place = false, script = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      operands.insert(operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (a.size() < 2 || !a.starts_with('-')) {
      operands.push_back(a);
    } else if (a.starts_with("--")) {
      if (a.substr(0, 10) == "--in-place") {
        in_place = true;
      } else if (a == "--expression" || a == "--file") {
        script = true;
        ++i;
      } else if (a.starts_with("--expression=") || a.starts_with("--file=")) {
        script = true;
      }
    } else {
      for (std::size_t k = 1; k < a.size(); ++k) {
        bool last = k + 1 == a.size();
        // The rest of the cluster is the value of e or f, so reading stops. If the letter is last,
        // the value is the next word, which must not become an operand.
        if (a[k] == 'e' || a[k] == 'f') {
          script = true;
          if (last) ++i;
          break;
        }
        if (a[k] == 'i') {
          in_place = true;
          // Some sed versions take the backup suffix as a separate word. In "-i '' s/a/b/ f" the
          // empty word is skipped; otherwise it would be dropped as the script and s/a/b/ recorded
          // as a file.
          if (last && i + 1 < args.size() && (args[i + 1].empty() || args[i + 1].starts_with('.'))) ++i;
          break;
        }
      }
    }
  }
  if (!in_place) return;
  if (!script && !operands.empty()) operands.erase(operands.begin());
  add_writes("sed -i", operands, via_xargs, context);
}

// Works like sed_writes: "perl -pi -e CODE f" records f. What follows i in a cluster is its backup
// suffix, so reading stops there.
void perl_inplace_writes(const std::vector<std::string>& args, bool via_xargs, ShellScanContext& context) {
  std::vector<std::string> operands;
  bool in_place = false, script = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") continue;
    if (!a.starts_with('-') || a == "-" || a.starts_with("--")) {
      operands.push_back(a);
      continue;
    }
    for (std::size_t k = 1; k < a.size(); ++k) {
      if (a[k] == 'e' || a[k] == 'E') {
        script = true;
        ++i;
        break;
      }
      if (a[k] == 'i') {
        in_place = true;
        break;
      }
    }
  }
  if (!in_place) return;
  // Without -e the first operand is the program file, which is read and not edited.
  if (!script && !operands.empty()) operands.erase(operands.begin());
  add_writes("perl -i", operands, via_xargs, context);
}

void curl_writes(const std::vector<std::string>& args, ShellScanContext& context) {
  if (auto out = option_value(args, 'o', "--output"); out && *out != "-") add_write("curl -o", *out, context);
  bool remote = std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return a == "--remote-name" || a == "--remote-name-all" || a == "--remote-header-name" ||
           (short_cluster(a) && a.find_first_of("OJ") != std::string::npos);
  });
  // With -O the file name comes from the URL, so the folder is recorded, in addition to any -o
  // file.
  if (remote) record_folder("curl -O", option_value(args, std::nullopt, "--output-dir"), context);
}

void wget_writes(const std::vector<std::string>& args, ShellScanContext& context) {
  if (auto out = option_value(args, 'O', "--output-document")) {
    // With -O the whole download goes to one file, or to standard output for "-", so no folder is
    // recorded.
    if (*out != "-") add_write("wget -O", *out, context);
    return;
  }
  if (has_arg(args, "--spider")) return;
  record_folder("wget", option_value(args, 'P', "--directory-prefix"), context);
}

// Matched as plain substrings of the lower-cased script, so entries must be lower case: "o_wronly"
// finds O_WRONLY.
constexpr std::string_view kWriteMarkers[] = {
    ".write",     "write(",     "writelines", "write_text", "write_bytes",
    "writefile",  "appendfile", "truncate",   "unlink",     "remove",
    "rename",     "replace",    "shutil.",    "os.open",    "o_wronly",
    "o_rdwr",     "o_creat",    "o_trunc",    "o_append",   "file_put_contents",
    "file.write", "io.write",   ">\"",        ">'",         "> \"",
    "> '",        "\">\"",      "'>'",        ">>",         ",'w'",
    ",\"w\"",     ", 'w'",      ", \"w\"",    ",'a'",       ",\"a\"",
    ", 'a'",      ", \"a\"",    ",'w+'",      ",\"w+\"",    ",'a+'",
    ",\"a+\"",    ",'r+'",      "mode='w",    "mode=\"w",   "mode='a",
    "mode=\"a",   ", 'w+'",     ", \"w+\"",   ", 'a+'",     ", \"a+\"",
    ", 'r+'",     ", \"r+\""};

// Only an inline script that names MEMORY.md and writes something counts.
void script_memory_writes(std::string_view name, const std::vector<std::string>& args, ShellScanContext& context) {
  std::string text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) text += ' ';
    text += restore_dollars(args[i]);
  }
  // The lower-cased copy serves the searches; pieces are cut from the original text so that paths
  // keep their case.
  std::string lowered = system::to_lower_ascii(text);
  if (lowered.find("memory.md") == std::string::npos) return;
  if (std::none_of(std::begin(kWriteMarkers), std::end(kWriteMarkers),
                   [&](std::string_view m) { return lowered.find(m) != std::string::npos; }))
    return;
  std::string verb = std::string(name) + " script";
  bool recorded = false;
  std::string piece;
  auto flush = [&] {
    std::string_view trimmed = system::trim(piece);
    if (!trimmed.empty() && is_memory_md(trimmed)) {
      add_write(verb, trimmed, context);
      recorded = true;
    }
    piece.clear();
  };
  // Cuts at white space, quotes, brackets and similar marks: "open('notes/MEMORY.md','w')" gives
  // open, notes/MEMORY.md and w, each tested as a path.
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
        std::string_view("\"'(),;=[]").find(c) != std::string_view::npos)
      flush();
    else
      piece += c;
  }
  flush();
  // The script mentions the file but no piece passed as its path, so the bare name is recorded.
  if (!recorded) add_write(verb, "MEMORY.md", context);
}

void powershell_writes(std::string_view name, const std::vector<std::string>& args, ShellScanContext& context) {
  if (one_of(name, {"set-content", "add-content", "clear-content", "out-file", "new-item", "remove-item", "sc", "ac",
                    "clc", "ni", "ri"})) {
    for (const auto& p : ps_params(args, false).paths) add_write(name, p, context);
  } else if (one_of(name, {"move-item", "rename-item", "mi", "rni"})) {
    // A move changes both ends, so source and destination are recorded; a copy, handled in the
    // last branch, records the destination alone.
    auto params = ps_params(args, true);
    for (const auto& p : params.paths) add_write(name, p, context);
    for (const auto& d : params.destinations) add_write(name, d, context);
  } else {
    for (const auto& d : ps_params(args, true).destinations) add_write(name, d, context);
  }
}

}  // namespace

// Sorts PowerShell arguments into paths and destinations. Parameter names are compared in lower
// case while values keep theirs, and named values take precedence over positional ones. With
// with_destinations set, "a b" makes a the path and b the destination.
PsParams ps_params(const std::vector<std::string>& args, bool with_destinations) {
  PsParams out;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string word = system::to_lower_ascii(args[i]);
    if (one_of(word, {"-path", "-name", "-filepath", "-literalpath"})) {
      if (i + 1 < args.size()) out.paths.push_back(args[++i]);
    } else if (with_destinations && one_of(word, {"-destination", "-newname"})) {
      if (i + 1 < args.size()) out.destinations.push_back(args[++i]);
    } else if (one_of(word, {"-type", "-value", "-width", "-filter", "-include", "-exclude", "-encoding", "-itemtype",
                             "-credential"})) {
      // The value is skipped so that it does not count as positional: in "-itemtype file a" the
      // path is a and not file.
      ++i;
    } else if (word.starts_with('-')) {
      continue;
    } else {
      positional.push_back(args[i]);
    }
  }
  if (out.paths.empty() && !positional.empty()) out.paths.push_back(positional.front());
  if (with_destinations && out.destinations.empty() && positional.size() >= 2)
    out.destinations.push_back(positional[1]);
  return out;
}

// True means that a rule exists for the name, even if it recorded nothing; false leaves the
// program to the caller. Names are compared exactly, so they must arrive as command_name gives
// them, in lower case and without ".exe".
bool file_tool_writes(std::string_view name, const std::vector<std::string>& args, bool via_xargs,
                      ShellScanContext& context) {
  if (one_of(name, {"rm", "mv", "cp", "ln", "unlink", "touch", "mkdir", "rmdir", "shred", "chmod", "chown", "chgrp",
                    "rsync", "install", "truncate", "tee"})) {
    operand_targets(name, args, via_xargs, context);
  } else if (one_of(name, {"del", "erase", "ren", "rename", "move", "rd", "md"})) {
    for (const auto& w : windows_operands(args)) add_write(name, w, context);
  } else if (name == "copy" || name == "xcopy") {
    auto operands = windows_operands(args);
    if (!operands.empty()) add_write(name, operands.back(), context);
  } else if (name == "robocopy") {
    auto operands = windows_operands(args);
    // The destination is the second operand and not the last, as file patterns may follow:
    // "robocopy a b *.txt" records b.
    if (operands.size() >= 2) add_write(name, operands[1], context);
  } else if (name == "ditto") {
    auto operands = shell_operands(args);
    if (operands.size() >= 2) add_write(name, operands.back(), context);
  } else if (name == "dd") {
    for (const auto& a : args)
      if (a.starts_with("of=")) add_write(name, a.substr(3), context);
  } else if (name == "ffmpeg") {
    if (!args.empty()) {
      const std::string& last = args.back();
      bool after_input = args.size() >= 2 && args[args.size() - 2] == "-i";
      // The last word is taken as the output unless it is an option, a pipe or the input named by
      // -i.
      if (!last.starts_with('-') && !last.starts_with("pipe:") && !after_input) add_write(name, last, context);
    }
  } else if (name == "patch") {
    // The files to change are named inside the patch, so the current folder stands for them.
    record_cwd(name, context);
  } else if (one_of(name, {"gzip", "gunzip", "bzip2", "bunzip2", "xz", "unxz", "zstd", "unzstd"})) {
    compressor_writes(name, args, context);
  } else if (one_of(name, {"tar", "gtar", "bsdtar"})) {
    tar_writes(args, context);
  } else if (name == "unzip") {
    unzip_writes(args, context);
  } else if (name == "sed") {
    sed_writes(args, via_xargs, context);
  } else if (name == "curl") {
    curl_writes(args, context);
  } else if (name == "wget") {
    wget_writes(args, context);
  } else if (name == "perl") {
    perl_inplace_writes(args, via_xargs, context);
    script_memory_writes(name, args, context);
  } else if (one_of(name, {"python", "python3", "py", "node", "nodejs", "deno", "bun", "ruby", "php", "awk", "gawk",
                           "nawk", "mawk"})) {
    script_memory_writes(name, args, context);
  } else if (one_of(name, {"set-content", "add-content", "clear-content", "out-file", "new-item", "remove-item", "sc",
                           "ac", "clc", "ni", "ri", "move-item", "rename-item", "mi", "rni", "copy-item", "cpi"})) {
    powershell_writes(name, args, context);
  } else {
    return false;
  }
  return true;
}

}  // namespace bm::git
