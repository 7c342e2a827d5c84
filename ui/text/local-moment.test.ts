import { afterEach, describe, expect, it } from "vitest";
import { formatLocalMoment } from "./local-moment";

describe("a moment in local time, relative to now", () => {
  const zone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = zone;
  });

  it.each([
    {
      zone: "Asia/Shanghai",
      now: "2026-12-18T02:00:00Z",
      at: "2026-12-18T10:30:00Z",
      shown: "今天 18:30",
    },
    // 00:00 UTC is already tomorrow's 08:00 in Shanghai.
    {
      zone: "Asia/Shanghai",
      now: "2026-12-18T02:00:00Z",
      at: "2026-12-19T00:00:00Z",
      shown: "明天 08:00",
    },
    {
      zone: "Asia/Shanghai",
      now: "2026-12-18T02:00:00Z",
      at: "2026-12-20T00:00:00Z",
      shown: "12月20日 08:00",
    },
    {
      zone: "Asia/Shanghai",
      now: "2026-12-30T02:00:00Z",
      at: "2027-01-01T01:05:00Z",
      shown: "2027年1月1日 09:05",
    },
    // The night the clocks go forward is still one calendar day.
    {
      zone: "Europe/Berlin",
      now: "2025-03-29T21:30:00Z",
      at: "2025-03-30T06:00:00Z",
      shown: "明天 08:00",
    },
    { zone: "UTC", now: "2026-12-18T02:00:00Z", at: "not a time", shown: "not a time" },
  ])("$at in $zone reads $shown", ({ zone, now, at, shown }) => {
    process.env.TZ = zone;
    expect(formatLocalMoment(at, new Date(now))).toBe(shown);
  });
});
