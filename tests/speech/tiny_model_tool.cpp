// Writes the tests' tiny whisper.cpp model to the path given, for suites
// outside C++ (the real window's model download).
#include <cstdio>
#include <exception>

#include "tiny_model.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <model.bin>\n", argv[0]);
    return 2;
  }
  try {
    speech_fixtures::write_tiny_model(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
