// Editing Grok's config.toml as text so the hub runs through the companion: real files,
// exact resulting texts, and files the reader refuses left untouched.
#include "agent/grok_hub_route.h"

#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "agent/mcp_config.h"
#include "agent/toml_reader.h"
#include "agent_test_support.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

// The bare path of the hub. The setup adds "serve" in hub.json, while the expected Grok entry
// carries this path alone and lets the shell line add "serve".
constexpr const char* kHub = "/opt/hub/velmora-mcp";

// The shell line starts the companion's bridge if BRINDLEMOR_ZOR names an executable file, and
// otherwise the hub directly, so Grok still has its hub without the companion. "_" takes the place
// of $0, which makes the hub's path $1. The backslashes belong to the expected text, since the
// script stands inside a quoted TOML string.
std::string bridged_args() {
  return std::string(R"(["-c", "if [ -x \"${BRINDLEMOR_ZOR:-}\" ]; then exec \"$BRINDLEMOR_ZOR\" hub-bridge -- )"
                     R"(\"$1\" serve; else exec \"$1\" serve; fi", "_", ")") +
         kHub + "\"]";
}
// The form for a table of its own; an inline entry takes the same arguments on one line.
std::string bridged_lines() { return "command = \"/bin/sh\"\nargs = " + bridged_args() + "\n"; }

// Gives each test three separate folders: the data folder with hub.json, the hub's own folder with
// the servers it runs, and Grok's folder with the file being edited. A test writes Grok's text,
// runs one of the two routing functions and compares the whole resulting text.
class GrokRouting : public ::testing::Test {
 protected:
  GrokRouting() {
    testing::write_file(data / "mcp" / "hub.json", fmt::format(R"({{"enabled":true,"command":"{} serve"}})", kHub));
    // The hub starts with one server it runs and one that is switched off, as the two must be
    // treated differently.
    hub_runs(R"({"github":{"command":"gh-mcp","args":["stdio"]},"off":{"command":"off-mcp","enabled":false}})");
  }
  // Replaces the hub's whole list; servers from an earlier call are gone.
  void hub_runs(const std::string& mcps) { testing::write_file(hub_home / "config.json", R"({"mcps":)" + mcps + "}"); }
  fs::path grok(const std::string& text) {
    testing::write_file(config, text);
    return config;
  }
  std::string now() { return testing::read_file(config); }
  std::vector<std::string> route() { return route_velmora_via_hub_bridge(config, data.path(), hub_home.path()); }

  testing::LogWatch log;
  bm::testing::TempDir data{"bm-data"};
  bm::testing::TempDir hub_home{"bm-hub"};
  bm::testing::TempDir grok_dir{"bm-grok"};
  // Must stay below grok_dir: members are initialized in the order they are declared, and this
  // path is built from that folder.
  fs::path config = grok_dir / "config.toml";
};

// The old command and args lines are removed wherever they stand in the table, and the new pair
// goes directly under the header. Other keys and the comment above keep their text and order.
TEST_F(GrokRouting, HubTableGetsTheBridgeUnderItsHeader) {
  grok(
      "# mine\n[mcp_servers.velmora-mcp]\ncommand = \"/opt/hub/velmora-mcp\"\nstartup_timeout_sec = 30\n"
      "args = [\"serve\"]\nenv = { A = \"1\" }\n");
  EXPECT_TRUE(route_hub_entry_through_bridge(config, data.path()));
  EXPECT_EQ(now(), "# mine\n[mcp_servers.velmora-mcp]\n" + bridged_lines() +
                       "startup_timeout_sec = 30\nenv = { A = \"1\" }\n");
  EXPECT_TRUE(log.has("updated " + config.string() + " to route velmora-mcp through brindlemor-zor hub-bridge"));
  // A bridged entry is left as it is.
  std::string once = now();
  EXPECT_FALSE(route_hub_entry_through_bridge(config, data.path()));
  EXPECT_EQ(now(), once);

  // A header that ends the file without a line feed.
  grok("[mcp_servers.velmora-mcp]");
  EXPECT_TRUE(route_hub_entry_through_bridge(config, data.path()));
  EXPECT_EQ(now(), "[mcp_servers.velmora-mcp]\n" + bridged_lines());
}

TEST_F(GrokRouting, InlineHubEntryKeepsItsOtherPairs) {
  // In the inline form the new command and args take the place of the old command; the old args
  // further back are removed, and timeout and env stay.
  grok("[mcp_servers]\nvelmora-mcp = { command = \"x\", timeout = 30, args = [\"serve\"], env = { A = \"1\" } }\n");
  EXPECT_TRUE(route_hub_entry_through_bridge(config, data.path()));
  EXPECT_EQ(now(), "[mcp_servers]\nvelmora-mcp = { command = \"/bin/sh\", args = " + bridged_args() +
                       ", timeout = 30, env = { A = \"1\" } }\n");
  // An entry that calls the companion directly with "hub-bridge" already counts as bridged, even
  // though it is not the shell form.
  grok("mcp_servers.velmora-mcp = { command = \"brindlemor-zor\", args = [\"hub-bridge\"] }");
  EXPECT_FALSE(route_hub_entry_through_bridge(config, data.path()));
  EXPECT_EQ(now(), "mcp_servers.velmora-mcp = { command = \"brindlemor-zor\", args = [\"hub-bridge\"] }");
}

TEST_F(GrokRouting, NothingIsWrittenWithoutAServeCommandOrAReadableFile) {
  // Text after a table header makes the file unreadable as TOML, and an unreadable file must come
  // back byte for byte.
  std::string refused = "[mcp_servers.velmora-mcp] trailing\ncommand = \"x\"\n";
  grok(refused);
  EXPECT_FALSE(route_hub_entry_through_bridge(config, data.path()));
  EXPECT_TRUE(route().empty());
  EXPECT_EQ(now(), refused);

  grok("[mcp_servers.velmora-mcp]\ncommand = \"x\"\n");
  // The hub is enabled, but its command does not end in "serve", so there is nothing the bridge
  // could start.
  testing::write_file(data / "mcp" / "hub.json", R"({"enabled":true,"command":"/opt/hub/velmora-mcp daemon"})");
  EXPECT_EQ(hub_serve_command(data.path()), std::nullopt);
  EXPECT_FALSE(route_hub_entry_through_bridge(config, data.path()));
  EXPECT_EQ(now(), "[mcp_servers.velmora-mcp]\ncommand = \"x\"\n");
  EXPECT_FALSE(route_hub_entry_through_bridge(grok_dir / "missing.toml", data.path()));
}

// Servers are matched by what they start and not by name: "same" is switched off because its
// command and args equal the hub's github. "off" stays on, since the hub does not run it, the
// companion's own server is left alone, and the inline entry is not edited.
TEST_F(GrokRouting, ServersTheHubRunsAreSwitchedOff) {
  grok(
      "model = \"grok-4\"\n\n[mcp_servers.github]\ncommand = \"gh-mcp\"\nargs = [\"stdio\"]\n"
      "[mcp_servers.same]\nenabled = true\ncommand = \"gh-mcp\"\nargs = [\"stdio\"]\n"
      "[mcp_servers.off]\ncommand = \"off-mcp\"\n"
      "[mcp_servers.brindlemor]\ncommand = \"brindlemor-zor\"\n"
      "[mcp_servers]\ninline = { command = \"gh-mcp\", args = [\"stdio\"] }\n");
  // "local" is taken over by the hub first, so it counts as run by the hub as well.
  testing::write_file(config, now() + "[mcp_servers.local]\ncommand = \"local-mcp\"\n");
  auto names = route();
  // The names are sorted; in the file "same" comes before "local".
  EXPECT_EQ(names, (std::vector<std::string>{"github", "local", "same"}));
  // An existing enabled line is rewritten, otherwise one is put under the header. The file had no
  // entry for the hub, so a bridged one is added at the end.
  EXPECT_EQ(now(),
            "model = \"grok-4\"\n\n[mcp_servers.github]\nenabled = false\ncommand = \"gh-mcp\"\nargs = [\"stdio\"]\n"
            "[mcp_servers.same]\nenabled = false\ncommand = \"gh-mcp\"\nargs = [\"stdio\"]\n"
            "[mcp_servers.off]\ncommand = \"off-mcp\"\n"
            "[mcp_servers.brindlemor]\ncommand = \"brindlemor-zor\"\n"
            "[mcp_servers]\ninline = { command = \"gh-mcp\", args = [\"stdio\"] }\n"
            "[mcp_servers.local]\nenabled = false\ncommand = \"local-mcp\"\n"
            "\n[mcp_servers.velmora-mcp]\n" +
                bridged_lines());
  Json hub = *parse_json(testing::read_file(hub_home / "config.json"));
  EXPECT_TRUE(hub["mcps"].contains("local")) << "the direct server moved into the hub";
  EXPECT_TRUE(
      log.has(fmt::format("turned off 3 direct MCP server(s) in {} that the velmora-mcp hub already runs "
                          "(github, local, same): Grok reaches them through the hub instead of starting its "
                          "own copy",
                          config.string())));

  // A second run changes nothing.
  std::string once = now();
  // The switched-off servers and the bridged hub entry must be recognized on the next run, or the
  // file would grow each time.
  route();
  EXPECT_EQ(now(), once);
}

// Switching off the direct servers only makes sense while Grok can reach the hub; with the hub's
// entry disabled, github would otherwise be lost altogether.
TEST_F(GrokRouting, ASwitchedOffHubOrNoSharedServerChangesNothing) {
  for (std::string text : {std::string("[mcp_servers.velmora-mcp]\nenabled = false\n[mcp_servers.github]\n"
                                       "command = \"gh-mcp\"\nargs = [\"stdio\"]\n"),
                           std::string("[mcp_servers]\nvelmora-mcp = { enabled = false }\n[mcp_servers.github]\n"
                                       "command = \"gh-mcp\"\nargs = [\"stdio\"]\n")}) {
    grok(text);
    EXPECT_TRUE(route().empty()) << text;
    // The hub's own "enabled = false" is part of the input, so the search is for that line
    // directly before a command, which is where github would have received it.
    EXPECT_EQ(now().find("enabled = false\ncommand"), std::string::npos) << now();
  }
  // Only servers with a command count; a remote one is not switched off.
  hub_runs(R"({"remote":{"url":"https://r.example/mcp"}})");
  grok("[mcp_servers.remote]\nurl = \"https://r.example/mcp\"\n");
  EXPECT_TRUE(route().empty());
  // The text is the same to the last byte, so no hub entry was added either.
  EXPECT_EQ(now(), "[mcp_servers.remote]\nurl = \"https://r.example/mcp\"\n");

  // Here the hub is disabled in the data folder's hub.json, although its command is a proper serve
  // command.
  testing::write_file(data / "mcp" / "hub.json", R"({"enabled":false,"command":"/opt/hub/velmora-mcp serve"})");
  grok("[mcp_servers.github]\ncommand = \"gh-mcp\"\nargs = [\"stdio\"]\n");
  EXPECT_TRUE(route().empty());
  EXPECT_EQ(now(), "[mcp_servers.github]\ncommand = \"gh-mcp\"\nargs = [\"stdio\"]\n");
}

// A denied server takes two arguments, the flag and a pattern covering its tools. The companion
// and the hub are left out, and the hub's name is compared without regard to case. A missing file
// denies nothing.
TEST(GrokDenyArgs, OwnServersAreLeftOut) {
  bm::testing::TempDir dir("bm-grok");
  testing::write_file(dir / "config.toml",
                      "[mcp_servers.github]\ncommand = \"gh\"\n[mcp_servers.brindlemor]\n"
                      "[mcp_servers.Velmora-MCP]\n");
  EXPECT_EQ(grok_deny_args(dir / "config.toml"), (std::vector<std::string>{"--deny", "MCPTool(github__*)"}));
  EXPECT_TRUE(grok_deny_args(dir / "missing.toml").empty());
}

TEST(TomlText, QuotingAndReading) {
  EXPECT_EQ(toml_quote("a\tb"), R"("a\tb")");
  EXPECT_EQ(toml_quote("\x01"), R"("\u0001")");
  EXPECT_EQ(toml_quote(""), R"("")");
  // U+0085 is a control character although it takes two bytes in UTF-8, so it is escaped, while
  // the letter é stays as it is.
  EXPECT_EQ(toml_quote("\xc2\x85 é \"q\" \\"), R"("\u0085 é \"q\" \\")");

  auto key = read_toml_key(R"( a ."b.c". 'd' = 1)", 0);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->first, (TomlKey{"a", "b.c", "d"}));
  // The position returned is that of the equals sign, counted from 0. The dot inside the quoted
  // part does not split the key.
  EXPECT_EQ(key->second, 15u);
  // A multi-line string cannot be a key, and neither can nothing at all.
  EXPECT_FALSE(read_toml_key(R"("""x""")", 0));
  EXPECT_FALSE(read_toml_key("= 1", 0));

  // Up to two quotes may stand directly before the closing three, so six in a row are one too
  // many. A carriage return ends a line only together with a line feed.
  struct {
    const char* text;
    bool readable;
  } documents[] = {
      {"a = \"\"\"one\n\"two\"\n\"\"\"\n", true},
      {"a = '''x''''''\n", false},
      {"a = [\n 1, # note\n 2,\n]\n", true},
      {"a = { b = 1, c = { d = \"e\" } }\r\n", true},
      {"a = 1\rb = 2\n", false},
      {"[t] # header\n[[arr]]\nx = true\n", true},
      {"[t]]\n", false},
      {"a = \"open\n", false},
      {"a =\n", false},
  };
  for (const auto& d : documents) EXPECT_EQ(read_toml_document(d.text).has_value(), d.readable) << d.text;

  std::string text = "top = 1\n[mcp_servers.velmora-mcp]\nx = \"y\" # c\n[[a.b]]\nz = 2";
  auto document = read_toml_document(text);
  ASSERT_TRUE(document.has_value());
  EXPECT_TRUE(document->has_hub_table);
  // This is the start of the line after the header, the place where the bridge lines are inserted.
  EXPECT_EQ(document->hub_after_line, text.find("x ="));
  ASSERT_EQ(document->entries.size(), 3u);
  // Entries are in file order, so index 0 is "top", which stands before any table.
  const TomlEntry& x = document->entries[1];
  EXPECT_EQ(x.table, (TomlKey{"mcp_servers", "velmora-mcp"}));
  // The value's range includes its quotes but not the comment, while after_line lies past the
  // comment, so that a whole line can be cut out.
  EXPECT_EQ(text.substr(x.value_start, x.value_end - x.value_start), "\"y\"");
  EXPECT_EQ(x.after_line, text.find("[[a.b]]"));
  EXPECT_EQ(document->entries[2].table, (TomlKey{"a", "b"}));
  EXPECT_EQ(document->headers.size(), 1u) << "array-of-tables headers only change the table";
}

}  // namespace
}  // namespace bm::agent
