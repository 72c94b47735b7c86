// The test host's /ipc endpoint: `call` answers {resolved} or {rejected} as the bridge does;
// `data` insists on a successful envelope and gives its data.
import assert from "node:assert/strict";

export function ipcClient(port) {
  const call = async (command, args = {}) => {
    const response = await fetch(`http://127.0.0.1:${port}/ipc/${command}`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(args),
    });
    return response.json();
  };
  const data = async (command, args) => {
    const answer = await call(command, args);
    assert.equal(answer.resolved?.success, true, `${command}: ${JSON.stringify(answer)}`);
    return answer.resolved.data;
  };
  return { call, data };
}
