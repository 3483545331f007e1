#include <string>
#include <vector>

#include "main/entry.hpp"

// Arguments on POSIX are bytes; they are passed on as they are.
int main(int argc, char** argv) {
  return kelto::shell_main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
