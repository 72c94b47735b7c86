// A live frame reaches the chart without rendering the page again: React's commits during
// continuous acquisition of a 4096-pixel spectrum render the scan counter and nothing else.
// React reports every commit to a developer-tools hook when one is installed before it loads;
// the check installs one that counts the components each commit rendered.
import assert from "node:assert/strict";
import { scanCounter, startLive, stopLive, withOceanPage } from "./ocean_live.mjs";

// Runs in the page before React: a component rendered in a commit when its fiber did work and
// is not the one the previous commit left (a subtree React skipped keeps its old fibers).
function installCommitCounter() {
  const components = new Set([0, 1, 11, 14, 15]); // function, class, forwardRef, memo, simple memo
  let previous = new Set();
  window.__halvoraCommits = [];
  let renderers = 0;
  window.__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject(renderer) {
      renderers += 1;
      this.renderers.set(renderers, renderer);
      return renderers;
    },
    onCommitFiberRoot(_id, root) {
      const current = new Set();
      let rendered = 0;
      const stack = [root.current];
      while (stack.length > 0) {
        const fiber = stack.pop();
        current.add(fiber);
        if (components.has(fiber.tag) && (fiber.flags & 1) === 1 && !previous.has(fiber)) rendered += 1;
        if (fiber.sibling) stack.push(fiber.sibling);
        if (fiber.child) stack.push(fiber.child);
      }
      previous = current;
      window.__halvoraCommits.push(rendered);
    },
    onCommitFiberUnmount() {},
    onPostCommitFiberRoot() {},
    checkDCE() {},
  };
}

async function liveCommits(page, base) {
  await page.addInitScript(installCommitCounter);
  await startLive(page, base, 4096);
  const counter = scanCounter(page);
  // Past the first frames, which settle the axis and the layout.
  const settled = Number(await counter.textContent()) + 3;
  for (let i = 0; i < 100 && Number(await counter.textContent()) < settled; i += 1) await page.waitForTimeout(100);
  await page.evaluate(() => (window.__halvoraCommits.length = 0));
  const before = Number(await counter.textContent());
  await page.waitForTimeout(2000);
  const frames = Number(await counter.textContent()) - before;
  const commits = await page.evaluate(() => [...window.__halvoraCommits]);
  await stopLive(page);
  // The check counts something: the full tree renders when acquisition stops.
  const stopped = await page.evaluate(() => window.__halvoraCommits.slice(-3));
  return { frames, commits, stopped };
}

export async function liveRenderSuite(ctx) {
  console.log("live frames and React renders");
  await withOceanPage(ctx, 4096, async (page, base) => {
    await ctx.check("a live frame renders the scan counter and nothing else of the page", async () => {
      const { frames, commits, stopped } = await liveCommits(page, base);
      assert.ok(frames >= 5, `${frames} frames in 2 s`);
      assert.ok(commits.length >= frames, `${commits.length} commits for ${frames} frames`);
      // The counter and the indicator it fills in.
      assert.ok(Math.max(...commits) <= 2, `components rendered per commit: ${commits.join(" ")}`);
      assert.ok(Math.max(...stopped) > 20, `components rendered on stop: ${stopped.join(" ")}`);
    });
  });
}
