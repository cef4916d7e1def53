// The version the programs run as. Its one source is the build's project version, which
// configuring checks against web/package.json's: the tests read that file.
import { readFileSync } from "node:fs";

export const APP_VERSION = JSON.parse(readFileSync(new URL("../../web/package.json", import.meta.url), "utf8")).version;
