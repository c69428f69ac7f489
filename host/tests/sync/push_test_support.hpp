// Helpers of the push-side sync tests: outbox rows written directly, and events read back as a batch reads them.
#pragma once

#include <optional>
#include <string>

#include "sync/outbox_events.hpp"
#include "sync_fixture.hpp"

namespace brelm::test {

struct EventRow {
  std::string id;
  std::int64_t sequence = 1;
  std::string type = "shelf";
  std::string entity_id = "s1";
  std::string operation = "upsert";
  std::optional<std::string> payload;
  std::string status = "PENDING";
  std::string created_at = "2025-01-01T00:00:00+00:00";
  std::string account = "acc";
  std::int64_t base_version = 0;
  std::optional<std::string> prepared_payload;
  std::optional<std::string> prepared_mutation;
  std::int64_t local_revision = 1;
};

class PushTest : public SyncStoreTest {
 protected:
  void add_event(const EventRow& e) const;
  OutboxEvent event(const std::string& id) const;
};

}  // namespace brelm::test
