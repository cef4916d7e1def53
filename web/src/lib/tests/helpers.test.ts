import { describe, expect, it } from "vitest";
import { errorMessage } from "../errors";
import { providerDisplayName } from "../providers";
import { normalizeDisplayMode, normalizeHexColor } from "../mappedFields";

describe("errorMessage", () => {
  it.each([
    ["an Error keeps its message", new Error("boom"), "boom"],
    ["an Error with an empty message keeps it", new Error(""), ""],
    ["a plain text is the message", "Workspace not found", "Workspace not found"],
    ["an object's non-empty message", { message: "bad gateway" }, "bad gateway"],
    ["an object whose message is empty", { message: "" }, "fallback"],
    ["an object whose message is not text", { message: 42 }, "fallback"],
    ["a number", 500, "fallback"],
    ["null", null, "fallback"],
    ["undefined", undefined, "fallback"],
  ])("%s", (_name, value, expected) => {
    expect(errorMessage(value, "fallback")).toBe(expected);
  });
});

describe("providerDisplayName", () => {
  it.each([
    ["local", "VornS"],
    ["linear", "Linear"],
    ["github", "GitHub"],
    ["jira", "Jira"],
    ["GitHub", "Jira"],
    ["gitlab", "Jira"],
    ["", "Jira"],
    [null, "Jira"],
    [undefined, "Jira"],
  ])("%s -> %s", (provider, expected) => {
    expect(providerDisplayName(provider)).toBe(expected);
  });
});

describe("normalizeHexColor", () => {
  it.each([
    ["three capital digits with blanks", "  #ABC  ", undefined, "#aabbcc"],
    ["six capital digits", "#38BDF8", undefined, "#38bdf8"],
    ["already normal", "#14b8a6", undefined, "#14b8a6"],
    ["a colour name", "teal", undefined, "#14b8a6"],
    ["four digits", "#abcd", undefined, "#14b8a6"],
    ["no leading #", "aabbcc", undefined, "#14b8a6"],
    ["not hex", "#ggg", undefined, "#14b8a6"],
    ["absent", undefined, undefined, "#14b8a6"],
    ["null", null, undefined, "#14b8a6"],
    ["own fallback", "nope", "#000000", "#000000"],
  ])("%s", (_name, value, fallback, expected) => {
    expect(normalizeHexColor(value, fallback)).toBe(expected);
  });
});

describe("normalizeDisplayMode", () => {
  it.each([
    ["detail", "detail"],
    ["header", "header"],
    ["list", "list"],
    ["Detail", "list"],
    ["table", "list"],
    ["", "list"],
    [undefined, "list"],
    [null, "list"],
  ])("%s -> %s", (value, expected) => {
    expect(normalizeDisplayMode(value)).toBe(expected);
  });
});
