/*
 * Checks the references that read one thing each: a PRD, a workflow run, a web address, a project
 * file, a mail row, and the number parser. The tests write real files, run records or SQLite
 * stores under temporary folders, then resolve a reference and compare its label, title and text.
 * Refusals are compared as full sentences, often with a log line that tells the cause more exactly
 * than the sentence does. Project references go through the hub to the folder named in
 * folder.json, while run records and mail are found under the data folder.
 */
#include "bot/ref_kinds.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <optional>

#include "ref_fixture.h"
#include "support/app_log.h"
#include "system/sqlite.h"
#include "workflow/run_record.h"
#include "workflow/workflow_file.h"

namespace bm::bot {
namespace {
namespace fs = std::filesystem;
using test::RefProject;

TEST(PrdRef, ReadsThePrdOfTheProjectFolder) {
  RefProject project;
  // The slug picks docs/prd/<slug>.md in the project folder. The title comes from the heading,
  // which also stays in the text.
  testing::write_file(project.repo() / "docs/prd/login.md", "# Login flow\n\nUsers sign in.\n");
  auto ref = resolve_prd_ref(project.hub(), "login");
  ASSERT_TRUE(ref.has_value()) << ref.error();
  EXPECT_EQ(ref->label, "prd prd:login");
  EXPECT_EQ(ref->title, "Login flow");
  EXPECT_EQ(ref->text, "# Login flow\n\nUsers sign in.\n");
}

TEST(PrdRef, RefusesBadSlugsAndSaysWhenThereIsNone) {
  RefProject project;
  // An empty slug, either path separator, names of secret files and an overlong name are all
  // refused with one sentence before any "There is no PRD" answer. The log gets the length alone.
  const std::vector<std::string> slugs{"", "a/b", "a\\b", ".env", "id_rsa", std::string(200, 'x')};
  for (const auto& slug : slugs) {
    testing::LogSince log;
    EXPECT_EQ(resolve_prd_ref(project.hub(), slug).error(),
              fmt::format("prd:{} is not a PRD name: write prd:<slug> as the PRD page shows it.", slug));
    EXPECT_TRUE(log.has(fmt::format("ref prd refused an invalid slug of {} chars", slug.size()))) << slug;
  }
  testing::LogSince log;
  // A well-formed slug without a file gets a different sentence from a malformed one, and here the
  // log does name it.
  EXPECT_EQ(resolve_prd_ref(project.hub(), "nothing").error(), "There is no PRD prd:nothing.");
  EXPECT_TRUE(log.has("ref prd:nothing not found in shop-0a1b2c3d"));
  testing::TempDir hub;
  EXPECT_EQ(resolve_prd_ref(hub.path(), "login").error(), "This project has no folder, so it has no PRD.");
}

class RunRef : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name must equal the last part of RefProject::hub(), because the tests find these
    // records again through the data folder and that hub.
    auto folder = workflow::workflows_dir_in(project.data(), "shop-0a1b2c3d");
    ASSERT_TRUE(folder.has_value());
    workflows = *folder;
    fs::create_directories(workflows);
    workflow::Workflow nightly;
    nightly.id = 12;
    nightly.name = "Nightly build";
    nightly.routine.kind = "none";
    // The file has to exist before a run is resolved: it gives the run reference its title, and
    // without it the answer is that there is no such workflow.
    ASSERT_TRUE(workflow::write_workflow_file(nightly, workflow::workflow_file_path(workflows, 12)).has_value());
  }
  // Each run belongs to workflow 12 and is started by "schedule", as the expected texts say. No
  // overall result is set, so "failed" or "succeeded" in those texts has to come from the steps.
  void save(std::int64_t id, std::vector<workflow::StepResult> steps) {
    workflow::Run run;
    run.id = id;
    run.workflow = 12;
    run.source = "schedule";
    run.started = 1;
    run.ended = 2;
    run.steps = std::move(steps);
    ASSERT_TRUE(workflow::save_run(workflows, run).has_value());
  }
  // Without an exit code the field stays unset, which is not the same as an exit code of 0.
  static workflow::StepResult step(std::string command, std::string state, std::string output,
                                   std::optional<std::int32_t> exit = std::nullopt) {
    workflow::StepResult result;
    result.step.kind = "shell";
    result.step.command = std::move(command);
    result.state = std::move(state);
    result.output = std::move(output);
    result.exit_code = exit;
    return result;
  }
  RefProject project;
  fs::path workflows;
};

TEST_F(RunRef, TheFirstFailedStepIsNamedEvenWhenLaterStepsSucceeded) {
  // The output is longer than a reference shows and ends in uneven white space, so both the cut
  // and the folding of white space are put to work.
  std::string long_output(300, 'o');
  long_output += "\n  tail   end";
  // The last step succeeded, so judging the run by its final step would wrongly call it a success.
  // Steps are numbered from 1 in the text, hence "Step 2".
  save(3, {step("make", "succeeded", "ok", 0), step("make test", "failed", long_output, 1),
           step("make docs", "succeeded", "done", 0)});
  auto ref = resolve_run_ref(project.data(), project.hub(), "+12/3");
  ASSERT_TRUE(ref.has_value()) << ref.error();
  EXPECT_EQ(ref->label, "workflow run run:12/3");
  EXPECT_EQ(ref->title, "Nightly build");
  // White space folds to single spaces first, and then the last 200 characters are kept: " tail
  // end" takes 9, which leaves 200 - 9 = 191 of the 300 letters.
  std::string tail = std::string(191, 'o') + " tail end";
  EXPECT_EQ(ref->text, "run 3 of workflow wf:12, started by schedule, failed. Step 2 make test failed with exit code 1: " + tail);
}

TEST_F(RunRef, ASucceededRunShowsItsLastOutput) {
  // The last step printed only blanks, so the text goes back to the latest step with real output,
  // "built".
  save(4, {step("make", "succeeded", "built", 0), step("true", "succeeded", "  ", 0)});
  // Spaces around the slash are accepted here, although parse_ref_number refuses a leading space.
  auto ref = resolve_run_ref(project.data(), project.hub(), "12 / 4");
  ASSERT_TRUE(ref.has_value()) << ref.error();
  EXPECT_EQ(ref->text, "run 4 of workflow wf:12, started by schedule, succeeded. Last output: built");
  // With no output in the whole run, the "Last output" sentence is left out.
  save(5, {step("true", "succeeded", "", 0)});
  EXPECT_EQ(resolve_run_ref(project.data(), project.hub(), "12/5")->text,
            "run 5 of workflow wf:12, started by schedule, succeeded.");
}

TEST_F(RunRef, RefusesBadNumbersAndMissingRecords) {
  // Both numbers must be there and be above zero. "12/-1" is refused even though parse_ref_number
  // itself takes negative numbers.
  for (std::string value : std::vector<std::string>{"12/0", "a/3", "12", "0/1", "12/-1", "/"}) {
    testing::LogSince log;
    EXPECT_EQ(resolve_run_ref(project.data(), project.hub(), value).error(),
              fmt::format("run:{} is not a workflow run: write run:<workflow number>/<run number>.", value));
    EXPECT_TRUE(log.has("ref run refused in shop-0a1b2c3d: not <workflow>/<run> numbers")) << value;
  }
  // The workflow is looked up before the run, so an unknown workflow is reported as such and not
  // as a missing run.
  EXPECT_EQ(resolve_run_ref(project.data(), project.hub(), "13/1").error(), "There is no workflow wf:13.");
  EXPECT_EQ(resolve_run_ref(project.data(), project.hub(), "12/9").error(), "There is no run 9 of workflow wf:12.");
}

TEST(UrlRef, HandsOverAPublicAddressWithoutFetchingIt) {
  // The host is put in lower case for the label only; the title and the text keep the address as
  // it was typed.
  auto ref = resolve_url_ref("HTTPS://Example.com/Page?q=1");
  ASSERT_TRUE(ref.has_value()) << ref.error();
  EXPECT_EQ(ref->label, "page url:example.com");
  EXPECT_EQ(ref->title, "HTTPS://Example.com/Page?q=1");
  EXPECT_EQ(ref->text,
            "Web page HTTPS://Example.com/Page?q=1\nOpen it in Google Chrome via Brindlemor's browser_open tool to read "
            "it before you act.");
}

TEST(UrlRef, RefusalsTable) {
  const std::string needs_host = "url: needs an address with a host, such as https://example.com/page.";
  const std::string local = "url: cannot point to a local, private, or cloud metadata address.";
  const std::string spaces = "url: takes one address of at most 2048 characters, without spaces or line breaks.";
  struct Case {
    std::string address;
    std::string error;
    std::string log;
  };
  const std::vector<Case> cases = {
      {"ftp://example.com", "url: takes only an http:// or https:// address.", "ref url refused: not http(s), 17 chars"},
      {"https://example.com/a b", spaces, "ref url refused: control characters, spaces or too long"},
      {"https://example.com/\u00a0", spaces, "control characters, spaces or too long"},
      {"https://example.com/" + std::string(2029, 'a'), spaces, "too long"},
      {"https://example.com/\"x", needs_host, "ref url refused: quoting characters"},
      {"https://user@example.com/", needs_host, "ref url refused: userinfo in URL"},
      {"https://exa[mple.com/", needs_host, "ref url refused: invalid URL syntax"},
      {"http://127.0.0.1:8080/", local, "ref url refused: internal, private, or metadata host"},
      {"http://10.1.2.3/", local, "metadata host"},
      {"http://[::1]/", local, "metadata host"},
      {"http://printer.local/", local, "metadata host"},
      {"http://db.internal./", local, "metadata host"},
      {"http://LOCALHOST/", local, "metadata host"},
      {"http://metadata/computeMetadata", local, "metadata host"},
      {"http://169.254.169.254/latest", local, "metadata host"},
      {"http://2130706433/", local, "metadata host"},
  };
  for (const auto& c : cases) {
    testing::LogSince log;
    auto ref = resolve_url_ref(c.address);
    ASSERT_FALSE(ref.has_value()) << c.address;
    EXPECT_EQ(ref.error(), c.error) << c.address;
    EXPECT_TRUE(log.has(c.log)) << c.address << "\n" << log.text();
  }
  // Exactly at the limit, 20 + 2028 = 2048 characters still pass.
  EXPECT_TRUE(resolve_url_ref("https://example.com/" + std::string(2028, 'a')).has_value());
}

TEST(UrlRef, PublicAddressTest) {
  // The yes-or-no test follows the same lines as resolve_url_ref: http or https, no user part, and
  // no local or private host, subdomains of localhost and link-local IPv6 included.
  EXPECT_TRUE(is_public_web_address("https://example.com"));
  EXPECT_TRUE(is_public_web_address("http://8.8.8.8/"));
  EXPECT_FALSE(is_public_web_address("https://a.localhost/"));
  EXPECT_FALSE(is_public_web_address("http://192.168.0.1/"));
  EXPECT_FALSE(is_public_web_address("http://[fe80::1]/"));
  EXPECT_FALSE(is_public_web_address("mailto:x@example.com"));
  EXPECT_FALSE(is_public_web_address("https://u:p@example.com/"));
}

class FileRef : public ::testing::Test {
 protected:
  RefProject project;
  // Success gives the word "resolved" in place of an error, so a test that expects a refusal fails
  // with a readable difference instead of reading an error that is not there.
  std::string error(std::string_view path, const std::optional<fs::path>& base = std::nullopt) {
    auto ref = resolve_file_ref(project.hub(), path, base);
    return ref ? std::string("resolved") : ref.error();
  }
};

TEST_F(FileRef, ReadsATextFileInsideTheProject) {
  testing::write_file(project.repo() / "src/main.cpp", "int main() {}\n");
  // The leading dot and the doubled slash are removed, so one file has one label however its path
  // is written.
  auto ref = resolve_file_ref(project.hub(), "./src//main.cpp", std::nullopt);
  ASSERT_TRUE(ref.has_value()) << ref.error();
  EXPECT_EQ(ref->label, "file file:src/main.cpp");
  EXPECT_EQ(ref->title, "src/main.cpp");
  EXPECT_EQ(ref->text, "int main() {}\n");
}

TEST_F(FileRef, TheWorkFolderIsTheBaseWhenItExists) {
  testing::TempDir work;
  testing::write_file(work / "notes.txt", "from the work folder");
  // The file exists in the work folder alone, so reading it proves which base was used.
  EXPECT_EQ(resolve_file_ref(project.hub(), "notes.txt", work.path())->text, "from the work folder");
  // A work folder that does not exist is passed over for the project folder, and notes.txt is not
  // there.
  EXPECT_EQ(error("notes.txt", work.path() / "missing"), "There is no file notes.txt in the project.");
}

TEST_F(FileRef, RefusesEscapesAndSecrets) {
  // The target lies beside the project folder and really exists, so a refusal below cannot be
  // mistaken for a missing file.
  fs::path outside = project.root() / "outside.txt";
  testing::write_file(outside, "outside secret");
  testing::write_file(project.repo() / "config/.env", "KEY=1");
  testing::write_file(project.repo() / "id_rsa.d/notes.txt", "x");
  fs::create_directories(project.repo() / "links");
  fs::create_symlink(outside, project.repo() / "links/out.txt");
  // A linked folder matters as much as a linked file: links/up/outside.txt has no ".." in it, and
  // only following the link shows that it leaves the project.
  fs::create_directory_symlink(project.root(), project.repo() / "links/up");
  testing::write_file(project.repo() / "inner.txt", "inner text");
  fs::create_symlink(project.repo() / "inner.txt", project.repo() / "links/in.txt");
  struct Case {
    std::string path;
    std::string error;
    std::string log;
  };
  // "src/../../outside.txt" is refused although src was not created: src and the first ".." cancel
  // out, and the second steps above the project. An absolute path gets the same answer. In
  // id_rsa.d/notes.txt the folder name alone is enough to count as secret.
  const std::vector<Case> cases = {
      {"../outside.txt", "file:../outside.txt is not a path inside the project: write file:<path from the project folder>.",
       "ref file refused in shop-0a1b2c3d: the path leaves the project folder"},
      {"src/../../outside.txt", "file:src/../../outside.txt is not a path inside the project: write file:<path from the project folder>.",
       "the path leaves the project folder"},
      {outside.string(), fmt::format("file:{} is not a path inside the project: write file:<path from the project folder>.", outside.string()),
       "the path leaves the project folder"},
      {"links/out.txt", "file:links/out.txt leads out of the project folder.",
       "ref file refused in shop-0a1b2c3d: a link leads out of the project folder"},
      {"links/up/outside.txt", "file:links/up/outside.txt leads out of the project folder.", "a link leads out"},
      {"config/.env", "file:config/.env may hold secrets, so it is not handed to a bot.",
       "ref file refused in shop-0a1b2c3d: a secret or key file"},
      {"id_rsa.d/notes.txt", "file:id_rsa.d/notes.txt may hold secrets, so it is not handed to a bot.", "a secret or key file"},
  };
  for (const auto& c : cases) {
    testing::LogSince log;
    EXPECT_EQ(error(c.path), c.error) << c.path;
    EXPECT_TRUE(log.has(c.log)) << c.path;
    // A refusal must not put the contents of the file into the log either.
    EXPECT_FALSE(log.has("outside secret"));
  }
  // A link that stays inside is followed, and named by where it leads.
  auto inner = resolve_file_ref(project.hub(), "links/in.txt", std::nullopt);
  ASSERT_TRUE(inner.has_value()) << inner.error();
  // The label shows the target, not the link, so the reader of the reference sees which file the
  // text came from.
  EXPECT_EQ(inner->label, "file file:inner.txt");
}

TEST_F(FileRef, OnlyTextFilesAndOnlyTheirFirst16384Bytes) {
  // The two-byte character takes bytes 16384 and 16385, so the limit falls inside it. The half
  // character is dropped and the text ends after 16383 letters instead of being refused as broken
  // UTF-8.
  std::string big(16383, 'a');
  big += "\xC3\xA9";  // cut by the limit
  big += std::string(20000 - big.size(), 'b');
  testing::write_file(project.repo() / "big.txt", big);
  auto ref = resolve_file_ref(project.hub(), "big.txt", std::nullopt);
  ASSERT_TRUE(ref.has_value()) << ref.error();
  EXPECT_EQ(ref->text, std::string(16383, 'a'));
  // The length 5 is needed: without it the string would end at the NUL and the file would hold
  // just "ab".
  testing::write_file(project.repo() / "nul.bin", std::string("ab\0cd", 5));
  EXPECT_EQ(error("nul.bin"), "file:nul.bin is not a text file.");
  // The bad byte lies far before the limit, so it cannot pass for a character cut in two.
  testing::write_file(project.repo() / "bad.txt", "ab\xFF");
  EXPECT_EQ(error("bad.txt"), "file:bad.txt is not a text file.");
  fs::create_directories(project.repo() / "folder");
  EXPECT_EQ(error("folder"), "file:folder is not a file.");
  EXPECT_EQ(error("missing.txt"), "There is no file missing.txt in the project.");
  // An empty path gets the same refusal as a folder, not the one for a missing file.
  EXPECT_EQ(error(""), "file: is not a file.");
  testing::TempDir hub;
  EXPECT_EQ(resolve_file_ref(hub.path(), "a.txt", std::nullopt).error(),
            "This project has no folder, so file: cannot be read.");
}

TEST(MailRow, ReadsTheBodyElseTheSnippet) {
  testing::TempDir data;
  {
    // The writer lives in its own block, so its handle goes out of scope before the reader opens
    // the store.
    auto db = system::SqliteDb::open(data / "mail.sqlite", system::SqliteDb::Mode::read_write_create);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec("CREATE TABLE messages (id INTEGER PRIMARY KEY, from_name TEXT, from_addr TEXT, subject TEXT, "
                         "snippet TEXT, body_text TEXT)").has_value());
    // Row 46 has NULL for the name and an empty body. The name must read as an empty string, and
    // an empty body counts as none, so the snippet takes its place.
    ASSERT_TRUE(db->exec("INSERT INTO messages VALUES (45, 'Ada', 'ada@example.com', 'Hi', 'snip', 'full body'), "
                         "(46, NULL, 'b@example.com', NULL, 'only snippet', '')").has_value());
  }
  auto row = read_mail_row(data.path(), 45);
  ASSERT_TRUE(row.has_value()) << row.error();
  EXPECT_EQ(row->from_name, "Ada");
  EXPECT_EQ(row->body, "full body");
  auto snippet = read_mail_row(data.path(), 46);
  ASSERT_TRUE(snippet.has_value());
  EXPECT_EQ(snippet->from_name, "");
  EXPECT_EQ(snippet->body, "only snippet");
  EXPECT_EQ(read_mail_row(data.path(), 47).error(), "There is no mail 47.");
}

TEST(MailRow, AnOlderStoreWithoutBodiesAndAMissingStore) {
  testing::TempDir data;
  // No store has been created yet, and the answer is the same as for an unknown id, so a caller
  // need not treat the two apart.
  EXPECT_EQ(read_mail_row(data.path(), 1).error(), "There is no mail 1.");
  {
    auto db = system::SqliteDb::open(data / "mail.sqlite", system::SqliteDb::Mode::read_write_create);
    ASSERT_TRUE(db.has_value());
    // This table has no body_text column, so a query that names it without checking would fail;
    // the reader has to fall back to the snippet.
    ASSERT_TRUE(db->exec("CREATE TABLE messages (id INTEGER, from_name TEXT, from_addr TEXT, subject TEXT, snippet TEXT)").has_value());
    ASSERT_TRUE(db->exec("INSERT INTO messages VALUES (1, 'Bo', 'bo@example.com', 'S', 'the snippet')").has_value());
  }
  EXPECT_EQ(read_mail_row(data.path(), 1)->body, "the snippet");
  // Reading must leave no write-ahead log beside a store that had none.
  EXPECT_FALSE(fs::exists(data / "mail.sqlite-wal"));
}

TEST(RefNumber, SignedDecimalsOnly) {
  EXPECT_EQ(parse_ref_number("+7"), 7);
  EXPECT_EQ(parse_ref_number("-7"), -7);
  // Both ends of the signed 64-bit range are accepted. One more than the maximum is refused below
  // rather than wrapped round to a negative number.
  EXPECT_EQ(parse_ref_number("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_ref_number("-9223372036854775808"), INT64_MIN);
  // One sign at most is allowed and digits must follow it. Spaces and trailing letters are refused
  // too, so "7a" does not read as 7.
  for (std::string bad : std::vector<std::string>{"", "+", "-", "9223372036854775808", "7a", " 7", "+-7", "--7"})
    EXPECT_FALSE(parse_ref_number(bad).has_value()) << bad;
}

}  // namespace
}  // namespace bm::bot
