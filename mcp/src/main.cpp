#include <iostream>
#include <string>
#include <vector>

#include "entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return bm::mcp::zor_main(args, std::cout, std::cerr);
}
