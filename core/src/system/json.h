#pragma once
#include <nlohmann/json.hpp>

namespace bm {

// Insertion-ordered objects: files are written back with their keys in the order read.
using Json = nlohmann::ordered_json;

}  // namespace bm
