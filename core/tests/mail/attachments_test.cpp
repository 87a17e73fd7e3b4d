// Fetching a cached mail's attached files from a real Dovecot, picking and saving them
// without replacing a file, the places agents may save to and send from, and the
// mail_attachment tool end to end.
#include "mail/attachments.h"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include "imap_fixture.h"
#include "mail/accounts.h"
#include "mail/attachment_paths.h"
#include "mail/mail_tools.h"
#include "mail/sync_run.h"
#include "support/app_log.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "system/posix.h"

namespace bm::mail {
namespace {

namespace fs = std::filesystem;
using bm::testing::LogSince;
using bm::testing::ScopedEnv;
using bm::testing::TempDir;

// A failed read gives a marker text, so it shows as a plain mismatch in the comparison.
std::string read_all(const fs::path& p) {
  auto text = system::posix::read_file(p);
  return text ? *text : std::string("<missing>");
}

// The third file has neither name nor type, which tests both the list of names in error messages
// and the fallback name on saving.
std::vector<FetchedFile> three() {
  return {{"Report.pdf", "application/pdf", "%PDF"}, {"notes.txt", "text/plain", "n"}, {"", "", "raw"}};
}

// A blank name picks all files. Otherwise a name matches without regard to case, and a number
// counts from 1 with an optional plus sign. With three files, 0, -1 and 4 are out of range and a
// lone plus is no number, and the error quotes what was asked and lists the names. The unnamed
// file leaves an empty place before the final full stop.
TEST(AttachmentPick, ByNameInAnyCaseOrByNumberFromOne) {
  struct {
    std::string_view name;
    std::string want;  // the picked file's bytes, or the error
  } cases[] = {
      {"  ", "%PDF|n|raw"},
      {"report.PDF", "%PDF"},
      {"2", "n"},
      {"+3", "raw"},
      {"0", "This mail has no attachment \"0\". It has: Report.pdf, notes.txt, ."},
      {"-1", "This mail has no attachment \"-1\". It has: Report.pdf, notes.txt, ."},
      {"4", "This mail has no attachment \"4\". It has: Report.pdf, notes.txt, ."},
      {"+", "This mail has no attachment \"+\". It has: Report.pdf, notes.txt, ."},
  };
  for (const auto& c : cases) {
    auto picked = pick_attachments(three(), c.name);
    std::string got;
    if (!picked) {
      got = picked.error();
    } else {
      // The picked contents are joined with a bar, so one string checks both the choice and the
      // order: all three give %PDF|n|raw.
      for (const auto& f : *picked) got += (got.empty() ? "" : "|") + f.bytes;
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(AttachmentSave, NamesAreMadeSafeAndNothingIsReplaced) {
  // Only the last part of a path is kept, so a sender cannot steer the file into another folder.
  EXPECT_EQ(attachment_file_name("../../etc/passwd"), "passwd");
  // Backslashes separate folders too, which leaves a<b>:c?.txt followed by dots and spaces.
  // Dropping the characters < > : ? and then the trailing dots and spaces gives abc.txt.
  EXPECT_EQ(attachment_file_name("C:\\Users\\x\\a<b>:c?.txt. . "), "abc.txt");
  // Every character here is dropped, and a name with nothing left becomes attachment.
  EXPECT_EQ(attachment_file_name("\"*?|\x01"), "attachment");
  EXPECT_EQ(attachment_file_name(""), "attachment");
  // U+202E turns the display direction around, so this name would be shown as invoice_exe.pdf
  // while being a program. Removing it lets the real ending show.
  EXPECT_EQ(attachment_file_name("invoice_\u202Efdp.exe"), "invoice_fdp.exe");

  // A name past what a file system takes is shortened on disk, keeping its extension and
  // whole characters (Korean letters are three bytes each).
  for (const std::string& stem : {std::string(300, 'a'), [] {
         // One hundred letters of three bytes make 300 bytes, the same length as the plain stem
         // above, so both names need shortening.
         std::string korean;
         for (int i = 0; i < 100; ++i) korean += "\uAC00";
         return korean;
       }()}) {
    std::string shortened = attachment_file_name(stem + ".pdf");
    // Many file systems take at most 255 bytes in a name. Stopping at 250 leaves room for a number
    // such as " 2" when the name is already taken.
    EXPECT_LE(shortened.size(), 250u);
    // The lower bound catches a cut that throws away more of the name than it has to.
    EXPECT_GE(shortened.size(), 245u);
    EXPECT_TRUE(shortened.ends_with(".pdf")) << shortened;
    EXPECT_TRUE(stem.starts_with(shortened.substr(0, shortened.size() - 4))) << "cut inside a character";
  }

  TempDir dir("bm-att-save");
  const fs::path folder = dir / "inbox";
  fs::create_directories(folder);
  // With photo.jpg and photo 2.jpg both taken, the next free name is photo 3.jpg.
  bm::testing::write_file(folder / "photo.jpg", "old");
  bm::testing::write_file(folder / "photo 2.jpg", "older");
  // The umask belongs to the whole process, so it is fixed here to make the expected mode certain
  // and put back before the first assertion can leave the test.
  const mode_t old_mask = ::umask(022);
  // The last argument says whether the path is meant as a folder. It is false here, but the path
  // is an existing folder, so the files still go inside it under their own names.
  auto written = save_attachment_files({{"photo.jpg", "image/jpeg", "new"}, {".profile", "", "dot"}}, folder, false);
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, (std::vector<fs::path>{folder / "photo 3.jpg", folder / ".profile"}));
  EXPECT_EQ(read_all(folder / "photo.jpg"), "old");
  EXPECT_EQ(read_all(folder / "photo 3.jpg"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((folder / "photo 3.jpg").c_str(), &st), 0);
  // 0666 with the bits of 022 taken away is 0644, so a saved attachment is never executable.
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "0666 before the umask";
  // A name whose only dot is its first character has no extension.
  auto again = save_attachment_files({{".profile", "", "2"}}, folder, true);
  ASSERT_TRUE(again);
  // The number goes at the end. Treating .profile as an extension would have put it in front, as "
  // 2.profile".
  EXPECT_EQ(again->front(), folder / ".profile 2");

  // A long name is written, and a second copy of it too.
  const std::string long_name = std::string(260, 'n') + ".txt";
  // The second round finds the shortened name taken, so a number has to be added without going
  // past the limit again.
  for (int copy = 0; copy < 2; ++copy) {
    auto long_written = save_attachment_files({{long_name, "", "long"}}, folder, true);
    ASSERT_TRUE(long_written) << long_written.error();
    EXPECT_EQ(read_all(long_written->front()), "long");
    EXPECT_LE(long_written->front().filename().string().size(), 255u);
  }

  // One file to an existing path: refused and left alone.
  LogSince log;
  // An existing file at the exact path is an error and not a reason to number the copy, because
  // the caller chose this name.
  auto refused = save_attachment_files({{"x.txt", "", "new"}}, folder / "photo.jpg", false);
  EXPECT_EQ(refused.error(),
            (folder / "photo.jpg").string() +
                " already exists; it is not replaced. Give another file name or a folder ending in /.");
  EXPECT_TRUE(log.has("attached file not saved: a file is already at the path given"));
  EXPECT_EQ(read_all(folder / "photo.jpg"), "old");
  // One file to a new path in a new folder; two files to a new path make it a folder.
  auto single = save_attachment_files({{"x.txt", "", "one"}}, dir / "deep" / "named.bin", false);
  ASSERT_TRUE(single);
  EXPECT_EQ(read_all(dir / "deep" / "named.bin"), "one");
  auto pair = save_attachment_files(three(), dir / "bundle", false);
  ASSERT_TRUE(pair);
  // The file without a name is saved as attachment.
  EXPECT_EQ(*pair, (std::vector<fs::path>{dir / "bundle" / "Report.pdf", dir / "bundle" / "notes.txt",
                                          dir / "bundle" / "attachment"}));
  // With nothing to save, the folder is not created either, even though the path is marked as one.
  EXPECT_EQ(save_attachment_files({}, dir / "none", true)->size(), 0u);
  EXPECT_FALSE(fs::exists(dir / "none"));
}

// Sets up a home folder that holds the data folder, and a project outside it, so that project
// paths and mail-files paths cannot be mistaken for each other. HOME points at the temporary home,
// which keeps the rules about ~ and the home folder away from the real one.
class AttachmentPlaces : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(project / ".git");
    fs::create_directories(project / "docs");
    fs::create_directories(home.path() / "data" / "mail-files");
    bm::testing::write_file(project / "docs" / "plan.txt", "plan");
    bm::testing::write_file(project / ".git" / "config", "[core]");
    // This name and prod.tfvars are refused by their pattern alone, while secrets.txt below is
    // allowed. The contents play no part in what the tests expect.
    bm::testing::write_file(project / "client_secret_123.json", "{}");
    bm::testing::write_file(project / "prod.tfvars", "x");
    bm::testing::write_file(project / "secrets.txt", "not secret by name");
    bm::testing::write_file(outside.path() / "elsewhere.txt", "x");
    // The link lies inside the project but its target does not, so a check on the written path
    // alone would let it through.
    fs::create_symlink(outside.path() / "elsewhere.txt", project / "link.txt");
  }
  fs::path data() const { return home.path() / "data"; }

  TempDir home{"bm-att-home"};
  TempDir outside{"bm-att-out"};
  // Members are initialised in the order they are declared, so outside must stay above project,
  // and home above home_env.
  fs::path project = outside.path() / "proj";
  ScopedEnv home_env{"HOME", home.path().c_str()};
};

TEST_F(AttachmentPlaces, SavingStaysInMailFilesOrTheProjectAndNamesTheReason) {
  const std::string tail = ". Save into the project folder, or leave path out for Brindlemor's mail-files folder.";
  // Accepted paths come back with links resolved, and the temporary folder may itself sit behind a
  // link, so the expected paths are resolved too.
  const fs::path real_project = fs::canonical(project);
  const fs::path files = fs::canonical(data() / "mail-files");
  // Some cases look alike but differ in one rule. A path with .. is refused even when it lands
  // back inside docs. U+0085 is a control character written as two bytes above 0x7F, so a check
  // for low bytes alone would miss it. The project root itself does not count as inside the
  // project. A hidden name is refused in the project but allowed directly in mail-files.
  struct {
    std::string path;
    // A working folder alone does not open a place here: the cases that set it use the home folder
    // or a relative path, and both are turned down as roots.
    std::optional<fs::path> working, proj;
    std::string want;  // "folder:<path>", "file:<path>" or the reason
  } cases[] = {
      {"", std::nullopt, std::nullopt, "folder:" + (data() / "mail-files" / "7").string()},
      {"~/x.txt", std::nullopt, project, "~ is not expanded"},
      {"docs/a\tb", std::nullopt, project, "it holds control characters"},
      {"docs/\xC2\x85x", std::nullopt, project, "it holds control characters"},
      {"docs/../docs/x.txt", std::nullopt, project, "it climbs out with .."},
      {"docs/x.txt", std::nullopt, std::nullopt, "a relative path needs a project folder"},
      {"docs/", std::nullopt, project, "folder:" + (real_project / "docs").string()},
      {"docs/new/x.txt", std::nullopt, project, "file:" + (real_project / "docs/new/x.txt").string()},
      {".git/hooks/x", std::nullopt, project, "hidden folders and files such as .git are not written"},
      {project.string(), std::nullopt, project, "it is outside the project folder"},
      {"/etc/x", std::nullopt, project, "it is outside the project folder"},
      {"/etc/x", std::nullopt, std::nullopt, "only Brindlemor's mail-files folder is open here"},
      {(data() / "mail-files" / ".hidden").string(), std::nullopt, std::nullopt,
       "file:" + (files / ".hidden").string()},
      // The home folder and a folder holding the data folder are no project roots.
      {"x.txt", home.path(), std::nullopt, "a relative path needs a project folder"},
      {(home.path() / "x.txt").string(), home.path(), std::nullopt, "only Brindlemor's mail-files folder is open here"},
      {"x.txt", fs::path("relative/dir"), std::nullopt, "a relative path needs a project folder"},
  };
  for (const auto& c : cases) {
    // Several cases share a reason, so each gets its own log view and cannot pass on a line from
    // an earlier one.
    LogSince log;
    // An empty path leads to a folder named after the mail's number, here mail-files/7. A trailing
    // slash, as in docs/, asks for a folder, and other accepted paths are taken as files.
    auto got = resolve_attachment_path(data(), c.path, 7, c.working, c.proj);
    if (got) {
      EXPECT_EQ((got->is_folder ? "folder:" : "file:") + got->path.string(), c.want) << c.path;
    } else {
      // The answer names the path, the reason and a way out, so that an agent can correct its next
      // call. The log line is checked for the same reason.
      EXPECT_EQ(got.error(), c.path + " is not a place attached files may be saved: " + c.want + tail) << c.path;
      EXPECT_TRUE(log.has("attached file not saved: " + c.want)) << c.path;
    }
  }
}

TEST_F(AttachmentPlaces, SendingRefusesHiddenSecretAndOutsideFiles) {
  const std::string tail = ". Attach a file inside the project folder or Brindlemor's mail-files folder.";
  struct {
    std::string path;
    // A leading = marks a complete sentence to compare as it is; other texts are only the reason
    // in the middle of the usual sentence.
    std::string want;  // "ok" or the whole sentence's reason, or a whole other sentence
  } cases[] = {
      {"docs/plan.txt", "ok"},
      {"secrets.txt", "ok"},
      {"~/docs/plan.txt", "it is outside the places files may be sent from"},
      {"link.txt", "it is outside the places files may be sent from"},
      {".git/config", "it is outside the places files may be sent from"},  // the log names it hidden
      {"client_secret_123.json", "it may hold secrets"},
      {"prod.tfvars", "it may hold secrets"},
      {"docs/", "=Attachment path is not a file: docs/"},
      {"docs", "=Attachment path is not a file: docs"},
      {"docs/none.txt", "=Attachment file not found: docs/none.txt"},
  };
  for (const auto& c : cases) {
    LogSince log;
    auto got = check_send_attachment(data(), c.path, std::nullopt, project);
    if (c.want == "ok") {
      ASSERT_TRUE(got) << c.path << ": " << got.error();
      // The resolved path is returned, so what gets sent is the file that was checked.
      EXPECT_EQ(*got, fs::canonical(project / c.path));
    } else if (c.want.starts_with('=')) {
      EXPECT_EQ(got.error(), c.want.substr(1));
    } else {
      EXPECT_EQ(got.error(), c.path + " cannot be attached: " + c.want + tail) << c.path;
      EXPECT_TRUE(log.has("attachment not sent: " + c.want)) << c.path;
    }
  }
  {
    LogSince log;
    // The caller is told only that the file is outside the allowed places, while the log gives the
    // real cause, in the same words as a refused save to a hidden path.
    EXPECT_FALSE(check_send_attachment(data(), ".git/config", std::nullopt, project));
    EXPECT_TRUE(log.has("attached file not saved: hidden folders and files such as .git are not written"));
  }
  // A hidden name under the data folder's mail-files is refused for sending too.
  bm::testing::write_file(data() / "mail-files" / "3" / ".env", "K=V");
  // Saving to a hidden name in mail-files is allowed, but sending one is not, so a stored .env
  // cannot leave by mail.
  EXPECT_EQ(check_send_attachment(data(), (data() / "mail-files" / "3" / ".env").string(), std::nullopt, std::nullopt)
                .error(),
            (data() / "mail-files" / "3" / ".env").string() +
                " cannot be attached: hidden folders and files are not sent" + tail);
}

TEST(AttachmentPaths, LexicalAndLenientResolving) {
  // The single dot goes, b and the .. after it cancel out, and the trailing slash is dropped, all
  // without looking at the disk.
  EXPECT_EQ(normalize_path_lexically("/a/./b/../c/"), fs::path("/a/c"));
  // Going up from the root stays at the root, so the extra .. has no effect.
  EXPECT_EQ(normalize_path_lexically("/a/../../b"), fs::path("/b"));
  EXPECT_EQ(path_components_under("/a/b/c", "/a"), (std::vector<std::string>{"b", "c"}));
  // The folder itself gives an empty list, which is different from nullopt, the answer for a path
  // outside it.
  EXPECT_EQ(path_components_under("/a", "/a"), std::vector<std::string>{});
  // Whole components are compared. As plain text /ab/c starts with /a, but it does not lie inside
  // that folder.
  EXPECT_EQ(path_components_under("/ab/c", "/a"), std::nullopt);
  TempDir dir("bm-att-lenient");
  fs::create_directories(dir / "real");
  fs::create_symlink(dir / "real", dir / "alias");
  // The existing part is resolved through the link and the missing rest is added unchanged.
  // fs::canonical alone would throw, since x.txt does not exist.
  EXPECT_EQ(resolve_path_lenient(dir / "alias" / "missing" / "x.txt"),
            fs::canonical(dir / "real") / "missing" / "x.txt");
}

// A mail with a text body and two attached files in different transfer encodings, so both decoders
// are used. The body is a part as well but must not be counted as a file. In the second file =3D
// stands for a plain equals sign, and =C3=A9 for one letter of two bytes.
std::string attached_mail() {
  return "From: Bob <bob@example.test>\r\nTo: alice@example.test\r\nSubject: files\r\n"
         "Date: Sat, 26 Dec 2026 10:00:00 +0000\r\nMessage-ID: <files@example.test>\r\n"
         "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
         "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nsee attached\r\n"
         "--b1\r\nContent-Type: application/pdf; name=\"Report.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"Report.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         "JVBERi0xLjQKYm9keQ==\r\n"
         "--b1\r\nContent-Type: text/plain; name=\"notes.txt\"\r\n"
         "Content-Disposition: attachment; filename=\"notes.txt\"\r\nContent-Transfer-Encoding: "
         "quoted-printable\r\n\r\n"
         "caf=C3=A9 =3D ok\r\n"
         "--b1--\r\n";
}

// Puts two mails on the test server, one with files and one without, and syncs them into a local
// cache. The tests then start from cached mails and fetch the files from the server.
class AttachmentServer : public testing::DovecotFixture {
 protected:
  void SetUp() override {
    {
      // The block ends this session before the sync opens its own.
      ImapSession s = session();
      put(s, "INBOX", attached_mail());
      put(s, "INBOX", message("plain", "no files"));
    }
    // The sync finds its accounts in the data folder, so the account has to be saved first.
    ASSERT_TRUE(save_mail_accounts(data(), {account(MailTls::implicit)}));
    auto run = sync_all_mail(data(), std::nullopt);
    ASSERT_TRUE(run && run->added_messages == 2u);
  }
  fs::path data() const { return home.path() / "data"; }
  MailMessage by_subject(std::string_view subject) {
    MailFilter f;
    f.folder = "all";
    f.search = std::string(subject);
    auto list = list_mail_messages(data(), f);
    if (!list) throw std::runtime_error(list.error());
    // The search may find more than the subject: the word files also occurs in the other mail's
    // text. Only an exact subject is accepted.
    auto it = std::find_if(list->begin(), list->end(), [&](const MailSummary& s) { return s.subject == subject; });
    // Assertions that return early do not work in a function with a result, so failures are thrown
    // and the test framework reports them.
    if (it == list->end()) throw std::runtime_error("not cached");
    auto m = read_mail_message(data(), it->id, false);
    if (!m) throw std::runtime_error(m.error());
    return *m;
  }
  // Runs the tool as an agent would and wraps the answer under ok or error, so a test can look at
  // either without unpacking the result first.
  Json tool(Json args, std::optional<fs::path> working = std::nullopt, std::optional<fs::path> project = std::nullopt) {
    MailToolCall call{data(), "mail_attachment", std::move(args), "claude-1", std::move(working), std::move(project)};
    auto answer = mail_tool_call(call);
    return answer ? Json{{"ok", *answer}} : Json{{"error", answer.error()}};
  }

  TempDir home{"bm-att-srv"};
  ScopedEnv home_env{"HOME", home.path().c_str()};
};

TEST_F(AttachmentServer, TheFilesComeFromTheServerDecodedInMessageOrder) {
  MailMessage m = by_subject("files");
  ASSERT_EQ(m.attachments.size(), 2u);
  LogSince log;
  auto files = fetch_message_attachments(data(), m);
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].name, "Report.pdf");
  EXPECT_EQ((*files)[0].content_type, "application/pdf");
  // The content arrives decoded: 8 bytes of header, a line break and the 4 letters of body make
  // the 13 bytes that the tool reports further down.
  EXPECT_EQ((*files)[0].bytes, "%PDF-1.4\nbody");
  EXPECT_EQ((*files)[1].bytes, "caf\xC3\xA9 = ok");
  EXPECT_TRUE(log.has(fmt::format("mail {}: 2 attached file(s) fetched", m.id)));

  MailMessage moved = m;
  // A uid of 0 marks a mail whose place on the server is not known yet, so the answer asks to wait
  // for the next sync and does not call the mail gone.
  moved.uid = 0;
  EXPECT_EQ(fetch_message_attachments(data(), moved).error(),
            fmt::format("Mail {} is not on its server yet (it was just sent or moved), so its files cannot be "
                        "fetched. Try again after the next sync.",
                        m.id));
  MailMessage gone = m;
  // The mailbox holds two mails, so the server has nothing under this uid.
  gone.uid = 9999;
  EXPECT_EQ(fetch_message_attachments(data(), gone).error(), fmt::format("Mail {} is no longer on its server.", m.id));
  MailMessage foreign = m;
  // Only the account id is changed, to one that is not in the saved list.
  foreign.account_id = "removed";
  EXPECT_EQ(fetch_message_attachments(data(), foreign).error(),
            fmt::format("The account of mail {} is no longer connected.", m.id));
  // With no files listed nothing is asked, even of an account that is gone.
  MailMessage plain = by_subject("plain");
  // The same unknown account failed just above. It does no harm here because a mail without files
  // returns an empty list before the account matters.
  plain.account_id = "removed";
  EXPECT_EQ(fetch_message_attachments(data(), plain)->size(), 0u);
}

TEST_F(AttachmentServer, TheAgentToolSavesIntoMailFilesOrTheProject) {
  const std::int64_t id = by_subject("files").id;
  const fs::path own = data() / "mail-files" / std::to_string(id);
  // The id may be written as text with mail: in front or as a bare number, as the next call does.
  // Without a path the files go to the mail's own folder in mail-files.
  Json first = tool({{"id", fmt::format("mail:{}", id)}});
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(first["ok"],
            fmt::format("saved 2 file(s) of mail [{}]:\n{} (application/pdf, 13 bytes)\n{} (text/plain, 10 bytes)", id,
                        (own / "Report.pdf").string(), (own / "notes.txt").string()));
  // The first call already saved this file, so the second copy gets a number. The name keeps the
  // spelling from the mail, not the one in the request.
  Json again = tool({{"id", id}, {"name", "REPORT.pdf"}});
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_NE(again["ok"].get<std::string>().find((own / "Report 2.pdf").string()), std::string::npos) << again.dump();

  TempDir outside("bm-att-proj");
  const fs::path project = outside.path() / "proj";
  fs::create_directories(project);
  // The folder inbox does not exist yet and is created, and the file takes the name given in the
  // path.
  Json into = tool({{"id", id}, {"name", "2"}, {"path", "inbox/notes-copy.txt"}}, std::nullopt, project);
  ASSERT_TRUE(into.contains("ok")) << into.dump();
  EXPECT_EQ(read_all(project / "inbox" / "notes-copy.txt"), "caf\xC3\xA9 = ok");
  Json twice = tool({{"id", id}, {"name", "2"}, {"path", "inbox/notes-copy.txt"}}, std::nullopt, project);
  // The message shows the resolved path, so the project folder is resolved here as well.
  EXPECT_EQ(twice["error"], (fs::canonical(project) / "inbox" / "notes-copy.txt").string() +
                                " already exists; it is not replaced. Give another file name or a folder ending in /.");
  // The slash at the end makes this a folder although nothing exists there yet, so the file keeps
  // its own name inside it.
  Json folder = tool({{"id", id}, {"name", "notes.txt"}, {"path", "one/"}}, std::nullopt, project);
  ASSERT_TRUE(folder.contains("ok")) << folder.dump();
  EXPECT_TRUE(fs::is_regular_file(project / "one" / "notes.txt"));

  // This folder is next to the project, under the same parent, which is still outside.
  Json outside_path = tool({{"id", id}, {"path", (outside.path() / "loose").string()}}, std::nullopt, project);
  EXPECT_TRUE(outside_path["error"].get<std::string>().ends_with(
      "is not a place attached files may be saved: it is outside the project folder. Save into the project folder, "
      "or leave path out for Brindlemor's mail-files folder."))
      << outside_path.dump();
  // The path is checked before anything is created, so a refusal leaves no empty folder behind.
  EXPECT_FALSE(fs::exists(outside.path() / "loose"));
  EXPECT_EQ(tool({{"id", by_subject("plain").id}})["error"],
            fmt::format("Mail {} has no attached files.", by_subject("plain").id));
  EXPECT_EQ(tool({{"id", 99999}})["error"], "There is no mail 99999. mail_list shows the numbers.");
  EXPECT_EQ(tool({{"name", "x"}})["error"], "Missing argument \"id\": the number of a mail from mail_list.");
  // The error lists the names that do exist, so the agent can choose again without another lookup.
  EXPECT_EQ(tool({{"id", id}, {"name", "nope"}})["error"],
            "This mail has no attachment \"nope\". It has: Report.pdf, notes.txt.");
}

}  // namespace
}  // namespace bm::mail
