// The mail commands as the front end reaches them: through the command
// table, on the blocking pool, with the product's trust roots.
#include <gtest/gtest.h>

#include "harness.hpp"

using mailtest::Dovecot;

namespace {

// Runs the product binary through a shell, one mail command per process, and checks the exit
// status and the printed text. The payload sits in single quotes, so it must not contain one
// itself. One test feeds malformed requests that must fail while being read; the other points a
// well-formed request at a local Dovecot whose certificate the product must refuse.
std::string invoke(const std::string& command, const std::string& payload, int* status) {
  return mailtest::run(std::string(FG_INVOKE) + " " + command + " '" + payload + "' </dev/null", status);
}

TEST(MailCommands, ArgumentsAreReadBeforeAnyNetworkWork) {
  struct Case {
    const char* command;
    const char* payload;
    const char* error;
  } cases[] = {
      {"mail_list_inbox", R"({"request":{"host":"h","port":1,"username":"u"}})",
       "invalid args `request` for command `mail_list_inbox`: missing field `password`"},
      {"mail_list_inbox", R"({"request":["h",1,"u","p"]})",
       "invalid args `request` for command `mail_list_inbox`: invalid type: sequence, expected struct "
       "MailListRequest"},
      {"mail_list_inbox", R"({"request":{"host":"h","port":65536,"username":"u","password":"p"}})",
       "invalid args `request` for command `mail_list_inbox`: invalid value: integer `65536`, expected u16"},
      {"mail_get_message", R"({"request":{"host":"h","port":1,"username":"u","password":"p","uid":1,"uid":2}})",
       "invalid args `request` for command `mail_get_message`: duplicate field `uid`"},
      {"mail_get_message", R"({"request":{"host":"h","port":1,"username":"u","password":"p","uid":-1}})",
       "invalid args `request` for command `mail_get_message`: invalid value: integer `-1`, expected u32"},
      {"mail_get_message", R"({"request":{"host":"","port":1,"username":"u","password":"p","uid":1}})",
       "Mail server, email and app password are all required."},
  };
  // The host "h" and port 1 lead to no mail server, so getting exactly these texts shows that the
  // request was rejected before a connection was tried.
  for (const auto& c : cases) {
    int status = 0;
    std::string out = invoke(c.command, c.payload, &status);
    EXPECT_NE(status, 0) << c.payload;
    EXPECT_NE(out.find(c.error), std::string::npos) << c.payload << "\n" << out;
  }
  int status = 0;
  // Disconnecting in a fresh process, with no session to close, still succeeds.
  EXPECT_EQ(invoke("mail_disconnect", "{}", &status), "null\n");
  EXPECT_EQ(status, 0);
}

TEST(MailCommands, ProductTrustsOnlyItsCompiledInRoots) {
  Dovecot d;
  std::string flags = d.flags();
  int status = 0;
  std::string payload = R"({"request":{"host":"localhost","port":)" + std::to_string(d.port()) +
                        R"(,"username":"user@example.test","password":"x"}})";
  std::string out = invoke("mail_list_inbox", payload, &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("TLS error: "), std::string::npos) << out;
  // No login line in the server's log means the handshake failed before the user name and password
  // were sent.
  EXPECT_EQ(d.log().find("Login:"), std::string::npos);
  EXPECT_EQ(d.flags(), flags);
}

}  // namespace
