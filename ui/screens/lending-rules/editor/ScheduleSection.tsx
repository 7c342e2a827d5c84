import { CalendarClock, Plus, Trash2 } from "lucide-react";
import { weekdays, type LendingRulesDocument } from "../../../bridge/lending-records";
import { DesktopSelect } from "../../../controls/select/DesktopSelect";
import {
  isWallClockTime,
  weekdayLabels,
  windowSpanNote,
  withWindowAdded,
  withWindowChanged,
  withWindowRemoved,
} from "../state/rules-draft";
import type { RulesEdit } from "./rules-edit";
import { RuleSwitch } from "./RuleSwitch";

export function ScheduleSection({ rules, edit }: { rules: LendingRulesDocument; edit: RulesEdit }) {
  const { enabled, windows } = rules.schedule;
  return (
    <fieldset className="rule-section">
      <legend>
        <CalendarClock aria-hidden="true" />
        出借时段
      </legend>
      <RuleSwitch
        id="lending-schedule-enabled"
        checked={enabled}
        onChange={(on) => edit((r) => ({ ...r, schedule: { ...r.schedule, enabled: on } }))}
      >
        只在以下时段出借（本地时间，按星期）
      </RuleSwitch>
      {windows.length === 0 ? (
        <p className={enabled ? "rule-hint is-warning" : "rule-hint"}>
          {enabled ? "尚未添加时段：出借永远不会开始" : "尚未添加时段"}
        </p>
      ) : (
        <ol className="schedule-windows">
          {windows.map((window, index) => {
            const number = index + 1;
            const note = windowSpanNote(window);
            const startId = `lending-window-${index}-start`;
            const endId = `lending-window-${index}-end`;
            const noteId = `lending-window-${index}-note`;
            return (
              <li key={index} className="schedule-window">
                <div className="field schedule-day">
                  <label id={`lending-window-${index}-day-label`}>时段 {number}</label>
                  <DesktopSelect
                    aria-labelledby={`lending-window-${index}-day-label`}
                    value={window.day}
                    onChange={(event) =>
                      edit((r) =>
                        withWindowChanged(r, index, {
                          day: weekdays.find((day) => day === event.target.value) ?? window.day,
                        }),
                      )
                    }
                  >
                    {weekdays.map((day) => (
                      <option key={day} value={day}>
                        {weekdayLabels[day]}
                      </option>
                    ))}
                  </DesktopSelect>
                </div>
                <div className="field schedule-time">
                  <label htmlFor={startId}>开始</label>
                  <input
                    id={startId}
                    type="text"
                    inputMode="numeric"
                    placeholder="HH:MM"
                    value={window.start}
                    aria-invalid={!isWallClockTime(window.start)}
                    aria-describedby={noteId}
                    onChange={(event) =>
                      edit((r) => withWindowChanged(r, index, { start: event.target.value }))
                    }
                  />
                </div>
                <div className="field schedule-time">
                  <label htmlFor={endId}>结束</label>
                  <input
                    id={endId}
                    type="text"
                    inputMode="numeric"
                    placeholder="HH:MM"
                    value={window.end}
                    aria-invalid={!isWallClockTime(window.end)}
                    aria-describedby={noteId}
                    onChange={(event) =>
                      edit((r) => withWindowChanged(r, index, { end: event.target.value }))
                    }
                  />
                </div>
                <span id={noteId} className="schedule-window-note">
                  {note}
                </span>
                <button
                  type="button"
                  className="icon-button"
                  aria-label={`删除时段 ${number}`}
                  title={`删除时段 ${number}`}
                  onClick={() => edit((r) => withWindowRemoved(r, index))}
                >
                  <Trash2 aria-hidden="true" />
                </button>
              </li>
            );
          })}
        </ol>
      )}
      <div className="rule-actions">
        <button type="button" className="button-secondary" onClick={() => edit(withWindowAdded)}>
          <Plus aria-hidden="true" />
          添加时段
        </button>
        <span className="rule-hint">
          结束时间早于或等于开始时间的时段跨越午夜，到次日结束；两者相同为全天。
        </span>
      </div>
    </fieldset>
  );
}
