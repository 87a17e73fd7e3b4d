/*
 * Decides from a file's name, and in one case from its mode bits, whether it belongs to a mail
 * store or should be shown in its folder rather than opened. Every name is first reduced by
 * attachment_name_key, then the text after its last dot is looked up in a fixed list. A name such
 * as "Setup.EXE. " is therefore judged as "setup.exe".
 */
#include "open_checks.h"

#include <sys/stat.h>

#include <array>
#include <optional>

#include "system/text.h"

namespace bm::app {
namespace {

namespace fs = std::filesystem;

// Entries in both lists must be lower case and without a dot, since they are compared exactly with
// the reduced key.
constexpr std::array<std::string_view, 7> kMailStore = {"eml", "msg", "oft", "emlx", "mbox", "emlxpart", "mailtoloc"};

// clang-format off
constexpr std::array<std::string_view, 101> kRisky = {
    "action", "app", "appimage", "applescript", "application", "appref-ms", "bash", "bat", "cmd", "com", "command",
    "cpl", "csh", "deb", "desktop", "dmg", "exe", "fish", "gadget", "hta", "inetloc", "inf", "ins", "iso", "isp",
    "jar", "js", "jse", "ksh", "lnk", "mailtoloc", "mde", "msc", "msh", "msi", "msix", "msixbundle", "msp", "mst",
    "osascript", "pkg", "mpkg", "pif", "pl", "plugin", "prefpane", "ps1", "ps1xml", "ps2", "psc1", "psm1", "py",
    "pyw", "rb", "reg", "rpm", "run", "scf", "scpt", "scptd", "scr", "sct", "settingcontent-ms", "sh", "shb", "shs",
    "chm", "terminal", "tool", "url", "vb", "vbe", "vbs", "vhd", "vhdx", "webloc", "workflow", "ws", "wsc", "wsf",
    "wsh", "xll", "xpi", "zsh", "img", "fileloc", "library-ms", "searchconnector-ms", "appx", "appxbundle",
    "diagcab", "cab", "kext", "mobileconfig", "saver", "xpc", "bundle", "framework", "qlgenerator", "osax", "service",
};
// clang-format on

std::optional<std::string> extension_of(const std::string& key) {
  // "a.tar.gz" gives "gz" and ".profile" gives "profile". The key never ends in a dot, so a found
  // extension is not empty.
  std::size_t dot = key.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  return key.substr(dot + 1);
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, const std::optional<std::string>& extension) {
  if (!extension) return false;
  for (std::string_view entry : list)
    if (entry == *extension) return true;
  return false;
}

// The last component when it is an ordinary name.
std::optional<std::string> final_name(const fs::path& path) {
  // A path ending in a slash has an empty filename and so gives no name.
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return system::utf8_lossy(name.native());
}

}  // namespace

std::string attachment_name_key(std::string_view name) {
  // Both separators are cut, so "C:\docs\Run.BAT" becomes "Run.BAT" here as well.
  if (std::size_t cut = name.find_last_of("/\\"); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  std::string_view text = system::trim(name);
  // Looped because the endings can be mixed: "setup.exe . " loses a blank, a dot and a blank in
  // turn. The no-break space is two bytes in UTF-8, hence the removal of two.
  for (;;) {
    if (text.ends_with(' ') || text.ends_with('.'))
      text.remove_suffix(1);
    else if (text.ends_with("\u00a0"))
      text.remove_suffix(2);
    else
      break;
  }
  return system::to_lower(text);
}

bool is_mail_store_file(std::string_view name) { return listed(kMailStore, extension_of(attachment_name_key(name))); }

bool is_mail_store_path(const fs::path& path) {
  auto name = final_name(path);
  return name && is_mail_store_file(*name);
}

bool opens_folder_instead(const fs::path& path) {
  // The name is enough by itself, so a listed extension answers true without the file being looked
  // at.
  if (auto name = final_name(path); name && listed(kRisky, extension_of(attachment_name_key(*name)))) return true;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  // stat follows links, so the target's mode counts. Folders usually carry execute bits too, hence
  // the test for a regular file. Mode 0644 gives false and 0744 gives true.
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace bm::app
