// Tracker text on screen: markdown for Linear and GitHub (raw HTML stays text), a
// flattened document or plain text for Jira and local tasks.
import Markdown from "react-markdown";
import { flattenJiraDocument } from "../../lib/ticketText";

export function MarkdownText({ text }: { text: string }) {
  return (
    <div className="prose-sm max-w-none text-sm text-slate-200 [&_a]:text-teal-300 [&_code]:rounded [&_code]:bg-white/10 [&_code]:px-1">
      <Markdown>{text}</Markdown>
    </div>
  );
}

export function DescriptionBlock({ text, provider }: { text: string | null; provider: string }) {
  const raw = text ?? "";
  if (raw.trim() === "") return <p className="text-sm text-slate-500">No description</p>;
  if (provider === "linear" || provider === "github") return <MarkdownText text={raw} />;
  const flat = flattenJiraDocument(raw);
  if (flat.trim() === "") return <p className="text-sm text-slate-500">No description</p>;
  return <p className="whitespace-pre-wrap text-sm text-slate-200">{flat}</p>;
}

/** Comment bodies of a remote preview keep every line break. */
export function hardBreaks(text: string): string {
  return text.replace(/\r\n/g, "\n").trim().replace(/\n/g, "  \n");
}
