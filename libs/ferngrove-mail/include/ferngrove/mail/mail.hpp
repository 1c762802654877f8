// The mail inbox reader: one cached IMAP-over-TLS session, inbox pages and
// single messages.
#pragma once

#include "ferngrove/mail/imap.hpp"
#include "ferngrove/mail/inbox.hpp"
#include "ferngrove/mail/message.hpp"
#include "ferngrove/mail/session.hpp"
#include "ferngrove/mail/text.hpp"
#include "ferngrove/mail/trust.hpp"
