/** Text of a rejected bridge call: an error object's message, else the value's text form. */
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
