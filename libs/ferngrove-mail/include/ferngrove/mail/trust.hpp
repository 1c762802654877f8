// The certificate authorities a mail connection trusts.
//
// The product trusts exactly the roots compiled in from the build machine's
// CA bundle; nothing at run time can add one and the system store is never
// read. Tests build a set from their own CA's PEM and hand it to MailState.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "ferngrove/support/result.hpp"

typedef struct x509_store_st X509_STORE;

namespace ferngrove::mail {

class TrustRoots {
 public:
  // The compiled-in set, shared by every caller. It is parsed on its first
  // use (a first TLS connection, or size()), once, not when it is named:
  // naming it is part of the program's start, and parsing some hundred
  // certificates there would hold up the first window.
  static const TrustRoots& builtin();
  // Every certificate of a PEM text; an error when it holds none or one
  // does not parse.
  static support::Result<TrustRoots> from_pem(std::string_view pem);

  size_t size() const;
  // A store holding these roots for one TLS context; the caller owns a
  // reference (X509_STORE_free).
  X509_STORE* new_store_ref() const;

 private:
  TrustRoots(std::shared_ptr<X509_STORE> store, size_t count)
      : store_(std::move(store)), count_(count) {}
  TrustRoots() = default;  // the compiled-in set, not parsed yet
  const TrustRoots& resolved() const;
  std::shared_ptr<X509_STORE> store_;
  size_t count_ = 0;
  bool builtin_ = false;
};

}  // namespace ferngrove::mail
