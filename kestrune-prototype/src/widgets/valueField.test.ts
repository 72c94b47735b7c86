import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { ValueField } from "./ValueField";

// A class that would cut the value's text or hold it to a fixed width.
const CUTS = /\b(truncate|overflow-hidden|text-ellipsis|w-\[[^\]]*\]|w-\d+)\b/;

describe("value fields", () => {
  it.each(["boxed", "underline"] as const)(
    "show the whole value (%s)",
    (variant) => {
      const html = renderToStaticMarkup(
        createElement(ValueField, {
          label: "稳定时长(ms)",
          unit: "ms",
          value: "2147483647.0000",
          onChange: () => {},
          variant,
        }),
      );
      const valueSpan = /<span class="([^"]*)">2147483647\.0000<\/span>/.exec(
        html,
      );
      expect(valueSpan, html).not.toBeNull();
      expect(valueSpan![1]).not.toMatch(CUTS);
    },
  );
});
