#include "testhost/page_routes.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "config/bridge_script.hpp"
#include "config/page_assets.hpp"
#include "config/permissions.hpp"
#include "testhost/request_guard.hpp"

namespace halvora::testhost {

namespace {

// The same bridge object as in the window; program commands go to /ipc, the host's reserved
// operations to /host, both answering the bridge's envelope. The page carries the run's token,
// which it was loaded with.
std::string http_transport(const std::string& token) {
  return R"JS((function () {
    var authorization = "Bearer )JS" +
         token + R"JS(";
    // Held open for as long as this document lives: the host ends what the document started once
    // it is gone. The host answers it now and then; the next one goes at once.
    function stay() {
      fetch("/document/" + documentId, { method: "POST", headers: { "Authorization": authorization } })
        .then(function (response) { return response.text(); })
        .then(stay, function () { setTimeout(stay, 1000); });
    }
    stay();
    return function (message) {
      var call = JSON.parse(message);
      var base = call.cmd.indexOf("plugin:") === 0 ? "/host/" : "/ipc/";
      return fetch(base + encodeURIComponent(call.cmd), {
        method: "POST",
        headers: {
          "Content-Type": "application/json",
          "Authorization": authorization,
          "X-Halvora-Document": call.doc,
        },
        body: JSON.stringify(call.args),
      }).then(function (response) {
        if (!response.ok) throw new Error("test host answered HTTP " + response.status);
        return response.text();
      });
    };
  })())JS";
}

// There is no window here: the calls that would change one do nothing, the window counts as
// maximized, no other window exists or can be opened, and every dialog is cancelled.
std::string host_operation_answer(const std::string& name) {
  // The test host stands for the main window.
  if (!config::is_operation_granted("main", name)) {
    return nlohmann::json{{"rejected", config::operation_denied_text("main", name)}}.dump();
  }
  if (name == "plugin:window|is_maximized") return R"({"resolved":true})";
  if (name == "plugin:window|exists") return R"({"resolved":false})";
  if (name == "plugin:webview|create_window") {
    return R"({"rejected":"the test host opens no further windows"})";
  }
  return R"({"resolved":null})";
}

std::string with_bridge(std::string document, const std::string& token) {
  std::string tag = "<script>" + config::bridge_script(http_transport(token)) + "</script>";
  auto head = document.find("<head>");
  document.insert(head == std::string::npos ? 0 : head + 6, tag);
  return document;
}

}  // namespace

void add_page_routes(httplib::Server& server, const std::string& token) {
  server.Post(R"(/host/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(host_operation_answer(req.matches[1].str()), "application/json");
  });

  server.Get(R"(/.*)", [token](const httplib::Request& req, httplib::Response& res) {
    std::string key = config::asset_key_for_request(req.path);
    // The document carries the token, so it goes only to whoever already holds it; the other
    // files are the same in every build and hold no secret.
    if (key == "/index.html" && !token_matches(req.get_param_value("token"), token)) {
      res.status = 401;
      res.set_content("the page opens with the token the test host printed: /?token=<token>",
                      "text/plain");
      return;
    }
    auto bytes = config::look_up_asset(config::embedded_page_assets(), key);
    if (!bytes) {
      res.status = 404;
      res.set_content("no page file " + key, "text/plain");
      return;
    }
    if (key == "/index.html") *bytes = with_bridge(std::move(*bytes), token);
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(*bytes), std::string(config::content_type_for(key)));
  });
}

}  // namespace halvora::testhost
