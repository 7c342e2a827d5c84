import { ZoomIn } from "lucide-react";
import { uiScaleLimits } from "./ui-scale";

export interface UiScaleControlProps {
  scale: number;
  onScaleChange: (percent: number) => void;
}

const sliderId = "ui-scale-slider";

/** The sidebar's slider for the size of the whole page. */
export function UiScaleControl({ scale, onScaleChange }: UiScaleControlProps) {
  return (
    <label className="ui-scale-control">
      <span className="ui-scale-header">
        <ZoomIn size={15} aria-hidden="true" />
        <span>UI 缩放</span>
        <output className="ui-scale-value" htmlFor={sliderId}>
          {scale}%
        </output>
      </span>
      <input
        id={sliderId}
        className="ui-scale-slider"
        type="range"
        min={uiScaleLimits.min}
        max={uiScaleLimits.max}
        step={uiScaleLimits.step}
        value={scale}
        aria-label="UI 缩放比例"
        onChange={(event) => onScaleChange(Number(event.target.value))}
      />
    </label>
  );
}
