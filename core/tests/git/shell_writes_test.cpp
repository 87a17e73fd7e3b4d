/*
 * Feeds shell command lines to shell_write_targets and compares the verb and absolute path pairs
 * it returns. The rows run from single redirections through quoting, directory changes, variables,
 * wrappers and nested shells to the tables for git and file tools, so a later group leans on
 * parsing rules pinned by an earlier one. Nothing is executed: the lines are plain text, and a
 * path such as /repo need not exist. A word that cannot be resolved gives no target rather than a
 * guess. The last test calls the word helpers directly, because the rows reach them only through
 * whole commands.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "git/shell_command.h"
#include "git/shell_git_writes.h"
#include "git/shell_scan.h"
#include "git/tool_targets.h"
#include "support/env.h"

namespace bm::git {
namespace {

using Writes = std::vector<ShellWrite>;

// HOME must be set when these tests run, since a std::string cannot be built from the null that
// getenv gives for a missing variable.
std::string home() { return std::getenv("HOME"); }

// Turns a result into one line for a failure message; "(none)" makes an empty list visible.
std::string shown(const Writes& writes) {
  std::string out;
  for (const auto& w : writes) out += "(" + w.verb + ", " + w.target + ") ";
  return out.empty() ? "(none)" : out;
}

// One case: the line to read, the directory it starts in, and the writes expected in the order
// they are found.
struct Row {
  std::string line;
  std::string cwd;
  Writes expected;
};

// Compares whole vectors, so order, count and duplicates all matter, not just membership.
// EXPECT_EQ lets the remaining rows run after a mismatch, and the printed line tells which row
// failed.
void check_rows(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    auto got = shell_write_targets(row.line, row.cwd);
    EXPECT_EQ(got, row.expected) << "line: " << row.line << "\n  got: " << shown(got)
                                 << "\n  expected: " << shown(row.expected);
  }
}

// The verb is the operator as typed, with two exceptions: a descriptor number is dropped, so "2>
// err" gives ">", and ">& all.txt" is also reported as ">". Copying or closing a descriptor, as in
// "2>&1", ">&2" or ">& -", names no file and gives nothing, and neither do the inputs "<" and
// "<<<".
TEST(ShellWrites, RedirectionsAndHereDocuments) {
  // The here-document rows check where the body ends. With "<<-" leading tabs are stripped, so
  // "\tEOF" closes the body and "touch after" is a command again. With plain "<<" the same line
  // belongs to the body, which then runs to the end of the text, leaving only the redirection to f
  // from the opening line.
  check_rows({
      {"echo hi > out.txt", "/repo", {{">", "/repo/out.txt"}}},
      {"echo hi >> log", "/repo", {{">>", "/repo/log"}}},
      {"echo hi >| forced", "/repo", {{">|", "/repo/forced"}}},
      {"make &> build.log", "/repo", {{"&>", "/repo/build.log"}}},
      {"make &>> build.log", "/repo", {{"&>>", "/repo/build.log"}}},
      {"cmd 2>&1 >> log", "/repo", {{">>", "/repo/log"}}},
      {"cmd 2> err", "/repo", {{">", "/repo/err"}}},
      {"cmd >& all.txt", "/repo", {{">", "/repo/all.txt"}}},
      {"cmd >& -", "/repo", {}},
      {"cmd >&2", "/repo", {}},
      {"cat < in.txt", "/repo", {}},
      {"cat <<< 'text' > f", "/repo", {{">", "/repo/f"}}},
      {"echo x>/tmp/a", "/repo", {{">", "/tmp/a"}}},
      {"echo x > ../up.txt", "/repo/sub", {{">", "/repo/up.txt"}}},
      {"echo x > 'my file'", "/repo", {{">", "/repo/my file"}}},
      // The body is text, not commands.
      {"cat <<'EOF' > f\nrm -rf /\nEOF\ntouch after", "/repo", {{">", "/repo/f"}, {"touch", "/repo/after"}}},
      {"cat <<-EOF > f\nrm -rf x\n\tEOF\ntouch after", "/repo", {{">", "/repo/f"}, {"touch", "/repo/after"}}},
      // A plain here-document ends only at an exact line: the tab keeps the body going.
      {"cat <<EOF > f\nrm -rf x\n\tEOF\ntouch after", "/repo", {{">", "/repo/f"}}},
      {"cat <<EOF\nbody\nEOF\nrm y", "/repo", {{"rm", "/repo/y"}}},
  });
}

// Quoting decides both what expands and what splits. Single quotes and a backslash keep "$HOME" as
// literal text under /repo, while double quotes let it expand. A ";" or "|" inside quotes is part
// of the file name, and "#" opens a comment at the start of a word but not inside "a#b".
TEST(ShellWrites, QuotesEscapesAndComments) {
  // One unreadable word empties the whole command: "rm $(ls) x" does not report x either. An
  // unclosed quote and an empty file name also give nothing. A backslash before a newline joins
  // the two lines, so the touch row yields "ab" and not two commands.
  check_rows({
      {"touch '$HOME/x'", "/repo", {{"touch", "/repo/$HOME/x"}}},
      {"touch \"\\$HOME/x\"", "/repo", {{"touch", "/repo/$HOME/x"}}},
      {"touch \"$HOME/x\"", "/repo", {{"touch", home() + "/x"}}},
      {"touch \\$HOME/x", "/repo", {{"touch", "/repo/$HOME/x"}}},
      {"touch a\\ b", "/repo", {{"touch", "/repo/a b"}}},
      {"touch \"a;b\" 'c|d'", "/repo", {{"touch", "/repo/a;b"}, {"touch", "/repo/c|d"}}},
      {"echo 'x > y'", "/repo", {}},
      {"echo \"not > redirected\"", "/repo", {}},
      {"# rm -rf x", "/repo", {}},
      {"ls # rm -rf x", "/repo", {}},
      {"touch a#b", "/repo", {{"touch", "/repo/a#b"}}},
      {"touch a\\\nb", "/repo", {{"touch", "/repo/ab"}}},
      {"rm $(ls) x", "/repo", {}},
      {"rm `ls` x", "/repo", {}},
      {"echo \"unclosed > x", "/repo", {}},
      {"touch \"\"", "/repo", {}},
  });
}

// Both sides of "&&" and "||" are reported, because which of them runs depends on exit codes that
// the text does not show. A newline separates commands just as ";" does, and blank lines between
// them are harmless.
TEST(ShellWrites, CommandSeparatorsAndPipes) {
  // In the second row tee's "-a" is skipped as an option, and the reading side "cat x" adds
  // nothing.
  check_rows({
      {"touch a && touch b || touch c | tee d & touch e ; touch f",
       "/repo",
       {{"touch", "/repo/a"},
        {"touch", "/repo/b"},
        {"touch", "/repo/c"},
        {"tee", "/repo/d"},
        {"touch", "/repo/e"},
        {"touch", "/repo/f"}}},
      {"cat x | tee -a log.txt | grep y > hits", "/repo", {{"tee", "/repo/log.txt"}, {">", "/repo/hits"}}},
      {"make |& tee build.log", "/repo", {{"tee", "/repo/build.log"}}},
      {"ls\nrm old\n\ntouch new", "/repo", {{"rm", "/repo/old"}, {"touch", "/repo/new"}}},
      {"git status; git log", "/repo", {}},
  });
}

// A cd moves the base for the relative paths that follow it, across ";" as well as "&&", while
// parentheses restore the earlier directory: "(cd sub && touch a); touch b" gives /repo/sub/a and
// then /repo/b. After "cd -" or "cd $UNSET" the directory is unknown, so a relative target is
// dropped instead of being placed under /repo.
TEST(ShellWrites, DirectoryChangesAndGroups) {
  // Paths are tidied as text: "a/../b/./c" becomes b/c, and "cd .." from /work/repo makes repo2
  // resolve to /work/repo2. The pushd row shows that /dev/null is reported like other files, so
  // leaving it out is up to the caller.
  check_rows({
      {"cd sub && rm x", "/repo", {{"rm", "/repo/sub/x"}}},
      {"cd /tmp && touch a", "/repo", {{"touch", "/tmp/a"}}},
      {"cd - && touch a", "/repo", {}},
      {"cd && touch a", "/repo", {{"touch", home() + "/a"}}},
      {"cd -P /tmp; touch a", "/repo", {{"touch", "/tmp/a"}}},
      {"pushd build >/dev/null && touch stamp", "/repo", {{">", "/dev/null"}, {"touch", "/repo/build/stamp"}}},
      {"(cd sub && touch a); touch b", "/repo", {{"touch", "/repo/sub/a"}, {"touch", "/repo/b"}}},
      {"cd sub && touch a; touch b", "/repo", {{"touch", "/repo/sub/a"}, {"touch", "/repo/sub/b"}}},
      {"cd $UNSET && touch a", "/repo", {}},
      {"touch a/../b/./c", "/repo", {{"touch", "/repo/b/c"}}},
      {"cd .. && rm -r repo2", "/work/repo", {{"rm", "/work/repo2"}}},
  });
}

// Assignments that stand alone carry over to later commands, so "A=1 B=2" on its own line lets "rm
// $A" reach /repo/1. In "A=1 rm $A" the shell expands the argument before the assignment applies,
// so the value 1 must not be used and no target is reported.
TEST(ShellWrites, VariablesAndAssignments) {
  // An unknown value spreads: X=$UNKNOWN makes X unknown, and D=$(pwd) does the same to D. A
  // quoted '~/h' still resolves to the home folder here, although a shell would keep the tilde.
  // The TMPDIR row falls back to /tmp when the variable is unset or empty, and its expected value
  // is worked out the same way.
  check_rows({
      {"D=/tmp/x; touch $D/f", "/repo", {{"touch", "/tmp/x/f"}}},
      {"D=/tmp/x && touch ${D}/f", "/repo", {{"touch", "/tmp/x/f"}}},
      {"D=$(pwd); touch $D/f", "/repo", {}},
      {"touch $NEVER/f", "/repo", {}},
      {"touch ${HOME}/f ~/g '~/h'",
       "/repo",
       {{"touch", home() + "/f"}, {"touch", home() + "/g"}, {"touch", home() + "/h"}}},
      {"touch $PWD/p", "/repo", {{"touch", "/repo/p"}}},
      {"touch $TMPDIR/t",
       "/repo",
       {{"touch",
         std::string(std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/t"}}},
      {"A=1 B=2\nrm $A", "/repo", {{"rm", "/repo/1"}}},
      {"A=1 rm $A", "/repo", {}},
      {"export OUT=/tmp/o; echo x > $OUT", "/repo", {{">", "/tmp/o"}}},
      {"declare -x OUT=build; rm -rf $OUT", "/repo", {{"rm", "/repo/build"}}},
      {"X=$UNKNOWN; touch $X", "/repo", {}},
      {"echo x > $", "/repo", {}},
  });
}

// Wrappers are peeled off until the real command is reached, which requires knowing the options
// that take a value: in "timeout -s KILL 30 tee log" both KILL and the duration 30 must be skipped
// before tee. They also stack, as "sudo env X=1 nice -n 5 git commit" shows.
TEST(ShellWrites, WrappersAndCommandNames) {
  // With xargs the file names come from standard input, so the directory itself stands for them:
  // "ls | xargs rm" gives /repo. "env -C /tmp" changes the directory for its own command alone,
  // and the next touch is back in /repo. The command name loses its folder, its capitals and its
  // .EXE ending.
  check_rows({
      {"sudo -u root rm -rf build", "/repo", {{"rm", "/repo/build"}}},
      {"nice -n 5 touch f", "/repo", {{"touch", "/repo/f"}}},
      {"timeout -s KILL 30 tee log", "/repo", {{"tee", "/repo/log"}}},
      {"timeout 10s rm x", "/repo", {{"rm", "/repo/x"}}},
      {"nohup rm x &", "/repo", {{"rm", "/repo/x"}}},
      {"xargs -I{} rm {}", "/repo", {{"rm", "/repo/{}"}}},
      {"ls | xargs rm", "/repo", {{"rm", "/repo"}}},
      {"find . -name '*.bak' | xargs sed -i 's/a/b/'", "/repo", {{"sed -i", "/repo"}}},
      {"env FOO=1 touch e", "/repo", {{"touch", "/repo/e"}}},
      {"env -C /tmp touch a; touch b", "/repo", {{"touch", "/tmp/a"}, {"touch", "/tmp/b"}}},
      {"env --chdir=/srv rm x", "/repo", {{"rm", "/srv/x"}}},
      {"command time exec rm x", "/repo", {{"rm", "/repo/x"}}},
      {"/usr/bin/RM.EXE x", "/repo", {{"rm", "/repo/x"}}},
      {"sudo", "/repo", {}},
      {"sudo env X=1 nice -n 5 git commit -m m", "/repo", {{"git commit", "/repo"}}},
  });
}

// A command text handed to another shell is read again by the same rules, starting in the current
// directory. A script file is not opened, so "bash script.sh" and "pwsh -File script.ps1" give
// nothing.
TEST(ShellWrites, NestedShellTexts) {
  // Each eval uses up one level. In "eval eval eval touch three" level 0 holds three evals, level
  // 1 two, level 2 one, and level 3 is the touch itself, which is still read. A fourth eval pushes
  // the touch to level 4, past the limit, and the result is empty.
  check_rows({
      {"bash -lc 'rm x'", "/repo", {{"rm", "/repo/x"}}},
      {"sh -c \"echo hi > out\"", "/repo", {{">", "/repo/out"}}},
      {"bash script.sh", "/repo", {}},
      {"bash -c", "/repo", {}},
      {"eval rm x", "/repo", {{"rm", "/repo/x"}}},
      {"eval 'cd sub; touch y'", "/repo", {{"touch", "/repo/sub/y"}}},
      {"cmd /C del x", "/repo", {{"del", "/repo/x"}}},
      {"powershell -NoProfile -Command Remove-Item x", "/repo", {{"remove-item", "/repo/x"}}},
      // "Remove-Item x" as UTF-16LE in Base64.
      {"powershell -EncodedCommand UgBlAG0AbwB2AGUALQBJAHQAZQBtACAAeAA=", "/repo", {{"remove-item", "/repo/x"}}},
      {"pwsh -File script.ps1", "/repo", {}},
      {"bash -c 'sh -c \"touch deep\"'", "/repo", {{"touch", "/repo/deep"}}},
      // Levels 0 to 3 are read; the fifth level is not.
      {"sh -c 'sh -c \"sh -c \\\"touch level3\\\"\"'", "/repo", {{"touch", "/repo/level3"}}},
      {"eval eval eval touch three", "/repo", {{"touch", "/repo/three"}}},
      {"eval eval eval eval touch four", "/repo", {}},
      {"sudo bash -c 'git -C /srv/app commit -am x'", "/repo", {{"git commit", "/srv/app"}}},
  });
}

TEST(ShellWrites, GitWrites) {
  // Branch, tag, config, stash, remote, worktree and submodule are judged by their arguments: "git
  // branch" lists, "git branch topic" writes. A "-c" setting that can start programs, such as
  // core.hooksPath or an alias, makes even "status" count, while user.name does not. Calling a "!"
  // alias reports the writes of its own text, resolved in the directory that -C chose.
  check_rows({
      {"git commit -m 'msg'", "/repo", {{"git commit", "/repo"}}},
      {"git status", "/repo", {}},
      {"git push origin main", "/repo", {}},
      {"git diff > changes.patch", "/repo", {{">", "/repo/changes.patch"}}},
      {"git -C sub -C ../other add .", "/repo", {{"git add", "/repo/other"}}},
      {"git -C /srv/app checkout -b x", "/repo", {{"git checkout", "/srv/app"}}},
      {"git -C/srv/app reset --hard", "/repo", {{"git reset", "/srv/app"}}},
      {"R=/srv/app; git -C \"$R\" commit -m x", "/repo", {{"git commit", "/srv/app"}}},
      {"git -C \"$NOPE\" commit -m x", "/repo", {}},
      {"GIT_DIR=/r/.git git commit",
       "/repo",
       {{"git commit", "/repo"}, {"git commit", "/r/.git"}, {"git commit", "/r"}}},
      {"git --work-tree=/w --git-dir /w/.git reset --hard",
       "/repo",
       {{"git reset", "/repo"}, {"git reset", "/w"}, {"git reset", "/w/.git"}}},
      {"git branch", "/repo", {}},
      {"git branch -a -v", "/repo", {}},
      {"git branch --list 'fe*'", "/repo", {}},
      {"git branch topic", "/repo", {{"git branch", "/repo"}}},
      {"git branch -D topic", "/repo", {{"git branch", "/repo"}}},
      {"git branch --set-upstream-to=origin/x", "/repo", {{"git branch", "/repo"}}},
      {"git tag -l 'v*'", "/repo", {}},
      {"git tag -n", "/repo", {}},
      {"git tag v1.0", "/repo", {{"git tag", "/repo"}}},
      {"git config user.name", "/repo", {}},
      {"git config user.name Me", "/repo", {{"git config", "/repo"}}},
      {"git config --global user.name", "/repo", {{"git config", "/repo"}}},
      {"git config --get user.name", "/repo", {}},
      {"git stash", "/repo", {{"git stash", "/repo"}}},
      {"git stash list", "/repo", {}},
      {"git remote", "/repo", {}},
      {"git remote -v", "/repo", {}},
      {"git remote add up https://example.invalid/x.git", "/repo", {{"git remote", "/repo"}}},
      {"git worktree list", "/repo", {}},
      {"git worktree add ../w", "/repo", {{"git worktree", "/repo"}}},
      {"git submodule status", "/repo", {}},
      {"git update-ref refs/heads/main HEAD~1", "/repo", {{"git update-ref", "/repo"}}},
      {"git -c alias.x='!rm -rf build' x", "/repo", {{"rm", "/repo/build"}}},
      {"git -c 'alias.x=!true' status", "/repo", {{"git status", "/repo"}}},
      {"git -c core.hooksPath=/dev/null status", "/repo", {{"git status", "/repo"}}},
      {"git -c core.hooksPath=/dev/null", "/repo", {{"git -c", "/repo"}}},
      {"git -c user.name=x commit", "/repo", {{"git commit", "/repo"}}},
      {"git -c user.name=x log", "/repo", {}},
      {"git -C", "/repo", {}},
      {"git --git-dir", "/repo", {}},
      {"git -C sub -c alias.wipe='!rm junk' wipe", "/repo", {{"rm", "/repo/sub/junk"}}},
      {"cd sub && git add a.txt && git commit -m x", "/repo", {{"git add", "/repo/sub"}, {"git commit", "/repo/sub"}}},
  });
}

// For each tool the rows separate the operands that are written from those that are read. mv
// reports both names because the source disappears, cp just the destination, and cp with a single
// operand nothing. Output sent to standard output, as with "gzip -c", "tar xOf" or "wget -O -",
// leaves no target. Where the names are unknown from the text, as with patch, "curl -O" or plain
// wget, the current directory is reported.
TEST(ShellWrites, FileTools) {
  // For "sed -i" the first plain word is the script unless -e gave one, and a suffix such as
  // ".bak" or an empty word before it is skipped too. "touch -d yesterday f" reports the date as a
  // file as well. "/Q" after del is a switch, yet "/usr/x" after md is a path. In Python text an
  // open with 'w' or a write_text names the file, while a plain read gives nothing.
  check_rows({
      {"rm -rf a b", "/repo", {{"rm", "/repo/a"}, {"rm", "/repo/b"}}},
      {"mv a b", "/repo", {{"mv", "/repo/a"}, {"mv", "/repo/b"}}},
      {"cp a b c/", "/repo", {{"cp", "/repo/c"}}},
      {"cp a", "/repo", {}},
      {"cp -t dest a b", "/repo", {{"cp", "/repo/dest"}}},
      {"cp -r /src/. .", "/repo", {{"cp", "/repo"}}},
      {"chmod 644 f", "/repo", {{"chmod", "/repo/f"}}},
      {"truncate -s 0 f", "/repo", {{"truncate", "/repo/f"}}},
      {"touch -d yesterday f", "/repo", {{"touch", "/repo/yesterday"}, {"touch", "/repo/f"}}},
      {"mkdir -p build/out", "/repo", {{"mkdir", "/repo/build/out"}}},
      {"ln -s target link", "/repo", {{"ln", "/repo/link"}}},
      {"sed -i 's/a/b/' f g", "/repo", {{"sed -i", "/repo/f"}, {"sed -i", "/repo/g"}}},
      {"sed -i -e 's/a/b/' f", "/repo", {{"sed -i", "/repo/f"}}},
      {"sed -i .bak 's/a/b/' f", "/repo", {{"sed -i", "/repo/f"}}},
      {"sed -n -i p f", "/repo", {{"sed -i", "/repo/f"}}},
      {"sed --in-place=.orig 's/a/b/' f", "/repo", {{"sed -i", "/repo/f"}}},
      {"sed -i '' 's/a/b/' f", "/repo", {{"sed -i", "/repo/f"}}},
      {"sed 's/a/b/' f > g", "/repo", {{">", "/repo/g"}}},
      {"perl -pi -e 's/a/b/' f", "/repo", {{"perl -i", "/repo/f"}}},
      {"perl -i.bak script.pl f", "/repo", {{"perl -i", "/repo/f"}}},
      {"tar xzf a.tgz -C out", "/repo", {{"tar x", "/repo/out"}}},
      {"tar -czf out.tgz src", "/repo", {{"tar c", "/repo/out.tgz"}}},
      {"tar cf - src", "/repo", {}},
      {"tar xOf a.tar f", "/repo", {}},
      {"tar tf a.tar", "/repo", {}},
      {"gzip -c f > f.gz", "/repo", {{">", "/repo/f.gz"}}},
      {"gzip f", "/repo", {{"gzip", "/repo/f"}}},
      {"xz -dc f", "/repo", {}},
      {"unzip a.zip -d out", "/repo", {{"unzip", "/repo/out"}}},
      {"unzip -l a.zip", "/repo", {}},
      {"curl -o out.html https://example.invalid/", "/repo", {{"curl -o", "/repo/out.html"}}},
      {"curl -sSLO https://example.invalid/f", "/repo", {{"curl -O", "/repo"}}},
      {"curl https://example.invalid/", "/repo", {}},
      {"wget https://example.invalid/", "/repo", {{"wget", "/repo"}}},
      {"wget -O - https://example.invalid/", "/repo", {}},
      {"wget --spider https://example.invalid/", "/repo", {}},
      {"dd if=/dev/zero of=disk.img bs=1M", "/repo", {{"dd", "/repo/disk.img"}}},
      {"ffmpeg -i in.mp4 out.webm", "/repo", {{"ffmpeg", "/repo/out.webm"}}},
      {"ffmpeg -i in.mp4", "/repo", {}},
      {"patch -p1 < fix.diff", "/repo", {{"patch", "/repo"}}},
      {"robocopy src dst /MIR", "/repo", {{"robocopy", "/repo/dst"}}},
      {"copy a b", "/repo", {{"copy", "/repo/b"}}},
      {"del /Q x", "/repo", {{"del", "/repo/x"}}},
      {"md /usr/x", "/repo", {{"md", "/usr/x"}}},
      {"Copy-Item a -Destination b", "/repo", {{"copy-item", "/repo/b"}}},
      {"Move-Item a b", "/repo", {{"move-item", "/repo/a"}, {"move-item", "/repo/b"}}},
      {"Set-Content -Path f -Value x", "/repo", {{"set-content", "/repo/f"}}},
      {"Set-Location sub; ni new.txt", "/repo", {{"ni", "/repo/sub/new.txt"}}},
      {"python3 -c \"open('MEMORY.md','w').write('x')\"", "/repo", {{"python3 script", "/repo/MEMORY.md"}}},
      {"python3 -c \"print(open('MEMORY.md').read())\"", "/repo", {}},
      {"node -e \"require('fs').writeFileSync('notes.txt','x')\"", "/repo", {}},
      {"python3 -c \"import pathlib; pathlib.Path('docs/memory.md').write_text('x')\"",
       "/repo",
       {{"python3 script", "/repo/docs/memory.md"}}},
      {"ls -la; cat README.md; grep -r x .; make -j4", "/repo", {}},
  });
}

// Calls the helpers with words that are already split, to reach edge cases the rows do not show.
TEST(ShellWordHelpers, OptionValuesAndAliasSettings) {
  std::vector<std::string> words{"-xzfout.tar", "-C", "dir"};
  // In a cluster of short options, what follows the letter is its value: after "f" in
  // "-xzfout.tar" comes "out.tar".
  EXPECT_EQ(option_value(words, 'f', "--file"), "out.tar");
  EXPECT_EQ(option_value(words, 'C', "--directory"), "dir");
  // "--" ends the options, so the second --directory is an ordinary word and "a" is the answer.
  EXPECT_EQ(option_value({"--directory=a", "--", "--directory=b"}, 'C', "--directory"), "a");
  // An option at the end of the words has no value, which differs from having an empty one.
  EXPECT_EQ(option_value({"-C"}, 'C', "--directory"), std::nullopt);
  // Backslash folders, capitals and the .CMD ending are all removed, so that Windows spellings
  // meet the same command tables.
  EXPECT_EQ(command_name("C:\\Tools\\Git.CMD"), "git");
  // Spaces around the name and the text are trimmed, and the name is put in lower case because git
  // config keys ignore case.
  auto alias = parse_shell_alias(" Alias.Wipe =! rm -rf x ");
  ASSERT_TRUE(alias);
  EXPECT_EQ(alias->first, "wipe");
  EXPECT_EQ(alias->second, "rm -rf x");
  // Without "!" an alias names a git subcommand, so there is no shell text to read. The next two
  // lines refuse an alias with no name and one whose command is blank.
  EXPECT_FALSE(parse_shell_alias("alias.x=status"));
  EXPECT_FALSE(parse_shell_alias("alias.=!rm x"));
  EXPECT_FALSE(parse_shell_alias("alias.x=!  "));
  // The risk check is wider than the alias parser: an alias without "!" counts here although
  // parse_shell_alias turns it down.
  EXPECT_TRUE(is_risky_git_config("alias.st=status"));
  EXPECT_TRUE(is_risky_git_config("Credential.Helper=store"));
  // A key without "=value" still counts, since git reads it as true.
  EXPECT_TRUE(is_risky_git_config("core.fsmonitor"));
  EXPECT_FALSE(is_risky_git_config("user.name=x"));
  // "Bypass" must be taken as the value of -ExecutionPolicy; otherwise it would become the first
  // word of the command.
  EXPECT_EQ(powershell_command_text({"-NoProfile", "-ExecutionPolicy", "Bypass", "Remove-Item", "x"}), "Remove-Item x");
  EXPECT_EQ(powershell_command_text({"-EncodedCommand", "not base64!"}), std::nullopt);
  // Three bytes decode, but an odd count is no UTF-16 text.
  EXPECT_EQ(powershell_command_text({"-enc", "YWJj"}), std::nullopt);
}

}  // namespace
}  // namespace bm::git
