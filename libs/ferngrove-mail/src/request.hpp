// Reading the account keys that stand in every mail request object.
#pragma once

#include <vector>

#include "ferngrove/mail/session.hpp"
#include "ferngrove/support/json.hpp"

namespace ferngrove::mail::detail {

// The four account fields, in this order, lead every request's field list.
std::vector<support::json::Field> account_fields();
// Stores field `index` (0..3) of the account.
support::Status<> read_account_field(MailAccountRequest& account, size_t index, const support::json::Value& v);

}  // namespace ferngrove::mail::detail
