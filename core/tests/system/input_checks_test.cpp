/*
 * Checks three small validators of outside input: the names allowed for instruction files, the run
 * token read from a file, and e-mail addresses. Each one trims surrounding white space and then
 * either returns a usable value or refuses, the file name check with a translated message and the
 * other two with an empty optional.
 */
#include "system/input_checks.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support.h"
#include "support/env.h"
#include "support/temp_dir.h"

namespace bm::system {
namespace {
namespace fs = std::filesystem;

TEST(InstructionFileKind, TakesTheExactNamesOnly) {
  // The refusal text follows this variable, so the language is fixed before any message is
  // compared.
  testing::ScopedEnv english{"BRINDLEMOR_LANGUAGE", "en"};
  for (const char* name : {"AGENTS.md", "agents.md", "AGENTS", "agents", " \tAGENTS.md\n"})
    EXPECT_EQ(instruction_file_kind(name), InstructionFileKind::agents) << name;
  for (const char* name : {"CLAUDE.md", "claude.md", "CLAUDE", "  CLAUDE.md  "})
    EXPECT_EQ(instruction_file_kind(name), InstructionFileKind::claude) << name;
  // Mixed spellings such as "Claude.md" are refused although both the upper and lower case forms
  // pass. The message quotes the name without the blanks around it.
  for (const char* name : {"claude.MD", "Claude.md", "Agents", "README.md", ""}) {
    auto refused = instruction_file_kind(std::string(" ") + name + " ");
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error(), std::string("Unsupported instruction file: ") + name);
  }
  testing::ScopedEnv korean{"BRINDLEMOR_LANGUAGE", "ko"};
  EXPECT_EQ(instruction_file_kind("docs").error(), "지원하지 않는 지침 파일입니다: docs");
}

TEST(ReadRunToken, OnlySixtyFourHexCharactersOfARegularFile) {
  testing::TempDir dir{"bm-run-token"};
  const std::string hex(32, 'a');
  // 32 + 31 + 1 = 64 characters, with both letter cases and a digit.
  const std::string token = hex + std::string(31, 'F') + "0";
  struct Case {
    const char* what;
    // The "g" and the non-UTF-8 cases are still 64 bytes long, so the characters themselves must
    // cause the refusal, not the length.
    std::string bytes;
    std::optional<std::string> want;
  } cases[] = {
      {"with a line feed", token + "\n", token},
      {"blanks around", "  " + token + " \t", token},
      {"63 characters", token.substr(1), std::nullopt},
      {"65 characters", token + "a", std::nullopt},
      {"a g inside", token.substr(1) + "g", std::nullopt},
      {"not UTF-8", token.substr(2) + "\xff\xfe", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_text(dir / "token", c.bytes);
    EXPECT_EQ(read_run_token(dir / "token"), c.want);
  }
  test::write_text(dir / "real", token);
  fs::create_symlink(dir / "real", dir / "link");
  EXPECT_EQ(read_run_token(dir / "link"), token) << "a link to a token file is followed";
  fs::create_directory(dir / "folder");
  EXPECT_EQ(read_run_token(dir / "folder"), std::nullopt);
  EXPECT_EQ(read_run_token(dir / "missing"), std::nullopt);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_run_token(dir / "fifo"), std::nullopt) << "a pipe is not read (it would block)";
}

// Lower-casing reaches beyond ASCII, as É becomes é. There must be exactly one "@" with something
// before it, and the part after it needs a dot, so "ana@localhost" is refused.
TEST(NormalizeEmail, LowerCasesOrRefuses) {
  struct Case {
    const char* in;
    std::optional<std::string> want;
  } cases[] = {
      {"  Ana.Lee@Example.COM \n", "ana.lee@example.com"},
      {"ÉLODIE@Exemple.fr", "élodie@exemple.fr"},
      {"a@b.c", "a@b.c"},
      {"ana@localhost", std::nullopt},
      {"@example.com", std::nullopt},
      {"ana@@example.com", std::nullopt},
      {"ana@x@example.com", std::nullopt},
      {"ana lee@example.com", std::nullopt},
      {"ana@exa\tmple.com", std::nullopt},
      {"ana@example\u00a0.com", std::nullopt},  // a no-break space is white space too
      {"ana.example.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_email(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace bm::system
