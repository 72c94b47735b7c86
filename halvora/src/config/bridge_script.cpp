#include "config/bridge_script.hpp"

#include <algorithm>

namespace halvora::config {

std::string bridge_script(std::string_view transport) {
  // Both hosts answer with the same small envelope, so that a rejection always reaches the page
  // as a bare text and a resolution as the already parsed answer, exactly once.
  std::string script = R"JS((function () {
  if (window.__HALVORA_BRIDGE__) return;
  // The program ends what this document started once the document is gone, so every message
  // says which document sent it.
  var documentId = Array.prototype.map
    .call(crypto.getRandomValues(new Uint8Array(16)), function (b) { return (b + 256).toString(16).slice(1); })
    .join("");
  var send = )JS";
  script += transport;
  script += R"JS(;
  function invoke(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args, doc: documentId });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return Promise.resolve()
      .then(function () { return send(message); })
      .then(function (text) {
        var answer = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(answer, "rejected")) throw String(answer.rejected);
        return answer.resolved;
      })
      .catch(function (e) {
        throw typeof e === "string" ? e : String(e && e.message ? e.message : e);
      });
  }
  Object.defineProperty(window, "__HALVORA_BRIDGE__", {
    value: Object.freeze({ invoke: invoke }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
  return script;
}

bool is_document_id(std::string_view id) {
  return id.size() == 32 && std::ranges::all_of(id, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace halvora::config
