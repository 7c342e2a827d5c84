import { CircleCheck } from "lucide-react";

export function SaveToast() {
  return (
    <div className="floating-toast-shell" role="status" aria-live="polite">
      <CircleCheck aria-hidden="true" />
      配置已保存
    </div>
  );
}
