/** True when the page was opened for the scripted screenshot run. */
export function isMarketingCaptureQuery(params: URLSearchParams): boolean {
  const value = params.get("marketing-capture");
  return value === "auto" || value === "1";
}
