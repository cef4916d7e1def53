// Stands in for the system browser of the whole-program OAuth test: the program opens
// the authorize page here (it is the desktop's https handler in the test's own XDG
// folders). It records the address, loads the page as a browser would, and hands the
// page's redirect link to the program as a second launch does.
import { spawnSync } from "node:child_process";
import { appendFileSync } from "node:fs";

const url = process.argv[2];
appendFileSync(process.env.VS_TEST_BROWSER_LOG, url + "\n");
const page = await fetch(url, { redirect: "manual" });
const link = page.headers.get("location");
appendFileSync(process.env.VS_TEST_BROWSER_LOG, "-> " + page.status + " " + (link ?? "(no location)").split("?")[0] + "\n");
if (link) {
  const second = spawnSync(process.env.VS_APP_BINARY, [link], { stdio: "ignore", timeout: 30000 });
  appendFileSync(process.env.VS_TEST_BROWSER_LOG, "second launch ended " + second.status + "\n");
}
