/*
 * Passes the arguments after the program name to zor_main with standard streams.
 */
#include <iostream>
#include <string>
#include <vector>

#include "server/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bm::mcp::Io io{0, std::cout, std::cerr};
  return bm::mcp::zor_main(args, io);
}
