// The one button of the screens: a border and fill, a hover, and a focus ring that shows
// where the keyboard is.
import { forwardRef, type ButtonHTMLAttributes } from "react";

export type ButtonVariant = "default" | "primary" | "quiet";

const BASE =
  "inline-flex items-center justify-center gap-1 rounded-md px-2.5 py-1 text-xs transition-colors " +
  "focus-visible:outline focus-visible:outline-2 focus-visible:outline-offset-1 focus-visible:outline-teal-400 " +
  "disabled:cursor-not-allowed disabled:opacity-50";
const VARIANTS: Record<ButtonVariant, string> = {
  default: "border border-white/15 bg-white/5 text-slate-100 hover:bg-white/10 aria-[current=true]:border-teal-400/60 aria-[current=true]:bg-teal-500/15 aria-[pressed=true]:border-teal-400/60 aria-[pressed=true]:bg-teal-500/15 aria-[selected=true]:border-teal-400/60 aria-[selected=true]:bg-teal-500/15",
  primary: "bg-teal-500 font-semibold text-slate-950 hover:bg-teal-400",
  quiet: "border border-white/5 bg-white/[0.02] text-slate-300 hover:border-white/15 hover:bg-white/5 aria-[current=true]:bg-white/10 aria-[selected=true]:bg-white/10",
};

export const buttonClassOf = (variant: ButtonVariant = "default", extra = "") =>
  `${BASE} ${VARIANTS[variant]}${extra ? ` ${extra}` : ""}`;

export const Button = forwardRef<HTMLButtonElement, ButtonHTMLAttributes<HTMLButtonElement> & { variant?: ButtonVariant }>(
  function Button({ variant = "default", className, type, ...rest }, ref) {
    return <button ref={ref} type={type ?? "button"} className={buttonClassOf(variant, className)} {...rest} />;
  },
);
