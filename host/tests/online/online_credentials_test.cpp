// Source credentials in a credential store: reference validation, the stored text, size limit, missing entries
// and the store's failures.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "online/source_credentials.hpp"

namespace brelm {
namespace {

// Exercises the credential functions against an in-memory store: checking a reference, writing,
// reading and deleting. The tests also go to the store directly, to see the exact text written or
// to plant text that is not JSON. The failure switches on the store stay on once set, so the steps
// of the last test depend on their order. REF is a valid reference: a kind, a UUID, "rev" and a
// second UUID.
constexpr const char* REF = "source:0b6f3c1e-9d2a-4c55-8f0e-1a2b3c4d5e6f:rev:7c9e6679-7425-40de-944b-e07fc1f90ae7";

TEST(online_credentials, reference_validation_table) {
  // A UUID may be plain hex or hyphenated in braces, and in upper case, but dropping just one
  // hyphen is refused; the words around the UUIDs must match exactly.
  const std::pair<const char*, bool> cases[] = {
      {REF, true},
      {"task:0B6F3C1E9D2A4C558F0E1A2B3C4D5E6F:rev:{7c9e6679-7425-40de-944b-e07fc1f90ae7}", true},
      {"source:0b6f3c1e-9d2a-4c55-8f0e-1a2b3c4d5e6f:rev:7c9e6679-7425-40de-944b-e07fc1f90ae7:", false},
      {"Source:0b6f3c1e-9d2a-4c55-8f0e-1a2b3c4d5e6f:rev:7c9e6679-7425-40de-944b-e07fc1f90ae7", false},
      {"source:0b6f3c1e-9d2a-4c55-8f0e-1a2b3c4d5e6f:revision:7c9e6679-7425-40de-944b-e07fc1f90ae7", false},
      {"source:0b6f3c1e9d2a-4c55-8f0e-1a2b3c4d5e6f:rev:7c9e6679-7425-40de-944b-e07fc1f90ae7", false},
      {"source:x:rev:y", false},
      {"", false},
  };
  for (const auto& [ref, valid] : cases) EXPECT_EQ(is_valid_credential_ref(ref), valid) << ref;
}

TEST(online_credentials, write_read_delete) {
  MemoryCredentialStore store;
  boost::json::object secret{{"username", "u"}, {"password", "p w"}, {"a", 1}};
  ASSERT_TRUE(write_stored_credential(store, REF, secret));
  auto raw = store.lookup(online_import_credential_service(), REF);
  // The keys come back sorted, not in the order given above.
  EXPECT_EQ(raw.secret.value_or(""), "{\"a\":1,\"password\":\"p w\",\"username\":\"u\"}");
  EXPECT_EQ(online_import_credential_service(), "app.brelm.reader.online-import");
  auto read = read_stored_credential(store, REF);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->value(), boost::json::value(secret));

  ASSERT_TRUE(delete_stored_credential(store, REF));
  ASSERT_TRUE(delete_stored_credential(store, REF));  // a missing entry counts as deleted
  auto gone = read_stored_credential(store, REF);
  // Reading a missing entry succeeds with nothing in it, which keeps it apart from a store
  // failure.
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);

  // The limit counts the serialized text: 16382 characters and two quotes make 16384, and one more
  // character is refused.
  std::string big(16384 - 2, 'x');
  EXPECT_TRUE(write_stored_credential(store, REF, boost::json::value(boost::json::string(big))));
  big.push_back('x');
  EXPECT_EQ(write_stored_credential(store, REF, boost::json::value(boost::json::string(big))).error().detail(),
            "ONLINE_SOURCE_CREDENTIALS_MISSING");
  EXPECT_EQ(write_stored_credential(store, REF, nullptr).error().detail(), "ONLINE_SOURCE_CREDENTIALS_MISSING");
  EXPECT_EQ(read_stored_credential(store, "source:x").error().detail(), "ONLINE_SOURCE_CREDENTIALS_MISSING");
}

TEST(online_credentials, store_failures_have_their_own_keys) {
  MemoryCredentialStore store;
  ASSERT_TRUE(store.store(online_import_credential_service(), REF, "not json"));
  EXPECT_EQ(read_stored_credential(store, REF).error().detail(), "ONLINE_SOURCE_CREDENTIALS_MISSING");
  store.fail_writes = true;
  EXPECT_EQ(write_stored_credential(store, REF, boost::json::object{}).error().detail(),
            "ONLINE_SOURCE_CREDENTIAL_SAVE_FAILED");
  store.fail_reads = true;
  EXPECT_EQ(read_stored_credential(store, REF).error().detail(), "ONLINE_SOURCE_CREDENTIAL_STORE_UNAVAILABLE");
  store.refuse_accounts = true;
  EXPECT_EQ(delete_stored_credential(store, REF).error().detail(), "ONLINE_SOURCE_CREDENTIAL_STORE_UNAVAILABLE");
}

}  // namespace
}  // namespace brelm
