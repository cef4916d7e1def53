import { useId, type ReactNode } from "react";

export const inputClass =
  "w-full rounded-md border border-white/10 bg-black/40 px-3 py-2 text-sm text-slate-100 placeholder:text-slate-500 focus:border-teal-500 focus:outline-none disabled:opacity-50";
export const buttonClass =
  "rounded-md border border-white/15 px-3 py-1.5 text-sm text-slate-200 hover:bg-white/5 disabled:cursor-not-allowed disabled:opacity-50";
export const primaryButtonClass =
  "rounded-md bg-teal-600 px-4 py-1.5 text-sm font-semibold text-white hover:bg-teal-500 disabled:cursor-not-allowed disabled:opacity-50";
export const linkButtonClass = "text-sm text-teal-400 underline hover:text-teal-300";

export function Section({ title, children, hint }: { title: string; hint?: ReactNode; children: ReactNode }) {
  const id = useId();
  return (
    <section aria-labelledby={id} className="space-y-3 rounded-lg border border-white/10 bg-white/[0.02] p-4">
      <h3 id={id} className="text-sm font-semibold text-white">
        {title}
      </h3>
      {hint !== undefined && <p className="text-xs text-slate-400">{hint}</p>}
      {children}
    </section>
  );
}

export function Field({ label, children, hint }: { label: string; hint?: ReactNode; children: (id: string) => ReactNode }) {
  const id = useId();
  return (
    <div className="space-y-1">
      <label htmlFor={id} className="block text-xs font-medium text-slate-300">
        {label}
      </label>
      {children(id)}
      {hint !== undefined && <p className="text-xs text-slate-500">{hint}</p>}
    </div>
  );
}

/** An on/off switch: a checkbox shown as a switch, named by its label. */
export function Switch({
  label,
  checked,
  onChange,
  disabled,
  onText = "Enabled",
  offText = "Disabled",
}: {
  label: string;
  checked: boolean;
  onChange: (next: boolean) => void;
  disabled?: boolean;
  onText?: string;
  offText?: string;
}) {
  return (
    <label className="inline-flex cursor-pointer items-center gap-2 text-sm text-slate-300">
      <input
        type="checkbox"
        role="switch"
        aria-label={label}
        aria-checked={checked}
        className="peer sr-only"
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span
        aria-hidden
        className="relative h-5 w-9 rounded-full bg-slate-700 transition peer-checked:bg-teal-600 peer-disabled:opacity-50 after:absolute after:left-0.5 after:top-0.5 after:size-4 after:rounded-full after:bg-white after:transition peer-checked:after:translate-x-4"
      />
      <span>{checked ? onText : offText}</span>
    </label>
  );
}

export function Checkbox({ label, checked, onChange }: { label: ReactNode; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="flex items-start gap-2 text-sm text-slate-300">
      <input type="checkbox" className="mt-0.5 accent-teal-500" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

export function Select({
  label,
  value,
  options,
  onChange,
  disabled,
}: {
  label: string;
  value: string;
  options: Array<[string, string]>;
  onChange: (v: string) => void;
  disabled?: boolean;
}) {
  return (
    <Field label={label}>
      {(id) => (
        <select id={id} className={inputClass} value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
          {options.map(([v, text]) => (
            <option key={v} value={v}>
              {text}
            </option>
          ))}
        </select>
      )}
    </Field>
  );
}

export function RadioGroup<T extends string>({
  label,
  value,
  options,
  onChange,
}: {
  label: string;
  value: T;
  options: Array<[T, string]>;
  onChange: (v: T) => void;
}) {
  const name = useId();
  return (
    <fieldset className="space-y-1">
      <legend className="text-xs font-medium text-slate-300">{label}</legend>
      <div className="flex gap-4">
        {options.map(([v, text]) => (
          <label key={v} className="flex items-center gap-1.5 text-sm text-slate-300">
            <input type="radio" name={name} className="accent-teal-500" checked={value === v} onChange={() => onChange(v)} />
            {text}
          </label>
        ))}
      </div>
    </fieldset>
  );
}
