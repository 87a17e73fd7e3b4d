/*
 * Checks how the chat model choice is stored and cleaned up, how a model option is looked up in a
 * catalog, and how a command line tool is asked for its models. The choice tests go through
 * hqs/.chat-model.json in a temporary folder, while the lookup works on a catalog built in memory.
 * The tool tests run small shell scripts, so they need /bin/sh and real child processes.
 */
#include "bot/hq_model.h"

#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "support/files.h"
#include "support/temp_dir.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;
using bm::testing::read_existing;
using bm::testing::write_file;

TEST(HqChatModel, TheChoiceIsNormalizedAsItIsRead) {
  bm::testing::TempDir data;
  fs::path file = data.path() / "hqs" / ".chat-model.json";
  EXPECT_EQ(read_chat_model(data.path()), ChatModelChoice{});
  // Two levels of failure show here. A field with an unusable value is cleared alone, except that
  // an unknown engine also takes its model with it: "dadi" with "gpt-5.4" and "low" leaves just
  // "low". A null engine, a repeated key, trailing text or a top level that is no object gives the
  // default choice, even when other fields were good.
  static const struct {
    const char* text;
    ChatModelChoice choice;
  } cases[] = {
      {R"({"engine":" Claude ","model":" opus-4 ","effort":"High"})", {"claude", "opus-4", "high"}},
      {R"({"engine":"dadi","model":"gpt-5.4","effort":"low"})", {"", "", "low"}},
      {R"({"model":"gpt-5.4"})", {"", "gpt-5.4", ""}},
      {R"({"engine":"codex","effort":"DeFault"})", {"codex", "", ""}},
      {R"({"engine":"codex","model":"two words"})", {"codex", "", ""}},
      {R"({"engine":null,"model":"m","effort":"high"})", {}},
      {R"({"engine":"grok","engine":"codex"})", {}},
      {R"({"engine":"grok"} x)", {}},
      {R"(["grok"])", {}},
  };
  for (const auto& c : cases) {
    write_file(file, c.text);
    EXPECT_EQ(read_chat_model(data.path()), c.choice) << c.text;
  }
  // A model name of 101 characters is dropped, not shortened.
  write_file(file, std::string(R"({"engine":"codex","model":")") + std::string(101, 'm') + "\"}");
  EXPECT_EQ(read_chat_model(data.path()).model, "");
}

TEST(HqChatModel, SavingWritesTheThreeTextsOrSaysWhy) {
  bm::testing::TempDir data;
  ASSERT_TRUE(save_chat_model(data.path(), {"codex", "gpt-5.4", "high"}));
  EXPECT_EQ(read_existing(data.path() / "hqs" / ".chat-model.json"),
            R"({"engine":"codex","model":"gpt-5.4","effort":"high"})");
  EXPECT_EQ(read_chat_model(data.path()), (ChatModelChoice{"codex", "gpt-5.4", "high"}));
  fs::remove(data.path() / "hqs" / ".chat-model.json");
  // A folder in the file's place makes the save fail.
  fs::create_directory(data.path() / "hqs" / ".chat-model.json");
  auto failed = save_chat_model(data.path(), {"claude", "", ""});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("HQ chat model not saved: ")) << failed.error();
}

TEST(HqChatModel, OptionsAreFoundByIdBeforeLabel) {
  // "gpt-5.4" is the label of a claude option and the id of a codex option. Claude comes first, so
  // a search that tried id and label engine by engine would stop at the wrong one.
  ModelCatalog catalog{
      {"claude", {{"opus", "gpt-5.4", "claude", {}, false, ""}, {"sonnet", "Sonnet", "claude", {}, true, ""}}},
      {"codex", {{"gpt-5.4", "GPT 5.4", "codex", {"high"}, true, "high"}}},
  };
  EXPECT_EQ(find_model_option(catalog, std::nullopt, "  GPT-5.4 ")->engine, "codex") << "an id wins over a label";
  EXPECT_EQ(find_model_option(catalog, std::string("claude"), "gpt-5.4")->id, "opus") << "then a label";
  EXPECT_EQ(find_model_option(catalog, std::string("claude"), "SONNET")->id, "sonnet");
  EXPECT_FALSE(find_model_option(catalog, std::string("grok"), "sonnet"));
  EXPECT_FALSE(find_model_option(catalog, std::nullopt, "  "));
}

TEST(HqChatModel, AToolListsItsModelsOnlyWhenItEndsWell) {
  bm::testing::TempDir bin;
  auto tool = [&](const char* name, const std::string& body) {
    // Each tool is a script marked executable for its owner, since it is started as a program.
    write_file(bin.path() / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(bin.path() / name, fs::perms::owner_all);
  };
  // This script succeeds only if it gets the argument "models" and the update switch in its
  // environment. It then prints its PATH, which lets the test see what search path the child
  // received.
  tool("agy", R"(test "$1" = models && test "$AGY_CLI_DISABLE_AUTO_UPDATE" = true && echo "gemini-3-pro" && echo "$PATH")");
  tool("grok", "echo partial; exit 1");
  tool("slow", "sleep 30");
  std::string path = bin.path().string() + ":/usr/bin:/bin";
  EXPECT_EQ(list_cli_models("agy", path), "gemini-3-pro\n" + path + "\n");
  // A name given as a full path runs although its folder is not on the search path.
  EXPECT_EQ(list_cli_models((bin.path() / "agy").string(), "/usr/bin:/bin"), "gemini-3-pro\n/usr/bin:/bin\n");
  EXPECT_FALSE(list_cli_models("grok", path));
  EXPECT_FALSE(list_cli_models("agy", "/usr/bin:/bin")) << "not on the search path";
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(list_cli_models("slow", path));
  // The script would sleep for 30 seconds, so returning within 25 proves it was not simply waited
  // for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(25)) << "a hanging tool is ended";
}

}  // namespace
}  // namespace bm::bot
