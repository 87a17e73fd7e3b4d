// The hub's own config.json: refusals that keep a file the system cannot trust, and
// moving directly defined servers into it.
#include "agent/hub_config.h"

#include <gtest/gtest.h>

#include "agent_test_support.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::agent {
namespace {

namespace fs = std::filesystem;

// Gives each test its own data, hub and tool folders. The two paths are built from hub and tools,
// and members are initialised in the order declared, so the folders have to stay above them.
class HubConfig : public ::testing::Test {
 protected:
  std::expected<std::vector<std::string>, std::string> migrate(const std::string& toml) {
    testing::write_file(grok, toml);
    return migrate_direct_servers(data.path(), {grok}, hub.path());
  }
  bm::testing::TempDir data{"bm-data"};
  bm::testing::TempDir hub{"bm-hub"};
  bm::testing::TempDir tools{"bm-tools"};
  fs::path config = hub / "config.json";
  fs::path grok = tools / "config.toml";
};

TEST_F(HubConfig, FilesThatCannotBeTrustedAreRefusedAndKept) {
  struct {
    const char* text;
    std::string error;
  } cases[] = {
      {"[]", "Existing velmorin-mcp config at " + config.string() + " must be a JSON object."},
      {R"({"mcps":[]})", "Invalid velmorin-mcp config at " + config.string() + ": 'mcps' must be a JSON object."},
      {"{", "Existing velmorin-mcp config at " + config.string() + " is not valid JSON: "},
  };
  for (const auto& c : cases) {
    testing::write_file(config, c.text);
    auto loaded = load_hub_config(config);
    ASSERT_FALSE(loaded.has_value()) << c.text;
    // The error is compared by its beginning, because the message for broken JSON goes on after
    // the colon with further detail.
    EXPECT_TRUE(loaded.error().starts_with(c.error)) << loaded.error();
    // A migration has to fail on the same file too; writing the new server would replace what the
    // user has there.
    EXPECT_FALSE(migrate("[mcp_servers.x]\ncommand = \"x-mcp\"\n").has_value());
    EXPECT_EQ(testing::read_file(config), c.text);
  }
  testing::write_file(config, R"({"mcps":null,"extra":1})");
  // A null mcps is read as an empty object, unlike the array above, and unrelated keys are kept.
  EXPECT_EQ(*load_hub_config(config), *parse_json(R"({"mcps":{},"extra":1})"));
  fs::remove(config);
  Json fresh = *load_hub_config(config);
  EXPECT_EQ(testing::json_keys(fresh), (std::vector<std::string>{"version", "router", "security", "mcps"}));
  EXPECT_FALSE(fs::exists(config)) << "reading never writes";
}

TEST_F(HubConfig, DirectServersMoveOnceEach) {
  testing::write_file(config, R"({"router":{"mine":true},"mcps":{"kept":{"command":"old"}},"tail":[1]})");
  // Three of the eight servers move. The name kept is already in the hub, second repeats the
  // command and arguments of first, Brindlemor is left out, zor is left out with its
  // brindlemor-zor command, and off is disabled.
  auto added = migrate(
      "[mcp_servers.kept]\ncommand = \"new\"\n"
      "[mcp_servers.first]\ncommand = \"tool\"\nargs = [\"a\", \"b\"]\n"
      "[mcp_servers.second]\ncommand = \"tool\"\nargs = [\"a\", \"b\"]\n"
      "[mcp_servers.Brindlemor]\ncommand = \"x\"\n"
      "[mcp_servers.zor]\ncommand = \"/usr/bin/brindlemor-zor\"\n"
      "[mcp_servers.off]\ncommand = \"off\"\n[mcp_servers.off]\nenabled = false\n"
      "[mcp_servers.remote]\nurl = \"https://r.example\"\nhttp_headers = { \"X-Key\" = \"k\" }\n"
      "[mcp_servers.spread]\ncommand = \"s\"\nargs = [\n\"x\"]\n[mcp_servers.spread.env]\nTOKEN = \"t\"\n");
  ASSERT_TRUE(added.has_value()) << added.error();
  EXPECT_EQ(*added, (std::vector<std::string>{"first", "remote", "spread"}));
  Json hub_config = *parse_json(testing::read_file(config));
  // The keys that were there keep their order, and the defaults of a fresh config, such as
  // version, are not added to an existing one.
  EXPECT_EQ(testing::json_keys(hub_config), (std::vector<std::string>{"router", "mcps", "tail"}));
  EXPECT_EQ(hub_config["mcps"]["kept"], (Json{{"command", "old"}}));
  EXPECT_EQ(hub_config["mcps"]["first"], *parse_json(R"({"transport":"stdio","command":"tool","args":["a","b"],)"
                                                     R"("enabled":true,"sessionMode":"shared"})"));
  EXPECT_EQ(hub_config["mcps"]["remote"],
            *parse_json(R"({"transport":"http","url":"https://r.example",)"
                        R"("headers":{"X-Key":"k"},"enabled":true,"sessionMode":"shared"})"));
  EXPECT_EQ(hub_config["mcps"]["spread"]["args"], Json::array()) << "an array over several lines is not read";
  EXPECT_EQ(hub_config["mcps"]["spread"]["env"], (Json{{"TOKEN", "t"}}));

  // Nothing new: the file is not written again.
  std::string before = testing::read_file(config);
  // The entry differs from the stored one, having no args, but the name first is taken, so nothing
  // is added.
  ASSERT_TRUE(migrate("[mcp_servers.first]\ncommand = \"tool\"\n").has_value());
  EXPECT_EQ(testing::read_file(config), before);
  fs::remove(config);
  // With no server to move, a missing config stays missing; the defaults are not written out.
  ASSERT_TRUE(migrate("# none\n").has_value());
  EXPECT_FALSE(fs::exists(config));
}

TEST_F(HubConfig, HomeFolder) {
  bm::testing::ScopedEnv a("VELMORA_MCP_HOME", " /a ");
  EXPECT_EQ(velmora_mcp_home(), fs::path("/a"));
  // A blank value counts as unset once its spaces are trimmed, so the lookup goes on to the second
  // variable. The first variable wins when it holds a path.
  bm::testing::ScopedEnv a_blank("VELMORA_MCP_HOME", " ");
  bm::testing::ScopedEnv b("VELMORIN_MCP_HOME", "/b");
  EXPECT_EQ(velmora_mcp_home(), fs::path("/b"));
}

}  // namespace
}  // namespace bm::agent
