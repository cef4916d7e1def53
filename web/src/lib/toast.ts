import { toast, type ExternalToast } from "sonner";

/** What a toast call may add to its title. */
export interface ToastOptions {
  description?: ExternalToast["description"];
  duration?: number;
  action?: ExternalToast["action"];
  id?: string | number;
}

function data(options?: ToastOptions): ExternalToast | undefined {
  if (!options) return undefined;
  const out: ExternalToast = {};
  if (options.description !== undefined) out.description = options.description;
  if (options.duration !== undefined) out.duration = options.duration;
  if (options.action !== undefined) out.action = options.action;
  if (options.id !== undefined) out.id = options.id;
  return out;
}

export const toastSuccess = (title: string, options?: ToastOptions) => toast.success(title, data(options));
/** Errors stay twice as long as the other kinds (or until dismissed): gone before read is no message. */
export const ERROR_TOAST_MS = 8000;
export const toastError = (title: string, options?: ToastOptions) =>
  toast.error(title, { duration: ERROR_TOAST_MS, ...data(options) });
export const toastWarning = (title: string, options?: ToastOptions) => toast.warning(title, data(options));
export const toastInfo = (title: string, options?: ToastOptions) => toast.info(title, data(options));
