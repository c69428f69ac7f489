// The OPDS source: a catalogue's documents read through their next links (at most 100 documents, 8 MiB each,
// 10,000 entries in all; a chain cut by the browse time limit keeps the pages read), cut into one page in the
// catalogue's own order; search by a configured URL template or the catalogue's OpenSearch description (a search
// answered 404 found nothing); publications opened through their acquisition links, with resume.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>
#include <boost/url/url.hpp>

#include "online/online_source.hpp"
#include "online/opds_catalogue.hpp"
#include "online/opds_search_template.hpp"

namespace brelm {

inline constexpr std::size_t OPDS_MAX_DOCUMENTS = 100;

class OpdsSource : public OnlineSource {
 public:
  OpdsSource(boost::urls::url endpoint, std::optional<std::string> search_url, std::optional<SourceAuth> auth,
             bool allow_insecure_http);

  LibraryResult<void> test_connection() override;
  std::optional<std::string> found_search_template() const override { return found_search_template_; }
  std::optional<std::string> replaced_search_template() const override { return replaced_search_template_; }
  LibraryResult<OnlineBrowsePage> browse(const BrowseRequest& request) override;
  LibraryResult<OnlineBrowsePage> search(const BrowseRequest& request) override;
  LibraryResult<RemoteContent> open_remote(const RemoteOpenRequest& request,
                                           const RemoteContentReader& reader) override;

  // `missing_is_empty`: a first page answered 404 is an empty listing (a search with no match), not a gone source.
  LibraryResult<OnlineBrowsePage> fetch_catalogue(const boost::urls::url& start, const BrowseRequest& request,
                                                  bool missing_is_empty = false) const;

 private:
  SourceRequest base_request(std::string url) const;
  // One catalogue document read and parsed; a failed request answers its own key (a 404 is the caller's to read).
  LibraryResult<CatalogueDocument> read_document(const std::string& address) const;
  // The address a search for `query` (trimmed, not empty) reads: the template filled, after its description.
  LibraryResult<boost::urls::url> search_address(std::string_view query) const;
  // The template an OpenSearch description at `address` gives, resolved; none when the document is not one.
  LibraryResult<std::optional<std::string>> read_opensearch_template(const std::string& address) const;
  LibraryResult<boost::urls::url> search_address_of(const std::string& template_text, std::string_view query) const;
  LibraryResult<std::optional<std::vector<std::string>>> probe_search(const std::string& template_text,
                                                                      std::string_view word) const;
  LibraryResult<void> check_search_template(const std::string& template_text, const OnlineBrowsePage& first_page) const;
  // Whether the template answers a word no book holds with the very entries it answers `query` with.
  LibraryResult<bool> ignores_query(const std::string& template_text, std::string_view query) const;
  // The search link the catalogue's root document names, when it is seen to search.
  std::optional<std::string> working_catalogue_search_link() const;

  mutable std::optional<std::string> first_search_link_;  // the search link the root document names

  boost::urls::url endpoint_;
  std::optional<std::string> search_url_;
  std::optional<SourceAuth> auth_;
  bool allow_insecure_http_ = false;
  std::optional<std::string> found_search_template_;
  std::optional<std::string> replaced_search_template_;
};

LibraryResult<std::unique_ptr<OpdsSource>> build_opds_source(const OnlineImportSourceRecord& record,
                                                             const std::optional<boost::json::value>& credential);

}  // namespace brelm
