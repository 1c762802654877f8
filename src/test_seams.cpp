/*
 * Turns environment variables into overrides for one run, such as other origins or other trust
 * roots. A variable that is unset or empty leaves its setting at the default, and mail roots that
 * fail to parse end the program with exit code 2.
 */
#include "test_seams.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace ferngrove_lib {

TestSeams test_seams_from_environment() {
  TestSeams seams;
  seams.options = {"--automation"};
  // Checked where speech opens it: an unreadable file ends the program too.
  if (const char* speech_ca = std::getenv("FG_TEST_SPEECH_CA"); speech_ca != nullptr && *speech_ca != '\0')
    seams.speech_trust_file = speech_ca;
  if (const char* ollama = std::getenv("FG_TEST_OLLAMA_ORIGIN"); ollama != nullptr && *ollama != '\0')
    seams.ollama_origin = ollama;
  if (const char* search = std::getenv("FG_TEST_SEARCH_ORIGIN"); search != nullptr && *search != '\0')
    seams.search_origin = search;
  const char* ca = std::getenv("FG_TEST_MAIL_CA");
  // The mail roots come last, so this early return skips no other setting.
  if (ca == nullptr || *ca == '\0') return seams;
  std::ifstream in(ca, std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto roots = ferngrove::mail::TrustRoots::from_pem(pem);
  if (!roots.ok()) {
    std::fprintf(stderr, "FG_TEST_MAIL_CA %s: %s\n", ca, roots.error().c_str());
    std::exit(2);
  }
  seams.mail_roots = std::move(roots).value();
  return seams;
}

}  // namespace ferngrove_lib
