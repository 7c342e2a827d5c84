import eslintComments from "@eslint-community/eslint-plugin-eslint-comments/configs";
import js from "@eslint/js";
import { defineConfig } from "eslint/config";
import { createNodeResolver, importX } from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

/**
 * The page's folders from the bottom up: each may import only the folders before it, never one
 * after it. The browser stand-in (`browser/`) sits beside the bridge contract, not inside it: it
 * builds its answers from the runtime tables, and the tests of `profile/` and above run on it.
 * `screens/` holds the screens, `app/` puts them in the window (and picks the native bridge or the
 * stand-in), and `bench/` and `e2e/` drive the finished page from outside.
 */
const folderOrder = [
  "text",
  "deployment",
  "bridge",
  "runtimes",
  "browser",
  "profile",
  "logs",
  "status",
  "controls",
  "screens",
  "app",
  "bench",
  "e2e",
];

/**
 * Inside a screen folder: `state/` (the screen's store and what it derives) at the bottom, then
 * its parts, none of which imports another part, then the screen component itself and the
 * fixtures of its tests (`testing/`) at the top.
 */
const screenParts = {
  "screens/provider": ["configuration", "dialogs", "flows", "logs", "toolbar"],
  "screens/lending-rules": ["editor", "flows", "live", "pause"],
};

function folderZones() {
  return folderOrder.slice(0, -1).map((folder, index) => ({
    target: `./${folder}`,
    from: folderOrder.slice(index + 1).map((above) => `./${above}`),
    message: `${folder}/ may import only ${folderOrder.slice(0, index).join(", ") || "packages"}.`,
  }));
}

function screenZones(screen) {
  const parts = screenParts[screen];
  const inside = (folders) => [
    ...folders.map((folder) => `./${screen}/${folder}/**`),
    `./${screen}/*.{ts,tsx}`,
  ];
  return [
    {
      target: `./${screen}/state/**`,
      from: inside([...parts, "testing"]),
      message: "A screen's state imports none of the screen's parts.",
    },
    ...parts.map((part) => ({
      target: `./${screen}/${part}/**`,
      from: inside([...parts.filter((other) => other !== part), "testing"]),
      message: "A screen's part imports the screen's state, never another part.",
    })),
  ];
}

export default defineConfig([
  {
    linterOptions: { reportUnusedDisableDirectives: "error" },
  },
  js.configs.recommended,
  tseslint.configs.recommendedTypeChecked,
  eslintComments.recommended,
  {
    languageOptions: {
      parserOptions: {
        projectService: true,
        tsconfigRootDir: import.meta.dirname,
      },
    },
    plugins: { "import-x": importX },
    settings: {
      // Without these the import rules skip TypeScript modules when they follow an import.
      "import-x/extensions": [".ts", ".tsx", ".js", ".mjs"],
      "import-x/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
      "import-x/resolver-next": [
        createNodeResolver({ extensions: [".ts", ".tsx", ".js", ".mjs", ".json"] }),
      ],
    },
    rules: {
      // A suppression says why, in the same comment: `-- the reason`.
      "@eslint-community/eslint-comments/require-description": "error",

      // An import the resolver cannot find escapes the folder rules below, so it fails first.
      "import-x/no-unresolved": "error",
      // A cycle cannot pass through a package back into the page, so packages are not followed.
      "import-x/no-cycle": ["error", { ignoreExternal: true }],
      "import-x/no-self-import": "error",
      "import-x/no-restricted-paths": [
        "error",
        {
          basePath: import.meta.dirname,
          zones: [
            ...folderZones(),
            ...Object.keys(screenParts).flatMap((screen) => screenZones(screen)),
          ],
        },
      ],
      // The built page carries only `dependencies`; tests, benchmarks and configs may use the rest.
      "import-x/no-extraneous-dependencies": [
        "error",
        {
          devDependencies: [
            "**/*.test.{ts,tsx}",
            "**/testing/**",
            "bench/**",
            "e2e/**",
            "*.config.{js,ts}",
          ],
        },
      ],

      // Unused names are the type checker's (noUnusedLocals, noUnusedParameters): `_name` and the
      // keys taken out of a record beside a rest are meant.
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", ignoreRestSiblings: true },
      ],
      // `async` without `await` still turns a throw into a rejection, which a method of the
      // bridge contract promises.
      "@typescript-eslint/require-await": "off",
      // The native side rejects with its error text, a string, and the page reads it as such.
      "@typescript-eslint/prefer-promise-reject-errors": "off",
      // A `default` is an answer for the rest of a union; a switch without one names every case.
      "@typescript-eslint/switch-exhaustiveness-check": [
        "error",
        { considerDefaultExhaustiveForUnions: true },
      ],
    },
  },
  {
    // The React code; bench/ mounts the screen, e2e/ only drives the built page from Node.
    files: ["**/*.{ts,tsx}"],
    ignores: ["e2e/**"],
    extends: [reactHooks.configs.flat.recommended],
    rules: {
      // A warning that no one reads is a finding that no one fixes.
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    // Plain JavaScript (this file, the benchmark's runner) runs in Node and has no type program.
    files: ["**/*.{js,mjs}"],
    extends: [tseslint.configs.disableTypeChecked],
    languageOptions: { globals: globals.node },
  },
  {
    // The callbacks the runner hands to page.evaluate run in the browser.
    files: ["bench/**/*.mjs"],
    languageOptions: { globals: globals.browser },
  },
]);
