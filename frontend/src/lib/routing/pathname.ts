// Page files (/settings.html), directory-style links (/settings/) and the bare path all name
// the same screen; routes are matched against this one form.
export function normalisePathname(pathname: string): string {
  let path = pathname === '/index.html' ? '/' : pathname;
  if (path.endsWith('.html')) path = path.slice(0, -'.html'.length);
  if (path.length > 1 && path.endsWith('/')) path = path.slice(0, -1);
  return path === '' ? '/' : path;
}
