/**
 * A text field's value ready for use: trimmed, with anything that is not text read as blank.
 * Stored records are cleaned on reading, never rejected, so a field may hold any JSON value.
 */
export function trimmedText(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}
