/** Breaches of the layering rules in the tree under `srcDir`, as "file: text" lines. */
export function checkImportRules(srcDir: string): string[];
