// The page's source-meter workbench as the suites drive it: its controls by their accessible
// names, and connecting an instrument the way an operator does.

/** The workbench region and its controls. */
export function workbench(page) {
  const bench = page.getByRole("region", { name: "源表工作台" });
  return {
    bench,
    button: (name) => bench.getByRole("button", { name, exact: true }),
    number: (name) => bench.getByRole("spinbutton", { name, exact: true }),
    choose: (name, value) =>
      bench.getByRole("combobox", { name, exact: true }).selectOption(value),
  };
}

/** Opens the workbench, refreshes the resources until `resource` is offered and connects it. */
export async function connectFromWorkbench(page, url, resource) {
  const { bench, button } = workbench(page);
  await page.goto(url);
  await page.getByRole("button", { name: "源表" }).click();
  await button("刷新").click();
  await bench
    .getByRole("textbox", { name: "资源" })
    .and(page.locator(`[value="${resource}"]`))
    .waitFor({ timeout: 10000 });
  await button("连接").click();
  await bench.getByText("已连接", { exact: true }).waitFor({ timeout: 10000 });
}
