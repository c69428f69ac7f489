// The credential store on the desktop's Secret Service through libsecret: one item per (service, account) under a
// schema of this application, in the default collection. libsecret's errors are dropped here; the token store
// turns the outcome into its own texts.
#include <libsecret/secret.h>

#include <string>

#include "account/account_token_store.hpp"

namespace brelm {
namespace {

// The static object gives libsecret a pointer that stays valid between calls. With
// SECRET_SCHEMA_NONE the schema name takes part in matching, so changing it or an attribute name
// would leave items stored earlier unfound. The null-named entry ends the attribute list.
const SecretSchema* token_schema() {
  static const SecretSchema schema = {"app.brelm.reader.SessionToken",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// The length is passed explicitly because a string_view need not end in NUL.
bool is_utf8(std::string_view text) { return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr); }

// Holds no state: each operation is a blocking libsecret call that finds its item by the service
// and account attributes. Only can_open checks those two texts; the other methods pass them on
// unchecked, so it has to be asked first.
class SecretServiceStore : public CredentialStore {
 public:
  // Attributes are UTF-8 text without NUL; an account id that is not cannot name an item.
  bool can_open(std::string_view service, std::string_view account) override {
    return is_utf8(service) && is_utf8(account) && account.find('\0') == std::string_view::npos;
  }

  bool store(std::string_view service, std::string_view account, std::string_view secret) override {
    // The secret travels as a C string, which would end at the first NUL: "ab", NUL, "cd" would be
    // stored as "ab". Such a value is refused before the service is contacted.
    if (!is_utf8(secret) || secret.find('\0') != std::string_view::npos) return false;
    // Copies supply the terminating NUL that c_str() promises and a string_view does not.
    const std::string s(service), a(account), value(secret);
    const std::string label = "Brelm Reader session (" + a + ")";
    GError* error = nullptr;
    // An item with the same attributes is updated, not duplicated. The label is only for display
    // and plays no part in finding the item. The attribute name and value pairs must fit the
    // schema and end with nullptr.
    gboolean ok = secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                             nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error) g_error_free(error);
    return ok;
  }

  Lookup lookup(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(token_schema(), nullptr, &error, "service", s.c_str(), "account",
                                               a.c_str(), nullptr);
    // A failed call is reported apart from a missing item, since both can come back with a null
    // password; the error has to be looked at first.
    if (error) {
      g_error_free(error);
      if (found) secret_password_free(found);
      return {true, std::nullopt};
    }
    if (!found) return {};
    // Copied before the release, because libsecret owns the buffer's allocation and
    // secret_password_free wipes it.
    std::string secret(found);
    secret_password_free(found);
    return {false, std::move(secret)};
  }

  Removal remove(std::string_view service, std::string_view account) override {
    const std::string s(service), a(account);
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(token_schema(), nullptr, &error, "service", s.c_str(), "account",
                                                  a.c_str(), nullptr);
    if (error) {
      g_error_free(error);
      return Removal::failed;
    }
    // Without an error, FALSE means that nothing matched, so removing an absent item is told apart
    // from a failure.
    return removed ? Removal::removed : Removal::missing;
  }
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_credential_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace brelm
