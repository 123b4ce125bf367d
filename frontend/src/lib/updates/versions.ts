// Versions are dotted runs of decimal digits, an optional leading "v". Parts are compared as digit
// strings, so no part is ever rounded or read as hex or an exponent.

function readVersion(text: string): string[] | null {
  let body = text.trim();
  if (body.startsWith('v') || body.startsWith('V')) body = body.slice(1);
  if (body === '') return null;
  const parts: string[] = [];
  for (const raw of body.split('.')) {
    const part = raw.trim();
    if (!/^[0-9]+$/.test(part)) return null;
    parts.push(part.replace(/^0+(?=.)/, ''));
  }
  return parts;
}

function comparePart(a: string, b: string): number {
  if (a.length !== b.length) return a.length > b.length ? 1 : -1;
  if (a === b) return 0;
  return a > b ? 1 : -1;
}

// 1, -1 or 0; null when either version is malformed.
export function compareVersions(a: string, b: string): 1 | -1 | 0 | null {
  const left = readVersion(a);
  const right = readVersion(b);
  if (!left || !right) return null;
  for (let i = 0; i < Math.max(left.length, right.length); i += 1) {
    const order = comparePart(left[i] ?? '0', right[i] ?? '0');
    if (order !== 0) return order as 1 | -1;
  }
  return 0;
}
