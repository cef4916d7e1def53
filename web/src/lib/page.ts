/** Reloads the page; kept apart so that tests can observe it (jsdom cannot reload). */
export function reloadPage(): void {
  window.location.reload();
}
