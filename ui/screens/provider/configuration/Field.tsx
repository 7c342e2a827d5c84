import type { ReactNode } from "react";
import { managedFieldMark } from "../../../profile/provider-profile";

/** The id of the label that `Field` draws for the control with the given id. */
export function fieldLabelId(htmlFor: string): string {
  return `${htmlFor}-label`;
}

/** The id of the mark under a control whose value a managed profile file fixes. */
export function managedMarkId(htmlFor: string): string {
  return `${htmlFor}-managed`;
}

/**
 * One labelled form field; the label points at the control by its id. A field a managed profile
 * file holds carries the mark under its control, which the caller makes read-only.
 */
export function Field({
  label,
  htmlFor,
  managed = false,
  children,
}: {
  label: string;
  htmlFor: string;
  managed?: boolean;
  children: ReactNode;
}) {
  return (
    <div className="field">
      <label id={fieldLabelId(htmlFor)} htmlFor={htmlFor}>
        {label}
      </label>
      {children}
      {managed && (
        <p id={managedMarkId(htmlFor)} className="field-managed-mark">
          {managedFieldMark}
        </p>
      )}
    </div>
  );
}
