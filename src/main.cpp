/*
 * Runs the application, with test seams only under FG_AUTOMATION.
 */
#include "lib.hpp"
#ifdef FG_AUTOMATION
#include "test_seams.hpp"
#endif

int main() {
#ifdef FG_AUTOMATION
  ferngrove_lib::run(ferngrove_lib::test_seams_from_environment());
#else
  ferngrove_lib::run();
#endif
  return 0;
}
