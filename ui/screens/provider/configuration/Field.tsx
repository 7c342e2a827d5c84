import type { ReactNode } from "react";

/** The id of the label that `Field` draws for the control with the given id. */
export function fieldLabelId(htmlFor: string): string {
  return `${htmlFor}-label`;
}

/** One labelled form field; the label points at the control by its id. */
export function Field({
  label,
  htmlFor,
  children,
}: {
  label: string;
  htmlFor: string;
  children: ReactNode;
}) {
  return (
    <div className="field">
      <label id={fieldLabelId(htmlFor)} htmlFor={htmlFor}>
        {label}
      </label>
      {children}
    </div>
  );
}
