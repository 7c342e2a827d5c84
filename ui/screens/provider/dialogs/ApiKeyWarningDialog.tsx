import { CircleCheck } from "lucide-react";
import { BlockingDialog } from "./BlockingDialog";

export function ApiKeyWarningDialog({
  message,
  onClose,
}: {
  message: string;
  onClose: () => void;
}) {
  return (
    <BlockingDialog
      className="provider-api-key-warning-dialog"
      titleId="provider-api-key-warning-title"
      messageId="provider-api-key-warning-message"
      heading="密钥需要核对"
      title="供应 Vediz API 密钥格式不正确"
      message={message}
      actionIcon={CircleCheck}
      actionText="我知道了"
      actionTooltip="关闭提示"
      onAction={onClose}
    />
  );
}
