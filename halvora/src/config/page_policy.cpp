#include "config/page_policy.hpp"

#include <array>
#include <cctype>

namespace halvora::config {

namespace {

bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The addresses a desktop browser or mail program is meant for.
bool is_outside_address(std::string_view address) {
  constexpr std::array<std::string_view, 3> kSchemes = {"http://", "https://", "mailto:"};
  for (std::string_view scheme : kSchemes) {
    if (starts_with_no_case(address, scheme) && address.size() > scheme.size()) return true;
  }
  return false;
}

}  // namespace

bool is_own_page(std::string_view address, std::string_view own_origin) {
  // The slash after the origin keeps "halvora://localhost.example/" and
  // "halvora://localhost@example/" out.
  return !own_origin.empty() && address.size() > own_origin.size() &&
         address.starts_with(own_origin) && address[own_origin.size()] == '/';
}

NavigationVerdict decide_navigation(std::string_view address, NavigationKind kind, bool by_operator,
                                    std::string_view own_origin) {
  if (is_own_page(address, own_origin)) {
    // The program opens its further windows itself, with their labels and grants.
    return kind == NavigationKind::InView ? NavigationVerdict::Keep : NavigationVerdict::Refuse;
  }
  if (by_operator && is_outside_address(address)) return NavigationVerdict::OpenOutside;
  return NavigationVerdict::Refuse;
}

bool takes_commands_from(std::string_view origin_header, std::string_view referer,
                         std::string_view view_address, std::string_view own_origin) {
  if (!origin_header.empty() && origin_header != own_origin) return false;
  return is_own_page(referer, own_origin) && is_own_page(view_address, own_origin);
}

}  // namespace halvora::config
