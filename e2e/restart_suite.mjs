// The page in Chromium against the test host with the simulated spectrometer: it connects,
// shows the device, writes its settings and the device's project registry, and after a restart
// of the program finds them again, the spectrum view's display range included. A settings file
// it cannot read is reported on screen and keeps a new project out of the registry.
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import assert from "node:assert/strict";
import { findFiles, withHostPage } from "./host_session.mjs";

export async function restartSuite({ binDir, browser, check, freePort, watchOutput, withTimeout, exited }) {
  console.log("page state across a restart");
  const appDir = mkdtempSync(path.join(tmpdir(), "halvora-restart-"));

  const session = (body, dir = appDir) =>
    withHostPage({ binDir, browser, freePort, watchOutput, withTimeout, exited }, dir, async (page, url) => {
      await page.goto(url);
      await body(page);
    });

  const settingsFile = (dir = appDir) => path.join(dir, "config", "settings.json");
  const readSettings = () => JSON.parse(readFileSync(settingsFile(), "utf8"));
  const registryOf = (dir = appDir) => {
    const devices = readdirSync(path.join(dir, "config", "devices"));
    assert.equal(devices.length, 1, `one device registry: ${devices}`);
    return JSON.parse(readFileSync(path.join(dir, "config", "devices", devices[0], "projects.json"), "utf8"));
  };
  const connected = async (page) => {
    await page.getByText("光谱仪已连接").waitFor({ timeout: 30000 });
    await page.getByText(/已加载(上次|默认)项目/).waitFor({ timeout: 15000 });
  };
  const rangeDialog = async (page) => {
    await page.getByRole("main").getByRole("button", { name: "显示范围", exact: true }).click();
    return page.getByRole("dialog", { name: "显示范围" });
  };
  const scratch = [];

  try {
    await check("the page connects the simulated spectrometer and shows it", async () => {
      await session(async (page) => {
        await page.getByText("光谱仪已连接").waitFor({ timeout: 30000 });
        await page.getByText("QUZ-UV2048").first().waitFor();
        await page.getByText("已加载默认项目: default").waitFor({ timeout: 15000 });
      });
      const project = path.join(appDir, "default");
      const { global, spectrum } = readSettings();
      assert.equal(global.projectName, "default");
      assert.equal(global.projectPath, project);
      assert.equal(spectrum.dataPath, path.join(project, "data"));
      const registry = registryOf();
      const current = registry.projects.find((p) => p.id === registry.currentProjectId);
      assert.equal(current?.path, project, "the registry's current project is the default one");
    });

    await check("after a restart the page finds its settings and project again", async () => {
      const before = readSettings().global.projectPath;
      assert.ok(before, "the first start named a project");
      await session(connected);
      assert.equal(readSettings().global.projectPath, before);
    });

    await check("the spectrum view's display range survives a restart", async () => {
      await session(async (page) => {
        await connected(page);
        // The toolbar's quick setting gives the device a record of its own, laid over the
        // settings at every connect.
        await page.getByRole("main").getByRole("button", { name: "显示", exact: true }).click();
        const popup = page.getByText("曲线显示波长范围").locator("..");
        await popup.getByLabel("显示波长最小").fill("450");
        await popup.getByLabel("显示波长最大").fill("850");
        await popup.getByRole("button", { name: "确认" }).click();
        await page.getByText("显示波长范围已设置: 450 ~ 850 nm").waitFor({ timeout: 5000 });
        const dialog = await rangeDialog(page);
        await dialog.getByLabel("波长最小值").fill("420");
        await dialog.getByLabel("波长最大值").fill("780");
        await dialog.getByRole("button", { name: "确认" }).click();
        await page.getByText("显示范围已保存").waitFor({ timeout: 5000 });
      });
      await session(async (page) => {
        await connected(page);
        // The device's own record is laid over the settings once it has been read.
        await page.waitForTimeout(1000);
        const dialog = await rangeDialog(page);
        assert.equal(await dialog.getByLabel("波长最小值").inputValue(), "420");
        assert.equal(await dialog.getByLabel("波长最大值").inputValue(), "780");
      });
      assert.deepEqual(readSettings().spectrum.xRange, { min: 420, max: 780 });
    });

    await check("重置默认 resets the connected device's record too, and says so first", async () => {
      let asked = "";
      await session(async (page) => {
        await connected(page);
        await page.waitForTimeout(1000);
        await page.route(/\/host\/plugin%3Adialog%7Cconfirm$/, (route) => {
          asked = JSON.stringify(route.request().postDataJSON());
          return route.fulfill({ contentType: "application/json", body: JSON.stringify({ resolved: true }) });
        });
        const main = page.getByRole("main");
        await page.getByRole("navigation").getByRole("button", { name: "设置", exact: true }).click();
        await main.getByRole("button", { name: "重置默认", exact: true }).click();
        // The defaults name no project; the default one stands in, and the status bar says so.
        await page.getByTestId("operation-tip").getByText("已加载默认项目: default").waitFor({ timeout: 5000 });
        await page.waitForTimeout(1000);
      });
      assert.match(asked, /已连接设备（[^）]+）的配置/, asked);
      const [record] = findFiles(path.join(appDir, "basic"), "settings.json");
      assert.deepEqual(JSON.parse(readFileSync(record, "utf8")).spectrum.xRange, { min: null, max: null });
      await session(async (page) => {
        await connected(page);
        await page.waitForTimeout(1000);
        const dialog = await rangeDialog(page);
        assert.notEqual(await dialog.getByLabel("波长最小值").inputValue(), "420");
      });
    });

    await check("a settings file that is not UTF-8 is reported and keeps a new project unregistered", async () => {
      const dir = mkdtempSync(path.join(tmpdir(), "halvora-gbk-"));
      scratch.push(dir);
      mkdirSync(path.join(dir, "config"), { recursive: true });
      // "项目" in GBK, as a settings file edited on Windows holds it.
      const gbk = Buffer.concat([Buffer.from('{"global":{"projectName":"'), Buffer.from([0xcf, 0xee, 0xc4, 0xbf]), Buffer.from('"}}')]);
      writeFileSync(settingsFile(dir), gbk);
      await session(async (page) => {
        const alerts = [];
        page.on("dialog", (dialog) => {
          alerts.push(dialog.message());
          void dialog.accept();
        });
        await page.getByRole("alert").getByText(/设置文件读取失败/).waitFor({ timeout: 15000 });
        await connected(page);
        await page.getByRole("main").getByRole("button", { name: "项目", exact: true }).click();
        await page.getByRole("button", { name: "新建项目" }).click();
        const dialog = page.getByRole("dialog", { name: "新建项目" });
        await dialog.getByPlaceholder("请输入项目名称").fill("p2");
        await dialog.getByRole("button", { name: "确认" }).click();
        for (let i = 0; i < 50 && alerts.length === 0; i += 1) await page.waitForTimeout(100);
        assert.match(alerts[0] ?? "", /^新建项目失败: 设置文件读取失败/);
      }, dir);
      assert.deepEqual(readFileSync(settingsFile(dir)), gbk, "the settings file is left as it was");
      assert.ok(
        registryOf(dir).projects.every((p) => p.name !== "p2"),
        "the failed project is not registered",
      );
    });
  } finally {
    for (const dir of [appDir, ...scratch]) rmSync(dir, { recursive: true, force: true });
  }
}
