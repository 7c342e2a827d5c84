import { afterEach, describe, expect, it } from "vitest";
import { formatLocalTimestamp } from "./local-timestamp";

const originalZone = process.env.TZ;
afterEach(() => {
  if (originalZone === undefined) delete process.env.TZ;
  else process.env.TZ = originalZone;
});

describe("formatLocalTimestamp", () => {
  it.each([
    {
      zone: "Asia/Shanghai",
      utc: "2025-01-01T19:04:05.006Z",
      local: "2025-01-02T03:04:05.006+08:00",
    },
    { zone: "UTC", utc: "2025-01-02T03:04:05.006Z", local: "2025-01-02T03:04:05.006+00:00" },
    {
      zone: "America/New_York",
      utc: "2025-01-02T03:04:05.006Z",
      local: "2025-01-01T22:04:05.006-05:00",
    },
    {
      zone: "America/New_York",
      utc: "2025-07-02T03:04:05.000Z",
      local: "2025-07-01T23:04:05.000-04:00",
    },
    {
      zone: "Asia/Kolkata",
      utc: "2025-12-31T18:30:00.999Z",
      local: "2026-01-01T00:00:00.999+05:30",
    },
    {
      zone: "America/St_Johns",
      utc: "2025-01-02T03:04:05.006Z",
      local: "2025-01-01T23:34:05.006-03:30",
    },
    {
      zone: "Pacific/Chatham",
      utc: "2025-07-01T00:00:00.000Z",
      local: "2025-07-01T12:45:00.000+12:45",
    },
    { zone: "UTC", utc: "0999-03-04T05:06:07.089Z", local: "0999-03-04T05:06:07.089+00:00" },
  ])("writes $utc in $zone as $local", ({ zone, utc, local }) => {
    process.env.TZ = zone;
    const moment = new Date(utc);
    expect(formatLocalTimestamp(moment)).toBe(local);
    // The text names the same moment, so the log store can age entries by it.
    expect(Date.parse(local)).toBe(moment.getTime());
  });
});
