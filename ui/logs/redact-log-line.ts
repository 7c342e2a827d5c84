/** Longest stored line, in UTF-16 code units, after images are reduced. */
export const MAX_LOG_LINE_CHARS = 16 * 1024;

const inlineImage = /data:image\/([a-zA-Z0-9.+-]+);base64,([A-Za-z0-9+/=]+)/g;

/**
 * Inline images become their length before the cap applies, so a screenshot the agent prints does
 * not push the rest of its line out of the view.
 */
export function redactLogLine(line: string): string {
  const redacted = line.replace(
    inlineImage,
    (_match, subtype: string, base64: string) =>
      `data:image/${subtype};base64,[REDACTED_IMAGE_BASE64:${base64.length} chars]`,
  );
  if (redacted.length <= MAX_LOG_LINE_CHARS) return redacted;
  const cut = redacted.length - MAX_LOG_LINE_CHARS;
  return `${redacted.slice(0, MAX_LOG_LINE_CHARS)}...[TRUNCATED:${cut} chars]`;
}
