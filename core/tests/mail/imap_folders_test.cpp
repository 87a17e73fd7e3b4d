/*
 * Checks how the lines of a LIST reply become folders with a role. The first tests hand lines
 * straight to folders_from_list_lines and need no server, so odd replies are easy to try. The last
 * one creates mailboxes on a real Dovecot and reads them back through imap_list_folders.
 */
#include "mail/imap_folders.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "imap_fixture.h"

namespace bm::mail {
namespace {

using Folders = std::vector<MailFolder>;

TEST(ImapFolderLinesTest, RolesComeFromSpecialUseThenFromTheName) {
  // Besides ordinary entries there are some that must vanish: a \Noselect folder, a second "Sent
  // Items", an empty name, a line without a flag list and a STATUS line. A lower-case "list", a
  // NIL separator and an unknown flag beside \Junk do no harm.
  Folders folders = folders_from_list_lines({
      "* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\"",
      "* LIST (\\HasNoChildren) \".\" INBOX.Archive",
      "* list (\\All \\HasNoChildren) \"/\" \"[Gmail]/Everything\"",
      "* LIST (\\HasNoChildren) \"/\" \"Old All Mail\"",
      "* LIST () \"/\" Cabinet",
      "* LIST () \"/\" Presentations",
      "* LIST () \"/\" \"Sent Drafts\"",
      "* LIST (\\Noselect \\HasChildren) \"/\" Trash",
      "* LIST (\\Flagged \\Junk) \"/\" Bulk",
      "* LIST (\\Important) \"/\" Priority",
      "* LIST () \"/\" \"보낸편지함\"",
      "* LIST () \"/\" \"임시보관함\"",
      "* LIST () \"/\" 휴지통",
      "* LIST () \"/\" \"스팸\"",
      "* LIST () \"/\" \"Sent Items\"",
      "* LIST () \"/\" \"say \\\"hi\\\" \\\\ there\"",
      "* LIST () NIL Flat",
      "* LIST no parentheses here",
      "* LIST () \"/\" \"\"",
      "* STATUS INBOX (UIDNEXT 1)",
  });
  // Names are matched by the words inside them, at any place: "Cabinet" holds "bin" and
  // "Presentations" holds "sent". "Sent Drafts" fits two roles and sent wins. INBOX.Archive is an
  // archive and does not count as the inbox.
  Folders expected = {
      {"INBOX", "inbox"},  // no entry was the inbox, so one leads the list
      {"Sent Items", "sent"},
      {"INBOX.Archive", "archive"},
      {"[Gmail]/Everything", "archive"},
      {"Old All Mail", "archive"},
      {"Cabinet", "trash"},
      {"Presentations", "sent"},
      {"Sent Drafts", "sent"},
      {"Bulk", "spam"},
      {"Priority", "other"},
      {"보낸편지함", "sent"},
      {"임시보관함", "drafts"},
      {"휴지통", "trash"},
      {"스팸", "spam"},
      {"say \"hi\" \\ there", "other"},
      {"Flat", "other"},
  };
  EXPECT_EQ(folders, expected);
}

TEST(ImapFolderLinesTest, AnInboxOfAnyCaseIsKeptAndNothingIsAdded) {
  EXPECT_EQ(folders_from_list_lines({"* LIST (\\HasNoChildren) \"/\" Inbox", "* LIST () \"/\" Archive"}),
            (Folders{{"Inbox", "inbox"}, {"Archive", "archive"}}));
  // A Korean inbox name fills the role too, so no INBOX is added in front; an empty reply still
  // yields one.
  EXPECT_EQ(folders_from_list_lines({"* LIST () \"/\" 받은편지함"}), (Folders{{"받은편지함", "inbox"}}));
  EXPECT_EQ(folders_from_list_lines({}), (Folders{{"INBOX", "inbox"}}));
}

class ImapFoldersTest : public testing::DovecotFixture {};

TEST_F(ImapFoldersTest, ARealServersMailboxesComeWithTheirRoles) {
  ImapSession s = session();
  ASSERT_TRUE(imap_command(s, "CREATE \"Projects/Work\""));
  ASSERT_TRUE(imap_command(s, "CREATE \"Bin Ends\""));
  auto folders = imap_list_folders(s);
  ASSERT_TRUE(folders) << folders.error();
  // "(absent)" keeps a folder that was not listed apart from one listed with the role "other".
  auto role_of = [&](std::string_view name) -> std::string {
    for (const MailFolder& f : *folders)
      if (f.name == name) return f.role;
    return "(absent)";
  };
  EXPECT_EQ(role_of("INBOX"), "inbox");
  EXPECT_EQ(role_of("Sent"), "sent");
  EXPECT_EQ(role_of("Drafts"), "drafts");
  EXPECT_EQ(role_of("Trash"), "trash");
  EXPECT_EQ(role_of("Junk"), "spam");
  EXPECT_EQ(role_of("Archive"), "archive");
  EXPECT_EQ(role_of("Projects/Work"), "other");
  EXPECT_EQ(role_of("Projects"), "(absent)");  // a parent that holds no mail cannot be selected
  EXPECT_EQ(role_of("Bin Ends"), "trash");
  // Guards against an extra INBOX being added although the server already listed its own.
  EXPECT_EQ(std::count_if(folders->begin(), folders->end(), [](const MailFolder& f) { return f.role == "inbox"; }), 1);
  imap_logout(std::move(s));
}

}  // namespace
}  // namespace bm::mail
