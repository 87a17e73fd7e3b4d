/*
 * Turns the raw bytes of mail parts into UTF-8 and undoes the base64 and quoted-printable transfer
 * encodings. A charset label is normalised first, then decode_charset handles the labels that need
 * special care and looks up the rest in a table that names the decoder for each. Those decoders
 * work from fixed tables, from a Big5 index built at first use, or through iconv descriptors kept
 * per thread. Bytes that cannot be decoded generally end up as U+FFFD instead of an error; the
 * strict variants return nothing, which lets a caller try the next guess. The transfer decoders
 * yield bytes and know nothing of charsets.
 */
#include "mail/charsets.h"

#include <iconv.h>
#include <functional>
#include <map>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "system/text.h"

namespace bm::mail {
namespace {

// U+FFFD in UTF-8, appended wherever a decoder meets bytes it cannot read.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The range of the code point sets the number of bytes, and each continuation byte carries six
// bits. U+AC00 takes three: 0xE0 | 0xA, 0x80 | 0x30 and 0x80 | 0, which is EA B0 80.
void put_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Surrogates are not characters and have no valid UTF-8 form, so a lone one must not be
    // written as three bytes.
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      out += kReplacement;
      return;
    }
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += kReplacement;
  }
}

// The upper half of a single-byte encoding: the characters of bytes 0x80-0xFF.
using SingleByteTable = std::array<char16_t, 128>;
#include "mail/single_byte_tables.inc"

// The decoders behind the labels. The single-byte encodings decode through the web's
// tables (glibc's leave the bytes a vendor left unassigned without a character, where
// browsers give the C1 code point of the same value); Big5 is read pair by pair as
// browsers read it; the other multi-byte ones go through glibc's iconv.
enum class Kind { Utf8, Utf16Le, Utf16Be, SingleByte, Big5, UserDefined, Replacement, Iconv };

// Only the field that belongs to the kind is set: iconv_name for Iconv, table for SingleByte.
// decode_with reads them without checking for null.
struct Encoding {
  Kind kind = Kind::Iconv;
  const char* iconv_name = nullptr;
  const SingleByteTable* table = nullptr;
};

// Keeps the address of the table, not a copy, so the table must live as long as the label map.
constexpr Encoding single_byte(const SingleByteTable& table) { return {Kind::SingleByte, nullptr, &table}; }

using LabelTable = std::unordered_map<std::string, Encoding>;

// With emplace the first entry for a label stays, so repeating a label in a later call has no
// effect.
void add(LabelTable& t, std::initializer_list<const char*> labels, Encoding e) {
  for (const char* l : labels) t.emplace(l, e);
}

// Built once, at the first call, and only read afterwards; C++ makes the initialisation of a local
// static safe between threads. The keys are lower case, as normalize_charset_label delivers them.
const LabelTable& labels() {
  static const LabelTable table = [] {
    LabelTable t;
    add(t, {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"},
        {Kind::Utf8});
    add(t, {"866", "cp866", "csibm866", "ibm866"}, single_byte(k_ibm866));
    add(t, {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
            "iso_8859-2:1987", "l2", "latin2"},
        single_byte(k_iso_8859_2));
    add(t, {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
            "iso_8859-3:1988", "l3", "latin3"},
        single_byte(k_iso_8859_3));
    add(t, {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
            "iso_8859-4:1988", "l4", "latin4"},
        single_byte(k_iso_8859_4));
    add(t, {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
            "iso_8859-5", "iso_8859-5:1988"},
        single_byte(k_iso_8859_5));
    add(t, {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
            "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
            "iso_8859-6", "iso_8859-6:1987"},
        single_byte(k_iso_8859_6));
    add(t, {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126",
            "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"},
        single_byte(k_iso_8859_7));
    add(t, {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138",
            "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual", "csiso88598i",
            "iso-8859-8-i", "logical"},
        single_byte(k_iso_8859_8));
    add(t, {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"},
        single_byte(k_iso_8859_10));
    add(t, {"iso-8859-13", "iso8859-13", "iso885913"}, single_byte(k_iso_8859_13));
    add(t, {"iso-8859-14", "iso8859-14", "iso885914"}, single_byte(k_iso_8859_14));
    add(t, {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"},
        single_byte(k_iso_8859_15));
    add(t, {"iso-8859-16"}, single_byte(k_iso_8859_16));
    add(t, {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}, single_byte(k_koi8_r));
    add(t, {"koi8-ru", "koi8-u"}, single_byte(k_koi8_u));
    add(t, {"csmacintosh", "mac", "macintosh", "x-mac-roman"}, single_byte(k_macintosh));
    add(t, {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"},
        single_byte(k_windows_874));
    add(t, {"cp1250", "windows-1250", "x-cp1250"}, single_byte(k_windows_1250));
    add(t, {"cp1251", "windows-1251", "x-cp1251"}, single_byte(k_windows_1251));
    // ASCII and Latin-1 labels share the windows-1252 table, as on the web. Mail labelled
    // iso-8859-1 often has curly quotes in 0x80-0x9F: 0x93 becomes U+201C here, where strict
    // Latin-1 would give a control character.
    add(t, {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
            "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1",
            "us-ascii", "windows-1252", "x-cp1252"},
        single_byte(k_windows_1252));
    add(t, {"cp1253", "windows-1253", "x-cp1253"}, single_byte(k_windows_1253));
    add(t, {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
            "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"},
        single_byte(k_windows_1254));
    add(t, {"cp1255", "windows-1255", "x-cp1255"}, single_byte(k_windows_1255));
    add(t, {"cp1256", "windows-1256", "x-cp1256"}, single_byte(k_windows_1256));
    add(t, {"cp1257", "windows-1257", "x-cp1257"}, single_byte(k_windows_1257));
    add(t, {"cp1258", "windows-1258", "x-cp1258"}, single_byte(k_windows_1258));
    add(t, {"x-mac-cyrillic", "x-mac-ukrainian"}, single_byte(k_x_mac_cyrillic));
    // The web's gbk decoder is the gb18030 one.
    add(t, {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk",
            "iso-ir-58", "x-gbk", "gb18030"},
        {Kind::Iconv, "GB18030"});
    add(t, {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}, {Kind::Big5});
    add(t, {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}, {Kind::Iconv, "EUC-JP-MS"});
    add(t, {"csiso2022jp", "iso-2022-jp"}, {Kind::Iconv, "ISO-2022-JP-3"});
    add(t, {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"},
        {Kind::Iconv, "CP932"});
    // The web's EUC-KR decoder is the Unified Hangul Code superset.
    add(t, {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
            "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"},
        {Kind::Iconv, "CP949"});
    // These decode to a single U+FFFD, as on the web. decode_charset catches iso-2022-kr and
    // csiso2022kr before it looks here, so for those two this entry is not reached from there.
    add(t, {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr"},
        {Kind::Replacement});
    add(t, {"unicodefffe", "utf-16be"}, {Kind::Utf16Be});
    // Without a mark the byte order is little-endian. The plain utf-16 label is handled by
    // decode_charset itself.
    add(t, {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"},
        {Kind::Utf16Le});
    add(t, {"x-user-defined"}, {Kind::UserDefined});
    return t;
  }();
  return table;
}

std::optional<Encoding> find_encoding(const std::string& normalized) {
  auto it = labels().find(normalized);
  if (it == labels().end()) return std::nullopt;
  return it->second;
}

// Through iconv; with `strict` any malformed or cut sequence fails the whole run,
// otherwise each one becomes U+FFFD.
// One descriptor per charset and thread, opened at its first use and reset before each
// run: opening one costs far more than most parts take to decode.
class IconvCache {
 public:
  IconvCache() = default;
  // A copy would hold the same descriptors, and both destructors would close them.
  IconvCache(const IconvCache&) = delete;
  IconvCache& operator=(const IconvCache&) = delete;
  ~IconvCache() {
    for (auto& [name, cd] : m_open)
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  iconv_t to_utf8_from(const char* from) {
    auto it = m_open.find(std::string_view(from));
    // A failed open is stored as well, as -1, so an unsupported charset is tried once per thread
    // and then refused straight away.
    if (it == m_open.end()) it = m_open.emplace(std::string(from), iconv_open("UTF-8", from)).first;
    iconv_t cd = it->second;
    // Null arguments return the descriptor to its initial shift state; otherwise what an earlier
    // run left behind, perhaps after stopping in mid-sequence, would affect this one.
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return cd;
  }

 private:
  std::map<std::string, iconv_t, std::less<>> m_open;
};

std::optional<std::string> iconv_decode(std::string_view bytes, const char* from, bool strict) {
  // A descriptor carries conversion state and must not be used by two threads at once, hence one
  // cache for each thread.
  thread_local IconvCache cache;
  iconv_t cd = cache.to_utf8_from(from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::array<char, 8192> buffer{};
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  bool failed = false;
  while (true) {
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    std::size_t rc = in_left > 0 ? iconv(cd, &in, &in_left, &dst, &dst_left)
                                 : iconv(cd, nullptr, nullptr, &dst, &dst_left);
    // Saved at once, because the append below may allocate and change errno.
    int err = errno;
    // iconv may have written characters before it stopped with an error, so the output is taken
    // over whatever the result was.
    out.append(buffer.data(), static_cast<std::size_t>(dst - buffer.data()));
    if (rc != static_cast<std::size_t>(-1)) {
      if (in_left == 0) {
        // Flush the shift state of stateful encodings, then stop.
        char* fdst = buffer.data();
        std::size_t fleft = buffer.size();
        iconv(cd, nullptr, nullptr, &fdst, &fleft);
        out.append(buffer.data(), static_cast<std::size_t>(fdst - buffer.data()));
        break;
      }
      continue;
    }
    // The buffer is full, not the input bad: iconv has already moved in and in_left past what it
    // converted, so the next round goes on from there with an empty buffer.
    if (err == E2BIG) continue;
    if (strict) {
      failed = true;
      break;
    }
    out += kReplacement;
    // For an invalid sequence only one byte is skipped, so that a valid character starting at the
    // next byte is not lost.
    if (err == EILSEQ && in_left > 0) {
      ++in;
      --in_left;
      continue;
    }
    break;  // EINVAL: a sequence cut off by the end of the input
  }
  if (failed) return std::nullopt;
  return out;
}

// Reads two bytes at a time and joins surrogate pairs. A surrogate without its partner, or an odd
// byte at the end, becomes one U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  auto unit = [&](std::size_t at) -> std::uint16_t {
    auto a = static_cast<unsigned char>(bytes[at]);
    auto b = static_cast<unsigned char>(bytes[at + 1]);
    return big_endian ? static_cast<std::uint16_t>((a << 8) | b) : static_cast<std::uint16_t>((b << 8) | a);
  };
  while (i + 1 < bytes.size()) {
    std::uint16_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // The second unit is only consumed when it is a low surrogate. Otherwise it is read again as
      // a unit of its own, so a broken pair does not swallow the next character.
      if (i + 1 < bytes.size()) {
        std::uint16_t low = unit(i);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 2;
          // Each half gives ten bits on top of 0x10000: D83D DE00 is 0x10000 + (0x3D << 10) +
          // 0x200 = 0x1F600.
          put_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
      }
      out += kReplacement;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out += kReplacement;
    } else {
      put_utf8(out, u);
    }
  }
  if (i < bytes.size()) out += kReplacement;
  return out;
}

// Bytes below 0x80 are ASCII in each of these encodings; the table starts at 0x80, so byte 0xE9 is
// looked up at index 0x69.
std::string decode_single_byte(std::string_view bytes, const SingleByteTable& table) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    put_utf8(out, b < 0x80 ? char32_t{b} : char32_t{table[b - 0x80]});
  }
  return out;
}

std::string decode_windows_1252(std::string_view bytes) { return decode_single_byte(bytes, k_windows_1252); }

// Big5 pointers: (lead - 0x81) * 157 + the trail's place among 0x40-0x7E, 0xA1-0xFE.
constexpr std::size_t kBig5Pointers = 126 * 157;
// Below this pointer (leads 0x81-0x86) the web's index holds no character.
constexpr std::size_t kBig5FirstPointer = 942;

// The characters of every Big5 pointer, taken once from glibc's HKSCS table; empty
// where there is none. Four pointers stand for a letter and a combining mark.
const std::vector<std::u32string>& big5_characters() {
  static const std::vector<std::u32string> table = [] {
    std::vector<std::u32string> t(kBig5Pointers);
    iconv_t cd = iconv_open("UTF-32LE", "BIG5-HKSCS");
    if (cd == reinterpret_cast<iconv_t>(-1)) return t;
    // Starts at lead 0x87, since 942 is 6 * 157; the entries below stay empty and so decode as
    // having no character.
    for (std::size_t pointer = kBig5FirstPointer; pointer < kBig5Pointers; ++pointer) {
      std::size_t place = pointer % 157;
      // The reverse of the pointer formula. Pointer 5495 is 35 * 157 + 0, giving the pair A4 40.
      // Places from 0x3F on jump to the second trail range: 0x62 + 0x3F is 0xA1.
      char pair[2] = {static_cast<char>(0x81 + pointer / 157), static_cast<char>(place < 0x3F ? 0x40 + place : 0x62 + place)};
      char* in = pair;
      std::size_t in_left = 2;
      std::array<char, 32> buffer{};
      char* dst = buffer.data();
      std::size_t dst_left = buffer.size();
      // Clears what a pair that failed may have left in the descriptor before the next one is
      // tried.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &in, &in_left, &dst, &dst_left) == static_cast<std::size_t>(-1) || in_left != 0) continue;
      iconv(cd, nullptr, nullptr, &dst, &dst_left);  // a letter held back for a mark comes out here
      std::u32string points;
      for (char* at = buffer.data(); at + 4 <= dst; at += 4) {
        auto byte = [&](int k) { return static_cast<char32_t>(static_cast<unsigned char>(at[k])); };
        points += byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
      }
      t[pointer] = std::move(points);
    }
    iconv_close(cd);
    // The four pairs browsers read as a letter with a combining mark.
    t[1133] = U"\u00CA\u0304";
    t[1135] = U"\u00CA\u030C";
    t[1164] = U"\u00EA\u0304";
    t[1166] = U"\u00EA\u030C";
    return t;
  }();
  return table;
}

// As browsers decode Big5: a lead byte takes the next byte as its trail; a pair without
// a character is one U+FFFD, and an ASCII trail is then read again on its own.
std::string decode_big5(std::string_view bytes) {
  const auto& characters = big5_characters();
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      continue;
    }
    // 0x80 and 0xFF cannot start a pair, and a lead as the last byte has no trail to read.
    if (lead == 0x80 || lead == 0xFF || i + 1 == bytes.size()) {
      out += kReplacement;
      continue;
    }
    auto trail = static_cast<unsigned char>(bytes[i + 1]);
    const bool in_range = (trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE);
    if (in_range) {
      // The trail check above keeps the pointer inside the table: the largest pair, FE FE, gives
      // 125 * 157 + 156 = 19781, the last index.
      std::size_t pointer = (lead - 0x81) * 157 + (trail - (trail < 0x7F ? 0x40 : 0x62));
      if (!characters[pointer].empty()) {
        for (char32_t cp : characters[pointer]) put_utf8(out, cp);
        ++i;
        continue;
      }
    }
    out += kReplacement;
    if (trail >= 0x80) ++i;  // an ASCII trail is read again on its own
  }
  return out;
}

std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    // The upper half maps into the private use area: 0x80 becomes U+F780 and 0xFF becomes U+F7FF,
    // so the original byte can still be told from the character.
    put_utf8(out, b < 0x80 ? char32_t{b} : char32_t{0xF780u + b - 0x80u});
  }
  return out;
}

// Picks the decoder by kind and returns text for any input. When iconv has no descriptor for the
// charset, the bytes are read as UTF-8 with replacements.
std::string decode_with(std::string_view bytes, const Encoding& e) {
  switch (e.kind) {
    case Kind::Utf8: return system::utf8_lossy(bytes);
    case Kind::Utf16Le: return decode_utf16(bytes, false);
    case Kind::Utf16Be: return decode_utf16(bytes, true);
    case Kind::SingleByte: return decode_single_byte(bytes, *e.table);
    case Kind::Big5: return decode_big5(bytes);
    case Kind::UserDefined: return decode_user_defined(bytes);
    // The content is not decoded at all: however long it is, it yields one replacement character,
    // and none when empty.
    case Kind::Replacement: return bytes.empty() ? std::string() : std::string(kReplacement);
    case Kind::Iconv: break;
  }
  if (auto text = iconv_decode(bytes, e.iconv_name, false)) return *text;
  return system::utf8_lossy(bytes);
}

std::string euc_kr_lossy(std::string_view bytes) { return decode_with(bytes, {Kind::Iconv, "CP949"}); }

// A byte-order mark overrides the label.
std::optional<std::string> sniff_bom(std::string_view bytes) {
  // The mark itself is cut off before decoding. Nothing is returned when there is none, and the
  // caller goes on with the label.
  if (bytes.starts_with("\xEF\xBB\xBF")) return system::utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
  return std::nullopt;
}

// ISO-2022-KR is EUC-KR in 7 bits: SO/SI switch the double-byte mode, whose pairs
// are EUC-KR with bit 7 cleared.
std::string iso_2022_kr_to_euc_kr(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  bool double_byte = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<unsigned char>(bytes[i]);
    // ESC $ ) C only announces the Korean set and yields no text, so its four bytes are dropped;
    // any other escape byte is passed through.
    if (b == 0x1B) {
      if (bytes.substr(i + 1, 3) == "$)C") {
        i += 3;
        continue;
      }
      out += static_cast<char>(b);
    } else if (b == 0x0E) {
      double_byte = true;
    } else if (b == 0x0F) {
      double_byte = false;
    } else if (b == '\n' || b == '\r') {
      out += static_cast<char>(b);
      double_byte = false;
    } else if (double_byte && b >= 0x21 && b <= 0x7E && i + 1 < bytes.size() &&
               static_cast<unsigned char>(bytes[i + 1]) >= 0x21 &&
               static_cast<unsigned char>(bytes[i + 1]) <= 0x7E) {
      // Setting bit 7 in both bytes gives the EUC-KR pair: 30 21 becomes B0 A1, the syllable
      // U+AC00.
      out += static_cast<char>(b | 0x80);
      out += static_cast<char>(static_cast<unsigned char>(bytes[i + 1]) | 0x80);
      ++i;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard alphabet; with `padded` the length must be a multiple of 4 with '=' only
// at the end, without it no '=' may appear. Non-zero trailing bits are refused.
std::optional<std::string> base64_strict(std::string_view text, bool padded) {
  std::size_t data_len = text.size();
  if (padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    // At most two signs are taken as padding; a third stays in the data and is refused there,
    // since it is not in the alphabet.
    while (pad < 2 && data_len > 0 && text[data_len - 1] == '=') {
      --data_len;
      ++pad;
    }
  }
  // One character left over holds six bits, too few for a byte, so no encoder produces this
  // length.
  if (data_len % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(data_len * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    int v = base64_value(text[i]);
    if (v < 0) return std::nullopt;
    // Old bits fall off the top of acc, which does no harm: at most the lowest twelve are still
    // needed.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // QQ== gives 0x41 with four zero bits left over and is accepted; QR== leaves 0001 and is
  // refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

// Brings a label to the form of the table keys: outer blanks and quotes go, double quotes before
// single ones, and the rest is put in lower case.
std::string normalize_charset_label(std::string_view label) {
  std::string_view s = system::trim(label);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  while (!s.empty() && s.front() == '\'') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\'') s.remove_suffix(1);
  // A star starts a language suffix, so UTF-8*en becomes utf-8.
  if (auto star = s.find('*'); star != std::string_view::npos) s = s.substr(0, star);
  return system::to_lower_ascii(system::trim(s));
}

// Returns nothing at the first byte sequence CP949 cannot read, so callers can use it to test a
// guess and not only to decode.
std::optional<std::string> decode_euc_kr_strict(std::string_view bytes) {
  return iconv_decode(bytes, "CP949", true);
}

std::string decode_charset(std::string_view bytes, std::string_view label) {
  const std::string name = normalize_charset_label(label);
  // These labels, or none at all, are often put on text in another encoding, so the bytes are
  // tested before the label is believed.
  if (name.empty() || name == "utf8" || name == "utf-8" || name == "ascii" || name == "us-ascii") {
    // UTF-8 must be tried before Korean: its check is the stricter one, and many UTF-8 sequences
    // can also be read as CP949 pairs. B0 A1 fails here and then decodes as U+AC00.
    if (system::is_valid_utf8(bytes)) return std::string(bytes);
    if (auto korean = decode_euc_kr_strict(bytes)) return *korean;
    // An explicit UTF-8 label keeps its word here and only the broken places are replaced; a
    // missing or ASCII label goes on to the byte-order mark and then windows-1252.
    if (name == "utf8" || name == "utf-8") return system::utf8_lossy(bytes);
    if (auto sniffed = sniff_bom(bytes)) return *sniffed;
    return decode_windows_1252(bytes);
  }
  // Several of these Korean names, such as uhc and ms949, are not in the label table and would
  // otherwise count as unknown.
  if (name == "uhc" || name == "cp949" || name == "ms949" || name == "ksc5601" || name == "ksc_5601" ||
      name == "ks_c_5601" || name == "ksc5601-1987" || name == "x-windows-949") {
    if (auto sniffed = sniff_bom(bytes)) return *sniffed;
    return euc_kr_lossy(bytes);
  }
  // Only a UTF-16 mark is looked for here; it sets the byte order and is removed.
  if (name == "utf-16") {
    if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
    if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
    return decode_utf16(bytes, false);
  }
  // Must come before the table lookup, where this label would turn the whole text into one U+FFFD.
  if (name == "iso-2022-kr" || name == "csiso2022kr") {
    std::string euc = iso_2022_kr_to_euc_kr(bytes);
    if (auto sniffed = sniff_bom(euc)) return *sniffed;
    return euc_kr_lossy(euc);
  }
  if (auto encoding = find_encoding(name)) {
    if (auto sniffed = sniff_bom(bytes)) return *sniffed;
    return decode_with(bytes, *encoding);
  }
  // The label is unknown, so the bytes decide: valid UTF-8, then clean CP949, and last UTF-8 with
  // replacements.
  if (system::is_valid_utf8(bytes)) return std::string(bytes);
  if (auto korean = decode_euc_kr_strict(bytes)) return *korean;
  return system::utf8_lossy(bytes);
}

// Tries the strict readings first and repairs only what they refuse. An empty or blank body gives
// an empty string; nothing is returned only when there is text but no character of the base64
// alphabet in it.
std::optional<std::string> decode_base64_body(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes)
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') text += c;
  // Padded comes first, then the form without padding: QQ fails the length test of the first and
  // gives 0x41 in the second.
  if (auto padded = base64_strict(text, true)) return padded;
  if (auto unpadded = base64_strict(text, false)) return unpadded;
  std::string kept;
  kept.reserve(text.size());
  for (char c : text)
    if (base64_value(c) >= 0) kept += c;
  if (kept.empty()) return std::nullopt;
  // A single leftover character cannot complete a byte, so it is dropped. QR==, refused above for
  // its trailing bits, arrives here as QR and yields 0x41.
  if (kept.size() % 4 == 1) kept.pop_back();
  // Lenient last pass: stray trailing bits are ignored rather than refusing the body.
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : kept) {
    acc = (acc << 6) | static_cast<std::uint32_t>(base64_value(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// Header mode reads an underscore as a space and knows no soft line breaks; body mode is the other
// way round. The result is bytes still in the part's charset.
std::string decode_quoted_printable(std::string_view bytes, bool header_mode) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (header_mode && c == '_') {
      out += ' ';
      continue;
    }
    if (c != '=') {
      out += c;
      continue;
    }
    if (!header_mode) {
      // An = before a line end is a soft break that joins two lines. Blanks between the two are
      // skipped as well, since mail systems may add them at the end of a line.
      std::size_t j = i + 1;
      while (j < bytes.size() && (bytes[j] == ' ' || bytes[j] == '\t')) ++j;
      if (j + 1 < bytes.size() && bytes[j] == '\r' && bytes[j + 1] == '\n') {
        i = j + 1;
        continue;
      }
      if (j < bytes.size() && bytes[j] == '\n') {
        i = j;
        continue;
      }
    }
    // Both digits must be present and valid: =EA becomes the byte 0xEA.
    if (i + 2 < bytes.size()) {
      int hi = system::hex_digit_value(bytes[i + 1]);
      int lo = system::hex_digit_value(bytes[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>((hi << 4) | lo);
        i += 2;
        continue;
      }
    }
    // An = that starts neither an escape nor a soft break is kept as text, and what follows it is
    // read normally, so no content is lost.
    out += c;
  }
  return out;
}

}  // namespace bm::mail
