// The desktop program: one window showing the embedded front end.
#include <iostream>
#include <string>
#include <vector>

#include "app_main.h"
#include "app_start.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return bm::app::app_main(args, std::cout, std::cerr, [] { return bm::app::run_app(); });
}
