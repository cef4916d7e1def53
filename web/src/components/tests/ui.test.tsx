import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { ModalDialog } from "../ui";

function Opener({ onClosedFocus }: { onClosedFocus?: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onKeyDown={(e) => e.key === "c" && setOpen(true)}>
        Card
      </button>
      <ModalDialog open={open} onOpenChange={setOpen} title="Create" {...(onClosedFocus ? { onClosedFocus } : {})}>
        <input aria-label="Title" autoFocus />
      </ModalDialog>
    </>
  );
}

describe("ModalDialog's focus on closing", () => {
  it("goes back to the element that had it when the dialog opened", async () => {
    render(<Opener />);
    const card = screen.getByRole("button", { name: "Card" });
    card.focus();
    fireEvent.keyDown(card, { key: "c" });
    const field = await screen.findByRole("textbox", { name: "Title" });
    field.focus();
    fireEvent.keyDown(field, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(card));
  });

  it("goes where the host says when it names a place", async () => {
    const closed = vi.fn();
    render(<Opener onClosedFocus={closed} />);
    const card = screen.getByRole("button", { name: "Card" });
    card.focus();
    fireEvent.keyDown(card, { key: "c" });
    fireEvent.keyDown(await screen.findByRole("textbox", { name: "Title" }), { key: "Escape" });
    await waitFor(() => expect(closed).toHaveBeenCalledTimes(1));
  });
});
