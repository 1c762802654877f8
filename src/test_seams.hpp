// The test-only settings of the automation copy and of fg-invoke, read from
// the environment. Compiled into those two programs only, never into the
// product, which keeps its compiled-in trust roots.
#pragma once

#include "lib.hpp"

namespace ferngrove_lib {

// FG_TEST_MAIL_CA names a PEM file of roots that mail trusts instead of the
// compiled-in ones, so tests reach a loopback IMAP server with a test CA;
// FG_TEST_SPEECH_CA one that speech model downloads trust instead of the
// system's, for a loopback HTTPS model server; FG_TEST_OLLAMA_ORIGIN an
// origin (and path) that Ollama's requests go to instead of the local
// Ollama server, for the scripted model peer. A
// named file that cannot be used ends the program (exit 2): a test must
// never run against roots it did not ask for.
TestSeams test_seams_from_environment();

}  // namespace ferngrove_lib
