import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

// The application root and its screens mount here; until they do, the document stays empty.
const rootElement = document.getElementById("root");
if (rootElement === null) throw new Error("missing root element");
createRoot(rootElement).render(<StrictMode />);
