// Glob patterns matched against a whole text, character by character (Unicode scalar
// values; a byte that is not UTF-8 stands for itself). "*" is any run, none and "/"
// included. The walk keeps only the last "*" to go back to, so a match costs at most
// pattern length times text length steps whatever the pattern: "a*a*a*...b" against a
// long run of "a" cannot blow up.
#pragma once
#include <string_view>

namespace bm::system {

struct GlobSyntax {
  // "?" is any one character; otherwise it stands for itself.
  bool question_mark = true;
  // "[abc]", "[a-z]" and "[!abc]" are classes of one character. The first character after
  // "[" (or "[!") belongs to the class, so "[]]" is "]" and "[*]" a plain "*"; a "-"
  // first or last is itself. Otherwise "[" and "]" stand for themselves.
  bool classes = false;
};

// A pattern with a class left open ("[ab", "[]", "[!]") matches nothing.
bool glob_match(std::string_view pattern, std::string_view text, GlobSyntax syntax = {});
// Whether every class of the pattern is closed.
bool glob_well_formed(std::string_view pattern, GlobSyntax syntax = {});

}  // namespace bm::system
