import { describe, expect, it } from "vitest";
import { opensUpward } from "./menu-placement";

describe("opensUpward", () => {
  const window = { top: 0, bottom: 960 };
  it.each([
    { name: "room below", trigger: { top: 100, bottom: 144 }, height: 220, up: false },
    {
      name: "too little room below, more above",
      trigger: { top: 722, bottom: 766 },
      height: 220,
      up: true,
    },
    {
      name: "exactly enough room below",
      trigger: { top: 696, bottom: 740 },
      height: 220,
      up: false,
    },
    {
      name: "too little room either way, less above",
      trigger: { top: 60, bottom: 104 },
      height: 900,
      up: false,
    },
  ])("$name", ({ trigger, height, up }) => {
    expect(opensUpward(trigger, height, window)).toBe(up);
  });
});
