// The one table of the launcher's routes. The router resolves addresses with it and the build
// writes one page file per row (vite.config.ts), so a route is added here and nowhere else.
// Kept free of imports: the build configuration loads it under Node.

export type ScreenId = 'home' | 'sign-in' | 'settings' | 'activity' | 'whats-new' | 'not-found';

export interface RouteEntry {
  /** The address the app navigates to. */
  path: string;
  /** The page file the launcher serves for it. */
  page: string;
  /** Its screen: the folder app/<screen>/ holding the code-split page component. */
  screen: ScreenId;
}

export const ROUTES: readonly RouteEntry[] = [
  { path: '/', page: 'index.html', screen: 'home' },
  { path: '/sign-in', page: 'sign-in.html', screen: 'sign-in' },
  { path: '/settings', page: 'settings.html', screen: 'settings' },
  { path: '/activity', page: 'activity.html', screen: 'activity' },
  { path: '/whats-new', page: 'whats-new.html', screen: 'whats-new' },
  { path: '/_not-found', page: '_not-found.html', screen: 'not-found' },
  { path: '/404', page: '404.html', screen: 'not-found' },
];

const HOME = ROUTES[0];

// The launcher's own lookup of a page file, so the screen always matches the file it served:
// drop one trailing "/", then try the path, the path with ".html", the path with "/index.html",
// and fall back to the home page. Only /404 and /_not-found show the not-found screen; any other
// address that names no page file shows home.
export function resolveRoute(pathname: string): RouteEntry {
  let path = pathname.endsWith('/') ? pathname.slice(0, -1) : pathname;
  try {
    path = decodeURIComponent(path);
  } catch {
    return HOME;
  }
  path = path.replace(/^\//, '');
  if (path === '') return HOME;
  for (const candidate of [path, `${path}.html`, `${path}/index.html`]) {
    const hit = ROUTES.find((route) => route.page === candidate);
    if (hit) return hit;
  }
  return HOME;
}
