#include "config/page_policy.hpp"

#include <gtest/gtest.h>

namespace halvora::config {
namespace {

constexpr std::string_view kOrigin = "halvora://localhost";

struct NavigationCase {
  std::string_view address;
  NavigationKind kind;
  bool by_operator;
  NavigationVerdict verdict;
};

TEST(PagePolicy, NavigationStaysOnTheProgramsOwnPages) {
  using K = NavigationKind;
  using V = NavigationVerdict;
  const NavigationCase cases[] = {
      {"halvora://localhost/", K::InView, false, V::Keep},
      {"halvora://localhost/index.html?window=source-meter-debug", K::InView, false, V::Keep},
      // The program opens its own further windows; a page's window.open does not.
      {"halvora://localhost/index.html", K::NewWindow, true, V::Refuse},
      // Look-alikes of the own origin.
      {"halvora://localhost.example.com/", K::InView, false, V::Refuse},
      {"halvora://localhost@example.com/", K::InView, false, V::Refuse},
      {"halvora://localhost", K::InView, false, V::Refuse},
      {"halvora://other/", K::InView, false, V::Refuse},
      // A link the operator follows opens in the desktop's programs.
      {"https://www.example.com/products", K::InView, true, V::OpenOutside},
      {"http://example.com/", K::NewWindow, true, V::OpenOutside},
      {"HTTPS://EXAMPLE.COM/", K::InView, true, V::OpenOutside},
      {"mailto:support@example.com", K::InView, true, V::OpenOutside},
      // Loads nobody clicked: a frame embedding another site, a script's redirect or popup.
      {"https://www.example.com/", K::InView, false, V::Refuse},
      {"https://www.example.com/", K::NewWindow, false, V::Refuse},
      // Addresses that are neither the program's nor a browser's business.
      {"file:///etc/passwd", K::InView, true, V::Refuse},
      {"data:text/html,<p>x</p>", K::InView, true, V::Refuse},
      {"javascript:alert(1)", K::InView, true, V::Refuse},
      {"about:blank", K::InView, true, V::Refuse},
      {"https://", K::InView, true, V::Refuse},
      {"", K::InView, true, V::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_navigation(c.address, c.kind, c.by_operator, kOrigin), c.verdict)
        << c.address << " kind " << static_cast<int>(c.kind) << " by operator " << c.by_operator;
  }
}

TEST(PagePolicy, CommandsOnlyFromTheOwnPageShowingInTheView) {
  struct Case {
    std::string_view origin, referer, view;
    bool taken;
  };
  constexpr std::string_view kPage = "halvora://localhost/index.html";
  const Case cases[] = {
      // The page itself: same-origin requests carry no Origin.
      {"", kPage, kPage, true},
      {"halvora://localhost", kPage, kPage, true},
      {"", "halvora://localhost/index.html?window=log", "halvora://localhost/index.html?window=log",
       true},
      // A frame of another origin inside the own page, with or without its Referer.
      {"https://www.example.com", "https://www.example.com/frame", kPage, false},
      {"https://www.example.com", "", kPage, false},
      {"https://www.example.com", kPage, kPage, false},
      // Sandboxed frames and data: documents have an opaque origin.
      {"null", kPage, kPage, false},
      // Neither header tells who sent it.
      {"", "", kPage, false},
      {"", "https://www.example.com/", kPage, false},
      {"halvora://localhost.example.com", kPage, kPage, false},
      // The view has left the program's page.
      {"", kPage, "https://www.example.com/", false},
      {"", kPage, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(takes_commands_from(c.origin, c.referer, c.view, kOrigin), c.taken)
        << "origin '" << c.origin << "' referer '" << c.referer << "' view '" << c.view << "'";
  }
}

}  // namespace
}  // namespace halvora::config
