#pragma once
// Which addresses the program's web views may show and which requests may drive the program.
// Pure decisions over address texts, so that the window host only carries them out.
#include <string_view>

namespace halvora::config {

enum class NavigationKind {
  InView,     // a load in the web view itself: its main frame or one of its sub-frames
  NewWindow,  // a link or script asking for a further window
};

enum class NavigationVerdict {
  Keep,         // the web view loads it
  OpenOutside,  // the desktop's browser or mail program gets it; the web view stays
  Refuse,       // nothing loads
};

// True when `address` is a page of the program's own origin (`own_origin` has no trailing
// slash, e.g. "halvora://localhost").
bool is_own_page(std::string_view address, std::string_view own_origin);

// `by_operator` is true when the operator's own click or key started the navigation. Outside
// addresses leave the program only then: a frame's or a script's load of one is refused, so a
// page can neither embed another site nor start the browser on its own.
NavigationVerdict decide_navigation(std::string_view address, NavigationKind kind, bool by_operator,
                                    std::string_view own_origin);

// A command request is taken only from a document of the program's own origin while the web view
// shows the program's own page. The web view sets both headers and no page can forge them: a
// request across origins always carries its Origin, and the Referer names the sending document
// (the web view leaves Origin out of same-origin requests to the program's scheme, so an absent
// Origin with the own page as Referer is the page itself).
bool takes_commands_from(std::string_view origin_header, std::string_view referer,
                         std::string_view view_address, std::string_view own_origin);

}  // namespace halvora::config
