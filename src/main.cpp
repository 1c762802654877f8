#include "lib.hpp"

int main() {
  ferngrove_lib::run();
  return 0;
}
