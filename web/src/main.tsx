import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Root } from "./app/Root";
import "./app/featureSlots";
import "./index.css";

const container = document.getElementById("root");
if (!container) throw new Error('The page has no element with id "root"');

createRoot(container).render(
  <StrictMode>
    <Root />
  </StrictMode>,
);
