function pad(value: number, width = 2): string {
  return String(value).padStart(width, "0");
}

/** Local ISO-8601 date and time with milliseconds and the zone's offset, e.g. …T03:04:05.006+08:00. */
export function formatLocalTimestamp(moment: Date = new Date()): string {
  const date = `${pad(moment.getFullYear(), 4)}-${pad(moment.getMonth() + 1)}-${pad(moment.getDate())}`;
  const time = `${pad(moment.getHours())}:${pad(moment.getMinutes())}:${pad(moment.getSeconds())}`;
  const millis = pad(moment.getMilliseconds(), 3);
  const offsetMinutes = -moment.getTimezoneOffset();
  const sign = offsetMinutes >= 0 ? "+" : "-";
  const absolute = Math.abs(offsetMinutes);
  const offset = `${sign}${pad(Math.floor(absolute / 60))}:${pad(absolute % 60)}`;
  return `${date}T${time}.${millis}${offset}`;
}
