// A bordered card; given onOpen it is one control: focusable, opened by a click, Enter or
// Space, with the same focus ring as the buttons. Links and buttons inside it keep their
// own clicks (they stop the event).
import type { HTMLAttributes, KeyboardEvent, ReactNode } from "react";

const CARD = "min-w-0 rounded-md border border-white/10 bg-white/[0.03] p-2 text-left";
const OPENABLE =
  "cursor-pointer hover:border-white/25 hover:bg-white/[0.06] focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-1 focus-visible:outline-teal-400";

export function Card({
  onOpen,
  label,
  className,
  children,
  ...rest
}: Omit<HTMLAttributes<HTMLDivElement>, "onClick" | "onKeyDown"> & { onOpen?: () => void; label?: string; children: ReactNode }) {
  if (!onOpen) {
    return (
      <div className={`${CARD}${className ? ` ${className}` : ""}`} {...rest}>
        {children}
      </div>
    );
  }
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      onOpen();
    }
  };
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={label}
      onClick={onOpen}
      onKeyDown={onKeyDown}
      className={`${CARD} ${OPENABLE}${className ? ` ${className}` : ""}`}
      {...rest}
    >
      {children}
    </div>
  );
}
