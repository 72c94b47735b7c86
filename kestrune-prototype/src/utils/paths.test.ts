import { describe, expect, it } from "vitest";
import { baseName, joinPath, normalizeSeparators, parentPath } from "./paths";

describe("joinPath", () => {
  it.each([
    [
      "C:\\Kestrune",
      ["config", "settings.json"],
      "C:\\Kestrune\\config\\settings.json",
    ],
    ["C:\\", ["data"], "C:\\data"],
    ["D:\\p\\", ["data\\run", "a.csv"], "D:\\p\\data\\run\\a.csv"],
    ["\\\\lab\\share", ["x"], "\\\\lab\\share\\x"],
    [
      "/opt/halvora",
      ["config", "settings.json"],
      "/opt/halvora/config/settings.json",
    ],
    ["/", ["tmp"], "/tmp"],
    // Parts written with Windows separators must not leave a backslash in a Linux name.
    [
      "/home/op/proj/",
      ["calibration\\dark.json"],
      "/home/op/proj/calibration/dark.json",
    ],
    ["proj", ["data", "", "x.raw"], "proj/data/x.raw"],
    ["", ["a", "b"], "a/b"],
    ["C:\\p", [], "C:\\p"],
  ])("%s + %j", (base, parts, expected) => {
    expect(joinPath(base, ...parts)).toBe(expected);
  });
});

describe("parentPath and baseName", () => {
  it.each([
    ["C:\\p\\data\\a.csv", "C:\\p\\data", "a.csv"],
    ["C:\\p\\", "C:\\", "p"],
    ["C:\\", "C:\\", ""],
    ["/home/op/a.csv", "/home/op", "a.csv"],
    ["/home/", "/", "home"],
    ["/", "/", ""],
    ["a.csv", "", "a.csv"],
  ])("%s", (path, parent, base) => {
    expect(parentPath(path)).toBe(parent);
    expect(baseName(path)).toBe(base);
  });
});

describe("normalizeSeparators", () => {
  it.each([
    ["D:/Lab//demo", "D:\\Lab\\demo"],
    ["/srv//lab/", "/srv/lab/"],
    ["\\\\lab\\share//x", "\\\\lab\\share\\x"],
    ["rel\\a//b", "rel\\a\\b"],
  ])("%s -> %s", (path, expected) => {
    expect(normalizeSeparators(path)).toBe(expected);
  });
});
