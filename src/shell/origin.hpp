#pragma once
// Which pages are the application's, and where a page may navigate. Our pages come from our own
// scheme and origin (a development build also trusts its local development server); a view never
// leaves them. A link the user follows to the web or to mail goes to the system's handler instead.
#include <string>
#include <string_view>

namespace shell {

// True for norvik://localhost itself and every path below it; with `dev_server`, also for
// http://localhost:3201/.
bool is_app_page(std::string_view uri, bool dev_server = false);

// True for a blob the page made itself ("blob:norvik://localhost/<uuid>"): the only downloads let through.
bool is_app_blob(std::string_view uri, bool dev_server = false);

enum class Navigation {
  allow,            // our origin, or about:blank / about:srcdoc
  open_externally,  // user-initiated http(s) or mailto: hand it to the opener
  refuse,           // everything else: dropped and logged
};

Navigation judge_navigation(std::string_view uri, bool user_gesture, bool dev_server = false);

// The address of an application route ("/norvik/editor?…"); "index.html" means the entry page at "/".
std::string app_url(std::string_view route);

}  // namespace shell
