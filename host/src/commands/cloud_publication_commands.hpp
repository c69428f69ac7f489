// The cloud catalogue commands of the library window: the list of the account's cloud publications with their
// local state, the cover cache of cloud publications, and moving a cloud publication into the cloud trash. The
// list reads only the local catalogue; the other two call the server and run their bodies on the blocking pool.
#pragma once

#include <string>

#include "account/account_token_store.hpp"
#include "app/command_registry.hpp"

namespace brelm {

struct CloudCatalogueServices {
  std::string base_url;
  AccountTokenStore tokens;
};

void add_cloud_publication_commands(CommandRegistry& r);
void add_cloud_publication_commands(CommandRegistry& r, CloudCatalogueServices services);

}  // namespace brelm
