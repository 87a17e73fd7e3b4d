// Heavy third-party headers compiled once per target.
#pragma once
#include <nlohmann/json.hpp>
#include <fmt/format.h>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
