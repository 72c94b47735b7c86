// The test host's /ipc endpoint: `call` answers {resolved} or {rejected} as the bridge does;
// `data` insists on a successful envelope and gives its data. Every call carries the run's
// token, which the host prints on a line `token <hex>` before it listens.
import assert from "node:assert/strict";

export const TOKEN_LINE = /^token ([0-9a-f]{64})$/m;

/** The token a started host printed; `waitFor` watches its standard output. */
export async function hostToken(waitFor) {
  const [, token] = await waitFor(TOKEN_LINE);
  return token;
}

/** The page's address on the host: the document opens only with the token. */
export function pageUrl(port, token, query = "") {
  return `http://127.0.0.1:${port}/?${query ? `${query}&` : ""}token=${token}`;
}

export function ipcClient(port, token) {
  const call = async (command, args = {}) => {
    const response = await fetch(`http://127.0.0.1:${port}/ipc/${command}`, {
      method: "POST",
      headers: { "content-type": "application/json", authorization: `Bearer ${token}` },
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
