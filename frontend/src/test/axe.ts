import axe from 'axe-core';

// Accessibility rule violations in the rendered document. jsdom lays nothing out, so colour
// contrast is left to the browser tests; page-level landmarks belong to the shell.
export async function axeViolations(): Promise<string[]> {
  const results = await axe.run(document.body, {
    rules: { 'color-contrast': { enabled: false }, region: { enabled: false } },
  });
  return results.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.html).join(' | ')}`);
}
