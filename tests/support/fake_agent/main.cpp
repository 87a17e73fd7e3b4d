// bm-fake-agent: the stand-in for an agent command-line tool in tests. It runs a
// small script, one command per line, so a test can make it print screens, read
// what is typed, ask questions, write files into its configuration folder or
// start the MCP server its mcp.json names.
//
//   bm-fake-agent [--script FILE] [COMMAND ...]
//
// The script comes from the file named by BM_FAKE_AGENT_SCRIPT, then --script,
// then each further argument as one command. Texts take the escapes \n \r \t \e
// \a \\ and \xHH. With BM_FAKE_AGENT_ARGV naming a file, the arguments are not
// commands: they are written to that file as one JSON array of texts, the way a
// one-shot agent run takes its flags and prompt. A command may name what the agent was
// started with: "{arg-after:FLAG}" is the argument after FLAG (its MCP configuration, for
// one), "{number-after:TEXT}" the number written after TEXT in the arguments (an id its
// prompt hands it); each is empty when not there. With BM_FAKE_AGENT_CALLS naming a file,
// every run appends its arguments there as one JSON array a line, so a tool started
// several times (a registration before the run) leaves each call. Commands:
//   print TEXT            write TEXT
//   line TEXT             write TEXT and a line end
//   error-line TEXT       write TEXT and a line end to standard error
//   sleep MS              wait MS milliseconds
//   expect TEXT           read input until TEXT has arrived (exit 4 at end of input)
//   echo [STOP]           write "echo: LINE" for every input line, up to the line STOP
//   ask TEXT              write TEXT, read one line, write "answer: LINE"
//   raw                   terminal input unbuffered and not echoed
//   keys N                read N bytes, write "keys: " and them in hexadecimal
//   env NAME              write "NAME=VALUE", or "NAME unset"
//   cwd                   write "cwd: FOLDER"
//   size                  write "size: COLSxROWS" of the terminal
//   wait-resize           wait for a size change, then do "size"
//   write-file PATH TEXT  write a file under BM_FAKE_AGENT_CONFIG_DIR (else here)
//   pid-file PATH         write the process id into PATH
//   ignore-signals        ignore SIGHUP and SIGTERM from now on
//   stray PATH            leave a child in a session of its own that ignores SIGHUP
//                         and SIGTERM, off the terminal; its pid goes into PATH
//   mcp FILE NAME         start server NAME of the mcp.json FILE, initialize it and
//                         write "mcp NAME: " and its answer line
//   mcp-call FILE NAME TOOL JSON
//                         the same, then call TOOL with the JSON arguments and write
//                         "mcp-call TOOL: " and its answer line
//   commit MESSAGE        stage everything in the current folder and commit it with
//                         git; write "commit: ok" or "commit: failed"
//   shell COMMAND         run COMMAND with bash -c, standard input from /dev/null, as an
//                         agent tool runs its shell commands; its output shows as the agent's
//   wait                  wait until a signal ends the program
//   exit CODE             end with CODE (the end of the script ends with 0)
//   kill-self SIGNAL      end by that signal
//   case WORDS            the commands up to the next "case" run only when the arguments,
//                         joined by blanks, start with WORDS ("*" matches any); the first
//                         matching section runs and ends the program
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

volatile std::sig_atomic_t g_resized = 0;
void on_resize(int) { g_resized = 1; }

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    switch (c) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'e':
        out += '\x1b';
        break;
      case 'a':
        out += '\a';
        break;
      case 'x':
        if (i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
          out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          out += "\\x";
        }
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

void put(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::_Exit(5);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Input read so far and not yet used by a command.
std::string g_input;

bool read_more() {
  char piece[4096];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    g_input.append(piece, static_cast<std::size_t>(n));
    return true;
  }
}

// One line of input without its end (a CR, an LF or both), or false at the end.
bool read_line(std::string& line) {
  for (;;) {
    auto end = g_input.find_first_of("\r\n");
    if (end != std::string::npos) {
      line = g_input.substr(0, end);
      std::size_t skip = end + 1;
      if (g_input[end] == '\r' && skip < g_input.size() && g_input[skip] == '\n') ++skip;
      g_input.erase(0, skip);
      return true;
    }
    if (!read_more()) return false;
  }
}

void put_size() {
  winsize size{};
  ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size);
  put("size: " + std::to_string(size.ws_col) + "x" + std::to_string(size.ws_row) + "\n");
}

fs::path config_path(const std::string& relative) {
  const char* dir = std::getenv("BM_FAKE_AGENT_CONFIG_DIR");
  return dir && *dir ? fs::path(dir) / relative : fs::path(relative);
}

// Reads one line from the server; empty at its end.
std::string read_reply(int fd) {
  std::string answer;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') answer += c;
  return answer;
}

// Initializes server NAME of the mcp.json FILE and, given a tool, calls it once.
int start_mcp(const std::string& file, const std::string& name, const std::string& tool = "",
              const std::string& arguments = "") {
  std::ifstream in(file);
  auto config = nlohmann::json::parse(in, nullptr, false);
  if (config.is_discarded() || !config.contains("mcpServers") || !config["mcpServers"].contains(name)) {
    put("mcp " + name + ": not configured\n");
    return 6;
  }
  const auto& server = config["mcpServers"][name];
  std::vector<std::string> words{server.value("command", "")};
  for (const auto& arg : server.value("args", nlohmann::json::array())) words.push_back(arg.get<std::string>());
  int to_server[2], from_server[2];
  if (::pipe(to_server) != 0 || ::pipe(from_server) != 0) return 6;
  pid_t pid = ::fork();
  if (pid == 0) {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::dup2(to_server[0], STDIN_FILENO);
    ::dup2(from_server[1], STDOUT_FILENO);
    for (int fd : {to_server[0], to_server[1], from_server[0], from_server[1]}) ::close(fd);
    auto env = server.value("env", nlohmann::json::object());
    for (const auto& [key, value] : env.items()) ::setenv(key.c_str(), value.get<std::string>().c_str(), 1);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    std::_Exit(127);
  }
  ::close(to_server[0]);
  ::close(from_server[1]);
  std::string request = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
                        R"("capabilities":{},"clientInfo":{"name":"bm-fake-agent","version":"1"}}})"
                        "\n";
  (void)!::write(to_server[1], request.data(), request.size());
  std::string answer = read_reply(from_server[0]);
  std::string called;
  int code = 0;
  if (!tool.empty()) {
    auto args = nlohmann::json::parse(arguments, nullptr, false);
    if (args.is_discarded()) {
      code = 2;
    } else {
      nlohmann::json call = {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"},
                             {"params", {{"name", tool}, {"arguments", args}}}};
      std::string lines = R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                          "\n" +
                          call.dump() + "\n";
      (void)!::write(to_server[1], lines.data(), lines.size());
      // Notifications may come first; the answer is the line with the call's id.
      for (std::string line = read_reply(from_server[0]); !line.empty(); line = read_reply(from_server[0])) {
        auto reply = nlohmann::json::parse(line, nullptr, false);
        if (!reply.is_discarded() && reply.is_object() && reply.value("id", 0) == 2) {
          called = line;
          break;
        }
      }
    }
  }
  ::close(to_server[1]);
  ::close(from_server[0]);
  ::waitpid(pid, nullptr, 0);
  if (tool.empty())
    put("mcp " + name + ": " + answer + "\n");
  else
    put("mcp-call " + tool + ": " + called + "\n");
  return code;
}

// Runs git with the words in the current folder, its output left on ours; its status.
int run_git(std::vector<std::string> words) {
  words.insert(words.begin(), "git");
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    std::_Exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs one command; a result of -1 goes on to the next one.
int run(const std::string& command_line) {
  std::string name = command_line.substr(0, command_line.find(' '));
  std::string rest = name.size() < command_line.size() ? command_line.substr(name.size() + 1) : "";
  std::string text = unescape(rest);
  if (name.empty() || name[0] == '#') return -1;
  if (name == "print") {
    put(text);
  } else if (name == "line") {
    put(text + "\n");
  } else if (name == "error-line") {
    std::string line = text + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  } else if (name == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
  } else if (name == "expect") {
    while (g_input.find(text) == std::string::npos)
      if (!read_more()) return 4;
    g_input.erase(0, g_input.find(text) + text.size());
  } else if (name == "echo") {
    std::string line;
    while (read_line(line)) {
      put("echo: " + line + "\n");
      if (!rest.empty() && line == text) break;
    }
  } else if (name == "ask") {
    put(text);
    std::string line;
    if (!read_line(line)) return 4;
    put("answer: " + line + "\n");
  } else if (name == "raw") {
    termios mode{};
    if (::tcgetattr(STDIN_FILENO, &mode) == 0) {
      ::cfmakeraw(&mode);
      mode.c_oflag |= OPOST | ONLCR;  // keep line ends readable
      ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    }
  } else if (name == "keys") {
    auto count = static_cast<std::size_t>(std::atoi(rest.c_str()));
    while (g_input.size() < count)
      if (!read_more()) return 4;
    std::string shown = "keys:";
    char hex[4];
    for (std::size_t i = 0; i < count; ++i) {
      std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>(g_input[i]));
      shown += hex;
    }
    g_input.erase(0, count);
    put(shown + "\n");
  } else if (name == "env") {
    const char* value = std::getenv(rest.c_str());
    put(value ? rest + "=" + value + "\n" : rest + " unset\n");
  } else if (name == "cwd") {
    std::error_code error;
    put("cwd: " + fs::current_path(error).string() + "\n");
  } else if (name == "size") {
    put_size();
  } else if (name == "wait-resize") {
    // Size changes stay pending while blocked, so none is lost between the check and the wait.
    sigset_t open_mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &open_mask);
    ::sigdelset(&open_mask, SIGWINCH);
    while (!g_resized) ::sigsuspend(&open_mask);
    g_resized = 0;
    put_size();
  } else if (name == "write-file") {
    auto blank = rest.find(' ');
    fs::path path = config_path(rest.substr(0, blank));
    std::error_code error;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
    std::ofstream(path, std::ios::binary) << (blank == std::string::npos ? "" : unescape(rest.substr(blank + 1)));
  } else if (name == "pid-file") {
    std::ofstream(rest) << ::getpid();
  } else if (name == "stray") {
    pid_t child = ::fork();
    if (child == 0) {
      ::setsid();
      ::signal(SIGHUP, SIG_IGN);
      ::signal(SIGTERM, SIG_IGN);
      int null = ::open("/dev/null", O_RDWR);
      for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, fd);
      ::close(null);
      std::ofstream(rest) << ::getpid() << '\n';  // a whole line once the number is there
      for (;;) ::pause();
    }
  } else if (name == "ignore-signals") {
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
  } else if (name == "mcp") {
    auto blank = rest.find(' ');
    if (blank == std::string::npos) return 2;
    int code = start_mcp(rest.substr(0, blank), rest.substr(blank + 1));
    if (code != 0) return code;
  } else if (name == "mcp-call") {
    std::istringstream words(rest);
    std::string file, server, tool;
    words >> file >> server >> tool;
    std::string arguments;
    std::getline(words >> std::ws, arguments);
    if (tool.empty()) return 2;
    int code = start_mcp(file, server, tool, arguments);
    if (code != 0) return code;
  } else if (name == "commit") {
    bool ok = run_git({"add", "-A"}) == 0 && run_git({"commit", "-q", "-m", text}) == 0;
    put(ok ? "commit: ok\n" : "commit: failed\n");
    if (!ok) return 5;
  } else if (name == "shell") {
    pid_t child = ::fork();
    if (child < 0) return 5;
    if (child == 0) {
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, STDIN_FILENO);
      ::close(null);
      ::execl("/bin/bash", "bash", "-c", rest.c_str(), static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  } else if (name == "wait") {
    for (;;) ::pause();
  } else if (name == "exit") {
    return std::atoi(rest.c_str());
  } else if (name == "kill-self") {
    int signal = std::atoi(rest.c_str());
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  } else {
    std::fprintf(stderr, "bm-fake-agent: unknown command %s\n", name.c_str());
    return 2;
  }
  return -1;
}

// The command with its "{arg-after:...}" and "{number-after:...}" filled in from `args`.
std::string filled(std::string command, const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& a : args) joined += a + " ";
  for (const std::string kind : {"{arg-after:", "{number-after:"}) {
    for (std::size_t at = command.find(kind); at != std::string::npos; at = command.find(kind, at)) {
      std::size_t end = command.find('}', at);
      if (end == std::string::npos) break;
      std::string wanted = command.substr(at + kind.size(), end - at - kind.size());
      std::string value;
      if (kind == "{arg-after:") {
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
          if (args[i] == wanted) {
            value = args[i + 1];
            break;
          }
      } else if (auto found = joined.find(wanted); found != std::string::npos) {
        for (std::size_t i = found + wanted.size();
             i < joined.size() && std::isdigit(static_cast<unsigned char>(joined[i])); ++i)
          value += joined[i];
      }
      command.replace(at, end - at + 1, value);
      at += value.size();
    }
  }
  return command;
}

std::vector<std::string> script_lines(const std::string& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  struct sigaction action {};
  action.sa_handler = on_resize;
  ::sigaction(SIGWINCH, &action, nullptr);
  sigset_t winch;
  ::sigemptyset(&winch);
  ::sigaddset(&winch, SIGWINCH);
  ::sigprocmask(SIG_BLOCK, &winch, nullptr);

  std::vector<std::string> commands;
  if (const char* file = std::getenv("BM_FAKE_AGENT_SCRIPT"); file && *file) commands = script_lines(file);
  const char* argv_file = std::getenv("BM_FAKE_AGENT_ARGV");
  if (argv_file && *argv_file) {
    nlohmann::json args = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::ofstream(argv_file, std::ios::binary) << args.dump();
  }
  for (int i = 1; i < argc && !(argv_file && *argv_file); ++i) {
    if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
      auto lines = script_lines(argv[++i]);
      commands.insert(commands.end(), lines.begin(), lines.end());
    } else {
      commands.emplace_back(argv[i]);
    }
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  if (const char* calls = std::getenv("BM_FAKE_AGENT_CALLS"); calls && *calls)
    std::ofstream(calls, std::ios::binary | std::ios::app) << nlohmann::json(args).dump() << "\n";
  std::string joined;
  for (const auto& arg : args) joined += (joined.empty() ? "" : " ") + arg;
  bool sections = false, active = true;
  for (const auto& command : commands) {
    if (command.rfind("case ", 0) == 0) {
      if (sections && active) return 0;
      const std::string words = command.substr(5);
      sections = true;
      active = words == "*" || joined.rfind(words, 0) == 0;
      continue;
    }
    if (!active) continue;
    int code = run(filled(command, args));
    if (code >= 0) return code;
  }
  return 0;
}
