// Build-time tool: turns the front end's built folder into a C++ source holding
// every file as constant bytes, a perfect-hash index over the request paths, and
// the sorted SHA-256 sources of the scripts for the page's security policy.
//
//   embed_assets <dist folder> <output .cpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/asset_hash.h"
#include "system/hash.h"

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  std::string bytes;
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string base64(const unsigned char* data, size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string script_hash(const std::string& bytes) {
  auto digest = bm::system::sha256_digest(bytes);
  return "'sha256-" + base64(digest.data(), digest.size()) + "'";
}

std::string c_string(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_assets <dist folder> <output.cpp>\n";
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<File> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files.push_back({"/" + fs::relative(entry.path(), root).generic_string(), read_all(entry.path())});
  }
  if (files.empty()) {
    std::cerr << "embed_assets: " << root << " holds no files\n";
    return 1;
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  // Find a seed under which every key lands in a slot of its own.
  const size_t slots = std::bit_ceil(files.size() * 2);
  uint64_t seed = 0;
  std::vector<int> table;
  for (;; ++seed) {
    table.assign(slots, -1);
    bool clash = false;
    for (size_t i = 0; i < files.size() && !clash; ++i) {
      auto slot = bm::app::shell::asset_hash(seed, files[i].key) & (slots - 1);
      if (table[slot] >= 0) clash = true;
      else table[slot] = static_cast<int>(i);
    }
    if (!clash) break;
  }

  std::vector<std::string> hashes;
  for (const auto& f : files)
    if (f.key.ends_with(".js")) hashes.push_back(script_hash(f.bytes));
  std::sort(hashes.begin(), hashes.end());

  std::ofstream out(argv[2], std::ios::binary);
  out << "// Generated from the front end's built files; do not edit.\n"
         "#include \"shell/assets.h\"\n\n"
         "namespace bm::app::shell {\nnamespace {\n\n";
  for (size_t i = 0; i < files.size(); ++i) {
    out << "alignas(16) constexpr unsigned char kData" << i << "[] = {";
    for (size_t j = 0; j < files[i].bytes.size(); ++j) {
      if (j % 24 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>(files[i].bytes[j])) << ",";
    }
    out << "0};\n";
  }
  out << "\nconstexpr Asset kAssets[] = {\n";
  for (size_t i = 0; i < files.size(); ++i)
    out << "  {" << c_string(files[i].key) << ", {kData" << i << ", " << files[i].bytes.size() << "}},\n";
  out << "};\n\nconstexpr int kSlots[] = {";
  for (size_t i = 0; i < table.size(); ++i) out << (i % 16 == 0 ? "\n" : "") << table[i] << ",";
  out << "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
  for (const auto& h : hashes) out << "  " << c_string(h) << ",\n";
  if (hashes.empty()) out << "  \"\",\n";
  out << "};\n\n}  // namespace\n\n"
      << "const AssetTable& embedded_assets() {\n"
      << "  static constexpr AssetTable table{" << seed << "ull, kAssets, kSlots, {kScriptHashes, "
      << hashes.size() << "}};\n  return table;\n}\n\n}  // namespace bm::app::shell\n";
  return out ? 0 : 1;
}
