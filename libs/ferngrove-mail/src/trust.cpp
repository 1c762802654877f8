#include "ferngrove/mail/trust.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

namespace ferngrove::mail {
namespace detail {
extern const unsigned char kBuiltinRootsPem[];
extern const std::size_t kBuiltinRootsPemSize;
}  // namespace detail

using support::Err;
using support::Result;

Result<TrustRoots> TrustRoots::from_pem(std::string_view pem) {
  std::shared_ptr<X509_STORE> store(X509_STORE_new(), X509_STORE_free);
  if (!store) return Err{std::string("cannot allocate a certificate store")};
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  size_t count = 0;
  for (;;) {
    X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!cert) break;
    int added = X509_STORE_add_cert(store.get(), cert);
    X509_free(cert);
    if (!added) {
      unsigned long e = ERR_peek_last_error();
      // The same root twice in a bundle is harmless.
      if (ERR_GET_REASON(e) != X509_R_CERT_ALREADY_IN_HASH_TABLE) {
        ERR_clear_error();
        return Err{std::string("cannot add a trust root")};
      }
    }
    ++count;
  }
  unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  // Running out of PEM blocks ends the loop with "no start line"; anything
  // else is a damaged certificate.
  if (e != 0 && ERR_GET_REASON(e) != PEM_R_NO_START_LINE)
    return Err{std::string("a trust root does not parse")};
  if (count == 0) return Err{std::string("no certificate in the trust roots")};
  return TrustRoots(std::move(store), count);
}

const TrustRoots& TrustRoots::builtin() {
  static const TrustRoots named = [] {
    TrustRoots r;
    r.builtin_ = true;
    return r;
  }();
  return named;
}

// The compiled-in set itself, parsed by the first caller; copies of
// builtin() resolve to the same store.
const TrustRoots& TrustRoots::resolved() const {
  if (!builtin_) return *this;
  static const TrustRoots parsed = [] {
    auto r = from_pem(std::string_view(reinterpret_cast<const char*>(detail::kBuiltinRootsPem),
                                       detail::kBuiltinRootsPemSize));
    // The build refuses an empty bundle, so this only fails on a corrupt one.
    if (!r.ok()) return TrustRoots(std::shared_ptr<X509_STORE>(X509_STORE_new(), X509_STORE_free), 0);
    return std::move(r).value();
  }();
  return parsed;
}

size_t TrustRoots::size() const { return resolved().count_; }

X509_STORE* TrustRoots::new_store_ref() const {
  X509_STORE* store = resolved().store_.get();
  X509_STORE_up_ref(store);
  return store;
}

}  // namespace ferngrove::mail
