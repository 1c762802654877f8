/*
 * Pairs the account's key list with the switch that stores each value: a key's place in the list
 * is its case number, so the two must change together.
 */
#include "request.hpp"

namespace ferngrove::mail::detail {

namespace json = support::json;
using support::Err;

std::vector<json::Field> account_fields() {
  return {{"host", true}, {"port", true}, {"username", true}, {"password", true}};
}

support::Status<> read_account_field(MailAccountRequest& account, size_t index, const json::Value& v) {
  switch (index) {
    case 0: {
      FG_TRY(account.host, json::read_string(v));
      break;
    }
    case 1: {
      FG_TRY(account.port, json::read_u16(v));
      break;
    }
    case 2: {
      FG_TRY(account.username, json::read_string(v));
      break;
    }
    case 3: {
      FG_TRY(account.password, json::read_string(v));
      break;
    }
    // An index above 3 leaves the account unchanged and still succeeds.
    default: break;
  }
  return support::ok_unit;
}

}  // namespace ferngrove::mail::detail
