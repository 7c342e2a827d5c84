function pad(value: number): string {
  return String(value).padStart(2, "0");
}

function dayNumber(moment: Date): number {
  return Date.UTC(moment.getFullYear(), moment.getMonth(), moment.getDate()) / 86_400_000;
}

/**
 * A moment in local time as a person reads it relative to now: "今天 18:30", "明天 08:00", and
 * further off "12月20日 08:00" (with the year when it is another one). An instant that cannot be
 * read is shown as it came.
 */
export function formatLocalMoment(instant: string, now: Date = new Date()): string {
  const moment = new Date(instant);
  if (Number.isNaN(moment.getTime())) return instant;
  const time = `${pad(moment.getHours())}:${pad(moment.getMinutes())}`;
  const days = dayNumber(moment) - dayNumber(now);
  if (days === 0) return `今天 ${time}`;
  if (days === 1) return `明天 ${time}`;
  const date = `${moment.getMonth() + 1}月${moment.getDate()}日`;
  const year = moment.getFullYear() === now.getFullYear() ? "" : `${moment.getFullYear()}年`;
  return `${year}${date} ${time}`;
}
