#include "lib/page_documents.hpp"

#include "commands/source_meter/page_runs.hpp"

namespace halvora::lib {

void page_document_gone(std::string_view document, std::string_view how) {
  source_meter::stop_page_runs_of_document(document, how);
}

}  // namespace halvora::lib
