import { ShieldAlert, type LucideIcon } from "lucide-react";

export interface BlockingDialogProps {
  /** Added to the dialog's own classes. */
  className?: string;
  titleId: string;
  messageId: string;
  heading: string;
  title: string;
  message: string;
  actionIcon: LucideIcon;
  actionText: string;
  actionTooltip: string;
  onAction: () => void;
}

/** A dialog above the whole window that only its one button (or the state behind it) dismisses. */
export function BlockingDialog({
  className,
  titleId,
  messageId,
  heading,
  title,
  message,
  actionIcon: ActionIcon,
  actionText,
  actionTooltip,
  onAction,
}: BlockingDialogProps) {
  const dialogClass =
    className === undefined ? "version-upgrade-dialog" : `version-upgrade-dialog ${className}`;
  return (
    <div className="version-upgrade-backdrop">
      <div
        className={dialogClass}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby={titleId}
        aria-describedby={messageId}
      >
        <ShieldAlert className="dialog-icon" aria-hidden="true" />
        <p className="dialog-eyebrow">{heading}</p>
        <h2 id={titleId}>{title}</h2>
        <p id={messageId}>{message}</p>
        <button type="button" className="button-primary" title={actionTooltip} onClick={onAction}>
          <ActionIcon aria-hidden="true" />
          {actionText}
        </button>
      </div>
    </div>
  );
}
